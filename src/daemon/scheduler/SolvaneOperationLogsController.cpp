// Set-up, the details log and the progress lines of an operation's logs.
// The end of the operation is in SolvaneOperationLogsCompletion.cpp.
#include "scheduler/SolvaneOperationLogsController.h"

#include "foundation/ProfileFileReads.h"
#include "logs/LogNode.h"
#include "foundation/SchedulerFiles.h"

#include "foundation/BackupSetEntries.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "protocol/MonitorNoticeMessages.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "vorn/OnlineLogUploader.h"

#include <QDir>
#include <QMutex>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

// Counted in QString characters and tested with ">": a buffer of 51199 characters is still held,
// and one of 51200 is handed to the writer.
constexpr qsizetype kBufferLimit = 51199;
// A details log is read whole to be rewritten: a file past this is no log
// of ours and is left alone.
constexpr qint64 kMaxLogBytes = 256 * 1024 * 1024;

// Writes queued past this wait on a home that does not answer: later ones
// are dropped (and traced) rather than held without end.
constexpr size_t kMaxQueuedWrites = 512;

// The writes to one details log, one at a time and in the order they were
// made, on a thread counted against the log's user. Two runs that share a
// log (continuous protection's day log, or two runs started in the same
// second) share its queue, so neither rewrite loses the other's lines.
struct DetailsLogQueue : std::enable_shared_from_this<DetailsLogQueue> {
    // Guards jobs and dropping. It is not held while a job runs, so callers can still post and
    // time out in wait() when a write hangs.
    std::mutex lock;
    std::condition_variable idle;
    // The job at the front is the one being run; it is removed only after it ends. A queue that is
    // not empty therefore means that a drain is already at work, and post() relies on this to keep
    // to one thread per log.
    std::deque<std::function<void()>> jobs;
    // Set at the first dropped write and not cleared again, so a queue reports dropped lines once
    // and not for each line.
    bool dropping = false;

    // Gives every caller with the same path string the same queue. The registry holds weak
    // pointers only: a queue lives as long as a writer or a running drain holds it, and a later
    // call for that path makes a new one.
    static std::shared_ptr<DetailsLogQueue> of(const QString &path)
    {
        static std::mutex registryLock;
        static QHash<QString, std::weak_ptr<DetailsLogQueue>> registry;
        std::lock_guard<std::mutex> guard(registryLock);
        // Entries whose queue has gone are swept out on each call; otherwise the table would keep
        // one dead entry for each details log as long as the process runs.
        for (auto it = registry.begin(); it != registry.end();)
            it = it->expired() ? registry.erase(it) : std::next(it);
        // An unknown path yields an empty weak pointer, whose lock() is null, so the unknown and
        // the expired case both lead to a new queue.
        std::shared_ptr<DetailsLogQueue> queue = registry.value(path).lock();
        if (!queue) {
            queue = std::make_shared<DetailsLogQueue>();
            registry.insert(path, queue);
        }
        return queue;
    }

    // Queues the job and starts a thread only when the queue was empty. The trace callback runs
    // with the lock held, so it must not call back into this queue.
    void post(uid_t uid, std::function<void()> job, const std::function<void(const QString &)> &trace)
    {
        std::lock_guard<std::mutex> guard(lock);
        // The count includes the job being run: with one stalled write and 511 behind it, the next
        // one is dropped.
        if (jobs.size() >= kMaxQueuedWrites) {
            if (!dropping)
                trace(QStringLiteral("The details log does not answer: its later lines are left out"));
            dropping = true;
            return;
        }
        jobs.push_back(std::move(job));
        if (jobs.size() > 1)
            return; // the running drain takes it in turn
        // The thread's function holds this reference, so the queue outlives the controllers that
        // posted to it until the drain returns.
        auto self = shared_from_this();
        // drain() begins by taking the lock that is still held here, so it has to run on another
        // thread; it waits there until post() returns. The uid is that of the post that found the
        // queue empty, and the drain then also runs jobs that others add.
        if (!ProfileFileReads::detail::startCounted(uid, [self] { self->drain(); })) {
            // At this point the queue holds just the job pushed above, so clearing it gives up
            // that one write. The next post finds an empty queue and tries to start a thread
            // again.
            trace(QStringLiteral("The details log was not written: %1").arg(ProfileFileReads::detail::refusedText(uid)));
            jobs.clear();
            idle.notify_all();
        }
    }

    // Runs jobs until none is left and then ends its thread; there is no idle worker waiting
    // between writes.
    void drain()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard<std::mutex> guard(lock);
                // Copied, and left in the queue while it runs. Popping it here would let post()
                // start a second drain beside this one and let wait() return before the write is
                // done.
                job = jobs.front();
            }
            // Runs without the lock, since reading or writing the user's file can take any length
            // of time.
            job();
            job = nullptr; // what it held goes before the next one runs
            // Removing the job and deciding to stop happen under one lock. A job posted before
            // this is seen by the test below; one posted after it finds the queue empty and starts
            // a new drain, so none is left stranded.
            std::lock_guard<std::mutex> guard(lock);
            jobs.pop_front();
            if (jobs.empty()) {
                idle.notify_all();
                return;
            }
        }
    }

    // Returns true at once when nothing is queued, and false when the time runs out first. True
    // means that the queue has emptied, not that each write succeeded: refused, dropped and failed
    // writes leave nothing to wait for.
    bool wait(qint64 ms)
    {
        std::unique_lock<std::mutex> guard(lock);
        return idle.wait_for(guard, std::chrono::milliseconds(ms), [this] { return jobs.empty(); });
    }
};

} // namespace

// One run's side of its details log. Only jobs of the log's queue touch the
// insertion point, so it needs no lock of the controller, and a job may
// still run after the controller is gone (it holds the writer).
struct SolvaneOperationLogsController::DetailsWriter : std::enable_shared_from_this<DetailsWriter> {
    // Used twice: the uid that the writing thread is counted against, and the owner passed on when
    // the file is written.
    std::optional<uid_t> owner;
    QString traceName;
    // Null until the header has settled the log's path. Until then post() discards its job and
    // wait() reports true.
    std::shared_ptr<DetailsLogQueue> queue;
    // Where text goes in a continuous-protection log that already has
    // earlier runs of the day (the newest run comes first).
    qint64 detailsInsertAt = 0;
    // Both positions are byte offsets into the UTF-8 file, not character counts. Each file has its
    // own because the log and its error file grow at different rates.
    qint64 errorInsertAt = 0;
    // Stays false for a log with a file of its own and for the first run of a day; text is then
    // appended and the two offsets are not used.
    bool insertInMiddle = false;

    void trace(const QString &text) const
    {
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("[%1] %2 ").arg(traceName, text),
                                                                      false);
    }

    // job(writer) in turn on the log's queue.
    void post(std::function<void(DetailsWriter &)> job)
    {
        if (!queue)
            return;
        // The job holds a shared reference to the writer, which lets it run after the controller
        // has gone. The trace callback can hold a plain pointer because post() calls it before
        // returning and does not keep it. Without a known owner the thread is counted against uid
        // -2.
        queue->post(owner.value_or(uid_t(-2)), [self = shared_from_this(), job = std::move(job)] { job(*self); },
                    [this](const QString &text) { trace(text); });
    }

    bool wait(qint64 ms) const { return !queue || queue->wait(ms); }

    // Text into the log or its error file: at the insertion point of a
    // continuous-protection log that already holds the day's earlier runs,
    // else at the end.
    void write(const QString &path, const QByteArray &bytes, bool errorFile)
    {
        // The file is read whole, changed in memory and written back, which is why writes to one
        // log must not overlap.
        QByteArray whole;
        // exists() follows links and is false for a link whose target is missing. The second test
        // sends such a link to the read as well, so that it is not taken for a new file.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            QString why;
            const std::optional<QByteArray> stored = ProfileFileReads::readBytesAt(path, &why, kMaxLogBytes);
            // Giving up here protects the log: going on with an empty buffer would replace
            // everything stored so far with the new bytes alone.
            if (!stored) {
                trace(QStringLiteral("Could not read %1: %2").arg(path, why));
                return;
            }
            whole = *stored;
        }
        if (insertInMiddle && !whole.isEmpty()) {
            qint64 &at = errorFile ? errorInsertAt : detailsInsertAt;
            // Keeps the offset inside the file as it is now, because another job on the queue may
            // have rewritten it shorter since the last write.
            at = std::clamp<qint64>(at, 0, whole.size());
            whole.insert(at, bytes);
            // Moves past the text just inserted so that this run's lines keep their order ahead of
            // the earlier runs. A 400-byte header goes in at 0 and sets the offset to 400; a
            // 50-byte line then goes in at 400 and sets it to 450.
            at += bytes.size();
        } else {
            whole += bytes;
        }
        if (!SchedulerFiles::writeUserFile(path, whole, owner))
            trace(QStringLiteral("Could not write %1").arg(path));
    }
};

// The data model and the writer exist from the start, so the accessors and waitForDetailsWrites()
// can be called before the set-up.
SolvaneOperationLogsController::SolvaneOperationLogsController()
    : mOpData(std::make_shared<SolvaneOperationDataModel>()), mWriter(std::make_shared<DetailsWriter>())
{
    // The default sender; setCompletionMessageSender() replaces it.
    mSender = [](const OperationProgressMessage &message) { sendToClients(message, *UserDS::userDsObject()); };
}

SolvaneOperationLogsController::~SolvaneOperationLogsController()
{
    // The controller goes on the daemon's thread: the report's upload, if
    // it still runs, is waited for away from it, or every frame would wait
    // on the network.
    OnlineLogUploader::releaseAway(std::move(mDesktopReport));
}

CoreOperationStartType SolvaneOperationLogsController::startType() const { return mOpData->startType(); }
CoreOperationCancelType SolvaneOperationLogsController::cancelType() const { return mOpData->cancellationType(); }
QVariantMap SolvaneOperationLogsController::extraData() const { return mOpData->operationExtraData(); }
bool SolvaneOperationLogsController::isBackup() const
{
    return mOpData->type() == CoreOperationType::OnlineBackup || mOpData->type() == CoreOperationType::LocalBackup;
}
bool SolvaneOperationLogsController::isRestore() const
{
    return mOpData->type() == CoreOperationType::OnlineRestore || mOpData->type() == CoreOperationType::LocalRestore;
}

void SolvaneOperationLogsController::trace(const QString &text, bool flush) const
{
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
        QStringLiteral("[%1] %2 ").arg(mOpData->operationNameForTrace(), text), flush);
}

namespace {
// The source is shared by all controllers and may be replaced while another thread reads it, so
// both accessors take this lock.
QMutex gScheduleTimeLock;
SolvaneOperationLogsController::ScheduleTimeSource gScheduleTimeSource;
} // namespace

void SolvaneOperationLogsController::setScheduleTimeSource(ScheduleTimeSource source)
{
    QMutexLocker lock(&gScheduleTimeLock);
    gScheduleTimeSource = std::move(source);
}

SolvaneOperationLogsController::ScheduleTimeSource SolvaneOperationLogsController::scheduleTimeSource()
{
    // Returns a copy, so the caller runs the source after the lock is released and the source may
    // take locks of its own.
    QMutexLocker lock(&gScheduleTimeLock);
    return gScheduleTimeSource;
}

// Fills in the facts that the later steps write out. The order matters: describeOperation() reads
// the user, the profile and the operation's model, so these are stored before it is called.
void SolvaneOperationLogsController::initializeLogsInfoWithUserData(const SolvaneUserData &user, const QString &profile,
                                                                    std::shared_ptr<SolvaneOperationDataModel> opData,
                                                                    const QStringList &restoreSet)
{
    QMutexLocker lock(&mLock);
    mProblemFiles.clear();
    mProblemFileCount = 0;
    // A null model leaves the current one in place, so mOpData does not become null here.
    if (opData)
        mOpData = std::move(opData);
    mUser = user;
    mLogs.profile = profile;
    mOwner = SchedulerFiles::ownerForProfile(profile);
    // The writer gets its own copies because its jobs do not touch the controller. They are read
    // on the queue's thread without a lock, so they are set here, before the header posts the
    // first job.
    mWriter->owner = mOwner;
    mWriter->traceName = mOpData->operationNameForTrace();
    mLogs.startTime = HVUtility::getSessionLogTime().toUpper();
    mLogs.status = QStringLiteral("Inprogress");
    describeOperation(restoreSet);
    // A scheduled job counts its failure days from the schedule that
    // started it, the one the scheduler is considering now.
    if (mOpData->startType() == CoreOperationStartType::ScheduleStartType && !mScheduleTime)
        if (const ScheduleTimeSource source = scheduleTimeSource())
            if (const QDateTime when = source(); when.isValid())
                mScheduleTime = when;
    // Placed after describeOperation(), which supplies both names.
    trace(QStringLiteral("Initial setting for logs with Operation detail name is : %1 and type is: %2")
              .arg(mLogs.operationDetailName, mLogs.operationTypeName));
    initializeDesktopBackupReport();
}

// Derives the location, names, operation code, data set and start label from the model and the
// profile's set files. The detail name must be set before the start label, which is built from it:
// "Local backup" started by a schedule becomes "Scheduled local backup". In the operation codes an
// online backup with VornCDPStartType matches no earlier branch and gets 7 from the last one,
// where other unmatched cases get 12.
void SolvaneOperationLogsController::describeOperation(const QStringList &restoreSet)
{
    const SolvaneOperationDataModel &op = *mOpData;
    using T = CoreOperationType;
    using D = CoreOperationDetailedType;
    using S = CoreOperationStartType;
    const T type = op.type();
    const D detailed = op.detailedType();
    const S start = op.startType();

    // The paths asked for below depend on the profile, the user name and the drive, so all three
    // are set before the first lookup.
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mLogs.profile);
    files.setSolvaneUserName(mUser.userName());
    files.setDestinationDrive(op.localBackupDrivePath());

    // Where the data went or came from.
    switch (type) {
    case T::OnlineRestore:
    case T::LocalRestore:
        mLogs.opLocation = op.restoreDestinationPath();
        mLocationKind = QStringLiteral("restore location");
        break;
    case T::LocalBackup: {
        const QString folder = files.pathForApplicationFile(DaemonFileCode::LDBLocalFolder);
        // True for every account type other than Storage. The location then ends in the server
        // root, and for Storage in the mpcName.
        const bool storage = UserDS::userDsObject()->typeOfUser(mUser.userName(), mLogs.profile) != UserAccountType::Storage;
        // path() drops the last component: a folder "/Volumes/Disk/Data" with the root "abc" gives
        // "/Volumes/Disk/abc". Without a folder the location is left empty.
        mLogs.opLocation = folder.isEmpty() ? QString()
                                            : QFileInfo(folder).path() + u'/' + (storage ? mUser.serverRoot() : mUser.mpcName());
        mLocationKind = QStringLiteral("device");
        break;
    }
    case T::OnlineBackup:
        mLogs.opLocation = mUser.mpcName();
        mLocationKind = QStringLiteral("account");
        break;
    default:
        break;
    }
    // This name is also the folder that the details log goes into. Other operation types match
    // neither branch, and with an empty name writeDetailsLogHeader() makes no log.
    if (type == T::OnlineBackup || type == T::LocalBackup) {
        mLogs.operationTypeName = QStringLiteral("Backup");
        mVerb = QStringLiteral("backed up");
    } else if (type == T::OnlineRestore || type == T::LocalRestore) {
        mLogs.operationTypeName = QStringLiteral("Restore");
        mVerb = QStringLiteral("Restored");
    }

    // The day log's operation code.
    if (type == T::OnlineBackup && (start == S::InteractiveStartType || start == S::CDPDedupStartType))
        mLogs.opCode = 1;
    else if (type == T::OnlineBackup && start == S::ScheduleStartType)
        mLogs.opCode = 2;
    else if (type == T::OnlineRestore && start == S::InteractiveStartType)
        mLogs.opCode = 3;
    else if (type == T::OnlineRestore && start == S::ScheduleStartType)
        mLogs.opCode = 11;
    else if (type == T::LocalBackup && start == S::InteractiveStartType)
        mLogs.opCode = 13;
    else if (type == T::LocalBackup && start == S::ScheduleStartType)
        mLogs.opCode = 14;
    else if (type == T::LocalRestore && start == S::InteractiveStartType)
        mLogs.opCode = 15;
    else
        mLogs.opCode = start == S::VornCDPStartType ? 7 : 12;

    // Detail name and data set.
    QStringList set;
    // For these restore sets the paths are the keys of the stored dictionary; the values are not
    // used.
    auto keysOf = [&](DaemonFileCode code) {
        return ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(code)).keys();
    };
    // The detailed type is tested before the general one. An online backup with none of the
    // detailed types listed here falls through to the last branch: it is named "Backup" and has an
    // empty data set.
    if (detailed == D::OnlineBackupOp) {
        mLogs.operationDetailName = QStringLiteral("Backup");
        set = BackupSetEntries::readFile(files.pathForApplicationFile(DaemonFileCode::BackupsetPath)).paths;
    } else if (detailed == D::LocalBackupOp || detailed == D::LocalBackupWifiOp) {
        mLogs.operationDetailName = QStringLiteral("Local backup");
        set = BackupSetEntries::readFile(files.pathForApplicationFile(DaemonFileCode::LocalBackupsetPath)).paths;
    } else if (detailed == D::OnlineBackupNetworkDriveOp) {
        mLogs.operationDetailName = QStringLiteral("Network and External drive backup");
        set = BackupSetEntries::readFile(files.pathForApplicationFile(DaemonFileCode::NetworkBackupsetPath)).paths;
    } else if (type == T::OnlineRestore) {
        mLogs.operationDetailName = QStringLiteral("Restore");
        // The first match decides. A trash restore on a Storage server whose trashRestoreType() is
        // not 1 passes the first test by and ends at the last branch, as an ordinary restore does.
        // The set handed in by the caller is looked at only in that last branch.
        const SolvaneVersionRestoreModel version = op.versionModel();
        if (detailed == D::OnlineRestoreTrashOp
            && (op.serverType() != AccountServerType::Storage || op.trashRestoreType() == 1))
            set = keysOf(DaemonFileCode::RestoresetPathTS);
        else if (detailed == D::OnlineRestoreSnapShotOp)
            set = keysOf(DaemonFileCode::RestoresetPathSnapShot);
        else if ((detailed == D::ERestoreVersionOp || detailed == D::ERestoreVersionTrashOp)
                 && version.versionRestoreType() == VersionRestoreType::FileVersion)
            set = QStringList{version.fileName()};
        else
            set = restoreSet.isEmpty() ? keysOf(DaemonFileCode::RestoresetPath) : restoreSet;
    } else if (type == T::LocalRestore) {
        mLogs.operationDetailName = QStringLiteral("Local restore");
        // A set handed in with the operation takes precedence over what is stored in the profile.
        if (!restoreSet.isEmpty()) {
            set = restoreSet;
        } else {
            // What the run restores: the set's size list names every row,
            // the whole device too when it was ticked (the set's dictionary
            // keeps only the rows the tree had listed).
            for (const QVariant &entry :
                 ProfileFileReads::readPropertyListAt(files.pathForApplicationFile(DaemonFileCode::LocalRestoreSetSizePath))
                     .toList())
                if (const QString name = entry.toMap().value(QStringLiteral("FileName")).toString(); !name.isEmpty())
                    set << name;
            // Reached when the size list is missing, empty or without usable names.
            if (set.isEmpty()) {
                const QVariantMap all =
                    ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::LocalRestoresetPath));
                // The dictionary is keyed by the drive's last path component, so "/Volumes/Disk"
                // looks up "Disk". A drive that is not in it gives an empty set.
                set = all.value(QFileInfo(op.localBackupDrivePath()).fileName()).toMap().keys();
            }
        }
    } else {
        mLogs.operationDetailName = QStringLiteral("Backup");
    }
    // Stored rows may lack the leading slash; "Users/a.txt" is listed as "/Users/a.txt", and paths
    // that have one are left as they are.
    for (QString &path : set)
        if (!path.startsWith(u'/'))
            path.prepend(u'/');
    mLogs.dataSetcontent = set.join(u'\n');

    // How it was started.
    if (isRestore())
        mLogs.isIntOrSchForBackupStr = mLogs.operationDetailName;
    else if (start == S::InteractiveStartType)
        mLogs.isIntOrSchForBackupStr = QStringLiteral("Interactive ") + mLogs.operationDetailName.toLower();
    else if (start == S::ScheduleStartType)
        mLogs.isIntOrSchForBackupStr = QStringLiteral("Scheduled ") + mLogs.operationDetailName.toLower();
    else if (start == S::VornCDPStartType || start == S::CDPDedupStartType)
        mLogs.isIntOrSchForBackupStr = QStringLiteral("Continuous data protection");
    else
        mLogs.isIntOrSchForBackupStr = mLogs.operationDetailName;
}

// Call this after the set-up and before the first progress line, because the header chooses the
// log's path and queue and progress text has nowhere to go without them.
void SolvaneOperationLogsController::updateTaskStartStatusInLogFiles()
{
    QMutexLocker lock(&mLock);
    writeDetailsLogHeader();
    // The session text log uploaded with the report opens with the set.
    if (mDesktopReport)
        mDesktopReport->AppendOperationMessage(QStringLiteral("%1 set content:\n%2\n%3")
                                                   .arg(isRestore() ? QStringLiteral("Restore") : QStringLiteral("Backup"),
                                                        mLogs.dataSetcontent, QString(71, u'-')));
    // Comes after the header because the notice carries the path of the details log.
    showProgressInViewLogs();
    // The console hears of every operation but the continuous-protection
    // runs of storage-service accounts.
    if (RemoteDashboardLink *link = RemoteDashboardLink::installed(); link && startType() != CoreOperationStartType::VornCDPStartType && mOpData) {
        RemoteOperationFacts facts{mUser.userName(), mLogs.profile, mOpData->type(), startType(),
                                   mLogs.LogsUpdateType == SolvaneLogsDataModel::UpdateType::SkippedForInteractiveJob};
        facts.isSubAccount = mUser.isSubAccount();
        facts.traceName = mOpData->operationNameForTrace();
        mRemote = link->logsForOperation(facts);
        mRemote->operationStarted();
    }
}

void SolvaneOperationLogsController::sendRemoteOperationProgressWithData(const OperationProgressDetails &progress,
                                                                         bool enumCompleted)
{
    QMutexLocker lock(&mLock);
    // There is nothing to tell before the start has been recorded, without an installed link, or
    // for the runs left out there.
    if (mRemote)
        mRemote->operationProgress(progress, enumCompleted);
}

// Expects the caller to hold mLock. When no folder can be found or made it returns before choosing
// a path; while the path is empty, writeDetails() discards its text and the operation goes on
// without a details log.
void SolvaneOperationLogsController::writeDetailsLogHeader()
{
    mVersionLine = QStringLiteral("%1 version: %2").arg(HVLocalizedString(QStringLiteral("ApplicationName")),
                                                        HVUtility::bundleVersion());
    mReleaseLine = QStringLiteral("Release date: %1").arg(HVLocalizedString(QStringLiteral("ApplicationReleaseDate")));
    mComputerNameLine = QStringLiteral("Computer name: %1").arg(HVUtility::currentMachineName());

    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mLogs.profile);
    files.setSolvaneUserName(mUser.userName());
    const QString root = files.pathForApplicationFile(DaemonFileCode::SessionLogsNewFolderPath);
    if (root.isEmpty() || mLogs.operationTypeName.isEmpty()) {
        trace(QStringLiteral("No folder for the details log"));
        return;
    }
    const QString folder = root + u'/' + mLogs.operationTypeName;
    if (!SchedulerFiles::makeUserFolder(folder, mOwner)) {
        trace(QStringLiteral("Could not make the logs folder %1").arg(folder));
        return;
    }
    if (startType() == CoreOperationStartType::VornCDPStartType) {
        // The C locale keeps the digits and the layout the same whatever the user's language is.
        // The format's leading space is part of the file name, and each run of the day must build
        // the identical name to reach the same file and queue.
        const QString day = QLocale::c().toString(Timing::now().toLocalTime(), QStringLiteral(" MM-dd-yyyy"));
        mLogs.pathForDetailsLogFile = folder + u'/' + day + QStringLiteral("-00-00-00");
        // Later runs of the day go before the earlier ones; decided by the
        // writer, in turn before the header it writes.
        mWriter->queue = DetailsLogQueue::of(mLogs.pathForDetailsLogFile);
        // Checking the size on this thread could miss an earlier run's header that is still
        // queued. The job takes the path by value and not the controller, which may be gone when
        // it runs.
        mWriter->post([path = mLogs.pathForDetailsLogFile](DetailsWriter &writer) {
            // size() is 0 for a missing file as well as an empty one; both count as the first run
            // of the day.
            if (QFileInfo(path).size() > 0) {
                writer.insertInMiddle = true;
                writer.detailsInsertAt = 0;
                writer.errorInsertAt = 0;
            }
        });
    } else {
        mLogs.pathForDetailsLogFile = folder + u'/' + HVUtility::getLogTime();
        // The queue is chosen together with the path; the writer accepts no job without one.
        mWriter->queue = DetailsLogQueue::of(mLogs.pathForDetailsLogFile);
    }

    QString header = QStringLiteral("%1 (%2)").arg(mVersionLine, mReleaseLine);
    header += QStringLiteral("\nUsername: %1").arg(mUser.userName());
    header += QStringLiteral("\n\nOperation type: ") + mLogs.isIntOrSchForBackupStr;
    header += QStringLiteral("\n%1").arg(mComputerNameLine);
    if (mOpData->type() == CoreOperationType::LocalRestore)
        header += QStringLiteral("\nRestore from: %1").arg(mOpData->localBackupDrivePath());
    header += QStringLiteral("\n%1 location: '%2' \n \n").arg(mLogs.operationDetailName, mLogs.opLocation);
    header += QStringLiteral("%1 set content:\n").arg(mLogs.operationDetailName) + mLogs.dataSetcontent;
    header += QStringLiteral("\n\nStart time: %1").arg(mLogs.startTime) + u'\n';
    // Posted after the job that sets the insertion point, so in a day log with earlier runs the
    // header lands at offset 0 and the progress lines follow it.
    writeDetails(header, false);
}

// Hands text for the details log or its error file to the log's writer.
void SolvaneOperationLogsController::writeDetails(const QString &text, bool errorFile)
{
    const QString path = errorFile ? errorLogPath() : mLogs.pathForDetailsLogFile;
    // The details path is tested even for error text: errorLogPath() adds a suffix to it and so is
    // never empty itself.
    if (mLogs.pathForDetailsLogFile.isEmpty() || text.isEmpty())
        return;
    // The text is turned into bytes here and owned by the job, so the caller may clear its buffer
    // as soon as this returns.
    mWriter->post([path, bytes = text.toUtf8(), errorFile](DetailsWriter &writer) { writer.write(path, bytes, errorFile); });
}

// Covers writes already posted. Text still held in the details or error buffer is not waited for.
// The controller's lock is not taken, so a slow home does not block progress calls during the
// wait.
bool SolvaneOperationLogsController::waitForDetailsWrites(qint64 ms) const { return mWriter->wait(ms); }

// Collects lines in memory and posts them in large pieces, because each write rewrites the whole
// file. Line and error are handled one after the other, each with its own buffer.
void SolvaneOperationLogsController::updateProgressInLogsFileWithMsg(
    const QString &line, const std::optional<SolvaneOperationErrorDataModel> &error, bool flush)
{
    QMutexLocker lock(&mLock);
    // Null and empty differ. A null line means there is none and leaves the details buffer as it
    // is, even with flush; to write that buffer out, pass an empty line with flush.
    if (!line.isNull()) {
        mDetailsBuffer += line + u'\n';
        // An empty line only ends a line of the details log.
        if (!line.isEmpty() && mDesktopReport)
            mSessionLines += (mSessionLines.isEmpty() ? QString() : QStringLiteral("\r\n")) + line;
        const bool written = mDetailsBuffer.size() > kBufferLimit || flush;
        if (written) {
            writeDetails(mDetailsBuffer, false);
            mDetailsBuffer.clear();
            // The held session lines go out with the details text, so both logs advance by the
            // same steps.
            flushSessionLines();
            // Runs after the write above has been posted, so the success lines to be removed are
            // in the file by the time the removal job reads it. Nine waiting paths are held back
            // for a later write, ten are handled now, and at a flush even one is.
            if ((flush && !mUpdateRetainEntries.isEmpty()) || (!flush && mUpdateRetainEntries.size() >= 10))
                removeRetainedSuccessLines();
        }
        if (!line.isEmpty() && mOpData->type() == CoreOperationType::OnlineBackup)
            HVBackupProgressLogger::progressLogger()->logOperationTrace(
                QStringLiteral("[%1] %2 ").arg(mLogs.isIntOrSchForBackupStr, line), false);
    }
    // Without an error there is work left only when a flush finds earlier error text still in the
    // buffer.
    if (!error && !(flush && !mErrorBuffer.isEmpty()))
        return;
    if (error && !flush)
        mErrorBuffer += error->errorDescription() + u'\n';
    else
        mErrorBuffer += u'\n';
    // Error text waits for the size limit when it arrives with a file line; with a null line it
    // goes out at once, as it does at a flush.
    if ((mErrorBuffer.size() > kBufferLimit && mErrorBuffer != QLatin1String("\n")) || line.isNull() || flush) {
        // A buffer of nothing but line breaks is discarded, so a run without errors does not get
        // an error file holding blank lines.
        if (mErrorBuffer.trimmed().size() > 0)
            writeDetails(mErrorBuffer, true);
        mErrorBuffer.clear();
    }
}

void SolvaneOperationLogsController::removeSuccessFileEntries(const QStringList &paths)
{
    QMutexLocker lock(&mLock);
    // The paths are only noted here. Their lines leave the log at a later write of the details
    // buffer, because some of them may still be in that buffer.
    mUpdateRetainEntries += paths;
}

void SolvaneOperationLogsController::flushSessionLines()
{
    if (mDesktopReport && !mSessionLines.isEmpty())
        mDesktopReport->AppendOperationMessage(mSessionLines);
    // Cleared even without a report, so that lines do not pile up.
    mSessionLines.clear();
}

// Takes the noted files out of the session text log and the details log. The report is served
// first, since the list is emptied before the job for the details log is posted.
void SolvaneOperationLogsController::removeRetainedSuccessLines()
{
    // Lines still held in memory would be appended after the removal and bring the success lines
    // back.
    flushSessionLines();
    if (mDesktopReport)
        mDesktopReport->removeSuccessFileEntries(mUpdateRetainEntries);
    const QString path = mLogs.pathForDetailsLogFile;
    QStringList entries;
    // Moves the list out and leaves the member empty, so each group is handled once, even when
    // there is no details log to change.
    entries.swap(mUpdateRetainEntries);
    if (path.isEmpty())
        return;
    mWriter->post([path, entries = std::move(entries)](DetailsWriter &writer) {
        // A log that cannot be read is left untouched; the removal is given up and nothing is
        // written.
        const std::optional<QByteArray> stored = ProfileFileReads::readBytesAt(path, nullptr, kMaxLogBytes);
        if (!stored)
            return;
        // Splitting and joining on the same character keeps the final line break: "a", "b" and a
        // closing break split into "a", "b" and an empty part, and without "b" they join to "a"
        // and its break.
        const QString text = QString::fromUtf8(*stored);
        QStringList kept;
        for (const QString &line : text.split(u'\n'))
            if (!OnlineLogUploader::namesFile(line, entries))
                kept << line;
        SchedulerFiles::writeUserFile(path, kept.join(u'\n').toUtf8(), writer.owner);
    });
}

void SolvaneOperationLogsController::showProgressInViewLogs()
{
    // Logs marked with either skip type do not appear as running operations.
    if (mLogs.LogsUpdateType == SolvaneLogsDataModel::UpdateType::SkippedForInteractiveJob
        || mLogs.LogsUpdateType == SolvaneLogsDataModel::UpdateType::OtherSkip)
        return;
    InProgressLogMessage notice;
    notice.OperationCode = QString::number(mLogs.opCode);
    notice.opType = mLogs.operationDetailName;
    notice.Status = mLogs.status;
    notice.TotalFileCount = QString::number(mStats.fileCountConsideredForEngine());
    notice.SyncFileCount = QStringLiteral("0");
    // The name of the day file without its last suffix. Asking for the path also makes the LOGXML
    // folder.
    notice.logfile = QFileInfo(logXmlFilePath()).completeBaseName();
    notice.StartTime = mLogs.startTime;
    notice.logFilePath = mLogs.pathForDetailsLogFile;
    if (!mLogs.startTime.isEmpty()) {
        // A running operation has no end time yet, so its duration is measured up to now.
        const QString end = mLogs.endTime.isEmpty() ? HVUtility::getSessionLogTime() : mLogs.endTime;
        notice.duration = HVUtility::getSessionDurationWithStartDate(mLogs.startTime, end);
    }
    if (!mUser.userName().isEmpty())
        notice.username = mUser.userName();
    SolvaneScheduleLogsController::sendTCPMessageWithData(
        notice.toFrame().toVariantMap(),
        kInProgressMessage, startType(), mLogs.profile, mUser.userName());
}

// Worked out anew on each call from the current local date: an operation that runs past midnight
// gets a different day file after it. The result is empty when the profile has no logs folder.
QString SolvaneOperationLogsController::logXmlFilePath()
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mLogs.profile);
    files.setSolvaneUserName(mUser.userName());
    const QString root = files.pathForApplicationFile(DaemonFileCode::SessionLogsNewFolderPath);
    if (root.isEmpty())
        return QString();
    const QString folder = root + QStringLiteral("/LOGXML");
    SchedulerFiles::makeUserFolder(folder, mOwner);
    const auto kind = startType() == CoreOperationStartType::VornCDPStartType ? OperationLogDayFile::Kind::ContinuousProtection
                                       : OperationLogDayFile::Kind::Ordinary;
    return folder + u'/' + OperationLogDayFile::fileNameForDate(Timing::now().toLocalTime().date(), kind);
}

// Read from disk on each call, so a changed setting takes effect without a restart. The file holds
// one dictionary per user name, and an unknown user gives an empty map.
QVariantMap SolvaneOperationLogsController::userDefaults() const
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mLogs.profile);
    return ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::ApplicationUserDefault))
        .value(mUser.userName())
        .toMap();
}

double SolvaneOperationLogsController::notifyFailureValue() const
{
    // The key has to match the stored spelling exactly, or the user's setting is ignored and the
    // default applies.
    const QVariant v = userDefaults().value(QStringLiteral("NotifyFaiulreValue"));
    // 5 percent applies only when the key is absent. A stored 0 is kept as 0, and text that is not
    // a number also reads as 0.
    return v.isValid() ? v.toDouble() : 5.0;
}

double SolvaneOperationLogsController::notifySpecialFailureValue() const
{
    const QVariant v = userDefaults().value(QStringLiteral("NotifySpecialFailureValue"));
    // The same default of 5 percent as above, but read under a key of its own, so the two limits
    // can be set apart.
    return v.isValid() ? v.toDouble() : 5.0;
}

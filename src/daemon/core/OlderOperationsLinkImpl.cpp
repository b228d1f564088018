/*
 * Binds the older job runner to the operations classes: each call of the runner's link is turned
 * into a call on the class that does the work, with the context's logger, users or coordinator
 * added where it is needed. Objects that live through a run (tunnel, file states, archive queue,
 * device transfers) are wrapped by small adapters in the unnamed namespace and handed out as owned
 * pointers to abstract types. Plain data is copied field by field, since the two sides declare
 * their own structs. Upload paging runs in the caller's thread until it ends, while the Time
 * Machine upload goes to the global thread pool and answers nobody.
 */
#include "core/OlderOperationsLinkImpl.h"
#include "core/DaemonComposition.h"

#include "filestate/DataBaseController.h"
#include "model/SolvaneUserData.h"
#include "operations/ClassicLoginServers.h"
#include "operations/ClassicRunTunnel.h"
#include "operations/ClassicTunnel.h"
#include "operations/MirrorEngineCommits.h"
#include "operations/RestoreAsUser.h"
#include "operations/RestoreDestination.h"
#include "operations/SVServerDatabaseDownloader.h"
#include "operations/ServerDatabaseDownloadScheduler.h"
#include "operations/SolvaneCoreOperationManager.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "operations/SolvaneDBManager.h"
#include "operations/SolvaneDedupIndexSyncCheck.h"
#include "operations/SolvaneWifiWebDavTransferManager.h"
#include "operations/TimeMachineAttributes.h"
#include <QThreadPool>
#include "foundation/UserDS.h"
#include "logging/HVBackupProgressLogger.h"
#include "thumbnails/ThumbnailController.h"
#include "thumbnails/ThumbnailOperationManager.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "processes/Backup.h"
#include "operations/WifdEverizUnarchiverOperation.h"
#include "operations/WifiDeviceRestoreCopy.h"
#include "records/SolvaneOperationErrorDataModel.h"

#include <QObject>
#include <QPointer>

namespace {

// Holds the tunnel by value, so each object from runTunnel() has a tunnel of its own, and dropping
// the pointer destroys that tunnel with it.
class RunTunnel : public OlderRunTunnel {
public:
    bool start(const QString &server, const QString &base, QString *why) override { return mTunnel.start(server, base, why); }
    void stop(QString *why) override { mTunnel.stop(why); }
    quint16 port() const override { return mTunnel.port(); }
    qint64 pid() const override { return mTunnel.pid(); }
    bool holdsItsPort() const override { return mTunnel.holdsItsPort(); }
    QString confPath() const override { return mTunnel.confPath(); }

private:
    ClassicRunTunnel mTunnel;
};

class FileStates : public OlderFileStates {
public:
    FileStates(const QString &user, const QString &profile, std::shared_ptr<DataBaseController> db,
               HVBackupProgressLogger &logger)
        : mManager(user, profile, std::move(db), logger)
    {
    }
    // No ticks here: the 2,000th waiting path hands the batch over.
    void startDBOperation() override {}
    // Batches go over from inside this call, by the count of waiting paths, which is why the start
    // above can be empty. A run of 1,999 paths reaches no hand-over here, so its end must not rely
    // on this method alone.
    void addBackedUpFile(const QString &path) override { mManager.addBackedUpFileHandingOver(path); }
    void stopDBOperation() override { mManager.stopDBOperation(); }
    void updateDataIntoMainDB() override { mManager.updateDataIntoMainDB(); }

private:
    SolvaneDBManager mManager;
};

class MirrorCommits : public OlderMirrorCommits {
public:
    MirrorCommits(const QString &home, const QString &folder, std::optional<uid_t> owner, const QString &computer,
                  bool storageService, const QString &stamp, HVBackupProgressLogger &logger)
        : mCommits(home, folder, owner, computer, storageService, stamp, logger)
    {
    }
    void insertRecord(const QString &path, qint64 size) override { mCommits.insertRecord(path, size); }
    bool flush(QString *why, const std::function<bool()> &wanted) override { return mCommits.flush(why, wanted); }
    void drop() override { mCommits.drop(); }
    int written() const override { return mCommits.written(); }

private:
    MirrorEngineCommits mCommits;
};

// Copies the callbacks out of paging, so the hooks do not refer to paging itself afterwards;
// whatever the callbacks capture must still outlive the run. Hooks that suit one kind of run only,
// freshWalk and quotaEndsQuietly, are left alone here and set by the two callers.
DatabaseUploadLists::Hooks uploadHooks(const OlderUploadPaging &paging)
{
    DatabaseUploadLists::Hooks hooks{.handOverFailure = paging.handOverFailure};
    hooks.handOver = [handOver = paging.handOver](const QList<DatabaseUploadLists::File> &slice) {
        // Calling an empty std::function throws std::bad_function_call, so without a receiver the
        // slice is dropped instead.
        if (!handOver)
            return;
        QList<OlderUploadPaging::File> files;
        files.reserve(slice.size());
        for (const DatabaseUploadLists::File &f : slice)
            files.append({f.path, f.size, f.line});
        handOver(files);
    };
    hooks.stop = paging.stop;
    hooks.paused = paging.paused;
    hooks.sleep = paging.sleep;
    hooks.trace = paging.trace;
    hooks.flow = paging.flow;
    hooks.runner = paging.runnerRun;
    hooks.scheduleTrace = paging.scheduleTrace;
    // The wrapper is installed only around a real callback. Installed regardless, it would make
    // the hook look set and then throw when its empty inner function is called.
    if (paging.stopState)
        hooks.stopState = [stopState = paging.stopState] {
            const OlderUploadPaging::StopState s = stopState();
            // Filled by position: the order here has to follow the member order of
            // DatabaseUploadLists::StopState. Members of like type that change places there would
            // still compile and hand over one state as another.
            return DatabaseUploadLists::StopState{s.cancelled,       s.errorCode,     s.stopped,
                                                  s.retriesExceeded, s.quotaExceeded, s.underMaintenance,
                                                  s.enginesIdle};
        };
    return hooks;
}

OlderUploadPaging::Outcome uploadOutcome(const DatabaseUploadLists::Outcome &outcome)
{
    OlderUploadPaging::Outcome out;
    // No default case, so a compiler that warns about unhandled enum values points here when a
    // kind is added. Until it is mapped, such a kind would leave out.kind at its initial value.
    switch (outcome.kind) {
    case DatabaseUploadLists::Outcome::Kind::Complete:
        out.kind = OlderUploadPaging::Outcome::Kind::Complete;
        break;
    case DatabaseUploadLists::Outcome::Kind::Stopped:
        out.kind = OlderUploadPaging::Outcome::Kind::Stopped;
        break;
    case DatabaseUploadLists::Outcome::Kind::Failed:
        out.kind = OlderUploadPaging::Outcome::Kind::Failed;
        break;
    }
    out.reason = outcome.reason;
    out.handedOver = outcome.handedOver;
    out.filesRead = outcome.filesRead;
    out.pages = outcome.pages;
    return out;
}

// Nothing when either count cannot be read.
std::function<std::optional<DatabaseUploadLists::Counts>()> pendingCounts(std::shared_ptr<DataBaseController> db,
                                                                          const QString &profile,
                                                                          const QString &backupType, bool nonSync)
{
    // The shared pointer is captured by value, so the database controller lives as long as the
    // returned function. Each call reads the index again, which lets the totals follow rows that
    // change during a run.
    return [db, profile, backupType, nonSync]() -> std::optional<DatabaseUploadLists::Counts> {
        bool ok = false;
        const QVariantMap all = db->getFileCountAndFileSizeForProfile(profile, backupType, &ok);
        if (!ok)
            return std::nullopt;
        // These are the totals of the whole set. A key missing from the map reads as 0, because an
        // invalid QVariant converts to 0; only ok tells a failed read from an empty set.
        DatabaseUploadLists::Counts counts{all.value(QStringLiteral("fileCount")).toLongLong(),
                                           all.value(QStringLiteral("fileSize")).toLongLong()};
        if (nonSync) {
            // The files in sync are never listed: the bytes to move are
            // those of the rest.
            const QVariantMap pending = db->getNonSyncCountAndFileSizeForProfile(profile, backupType, &ok);
            if (!ok)
                return std::nullopt;
            // Only the size is replaced; the file count stays that of the whole set. With 1,000
            // files of 5 GB, of which 200 files of 1 GB are not in sync, the answer is 1,000 files
            // and 1 GB.
            counts.fileSize = pending.value(QStringLiteral("fileSize")).toLongLong();
        }
        return counts;
    };
}

// The unarchive queue's reports, handed on as they come.
class ArchiveReports : public VornWifdEverizArchiverProtocol {
public:
    explicit ArchiveReports(OlderArchiveReports *reports) : mReports(reports) {}
    void didFinishTransferForFile(const QString &location) override { mReports->zipCopied(location); }
    void didFailToTransferForFile(const QString &location, const QString &error) override
    {
        mReports->zipCopyFailed(location, error);
    }
    void didStartUnarchivingOfZipFileIndex(qint64 index) override { mReports->unpackingStarted(index); }
    void didCompleteArchivingOfFile(const QString &shortPath) override { mReports->entryUnpacked(shortPath); }
    void didFinishUnArchiverForFiles(const QString &zipIndex) override { mReports->zipUnpacked(zipIndex); }
    void didFailToUnArchiverForFiles(const QString &zipIndex) override { mReports->zipUnpackFailed(zipIndex); }
    void didRefuseArchivedFile(const QString &entryName, const QString &why) override
    {
        mReports->entryRefused(entryName, why);
    }

private:
    // Not owned. Whoever asks archiveQueue() for a queue keeps this object alive until the queue
    // is gone, since the reports are passed straight through this pointer.
    OlderArchiveReports *mReports;
};

// Turns each step into one unarchiver operation whose delegate is the mReports member. The
// operations keep that member's address, so the object must stay where it was made, as it does
// behind the unique_ptr from archiveQueue().
class ArchiveQueue : public OlderArchiveQueue {
public:
    explicit ArchiveQueue(OlderArchiveReports *reports) : mReports(reports) {}
    void add(const OlderArchiveStep &step) override
    {
        auto operation = std::make_shared<WifdEverizUnarchiverOperation>(step.zipFilePath, step.locationPath);
        operation->isTransfer = step.isTransfer;
        operation->unArchiverCount = step.unArchiverCount;
        operation->trustedBase = step.trustedBase;
        operation->owner = step.owner;
        operation->delegate = &mReports;
        // Queued last, with every field and the delegate already set: once the operation is in the
        // queue the worker may take it, and a later assignment would race with it.
        mQueue.add(operation);
    }
    void stopUnarchivingForWifdEveriz() override { mQueue.stopUnarchivingForWifdEveriz(); }
    bool waitForDone(int msecs) override { return mQueue.waitForDone(msecs); }

private:
    ArchiveReports mReports; // outlives the queue's worker
    // Members are destroyed in reverse order of declaration, so the queue goes first and the
    // reports its operations point at go after it. Swapping the two lines would leave the delegate
    // dangling while the queue is being torn down.
    WifdEverizUnarchiveQueue mQueue;
};

// The transfer manager's reports, from its worker thread.
class DeviceReports : public SolvaneEngineOperationManagerProtocol {
public:
    explicit DeviceReports(OlderDeviceUploads::Reports reports) : mReports(std::move(reports)) {}
    void setUserName(const QString &name) { mUser.setUserName(name); }

    void engineDidRecieveProgressForFileData(const SolvaneCoreOperationProgressModel &progress,
                                             const SolvaneEngineDetails &) override
    {
        // Of the whole progress model only the file name goes on, so the receiver has to match a
        // delivery to its request by the name given to send().
        mReports.delivered(progress.filename());
    }
    void engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &error, const SolvaneEngineDetails &) override
    {
        mReports.refused(error.errorFileName(), error.errorDescription());
    }
    // Left empty on purpose: the end is reported once, by the callback that DeviceUploads gives to
    // setMainManager. Reporting it here too could announce the same end twice.
    void engineDidCompleteProcessingwithEngineDetails(const SolvaneEngineDetails &) override {}
    // The device transfer sends files, never links.
    void shouldSendToCollectLinkFailedDetails(const QVariantList &) override {}
    // Points into this object, so the answer is valid only as long as the adapter is. The name in
    // it is the one set by initialize(); before that the user data is as default-constructed.
    const SolvaneUserData *userObject() const override { return &mUser; }

    const OlderDeviceUploads::Reports &reports() const { return mReports; }

private:
    OlderDeviceUploads::Reports mReports;
    SolvaneUserData mUser;
};

// Stands between the runner and the transfer manager in both directions: send() feeds files in as
// if an engine had just delivered them, and the manager's answers come back through mReports to
// the callbacks given at construction.
class DeviceUploads : public OlderDeviceUploads {
public:
    DeviceUploads(Reports reports, HVBackupProgressLogger &logger) : mReports(std::move(reports)), mTransfer(logger)
    {
        // Both the address of mReports and the captured this are kept by the manager, so the
        // object must be neither copied nor moved after this line.
        mTransfer.setMainManager(&mReports, [this] { mReports.reports().transferCompleted(); });
    }
    bool initialize(const Setup &setup, QString *error) override
    {
        // Set before the manager is initialized, because from then on it may ask userObject() for
        // the account and should find the name there.
        mReports.setUserName(setup.userName);
        // The device's user and password stay empty in the setup; a name and password reach the
        // manager separately, through wifiDefaultAuthentication(). Designated initializers must
        // follow the declaration order of the struct, so a new field goes in at its declared
        // place.
        const SolvaneWifiWebDavTransferManager::Setup transfer{
            .userFolder = setup.userFolder, .destinationName = setup.destinationName, .owner = setup.owner,
            .urlTemplate = setup.urlTemplate,
            .deviceUser = {}, .devicePassword = {}, .transferTimeoutMs = setup.transferTimeoutMs, .transfersPerSession = setup.transfersPerSession,
            .userName = setup.userName};
        return mTransfer.initialize(transfer, error);
    }
    QString wifdEverizTempDestination() const override { return mTransfer.wifdEverizTempDestination(); }
    bool wifiDefaultAuthentication(const QString &userName, const QString &password) override
    {
        return mTransfer.wifiDefaultAuthentication(userName, password);
    }
    void send(const QString &name, const QString &folderId, const QString &encName) override
    {
        // The manager's way in is the engine's progress call, so a file is dressed up as one
        // progress report with just its name, folder id and encrypted name. The engine details are
        // default-constructed, as no engine stands behind this report.
        SolvaneCoreOperationProgressModel progress;
        progress.setFilename(name);
        progress.setFolderID(folderId);
        progress.setEncFilename(encName);
        mTransfer.engineDidRecieveProgressForFileData(progress, SolvaneEngineDetails{});
    }
    void completeTransferProcess() override { mTransfer.completeTransferProcess(); }
    void stopTransferOperation() override { mTransfer.stopTransferOperation(); }

private:
    DeviceReports mReports; // outlives the manager's worker
    SolvaneWifiWebDavTransferManager mTransfer;
};

// Wraps a QObject that reports by signals. Construction connects nothing; prepare() makes the
// connections and detach() cuts them, so the callbacks are reached only between those two calls.
class DeviceRestoreCopy : public OlderDeviceRestoreCopy {
public:
    DeviceRestoreCopy(const Setup &setup, QObject *context, Reports reports, HVBackupProgressLogger &logger)
        : mContext(context)
        , mReports(std::move(reports))
    {
        const WifiDeviceRestoreCopy::Setup copy{.userName = setup.userName, .urlTemplate = {}, .deviceUser = {},
                                                .devicePassword = {}, .shareFolder = setup.shareFolder,
                                                .tempBase = setup.tempBase, .restoreFolder = setup.restoreFolder,
                                                .owner = setup.owner, .timeoutMs = setup.timeoutMs,
                                                .batchSize = setup.batchSize};
        mCopy = new WifiDeviceRestoreCopy(copy, logger, context);
    }
    ~DeviceRestoreCopy() override
    {
        // The QPointer turns null if the copier was destroyed by someone else, which avoids a
        // second delete. deleteLater() leaves the deletion to the event loop of the copier's
        // thread, so the copier is not destroyed in the middle of one of its own calls.
        if (mCopy)
            mCopy->deleteLater();
    }
    bool prepare(QString *error) override
    {
        // On failure nothing is connected, so done will never be heard: the caller learns of the
        // end from the return value and error alone. Call this once per object, as a second
        // success would connect again and deliver each report twice.
        if (!mCopy->prepare(error))
            return false;
        // Heard only once prepared, on the context's thread; the end queued.
        QObject::connect(mCopy, &WifiDeviceRestoreCopy::namesReady, mContext, mReports.namesReady);
        QObject::connect(mCopy, &WifiDeviceRestoreCopy::fileFailed, mContext, mReports.fileFailed);
        // Queued, so the end is handled from the context's event loop after the copier has
        // returned from its emit, and not nested inside the call that finished the copy. It needs
        // a running event loop in the context's thread.
        QObject::connect(mCopy, &WifiDeviceRestoreCopy::done, mContext, mReports.done, Qt::QueuedConnection);
        return true;
    }
    void copy(const QString &name) override { mCopy->copy(name); }
    void finishCopying() override { mCopy->finishCopying(); }
    void stop() override { mCopy->stop(); }
    // Cuts every connection from the copier to the context, not just those made in prepare(). The
    // copying itself goes on; stop() is what ends it.
    void detach() override { mCopy->disconnect(mContext); }
    qint64 failedCount() const override { return mCopy->failedCount(); }
    bool isDone() const override { return mCopy->isDone(); }

private:
    QObject *mContext;
    Reports mReports;
    QPointer<WifiDeviceRestoreCopy> mCopy;
};

} // namespace

QString OlderOperationsLinkImpl::emptyBackupSetText() const { return SolvaneCoreOperationManager::emptyBackupSetText(); }

QString OlderOperationsLinkImpl::operationFolderFailedText(const QString &reason) const
{
    return SolvaneCoreOperationManager::operationFolderFailedText(reason);
}

QString OlderOperationsLinkImpl::destinationEjectedText() const { return SolvaneCoreOperationManager::destinationEjectedText(); }

QString OlderOperationsLinkImpl::bandwidthThrottleKeyFor(const QString &user) const
{
    return SolvaneCoreOperationManager::bandwidthThrottleKeyFor(user);
}

QString OlderOperationsLinkImpl::bandwidthThrottleValueFor(const QString &user) const
{
    return SolvaneCoreOperationManager::bandwidthThrottleValueFor(user);
}

std::shared_ptr<ThumbnailOperationManager> OlderOperationsLinkImpl::thumbnailQueueForBackup(const SolvaneUserData &account,
                                                                                            const QString &profile)
{
    return SolvaneCoreOperationManager::thumbnailQueueForBackup(*mContext.users, account, profile);
}

void OlderOperationsLinkImpl::onlineBackupEnded(const QString &user, const QString &profile, const QStringList &set)
{
    // The hook is copied into a local first, so it stays callable even if the coordinator's hooks
    // are replaced during the call. With no hook set, the end of the backup passes unannounced.
    if (const auto ended = mCoordinator->completionHooks().onlineBackupEnded)
        ended(user, profile, set);
}

void OlderOperationsLinkImpl::askListingMirror(const QString &user, const QString &profile, const QStringList &set)
{
    askListingMirrorAfterBackup(user, profile, set);
}

bool OlderOperationsLinkImpl::classicTunnelChosen(const std::function<void(const QString &)> &trace)
{
    return ClassicTunnel::shouldEnableSSL(ClassicTunnel::kToolkitVersion, trace);
}

QVariantMap OlderOperationsLinkImpl::quotaDetails(const QString &userDetailsPath)
{
    return SolvaneDBManager::getQuotaDetails(userDetailsPath);
}

bool OlderOperationsLinkImpl::afterFailedClassicLogin(const OlderClassicLogin &login, QObject *context,
                                                      std::function<void(const QString &server)> next)
{
    ClassicLoginServers *servers = ClassicLoginServers::installed();
    // False means that next was not taken over and will not be called from here, so the caller has
    // to carry on by itself. After true the servers object holds next, and the caller must not
    // also continue on its own.
    if (!servers)
        return false;
    servers->afterFailedLogin({login.account, login.profile, login.classicUser, login.server, login.tunnel}, context,
                              std::move(next));
    return true;
}

std::unique_ptr<OlderRunTunnel> OlderOperationsLinkImpl::runTunnel() { return std::make_unique<RunTunnel>(); }

bool OlderOperationsLinkImpl::identityForProfile(const QString &profile, bool backup,
                                                 std::optional<Processes::Identity> *identity, QString *error)
{
    return RestoreAsUser::identityForProfile(profile, identity, error,
                                             backup ? RestoreAsUser::Operation::Backup : RestoreAsUser::Operation::Restore);
}

bool OlderOperationsLinkImpl::mayWriteInto(const std::optional<Processes::Identity> &identity, const QString &folder)
{
    return RestoreAsUser::mayWriteInto(identity, folder);
}

EngineSecretWriter OlderOperationsLinkImpl::secretWriterFor(const std::optional<Processes::Identity> &identity)
{
    return RestoreAsUser::secretWriterFor(identity, *mContext.logger);
}

std::optional<QString> OlderOperationsLinkImpl::confineRestoreDestination(const QString &requested, const QString &profile,
                                                                          const std::optional<Processes::Identity> &writer,
                                                                          QString *error)
{
    return RestoreDestination::confine(requested, profile, writer, error, *mContext.logger);
}

bool OlderOperationsLinkImpl::isPresentFolder(const QString &path) { return RestoreDestination::isPresentFolder(path); }

QString OlderOperationsLinkImpl::missingLocationText() const { return RestoreDestination::missingLocationText(); }

QString OlderOperationsLinkImpl::unwritableLocationText() const { return RestoreDestination::unwritableLocationText(); }

QString OlderOperationsLinkImpl::unwritableLocationLogLine() const { return RestoreDestination::unwritableLocationLogLine(); }

bool OlderOperationsLinkImpl::setLDBDetailsPList(const QString &profile, const SolvaneUserData &account,
                                                 const char *detailsKey)
{
    return SolvaneDBManager::setLDBDetailsPList(profile, account, *mContext.logger, detailsKey);
}

std::unique_ptr<OlderFileStates> OlderOperationsLinkImpl::fileStates(const QString &user, const QString &profile,
                                                                     std::shared_ptr<DataBaseController> db)
{
    return std::make_unique<FileStates>(user, profile, std::move(db), *mContext.logger);
}

QString OlderOperationsLinkImpl::mirrorStampText() const { return MirrorEngineCommits::stampText(); }

std::unique_ptr<OlderMirrorCommits> OlderOperationsLinkImpl::mirrorCommits(const QString &profile, const QString &folder,
                                                                           const QString &computer, bool storageService,
                                                                           const QString &stamp)
{
    // The home folder and the owner's uid are both looked up from the profile name here, once per
    // object; a caller cannot pass a folder of one user with the uid of another.
    return std::make_unique<MirrorCommits>(Paths::homeFolder(profile), folder, Processes::uidForUserName(profile), computer,
                                           storageService, stamp, *mContext.logger);
}

// Blocks the calling thread until the paging ends and then translates the outcome. Unlike the
// pending source, this one gives no endReached and no counts: it pages the enumerated rows while
// walkRunning tells whether the walk still goes on.
OlderUploadPaging::Outcome OlderOperationsLinkImpl::pageEnumeratedUploads(std::shared_ptr<DataBaseController> db,
                                                                          const QString &profile, const QString &backupType,
                                                                          std::function<bool()> walkRunning,
                                                                          const OlderUploadPaging &paging)
{
    DatabaseUploadLists::Source source;
    source.page = DatabaseUploadLists::enumeratedPages(std::move(db), profile, backupType);
    source.walkRunning = std::move(walkRunning);
    DatabaseUploadLists::Hooks hooks = uploadHooks(paging);
    hooks.freshWalk = paging.freshWalkUploads;
    return uploadOutcome(DatabaseUploadLists(source, std::move(hooks)).run());
}

DatabaseUploadLists::Source OlderOperationsLinkImpl::pendingUploadSource(std::shared_ptr<DataBaseController> db,
                                                                        const QString &profile, const QString &backupType,
                                                                        bool nonSync, std::function<bool()> walkRunning,
                                                                        std::function<bool()> checksumsDone)
{
    DatabaseUploadLists::Source source;
    // The pointer is copied and not moved, because the counts below need the same database.
    source.page = DatabaseUploadLists::consideredPages(db, profile, backupType, nonSync);
    source.walkRunning = std::move(walkRunning);
    // Rows become pages only once their checksums are in: until the pass
    // is done, an empty page is no end.
    source.endReached = std::move(checksumsDone);
    // Must get the same nonSync as the pages: the byte total then belongs to the rows that are
    // listed. With differing flags the total would cover files that never come up, or leave out
    // some that do.
    source.counts = pendingCounts(db, profile, backupType, nonSync);
    return source;
}

OlderUploadPaging::Outcome OlderOperationsLinkImpl::pagePendingUploads(std::shared_ptr<DataBaseController> db,
                                                                       const QString &profile, const QString &backupType,
                                                                       const OlderUploadPaging &paging)
{
    // Only the rows still to send are paged when there are any.
    bool ok = false;
    // Picks which rows are paged. A count of 200 gives true and lists just those 200; a count of 0
    // gives false and pages through all the considered rows. A map without the key counts as 0
    // too.
    const bool nonSync =
        db->getNonSyncCountAndFileSizeForProfile(profile, backupType, &ok).value(QStringLiteral("fileCount")).toLongLong() != 0;
    // The walk and the checksum pass are over when this runs.
    DatabaseUploadLists::Hooks hooks = uploadHooks(paging);
    hooks.quotaEndsQuietly = true;
    // The two constant answers say that the walk is over and the checksums are in, so an empty
    // page counts as the end at once. Calling this while either still runs would end the paging
    // before the late rows appear.
    return uploadOutcome(
        DatabaseUploadLists(pendingUploadSource(db, profile, backupType, nonSync, [] { return false; }, [] { return true; }),
                            std::move(hooks))
            .run());
}

std::function<std::optional<OlderOperationsLink::IndexPage>(quint64 afterRowId)>
OlderOperationsLinkImpl::enumeratedIndexPages(std::shared_ptr<DataBaseController> db, const QString &profile,
                                              const QString &backupType)
{
    // The returned function is a cursor without a state of its own: the caller passes the
    // lastRowId of one page as the next afterRowId, so after a page ending at row 500 it asks with
    // 500. No value means the page was not obtained, which differs from a page whose file list is
    // empty.
    return [page = DatabaseUploadLists::enumeratedPages(std::move(db), profile, backupType)](
               quint64 afterRowId) -> std::optional<IndexPage> {
        const std::optional<DatabaseUploadLists::Page> read = page(afterRowId);
        if (!read)
            return std::nullopt;
        IndexPage out;
        out.lastRowId = read->lastRowId;
        out.files.reserve(read->files.size());
        for (const DatabaseUploadLists::File &f : read->files)
            out.files.append({f.path, f.size, f.line});
        return out;
    };
}

std::shared_ptr<SVServerDatabaseUpdater> OlderOperationsLinkImpl::accountUpdaterForUser(const QString &user,
                                                                                        const QString &profile)
{
    return SVServerDatabaseDownloader::accountUpdaterForUser(user, profile);
}

bool OlderOperationsLinkImpl::isAccountDBDownloadedForUser(const QString &user, const QString &profile)
{
    return SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, profile);
}

void OlderOperationsLinkImpl::downloadAccountDatabaseWhenNeeded(const QString &user, const QString &profile)
{
    const std::optional<SVServerDatabaseDownloader::Result> download = SVServerDatabaseDownloader::downloadChosenWhenNeeded(mContext, user, profile);
    // An empty optional never equals Failed, so a call that brought no result leaves the scheduler
    // alone, as does any result other than a failure.
    if (download == SVServerDatabaseDownloader::Result::Failed)
        ServerDatabaseDownloadScheduler::accountDownloadFailed(user, profile);
}

// Runs the check in the calling thread and returns when it is over. All the setters come before
// performSyncCheckWithIndexCommand(), since that call does the whole work with whatever has been
// set by then.
OlderIndexSyncCheck::Result OlderOperationsLinkImpl::indexSyncCheck(const OlderIndexSyncCheck &c, QString *errorText)
{
    const OlderIndexSyncCheck::Account &a = c.account;
    // The account is filled by position from fields that are mostly alike in kind, so the order
    // must follow the checker's struct; two swapped strings, such as the two server addresses,
    // would not be caught by the compiler.
    SolvaneDedupIndexSyncCheck check(
        {a.userName, a.profileName, a.deviceID, a.encodedPwd, a.encodedPrivKey, a.port, a.vornServerIP, a.serverIP},
        c.exchangeFolder, *mContext.logger);
    check.setAccountDatabase(c.accountDatabase);
    // What changed on the server, or a reset of every file, goes into the
    // profile's file index, which the set's counts are read from.
    check.setDatabaseController(DataBaseController::controllerForUser(a.userName, a.profileName));
    check.setMarkChangesWithoutPosition(true);
    check.setMayContinue(c.mayContinue);
    check.setRetryWait(c.retryWaitMs);
    check.setTrace(c.trace);
    // This callback and the two after it are optional. An unset one is not passed on, so that the
    // checker keeps what it has by default instead of being given an empty function.
    if (c.dedupTrace)
        check.setDedupTrace(c.dedupTrace);
    if (c.runErrorTrace)
        check.setRunErrorTrace(c.runErrorTrace);
    if (c.criticalCheck)
        check.setCriticalCheck(c.criticalCheck);
    check.setProxyArguments(c.proxyArguments);
    check.setChangesSeen(c.changesSeen);
    check.setRunnerMakesNetworkRetries(true);
    check.setScheduled(c.scheduled);
    const SolvaneDedupIndexSyncCheck::Result result = check.performSyncCheckWithIndexCommand();
    // Written whatever the result, so it also replaces an earlier text when the check lets the run
    // proceed. Callers have to decide by the result and use the text only to explain it.
    if (errorText)
        *errorText = check.errorText();
    // Proceed leaves the switch for the return at the end, which also gives the function an answer
    // for a value that no case names: such a run goes on.
    switch (result) {
    case SolvaneDedupIndexSyncCheck::Result::Critical:
        return OlderIndexSyncCheck::Result::Critical;
    case SolvaneDedupIndexSyncCheck::Result::Stopped:
        return OlderIndexSyncCheck::Result::Stopped;
    case SolvaneDedupIndexSyncCheck::Result::Proceed:
        break;
    }
    return OlderIndexSyncCheck::Result::Proceed;
}

// Counts the same storesOfSet() list that uploadTimeMachineStores() tests for emptiness and
// measures its result against.
int OlderOperationsLinkImpl::timeMachineStoreCount(const QStringList &set)
{
    return int(TimeMachineAttributes::storesOfSet(set).size());
}

int OlderOperationsLinkImpl::backUpTimeMachineStores(const OlderTimeMachineSetup &setup, QString *error)
{
    // Positional again: the seven values follow the member order of TimeMachineAttributes::Setup,
    // not that of the older setup struct they are read from.
    const TimeMachineAttributes::Setup attributes{setup.set,   setup.workArea,    setup.workBase, setup.drive,
                                                  setup.destination, setup.owner, setup.reader};
    return TimeMachineAttributes::backUp(attributes, error);
}

// Collects everything it needs from the account in the calling thread, then leaves the sending to
// a pool thread and returns. The caller gets no result: a failure shows only as a trace line, and
// the three early conditions (no account, no stores, no work folder) end it silently.
void OlderOperationsLinkImpl::uploadTimeMachineStores(const QStringList &set, const QString &serverBase,
                                                      const std::shared_ptr<ThumbnailOperationManager> &account)
{
    if (!account || TimeMachineAttributes::storesOfSet(set).isEmpty())
        return;
    const QString parent = account->workFolderParent();
    if (parent.isEmpty())
        return;
    // A copy of the details. The background task works from this copy and does not hold the
    // account's manager, which may therefore go away while the upload runs.
    const ThumbnailUserDetails d = account->userDetails();
    // Only a deduplicating account's uploads name the device.
    const UserAccountType type = UserDS::userDsObject()->typeOfUser(d.username, account->profile());
    const bool dedup = type == UserAccountType::DedupBySettings || type == UserAccountType::Dedup;
    TimeMachineAttributes::OnlineSetup online;
    online.set = set;
    // Root's own folder: the utility reads the lists there by path as root.
    online.workArea = parent + QStringLiteral("/TimeMachine");
    online.workBase = account->trustedBase();
    online.serverBase = serverBase;
    online.reader = d.imageReader;
    // Captures by value, because the function is called in the pool thread long after these locals
    // are gone. It makes a fresh Backup for each list, so no state carries over from one store to
    // the next.
    online.upload = [d, dedup](const QString &folder, const QString &list, const QString &serverPath, QString *why) {
        Backup run(d.ExePath, d.username, d.password, d.port, d.server, folder + QStringLiteral("/error.rtf"), folder + u'/',
                   serverPath, false, d.isVornUser, d.isDefaultKey, d.privateKeyPath, 0);
        struct Reporter : BackupStateUpdater {
            void OperationState(int) override {}
            void errorOccuredDuringOperation(const QString &error) override { text = error; }
            QString text;
        } reporter;
        // The run keeps a plain pointer to the local reporter, which works because BackupData() is
        // called below while the reporter is still in scope. Each new error overwrites the text,
        // so the last one is what the caller sees.
        run.SetDelegate(&reporter);
        run.setNewServerIP(d.serverIP);
        run.setUploadLogFlag(false);
        // Passed explicitly as empty for the other account types, although d may well carry a
        // device id.
        run.setDeviceID(dedup ? d.deviceID : QString());
        run.setProxyArgument(d.proxyArgument);
        run.setEncodedKeyFile(d.encodedKeyFile);
        // BackupData() answers 0 for success, so the comparison turns it into the true that the
        // upload callback promises. The reason below is handed over in both cases and matters only
        // when this is false.
        const bool sent = run.BackupData(list, serverPath) == 0;
        if (why)
            *why = reporter.text;
        return sent;
    };
    // online is copied into the task together with its upload function, so nothing in it refers
    // back to this call.
    QThreadPool::globalInstance()->start([online] {
        QString error;
        const int done = TimeMachineAttributes::backUpOnline(online, &error);
        // Compares the stores done with the stores in the set: 2 of 3 writes one trace line, 3 of
        // 3 writes none. The line carries the error text but not which store it was, and the count
        // alone does not tell either.
        if (done < TimeMachineAttributes::storesOfSet(online.set).size())
            HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
                QStringLiteral("Could not send the attributes of a Time Machine store: %1").arg(error), true);
    });
}

std::unique_ptr<OlderArchiveQueue> OlderOperationsLinkImpl::archiveQueue(OlderArchiveReports *reports)
{
    return std::make_unique<ArchiveQueue>(reports);
}

QString OlderOperationsLinkImpl::zipIndexText(const QString &zipFilePath) const
{
    return WifdEverizUnarchiverOperation::zipIndexText(zipFilePath);
}

std::unique_ptr<OlderDeviceUploads> OlderOperationsLinkImpl::deviceUploads(OlderDeviceUploads::Reports reports)
{
    return std::make_unique<DeviceUploads>(std::move(reports), *mContext.logger);
}

// The reports of this object are delivered in the context's thread, whereas those given to
// deviceUploads() come from the transfer's worker thread. Handlers written for the one cannot be
// reused for the other without thinking about locking.
std::unique_ptr<OlderDeviceRestoreCopy> OlderOperationsLinkImpl::deviceRestoreCopy(const OlderDeviceRestoreCopy::Setup &setup,
                                                                                   QObject *context,
                                                                                   OlderDeviceRestoreCopy::Reports reports)
{
    return std::make_unique<DeviceRestoreCopy>(setup, context, std::move(reports), *mContext.logger);
}

#include "older/OlderEngineDriver.h"
#include "platform/ProcessStarts.h"

#include "foundation/DaemonSupportFileManager.h"
#include "platform/OwnFileReader.h"
#include "foundation/ProfileFileReads.h"

#include "older/OlderEngineRetryState.h"
#include "older/OlderOperationsLink.h"
#include "older/OlderRunAs.h"
#include "utility/ProxySettings.h"
#include "older/RunnerEndPaths.h"
#include "older/RunnerEngineErrors.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "processes/OutputDecoder.h"
#include "runner/RunnerRun.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/PathList.h"

#include <QDir>
#include <QMultiHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>

#include <csignal>
#include <cstdlib>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, false); }

const QString kCancelFile = QStringLiteral("intCancel");
const QString kThrottleFile = QStringLiteral("HVThrottle");
// A runner run's second engine reads a throttle file of its own; its pause
// marker says "1" while the run is paused, "0" otherwise (root's alone).
const QString kEngineTwoThrottleFile = QStringLiteral("SVThrottleB.txt");

// A runner run's first engine reads the account's storage-service throttle
// file, by the name its setting gives. The setting's place is in the
// user's home, which no start as root may name: the file is root's copy in
// the run folder, next to the second engine's.
QString throttleFileOf(int engine, bool jobRunner)
{
    if (!jobRunner)
        return kThrottleFile;
    if (engine == 1)
        return kEngineTwoThrottleFile;
    const QString name = QFileInfo(HVLocalizedString(QStringLiteral("BandwidthThrottleFilePathForVorn"))).fileName();
    return name.isEmpty() || name.contains(u'%') ? QStringLiteral("BandwidthThrottleVorn.txt") : name;
}
const QString kPauseMarker = QStringLiteral("pause.txt");

// A job runner run names its lists by the runner's list templates: the
// file name of each, its one index placeholder ("%@" or "%ld") filled. The
// lists stay in the run's own root-only folder, wherever the template
// points. None when the template is not of that form.
struct ListTemplate {
    QString before, after;
};
std::optional<ListTemplate> runnerListTemplate(bool smallFiles)
{
    const QString name = QFileInfo(HVLocalizedString(smallFiles ? QStringLiteral("ScheduleBackupProgressFilePath_ForLessThan3MB")
                                                                : QStringLiteral("ScheduleBackupProgressFilePath")))
                             .fileName();
    static const QRegularExpression placeholder(QStringLiteral("%(@|ld)"));
    const QRegularExpressionMatch m = placeholder.match(name);
    if (!m.hasMatch() || m.capturedStart() == 0)
        return std::nullopt;
    ListTemplate t{name.left(m.capturedStart()), name.mid(m.capturedEnd())};
    if (!Paths::isSafeName(t.before + u'0' + t.after) || t.after.contains(u'%'))
        return std::nullopt;
    return t;
}

QString inputListName(int engine) { return engine == 0 ? QStringLiteral("SourceA") : QStringLiteral("SourceB"); }

// The utility's scratch folder, the only entry of a run as a user that the
// user may write.
const QString kTempFolder = QStringLiteral("temp");
// The most of an engine's record or error file read at one tick; the rest
// waits for the next.
constexpr qint64 kMostReadAtOnce = 4 * 1024 * 1024;

// Every process below root (its children, theirs...), from /proc.
QList<pid_t> descendantsOf(pid_t root)
{
    QMultiHash<pid_t, pid_t> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = pid_t(entry.toInt(&numeric));
        if (!numeric)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "pid (name) state ppid ...": the name may hold anything.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1)
            children.insert(pid_t(fields.at(1).toInt()), pid);
    }
    QList<pid_t> out;
    QList<pid_t> next{root};
    while (!next.isEmpty())
        for (const pid_t child : children.values(next.takeFirst())) {
            out << child;
            next << child;
        }
    return out;
}
constexpr int kIdentityFailedExit = 126;

} // namespace

OlderEngineDriver::OlderEngineDriver(const Setup &setup, QObject *parent)
    : QObject(parent), mSetup(setup),
      mLists(setup.listSize,
             setup.jobRunner ? OlderEngineLists::Deal::Alternate
             : setup.utility ? OlderEngineLists::Deal::SecondFirst
                             : OlderEngineLists::Deal::BySize,
             setup.smallFilesStage ? setup.listSize : 0)
{
    mRun.kind = setup.kind;
    mRun.runnerProgress = setup.jobRunner;
    mRun.transferredAtDelivery = setup.smallFilesStage && setup.kind == OlderEngineRun::Kind::LocalBackup;
    mRun.userType = setup.userType;
    if (setup.jobRunner && setup.kind == OlderEngineRun::Kind::OnlineBackup && !setup.quotaRecord.isEmpty())
        mUsedQuota = std::make_shared<RunnerQuota::UsedAtEngineEnds>(setup.quotaRecord, setup.quotaBase);
    auto timer = [this](bool single) {
        auto *t = new Timing::Timer(this);
        t->setSingleShot(single);
        return t;
    };
    for (int e = 0; e < 2; ++e) {
        Engine &engine = mEngines[e];
        engine.retryTimer = timer(true);
        engine.recheckTimer = timer(true);
        engine.killTimer = timer(true);
        // The pause runs on the event loop, where every other job and client
        // is served while it lasts.
        engine.inSyncPause = timer(true);
        connect(engine.inSyncPause, &Timing::Timer::timeout, this, [this, e] {
            mEngines[e].progressLeft.resumed = true;
            if (takeProgress(e, QString()) && std::exchange(mEngines[e].endWaits, false))
                endEngine(e, mEngines[e].endCode);
        });
        connect(engine.retryTimer, &Timing::Timer::timeout, this, [this, e] { retry(e); });
        connect(engine.recheckTimer, &Timing::Timer::timeout, this, [this, e] { processFinished(e); });
        connect(engine.killTimer, &Timing::Timer::timeout, this, [this, e] {
            if (QProcess *p = mEngines[e].process; p && p->state() != QProcess::NotRunning) {
                trace(QStringLiteral("Engine %1 did not stop in time; ending it").arg(e + 1));
                signalEngine(e, SIGKILL);
                p->kill();
            }
        });
    }
    mReadTimer = timer(false);
    mReadTimer->setInterval(kReadTickMs);
    connect(mReadTimer, &Timing::Timer::timeout, this, [this] {
        for (int e = 0; e < 2; ++e)
            if (engineRunning(e) && !mEngines[e].endWaits)
                readEngine(e, false, 0);
    });
    mSecondTimer = timer(false);
    mSecondTimer->setInterval(1000);
    connect(mSecondTimer, &Timing::Timer::timeout, this, [this] { tickSecond(); });
}

OlderEngineDriver::~OlderEngineDriver()
{
    for (int e = 0; e < 2; ++e)
        if (Engine &engine = mEngines[e]; engine.process && engine.process->state() != QProcess::NotRunning) {
            engine.process->disconnect(this);
            signalEngine(e, SIGKILL);
            engine.process->kill();
            engine.process->waitForFinished(2000);
        }
    removeFolder();
}

bool OlderEngineDriver::isEngineFile(const QString &name) const
{
    return mSetup.runAs && !name.startsWith(listPrefix()) && name != kPauseMarker;
}

QString OlderEngineDriver::listPrefix() const
{
    if (const std::optional<ListTemplate> t = mSetup.jobRunner ? runnerListTemplate(mSetup.smallFilesStage) : std::nullopt)
        return t->before;
    return mSetup.smallFilesStage ? QStringLiteral("File_Wifi_") : QStringLiteral("File_");
}

QString OlderEngineDriver::listName(int n) const
{
    if (const std::optional<ListTemplate> t = mSetup.jobRunner ? runnerListTemplate(mSetup.smallFilesStage) : std::nullopt)
        return t->before + QString::number(n) + t->after;
    return listPrefix() + QString::number(n);
}

QString OlderEngineDriver::path(const QString &name) const
{
    return mFolder + u'/' + name;
}

void OlderEngineDriver::removeFolder()
{
    if (mFolder.isEmpty())
        return;
    // The user's scratch folder first, never through a link the user
    // planted in it.
    if (mSetup.runAs) {
        QString error;
        if (!SafeFs::removeTree(mFolder, mFolder + u'/' + kTempFolder, &error))
            trace(QStringLiteral("Could not remove the run's scratch folder: %1").arg(error));
    }
    QDir(mFolder).removeRecursively();
    mFolder.clear();
}

bool OlderEngineDriver::writeExchangeFile(const QString &name, const QByteArray &bytes)
{
    AtomicFile::Options options;
    options.mode = 0600;
    // The run folder is root's: nobody but root makes, renames or removes
    // an entry in it. What the utility of a run as a user reads or writes
    // is handed to that user, file by file.
    options.folderOwner = ::geteuid();
    if (isEngineFile(name)) {
        options.owner = mSetup.runAs->uid;
        options.group = mSetup.runAs->gid;
    }
    QString error;
    if (!AtomicFile::write(path(name), bytes, options, &error)) {
        trace(QStringLiteral("Could not write %1 of the run: %2").arg(name, error));
        return false;
    }
    return true;
}

bool OlderEngineDriver::prepare(QString *error)
{
    const QByteArray base = QFile::encodeName(mSetup.operationBase);
    // Runs as another user pass through the base, none lists it. Always
    // so, whoever this run is: runs of root and of users share the base at
    // the same time, and each run folder made in it is root's 0700 until a
    // run as a user opens its own to that user (0711).
    if (!QDir().mkpath(mSetup.operationBase) || ::chmod(base.constData(), 0711) != 0) {
        *error = QStringLiteral("the folder %1 cannot be made").arg(mSetup.operationBase);
        return false;
    }
    QByteArray templ = base + "/run-XXXXXX";
    if (!::mkdtemp(templ.data())) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    mFolder = QFile::decodeName(templ);
    // A run as a user: the user passes through the folder to the files
    // handed over to it, and lists none.
    if (mSetup.runAs && ::chmod(templ.constData(), 0711) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const QByteArray temp = QFile::encodeName(path(kTempFolder));
    if (::mkdir(temp.constData(), 0700) != 0
        || (mSetup.runAs && ::chown(temp.constData(), mSetup.runAs->uid, mSetup.runAs->gid) != 0)
        || !writeExchangeFile(kCancelFile, "0") || (mSetup.jobRunner && !writeExchangeFile(kPauseMarker, "0"))) {
        *error = QStringLiteral("the run's files cannot be written");
        return false;
    }
    return true;
}

void OlderEngineDriver::addFile(const QString &file, qint64 size, const QString &listLine)
{
    if (const std::optional<QString> line = OlderEngineLists::refusal(file, size, mSetup.fat, mSetup.jobRunner)) {
        logSkipped(*line);
        return;
    }
    // A file that goes another way is still part of the job's set.
    if (mSetup.divert && mSetup.divert(file, size)) {
        mRun.totalBytes += size;
        ++mDivertedFiles;
        return;
    }
    mRun.totalBytes += size;
    writeLists(mLists.add(listLine.isEmpty() ? file : listLine, size));
    mRun.filesConsidered = mLists.filesListed();
}

void OlderEngineDriver::addEmptyFolder(const QString &path)
{
    if (mSetup.jobRunner)
        writeLists(mLists.addFolder(path));
}

void OlderEngineDriver::deliveryArrived(const QVariantMap &record)
{
    if (!mRun.transferredAtDelivery)
        return;
    const QString name = record.value(QStringLiteral("filename")).toString();
    const bool transfer = record.value(QStringLiteral("tansferMode")).toString() != QLatin1String("[Sync File]");
    if (transfer || !mDeliveredToEngineOne.contains(name)) {
        mRun.transferred[0] = record.value(OlderEngineProgress::deliverySessionKey()).toULongLong() + mRun.previousRuns[0];
        mRun.totalTransferredBytes = mRun.transferred[0] + mRun.transferred[1] + mRun.otherStageBytes;
    }
    mDeliveredToEngineOne.insert(name);
}

void OlderEngineDriver::addUnreadableFolders(const QStringList &folders)
{
    mUnreadableFolders += folders;
}

void OlderEngineDriver::logSkipped(const QString &line)
{
    trace(line);
    emit sessionLine(line);
}

void OlderEngineDriver::addRestorePaths(const QStringList &paths)
{
    writeLists(mLists.dealRestore(paths));
    mRun.filesConsidered = mLists.filesListed();
}

void OlderEngineDriver::addRestoreGroup(const QString &root, const QStringList &paths)
{
    writeLists(mLists.dealRestoreUnder(root, paths));
    mRun.filesConsidered = mLists.filesListed();
}

void OlderEngineDriver::addRestoreGroups(const QList<QPair<QString, QStringList>> &groups)
{
    QList<OlderEngineLists::List> lists;
    qsizetype position = 0;
    for (const auto &[root, paths] : groups) {
        lists += mLists.dealRestoreUnder(root, paths, position);
        position += paths.size();
    }
    writeLists(lists);
    mRun.filesConsidered = mLists.filesListed();
}

void OlderEngineDriver::endBatch()
{
    if (!mRun.isRestore())
        writeLists(mLists.endBatch());
    mRun.filesConsidered = mLists.filesListed();
}

void OlderEngineDriver::finishFeeding()
{
    // The storage walk's end: a stopped run leaves what it still held, and
    // a run that got no list at all concludes without an engine.
    if (storageTraces() && !mRun.isRestore() && mRun.cancelling && mLists.hasPending())
        trace(QStringLiteral("Exit backup formally from did end calculation 1 (mSelectedFilePaths has count)"));
    if (!mRun.isRestore())
        writeLists(mLists.finish());
    // A set whose files all went to the small files' stage is not empty:
    // that stage's lists follow. Nor is one whose small files' stage got
    // nothing: its large files went first.
    if (storageTraces() && !mRun.isRestore() && !mRun.cancelling && mLists.count() == 0 && mDivertedFiles == 0 && !mSetup.smallFilesStage)
        trace(QStringLiteral("Exit backup formally from did end calculation 3 (islessThan3mbBackupsetEmpty)"));
    mRun.filesConsidered = mLists.filesListed();
    // A classic backup whose whole set gave no list ends failed here, with
    // nothing for an engine (a stopped run reports its cancel instead).
    if (mSetup.utility && !mRun.isRestore() && mLists.count() == 0 && !mRun.cancelling)
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("operationDidFailWithError 3"), true);
    mFeedingDone = true;
    mRun.shouldDecreaseCount = true;
    // A file skipped before the walk's count was known comes off it now, as
    // one reported later does at once: it is counted as skipped, never as
    // one of the considered files that nothing else counts.
    if (mRun.tempFileCount != 0) {
        mRun.filesConsidered = std::max<qint64>(0, mRun.filesConsidered - mRun.tempFileCount);
        if (mRun.dedupFilesConsidered != 0)
            mRun.dedupFilesConsidered = std::max<qint64>(0, mRun.dedupFilesConsidered - mRun.tempFileCount);
        if (!mRun.isOnlineBackup() && mRun.failureCount >= mRun.tempFileCount)
            mRun.failureCount -= mRun.tempFileCount;
        mRun.tempFileCount = 0;
    }
    // A run started before feeding ended that got no list has nothing to
    // wait for (a classic deal may give its one list to engine 2 alone).
    if (mRun.startMs && !mEnded && !mEngines[0].started && !mEngines[1].started)
        cleanUp();
}

void OlderEngineDriver::walkStopped(bool holding) const
{
    if (!storageTraces() || mRun.isRestore())
        return;
    if (holding)
        trace(QStringLiteral("Exit backup formally from did end calculation 1 (mSelectedFilePaths has count)"));
    // With no engine under way the stopped run concludes without one.
    if (!mEngines[0].started && !mEngines[1].started)
        trace(QStringLiteral("Exit backup formally from did end calculation 3 (islessThan3mbBackupsetEmpty)"));
}

void OlderEngineDriver::concludeFormally() const
{
    if (!storageTraces() || mRun.isRestore() || mRun.cancelling)
        return;
    if (mRun.failureCount > 0)
        trace(QStringLiteral("operationDidFailWithError 3"));
    else if (!mRun.underMaintenance)
        traceSuccess(QStringLiteral("Successfully operationDidFinishSuccessfully 3"));
}

void OlderEngineDriver::traceSuccess(const QString &line) const
{
    if (mHoldSuccess)
        mHeldSuccess = line;
    else
        trace(line);
}

void OlderEngineDriver::traceHeldSuccess()
{
    if (const QString line = std::exchange(mHeldSuccess, {}); !line.isEmpty())
        trace(line);
}

void OlderEngineDriver::writeLists(const QList<OlderEngineLists::List> &lists)
{
    if (lists.isEmpty())
        return;
    const QString writer = mRun.isRestore() ? QStringLiteral("writeRestoreSetList") : QStringLiteral("writeBackupSetList");
    trace(QStringLiteral("In %1").arg(writer));
    writeDealtLists(lists);
    trace(QStringLiteral("Exit of %1").arg(writer));
}

void OlderEngineDriver::writeDealtLists(const QList<OlderEngineLists::List> &lists)
{
    for (const OlderEngineLists::List &list : lists) {
        // The storage utility reads the lines joined by line feeds, the
        // last one bare; the classic utility takes a name only once its
        // line feed arrives.
        if (list.dealEnd && storageTraces())
            trace(list.engine == 1 ? QStringLiteral("-------normally  engine 1 is running  -- ")
                                   : QStringLiteral("-------normally   engine 2 is running  -- "));
        QByteArray text = PathList::bytes(list.lines);
        if (!mSetup.utility && text.endsWith('\n'))
            text.chop(1);
        writeExchangeFile(listName(list.number), text);
        // An engine that has not had a list yet takes the one dealt to it
        // (the classic deal: only when that one is the next to go, so that
        // no list is skipped or run twice).
        const int e = list.engine - 1;
        mDealtEngines.resize(std::max<qsizetype>(mDealtEngines.size(), list.number + 1));
        mDealtEngines[list.number] = e;
        if (mRun.startMs && !mEnded && !mRun.cancelling && !mEngines[e].started && (e == 0 || mSetup.twoEngines)
            && mListsOnTheFly + 1 < mLists.count() && (!mSetup.utility || list.number == mListsOnTheFly + 1)) {
            mEngines[e].started = true;
            if (moveListToEngine(++mListsOnTheFly, e))
                firstLaunch(e);
        }
    }
}

bool OlderEngineDriver::moveListToEngine(int list, int engine)
{
    QFile file(path(listName(list)));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    if (mRun.isRestore()) {
        // The root line tells the command line where the list's paths lie.
        const qsizetype end = text.indexOf(u'\n');
        const QString root = end < 0 ? text : text.left(end);
        text = end < 0 ? QString() : text.mid(end + 1);
        // Each engine keeps the root of its own list for its retries.
        mEngines[engine].restoreRootMarker = root == OlderEngineLists::restoreRootMarker();
        mEngines[engine].restoreFolder = mEngines[engine].restoreRootMarker ? QString() : root;
        if (mSetup.utility)
            text = mSetup.utility->restoreInput(mEngines[engine].restoreFolder, mEngines[engine].restoreRootMarker, text);
    }
    if (!writeExchangeFile(inputListName(engine), text.toUtf8()))
        return false;
    QFile::remove(file.fileName());
    mEngines[engine].list = list;
    mRun.backupFileList[engine].clear();
    mRun.filesToBeSkipped[engine].clear();
    return true;
}

void OlderEngineDriver::launch(int e, bool restart)
{
    Engine &engine = mEngines[e];
    engine.atSmallFilesStage = false;
    if (!mSetup.utility) {
        startProcess(e, restart);
        return;
    }
    // A restart while paused waits for the resume: the utility would take
    // the paused throttle for a rate.
    if (mRun.paused) {
        trace(QStringLiteral("Engine %1 waits for the resume to start").arg(e + 1));
        engine.heldRestart = true;
        return;
    }
    engine.launching = true;
    QPointer<OlderEngineDriver> self(this);
    mSetup.utility->beforeLaunch(mRun, e, path(inputListName(e)), [self, e, restart] {
        if (!self)
            return;
        self->mEngines[e].launching = false;
        if (self->mEnded)
            return;
        // A utility that found the run cannot go on (its login failed)
        // ends it before the engine starts.
        if (self->mRun.cancelling || !self->mRun.criticalText.isEmpty()) {
            self->processFinished(e);
            return;
        }
        self->startProcess(e, restart);
    });
}

void OlderEngineDriver::firstLaunch(int e)
{
    if (mSetup.utility) {
        launch(e, false);
        return;
    }
    // The next first start comes a moment after this one, in a timer's
    // slot: the daemon's thread serves other clients meanwhile. The held
    // engine counts as starting, so that the run does not end around it.
    if (mFirstStartPausing) {
        mHeldFirstStarts.append(e);
        mEngines[e].launching = true;
        return;
    }
    launch(e, false);
    // A storage engine's start is followed by a second's pause before the
    // next one; the job runner keeps its own short one.
    holdFirstStarts(storageTraces() ? kStorageStartGapMs : kFirstStartPauseMs);
}

void OlderEngineDriver::holdFirstStarts(qint64 ms)
{
    mFirstStartPausing = true;
    Timing::singleShot(ms, this, [this] {
        mFirstStartPausing = false;
        // The engines held start one pause apart, in the order they came.
        if (mHeldFirstStarts.isEmpty())
            return;
        const int held = mHeldFirstStarts.takeFirst();
        mEngines[held].launching = false;
        if (mEnded)
            return;
        // A run that is ending meanwhile starts no engine: this one ends
        // as one that never ran, by the run's own end path.
        const bool ending = mRetriesExhausted || mRun.cancelling || mRun.underMaintenance || mRun.quotaExceeded
                            || mRun.noSpace || mRun.accountBlocked || mRun.unauthorised || !mRun.criticalText.isEmpty();
        if (ending) {
            const QList<int> others = std::exchange(mHeldFirstStarts, {});
            for (const int other : others)
                mEngines[other].launching = false;
            processFinished(held);
            for (const int other : others)
                if (!mEnded)
                    processFinished(other);
            return;
        }
        firstLaunch(held);
    });
}

void OlderEngineDriver::signalEngine(int e, int signal)
{
    // Utility runs lead their own process group: a signal reaches them and
    // every process they started, and nothing else.
    // The utility may put what it starts into groups of their own: those
    // are reached one by one.
    QProcess *process = mEngines[e].process;
    if (!mSetup.utility || !process || process->processId() <= 0)
        return;
    const pid_t pid = pid_t(process->processId());
    ::kill(-pid, signal);
    for (const pid_t child : descendantsOf(pid))
        ::kill(child, signal);
}

void OlderEngineDriver::startProcess(int e, bool restart)
{
    Engine &engine = mEngines[e];
    // An engine whose list is gone starts nothing: the utility would fail on
    // it at every retry, and the run would end blaming the connection. The
    // engine goes on as one that ended, and the run as one that lost a list.
    if (!QFileInfo::exists(path(inputListName(e)))) {
        HVBackupProgressLogger *log = HVBackupProgressLogger::progressLogger();
        const QString engineNo = QString::number(e + 1);
        const QString missing = restart ? QStringLiteral("ProcessLoadSharingForEngine: %1 source file not exist").arg(engineNo)
                                        : QStringLiteral("fireBackupProcessForEnginge%1WithFile: %1 source file not exist").arg(engineNo);
        if (mSetup.jobRunner && mSetup.utility && !restart) {
            log->logDaemonTrace(missing, false);
            log->logDaemonTrace(QStringLiteral("Exit of fireBackupProcessForEnginge%1WithFile  ").arg(engineNo), true);
        } else if (mSetup.jobRunner) {
            runnerStepTrace(restart ? missing : QStringLiteral("fireBackupProcessForEnginge1WithFile: 1 source file not exist"));
        } else {
            trace(missing);
        }
        mListLost = true;
        mRun.retryFlag[e] = false;
        mRun.retryInProgress[e] = false;
        processFinished(e);
        return;
    }
    OlderEngineCommandLine::Pieces p = mSetup.pieces;
    p.restart = restart;
    p.relaunchAsLaunch = mSetup.jobRunner;
    if (mRun.isRestore()) {
        p.restoreRootMarker = engine.restoreRootMarker;
        p.restoreFolder = engine.restoreFolder;
    }
    // The classic utility of a set-up run writes its records on its output
    // and its errors to one file per engine, made afresh at each start and
    // removed once read; the others keep a pair of files per list, and a
    // later stage's lists leave the engine on the number it had.
    const bool engineErrorFile = classicEngineFiles();
    int number = mStageOutputNumbers[e] >= 0 ? mStageOutputNumbers[e] : engine.list;
    // In the small files' stage an engine's next lists leave it on the
    // number of its first one there, as when the stage follows large files.
    if (mSetup.smallFilesStage && !mRun.isRestore()) {
        if (engine.outputNumber < 0)
            engine.outputNumber = number;
        number = engine.outputNumber;
    }
    p.outFile = engineErrorFile ? QString() : path(QStringLiteral("OutData_%1.txt").arg(number));
    p.errorFile = engineErrorFile ? path(e == 0 ? QStringLiteral("ErrorA") : QStringLiteral("ErrorB"))
                                  : path(QStringLiteral("ErrorData_%1.txt").arg(number));
    p.bandwidthFile = path(throttleFileOf(e, mSetup.jobRunner));
    p.cancelFile = path(kCancelFile);
    p.tempFolder = path(kTempFolder);
    p.inputList = path(inputListName(e));
    const bool errorLog = p.run == OlderEngineCommandLine::Run::VersionRestore;
    if (errorLog)
        p.errorLogFile = path(e == 0 ? QStringLiteral("ErrorA") : QStringLiteral("ErrorB"));
    if (mSetup.checksumsValid)
        p.checksumsValid = mSetup.checksumsValid(mFolder);
    // The utility appends to its files: a run on a list starts them afresh.
    // A utility run as a user cannot make a file in the run folder, so
    // both are made for it, empty and its own.
    QStringList exchange{p.errorFile};
    if (!p.outFile.isEmpty())
        exchange.prepend(p.outFile);
    if (errorLog)
        exchange << p.errorLogFile;
    for (const QString &file : std::as_const(exchange))
        QFile::remove(file);
    if (mSetup.runAs) {
        for (const QString &file : std::as_const(exchange))
            writeExchangeFile(QFileInfo(file).fileName(), QByteArray());
    }
    engine.outFile = mSetup.utility ? QString() : p.outFile;
    engine.errorFile = p.errorFile;
    engine.outRead = engine.errorRead = 0;
    engine.outPartial.clear();
    engine.outputRefused = false;
    engine.errorPartial.clear();
    engine.errorsOfRun.clear();
    engine.heldErrors.clear();
    mRun.previousRuns[e] = mRun.transferred[e];

    QStringList arguments = mSetup.utility ? mSetup.utility->arguments(p, e) : OlderEngineCommandLine::arguments(p);
    // A proxy password never goes on the command line, where every local
    // user could read it: the utility reads it from a file only its user
    // can read.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (!arguments.at(i).startsWith(QLatin1String("--proxy=")))
            continue;
        const QStringList parts = ProxySettings::utilityArguments(arguments.at(i), [this](const QByteArray &password) {
            EngineSecretFile file = OlderRunAs::secretFile(mSetup.runAs, password);
            mProxySecrets.push_back(file);
            return file.path;
        });
        arguments.removeAt(i);
        for (qsizetype k = 0; k < parts.size(); ++k)
            arguments.insert(i + k, parts.at(k));
        break;
    }
    if (storageTraces()) {
        // The storage engines' starts: which list, then the command line
        // on its own line, on disk at once.
        // The small files after a large-file stage are that engine's next
        // lists: it goes on under the number it had. A first start names
        // the list file it takes.
        const bool stageGoesOn = mStageOutputNumbers[e] >= 0 && !restart;
        if (stageGoesOn)
            trace(QStringLiteral("VornProcessLoadsharing %1 : LessThan3MB")
                      .arg(mRun.isRestore() ? QStringLiteral("Restore") : QStringLiteral("Backup")));
        if (restart || stageGoesOn)
            trace(QStringLiteral("ProcessLoadsharing Engine %1 ForFileCount : %2 ").arg(e + 1).arg(number));
        else
            trace(QStringLiteral("Start Engine %1 ----FireBackupProcessForEngine %2ForFileCount : %3 ")
                      .arg(e + 1)
                      .arg(e == 0 ? QString() : QStringLiteral(" "))
                      .arg(listName(engine.list)));
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(OlderEngineCommandLine::traced(arguments), true);
    } else {
        trace(QStringLiteral("Start engine %1 on list %2%3: %4")
                  .arg(e + 1)
                  .arg(engine.list)
                  .arg(restart ? QStringLiteral(" (restart)") : QString())
                  .arg(OlderEngineCommandLine::traced(arguments)));
    }
    if (mSetup.jobRunner)
        traceRunnerStart(e, restart, arguments);
    ++mStarts;
    auto *process = new QProcess(this);
    engine.process = process;
    // An engine run as the user gets only what a user's program needs.
    QProcessEnvironment env = Processes::childEnvironment(mSetup.runAs);
    env.remove(QStringLiteral("VORN_PASSWORD"));
    // The storage utility of the second engine runs its helpers through
    // the plain shell, whatever shell the user has; a job runner run's
    // engines both do. (The password goes by its root-only file, never in
    // an environment every helper of the utility inherits.)
    if ((e == 1 || mSetup.jobRunner) && !mSetup.utility)
        env.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    if (mSetup.utility)
        mSetup.utility->adjustEnvironment(env);
    process->setProcessEnvironment(env);
    // Another utility's records come on its standard output, read as they
    // arrive (never into a file a user could have put a link at).
    if (!mSetup.utility)
        process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, this, [this, e, process] {
        if (mEngines[e].process == process)
            engineEnded(e);
    });
    connect(process, &QProcess::errorOccurred, this, [this, e, process](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart && mEngines[e].process == process)
            engineEnded(e);
    });
    const std::optional<Processes::Identity> identity = mSetup.runAs;
    const bool ownGroup = bool(mSetup.utility);
    if (identity || ownGroup) {
        process->setChildProcessModifier([identity, ownGroup] {
            if (ownGroup)
                ::setpgid(0, 0);
            if (identity && !Processes::takeOnIdentityInChild(*identity))
                ::_exit(kIdentityFailedExit);
        });
    }
    const QString program = arguments.takeFirst();
    process->setProgram(program);
    process->setArguments(arguments);
    // A refused start ends the engine as one that did not start.
    ProcessStarts::start(QStringLiteral("older engine"), *process, identity.has_value(), nullptr, QIODevice::ReadWrite,
                         ProcessStarts::OnRefusal::Signal);
}

void OlderEngineDriver::traceRunnerStart(int e, bool relaunch, const QStringList &arguments) const
{
    // The job runner's starts are read in the schedule trace (the classic
    // utility's launches in the daemon trace): the engine, the list it
    // takes and its command line without the secret files. A relaunch runs
    // the engine again on the list it holds.
    HVBackupProgressLogger *log = HVBackupProgressLogger::progressLogger();
    const QString line = OlderEngineCommandLine::traced(arguments);
    const bool classic = bool(mSetup.utility);
    if (relaunch) {
        log->logScheduleTrace(classic ? QStringLiteral("Start of processLoadSharingForEngine:  ")
                                      : QStringLiteral("Start of processLoadSharingForEngine:"),
                              false);
        log->logScheduleTrace(line, false);
        log->logScheduleTrace(QStringLiteral("Exit of processLoadSharingForEngine:"), true);
        return;
    }
    if (!classic) {
        log->logScheduleTrace(QStringLiteral("FireBackupProcessForEngine : %1 backupFilePath : %2")
                                  .arg(e + 1)
                                  .arg(listName(mEngines[e].list)),
                              false);
        log->logScheduleTrace(line, true);
        return;
    }
    const QString engine = QString::number(e + 1);
    log->logDaemonTrace(QStringLiteral("Start of fireBackupProcessForEnginge%1WithFile  ").arg(engine), false);
    if (e == 0)
        log->logDaemonSession(QStringLiteral("fireBackupProcessForEnginge1WithFile  --- string is (%1)").arg(line), false);
    log->logDaemonTrace(QStringLiteral("PC Flag is (%1)").arg(mSetup.utility->usesTunnel() ? 1 : 0), false);
    log->logDaemonTrace(line, e == 0);
    if (e == 1)
        log->logDaemonTrace(QStringLiteral("Exit of fireBackupProcessForEnginge2WithFile  "), true);
    // The schedule trace keeps the run's command lines as before.
    log->logScheduleTrace(QStringLiteral("FireBackupProcessForEngine : %1 backupFilePath : %2").arg(e + 1).arg(listName(mEngines[e].list)),
                          false);
    log->logScheduleTrace(line, true);
}

bool OlderEngineDriver::engineRunning(int e) const
{
    return mEngines[e].launching || mEngines[e].endWaits
           || (mEngines[e].process && mEngines[e].process->state() != QProcess::NotRunning);
}

void OlderEngineDriver::readEngine(int e, bool final, int exitStatus)
{
    // A runner run's window shows the retry marks this read leaves.
    const auto published = qScopeGuard([this] {
        if (mSetup.jobRunner)
            OlderEngineRetryState::publish(mRun.retryFlag);
    });
    Engine &engine = mEngines[e];
    // The new bytes of a file since the last read, cut after the last
    // complete line (everything at the engine's end).
    // A line past the cap is held no longer: the file is its writer's to
    // grow, and root holds no line of any length for them.
    QString tooLong;
    auto newText = [this, final, &tooLong, &engine](const QString &name, qint64 &offset, QByteArray &partial) {
        if (engine.outputRefused)
            return QString();
        // Another utility's records come on its output: no file to read.
        if (!name.isEmpty()) {
            // A file the utility of a run as a user writes is that user's:
            // opened without following a link or waiting on a pipe, only
            // when it is a regular file, and read a bounded piece a tick.
            QFile file;
            const int fd = ::open(QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            struct stat st {};
            const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
            const bool opened = regular && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
            if (!opened && fd >= 0)
                ::close(fd);
            if (opened && file.size() > offset && file.seek(offset)) {
                const QByteArray bytes = file.read(final ? 16 * kMostReadAtOnce : kMostReadAtOnce);
                offset += bytes.size();
                partial += bytes;
            }
        }
        if (partial.size() - (partial.lastIndexOf('\n') + 1) > LineCarry::kMaxLineLength) {
            tooLong = name.isEmpty() ? QStringLiteral("output") : name;
            engine.outputRefused = true;
            partial = QByteArray();
            return QString();
        }
        const qsizetype end = final ? partial.size() : partial.lastIndexOf('\n') + 1;
        if (end <= 0)
            return QString();
        const QString text = QString::fromUtf8(partial.left(end));
        partial.remove(0, end);
        return text.endsWith(u'\n') ? text.chopped(1) : text;
    };
    if (mSetup.utility && engine.process)
        engine.outPartial += engine.process->readAllStandardOutput();
    takeProgress(e, newText(engine.outFile, engine.outRead, engine.outPartial));
    const QString errors = newText(engine.errorFile, engine.errorRead, engine.errorPartial);
    if (!tooLong.isEmpty()) {
        const QString reason = QStringLiteral("Reason: %1; the engine was stopped").arg(LineCarry::tooLongText());
        trace(QStringLiteral("Engine %1 (%2): %3: both engines stop").arg(e + 1).arg(tooLong, LineCarry::tooLongText()));
        emit fileError(reason, QStringLiteral("Engine %1").arg(e + 1));
        emit sessionLine(reason);
        stopEngines();
        return;
    }
    // A drive run's or restore's network text is classed by how the utility
    // ends: while it runs (exit status 0) it would count as a failed file,
    // at its end as a retry, so the same failure could be counted twice and
    // more files fail than the run has. It waits for the end and is read
    // once there, with the utility's exit status.
    const bool holdsNetworkText = !mSetup.jobRunner && !mSetup.utility && !mRun.isOnlineBackup();
    QString classified = errors;
    if (holdsNetworkText && final && !engine.heldErrors.isEmpty()) {
        classified = errors.trimmed().isEmpty() ? engine.heldErrors : engine.heldErrors + u'\n' + errors;
        engine.heldErrors.clear();
    }
    if (classified.trimmed().isEmpty())
        return;
    if (!errors.trimmed().isEmpty()) {
        engine.errorsOfRun += errors;
        if (mSetup.jobRunner)
            engine.errorsOfAllRuns += engine.errorsOfAllRuns.isEmpty() ? errors : u'\n' + errors;
        // Every text an engine gives goes to the trace as it came.
        if (storageTraces())
            trace(errors);
    }
    if (holdsNetworkText && !final && OlderEngineErrors::isNetworkText(errors)) {
        engine.heldErrors += engine.heldErrors.isEmpty() ? errors : u'\n' + errors;
        return;
    }
    const bool keyRefusedBefore = mRun.wrongEncryptionKey;
    // The classic engine's error file is read whole once it has ended.
    const bool errorFileRead = final && mSetup.utility && !mSetup.jobRunner;
    if (errorFileRead)
        trace(QStringLiteral("Start of parseErrorFileforEngine  "));
    const OlderEngineErrors::Finding f =
        mSetup.jobRunner ? RunnerEngineErrors::read(mRun, errors, e, exitStatus, final, mSetup.pieces.user, mSetup.utility != nullptr)
        : mSetup.utility ? mSetup.utility->readErrors(mRun, errors, e, exitStatus)
                         : OlderEngineErrors::read(mRun, classified, e, exitStatus);
    if (errorFileRead)
        trace(QStringLiteral("End of parseErrorFileforEngine  "));
    for (const auto &[message, file] : f.fileErrors)
        emit fileError(message, file);
    for (const QString &line : f.sessionLines)
        emit sessionLine(line);
    if (!f.critical.isEmpty()) {
        trace(QStringLiteral("Critical stop of the run: %1").arg(f.critical));
        stopEngines();
    }
    // A refused key stops the engines as an account-level error does.
    if (mSetup.jobRunner && (!f.critical.isEmpty() || (mRun.wrongEncryptionKey && !keyRefusedBefore)))
        emit accountStopped(errors);
    if (f.stopEngines) {
        trace(mRun.quotaExceeded ? QStringLiteral("Quota exceeded: both engines stop")
                                 : QStringLiteral("The run cannot go on: both engines stop"));
        stopEngines();
    }
    if (mSetup.jobRunner) {
        // The runner's schedule trace names the engine in words; a retry's
        // line carries a trailing blank, then every error gets the plain one.
        const QString line = QStringLiteral("Engine %1 encountered an error  - (%2)").arg(e == 0 ? "one" : "two", errors);
        if (f.retry)
            HVBackupProgressLogger::progressLogger()->logScheduleTrace(line + u' ', false);
        HVBackupProgressLogger::progressLogger()->logScheduleTrace(line, false);
    } else if (f.retry && storageTraces()) {
        trace(QStringLiteral("Engine %1 encountered an error  - (%2) ").arg(e == 0 ? "one" : "two", classified));
    } else if (f.retry) {
        trace(QStringLiteral("Engine %1 encountered an error - (%2)").arg(e + 1).arg(classified.trimmed()));
    }
}

bool OlderEngineDriver::takeProgress(int e, const QString &text)
{
    Engine &engine = mEngines[e];
    OlderEngineProgress::InSyncPause &left = engine.progressLeft;
    if (engine.inSyncPause->isActive()) {
        left.add(text);
        return false;
    }
    for (QVariantMap d : OlderEngineProgress::update(mRun, text, e, &left)) {
        // A job runner run counts the files found held as done and as
        // part of the set, as its in-sync progress does.
        if (mSetup.jobRunner && d.contains(QStringLiteral("dedupCompletedFiles")))
            d.insert(QStringLiteral("dedupCompletedFiles"),
                     QString::number(d.value(QStringLiteral("dedupCompletedFiles")).toLongLong() + mRun.dedupSyncFileCount));
        if (mSetup.jobRunner && mInSyncFiles > 0)
            d.insert(QStringLiteral("totalFileCount"), QString::number(mLists.filesListed() + mInSyncFiles));
        mRetrySent = false;
        emit progress(d);
    }
    // The next record is of a file found in sync: it goes through once its
    // pause has passed.
    if (left.waiting()) {
        if (!engine.inSyncPause->isActive())
            engine.inSyncPause->startUs(OlderEngineProgress::kInSyncPauseUs);
        return false;
    }
    return true;
}

void OlderEngineDriver::engineEnded(int e)
{
    Engine &engine = mEngines[e];
    QProcess *process = engine.process;
    if (!process || engine.endWaits)
        return;
    const int code = process->error() == QProcess::FailedToStart || ProcessStarts::wasRefused(*process) ? 127
                     : process->exitStatus() == QProcess::NormalExit ? process->exitCode()
                                                                      : -1;
    readEngine(e, true, code);
    // The end is taken once every record of the run is.
    if (engine.progressLeft.waiting()) {
        engine.endWaits = true;
        engine.endCode = code;
        return;
    }
    endEngine(e, code);
}

void OlderEngineDriver::endEngine(int e, int code)
{
    Engine &engine = mEngines[e];
    QProcess *process = engine.process;
    if (!process)
        return;
    if (storageTraces())
        traceErrorsAtEnd(e);
    // Read to their end: a storage engine's output and error files go with
    // its run (a restart on the list makes them afresh).
    if (!mSetup.utility) {
        QFile::remove(engine.outFile);
        QFile::remove(engine.errorFile);
    } else if (classicEngineFiles()) {
        QFile::remove(engine.errorFile);
    }
    engine.process = nullptr;
    engine.killTimer->stop();
    process->deleteLater();
    if (code != 0 && !mRun.cancelling && !mRun.retryFlag[e])
        mLastExitCode = code;
    trace(QStringLiteral("Engine %1 ended on list %2 with %3").arg(e + 1).arg(engine.list).arg(code));
    processFinished(e);
}

void OlderEngineDriver::processFinished(int e)
{
    // Once retries ran out the job is ending: a later engine end only lets the
    // clean-up finish, which waits here for both utilities to have exited.
    if (mRetriesExhausted) {
        if (storageTraces() || mSetup.jobRunner)
            trace(QStringLiteral("cleanUpSectionCalledAsRetryCountExceeded is set to YES So returning from processFinishedOfEngine"));
        if (!mEnded && bothStopped())
            cleanUp();
        return;
    }
    if (mSetup.jobRunner && !mEnded)
        traceRunnerEngineEnd(e);
    // The account's quota record follows the run's uploads engine end by
    // engine end, so that a run stopped part way leaves what it sent counted.
    if (mUsedQuota && !mEnded)
        mUsedQuota->store(mRun.usedQuotaMB);
    if (mEnded || engineRunning(e))
        return;
    // A runner run whose key was refused takes no further list.
    const bool keyRefused = mSetup.jobRunner && mRun.wrongEncryptionKey;
    if (mRun.cancelling || mRetriesExhausted || mRun.underMaintenance || mRun.quotaExceeded || mRun.noSpace
        || mRun.accountBlocked || mRun.unauthorised || !mRun.criticalText.isEmpty() || keyRefused) {
        // Each engine's end after a stop asks for the outcome; the run ends
        // once both utilities are gone, so the second asking is the one the
        // trace names as already called.
        if (mSetup.utility && !mSetup.jobRunner && engineRunning(1 - e))
            mOutcomeTakenEarlier = true;
        if (mRun.cancelling && !mCutOffAt.isEmpty())
            runnerStepTrace(QStringLiteral("ProcessFinishedOfEngine : Cutoff occurred"));
        stopAndClean();
        return;
    }
    const int other = 1 - e;
    if (mRun.retryFlag[e] && mRun.retryCount[e] <= mSetup.retry.retriedUpTo) {
        const int countBefore = mRun.retryCount[e];
        const std::optional<int> delay = mSetup.retry.next(mRun.retryCount, e);
        const int count = mRun.retryCount[e];
        if (delay) {
            // Flushed: when an engine is tried again is what a failing run's
            // trace is read for.
            const QString line =
                !storageTraces() ? QStringLiteral("Retrying Engine %1 in %2 s, RetryCount = %3").arg(e + 1).arg(*delay).arg(count)
                : *delay == 60   ? QStringLiteral("Retrying Engine %1 RetryCount = %2").arg(e + 1).arg(count)
                                 : QStringLiteral("Retrying Engine %1 retyTime = %2 RetryCount = %3").arg(e + 1).arg(*delay).arg(count);
            HVBackupProgressLogger::progressLogger()->logInteractiveTrace(line, true);
            if (mSetup.jobRunner) {
                HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
                logger->logScheduleTrace(QStringLiteral("ProcessFinishedOfEngine : Engine %1 retry count %2").arg(e + 1).arg(countBefore), true);
                logger->logScheduleTrace(QStringLiteral("Retrying Engine %1 with retyTime %2").arg(e + 1).arg(*delay), true);
            }
            if (mSetup.utility)
                if (const QString line = mSetup.utility->retrying(e, count); !line.isEmpty()) {
                    emit sessionLine(line);
                    // The tunnel is gone: the other engine, still on it, is
                    // stopped a moment later and tried again directly.
                    if (e == 1 || mSetup.twoEngines)
                        Timing::singleShot(kTunnelGiveUpWaitMs, this, [this, other] {
                            if (mEnded || mRun.cancelling || !mEngines[other].process
                                || mEngines[other].process->state() == QProcess::NotRunning)
                                return;
                            trace(QStringLiteral("Engine %1 is stopped to go on over the direct connection").arg(other + 1));
                            mRun.retryFlag[other] = true;
                            mRun.retryInProgress[other] = true;
                            signalEngine(other, SIGTERM);
                            if (!mEngines[other].killTimer->isActive())
                                mEngines[other].killTimer->start(kStopGraceMs);
                        });
                }
            mEngines[e].retryTimer->start(qint64(*delay) * 1000);
            return;
        }
        trace(storageTraces() ? QStringLiteral("Engine %1 (Retry count exceeded) Calling cleanup Section RetryCount = %2").arg(e + 1).arg(count)
                              : QStringLiteral("Engine %1 (Retry count exceeded), RetryCount = %2").arg(e + 1).arg(count));
        if (mSetup.utility && !mSetup.jobRunner)
            trace(QStringLiteral("Stopping both the engines since oneengine count>10 and one engine encounterd retry."));
        if (!engineRunning(other))
            runnerStepTrace(QStringLiteral("ProcessFinishedOfEngine : Check for engines retry"));
        mRetriesExhausted = true;
        stopAndClean();
        return;
    }
    if (storageTraces())
        traceFlags(e);
    else if (mSetup.utility && !mSetup.jobRunner)
        for (const auto &[name, value] : std::initializer_list<std::pair<const char *, bool>>{
                 {"mIsBackupCancel", bool(mRun.cancelling)},
                 {"mAccountUnderMaintananceErrFlag", bool(mRun.underMaintenance)},
                 {"mIsBackupRunning", !mRun.isRestore() && !mEnded},
                 {"isRestore", mRun.isRestore()},
                 {"mEngineOneRetryFlag", bool(mRun.retryFlag[0])},
                 {"mEngineTwoRetryFlag", bool(mRun.retryFlag[1])}})
            trace(QStringLiteral("%1: %2").arg(QLatin1String(name)).arg(int(value)));
    if (mSetup.utility && !mSetup.jobRunner) {
        trace(QStringLiteral("mBackupsetFileCount: %1").arg(mLists.count()));
        trace(QStringLiteral("mBackupsetCountOnTheFly: %1").arg(mListsOnTheFly));
        trace(QStringLiteral("mFilesEnumerationDone: %1").arg(int(mFeedingDone)));
    }
    if (!mRun.retryFlag[e]) {
        if (mListsOnTheFly + 1 < mLists.count() || mFeedingDone) {
            runnerStepTrace(QStringLiteral("ProcessFinishedOfEngine : Entered normal condition (No retry)"));
            runnerRetriesAfresh(e);
        }
        if (mListsOnTheFly + 1 < mLists.count()) {
            const int list = ++mListsOnTheFly;
            if (moveListToEngine(list, e)) {
                if (storageTraces())
                    trace(QStringLiteral("VornProcessLoadsharing %1 : %2")
                              .arg(mRun.isRestore() ? QStringLiteral("Restore") : QStringLiteral("Backup"),
                                   mSetup.smallFilesStage || mDeviceStage == DeviceStage::Last ? QStringLiteral("LessThan3MB")
                                                                                               : QStringLiteral("Normal")));
                launch(e, true);
                return;
            }
            // The runner's engine hand-overs are read in the schedule trace.
            const QString missing = QStringLiteral("ProcessLoadSharingForEngine: %1 source file not exist").arg(e + 1);
            if (mSetup.jobRunner)
                runnerStepTrace(missing);
            else if (storageTraces() || mSetup.utility)
                trace(missing);
            mListLost = true;
            if (mSetup.jobRunner && !engineRunning(other) && mFeedingDone)
                runnerListMissing();
            // The relaunch that found no list ends as every relaunch does.
            runnerStepTrace(QStringLiteral("Exit of processLoadSharingForEngine:"));
        } else if (!mFeedingDone) {
            if (storageTraces())
                trace(QStringLiteral("Calling processFinishedOfEngine after 5 secs"));
            else if (mSetup.utility && !mSetup.jobRunner)
                trace(QStringLiteral("processFinishedOfEngine Afer Delay 5 - Enumeration in progress"));
            mEngines[e].recheckTimer->start(kNextListRecheckMs);
            return;
        }
    }
    // Both engines failing, this one past its retries: the run ends now,
    // even while the other waits to be tried again, and ends as spent
    // retries do (its lists were not all sent). Lists still being written
    // change nothing once an engine has spent its retries: waiting for them
    // would only let the other engine be retried to no purpose, and the
    // owner stops what is still searched when the run ends.
    const bool oneSpent = mRun.retryCount[0] >= 10 || mRun.retryCount[1] >= 10;
    if (storageTraces() && mRun.retryFlag[e] && mRun.retryFlag[other] && !engineRunning(other) && (mFeedingDone || oneSpent)) {
        traceEnding();
        mRetriesExhausted = true;
        stopAndClean();
        return;
    }
    // An engine held for the resume still has its list to send; one that
    // waits for the small-file run has nothing more to send here.
    const bool otherBusy = engineRunning(other) || mEngines[other].heldRestart || mEngines[other].retryTimer->isActive()
                           || (mEngines[other].recheckTimer->isActive() && !mEngines[other].atSmallFilesStage);
    if (otherBusy && mSetup.smallFilesStageFollows && !mRun.isRestore()) {
        // The small files start once both engines are through their lists:
        // this one looks again until the other is.
        mEngines[e].atSmallFilesStage = true;
        if (storageTraces())
            trace(QStringLiteral("processFinishedOfEngine Afer Delay 5 - Enumeration in progress"));
        mEngines[e].recheckTimer->start(kNextListRecheckMs);
        return;
    }
    if (!otherBusy) {
        if (storageTraces())
            traceEnding();
        runnerStepTrace(runnerCleanUpTrace());
        cleanUp();
    } else if (mSetup.jobRunner) {
        // The other engine ends the run.
        runnerStepTrace(QStringLiteral("End of processFinishedOfEngine SolvaneDaemonController"));
    } else if (storageTraces() && ((mRun.retryFlag[0] && mRun.retryFlag[1]) || mLists.count() == 0)) {
        // Only an end that took the ending way says so; one that found no
        // next list while the other engine works leaves no line.
        trace(QStringLiteral("Exit of processFinishedOfEngine:  "));
    }
}

void OlderEngineDriver::runnerListMissing()
{
    // A list an engine was to take next is gone, and no engine is left to
    // finish the run: the logs say once that it cannot go on.
    if (std::exchange(mListMissingTold, true))
        return;
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    logger->logDaemonTrace(QStringLiteral("Start of clearTheBackupStatusDueToErrors"), false);
    const QString text = RunnerEndPaths::listMissingText(mRun.isRestore());
    logger->logDaemonSession(text, true);
    emit sessionLine(text);
    logger->logDaemonTrace(QStringLiteral("End of clearTheBackupStatusDueToErrors"), true);
}

void OlderEngineDriver::runnerRetriesAfresh(int e)
{
    // A runner's engine that got through its list has its retries afresh
    // for the next one, unless either engine still waits to be tried again:
    // the limit is on failures in a row, not on the run's whole length.
    if (mSetup.jobRunner && !mRun.retryFlag[0] && !mRun.retryFlag[1])
        mRun.retryCount[e] = 0;
}

void OlderEngineDriver::runnerStepTrace(const QString &line) const
{
    if (mSetup.jobRunner && !line.isEmpty())
        HVBackupProgressLogger::progressLogger()->logScheduleTrace(line, true);
}

QString OlderEngineDriver::runnerCleanUpTrace() const
{
    // Which clean-up an engine end that leaves no engine working calls
    // depends on where the run sends its files (a classic account's online
    // backup names none).
    if (mRun.isRestore() || mRun.isLocalBackup())
        return QStringLiteral(" ProcessFinishedOfEngine : CleanUp Called 3");
    if (mRun.userType == UserAccountType::Rsync)
        return QString();
    const bool dedup = mRun.userType == UserAccountType::DedupBySettings || mRun.userType == UserAccountType::Dedup;
    return dedup ? QStringLiteral(" ProcessFinishedOfEngine : CleanUp Called 1")
                 : QStringLiteral(" ProcessFinishedOfEngine : CleanUp Called 2");
}

void OlderEngineDriver::traceRunnerEngineEnd(int e) const
{
    // The runner's schedule trace reads each engine's end by its number and
    // the run's state at that moment.
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    logger->logScheduleTrace(QStringLiteral("ProcessFinishedOfEngine :  %1").arg(e + 1), false);
    logger->logScheduleTrace(QStringLiteral("ProcessFinishedOfEngine Flags"), false);
    logger->logScheduleTrace(
        QStringLiteral("mEngineOne isRunning:%1 | Engine two Status:%2 | mBackupsetCountOnTheFly : (%3) | mBackupsetFileCount : (%4) | "
                       "mIsBackupCancel : (%5) | mEngineOneRetryFlag : (%6) | mRetryCountEngine1 : (%7) | mEngineTwoRetryFlag : (%8) | "
                       "mRetryCountEngine2 : (%9) | mIsBackupRunning : (%10) | mIsCutoffBackup : (%11) | mFilesEnumerationDone : (%12)")
            .arg(int(engineRunning(0)))
            .arg(int(engineRunning(1)))
            .arg(mListsOnTheFly)
            .arg(mLists.count())
            .arg(int(mRun.cancelling))
            .arg(int(mRun.retryFlag[0]))
            .arg(mRun.retryCount[0])
            .arg(int(mRun.retryFlag[1]))
            .arg(mRun.retryCount[1])
            .arg(int(!mEnded))
            .arg(int(!mCutOffAt.isEmpty()))
            .arg(int(mFeedingDone)),
        false);
}

void OlderEngineDriver::traceFlags(int e) const
{
    trace(QStringLiteral("-----------------------------ProcessFinished Engine %1 Flags----------------------------").arg(e + 1));
    trace(QStringLiteral("mRetryCountEngine1 = %1 | mRetryCountEngine2 = %2 | mEngineOne isRunning:%3 | Engine two Status:%4 | "
                         "mIsBackupCancel: %5 | mIsBackupRunning: %6 | mAccountUnderMaintananceErrFlag: %7 | isRestore: %8 | "
                         "mEngineOneRetryFlag: %9 | mEngineTwoRetryFlag: %10")
              .arg(mRun.retryCount[0])
              .arg(mRun.retryCount[1])
              .arg(int(engineRunning(0)))
              .arg(int(engineRunning(1)))
              .arg(int(mRun.cancelling))
              .arg(int(!mRun.isRestore() && !mEnded))
              .arg(int(mRun.underMaintenance))
              .arg(int(mRun.isRestore()))
              .arg(int(mRun.retryFlag[0]))
              .arg(int(mRun.retryFlag[1])));
    trace(QStringLiteral("mBackupsetFileCount: %1 | mBackupsetCountOnTheFly: %2 | mFilesEnumerationDone: %3 | isRestoreSearchRunning: %4")
              .arg(mLists.count())
              .arg(mListsOnTheFly)
              .arg(int(mFeedingDone))
              .arg(int(mRun.isRestore() && !mFeedingDone)));
}

// At an engine's end its run's error text is traced once more whole, the
// utility's own name in it replaced by the path it ran from. Its texts were
// classified as they came, so this pass only traces.
void OlderEngineDriver::traceNoNextList(bool marked) const
{
    // A run whose job may end elsewhere holds its normal end's lines: they
    // are the job's only when the job ends here.
    const auto trace = [this](const QString &text) {
        if (mJobEndElsewhere)
            mHeldEndLines << text;
        else
            ::trace(text);
    };
    const bool overTen = mRun.retryCount[0] > 10 || mRun.retryCount[1] > 10;
    if (mRun.isRestore()) {
        // The device's files' run follows: that run traces the end.
        if (mDeviceStage == DeviceStage::Follows)
            return;
        if (!marked)
            trace(mSetup.smallFilesStage || mDeviceStage == DeviceStage::Last
                      ? QStringLiteral("CleanUpSection Normal 1(shouldStartBackupForLessThan3MB)")
                      : QStringLiteral("CleanUpSection Normal 2"));
        else if (overTen)
            trace(QStringLiteral("CleanUpSection Normal 10"));
        return;
    }
    if (mSetup.smallFilesStage) {
        trace(QStringLiteral("Start of checkForOperationFinish Normal"));
        return;
    }
    // The backup goes on with its small files: that run traces its end.
    // A job with no small file ends here, with these lines.
    if (mSetup.smallFilesStageFollows && mJobEndElsewhere)
        return;
    const bool dedup = mRun.userType == UserAccountType::DedupBySettings || mRun.userType == UserAccountType::Dedup;
    if (mRun.isLocalBackup()) {
        if (!marked)
            trace(QStringLiteral("CleanUpSection Normal 5"));
    } else if (!marked) {
        trace(dedup ? QStringLiteral("CleanUpSection Normal 3") : QStringLiteral("CleanUpSection Normal 4"));
    } else if (overTen) {
        trace(dedup ? QStringLiteral("CleanUpSection Normal 8 when one or both engines have exceeded count , but there are "
                                     "still files to process")
                    : QStringLiteral("CleanUpSection Normal 9 when both engines has exceeded count , but there are still "
                                     "files to process"));
    }
    if (!marked)
        trace(dedup && !mRun.isLocalBackup() ? QStringLiteral("CleanUpSection Normal 7") : QStringLiteral("CleanUpSection Normal 6"));
}

void OlderEngineDriver::traceErrorsAtEnd(int e) const
{
    QString text = mEngines[e].errorsOfRun.trimmed();
    if (text.isEmpty())
        return;
    text.replace(QStringLiteral("svvorn"), mSetup.pieces.executable, Qt::CaseInsensitive);
    trace(text);
    if (mRun.cancelling)
        return;
    const QString engine = e == 0 ? QStringLiteral("one") : QStringLiteral("two");
    if (mRun.isOnlineBackup()) {
        if (mRun.retryFlag[e])
            trace(QStringLiteral("Engine %1 encountered an error in parseErrorFileForOnlineBackup  - (%2) ").arg(engine, text));
        trace(QStringLiteral("Engine %1 encountered an error  - (%2)").arg(engine, text));
    }
    trace(QStringLiteral("End of parseErrorFileforEngine  "));
}

void OlderEngineDriver::traceRunnerErrorReport() const
{
    // A job runner's drive run or restore sums its engines' errors up at
    // its end: the whole text, then the counts it leaves. Skipped files
    // left the counts as their errors were read, so the counts before and
    // after the report agree.
    QStringList texts;
    for (const Engine &engine : mEngines)
        if (!engine.errorsOfAllRuns.trimmed().isEmpty())
            texts << engine.errorsOfAllRuns;
    if (texts.isEmpty())
        return;
    HVBackupProgressLogger *log = HVBackupProgressLogger::progressLogger();
    log->logScheduleTrace(QStringLiteral("ParseError :Complete error string %1").arg(texts.join(u'\n')), false);
    const QString counts = QStringLiteral("mTempCount:%1 mFailureCount:%2 mTotalFileCount:%3")
                               .arg(mRun.tempFileCount)
                               .arg(mRun.failureCount)
                               .arg(mRun.filesConsidered);
    log->logDaemonTrace(QStringLiteral("Before parseError ") + counts, false);
    log->logDaemonTrace(QStringLiteral("After parseError ") + counts, true);
}

void OlderEngineDriver::traceEnding() const
{
    const bool marked = mRun.retryFlag[0] || mRun.retryFlag[1];
    const bool oneSpent = mRun.retryCount[0] >= 10 || mRun.retryCount[1] >= 10;
    // A run that wrote lists and still has an engine free of a retry mark
    // ends where its engines found no next list.
    if (mLists.count() > 0 && !(mRun.retryFlag[0] && mRun.retryFlag[1])) {
        traceNoNextList(marked);
        return;
    }
    if ((mSetup.smallFilesStage || mSetup.smallFilesStageFollows) && !mRun.isRestore() && mFeedingDone) {
        trace(QStringLiteral("Start of checkForOperationFinish Normal : Engine Stopped"));
        return;
    }
    if (!mFeedingDone) {
        if (oneSpent)
            trace(QStringLiteral("Calling clean up section because retryCountEngine has exceeded for either of the engines and "
                                 "enumeration is not completed yet"));
        return;
    }
    trace(QStringLiteral("Entered : Engines Not running && Enumeration Completed"));
    if (!mRun.cancelling && !mRun.underMaintenance && mRun.retryCount[0] >= 10 && mRun.retryCount[1] >= 10) {
        trace(QStringLiteral("Stop operation: Both retry counts above 10."));
        return;
    }
    if (mRun.isRestore() && !marked) {
        trace(QStringLiteral("Entered Restore successful part."));
        return;
    }
    trace(QStringLiteral(" Empty ---1"));
    if (!mRun.isRestore() && !marked) {
        trace(QStringLiteral("Entered Backup successful part."));
        return;
    }
    trace(QStringLiteral(" Empty  --- 2"));
    if (oneSpent)
        trace(QStringLiteral("Stopping both the engines since oneengine count>10 and one engine encounterd retry."));
}

bool OlderEngineDriver::isWaitingToRetry() const
{
    if (mEnded)
        return false;
    for (const Engine &engine : mEngines)
        if (engine.retryTimer && engine.retryTimer->isActive())
            return true;
    return false;
}

void OlderEngineDriver::logRunnerRetry(int e)
{
    // A runner run's logs mark when its engines start again, engine two
    // with four dots so the two can be told apart: engine one's first
    // restart in both logs; each of engine two's restarts in the daemon's
    // session log and its first in the run's own.
    const int count = mRun.retryCount[e];
    const QString text = e == 0 ? QStringLiteral("Retrying...") : QStringLiteral("Retrying....");
    if (e == 0 && !(mRun.retryFlag[0] && count == 1))
        return;
    HVBackupProgressLogger::progressLogger()->logDaemonSession(text, true);
    if (count == 1)
        emit sessionLine(text);
}

void OlderEngineDriver::retry(int e)
{
    if (mEnded || mRun.cancelling)
        return;
    mRun.retryInProgress[e] = false;
    mRetrySent = true;
    if (mSetup.jobRunner)
        logRunnerRetry(e);
    emit retrying(e);
    trace(storageTraces() ? QStringLiteral("VornProcessLoadsharing : Retry Engine %1").arg(e + 1)
                          : QStringLiteral("Retry Engine %1").arg(e + 1));
    launch(e, true);
}

void OlderEngineDriver::stopEngines()
{
    writeExchangeFile(kCancelFile, "3");
    // Engine 2 first, then engine 1: their ends (and, past the grace, their
    // kills) come in that order.
    for (const int e : {1, 0}) {
        Engine &engine = mEngines[e];
        engine.heldRestart = false;
        // A held utility must run again to see the cancel file.
        if (mRun.paused)
            signalEngine(e, SIGCONT);
        engine.retryTimer->stop();
        engine.recheckTimer->stop();
        if (engine.process && engine.process->state() != QProcess::NotRunning && !engine.killTimer->isActive())
            engine.killTimer->start(kStopGraceMs);
    }
}

void OlderEngineDriver::stopAndClean()
{
    stopEngines();
    if (bothStopped())
        cleanUp();
}

void OlderEngineDriver::cancel(const QString &cutOffAt)
{
    if (mEnded || mRun.cancelling)
        return;
    mCutOffAt = cutOffAt;
    // A stopped run is no longer paused.
    if (mSetup.jobRunner && mRun.paused)
        writeExchangeFile(kPauseMarker, "0");
    trace(!storageTraces()     ? QStringLiteral("Cancel of the run")
          : mRun.isRestore() ? QStringLiteral("Start of CancelRestoreProcess: ")
                             : QStringLiteral("Start of CancelBackupProcess:  "));
    if (mSetup.utility)
        trace(mRun.isRestore() ? QStringLiteral("Start of CancelRestoreProcess: ") : QStringLiteral("Start of CancelBackupProcess:  "));
    // A runner's cancel or cut-off stop that finds no engine running, or
    // one waiting to be retried, closes the run's window at once: its trace
    // says which.
    if (mSetup.jobRunner) {
        HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
        const bool cutOff = !mCutOffAt.isEmpty();
        if (bothStopped())
            logger->logDaemonTrace(cutOff ? QStringLiteral("Close Progress window in cutoff when engines stopped")
                                          : QStringLiteral("Close Progress window.2"),
                                   true);
        if (mRun.retryCount[0] > 0 || mRun.retryCount[1] > 0)
            logger->logDaemonTrace(cutOff ? QStringLiteral("Close Progress window while retrying during cutoff time")
                                          : QStringLiteral("Close Progress window.3"),
                                   true);
    }
    if (bothStopped()) {
        mRun.clearRetryMarks();
        if (mSetup.jobRunner)
            OlderEngineRetryState::publish(mRun.retryFlag);
    }
    mRun.retryCount = {};
    mRun.cancelling = true;
    mFeedingDone = true;
    if (mRun.startMs == 0) {
        cleanUp();
        return;
    }
    stopAndClean();
}

void OlderEngineDriver::cleanUp()
{
    if (mCleanupCalled) {
        if (mSetup.utility)
            trace(QStringLiteral("cleanUpSection---- already Called"));
        return;
    }
    mCleanupCalled = true;
    mReadTimer->stop();
    mSecondTimer->stop();
    for (Engine &engine : mEngines) {
        engine.retryTimer->stop();
        engine.recheckTimer->stop();
    }
    if (mSetup.jobRunner && !mRun.isOnlineBackup())
        traceRunnerErrorReport();
    OlderEngineErrors::endOfRun(mRun);
    // The folders the set's walk could not read follow the files' errors;
    // a job runner run names them in the daemon's own logs as well.
    for (const QString &folder : std::exchange(mUnreadableFolders, {})) {
        const QString line = QStringLiteral("Error: %1 Reason: Permission denied").arg(folder);
        if (mSetup.jobRunner) {
            HVBackupProgressLogger::progressLogger()->logDaemonSession(line, false);
            HVBackupProgressLogger::progressLogger()->logDaemonTrace(line, true);
        }
        logSkipped(line);
    }
    // A lost list's files were never sent: each counts as failed, and a
    // runner run ends as one that could not go on.
    if (mListLost && !mRun.cancelling) {
        mRun.failureCount = std::max(mRun.failureCount, mRun.filesConsidered - mRun.successCount - mRun.incSuccessCount);
        if (mSetup.jobRunner)
            runnerListMissing();
    }
    OlderRunOutcome::Run r;
    r.restore = mRun.isRestore();
    if (mLists.count() == 0 && !mRun.cancelling)
        r.notStarted = OlderRunOutcome::emptySetText();
    r.criticalText = mRun.criticalText;
    r.underMaintenance = mRun.underMaintenance;
    r.noSpace = mRun.noSpace;
    r.blocked = mRun.accountBlocked;
    r.quotaExceeded = mRun.quotaExceeded;
    r.encryptionFailed = mRun.wrongEncryptionKey;
    r.unauthorised = mRun.unauthorised;
    r.wrongPassword = mRun.wrongPassword;
    r.cancelled = mRun.cancelling;
    r.failureCount = int(mRun.failureCount);
    // The end traced and reported is the one the run really has: a file
    // the catalogue refused makes it a failure, whatever the engines said.
    // A stage whose job ends elsewhere leaves that to the job's last run.
    const int refused = mSetup.uncatalogued && !mRun.isRestore() && !mRun.cancelling && !mJobEndElsewhere
                            ? std::max(0, mSetup.uncatalogued())
                            : 0;
    r.failureCount += refused;
    // The job runner's runs end by their own paths, which read its codes.
    if (!mSetup.jobRunner)
        r.errorText = OlderEngineErrors::codeText(mRun.errorCode);
    r.errorCode = mLastExitCode;
    r.retriesEngine1 = mRun.retryCount[0];
    r.retriesEngine2 = mRun.retryCount[1];
    r.retryLimit = mSetup.retry.limit;
    r.spentText = mSetup.retry.spentText;
    r.considered = mRun.filesConsidered;
    r.accountedFor = mRun.successCount + mRun.incSuccessCount;
    OlderRunOutcome outcome;
    std::optional<RunnerEndPaths::Path> runnerPath;
    if (mSetup.jobRunner) {
        RunnerEndPaths::Facts facts;
        facts.restore = r.restore;
        facts.encryptionFailed = mRun.wrongEncryptionKey;
        facts.cutOffAt = mCutOffAt;
        facts.cancelled = mRun.cancelling;
        facts.underMaintenance = mRun.underMaintenance;
        facts.retries = mRun.retryCount;
        facts.retryLimit = mSetup.retry.limit;
        facts.retryPending = mRun.retryFlag[0] || mRun.retryFlag[1];
        facts.listMissing = mListMissingTold;
        facts.completion = r;
        const RunnerEndPaths::End end = RunnerEndPaths::decide(facts);
        runnerPath = end.path;
        trace(QStringLiteral("Run ends by its %1 path").arg(RunnerEndPaths::name(end.path)));
        if (end.path == RunnerEndPaths::Path::Cancel)
            runnerStepTrace(QStringLiteral("ProcessFinishedOfEngine : BackupCancel | AccountUnderMaintanance | firstTimeCancel"));
        else if (end.path == RunnerEndPaths::Path::CutOff)
            runnerStepTrace(QStringLiteral("ProcessFinishedOfEngine : CutoffBackup"));
        else if (end.path == RunnerEndPaths::Path::Completion) {
            runnerStepTrace(QStringLiteral("In  ( mIsBackupRunning )"));
            runnerStepTrace(QStringLiteral("Close Progress window.10"));
        } else if (end.path == RunnerEndPaths::Path::RetriesSpent || end.path == RunnerEndPaths::Path::EnginesStopped)
            traceConnectionEnd(end.path == RunnerEndPaths::Path::EnginesStopped, end.outcome.text);
        // A run the server refused for maintenance says so in the daemon's
        // trace, not only in the run's own files (its engines were stopped
        // for it, which is no cancel of the user's).
        if (mRun.underMaintenance)
            HVBackupProgressLogger::progressLogger()->logDaemonTrace(QStringLiteral("Account is under maintenance"), true);
        outcome = end.outcome;
    } else {
        outcome = OlderRunOutcome::decide(r);
        // A successful stage whose job ends elsewhere is not the job's end.
        const bool stageEnd = mJobEndElsewhere && outcome.kind == OlderRunOutcome::Kind::Success;
        for (const QString &line : std::exchange(mHeldEndLines, {}))
            if (!stageEnd)
                trace(line);
        if (storageTraces() && !stageEnd)
            traceOutcome(outcome);
        if (mSetup.utility)
            mSetup.utility->wordOutcome(outcome, r);
    }
    // A run that gave up once both engines spent their retries sent none of
    // the files still waiting in its lists: each counts as failed, so the
    // failure the user is shown names the files it left unprotected.
    if (mRetriesExhausted && !mRun.cancelling && outcome.kind == OlderRunOutcome::Kind::FailWithError)
        mRun.failureCount =
            std::max(mRun.failureCount, mRun.filesConsidered - mRun.successCount - mRun.incSuccessCount);
    // A file the catalogue refused was sent but is not backed up: failed.
    trace(QStringLiteral("Run ended: %1 files, %2 transferred, %3 in sync, %4 failed")
              .arg(mRun.filesConsidered)
              .arg(std::max<qint64>(0, mRun.successCount - refused))
              .arg(mRun.incSuccessCount)
              .arg(mRun.failureCount + refused));
    mEnded = true;
    if (std::exchange(mOutcomeTakenEarlier, false))
        trace(QStringLiteral("cleanUpSection---- already Called"));
    if (mSetup.utility)
        mSetup.utility->runEnded();
    if (bothStopped())
        removeFolder();
    if (runnerPath == RunnerEndPaths::Path::EnginesStopped)
        runnerStepTrace(QStringLiteral("After calling Delete process file called from processFinishedOfEngine in progress window closing part"));
    if (mSetup.jobRunner)
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("Cleanup Section Exit : backup type %1").arg(mSetup.kind == OlderEngineRun::Kind::LocalBackup ? 1 : 0),
            true);
    emit finished(outcome);
}

void OlderEngineDriver::traceConnectionEnd(bool stopped, const QString &reason)
{
    // A runner run that gave up on its connection says so at once, in the
    // daemon's session log and in its own, before its counts and its end
    // time; its traces mark the path it took, and the one that follows its
    // desktop notice is written once that notice is out.
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    runnerStepTrace(stopped ? QStringLiteral("Stopping both the engines since oneengine count>10 and one engine encounterd retry.")
                            : QStringLiteral("ProcessFinishedOfEngine : Retry count of both the engines have exceeded 20"));
    logger->logDaemonSession(reason, true);
    emit sessionLine(reason);
    if (stopped)
        logger->logDaemonTrace(QStringLiteral("Before calling Delete process file called from processFinishedOfEngine in progress window "
                                              "closing part"),
                               true);
    RunnerRun::shared().setNoticeTrace(
        stopped ? QStringLiteral("showDesktopNotification 2")
                : QStringLiteral("ProcessFinishedOfEngine : Unable to continue operation. Reason: Connection to the server failed. Try "
                                 "later , return"));
}

void OlderEngineDriver::traceOutcome(const OlderRunOutcome &outcome) const
{
    // A run no engine took part in concludes on its own.
    const bool formally = !mEngines[0].started && !mEngines[1].started;
    if (outcome.kind == OlderRunOutcome::Kind::Success) {
        traceSuccess(formally          ? QStringLiteral("Successfully operationDidFinishSuccessfully 3")
              : mRun.isRestore() ? QStringLiteral("Successfully operationDidFinishSuccessfully 1")
                                 : QStringLiteral("Successfully operationDidFinishSuccessfully 2"));
        return;
    }
    if (formally && mRun.failureCount > 0 && !mRun.cancelling)
        trace(QStringLiteral("operationDidFailWithError 3"));
    if (mRun.isRestore() || outcome.kind != OlderRunOutcome::Kind::FailWithError)
        return;
    if (outcome.text == OlderRunOutcome::connectionFailedText() && mRetriesExhausted) {
        trace(QStringLiteral("Entered error part. Retry count of both the engines have exceeded 10"));
        trace(QStringLiteral("Unable to continue backup operation. Reason: Connection Failed. Unable to connect to the server. Try later."));
    } else if (mRun.underMaintenance && outcome.text == QLatin1String("Account is under maintenance")) {
        trace(outcome.text);
    }
}

void OlderEngineDriver::startClock()
{
    if (!mRun.clockStartMs && !mRun.startMs)
        mRun.clockStartMs = std::max<qint64>(1, Timing::monotonicMs());
}

void OlderEngineDriver::start()
{
    if (mRun.startMs || mEnded)
        return;
    mRun.startMs = std::max<qint64>(1, Timing::monotonicMs());
    writeExchangeFile(kCancelFile, "1");
    emit started();
    if (mSetup.utility)
        mSetup.utility->runStarts();
    if (!mRun.isRestore()) {
        // A storage backup's set-up writes the throttle and tells it; the
        // start then tells it again and traces it.
        if (storageTraces() && !mSetup.smallFilesStage)
            applyThrottle(false);
        applyThrottle(!std::exchange(mThrottleTold, false));
    }
    mReadTimer->start();
    mSecondTimer->start();
    // The Wi-Fi small-file stage begins, then its engine starts a second
    // later (in the pause's slot: the daemon serves others meanwhile).
    const bool stagePause = storageTraces() && (mStagePause || (mSetup.smallFilesStage && !mRun.isRestore()));
    if (stagePause && mListsOnTheFly + 1 < mLists.count())
        holdFirstStarts(kEngineStartPauseMs);
    for (int k = 0; k < 2; ++k) {
        if (mListsOnTheFly + 1 >= mLists.count())
            break;
        // The classic deal binds each engine's first list to it; a next
        // list dealt to an engine already started waits for that engine.
        const int next = mListsOnTheFly + 1;
        const int e = mSetup.utility && next < mDealtEngines.size() ? mDealtEngines.at(next) : k;
        if (mEngines[e].started || (e == 1 && !mSetup.twoEngines))
            break;
        mEngines[e].started = true;
        if (moveListToEngine(++mListsOnTheFly, e)) {
            if (mFollowsDriveRun && storageTraces())
                trace(QStringLiteral("VornProcessLoadsharing Restore : LessThan3MB"));
            firstLaunch(e);
        }
    }
    // Started while paused: the held engines start on the resume.
    if (bothStopped() && mFeedingDone && !mEngines[0].heldRestart && !mEngines[1].heldRestart) {
        // A wireless drive's backup whose set has no small file finds no
        // list for that run.
        if (storageTraces() && mSetup.smallFilesStage && !mRun.isRestore() && mLists.count() == 0)
            trace(QStringLiteral("Start of checkForOperationFinish Normal"));
        cleanUp();
    }
}

void OlderEngineDriver::initBandwidthThrottle()
{
    applyThrottle(true);
    mThrottleTold = true;
}

bool OlderEngineDriver::wouldList(const QString &file, qint64 size) const
{
    return !OlderEngineLists::refusal(file, size, mSetup.fat, mSetup.jobRunner);
}

void OlderEngineDriver::tickSecond()
{
    mElapsedSeconds = (Timing::monotonicMs() - mRun.clockStart()) / 1000;
    if (!mRun.isRestore())
        applyThrottle(false);
}

void OlderEngineDriver::applyThrottle(bool force)
{
    if (mRun.paused)
        return;
    const QString key = OlderOperationsLink::link().bandwidthThrottleKeyFor(mSetup.throttleUser);
    const QString value = OlderOperationsLink::link().bandwidthThrottleValueFor(mSetup.throttleUser);
    if (!force && key == mThrottleKey && value == mThrottleValue)
        return;
    mThrottleKey = key;
    mThrottleValue = value;
    writeThrottle(value.toUtf8());
    if (force)
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
            QStringLiteral("initBandwidthThrottle:  Bandwidth Throttle Value %1").arg(value), true);
    emit bandwidthChanged(value, key);
}

void OlderEngineDriver::writeThrottle(const QByteArray &value)
{
    writeExchangeFile(throttleFileOf(0, mSetup.jobRunner), value);
    if (mSetup.jobRunner)
        writeExchangeFile(throttleFileOf(1, true), value);
}

void OlderEngineDriver::pause(bool on)
{
    if (mEnded || on == mRun.paused)
        return;
    const qint64 now = Timing::monotonicMs();
    if (on) {
        mPauseStartedMs = now;
        QFile file(path(throttleFileOf(0, mSetup.jobRunner)));
        mThrottleBeforePause = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.read(32)).trimmed() : mThrottleValue;
        if (mThrottleBeforePause.isEmpty())
            mThrottleBeforePause = mThrottleValue.isEmpty() ? QStringLiteral("100") : mThrottleValue;
        // The marker first: whoever sees the engines held sees it too.
        if (mSetup.jobRunner)
            writeExchangeFile(kPauseMarker, "1");
        writeThrottle("-1");
        mRun.paused = true;
        for (int e = 0; e < 2; ++e)
            signalEngine(e, SIGSTOP);
        return;
    }
    if (mSetup.jobRunner)
        writeExchangeFile(kPauseMarker, "0");
    writeThrottle(mThrottleBeforePause.toUtf8());
    mRun.paused = false;
    mRun.pausedMs += now - mPauseStartedMs;
    for (int e = 0; e < 2; ++e) {
        signalEngine(e, SIGCONT);
        if (std::exchange(mEngines[e].heldRestart, false))
            launch(e, true);
    }
}

std::function<bool(const QString &runFolder)> OlderEngineDriver::localChecksums(EngineArgumentTable::OperationType type,
                                                                              const QString &profile, const QString &user)
{
    return [type, profile, user](const QString &runFolder) {
        Daemon::DaemonSupportFileManager registry;
        registry.setProfileName(profile);
        registry.setSolvaneUserName(user);
        registry.setUserName(user);
        // The temporary checksums are root's own files: they go into the
        // run's folder, never into the home, where the user could put a
        // link or a file of their own in their place.
        const std::optional<EngineArgumentTable::OfflineChecksumFiles> files =
            EngineArgumentTable::offlineChecksumFiles(registry, user, runFolder);
        const std::optional<OwnFileReader::Home> home = OwnFileReader::homeOfUser(profile);
        if (!files || !home)
            return false;
        // The key and the stored checksums are the profile's files: a read
        // that hangs (a share, a mount of the user's) costs its own thread,
        // and the answer is then NO.
        QString why;
        const std::optional<bool> valid = ProfileFileReads::bounded(home->uid, [type, files = *files] {
            EngineArgumentTable::createTempFileForOfflineLogin(type, files);
            return EngineArgumentTable::validateCheckSumsFiles(files);
        }, &why);
        if (!valid)
            trace(QStringLiteral("The key checksums could not be read: %1").arg(why));
        return valid.value_or(false);
    };
}

#pragma once
// OlderEngineDriver: runs one backup or restore of the older job path
// through the storage-service utility, as up to two load-sharing engines
// that work through numbered lists one after another. The controller that
// owns it configures a Setup, feeds it the files, starts it and listens to
// its signals; it ends with exactly one finished().
//
// The driver talks to the utility only through its command line and files
// in its operation folder: a fresh folder of the daemon's own (0700), in
// which every file is written whole (0600) and never through a link.
//   File_<n>             list n as dealt (moved into the engine's input)
//   SourceA, SourceB     the input list of engine 1 and engine 2
//   OutData_<n>.txt      the records of the run on list n
//   ErrorData_<n>.txt    its error text
//   HVThrottle           the bandwidth percentage, "-1" while paused
//   intCancel            "0" after set-up, "1" while running, "3" to stop
// Each engine's output and error files are read from where the last read
// ended, so every record and every error byte is counted once.
//
// Timers, none of which blocks the thread: a read tick (0.25 s) for the
// engines' files; a 1 s tick for the elapsed time and the throttle of a
// backup (the account's preference, written when it changes, left alone
// while paused); a retry after 60 s (10 s for a tenth and eleventh try while
// the other engine is itself retrying); a re-check after 5 s for an engine
// whose next list is not written yet. All run on Timing, so tests drive
// them with a fake clock.
//
// Pause writes "-1" to the throttle file (the utility holds) and resume
// writes back what it held; the paused time is left out of the remaining
// time. Stop writes "3" to the cancel file; an engine that has not ended
// 5 s later is terminated.
//
// A run with runAs set (every backup and restore of a profile other than
// root's) starts its utility as that user, so that it reads and writes
// only what that user may. The run folder stays root's (0711: the user
// passes through, lists nothing, and can make, rename or remove no entry
// in it); the dealt lists stay root's (0600). The files the utility reads
// or writes (its input list, the cancel and throttle files, its record and
// error files, made empty before each start) are handed to the user one
// by one (0600); only its scratch folder "temp" is the user's own, which
// the daemon never reads and removes without following a link. The daemon
// reads the utility's files without following a link or waiting on a
// pipe, a bounded piece at a time.
#include "platform/Processes.h"
#include "protocol/BackupRestoreMessage.h"
#include "older/OlderEngineCommandLine.h"
#include "older/OlderEngineLists.h"
#include "older/OlderEngineRun.h"
#include "older/OlderRunOutcome.h"
#include "older/RunnerEndPaths.h"
#include "records/EngineArgumentTable.h"
#include "runner/RunnerQuota.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QProcess;
class QProcessEnvironment;
namespace Timing {
class Timer;
}

// A transfer utility other than the storage service's, run by the same
// driver over the same lists: what its runs need differently. Unset, the
// driver runs the storage utility.
class OlderEngineUtility {
public:
    virtual ~OlderEngineUtility() = default;
    // The command line (program first) of an engine; files holds the run's
    // exchange-file paths and the list's root line.
    virtual QStringList arguments(const OlderEngineCommandLine::Pieces &files, int engine) = 0;
    // The child's environment (secrets go only here).
    virtual void adjustEnvironment(QProcessEnvironment &environment) const = 0;
    // Classifies error text as OlderEngineErrors::read does.
    virtual OlderEngineErrors::Finding readErrors(OlderEngineRun &run, const QString &text, int engine, int exitStatus) = 0;
    // Before an engine starts on the input list: go() starts it, now or later.
    // run stays valid for as long as the driver lives.
    virtual void beforeLaunch(OlderEngineRun &run, int engine, const QString &inputList, std::function<void()> go)
    {
        go();
    }
    // The run starts (before any engine), and has given its outcome.
    virtual void runStarts() {}
    virtual void runEnded() {}
    // The run's outcome as decided from its facts; the utility may word it.
    virtual void wordOutcome(OlderRunOutcome &outcome, const OlderRunOutcome::Run &facts) const
    {
        Q_UNUSED(outcome);
        Q_UNUSED(facts);
    }
    // A restore list's lines as the engine's input, given the list's root
    // line (rootMarker: the root marker).
    virtual QString restoreInput(const QString &root, bool rootMarker, const QString &lines) const { return lines; }
    // An engine is retried for the count-th time; a line for the session log.
    virtual QString retrying(int engine, int count) = 0;
    // The utility reaches its server through the local TLS tunnel.
    virtual bool usesTunnel() const = 0;
};

class OlderEngineDriver : public QObject {
    Q_OBJECT
public:
    struct Setup {
        OlderEngineRun::Kind kind = OlderEngineRun::Kind::LocalBackup;
        UserAccountType userType{};
        // The run's fixed pieces (executable, account, secret-file paths,
        // destination...); the driver fills the file paths of each start.
        OlderEngineCommandLine::Pieces pieces;
        // A root-owned folder in which the run's own folder is made.
        QString operationBase;
        // Whose throttle preferences apply.
        QString throttleUser;
        bool fat = false;
        bool twoEngines = true;
        int listSize = OlderEngineLists::kListSize;
        // Local runs: asked before every utility start, with the run's own
        // folder, whether the key checksum files validate; "--def-local="
        // is left out when not (localChecksums: the account's own check).
        std::function<bool(const QString &runFolder)> checksumsValid;
        // The user the utility runs as; none: the daemon's own.
        std::optional<Processes::Identity> runAs;
        // Another utility (records on its standard output, held while
        // paused by stopping its processes); none: the storage utility.
        std::shared_ptr<OlderEngineUtility> utility;
        // Backups: a fed file this answers true for goes another way (the
        // small files of a Wi-Fi drive) and is not listed here.
        std::function<bool(const QString &path, qint64 size)> divert;
        // Local backups: asked once the engines are done, before the run's
        // end is decided: puts what still waits into the destination's
        // catalogue and answers how many stored files it refused, each a
        // failed file (a restore from there cannot find it). None: the run
        // keeps no catalogue of its own.
        std::function<int()> uncatalogued;
        // How failed engines are tried again.
        EngineRetryPolicy retry = EngineRetryPolicy::older();
        // A run of the in-daemon job runner: its engines' error text is
        // read by the runner's own classification (RunnerEngineErrors), and
        // its backup lists are dealt alternately (OlderEngineLists).
        bool jobRunner = false;
        // The second run of a wireless drive's backup: its lists are the
        // set's small files.
        bool smallFilesStage = false;
        // The first run of a wireless drive's backup, whose small files
        // follow in a run of their own: an engine out of lists waits there
        // for the other, and neither ends the backup.
        bool smallFilesStageFollows = false;
        // A runner's online backup: the account's quota record and the
        // home it lies in; each engine end stores the used figure its full
        // uploads raised. None: the run stores no figure.
        QString quotaRecord;
        QString quotaBase;
    };

    // Another run of the same job traces the job's end (the other stage of
    // a wireless drive's backup): a successful end of this one traces
    // neither the job's clean-up nor its success.
    void setJobEndTracedElsewhere(bool elsewhere) { mJobEndElsewhere = elsewhere; }

    // A stage of the same job still follows a successful end of this run
    // (the links of a deduplicating backup): its success line is held until
    // the job's caller knows the job succeeded, and traced by
    // traceHeldSuccess; a job that fails after it never traces it.
    void holdSuccessTrace(bool hold) { mHoldSuccess = hold; }
    void traceHeldSuccess();

    // A job's request that carries this key as true is a run of the
    // in-daemon job runner, whose engines are retried on its own timing.
    // The key checksum check of a local run of the account at profile:
    // the run's checksums written first, into the run's folder (root's),
    // then whether the profile's stored ones match them.
    static std::function<bool(const QString &runFolder)> localChecksums(EngineArgumentTable::OperationType type, const QString &profile,
                                                const QString &user);
    static QString jobRunnerKey() { return QStringLiteral("JobRunner"); }
    static bool isJobRunnerRequest(const BackupRestoreMessage &request) { return request.extra.value(jobRunnerKey()).toBool(); }
    static EngineRetryPolicy retryPolicyFor(const BackupRestoreMessage &request)
    {
        return request.extra.value(jobRunnerKey()).toBool() ? EngineRetryPolicy::runner() : EngineRetryPolicy::older();
    }
    // The run the request asks for: a job runner's run retries on the
    // runner's timing, reads its engines' errors by the runner's rules and
    // deals its lists alternately; any other run keeps the older ways.
    static void takeRequest(Setup &setup, const BackupRestoreMessage &request)
    {
        setup.retry = retryPolicyFor(request);
        setup.jobRunner = isJobRunnerRequest(request);
    }

    static constexpr qint64 kReadTickMs = 250;
    static constexpr qint64 kStopGraceMs = 5000;
    static constexpr qint64 kNextListRecheckMs = 5000;
    // Between giving the tunnel up and stopping the engine still on it.
    static constexpr qint64 kTunnelGiveUpWaitMs = 3000;
    // The storage utility's next first start waits this long after one.
    static constexpr qint64 kFirstStartPauseMs = 10;
    // The pause after a storage engine's start, and before the first engine
    // start of the Wi-Fi small-file stage.
    static constexpr qint64 kEngineStartPauseMs = 1000;
    // From one storage engine's first start to the next one's.
    static constexpr qint64 kStorageStartGapMs = kFirstStartPauseMs + kEngineStartPauseMs;

    explicit OlderEngineDriver(const Setup &setup, QObject *parent = nullptr);
    ~OlderEngineDriver() override;

    // Makes the operation folder with its cancel flag ("0") and, for a
    // backup, its throttle file. False with a reason when it cannot.
    bool prepare(QString *error);
    QString operationFolder() const { return mFolder; }

    // Feeding a backup: one file (refused files are reported through
    // skipped() and not listed), then the end of feeding.
    // line: the file's list line when it is not the bare path.
    void addFile(const QString &path, qint64 size, const QString &line = {});
    // A job runner's backup: a selected folder the walk found empty is
    // listed itself, so that the destination holds it.
    void addEmptyFolder(const QString &path);
    // A "[Skipped]" line of a file refused before it was fed: the trace and
    // the session log.
    void logSkipped(const QString &line);
    // Folders of the set the walk could not read: each is named in the
    // session log when the run ends, after the files that failed.
    void addUnreadableFolders(const QStringList &folders);
    // Feeding a restore: paths dealt alternately.
    void addRestorePaths(const QStringList &paths);
    // Feeding a restore: paths below one root line (a folder, or the root
    // marker), which starts every list dealt from them.
    void addRestoreGroup(const QString &root, const QStringList &paths);
    // Feeding a restore: several such groups dealt as one, each path going
    // to the engine its place in the whole gives it.
    void addRestoreGroups(const QList<QPair<QString, QStringList>> &groups);
    // A restore whose bytes the client knows (one stored version): its
    // progress is a share of them, not of an unknown set.
    void setRestoreBytes(qint64 bytes)
    {
        if (mRun.isRestore())
            mRun.totalBytes = std::max<qint64>(0, bytes);
    }
    // Feeding a job runner backup: files of the set that need no transfer
    // (the server holds them) count in the run's totals, then each counts
    // as done: the progress data of it ("[Sync File]"), or nothing while
    // paused or stopping. setSized: the set's size is known; knownFiles:
    // the files of the set known so far.
    void addInSync(qint64 files, qint64 bytes);
    // afterRun: a file held back whose link was made once the run had
    // ended is shown too.
    QVariantMap fileInSync(const QString &path, qint64 size, bool setSized, qint64 knownFiles, bool afterRun = false);
    // Feeding a backup: a batch handed over has ended; a job runner run
    // writes what its lists hold (an engine not started yet starts on it).
    void endBatch();
    // A job runner backup: the batches fed from now on are each written
    // whole at their end, as two lists (not cut at the list size).
    void setWholeHandOvers(bool whole) { mLists.setWholeHandOvers(whole); }
    void finishFeeding();
    // A storage backup stopped while its set was walked; holding: it found
    // files it never listed.
    void walkStopped(bool holding) const;
    // A storage backup that got no list ends without an engine.
    void concludeFormally() const;
    // A deduplicating account's job: the files of its set it considered and
    // those of them it found already stored, which are never listed here
    // (the files it shows as remaining).
    void setDedupCounts(qint64 considered, qint64 alreadyStored)
    {
        mRun.dedupFilesConsidered = considered;
        mRun.dedupSyncFileCount = alreadyStored;
    }
    // This run is the second stage of a job whose first stage was earlier:
    // the job's whole set is the total, and what the earlier stage did
    // counts as done.
    // outputNumbers: the list number each engine (index 0 is engine 1)
    // ended the earlier stage on, which its outputs keep through this stage
    // (-1: an engine that had none goes by its own lists here). Each engine
    // keeps a number of its own, so that no engine's start empties the
    // other's record file.
    void continueStage(const OlderEngineRun &earlier, std::array<int, 2> outputNumbers = {-1, -1})
    {
        mRun.continueFrom(earlier);
        mStageOutputNumbers = outputNumbers;
    }
    // A restore from a Wi-Fi device: follows, the run of the files fetched
    // from the device comes after this one; otherwise this run is the
    // last, and its end is that stage's end.
    void setDeviceStage(bool follows) { mDeviceStage = follows ? DeviceStage::Follows : DeviceStage::Last; }
    // This run is the device's small files after the drive's: its engine
    // starts a moment after the stage begins.
    void setSmallFilesStagePause() { mStagePause = true; }
    // The small files' stage: the file of a record this run gave reached
    // the drive. The stage's progress takes engine one for reference: the
    // file's session bytes become engine one's, unless a delivery of the
    // same file counted them already (a transferred file's always do).
    void deliveryArrived(const QVariantMap &record);
    // The device's files' run starts where the drive's files' run ended:
    // its engines take those lists as engines that finished theirs.
    void followsDriveRun() { mFollowsDriveRun = true; }
    // The number of the list engine e works on or last worked on (-1: none).
    int engineList(int e) const { return mEngines[e].list; }
    // The secret files of the command lines, when they are written only
    // just before the start.
    void setSecretFiles(const QString &passwordFile, const QString &privateKeyFile)
    {
        mSetup.pieces.passwordFile = passwordFile;
        mSetup.pieces.privateKeyFile = privateKeyFile;
    }

    // Starts the engines on the first lists. A run with no list ends at
    // once with the empty-set failure.
    void start();
    // The elapsed time counts from now rather than from the engines' start
    // (once, before start()).
    void startClock();
    // The backup's throttle read and told ahead of its start (the start
    // then tells it only when it changed).
    void initBandwidthThrottle();
    // Whether a file handed over would go to a list (not refused outright).
    bool wouldList(const QString &file, qint64 size) const;
    void pause(bool on);
    // cutOffAt: the run is stopped at the account's cut-off time (as the
    // user reads it), which its end then reports.
    void cancel(const QString &cutOffAt = QString());

    bool isPaused() const { return mRun.paused; }
    // From an engine's failure (where its reader marks it) or its "Retry"
    // until the next progress: an application registering meanwhile is told
    // the run is retrying. The classic reader marks no failure, and the mark
    // is cleared as the retry starts, so the sent retry is kept apart.
    bool isRetrying() const { return !mEnded && (mRun.retryInProgress[0] || mRun.retryInProgress[1] || mRetrySent); }
    // True once an engine's wait before its retry has begun; isRetrying()
    // already holds while the failed engine is still being read, before
    // that wait is armed.
    bool isWaitingToRetry() const;
    bool hasEnded() const { return mEnded; }
    bool isEngineRunning(int engine) const { return engineRunning(engine); }
    const OlderEngineRun &run() const { return mRun; }
    const OlderEngineLists &lists() const { return mLists; }
    QString elapsedTime() const { return OlderEngineProgress::hms(mElapsedSeconds); }
    // The throttle value and key last written.
    QString throttleValue() const { return mThrottleValue; }
    QString throttleKey() const { return mThrottleKey; }
    // The utility runs so far (program and arguments), for the traces.
    int utilityStarts() const { return mStarts; }
    // The engines' last error code (0: none) and whether their retries
    // were spent, as the run's end decided them.
    int errorCode() const { return mLastExitCode; }
    bool retriesExhausted() const { return mRetriesExhausted; }
    // The job runner's run ended by its retries-spent path (both engines
    // spent their retries, none pending).
    bool retriesSpentEnd() const { return mRetriesSpentEnd; }

signals:
    void started();
    void progress(const QVariantMap &data);
    void fileError(const QString &message, const QString &path);
    // A session-log line: a file that was not listed, an error description.
    void sessionLine(const QString &line);
    void bandwidthChanged(const QString &value, const QString &key);
    void retrying(int engine);
    void finished(const OlderRunOutcome &outcome);
    // A job runner run's engine reported an account-level error (the
    // utility's text); once per run.
    void accountStopped(const QString &errorText);

private:
    struct Engine {
        QProcess *process = nullptr;
        int list = -1;         // number of the list it works on
        int outputNumber = -1; // small files' stage: the number its files keep
        bool started = false;  // got its first list in this run
        QString outFile, errorFile;
        qint64 outRead = 0, errorRead = 0;
        QByteArray outPartial, errorPartial;
        QString errorsOfRun; // every error text of its current run
        QString errorsOfAllRuns; // the job runner: every error text of the run, restarts too
        QString heldErrors;  // a network text read while it ran, classed at its end
        bool outputRefused = false; // a line past the cap: nothing more read
        Timing::Timer *retryTimer = nullptr;
        Timing::Timer *recheckTimer = nullptr;
        Timing::Timer *killTimer = nullptr;
        bool heldRestart = false; // a restart that waits for the resume
        bool launching = false;   // between the launch and the process start
        QString restoreFolder;    // restores: the root line of its list
        bool restoreRootMarker = false;
        bool atSmallFilesStage = false; // out of lists, waiting for the other
        // Records read and not yet taken: each in-sync one waits its pause
        // on inSyncPause, and an ended engine's end waits for them.
        OlderEngineProgress::InSyncPause progressLeft;
        Timing::Timer *inSyncPause = nullptr;
        bool endWaits = false;
        int endCode = 0;
    };

    QString path(const QString &name) const;
    // The run folder's name of list n: the Wi-Fi device stage's lists have
    // their own base name.
    QString listName(int n) const;
    // What every list name of this run starts with.
    QString listPrefix() const;
    void traceRunnerStart(int e, bool relaunch, const QStringList &arguments) const;
    bool isEngineFile(const QString &name) const;
    void removeFolder();
    bool writeExchangeFile(const QString &name, const QByteArray &bytes);
    // Both engines' throttle files (one for runs outside the job runner).
    void writeThrottle(const QByteArray &value);
    void writeLists(const QList<OlderEngineLists::List> &lists);
    void writeDealtLists(const QList<OlderEngineLists::List> &lists);
    bool moveListToEngine(int list, int engine);
    void launch(int engine, bool restart);
    // An engine's first start, spaced from the one before it.
    void firstLaunch(int engine);
    void holdFirstStarts(qint64 ms);
    void startProcess(int engine, bool restart);
    // The steps of a start, in the order startProcess takes them.
    void passProxyPasswordByFile(QStringList &arguments);
    void traceEngineStart(int engine, bool restart, int number, const QStringList &arguments) const;
    void runEngineProcess(int engine, QStringList &arguments);
    void signalEngine(int engine, int signal);
    void readEngine(int engine, bool final, int exitStatus);
    // The records read so far, up to the next in-sync pause; false while
    // some wait behind it.
    bool takeProgress(int engine, const QString &text);
    void endEngine(int engine, int code);
    void engineEnded(int engine);
    void processFinished(int engine);
    // The steps of an engine's end, in the order processFinished takes them.
    void endStoppedRun(int engine);
    void retryOrStopBoth(int engine, int other);
    void traceEndFlags(int engine) const;
    void relaunchOnNextList(int engine);
    // The run hands out the small files' lists.
    bool smallFilesList() const;
    void traceNextListMissing(int engine, int other);
    void waitForNextList(int engine);
    void waitAtSmallFilesStage(int engine);
    void endOrLeaveToOther(bool otherBusy);
    bool runnerEndForSpentRetries(int engine, int other);
    // The storage utility's own runs (not another utility's, not the job
    // runner's, which trace in their own words) trace each engine's end,
    // start and the run's ending decision in these lines.
    bool storageTraces() const { return !mSetup.utility && !mSetup.jobRunner; }
    // The classic utility outside the job runner: one error file per engine.
    bool classicEngineFiles() const { return mSetup.utility && !mSetup.jobRunner; }
    void traceFlags(int engine) const;
    void traceRunnerEngineEnd(int engine) const;
    // A step of a runner run's engine end, in its schedule trace (nothing
    // for other runs).
    void runnerStepTrace(const QString &line) const;
    void runnerRetriesAfresh(int e);
    QString runnerCleanUpTrace() const;
    void runnerListMissing();
    void traceEnding() const;
    void traceNoNextList(bool marked) const;
    void traceErrorsAtEnd(int engine) const;
    void traceRunnerErrorReport() const;
    void traceOutcome(const OlderRunOutcome &outcome) const;
    // The runner's end for want of a connection: spent retries (both
    // engines), engines stopped (one engine's, another retry pending) or
    // the connection lost as the clean-up found it.
    void traceConnectionEnd(RunnerEndPaths::Path path, const QString &reason);
    void traceSuccess(const QString &line) const;
    void stopAndClean();
    void stopEngines();
    void cleanUp();
    // The run's outcome, as cleanUp decides it.
    // True when the run ends by its engines-stopped path (its files are
    // removed with a trace of their own).
    bool decideRunnerOutcome(const OlderRunOutcome::Run &r, OlderRunOutcome &outcome);
    void decideOutcome(const OlderRunOutcome::Run &r, OlderRunOutcome &outcome);
    bool engineRunning(int engine) const;
    bool bothStopped() const { return !engineRunning(0) && !engineRunning(1); }
    void tickSecond();
    void applyThrottle(bool force);
    void retry(int engine);
    // The retry lines of a runner run's logs at engine e's restart.
    void logRunnerRetry(int e);

    Setup mSetup;
    OlderEngineRun mRun;
    OlderEngineLists mLists;
    QString mFolder;
    std::array<Engine, 2> mEngines;
    int mListsOnTheFly = -1; // the last list handed to an engine
    std::array<int, 2> mStageOutputNumbers{-1, -1};
    // Files the set handed to another way (the small files' stage).
    qint64 mDivertedFiles = 0;
    enum class DeviceStage { None, Follows, Last } mDeviceStage = DeviceStage::None;
    bool mFollowsDriveRun = false;
    QList<int> mDealtEngines;  // by list number: the engine (0, 1) it was dealt to
    QSet<QString> mDeliveredToEngineOne; // small files' stage: files counted as engine one's
    qint64 mInSyncFiles = 0;   // fed as in sync (addInSync)
    qint64 mInSyncShown = 0;   // of them, counted done (fileInSync)
    qint64 mInSyncSinceMs = 0; // when the first of them came
    bool mFeedingDone = false;
    bool mEnded = false;
    bool mRetrySent = false; // a "Retry" went out and no progress has come since
    bool mCleanupCalled = false;
    // The throttle was told before the start.
    bool mThrottleTold = false;
    // A stop found the other engine still running: in its own end the
    // run's single outcome stands for the earlier end's.
    bool mOutcomeTakenEarlier = false;
    QStringList mUnreadableFolders;
    bool mRetriesExhausted = false;
    bool mRetriesSpentEnd = false;
    // A runner run was cleaned up at an engine's end because an engine had
    // spent its retries: later engine ends change nothing, and the clean-up
    // decides whether the connection failed.
    bool mCleanedUpForSpentRetries = false;
    bool mConnectionLostEnd = false;
    std::shared_ptr<RunnerQuota::UsedAtEngineEnds> mUsedQuota;
    // A runner run whose next list was gone has said so.
    bool mListMissingTold = false;
    bool mListLost = false; // an engine's list was gone before it was sent
    bool mJobEndElsewhere = false;
    // Lines of a normal end held until the outcome tells whether the job
    // ends here (see setJobEndTracedElsewhere).
    mutable QStringList mHeldEndLines;
    bool mHoldSuccess = false;
    mutable QString mHeldSuccess;
    bool mFirstStartPausing = false;
    QList<int> mHeldFirstStarts; // the engines whose first starts wait for the pause
    bool mStagePause = false;
    int mLastExitCode = 0;
    int mStarts = 0;
    // The proxy passwords handed to the utility runs, as files the run's
    // user can read, kept while the driver lives.
    std::vector<EngineSecretFile> mProxySecrets;
    qint64 mElapsedSeconds = 0;
    qint64 mPauseStartedMs = 0;
    QString mThrottleValue, mThrottleKey, mThrottleBeforePause;
    QString mCutOffAt;
    Timing::Timer *mReadTimer = nullptr;
    Timing::Timer *mSecondTimer = nullptr;
};

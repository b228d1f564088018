// The run's end, once no engine runs: the errors and unreadable folders
// go to the session log, the outcome is decided (a job runner's by its
// own end paths) and finished() tells it.
#include "older/OlderEngineDriver.h"
#include "older/OlderEngineDriverPrivate.h"

#include "older/RunnerEndPaths.h"
#include "platform/Timing.h"
#include "runner/RunnerRun.h"

#include <algorithm>
#include <utility>

using namespace OlderEngineDriverPrivate;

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
    bool enginesStopped = false;
    if (mSetup.jobRunner)
        enginesStopped = decideRunnerOutcome(r, outcome);
    else
        decideOutcome(r, outcome);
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
    if (enginesStopped)
        runnerStepTrace(QStringLiteral("After calling Delete process file called from processFinishedOfEngine in progress window closing part"));
    if (mSetup.jobRunner) {
        const QString exit =
            QStringLiteral("Cleanup Section Exit : backup type %1").arg(mSetup.kind == OlderEngineRun::Kind::LocalBackup ? 1 : 0);
        // The clean-up closes once the run's outcome is told, its counts
        // are logged and it signed off, however it ended: the run's end
        // writes this line after them. A stage whose job ends elsewhere
        // closes its own at once.
        if (mJobEndElsewhere || !RunnerRun::shared().setExitTrace(exit))
            HVBackupProgressLogger::progressLogger()->logDaemonTrace(exit, true);
    }
    emit finished(outcome);
}

// A job runner run's outcome, by the runner's own end paths.
bool OlderEngineDriver::decideRunnerOutcome(const OlderRunOutcome::Run &r, OlderRunOutcome &outcome)
{
    RunnerEndPaths::Facts facts;
    facts.restore = r.restore;
    facts.encryptionFailed = mRun.wrongEncryptionKey;
    facts.cutOffAt = mCutOffAt;
    facts.cancelled = mRun.cancelling;
    facts.underMaintenance = mRun.underMaintenance;
    facts.retries = mRun.retryCount;
    facts.retryLimit = mSetup.retry.limit;
    facts.retryPending = mRun.retryFlag[0] || mRun.retryFlag[1];
    facts.cleanedUpForSpentRetries = mCleanedUpForSpentRetries;
    facts.listMissing = mListMissingTold;
    facts.completion = r;
    const RunnerEndPaths::End end = RunnerEndPaths::decide(facts);
    trace(QStringLiteral("Run ends by its %1 path").arg(RunnerEndPaths::name(end.path)));
    if (end.path == RunnerEndPaths::Path::Cancel)
        runnerStepTrace(QStringLiteral("ProcessFinishedOfEngine : BackupCancel | AccountUnderMaintanance | firstTimeCancel"));
    else if (end.path == RunnerEndPaths::Path::CutOff)
        runnerStepTrace(QStringLiteral("ProcessFinishedOfEngine : CutoffBackup"));
    else if (end.path == RunnerEndPaths::Path::Completion) {
        runnerStepTrace(QStringLiteral("In  ( mIsBackupRunning )"));
        runnerStepTrace(QStringLiteral("Close Progress window.10"));
    } else if (end.path == RunnerEndPaths::Path::RetriesSpent || end.path == RunnerEndPaths::Path::EnginesStopped
               || end.path == RunnerEndPaths::Path::ConnectionLost)
        traceConnectionEnd(end.path, end.outcome.text);
    // A run the server refused for maintenance says so in the daemon's
    // trace, not only in the run's own files (its engines were stopped
    // for it, which is no cancel of the user's).
    if (mRun.underMaintenance)
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(QStringLiteral("Account is under maintenance"), true);
    // A backup stopped at its quota says so in the traces: with files
    // failed in the schedule's (its report follows), else in the daemon's.
    if (mRun.quotaExceeded && !r.restore && end.path != RunnerEndPaths::Path::Cancel && end.path != RunnerEndPaths::Path::CutOff) {
        const QString quota =
            QStringLiteral("You have exceeded the allocated quota limit. For further backups you have to upgrade your account.");
        if (mRun.failureCount >= 1 && mRun.filesConsidered >= 1) {
            runnerStepTrace(quota);
            runnerStepTrace(QStringLiteral("sendNotificationReports 115"));
        } else {
            HVBackupProgressLogger::progressLogger()->logDaemonTrace(quota, true);
        }
    }
    outcome = end.outcome;
    mRetriesSpentEnd = end.path == RunnerEndPaths::Path::RetriesSpent;
    mConnectionLostEnd = end.path == RunnerEndPaths::Path::ConnectionLost;
    return end.path == RunnerEndPaths::Path::EnginesStopped;
}

void OlderEngineDriver::traceConnectionEnd(RunnerEndPaths::Path path, const QString &reason)
{
    const bool stopped = path == RunnerEndPaths::Path::EnginesStopped;
    // A runner run that gave up on its connection says so at once, in the
    // daemon's session log and in its own, before its counts and its end
    // time; its traces mark the path it took, and the one that follows its
    // desktop notice is written once that notice is out.
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    // Engines stopped with a retry still pending: the retry was looked
    // for first, and none could be made.
    if (stopped)
        runnerStepTrace(QStringLiteral("ProcessFinishedOfEngine : Check for engines retry"));
    if (path == RunnerEndPaths::Path::ConnectionLost) {
        // The clean-up found a retry count at its limit and files unsent:
        // it tells the failure itself, and no trace follows its notice.
        runnerStepTrace(QStringLiteral("Entered error part. Retry count of both the engines have exceeded 10"));
        runnerStepTrace(QStringLiteral("Close Progress window.88"));
        runnerStepTrace(QStringLiteral("In  ( !mIsBackupCancel && mRetryCount >= 20  && mISProcessFailed && !mIsFectchFromServer)"));
        logger->logDaemonSession(reason, true);
        emit sessionLine(reason);
        return;
    }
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

// Any other run's outcome, from its facts, with its held end lines.
void OlderEngineDriver::decideOutcome(const OlderRunOutcome::Run &r, OlderRunOutcome &outcome)
{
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

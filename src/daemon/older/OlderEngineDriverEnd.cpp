// An engine's end: what its process left is read, then the run goes on
// with the engine's next list, tries the engine again after a failure,
// waits for the other engine or ends.
#include "older/OlderEngineDriver.h"
#include "older/OlderEngineDriverPrivate.h"

#include "older/RunnerEndPaths.h"
#include "older/RunnerEngineErrors.h"
#include "platform/ProcessStarts.h"
#include "platform/Timing.h"

#include <QFile>
#include <QProcess>

#include <csignal>
#include <optional>
#include <utility>

using namespace OlderEngineDriverPrivate;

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
    if (mRetriesExhausted || mCleanedUpForSpentRetries) {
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
        // A runner run stopped by its user, its account's maintenance or
        // quota, a refusal of its user or a restore location gone says so
        // at each engine's end, the other engine being stopped first; a
        // stop at the cut-off time has its own line.
        const bool cutOff = mRun.cancelling && !mCutOffAt.isEmpty();
        const bool told = mSetup.jobRunner
                          && ((mRun.cancelling && !cutOff) || mRun.underMaintenance || mRun.quotaExceeded || mRun.unauthorised
                              || mRun.criticalText == RunnerEngineErrors::locationGoneText());
        if (told)
            runnerStepTrace(QStringLiteral("ProcessFinishedOfEngine : IsBackupCancel"));
        // The end that finds no engine left cleans the run up and then
        // reads the run's state as any last end does: its lists all written,
        // the end path follows; still being written, it only signs off.
        const bool last = told && !engineRunning(1 - e);
        const bool listsDone = mFeedingDone;
        if (last && listsDone)
            runnerStepTrace(QStringLiteral("ProcessFinishedOfEngine : Engines not running & Enumeration completed"));
        endStoppedRun(e);
        if (last && !listsDone)
            runnerStepTrace(QStringLiteral("End of processFinishedOfEngine SolvaneDaemonController"));
        return;
    }
    const int other = 1 - e;
    if (mRun.retryFlag[e] && mRun.retryCount[e] <= mSetup.retry.retriedUpTo) {
        retryOrStopBoth(e, other);
        return;
    }
    traceEndFlags(e);
    if (!mRun.retryFlag[e]) {
        if (mListsOnTheFly + 1 < mLists.count() || mFeedingDone) {
            runnerStepTrace(QStringLiteral("ProcessFinishedOfEngine : Entered normal condition (No retry)"));
            runnerRetriesAfresh(e);
        }
        if (mListsOnTheFly + 1 < mLists.count()) {
            const int list = ++mListsOnTheFly;
            // The runner's schedule trace names each list an engine is
            // handed, and the hand-over itself.
            runnerStepTrace(QStringLiteral("continueBackupOrRestoreForEngine:%1").arg(path(listName(list))));
            if (moveListToEngine(list, e)) {
                runnerStepTrace(smallFilesList() ? QStringLiteral("ProcessFinishedOfEngine : processLoadSharingForEngine, LessThan3MB")
                                                 : QStringLiteral("ProcessFinishedOfEngine : processLoadSharingForEngine"));
                relaunchOnNextList(e);
                return;
            }
            traceNextListMissing(e, other);
        } else if (!mFeedingDone) {
            waitForNextList(e);
            return;
        }
    }
    if (runnerEndForSpentRetries(e, other))
        return;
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
        waitAtSmallFilesStage(e);
        return;
    }
    endOrLeaveToOther(otherBusy);
}

// A runner engine's end while an engine's retry mark is still set (its
// retries spent, or the other's still to come): both marked, the run is
// over once no engine works; one marked, an online backup to the storage
// or the deduplicating service ends as its connection failed once an
// engine has spent its retries and neither works. False when the end goes
// the common way.
bool OlderEngineDriver::runnerEndForSpentRetries(int e, int other)
{
    if (!mSetup.jobRunner || mSetup.smallFilesStage || mSetup.smallFilesStageFollows
        || !(mRun.retryFlag[0] || mRun.retryFlag[1]))
        return false;
    const bool otherBusy = engineRunning(other) || mEngines[other].heldRestart || mEngines[other].retryTimer->isActive();
    const int limit = mSetup.retry.retriedUpTo;
    const bool overLimit = mRun.retryCount[0] > limit || mRun.retryCount[1] > limit;
    if (mRun.retryFlag[0] && mRun.retryFlag[1]) {
        if (otherBusy || !mFeedingDone) {
            if (!otherBusy && overLimit) {
                trace(QStringLiteral("Calling clean up section because retryCountEngine has exceeded for either of the engines and "
                                     "enumeration is not completed yet"));
                mCleanedUpForSpentRetries = true;
                cleanUp();
            }
            runnerStepTrace(QStringLiteral("End of processFinishedOfEngine SolvaneDaemonController"));
            return true;
        }
        // The run's end path (spent retries, engines stopped) is chosen as
        // it is cleaned up.
        runnerStepTrace(QStringLiteral("ProcessFinishedOfEngine : Engines not running & Enumeration completed"));
        cleanUp();
        return true;
    }
    // The engine that spent its retries had no next list to take: the
    // other engine's end had the normal condition's line, so has this one.
    if (mRun.retryFlag[e] && (mListsOnTheFly + 1 < mLists.count() || mFeedingDone))
        runnerStepTrace(QStringLiteral("ProcessFinishedOfEngine : Entered normal condition (No retry)"));
    if (!mRun.isOnlineBackup() || mRun.userType == UserAccountType::Rsync || otherBusy || !overLimit)
        return false;
    const bool dedup = mRun.userType == UserAccountType::DedupBySettings || mRun.userType == UserAccountType::Dedup;
    runnerStepTrace(dedup ? QStringLiteral("CleanUpSection Normal 8 when one or both engines has exceeded count")
                          : QStringLiteral("CleanUpSection Normal 9 when one or both engines has exceeded count"));
    mCleanedUpForSpentRetries = true;
    cleanUp();
    return true;
}

// A run that cannot go on ends once both utilities are gone.
void OlderEngineDriver::endStoppedRun(int e)
{
    // Each engine's end after a stop asks for the outcome; the run ends
    // once both utilities are gone, so the second asking is the one the
    // trace names as already called.
    if (mSetup.utility && !mSetup.jobRunner && engineRunning(1 - e))
        mOutcomeTakenEarlier = true;
    if (mRun.cancelling && !mCutOffAt.isEmpty())
        runnerStepTrace(QStringLiteral("ProcessFinishedOfEngine : Cutoff occurred"));
    stopAndClean();
}

// An engine that failed is tried again after its wait, or, its retries
// spent, both engines stop and the run ends.
void OlderEngineDriver::retryOrStopBoth(int e, int other)
{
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
    mRetriesExhausted = true;
    stopAndClean();
}

// The run's state at the engine's end, in the trace of the utility's own
// words.
void OlderEngineDriver::traceEndFlags(int e) const
{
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
}

// The engine goes on with the next list it took.
void OlderEngineDriver::relaunchOnNextList(int e)
{
    if (storageTraces())
        trace(QStringLiteral("VornProcessLoadsharing %1 : %2")
                  .arg(mRun.isRestore() ? QStringLiteral("Restore") : QStringLiteral("Backup"),
                       smallFilesList() ? QStringLiteral("LessThan3MB") : QStringLiteral("Normal")));
    launch(e, true);
}

bool OlderEngineDriver::smallFilesList() const
{
    return mSetup.smallFilesStage || mDeviceStage == DeviceStage::Last;
}

// The next list was not there to take.
void OlderEngineDriver::traceNextListMissing(int e, int other)
{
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
}

// No next list yet while the set is still fed: the engine looks again
// a moment later.
void OlderEngineDriver::waitForNextList(int e)
{
    if (storageTraces())
        trace(QStringLiteral("Calling processFinishedOfEngine after 5 secs"));
    else if (mSetup.utility && !mSetup.jobRunner)
        trace(QStringLiteral("processFinishedOfEngine Afer Delay 5 - Enumeration in progress"));
    mEngines[e].recheckTimer->start(kNextListRecheckMs);
}

// The engine waits for the other before the small files' run.
void OlderEngineDriver::waitAtSmallFilesStage(int e)
{
    // The small files start once both engines are through their lists:
    // this one looks again until the other is.
    mEngines[e].atSmallFilesStage = true;
    if (storageTraces())
        trace(QStringLiteral("processFinishedOfEngine Afer Delay 5 - Enumeration in progress"));
    mEngines[e].recheckTimer->start(kNextListRecheckMs);
}

// Nothing more for this engine: the run ends here, or the other engine
// ends it.
void OlderEngineDriver::endOrLeaveToOther(bool otherBusy)
{
    if (!otherBusy) {
        if (storageTraces())
            traceEnding();
        runnerStepTrace(runnerCleanUpTrace());
        cleanUp();
    } else if (mSetup.jobRunner) {
        // The other engine ends the run. An end that had lists to go on with
        // leaves it without a line; one with no list, or with both engines
        // marked for a retry, signs off.
        if (mLists.count() == 0 || (mRun.retryFlag[0] && mRun.retryFlag[1]))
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

// Stopping the run: the engines are told to stop through the cancel file
// and ended when they do not; a cancel or a cut-off stops them.
#include "older/OlderEngineDriver.h"
#include "older/OlderEngineDriverPrivate.h"

#include "older/OlderEngineRetryState.h"
#include "platform/Timing.h"

#include <QProcess>

#include <csignal>

using namespace OlderEngineDriverPrivate;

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

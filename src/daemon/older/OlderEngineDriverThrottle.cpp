// A backup's bandwidth throttle (the account's preference, written when
// it changes), the elapsed time, and pause and resume, which hold the
// utility through its throttle file and the engines' processes.
#include "older/OlderEngineDriver.h"
#include "older/OlderEngineDriverPrivate.h"

#include "older/OlderOperationsLink.h"
#include "platform/Timing.h"

#include <QFile>

#include <csignal>
#include <utility>

using namespace OlderEngineDriverPrivate;

void OlderEngineDriver::initBandwidthThrottle()
{
    // Forcing writes the throttle file even when the preference equals what is remembered, so the
    // run starts from a known value.
    applyThrottle(true);
    mThrottleTold = true;
}

void OlderEngineDriver::tickSecond()
{
    mElapsedSeconds = (Timing::monotonicMs() - mRun.clockStart()) / 1000;
    if (!mRun.isRestore())
        applyThrottle(false);
}

void OlderEngineDriver::applyThrottle(bool force)
{
    // While paused the throttle file holds "-1", which a write here would replace. The remembered
    // key and value stay as they were too, so a preference changed during the pause is noticed by
    // the first tick after the resume.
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
    // Asking for the state already held does nothing. A second pause would otherwise read back its
    // own "-1" as the value to restore and start the pause clock anew.
    if (mEnded || on == mRun.paused)
        return;
    const qint64 now = Timing::monotonicMs();
    if (on) {
        mPauseStartedMs = now;
        QFile file(path(throttleFileOf(0, mSetup.jobRunner)));
        // Read before "-1" is written below. If the file cannot be opened or is blank, the last
        // applied value stands in, and "100" when there is none.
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
    // The old value is back in the file before SIGCONT, so an engine that wakes does not find "-1"
    // there.
    writeThrottle(mThrottleBeforePause.toUtf8());
    mRun.paused = false;
    // Pauses add up: one of 5 s and one of 10 s leave 15000 here.
    mRun.pausedMs += now - mPauseStartedMs;
    for (int e = 0; e < 2; ++e) {
        signalEngine(e, SIGCONT);
        // The mark is cleared as it is read, so a restart held during the pause is launched once.
        // stopEngines clears it too, which keeps a stopped run from launching here.
        if (std::exchange(mEngines[e].heldRestart, false))
            launch(e, true);
    }
}

#include "runner/RunnerBatteryWatch.h"

#include "platform/Timing.h"
#include "runner/RunnerPollRefusal.h"
#include "scheduler/SolvaneSchedulerController.h"

void RunnerBatteryWatch::begin(Run run, std::function<void()> stop)
{
    QMutexLocker lock(&mMutex);
    mRun = std::move(run);
    mStop = std::move(stop);
    mStopped = false;
    mLastLow = false;
    mLastLook = 0;
}

void RunnerBatteryWatch::end()
{
    QMutexLocker lock(&mMutex);
    mRun.reset();
    mStop = nullptr;
}

bool RunnerBatteryWatch::low()
{
    QMutexLocker lock(&mMutex);
    if (!mRun)
        return false;
    const qint64 now = Timing::monotonicMs();
    if (mLastLook != 0 && now - mLastLook < 250)
        return mLastLow;
    mLastLook = now;
    const RunnerPollRefusal::Inputs in = RunnerPollRefusal::inputsFor(mRun->home, mRun->profile, mRun->account);
    mLastLow = SolvaneSchedulerController::batteryRuleSkips(mRun->record, in.userDefaults, in.battery);
    if (mLastLow && !mStopped) {
        mStopped = true;
        if (mStop)
            mStop();
    }
    return mLastLow;
}

/*
 * Judges a watched run's battery against a cached read of the account's defaults and stops the run
 * once when it is low. begin arms the watch and starts a first read, low answers from the last
 * finished read and then asks for the next, and end disarms it. mMutex guards the run's state;
 * Defaults has its own mutex because a worker fills it.
 */
#include "runner/RunnerBatteryWatch.h"

#include "foundation/ProfileFileReads.h"
#include "platform/Processes.h"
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
    // A fresh object for each run: a worker still reading for an earlier run holds its own pointer
    // and fills the old object, so its value cannot reach this run.
    mDefaults = std::make_shared<Defaults>();
    mOwner = Processes::uidForUserName(mRun->profile);
    readDefaults();
}

// Called with mMutex held.
void RunnerBatteryWatch::readDefaults()
{
    if (!mRun || !mOwner || !mDefaults)
        return;
    {
        QMutexLocker lock(&mDefaults->mutex);
        if (mDefaults->reading)
            return;
        mDefaults->reading = true;
    }
    const std::shared_ptr<Defaults> defaults = mDefaults;
    const bool started = ProfileFileReads::detail::startCounted(
        *mOwner, [defaults, profile = mRun->profile, account = mRun->account] {
            QVariantMap value = RunnerPollRefusal::batterySettingsFor(profile, account);
            QMutexLocker lock(&defaults->mutex);
            defaults->value = std::move(value);
            defaults->reading = false;
        });
    if (!started) {
        // The uid's reads are at their bound: the next look asks again.
        QMutexLocker lock(&mDefaults->mutex);
        mDefaults->reading = false;
    }
}

void RunnerBatteryWatch::end()
{
    QMutexLocker lock(&mMutex);
    mRun.reset();
    mStop = nullptr;
    mDefaults.reset();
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
    std::optional<QVariantMap> defaults;
    {
        QMutexLocker read(&mDefaults->mutex);
        defaults = mDefaults->value;
    }
    readDefaults();
    mLastLow = defaults
               && SolvaneSchedulerController::batteryRuleSkips(mRun->record, *defaults,
                                                               SolvaneSchedulerController::getBatteryStatusDetails());
    if (mLastLow && !mStopped) {
        // Set first, so later looks do not stop the run again. The callback runs with mMutex held
        // and must not call begin, end or low on this thread.
        mStopped = true;
        if (mStop)
            mStop();
    }
    return mLastLow;
}

/*
 * Counts timer timeouts and hands the new count, as text, to the function given to start().
 */
#include "ElapsedTimeTick.h"

#include "utility/HVUtility.h"

#include <algorithm>

ElapsedTimeTick::ElapsedTimeTick(QObject *parent) : QObject(parent), mTimer(this)
{
    mTimer.setInterval(kIntervalMs);
    connect(&mTimer, &Timing::Timer::timeout, this, [this] {
        // Counts timeouts, not clock time.
        ++mSeconds;
        if (mTick)
            mTick(text(mSeconds));
    });
}

void ElapsedTimeTick::start(std::function<void(const QString &)> tick)
{
    mTick = std::move(tick);
    mSeconds = 0;
    mTimer.start();
}

void ElapsedTimeTick::stop()
{
    mTimer.stop();
    mTick = nullptr;
}

QString ElapsedTimeTick::text(qint64 s)
{
    s = std::max<qint64>(0, s);
    // 3725 seconds split into 1, 2 and 5.
    return HVUtility::timeDisplayFormatHour(s / 3600, s % 3600 / 60, s % 60);
}

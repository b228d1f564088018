#pragma once
// Waits of the remote-management threads: on the timing layer, in short
// slices, so that a stop flag ends every wait within a slice.
#include "platform/Timing.h"

#include <QtGlobal>

#include <algorithm>
#include <atomic>

namespace SessionWait {

constexpr qint64 kSliceMs = 200;

// True when the flag was set before the time was up.
inline bool waitUnlessStopped(const std::atomic<bool> &stop, qint64 ms)
{
    while (ms > 0) {
        if (stop.load())
            return true;
        const qint64 step = std::min(ms, kSliceMs);
        Timing::sleepMs(step);
        ms -= step;
    }
    return stop.load();
}

} // namespace SessionWait

#pragma once
// What the schedule progress window needs of the monitor: the progress
// model it draws, word of each change of it, and where its buttons, its
// bandwidth control and its closing go. The central controller is the
// host; the window never includes it.
#include "monitor/schedules/ScheduleProgressModel.h"

#include <functional>

class QObject;

namespace monitor {

class ScheduleProgressHost {
public:
    virtual ~ScheduleProgressHost() = default;
    virtual const ScheduleProgressModel &progress() const = 0;
    virtual bool isSchedulePaused() const = 0;
    // 1 pause, any other resume.
    virtual void SCpauseresume(int senderTag) = 0;
    virtual void SCstop() = 0;
    virtual void scbandwidthThrottleVaclueChange(int percent) = 0;
    // The user closed the window.
    virtual void progressWindowClosed() = 0;
    // changed runs on every change of the progress model while context lives.
    virtual void followProgress(QObject *context, std::function<void()> changed) = 0;
};

} // namespace monitor

#pragma once
// What the account side's start checks and status note need of the
// monitor: the schedules, whether a scheduled job is shown running, and
// the desktop notification. The central controller is the host; the
// account rooms never include it.
#include <QVariantMap>

namespace monitor {

class SolvaneSchedulerController;

class MonitorAccountHost {
public:
    virtual ~MonitorAccountHost() = default;
    virtual SolvaneSchedulerController &scheduler() = 0;
    // A scheduled job of this monitor's profile is shown running.
    virtual bool scheduleBackupRunning() const = 0;
    // statusRequest: the account status note's layout.
    virtual void displayDesktopNotification(const QVariantMap &details, bool statusRequest) = 0;
};

} // namespace monitor

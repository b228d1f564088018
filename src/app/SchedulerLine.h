#pragma once
// The sidebar's scheduler line without its widgets: the heading's tooltip,
// what a click on the line does, the schedule the line shows, and the
// "Enable all scheduled jobs" answer.
#include "model/SolvaneScheduleItem.h"

#include <QString>

#include <optional>

namespace SchedulerLine {

// The tooltip of a heading for the schedule's user; empty without a
// schedule or for a heading that names no scheduled run.
QString headingTooltip(const QString &heading, const std::optional<QString> &scheduleUser);

enum class Click {
    UpgradeAlert,         // a mobile-only plan with the computer backup type: only the alert
    ToggleEnablePopup,    // all jobs disabled: the pop-up opens or closes, then the tab
    ShowSchedulerProgress, // a scheduled run shows: the monitor's progress window, then the tab
    OpenTab,              // the Scheduler tab
};
struct ClickState {
    QString planType;       // "MobileOnly", ...
    ScheduleBackupType backupTypeTag = ScheduleBackupType::Online; // the scheduler's selected backup type
    QString heading;
    QString text;
    bool noInteractiveRun = true; // no backup, local backup or restore started by hand runs
};
Click onClick(const ClickState &state);

// The first schedule of the archive shown at that time for the user: the
// records stored under "<user>: <console>" (or the name itself when it
// already holds ": ") and under the plain name, in archive order.
std::optional<SolvaneScheduleItem> scheduleForTime(const QString &archivePath, const QString &timeText,
                                                   const QString &userName, const QString &consoleUser);

// Writes "1" to the scheduler status file: the scheduler enables every
// scheduled job when it reads it.
bool enableAllScheduledJobs();

} // namespace SchedulerLine

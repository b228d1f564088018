#pragma once
// Notices between the daemon and the monitor.
//
// "UpdateLoginItem" (46, the daemon's): the monitor sets its start with the
//   session again; no keys.
// "FDAMessage" (48): a client's "profileName" and "solvaneUserName"; the
//   daemon's answer says "IsDaemonFullDiskAccess" "YES" or "NO".
// "ShowProgressForScheduledJob" (52, the monitor's): "profileName",
//   "solvaneUserName" and "show", a boolean: the progress of scheduled jobs
//   is shown from now on, or no more. A "show" that is not a boolean is
//   kept as it came (show() is then empty): the daemon ignores the request
//   with a trace line.
// "ShowSchedulerProgress" (53, the daemon's): the monitor opens its schedule
//   progress window; no keys.
// "SchedulerProgressFlag" (54): the monitor's "profileName" and
//   "solvaneUserName"; the daemon's answer adds "written", a boolean: the
//   scheduler-progress flag reads "1" now, or could not be raised (no job
//   of the account runs, or the file could not be written).
// "6000" (6000, the monitor's): the sync was paused or resumed from the
//   monitor's menu; its data is "" and nothing of it is read.
#include "protocol/ChannelRecordKeys.h"

#include <optional>

using UpdateLoginItemMessage = ChannelNoKeysRecord<ChannelMessageType::UpdateLoginItem>;

struct FDAMessageMessage {
    std::optional<QString> profileName; // "profileName"
    std::optional<QString> solvaneUserName; // "solvaneUserName"
    std::optional<QString> isDaemonFullDiskAccess; // "IsDaemonFullDiskAccess", "YES" or "NO"
    SOLVANE_CHANNEL_RECORD(FDAMessageMessage, "FDAMessage");
};

struct ShowProgressForScheduledJobMessage {
    QString profileName; // "profileName"
    QString solvaneUserName; // "solvaneUserName"
    std::optional<bool> show; // "show"; empty when it is not a boolean (kept in extra as it came)
    SOLVANE_CHANNEL_RECORD(ShowProgressForScheduledJobMessage, "ShowProgressForScheduledJob");
};

using ShowSchedulerProgressMessage = ChannelNoKeysRecord<ChannelMessageType::ShowSchedulerProgress>;

using SyncPauseChangedMessage = ChannelValueRecord<ChannelMessageType::SyncPauseChanged>;

struct SchedulerProgressFlagMessage {
    QString profileName; // "profileName"
    QString solvaneUserName; // "solvaneUserName"
    std::optional<bool> written; // "written", the daemon's answer only
    SOLVANE_CHANNEL_RECORD(SchedulerProgressFlagMessage, "SchedulerProgressFlag");
};

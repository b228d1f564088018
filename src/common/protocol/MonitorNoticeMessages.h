#pragma once
// The notices the daemon sends the monitors (a desktop notice, the tool
// tip, the scheduled run's state, the pause and resume of the schedule,
// the permission grant, a running operation's log line, the profile ->
// account map, what to open), and the types the daemon hears but does
// nothing with (OpenDesktopNotification, which every unknown name maps to,
// SetResumeState and FullDiskAccess from a client).
#include "protocol/ChannelRecordKeys.h"

using OpenDesktopNotificationMessage = ChannelValueRecord<ChannelMessageType::OpenDesktopNotification>;
// A web address or an open command naming one, in quotes.
using OpenWindowforUpgradeMessage = ChannelTextRecord<ChannelMessageType::OpenWindowforUpgrade>;
// An open command naming a file, in quotes.
using OpenWindowToViewFileMessage = ChannelTextRecord<ChannelMessageType::OpenWindowToViewFile>;
// "" from the daemon; a monitor pauses its schedule.
using SetPauseStateMessage = ChannelTextRecord<ChannelMessageType::SetPauseState>;
// "" from the daemon, who alone sends it.
using SetPermissonMessage = ChannelValueRecord<ChannelMessageType::SetPermisson>;
// Nobody sends it; the daemon does nothing with it on this platform.
using FullDiskAccessMessage = ChannelValueRecord<ChannelMessageType::FullDiskAccess>;

// A desktop notice of a scheduled run, a refused run or a reminder: what
// the monitor's notice window shows.
struct ShowDesktopNotificationMessage {
    std::optional<QString> Username;
    std::optional<QString> UsedQuota;
    std::optional<QString> TotalQuota;
    std::optional<QString> PercentageQuota;
    std::optional<QString> AccountType; // "Business", "Personal"
    std::optional<QString> SuccessCount;
    std::optional<QString> SyncFileCount;
    std::optional<QString> TotalCount;
    std::optional<QString> FailureCount;
    std::optional<QString> SessionLogPath;
    std::optional<QString> NextScheduledItem;
    std::optional<QString> ErrorMessage;
    std::optional<QString> ScheduledType; // "Restore", "Backup"
    std::optional<bool> isLocalBackup;
    std::optional<bool> ShowDisableOption;
    std::optional<qint64> shouldDisplayUpgrade;
    SOLVANE_CHANNEL_RECORD(ShowDesktopNotificationMessage, "ShowDesktopNotification");
};

struct SetToolTipMessage {
    std::optional<QString> message;
    SOLVANE_CHANNEL_RECORD(SetToolTipMessage, "SetToolTip");
};

// "message" "Start" or "Terminate".
struct ScheduledBackupStatusMessage {
    std::optional<QString> message;
    SOLVANE_CHANNEL_RECORD(ScheduledBackupStatusMessage, "ScheduledBackupStatus");
};

// {"message": ""} from the daemon; a monitor resumes its schedule.
struct SetResumeStateMessage {
    std::optional<QString> message;
    SOLVANE_CHANNEL_RECORD(SetResumeStateMessage, "SetResumeState");
};

// A running or finished operation's line in the monitor's log viewer.
struct InProgressLogMessage {
    std::optional<QString> OperationCode;
    std::optional<QString> opType;
    std::optional<QString> Status;
    std::optional<QString> TotalFileCount;
    std::optional<QString> SyncFileCount;
    std::optional<QString> logfile;
    std::optional<QString> StartTime;
    std::optional<QString> logFilePath;
    std::optional<QString> duration;
    std::optional<QString> username;
    SOLVANE_CHANNEL_RECORD(InProgressLogMessage, "InProgressLog");

    // The day a session log's name starts with ("MM-dd-yyyy" of
    // "MM-dd-yyyy-HH-mm-ss"), as "logfile" names it; "" for another name.
    static QString dayOfSessionLog(const QString &sessionLogPath);
};

// The whole profile -> account map (each value the account's name).
struct ResetProfileUserMessage {
    QMap<QString, QString> accounts;
    SOLVANE_CHANNEL_RECORD(ResetProfileUserMessage, "ResetProfileUser");
};

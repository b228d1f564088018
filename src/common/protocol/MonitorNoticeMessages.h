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
    std::optional<QString> AccountType; // "Business", "Personal"
    std::optional<QString> SessionLogPath;
    std::optional<QString> NextScheduledItem;
    std::optional<QString> ErrorMessage;
    // What a run that did not fail says of its end in place of the next
    // scheduled job (a run stopped at its cut-off time after its set was
    // cut to the free quota).
    std::optional<QString> StatusMessage;
    std::optional<QString> ScheduledType; // "Restore", "Backup"
    // The figures and flags, kept as sent: the daemon writes the figures
    // as texts ("7", "1 GB") and the flags as booleans or 0, and the notice
    // window reads a number or a text alike.
    std::optional<QVariant> UsedQuota;
    std::optional<QVariant> TotalQuota;
    std::optional<QVariant> PercentageQuota;
    std::optional<QVariant> SuccessCount;
    std::optional<QVariant> SyncFileCount;
    std::optional<QVariant> TotalCount;
    std::optional<QVariant> FailureCount;
    std::optional<QVariant> isLocalBackup;
    std::optional<QVariant> ShowDisableOption;
    std::optional<QVariant> shouldDisplayUpgrade;
    SOLVANE_CHANNEL_RECORD(ShowDesktopNotificationMessage, "ShowDesktopNotification");
};

using SetToolTipMessage = ChannelMessageTextRecord<ChannelMessageType::SetToolTip>;

// "message" "Start" or "Terminate".
using ScheduledBackupStatusMessage = ChannelMessageTextRecord<ChannelMessageType::ScheduledBackupStatus>;

// {"message": ""} from the daemon; a monitor resumes its schedule. A
// frame whose data is a bare text resumes it too: that text is held here
// (and then nothing else is).
struct SetResumeStateMessage {
    std::optional<QString> message;
    std::optional<QString> notice;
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

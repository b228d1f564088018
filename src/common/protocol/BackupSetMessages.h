#pragma once
// The backup set's and the delayed start's messages to the daemon.
//
// "FireBackupTimer" (33, from root only): arms the delayed backup start of
//   "profileName" and "userName"; "isCDP" when continuous protection asked.
// "BackupSetChanged" (34): the set of "Profile" and "UserName" changed;
//   "ChangeType" "Online" or "Local" when the application names the set
//   (remote management names none).
// "ResetBackupStatus" (35, from root only): every file of the "Profile"'s
//   online set is to be backed up again for "UserName".
#include "protocol/ChannelRecordKeys.h"

#include <optional>

struct FireBackupTimerMessage {
    std::optional<QString> profileName; // "profileName"
    std::optional<QString> userName; // "userName"
    std::optional<bool> isCDP; // "isCDP"
    SOLVANE_CHANNEL_RECORD(FireBackupTimerMessage, "FireBackupTimer");
};

struct BackupSetChangedMessage {
    QString profile; // "Profile"
    QString userName; // "UserName"
    std::optional<QString> changeType; // "ChangeType", "Online" or "Local"
    SOLVANE_CHANNEL_RECORD(BackupSetChangedMessage, "BackupSetChanged");
};

using ResetBackupStatusMessage = ChannelAccountRecord<ChannelMessageType::ResetBackupStatus>;

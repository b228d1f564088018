#pragma once
// Messages that end an account's work at a profile, or make its local
// catalogue anew.
//
// "LocalReIndexing" (43): the application rebuilt the catalogue "DBPath"
//   of "UserName" ("Profile", "mpcName").
// "StopAllChannel" (44): remote management's channels of "UserName" stop
//   ("Profile").
// "logoutOnMachineDelete" (45, the daemon's): the computer of "UserName" was
//   deleted; the application of "Profile" signs out.
// "MachineDelete" (49): the application deleted the computer of
//   "solvaneUserName".
// "StopSync" (50): the sync of "solvaneUserName" at "profileName" stops.
#include "protocol/ChannelRecordKeys.h"

#include <optional>

struct LocalReIndexingMessage {
    QString profile; // "Profile"
    QString mpcName; // "mpcName"
    QString userName; // "UserName"
    QString dbPath; // "DBPath"
    SOLVANE_CHANNEL_RECORD(LocalReIndexingMessage, "LocalReIndexing");
};

using StopAllChannelMessage = ChannelAccountRecord<ChannelMessageType::StopAllChannel>;

using LogoutOnMachineDeleteMessage = ChannelAccountRecord<ChannelMessageType::logoutOnMachineDelete>;

struct MachineDeleteMessage {
    QString solvaneUserName; // "solvaneUserName"
    SOLVANE_CHANNEL_RECORD(MachineDeleteMessage, "MachineDelete");
};

struct StopSyncMessage {
    QString solvaneUserName; // "solvaneUserName"
    QString profileName; // "profileName"
    SOLVANE_CHANNEL_RECORD(StopSyncMessage, "StopSync");
};

#pragma once
// The archive cleanup's requests from the application to the daemon.
//
// "ArchiveCleanup" (32): a storage-service account's cleanup.
//   "Profile", "UserName", "state": "start" (with "selectiveCleanup", the
//   chosen paths, when the user chose some) or "deleted" (with "filePath",
//   the report of one deletion).
// "RecreateArchiveCleanupDB" (42): the cleanup table is built anew.
//   "ProfileName", "UserName", "isDedup" (a boolean) and, for an account
//   that does not deduplicate, "MPCName" (its computer folder).
#include "protocol/ChannelRecordKeys.h"

#include <optional>

struct ArchiveCleanupMessage {
    QString profile;                             // "Profile"
    QString userName;                            // "UserName"
    QString state;                               // "state": "start" or "deleted"
    std::optional<QStringList> selectiveCleanup; // "selectiveCleanup"
    std::optional<QString> filePath;             // "filePath"
    SOLVANE_CHANNEL_RECORD(ArchiveCleanupMessage, "ArchiveCleanup");
};

struct RecreateArchiveCleanupDBMessage {
    QString profileName;           // "ProfileName"
    QString userName;              // "UserName"
    bool isDedup = false;          // "isDedup"
    std::optional<QString> mpcName; // "MPCName", written for an account that does not deduplicate
    SOLVANE_CHANNEL_RECORD(RecreateArchiveCleanupDBMessage, "RecreateArchiveCleanupDB");
};

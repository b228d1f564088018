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
#include "protocol/ChannelRecord.h"

#include <optional>

struct ArchiveCleanupMessage {
    QString profile;                             // "Profile"
    QString userName;                            // "UserName"
    QString state;                               // "state": "start" or "deleted"
    std::optional<QStringList> selectiveCleanup; // "selectiveCleanup"
    std::optional<QString> filePath;             // "filePath"
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("ArchiveCleanup"); }
    static std::optional<ArchiveCleanupMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<ArchiveCleanupMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<ArchiveCleanupMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const ArchiveCleanupMessage &) const = default;
};

struct RecreateArchiveCleanupDBMessage {
    QString profileName;           // "ProfileName"
    QString userName;              // "UserName"
    bool isDedup = false;          // "isDedup"
    std::optional<QString> mpcName; // "MPCName", written for an account that does not deduplicate
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("RecreateArchiveCleanupDB"); }
    static std::optional<RecreateArchiveCleanupDBMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<RecreateArchiveCleanupDBMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<RecreateArchiveCleanupDBMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const RecreateArchiveCleanupDBMessage &) const = default;
};

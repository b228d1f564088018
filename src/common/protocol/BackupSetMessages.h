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
#include "protocol/ChannelRecord.h"

#include <optional>

struct FireBackupTimerMessage {
    std::optional<QString> profileName; // "profileName"
    std::optional<QString> userName; // "userName"
    std::optional<bool> isCDP; // "isCDP"
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("FireBackupTimer"); }
    static std::optional<FireBackupTimerMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<FireBackupTimerMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<FireBackupTimerMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const FireBackupTimerMessage &) const = default;
};

struct BackupSetChangedMessage {
    QString profile; // "Profile"
    QString userName; // "UserName"
    std::optional<QString> changeType; // "ChangeType", "Online" or "Local"
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("BackupSetChanged"); }
    static std::optional<BackupSetChangedMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<BackupSetChangedMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<BackupSetChangedMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const BackupSetChangedMessage &) const = default;
};

struct ResetBackupStatusMessage {
    QString profile; // "Profile"
    QString userName; // "UserName"
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("ResetBackupStatus"); }
    static std::optional<ResetBackupStatusMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<ResetBackupStatusMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<ResetBackupStatusMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const ResetBackupStatusMessage &) const = default;
};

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
#include "protocol/ChannelRecord.h"

#include <optional>

struct LocalReIndexingMessage {
    QString profile; // "Profile"
    QString mpcName; // "mpcName"
    QString userName; // "UserName"
    QString dbPath; // "DBPath"
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("LocalReIndexing"); }
    static std::optional<LocalReIndexingMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<LocalReIndexingMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<LocalReIndexingMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const LocalReIndexingMessage &) const = default;
};

struct StopAllChannelMessage {
    QString profile; // "Profile"
    QString userName; // "UserName"
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("StopAllChannel"); }
    static std::optional<StopAllChannelMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<StopAllChannelMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<StopAllChannelMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const StopAllChannelMessage &) const = default;
};

struct LogoutOnMachineDeleteMessage {
    QString userName; // "UserName"
    QString profile; // "Profile"
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("logoutOnMachineDelete"); }
    static std::optional<LogoutOnMachineDeleteMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<LogoutOnMachineDeleteMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<LogoutOnMachineDeleteMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const LogoutOnMachineDeleteMessage &) const = default;
};

struct MachineDeleteMessage {
    QString solvaneUserName; // "solvaneUserName"
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("MachineDelete"); }
    static std::optional<MachineDeleteMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<MachineDeleteMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<MachineDeleteMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const MachineDeleteMessage &) const = default;
};

struct StopSyncMessage {
    QString solvaneUserName; // "solvaneUserName"
    QString profileName; // "profileName"
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("StopSync"); }
    static std::optional<StopSyncMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<StopSyncMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<StopSyncMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const StopSyncMessage &) const = default;
};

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
#include "protocol/ChannelRecord.h"

#include <optional>

struct UpdateLoginItemMessage {
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("UpdateLoginItem"); }
    static std::optional<UpdateLoginItemMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<UpdateLoginItemMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<UpdateLoginItemMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const UpdateLoginItemMessage &) const = default;
};

struct FDAMessageMessage {
    std::optional<QString> profileName; // "profileName"
    std::optional<QString> solvaneUserName; // "solvaneUserName"
    std::optional<QString> isDaemonFullDiskAccess; // "IsDaemonFullDiskAccess", "YES" or "NO"
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("FDAMessage"); }
    static std::optional<FDAMessageMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<FDAMessageMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<FDAMessageMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const FDAMessageMessage &) const = default;
};

struct ShowProgressForScheduledJobMessage {
    QString profileName; // "profileName"
    QString solvaneUserName; // "solvaneUserName"
    std::optional<bool> show; // "show"; empty when it is not a boolean (kept in extra as it came)
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("ShowProgressForScheduledJob"); }
    static std::optional<ShowProgressForScheduledJobMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<ShowProgressForScheduledJobMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<ShowProgressForScheduledJobMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const ShowProgressForScheduledJobMessage &) const = default;
};

struct ShowSchedulerProgressMessage {
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("ShowSchedulerProgress"); }
    static std::optional<ShowSchedulerProgressMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<ShowSchedulerProgressMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<ShowSchedulerProgressMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const ShowSchedulerProgressMessage &) const = default;
};

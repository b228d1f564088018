#pragma once
// The backup set's sizes and the local drive's usage.
//
// "StopSizeCalculation" (40) and "CalculateSize" (41): "profileName",
//   "solvaneUserName" and "userType" (1 for a deduplicating account, else 0).
// "LocalDriveUsedSpace" (51): the application asks with "profileName" and
//   "solvaneUserName"; the daemon answers with the same type, the same
//   names, "Status" ("Success", "Unchanged" or "Failure") and "ErrorMssg"
//   when it has a note.
#include "protocol/ChannelRecord.h"

#include <optional>

struct StopSizeCalculationMessage {
    QString profileName; // "profileName"
    QString solvaneUserName; // "solvaneUserName"
    qint64 userType = 0; // "userType"
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("StopSizeCalculation"); }
    static std::optional<StopSizeCalculationMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<StopSizeCalculationMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<StopSizeCalculationMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const StopSizeCalculationMessage &) const = default;
};

struct CalculateSizeMessage {
    QString profileName; // "profileName"
    QString solvaneUserName; // "solvaneUserName"
    qint64 userType = 0; // "userType"
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("CalculateSize"); }
    static std::optional<CalculateSizeMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<CalculateSizeMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<CalculateSizeMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const CalculateSizeMessage &) const = default;
};

struct LocalDriveUsedSpaceMessage {
    QString profileName; // "profileName"
    QString solvaneUserName; // "solvaneUserName"
    std::optional<QString> status; // "Status", the answer's
    std::optional<QString> errorMssg; // "ErrorMssg", the answer's note
    QVariantMap extra;

    static QString messageType() { return QStringLiteral("LocalDriveUsedSpace"); }
    static std::optional<LocalDriveUsedSpaceMessage> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<LocalDriveUsedSpaceMessage> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<LocalDriveUsedSpaceMessage>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const LocalDriveUsedSpaceMessage &) const = default;
};

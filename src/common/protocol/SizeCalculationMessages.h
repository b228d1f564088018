#pragma once
// The backup set's sizes and the local drive's usage.
//
// "StopSizeCalculation" (40) and "CalculateSize" (41): "profileName",
//   "solvaneUserName" and "userType" (1 for a deduplicating account, else 0).
// "LocalDriveUsedSpace" (51): the application asks with "profileName" and
//   "solvaneUserName"; the daemon answers with the same type, the same
//   names, "Status" ("Success", "Unchanged" or "Failure") and "ErrorMssg"
//   when it has a note.
#include "protocol/ChannelRecordKeys.h"

#include <optional>

// "StopSizeCalculation" and "CalculateSize": the same three keys, always
// written.
template <ChannelMessageType Type>
struct ChannelSizeCalculationRecord {
    QString profileName;     // "profileName"
    QString solvaneUserName; // "solvaneUserName"
    qint64 userType = 0;     // "userType"
    SOLVANE_CHANNEL_RECORD_TEMPLATE(ChannelSizeCalculationRecord);
    static std::optional<ChannelSizeCalculationRecord> fromData(const QVariant &data, QString *why = nullptr)
    {
        ChannelDataReader r(data);
        ChannelSizeCalculationRecord m;
        m.profileName = r.text(QStringLiteral("profileName"));
        m.solvaneUserName = r.text(QStringLiteral("solvaneUserName"));
        m.userType = r.integer(QStringLiteral("userType"));
        return ChannelRecordKeys::finished(std::move(m), r, why);
    }
    QVariant toData() const
    {
        QVariantMap data = extra;
        data.insert(QStringLiteral("profileName"), profileName);
        data.insert(QStringLiteral("solvaneUserName"), solvaneUserName);
        data.insert(QStringLiteral("userType"), userType);
        return data;
    }
};

using StopSizeCalculationMessage = ChannelSizeCalculationRecord<ChannelMessageType::StopSizeCalculation>;
using CalculateSizeMessage = ChannelSizeCalculationRecord<ChannelMessageType::CalculateSize>;

struct LocalDriveUsedSpaceMessage {
    QString profileName; // "profileName"
    QString solvaneUserName; // "solvaneUserName"
    std::optional<QString> status; // "Status", the answer's
    std::optional<QString> errorMssg; // "ErrorMssg", the answer's note
    SOLVANE_CHANNEL_RECORD(LocalDriveUsedSpaceMessage, "LocalDriveUsedSpace");
};

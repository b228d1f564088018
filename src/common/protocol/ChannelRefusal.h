#pragma once
// ChannelRefusal: the daemon's answer to a frame it would not take (the
// peer check refused it, or it could not be read), sent on the connection
// the frame came in on, so that the sending program hears it:
//
//   "type"  "ChannelMessageRefused"
//   "data"  {"refusedType": the refused frame's "type",
//            "reason":      why, as the daemon traced it,
//            and, when a stop, pause or resume met no running operation:
//            "unmatchedAction": its "actionType" (1 pause, 2 resume, 3 stop),
//            "operationType", "operationDetailedType": the operation it named}
//
// The application and the monitor decode it where frames enter them and
// show or trace it as a fault: a notice the daemon refused never passes in
// silence; a control that met no run is the one they take quietly, since
// what it asked for (no run going) is already so.
#include "protocol/ChannelRecord.h"
#include "protocol/CoreOperationRequest.h"

#include <optional>

// A stop, pause or resume that found no operation of its kind running.
struct UnmatchedControl {
    CoreOperationActionType action = CoreOperationActionType::EStopAction;
    CoreOperationType operationType = CoreOperationType::OnlineBackup;
    CoreOperationDetailedType detailedType = CoreOperationDetailedType::OnlineBackupOp;
    bool operator==(const UnmatchedControl &) const = default;
};

struct ChannelRefusal {
    QString refusedType; // "refusedType"
    QString reason;      // "reason"
    std::optional<UnmatchedControl> unmatched;
    QVariantMap extra;

    static QString messageType();
    // Both keys must be texts; an "unmatchedAction" must be a pause, resume
    // or stop naming an operation and detailed type in their ranges.
    static std::optional<ChannelRefusal> fromData(const QVariant &data, QString *why = nullptr);
    QVariant toData() const;
    static std::optional<ChannelRefusal> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<ChannelRefusal>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    // The record of a frame of messageType() with text fields; nullopt for
    // any other frame (fromFrame without the reason).
    static std::optional<ChannelRefusal> decode(const QJsonObject &frame) { return fromFrame(frame); }
};

#pragma once
// ChannelRefusal: the daemon's answer to a frame it would not take (the
// peer check refused it, or it could not be read), sent on the connection
// the frame came in on, so that the sending program hears it:
//
//   "type"  "ChannelMessageRefused"
//   "data"  {"refusedType": the refused frame's "type",
//            "reason":      why, as the daemon traced it}
//
// The application and the monitor decode it where frames enter them and
// show or trace it as a fault: a notice the daemon refused never passes in
// silence.
#include "protocol/ChannelRecord.h"

#include <optional>

struct ChannelRefusal {
    QString refusedType; // "refusedType"
    QString reason;      // "reason"
    QVariantMap extra;

    static QString messageType();
    // Both keys must be texts.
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

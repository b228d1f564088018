#pragma once
// What the windowed programs' hooks hand on: a channel record of any type
// (ChannelRecord), turned into its frame only where it is written to the
// channel. The frame is the record's own (toFrame), so what a hook's
// record becomes on the wire is what the record's type writes, byte for
// byte; the empty record (std::monostate) has no frame.
#include "protocol/ChannelRecords.h"

#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <type_traits>
#include <variant>

// A hook that sends a record to the daemon; false when it was not sent.
using ClientRecordSender = std::function<bool(const ChannelRecord &record)>;

// What f gives for the record's alternative; empty for std::monostate.
template <class Result, class F>
Result clientRecordApply(const ChannelRecord &record, F f)
{
    return std::visit(
        [&f](const auto &r) -> Result {
            if constexpr (std::is_same_v<std::decay_t<decltype(r)>, std::monostate>)
                return Result();
            else
                return f(r);
        },
        record);
}

// The record's whole frame ({"type", "data"}).
inline QJsonObject clientRecordFrame(const ChannelRecord &record)
{
    return clientRecordApply<QJsonObject>(record, [](const auto &r) { return r.toFrame(); });
}

// The record's message type.
inline QString clientRecordType(const ChannelRecord &record)
{
    return clientRecordApply<QString>(record, [](const auto &r) { return std::decay_t<decltype(r)>::messageType(); });
}

// The record's data as a map (what its frame's "data" holds).
inline QVariantMap clientRecordData(const ChannelRecord &record)
{
    return clientRecordApply<QVariantMap>(record, [](const auto &r) { return r.toData().toMap(); });
}

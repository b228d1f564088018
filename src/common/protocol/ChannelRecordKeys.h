#pragma once
// Small helpers the records share for keys a sender writes only sometimes:
// an optional key is read only when the data has it, and written back only
// when the record holds it, so that a frame decodes and encodes to itself.
#include "protocol/ChannelRecord.h"

#include <QVariantMap>

#include <optional>

namespace ChannelRecordKeys {

inline std::optional<QString> optionalText(ChannelDataReader &reader, const QString &key)
{
    return reader.has(key) ? std::optional<QString>(reader.text(key)) : std::nullopt;
}

inline std::optional<bool> optionalBoolean(ChannelDataReader &reader, const QString &key)
{
    return reader.has(key) ? std::optional<bool>(reader.boolean(key)) : std::nullopt;
}

inline std::optional<qint64> optionalInteger(ChannelDataReader &reader, const QString &key)
{
    return reader.has(key) ? std::optional<qint64>(reader.integer(key)) : std::nullopt;
}

inline std::optional<QStringList> optionalTexts(ChannelDataReader &reader, const QString &key)
{
    return reader.has(key) ? std::optional<QStringList>(reader.texts(key)) : std::nullopt;
}

template <class T>
void putIf(QVariantMap &data, const QString &key, const std::optional<T> &value)
{
    if (value)
        data.insert(key, QVariant::fromValue(*value));
}

// The record read whole, or nullopt with the reader's problem in *why.
template <class Record>
std::optional<Record> finished(Record record, ChannelDataReader &reader, QString *why)
{
    if (!reader.finish(why))
        return std::nullopt;
    record.extra = reader.unread();
    return record;
}

} // namespace ChannelRecordKeys

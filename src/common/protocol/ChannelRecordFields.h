#pragma once
// ChannelRecordFields: a record's named keys as one table (the key and the
// member that holds it), from which the record is read and written. The
// records' sources use it; what a key's member is (a text, a whole number,
// a boolean, a list of texts, a value kept as sent) says how it is read.
#include "protocol/ChannelRecordKeys.h"

#include <QList>

#include <variant>

template <class Record>
struct ChannelRecordField {
    using Member = std::variant<std::optional<QString> Record::*, std::optional<qint64> Record::*,
                                std::optional<bool> Record::*, std::optional<QStringList> Record::*,
                                std::optional<QVariant> Record::*>;
    QString key;
    Member member;
};

template <class Record>
using ChannelRecordFields = QList<ChannelRecordField<Record>>;

namespace ChannelRecordKeys {

// A key the frame may leave out: nothing when it is absent (the read still
// marks the key as the record's own, not its extra).
template <class Get>
auto whenPresent(ChannelDataReader &reader, const QString &key, Get get) -> std::optional<decltype(get())>
{
    const bool present = reader.has(key);
    auto value = get();
    if (!present)
        return std::nullopt;
    return value;
}

// Reads fields from data into record; false (with the reason in *why) when
// data is not an object or a key holds the wrong kind of value. The keys
// no field names are the record's extra.
template <class Record>
bool readFields(Record &record, const ChannelRecordFields<Record> &fields, const QVariant &data, QString *why)
{
    if (!isObject(data, why))
        return false;
    ChannelDataReader reader(data);
    for (const ChannelRecordField<Record> &field : fields) {
        const QString &key = field.key;
        if (const auto member = std::get_if<std::optional<QString> Record::*>(&field.member))
            record.*(*member) = whenPresent(reader, key, [&] { return reader.text(key); });
        else if (const auto member = std::get_if<std::optional<qint64> Record::*>(&field.member))
            record.*(*member) = whenPresent(reader, key, [&] { return reader.integer(key); });
        else if (const auto member = std::get_if<std::optional<bool> Record::*>(&field.member))
            record.*(*member) = whenPresent(reader, key, [&] { return reader.boolean(key); });
        else if (const auto member = std::get_if<std::optional<QStringList> Record::*>(&field.member))
            record.*(*member) = whenPresent(reader, key, [&] { return reader.texts(key); });
    }
    record.extra = reader.unread();
    for (const ChannelRecordField<Record> &field : fields)
        if (const auto member = std::get_if<std::optional<QVariant> Record::*>(&field.member))
            record.*(*member) = take(record.extra, field.key);
    return reader.finish(why);
}

template <class Record>
std::optional<Record> readRecord(const ChannelRecordFields<Record> &fields, const QVariant &data, QString *why)
{
    Record record;
    if (!readFields(record, fields, data, why))
        return std::nullopt;
    return record;
}

// The record's data: its extra, and each field that holds a value.
template <class Record>
QVariantMap writeFields(const Record &record, const ChannelRecordFields<Record> &fields)
{
    QVariantMap data = record.extra;
    for (const ChannelRecordField<Record> &field : fields)
        std::visit([&](auto member) { put(data, field.key, record.*member); }, field.member);
    return data;
}

} // namespace ChannelRecordKeys

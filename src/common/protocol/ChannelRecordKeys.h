#pragma once
// ChannelRecordKeys: the small pieces the channel's records share, and the
// one way every record reads and writes its keys:
//
//   std::optional<X> Record::fromData(const QVariant &data, QString *why)
//   {
//       ChannelDataReader r(data);
//       X m;
//       m.profileName = r.text(QStringLiteral("profileName"));         // always sent
//       m.changeType = optionalText(r, QStringLiteral("ChangeType"));  // sent only sometimes
//       m.block = optionalValue(r, QStringLiteral("block"));           // kept as sent
//       return finished(std::move(m), r, why);
//   }
//   QVariant X::toData() const
//   {
//       QVariantMap data = extra;
//       data.insert(QStringLiteral("profileName"), profileName);
//       putIf(data, QStringLiteral("ChangeType"), changeType);
//       putIf(data, QStringLiteral("block"), block);
//       return data;
//   }
//
// - A key every sender writes is a plain member, read with a fallback and
//   always written. A key a sender may leave out is a std::optional,
//   written back only when it holds a value, so that which keys a frame
//   carries stays as its sender wrote it. A value whose kind varies by
//   sender (a flag some write as true and others as "1"; a nested object)
//   is a std::optional<QVariant>, kept as sent.
// - Records with the same keys are one template with the type as its
//   parameter (ChannelAccountRecord, ChannelOptionalAccountRecord,
//   ChannelMessageTextRecord, ChannelNoKeysRecord, below).
// - ChannelValueRecord: a type whose data is whatever its sender puts
//   there (a text, an empty text, a number, an object nobody reads), kept
//   whole: the receivers of these types read nothing from it, or read it
//   in their own way (ScThrottlechanged's number or numeric text).
// - ChannelTextRecord: a type whose data is one text.
#include "protocol/ChannelMessageType.h"
#include "protocol/ChannelRecord.h"

#include <QVariantMap>

#include <algorithm>
#include <cstddef>
#include <optional>

// The name of a type the table does not number (a notice the daemon sends
// the applications by name only), as a template argument:
// ChannelAccountRecord<ChannelTypeName("StopSyncOnLogout")>.
template <std::size_t N>
struct ChannelTypeName {
    char text[N];
    constexpr ChannelTypeName(const char (&name)[N]) { std::copy_n(name, N, text); }
};

// The type's name as it travels, for a templated record's messageType().
inline QString channelRecordTypeName(ChannelMessageType type) { return ChannelMessageTable::name(type); }
template <std::size_t N>
QString channelRecordTypeName(const ChannelTypeName<N> &name)
{
    return QString::fromLatin1(name.text);
}

namespace ChannelRecordKeys {

// The data as an object: a record with named keys refuses anything else.
inline bool isObject(const QVariant &data, QString *why)
{
    if (data.typeId() == QMetaType::QVariantMap)
        return true;
    if (why)
        *why = data.isValid() && !data.isNull() ? QStringLiteral("its data is not an object") : QStringLiteral("it has no data");
    return false;
}

// Keys a sender writes only sometimes, read only when present.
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

// A key whose value is kept as sent, whatever its kind.
inline std::optional<QVariant> optionalValue(ChannelDataReader &reader, const QString &key)
{
    return reader.has(key) ? std::optional<QVariant>(reader.kept(key)) : std::nullopt;
}

template <class T>
void putIf(QVariantMap &data, const QString &key, const std::optional<T> &value)
{
    if (value)
        data.insert(key, QVariant::fromValue(*value));
}

inline void putIf(QVariantMap &data, const QString &key, const std::optional<QVariant> &value)
{
    if (value)
        data.insert(key, *value);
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

template <ChannelMessageType Type>
struct ChannelValueRecord {
    QVariant data = QVariant(QStringLiteral(""));

    static QString messageType() { return ChannelMessageTable::name(Type); }
    static std::optional<ChannelValueRecord> fromData(const QVariant &data, QString * = nullptr)
    {
        return ChannelValueRecord{data};
    }
    QVariant toData() const { return data; }
    static std::optional<ChannelValueRecord> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<ChannelValueRecord>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const ChannelValueRecord &) const = default;
};

template <ChannelMessageType Type>
struct ChannelTextRecord {
    QString text = QStringLiteral("");

    static QString messageType() { return ChannelMessageTable::name(Type); }
    static std::optional<ChannelTextRecord> fromData(const QVariant &data, QString *why = nullptr)
    {
        if (data.typeId() != QMetaType::QString) {
            if (why)
                *why = QStringLiteral("its data is not a text");
            return std::nullopt;
        }
        return ChannelTextRecord{data.toString()};
    }
    QVariant toData() const { return text; }
    static std::optional<ChannelTextRecord> fromFrame(const QJsonObject &frame, QString *why = nullptr)
    {
        return ChannelRecordFrame::fromFrame<ChannelTextRecord>(frame, why);
    }
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const ChannelTextRecord &) const = default;
};

// The members every record template has beside its keys: the keys it does
// not name (extra), its type's name from the table, the frame conversions
// and equality (fromData and toData are the template's own).
#define SOLVANE_CHANNEL_RECORD_TEMPLATE(Record)                                                                      \
    QVariantMap extra;                                                                                               \
    static QString messageType() { return channelRecordTypeName(Type); }                                            \
    static std::optional<Record> fromFrame(const QJsonObject &frame, QString *why = nullptr)                        \
    {                                                                                                                \
        return ChannelRecordFrame::fromFrame<Record>(frame, why);                                                    \
    }                                                                                                                \
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }                                       \
    bool operator==(const Record &) const = default

// A type with no keys of its own (an object; what a sender adds is kept).
template <ChannelMessageType Type>
struct ChannelNoKeysRecord {
    SOLVANE_CHANNEL_RECORD_TEMPLATE(ChannelNoKeysRecord);
    static std::optional<ChannelNoKeysRecord> fromData(const QVariant &data, QString *why = nullptr)
    {
        ChannelDataReader r(data);
        return ChannelRecordKeys::finished(ChannelNoKeysRecord(), r, why);
    }
    QVariant toData() const { return extra; }
};

// A type naming an account at a profile, both always written: "Profile"
// and "UserName".
template <auto Type>
struct ChannelAccountRecord {
    QString profile;  // "Profile"
    QString userName; // "UserName"
    SOLVANE_CHANNEL_RECORD_TEMPLATE(ChannelAccountRecord);
    static std::optional<ChannelAccountRecord> fromData(const QVariant &data, QString *why = nullptr)
    {
        ChannelDataReader r(data);
        ChannelAccountRecord m;
        m.profile = r.text(QStringLiteral("Profile"));
        m.userName = r.text(QStringLiteral("UserName"));
        return ChannelRecordKeys::finished(std::move(m), r, why);
    }
    QVariant toData() const
    {
        QVariantMap data = extra;
        data.insert(QStringLiteral("Profile"), profile);
        data.insert(QStringLiteral("UserName"), userName);
        return data;
    }
};

// The same keys, either of which a sender may leave out.
template <ChannelMessageType Type>
struct ChannelOptionalAccountRecord {
    std::optional<QString> Profile;
    std::optional<QString> UserName;
    SOLVANE_CHANNEL_RECORD_TEMPLATE(ChannelOptionalAccountRecord);
    static std::optional<ChannelOptionalAccountRecord> fromData(const QVariant &data, QString *why = nullptr)
    {
        if (!ChannelRecordKeys::isObject(data, why))
            return std::nullopt;
        ChannelDataReader r(data);
        ChannelOptionalAccountRecord m;
        m.Profile = ChannelRecordKeys::optionalText(r, QStringLiteral("Profile"));
        m.UserName = ChannelRecordKeys::optionalText(r, QStringLiteral("UserName"));
        return ChannelRecordKeys::finished(std::move(m), r, why);
    }
    QVariant toData() const
    {
        QVariantMap data = extra;
        ChannelRecordKeys::putIf(data, QStringLiteral("Profile"), Profile);
        ChannelRecordKeys::putIf(data, QStringLiteral("UserName"), UserName);
        return data;
    }
};

// A type whose data is {"message": text}, the text left out by some.
template <ChannelMessageType Type>
struct ChannelMessageTextRecord {
    std::optional<QString> message;
    SOLVANE_CHANNEL_RECORD_TEMPLATE(ChannelMessageTextRecord);
    static std::optional<ChannelMessageTextRecord> fromData(const QVariant &data, QString *why = nullptr)
    {
        if (!ChannelRecordKeys::isObject(data, why))
            return std::nullopt;
        ChannelDataReader r(data);
        ChannelMessageTextRecord m;
        m.message = ChannelRecordKeys::optionalText(r, QStringLiteral("message"));
        return ChannelRecordKeys::finished(std::move(m), r, why);
    }
    QVariant toData() const
    {
        QVariantMap data = extra;
        ChannelRecordKeys::putIf(data, QStringLiteral("message"), message);
        return data;
    }
};

// The members every record with named keys has beside its own: the keys it
// does not name (extra), its type's name, the data and frame conversions
// (fromData and toData are the record's own, in its source file) and
// equality.
#define SOLVANE_CHANNEL_RECORD(Record, TypeName)                                                                     \
    QVariantMap extra;                                                                                               \
    static QString messageType() { return QStringLiteral(TypeName); }                                               \
    static std::optional<Record> fromData(const QVariant &data, QString *why = nullptr);                            \
    QVariant toData() const;                                                                                         \
    static std::optional<Record> fromFrame(const QJsonObject &frame, QString *why = nullptr)                        \
    {                                                                                                                \
        return ChannelRecordFrame::fromFrame<Record>(frame, why);                                                    \
    }                                                                                                                \
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }                                       \
    bool operator==(const Record &) const = default

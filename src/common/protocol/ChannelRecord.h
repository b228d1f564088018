#pragma once
// ChannelRecord: what every typed message of the local channel has in
// common. A record names its type (messageType()), reads the frame's
// "data" value (fromData, refusing what it cannot read, with the reason)
// and writes it back (toData). The whole frame ({"type", "data"}) comes
// from the two templates here, so each record spells only its own keys:
//
//   struct LogoutMessage {
//       std::optional<QString> profileName;
//       std::optional<QString> solvaneUserName;
//       SOLVANE_CHANNEL_RECORD(LogoutMessage, "Logout");
//   };
//
// (SOLVANE_CHANNEL_RECORD, in ChannelRecordKeys.h, adds extra, the type's
// name, fromData/toData's declarations, fromFrame/toFrame and equality;
// ChannelRecordKeys.h shows how fromData and toData read and write keys.)
//
// A record keeps the keys it does not name (extra) so that what a peer
// sends beyond them passes through unchanged, and it writes a key only
// when it was present or is always sent: a frame decoded and encoded
// again is the same frame, byte for byte.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace ChannelRecordFrame {

template <class Record>
QJsonObject toFrame(const Record &record)
{
    return QJsonObject{{QStringLiteral("type"), Record::messageType()},
                       {QStringLiteral("data"), QJsonValue::fromVariant(record.toData())}};
}

template <class Record>
std::optional<Record> fromFrame(const QJsonObject &frame, QString *why = nullptr)
{
    if (frame.value(QStringLiteral("type")).toString() != Record::messageType()) {
        if (why)
            *why = QStringLiteral("the frame is not a %1 frame").arg(Record::messageType());
        return std::nullopt;
    }
    return Record::fromData(frame.value(QStringLiteral("data")).toVariant(), why);
}

} // namespace ChannelRecordFrame

// Reading a frame's data object key by key: each read records the first
// problem it meets, and ok() says whether the data could be read whole.
class ChannelDataReader {
public:
    explicit ChannelDataReader(const QVariant &data);

    // The data is an object (a map); false for any other value.
    bool isObject() const { return mIsObject; }
    bool has(const QString &key) const { return mMap.contains(key); }

    // A text; absent gives fallback, present but not a text is a problem.
    QString text(const QString &key, const QString &fallback = QString());
    // A number (an integer value; a JSON number that is whole); absent
    // gives fallback.
    qint64 integer(const QString &key, qint64 fallback = 0);
    // A boolean; absent gives fallback. A number 0/1 is taken too, since
    // older senders write flags as numbers.
    bool boolean(const QString &key, bool fallback = false);
    // A list of texts; absent gives an empty list.
    QStringList texts(const QString &key);
    // Any value, unchecked (for a nested object a record keeps whole).
    QVariant value(const QString &key) const { return mMap.value(key); }
    // Any value, unchecked, as the record's own key (not its extra).
    QVariant kept(const QString &key)
    {
        mRead << key;
        return mMap.value(key);
    }

    // The keys no read has asked for: what a record keeps as its extra.
    QVariantMap unread() const;

    bool ok() const { return mProblem.isNull(); }
    QString problem() const { return mProblem; }
    // Sets *why to the problem when there is one; returns ok().
    bool finish(QString *why) const;

private:
    void fail(const QString &problem);

    QVariantMap mMap;
    bool mIsObject = false;
    QStringList mRead;
    QString mProblem;
};

/*
 * Reads typed values out of a frame's data and remembers the first thing wrong with it. Each
 * getter notes its key as read and gives a fallback or an empty list when the key is missing; a
 * value of the wrong type gives the same but records a problem. A bad value therefore does not
 * stop the reading, and the caller has to ask finish after the last getter. unread depends on the
 * same order, as it leaves out the keys noted so far.
 */
#include "protocol/ChannelRecord.h"

#include <cmath>

ChannelDataReader::ChannelDataReader(const QVariant &data)
    : mMap(data.toMap())
    , mIsObject(data.typeId() == QMetaType::QVariantMap)
{
    if (!mIsObject)
        fail(QStringLiteral("its data is not an object"));
}

void ChannelDataReader::fail(const QString &problem)
{
    // The first problem stays, so the message about a non-object is not replaced by a later one
    // about a key.
    if (mProblem.isNull())
        mProblem = problem;
}

QString ChannelDataReader::text(const QString &key, const QString &fallback)
{
    mRead << key;
    if (!mMap.contains(key))
        return fallback;
    const QVariant value = mMap.value(key);
    // A key that is present with a null value is a problem, not a missing key.
    if (value.typeId() != QMetaType::QString) {
        fail(QStringLiteral("\"%1\" is not a text").arg(key));
        return fallback;
    }
    return value.toString();
}

qint64 ChannelDataReader::integer(const QString &key, qint64 fallback)
{
    mRead << key;
    if (!mMap.contains(key))
        return fallback;
    const QVariant value = mMap.value(key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double: {
        const double d = value.toDouble();
        // Whole numbers may arrive as doubles. The bound lies below 2^53 (about 9.007e15), up to
        // which a double holds every whole number exactly. 5.0 gives 5; 5.5 and infinity are
        // refused.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
            return qint64(d);
        break;
    }
    default:
        break;
    }
    fail(QStringLiteral("\"%1\" is not a whole number").arg(key));
    return fallback;
}

bool ChannelDataReader::boolean(const QString &key, bool fallback)
{
    mRead << key;
    if (!mMap.contains(key))
        return fallback;
    const QVariant value = mMap.value(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Double) {
        const double d = value.toDouble();
        // The numbers 0 and 1 stand for false and true; 2 or 0.5 is a problem.
        if (d == 0 || d == 1)
            return d == 1;
    }
    fail(QStringLiteral("\"%1\" is not a boolean").arg(key));
    return fallback;
}

QStringList ChannelDataReader::texts(const QString &key)
{
    mRead << key;
    if (!mMap.contains(key))
        return {};
    const QVariant value = mMap.value(key);
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList) {
        fail(QStringLiteral("\"%1\" is not a list").arg(key));
        return {};
    }
    QStringList out;
    for (const QVariant &item : value.toList()) {
        if (item.typeId() != QMetaType::QString) {
            fail(QStringLiteral("\"%1\" holds an item that is not a text").arg(key));
            // One wrong item drops the whole list, so the caller does not get a part of it.
            return {};
        }
        out << item.toString();
    }
    return out;
}

QVariantMap ChannelDataReader::unread() const
{
    QVariantMap rest = mMap;
    for (const QString &key : mRead)
        rest.remove(key);
    return rest;
}

bool ChannelDataReader::finish(QString *why) const
{
    // The caller's text is written on failure only; on success it stays as it was.
    if (!ok() && why)
        *why = mProblem;
    return ok();
}

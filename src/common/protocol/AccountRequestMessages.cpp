/*
 * Turns the data of account requests into typed records and back. For the object-shaped records,
 * fromData checks that the data is an object, reads the named keys through a ChannelDataReader and
 * lets finished decide whether a record or a refusal comes out; toData rebuilds the map from extra
 * plus the named fields. The throttle message differs: its data is a bare value, interpreted when
 * percentage is called.
 */
#include "protocol/AccountRequestMessages.h"

using namespace ChannelRecordKeys;

// The switch goes by the stored type, because QVariant's own conversion would also take a boolean
// and turn true into 1. Types not listed leave ok false and give no value. The range is not
// checked here, so 150 or -5 comes back as it is.
std::optional<qint64> ScThrottlechangedMessage::percentage() const
{
    bool ok = false;
    qint64 value = 0;
    switch (data.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        value = data.toLongLong(&ok);
        break;
    case QMetaType::Double:
        // The round trip through qint64 lets 40.0 through as 40 and leaves 40.5 without a value.
        if (const double d = data.toDouble(); d == double(qint64(d))) {
            value = qint64(d);
            ok = true;
        }
        break;
    case QMetaType::QString:
        // " 40 " reads as 40, while "40.5", "40%" and an empty text fail the conversion.
        value = data.toString().trimmed().toLongLong(&ok);
        break;
    default:
        break;
    }
    if (!ok)
        return std::nullopt;
    return value;
}

std::optional<LogReportsMessage> LogReportsMessage::fromData(const QVariant &data, QString *why)
{
    if (!isObject(data, why))
        return std::nullopt;
    ChannelDataReader r(data);
    LogReportsMessage m;
    m.profileName = optionalText(r, QStringLiteral("profileName"));
    m.userName = optionalText(r, QStringLiteral("userName"));
    return finished(std::move(m), r, why);
}

QVariant LogReportsMessage::toData() const
{
    QVariantMap data = extra;
    putIf(data, QStringLiteral("profileName"), profileName);
    putIf(data, QStringLiteral("userName"), userName);
    return data;
}

std::optional<RegisterAlertsMessage> RegisterAlertsMessage::fromData(const QVariant &data, QString *why)
{
    if (!isObject(data, why))
        return std::nullopt;
    ChannelDataReader r(data);
    RegisterAlertsMessage m;
    m.ProfileName = optionalText(r, QStringLiteral("ProfileName"));
    m.UserName = optionalText(r, QStringLiteral("UserName"));
    m.Data = optionalValue(r, QStringLiteral("Data"));
    return finished(std::move(m), r, why);
}

QVariant RegisterAlertsMessage::toData() const
{
    QVariantMap data = extra;
    putIf(data, QStringLiteral("ProfileName"), ProfileName);
    putIf(data, QStringLiteral("UserName"), UserName);
    putIf(data, QStringLiteral("Data"), Data);
    return data;
}

std::optional<SaveRootDeviceInfoMessage> SaveRootDeviceInfoMessage::fromData(const QVariant &data, QString *why)
{
    if (!isObject(data, why))
        return std::nullopt;
    ChannelDataReader r(data);
    SaveRootDeviceInfoMessage m;
    m.DeviceInfo = optionalValue(r, QStringLiteral("DeviceInfo"));
    return finished(std::move(m), r, why);
}

QVariant SaveRootDeviceInfoMessage::toData() const
{
    QVariantMap data = extra;
    putIf(data, QStringLiteral("DeviceInfo"), DeviceInfo);
    return data;
}

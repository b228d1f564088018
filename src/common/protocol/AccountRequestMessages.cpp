#include "protocol/AccountRequestMessages.h"

#include "protocol/ChannelRecordFields.h"

using namespace ChannelRecordKeys;

namespace {

using StopLocal = StopLocalBackupAndRestartOnlineBackupMessage;
const ChannelRecordFields<StopLocal> kStopLocalFields{
    {QStringLiteral("UserName"), &StopLocal::UserName},
    {QStringLiteral("Profile"), &StopLocal::Profile},
};

const ChannelRecordFields<LogReportsMessage> kReportFields{
    {QStringLiteral("profileName"), &LogReportsMessage::profileName},
    {QStringLiteral("userName"), &LogReportsMessage::userName},
};

const ChannelRecordFields<RegisterAlertsMessage> kAlertFields{
    {QStringLiteral("ProfileName"), &RegisterAlertsMessage::ProfileName},
    {QStringLiteral("UserName"), &RegisterAlertsMessage::UserName},
    {QStringLiteral("Data"), &RegisterAlertsMessage::Data},
};

const ChannelRecordFields<SaveRootDeviceInfoMessage> kDeviceFields{
    {QStringLiteral("DeviceInfo"), &SaveRootDeviceInfoMessage::DeviceInfo},
};

} // namespace

std::optional<StopLocalBackupAndRestartOnlineBackupMessage>
StopLocalBackupAndRestartOnlineBackupMessage::fromData(const QVariant &data, QString *why)
{
    return readRecord(kStopLocalFields, data, why);
}

QVariant StopLocalBackupAndRestartOnlineBackupMessage::toData() const { return writeFields(*this, kStopLocalFields); }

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
        if (const double d = data.toDouble(); d == double(qint64(d))) {
            value = qint64(d);
            ok = true;
        }
        break;
    case QMetaType::QString:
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
    return readRecord(kReportFields, data, why);
}

QVariant LogReportsMessage::toData() const { return writeFields(*this, kReportFields); }

std::optional<RegisterAlertsMessage> RegisterAlertsMessage::fromData(const QVariant &data, QString *why)
{
    return readRecord(kAlertFields, data, why);
}

QVariant RegisterAlertsMessage::toData() const { return writeFields(*this, kAlertFields); }

std::optional<SaveRootDeviceInfoMessage> SaveRootDeviceInfoMessage::fromData(const QVariant &data, QString *why)
{
    return readRecord(kDeviceFields, data, why);
}

QVariant SaveRootDeviceInfoMessage::toData() const { return writeFields(*this, kDeviceFields); }

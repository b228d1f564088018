#include "protocol/SizeCalculationMessages.h"

#include "protocol/ChannelRecordKeys.h"

using namespace ChannelRecordKeys;

std::optional<StopSizeCalculationMessage> StopSizeCalculationMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    StopSizeCalculationMessage m;
    m.profileName = r.text(QStringLiteral("profileName"));
    m.solvaneUserName = r.text(QStringLiteral("solvaneUserName"));
    m.userType = r.integer(QStringLiteral("userType"));
    return finished(std::move(m), r, why);
}

QVariant StopSizeCalculationMessage::toData() const
{
    QVariantMap data = extra;
    data.insert(QStringLiteral("profileName"), profileName);
    data.insert(QStringLiteral("solvaneUserName"), solvaneUserName);
    data.insert(QStringLiteral("userType"), userType);
    return data;
}

std::optional<CalculateSizeMessage> CalculateSizeMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    CalculateSizeMessage m;
    m.profileName = r.text(QStringLiteral("profileName"));
    m.solvaneUserName = r.text(QStringLiteral("solvaneUserName"));
    m.userType = r.integer(QStringLiteral("userType"));
    return finished(std::move(m), r, why);
}

QVariant CalculateSizeMessage::toData() const
{
    QVariantMap data = extra;
    data.insert(QStringLiteral("profileName"), profileName);
    data.insert(QStringLiteral("solvaneUserName"), solvaneUserName);
    data.insert(QStringLiteral("userType"), userType);
    return data;
}

std::optional<LocalDriveUsedSpaceMessage> LocalDriveUsedSpaceMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    LocalDriveUsedSpaceMessage m;
    m.profileName = r.text(QStringLiteral("profileName"));
    m.solvaneUserName = r.text(QStringLiteral("solvaneUserName"));
    m.status = optionalText(r, QStringLiteral("Status"));
    m.errorMssg = optionalText(r, QStringLiteral("ErrorMssg"));
    return finished(std::move(m), r, why);
}

QVariant LocalDriveUsedSpaceMessage::toData() const
{
    QVariantMap data = extra;
    data.insert(QStringLiteral("profileName"), profileName);
    data.insert(QStringLiteral("solvaneUserName"), solvaneUserName);
    putIf(data, QStringLiteral("Status"), status);
    putIf(data, QStringLiteral("ErrorMssg"), errorMssg);
    return data;
}

#include "protocol/SizeCalculationMessages.h"

#include "protocol/ChannelRecordKeys.h"

using namespace ChannelRecordKeys;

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

#include "protocol/DaemonNoticeMessages.h"

using namespace ChannelRecordKeys;

std::optional<LogoutOnAdoptMessage> LogoutOnAdoptMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    LogoutOnAdoptMessage m;
    m.userName = r.text(QStringLiteral("UserName"));
    return finished(std::move(m), r, why);
}

QVariant LogoutOnAdoptMessage::toData() const
{
    QVariantMap data = extra;
    data.insert(QStringLiteral("UserName"), userName);
    return data;
}

std::optional<UpdateFileCountMessage> UpdateFileCountMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    UpdateFileCountMessage m;
    m.profile = optionalText(r, QStringLiteral("profile"));
    m.userName = optionalText(r, QStringLiteral("UserName"));
    m.fileCount = optionalInteger(r, QStringLiteral("fileCount"));
    m.fileSize = optionalText(r, QStringLiteral("fileSize"));
    m.backupType = optionalText(r, QStringLiteral("backuptype"));
    m.deleteAction = optionalValue(r, QStringLiteral("deleteAction"));
    return finished(std::move(m), r, why);
}

QVariant UpdateFileCountMessage::toData() const
{
    QVariantMap data = extra;
    putIf(data, QStringLiteral("profile"), profile);
    putIf(data, QStringLiteral("UserName"), userName);
    putIf(data, QStringLiteral("fileCount"), fileCount);
    putIf(data, QStringLiteral("fileSize"), fileSize);
    putIf(data, QStringLiteral("backuptype"), backupType);
    putIf(data, QStringLiteral("deleteAction"), deleteAction);
    return data;
}

std::optional<FullDiskAccessCheckMessage> FullDiskAccessCheckMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    FullDiskAccessCheckMessage m;
    m.isDaemonFullDiskAccess = optionalValue(r, QStringLiteral("IsDaemonFullDiskAccess"));
    return finished(std::move(m), r, why);
}

QVariant FullDiskAccessCheckMessage::toData() const
{
    QVariantMap data = extra;
    putIf(data, QStringLiteral("IsDaemonFullDiskAccess"), isDaemonFullDiskAccess);
    return data;
}

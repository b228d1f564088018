#include "protocol/DaemonNoticeMessages.h"

using namespace ChannelRecordKeys;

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

std::optional<ArchiveCleanupDBRecreationCompleteMessage>
ArchiveCleanupDBRecreationCompleteMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    ArchiveCleanupDBRecreationCompleteMessage m;
    m.isSuccessFull = r.boolean(QStringLiteral("isSuccessFull"));
    return finished(std::move(m), r, why);
}

QVariant ArchiveCleanupDBRecreationCompleteMessage::toData() const
{
    QVariantMap data = extra;
    data.insert(QStringLiteral("isSuccessFull"), isSuccessFull);
    return data;
}

std::optional<EnumDisplayFileMessage::File> EnumDisplayFileMessage::File::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    File f;
    f.profile = r.text(QStringLiteral("profile"));
    f.userName = r.text(QStringLiteral("UserName"));
    f.fileName = r.text(QStringLiteral("fileName"));
    return finished(std::move(f), r, why);
}

QVariant EnumDisplayFileMessage::File::toData() const
{
    QVariantMap data = extra;
    data.insert(QStringLiteral("profile"), profile);
    data.insert(QStringLiteral("UserName"), userName);
    data.insert(QStringLiteral("fileName"), fileName);
    return data;
}

std::optional<EnumDisplayFileMessage> EnumDisplayFileMessage::fromData(const QVariant &data, QString *why)
{
    if (data.typeId() != QMetaType::QVariantList) {
        if (why)
            *why = QStringLiteral("its data is not a list");
        return std::nullopt;
    }
    const QVariantList pair = data.toList();
    QString problem;
    std::optional<File> file = File::fromData(pair.value(0), &problem);
    if (!file) {
        if (why)
            *why = QStringLiteral("its file: %1").arg(problem);
        return std::nullopt;
    }
    std::optional<UpdateFileCountMessage> counts = UpdateFileCountMessage::fromData(pair.value(1), &problem);
    if (!counts) {
        if (why)
            *why = QStringLiteral("its counts: %1").arg(problem);
        return std::nullopt;
    }
    return EnumDisplayFileMessage{std::move(*file), std::move(*counts), pair.mid(2)};
}

QVariant EnumDisplayFileMessage::toData() const
{
    return QVariantList{file.toData(), counts.toData()} + more;
}

#include "protocol/EnumerationMessages.h"

#include "protocol/ChannelRecordFields.h"

using namespace ChannelRecordKeys;

namespace {

QString firstNonEmpty(std::initializer_list<const std::optional<QString> *> values)
{
    for (const std::optional<QString> *value : values)
        if (*value && !(*value)->isEmpty())
            return **value;
    return QString();
}

using Request = EnumerationRequest;
const ChannelRecordFields<Request> kRequestFields{
    {QStringLiteral("Profile"), &Request::Profile},
    {QStringLiteral("profileName"), &Request::profileName},
    {QStringLiteral("Username"), &Request::Username},
    {QStringLiteral("UserName"), &Request::UserName},
    {QStringLiteral("solvaneUserName"), &Request::solvaneUserName},
    {QStringLiteral("BackupsetType"), &Request::BackupsetType},
    {QStringLiteral("type"), &Request::type},
    {QStringLiteral("Delete"), &Request::Delete},
    {QStringLiteral("fileEnumeration"), &Request::fileEnumeration},
    {QStringLiteral("NewBucketOrAdoption"), &Request::NewBucketOrAdoption},
    {QStringLiteral("FirstTimeLogin"), &Request::FirstTimeLogin},
    {QStringLiteral("ExcludeSettings"), &Request::ExcludeSettings},
    {QStringLiteral("changeBackupSet"), &Request::changeBackupSet},
};

const ChannelRecordFields<ExcludeChangedMessage> kExcludeFields{
    {QStringLiteral("Profile"), &ExcludeChangedMessage::Profile},
    {QStringLiteral("UserName"), &ExcludeChangedMessage::UserName},
};

const ChannelRecordFields<DeleteFilesFromDBMessage> kDeletedFields{
    {QStringLiteral("Profile"), &DeleteFilesFromDBMessage::Profile},
    {QStringLiteral("UserName"), &DeleteFilesFromDBMessage::UserName},
    {QStringLiteral("Location"), &DeleteFilesFromDBMessage::Location},
    {QStringLiteral("deleteArray"), &DeleteFilesFromDBMessage::deleteArray},
};

} // namespace

QString EnumerationRequest::profile() const { return firstNonEmpty({&Profile, &profileName}); }

QString EnumerationRequest::user() const { return firstNonEmpty({&Username, &UserName, &solvaneUserName}); }

QString EnumerationRequest::backupType() const
{
    const QString type = BackupsetType.value_or(QString());
    return type.isEmpty() ? QStringLiteral("Online") : type;
}

bool EnumerationRequest::read(const QVariant &data, QString *why)
{
    return readFields(*this, kRequestFields, data, why);
}

QVariantMap EnumerationRequest::toMap() const { return writeFields(*this, kRequestFields); }

std::optional<ExcludeChangedMessage> ExcludeChangedMessage::fromData(const QVariant &data, QString *why)
{
    return readRecord(kExcludeFields, data, why);
}

QVariant ExcludeChangedMessage::toData() const { return writeFields(*this, kExcludeFields); }

std::optional<DeleteFilesFromDBMessage> DeleteFilesFromDBMessage::fromData(const QVariant &data, QString *why)
{
    return readRecord(kDeletedFields, data, why);
}

QVariant DeleteFilesFromDBMessage::toData() const { return writeFields(*this, kDeletedFields); }

/*
 * Reads the backup set's requests from channel data into records and writes them back under the
 * same keys. Alternative keys are kept apart as the sender used them; profile(), user() and
 * backupType() choose among them or apply a default when asked, without changing the record. A key
 * that is read but not written back would be lost, so the two key lists of a record must stay in
 * step.
 */
#include "protocol/EnumerationMessages.h"

using namespace ChannelRecordKeys;

namespace {

// An empty text counts as absent, so it does not hide a later key: Profile "" with profileName
// "Work" gives "Work". The order of the list is the order of preference.
QString firstNonEmpty(std::initializer_list<const std::optional<QString> *> values)
{
    for (const std::optional<QString> *value : values)
        if (*value && !(*value)->isEmpty())
            return **value;
    return QString();
}

} // namespace

QString EnumerationRequest::profile() const { return firstNonEmpty({&Profile, &profileName}); }

QString EnumerationRequest::user() const { return firstNonEmpty({&Username, &UserName, &solvaneUserName}); }

// The default is applied here and not stored, so toMap() does not add a "BackupsetType" the sender
// left out.
QString EnumerationRequest::backupType() const
{
    const QString type = BackupsetType.value_or(QString());
    return type.isEmpty() ? QStringLiteral("Online") : type;
}

// Fills the object in place, so after a false return its fields may be partly set;
// EnumerationRecord::fromData drops the record then.
bool EnumerationRequest::read(const QVariant &data, QString *why)
{
    if (!isObject(data, why))
        return false;
    ChannelDataReader r(data);
    Profile = optionalText(r, QStringLiteral("Profile"));
    profileName = optionalText(r, QStringLiteral("profileName"));
    Username = optionalText(r, QStringLiteral("Username"));
    UserName = optionalText(r, QStringLiteral("UserName"));
    solvaneUserName = optionalText(r, QStringLiteral("solvaneUserName"));
    BackupsetType = optionalText(r, QStringLiteral("BackupsetType"));
    type = optionalText(r, QStringLiteral("type"));
    Delete = optionalTexts(r, QStringLiteral("Delete"));
    fileEnumeration = optionalTexts(r, QStringLiteral("fileEnumeration"));
    NewBucketOrAdoption = optionalValue(r, QStringLiteral("NewBucketOrAdoption"));
    FirstTimeLogin = optionalValue(r, QStringLiteral("FirstTimeLogin"));
    ExcludeSettings = optionalValue(r, QStringLiteral("ExcludeSettings"));
    changeBackupSet = optionalValue(r, QStringLiteral("changeBackupSet"));
    // Must follow the last named read, or a key read later would also land in extra.
    extra = r.unread();
    return r.finish(why);
}

QVariantMap EnumerationRequest::toMap() const
{
    // The named fields go in after extra, so a set field wins over an extra key of the same name.
    QVariantMap data = extra;
    putIf(data, QStringLiteral("Profile"), Profile);
    putIf(data, QStringLiteral("profileName"), profileName);
    putIf(data, QStringLiteral("Username"), Username);
    putIf(data, QStringLiteral("UserName"), UserName);
    putIf(data, QStringLiteral("solvaneUserName"), solvaneUserName);
    putIf(data, QStringLiteral("BackupsetType"), BackupsetType);
    putIf(data, QStringLiteral("type"), type);
    putIf(data, QStringLiteral("Delete"), Delete);
    putIf(data, QStringLiteral("fileEnumeration"), fileEnumeration);
    putIf(data, QStringLiteral("NewBucketOrAdoption"), NewBucketOrAdoption);
    putIf(data, QStringLiteral("FirstTimeLogin"), FirstTimeLogin);
    putIf(data, QStringLiteral("ExcludeSettings"), ExcludeSettings);
    putIf(data, QStringLiteral("changeBackupSet"), changeBackupSet);
    return data;
}

std::optional<DeleteFilesFromDBMessage> DeleteFilesFromDBMessage::fromData(const QVariant &data, QString *why)
{
    // The fields below are all optional, so data of another shape is refused here and not taken
    // for a request with no keys.
    if (!isObject(data, why))
        return std::nullopt;
    ChannelDataReader r(data);
    DeleteFilesFromDBMessage m;
    m.Profile = optionalText(r, QStringLiteral("Profile"));
    m.UserName = optionalText(r, QStringLiteral("UserName"));
    m.Location = optionalText(r, QStringLiteral("Location"));
    m.deleteArray = optionalTexts(r, QStringLiteral("deleteArray"));
    return finished(std::move(m), r, why);
}

QVariant DeleteFilesFromDBMessage::toData() const
{
    QVariantMap data = extra;
    putIf(data, QStringLiteral("Profile"), Profile);
    putIf(data, QStringLiteral("UserName"), UserName);
    putIf(data, QStringLiteral("Location"), Location);
    putIf(data, QStringLiteral("deleteArray"), deleteArray);
    return data;
}

/*
 * Converts the messages of the delayed start and the backup set between frame data and records.
 * fromData reads key by key and leaves acceptance to finished; toData begins with extra and adds
 * the record's own keys, so that these win over an equal key there.
 */
#include "protocol/BackupSetMessages.h"

#include "protocol/ChannelRecordKeys.h"

using namespace ChannelRecordKeys;

std::optional<FireBackupTimerMessage> FireBackupTimerMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    FireBackupTimerMessage m;
    m.profileName = optionalText(r, QStringLiteral("profileName"));
    m.userName = optionalText(r, QStringLiteral("userName"));
    // Optional, so that a frame without the key stays distinct from one that says false.
    m.isCDP = optionalBoolean(r, QStringLiteral("isCDP"));
    return finished(std::move(m), r, why);
}

QVariant FireBackupTimerMessage::toData() const
{
    QVariantMap data = extra;
    putIf(data, QStringLiteral("profileName"), profileName);
    putIf(data, QStringLiteral("userName"), userName);
    putIf(data, QStringLiteral("isCDP"), isCDP);
    return data;
}

std::optional<BackupSetChangedMessage> BackupSetChangedMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    BackupSetChangedMessage m;
    m.profile = r.text(QStringLiteral("Profile"));
    m.userName = r.text(QStringLiteral("UserName"));
    // A missing key is no error, and the text itself is not checked here.
    m.changeType = optionalText(r, QStringLiteral("ChangeType"));
    return finished(std::move(m), r, why);
}

QVariant BackupSetChangedMessage::toData() const
{
    QVariantMap data = extra;
    data.insert(QStringLiteral("Profile"), profile);
    data.insert(QStringLiteral("UserName"), userName);
    putIf(data, QStringLiteral("ChangeType"), changeType);
    return data;
}


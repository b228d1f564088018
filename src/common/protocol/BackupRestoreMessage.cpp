#include "protocol/BackupRestoreMessage.h"

#include <array>

namespace {

struct NamedKey {
    BackupRestoreMessage::Key key;
    const char *name;
    QString BackupRestoreMessage::*field;
};

const std::array<NamedKey, 5> &namedKeys()
{
    static const std::array<NamedKey, 5> keys = {{
        {BackupRestoreMessage::JobTypeKey, "JobType", &BackupRestoreMessage::jobType},
        {BackupRestoreMessage::StateKey, "State", &BackupRestoreMessage::state},
        {BackupRestoreMessage::UserNameKey, "UserName", &BackupRestoreMessage::userName},
        {BackupRestoreMessage::ProfileKey, "Profile", &BackupRestoreMessage::profile},
        {BackupRestoreMessage::MpcNameKey, "mpcName", &BackupRestoreMessage::mpcName},
    }};
    return keys;
}

const NamedKey *namedKey(const QString &key)
{
    for (const NamedKey &named : namedKeys())
        if (key == QLatin1String(named.name))
            return &named;
    return nullptr;
}

} // namespace

std::optional<BackupRestoreMessage> BackupRestoreMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader reader(data);
    BackupRestoreMessage message;
    message.keys = {};
    for (const NamedKey &named : namedKeys()) {
        const QString name = QString::fromLatin1(named.name);
        message.keys.setFlag(named.key, reader.has(name));
        message.*named.field = reader.text(name);
    }
    message.extra = reader.unread();
    if (!reader.finish(why))
        return std::nullopt;
    return message;
}

QVariant BackupRestoreMessage::toData() const
{
    QVariantMap data = extra;
    for (const NamedKey &named : namedKeys())
        if (keys.testFlag(named.key))
            data.insert(QString::fromLatin1(named.name), this->*named.field);
    return data;
}

BackupRestoreMessage BackupRestoreMessage::request(const QString &jobType, const QString &state, const QString &userName,
                                                   const QString &profile)
{
    BackupRestoreMessage message = clientRequest(jobType, state, userName, profile, QString());
    message.keys.setFlag(MpcNameKey, false);
    return message;
}

BackupRestoreMessage BackupRestoreMessage::clientRequest(const QString &jobType, const QString &state,
                                                         const QString &userName, const QString &profile,
                                                         const QString &mpcName)
{
    BackupRestoreMessage message;
    message.jobType = jobType;
    message.state = state;
    message.userName = userName;
    message.profile = profile;
    message.mpcName = mpcName;
    return message;
}

QVariant BackupRestoreMessage::value(const QString &key, const QVariant &fallback) const
{
    if (const NamedKey *named = namedKey(key))
        return keys.testFlag(named->key) ? QVariant(this->*named->field) : fallback;
    return extra.value(key, fallback);
}

bool BackupRestoreMessage::contains(const QString &key) const
{
    if (const NamedKey *named = namedKey(key))
        return keys.testFlag(named->key);
    return extra.contains(key);
}

void BackupRestoreMessage::insert(const QString &key, const QVariant &value)
{
    if (const NamedKey *named = namedKey(key)) {
        this->*named->field = value.toString();
        keys.setFlag(named->key, true);
        return;
    }
    extra.insert(key, value);
}

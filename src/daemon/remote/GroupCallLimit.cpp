#include "remote/GroupCallLimit.h"

#include "remote/ProfileSettingsFiles.h"

namespace GroupCallLimit {

namespace {
const QString kKey = QStringLiteral("lastTimeApiCalled");
}

QString path(const QString &profile, const QString &user)
{
    return ProfileSettingsFiles::pathForKey(QStringLiteral("UserGroupCallInfo"), profile, user);
}

bool isDue(const QString &profile, const QString &user, const QDateTime &now)
{
    const QString file = path(profile, user);
    if (file.isEmpty())
        return true;
    const QDateTime last = ProfileSettingsFiles::read(profile, file).value(kKey).toDateTime();
    if (!last.isValid())
        return true;
    const qint64 seconds = last.secsTo(now);
    return seconds < 0 || seconds >= kIntervalSeconds;
}

bool record(const QString &profile, const QString &user, const QDateTime &now)
{
    const QString file = path(profile, user);
    if (file.isEmpty())
        return false;
    return ProfileSettingsFiles::edit(profile, file, ProfileSettingsFiles::Missing::Create, [&](QVariantMap &info) {
        info.insert(kKey, now);
        return true;
    });
}

} // namespace GroupCallLimit

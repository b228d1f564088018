#include "remote/DeviceInformation.h"

#include "platform/Paths.h"
#include "remote/ProfileSettingsFiles.h"
#include "utility/RootDeviceInfo.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace DeviceInformation {

namespace {

QString textOf(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toString();
}

} // namespace

QString decorated(const QString &deviceId)
{
    return QLatin1String(kIdPrefix) + deviceId + QLatin1String(kIdSuffix);
}

QString deviceIdForUser(const QString &user, const QString &profile)
{
    if (user.isEmpty() || !Paths::isSafeName(user))
        return QString();
    const QString own = ProfileSettingsFiles::pathForKey(QStringLiteral("DeviceInfoPath"), profile, user);
    if (ProfileSettingsFiles::exists(profile, own))
        return ProfileSettingsFiles::read(profile, own).value(QStringLiteral("device_id")).toString();
    const QString root = ProfileSettingsFiles::pathForKey(QStringLiteral("RootDeviceInfoPath"), profile);
    if (ProfileSettingsFiles::exists(profile, root))
        return RootDeviceInfo::entry(ProfileSettingsFiles::read(profile, root), profile, user)
            .value(QStringLiteral("device_id"))
            .toString();
    return QString();
}

LongPoll::Fields pushFields(const QString &browserChannel, const QVariantMap &adoption, const QString &serverTime)
{
    return {{QStringLiteral("cname"), browserChannel},
            {QStringLiteral("did"), decorated(textOf(adoption, "device_id"))},
            {QStringLiteral("pname"), textOf(adoption, "Profile")},
            {QStringLiteral("mid"), textOf(adoption, "uid")},
            {QStringLiteral("dtime"), textOf(adoption, "dtime")},
            {QStringLiteral("seq"), QStringLiteral("1")},
            {QStringLiteral("ps"), QStringLiteral("1")},
            {QStringLiteral("st"), serverTime}};
}

LongPoll::Fields removeFields(const QString &browserChannel, const QVariantMap &entry, const QString &serverTime)
{
    return {{QStringLiteral("cname"), browserChannel},
            {QStringLiteral("did"), textOf(entry, "did")},
            {QStringLiteral("pname"), textOf(entry, "pname")},
            {QStringLiteral("mid"), textOf(entry, "mid")},
            {QStringLiteral("seq"), QStringLiteral("1")},
            {QStringLiteral("ps"), QStringLiteral("1")},
            {QStringLiteral("st"), serverTime},
            {QStringLiteral("rm"), QStringLiteral("1")}};
}

void checkDevices(const QJsonArray &devices, const QString &ownDeviceId, qint64 serverSeconds, DeviceList &list,
                  const Handlers &handlers)
{
    RemoteTrace::line(QStringLiteral("Found device Info list  \t\t\tdevice Info: %1 ")
                          .arg(QString::fromUtf8(QJsonDocument(devices).toJson(QJsonDocument::Compact)).left(200)));
    RemoteTrace::line(QStringLiteral("Current Machine device ID is :%1 ").arg(ownDeviceId));
    for (const QJsonValue &value : devices) {
        const QVariantMap entry = value.toObject().toVariantMap();
        const QString id = textOf(entry, "did");
        if (id.isEmpty())
            continue;
        const bool own = !ownDeviceId.isEmpty() && (id == ownDeviceId || id == decorated(ownDeviceId));
        const bool stale = entry.contains(QStringLiteral("dtime"))
                           && serverSeconds - textOf(entry, "dtime").toLongLong() >= kStaleSeconds;
        if (!own && !stale)
            continue;
        if (!list.claim(id)) {
            RemoteTrace::line(QStringLiteral("Device list :%1").arg(id));
            continue;
        }
        if (own)
            RemoteTrace::line(QStringLiteral("Found deviceID:%1 matches current deviceId :%2").arg(id, ownDeviceId));
        else
            RemoteTrace::line(QStringLiteral("Device Info:%1 older than two days removed").arg(id));
        if (handlers.remove)
            handlers.remove(entry);
        if (own && handlers.adopted)
            handlers.adopted(ownDeviceId);
        list.release(id);
    }
}

} // namespace DeviceInformation

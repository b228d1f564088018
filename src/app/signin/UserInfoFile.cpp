#include "UserInfoFile.h"

#include "LoginFiles.h"

#include "utility/HavrelExtension.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"

namespace UserInfoFile {

QString path()
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::UserInfoPath);
}

QVariantMap read()
{
    return PropertyList::readDictionary(path());
}

bool write(const QVariantMap &details)
{
    QVariantMap file = details;
    file.insert(QStringLiteral("Password"), HavrelExtension::encryptedString(details.value(QStringLiteral("Password")).toString()));
    for (const char *key : {"parent_remote_manage_ip", "parent_remote_manage_ip_https", "remote_manage_ip",
                            "remote_manage_ip_https", "OfflineLogin"})
        file.remove(QLatin1String(key));
    const QString target = path();
    if (target.isEmpty())
        return false;
    return LoginFiles::updatePrivatePlist(target, [&](QVariantMap &map) {
        map = file;
        return true;
    });
}

bool updateKey(const QString &key, const QVariant &value)
{
    const QString target = path();
    if (target.isEmpty())
        return false;
    return LoginFiles::updatePrivatePlist(
        target,
        [&](QVariantMap &map) {
            map.insert(key, value);
            return true;
        },
        true);
}

} // namespace UserInfoFile

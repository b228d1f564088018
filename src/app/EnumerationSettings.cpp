#include "EnumerationSettings.h"

#include "platform/PropertyList.h"
#include "signin/LoginFiles.h"

#include <QFileInfo>

namespace EnumerationSettings {

bool checkOverInstallationForVerifySelection(const QString &path, const QString &user)
{
    if (path.isEmpty() || user.isEmpty() || !QFileInfo::exists(path))
        return false;
    QVariantMap all = PropertyList::readDictionary(path);
    const QVariantMap old = all.value(user).toMap();
    const int count = old.value(QStringLiteral("VerifySelection")).toInt();
    const bool hourly = old.value(QStringLiteral("EnumerationFrequency")).toString() == QLatin1String("Hours");
    QVariantMap entry;
    entry.insert(QStringLiteral("VerifySelection"),
                 count <= 0 || (count >= 3 && hourly) ? QStringLiteral("1") : old.value(QStringLiteral("VerifySelection")).toString());
    entry.insert(QStringLiteral("EnumerationFrequency"), QStringLiteral("Days"));
    for (const char *key : {"EnumerationTime", "LastEnumeratedTime"})
        if (old.contains(QLatin1String(key)))
            entry.insert(QLatin1String(key), old.value(QLatin1String(key)));
    all.insert(user, entry);
    return LoginFiles::writePrivatePlist(path, all);
}

bool writeFirstSettings(const QString &path, const QString &user, const QDateTime &now)
{
    if (path.isEmpty() || user.isEmpty())
        return false;
    if (QFileInfo::exists(path) && PropertyList::readDictionary(path).contains(user))
        return false;
    const QDateTime whole = QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()));
    const QVariantMap entry{{QStringLiteral("VerifySelection"), QStringLiteral("1")},
                            {QStringLiteral("EnumerationFrequency"), QStringLiteral("Days")},
                            {QStringLiteral("EnumerationTime"), whole},
                            {QStringLiteral("LastEnumeratedTime"), whole}};
    return LoginFiles::writePrivatePlist(path, QVariantMap{{user, entry}});
}

} // namespace EnumerationSettings

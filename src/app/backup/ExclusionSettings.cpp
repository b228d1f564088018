/*
 * Changes and reads one nested map of the settings file, account to key to path to number, where a
 * single writer sets one path's number under the lock and one shared reader collects the ticked
 * names for whichever key its callers pick.
 */
#include "ExclusionSettings.h"

#include "platform/FileLock.h"
#include "platform/PropertyList.h"

#include <QDir>
#include <QFileInfo>

bool ExclusionSettings::write(const QString &settingsFile, const QString &userName, const QString &storedPath,
                              int status, bool profileDefault)
{
    if (settingsFile.isEmpty() || userName.isEmpty() || storedPath.isEmpty())
        return false;
    if (!QDir().mkpath(QFileInfo(settingsFile).path()))
        return false;
    const QString key = QLatin1String(profileDefault ? kProfileKey : kUserKey);
    return updatePropertyList(settingsFile, [&](QVariant &value) {
        // A file that is there but not a dictionary is left alone.
        if (value.isValid() && value.typeId() != QMetaType::QVariantMap)
            return false;
        QVariantMap all = value.toMap();
        QVariantMap entry = all.value(userName).toMap();
        // Each level is a copy, so it is inserted back into the level above; a skipped insert
        // would lose the change.
        QVariantMap list = entry.value(key).toMap();
        list.insert(storedPath, status);
        entry.insert(key, list);
        all.insert(userName, entry);
        value = all;
        return true;
    });
}

namespace {

// The number 1, "yes" in upper or lower case and "true" count as ticked; 0, 2 and "NO" do not. An
// account or key that is not there gives an empty map and so an empty list.
QStringList tickedKeys(const QString &settingsFile, const QString &userName, const char *key)
{
    const QVariantMap list =
        PropertyList::readDictionary(settingsFile).value(userName).toMap().value(QLatin1String(key)).toMap();
    QStringList out;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it.value().toInt() == 1 || it.value().toString().compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0
            || it.value().toString() == QLatin1String("true"))
            out << it.key();
    return out;
}

} // namespace

QStringList ExclusionSettings::excludedPaths(const QString &settingsFile, const QString &userName, bool profileDefault)
{
    return tickedKeys(settingsFile, userName, profileDefault ? kProfileKey : kUserKey);
}

QStringList ExclusionSettings::partialNames(const QString &settingsFile, const QString &userName)
{
    return tickedKeys(settingsFile, userName, kPartialKey);
}

/*
 * Finds out whether a newly mounted volume holds part of a backup set and, if so, writes the flag
 * file of that set. The online and the local set are checked independently, each read from its
 * property list, so one mount can raise both flags.
 */
#include "VolumeBackupSets.h"

#include "signin/LoginFiles.h"

#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "logging/HVBackupProgressLogger.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>

namespace VolumeBackupSets {

namespace {

QString fileFor(AppFileCode code) { return SVSupportFileManager::svFileManager()->pathForApplicationFile(code); }

void trace(const QString &line) { HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true); }

} // namespace

QString firstPathOnVolume(const QString &volume, const QStringList &set)
{
    QString root = QDir::cleanPath(volume);
    // An empty, relative or root path is refused as a volume.
    if (root.isEmpty() || !root.startsWith(u'/') || root == QLatin1String("/"))
        return QString();
    for (const QString &path : set) {
        const QString clean = QDir::cleanPath(path);
        // Adding the slash makes the match end at a folder boundary. Both sides are cleaned first,
        // so "/media/usb/" matches "/media/usb/docs".
        if (clean == root || clean.startsWith(root + u'/'))
            return path;
    }
    return QString();
}

Flags checkForBackupSetInVolume(const QString &volume, const QString &userName, bool dedup)
{
    Flags flags;
    // The flag's content is the account name, so without one nothing is read or written.
    if (userName.isEmpty())
        return flags;
    const QStringList online =
        PropertyList::readFile(fileFor(dedup ? AppFileCode::networkDriveBackupSetPath : AppFileCode::BackupsetPath))
            .toStringList();
    if (const QString found = firstPathOnVolume(volume, online); !found.isEmpty()) {
        trace(QStringLiteral("Volume mounted = %1 Path (part of online Backup set) =%2").arg(volume, found));
        // A path is reported only when its flag was really written.
        if (LoginFiles::writePrivateText(fileFor(AppFileCode::BackupsetSizeFlagPath), userName))
            flags.online = found;
    }
    const QStringList local = PropertyList::readFile(fileFor(AppFileCode::LocalBackupsetPath)).toStringList();
    if (const QString found = firstPathOnVolume(volume, local); !found.isEmpty()) {
        trace(QStringLiteral("Volume mounted = %1 Path (part of Local Backup set) =%2").arg(volume, found));
        if (LoginFiles::writePrivateText(fileFor(AppFileCode::LocalBackupsetSizeFlagPath), userName))
            flags.local = found;
    }
    return flags;
}

} // namespace VolumeBackupSets

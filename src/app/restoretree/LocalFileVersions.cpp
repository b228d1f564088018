/*
 * Identifies a stored file by three checked names, builds the utility's paths from them and loads
 * a version-history controller with the result. Both factories go through the same name check, but
 * the fields are public, so a struct filled by hand skips it.
 */
#include "LocalFileVersions.h"

#include "platform/Paths.h"
#include "registries/SVSupportFileManager.h"
#include "settingskeys/HVLocalizedString.h"
#include "vorn/VornItemControllers.h"

#include <QDir>

namespace {

// A slash or ".." would make the built path lead to another folder, and an empty name would drop a
// level from it.
bool plainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/')
           && !name.contains(QChar(0)) && !name.contains(u'\n');
}

} // namespace

std::optional<LocalStoredFile> LocalStoredFile::of(const QString &mpcName, const QString &folderID, const QString &encFilename)
{
    // The names become components of the paths the utility is handed.
    if (!plainName(mpcName) || !plainName(folderID) || !plainName(encFilename))
        return std::nullopt;
    return LocalStoredFile{mpcName, folderID, encFilename};
}

std::optional<LocalStoredFile> LocalStoredFile::fromRow(const QVariantMap &row)
{
    // A missing key reads as an empty string, which the name check turns into no result.
    return of(row.value(QStringLiteral("mpcName")).toString(), row.value(QStringLiteral("folderID")).toString(),
              row.value(QStringLiteral("encFilename")).toString());
}

QString LocalStoredFile::versionPath() const
{
    return QStringLiteral("/%1/%2").arg(folderID, encFilename);
}

QString LocalStoredFile::machineFolderOn(const QString &drive) const
{
    // cleanPath removes a trailing slash from the mount path, so "/Volumes/Disk/" and
    // "/Volumes/Disk" give the same folder.
    return QStringLiteral("%1/%2Local/%3/%4")
        .arg(QDir::cleanPath(drive), HVLocalizedString(QStringLiteral("ApplicationName")),
             SVSupportFileManager::svFileManager()->solvaneUserName(), mpcName);
}

void LocalStoredFile::setUp(VornVersionHistoryController &controller, const QString &drive, const QString &executor) const
{
    controller.setExecutorPath(executor.isEmpty() ? Paths::standardize(HVLocalizedString(QStringLiteral("ExecuterPathVorn")))
                                                  : executor);
    // This path is relative to the machine folder set as destination below, so the two belong
    // together.
    controller.setFilePath(versionPath());
    controller.setMpcName(mpcName);
    controller.setDestination(machineFolderOn(drive));
    controller.setMIsLocalDiskOperation(true);
}

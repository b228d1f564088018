#include "operations/LocalCatalogueDelete.h"

#include "catalogue/DataBaseWrapper.h"
#include "filestate/LocalDBQueueWrapper.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "remote/ConsoleUserFiles.h"
#include "registries/FileCodes.h"
#include "registries/FileRegistry.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFileInfo>

namespace LocalCatalogueDelete {

namespace {

bool fail(HVBackupProgressLogger &logger, QString *why, const QString &text)
{
    if (why)
        *why = text;
    logger.logDaemonTrace(QStringLiteral("Local catalogue delete: %1").arg(text), false);
    return false;
}

// The drive named in the restore-drive file in the home of system user
// owner (read without following a link there); empty when there is none.
QString driveNamedIn(const QString &owner, const QString &user)
{
    const QString home = Paths::homeFolder(owner);
    if (home.isEmpty())
        return QString();
    const FileRegistry::Entry entry{"LocalRestoreDestinationDrivePath",
                                    {FileRegistry::Fill::User, FileRegistry::Fill::User}, 1, true};
    const QString driveFile = FileRegistry::formPath(entry, user, home, QString(), QString(), QString(), home);
    const QString drive = QDir::cleanPath(ConsoleUserFiles::readText(owner, driveFile).trimmed());
    if (drive.isEmpty() || !drive.startsWith(u'/') || drive == QLatin1String("/"))
        return QString();
    return drive;
}

} // namespace

bool deleteRecordInLocalDB(const CoreOperationsContext &context, const DeleteFilesFromDBMessage &data, QString *why)
{
    const QString user = data.UserName.value_or(QString());
    const QString profile = data.Profile.value_or(QString());
    if (!Paths::isSafeName(user) || !Paths::isSafeName(profile))
        return fail(*context.logger, why, QStringLiteral("no valid user and profile"));
    QStringList paths;
    for (const QString &path : data.deleteArray.value_or(QStringList()))
        if (path.startsWith(u'/') && path.size() > 1)
            paths << path;
    if (paths.isEmpty())
        return fail(*context.logger, why, QStringLiteral("nothing to delete"));

    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    files.setUserName(user);
    // The profile's own restore-drive file, else the one in the home of
    // whoever sits at the console (who chose the drive when the profile
    // is not the one signed in there).
    QString drive = driveNamedIn(profile, user);
    if (drive.isEmpty()) {
        const QString console = HVUtility::currentConsoleUserName();
        if (console != profile && Paths::isSafeName(console))
            drive = driveNamedIn(console, user);
    }
    if (drive.isEmpty())
        return fail(*context.logger, why, QStringLiteral("no destination drive for %1").arg(user));
    files.setDestinationDrive(drive);
    const bool dedup = context.users->isDedupServerForUserName(user, profile);
    // A deduplicating account's stored paths begin with the disk id whose
    // index holds them.
    const QString folder = LocalDBQueueWrapper::accountIndexFolder(
        files.pathForApplicationFile(DaemonFileCode::LDBLocalFolder), user, dedup, paths.first().section(u'/', 1, 1), drive,
        LocalDBQueueWrapper::IndexUse::Read);
    if (folder.isEmpty())
        return fail(*context.logger, why, QStringLiteral("the stored paths name no disk of %1").arg(user));
    LocalDBQueueWrapper index(folder, user, dedup, drive);
    if (!index.driveIsMounted())
        return fail(*context.logger, why, QStringLiteral("the destination drive %1 is not mounted").arg(drive));
    if (QFileInfo(index.indexPath()).isFile())
        DataBaseWrapper().updateMasterDataBase(index.indexFolder() + u'/', user);
    QString error;
    if (!index.deleteFromLocalDatabase(paths, &error))
        return fail(*context.logger, why, error);
    return true;
}

} // namespace LocalCatalogueDelete

#include "operations/LocalCatalogueDelete.h"

#include "catalogue/DataBaseWrapper.h"
#include "filestate/LocalDBQueueWrapper.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "remote/ConsoleUserFiles.h"
#include "utility/FileCodes.h"
#include "utility/FileRegistry.h"
#include "utility/HVBackupProgressLogger.h"

#include <QDir>
#include <QFileInfo>

namespace LocalCatalogueDelete {

namespace {

bool fail(QString *why, const QString &text)
{
    if (why)
        *why = text;
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(QStringLiteral("Local catalogue delete: %1").arg(text), false);
    return false;
}

} // namespace

bool deleteRecordInLocalDB(const QVariantMap &data, QString *why)
{
    const QString user = data.value(QStringLiteral("UserName")).toString();
    const QString profile = data.value(QStringLiteral("Profile")).toString();
    if (!Paths::isSafeName(user) || !Paths::isSafeName(profile))
        return fail(why, QStringLiteral("no valid user and profile"));
    QStringList paths;
    for (const QVariant &v : data.value(QStringLiteral("deleteArray")).toList())
        if (const QString path = v.toString(); path.startsWith(u'/') && path.size() > 1)
            paths << path;
    if (paths.isEmpty())
        return fail(why, QStringLiteral("nothing to delete"));

    Daemon::SVSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    files.setUserName(user);
    const QString home = files.homeDirectory();
    const FileRegistry::Entry entry{"LocalRestoreDestinationDrivePath",
                                    {FileRegistry::Fill::User, FileRegistry::Fill::User}, 1, true};
    const QString driveFile =
        home.isEmpty() ? QString() : FileRegistry::formPath(entry, user, home, QString(), QString(), QString(), home);
    const QString drive = QDir::cleanPath(ConsoleUserFiles::readText(profile, driveFile).trimmed());
    if (drive.isEmpty() || !drive.startsWith(u'/') || drive == QLatin1String("/"))
        return fail(why, QStringLiteral("no destination drive for %1").arg(user));
    files.setDestinationDrive(drive);
    const QString folder = files.pathForApplicationFile(DaemonFileCode::LDBLocalFolder);
    const bool dedup = UserDS::userDsObject()->isDedupServerForUserName(user);
    LocalDBQueueWrapper index(folder, user, dedup, drive);
    if (!index.driveIsMounted())
        return fail(why, QStringLiteral("the destination drive %1 is not mounted").arg(drive));
    if (QFileInfo(index.indexPath()).isFile())
        DataBaseWrapper().updateMasterDataBase(index.indexFolder() + u'/', user);
    QString error;
    if (!index.deleteFromLocalDatabase(paths, &error))
        return fail(why, error);
    return true;
}

} // namespace LocalCatalogueDelete

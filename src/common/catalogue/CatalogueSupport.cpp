#include "catalogue/CatalogueSupport.h"
#include "catalogue/DbPathsFile.h"

#include "utility/HVBackupProgressLogger.h"
#include "utility/Program.h"
#include "utility/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace Catalogue {

void trace(const QString &message)
{
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    if (Program::isDaemon())
        logger->logDaemonTrace(message, true);
    else
        logger->logAppInterfaceTrace(message, true);
}

bool makeFolder(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    if (clean.isEmpty())
        return false;
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = parentPath(clean);
    if (parent != clean && !makeFolder(parent))
        return false;
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0)
        return QFileInfo(clean).isDir();   // made by someone else meanwhile
    ::chmod(QFile::encodeName(clean).constData(), 0700);   // past the umask
    return true;
}

QString parentPath(const QString &path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : p.left(slash);
}

QString catalogueFolderFor(AppFileCode code)
{
    const SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    const QString drive = code == AppFileCode::LDBLocalFolderOfRestoreSource ? files->restoreDestinationDrive()
                                                                             : files->destinationDrive();
    QString folder = drive.isEmpty() ? QString() : files->pathForApplicationFile(code);
    if (folder.isEmpty())
        return QString();
    if (!folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    return folder;
}

QString deviceCatalogueFolderFor(AppFileCode code, const QString &serverRoot)
{
    return DbPathsFile::deviceCatalogueFolder(catalogueFolderFor(code), serverRoot);
}

} // namespace Catalogue

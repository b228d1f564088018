#include "catalogue/CatalogueSupport.h"
#include "catalogue/DbPathsFile.h"

#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/Program.h"
#include "registries/SVSupportFileManager.h"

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

namespace Catalogue {

bool isPlainName(const QString &part)
{
    return !part.isEmpty() && part != QLatin1String(".") && part != QLatin1String("..") && !part.contains(u'/')
           && !part.contains(u'\n') && !part.contains(u'\r') && !part.contains(QChar(0));
}

std::optional<QString> storedFileLine(const QVariantMap &row)
{
    const QString mpc = row.value(QStringLiteral("mpcName")).toString();
    const QString folderId = row.value(QStringLiteral("folderID")).toString();
    const QString encName = row.value(QStringLiteral("encFilename")).toString();
    if (row.value(QStringLiteral("FileName")).toString().endsWith(u'/') || !isPlainName(mpc) || !isPlainName(folderId)
        || !isPlainName(encName))
        return std::nullopt;
    return QStringLiteral("%1/%2/%3").arg(mpc, folderId, encName);
}

} // namespace Catalogue

/*
 * Translates a path in the account into the matching folder inside the local sync folder, and
 * opens it through a function the caller supplies. localFolder does the mapping and the checks,
 * and canOpen and open build on it.
 */
#include "SyncFolderLinks.h"

#include "SyncFiles.h"
#include "utility/PathNesting.h"

#include <QDir>
#include <QFileInfo>

namespace SyncFolderLinks {

QString syncFolderForUser()
{
    const QString folder = SyncFiles::read(AppFileCode::SyncFolderReference).value(SyncFiles::userKey()).toString();
    return folder.isEmpty() ? QString() : QDir::cleanPath(folder);
}

// With the sync folder "/home/ann/Cirrane", "/docs" gives "/home/ann/Cirrane/docs". A path such as
// "../x" cleans to "/home/ann/x", outside the base, which is the case the inside test is for.
QString localFolder(const QString &accountPath, const QString &syncFolder)
{
    if (syncFolder.isEmpty() || accountPath.isEmpty())
        return {};
    const QString base = QDir::cleanPath(syncFolder);
    const QString joined = QDir::cleanPath(base + u'/' + accountPath);
    if (!PathNesting::inside(joined, base))
        return {};
    // A link inside the folder may lead elsewhere: compare where both really are.
    const QString realBase = QFileInfo(base).canonicalFilePath();
    // Empty when the folder does not exist on disk. The joined path is then returned all the same,
    // and canOpen is what tests for a real folder.
    const QString real = QFileInfo(joined).canonicalFilePath();
    if (!real.isEmpty() && (realBase.isEmpty() || !PathNesting::inside(real, realBase)))
        return {};
    return joined;
}

bool canOpen(const QString &accountPath, const QString &syncFolder)
{
    const QString local = localFolder(accountPath, syncFolder);
    return !local.isEmpty() && QFileInfo(local).isDir();
}

bool open(const QString &accountPath, const QString &syncFolder, const std::function<void(const QUrl &)> &opener)
{
    if (!canOpen(accountPath, syncFolder) || !opener)
        return false;
    opener(QUrl::fromLocalFile(localFolder(accountPath, syncFolder)));
    return true;
}

// Gives exactly one leading slash: "docs" and "//docs" both become "/docs", and an empty path
// becomes "/".
QString webPath(const QString &accountPath)
{
    QString path = accountPath;
    while (path.startsWith(u'/'))
        path.remove(0, 1);
    return u'/' + path;
}

} // namespace SyncFolderLinks

#include "BackupScope.h"

#include "platform/Paths.h"
#include "utility/HavrelExtension.h"

#include <QDir>
#include <QFileInfo>

namespace {
bool inside(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    if (folder == QLatin1String("/"))
        return true;
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// The path with its links resolved through its deepest part that exists;
// the rest as written (what is still to be made).
QString canonicalOf(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    QString head = clean;
    QString rest;
    while (!head.isEmpty() && head != QLatin1String("/")) {
        const QString canonical = QFileInfo(head).canonicalFilePath();
        if (!canonical.isEmpty())
            return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + rest);
        const qsizetype slash = head.lastIndexOf(QLatin1Char('/'));
        rest.prepend(head.mid(slash));
        head = slash <= 0 ? QStringLiteral("/") : head.left(slash);
    }
    return clean;
}
} // namespace

QString BackupScope::outsideReason()
{
    return QStringLiteral("Not backed up: only your home folder and volumes mounted for you can be backed up");
}

BackupScope::BackupScope(const QString &homeFolder, const QString &userName, const QList<Mounts::Mount> &mounts)
{
    if (homeFolder.isEmpty())
        return;
    mHomeAsGiven = QDir::cleanPath(homeFolder);
    mHome = canonicalOf(homeFolder);
    QStringList roots;
    for (QString root : HavrelExtension::volumeRoots()) {
        root.replace(QStringLiteral("%@"), userName);
        roots << canonicalOf(root);
    }
    for (const Mounts::Mount &m : mounts)
        for (const QString &root : std::as_const(roots))
            if (m.mountPoint != root && inside(m.mountPoint, root))
                mVolumeTops << m.mountPoint;
}

BackupScope BackupScope::current(const QString &homeFolder)
{
    return BackupScope(homeFolder, Paths::currentUserName(), Mounts::mounted());
}

bool BackupScope::admits(const QString &storedPath) const
{
    if (mHome.isEmpty() || !storedPath.startsWith(QLatin1Char('/')))
        return false;
    const QString path = canonicalOf(storedPath);
    if (inside(path, mHome))
        return true;
    for (const QString &top : mVolumeTops)
        if (inside(path, top))
            return true;
    return false;
}

bool BackupScope::leadsInto(const QString &storedPath) const
{
    if (mHome.isEmpty())
        return false;
    const QString path = QDir::cleanPath(storedPath);
    const auto above = [&](const QString &target) { return path != target && inside(target, path); };
    if (above(mHome) || above(mHomeAsGiven))
        return true;
    for (const QString &top : mVolumeTops)
        if (above(top))
            return true;
    return false;
}

#include "foundation/ProfileScope.h"

#include "utility/HavrelExtension.h"
#include "platform/Paths.h"
#include "platform/Volumes.h"

#include <QDir>
#include <QFileInfo>

namespace {

bool inside(const QString &path, const QString &folder)
{
    return !folder.isEmpty() && (path == folder || path.startsWith(folder + QLatin1Char('/')));
}

QString canonicalOr(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

} // namespace

ProfileScope::ProfileScope(const QString &profile) : ProfileScope(profile, Volumes::mountTable()) {}

ProfileScope::ProfileScope(const QString &profile, const QList<Mounts::Mount> &mounts) : mMounts(mounts)
{
    const QString home = Paths::homeFolder(profile);
    if (!home.isEmpty())
        mHome = QFileInfo(home).canonicalFilePath();
    for (QString root : HavrelExtension::volumeRoots()) {
        root.replace(QStringLiteral("%@"), profile);
        mRoots << canonicalOr(root);
    }
}

bool ProfileScope::admits(const QString &existing, const QString &candidate) const
{
    if (mHome.isEmpty())
        return false;
    if (inside(candidate, mHome))
        return true;
    const std::optional<Mounts::Mount> mount = Mounts::mountForPath(existing, mMounts);
    if (!mount)
        return false;
    for (const QString &root : mRoots) {
        if (inside(mount->mountPoint, root) && mount->mountPoint != root && inside(candidate, mount->mountPoint))
            return true;
    }
    return false;
}

bool ProfileScope::admitsPath(const QString &path) const
{
    if (!path.startsWith(QLatin1Char('/')) || mHome.isEmpty())
        return false;
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype n = parts.size(); n >= 0; --n) {
        const QString prefix = QLatin1Char('/') + parts.mid(0, n).join(QLatin1Char('/'));
        if (!QFileInfo::exists(prefix))
            continue;
        const QString existing = QFileInfo(prefix).canonicalFilePath();
        if (existing.isEmpty())
            return false;
        const QStringList rest = parts.mid(n);
        const QString candidate =
            rest.isEmpty() ? existing : QDir::cleanPath(existing + QLatin1Char('/') + rest.join(QLatin1Char('/')));
        return admits(existing, candidate);
    }
    return false;
}

bool ProfileScope::admitsFile(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    const QString folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
    const auto known = mFolders.constFind(folder);
    if (known != mFolders.cend())
        return known.value();
    const bool admitted = admitsPath(folder);
    mFolders.insert(folder, admitted);
    return admitted;
}

QStringList ProfileScope::entriesOutside(const QStringList &entries) const
{
    QStringList outside;
    for (const QString &entry : entries) {
        if (QFileInfo::exists(entry) && !admitsPath(entry))
            outside << entry;
    }
    return outside;
}

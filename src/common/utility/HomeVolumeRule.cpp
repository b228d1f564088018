/*
 * Builds the set of places a user may reach and tests canonical paths against it. The constructor
 * resolves the home, then gathers the mounts below the user's volume roots; without a resolvable
 * home it stops, leaving both empty. A raw path goes through canonicalThroughDeepest before
 * admitsCanonical, which resolves no links itself.
 */
#include "utility/HomeVolumeRule.h"

#include "utility/HavrelExtension.h"
#include "utility/PathNesting.h"

#include <QDir>
#include <QFileInfo>

HomeVolumeRule::HomeVolumeRule(const QString &home, const QString &userName, const QList<Mounts::Mount> &mounts)
{
    if (home.isEmpty())
        return;
    mHome = QFileInfo(home).canonicalFilePath();
    if (mHome.isEmpty())
        return;
    QStringList roots;
    for (const QString &root : HavrelExtension::volumeRootsOfUser(userName)) {
        // Mount points are matched with the resolved root, so a root that is a link still matches;
        // an unresolvable one keeps its cleaned text.
        const QString canonical = QFileInfo(root).canonicalFilePath();
        roots << (canonical.isEmpty() ? QDir::cleanPath(root) : canonical);
    }
    for (const Mounts::Mount &m : mounts)
        for (const QString &root : std::as_const(roots))
            if (PathNesting::below(m.mountPoint, root) && !mVolumeTops.contains(m.mountPoint))
                mVolumeTops << m.mountPoint;
}

bool HomeVolumeRule::admitsCanonical(const QString &canonical) const
{
    if (mHome.isEmpty() || !canonical.startsWith(QLatin1Char('/')))
        return false;
    if (PathNesting::inside(canonical, mHome))
        return true;
    for (const QString &top : mVolumeTops)
        if (PathNesting::inside(canonical, top))
            return true;
    return false;
}

QString HomeVolumeRule::canonicalThroughDeepest(const QString &path)
{
    if (!path.startsWith(QLatin1Char('/')))
        return {};
    QString head = QDir::cleanPath(path);
    QString rest;
    for (;;) {
        if (QFileInfo::exists(head)) {
            const QString canonical = QFileInfo(head).canonicalFilePath();
            if (canonical.isEmpty())
                return {};
            return rest.isEmpty() ? canonical : QDir::cleanPath(canonical + rest);
        }
        if (head == QLatin1String("/"))
            return {};
        // For /home/u/new/a with only /home/u existing, rest grows to "/a", then "/new/a", and is
        // appended to the canonical /home/u.
        const qsizetype slash = head.lastIndexOf(QLatin1Char('/'));
        rest.prepend(head.mid(slash));
        head = slash <= 0 ? QStringLiteral("/") : head.left(slash);
    }
}

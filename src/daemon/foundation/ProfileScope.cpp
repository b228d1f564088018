/*
 * Judges whether paths lie within one profile's reach by handing canonical paths to a single rule
 * built at construction. Paths as written are resolved first, and the answers for files are cached
 * by their folder.
 */
#include "foundation/ProfileScope.h"

#include "platform/Paths.h"
#include "platform/Volumes.h"

#include <QFileInfo>

ProfileScope::ProfileScope(const QString &profile) : ProfileScope(profile, Volumes::mountTable()) {}

ProfileScope::ProfileScope(const QString &profile, const QList<Mounts::Mount> &mounts)
    : mRule(Paths::homeFolder(profile), profile, mounts)
{
}

bool ProfileScope::admits(const QString &canonical) const
{
    return mRule.admitsCanonical(canonical);
}

bool ProfileScope::admitsPath(const QString &path) const
{
    return mRule.admitsCanonical(HomeVolumeRule::canonicalThroughDeepest(path));
}

bool ProfileScope::admitsFile(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    // For /notes.txt the slash is at 0 and left(0) would be empty, which counts as outside, so the
    // root is named explicitly.
    const QString folder = slash == 0 ? QStringLiteral("/") : path.left(slash);
    const auto known = mFolders.constFind(folder);
    if (known != mFolders.cend())
        return known.value();
    const bool admitted = admitsPath(folder);
    // Refusals are cached too, and an answer stands for the life of this object.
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

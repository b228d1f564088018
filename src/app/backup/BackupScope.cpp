/*
 * Judges whether a path may be backed up, or is merely a folder on the way to one that may.
 * admits() makes the path canonical before asking the rule, while leadsInto() only cleans its text
 * and compares that with the home and the volume tops.
 */
#include "BackupScope.h"

#include "platform/Paths.h"
#include "utility/PathNesting.h"

#include <QDir>

QString BackupScope::outsideReason()
{
    return QStringLiteral("Not backed up: only your home folder and volumes mounted for you can be backed up");
}

BackupScope::BackupScope(const QString &homeFolder, const QString &userName, const QList<Mounts::Mount> &mounts)
    : mRule(homeFolder, userName, mounts)
{
    if (!homeFolder.isEmpty())
        mHomeAsGiven = QDir::cleanPath(homeFolder);
}

BackupScope BackupScope::current(const QString &homeFolder)
{
    return BackupScope(homeFolder, Paths::currentUserName(), Mounts::mounted());
}

bool BackupScope::admits(const QString &storedPath) const
{
    return mRule.admitsCanonical(HomeVolumeRule::canonicalThroughDeepest(storedPath));
}

bool BackupScope::leadsInto(const QString &storedPath) const
{
    if (isEmpty())
        return false;
    const QString path = QDir::cleanPath(storedPath);
    // For a home of /home/ann, the path /home gives true, because the home lies below it.
    if ((!mRule.home().isEmpty() && PathNesting::below(mRule.home(), path)) || PathNesting::below(mHomeAsGiven, path))
        return true;
    for (const QString &top : mRule.volumeTops())
        if (PathNesting::below(top, path))
            return true;
    return false;
}

#pragma once
// The part of the file system that a profile's backups and restores may
// reach. The daemon runs as root, so a path named by a user is taken only
// when, made canonical (links resolved), it lies
// - inside the profile's home folder, or
// - on a volume mounted strictly below one of the profile's volume roots
//   (settings key "VolumeRoots", "%@" standing for the profile's name:
//   /media/<profile>, /run/media/<profile>, /mnt), the volume being a mount
//   in the mount table in force (Volumes::mountTable()).
// A volume root itself, or a folder below it that is not mounted, is
// outside; so is everything when the profile has no home.
#include "platform/Mounts.h"
#include "utility/HomeVolumeRule.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class ProfileScope {
public:
    // Reads the profile's home, its volume roots and the mount table once.
    explicit ProfileScope(const QString &profile);
    ProfileScope(const QString &profile, const QList<Mounts::Mount> &mounts);

    // The canonical home; empty when the profile has none.
    const QString &home() const { return mRule.home(); }

    // A canonical path: existing, or below an existing one (what is still to
    // be made).
    bool admits(const QString &canonical) const;

    // An absolute path as written: resolved through its deepest component
    // that exists, the rest taken as written. A relative or empty path is
    // outside.
    bool admitsPath(const QString &path) const;

    // The same for many files: their folders are resolved once each.
    bool admitsFile(const QString &path);

    // The entries (as written) of a backup set that are outside; entries
    // that do not exist are left to the missing-content checks.
    QStringList entriesOutside(const QStringList &entries) const;

private:
    HomeVolumeRule mRule;
    QHash<QString, bool> mFolders;
};

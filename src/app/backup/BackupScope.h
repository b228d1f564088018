#pragma once
// What the daemon will back up for the user signed in to this desktop: the
// user's home folder, and the volumes mounted strictly below one of the
// user's own volume roots (settings key "VolumeRoots", "%@" standing for
// the user's name). The daemon skips every other path of a set ("only your
// home folder and volumes mounted for you can be backed up"), so the
// selection trees and the set's list show such a path greyed with that
// reason instead of offering it. Paths are judged as the daemon judges
// them: made canonical first, so a link in the home to /etc is outside.
#include "platform/Mounts.h"
#include "utility/HomeVolumeRule.h"

#include <QList>
#include <QString>
#include <QStringList>

class BackupScope {
public:
    // The reason shown beside a path the daemon will not back up.
    static QString outsideReason();

    BackupScope() = default;
    // The user's home folder (stored form), the user's name for the volume
    // roots, and the mount table in force.
    BackupScope(const QString &homeFolder, const QString &userName, const QList<Mounts::Mount> &mounts);
    // The signed-in desktop user's, read from the machine.
    static BackupScope current(const QString &homeFolder);

    bool isEmpty() const { return mHomeAsGiven.isEmpty(); }
    // Whether a stored path (existing or not) lies where the daemon backs up.
    bool admits(const QString &storedPath) const;
    // Whether a stored path is a folder on the way down to what is admitted
    // (the home folder's parents, a volume root above a mount of the user's):
    // shown so the user can reach the home, never offered itself.
    bool leadsInto(const QString &storedPath) const;

private:
    HomeVolumeRule mRule;
    QString mHomeAsGiven;  // as the tree writes it
};

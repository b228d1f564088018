#pragma once
// Where a restore may write, and who owns what it writes. The destination
// comes from the client; the daemon, which runs as root, accepts only
// - a folder inside the requesting profile's home, or
// - a folder on a volume mounted below one of the profile's volume roots
//   (settings key "VolumeRoots", "%@" standing for the profile's name),
// judged on the canonical path (links resolved; a "." or ".." component is
// refused outright). The check is made once, at the request: the utility
// then writes as the profile's user (RestoreAsUser.h), so a destination
// swapped later leads only where that user may write. A folder that user
// cannot write is refused, whoever owns it: the daemon never takes one
// over. Missing folders of an accepted destination are made and handed to
// the profile's user; nothing else changes owner, and nothing is ever
// opened up to other users.
#include "platform/Processes.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <sys/types.h>

class HVBackupProgressLogger;

namespace RestoreDestination {

struct Owner {
    uid_t uid = 0;
    gid_t gid = 0;
};

// The user who owns the profile's home folder; none when it has none.
std::optional<Owner> ownerOfProfile(const QString &profile);

// The canonical destination, made when missing, or none with *error set to
// the text shown to the user. The deepest folder that is there must be
// writable by writer (by the daemon itself when none). Why a location is
// refused or not made goes to logger's interactive trace.
std::optional<QString> confine(const QString &requested, const QString &profile,
                               const std::optional<Processes::Identity> &writer, QString *error,
                               HVBackupProgressLogger &logger);

// Whether path names a folder that is there as itself: not missing, not a
// link (to a folder or not).
bool isPresentFolder(const QString &path);
// What a restore into a folder that is not there says.
QString missingLocationText();
// What a restore into a folder its user cannot write says: the text shown
// to the user, and the line of the daemon's session log.
QString unwritableLocationText();
QString unwritableLocationLogLine();

// Makes the folder at path (canonical, at or below an accepted
// destination) walking from "/" without following a link, and hands it to
// owner when it is new (mode 0755); folders missing on the way take their
// parent's owner. False with *error set when a link stands in the way or
// the folder cannot be made.
bool makeFolder(const QString &path, const Owner &owner, QString *error);

} // namespace RestoreDestination

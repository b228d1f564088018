#pragma once
// What the server-side clean-ups may take for "gone from this computer",
// and the server thumbnail names that go with a file.
//
// A file counts as missing only when lstat says ENOENT, the file system
// that should hold it is mounted and of a kind known to be local: an
// unplugged drive, a share (mounted or not) or a folder that cannot be
// read never makes a file look deleted. Nothing on a network share is
// looked at at all: its files are neither listed, dated nor deleted.
#include "platform/Mounts.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace CleanupSelection {

// True only for ENOENT on a path whose volume is mounted now and is of a
// kind known to be local.
bool isMissingHere(const QString &path);

// Whether a selection item may be walked: never on a network share; an
// item on a volume (below a volume root) only while that volume is mounted
// and writable; any other item always. Nothing is walked when the mount
// table cannot be read.
bool isOnWalkableVolume(const QString &item);

// The mount table read once for the many paths of one pass: which of them
// lie on a network share and are left out. A share here is any file system
// not known to be local (a FUSE file system or an unlisted type included).
// When the table cannot be read every path is left out (a share could not
// be told from a local disk).
class NetworkShares {
public:
    NetworkShares();
    bool holds(const QString &path) const;

private:
    bool mRead = false;
    bool mAllLocal = false;
    QList<Mounts::Mount> mTable;
};

// The server thumbnail names of an image or video file (the name followed
// by each suffix; videos have one more); nothing for other files.
QStringList thumbnailNames(const QString &path);

// Appends the lines ("\n" after each) to a list file in the profile's
// home, making its folder; the file and folder belong to the profile's user
// (0600 / 0700). Lines holding a line break are left out and said so in
// *skipped. False when nothing could be written.
bool appendListLines(const QString &profile, const QString &path, const QStringList &lines,
                     QStringList *skipped = nullptr);

} // namespace CleanupSelection

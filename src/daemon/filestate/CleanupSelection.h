#pragma once
// What the server-side clean-ups may take for "gone from this computer",
// and the server thumbnail names that go with a file.
//
// A file counts as missing only when lstat says ENOENT and the file system
// that should hold it is mounted: an unplugged drive, a share that is not
// mounted or a folder that cannot be read never makes a file look deleted.
#include <QString>
#include <QStringList>

namespace CleanupSelection {

// True only for ENOENT on a path whose volume is mounted now.
bool isMissingHere(const QString &path);

// Whether a selection item may be walked: an item on a volume (below a
// volume root) only while that volume is mounted and writable; any other
// item always.
bool isOnWalkableVolume(const QString &item);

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

#pragma once

#include <QString>
#include <QStringList>

// An account's list of changed paths kept on disk while they cannot be
// handled (a run is going on): root's own file under the daemon's state
// folder, one path after another, each ended by a NUL (a name may hold a
// line break, never a NUL). The folder watch of the job runner and the
// continuous protection of deduplicating accounts both keep their changes
// here, so either finds what the other left.
namespace ChangeSpillFile {

// The account's file ("CDPTempFile" with the user's name).
QString pathFor(const QString &user);

// Adds paths after those already in the file, mode 0600, written whole.
bool append(const QString &path, const QStringList &paths, QString *error);

struct Contents {
    bool found = false;   // the file was there and could be read
    bool text = true;     // its bytes are UTF-8
    QStringList entries;  // what it holds, in order
};
// Reads the file and leaves it where it is.
Contents read(const QString &path);

} // namespace ChangeSpillFile

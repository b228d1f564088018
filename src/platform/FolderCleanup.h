#pragma once
// Removing what a run left in a folder without ever acting through a link.
//
// The daemon runs as root and clears folders that a user can write to (the
// operation folder in the profile's home) and its own folders after a run
// that was killed. Everything here works through descriptors: a folder is
// entered with O_NOFOLLOW, entries are removed with unlinkat relative to
// the folder they were found in, so a link is removed as a link and a
// folder swapped for a link part way through is never entered.
#include <QByteArray>
#include <QString>

#include <functional>

namespace FolderCleanup {

// Removes every entry inside folder (the folder itself stays). folder must
// be base or lie below it: base is opened as it is (the caller vouches for
// the path up to it), and every component below it must be a real folder,
// never a link. Subfolders are emptied through their own descriptors and
// then removed. Returns false with *error when folder cannot be reached
// that way or an entry could not be removed; what could be removed is.
bool emptyFolder(const QString &base, const QString &folder, QString *error = nullptr);

// Removes the file at path when it is there: a link in its place is
// removed as a link, and the folder holding it must not be a link. A
// missing file is no failure.
bool removeFile(const QString &path, QString *error = nullptr);

// Walks folder (opened as it is) and its subfolders, at most maxDepth
// levels down, never through a link, and removes every regular file whose
// name matches. Answers how many files were removed.
int removeFilesMatching(const QString &folder, const std::function<bool(const QByteArray &name)> &matches,
                        int maxDepth = 16);

} // namespace FolderCleanup

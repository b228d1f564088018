#pragma once
// Reads that root makes of files below a folder someone else can change
// (a user's home, a volume mounted for a user): the walks, sizes and
// stats the daemon does itself for a backup.
//
// A check made on a path and a read made later through the same path may
// see two different things: a user who swaps a folder of the path for a
// link between the two leads root elsewhere. So nothing here reads by a
// path that a user can change. A walk holds a descriptor to its top and
// opens every entry at read time relative to a descriptor: openat2 with
// RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or, on a kernel without openat2,
// one openat with O_NOFOLLOW per component. A link anywhere on the way, a
// ".." or an absolute path is refused (ELOOP, EXDEV), never followed; the
// last component is never followed either, so a link in a backup set is
// seen as the link it is.
//
// Calls that take a whole path (openPath, statPath) anchor it first: they
// go down from "/" through the folders that only root can change (owned by
// root, writable by no one else: "/", "/home", "/media/<user>"), where a
// link could only have been made by root and is taken as the system's own
// layout; from the first folder that someone else can change (a home, a
// user's volume, a shared temporary folder) every further component is
// opened beneath it as above.
//
// Every call leaves errno at the cause of a failure. Opens of anything
// that is not a folder never block (O_NONBLOCK | O_NOCTTY), so a FIFO put
// where a file was expected cannot hold the daemon.
#include "platform/SafeFs.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>

namespace BeneathWalk {

using SafeFs::Fd;

// The entry at relative (components joined by "/"; empty for the top
// itself) below the opened folder topFd, opened with flags (O_RDONLY,
// O_DIRECTORY, O_PATH; O_NOFOLLOW and O_CLOEXEC are always added).
Fd openBeneath(int topFd, const QByteArray &relative, int flags);

// The entry name of the opened folder dirFd, as statx sees it without
// following a link; name empty for the folder itself. False with errno.
bool statAt(int dirFd, const char *name, struct statx *stx, unsigned mask = STATX_BASIC_STATS);

// The names of the entries of the opened folder dirFd ("." and ".." left
// out), read from its descriptor; false, with errno, when it cannot be
// listed.
bool entryNames(int dirFd, QByteArrayList *names);

// A regular file for reading, opened beneath dirFd: a link, a FIFO, a
// device or a folder there is refused (ELOOP, or EINVAL for what is not a
// regular file), and nothing is opened that could block or have effects.
Fd openRegularFileAt(int dirFd, const QByteArray &relative);

// A regular file as openRegularFileAt opens it that must also belong to
// owner. In a folder of a user's, the user can put a hard link to a file
// of someone else's where a file of theirs should be; such a file, or any
// other the user does not own, is refused (EPERM), so root reads there
// only what that user owns.
Fd openOwnedFileAt(int dirFd, const QByteArray &relative, uid_t owner);

// Why an open here failed with error, as a file's failure reason: a link
// on the way or in the file's place, a file that is not the user's own,
// what is not a regular file, else the system's text.
QString refusalText(int error);

// The absolute path opened with flags, anchored as the header says; a
// relative path, or one with a ".." component, is refused (EINVAL).
Fd openPath(const QString &path, int flags);

// The folder holding the absolute path, opened (O_PATH) as openPath opens
// it, and the path's last name; for "/" the root itself and an empty name.
Fd openParent(const QString &path, QByteArray *name);

// lstat of the absolute path, anchored: the entry itself is not followed,
// and a link on the way below a folder someone else can change fails the
// call with ELOOP.
bool statPath(const QString &path, struct statx *stx, unsigned mask = STATX_BASIC_STATS);

// Whether the kernel opens with openat2 (otherwise every open is the
// component walk). forceComponentWalk makes every later open take the
// component walk, as on a kernel without openat2 (tests).
bool hasOpenat2();
void forceComponentWalk(bool force);

} // namespace BeneathWalk

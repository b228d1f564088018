#pragma once
// How root opens a database that lies below a user's home (an account
// index, a file index): the user owns the folders on the way and can put a
// link, a FIFO or another user's file where the database or its journal
// should be. SQLite's own file layer opens every name as it is, following
// links; this one (a VFS over the default unix one) opens the main file,
// its journal and its WAL from the home down, every folder with O_NOFOLLOW
// and root's or the home user's, the file itself O_NOFOLLOW | O_NONBLOCK,
// and takes it only when it is a regular file of the home's user (or one
// root made there, with one link) that nobody else may write. The default
// layer then works on that very file, reached through its descriptor, so
// nothing is looked up by name again.
//
// Its shared-memory index (the "-shm" a WAL works with) is opened by the
// same walk and taken on the same terms, mapped once per database file for
// all of the process's connections to it, and locked at the bytes the
// default layer locks, so that a process on the same database through that
// layer (the window, as the user) stays coherent with this one. Paths below
// no home (the daemon's own folders, a destination volume) keep the default
// layer.
#include <QString>

namespace HomeFileVfs {

// The layer's name for the database at path: for root, a path below a
// home; nullptr (the default layer) for any other path or caller.
const char *forPath(const QString &path);

// Makes the missing database file at path (below a home, see forPath)
// with exactly mode, root's, through the same walk. False with *why when
// it exists already, a folder on the way is refused, or it cannot be made.
bool createBelowHome(const QString &path, unsigned mode, QString *why = nullptr);

// Why this thread's last open through the layer was refused (then
// cleared); empty when none was.
QString takeRefusal();

} // namespace HomeFileVfs

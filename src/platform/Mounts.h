#pragma once
// Mounted file systems: the kernel's mount table of this process
// (mountinfo), and whether a path lies on a local file system. The kinds
// of file-system types are in FileSystemKinds.h.
#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace Mounts {

struct Mount {
    QString mountPoint;   // where it is mounted, escapes decoded
    QString root;         // the folder of the file system mounted there
    QString fsType;       // "ext4", "nfs4", "fuse.sshfs", ...
    QString source;       // "/dev/sda1", "server:/export", ...
    quint32 major = 0;
    quint32 minor = 0;
};

// The kernel's table for this process.
QString defaultMountInfoPath();

// The entries of a mountinfo text, in its order (later entries stack over
// earlier ones at the same mount point). Malformed lines are skipped.
QList<Mount> parseMountInfo(const QByteArray &content);

// The mounted file systems read from mountInfoPath (the kernel's table when
// empty). An empty list, and *ok false, when the table cannot be read.
QList<Mount> mounted(const QString &mountInfoPath = QString(), bool *ok = nullptr);

// A mountinfo field with its octal escapes ("\040" for a blank, "\134" for
// a backslash, ...) decoded.
QString decodeField(const QByteArray &field);

// The mount that holds an absolute path: the deepest mount point that is
// the path or one of its folders (the last one listed when several are
// stacked there). No symbolic links are resolved here.
std::optional<Mount> mountForPath(const QString &path, const QList<Mount> &mounts);

// YES when the mount holding the absolute path (mountForPath) is a network
// share; no symbolic links are resolved.
bool isOnNetworkFileSystem(const QString &path, const QList<Mount> &mounts);

// YES only when the mount holding the absolute path is of a kind known to
// be local (FileSystemKinds::isKnownLocalFileSystemType): the question
// asked before a file there is taken for deleted. NO when no mount holds it.
bool isOnKnownLocalFileSystem(const QString &path, const QList<Mount> &mounts);

// YES when the path lies on a local file system. *ok is false, and the
// result NO, when the path's file system cannot be examined (statfs fails,
// or a FUSE file system whose type the mount table does not tell).
bool isLocalFileSystem(const QString &path, bool *ok = nullptr,
                       const QString &mountInfoPath = QString());
// The same against a mount table already read (for many paths at once).
bool isLocalFileSystem(const QString &path, const QList<Mount> &mounts, bool *ok = nullptr);

} // namespace Mounts

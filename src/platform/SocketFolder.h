#pragma once
// A folder that holds Unix sockets, open while it is used. A socket's path
// must fit the address (108 bytes with its end), which a socket in a deep
// folder (a long runtime or temporary folder) does not: such a socket is
// then bound and reached through the folder's open descriptor,
// "/proc/self/fd/N/<name>", which names the same entry of the same folder
// and is short. The socket stays where every peer looks for it; only the
// way to it is shorter. The folder is opened without following a link and
// must be the caller's own and closed to group and others, so the path
// cannot be swapped for another folder between its check and its use.
#include <QString>
#include <QStringList>

#include <sys/types.h>

class SocketFolder {
public:
    // owner: the uid the folder must belong to (the caller's by default;
    // root reaching a user's own folder names that user).
    explicit SocketFolder(const QString &folder);
    SocketFolder(const QString &folder, uid_t owner);
    ~SocketFolder();
    SocketFolder(const SocketFolder &) = delete;
    SocketFolder &operator=(const SocketFolder &) = delete;

    // False when the folder is missing, a link, not a folder, not the
    // owner's, or open to group or others.
    bool isOpen() const { return mFd >= 0; }
    // The path that binds or reaches name in the folder: folder/name when
    // it fits, else the way through the open descriptor; empty when the
    // folder is not open, the name is not one entry, or neither fits.
    QString pathFor(const QString &name) const;

    // The folder's descriptor (an O_PATH one, for the *at calls), -1 when
    // it is not open; it stays the folder's.
    int descriptor() const { return mFd; }
    // The names in the folder, listed through the descriptor (not by its
    // path, which its owner may point elsewhere meanwhile); none when it is
    // not open.
    QStringList entries() const;

    // Whether a path fits a Unix socket's address.
    static bool fits(const QString &path);

private:
    QString mFolder;
    int mFd = -1;
};

#pragma once
// File-system steps that root takes below a folder someone else can write
// (a user's home, their ~/.local/share/Solvane, the exchange folders).
//
// Every call names a trusted base (a folder whose own path nobody else can
// change, such as a home folder taken from the user database) and a path at
// or below it. The base is opened as given; from there each component is
// opened relative to the one before with O_NOFOLLOW, so a symbolic link
// anywhere below the base, where a folder or file should be, stops the step
// with an error naming that link instead of redirecting it. Modes and owners
// change through the opened descriptor, never by path, and a tree is removed
// without ever descending through a link.
//
// On failure a call returns false (or an invalid Fd), sets *error to one
// line saying what failed and why, and leaves errno at the cause (ELOOP for a
// link, ENOENT, EACCES, ...).
#include <QByteArrayList>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace SafeFs {

// An owned descriptor, closed when it goes out of scope.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : mFd(fd) {}
    ~Fd();
    Fd(Fd &&other) noexcept : mFd(other.release()) {}
    Fd &operator=(Fd &&other) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;

    int get() const { return mFd; }
    bool valid() const { return mFd >= 0; }
    explicit operator bool() const { return valid(); }
    int release()
    {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd = -1;
};

struct FolderOptions {
    // The mode of the final folder, exactly (also when it already existed).
    // Folders created on the way get the usual mode less the umask, as
    // mkdir -p gives them.
    mode_t mode = 0700;
    // The final folder's owner and group; unset parts stay as they are (a
    // new folder then belongs to the caller). Folders created on the way
    // take the owner and group of the folder they are created in, so a
    // user's folder made by root stays the user's.
    std::optional<uid_t> owner;
    std::optional<gid_t> group;
    // When set, a final folder that already exists keeps its mode and
    // owner: only folders the call creates get them.
    bool onlyNew = false;
    // When set, every folder below base, made or found, must be the
    // caller's own (EPERM otherwise) and ends 0700 (see makeOwnFolders).
    bool ownEveryLevel = false;
};

// The folder at path, opened without following a link below base.
Fd openFolder(const QString &base, const QString &path, QString *error = nullptr);

// Makes every missing folder from base down to path and opens the last one.
// A link in place of any of them is an error, and nothing below it is made.
Fd makeFolders(const QString &base, const QString &path, const FolderOptions &options, QString *error = nullptr);

// For a program of a user's own, below a folder others may write too (the
// temporary folder): makes every missing folder from base down to path
// 0700 and opens the last one. Every folder below base must be a folder of
// the caller's own (not a link); one with access for others is made 0700,
// one owned by another uid stops the walk (EPERM), so that a folder another
// user made in advance is never used.
Fd makeOwnFolders(const QString &base, const QString &path, QString *error = nullptr);

// Opens (or, with O_CREAT, creates with mode) the entry name of the opened
// folder dirFd; a link there is refused with ELOOP.
Fd openFileAt(int dirFd, const QString &name, int flags, mode_t mode, QString *error = nullptr);

// The names of the entries of the opened folder dirFd ("." and ".." left
// out); false, with errno, when it cannot be listed.
bool entryNames(int dirFd, QByteArrayList *names);

// True when an entry called name exists in the opened folder dirFd; a link
// there counts as existing, a missing entry is not an error.
bool existsAt(int dirFd, const QString &name);

// Refuses (false, ELOOP) when the entry called name of dirFd is a link;
// true when it is missing or anything else.
bool refuseLinkAt(int dirFd, const QString &name, QString *error = nullptr);

// Sets the mode (and, when given, owner and group) of the file or folder at
// path. A missing path fails with ENOENT.
bool setAttributes(const QString &base, const QString &path, mode_t mode, std::optional<uid_t> owner = std::nullopt,
                   std::optional<gid_t> group = std::nullopt, QString *error = nullptr);

// Removes the file at path (a link there is removed itself, its target is
// untouched). Nothing at path is success.
bool removeFile(const QString &base, const QString &path, QString *error = nullptr);

// Removes the folder at path with everything in it. Entries that are links
// are removed as links; the folder itself, or any folder above it, being a
// link fails with ELOOP before anything is removed. Nothing at path is
// success.
bool removeTree(const QString &base, const QString &path, QString *error = nullptr);

// Renames from to to; both below base. Neither folder on the way may be a
// link; the entries themselves are renamed, never their targets.
bool rename(const QString &base, const QString &from, const QString &to, QString *error = nullptr);

} // namespace SafeFs

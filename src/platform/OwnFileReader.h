#pragma once
// How root reads a file that a user keeps below their home (login details,
// lists, settings, size flags): the one reader for all of them, so that no
// user can make root read something else for them, wait forever, or fill
// its memory.
//
// From the home folder (a trusted path: the user database's, or the private
// root's under SOLVANE_ROOT) every component is opened relative to the one
// before with O_NOFOLLOW, so a link anywhere on the way or at the end is
// refused, never followed. Folders on the way belong to root or to the
// home's user. The file is opened O_NOFOLLOW | O_NONBLOCK: a FIFO or a
// device is refused at once instead of blocking the reader. It must be a
// regular file owned by the home's user (or, where the caller allows it, a
// file root itself left there: root-owned with one link), writable by
// nobody else, and no larger than a cap; a file that grows past the cap
// while it is read is refused too.
//
// Every call can block on a slow disk like any read: a caller on the
// daemon's main thread that may be reading another user's file reads it on
// a worker instead.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>

namespace OwnFileReader {

constexpr qint64 kDefaultMaxBytes = 16 * 1024 * 1024;

struct Options {
    qint64 maxBytes = kDefaultMaxBytes;
    // Also takes a file that root wrote into the home itself (owned by
    // root, with one link, so that it is no hard link a user made to a file
    // of root's elsewhere).
    bool rootOwnedToo = false;
    // A file larger than maxBytes gives its last maxBytes instead of
    // nothing (logs, of which the newest part counts).
    bool tail = false;
};

// A home folder and the uid whose files are read there.
struct Home {
    QString path;
    uid_t uid = 0;
};

// The home of a local user: the uid from getpwnam, the folder from
// Paths::homeFolder. Under SOLVANE_ROOT a name that is no local user has
// the private root's home, and its files are those of that folder's owner.
// None (with *why) for an unusable name or a user without a home.
std::optional<Home> homeOfUser(const QString &userName, QString *why = nullptr);

// A user of the user database, as it lists them: the name, the uid and
// the home folder it names (not re-rooted).
struct LocalUser {
    QString name;
    uid_t uid = 0;
    QString home;
};
// Every user the user database lists, in one walk. All walks of the
// process go through here: getpwent keeps its place in process-wide state,
// so two walks at once would each miss entries.
QList<LocalUser> localUsers();

// The home that holds path, for a caller that has only the path: under
// SOLVANE_ROOT the private root's home/<name>; otherwise the longest home
// folder of the user database that path lies strictly below. A path below
// no home (the daemon's own folders, a volume) has none.
std::optional<Home> homeHolding(const QString &path);

// The components of path strictly below folder; none when path is not
// inside it or names an empty, "." or ".." component.
std::optional<QStringList> partsBelow(const QString &folder, const QString &path);

// The walk every read below a home takes, for a caller that works in the
// folder it reaches: opens home/parts[0]/.../parts[count-1] from the home
// down with O_NOFOLLOW, each folder root's or the home user's. With
// makeFor, a missing folder is made 0700 and handed to (home.uid,
// *makeFor). Answers the descriptor (the caller closes it), with *last the
// final folder's state, or -1 with *why and errno set as read() sets them.
int openFolder(const Home &home, const QStringList &parts, qsizetype count, QString *why = nullptr,
               const std::optional<gid_t> &makeFor = std::nullopt, struct stat *last = nullptr);

// The bytes of the file at path, which must lie strictly below home. None,
// with *why set to one line and errno left at the cause (ENOENT for a
// missing file or folder, ELOOP for a link, EFBIG over the cap, EPERM for
// the wrong owner or mode, EINVAL for something that is not a regular
// file or a path outside the home), when it cannot be read as above.
std::optional<QByteArray> read(const Home &home, const QString &path, QString *why = nullptr,
                               const Options &options = {});
// A file of root's own, in a folder nobody else can write (the daemon's
// state): opened by its path as it is, but still never a FIFO or device
// and never more than maxBytes.
std::optional<QByteArray> readTrusted(const QString &path, QString *why = nullptr, qint64 maxBytes = kDefaultMaxBytes);
// The bytes of a regular file the caller opened and checked itself (st its
// fstat), read as the readers above read: none, with *why and errno EFBIG,
// when it is or grows larger than maxBytes.
std::optional<QByteArray> readOpenedFile(int fd, const struct stat &st, const QString &name, QString *why,
                                         qint64 maxBytes);
// For a caller that has only a path, in any program: run as root, a path
// below a home (homeHolding) is read there as that user's own file, or one
// root left there with one link; any other path, and every path of a
// program that is not root (whose own permissions stop it), as
// readTrusted reads it. The property-list and keyed-archive readers read
// through here, so root's reads of a user's files in shared code are safe
// too.
std::optional<QByteArray> readAt(const QString &path, QString *why = nullptr, qint64 maxBytes = kDefaultMaxBytes);
// The same below the home of userName (homeOfUser).
std::optional<QByteArray> readOfUser(const QString &userName, const QString &path, QString *why = nullptr,
                                     const Options &options = {});

// Called with the path of every read below a home (read(), and every
// reader built on it), on the reading thread, before anything is opened:
// a read there may wait forever (a hung network share, a FUSE mount the
// user made), so a program whose main thread must never wait watches for
// it. One watch per process; none by default (nothing is watched).
using ReadWatch = void (*)(const Home &home, const QString &path);
void setReadWatch(ReadWatch watch);
ReadWatch readWatch();

// Files below one home read ahead on a worker, for code that then runs on
// another thread (the daemon's main one, which must never wait on a
// user's mount) on what was read. While a Scope of it lives, read() on
// that thread answers a path the snapshot holds from it, as it would have
// answered when the snapshot was taken, checks and all, and opens
// nothing; a path it does not hold is read as usual.
class Snapshot {
public:
    // What the walk to one path found: its error (0 when the file was
    // opened), the opened file's state, and its bytes (when its owner and
    // mode allow any read at all).
    struct Entry {
        int error = 0;
        QString why;
        struct stat st {};
        QByteArray bytes;
    };

    // On a worker: each of paths below home as read() finds it, and each
    // of folders (below home) as it is then: its files (up to
    // mostPerFolder of them) held too, and, when it holds no more than
    // that, any other name read in it answered as missing. A file larger
    // than maxBytes, or past budget bytes in all, is not held.
    static Snapshot take(const Home &home, const QStringList &paths, const QStringList &folders = {},
                         int mostPerFolder = 64, qint64 maxBytes = kDefaultMaxBytes, qint64 budget = kDefaultMaxBytes);
    // For files that did not answer: every read below folder (a folder
    // below home) answers none with why and ETIMEDOUT, and opens nothing.
    static Snapshot unanswered(const Home &home, const QString &folder, const QString &why);

    // What the snapshot in scope on this thread holds for path, if any.
    static std::optional<Entry> held(const QString &path);
    // That, for a read below home.
    static std::optional<Entry> heldFor(const Home &home, const QString &path);

    // The files it holds (those that were there, and those asked for).
    QStringList paths() const;

    class Scope {
    public:
        explicit Scope(const Snapshot &snapshot);
        ~Scope();
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        const Snapshot *mPrevious;
    };

private:
    Home mHome;
    QString mUnansweredBelow; // with a trailing '/'
    QString mUnansweredWhy;
    std::shared_ptr<const QHash<QString, Entry>> mEntries;
    // Folders listed whole, with a trailing '/'.
    std::shared_ptr<const QStringList> mListed;
    // Folders that were not there, with a trailing '/'.
    std::shared_ptr<const QStringList> mGone;
};

// The property list at path, read as above and then parsed from memory; an
// invalid QVariant (with *why) when it cannot be read or parsed.
QVariant readPropertyList(const Home &home, const QString &path, QString *why = nullptr, const Options &options = {});
QVariant readPropertyListOfUser(const QString &userName, const QString &path, QString *why = nullptr,
                                const Options &options = {});
// The dictionary at path, or an empty map when it cannot be read, is not
// a property list, or holds no dictionary.
QVariantMap readDictionaryOfUser(const QString &userName, const QString &path, const Options &options = {});

} // namespace OwnFileReader

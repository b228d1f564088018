#pragma once
// Exclusive locks for files that several programs rewrite (decision 9):
// the file is read, modified and written while an exclusive flock is held
// on the lock file "<path>.lock" beside it, so that no update is lost.
//
// The lock belongs to one open of the lock file, so two FileLock objects
// exclude each other whether they are in two processes or two threads of
// one. The lock file is never removed (removing it would let two programs
// lock two different files of one name).
#include "platform/PropertyList.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <sys/types.h>

class FileLock {
public:
    // Blocks until "<path>.lock" is locked. The lock file is created when
    // missing, with mode 0644 when the running uid is 0 (so that other
    // users' programs can open and lock it too) and 0600 otherwise, whatever
    // the umask. A symbolic link in its place is not followed.
    explicit FileLock(const QString &path);
    // Takes over fd, a lock file the caller opened itself (for instance
    // without following links below a user's folder), and waits at most
    // waitMs for its lock: another user may hold it for as long as they
    // like, and root does not wait on them. fd is closed when the lock is
    // not had. A negative waitMs waits as long as it takes.
    FileLock(int fd, qint64 waitMs);
    // Unlocks.
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Whether the lock is held (false when the lock file cannot be opened,
    // for instance because its folder is missing).
    bool isLocked() const { return mFd >= 0; }
    // The lock file of a path.
    static QString lockPath(const QString &path);

private:
    int mFd = -1;
};

// Under the lock of path: reads the current property list (an invalid
// QVariant when the file is missing or not a property list), calls change,
// and when change returns true writes the value back atomically in the given
// format and mode. Returns whether it wrote (false too when the lock could
// not be taken or the write failed; the file is then as it was).
bool updatePropertyList(const QString &path, const std::function<bool(QVariant &)> &change,
                        PropertyList::Format format = PropertyList::Format::Xml, mode_t mode = 0600);

// The same for a keyed archive (the schedules archive): the value under
// rootKey (invalid when the file is missing or has none), written back as a
// binary keyed archive under rootKey.
bool updateKeyedArchive(const QString &path, const QString &rootKey,
                        const std::function<bool(QVariant &)> &change, mode_t mode = 0600);

// The two above with the written file's mode and owner in options, so that
// root rewriting a user's file hands it back to that user.
bool updatePropertyList(const QString &path, const std::function<bool(QVariant &)> &change,
                        PropertyList::Format format, const AtomicFile::Options &options);
bool updateKeyedArchive(const QString &path, const QString &rootKey,
                        const std::function<bool(QVariant &)> &change, const AtomicFile::Options &options);

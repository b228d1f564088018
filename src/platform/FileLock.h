#pragma once
// Exclusive locks for files that several programs rewrite (decision 9):
// the file is read, modified and written while an exclusive flock is held
// on the lock file "<path>.lock" beside it, so that no update is lost.
//
// The lock belongs to one open of the lock file, so two FileLock objects
// exclude each other whether they are in two processes or two threads of
// one. The lock file is never removed (removing it would let two programs
// lock two different files of one name).
//
// Root also locks files in folders its users own (their settings, their
// day logs). There the lock never acts through a user's link and never
// waits on a user:
//   - the way to the lock file's folder is looked at from "/": the deepest
//     folder whose path nobody but root and the caller can change is the
//     trusted base, and from there down every folder, and the lock file
//     itself, is opened without following a link (SafeFs); a link or
//     anything but a regular file in the lock file's place is refused;
//   - a lock file made in a folder of another user's is that user's own,
//     0600, so that root leaves nothing there the user cannot remove;
//   - root waits at most kBoundedWaitMs for a lock that someone else may
//     hold (a lock file below another user's folder, or one that others
//     can open), then gives up; the caller then does what it does when its
//     write fails.
// Every failure other than a missing folder is traced (setTraceSink).
#include "platform/PropertyList.h"

#include <QString>
#include <QVariant>

#include <functional>
#include <sys/types.h>

class FileLock {
public:
    // How long root waits for a lock another user may hold.
    static constexpr qint64 kBoundedWaitMs = 3000;

    // Takes the lock of "<path>.lock", creating the lock file when missing:
    // in a folder of root's or the caller's own with mode 0644 when the
    // running uid is 0 (so that other users' programs can open and lock it
    // too) and 0600 otherwise, whatever the umask; below another user's
    // folder as described above. Waits as long as it takes, except where
    // root's wait is bounded.
    explicit FileLock(const QString &path);
    // Whether to wait for a lock someone else holds: as above, or not at
    // all (the lock is then not held, and heldByAnother() says why).
    enum class Wait { AsAbove, Never };
    FileLock(const QString &path, Wait wait);
    // Unlocks.
    ~FileLock();
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Whether the lock is held (false when the lock file cannot be opened,
    // for instance because its folder is missing, or was refused, or the
    // bounded wait ran out).
    bool isLocked() const { return mFd >= 0; }
    // True when the lock file was opened but someone else held its lock
    // for the whole bounded wait.
    bool heldByAnother() const { return mHeldByAnother; }
    // Why the lock is not held, one line; empty when it is.
    QString error() const { return mError; }
    // When the lock file lies below a folder someone else can change: the
    // trusted base its walk started from (a write of the locked file goes
    // from there without following links too). Empty otherwise.
    QString trustedBase() const { return mTrustedBase; }
    // The owner of the lock file's folder, whose files root reads there
    // (with trustedBase, through OwnFileReader).
    uid_t folderOwner() const { return mFolderOwner; }
    // The lock file of a path.
    static QString lockPath(const QString &path);

    // Where this process's lock failures are traced; the program's logging
    // sets it once. Returns the previous one.
    using TraceSink = void (*)(const QString &line);
    static TraceSink setTraceSink(TraceSink sink);

private:
    void fail(const QString &why, bool missingFolder = false);
    void take(const QString &path, Wait wait);

    int mFd = -1;
    bool mHeldByAnother = false;
    QString mError;
    QString mTrustedBase;
    uid_t mFolderOwner = 0;
};

// Under the lock of path: reads the current property list (an invalid
// QVariant when the file is missing or not a property list; below another
// user's folder through OwnFileReader, so never through a link, a FIFO or
// a file of a third uid's, and nothing is written when it is refused so),
// calls change,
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

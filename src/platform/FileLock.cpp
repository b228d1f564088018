#include "platform/FileLock.h"

#include "platform/KeyedArchive.h"
#include "platform/OwnFileReader.h"
#include "platform/SafeFs.h"

#include <chrono>
#include <thread>

#include <QAtomicPointer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QAtomicPointer<void> gTraceSink;

bool isOwnOrRoots(uid_t uid) { return uid == 0 || uid == ::geteuid(); }

// Whether someone other than root and the caller can add, rename or
// remove entries of this folder (a sticky folder: only entries of theirs).
bool othersCanChange(const struct stat &folder)
{
    if (!isOwnOrRoots(folder.st_uid))
        return true;
    return (folder.st_mode & 022) != 0 && (folder.st_mode & S_ISVTX) == 0;
}

struct Way {
    // The deepest folder on the way whose path only root and the caller
    // can change (links on the way to it resolved: only they made them).
    QString base;
    // What lies below it, not yet looked at.
    QStringList rest;
    // Whether the folder reached (or the first of rest) may be changed by
    // someone else.
    bool trusted = false;
};

// Walks folder from "/" as far as nobody else can change it.
Way trustedWay(const QString &folder)
{
    Way way;
    QStringList todo = QDir::cleanPath(folder).split(u'/', Qt::SkipEmptyParts);
    QString resolved = QStringLiteral("/");
    struct stat current {};
    if (::lstat("/", &current) != 0) {
        way.base = resolved;
        way.rest = todo;
        return way;
    }
    int links = 0;
    while (!todo.isEmpty()) {
        if (othersCanChange(current))
            break;
        const QString name = todo.first();
        if (name == QLatin1String(".")) {
            todo.removeFirst();
            continue;
        }
        if (name == QLatin1String("..")) {
            todo.removeFirst();
            resolved = QFileInfo(resolved).path();
            if (::lstat(QFile::encodeName(resolved).constData(), &current) != 0)
                break;
            continue;
        }
        const QString next = resolved == QLatin1String("/") ? resolved + name : resolved + u'/' + name;
        struct stat st {};
        if (::lstat(QFile::encodeName(next).constData(), &st) != 0)
            break;
        // In a sticky folder that others write, only an entry of root's or
        // the caller's own stays as it is.
        if ((current.st_mode & 022) && !isOwnOrRoots(st.st_uid))
            break;
        if (S_ISLNK(st.st_mode)) {
            char target[PATH_MAX];
            const ssize_t n = ::readlink(QFile::encodeName(next).constData(), target, sizeof target - 1);
            if (n <= 0 || ++links > 40)
                break;
            const QString to = QFile::decodeName(QByteArray(target, qsizetype(n)));
            todo.removeFirst();
            todo = to.split(u'/', Qt::SkipEmptyParts) + todo;
            if (to.startsWith(u'/')) {
                resolved = QStringLiteral("/");
                if (::lstat("/", &current) != 0)
                    break;
            }
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            break;
        todo.removeFirst();
        resolved = next;
        current = st;
    }
    way.base = resolved;
    way.rest = todo;
    way.trusted = todo.isEmpty() && !othersCanChange(current);
    return way;
}

qint64 waitFor(int fd, qint64 waitMs)
{
    if (waitMs < 0) {
        int rc;
        do {
            rc = flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        return rc == 0 ? 0 : -1;
    }
    // Polled rather than blocked on: a blocking flock cannot be given up.
    // The holder is another thread or process working in real time, so the
    // bound is real time too: a test's fake or sped-up clock must not make
    // the wait end before the holder had a chance to let go.
    constexpr auto kPoll = std::chrono::milliseconds(50);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        if (std::chrono::steady_clock::now() >= deadline)
            return -2;
        std::this_thread::sleep_for(kPoll);
    }
}

// The locked file's bytes: below a folder someone else can change, read
// from the trusted base as a file of the folder's owner (or root's own);
// elsewhere as it is, still never a FIFO or device and capped. An empty
// array for a missing file; none when the file is there but refused.
std::optional<QByteArray> lockedBytes(const FileLock &lock, const QString &path)
{
    std::optional<QByteArray> bytes;
    if (lock.trustedBase().isEmpty()) {
        bytes = OwnFileReader::readTrusted(path);
    } else {
        OwnFileReader::Home home;
        home.path = lock.trustedBase();
        home.uid = lock.folderOwner();
        bytes = OwnFileReader::read(home, QFileInfo(path).absoluteFilePath(), nullptr,
                                    OwnFileReader::Options{.rootOwnedToo = true});
    }
    if (!bytes && errno == ENOENT)
        return QByteArray();
    return bytes;
}

} // namespace

QString FileLock::lockPath(const QString &path)
{
    return path + QStringLiteral(".lock");
}

FileLock::TraceSink FileLock::setTraceSink(TraceSink sink)
{
    return reinterpret_cast<TraceSink>(gTraceSink.fetchAndStoreOrdered(reinterpret_cast<void *>(sink)));
}

void FileLock::fail(const QString &why, bool missingFolder)
{
    mError = why;
    if (missingFolder)
        return;
    if (const auto sink = reinterpret_cast<TraceSink>(gTraceSink.loadAcquire()))
        sink(why);
}

FileLock::FileLock(const QString &path) { take(path, Wait::AsAbove); }

FileLock::FileLock(const QString &path, Wait wait) { take(path, wait); }

void FileLock::take(const QString &path, Wait wait)
{
    if (path.isEmpty()) {
        mError = QStringLiteral("no lock without a path");
        return;
    }
    const QString lock = lockPath(QFileInfo(path).absoluteFilePath());
    const QFileInfo info(lock);
    const QString name = info.fileName();
    const Way way = trustedWay(info.path());
    const QString folderPath = way.rest.isEmpty() ? way.base : way.base + u'/' + way.rest.join(u'/');
    QString why;
    const SafeFs::Fd folder = SafeFs::openFolder(way.base, folderPath, &why);
    if (!folder) {
        fail(QStringLiteral("Cannot lock %1: %2").arg(path, why), errno == ENOENT);
        return;
    }
    struct stat inFolder {};
    if (::fstat(folder.get(), &inFolder) != 0) {
        fail(QStringLiteral("Cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    const bool root = ::geteuid() == 0;
    // A folder of another user's: the lock file is that user's own and
    // private; one of root's that others can write keeps root's shared mode.
    const bool foreign = !way.trusted;
    if (foreign)
        mTrustedBase = way.base;
    const uid_t owner = foreign && root ? inFolder.st_uid : ::geteuid();
    mFolderOwner = inFolder.st_uid;
    const mode_t mode = root && owner == 0 ? 0644 : 0600;

    SafeFs::Fd fd = SafeFs::openFileAt(folder.get(), name, O_RDWR | O_CREAT | O_EXCL | O_NONBLOCK, mode, &why);
    bool created = fd.valid();
    if (!fd && errno == EEXIST) {
        fd = SafeFs::openFileAt(folder.get(), name, O_RDWR | O_NONBLOCK, 0, &why);
        if (!fd && errno == EACCES)
            // Another user's lock file: a read-only open can be locked too.
            fd = SafeFs::openFileAt(folder.get(), name, O_RDONLY | O_NONBLOCK, 0, &why);
    }
    if (!fd) {
        fail(QStringLiteral("Cannot lock %1: %2").arg(path, why));
        return;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fail(QStringLiteral("Cannot lock %1: %2 is not a regular file").arg(path, lock));
        return;
    }
    if (created) {
        // The umask may have taken bits away: the mode is exactly this.
        if (owner != ::geteuid() && ::fchown(fd.get(), owner, inFolder.st_gid) != 0) {
            fail(QStringLiteral("Cannot lock %1: cannot hand %2 to its folder's owner").arg(path, lock));
            return;
        }
        ::fchmod(fd.get(), mode);
    } else if (foreign && root && (st.st_uid != owner || (st.st_mode & 07777) != mode)) {
        // An older lock file of root's in a user's folder becomes the
        // user's; never one with other names (a hard link to a file
        // elsewhere).
        if (st.st_nlink != 1) {
            fail(QStringLiteral("Cannot lock %1: %2 has other names").arg(path, lock));
            return;
        }
        if ((st.st_uid != owner && ::fchown(fd.get(), owner, inFolder.st_gid) != 0) || ::fchmod(fd.get(), mode) != 0) {
            fail(QStringLiteral("Cannot lock %1: cannot hand %2 to its folder's owner").arg(path, lock));
            return;
        }
        st.st_mode = (st.st_mode & ~mode_t(07777)) | mode;
    }
    // Root does not wait on another user, who may hold a lock as long as
    // they like: below their folder, or on a lock file they can open.
    const bool othersMayHold = foreign || (st.st_mode & 0044) != 0;
    const qint64 waitMs = wait == Wait::Never ? 0 : root && othersMayHold ? kBoundedWaitMs : -1;
    const qint64 rc = waitFor(fd.get(), waitMs);
    if (rc == -2 && wait == Wait::Never) {
        // Asked not to wait: someone holding the lock is no fault.
        mHeldByAnother = true;
        mError = QStringLiteral("Cannot lock %1: its lock is held by another program").arg(path);
        return;
    }
    if (rc == -2) {
        mHeldByAnother = true;
        fail(QStringLiteral("Cannot lock %1: its lock is held by another program for more than %2 ms")
                 .arg(path)
                 .arg(waitMs));
        return;
    }
    if (rc != 0) {
        fail(QStringLiteral("Cannot lock %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    mFd = fd.release();
}

FileLock::~FileLock()
{
    if (mFd >= 0) {
        flock(mFd, LOCK_UN);
        ::close(mFd);
    }
}

bool updatePropertyList(const QString &path, const std::function<bool(QVariant &)> &change,
                        PropertyList::Format format, mode_t mode)
{
    AtomicFile::Options options;
    options.mode = mode;
    return updatePropertyList(path, change, format, options);
}

bool updatePropertyList(const QString &path, const std::function<bool(QVariant &)> &change,
                        PropertyList::Format format, const AtomicFile::Options &options)
{
    FileLock lock(path);
    if (!lock.isLocked() || !change)
        return false;
    const std::optional<QByteArray> bytes = lockedBytes(lock, path);
    if (!bytes)
        return false;
    QVariant value = bytes->isEmpty() ? QVariant() : PropertyList::fromData(*bytes);
    if (!change(value))
        return false;
    AtomicFile::Options write = options;
    if (write.trustedBase.isEmpty())
        write.trustedBase = lock.trustedBase();
    return PropertyList::writeFile(path, value, format, write);
}

bool updateKeyedArchive(const QString &path, const QString &rootKey,
                        const std::function<bool(QVariant &)> &change, mode_t mode)
{
    AtomicFile::Options options;
    options.mode = mode;
    return updateKeyedArchive(path, rootKey, change, options);
}

bool updateKeyedArchive(const QString &path, const QString &rootKey,
                        const std::function<bool(QVariant &)> &change, const AtomicFile::Options &options)
{
    FileLock lock(path);
    if (!lock.isLocked() || !change)
        return false;
    const std::optional<QByteArray> bytes = lockedBytes(lock, path);
    if (!bytes)
        return false;
    QVariant value = bytes->isEmpty() ? QVariant() : KeyedArchive::unarchive(*bytes, rootKey);
    if (!change(value))
        return false;
    AtomicFile::Options write = options;
    if (write.trustedBase.isEmpty())
        write.trustedBase = lock.trustedBase();
    return KeyedArchive::writeFile(path, rootKey, value, write);
}

#include "platform/FileLock.h"

#include "platform/KeyedArchive.h"
#include "platform/Timing.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openLockFile(const QByteArray &name)
{
    const mode_t mode = geteuid() == 0 ? 0644 : 0600;
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            // The umask may have taken bits away: the mode is exactly this.
            fchmod(fd, mode);
            return fd;
        }
        if (errno == EINTR)
            continue;
        if (errno != EEXIST)
            return -1;
        fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == EACCES)
            // Another user's lock file: a read-only open can be locked too.
            fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0)
            return fd;
        if (errno != ENOENT && errno != EINTR)
            return -1;
        // Removed between the two opens: create it again.
    }
    return -1;
}

} // namespace

QString FileLock::lockPath(const QString &path)
{
    return path + QStringLiteral(".lock");
}

FileLock::FileLock(const QString &path)
{
    if (path.isEmpty())
        return;
    const int fd = openLockFile(QFile::encodeName(lockPath(path)));
    if (fd < 0)
        return;
    int rc;
    do {
        rc = flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return;
    }
    mFd = fd;
}

FileLock::FileLock(int fd, qint64 waitMs)
{
    if (fd < 0)
        return;
    if (waitMs < 0) {
        int rc;
        do {
            rc = flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0)
            mFd = fd;
        else
            ::close(fd);
        return;
    }
    // Polled rather than blocked on: a blocking flock cannot be given up.
    constexpr qint64 kPollMs = 50;
    for (qint64 waited = 0;; waited += kPollMs) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            mFd = fd;
            return;
        }
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= waitMs)
            break;
        Timing::sleepMs(kPollMs);
    }
    ::close(fd);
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
    QVariant value = PropertyList::readFile(path);
    if (!change(value))
        return false;
    return PropertyList::writeFile(path, value, format, options);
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
    QVariant value = KeyedArchive::readFile(path, rootKey);
    if (!change(value))
        return false;
    return KeyedArchive::writeFile(path, rootKey, value, options);
}

#include "RunLock.h"

#include "platform/FileLock.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Svvorn {

namespace {

struct Kept {
    int fd = -1;
    // Taken by a RunLock of this process now: a second one waits through
    // FileLock, whose own descriptor the kept one's lock excludes.
    bool busy = false;
};

QMutex gKeptLock;
// Lock file path → its kept descriptor; -1 once it could not be kept, so
// that the run does not try again for every file.
QHash<QString, Kept> gKept;

// Opened while FileLock holds the lock: kept only when it is that file.
int openHeldLockFile(const QString &lockPath)
{
    const QByteArray name = QFile::encodeName(lockPath);
    int fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // FileLock's open of the same file holds its lock, so this one's must
    // be refused; granted, it is some other file.
    if (!regular || ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void release(int fd)
{
    QMutexLocker guard(&gKeptLock);
    for (Kept &kept : gKept)
        if (kept.fd == fd)
            kept.busy = false;
}

} // namespace

struct RunLock::Fallback {
    explicit Fallback(const QString &path) : lock(path) {}
    FileLock lock;
};

RunLock::RunLock(const QString &path)
{
    if (::geteuid() == 0) {
        mFallback = std::make_unique<Fallback>(path);
        return;
    }
    const QString lockPath = FileLock::lockPath(QFileInfo(path).absoluteFilePath());
    int kept = -1;
    bool known = false;
    {
        QMutexLocker guard(&gKeptLock);
        const auto at = gKept.find(lockPath);
        known = at != gKept.end();
        if (known && at->fd >= 0 && !at->busy) {
            at->busy = true;
            kept = at->fd;
        }
    }
    if (kept >= 0) {
        // Waited for outside the table's mutex: another process may hold
        // the lock for as long as its file takes.
        int rc;
        do {
            rc = ::flock(kept, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0) {
            mKept = kept;
            return;
        }
        release(kept);
    }
    if (known) {
        mFallback = std::make_unique<Fallback>(path);
        return;
    }
    // The first take of this run: FileLock makes and checks the lock file.
    mFallback = std::make_unique<Fallback>(path);
    if (!mFallback->lock.isLocked())
        return;
    const int fd = openHeldLockFile(lockPath);
    QMutexLocker guard(&gKeptLock);
    if (!gKept.contains(lockPath))
        gKept.insert(lockPath, Kept{fd, false});
    else if (fd >= 0)
        ::close(fd);
}

RunLock::~RunLock()
{
    if (mKept < 0)
        return;
    ::flock(mKept, LOCK_UN);
    release(mKept);
}

bool RunLock::isLocked() const
{
    return mKept >= 0 || (mFallback && mFallback->lock.isLocked());
}

} // namespace Svvorn

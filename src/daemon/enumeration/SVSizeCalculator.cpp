#include "enumeration/SVSizeCalculator.h"
#include "platform/ProcessStarts.h"

#include "platform/BeneathWalk.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The kernel's own file systems: what looks like files there is not data.
bool isKernelFileSystem(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case SELINUX_MAGIC:
    case EFIVARFS_MAGIC:
    case BINFMTFS_MAGIC:
    case 0x62656570UL: // configfs
    case 0x65735543UL: // fusectl
    case 0x19800202UL: // mqueue
        return true;
    default:
        return false;
    }
}

QString childPath(const QString &folder, const char *name)
{
    return (folder.endsWith(u'/') ? folder : folder + u'/') + QFile::decodeName(name);
}

bool isRefusal(int error) { return error == EACCES || error == EPERM; }

} // namespace

SVSizeCalculator::SVSizeCalculator(Delegate *delegate)
    : mDelegate(delegate)
{
}

SVSizeCalculator::~SVSizeCalculator()
{
    mStop = true;
    waitForRun();
}

void SVSizeCalculator::waitForRun()
{
    if (mThread.joinable() && mThread.get_id() != std::this_thread::get_id())
        mThread.join();
}

void SVSizeCalculator::pauseFor(int ms)
{
    if (mSleeper)
        mSleeper(ms);
    else
        Timing::sleepMs(ms);
}

void SVSizeCalculator::calculateSizeForFilePaths(const QStringList &paths)
{
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(
        QStringLiteral("Backupset Size calculation statrted for filepaths :%1").arg(paths.join(QStringLiteral(", "))), true);
    // One run at a time: the state is taken here, so that two requests
    // racing each other cannot both start.
    int idle = 0;
    if (!mCalState.compare_exchange_strong(idle, 1))
        return;
    waitForRun();
    mStop = false;
    mPending = int(paths.size());
    mThread = std::thread([this, paths] { calculateSIzeInBackground(paths); });
}

void SVSizeCalculator::calculateSIzeInBackground(QStringList paths)
{
    if (mDelegate)
        mDelegate->sizeCalculationDidStart(mIsLocalBackup);
    while (!paths.isEmpty() && mCalState.load() == 1) {
        if (mStop || mOnlineChanged || mLocalChanged)
            break;
        if (mIsBackground && mFlagReader && mFlagReader().trimmed().isEmpty()) {
            // The set is no longer scheduled: the run stops itself, pause
            // included, so that its end comes after the stop settled as it
            // does for any other stop.
            setShouldStopSizeCalculation(true);
            break;
        }
        calculateSize(paths.takeLast());
        mPending = int(paths.size());
    }
    mPending = 0;
    mOnlineChanged = false;
    mLocalChanged = false;
    // The run counts as going on until its end is recorded, so that a new
    // run cannot start while the old one still rewrites the flag file.
    if (mDelegate)
        mDelegate->didFinishSizeCalculation(mIsLocalBackup);
    mCalState = 0;
}

void SVSizeCalculator::calculateSize(const QString &path)
{
    struct statx st {};
    if (!BeneathWalk::statPath(path, &st, STATX_TYPE) && (errno == ENOENT || errno == ENOTDIR))
        return;
    const Record record = sizeOfFolder(path);
    const bool report = record.size > 0 || (record.size == 0 && !mLocalChanged);
    if (report && mDelegate)
        mDelegate->didCalculateSize(record.size, record.count, path, mIsLocalBackup ? SizeSetKind::Local : SizeSetKind::Online,
                                    record.fileStatus);
}

bool SVSizeCalculator::interrupted(bool beforeEntry) const
{
    if (beforeEntry)
        return mLocalChanged || mStop;
    return mOnlineChanged;
}

SVSizeCalculator::Record SVSizeCalculator::sizeOfFolder(const QString &path)
{
    Record record;
    if (mStop)
        return record;
    if (mInScope && !mInScope(path)) {
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("Size not calculated for %1: outside the profile's home and mounted volumes").arg(path), true);
        record.fileStatus = false;
        return record;
    }
    if (mExcluded && mExcluded(path))
        return record;
    // The path is opened now from the folder above it that its user cannot
    // change, and no link on its way is followed: a folder of it swapped
    // for a link since the set was checked is not measured (it counts as
    // one that could not be read).
    struct statx st {};
    if (!BeneathWalk::statPath(path, &st, STATX_TYPE | STATX_SIZE | STATX_INO)) {
        if (errno == ENOENT || errno == ENOTDIR)
            record.size = record.count = -1;
        else
            record.fileStatus = false;
        return record;
    }
    // A link is never followed, not even at the top of the list.
    if (S_ISLNK(st.stx_mode))
        return record;

    if (S_ISDIR(st.stx_mode)) {
        SafeFs::Fd opened = BeneathWalk::openPath(path, O_RDONLY | O_DIRECTORY);
        if (!opened) {
            record.fileStatus = !isRefusal(errno) && errno != ELOOP && errno != EXDEV;
            return record;
        }
        const int fd = opened.release();
        if (isKernelFileSystem(fd)) {
            ::close(fd);
            return record;
        }
        qint64 total = 0;
        int visited = 0;
        struct stat top {};
        const dev_t device = ::fstat(fd, &top) == 0 ? top.st_dev : 0;
        const bool complete = !mOnlineChanged && walk(fd, path, &total, &visited, device);
        if (!complete) {
            record.size = record.count = -1;
            return record;
        }
        record.size = total;
        return record;
    }

    if (!S_ISREG(st.stx_mode))
        return record;
    // A file: readable when it opens (the very file: never a link, a FIFO
    // or a device put there since).
    QByteArray name;
    const SafeFs::Fd folder = BeneathWalk::openParent(path, &name);
    const SafeFs::Fd file = folder ? BeneathWalk::openRegularFileAt(folder.get(), name) : SafeFs::Fd();
    struct stat opened {};
    if (!file || ::fstat(file.get(), &opened) != 0) {
        // Refused, or no longer the regular file it was (one that is gone
        // is not a refusal).
        record.fileStatus = !folder.valid() ? false : errno == ENOENT;
        return record;
    }
    if (mIsLocalBackup && mIsFat32 && opened.st_size >= kFat32Limit)
        return record;
    record.size = opened.st_size;
    record.count = 1;
    return record;
}

// Takes ownership of dirFd.
bool SVSizeCalculator::walk(int dirFd, const QString &folder, qint64 *total, int *visited, dev_t device)
{
    DIR *dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return true;
    }
    bool complete = true;
    for (;;) {
        if (interrupted(true)) {
            complete = false;
            break;
        }
        if (*visited > kEntriesBeforePause) {
            pauseFor(1000);
            *visited = 0;
        }
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry)
            break;
        if (qstrcmp(entry->d_name, ".") == 0 || qstrcmp(entry->d_name, "..") == 0)
            continue;
        ++*visited;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            const bool measured = S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
            QString child;
            if (measured && mEntryExcluded) {
                child = childPath(folder, entry->d_name);
                WalkedFile walked;
                walked.known = true;
                walked.mode = st.st_mode;
                walked.size = st.st_size;
                walked.mtime = st.st_mtim.tv_sec;
                if (mEntryExcluded(child, walked, S_ISDIR(st.st_mode)))
                    continue;
            }
            if (S_ISREG(st.st_mode)) {
                *total += st.st_size;
            } else if (S_ISDIR(st.st_mode)) {
                // A folder the system refuses is left out silently.
                const int childFd = BeneathWalk::openBeneath(::dirfd(dir), entry->d_name, O_RDONLY | O_DIRECTORY).release();
                if (childFd >= 0) {
                    if (child.isEmpty())
                        child = childPath(folder, entry->d_name);
                    if (st.st_dev != device && isKernelFileSystem(childFd)) {
                        ::close(childFd);
                    } else if (!walk(childFd, child, total, visited, st.st_dev)) {
                        complete = false;
                        break;
                    }
                }
            }
        }
        if (interrupted(false)) {
            complete = false;
            break;
        }
    }
    ::closedir(dir);
    return complete;
}

void SVSizeCalculator::setShouldStopSizeCalculation(bool stop)
{
    if (!stop) {
        mStop = false;
        return;
    }
    int running = 1;
    mCalState.compare_exchange_strong(running, 2);
    if (mDelegate)
        mDelegate->Cancel();
    mStop = true;
    pauseFor(kStopPauseMs);
}

QString SVSizeCalculator::sizeforpathdu(const QString &path, const QString &tempFile)
{
    QProcess du;
    du.setProgram(QStringLiteral("du"));
    du.setArguments({QStringLiteral("-c"), QStringLiteral("--"), path});
    if (!ProcessStarts::start(QStringLiteral("disk usage of a folder"), du, false))
        return QStringLiteral("-1");
    du.waitForFinished(-1);
    QSaveFile out(tempFile);
    if (out.open(QIODevice::WriteOnly)) {
        out.write(du.readAllStandardOutput());
        out.commit();
    }
    QFile in(tempFile);
    QList<QByteArray> lines;
    if (in.open(QIODevice::ReadOnly))
        lines = in.readAll().split('\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.size() < 2) {
        QFile::remove(tempFile);
        return QStringLiteral("-1");
    }
    return QString::fromLocal8Bit(lines.last());
}

namespace {
bool listingProgramMissing(QString *error)
{
    const QString text = QStringLiteral("the listing program of the older size pass is not part of this system");
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(text, false);
    if (error)
        *error = text;
    return false;
}
} // namespace

bool SVSizeCalculator::calculateSizeForFilePathsAsynchronous(const QStringList &, QString *error)
{
    return listingProgramMissing(error);
}

bool SVSizeCalculator::enumerateFileAtPaths(const QStringList &, int, QString *error)
{
    return listingProgramMissing(error);
}

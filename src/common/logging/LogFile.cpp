#include "logging/LogFile.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLocale>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray nativePath(const QString &path) { return QFile::encodeName(path); }

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// Appends to an existing file. Returns false with errno ENOENT when there is
// no file to append to.
bool appendToExisting(const QByteArray &path, const QByteArray &bytes)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0)
        return false;
    writeAll(fd, bytes);
    ::close(fd);
    return true;
}

// Creates target holding bytes, unless a file appeared there meanwhile.
// Returns false with errno EEXIST in that case.
bool createWhole(const QString &target, const QByteArray &bytes)
{
    AtomicFile::Options options;
    options.mode = LogFile::newFileMode(target);
    options.group = LogFile::newFileGroup(target);
    options.noReplace = true;
    if (AtomicFile::write(target, bytes, options))
        return true;
    if (errno != EPERM && errno != EOPNOTSUPP)
        return false;
    // A file system that can refuse neither a rename nor a hard link: create
    // the file exclusively and write it in place. A reader may see it part
    // written, but nothing is ever replaced.
    const int fd = ::open(nativePath(target).constData(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC,
                          LogFile::newFileMode(target));
    if (fd < 0)
        return false;
    if (const std::optional<gid_t> group = LogFile::newFileGroup(target))
        ::fchown(fd, uid_t(-1), *group);
    ::fchmod(fd, LogFile::newFileMode(target));
    const bool ok = writeAll(fd, bytes);
    ::close(fd);
    return ok;
}

} // namespace

void writeToFile(const QString &path, const QString &text)
{
    if (path.isEmpty() || text.isEmpty())
        return;
    const QByteArray target = nativePath(path);
    const QByteArray bytes = text.toUtf8();
    // Two tries: a file that another writer creates between our look and
    // our rename is appended to rather than replaced.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (appendToExisting(target, bytes) || errno != ENOENT)
            return;
        if (createWhole(path, bytes) || errno != EEXIST)
            return;
    }
}

KeptLogFile::~KeptLogFile() { close(); }

void KeptLogFile::close()
{
    if (mFd >= 0)
        ::close(mFd);
    mFd = -1;
    mPath.clear();
}

qint64 KeptLogFile::append(const QString &path, const QByteArray &bytes)
{
    if (path.isEmpty() || bytes.isEmpty())
        return -1;
    const QByteArray target = nativePath(path);
    if (target != mPath)
        close();
    for (int attempt = 0; attempt < 2; ++attempt) {
        struct stat st;
        if (::lstat(target.constData(), &st) != 0) {
            close();
            if (errno != ENOENT)
                return -1;
            // Created whole, as writeToFile does; opened on the next line.
            if (createWhole(path, bytes))
                return bytes.size();
            if (errno != EEXIST)
                return -1;
            continue; // another writer created it meanwhile: append to it
        }
        if (!S_ISREG(st.st_mode)) {
            close();
            return -1;
        }
        if (mFd < 0 || st.st_dev != mDevice || st.st_ino != mInode) {
            close();
            const int fd = ::open(target.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                if (errno == ENOENT)
                    continue;
                return -1;
            }
            struct stat opened;
            if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                ::close(fd);
                return -1;
            }
            mFd = fd;
            mPath = target;
            mDevice = opened.st_dev;
            mInode = opened.st_ino;
            st = opened;
        }
        if (!writeAll(mFd, bytes))
            return -1;
        return qint64(st.st_size) + bytes.size();
    }
    return -1;
}

int flushFileData(const QString &path)
{
    if (path.isEmpty())
        return 0;
    const int fd = ::open(nativePath(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                          LogFile::newFileMode(path));
    if (fd < 0)
        return 0;
    return ::close(fd);
}

int readFile(const QString &path)
{
    if (path.isEmpty())
        return 0;
    const int fd = ::open(nativePath(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    unsigned char c = 0;
    ssize_t n;
    do {
        n = ::read(fd, &c, 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    return n == 1 ? int(c) : EOF;
}

namespace LogFile {

QDateTime now() { return Timing::now().toLocalTime(); }

QString lineDate(const QDateTime &when)
{
    return QLocale::c().toString(when, QStringLiteral("ddd MMM d yyyy hh:mm:ss AP"));
}

QString currentLineDate()
{
    // Reading the wall clock in local time looks at the time-zone file; the
    // monotonic clock tells without that whether the second of the last
    // text is still running (the wall clock of a sped-up test runs
    // faster than it). A clock a test drives is read every time.
    struct Made {
        qint64 wallMs = 0;
        qint64 monotonicMs = 0;
        bool valid = false;
        QString text;
    };
    thread_local Made made;
    if (dynamic_cast<Timing::FakeClock *>(&Timing::clock()) == nullptr && made.valid) {
        const qint64 elapsed = std::llround(double(Timing::monotonicMs() - made.monotonicMs) * Timing::timeScale());
        const qint64 intoSecond = made.wallMs % 1000;
        if (elapsed >= 0 && intoSecond + elapsed < 1000)
            return made.text;
    }
    const qint64 monotonic = Timing::monotonicMs();
    const QDateTime when = now();
    made.text = lineDate(when);
    made.wallMs = when.toMSecsSinceEpoch();
    made.monotonicMs = monotonic;
    made.valid = made.wallMs >= 0;
    return made.text;
}

QString shortLineDate(const QDateTime &when)
{
    return QLocale::c().toString(when, QStringLiteral("ddd MMM d yyyy h:m:s AP"));
}

QString sessionStamp(const QDateTime &when)
{
    return QLocale::c().toString(when, QStringLiteral("MM-d-yyyy-H-m-s"));
}

namespace {

// Whether path is one of the daemon's own logs, in its log folder: those
// hold every user's paths and account names, and are private to root and
// the log readers' group, whatever the folder's mode or the umask.
bool isDaemonLog(const QString &path)
{
    if (!Program::isDaemon() || path.isEmpty())
        return false;
    // Looked up each time: only a new file asks, and the root may change.
    const QString folder = Paths::standardize(HVLocalizedString(QStringLiteral("LogsFolderPath")));
    return folder.startsWith(u'/') && QDir::cleanPath(path).startsWith(QDir::cleanPath(folder) + u'/');
}

} // namespace

mode_t newFileMode(const QString &path)
{
    if (isDaemonLog(path))
        return 0640;
    return Program::isDaemon() ? 0644 : 0600;
}

std::optional<gid_t> newFileGroup(const QString &path)
{
    if (!isDaemonLog(path) || ::geteuid() != 0)
        return std::nullopt;
    return logReadersGroup();
}

gid_t logReadersGroup()
{
    static const gid_t group = [] {
        const struct group *g = ::getgrnam("adm");
        return g ? g->gr_gid : gid_t(0);
    }();
    return group;
}

QString pathForKey(const char *key)
{
    // A key this program's table lacks comes back as the key itself: never
    // let that become a file in the working folder.
    const QString path = Paths::standardize(HVLocalizedString(QString::fromLatin1(key)));
    return path.startsWith(QLatin1Char('/')) ? path : QString();
}

bool shouldRetainLogs()
{
    const QVariantMap details =
        PropertyList::readDictionary(Paths::standardize(HVLocalizedString(QStringLiteral("RetainDetailsFile"))));
    return details.value(QStringLiteral("ShouldRetainLogs")).toString() == QLatin1String("1");
}

bool prepareFolderForKey(const char *key)
{
    const QString path = pathForKey(key);
    if (path.isEmpty())
        return false;
    const QString folder = QFileInfo(path).path();
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder))
        return false;
    return QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

namespace {

void replaceUserName(QString &line, const QString &mapped, const QString &actual)
{
    // An empty pattern would match between every two characters.
    if (!mapped.isEmpty())
        line.replace(mapped, actual, Qt::CaseInsensitive);
}

QString lowerApplicationName() { return HVLocalizedString(QStringLiteral("ApplicationName")).toLower(); }

} // namespace

QString substitute(QString line, const QString &mappedUserName, const QString &actualUserName)
{
    if (line.isEmpty())
        return line;
    replaceUserName(line, mappedUserName, actualUserName);
    line.replace(QStringLiteral("::havrel"), QStringLiteral("::") + lowerApplicationName(), Qt::CaseInsensitive);
    return line;
}

QString substituteSync(QString line, const QString &mappedUserName, const QString &actualUserName)
{
    if (line.isEmpty())
        return line;
    const QString appName = HVLocalizedString(QStringLiteral("ApplicationName"));
    const QString lower = appName.toLower();
    line.replace(QStringLiteral("::havrel"), QStringLiteral("::") + lower, Qt::CaseInsensitive);
    line.replace(QStringLiteral("in havrel"), QStringLiteral("in ") + lower, Qt::CaseInsensitive);
    replaceUserName(line, mappedUserName, actualUserName);
    if (appName == QLatin1String("Havrel"))
        line.replace(QStringLiteral("solvane"), QStringLiteral("havrel"), Qt::CaseInsensitive);
    return line;
}

QString capLine(const QString &message)
{
    if (message.size() <= kMaxLineLength)
        return message;
    qsizetype keep = kMaxLineLength;
    if (message.at(keep - 1).isHighSurrogate())
        --keep;
    return message.left(keep) + QStringLiteral(" [... cut: %1 characters in all]").arg(message.size());
}

qint64 fileSize(const QString &path)
{
    struct stat st;
    if (path.isEmpty() || ::stat(nativePath(path).constData(), &st) != 0)
        return -1;
    return qint64(st.st_size);
}

bool rotateIfLarger(const QString &path, qint64 limit)
{
    if (path.isEmpty())
        return false;
    const QByteArray target = nativePath(path);
    struct stat st;
    if (::lstat(target.constData(), &st) != 0 || !S_ISREG(st.st_mode) || qint64(st.st_size) <= limit)
        return false;
    const QByteArray rotated = target + ".1";
    if (::rename(target.constData(), rotated.constData()) != 0)
        return false;
    // The daemon's logs stay private in their rotated form too, whatever
    // the file was before (an older install's mode, say).
    if (isDaemonLog(path)) {
        const int fd = ::open(rotated.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            if (const std::optional<gid_t> group = newFileGroup(path))
                ::fchown(fd, uid_t(-1), *group);
            ::fchmod(fd, newFileMode(path));
            ::close(fd);
        }
    }
    return true;
}

} // namespace LogFile

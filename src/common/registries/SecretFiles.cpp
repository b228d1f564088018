#include "registries/SecretFiles.h"

#include "platform/OwnFileReader.h"
#include "platform/Paths.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void trace(const QString &message)
{
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("[SecretFiles] ") + message, true);
}

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// A folder opened without following a link and checked to be the running
// user's own; -1 otherwise. A private folder loses any group or other bits
// it has. The shared base is only checked (nobody else may write it): its
// mode is set once, when the program starts (prepareBaseFolder), because a
// base that lets other users pass to their own folders must stay so while
// their runs read them.
int openOwnFolder(int at, const QByteArray &name, const QString &shownPath, bool makePrivate = true)
{
    const int fd = ::openat(at, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        trace(QStringLiteral("cannot open the folder %1: %2").arg(shownPath, QString::fromLocal8Bit(strerror(errno))));
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        trace(QStringLiteral("the folder %1 is not the running user's own").arg(shownPath));
        ::close(fd);
        return -1;
    }
    if (!makePrivate) {
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            trace(QStringLiteral("the folder %1 can be written by other users").arg(shownPath));
            ::close(fd);
            return -1;
        }
        return fd;
    }
    if ((st.st_mode & 0077) != 0 && ::fchmod(fd, 0700) != 0) {
        trace(QStringLiteral("cannot make the folder %1 private").arg(shownPath));
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

} // namespace

SecretFiles::SecretFiles(const QString &settingsKey) : mSettingsKey(settingsKey) {}

SecretFiles::~SecretFiles()
{
    remove();
}

QString SecretFiles::baseFolder(const QString &settingsKey)
{
    const QString value = Paths::standardize(HVLocalizedString(settingsKey));
    if (!value.startsWith(QLatin1Char('/')))
        return QString();
    return value;
}

namespace {

// Makes the base when it is missing (0700, or the mode given); its parents
// are shared places (/run/solvane holds the port file every user reads).
bool makeBase(const QString &base, mode_t mode)
{
    if (QFileInfo(base).isDir())
        return true;
    QDir().mkpath(QFileInfo(base).absolutePath());
    if (::mkdir(QFile::encodeName(base).constData(), mode) != 0 && errno != EEXIST) {
        trace(QStringLiteral("cannot create the folder %1").arg(base));
        return false;
    }
    return true;
}

} // namespace

bool SecretFiles::prepareBaseFolder(const QString &settingsKey, mode_t mode)
{
    const QString base = baseFolder(settingsKey);
    if (base.isNull() || (mode & 0777 & ~mode_t(0711)) != 0) {
        trace(QStringLiteral("the settings key %1 names no absolute folder, or the mode is not private").arg(settingsKey));
        return false;
    }
    if (!makeBase(base, 0700))
        return false;
    const Fd fd(openOwnFolder(AT_FDCWD, QFile::encodeName(base), base, false));
    if (fd.fd < 0)
        return false;
    if (::fchmod(fd.fd, mode & 0777) != 0) {
        trace(QStringLiteral("cannot set the mode of the folder %1").arg(base));
        return false;
    }
    return true;
}

bool SecretFiles::makeFolder()
{
    const QString base = baseFolder(mSettingsKey);
    if (base.isNull()) {
        trace(QStringLiteral("the settings key %1 names no absolute folder").arg(mSettingsKey));
        return false;
    }
    if (!makeBase(base, 0700))
        return false;
    const Fd baseFd(openOwnFolder(AT_FDCWD, QFile::encodeName(base), base, false));
    if (baseFd.fd < 0)
        return false;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QByteArray name = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        if (::mkdirat(baseFd.fd, name.constData(), 0700) != 0) {
            if (errno == EEXIST)
                continue;
            trace(QStringLiteral("cannot create a folder in %1").arg(base));
            return false;
        }
        const Fd own(openOwnFolder(baseFd.fd, name, base));
        if (own.fd < 0 || ::fchmod(own.fd, 0700) != 0) {
            ::unlinkat(baseFd.fd, name.constData(), AT_REMOVEDIR);
            return false;
        }
        mFolder = base + QLatin1Char('/') + QString::fromLatin1(name);
        return true;
    }
    trace(QStringLiteral("no free folder name in %1").arg(base));
    return false;
}

QString SecretFiles::write(const QString &name, const QByteArray &secret)
{
    if (!Paths::isSafeName(name)) {
        trace(QStringLiteral("refused the file name %1").arg(name));
        return QString();
    }
    if (mFolder.isEmpty() && !makeFolder())
        return QString();
    const Fd dir(openOwnFolder(AT_FDCWD, QFile::encodeName(mFolder), mFolder));
    if (dir.fd < 0)
        return QString();
    const QByteArray native = QFile::encodeName(name);
    const QString path = mFolder + QLatin1Char('/') + name;
    if (mFiles.contains(path)) {
        ::unlinkat(dir.fd, native.constData(), 0);
        mFiles.removeAll(path);
    }
    const int fd = ::openat(dir.fd, native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        trace(QStringLiteral("cannot create the file %1").arg(path));
        return QString();
    }
    bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, secret);
    if (::close(fd) != 0)
        ok = false;
    if (!ok) {
        ::unlinkat(dir.fd, native.constData(), 0);
        trace(QStringLiteral("cannot write the file %1").arg(path));
        return QString();
    }
    mFiles.append(path);
    return path;
}

void SecretFiles::remove()
{
    for (const QString &file : std::as_const(mFiles))
        ::unlink(QFile::encodeName(file).constData());
    mFiles.clear();
    if (!mFolder.isEmpty())
        ::rmdir(QFile::encodeName(mFolder).constData());
    mFolder.clear();
}

bool SecretFiles::handTo(const QString &secretPath, const Processes::Identity &identity, QString *why)
{
    auto errnoText = [] { return QString::fromLocal8Bit(std::strerror(errno)); };
    const QFileInfo info(secretPath);
    const QString folder = info.path();
    const QString base = QFileInfo(folder).path();
    const Fd baseFd(::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (baseFd.fd < 0) {
        *why = QStringLiteral("cannot open %1: %2").arg(base, errnoText());
        return false;
    }
    // Base and fresh folder are root's and nobody else can write them, so
    // nothing is swapped in while they are handed on.
    struct stat st {};
    if (::fstat(baseFd.fd, &st) != 0 || st.st_uid != 0 || (st.st_mode & 022) != 0) {
        *why = QStringLiteral("%1 is not root's own folder").arg(base);
        return false;
    }
    if ((st.st_mode & S_IXOTH) == 0) {
        *why = QStringLiteral("%1 does not let other users through to their own folders").arg(base);
        return false;
    }
    const Fd folderFd(::openat(baseFd.fd, QFile::encodeName(QFileInfo(folder).fileName()).constData(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const Fd fileFd(folderFd.fd < 0 ? -1
                                    : ::openat(folderFd.fd, QFile::encodeName(info.fileName()).constData(),
                                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat fileSt {};
    // Once one file is handed, its folder is the user's: a later file must
    // still be the one root wrote (root's, with one link), never something
    // the user put in its place.
    const bool ok = fileFd.fd >= 0 && ::fstat(fileFd.fd, &fileSt) == 0 && S_ISREG(fileSt.st_mode)
                    && (fileSt.st_uid == 0 || fileSt.st_uid == identity.uid) && fileSt.st_nlink == 1
                    && ::fchown(fileFd.fd, identity.uid, identity.gid) == 0 && ::fchmod(fileFd.fd, 0600) == 0
                    && ::fchown(folderFd.fd, identity.uid, identity.gid) == 0 && ::fchmod(folderFd.fd, 0700) == 0;
    if (!ok)
        *why = QStringLiteral("cannot hand %1 to %2: %3").arg(secretPath, identity.name, errnoText());
    return ok;
}

std::optional<QByteArray> SecretFiles::readBack(const QString &path, const Processes::Identity &identity, qint64 maxBytes,
                                                QString *why)
{
    const QFileInfo info(path);
    const Fd folderFd(::open(QFile::encodeName(info.path()).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const Fd fileFd(folderFd.fd < 0 ? -1
                                    : ::openat(folderFd.fd, QFile::encodeName(info.fileName()).constData(),
                                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fileFd.fd < 0) {
        const int error = errno;
        *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error)));
        errno = error;
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fileFd.fd, &st) != 0 || !S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != identity.uid)
        || st.st_nlink != 1) {
        *why = QStringLiteral("%1 is not a file of %2's own").arg(path, identity.name);
        errno = EPERM;
        return std::nullopt;
    }
    return OwnFileReader::readOpenedFile(fileFd.fd, st, path, why, maxBytes);
}

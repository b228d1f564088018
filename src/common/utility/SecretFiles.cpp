#include "utility/SecretFiles.h"

#include "platform/Paths.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"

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

// A folder opened without following a link, checked to be the running
// user's own, with group and other bits taken away; -1 otherwise.
int openOwnFolder(int at, const QByteArray &name, const QString &shownPath)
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

bool SecretFiles::makeFolder()
{
    const QString base = baseFolder(mSettingsKey);
    if (base.isNull()) {
        trace(QStringLiteral("the settings key %1 names no absolute folder").arg(mSettingsKey));
        return false;
    }
    const QByteArray nativeBase = QFile::encodeName(base);
    // Only the runtime folder itself is made private here; its parents are
    // shared places (/run/solvane holds the port file every user reads).
    if (!QFileInfo(base).isDir()) {
        QDir().mkpath(QFileInfo(base).absolutePath());
        if (::mkdir(nativeBase.constData(), 0700) != 0 && errno != EEXIST) {
            trace(QStringLiteral("cannot create the folder %1").arg(base));
            return false;
        }
    }
    const Fd baseFd(openOwnFolder(AT_FDCWD, nativeBase, base));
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

#include "platform/OwnFileReader.h"

#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace OwnFileReader {

namespace {

class Fd {
public:
    explicit Fd(int fd = -1) : mFd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    void reset(int fd = -1)
    {
        if (mFd >= 0)
            ::close(mFd);
        mFd = fd;
    }
    int get() const { return mFd; }

private:
    int mFd;
};

// Sets *why and errno together, and answers none.
std::nullopt_t fail(QString *why, int error, const QString &text)
{
    if (why)
        *why = text;
    errno = error;
    return std::nullopt;
}

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The components of path below home, or none when path is not strictly
// inside it.
std::optional<QStringList> partsBelow(const QString &home, const QString &path)
{
    const QString h = Paths::standardize(home);
    const QString p = Paths::standardize(path);
    if (h.isEmpty() || !p.startsWith(h + QLatin1Char('/')) || p.size() <= h.size() + 1)
        return std::nullopt;
    const QStringList parts = p.mid(h.size() + 1).split(QLatin1Char('/'));
    for (const QString &part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    return parts;
}

} // namespace

std::optional<Home> homeOfUser(const QString &userName, QString *why)
{
    if (!Paths::isSafeName(userName))
        return fail(why, EINVAL, QStringLiteral("\"%1\" is not a usable user name").arg(userName));
    const QString folder = Paths::homeFolder(userName);
    if (folder.isEmpty())
        return fail(why, ENOENT, QStringLiteral("%1 has no home folder").arg(userName));
    Home home;
    home.path = folder;
    if (const std::optional<uid_t> uid = Processes::uidForUserName(userName)) {
        home.uid = *uid;
        return home;
    }
    // Only a private root gives a home to a name the user database does
    // not know: that folder's owner is the one whose files it holds.
    struct stat st {};
    if (Paths::root().isEmpty() || ::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return fail(why, ENOENT, QStringLiteral("%1 is not a user of this computer").arg(userName));
    home.uid = st.st_uid;
    return home;
}

std::optional<QByteArray> read(const Home &home, const QString &path, QString *why, const Options &options)
{
    const std::optional<QStringList> parts = partsBelow(home.path, path);
    if (!parts)
        return fail(why, EINVAL, QStringLiteral("%1 is not inside the home folder %2").arg(path, home.path));
    Fd dir(::open(QFile::encodeName(home.path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        const int error = errno;
        return fail(why, error, QStringLiteral("home folder %1: %2").arg(home.path, errorText(error)));
    }
    for (qsizetype i = 0; i + 1 < parts->size(); ++i) {
        const int next = ::openat(dir.get(), QFile::encodeName(parts->at(i)).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int error = errno;
            // A link where a folder should be answers ENOTDIR with
            // O_DIRECTORY: say it as the link it is.
            struct stat st {};
            const bool link = (error == ELOOP || error == ENOTDIR)
                              && ::fstatat(dir.get(), QFile::encodeName(parts->at(i)).constData(), &st,
                                           AT_SYMLINK_NOFOLLOW) == 0
                              && S_ISLNK(st.st_mode);
            if (link)
                return fail(why, ELOOP, QStringLiteral("%1 is a symbolic link").arg(parts->at(i)));
            return fail(why, error, QStringLiteral("cannot open %1: %2").arg(parts->at(i), errorText(error)));
        }
        dir.reset(next);
        struct stat st {};
        if (::fstat(dir.get(), &st) != 0) {
            const int error = errno;
            return fail(why, error, QStringLiteral("cannot inspect %1").arg(parts->at(i)));
        }
        if (st.st_uid != 0 && st.st_uid != home.uid)
            return fail(why, EPERM, QStringLiteral("%1 belongs to another user").arg(parts->at(i)));
    }
    const QString name = parts->last();
    Fd file(::openat(dir.get(), QFile::encodeName(name).constData(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        const int error = errno;
        if (error == ELOOP)
            return fail(why, ELOOP, QStringLiteral("%1 is a symbolic link").arg(name));
        return fail(why, error, QStringLiteral("cannot open %1: %2").arg(name, errorText(error)));
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(why, EINVAL, QStringLiteral("%1 is not a regular file").arg(name));
    const bool ownersOwn = st.st_uid == home.uid;
    const bool rootsOwn = options.rootOwnedToo && st.st_uid == 0 && st.st_nlink == 1;
    if (!ownersOwn && !rootsOwn)
        return fail(why, EPERM, QStringLiteral("%1 belongs to uid %2, not %3").arg(name).arg(st.st_uid).arg(home.uid));
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return fail(why, EPERM, QStringLiteral("%1 is writable by group or others").arg(name));
    qint64 limit = options.maxBytes;
    if (st.st_size > options.maxBytes) {
        if (!options.tail)
            return fail(why, EFBIG, QStringLiteral("%1 is larger than %2 bytes").arg(name).arg(options.maxBytes));
        if (::lseek(file.get(), off_t(st.st_size - options.maxBytes), SEEK_SET) < 0) {
            const int error = errno;
            return fail(why, error, QStringLiteral("cannot seek in %1: %2").arg(name, errorText(error)));
        }
    }
    QByteArray data;
    data.reserve(qsizetype(std::min<qint64>(st.st_size, limit)));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            return fail(why, error, QStringLiteral("cannot read %1: %2").arg(name, errorText(error)));
        }
        if (n == 0)
            return data;
        if (data.size() + n > limit) {
            if (!options.tail)
                return fail(why, EFBIG, QStringLiteral("%1 is larger than %2 bytes").arg(name).arg(options.maxBytes));
            // Grown while read: what was there at the start is the tail.
            data.append(buffer, qsizetype(limit - data.size()));
            return data;
        }
        data.append(buffer, qsizetype(n));
    }
}

std::optional<QByteArray> readOfUser(const QString &userName, const QString &path, QString *why, const Options &options)
{
    const std::optional<Home> home = homeOfUser(userName, why);
    if (!home)
        return std::nullopt;
    return read(*home, path, why, options);
}

QVariant readPropertyList(const Home &home, const QString &path, QString *why, const Options &options)
{
    const std::optional<QByteArray> data = read(home, path, why, options);
    if (!data)
        return QVariant();
    QString error;
    const QVariant value = PropertyList::fromData(*data, &error);
    if (!value.isValid() && why)
        *why = QStringLiteral("%1 is not a property list: %2").arg(path, error);
    return value;
}

QVariant readPropertyListOfUser(const QString &userName, const QString &path, QString *why, const Options &options)
{
    const std::optional<Home> home = homeOfUser(userName, why);
    if (!home)
        return QVariant();
    return readPropertyList(*home, path, why, options);
}

QVariantMap readDictionaryOfUser(const QString &userName, const QString &path, const Options &options)
{
    const QVariant value = readPropertyListOfUser(userName, path, nullptr, options);
    return value.typeId() == QMetaType::QVariantMap ? value.toMap() : QVariantMap();
}

} // namespace OwnFileReader

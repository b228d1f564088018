#include "platform/OwnFileReader.h"

#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include <QFile>
#include <QMutex>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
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
    int release()
    {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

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

// The bytes of the opened regular file fd (st its state), capped.
// Reads an opened regular file whole, or only its last maxBytes when tail
// is set and the file is larger.
std::optional<QByteArray> readOpened(int fd, const struct stat &st, const QString &name, QString *why, qint64 maxBytes,
                                     bool tail = false)
{
    if (st.st_size > maxBytes) {
        if (!tail)
            return fail(why, EFBIG, QStringLiteral("%1 is larger than %2 bytes").arg(name).arg(maxBytes));
        if (::lseek(fd, off_t(st.st_size - maxBytes), SEEK_SET) < 0) {
            const int error = errno;
            return fail(why, error, QStringLiteral("cannot seek in %1: %2").arg(name, errorText(error)));
        }
    }
    QByteArray data;
    data.reserve(qsizetype(std::min<qint64>(st.st_size, maxBytes)));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            return fail(why, error, QStringLiteral("cannot read %1: %2").arg(name, errorText(error)));
        }
        if (n == 0)
            return data;
        if (data.size() + n > maxBytes) {
            if (!tail)
                return fail(why, EFBIG, QStringLiteral("%1 is larger than %2 bytes").arg(name).arg(maxBytes));
            // Grown while read: what was there at the start is the tail.
            data.append(buffer, qsizetype(maxBytes - data.size()));
            return data;
        }
        data.append(buffer, qsizetype(n));
    }
}

std::atomic<ReadWatch> gReadWatch{nullptr};

} // namespace

void setReadWatch(ReadWatch watch) { gReadWatch.store(watch); }
ReadWatch readWatch() { return gReadWatch.load(); }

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

QList<LocalUser> localUsers()
{
    static QMutex walking;
    QMutexLocker lock(&walking);
    QList<LocalUser> users;
    ::setpwent();
    while (const passwd *entry = ::getpwent())
        users << LocalUser{QString::fromLocal8Bit(entry->pw_name), entry->pw_uid, QFile::decodeName(entry->pw_dir)};
    ::endpwent();
    return users;
}

std::optional<Home> homeHolding(const QString &path)
{
    const QString clean = Paths::standardize(path);
    if (!clean.startsWith(QLatin1Char('/')))
        return std::nullopt;
    const QString privateRoot = Paths::root();
    if (!privateRoot.isEmpty()) {
        const QString homes = privateRoot + QStringLiteral("/home/");
        if (!clean.startsWith(homes))
            return std::nullopt;
        const QString name = clean.mid(homes.size()).section(QLatin1Char('/'), 0, 0);
        if (clean.size() <= homes.size() + name.size() + 1)
            return std::nullopt;
        return homeOfUser(name);
    }
    // The user database has no lookup by folder: its entries are walked.
    std::optional<Home> found;
    for (const LocalUser &user : localUsers()) {
        const QString folder = Paths::standardize(user.home);
        if (folder.size() <= 1 || !folder.startsWith(QLatin1Char('/')) || !clean.startsWith(folder + QLatin1Char('/')))
            continue;
        if (!found || folder.size() > found->path.size())
            found = Home{folder, user.uid};
    }
    return found;
}

std::optional<QStringList> partsBelow(const QString &home, const QString &path)
{
    QString h = Paths::standardize(home);
    const QString p = Paths::standardize(path);
    if (h == QLatin1String("/"))
        h.clear();
    else if (h.isEmpty())
        return std::nullopt;
    if (!p.startsWith(h + QLatin1Char('/')) || p.size() <= h.size() + 1)
        return std::nullopt;
    const QStringList parts = p.mid(h.size() + 1).split(QLatin1Char('/'));
    for (const QString &part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return std::nullopt;
    return parts;
}

int openFolder(const Home &home, const QStringList &parts, qsizetype count, QString *why,
               const std::optional<gid_t> &makeFor, struct stat *last)
{
    Fd dir(::open(QFile::encodeName(home.path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        const int error = errno;
        fail(why, error, QStringLiteral("home folder %1: %2").arg(home.path, errorText(error)));
        return -1;
    }
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0) {
        const int error = errno;
        fail(why, error, QStringLiteral("cannot inspect %1").arg(home.path));
        return -1;
    }
    for (qsizetype i = 0; i < count && i < parts.size(); ++i) {
        const QByteArray part = QFile::encodeName(parts.at(i));
        bool made = false;
        int next = ::openat(dir.get(), part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && makeFor) {
            if (::mkdirat(dir.get(), part.constData(), 0700) == 0)
                made = true;
            else if (errno != EEXIST) {
                const int error = errno;
                fail(why, error, QStringLiteral("cannot create %1: %2").arg(parts.at(i), errorText(error)));
                return -1;
            }
            next = ::openat(dir.get(), part.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            const int error = errno;
            // A link where a folder should be answers ENOTDIR with
            // O_DIRECTORY: say it as the link it is.
            struct stat entry {};
            const bool link = (error == ELOOP || error == ENOTDIR)
                              && ::fstatat(dir.get(), part.constData(), &entry, AT_SYMLINK_NOFOLLOW) == 0
                              && S_ISLNK(entry.st_mode);
            if (link)
                fail(why, ELOOP, QStringLiteral("%1 is a symbolic link").arg(parts.at(i)));
            else
                fail(why, error, QStringLiteral("cannot open %1: %2").arg(parts.at(i), errorText(error)));
            return -1;
        }
        dir.reset(next);
        if (made && (::fchown(dir.get(), home.uid, *makeFor) != 0 || ::fchmod(dir.get(), 0700) != 0)) {
            const int error = errno;
            fail(why, error, QStringLiteral("cannot hand %1 to the user: %2").arg(parts.at(i), errorText(error)));
            return -1;
        }
        if (::fstat(dir.get(), &st) != 0) {
            const int error = errno;
            fail(why, error, QStringLiteral("cannot inspect %1").arg(parts.at(i)));
            return -1;
        }
        if (st.st_uid != 0 && st.st_uid != home.uid) {
            fail(why, EPERM, QStringLiteral("%1 belongs to another user").arg(parts.at(i)));
            return -1;
        }
    }
    if (last)
        *last = st;
    return dir.release();
}

std::optional<QByteArray> read(const Home &home, const QString &path, QString *why, const Options &options)
{
    const std::optional<QStringList> parts = partsBelow(home.path, path);
    if (!parts)
        return fail(why, EINVAL, QStringLiteral("%1 is not inside the home folder %2").arg(path, home.path));
    if (const ReadWatch watch = gReadWatch.load())
        watch(home, path);
    Fd dir(openFolder(home, *parts, parts->size() - 1, why));
    if (dir.get() < 0)
        return std::nullopt;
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
    return readOpened(file.get(), st, name, why, options.maxBytes, options.tail);
}

std::optional<QByteArray> readTrusted(const QString &path, QString *why, qint64 maxBytes)
{
    Fd file(path.isEmpty() ? -1
                           : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) {
        const int error = errno;
        return fail(why, error, QStringLiteral("cannot open %1: %2").arg(path, errorText(error)));
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(why, EINVAL, QStringLiteral("%1 is not a regular file").arg(path));
    return readOpened(file.get(), st, path, why, maxBytes);
}

std::optional<QByteArray> readAt(const QString &path, QString *why, qint64 maxBytes)
{
    if (::geteuid() == 0) {
        if (const std::optional<Home> home = homeHolding(path))
            return read(*home, Paths::standardize(path), why, Options{.maxBytes = maxBytes, .rootOwnedToo = true});
    }
    return readTrusted(path, why, maxBytes);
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

#include "platform/BeneathWalk.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace BeneathWalk {

namespace {

// -1 not known yet, 0 absent (ENOSYS), 1 present.
std::atomic<int> gOpenat2{-1};
std::atomic<bool> gForceWalk{false};

// Opens of what may not be a folder never wait for a peer or take a
// terminal.
int withFixedFlags(int flags)
{
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (!(flags & (O_DIRECTORY | O_PATH)))
        flags |= O_NONBLOCK | O_NOCTTY;
    return flags;
}

// The components of relative; false (EXDEV) for an absolute path or a
// "..", which would leave the top, and (EINVAL) for a NUL.
bool componentsOf(const QByteArray &relative, QByteArrayList *parts)
{
    if (relative.startsWith('/')) {
        errno = EXDEV;
        return false;
    }
    if (relative.contains('\0')) {
        errno = EINVAL;
        return false;
    }
    for (const QByteArray &part : relative.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            errno = EXDEV;
            return false;
        }
        *parts << part;
    }
    return true;
}

// A name that is a link: the component walk's O_NOFOLLOW gives ENOTDIR for
// a link where a folder is asked; openat2 gives ELOOP. Both say ELOOP.
int linkOrError(int dirFd, const char *name, int err)
{
    struct stat st {};
    if (err == ENOTDIR && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return ELOOP;
    return err;
}

Fd componentWalk(int topFd, const QByteArrayList &parts, int flags)
{
    if (parts.isEmpty())
        return Fd(::openat(topFd, ".", flags));
    Fd held;
    int at = topFd;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        Fd next(::openat(at, parts.at(i).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            errno = linkOrError(at, parts.at(i).constData(), errno);
            return Fd();
        }
        held = std::move(next);
        at = held.get();
    }
    Fd last(::openat(at, parts.last().constData(), flags));
    if (!last)
        errno = linkOrError(at, parts.last().constData(), errno);
    return last;
}

// Owned by root and writable by no one else: only root can put a link or
// swap an entry there.
bool onlyRootChanges(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

// The components of an absolute path; false (EINVAL) otherwise.
bool absoluteComponents(const QString &path, QByteArrayList *parts)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (!bytes.startsWith('/') || bytes.contains('\0')) {
        errno = EINVAL;
        return false;
    }
    for (const QByteArray &part : bytes.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part == "..") {
            errno = EINVAL;
            return false;
        }
        *parts << part;
    }
    return true;
}

// Goes down from "/" through the folders only root can change, never
// through the last of parts. *taken is how many components it went.
Fd anchor(const QByteArrayList &parts, qsizetype *taken)
{
    Fd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    *taken = 0;
    if (!at)
        return at;
    while (*taken + 1 < parts.size() && onlyRootChanges(at.get())) {
        // A link here was made by root: it is the system's layout.
        Fd next(::openat(at.get(), parts.at(*taken).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next)
            return next;
        at = std::move(next);
        ++*taken;
    }
    return at;
}

} // namespace

Fd openBeneath(int topFd, const QByteArray &relative, int flags)
{
    flags = withFixedFlags(flags);
    QByteArrayList parts;
    if (!componentsOf(relative, &parts))
        return Fd();
    if (!gForceWalk.load() && gOpenat2.load() != 0) {
        struct open_how how {};
        how.flags = quint64(flags);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const QByteArray joined = parts.isEmpty() ? QByteArray(".") : parts.join('/');
        const long fd = ::syscall(SYS_openat2, topFd, joined.constData(), &how, sizeof how);
        if (fd >= 0) {
            gOpenat2 = 1;
            return Fd(int(fd));
        }
        if (errno == ENOTDIR) {
            // A link where a folder is asked reads as ENOTDIR: the walk
            // by components tells a link (ELOOP) from anything else.
            if (Fd again = componentWalk(topFd, parts, flags))
                errno = ENOTDIR;
            return Fd();
        }
        if (errno != ENOSYS)
            return Fd();
        gOpenat2 = 0;
    }
    return componentWalk(topFd, parts, flags);
}

bool statAt(int dirFd, const char *name, struct statx *stx, unsigned mask)
{
    const bool self = !name || !*name;
    return ::statx(dirFd, self ? "" : name, AT_SYMLINK_NOFOLLOW | (self ? AT_EMPTY_PATH : 0), mask, stx) == 0;
}

bool entryNames(int dirFd, QByteArrayList *names) { return SafeFs::entryNames(dirFd, names); }

Fd openRegularFileAt(int dirFd, const QByteArray &relative)
{
    Fd place = openBeneath(dirFd, relative, O_PATH);
    if (!place)
        return place;
    struct stat st {};
    if (::fstat(place.get(), &st) != 0)
        return Fd();
    if (!S_ISREG(st.st_mode)) {
        errno = S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
        return Fd();
    }
    // The very file that was checked, opened for reading through its own
    // descriptor.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(place.get());
    Fd file(::open(self.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file || errno != ENOENT)
        return file;
    // Without /proc: opened again beneath, and it must be the same file.
    file = openBeneath(dirFd, relative, O_RDONLY);
    struct stat again {};
    if (file && (::fstat(file.get(), &again) != 0 || again.st_dev != st.st_dev || again.st_ino != st.st_ino)) {
        errno = EAGAIN;
        return Fd();
    }
    return file;
}

Fd openOwnedFileAt(int dirFd, const QByteArray &relative, uid_t owner)
{
    Fd file = openRegularFileAt(dirFd, relative);
    struct stat st {};
    if (file && (::fstat(file.get(), &st) != 0 || st.st_uid != owner)) {
        errno = EPERM;
        return Fd();
    }
    return file;
}

QString refusalText(int error)
{
    switch (error) {
    case ELOOP:
        return QStringLiteral("a link stands in its place or on its way, and links are not followed");
    case EXDEV:
        return QStringLiteral("its path leaves the folder it was written in");
    case EPERM:
        return QStringLiteral("it is not the user's own file");
    case EINVAL:
        return QStringLiteral("it is not a regular file");
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

Fd openPath(const QString &path, int flags)
{
    QByteArrayList parts;
    if (!absoluteComponents(path, &parts))
        return Fd();
    if (parts.isEmpty())
        return Fd(::open("/", withFixedFlags(flags)));
    qsizetype taken = 0;
    Fd top = anchor(parts, &taken);
    if (!top)
        return top;
    return openBeneath(top.get(), parts.mid(taken).join('/'), flags);
}

Fd openParent(const QString &path, QByteArray *name)
{
    QByteArrayList parts;
    if (!absoluteComponents(path, &parts))
        return Fd();
    name->clear();
    if (parts.isEmpty())
        return Fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    *name = parts.takeLast();
    QByteArray parent = "/" + parts.join('/');
    return openPath(QFile::decodeName(parent), O_PATH | O_DIRECTORY);
}

bool statPath(const QString &path, struct statx *stx, unsigned mask)
{
    QByteArray name;
    Fd parent = openParent(path, &name);
    if (!parent)
        return false;
    return statAt(parent.get(), name.constData(), stx, mask);
}

bool hasOpenat2()
{
    if (gOpenat2.load() < 0) {
        struct open_how how {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, ".", &how, sizeof how);
        if (fd >= 0)
            ::close(int(fd));
        gOpenat2 = fd >= 0 || errno != ENOSYS ? 1 : 0;
    }
    return gOpenat2.load() == 1;
}

void forceComponentWalk(bool force) { gForceWalk = force; }

} // namespace BeneathWalk

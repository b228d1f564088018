/*
 * Reaches files and folders one component at a time through open descriptors, so that making,
 * opening, changing, renaming and removing act on what was opened and not on a path looked up
 * again. The calls that take a base and a path first split the path into checked names, then walk
 * down from the base; those acting on an entry stop at its parent and use the last name relative
 * to that folder. The calls that take dirFd start from a folder the caller has already opened.
 * Failures go through one small reporter that writes the message and sets errno last, and
 * descriptors closed on the way out keep that errno, because some callers decide by it.
 */
#include "platform/SafeFs.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SafeFs {

Fd::~Fd()
{
    if (mFd >= 0) {
        // Closing may change errno. Functions here return while their Fd locals are still being
        // destroyed, and removeFile and removeTree then read errno to tell a missing parent from a
        // real failure.
        const int saved = errno;
        ::close(mFd);
        errno = saved;
    }
}

Fd &Fd::operator=(Fd &&other) noexcept
{
    // Without this test a self-move would put the same number in old and in mFd, and old would
    // close the descriptor still in use.
    if (this != &other) {
        // old takes over the previous descriptor and closes it at the end of the block, once mFd
        // holds the new one.
        Fd old(mFd);
        mFd = other.release();
    }
    return *this;
}

namespace {

// A tree deeper than this is not removed: the walk holds one descriptor
// per level.
constexpr int kMaxTreeDepth = 256;

QString reasonOf(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Reports a failed step and leaves errno at its cause.
struct Failure {
    QString *error;
    QString what;
    QString path;
    // Returns false so that a caller can write "return fail(...)". An empty reason is replaced by
    // the system's text for err.
    bool operator()(int err, const QString &reason = QString()) const
    {
        // A failure must not leave errno at 0, which would read as success.
        if (err == 0)
            err = EIO;
        // One arg call fills all three places at once, so a "%1" inside a path is not taken for a
        // placeholder.
        if (error)
            *error = QStringLiteral("%1 %2: %3").arg(what, path, reason.isEmpty() ? reasonOf(err) : reason);
        // Set last, since building the message may itself change errno.
        errno = err;
        return false;
    }
};

bool validName(const QByteArray &name)
{
    // The name must be exactly one component: a slash or ".." would lead the *at calls out of the
    // opened folder, and a NUL would cut the name short when it is passed as a C string.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\0');
}

// The components of path below base. False when path is not base or below
// it (by folder boundary, after removing "." and ".." lexically).
bool componentsBelow(const QString &base, const QString &path, QByteArray *baseOut, QByteArrayList *parts)
{
    if (base.isEmpty() || path.isEmpty() || base.contains(QChar(0)) || path.contains(QChar(0))
        || !QDir::isAbsolutePath(base) || !QDir::isAbsolutePath(path))
        return false;
    // With base /home/u, the path /home/u/a/../b gives the single part "b", while /home/u/../v
    // becomes /home/v and is refused. /home/u2 is refused too, because the comparison includes the
    // slash after the base.
    const QString b = QDir::cleanPath(base);
    const QString p = QDir::cleanPath(path);
    QString rel;
    // The root folder needs its own case: b + '/' would be "//", which no cleaned path below it
    // starts with.
    if (p == b)
        rel.clear();
    else if (b == QLatin1String("/"))
        rel = p.mid(1);
    else if (p.startsWith(b + u'/'))
        rel = p.mid(b.size() + 1);
    else
        return false;
    *baseOut = QFile::encodeName(b);
    parts->clear();
    // For path equal to base, parts stays empty and the result is still true; each caller decides
    // what that means.
    if (!rel.isEmpty())
        for (const QString &part : rel.split(u'/'))
            parts->append(QFile::encodeName(part));
    for (const QByteArray &part : *parts)
        if (!validName(part))
            return false;
    return true;
}

QString joined(const QByteArray &base, const QByteArrayList &parts, qsizetype count)
{
    QByteArray out = base;
    // Joins the first count parts only, so /home/u with parts a, b and count 1 gives /home/u/a,
    // the folder a walk has reached. The slash test keeps a base of "/" from giving "//a".
    for (qsizetype i = 0; i < count; ++i) {
        if (!out.endsWith('/'))
            out += '/';
        out += parts.at(i);
    }
    return QFile::decodeName(out);
}

// Why opening the entry name of dirFd as a folder failed: a link or a
// non-folder is said as such, anything else by errno.
bool failOpen(const Failure &fail, int dirFd, const char *name, const QString &shown, int err)
{
    struct stat st {};
    // An open with both O_DIRECTORY and O_NOFOLLOW can answer ENOTDIR for a link, so the entry is
    // looked at again to tell a link from a plain file. This look only chooses the message and
    // errno; the open has already failed.
    if ((err == ELOOP || err == ENOTDIR || err == EMLINK) && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return fail(ELOOP, QStringLiteral("%1 is a symbolic link (not followed)").arg(shown));
        if (!S_ISDIR(st.st_mode))
            return fail(ENOTDIR, QStringLiteral("%1 is not a folder").arg(shown));
    }
    return fail(err, QStringLiteral("%1: %2").arg(shown, reasonOf(err)));
}

int openFolderAt(int dirFd, const char *name)
{
    // O_NOFOLLOW covers only the last component, which is enough because name is a single one.
    int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder we may pass through but not list.
    if (fd < 0 && errno == EACCES)
        fd = ::openat(dirFd, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd;
}

int openBaseFolder(const QByteArray &base)
{
    // No O_NOFOLLOW here: the base is opened as given, and links in its own path are followed.
    int fd = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = ::open(base.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return fd;
}

// Changes owner, group and mode through fd (which may be an O_PATH
// descriptor of anything but a link).
bool applyAttributes(int fd, mode_t mode, std::optional<uid_t> owner, std::optional<gid_t> group)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    // An O_PATH open with O_NOFOLLOW yields the link itself, so a link can arrive here and has to
    // be turned away.
    if (S_ISLNK(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    // The value -1 tells chown to leave that part alone. An owner or group that already matches is
    // treated as unset, so asking for uid 1000 on a file of uid 1000 needs no chown, nor the right
    // to do one.
    const uid_t uid = owner && *owner != st.st_uid ? *owner : uid_t(-1);
    const gid_t gid = group && *group != st.st_gid ? *group : gid_t(-1);
    if ((uid != uid_t(-1) || gid != gid_t(-1)) && ::fchownat(fd, "", uid, gid, AT_EMPTY_PATH) != 0)
        return false;
    // After the owner change, which may clear set-id bits.
    if (::fchmod(fd, mode & 07777) == 0)
        return true;
    // Only EBADF leads on to the /proc route; other errors, such as EPERM, are final.
    if (errno != EBADF)
        return false;
    // An O_PATH descriptor: its /proc name is the inode itself, not a path
    // anyone can swap.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    return ::chmod(self.constData(), mode & 07777) == 0;
}

// Opens base and the first count components below it. With options, missing
// folders are made; the last one opened then gets the options' attributes.
Fd walk(const QByteArray &base, const QByteArrayList &parts, qsizetype count, const FolderOptions *create,
        const Failure &fail)
{
    // Holds the folder reached so far. With count 0 the loop is skipped and the base itself is the
    // result.
    Fd current(openBaseFolder(base));
    if (!current) {
        fail(errno, QStringLiteral("%1: %2").arg(QFile::decodeName(base), reasonOf(errno)));
        return Fd();
    }
    bool madeLast = false;
    for (qsizetype i = 0; i < count; ++i) {
        const char *name = parts.at(i).constData();
        const QString shown = joined(base, parts, i + 1);
        bool made = false;
        const bool own = create && create->ownEveryLevel;
        if (create) {
            // Folders on the way are made as mkdir -p makes them (the umask
            // applies); the last one gets its mode exactly below.
            const mode_t mode = i + 1 < count && !own ? 0777 : (create->mode & 0777);
            // Makes first and takes EEXIST as "already there", which leaves no gap between a check
            // and the creation. A link in that place also gives EEXIST and is then refused by the
            // open below.
            if (::mkdirat(current.get(), name, mode) == 0)
                made = true;
            else if (errno != EEXIST) {
                fail(errno, QStringLiteral("cannot make %1: %2").arg(shown, reasonOf(errno)));
                return Fd();
            }
        }
        Fd next(openFolderAt(current.get(), name));
        if (!next) {
            failOpen(fail, current.get(), name, shown, errno);
            return Fd();
        }
        // Owner and mode are read from the opened descriptor, so they belong to the very folder
        // the walk goes on in.
        if (own) {
            struct stat st {};
            if (::fstat(next.get(), &st) != 0) {
                fail(errno);
                return Fd();
            }
            if (st.st_uid != ::geteuid()) {
                fail(EPERM, QStringLiteral("%1 belongs to uid %2").arg(shown).arg(st.st_uid));
                return Fd();
            }
            if ((st.st_mode & 07777) != 0700 && !applyAttributes(next.get(), 0700, std::nullopt, std::nullopt)) {
                fail(errno, QStringLiteral("cannot make %1 private: %2").arg(shown, reasonOf(errno)));
                return Fd();
            }
        } else if (made && i + 1 < count) {
            // current is still the folder the new one was made in, so this must come before the
            // move below. A caller other than root skips the change.
            struct stat parent {};
            const bool ok = ::geteuid() != 0
                            || (::fstat(current.get(), &parent) == 0
                                && ::fchownat(next.get(), "", parent.st_uid, parent.st_gid, AT_EMPTY_PATH) == 0);
            if (!ok) {
                fail(errno, QStringLiteral("cannot set up %1: %2").arg(shown, reasonOf(errno)));
                return Fd();
            }
        }
        // Closes the parent, so the walk holds at most two folders open however long the path is.
        current = std::move(next);
        madeLast = made;
    }
    // When path is the base itself madeLast stays false, and the base gets these attributes unless
    // onlyNew is set.
    if (create && (madeLast || !create->onlyNew) && !applyAttributes(current.get(), create->mode, create->owner, create->group)) {
        fail(errno, QStringLiteral("cannot set up %1: %2").arg(joined(base, parts, count), reasonOf(errno)));
        return Fd();
    }
    return current;
}

// The folder holding the last component of path, and that component.
struct Parent {
    Fd folder;
    QByteArray name;
    QString shown;
};

bool openParent(const QString &base, const QString &path, const Failure &fail, Parent *out)
{
    QByteArray b;
    QByteArrayList parts;
    if (!componentsBelow(base, path, &b, &parts))
        return fail(EINVAL, QStringLiteral("not a path below %1").arg(base));
    if (parts.isEmpty())
        return fail(EINVAL, QStringLiteral("the trusted folder itself is not handled here"));
    // Stops one component early: for base/a/b/c the folder is a/b and the name is c. Nothing is
    // created, so a missing folder on the way fails with ENOENT.
    out->folder = walk(b, parts, parts.size() - 1, nullptr, fail);
    if (!out->folder)
        return false;
    out->name = parts.last();
    out->shown = joined(b, parts, parts.size());
    return true;
}

// Empties the opened folder dirFd without following any link in it.
// Returns 0 or the first error met; goes on past errors.
int removeContents(int dirFd, int depth)
{
    // The folder passed in by removeTree has depth 0. A level beyond the limit returns ELOOP
    // without being emptied, so it and the folders above it stay, while their other entries are
    // still removed.
    if (depth > kMaxTreeDepth)
        return ELOOP;
    // The names are collected before anything is removed, so the removals do not disturb the
    // listing.
    QByteArrayList names;
    if (!entryNames(dirFd, &names))
        return errno;

    int firstError = 0;
    // Keeps the first error, since later ones often only follow from it: a file that cannot be
    // removed also makes the removal of its folder fail with ENOTEMPTY.
    auto note = [&](int err) {
        if (!firstError)
            firstError = err;
    };
    for (const QByteArray &name : names) {
        struct stat st {};
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that has vanished meanwhile is as good as removed.
            if (errno != ENOENT)
                note(errno);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            Fd child(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child) {
                if (const int err = removeContents(child.get(), depth + 1))
                    note(err);
                if (::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                    note(errno);
                continue;
            }
            if (errno != ELOOP && errno != ENOTDIR) {
                note(errno);
                continue;
            }
            // Swapped for a link or a file since the look: removed as that.
        }
        // Without AT_REMOVEDIR this removes files and links, and a link goes without its target
        // being touched.
        if (::unlinkat(dirFd, name.constData(), 0) != 0 && errno != ENOENT)
            note(errno);
    }
    return firstError;
}

} // namespace

bool entryNames(int dirFd, QByteArrayList *names)
{
    names->clear();
    // A descriptor of its own: closedir closes it, and the caller's stays
    // at its place.
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return false;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        // fdopendir did not take the descriptor over, so it is closed here; after success closedir
        // does that.
        const int err = errno;
        ::close(listFd);
        errno = err;
        return false;
    }
    while (const struct dirent *entry = ::readdir(dir)) {
        // Copied at once, because the next readdir may overwrite the entry.
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names->append(name);
    }
    ::closedir(dir);
    return true;
}

Fd openFolder(const QString &base, const QString &path, QString *error)
{
    const Failure fail{error, QStringLiteral("Cannot open the folder"), path};
    QByteArray b;
    QByteArrayList parts;
    if (!componentsBelow(base, path, &b, &parts)) {
        fail(EINVAL, QStringLiteral("not a path below %1").arg(base));
        return Fd();
    }
    // Without options nothing is made; a path equal to base opens the base.
    return walk(b, parts, parts.size(), nullptr, fail);
}

Fd makeFolders(const QString &base, const QString &path, const FolderOptions &options, QString *error)
{
    const Failure fail{error, QStringLiteral("Cannot make the folder"), path};
    QByteArray b;
    QByteArrayList parts;
    if (!componentsBelow(base, path, &b, &parts)) {
        fail(EINVAL, QStringLiteral("not a path below %1").arg(base));
        return Fd();
    }
    // The options also reach the final folder when it already existed, unless onlyNew is set.
    return walk(b, parts, parts.size(), &options, fail);
}

Fd makeOwnFolders(const QString &base, const QString &path, QString *error)
{
    FolderOptions options;
    options.mode = 0700;
    // Makes the walk check the owner at each level below base and tighten any mode other than
    // 0700.
    options.ownEveryLevel = true;
    return makeFolders(base, path, options, error);
}

Fd openFileAt(int dirFd, const QString &name, int flags, mode_t mode, QString *error)
{
    const Failure fail{error, QStringLiteral("Cannot open"), name};
    const QByteArray native = QFile::encodeName(name);
    if (!validName(native)) {
        fail(EINVAL, QStringLiteral("not a file name"));
        return Fd();
    }
    Fd fd(::openat(dirFd, native.constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
        // Saved because the fstatat below may overwrite errno.
        const int err = errno;
        struct stat st {};
        // The second look catches links reported under another error: with O_CREAT and O_EXCL, a
        // link gives EEXIST, not ELOOP.
        if (err == ELOOP || (::fstatat(dirFd, native.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
            fail(ELOOP, QStringLiteral("it is a symbolic link (not followed)"));
        else
            fail(err);
    }
    return fd;
}

bool existsAt(int dirFd, const QString &name)
{
    struct stat st {};
    const QByteArray native = QFile::encodeName(name);
    // An unusable name and any fstatat error also count as not existing.
    return validName(native) && ::fstatat(dirFd, native.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool refuseLinkAt(int dirFd, const QString &name, QString *error)
{
    struct stat st {};
    const QByteArray native = QFile::encodeName(name);
    // Only a link that was seen gives false. An unusable name or a failed look gives true as well,
    // so true does not mean that the entry can be opened.
    if (validName(native) && ::fstatat(dirFd, native.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISLNK(st.st_mode))
        return Failure{error, QStringLiteral("Will not use"), name}(ELOOP,
                                                                     QStringLiteral("it is a symbolic link (not followed)"));
    return true;
}

bool setAttributes(const QString &base, const QString &path, mode_t mode, std::optional<uid_t> owner,
                   std::optional<gid_t> group, QString *error)
{
    const Failure fail{error, QStringLiteral("Cannot set the mode of"), path};
    QByteArray b;
    QByteArrayList parts;
    if (!componentsBelow(base, path, &b, &parts))
        return fail(EINVAL, QStringLiteral("not a path below %1").arg(base));
    Fd target;
    if (parts.isEmpty()) {
        // O_PATH needs no read permission on the folder itself, and the base is again opened as
        // given.
        target = Fd(::open(b.constData(), O_PATH | O_CLOEXEC));
        if (!target)
            return fail(errno);
    } else {
        Parent parent;
        if (!openParent(base, path, fail, &parent))
            return false;
        // O_PATH does not open the contents, so unreadable files work and a FIFO does not block.
        // Together with O_NOFOLLOW it succeeds on a link, which is why the type is checked below.
        target = Fd(::openat(parent.folder.get(), parent.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!target)
            return fail(errno);
    }
    struct stat st {};
    if (::fstat(target.get(), &st) != 0)
        return fail(errno);
    if (S_ISLNK(st.st_mode))
        return fail(ELOOP, QStringLiteral("it is a symbolic link (not followed)"));
    if (!applyAttributes(target.get(), mode, owner, group))
        return fail(errno);
    return true;
}

bool removeFile(const QString &base, const QString &path, QString *error)
{
    const Failure fail{error, QStringLiteral("Cannot remove"), path};
    Parent parent;
    // A missing folder on the way means there is nothing to remove, which is success; any other
    // cause is a failure already reported by openParent.
    if (!openParent(base, path, fail, &parent))
        return errno == ENOENT;
    // Flags of 0 make this fail on a folder, so a tree is not removed by mistake.
    if (::unlinkat(parent.folder.get(), parent.name.constData(), 0) != 0 && errno != ENOENT)
        return fail(errno);
    return true;
}

bool removeTree(const QString &base, const QString &path, QString *error)
{
    const Failure fail{error, QStringLiteral("Cannot remove the folder"), path};
    Parent parent;
    if (!openParent(base, path, fail, &parent))
        return errno == ENOENT;
    struct stat st {};
    // A missing folder is success; a link or a file passes this look and is refused by the open
    // that follows.
    if (::fstatat(parent.folder.get(), parent.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? true : fail(errno);
    // Opened for reading, since the entries must be listed; there is no O_PATH fallback here.
    Fd folder(::openat(parent.folder.get(), parent.name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        return failOpen(fail, parent.folder.get(), parent.name.constData(), parent.shown, errno);
    // On an error the folder itself stays, though entries that could be removed are already gone.
    if (const int err = removeContents(folder.get(), 0))
        return fail(err);
    if (::unlinkat(parent.folder.get(), parent.name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT)
        return fail(errno);
    return true;
}

bool rename(const QString &base, const QString &from, const QString &to, QString *error)
{
    const Failure fail{error, QStringLiteral("Cannot rename"), from};
    Parent source, target;
    // Both parent folders must open before anything is renamed, so a missing target folder leaves
    // the source as it was.
    if (!openParent(base, from, fail, &source) || !openParent(base, to, fail, &target))
        return false;
    // As with rename(2), an existing file at the target is replaced in one step, and a target on
    // another file system fails with EXDEV.
    if (::renameat(source.folder.get(), source.name.constData(), target.folder.get(), target.name.constData()) != 0)
        return fail(errno, QStringLiteral("to %1: %2").arg(to, reasonOf(errno)));
    return true;
}

} // namespace SafeFs

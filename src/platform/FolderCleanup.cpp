/*
 * Deletes folder contents and single files through directory descriptors instead of full paths. A
 * public call opens a starting folder; from there names are listed, examined and unlinked relative
 * to the open descriptor, and a subfolder is entered by opening it without following links and
 * recursing on its own descriptor. Because a name found that way is not resolved from the root
 * again, a parent renamed or swapped meanwhile cannot redirect the work. Emptying reports failures
 * but carries on with the remaining entries, while removal by name match passes over them
 * silently.
 */
#include "platform/FolderCleanup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FolderCleanup {

namespace {

// Deep enough for any folder the daemon clears; a deeper tree is left as it
// is rather than run out of descriptors.
constexpr int kMaxEmptyDepth = 64;

// Owns one descriptor and closes it at the end of the scope; a negative number means none is held.
// Copying is deleted because two owners would close the same number twice, and by then it could
// belong to another open file.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

// O_NOFOLLOW guards only the last component of a path, so callers pass a single name, never one
// with a slash in it.
int openFolderAt(int at, const char *name)
{
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in an open folder; the descriptor stays the caller's.
bool listNames(int fd, QList<QByteArray> *names)
{
    // closedir also closes the descriptor given to fdopendir, hence the duplicate. It shares its
    // read position with the original, so the stream is rewound to list from the start.
    const int copy = ::dup(fd);
    if (copy < 0)
        return false;
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return false;
    }
    ::rewinddir(dir);
    // The names are gathered in full before a caller removes anything, so deletions cannot disturb
    // the reading. It also means the stream is closed before any recursion, leaving one descriptor
    // held per level.
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names->append(name);
    }
    ::closedir(dir);
    return true;
}

QString errnoText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Works depth first, as a folder can only be removed once it is empty. The shown path serves the
// messages alone; the system calls use fd and a bare name. After several failures *error holds the
// last one.
bool emptyAt(int fd, const QString &shown, int depth, QString *error)
{
    QList<QByteArray> names;
    if (!listNames(fd, &names)) {
        if (error)
            *error = QStringLiteral("Cannot list %1: %2").arg(shown, errnoText(errno));
        return false;
    }
    bool ok = true;
    for (const QByteArray &name : std::as_const(names)) {
        const QString entryShown = shown + QLatin1Char('/') + QFile::decodeName(name);
        struct stat st {};
        // Without following links, a link to a folder is reported as a link and goes to the plain
        // unlink below, which leaves its target alone.
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // The target folder has depth 0. A folder 64 levels below it still loses its files,
            // but its own subfolders are refused here.
            if (depth >= kMaxEmptyDepth) {
                if (error)
                    *error = QStringLiteral("Too deep to empty: %1").arg(entryShown);
                ok = false;
                continue;
            }
            const Fd sub(openFolderAt(fd, name.constData()));
            if (sub.fd < 0 || !emptyAt(sub.fd, entryShown, depth + 1, error)) {
                // Only a failed open is reported here; when the recursion failed, it has already
                // written a more precise message.
                if (sub.fd < 0 && error)
                    *error = QStringLiteral("Cannot open %1: %2").arg(entryShown, errnoText(errno));
                ok = false;
                continue;
            }
            // ENOENT means somebody else removed the folder first, which is the wanted result. An
            // entry added since the listing makes the call fail, and that is reported.
            if (::unlinkat(fd, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
                if (error)
                    *error = QStringLiteral("Cannot remove %1: %2").arg(entryShown, errnoText(errno));
                ok = false;
            }
        } else if (::unlinkat(fd, name.constData(), 0) != 0 && errno != ENOENT) {
            // A folder put in the file's place fails here and is left.
            if (error)
                *error = QStringLiteral("Cannot remove %1: %2").arg(entryShown, errnoText(errno));
            ok = false;
        }
    }
    return ok;
}

// With depthLeft 0 only the files directly in this folder are considered. Folders are never
// removed, even when they end up empty.
void removeMatchingAt(int fd, const std::function<bool(const QByteArray &)> &matches, int depthLeft, int *removed)
{
    QList<QByteArray> names;
    if (!listNames(fd, &names))
        return;
    for (const QByteArray &name : std::as_const(names)) {
        struct stat st {};
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            // Counted only after the unlink succeeded, so the total is files really removed, not
            // names matched.
            if (matches(name) && ::unlinkat(fd, name.constData(), 0) == 0)
                ++*removed;
        } else if (S_ISDIR(st.st_mode) && depthLeft > 0) {
            const Fd sub(openFolderAt(fd, name.constData()));
            if (sub.fd >= 0)
                removeMatchingAt(sub.fd, matches, depthLeft - 1, removed);
        }
    }
}

} // namespace

bool emptyFolder(const QString &base, const QString &folder, QString *error)
{
    const QString top = QDir::cleanPath(base);
    const QString target = QDir::cleanPath(folder);
    // The slash added to the base stops a mere name prefix: with base "/a/b", "/a/bc" is refused,
    // and so is "/a/b/../c", cleaned to "/a/c". A base of "/" already ends in the slash; "//"
    // would match nothing.
    if (top.isEmpty() || !top.startsWith(QLatin1Char('/'))
        || (target != top && !target.startsWith(top == QLatin1String("/") ? top : top + QLatin1Char('/')))) {
        if (error)
            *error = QStringLiteral("%1 does not lie below %2").arg(folder, base);
        return false;
    }
    Fd fd(::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd < 0) {
        if (error)
            *error = QStringLiteral("Cannot open %1: %2").arg(top, errnoText(errno));
        return false;
    }
    QString reached = top;
    // For base "/a/b" and folder "/a/b/c/d" this gives "c" and "d", opened one by one. When both
    // are the same it is empty, and the base itself is emptied.
    const QStringList parts = target.mid(top.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        reached += QLatin1Char('/') + part;
        const int next = openFolderAt(fd.fd, QFile::encodeName(part).constData());
        if (next < 0) {
            if (error)
                *error = errno == ELOOP || errno == ENOTDIR
                             ? QStringLiteral("%1 is a link or not a folder: not emptied").arg(reached)
                             : QStringLiteral("Cannot open %1: %2").arg(reached, errnoText(errno));
            return false;
        }
        ::close(fd.fd);
        // The guard takes over the new folder. The old one had to stay open until the next was
        // opened relative to it.
        fd.fd = next;
    }
    return emptyAt(fd.fd, target, 0, error);
}

bool removeFile(const QString &path, QString *error)
{
    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    // A path ending in a slash has an empty file name and is refused, as are "." and "..", which
    // name folders.
    if (path.isEmpty() || name.isEmpty() || name == "." || name == "..") {
        if (error)
            *error = QStringLiteral("Not a file path: %1").arg(path);
        return false;
    }
    const Fd dir(::open(QFile::encodeName(info.absolutePath()).constData(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) {
        // If the folder is missing, so is the file, and that counts as success.
        if (errno == ENOENT)
            return true;
        if (error)
            *error = QStringLiteral("Cannot open the folder of %1: %2").arg(path, errnoText(errno));
        return false;
    }
    // Without AT_REMOVEDIR a folder standing at this name is not removed but reported as a
    // failure.
    if (::unlinkat(dir.fd, name.constData(), 0) != 0 && errno != ENOENT) {
        if (error)
            *error = QStringLiteral("Cannot remove %1: %2").arg(path, errnoText(errno));
        return false;
    }
    return true;
}

int removeFilesMatching(const QString &folder, const std::function<bool(const QByteArray &name)> &matches,
                        int maxDepth)
{
    int removed = 0;
    // Calling an empty std::function would throw, so a missing matcher removes nothing.
    if (folder.isEmpty() || !matches)
        return removed;
    const Fd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.fd >= 0)
        removeMatchingAt(fd.fd, matches, maxDepth, &removed);
    return removed;
}

} // namespace FolderCleanup

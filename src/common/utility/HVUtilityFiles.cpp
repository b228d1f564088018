// Files and folders: existence and kind, permissions, emptiness, deletion,
// the deletion-list safety filter, partial reads and home-folder paths.
//
// Paths arrive as the real absolute paths (callers take them from the
// settings table, which already re-roots them); nothing here re-roots.
#include "utility/HVUtility.h"

#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

namespace {

// The file-system form of a path; empty when the text has none (empty, or
// holding a NUL, which no POSIX path can).
QByteArray nativePath(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return QByteArray();
    return QFile::encodeName(path);
}

bool statPath(const QString &path, struct stat &st, bool followLinks)
{
    const QByteArray native = nativePath(path);
    if (native.isEmpty())
        return false;
    return (followLinks ? ::stat(native.constData(), &st) : ::lstat(native.constData(), &st)) == 0;
}

// True for a path whose last component is "." or "..", or that names the
// root folder: deleting any of them would reach outside what was meant.
bool isUndeletableTarget(const QString &path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p == QLatin1String("/"))
        return true;
    const QString last = p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
    return last == QLatin1String(".") || last == QLatin1String("..") || QDir::cleanPath(p) == QLatin1String("/");
}

// Deletes a file, a link (never what it points to) or a folder with its
// whole tree. QDir::removeRecursively removes links inside the tree as links
// without descending into them; a link given as the top path is unlinked
// here, because QDir would otherwise walk into its target.
void removeItem(const QString &path)
{
    struct stat st;
    if (!statPath(path, st, false))
        return;
    if (S_ISDIR(st.st_mode))
        QDir(path).removeRecursively();
    else
        ::unlink(nativePath(path).constData());
}

// Reads at most size bytes from offset; absent when the file cannot be
// opened, is a folder, or memory cannot be had.
std::optional<QByteArray> readRange(const QString &path, qint64 offset, qint64 size)
{
    const QByteArray native = nativePath(path);
    if (native.isEmpty() || offset < 0 || size < 0)
        return std::nullopt;
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::optional<QByteArray> result;
    try {
        QByteArray data;
        if (qint64(st.st_size) > offset)
            data.reserve(qsizetype(std::min<qint64>(size, qint64(st.st_size) - offset)));
        // The file may still be growing (utility output files), so read until
        // the end as it is now rather than trusting the size seen above.
        constexpr qint64 chunk = 1 << 16;
        qint64 at = offset;
        bool failed = false;
        while (data.size() < size) {
            const qint64 want = std::min(chunk, size - qint64(data.size()));
            const qsizetype before = data.size();
            data.resize(before + want);
            const ssize_t got = ::pread(fd, data.data() + before, size_t(want), off_t(at));
            if (got < 0) {
                if (errno == EINTR) {
                    data.resize(before);
                    continue;
                }
                failed = true;
                data.resize(before);
                break;
            }
            data.resize(before + got);
            if (got == 0)
                break;
            at += got;
        }
        if (!failed)
            result = std::move(data);
    } catch (const std::bad_alloc &) {
        result.reset();
    }
    ::close(fd);
    return result;
}

} // namespace

bool HVUtility::isFileExists(const QString &path)
{
    struct stat st;
    return statPath(path, st, true);
}

bool HVUtility::isDirectory(const QString &path)
{
    struct stat st;
    return statPath(path, st, true) && S_ISDIR(st.st_mode);
}

// Linux has no bundles: an item is shown as one when it is not a folder.
bool HVUtility::isMacDirectory(const QString &path)
{
    struct stat st;
    return statPath(path, st, true) && !S_ISDIR(st.st_mode);
}

// Only "not found" counts as missing: a permission error or any other
// failure says nothing about whether the file is gone.
bool HVUtility::isFileExistsForAutoSync(const QString &path)
{
    const QByteArray native = nativePath(path);
    if (native.isEmpty())
        return false;
    struct stat st;
    if (::stat(native.constData(), &st) == 0)
        return true;
    return errno != ENOENT && errno != ENOTDIR;
}

bool HVUtility::isEmptyFolder(const QString &path)
{
    const QByteArray native = nativePath(path);
    if (native.isEmpty())
        return true;
    DIR *dir = ::opendir(native.constData());
    if (!dir)
        return true;
    bool empty = true;
    while (struct dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        empty = false;
        break;
    }
    ::closedir(dir);
    return empty;
}

// ".DS_Store" files are folder-view leftovers that other systems write onto
// shared volumes; a tree holding only those and folders has nothing to save.
bool HVUtility::doesContainsFile(const QString &path)
{
    if (!isDirectory(path))
        return true;
    const QDir base(path);
    QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isDir())
            continue;
        if (!base.relativeFilePath(info.filePath()).contains(QLatin1String(".DS_Store")))
            return true;
    }
    return false;
}

bool HVUtility::isWritableFileAtPath(const QString &path)
{
    const QByteArray native = nativePath(path);
    return !native.isEmpty() && ::access(native.constData(), R_OK | W_OK) == 0;
}

// Tests every ancestor prefix with a trailing slash, so a plain file at the
// end is never tested itself (its "path/" form does not exist).
bool HVUtility::hasReadPermissionForFile(const QString &path)
{
    const bool absolute = path.startsWith(QLatin1Char('/'));
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const qsizetype components = parts.size() + (absolute ? 1 : 0);
    if (components <= 1)
        return true;
    QString prefix = absolute ? QString() : parts.first();
    for (qsizetype i = absolute ? 0 : 1; i < parts.size(); ++i) {
        prefix += QLatin1Char('/') + parts.at(i);
        const QByteArray native = nativePath(prefix + QLatin1Char('/'));
        struct stat st;
        if (native.isEmpty() || ::stat(native.constData(), &st) != 0)
            continue;
        if (::access(native.constData(), R_OK) != 0)
            return false;
    }
    return true;
}

void HVUtility::removeFile(const QString &path)
{
    if (path.isEmpty() || isUndeletableTarget(path))
        return;
    removeItem(path);
}

void HVUtility::removeFolder(const QString &path)
{
    if (path.isEmpty() || isUndeletableTarget(path))
        return;
    removeItem(path);
}

// Deletion lists come from other processes and servers; a path carrying a
// relative step or shell-like syntax is dropped rather than risk deleting
// something else. This errs on the side of not deleting: a legitimate name
// holding ";" or "=" is dropped too.
void HVUtility::filterUndeletableFiles(QStringList &paths)
{
    static const char *const markers[] = {";", "=", "..", "./", "././"};
    paths.removeIf([](const QString &p) {
        for (const char *m : markers) {
            if (p.contains(QLatin1String(m)))
                return true;
        }
        return false;
    });
}

std::optional<QByteArray> HVUtility::dataWithContentsOfFileAtOffsetWithSize(const QString &path, qint64 offset,
                                                                            qint64 size)
{
    return readRange(path, offset, size);
}

std::optional<QByteArray> HVUtility::dataWithContentsOfFileWithSize(const QString &path, qint64 size)
{
    return readRange(path, 0, size);
}

std::optional<QByteArray> HVUtility::dataWithContentsOfFileAtOffset(const QString &path, qint64 offset)
{
    struct stat st;
    if (!statPath(path, st, true) || offset < 0 || offset > qint64(st.st_size))
        return std::nullopt;
    return readRange(path, offset, qint64(st.st_size) - offset);
}

QString HVUtility::getConsoleUserPathForUser(const QString &userName)
{
    if (userName.isEmpty())
        return QString();
    return Paths::homeFolder(userName);
}

QString HVUtility::userPreferencePath()
{
    QString p = Paths::standardize(HVLocalizedString(QStringLiteral("UserPreferencesFolder")));
    if (!p.endsWith(QLatin1Char('/')))
        p += QLatin1Char('/');
    return p;
}

// OnlineLogUploader's file steps below the report's folders.
#include "vorn/OnlineLogUploader.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder's lock is the lock file of this name in it.
const QString kLockedName = QStringLiteral(".upload");

QString parentOf(const QString &path) { return QFileInfo(QDir::cleanPath(path)).path(); }
QString nameOf(const QString &path) { return QFileInfo(QDir::cleanPath(path)).fileName(); }

} // namespace

QString OnlineLogUploader::Files::lockFileName()
{
    return FileLock::lockPath(kLockedName);
}

// The report's folders usually lie in the user's home, which the user can
// change under the daemon's feet: every step is taken from the home down
// without following a link, a file read is never one a link points at (its
// text goes to the user's account), and what the daemon makes there is the
// user's own.
QString OnlineLogUploader::Files::baseFor(const QString &path) const
{
    const QString home = Paths::homeHolding(profile, path);
    return home.isEmpty() ? QStringLiteral("/") : home;
}

bool OnlineLogUploader::Files::makeFolder(const QString &path) const
{
    SafeFs::FolderOptions options;
    options.mode = 0700;
    options.owner = owner;
    options.onlyNew = true;
    return SafeFs::makeFolders(baseFor(path), QDir::cleanPath(path), options).valid();
}

bool OnlineLogUploader::Files::write(const QString &path, const QByteArray &bytes, bool onlyNew) const
{
    if (!makeFolder(parentOf(path)))
        return false;
    AtomicFile::Options options;
    options.owner = owner;
    options.trustedBase = baseFor(path);
    options.noReplace = onlyNew;
    return AtomicFile::write(QDir::cleanPath(path), bytes, options);
}

std::unique_ptr<FileLock> OnlineLogUploader::Files::lock(const QString &folder, bool wait, bool *busy) const
{
    if (busy)
        *busy = false;
    // The lock file "<folder>/.upload.lock", taken as every lock is: from
    // "/" down without a link, the folder owner's own, and root waits only
    // so long on a lock a user may hold.
    auto held = std::make_unique<FileLock>(QDir::cleanPath(folder) + QLatin1Char('/') + kLockedName,
                                           wait ? FileLock::Wait::AsAbove : FileLock::Wait::Never);
    if (held->isLocked())
        return held;
    if (busy)
        *busy = held->heldByAnother();
    return nullptr;
}

SafeFs::Fd OnlineLogUploader::Files::open(const QString &path, int flags) const
{
    const SafeFs::Fd folder = SafeFs::openFolder(baseFor(path), parentOf(path));
    if (!folder)
        return SafeFs::Fd();
    return SafeFs::openFileAt(folder.get(), nameOf(path), flags | O_CLOEXEC, 0600);
}

QByteArray OnlineLogUploader::Files::read(const QString &path) const
{
    QFile file;
    SafeFs::Fd fd = open(path, O_RDONLY);
    if (!fd || !file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return QByteArray();
    return file.readAll();
}

// Appends to an existing file only; false when it cannot be opened.
bool OnlineLogUploader::Files::append(const QString &path, const QByteArray &bytes) const
{
    const SafeFs::Fd fd = open(path, O_WRONLY | O_APPEND);
    return fd && ::write(fd.get(), bytes.constData(), size_t(bytes.size())) == bytes.size();
}

// 'f' a regular file, 'd' a folder, 'l' a link, 0 nothing (or unreadable).
char OnlineLogUploader::Files::kind(const QString &path) const
{
    const SafeFs::Fd folder = SafeFs::openFolder(baseFor(path), parentOf(path));
    struct stat st {};
    if (!folder || ::fstatat(folder.get(), QFile::encodeName(nameOf(path)).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : '?';
}

QStringList OnlineLogUploader::Files::entries(const QString &folder, char wanted) const
{
    QStringList names;
    const SafeFs::Fd fd = SafeFs::openFolder(baseFor(folder), QDir::cleanPath(folder));
    QByteArrayList raw;
    if (!fd || !SafeFs::entryNames(fd.get(), &raw))
        return names;
    for (const QByteArray &name : raw) {
        struct stat st {};
        if (::fstatat(fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if ((wanted == 'f' && S_ISREG(st.st_mode)) || (wanted == 'd' && S_ISDIR(st.st_mode)))
            names << QFile::decodeName(name);
    }
    names.sort();
    return names;
}

// The name, or when the folder holds it already "<base>_2<suffix>",
// "<base>_3<suffix>", ...: two operations within one second each keep
// their own log.
QString OnlineLogUploader::Files::freshName(const QString &folder, const QString &name) const
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot), suffix = dot < 0 ? QString() : name.mid(dot);
    QString fresh = name;
    for (int n = 2; kind(folder + QLatin1Char('/') + fresh) != 0; ++n)
        fresh = QStringLiteral("%1_%2%3").arg(base).arg(n).arg(suffix);
    return fresh;
}

bool OnlineLogUploader::Files::remove(const QString &path) const
{
    return SafeFs::removeFile(baseFor(path), QDir::cleanPath(path));
}

bool OnlineLogUploader::Files::removeTree(const QString &path) const
{
    return SafeFs::removeTree(baseFor(path), QDir::cleanPath(path));
}

bool OnlineLogUploader::Files::move(const QString &from, const QString &to) const
{
    const QString base = baseFor(from);
    if (base != baseFor(to) || !makeFolder(parentOf(to)))
        return false;
    remove(to);
    return SafeFs::rename(base, QDir::cleanPath(from), QDir::cleanPath(to));
}

// Moves every regular file below from to the same relative path below to;
// answers the relative paths moved, sorted. Links are neither entered nor
// moved.
QStringList OnlineLogUploader::Files::moveTree(const QString &from, const QString &to) const
{
    QStringList files;
    std::function<void(const QString &, int)> collect = [&](const QString &relative, int depth) {
        const QString folder = relative.isEmpty() ? from : from + QLatin1Char('/') + relative;
        const QString prefix = relative.isEmpty() ? QString() : relative + QLatin1Char('/');
        for (const QString &name : entries(folder, 'f'))
            files << prefix + name;
        if (depth < 32)
            for (const QString &name : entries(folder, 'd'))
                collect(prefix + name, depth + 1);
    };
    if (kind(from) == 'd')
        collect(QString(), 0);
    files.sort();
    QStringList moved;
    for (const QString &relative : files)
        if (move(from + QLatin1Char('/') + relative, to + QLatin1Char('/') + relative))
            moved << relative;
    return moved;
}

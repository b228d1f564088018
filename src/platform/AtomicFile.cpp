/*
 * Replaces a whole file by writing a temporary one beside the target and renaming it into place.
 * `write` checks the path and owner, opens the folder once, and does each later step relative to
 * that descriptor; errors after the temporary file exists go through one lambda that removes it. A
 * process-wide shared lock covers the time a temporary file may exist, and `holdWritesForExit`
 * takes it exclusively. What a killed process leaves is found by `isTemporaryName`, which must
 * stay in step with `temporaryNameFor`, and deleted by `removeTemporaryFiles`.
 */
#include "platform/AtomicFile.h"
#include "platform/SafeFs.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <shared_mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace AtomicFile {

namespace {

std::optional<gid_t> primaryGroupOf(uid_t uid)
{
    struct passwd pw {};
    struct passwd *found = nullptr;
    char buffer[4096];
    // A uid without an entry also returns 0, with found left null, so both are tested. No answer
    // leaves the new file's group as created.
    if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found)
        return found->pw_gid;
    return std::nullopt;
}


// Puts tmp in name's place without replacing anything there. Returns false
// with errno EEXIST when a file is already there. File systems that cannot
// refuse a rename can refuse a hard link; one that supports neither fails
// rather than risk replacing a file.
bool moveNoReplace(int dirFd, const char *tmp, const char *name)
{
    if (::renameat2(dirFd, tmp, dirFd, name, RENAME_NOREPLACE) == 0)
        return true;
    // Only these two mean the rename flag is unsupported. Anything else, EEXIST included, is the
    // final answer.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // The link fails with EEXIST when name is taken, which gives the same refusal. On success the
    // file has both names until tmp is unlinked.
    if (::linkat(dirFd, tmp, dirFd, name, 0) != 0)
        return false;
    ::unlinkat(dirFd, tmp, 0);
    return true;
}

// Held shared by every write from its temporary file to the rename, and
// for good by holdWritesForExit.
std::shared_mutex &writesInProgress()
{
    static std::shared_mutex lock;
    return lock;
}

constexpr char kTemporarySuffix[] = ".tmp";
// The random part: a 64-bit number in base 36.
constexpr int kMaxRandomLength = 13;

QByteArray temporaryNameFor(const QByteArray &name)
{
    return "." + name + "." + QByteArray::number(QRandomGenerator::system()->generate64(), 36) + kTemporarySuffix;
}

} // namespace

bool isTemporaryName(const QByteArray &fileName)
{
    if (!fileName.startsWith('.') || !fileName.endsWith(kTemporarySuffix))
        return false;
    // ".notes.txt.1k9.tmp" gives "notes.txt.1k9", split at its last dot because the name may hold
    // dots itself. For a bare ".tmp" the length is -1, which mid takes as "to the end": "tmp" has
    // no dot and is refused.
    const QByteArray stem = fileName.mid(1, fileName.size() - 1 - qsizetype(sizeof kTemporarySuffix - 1));
    const qsizetype dot = stem.lastIndexOf('.');
    // A name of at least one byte, then the random part.
    if (dot < 1)
        return false;
    const QByteArray random = stem.mid(dot + 1);
    if (random.isEmpty() || random.size() > kMaxRandomLength)
        return false;
    for (const char c : random)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')))
            return false;
    return true;
}

namespace {

void removeTemporaryFilesAt(int folderFd, int depthLeft, int *removed)
{
    QByteArrayList names;
    if (!SafeFs::entryNames(folderFd, &names))
        return;
    for (const QByteArray &name : std::as_const(names)) {
        // Looked at without following links, so a link that merely has a temporary name is neither
        // a regular file nor a folder here and stays.
        struct stat st {};
        if (::fstatat(folderFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode) && isTemporaryName(name)) {
            if (::unlinkat(folderFd, name.constData(), 0) == 0)
                ++*removed;
        } else if (S_ISDIR(st.st_mode) && depthLeft > 0) {
            // O_NOFOLLOW again, since the entry may have become a link after the check above. With
            // depthLeft 0 no subfolder is opened.
            const SafeFs::Fd sub(::openat(folderFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub)
                removeTemporaryFilesAt(sub.get(), depthLeft - 1, removed);
        }
    }
}

} // namespace

int removeTemporaryFiles(const QString &folder, int maxDepth)
{
    int removed = 0;
    if (folder.isEmpty())
        return removed;
    const SafeFs::Fd fd(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        removeTemporaryFilesAt(fd.get(), maxDepth, &removed);
    return removed;
}

void holdWritesForExit()
{
    // Never unlocked: later writes block where they would take their shared lock, before creating
    // a temporary file.
    writesInProgress().lock();
}

bool write(const QString &path, const QByteArray &bytes, const Options &options, QString *error)
{
    int failure = 0;
    auto fail = [&](const QString &what, int err) {
        // An err of 0 becomes EIO, so a failure never reports success through errno. It is set
        // last because building the message may change it.
        failure = err ? err : EIO;
        if (error)
            *error = QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(failure)));
        errno = failure;
        return false;
    };

    const QFileInfo info(path);
    const QByteArray name = QFile::encodeName(info.fileName());
    // A path ending in "/" has an empty file name and is refused here too. A NUL would cut the
    // path short in the system calls.
    if (path.isEmpty() || path.contains(QChar(0)) || name.isEmpty() || name == "." || name == "..")
        return fail(QStringLiteral("Not a file path:"), EINVAL);

    // Who the file ends up belonging to; unset parts stay as created.
    const uid_t self = ::geteuid();
    if (options.owner && *options.owner != self && self != 0)
        return fail(QStringLiteral("Only root can write another user's"), EPERM);
    std::optional<gid_t> group = options.group;
    if (!group && options.owner && self == 0)
        group = primaryGroupOf(*options.owner);

    const QByteArray folder = QFile::encodeName(info.absolutePath());
    SafeFs::Fd dir;
    if (!options.trustedBase.isEmpty()) {
        QString why;
        dir = SafeFs::openFolder(options.trustedBase, info.absolutePath(), &why);
        if (!dir) {
            const int err = errno;
            if (error)
                *error = QStringLiteral("Cannot write %1: %2").arg(path, why);
            errno = err;
            return false;
        }
    } else {
        dir = SafeFs::Fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A folder with search and write but no read permission (mode 0300) refuses O_RDONLY,
        // while O_PATH still opens it and serves the relative calls below.
        if (!dir && errno == EACCES)
            dir = SafeFs::Fd(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (!dir)
        return fail(QStringLiteral("Cannot open the folder of"), errno);
    // A folder we may write into but not list is usable, not syncable.
    const bool canSyncFolder = (::fcntl(dir.get(), F_GETFL) & O_PATH) == 0;
    if (options.folderOwner) {
        struct stat st {};
        if (::fstat(dir.get(), &st) != 0)
            return fail(QStringLiteral("Cannot check the folder of"), errno);
        // Checked on the open descriptor, so the folder tested is the one written into. Mode 0755
        // passes, 0775 does not.
        if (st.st_uid != *options.folderOwner || (st.st_mode & (S_IWGRP | S_IWOTH)))
            return fail(QStringLiteral("The folder does not belong to uid %1 alone:").arg(*options.folderOwner), EPERM);
    }

    // From here to the rename or the removal of the temporary file.
    const std::shared_lock writing(writesInProgress());
    QByteArray tmpName;
    SafeFs::Fd file;
    // A name already taken or an interrupted call gets a fresh random name; any other error ends
    // the loop at once.
    for (int attempt = 0; attempt < 16 && !file; ++attempt) {
        tmpName = temporaryNameFor(name);
        // Private at first: the requested mode comes only after the owner is settled.
        file = SafeFs::Fd(::openat(dir.get(), tmpName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file && errno != EEXIST && errno != EINTR)
            break;
    }
    if (!file)
        return fail(QStringLiteral("Cannot create a temporary file beside"), errno);

    auto discard = [&](const QString &what) {
        // Saved before unlinkat can overwrite it.
        const int err = errno;
        ::unlinkat(dir.get(), tmpName.constData(), 0);
        return fail(what, err);
    };

    if (options.owner || group) {
        struct stat st {};
        if (::fstat(file.get(), &st) != 0)
            return discard(QStringLiteral("Cannot check the new file for"));
        // An id of -1 tells fchown to leave that part alone. When both already match, the call is
        // skipped.
        const uid_t uid = options.owner && *options.owner != st.st_uid ? *options.owner : uid_t(-1);
        const gid_t gid = group && *group != st.st_gid ? *group : gid_t(-1);
        if ((uid != uid_t(-1) || gid != gid_t(-1)) && ::fchown(file.get(), uid, gid) != 0)
            return discard(QStringLiteral("Cannot hand over"));
    }
    // After the owner change, which may clear set-id bits.
    if (::fchmod(file.get(), options.mode & 07777) != 0)
        return discard(QStringLiteral("Cannot set the mode of"));
    // Synced before the rename; otherwise a crash could leave the target's name on a file whose
    // bytes never reached the disk.
    if (!writeAll(file.get(), bytes) || ::fsync(file.get()) != 0)
        return discard(QStringLiteral("Cannot write"));
    // Released first so that the close can be checked here and the destructor does not close the
    // descriptor again. Some file systems report a failed write only now.
    if (::close(file.release()) != 0)
        return discard(QStringLiteral("Cannot write"));

    const bool moved = options.noReplace ? moveNoReplace(dir.get(), tmpName.constData(), name.constData())
                                         : ::renameat(dir.get(), tmpName.constData(), dir.get(), name.constData()) == 0;
    if (!moved)
        return discard(options.noReplace && errno == EEXIST ? QStringLiteral("Will not replace")
                                                            : QStringLiteral("Cannot replace"));
    // Make the rename itself durable.
    if (canSyncFolder)
        ::fsync(dir.get());
    return true;
}

bool writeAll(int fd, const QByteArray &bytes)
{
    // After a short write of 4 out of 10 bytes, the next call offers the 6 from offset 4. Empty
    // input succeeds without a call.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A write of nothing sets no errno, so one is supplied for the caller's message.
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace AtomicFile

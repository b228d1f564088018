#include "runner/RunnerRestoredItems.h"

#include "platform/SafeFs.h"
#include "logging/HVBackupProgressLogger.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RunnerRestoredItems {

namespace {

bool plainName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") && !name.contains(u'/')
           && !name.contains(QChar(0));
}

// Whether st was changed at or after since (no since: every item).
bool writtenSince(const struct stat &st, std::optional<qint64> since)
{
    return !since || qint64(st.st_ctim.tv_sec) >= *since;
}

// The entry name of folder dir, and everything below it when it is a
// folder; shown is its path below the restore folder, for the refusals.
// The checks and the change are made on one descriptor of the entry, so
// an entry swapped after the look is never the one handed over.
void handEntry(int dir, const QByteArray &name, const QString &shown, uid_t owner, gid_t group,
               std::optional<qint64> since, Result *result)
{
    SafeFs::Fd entry(::openat(dir, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!entry || ::fstat(entry.get(), &st) != 0)
        return;
    if (S_ISLNK(st.st_mode)) {
        result->refused << shown;
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        // A file of more than one name may be another file of the system
        // linked into the folder: it keeps its owner.
        if (st.st_nlink > 1) {
            result->refused << shown;
            return;
        }
        if (!writtenSince(st, since)) {
            ++result->kept;
            return;
        }
        if (::fchownat(entry.get(), "", owner, group, AT_EMPTY_PATH) == 0)
            ++result->changed;
        return;
    }
    // The folder is opened without following a link, so that one put in
    // its place after the look above is refused, not walked into.
    SafeFs::Fd folder(::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    if (!folder || ::fstat(folder.get(), &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
        result->refused << shown;
        return;
    }
    // A folder that was there before keeps its owner; what the restore
    // wrote below it is still handed over.
    if (!writtenSince(opened, since))
        ++result->kept;
    else if (::fchown(folder.get(), owner, group) == 0)
        ++result->changed;
    QByteArrayList entries;
    if (!SafeFs::entryNames(folder.get(), &entries))
        return;
    for (const QByteArray &below : std::as_const(entries))
        handEntry(folder.get(), below, shown + u'/' + QFile::decodeName(below), owner, group, since, result);
}

} // namespace

Result handOver(const QString &trustedBase, const QString &restoreFolder, const QStringList &names, uid_t owner, gid_t group,
                std::optional<qint64> writtenSince)
{
    Result result;
    const SafeFs::Fd folder = SafeFs::openFolder(trustedBase, restoreFolder, &result.error);
    if (!folder)
        return result;
    for (const QString &name : names) {
        if (!plainName(name)) {
            result.refused << name;
            continue;
        }
        handEntry(folder.get(), QFile::encodeName(name), name, owner, group, writtenSince, &result);
    }
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(
        result.refused.isEmpty() ? QStringLiteral("permissions of all restored files has changed ")
                                 : QStringLiteral("permissions of the restored files has changed; left alone: %1")
                                       .arg(result.refused.join(QStringLiteral(", "))),
        true);
    return result;
}

} // namespace RunnerRestoredItems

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

// The entry name of folder dir, and everything below it when it is a
// folder; shown is its path below the restore folder, for the refusals.
void handEntry(int dir, const QByteArray &name, const QString &shown, uid_t owner, gid_t group, Result *result)
{
    struct stat st {};
    if (::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (S_ISLNK(st.st_mode)) {
        result->refused << shown;
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (::fchownat(dir, name.constData(), owner, group, AT_SYMLINK_NOFOLLOW) == 0)
            ++result->changed;
        return;
    }
    // The folder is opened without following a link, so that one put in
    // its place after the look above is refused, not walked into.
    SafeFs::Fd folder(::openat(dir, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) {
        result->refused << shown;
        return;
    }
    if (::fchown(folder.get(), owner, group) == 0)
        ++result->changed;
    QByteArrayList entries;
    if (!SafeFs::entryNames(folder.get(), &entries))
        return;
    for (const QByteArray &entry : std::as_const(entries))
        handEntry(folder.get(), entry, shown + u'/' + QFile::decodeName(entry), owner, group, result);
}

} // namespace

Result handOver(const QString &trustedBase, const QString &restoreFolder, const QStringList &names, uid_t owner, gid_t group)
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
        handEntry(folder.get(), QFile::encodeName(name), name, owner, group, &result);
    }
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(
        result.refused.isEmpty() ? QStringLiteral("permissions of all restored files has changed ")
                                 : QStringLiteral("permissions of the restored files has changed; left alone: %1")
                                       .arg(result.refused.join(QStringLiteral(", "))),
        true);
    return result;
}

} // namespace RunnerRestoredItems

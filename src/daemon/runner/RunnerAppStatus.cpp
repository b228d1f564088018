#include "runner/RunnerAppStatus.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/DaemonSupportFileManager.h"
#include "platform/AtomicFile.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "logging/HVBackupProgressLogger.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

#include <sys/stat.h>

namespace RunnerAppStatus {

namespace {

const QString kSchedule = QStringLiteral("Schedule");
const QString kCDP = QStringLiteral("CDP");

void trace(const QString &line) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(line, true); }

// Writes status whole, root's (nobody else may change what the daemon
// reads back), with the given group and mode.
bool write(const QString &path, const QVariantMap &status, gid_t group, mode_t mode)
{
    AtomicFile::Options options;
    options.mode = mode;
    options.owner = uid_t(0);
    options.group = group;
    // The daemon's own folder: root's, written by nobody else.
    options.folderOwner = uid_t(0);
    QString error;
    if (PropertyList::writeFile(path, status, PropertyList::Format::Xml, options, &error))
        return true;
    trace(QStringLiteral("The job status in %1 could not be written: %2").arg(path, error));
    return false;
}

} // namespace

QString statusPath()
{
    return Daemon::DaemonSupportFileManager().pathForApplicationFile(DaemonFileCode::ApplicationStatusPath);
}

QString cdpStatusPath(const QString &statusPath)
{
    return statusPath.isEmpty() ? QString() : QFileInfo(statusPath).path() + QStringLiteral("/CDPbkpstat.plist");
}

bool set(const QString &account, const QString &profile, bool continuous)
{
    trace(QStringLiteral(" start setSchedulerBackupStatus"));
    const QString path = statusPath();
    if (path.isEmpty() || account.isEmpty())
        return false;
    // Only that profile's user may read whose run it is: the file goes to
    // the user's own group, readable by it and by root.
    const std::optional<Processes::Identity> reader = Processes::identityOfUser(profile);
    if (!reader)
        trace(QStringLiteral("The job status names %1 for root alone: profile %2 is no local user").arg(account, profile));
    bool written = true;
    QList<std::pair<QString, QString>> entries{{path, kSchedule}};
    if (continuous)
        entries.append({cdpStatusPath(path), kCDP});
    for (const auto &[file, key] : entries) {
        QVariantMap status = ProfileFileReads::readDictionaryAt(file);
        status.insert(key, account);
        written = write(file, status, reader ? reader->gid : gid_t(0), reader ? 0640 : 0600) && written;
    }
    return written;
}

void clear(const QString &given)
{
    const QString path = given.isEmpty() ? statusPath() : given;
    if (path.isEmpty())
        return;
    for (const auto &[file, key] : {std::pair{path, kSchedule}, std::pair{cdpStatusPath(path), kCDP}}) {
        QVariantMap status = ProfileFileReads::readDictionaryAt(file);
        if (!status.contains(key))
            continue;
        status.remove(key);
        // The file keeps whom it was readable by.
        struct stat st {};
        const bool known = ::lstat(QFile::encodeName(file).constData(), &st) == 0 && S_ISREG(st.st_mode);
        write(file, status, known ? st.st_gid : gid_t(0), known ? mode_t(st.st_mode & 0644) : mode_t(0600));
    }
}

} // namespace RunnerAppStatus

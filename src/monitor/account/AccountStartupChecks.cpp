#include "monitor/account/AccountStartupChecks.h"
#include "monitor/account/AccountStatus.h"

#include "model/SolvaneScheduleItem.h"
#include "monitor/MonitorFileRegistry.h"
#include "monitor/account/MonitorAccountHost.h"
#include "monitor/schedules/SolvaneSchedulerController.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "logging/HVLogger.h"
#include "utility/ShellTask.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace monitor {

namespace {

// Only this user may have written it: owned by us, not writable by anyone else.
bool ownedAndPrivate(const struct stat &st)
{
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

// The bytes of a one-shot file only this user can have written, the file
// deleted in every case; none when it is missing or not trusted.
static std::optional<QByteArray> takeOwnFile(const QString &path, const QString &what)
{
    if (path.isEmpty())
        return std::nullopt;
    const QByteArray local = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(local.constData(), &st) != 0)
        return std::nullopt;
    struct stat folder {};
    const bool trusted = S_ISREG(st.st_mode) && ownedAndPrivate(st)
                         && ::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) == 0
                         && ownedAndPrivate(folder);
    std::optional<QByteArray> bytes;
    if (trusted) {
        // O_NOFOLLOW: a link put in place after the check is not followed.
        const int fd = ::open(local.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            QFile file;
            if (file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
                bytes = file.read(4096);
            else
                ::close(fd);
        }
    } else {
        HVLogger::logMonitorTrace(QStringLiteral("%1 not written by this user: ignored").arg(what));
    }
    ::unlink(local.constData());
    return bytes;
}

std::optional<QString> takeLaunchCommand()
{
    const std::optional<QByteArray> bytes = takeOwnFile(files::path(QStringLiteral("MonitorLaunchPath")), QStringLiteral("Command file"));
    if (!bytes)
        return std::nullopt;
    return QString::fromUtf8(*bytes).trimmed();
}

bool takeRemoteInstallMarker()
{
    const QString folder = files::path(QStringLiteral("ApplicationUserFolderPath"));
    if (folder.isEmpty())
        return false;
    const bool found = takeOwnFile(folder + QStringLiteral("/remoteInstall"), QStringLiteral("Install marker")).has_value();
    if (found)
        HVLogger::logMonitorTrace(QStringLiteral("Install marker found at start: the console's install request is carried out"));
    return found;
}

QString failedDaysMessage(const FailedDaysFacts &f)
{
    if (f.adminNotifications || !f.haveFailCount || !f.lastSuccess.isValid() || !f.now.isValid())
        return QString();
    const qint64 days = f.lastSuccess.secsTo(f.now) / 86400;
    const auto text = [&](const char *format) {
        return f.cancelled ? QStringLiteral("Your account has been cancelled")
                           : QString::fromUtf8(format).arg(days).arg(f.user);
    };
    if (f.scheduledOnline) {
        if (days < 7 || f.scheduledRunning)
            return QString();
        return text("The scheduled backup has been unsuccessful for the past %1 day(s) for the account '%2'.");
    }
    if (days < 1 || days < f.threshold)
        return QString();
    return text("The backup has been unsuccessful for the past %1 day(s) for the account '%2'.");
}

FailedDaysFacts failedDaysFacts(const QString &user, const QList<SolvaneScheduleItem> &schedules,
                                const QString &profile, bool scheduleRunning)
{
    FailedDaysFacts f;
    f.user = user;
    f.now = Timing::now();
    if (user.isEmpty())
        return f;
    f.adminNotifications = files::readDictionary(files::path(QStringLiteral("NotificationDetailsFilePath"), {user}))
                               .value(QStringLiteral("adminNotificationEnableState"))
                               .toBool();
    const QString failCount = files::path(QStringLiteral("BackupFailCountFilePath"), {user});
    f.haveFailCount = !failCount.isEmpty() && QFileInfo::exists(failCount);
    f.lastSuccess = files::readDictionary(failCount).value(QStringLiteral("BackupSuccessTime")).toDateTime();
    f.threshold = files::readDictionary(files::path(QStringLiteral("AppDefaultSettings")))
                      .value(user)
                      .toMap()
                      .value(QStringLiteral("BackupFailTextFieldValue"))
                      .toLongLong();
    const QString cancelled = files::path(QStringLiteral("CancelledAccountInfoPath"), {user});
    f.cancelled = !cancelled.isEmpty() && QFileInfo::exists(cancelled);
    for (const SolvaneScheduleItem &item : schedules)
        if (item.profileName() == profile && item.solvaneUserName() == user
            && item.backupType() == ScheduleBackupType::Online)
            f.scheduledOnline = true;
    f.scheduledRunning = f.scheduledOnline && scheduleRunning;
    return f;
}

void checkForBackupFailedDays(MonitorAccountHost &host)
{
    HVLogger::logMonitorTrace(QStringLiteral("Start of checkForBackupFailedDays"));
    const QString user = lastSignedInUser();
    // The account's own scheduled backup at this desktop running (the
    // archive's record, or the progress the tray follows) holds the alert.
    const std::optional<SolvaneScheduleItem> running = host.scheduler().getRunningSchedule();
    const bool ownRunning = running && running->scheduleType() == ScheduleType::Backup
                            && running->username() == user + QStringLiteral(": ") + monitorProfileName();
    const FailedDaysFacts facts = failedDaysFacts(user, host.scheduler().solvaneSchedulerDetailsForAllUsers(),
                                                  monitorProfileName(), ownRunning || host.scheduleBackupRunning());
    const QString message = failedDaysMessage(facts);
    if (message.isEmpty())
        return;
    HVLogger::logMonitorTrace(QStringLiteral("BackupFailedDays :%1 LastSuccessTime:%2\n")
                                  .arg(facts.lastSuccess.secsTo(facts.now) / 86400)
                                  .arg(facts.lastSuccess.toString(Qt::ISODate)));
    // The alert stands on the account's status: its quota and plan show
    // beside the days.
    QVariantMap details = statusDetailsForUser(user);
    details.insert(QStringLiteral("ErrorMessage"), message);
    host.displayDesktopNotification(details, false);
}

QString lastSignedInUser()
{
    return files::readDictionary(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath))
        .value(QStringLiteral("SolvaneUsername"))
        .toString();
}

bool takeViewScheduleDetails(const QString &user)
{
    const QString path = user.isEmpty() ? QString() : files::path(QStringLiteral("BackupFailCountFilePath"), {user});
    if (path.isEmpty())
        return false;
    QVariantMap record = files::readDictionary(path);
    if (!record.value(QStringLiteral("ViewScheduleDetails")).toBool())
        return false;
    record.insert(QStringLiteral("ViewScheduleDetails"), false);
    // Stored back first, so a failing write cannot open the window on every tick.
    if (!PropertyList::writeFile(path, record))
        return false;
    return true;
}

bool adoptPending(const QString &user)
{
    const QString marker = user.isEmpty() ? QString() : files::path(QStringLiteral("MachineAdoptStatus"), {user});
    return !marker.isEmpty() && QFileInfo::exists(marker);
}

QString takeTrayHelp()
{
    const QString marker = files::path(QStringLiteral("InstallForTrayInfoPath"));
    if (marker.isEmpty() || !QFileInfo::exists(marker))
        return QString();
    QFile::remove(marker);
    return QStringLiteral("Solvane Monitor runs in your system tray: click its icon to follow your backups.");
}

bool applicationRunsForThisUser()
{
    return processIDsForUserNameInThisRoot(MonitorFileRegistry::applicationName(), Processes::userNameForUid(::getuid()))
           > 0;
}

} // namespace monitor

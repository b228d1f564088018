#include "runner/RunnerNoScheduleNotice.h"

#include "foundation/AccountLoginDetails.h"
#include "model/SolvaneScheduleItem.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "runner/RunnerSchedulePoll.h"
#include "scheduler/SolvaneScheduleLogsController.h"
#include "scheduler/SolvaneSchedulerController.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

namespace RunnerNoScheduleNotice {

namespace {

constexpr int kMonitorMessage = 1;
constexpr CoreOperationStartType kScheduledStart = CoreOperationStartType::ScheduleStartType;

QMutex gLock;
QSet<QString> gReminded;

} // namespace

bool hasBackupSchedule(const QString &home, const QString &profile, const QString &account)
{
    const std::optional<uid_t> owner = Processes::uidForUserName(profile);
    if (!owner)
        return false;
    for (const SolvaneScheduleItem &item : readScheduleArchive(RunnerSchedule::archiveFor(home), *owner, profile).items)
        if (item.scheduleType() == ScheduleType::Backup && SolvaneSchedulerController::accountUserOf(item) == account)
            return true;
    return false;
}

ShowDesktopNotificationMessage data(const QString &home, const QString &account)
{
    SolvaneScheduleLogsController notices;
    SolvaneUserData user;
    user.setUserName(account);
    notices.setUserObject(user);
    ShowDesktopNotificationMessage d = notices.constructDetailsforDesktopNotificationWindowForUser(account);
    const QString cancelled = AccountLoginDetails::homePath(QStringLiteral("AccountCanceledFilePath"), home, {account});
    if (!cancelled.isEmpty() && QFileInfo::exists(cancelled)) {
        d.ErrorMessage = QStringLiteral("Unable to connect to the server.\nReason: Account '%1' has been canceled.").arg(account);
        d.shouldDisplayUpgrade = 0;
    } else {
        d.ErrorMessage = QStringLiteral("\nUser: '%1'\n\nYou have not scheduled any backup jobs. To protect your data "
                                        "automatically, we recommend you to schedule your important files/folder for backup.")
                             .arg(account);
    }
    return d;
}

bool sendOnce(const QString &profile, const QString &account)
{
    if (profile.isEmpty() || !Paths::isSafeName(account))
        return false;
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty() || !AccountLoginDetails::accountRecord(profile, account))
        return false;
    const QString key = profile + u'\n' + account;
    {
        QMutexLocker lock(&gLock);
        if (gReminded.contains(key))
            return false;
    }
    if (hasBackupSchedule(home, profile, account))
        return false;
    {
        QMutexLocker lock(&gLock);
        if (gReminded.contains(key))
            return false;
        gReminded.insert(key);
    }
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(
        QStringLiteral("No scheduled backup for %1: the monitor of %2 is reminded").arg(account, profile), true);
    SolvaneScheduleLogsController::sendTCPMessageWithData(
        SolvaneScheduleLogsController::desktopNotificationFrame(data(home, account)),
        kMonitorMessage, kScheduledStart, profile, account);
    return true;
}

void resetForTests()
{
    QMutexLocker lock(&gLock);
    gReminded.clear();
}

} // namespace RunnerNoScheduleNotice

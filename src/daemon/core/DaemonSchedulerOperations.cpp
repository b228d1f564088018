#include "core/DaemonSchedulerOperations.h"

#include "core/AccountDatabaseLink.h"
#include "core/SolvaneDaemonController.h"
#include "foundation/UserDS.h"
#include "operations/SolvaneCoreOperationEntry.h"
#include "operations/ServerDatabaseDownloadScheduler.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "remote/RemoteAccess.h"

#include <QMetaObject>

QStringList DaemonSchedulerOperations::knownProfiles()
{
    // The scheduler outlives a controller (tests start several daemons in
    // one process), so it asks for the current one at every tick.
    SolvaneDaemonController *daemon = SolvaneDaemonController::sharedController();
    if (!daemon)
        return {};
    QStringList profiles = daemon->homeDirProfile().values();
    const QString console = daemon->getConsoleUserName();
    if (!console.isEmpty())
        profiles << console;
    profiles << UserDS::userDsObject()->getProfileUserDetails().keys();
    profiles.removeDuplicates();
    return profiles;
}

QString DaemonSchedulerOperations::consoleUserName()
{
    SolvaneDaemonController *daemon = SolvaneDaemonController::sharedController();
    return daemon ? daemon->getConsoleUserName() : QString();
}

int DaemonSchedulerOperations::typeOfUser(const QString &user, const QString &profile)
{
    return int(UserDS::userDsObject()->typeOfUser(user, profile));
}

void DaemonSchedulerOperations::startScheduleOperationWithDetails(const CoreOperationRequest &request)
{
    onCoordinatorThread([request] { SolvaneCoreOperationEntry::sharedEntry()->startScheduleOperationWithDetails(request); });
}

void DaemonSchedulerOperations::stopOperationForOpDetails(const CoreOperationRequest &request, int cancellationType)
{
    onCoordinatorThread([request, cancellationType] {
        SolvaneCoreOperationEntry::sharedEntry()->stopOperationForOpDetails(request, cancellationType);
    });
}

std::optional<QVariantMap> DaemonSchedulerOperations::getDetailsOfOngoingOperationForUser(const QString &user,
                                                                                         int operationType)
{
    return SolvaneCoreOperationsCoordinator::sharedCoordinator()->getDetailsOfOngoingOperationForUser(user, operationType);
}

bool DaemonSchedulerOperations::isVornCDPBackupRunning(const CoreOperationRequest &details)
{
    return SolvaneCoreOperationEntry::sharedEntry()->isVornCDPBackupRunning(details);
}

void DaemonSchedulerOperations::stopVornCDPBackupOperationWithDetails(const CoreOperationRequest &details)
{
    onCoordinatorThread([details] { SolvaneCoreOperationEntry::sharedEntry()->stopVornCDPBackupOperationWithDetails(details); });
}

void DaemonSchedulerOperations::deduplicationCheckMethodWithDetails(const QVariantMap &details)
{
    accountDeduplicationStateChanged(ServerDatabaseDownloadScheduler::deduplicationStateOf(details));
}

bool DaemonSchedulerOperations::isDaemonStartedWithin5mins()
{
    return RemoteAccess::shared()->isDaemonStartedWithin5mins();
}

void DaemonSchedulerOperations::checkForRemoteManageIpChangeWithUserInfo(const QVariantMap &lastLogin,
                                                                         const QString &profile)
{
    RemoteAccess::shared()->checkForRemoteManageIpChangeWithUserInfo(lastLogin, profile);
}

void DaemonSchedulerOperations::updateRemotePostScheduleOperation(const QString &profile, const QString &user)
{
    tellConsoleSchedulesChanged(profile, user);
}

void DaemonSchedulerOperations::tellConsoleSchedulesChanged(const QString &profile, const QString &user)
{
    // The profile's session sends the account's current online schedules
    // (its upload runs on a worker: the watcher does not wait for it).
    RemoteManageMessage notice;
    notice.BackupType = QStringLiteral("online");
    notice.Profile = profile;
    notice.UserName = user;
    notice.ChannelType = QStringLiteral("Scheduler");
    RemoteAccess::shared()->invokeConnectedChannels(profile, notice);
}

void DaemonSchedulerOperations::onCoordinatorThread(std::function<void()> fn)
{
    QMetaObject::invokeMethod(SolvaneCoreOperationsCoordinator::sharedCoordinator(), std::move(fn), Qt::QueuedConnection);
}

#include "core/DaemonSchedulerOperations.h"

#include "core/AccountDatabaseLink.h"
#include "core/SolvaneDaemonController.h"
#include "foundation/UserDS.h"
#include "operations/SolvaneCoreOperationEntry.h"
#include "operations/ServerDatabaseDownloadScheduler.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "remote/DeviceInformation.h"
#include "remote/RemoteAccess.h"
#include "logging/HVBackupProgressLogger.h"

#include <QMetaObject>

DaemonSchedulerOperations::DaemonSchedulerOperations(const DaemonCoreContext &context)
    : mContext(context)
{
}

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
    profiles << mContext.users->getProfileUserDetails().keys();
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
    return int(mContext.users->typeOfUser(user, profile));
}

void DaemonSchedulerOperations::startScheduleOperationWithDetails(const CoreOperationRequest &request)
{
    onCoordinatorThread([entry = mContext.entry, request] { entry->startScheduleOperationWithDetails(request); });
}

void DaemonSchedulerOperations::stopOperationForOpDetails(const CoreOperationRequest &request, int cancellationType)
{
    onCoordinatorThread([entry = mContext.entry, request, cancellationType] {
        entry->stopOperationForOpDetails(request, cancellationType);
    });
}

std::optional<QVariantMap> DaemonSchedulerOperations::getDetailsOfOngoingOperationForUser(const QString &user,
                                                                                         int operationType)
{
    return mContext.coordinator->getDetailsOfOngoingOperationForUser(user, operationType);
}

bool DaemonSchedulerOperations::isVornCDPBackupRunning(const CoreOperationRequest &details)
{
    return mContext.entry->isVornCDPBackupRunning(details);
}

void DaemonSchedulerOperations::stopVornCDPBackupOperationWithDetails(const CoreOperationRequest &details)
{
    onCoordinatorThread([entry = mContext.entry, details] { entry->stopVornCDPBackupOperationWithDetails(details); });
}

void DaemonSchedulerOperations::deduplicationCheckMethodWithDetails(const QVariantMap &details)
{
    // The change goes with the account's device: the profile's own device
    // id, else the account's entry of the daemon's; no device, no change to
    // tell.
    QVariantMap withDevice = details;
    if (withDevice.value(QStringLiteral("DeviceId")).toString().isEmpty())
        withDevice.insert(QStringLiteral("DeviceId"),
                          DeviceInformation::deviceIdForUser(details.value(QStringLiteral("UserName")).toString(),
                                                             details.value(QStringLiteral("Profile")).toString()));
    if (withDevice.value(QStringLiteral("DeviceId")).toString().isEmpty())
        return;
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(
        QStringLiteral("--- Sending Deduplication message from ScheduledController to DaemonController ----"), true);
    accountDeduplicationStateChanged(mContext, ServerDatabaseDownloadScheduler::deduplicationStateOf(withDevice));
}

bool DaemonSchedulerOperations::isDaemonStartedWithin5mins()
{
    return mContext.remote->isDaemonStartedWithin5mins();
}

void DaemonSchedulerOperations::checkForRemoteManageIpChangeWithUserInfo(const QVariantMap &lastLogin,
                                                                         const QString &profile)
{
    mContext.remote->checkForRemoteManageIpChangeWithUserInfo(lastLogin, profile);
}

void DaemonSchedulerOperations::updateRemotePostScheduleOperation(const QString &profile, const QString &user)
{
    tellConsoleSchedulesChanged(mContext.remote, profile, user);
}

void DaemonSchedulerOperations::tellConsoleSchedulesChanged(RemoteAccess *remote, const QString &profile,
                                                            const QString &user)
{
    // The profile's session sends the account's current online schedules
    // (its upload runs on a worker: the watcher does not wait for it).
    RemoteManageMessage notice;
    notice.BackupType = QStringLiteral("online");
    notice.Profile = profile;
    notice.UserName = user;
    notice.ChannelType = QStringLiteral("Scheduler");
    remote->invokeConnectedChannels(profile, notice);
}

void DaemonSchedulerOperations::onCoordinatorThread(std::function<void()> fn) const
{
    QMetaObject::invokeMethod(mContext.coordinator, std::move(fn), Qt::QueuedConnection);
}

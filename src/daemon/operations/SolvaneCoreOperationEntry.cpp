#include "operations/SolvaneCoreOperationEntry.h"

#include "operations/SolvaneCoreOperationMainController.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"

#include "enumeration/EnumerationRequests.h"
#include "foundation/DaemonControllerLink.h"
#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "utility/HVBackupProgressLogger.h"

#include <QStringList>
#include <QThread>

namespace {

HVBackupProgressLogger *logger()
{
    return HVBackupProgressLogger::progressLogger();
}

QString describe(const QVariantMap &map)
{
    QStringList parts;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        parts << QStringLiteral("%1 = %2").arg(it.key(), it.value().toString());
    return QStringLiteral("{%1}").arg(parts.join(QStringLiteral("; ")));
}

} // namespace

SolvaneCoreOperationEntry::SolvaneCoreOperationEntry(SolvaneCoreOperationsCoordinator *coordinator)
    : mCoordinator(coordinator)
{
}

SolvaneCoreOperationEntry *SolvaneCoreOperationEntry::sharedEntry()
{
    static SolvaneCoreOperationEntry entry(SolvaneCoreOperationsCoordinator::sharedCoordinator());
    return &entry;
}

void SolvaneCoreOperationEntry::receivedCoreOperationMessageWithDetails(const QVariantMap &details)
{
    logger()->logInteractiveTrace(
        QStringLiteral("Received Message related top core operation from client With details %1").arg(describe(details)),
        false);
    const CoreOperationRequest r = CoreOperationRequest::fromMap(details);
    const bool control = r.actionType == int(CoreOperationActionType::EPauseAction)
                         || r.actionType == int(CoreOperationActionType::EResumeAction)
                         || r.actionType == int(CoreOperationActionType::EStopAction);
    if (control && mRunControl && mRunControl(r))
        return;
    performActionForOperation(r.actionType, r.operationStartType, details);
}

void SolvaneCoreOperationEntry::startScheduleOperationWithDetails(const QVariantMap &details)
{
    const CoreOperationRequest r = CoreOperationRequest::fromMap(details);
    performActionForOperation(r.actionType, r.operationStartType, details);
}

void SolvaneCoreOperationEntry::startCDPBackupOperationWithDetails(const QVariantMap &details)
{
    startScheduleOperationWithDetails(details);
}

QString SolvaneCoreOperationEntry::refusalForStart(const CoreOperationRequest &r) const
{
    if (r.userName.isEmpty() || !Paths::isSafeName(r.userName))
        return QStringLiteral("the account user name is missing or not usable");
    if (r.profileName.isEmpty() || !Paths::isSafeName(r.profileName))
        return QStringLiteral("the profile name is missing or not usable");
    if (!CoreOperationRequest::isRequestableDetailedType(r.operationType, r.operationDetailedType))
        return QStringLiteral("operation type %1 with detailed type %2 is not an operation this daemon runs")
            .arg(r.operationType)
            .arg(r.operationDetailedType);
    if (!mCoordinator->hasControllerForOperationType(r.operationType))
        return QStringLiteral("%1 operations are not served by this daemon").arg(r.slotName());
    if (r.operationStartType < 0 || r.operationStartType > 3)
        return QStringLiteral("start type %1 is unknown").arg(r.operationStartType);
    return QString();
}

void SolvaneCoreOperationEntry::performActionForOperation(int action, int startType, const QVariantMap &details)
{
    logger()->logScheduleTrace(QStringLiteral("========== Inside performActionForOperation ========"), false);
    switch (action) {
    case 0: {
        logger()->logScheduleTrace(QStringLiteral("========== Inside EStartAction ========"), false);
        logger()->logInteractiveTrace(QStringLiteral("Perform action: Start for operation"), false);
        const QString refusal = refusalForStart(CoreOperationRequest::fromMap(details));
        if (!refusal.isNull()) {
            logger()->logInteractiveTrace(
                QStringLiteral("Refused core operation %1: %2").arg(describe(details), refusal), true);
            SolvaneCoreOperationsCoordinator::answerRefusedStart(
                details, QStringLiteral("Unable to start the operation. \nReason: %1.").arg(refusal));
            return;
        }
        startCoreOperationWithDetails(details, startType);
        return;
    }
    case 1:
        logger()->logInteractiveTrace(QStringLiteral("Perform action: Pause for operation"), false);
        mCoordinator->pauseResumeCoreOperationWithPauseState(true, details, startType);
        return;
    case 2:
        logger()->logInteractiveTrace(QStringLiteral("Perform action: Resume for operation"), false);
        mCoordinator->pauseResumeCoreOperationWithPauseState(false, details, startType);
        return;
    case 3:
        logger()->logInteractiveTrace(QStringLiteral("Perform action: Stop for operation"), false);
        mCoordinator->stopCoreOperationWithDetails(details);
        return;
    default:
        return;
    }
}

bool SolvaneCoreOperationEntry::processExtraSettingsForOperationWithDetails(const QVariantMap &details)
{
    bool startNow = true;
    for (int setting : CoreOperationRequest::fromMap(details).extraOperationSettings()) {
        if (setting == 0) {
            stopLocalBackupAndStartOnlineBackupForUserWithDetails(details);
            startNow = false;
        }
    }
    return startNow;
}

void SolvaneCoreOperationEntry::startCoreOperationWithDetails(const QVariantMap &details, int startType)
{
    bool startNow = processExtraSettingsForOperationWithDetails(details);
    if (startNow && CoreOperationRequest::fromMap(details).operationType < 2 && isVornCDPBackupRunning(details)) {
        stopVornCDPBackupOperationWithDetails(details);
        startNow = false;
    }
    if (startNow)
        mCoordinator->startCoreOperationWithDetails(details, startType);
    else
        mCoordinator->startOperationOncePreviousCancelledOperationCompletesWithDetails(details);
}

void SolvaneCoreOperationEntry::stopOperationForOpDetails(const QVariantMap &details, int cancelType)
{
    logger()->logInteractiveTrace(QStringLiteral("stop backup operation for OpDetails %1").arg(describe(details)), false);
    QVariantMap stop;
    for (const char *key : {"profileName", "userName", "operationType"})
        stop.insert(QLatin1String(key), details.value(QLatin1String(key)));
    for (const char *key : {"operationStartType", "serverType", "operationDetailedType"})
        if (details.contains(QLatin1String(key)))
            stop.insert(QLatin1String(key), details.value(QLatin1String(key)));
    stop.insert(QStringLiteral("actionType"), 3);
    stop.insert(QStringLiteral("operationData"), QVariantMap{{QStringLiteral("cancelType"), cancelType}});
    mCoordinator->stopCoreOperationWithDetails(stop);
}

void SolvaneCoreOperationEntry::stopLocalBackupAndStartOnlineBackupForUserWithDetails(const QVariantMap &details)
{
    const QVariantMap stop{{QStringLiteral("operationType"), 1},
                           {QStringLiteral("profileName"), details.value(QStringLiteral("profileName"))},
                           {QStringLiteral("userName"), details.value(QStringLiteral("userName"))}};
    logger()->logInteractiveTrace(QStringLiteral("Stop Local Backup And Start Online Backup"), false);
    stopOperationForOpDetails(stop, int(CoreOperationCancelType::ForAnotherOperation));
}

bool SolvaneCoreOperationEntry::isVornCDPBackupRunning(const QVariantMap &details) const
{
    const CoreOperationRequest r = CoreOperationRequest::fromMap(details);
    auto c = mCoordinator->getBackupOpControllerForUser(r.userName, r.profileName);
    return c && c->operationStartType() == 2;
}

void SolvaneCoreOperationEntry::stopVornCDPBackupOperationWithDetails(const QVariantMap &details)
{
    if (!isVornCDPBackupRunning(details))
        return;
    logger()->logInteractiveTrace(QStringLiteral("Stopping Vorn CDP backup operation"), false);
    stopOperationForOpDetails({{QStringLiteral("operationType"), 0},
                               {QStringLiteral("profileName"), details.value(QStringLiteral("profileName"))},
                               {QStringLiteral("userName"), details.value(QStringLiteral("userName"))},
                               {QStringLiteral("operationStartType"), 2},
                               {QStringLiteral("operationDetailedType"), 0},
                               {QStringLiteral("serverType"), 0}},
                              int(CoreOperationCancelType::ForAnotherOperation));
    logger()->logInteractiveTrace(QStringLiteral("Stopped Vorn CDP backup operation"), false);
}

void SolvaneCoreOperationEntry::stopAllCoreOperationsForUser(const QString &user, const QString &profile)
{
    for (int type = 0; type < 4; ++type) {
        if (!mCoordinator->doesOperationExistForUser(user, type, profile))
            continue;
        logger()->logInteractiveTrace(QStringLiteral("Stopping Operation %1 on device delete").arg(type), false);
        stopOperationForOpDetails({{QStringLiteral("operationType"), type},
                                   {QStringLiteral("profileName"), profile},
                                   {QStringLiteral("userName"), user}},
                                  int(CoreOperationCancelType::DeviceDeleted));
    }
}

void SolvaneCoreOperationEntry::stopBackupAndRestartEnumerationAndBackupWithDetails(const QVariantMap &details)
{
    const QString user = details.value(QStringLiteral("userName")).toString();
    const QString profile = details.value(QStringLiteral("profileName")).toString();
    const int cancelType = details.value(QStringLiteral("cancelType")).toInt();
    const auto controller = mCoordinator->getOperationControllerForUser(user, 0);

    std::optional<QVariantMap> restart;
    bool wait = false;
    if (controller) {
        const SolvaneOperationDataModel &data = controller->opModelData();
        const bool cdpDedup = data.operationStartType() == 2
                              && UserDS::userDsObject()->typeOfUser(user, controller->profileName()) == UserAccountType::DedupBySettings;
        // Online backups of the machine's own disks only: not a network
        // drive, and not a continuous-protection run of another kind of
        // account.
        if ((data.operationStartType() != 2 || cdpDedup) && data.operationDetailedType() != 1
            && data.operationType() != 1) {
            const QString running = controller->profileName();
            const bool otherProfile = cancelType == int(CoreOperationCancelType::RestartAfterDedupStateChange)
                                      && !running.isEmpty() && running != profile;
            restart = QVariantMap{{QStringLiteral("operationType"), 0},
                                  {QStringLiteral("profileName"), otherProfile ? running : profile},
                                  {QStringLiteral("userName"), user},
                                  {QStringLiteral("operationStartType"), data.operationStartType()},
                                  {QStringLiteral("operationDetailedType"), data.operationDetailedType()},
                                  {QStringLiteral("serverType"), data.serverType()}};
            logger()->logInteractiveTrace(QStringLiteral("Stop Backup And Restart Enumeration And Backup"), false);
            stopOperationForOpDetails(*restart, cancelType);
            DaemonControllerLink *daemon = DaemonControllerLink::installed();
            wait = daemon && daemon->isDedupStateChanged();
        }
    }
    // The stop must take hold before the account's new kind is enumerated.
    // The enumeration requests call from their own queue, which may sleep;
    // the coordinator's thread (the channel's) does not wait for it.
    const bool onCoordinatorThread = QThread::currentThread() == mCoordinator->thread();
    if (wait && !onCoordinatorThread)
        Timing::sleepMs(kDedupStateChangeWaitMs);
    if (!wait || !onCoordinatorThread) {
        restartEnumerationAndBackup(user, profile, cancelType, restart);
        return;
    }
    Timing::singleShot(kDedupStateChangeWaitMs, mCoordinator, [this, user, profile, cancelType, restart] {
        restartEnumerationAndBackup(user, profile, cancelType, restart);
    });
}

void SolvaneCoreOperationEntry::restartEnumerationAndBackup(const QString &user, const QString &profile, int cancelType,
                                                            const std::optional<QVariantMap> &restart)
{
    if (DaemonControllerLink *daemon = DaemonControllerLink::installed()) {
        daemon->setIsDedupStateChanged(false);
        if (daemon->shouldUpdateUserType()) {
            UserDS *ds = UserDS::userDsObject();
            ds->setShouldUpdateDedupType(true);
            ds->setUserType(UserAccountType::Dedup, user, profile);
            ds->setShouldUpdateDedupType(false);
            daemon->setShouldUpdateUserType(false);
        }
    }

    if (cancelType == int(CoreOperationCancelType::RestartAfterDedupStateChange)) {
        if (mEnumerationHooks.reStartEnumerationForUser) {
            mEnumerationHooks.reStartEnumerationForUser(user);
        } else {
            DaemonControllerLink *daemon = DaemonControllerLink::installed();
            EnumerationRequests::reStartEnumerationForUser(user, daemon ? daemon->homeDirProfile()
                                                                        : QMap<QString, QString>());
        }
    } else {
        const QVariantMap request{{QStringLiteral("Username"), user},
                                  {QStringLiteral("Profile"), profile},
                                  {QStringLiteral("BackupsetType"), QStringLiteral("Online")}};
        if (mEnumerationHooks.startEnumeration)
            mEnumerationHooks.startEnumeration(request);
        else
            EnumerationRequests::startEnumeration(request);
    }

    // Scheduled jobs and storage-service continuous-protection runs start
    // again by their own timers.
    if (restart) {
        const int start = restart->value(QStringLiteral("operationStartType")).toInt();
        // The operation is made on the coordinator's thread, whoever asks.
        if (start != 1 && start != 2)
            QMetaObject::invokeMethod(mCoordinator, [coordinator = mCoordinator, details = *restart] {
                coordinator->startOperationOncePreviousCancelledOperationCompletesWithDetails(details);
            });
    }
}

bool SolvaneCoreOperationEntry::doesOperationExistForUser(const QString &user, const QString &profile) const
{
    return mCoordinator->doesOperationExistForUser(user, 0, profile)
           || mCoordinator->doesOperationExistForUser(user, 2, profile);
}

bool SolvaneCoreOperationEntry::doesBackupRestoreOperationExistForUser(const QString &user, const QString &profile) const
{
    if (mCoordinator->doesOperationExistForUser(user, 2, profile))
        return true;
    auto c = mCoordinator->getBackupOpControllerForUser(user, profile);
    return c && c->operationStartType() != 2;
}

void SolvaneCoreOperationEntry::sendProgressForOngoingCoreOperationToUser(const QString &user, const QString &profile)
{
    // Only the profile's own run: the account's run at another profile is
    // not this application's to hear.
    for (int type : {0, 2})
        if (auto c = mCoordinator->getOperationControllerForUser(user, type); c && c->profileName() == profile)
            c->resendLastProgress();
}

void SolvaneCoreOperationEntry::receivedBandwidthThrottleChangedMessageWithDetails(const QVariantMap &details)
{
    const QString user = details.value(QStringLiteral("userName")).toString();
    const QString profile = details.value(QStringLiteral("profileName")).toString();
    if (auto c = mCoordinator->getBackupOpControllerForUser(user, profile))
        c->bandwidthThrottleChanged();
}

void SolvaneCoreOperationEntry::updateBandwidthThrottleAfterSystemIdleForAllCurrentBackupOperation()
{
    for (const auto &c : mCoordinator->getAllBackupOperationController())
        c->bandwidthThrottleChanged();
}

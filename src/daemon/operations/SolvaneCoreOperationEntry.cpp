/*
 * Turns requests to start, pause, resume or stop a backup or restore into calls on the
 * coordinator, which holds the running controllers. A start is checked by refusalForStart, then
 * startCoreOperationWithDetails decides whether it goes out at once or waits behind a run that was
 * just told to stop. Stops built here go through stopOperationForOpDetails, which makes a fresh
 * request with a cancel type. In the lookups by plain number, 0 asks for the account's backup and
 * 2 for its restore. The remaining methods pass progress, bandwidth and enumeration requests on to
 * whatever run the coordinator finds.
 */
#include "operations/SolvaneCoreOperationEntry.h"

#include "operations/BandwidthThrottleFile.h"
#include "operations/SolvaneCoreOperationMainController.h"
#include "operations/SolvaneCoreOperationManager.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"

#include "enumeration/EnumerationRequests.h"
#include "foundation/DaemonControllerLink.h"
#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"

#include <QStringList>
#include <QThread>

namespace {

// Gives one trace line such as {a = 1; b = 2}, with the keys sorted because QVariantMap is
// ordered. A value with no text form, such as a nested map, shows as empty.
QString describe(const CoreOperationRequest &request)
{
    const QVariantMap map = request.toMap();
    QStringList parts;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        parts << QStringLiteral("%1 = %2").arg(it.key(), it.value().toString());
    return QStringLiteral("{%1}").arg(parts.join(QStringLiteral("; ")));
}

} // namespace

// The coordinator must not be null, since its context is read right here. The context is copied
// once, so users() and logger() keep the pointers it held at this moment.
SolvaneCoreOperationEntry::SolvaneCoreOperationEntry(SolvaneCoreOperationsCoordinator *coordinator)
    : mCoordinator(coordinator)
    , mContext(coordinator->context())
{
}

SolvaneCoreOperationEntry *SolvaneCoreOperationEntry::sharedEntry()
{
    // Built on the first call and kept until the process ends. C++ makes this first construction
    // happen once even if several threads call together.
    static SolvaneCoreOperationEntry entry(SolvaneCoreOperationsCoordinator::sharedCoordinator());
    return &entry;
}

// The path for client messages. It differs from the scheduled path only in the trace and in
// offering control actions to mRunControl first.
void SolvaneCoreOperationEntry::receivedCoreOperationMessageWithDetails(const CoreOperationRequest &r)
{
    logger()->logInteractiveTrace(
        QStringLiteral("Received Message related top core operation from client With details %1").arg(describe(r)),
        false);
    // Stays false for a start, so a start is never offered to the run control check.
    bool control = false;
    switch (r.action()) {
    case CoreOperationActionType::EPauseAction:
    case CoreOperationActionType::EResumeAction:
    case CoreOperationActionType::EStopAction:
        control = true;
        break;
    case CoreOperationActionType::EStartAction:
        break;
    }
    // With no check installed, or when it answers false, the request goes on to the core's own
    // jobs. A true answer ends the matter here, so the coordinator never sees that request.
    if (control && mRunControl && mRunControl(r))
        return;
    performActionForOperation(r);
}

// Goes straight to the action switch, so mRunControl is not asked about requests that come this
// way.
void SolvaneCoreOperationEntry::startScheduleOperationWithDetails(const CoreOperationRequest &request)
{
    performActionForOperation(request);
}

void SolvaneCoreOperationEntry::startCDPBackupOperationWithDetails(const CoreOperationRequest &request)
{
    startScheduleOperationWithDetails(request);
}

// The tests run from the cheapest fact to the last, and the first that fails gives the reason. The
// texts start in lower case and have no full stop because the caller sets them into "Reason: %1.".
QString SolvaneCoreOperationEntry::refusalForStart(const CoreOperationRequest &r) const
{
    // The controller later builds file paths from the user and profile names, so a name that
    // cannot be a path part is turned away before any controller exists.
    if (r.user().isEmpty() || !Paths::isSafeName(r.user()))
        return QStringLiteral("the account user name is missing or not usable");
    if (r.profile().isEmpty() || !Paths::isSafeName(r.profile()))
        return QStringLiteral("the profile name is missing or not usable");
    // The two types are judged as a pair: each may be known by itself and still not belong with
    // the other.
    if (!CoreOperationRequest::isRequestableDetailedType(r.type(), r.detailedType()))
        return QStringLiteral("operation type %1 with detailed type %2 is not an operation this daemon runs")
            .arg(int(r.type()))
            .arg(int(r.detailedType()));
    if (!mCoordinator->hasControllerForOperationType(int(r.type())))
        return QStringLiteral("%1 operations are not served by this daemon").arg(r.slotName());
    // The value is compared as a number between the first and last known start types. A new start
    // type must fall inside that range, or the upper end must move with it.
    const int start = int(r.startType());
    if (start < int(CoreOperationStartType::InteractiveStartType) || start > int(CoreOperationStartType::CDPDedupStartType))
        return QStringLiteral("start type %1 is unknown").arg(start);
    // A null string, not just an empty one, means the start may go ahead;
    // performActionForOperation tests isNull, so returning "" with a non-null string would refuse
    // the start.
    return QString();
}

void SolvaneCoreOperationEntry::performActionForOperation(const CoreOperationRequest &r)
{
    logger()->logScheduleTrace(QStringLiteral("========== Inside performActionForOperation ========"), false);
    switch (r.action()) {
    case CoreOperationActionType::EStartAction: {
        logger()->logScheduleTrace(QStringLiteral("========== Inside EStartAction ========"), false);
        logger()->logInteractiveTrace(QStringLiteral("Perform action: Start for operation"), false);
        const QString refusal = refusalForStart(r);
        if (!refusal.isNull()) {
            logger()->logInteractiveTrace(QStringLiteral("Refused core operation %1: %2").arg(describe(r), refusal), true);
            // The asker is told as well as the trace, with a text such as "Unable to start the
            // operation. \nReason: the profile name is missing or not usable.".
            SolvaneCoreOperationsCoordinator::answerRefusedStart(
                r, QStringLiteral("Unable to start the operation. \nReason: %1.").arg(refusal));
            return;
        }
        startCoreOperationWithDetails(r);
        return;
    }
    case CoreOperationActionType::EPauseAction:
        logger()->logInteractiveTrace(QStringLiteral("Perform action: Pause for operation"), false);
        // One coordinator call serves both directions: true pauses, and the resume case below
        // passes false.
        mCoordinator->pauseResumeCoreOperationWithPauseState(true, r);
        return;
    case CoreOperationActionType::EResumeAction:
        logger()->logInteractiveTrace(QStringLiteral("Perform action: Resume for operation"), false);
        mCoordinator->pauseResumeCoreOperationWithPauseState(false, r);
        return;
    case CoreOperationActionType::EStopAction:
        logger()->logInteractiveTrace(QStringLiteral("Perform action: Stop for operation"), false);
        mCoordinator->stopCoreOperationWithDetails(r);
        return;
    }
    // Any other action is not one of this daemon's: nothing happens.
}

// Answers whether the caller may start at once. False means that a stop was sent and the start has
// to wait for that run to end; with no extra settings the answer is true.
bool SolvaneCoreOperationEntry::processExtraSettingsForOperationWithDetails(const CoreOperationRequest &request)
{
    bool startNow = true;
    for (int setting : request.extraOperationSettings()) {
        // Only the value 0 is acted on here. With the settings 3 and 0, the 3 is passed over and
        // the 0 may stop the local backup.
        if (setting != 0)
            continue;
        // The user agreed to give up the running local backup; an online
        // backup that holds the slot instead (another window's, or a
        // schedule's, begun meanwhile) is not the one agreed to: the start
        // then meets it as any start would.
        const auto running = mCoordinator->getOperationControllerForUser(request.user(), int(CoreOperationType::OnlineBackup));
        // When no controller is found this test is false too, so the stop is still sent and the
        // start takes the waiting route.
        if (running && running->type() != CoreOperationType::LocalBackup) {
            logger()->logInteractiveTrace(QStringLiteral("No local backup to stop for %1: the running backup is kept")
                                              .arg(request.user()),
                                          false);
            continue;
        }
        stopLocalBackupAndStartOnlineBackupForUserWithDetails(request);
        startNow = false;
    }
    return startNow;
}

// Does no checking of its own; performActionForOperation has already run refusalForStart. A direct
// caller has to bring a request that would pass it.
void SolvaneCoreOperationEntry::startCoreOperationWithDetails(const CoreOperationRequest &request)
{
    bool startNow = processExtraSettingsForOperationWithDetails(request);
    // Only a backup makes a running continuous-protection backup give way; a restore leaves it
    // alone. The test is skipped when a local backup was already told to stop, as the start is
    // waiting by then.
    if (startNow && request.isBackup() && isVornCDPBackupRunning(request)) {
        stopVornCDPBackupOperationWithDetails(request);
        startNow = false;
    }
    // A stop only asks the run to end, and its slot stays taken until its controller completes.
    // Starting straight after a stop would meet the old run still in place, hence the second call.
    if (startNow)
        mCoordinator->startCoreOperationWithDetails(request);
    else
        mCoordinator->startOperationOncePreviousCancelledOperationCompletesWithDetails(request);
}

// Builds a new request instead of copying the given one, so extra settings and operation data of
// the original do not travel with the stop.
void SolvaneCoreOperationEntry::stopOperationForOpDetails(const CoreOperationRequest &request, int cancelType)
{
    logger()->logInteractiveTrace(QStringLiteral("stop backup operation for OpDetails %1").arg(describe(request)), false);
    CoreOperationRequest stop;
    stop.profileName = request.profile();
    stop.userName = request.user();
    stop.operationType = request.type();
    // The rest only where the details have it: a stop names no kind of run
    // it was not told of.
    stop.operationStartType = request.operationStartType;
    stop.serverType = request.serverType;
    stop.operationDetailedType = request.operationDetailedType;
    stop.actionType = CoreOperationActionType::EStopAction;
    // The controller's cancelOperationWithDetails reads the reason under this same key. If the two
    // spellings differ, the run is still cancelled but the reason is lost.
    stop.operationData = QVariantMap{{QStringLiteral("cancelType"), cancelType}};
    mCoordinator->stopCoreOperationWithDetails(stop);
}

namespace {

// The stop of an account's operation of one type at one profile.
CoreOperationRequest stopOf(CoreOperationType type, const QString &user, const QString &profile)
{
    // Sets no action: stopOperationForOpDetails adds the stop action. The same shape also serves
    // as the base of the restart request in stopBackupAndRestartEnumerationAndBackupWithDetails.
    CoreOperationRequest stop;
    stop.operationType = type;
    stop.userName = user;
    stop.profileName = profile;
    // These three are cleared so that they are absent, whatever they start as. Left filled, they
    // would narrow the stop to a kind of run nobody named.
    stop.operationDetailedType.reset();
    stop.operationStartType.reset();
    stop.serverType.reset();
    return stop;
}

} // namespace

// Sends only the stop. The online backup is started by startCoreOperationWithDetails, which queues
// the request because processExtraSettingsForOperationWithDetails answers false.
void SolvaneCoreOperationEntry::stopLocalBackupAndStartOnlineBackupForUserWithDetails(const CoreOperationRequest &request)
{
    logger()->logInteractiveTrace(QStringLiteral("Stop Local Backup And Start Online Backup"), false);
    stopOperationForOpDetails(stopOf(CoreOperationType::LocalBackup, request.user(), request.profile()),
                              int(CoreOperationCancelType::ForAnotherOperation));
}

// False both when no backup runs at this profile and when the one running has another start type.
bool SolvaneCoreOperationEntry::isVornCDPBackupRunning(const CoreOperationRequest &r) const
{
    auto c = mCoordinator->getBackupOpControllerForUser(r.user(), r.profile());
    return c && c->operationStartType() == int(CoreOperationStartType::VornCDPStartType);
}

void SolvaneCoreOperationEntry::stopVornCDPBackupOperationWithDetails(const CoreOperationRequest &request)
{
    // Asked again although startCoreOperationWithDetails has just asked, because the method is
    // public and the run may have ended in between.
    if (!isVornCDPBackupRunning(request))
        return;
    logger()->logInteractiveTrace(QStringLiteral("Stopping Vorn CDP backup operation"), false);
    CoreOperationRequest stop = stopOf(CoreOperationType::OnlineBackup, request.user(), request.profile());
    stop.operationStartType = CoreOperationStartType::VornCDPStartType;
    stop.operationDetailedType = CoreOperationDetailedType::OnlineBackupOp;
    stop.serverType = 0;
    stopOperationForOpDetails(stop, int(CoreOperationCancelType::ForAnotherOperation));
    logger()->logInteractiveTrace(QStringLiteral("Stopped Vorn CDP backup operation"), false);
}

// Each type is looked up at this profile first, so a stop is sent only for runs that exist. A
// backup and a restore running together are both stopped.
void SolvaneCoreOperationEntry::stopAllCoreOperationsForUser(const QString &user, const QString &profile)
{
    for (const CoreOperationType type : {CoreOperationType::OnlineBackup, CoreOperationType::LocalBackup,
                                         CoreOperationType::OnlineRestore, CoreOperationType::LocalRestore}) {
        if (!mCoordinator->doesOperationExistForUser(user, int(type), profile))
            continue;
        logger()->logInteractiveTrace(QStringLiteral("Stopping Operation %1 on device delete").arg(int(type)), false);
        stopOperationForOpDetails(stopOf(type, user, profile), int(CoreOperationCancelType::DeviceDeleted));
    }
}

void SolvaneCoreOperationEntry::stopBackupAndRestartEnumerationAndBackupWithDetails(const QVariantMap &details)
{
    // Keys that are missing from the notice give empty names and a cancel type of 0.
    const QString user = details.value(QStringLiteral("userName")).toString();
    const QString profile = details.value(QStringLiteral("profileName")).toString();
    const int cancelType = details.value(QStringLiteral("cancelType")).toInt();
    // Looked up by user alone, so the run found may belong to another profile than the one in the
    // notice.
    const auto controller = mCoordinator->getOperationControllerForUser(user, 0);

    // Stays empty when nothing was stopped; the set is then enumerated again but no backup is
    // queued.
    std::optional<CoreOperationRequest> restart;
    bool wait = false;
    if (controller) {
        const SolvaneOperationDataModel &data = controller->opModelData();
        // The account type is asked for at the profile the backup runs at, which need not be the
        // notice's profile.
        const bool cdpDedup = data.startType() == CoreOperationStartType::VornCDPStartType
                              && users()->typeOfUser(user, controller->profileName()) == UserAccountType::DedupBySettings;
        // Online backups of the machine's own disks only: not a network
        // drive, and not a continuous-protection run of another kind of
        // account.
        if ((data.startType() != CoreOperationStartType::VornCDPStartType || cdpDedup) && data.detailedType() != CoreOperationDetailedType::OnlineBackupNetworkDriveOp
            && data.type() != CoreOperationType::LocalBackup) {
            // If the deduplication state changed and the notice names profile A while the backup
            // runs at B, the stop and restart go to B. With any other cancel type, or an empty
            // running name, they go to A.
            const QString running = controller->profileName();
            const bool otherProfile = cancelType == int(CoreOperationCancelType::RestartAfterDedupStateChange)
                                      && !running.isEmpty() && running != profile;
            restart = stopOf(CoreOperationType::OnlineBackup, user, otherProfile ? running : profile);
            // The restart repeats the stopped run's start type, detailed type and server, read
            // before the stop is sent.
            restart->operationStartType = data.startType();
            restart->operationDetailedType = data.detailedType();
            restart->setServer(data.serverType());
            logger()->logInteractiveTrace(QStringLiteral("Stop Backup And Restart Enumeration And Backup"), false);
            stopOperationForOpDetails(*restart, cancelType);
            DaemonControllerLink *daemon = DaemonControllerLink::installed();
            // Waiting matters only when a stop was really sent and the daemon link reports a
            // changed deduplication state.
            wait = daemon && daemon->isDedupStateChanged();
        }
    }
    // The stop must take hold before the account's new kind is enumerated.
    // The enumeration requests call from their own queue, which may sleep;
    // the coordinator's thread (the channel's) does not wait for it.
    const bool onCoordinatorThread = QThread::currentThread() == mCoordinator->thread();
    if (wait && !onCoordinatorThread)
        Timing::sleepMs(kDedupStateChangeWaitMs);
    // Three cases meet here: no wait needed goes on at once, another thread has already slept and
    // goes on, and the coordinator's thread falls through to the timer.
    if (!wait || !onCoordinatorThread) {
        restartEnumerationAndBackup(user, profile, cancelType, restart);
        return;
    }
    // Names and restart request are captured by value because the caller's own are gone when the
    // timer fires. The entry itself must still exist then.
    Timing::singleShot(kDedupStateChangeWaitMs, mCoordinator, [this, user, profile, cancelType, restart] {
        restartEnumerationAndBackup(user, profile, cancelType, restart);
    });
}

void SolvaneCoreOperationEntry::restartEnumerationAndBackup(const QString &user, const QString &profile, int cancelType,
                                                            const std::optional<CoreOperationRequest> &restart)
{
    if (DaemonControllerLink *daemon = DaemonControllerLink::installed()) {
        // Cleared before the new enumeration, so that a later notice waits only if the state
        // changes again.
        daemon->setIsDedupStateChanged(false);
        if (daemon->shouldUpdateUserType()) {
            UserDS *ds = users();
            // The flag is up only around this one setUserType call. Lowering the daemon's own flag
            // afterwards keeps the type from being set again by the next notice.
            ds->setShouldUpdateDedupType(true);
            ds->setUserType(UserAccountType::Dedup, user, profile);
            ds->setShouldUpdateDedupType(false);
            daemon->setShouldUpdateUserType(false);
        }
    }

    // A changed deduplication state enumerates again by user; any other reason enumerates only the
    // online set of the given profile.
    if (cancelType == int(CoreOperationCancelType::RestartAfterDedupStateChange)) {
        if (mEnumerationHooks.reStartEnumerationForUser) {
            mEnumerationHooks.reStartEnumerationForUser(user);
        } else {
            DaemonControllerLink *daemon = DaemonControllerLink::installed();
            EnumerationRequests::reStartEnumerationForUser(user, daemon ? daemon->homeDirProfile()
                                                                        : QMap<QString, QString>());
        }
    } else {
        // These keys are spelled differently from those of the incoming notice, "Username" here
        // against "userName" there, so the notice cannot simply be passed on.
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
        const CoreOperationStartType start = restart->startType();
        // The operation is made on the coordinator's thread, whoever asks.
        if (start != CoreOperationStartType::ScheduleStartType && start != CoreOperationStartType::VornCDPStartType)
            QMetaObject::invokeMethod(mCoordinator, [coordinator = mCoordinator, details = *restart] {
                // Uses the waiting start because the stopped run may not have ended yet. The
                // request is copied into the call, which may run after this method has returned.
                coordinator->startOperationOncePreviousCancelledOperationCompletesWithDetails(details);
            });
    }
}

bool SolvaneCoreOperationEntry::doesOperationExistForUser(const QString &user, const QString &profile) const
{
    return mCoordinator->doesOperationExistForUser(user, 0, profile)
           || mCoordinator->doesOperationExistForUser(user, 2, profile);
}

// Restores are asked first because they count whatever the backup is. With a continuous-protection
// backup and no restore the answer is false, while an interactive backup at this profile gives
// true.
bool SolvaneCoreOperationEntry::doesBackupRestoreOperationExistForUser(const QString &user, const QString &profile) const
{
    if (mCoordinator->doesOperationExistForUser(user, 2, profile))
        return true;
    // A continuous-protection run of either kind, at whatever profile it
    // runs, leaves only the restores to count.
    if (auto c = mCoordinator->getOperationControllerForUser(user, 0);
        c && (c->startType() == CoreOperationStartType::VornCDPStartType
              || c->startType() == CoreOperationStartType::CDPDedupStartType))
        return false;
    return mCoordinator->doesOperationExistForUser(user, 0, profile);
}

// Looks at both the backup and the restore. A run that has already completed sends nothing, as
// resendLastProgress leaves it out.
void SolvaneCoreOperationEntry::sendProgressForOngoingCoreOperationToUser(const QString &user, const QString &profile)
{
    // Only the profile's own run: the account's run at another profile is
    // not this application's to hear.
    for (int type : {0, 2})
        if (auto c = mCoordinator->getOperationControllerForUser(user, type); c && c->profileName() == profile)
            c->resendLastProgress();
}

void SolvaneCoreOperationEntry::receivedBandwidthThrottleChangedMessageWithDetails(const BandwidthThrottleChangedMessage &message)
{
    // The sender's values go into the daemon's file before the running
    // backup rereads it.
    BandwidthThrottleFile::storeSenderEntry(message, *logger());
    if (auto c = mCoordinator->getBackupOpControllerForUser(message.userName, message.profileName))
        c->bandwidthThrottleChanged();
}

// The answer tells whether a backup runs here, not whether the value was stored. A percentage of
// 120 during a backup gives true and changes nothing.
bool SolvaneCoreOperationEntry::bandwidthChangedForRunningBackup(const QString &user, const QString &profile,
                                                                 qint64 percent)
{
    const auto c = mCoordinator->getBackupOpControllerForUser(user, profile);
    if (!c)
        return false;
    // Checked before the value is narrowed to int below, so a very large number cannot wrap into
    // the valid range.
    if (percent < 0 || percent > 100)
        return true;
    // The idle value is in force exactly while the computer is idle with
    // auto-pause on; with auto-pause off the single throttle is, idle or not.
    const bool idle = SolvaneCoreOperationManager::bandwidthThrottleKeyFor(user) == QLatin1String("BandwidthThrottleForIdleKey");
    // The backup is told only after the new value is stored, since it is given no value and has to
    // read it again.
    if (BandwidthThrottleFile::storePercentInForce(user, profile, int(percent), idle, *logger()))
        c->bandwidthThrottleChanged();
    return true;
}

// Writes no value. Each running backup is only told to read its throttle again, as the idle state
// decides which entry is in force.
void SolvaneCoreOperationEntry::updateBandwidthThrottleAfterSystemIdleForAllCurrentBackupOperation()
{
    for (const auto &c : mCoordinator->getAllBackupOperationController())
        c->bandwidthThrottleChanged();
}

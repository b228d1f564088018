#include "operations/SolvaneCoreOperationsCoordinator.h"

#include "foundation/ProfileFileReads.h"
#include "operations/SolvaneIntercativeBackupOperationController.h"
#include "operations/SolvaneCoreOperationEngineOperation.h"
#include "operations/SolvaneCoreOperationMainController.h"
#include "scheduler/SolvaneOperationLogsController.h"
#include "operations/SolvaneInteractiveRestoreOperationController.h"
#include "records/AccountSignInProof.h"
#include "records/OperationProgressSender.h"
#include "protocol/ChannelRefusal.h"
#include "protocol/OperationProgressMessage.h"
#include "protocol/RunOutcome.h"

#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QMetaObject>
#include <QTcpSocket>

namespace {

QString describe(const QVariantMap &map)
{
    QStringList parts;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        parts << QStringLiteral("%1 = %2").arg(it.key(), it.value().toString());
    return QStringLiteral("{%1}").arg(parts.join(QStringLiteral("; ")));
}

QString describe(const CoreOperationRequest &request)
{
    return describe(request.toMap());
}

} // namespace

SolvaneCoreOperationsCoordinator *SolvaneCoreOperationsCoordinator::sharedCoordinator()
{
    static SolvaneCoreOperationsCoordinator *shared = [] {
        // The process's registry and logger, for every operation it makes.
        return new SolvaneCoreOperationsCoordinator(
            CoreOperationsContext{UserDS::userDsObject(), HVBackupProgressLogger::progressLogger()});
    }();
    return shared;
}

SolvaneCoreOperationsCoordinator::SolvaneCoreOperationsCoordinator(CoreOperationsContext context, QObject *parent)
    : QObject(parent)
    , mContext(context)
    , mBackupFactory([](SolvaneCoreOperationsCoordinator *c, const CoreOperationRequest &) {
        return std::make_shared<SolvaneIntercativeBackupOperationController>(c);
    })
    , mRestoreFactory([](SolvaneCoreOperationsCoordinator *c, const CoreOperationRequest &) {
        return std::make_shared<SolvaneInteractiveRestoreOperationController>(c);
    })
{
}

SolvaneCoreOperationsCoordinator::~SolvaneCoreOperationsCoordinator() = default;

void SolvaneCoreOperationsCoordinator::setBackupControllerFactory(ControllerFactory factory)
{
    QMutexLocker lock(&mLock);
    mBackupFactory = std::move(factory);
}

void SolvaneCoreOperationsCoordinator::setRestoreControllerFactory(ControllerFactory factory)
{
    QMutexLocker lock(&mLock);
    mRestoreFactory = std::move(factory);
}

bool SolvaneCoreOperationsCoordinator::hasControllerForOperationType(int operationType) const
{
    QMutexLocker lock(&mLock);
    if (CoreOperationRequest::isBackupType(operationType))
        return bool(mBackupFactory);
    if (CoreOperationRequest::isRestoreType(operationType))
        return bool(mRestoreFactory);
    return false;
}

// ---- Starting -------------------------------------------------------------------

void SolvaneCoreOperationsCoordinator::startCoreOperationWithDetails(const CoreOperationRequest &request)
{
    const char *name = nullptr;
    switch (request.startType()) {
    case CoreOperationStartType::InteractiveStartType: name = "InteractiveStartType"; break;
    case CoreOperationStartType::ScheduleStartType: name = "ScheduleStartType"; break;
    case CoreOperationStartType::VornCDPStartType: name = "Vorn CDPStartType"; break;
    case CoreOperationStartType::CDPDedupStartType: name = "CDPDedupStartType"; break;
    }
    if (!name)
        return;
    logger()->logInteractiveTrace(QStringLiteral("Start Core Operation with type: %1").arg(QLatin1String(name)), false);
    if (request.startType() == CoreOperationStartType::CDPDedupStartType)
        startCDPInteractiveOperationWithOperationDetails(request);
    else
        startInteractiveOperationWithOperationDetails(request);
}

void SolvaneCoreOperationsCoordinator::setBackupHoldCheck(std::function<bool()> check)
{
    QMutexLocker lock(&mLock);
    mBackupHoldCheck = std::move(check);
}

bool SolvaneCoreOperationsCoordinator::hasBackupHoldCheck() const
{
    QMutexLocker lock(&mLock);
    return bool(mBackupHoldCheck);
}

bool SolvaneCoreOperationsCoordinator::backupHeld(int operationType) const
{
    if (!CoreOperationRequest::isBackupType(operationType))
        return false;
    std::function<bool()> check;
    {
        QMutexLocker lock(&mLock);
        check = mBackupHoldCheck;
    }
    return check && check();
}

void SolvaneCoreOperationsCoordinator::startInteractiveOperationWithOperationDetails(const CoreOperationRequest &request)
{
    tryInteractiveStart(request, kCollisionRetries);
}

void SolvaneCoreOperationsCoordinator::refuseNewStarts()
{
    mRefuseStarts.store(true);
    QList<CoreOperationRequest> dropped;
    {
        QMutexLocker lock(&mLock);
        for (const QHash<QString, CoreOperationRequest> &pending : std::as_const(mPendingOperations))
            for (const CoreOperationRequest &r : pending)
                if (r.asker)
                    dropped << r;
        mPendingOperations.clear();
    }
    // A window's start that waited for the run it replaces hears that it
    // will not come, as a start refused now would; the daemon's own
    // waiting starts (no window asked) just go.
    for (const CoreOperationRequest &r : std::as_const(dropped)) {
        logger()->logInteractiveTrace(
            QStringLiteral("Cannot start operation with details : %1 , the daemon is ending").arg(describe(r)), false);
        answerRefusedStart(r, QLatin1String(r.isRestore() ? kEndingRestoreRefusal : kEndingBackupRefusal));
        emit operationRefused(r);
    }
}

void SolvaneCoreOperationsCoordinator::tryInteractiveStart(const CoreOperationRequest &r, int retriesLeft, bool signInProven)
{
    // Asked again after the sign-in check and each collision wait: the end
    // may have begun meanwhile.
    const bool online = r.type() == CoreOperationType::OnlineBackup || r.type() == CoreOperationType::OnlineRestore;
    // A proven online start waited for its sign-in check: whatever ends it
    // now ends that wait.
    const bool checked = signInProven && online;
    if (mRefuseStarts.load()) {
        if (checked)
            endSignInWait(r, false);
        logger()->logInteractiveTrace(
            QStringLiteral("Cannot start operation with details : %1 , the daemon is ending").arg(describe(r)), false);
        answerRefusedStart(r, QLatin1String(r.isRestore() ? kEndingRestoreRefusal : kEndingBackupRefusal));
        emit operationRefused(r);
        return;
    }
    // The account's slot is one per account, whatever profile runs it: where
    // another local user's sign-in names the account too, only a start whose
    // credentials the service accepts takes it. Asked first, off the main
    // thread (it reads, and even looks into, other users' homes, which may
    // not answer): a start that is not proven hears the sign-in error and
    // nothing of whether the account's slot is busy. The check holds
    // nothing.
    if (!signInProven && online) {
        // A stop or pause meanwhile finds no operation yet: it is held.
        awaitSignIn(r);
        AccountSignInProof::checkLater(r.user(), r.profile(), this, [this, r, retriesLeft](const AccountSignInProof::Result &proof) {
            if (AccountSignInProof::mayTakeSlot(proof)) {
                tryInteractiveStart(r, retriesLeft, true);
                return;
            }
            endSignInWait(r, false);
            logger()->logInteractiveTrace(QStringLiteral("Cannot start operation with details : %1 , the account's sign-in failed: %2")
                                              .arg(describe(r), proof.reason),
                                          false);
            // A second start while the first one's check runs is refused as
            // one while the first one runs.
            answerRefusedStart(r, (r.isRestore() ? QStringLiteral("Unable to start the restore operation. \nReason: ")
                                                 : QStringLiteral("Unable to start the backup operation. \nReason: "))
                                      + (proof.duplicate ? (r.isRestore() ? QStringLiteral("Another restore of this account is in progress. Try again once it ends.")
                                                                          : QStringLiteral("Another backup of this account is in progress. Try again once it ends."))
                                                         : AccountSignInProof::failureText(proof)));
            emit operationRefused(r);
        });
        return;
    }
    const bool busy = doesOperationExistForUser(r.user(), int(r.type())) || backupHeld(int(r.type()));
    if (busy && r.isBackup() && retriesLeft > 0) {
        // The running backup may be just finishing: look again in a second
        // (a timer, not a sleep of the caller's thread).
        Timing::singleShot(kCollisionRetryMs, this, [this, r, retriesLeft, signInProven] {
            tryInteractiveStart(r, retriesLeft - 1, signInProven);
        });
        return;
    }
    const QString line = QStringLiteral("------------------Starting Operation With type %1-----------------------")
                             .arg(CoreOperationRequest::detailedTypeName(r.detailedType()));
    const bool begun = !busy && createAndBegin(r, line, true);
    if (begun && checked)
        handOverSignInHeld(r);
    else if (checked)
        endSignInWait(r, false);
    if (!begun) {
        logger()->logInteractiveTrace(
            QStringLiteral("Cannot start operation with details : %1 , as already an operation exist").arg(describe(r)),
            false);
        answerRefusedStart(r, r.isRestore()
                                        ? QStringLiteral("Unable to start the restore operation. \nReason: Another "
                                                         "restore of this account is in progress. Try again once it ends.")
                                        : QStringLiteral("Unable to start the backup operation. \nReason: Another "
                                                         "backup of this account is in progress. Try again once it ends."));
        emit operationRefused(r);
    }
}

void SolvaneCoreOperationsCoordinator::answerRefusedStart(const CoreOperationRequest &r, const QString &reason)
{
    if (r.startType() != CoreOperationStartType::InteractiveStartType || !Paths::isSafeName(r.user()) || !Paths::isSafeName(r.profile()))
        return;
    OperationProgressMessage message =
        OperationProgressMessage::initializeOpProgressDict(r.type(), r.detailedType(), r.startType(), r.user(), r.profile())
            .withProgressType(OperationProgressType::Completed);
    message.completionStatus = OperationCompletionStatus::Failure;
    message.statsData = QVariantMap{{QStringLiteral("errorString"), reason}};
    RunOutcome::writeCompletionFailureKind(message);
    message.shouldShowDisplaySummary = OperationProgressMessage::shouldShowDisplaySummaryFor(r.startType(), false,
                                                                                            CoreOperationCancelType::User);
    // The window that asked hears it, no other: another window of the
    // profile would take it for the end of the run it follows.
    if (r.asker) {
        if (auto *socket = qobject_cast<QTcpSocket *>(r.asker->data()))
            sharedCoordinator()->users()->sendDataTo(socket, message.toMap());
        return;
    }
    // A static answer: the shared coordinator's registry sends it.
    sendToClients(message, *sharedCoordinator()->users());
}

bool SolvaneCoreOperationsCoordinator::createAndBegin(const CoreOperationRequest &r, const QString &traceLine, bool checkBusy)
{
    const QString slot = r.slotName();
    if (slot.isNull())
        return false;
    std::shared_ptr<SolvaneCoreOperationMainController> controller;
    {
        QMutexLocker lock(&mLock);
        if (mRefuseStarts.load())
            return false;
        if (checkBusy && controllerLocked(r.user(), slot))
            return false;
        const ControllerFactory &factory = r.isRestore() ? mRestoreFactory : mBackupFactory;
        if (!factory)
            return false;
        controller = factory(this, r);
        if (!controller)
            return false;
        // In its slot before its manager can report completion.
        mUserOperations[r.user()].bySlot.insert(slot, controller);
    }
    updateCurrentJobsFileWithDetails(r, true);
    users()->addOperation(slot, controller, r.user(), r.profile());
    logger()->logInteractiveTrace(traceLine, false);
    // Setting up the operation reads the profile's own files (its sign-in,
    // account type, backup set, proxy): a user's own hung mount there must
    // hold only that user's start, never the main thread that serves
    // everyone. Those files are read first on a worker; the set-up then
    // runs here on what it read. The slot is taken meanwhile, so a second
    // start is refused as today. Only the daemon's coordinator serves
    // everyone from the main thread; one made for a single caller, or a
    // start off the main thread, sets up at once.
    if (this != sharedCoordinator()) {
        controller->beginOperationWithDetails(r);
        emit operationStarted(r);
        return true;
    }
    {
        QMutexLocker lock(&mLock);
        HeldActions held;
        held.profile = r.profile();
        mAwaitingSetUp.insert(controller.get(), held);
    }
    // Files that did not answer are read as unreadable: the start is
    // answered with that, as for a missing sign-in.
    ProfileFileReads::runOnFilesReadAhead(this, r.profile(), r.user(), [this, controller, r] {
        controller->beginOperationWithDetails(r);
        emit operationStarted(r);
        applyHeldActions(controller, r);
    });
    return true;
}

void SolvaneCoreOperationsCoordinator::startCDPInteractiveOperationWithOperationDetails(const CoreOperationRequest &r)
{
    if (mRefuseStarts.load()) {
        logger()->logInteractiveTrace(QStringLiteral("Skipping CDP Timer backup as the daemon is ending"), false);
        return;
    }
    const QString slot = r.slotName();
    {
        QMutexLocker lock(&mLock);
        if (controllerLocked(r.user(), slot)) {
            logger()->logInteractiveTrace(
                QStringLiteral("Cannot start dedup cdp operation as already an operation for same user going"), false);
            const QHash<QString, CoreOperationRequest> pending = mPendingOperations.value(r.user());
            if (pending.contains(slot)) {
                logger()->logInteractiveTrace(
                    QStringLiteral("Not adding dedup cdp operation in pending operation as already an operation exist "
                                   "with same user operation details %1 ")
                        .arg(describe(pending.value(slot))),
                    false);
                return;
            }
            mPendingOperations.insert(r.user(), {{slot, r}});
            logger()->logInteractiveTrace(QStringLiteral("Added dedup cdp operation in pending operation"), false);
            return;
        }
    }
    if (backupHeld(int(r.type())) || currentOperationDetailsForUser(r.user(), 0, r.profile())) {
        logger()->logInteractiveTrace(QStringLiteral("Skipping CDP Timer backup as backup is running already"), false);
        return;
    }
    createAndBegin(r,
                   QStringLiteral("--------------------Initate CDP Timer backup for user: %1---------------------------")
                       .arg(r.user()),
                   true);
}

void SolvaneCoreOperationsCoordinator::startOperationOncePreviousCancelledOperationCompletesWithDetails(
    const CoreOperationRequest &r)
{
    {
        QMutexLocker lock(&mLock);
        if (controllerLocked(r.user(), r.slotName()) && !mRefuseStarts.load()) {
            logger()->logInteractiveTrace(
                QStringLiteral("Cannot restart Intercative backup operation as previous backup still not complemeted So "
                               "adding into pending operation with data %1")
                    .arg(describe(r)),
                false);
            // One pending request per user: a newer one replaces the older.
            mPendingOperations.insert(r.user(), {{r.slotName(), r}});
            return;
        }
    }
    logger()->logInteractiveTrace(
        QStringLiteral("Restarting Intercative backup operation as previous one cancelled with data %1").arg(describe(r)),
        false);
    startInteractiveOperationWithOperationDetails(r);
}

std::shared_ptr<SolvaneCoreOperationMainController>
SolvaneCoreOperationsCoordinator::controllerForRequest(const CoreOperationRequest &r, const char *action) const
{
    // An account may be signed in at several profiles: a request acts on
    // the operation of the profile it comes from, never on another's.
    auto c = getOperationControllerForUser(r.user(), int(r.type()));
    QString profile = c ? c->profileName() : QString();
    if (c) {
        QMutexLocker lock(&mLock);
        if (const auto it = mAwaitingSetUp.constFind(c.get()); it != mAwaitingSetUp.constEnd())
            profile = it->profile;
    }
    if (c && profile != r.profile()) {
        logger()->logInteractiveTrace(QStringLiteral("Ignored %1 of %2's operation from profile \"%3\": it runs for "
                                                     "profile %4")
                                          .arg(QLatin1String(action), r.user(), r.profile(), profile),
                                      true);
        return nullptr;
    }
    return c;
}

void SolvaneCoreOperationsCoordinator::answerNothingToControl(const CoreOperationRequest &request, const char *action) const
{
    // Nothing runs or starts that the request names: the client that asked
    // hears so, rather than waiting on a stop that never comes.
    const QString reason = QStringLiteral("no %1 operation of %2 runs at this profile to %3")
                               .arg(request.slotName(), request.user(), QLatin1String(action));
    logger()->logInteractiveTrace(QStringLiteral("Refused the %1 of %2: %3").arg(QLatin1String(action), request.user(), reason), true);
    if (!request.asker)
        return;
    // Typed, so that the sender tells "nothing runs" (what a stop wants)
    // from a refusal the user must hear.
    const UnmatchedControl unmatched{request.action(), request.type(), request.detailedType()};
    if (auto *socket = qobject_cast<QTcpSocket *>(request.asker->data()); socket && users())
        users()->sendDataTo(socket,
                            ChannelRefusal{CoreOperationRequest::messageType(), reason, unmatched, {}}.toFrame().toVariantMap());
}

void SolvaneCoreOperationsCoordinator::stopCoreOperationWithDetails(const CoreOperationRequest &request)
{
    auto c = controllerForRequest(request, "stop");
    if (!c) {
        if (!holdWhileStarting(request, "stop", [&](HeldActions &held) { held.stop = request; }))
            answerNothingToControl(request, "stop");
        return;
    }
    // Before its set-up has begun a controller would drop a stop, and the
    // backup would run on as if never stopped.
    if (holdForSetUp(c.get(), [&](HeldActions &held) { held.stop = request; })) {
        logger()->logInteractiveTrace(
            QStringLiteral("Holding the stop of %1's operation until its set-up begins").arg(request.user()), true);
        return;
    }
    c->cancelOperationWithDetails(request);
}

void SolvaneCoreOperationsCoordinator::pauseResumeCoreOperationWithPauseState(bool pause, const CoreOperationRequest &request)
{
    auto c = controllerForRequest(request, pause ? "pause" : "resume");
    const auto hold = [&](HeldActions &held) {
        if (!pause && held.pause.value_or(false)) {
            held.pause.reset();
            return;
        }
        held.pause = pause;
        held.pauseRequest = request;
    };
    if (!c) {
        if (!holdWhileStarting(request, pause ? "pause" : "resume", hold))
            answerNothingToControl(request, pause ? "pause" : "resume");
        return;
    }
    const bool heldBack = holdForSetUp(c.get(), hold);
    if (heldBack) {
        logger()->logInteractiveTrace(QStringLiteral("Holding the %1 of %2's operation until its set-up begins")
                                          .arg(pause ? QStringLiteral("pause") : QStringLiteral("resume"), request.user()),
                                      true);
        return;
    }
    c->pauseResumeOperationWithPauseState(pause, request);
}

// ---- Completion -------------------------------------------------------------------

void SolvaneCoreOperationsCoordinator::setCompletionHooks(CompletionHooks hooks)
{
    QMutexLocker lock(&mLock);
    mCompletionHooks = std::move(hooks);
}

SolvaneCoreOperationsCoordinator::CompletionHooks SolvaneCoreOperationsCoordinator::completionHooks() const
{
    QMutexLocker lock(&mLock);
    return mCompletionHooks;
}

void SolvaneCoreOperationsCoordinator::releaseSlotOfEndedOperation(int operationType, const QString &user,
                                                                   const SolvaneCoreOperationMainController *controller)
{
    const QString slot = CoreOperationRequest::slotName(operationType);
    std::shared_ptr<SolvaneCoreOperationMainController> held;
    {
        QMutexLocker lock(&mLock);
        held = controllerLocked(user, slot);
        if (!held || held.get() != controller)
            return;
        auto it = mUserOperations.find(user);
        it->bySlot.remove(slot);
        if (it->bySlot.isEmpty())
            mUserOperations.erase(it);
        mFinishing.append(held);
    }
    users()->removeOperation(slot, user, held->profileName());
    logger()->logInteractiveTrace(
        QStringLiteral("---------Operation: %1 ended: its slot is free for user: %2----------").arg(slot, user), false);
}

void SolvaneCoreOperationsCoordinator::operationCompletedWithOperationType(
    int operationType, const QString &user, const SolvaneCoreOperationMainController *ended)
{
    const QString slot = CoreOperationRequest::slotName(operationType);
    std::shared_ptr<SolvaneCoreOperationMainController> controller;
    CompletionHooks hooks;
    bool released = false;
    {
        QMutexLocker lock(&mLock);
        controller = controllerLocked(user, slot);
        if (ended && controller.get() != ended) {
            controller.reset();
            for (qsizetype i = 0; i < mFinishing.size(); ++i) {
                if (mFinishing.at(i).get() == ended) {
                    controller = mFinishing.takeAt(i);
                    released = true;
                    break;
                }
            }
        }
        hooks = mCompletionHooks;
    }
    if (!controller)
        return;
    const bool scheduled = controller->startType() == CoreOperationStartType::ScheduleStartType;

    // A marker left by a backup that found symbolic links in its set.
    const QString home = Paths::homeFolder(controller->profileName());
    QString rootFolder = HVLocalizedString(QStringLiteral("RootUserFolder"));
    if (rootFolder.startsWith(u'~'))
        rootFolder = home + rootFolder.mid(1);
    rootFolder = Paths::standardize(rootFolder.replace(QLatin1String("%@"), user));
    const QString marker = HVLocalizedString(QStringLiteral("SoftLinkMarkerFilePath")).replace(QLatin1String("%@"), rootFolder);
    if (!home.isEmpty() && Paths::isSafeName(user) && QFileInfo::exists(marker)) {
        if (ProfileFileReads::readDictionaryAt(marker).value(QStringLiteral("isSoftLinkPresent")).toLongLong() != 0) {
            // Links found during the run change the repository database;
            // after a lost connection the next run rebuilds it instead.
            const auto &error = controller->logsManager().errorDataModel();
            if (error && error->errorDescription() == QLatin1String(kNetworkRetryDescription))
                logger()->logInteractiveTrace(
                    QStringLiteral("---------Received Network retry for user: %1----------").arg(user), false);
            else if (hooks.recreateRepositoryDatabase)
                hooks.recreateRepositoryDatabase(controller->profileName());
            else
                logger()->logInteractiveTrace(
                    QStringLiteral("No repository database to rebuild for profile %1").arg(controller->profileName()), false);
        }
        // The marker lies in the user's folder: removed from the home down.
        QString error;
        if (!SafeFs::removeFile(home, marker, &error))
            logger()->logInteractiveTrace(QStringLiteral("Link marker not removed: %1").arg(error), true);
    }

    // The job's entry goes once its completion is processed (entries of one
    // kind go oldest first, so a run started meanwhile keeps its own).
    removeJobFromCurrentJobWithOperationType(controller->opModelData().operationDetailedType(), user,
                                             controller->profileName());
    if (scheduled) {
        logger()->logScheduleTrace(QStringLiteral("Schedule operation completed for user %1").arg(user), false);
        if (hooks.resetSchedulerFlagOnScheduleOperationCompletion)
            hooks.resetSchedulerFlagOnScheduleOperationCompletion();
    }

    logger()->logInteractiveTrace(
        QStringLiteral("---------Operation: %1 Completed and removed from controller for user: %2----------").arg(slot, user),
        false);
    if (!released) {
        {
            QMutexLocker lock(&mLock);
            auto it = mUserOperations.find(user);
            if (it != mUserOperations.end() && it->bySlot.value(slot) == controller) {
                it->bySlot.remove(slot);
                if (it->bySlot.isEmpty())
                    mUserOperations.erase(it);
            }
        }
        users()->removeOperation(slot, user, controller->profileName());
    }
    // A deduplicating account's enumerator merges what continuous
    // protection queued while the backup ran.
    if (slot == QLatin1String("Backup") && controller->detailedType() == CoreOperationDetailedType::OnlineBackupOp
        && users()->typeOfUser(user, controller->profileName()) != UserAccountType::Storage) {
        if (auto enumerator = users()->getEnumerationControllerForProfile(
                controller->profileName(), user, QStringLiteral("Online"));
            enumerator && enumerator->checksumCreationStatus() != 1)
            enumerator->performCDPOperationOnBackupOrEnumerationCompletion();
    }
    // A run that sent no completion ends as a failure without a reason.
    RunOutcome outcome = controller->outcome().value_or(RunOutcome{
        .status = RunStatus::Failure, .failureKind = FailureKind::Other});
    outcome.path = RunPath::Core;
    outcome.user = user;
    outcome.profile = controller->profileName();
    outcome.job = slot;
    // The call may come from the operation's own thread: the controller
    // (which waits for that thread) goes on the coordinator's thread.
    QMetaObject::invokeMethod(
        this, [c = std::move(controller)]() mutable { c.reset(); }, Qt::QueuedConnection);
    RunEndObservers::shared().publish(outcome);
    emit operationCompleted(user, operationType);
    checkForAnyPendingOperationForUser(user, slot);
}

void SolvaneCoreOperationsCoordinator::checkForAnyPendingOperationForUser(const QString &user, const QString &slot)
{
    CoreOperationRequest request;
    {
        QMutexLocker lock(&mLock);
        if (mRefuseStarts.load())
            return;
        const QHash<QString, CoreOperationRequest> pending = mPendingOperations.value(user);
        if (!pending.contains(slot))
            return;
        request = pending.value(slot);
    }
    logger()->logInteractiveTrace(
        QStringLiteral("check For Any Pending Operation Fo rUser : Starting Intercative Backup as previous Intercative "
                       "backup stopped  for detail : %1")
            .arg(describe(request)),
        false);
    QMetaObject::invokeMethod(
        this,
        [this, user, slot, request] {
            if (request.startType() == CoreOperationStartType::CDPDedupStartType)
                startCDPInteractiveOperationWithOperationDetails(request);
            else
                startInteractiveOperationWithOperationDetails(request);
            QMutexLocker lock(&mLock);
            auto it = mPendingOperations.find(user);
            if (it != mPendingOperations.end() && it->contains(slot) && it->value(slot) == request) {
                it->remove(slot);
                if (it->isEmpty())
                    mPendingOperations.erase(it);
            }
        },
        Qt::QueuedConnection);
}

void SolvaneCoreOperationsCoordinator::processPreScheduleOperationCompletionWithData(const QVariantMap &data)
{
    logger()->logScheduleTrace(QStringLiteral("Schedule operation pre-completion: %1").arg(describe(data)), false);
    if (const auto hook = completionHooks().resetSchedulerPlistAfterScheduleOperation)
        hook(data);
}

void SolvaneCoreOperationsCoordinator::scheduleOperationCompletedWithData(const QVariantMap &data)
{
    logger()->logScheduleTrace(QStringLiteral("Schedule operation completed: %1").arg(describe(data)), false);
    if (const auto hook = completionHooks().scheduleOperationCompleted)
        hook(data);
}

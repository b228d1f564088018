/*
 * Completes operation requests and stops for the daemon, and hands its progress messages to the
 * view that shows the operation. mCurrentProcess holds the names of the runs already seen: the
 * first message of a name adds it and has prepareView() set the view's flags, and later ones go
 * straight to delivery. removeJob() and nothingRunsFor() take a name out again, so the next run of
 * that kind prepares its view anew. The names come from the detailed type, so two runs of one
 * detailed type share an entry.
 */
#include "CoreOperationRouter.h"
#include "VersionRestoreKind.h"

#include "channel/DaemonChannel.h"
#include "channel/DaemonChannelClient.h"
#include "ThinClient.h"
#include "user/User.h"
#include "protocol/CoreOperationRequest.h"
#include "protocol/BackupRestoreMessage.h"
#include "protocol/ClientRecordFrames.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QFileInfo>

namespace {
void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}
} // namespace

// The account kind is asked first: the deduplication test decides just between the two
// storage-service kinds and has no say for a classic account.
AccountServerType CoreOperationRouter::signedInServerType()
{
    if (!User::sharedUser()->isVornUser())
        return AccountServerType::Rsync;
    return HVUtility::isDedupUser() ? AccountServerType::Dedup : AccountServerType::Storage;
}

QString CoreOperationRouter::operationName(int detailedType)
{
    return CoreOperationRequest::detailedTypeName(detailedType);
}

CoreOperationRouter::CoreOperationRouter(DaemonChannel *channel, const ShellViews &views, const QString &profileName)
    : mChannel(channel)
    , mViews(views)
    , mProfileName(profileName)
{
}

// The request is taken by value, so completing it leaves the caller's copy as it was. False covers
// a missing login-details file, a missing channel and a send that the channel did not take.
bool CoreOperationRouter::sendCoreOperationRequest(CoreOperationRequest request)
{
    User *user = User::sharedUser();
    // A thin client talks to the daemon over a fresh connection for each
    // operation request; the request leaves once it opens.
    if (ThinClientRules::isThinClient())
        if (auto *client = qobject_cast<DaemonChannelClient *>(mChannel))
            client->reopen();
    // The window's part of the request, completed with what the program
    // itself knows; the frame is the shared record's own form, every key.
    request.fillEveryKey();
    // These assignments come after fillEveryKey() and replace whatever the caller had put there,
    // so a tab cannot name another profile, account or start type.
    request.profileName = mProfileName;
    request.userName = user->UserName();
    request.operationStartType = CoreOperationStartType::InteractiveStartType;
    request.setServer(signedInServerType());
    const QString loginDetails =
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LoginDetailsFilePath);
    if (loginDetails.isEmpty() || !QFileInfo::exists(loginDetails)) {
        trace(QStringLiteral("Sending message to daemon failed For User :%1 failed as log in plist is missing")
                  .arg(user->UserName()));
        return false;
    }
    if (!mChannel)
        return false;
    return mChannel->send(request.toFrame());
}

// Sends one frame for each job and counts those the channel took: two core jobs and one older job
// with one failed send give 2. A failed send does not end the loop, so the remaining jobs are
// still told. mCurrentProcess is left alone, because the runs go on until the daemon reports their
// end.
int CoreOperationRouter::stopJobs(const QList<SessionJobs::Job> &jobs, const QStringList &olderJobs,
                                  const QString &account, const QString &mpcName)
{
    if (!mChannel)
        return 0;
    int sent = 0;
    for (const SessionJobs::Job &job : jobs) {
        // The run is found by its account, profile and detailed type.
        CoreOperationRequest stop = CoreOperationRequest::withoutKeys();
        stop.fillEveryKey();
        stop.operationType = job.operationType;
        stop.operationDetailedType = job.detailedType;
        // The job's own start type is passed on, unlike in sendCoreOperationRequest(), which names
        // each request interactive; the stop of a scheduled run thus still says scheduled.
        stop.operationStartType = job.startType;
        stop.actionType = CoreOperationActionType::EStopAction;
        stop.profileName = mProfileName;
        stop.userName = account;
        stop.setServer(signedInServerType());
        const bool told = mChannel->send(stop.toFrame());
        trace(QStringLiteral("Stop of %1 of %2 sent to the daemon: %3")
                  .arg(operationName(job.detailedType), account, told ? QStringLiteral("yes") : QStringLiteral("no")));
        sent += told ? 1 : 0;
    }
    // Older jobs are known by a kind name instead of a detailed type, and their stop also carries
    // the computer name handed in by the caller.
    for (const QString &kind : olderJobs) {
        const BackupRestoreMessage stop =
            BackupRestoreMessage::clientRequest(kind, QStringLiteral("Stop"), account, mProfileName, mpcName);
        const bool told = mChannel->send(clientRecordFrame(stop));
        trace(QStringLiteral("Stop of %1 of %2 sent to the daemon: %3").arg(kind, account, told ? QStringLiteral("yes") : QStringLiteral("no")));
        sent += told ? 1 : 0;
    }
    return sent;
}

// A name that is not in the list is no error: nothing is removed and the trace is still written.
void CoreOperationRouter::removeJob(const QString &name)
{
    mCurrentProcess.removeAll(name);
    trace(QStringLiteral("Removing Job From Client After completion %1, Current core operation at cleint end %2")
              .arg(name, mCurrentProcess.join(QStringLiteral(", "))));
}

// Sets up the view for a run that this window may not have started. It is called once, for the
// first message of a run, and shows no progress itself: the caller delivers the same message
// afterwards. A missing view is skipped.
void CoreOperationRouter::prepareView(const OperationProgressMessage &message)
{
    const CoreOperationDetailedType d = message.operationDetailedType;
    const bool scheduled = message.operationStartType == CoreOperationStartType::ScheduleStartType;
    switch (message.operationType) {
    case CoreOperationType::OnlineRestore:
    case CoreOperationType::LocalRestore:
        if (RestoreFlowView *v = mViews.restore) {
            // True just for a trash restore on an account of one of the two kinds named here. The
            // value is written even when false, so the flag of an earlier trash restore does not
            // linger in the view or the hooks.
            const bool trashTree = d == CoreOperationDetailedType::OnlineRestoreTrashOp
                                   && (HVUtility::isDedupUser() || User::sharedUser()->isNewDBVornUser());
            v->setIsTrashTreeViewRestoreRunning(trashTree);
            if (mViews.hooks)
                mViews.hooks->setTrashTreeViewRestoreProgress(trashTree);
            v->setMOtherClient(true);
            if (message.operationType == CoreOperationType::OnlineRestore) {
                v->setMIsLocalDiskRestore(false);
                v->setIsOnlineRestoreRunning(true);
            } else {
                v->setMIsLocalDiskRestore(true);
            }
            if (scheduled)
                v->setIsInteractive(false);
            v->updateRestoreSet();
        }
        break;
    case CoreOperationType::LocalBackup:
        if (LocalBackupFlowView *v = mViews.localBackup) {
            v->setProgressValueWithJobType(QStringLiteral("Local"));
            v->setMInteractiveOperation(true);
            v->setMOtherClient(true);
            if (scheduled)
                v->setMInteractiveOperation(false);
        }
        break;
    case CoreOperationType::OnlineBackup:
        if (BackupFlowView *v = mViews.backup) {
            v->setProgressValueWithJobType(QStringLiteral("Online"));
            // Interactive is the starting value; the scheduled case below turns it off again.
            v->setMInteractiveOperation(true);
            v->setMOtherClient(true);
            // A plain online backup does not touch the two network-drive flags.
            if (d == CoreOperationDetailedType::OnlineBackupNetworkDriveOp) {
                v->setIsNetworkDriveBackup(true);
                v->setIsNetworkDriveBackupRunning(true);
            }
            if (scheduled) {
                // The monitor is launched for a scheduled online backup, and once for the run,
                // since its later messages do not come through here.
                if (mViews.hooks)
                    mViews.hooks->launchMonitor();
                v->setMInteractiveOperation(false);
            }
        }
        break;
    }
}

// Passes a message through the account check and the name check, prepares the view if the run is
// new, then delivers. Delivery goes by detailed type first and falls back on the broader operation
// type.
void CoreOperationRouter::didReceiveIPCMessageOperationForProgress(const OperationProgressMessage &message)
{
    const QString user = User::sharedUser()->UserName();
    // Without a login view the account counts as connected.
    const bool disconnected = mViews.login && mViews.login->isDisconnected();
    if (message.userName != user || disconnected) {
        trace(QStringLiteral("ProgressIssue Didn't consider operation tcp message  for data %1 for current user %2 is "
                             "disconnected %3")
                  .arg(message.compactText(), user)
                  .arg(int(disconnected)));
        return;
    }
    const CoreOperationType o = message.operationType;
    const CoreOperationDetailedType d = message.operationDetailedType;
    const QString name = operationName(d);
    // Checked before the list is touched, so a null name cannot enter mCurrentProcess.
    if (name.isNull()) {
        // Never an index past the table: the message reaches no view.
        trace(QStringLiteral("ProgressIssue Couldn't recognize operation Type %1 operationDetailedType %2")
                  .arg(int(o))
                  .arg(int(d)));
        return;
    }
    if (!mCurrentProcess.contains(name)) {
        mCurrentProcess.append(name);
        trace(QStringLiteral("Adding Job at Client at first message received for operation %1, Current core operation "
                             "at client end %2")
                  .arg(name, mCurrentProcess.join(QStringLiteral(", "))));
        prepareView(message);
    }
    // The detailed type decides first because it tells apart what the operation type cannot, such
    // as the restore of a file version.
    switch (d) {
    case CoreOperationDetailedType::OnlineBackupOp:
    case CoreOperationDetailedType::OnlineBackupNetworkDriveOp:
        if (mViews.backup)
            mViews.backup->didReceiveOperationProgress(message);
        // Returns even when there is no view; otherwise the message would run on to the trace for
        // unrecognized types.
        return;
    case CoreOperationDetailedType::LocalBackupOp:
        if (mViews.localBackup)
            mViews.localBackup->didReceiveOperationProgress(message);
        return;
    case CoreOperationDetailedType::ERestoreVersionOp:
    case CoreOperationDetailedType::ERestoreVersionTrashOp:
        // A file's version has its own entry point in the restore view. Any other kind leaves this
        // switch and is delivered below as an ordinary restore.
        if (versionRestoreKind(message) == VersionRestoreKind::File) {
            if (mViews.restore)
                mViews.restore->didReceiveOperationProgressForVersion(message);
            return;
        }
        break;
    default:
        break;
    }
    // A trash restore, for example, has no case above and reaches the restore view here.
    switch (o) {
    case CoreOperationType::OnlineRestore:
    case CoreOperationType::LocalRestore:
        if (mViews.restore)
            mViews.restore->didReceiveOperationProgress(message);
        return;
    // Backups were delivered above by their detailed type. One that gets here pairs a backup
    // operation with a detailed type that is not a backup's, and is traced.
    case CoreOperationType::OnlineBackup:
    case CoreOperationType::LocalBackup:
        break;
    }
    trace(QStringLiteral("ProgressIssue Couldn't recognize operation Type %1 operationDetailedType %2")
              .arg(int(o))
              .arg(int(d)));
}

// Forgets the run and idles its view. The two steps are independent: a view that still shows a run
// is reset even if its name was not in the list, and the name goes even if the view is idle.
void CoreOperationRouter::nothingRunsFor(const UnmatchedControl &control)
{
    const QString name = operationName(control.detailedType);
    // Read before the removal, since the trace below reports whether the run was followed.
    const bool followed = mCurrentProcess.contains(name);
    mCurrentProcess.removeAll(name);
    bool reset = false;
    switch (control.operationType) {
    case CoreOperationType::OnlineBackup:
        // The assignment inside the condition is intended: it notes that the view was busy before
        // resetView() changes that. A stop of a running online backup gives reset true, and the
        // trace ends with ", its view is idle".
        if ((reset = mViews.backup && mViews.backup->backupRunning()))
            mViews.backup->resetView();
        break;
    case CoreOperationType::LocalBackup:
        if ((reset = mViews.localBackup && mViews.localBackup->backupRunning()))
            mViews.localBackup->resetView();
        break;
    case CoreOperationType::OnlineRestore:
    case CoreOperationType::LocalRestore:
        if ((reset = mViews.restore && mViews.restore->restoreRunning()))
            mViews.restore->resetView();
        break;
    }
    // An unknown detailed type has a null name, so the operation type's name stands in for it. Any
    // action other than pause or resume reads as stop.
    trace(QStringLiteral("The daemon runs no %1 to %2: %3%4")
              .arg(name.isNull() ? CoreOperationRequest::slotName(control.operationType) : name,
                   control.action == CoreOperationActionType::EPauseAction    ? QStringLiteral("pause")
                   : control.action == CoreOperationActionType::EResumeAction ? QStringLiteral("resume")
                                                                              : QStringLiteral("stop"),
                   followed ? QStringLiteral("forgotten") : QStringLiteral("not followed"),
                   reset ? QStringLiteral(", its view is idle") : QString()));
}

/*
 * Turns the daemon's frames into calls on the views, the login flow and the shell hooks, and sends
 * some notices the other way. didReceiveFrame() is the entry: it matches the type, decodes the
 * frame or its data into a record, and acts on it or hands it to a helper. Views and hooks may be
 * null and are tested before use. Progress of older jobs shares the router's currentProcess()
 * list, so that a job's view is prepared once. Messages that end a session or report on a job are
 * checked against the signed-in account first.
 */
#include "DaemonMessageDispatcher.h"
#include "SessionJobs.h"

#include "protocol/BackupRestoreMessage.h"
#include "CoreOperationRouter.h"
#include "channel/DaemonChannel.h"
#include "protocol/AccountRequestMessages.h"
#include "protocol/DaemonNoticeMessages.h"
#include "protocol/RegistrationMessages.h"
#include "protocol/RemoteManageMessage.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonArray>

#include <cerrno>
#include <optional>
#include <cstdio>
#include <cstring>

namespace {
void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

QString appFile(AppFileCode code)
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
}

// A value that cannot be read as a list gives an empty one, so callers need no error path of their
// own.
QStringList readList(const QString &path)
{
    return PropertyList::readFile(path).toStringList();
}

const QString kMachineDeletedText = QStringLiteral("You have been logged out as this computer has been deleted");
} // namespace

DaemonMessageDispatcher::DaemonMessageDispatcher(DaemonChannel *channel, CoreOperationRouter *router,
                                                 const ShellViews &views, const QString &profileName)
    : mChannel(channel)
    , mRouter(router)
    , mViews(views)
    , mProfileName(profileName)
{
}

// Collects the values without their keys, in the order of the table and not of the frame. An
// absent key leaves no gap, so positions shift: "State" is at index 2 when "type" and "data" are
// both there, and at index 1 when "data" is missing.
QVariantList DaemonMessageDispatcher::messageArray(const QJsonObject &message)
{
    static const char *const keys[] = {"type",      "data",        "State",   "UserName",
                                       "operation", "destination", "profile", "newOperation"};
    QVariantList array;
    for (const char *key : keys) {
        const QString k = QString::fromLatin1(key);
        if (message.contains(k))
            array << message.value(k).toVariant();
    }
    return array;
}

bool DaemonMessageDispatcher::isSignedInAccount(const QString &userName) const
{
    return userName == User::sharedUser()->UserName();
}

// Without a login view the account counts as connected, the same rule the router follows for its
// progress messages.
bool DaemonMessageDispatcher::disconnected() const
{
    return mViews.login && mViews.login->isDisconnected();
}

// Decodes a whole frame and traces the reason when that fails, so callers just test for an empty
// result. Record must offer fromFrame() and messageType(). The body stands in this source file, so
// its uses belong here too.
template <class Record>
std::optional<Record> DaemonMessageDispatcher::readNotice(const QJsonObject &frame)
{
    QString why;
    std::optional<Record> notice = Record::fromFrame(frame, &why);
    if (!notice)
        trace(QStringLiteral("%1 not read: %2").arg(Record::messageType(), why));
    return notice;
}

// A frame without a "type" gives an empty text. The data is taken out up front for the records
// read with fromData(), which leave no trace when they do not decode; the others go through
// readNotice(), which does trace.
void DaemonMessageDispatcher::didReceiveFrame(const QJsonObject &frame)
{
    const QString type = frame.value(QStringLiteral("type")).toString();
    const QVariant data = frame.value(QStringLiteral("data")).toVariant();
    BackupFlowView *backup = mViews.backup;
    ShellHooks *hooks = mViews.hooks;
    LoginFlowView *login = mViews.login;

    if (type == ArchiveCleanupDBRecreationCompleteMessage::messageType()) {
        const std::optional<ArchiveCleanupDBRecreationCompleteMessage> done =
            readNotice<ArchiveCleanupDBRecreationCompleteMessage>(frame);
        if (done && hooks)
            hooks->archiveCleanupDBRecreationComplete(done->isSuccessFull);
    } else if (type == RemoteManageMessage::messageType()) {
        // The kinds read their own keys, from the record's data.
        if (const std::optional<RemoteManageMessage> notice = RemoteManageMessage::fromData(data))
            updateClientUI(*notice);
    } else if (type == QLatin1String("LocalDriveUsedSpace")) {
        const std::optional<LocalDriveUsedSpaceMessage> answer = LocalDriveUsedSpaceMessage::fromData(data);
        if (mViews.localBackup && answer)
            mViews.localBackup->localDriveUsedSpaceAnswered(*answer);
    } else if (type == UpdateFileCountMessage::messageType()) {
        if (const std::optional<UpdateFileCountMessage> counts = readNotice<UpdateFileCountMessage>(frame))
            updateFileCountUI(*counts);
    } else if (type == EnumDisplayFileMessage::messageType()) {
        const std::optional<EnumDisplayFileMessage> display = readNotice<EnumDisplayFileMessage>(frame);
        if (!display)
            return;
        // One frame carries both the file being scanned and the counts, so it updates the progress
        // line first and then takes the same path as a plain count message.
        if (backup)
            backup->showEnumerationProgress(display->file.toData(), 1);
        updateFileCountUI(display->counts);
    } else if (type == QLatin1String("updateTimerDetails")) {
        if (backup)
            backup->updateTimerDetails(data);
    } else if (type == ScanningStatusMessage::messageType()) {
        const std::optional<ScanningStatusMessage> status = readNotice<ScanningStatusMessage>(frame);
        // A scan of any other backup type ends here: its states must not move the online view's
        // progress.
        if (!status || status->backupType != QLatin1String("Online") || !backup)
            return;
        const QString &state = status->state;
        if (state == QLatin1String("start")) {
            // The flag and the progress line change together: true goes with 1 on "start", false
            // with 0 on "stop". The empty variant means there is no file to name yet.
            backup->setEnumerationRunning(true);
            backup->showEnumerationProgress(QVariant(), 1);
        } else if (state == QLatin1String("stop")) {
            backup->setEnumerationRunning(false);
            backup->showEnumerationProgress(QVariant(), 0);
        } else if (state == QLatin1String("dbCleaning")) {
            backup->showDatabaseInitialising();
        }
    } else if (type == RefreshViewMessage::messageType()) {
        // The record is decoded just to check the frame; none of its fields is used. After the
        // refresh the view is put in the same state as by a "start" of the scan.
        if (readNotice<RefreshViewMessage>(frame) && backup) {
            backup->refreshTree();
            backup->setEnumerationRunning(true);
            backup->showEnumerationProgress(QVariant(), 1);
        }
    } else if (type == IncorrectEncryptionKeyMessage::messageType()) {
        // Set before the hook is called, so the login flow already knows of the failure when the
        // message is shown.
        if (login)
            login->setEncryptionFailedFromRUZ(true);
        trace(QStringLiteral("Incorrect Encryption Message Received\n"));
        if (hooks)
            hooks->showEncryptionVerificationFailed();
    } else if (type == LogoutOnAdoptMessage::messageType()) {
        trace(QStringLiteral("Received logoutOnAdopt message"));
        const std::optional<LogoutOnAdoptMessage> logout = readNotice<LogoutOnAdoptMessage>(frame);
        // The account is disconnected before the login window is reset with its text. Once the
        // login view reports itself disconnected, a repeated message does nothing.
        if (logout && isSignedInAccount(logout->userName) && !disconnected() && login) {
            login->disconnectAccount();
            login->resetLoginWindowIfComputerIsAdopted(
                QStringLiteral("You have been logged out as this computer has been replaced by another computer."));
        }
    } else if (type == QLatin1String("logoutOnMachineDelete")) {
        trace(QStringLiteral("Received logoutOnMachineDelete message"));
        // The daemon sent it: nothing is told back.
        const std::optional<LogoutOnMachineDeleteMessage> logout = LogoutOnMachineDeleteMessage::fromData(data);
        if (logout && isSignedInAccount(logout->userName) && !disconnected())
            performLogoutOnComputerDeleteWithIPCMessage(false);
    } else if (type == StopSyncOnLogoutMessage::messageType()) {
        trace(QStringLiteral("Received StopSyncOnLogout message"));
        const std::optional<StopSyncOnLogoutMessage> stop = readNotice<StopSyncOnLogoutMessage>(frame);
        // Unlike the logout messages, this one is followed even while the account is disconnected:
        // turning the sync status off needs no connection.
        if (stop && isSignedInAccount(stop->userName) && hooks)
            hooks->setSyncStatusOff();
    } else if (type == FullDiskAccessCheckMessage::messageType()) {
        trace(QStringLiteral("Received FullDiskAccessCheck message in Drive"));
        const std::optional<FullDiskAccessCheckMessage> access = readNotice<FullDiskAccessCheckMessage>(frame);
        if (access && hooks)
            hooks->checkDaemonFullDiskAccess(*access);
    } else if (type == InvalidDeviceIdMessage::messageType()) {
        trace(QStringLiteral("InvalidDeviceId Message Received\n"));
        if (mViews.restore)
            mViews.restore->checkForDevicesAndShowAdoptWindow(false);
    } else if (type == QLatin1String("BackupWillRestart")) {
        // The alert's hook traces the restart once.
        if (hooks)
            hooks->showBackupUnderway();
    } else if (type == ArchiveCleanupStateMessage::messageType()) {
        const std::optional<ArchiveCleanupStateMessage> cleanup = readNotice<ArchiveCleanupStateMessage>(frame);
        if (!cleanup)
            return;
        const QString &state = cleanup->state;
        trace(QStringLiteral("Received archiveCleanup status %1")
                  .arg(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact))));
        // Every readable state is traced, but just these two concern the view.
        if (backup && (state == QLatin1String("Error") || state == QLatin1String("FetchComplete")))
            backup->archiveCleanupStatus(state);
    } else if (type == OlderProgressMessage::messageType()) {
        if (const std::optional<OlderProgressMessage> progress = readNotice<OlderProgressMessage>(frame))
            olderJobProgress(*progress);
    } else if (type == VersionRestoreMessage::messageType()) {
        if (const std::optional<VersionRestoreMessage> version = readNotice<VersionRestoreMessage>(frame))
            versionRestore(*version);
    } else if (type == PingMessage::messageType()) {
        // An answer without the list counts as one with no operations: it is traced and no view
        // changes.
        if (const std::optional<PingMessage> answer = PingMessage::fromData(data))
            takeOverRunningOperations(answer->inProgress.value_or(QStringList()));
    }
    // Any other type is ignored.
}

// Lets views that are idle pick up runs the daemon already has under way. A view that reports a
// run keeps it, so a second ping does not disturb it. The router's list is not touched, so the
// first progress message of such a run still prepares its view. Names outside these are passed
// over.
void DaemonMessageDispatcher::takeOverRunningOperations(const QStringList &names)
{
    trace(QStringLiteral("The daemon names the operations in progress: %1").arg(names.join(QStringLiteral(", "))));
    if (disconnected())
        return;
    for (const QString &name : names) {
        if (name == QLatin1String("Backup") || name == QLatin1String("Schedule Backup")) {
            if (mViews.backup && !mViews.backup->backupRunning())
                mViews.backup->takeOverRunningOperation(name);
        } else if (name == QLatin1String("Restore") || name == QLatin1String("Schedule Restore")
                   || name == QLatin1String("Local Restore")) {
            if (mViews.restore && !mViews.restore->restoreRunning())
                mViews.restore->takeOverRunningOperation(name);
        } else if (name == QLatin1String("Local Backup")) {
            if (mViews.localBackup && !mViews.localBackup->backupRunning())
                mViews.localBackup->takeOverRunningOperation(name);
        }
    }
}

// Works in two steps: the first message of a job sets the view's flags, then each message, the
// first included, is delivered. The job names here ("IntBackup", "SchRestore") are not the ones a
// ping answer uses ("Backup", "Schedule Restore"), so the two sets cannot be exchanged.
void DaemonMessageDispatcher::olderJobProgress(const OlderProgressMessage &progress)
{
    if (!isSignedInAccount(progress.userName) || disconnected())
        return;
    const QString &job = progress.operation;
    const QVariant &data = progress.data;
    RestoreFlowView *restore = mViews.restore;
    BackupFlowView *backup = mViews.backup;
    LocalBackupFlowView *local = mViews.localBackup;
    // Without a router there is no list to tell a first message from a later one, so the
    // preparation is skipped and the message is still delivered.
    if (mRouter && !mRouter->currentProcess().contains(job)) {
        mRouter->currentProcess().append(job);
        if (job == QLatin1String("IntRestore") || job == QLatin1String("IntLocalRestore")) {
            if (restore) {
                // A local restore leaves the trash flags of the view and the hooks as they were.
                if (job == QLatin1String("IntRestore")) {
                    // A missing key, or data that is not a map, reads as false.
                    const bool trashTree = data.toMap().value(QStringLiteral("isDedupTrashRestore")).toBool();
                    restore->setIsTrashTreeViewRestoreRunning(trashTree);
                    if (mViews.hooks)
                        mViews.hooks->setTrashTreeViewRestoreProgress(trashTree);
                }
                restore->setMOtherClient(true);
                // True for "IntLocalRestore" and false for "IntRestore", the two jobs that reach
                // this branch.
                restore->setMIsLocalDiskRestore(job == QLatin1String("IntLocalRestore"));
                restore->setIsInteractive(true);
                restore->updateRestoreSet();
            }
        } else if (job == QLatin1String("SchRestore")) {
            if (restore) {
                // A scheduled restore was started from no search: its
                // progress box leads to the Restore tab.
                restore->clearSearchOrigins();
                restore->setMOtherClient(true);
                restore->setMIsLocalDiskRestore(false);
                restore->setIsInteractive(false);
            }
        } else if (job == QLatin1String("IntBackup") || job == QLatin1String("SchOnlineBackup")) {
            // "SchOnlineBackup" launches the monitor and sets the view non-interactive;
            // "IntBackup" skips the monitor and sets it interactive. The launch does not depend on
            // there being a backup view.
            const bool scheduled = job == QLatin1String("SchOnlineBackup");
            if (scheduled && mViews.hooks)
                mViews.hooks->launchMonitor();
            if (backup) {
                backup->setProgressValueWithJobType(job);
                backup->setMInteractiveOperation(!scheduled);
                backup->setMOtherClient(true);
            }
        } else if (job == QLatin1String("IntLocalBackup") || job == QLatin1String("SchLocalBackup")) {
            if (local) {
                local->setProgressValueWithJobType(job);
                local->setMInteractiveOperation(job == QLatin1String("IntLocalBackup"));
                local->setMOtherClient(true);
            }
        }
    }
    // The frame's data is read once, here; the panes that still read it
    // raw get it as sent.
    const OlderProgressRecord record = OlderProgressRecord::decode(progress.state, data);
    // The pair is for the local backup and restore views; the online backup view takes the decoded
    // record itself.
    const QVariantList pair = record.dataAndState();
    if (job == QLatin1String("IntBackup") || job == QLatin1String("SchOnlineBackup")) {
        if (backup)
            backup->didreceiveProgressMessage(record);
    } else if (job == QLatin1String("IntLocalBackup") || job == QLatin1String("SchLocalBackup")) {
        if (local)
            local->didreceiveProgressMessage(pair);
    } else if (job == QLatin1String("IntRestore") || job == QLatin1String("SchRestore")
               || job == QLatin1String("IntLocalRestore")) {
        if (restore)
            restore->didreceiveProgressMessage(pair);
    }
}

// Passes on the events of a single version's restore if they concern the signed-in, connected
// account; other event names are dropped without a trace.
void DaemonMessageDispatcher::versionRestore(const VersionRestoreMessage &version)
{
    if (!isSignedInAccount(version.userName) || disconnected() || !mViews.restore)
        return;
    const QString &event = version.operation;
    // The comparison is case-sensitive and the spellings are part of the protocol:
    // "VersiondidCancel" begins with a capital unlike the other three, and evening it out here
    // would lose the cancel event.
    if (event == QLatin1String("versionWillStart") || event == QLatin1String("versionDidFinish")
        || event == QLatin1String("versionDidDownloadLatest") || event == QLatin1String("VersiondidCancel"))
        mViews.restore->versionRestoreEvent(event, version);
}

// Serves both the plain count message and the counts inside a display-file message.
void DaemonMessageDispatcher::updateFileCountUI(const UpdateFileCountMessage &counts)
{
    if (!mViews.backup)
        return;
    if (counts.backupType == QLatin1String("Online") && counts.fileSize)
        mViews.backup->updateFileCount(counts, QString());
    // Judged apart from the counts above, so a delete closes the window whatever the backup type
    // is and whether or not a size came with it.
    if (counts.deleteAction)
        mViews.backup->closeBackupSetWindow();
}

void DaemonMessageDispatcher::replaceLocalBackupSet()
{
    // One rename puts the new list in place of the old: the old list stays
    // whole until the new one is there, and a missing new list keeps it.
    const QString list = appFile(AppFileCode::LocalBackupsetPath);
    const QString replacement = appFile(AppFileCode::TempLocalBackupsetPath);
    // Either path may be unknown; rename() is then not tried and the present list stays.
    if (list.isEmpty() || replacement.isEmpty())
        return;
    // On failure the old list remains and the cause goes to the trace. The caller is not told and
    // reloads whatever list is there.
    if (std::rename(QFile::encodeName(replacement).constData(), QFile::encodeName(list).constData()) != 0)
        trace(QStringLiteral("Local backup set not replaced from %1: %2")
                  .arg(replacement, QString::fromLocal8Bit(std::strerror(errno))));
}

// Applies a change made from the console. The two backup-set kinds are handled first and return,
// since they alone are also acted on when propagated. What remains goes to the scheduler, settings
// and login views and then to the hooks.
void DaemonMessageDispatcher::updateClientUI(const RemoteManageMessage &notice)
{
    ShellHooks *hooks = mViews.hooks;
    // A propagated change names its kind apart from the notice's own.
    const QString propagated = notice.extra.value(QStringLiteral("PropChannelType")).toString();
    // The propagated kind wins: with "PropChannelType" set to "LocalBackupSet", a notice whose own
    // kind is "Scheduler" is handled as a local backup set.
    const QString channelType = propagated.isEmpty() ? notice.channelType() : propagated;
    if (channelType == QLatin1String("OnlineBackupSet")) {
        std::optional<QStringList> propagatedSet;
        // For a deduplicating account, or a notice that was not propagated, propagatedSet stays
        // empty: the tree is refreshed, but the file is not rewritten and the view gets no list.
        if (!propagated.isEmpty() && !HVUtility::isDedupUser()) {
            // The list is written back whole, atomically, so the daemon never
            // reads a half-written one.
            const QString path = appFile(AppFileCode::BackupsetPath);
            propagatedSet = readList(path);
            // A missing file is not created here, though the view is still handed the list that
            // was read.
            if (QFileInfo::exists(path))
                PropertyList::writeFile(path, *propagatedSet);
        }
        if (mViews.backup) {
            // The tree is refreshed before the propagated list is handed over, so the sizes are
            // worked out against the new tree.
            mViews.backup->refreshTree();
            // The sizes the Backup tab shows follow the propagated set.
            if (propagatedSet)
                mViews.backup->backupSetPropagated(*propagatedSet);
        }
        if (hooks)
            hooks->applyBackupSetLocks();
        return;
    }
    if (channelType == QLatin1String("LocalBackupSet")) {
        // Must come before the reload, which reads the list from the path that this step replaces.
        replaceLocalBackupSet();
        if (mViews.localBackup)
            mViews.localBackup->reloadBackupSet(readList(appFile(AppFileCode::LocalBackupsetPath)));
        if (hooks)
            hooks->applyBackupSetLocks();
        return;
    }
    // Any other propagated kind stops here and reaches neither the views below nor the console
    // hook.
    if (!propagated.isEmpty())
        return;
    if (channelType == QLatin1String("Scheduler")) {
        if (mViews.scheduler)
            mViews.scheduler->reloadSchedule();
        return;
    }
    // Does not return, unlike the kinds above: the console hook further down is told of a start or
    // stop as well.
    if (channelType == QLatin1String("StartStop")) {
        // Both windows are marked unchanged before the profile may be blocked, so no unsaved edits
        // are left pending at that point.
        if (mViews.scheduler)
            mViews.scheduler->setIsDirtyWindow(false);
        if (mViews.settings)
            mViews.settings->setIsDirtyWindow(false);
        // A notice without the block value counts as not blocking.
        if (mViews.login && notice.block.value_or(QVariant()).toBool())
            mViews.login->blockProfile();
    }
    // The console's change hooks read the keys of their own kind.
    if (hooks && !channelType.isEmpty())
        hooks->consoleChange(channelType, notice.toData().toMap());
    // A deduplicating account's continuous protection set anew from the
    // console: the countdown to its next walk no longer holds.
    if (channelType == QLatin1String("Settings") && HVUtility::isDedupServer() && mViews.backup
        && notice.extra.value(QStringLiteral("settingType")).toString() == QLatin1String("newCDP"))
        mViews.backup->updateTimerDetails(QVariant());
}

// Logs the account out because its computer was deleted. With tell set, the daemon gets two
// messages, one before and one after the logout; the handler of the daemon's own message passes
// false, so nothing is echoed back to it.
void DaemonMessageDispatcher::performLogoutOnComputerDeleteWithIPCMessage(bool tell)
{
    // Copied before disconnectAccount(), because the closing message still has to name the account
    // that was signed in.
    const QString user = User::sharedUser()->UserName();
    LoginFlowView *login = mViews.login;
    // The flag is up just while the account is disconnected and the window reset, so the login
    // flow can tell this logout from an ordinary one; it is lowered again right after.
    if (login)
        login->setIsMachineDeletedFromWeb(true);
    // Goes out while the account is still connected, ahead of the disconnect below.
    if (tell)
        sendRecord(StopSyncMessage{user, mProfileName, {}});
    if (login) {
        login->disconnectAccount();
        login->resetLoginWindowIfComputerIsAdopted(kMachineDeletedText);
        login->setIsMachineDeletedFromWeb(false);
    }
    if (mViews.hooks)
        mViews.hooks->setSyncStatusOff();
    if (tell)
        sendRecord(MachineDeleteMessage{user, {}});
}

void DaemonMessageDispatcher::stopAllChannels(const QString &user)
{
    // The fields are filled by position, here the profile before the user, while StopSyncMessage
    // above takes the user first. Both are texts, so a swapped pair would still compile.
    sendRecord(StopAllChannelMessage{mProfileName, user, {}});
}

// Stops what the jobs file lists for this user under this program's profile. The file is read for
// both job generations, and the router sends each the kind of stop it understands. Without a
// router nothing is read or sent, and the number of stops sent is not passed on.
void DaemonMessageDispatcher::stopOngoingOperationsforUser(const QString &user)
{
    const QString path = Paths::standardize(HVLocalizedString(QStringLiteral("CurrentJobs")));
    if (!mRouter)
        return;
    // Both calls take the profile, so runs of other profiles on the same machine are left alone.
    mRouter->stopJobs(SessionJobs::jobsToStop(SessionJobs::read(path, user), mProfileName), SessionJobs::olderJobsToStop(path, user, mProfileName),
                      user, User::sharedUser()->mMPCName());
}

void DaemonMessageDispatcher::sendLogReportDetailsToDaemonWithDetails(const QVariantMap &record)
{
    // Just sub-accounts and super accounts report; for any other account the call ends without a
    // message or a trace.
    if (!User::sharedUser()->mIsSubAccount() && !User::sharedUser()->isSuperAccount())
        return;
    LogReportsMessage report;
    report.extra = record;
    // The two identity keys are taken out of the caller's map, so they cannot stand beside or
    // against the record's own fields. A map that names another user still goes out under the
    // signed-in account.
    report.extra.remove(QStringLiteral("profileName"));
    report.extra.remove(QStringLiteral("userName"));
    report.profileName = mProfileName;
    report.userName = User::sharedUser()->UserName();
    sendRecord(report);
}

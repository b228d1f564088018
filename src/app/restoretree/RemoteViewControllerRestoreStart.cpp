// The restore tree browser's restore start: the request's context, the
// restore of the set, into a folder or of a schedule, and its hand-over to the
// daemon or to the application's own run.
#include "RemoteViewController.h"

#include "AppTransferSessionLog.h"

#include "AppRestoreRun.h"
#include "protocol/BackupRestoreMessage.h"
#include "rsync/RSyncClassicTools.h"

#include "CoreOperationRouter.h"
#include "RestoreChildBuilder.h"
#include "OnlineLogController.h"
#include "RestoreSummary.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"

#include <QPointer>
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "vorn/VornRESTListingController.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QLocale>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "RemoteViewControllerPrivate.h"

using namespace RemoteViewControllerPrivate;

// ---- Restore start ------------------------------------------------------------------------------

RestoreRequestContext RemoteViewController::requestContext() const
{
    RestoreRequestContext c;
    c.isLocal = mIsLocalDiskRestore;
    c.isLocalSearch = mIsLocalDiskRestore;
    c.localDeviceName = mLocalVolume;
    // The drive's device id goes along only while the tree browses a drive. For an online tree the
    // field stays an empty string.
    c.localDeviceServerRoot = mLocalSource ? mLocalDeviceId : QString();
    c.isNewDBVornUser = mHooks->isNewDBVornUser();
    c.isDedup = mHooks->isDedupServer();
    c.snapshotView = isSnapShotForDedup;
    c.snapshotEndDate = endDate;
    c.restoreDestination = mDestination.current();
    c.selectedVersionTag = selectedTag;
    c.dragDropRestoreLocation = dragDropRestoreLocation;
    return c;
}

void RemoteViewController::restoreFileFromServer()
{
    mProgress.onOperationStart();
    isInteractive = true;
    isSearchRestore = isTrashSearchRestore = isTrashTreeViewRestoreRunning = false;
    if (isRestoreRunning || isBusy() || mCodeWindowShown) {
        alert(kAnotherRestore, QStringLiteral("Restore in progress"));
        return;
    }
    // The tree's source is the restore's.
    mIsLocalDiskRestore = mLocalSource;
    // Exactly one of the two flags is set from here on. startRestoreOperationWithType reads
    // mIsLocalDiskRestore to decide whether the trusted-device check comes first.
    isOnlineRestoreRunning = !mIsLocalDiskRestore;
    setRestoreDestinationUI();
    mProgress.setHiddenPauseButton(true);
    mProgress.setPercentage(QStringLiteral("0"));
    // The ticked rows, never the folder of an earlier folder version
    // attempt.
    isFolderVersionRestore = false;
    // The set is written out before it is read back, so the emptiness test below judges what the
    // restore-set files hold and not just the ticks in memory.
    saveDataToDisk();
    if (RestoreSetFiles(currentSource()).readSizes().isEmpty()) {
        alert(QStringLiteral("Please select a file/folder that you wish to restore."));
        return;
    }
    mRestoreFilesList = mRestoreSet.restoreFiles();
    const QString logs = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::SessionLogsNewFolderPath);
    if (!logs.isEmpty())
        QDir().mkpath(logs + QStringLiteral("/Restore"));
    mTotalFileCount = 0;
    isDragDropRestore = false;
    isSnapShotRestoreRunning = isSnapShotForDedup;
    // Kind 3 has no branch of its own in sendDaemonOperationDataFortype: its request is built from
    // the context alone.
    startRestoreOperationWithType(3);
}

void RemoteViewController::restoreTo(const QStringList &paths)
{
    if (!mChooseFolder || paths.isEmpty())
        return;
    // The folder is chosen in a callback, and the controller may be gone by the time it runs.
    QPointer<RemoteViewController> self(this);
    mChooseFolder(mDestination.current(), [self, paths](const QString &folder) {
        if (!self || folder.isEmpty())
            return;
        // Tested before the restore starts, so a folder without write permission costs neither a
        // trust check nor a request.
        if (!RestoreDestination::isWritableFolder(folder)) {
            self->alert(kNoWritePermission, QStringLiteral("Permission denied!"));
            return;
        }
        // cleanPath drops redundant parts: "/a/b/../c/" becomes "/a/c".
        self->restoreFileFrom(paths, QDir::cleanPath(folder));
    });
}

void RemoteViewController::restoreSchedule()
{
    // The set is brought up to date first, since the emptiness test below relies on it.
    updateRestoreSet();
    if (mRestoreSet.isEmpty()) {
        alert(QStringLiteral("There are no files / folders selected for restore."));
        return;
    }
    if (!mScheduler) {
        trace(QStringLiteral("Restore schedule: no scheduler is installed"));
        alert(QStringLiteral("The scheduler is not available. Restart %1 and try again.").arg(appName()));
        return;
    }
    // An existing schedule is opened at once; the question below is only for an account that has
    // none yet.
    if (mScheduler->hasRestoreSchedule()) {
        mScheduler->openRestoreScheduler();
        return;
    }
    AlertAsker *a = asker();
    if (!a)
        return;
    QPointer<RemoteViewController> self(this);
    a->ask(QStringLiteral("Would you like to schedule the restore for future date and time?"), appName(),
           QStringLiteral("Yes"), QStringLiteral("No"), QString(), [self](int answer) {
               // Answer 1 is the first button, Yes. The scheduler is tested again because the
               // question may have stayed open for a while.
               if (self && answer == 1 && self->mScheduler)
                   self->mScheduler->openRestoreScheduler();
           });
}

void RemoteViewController::restoreFileFrom(const QStringList &paths, const QString &folder)
{
    draggedFiles = paths;
    mProgress.onOperationStart();
    isSearchRestore = isTrashSearchRestore = isTrashTreeViewRestoreRunning = false;
    // mRestoreEnabled is also false while a trust check is under way, so a second folder restore
    // cannot start during that wait.
    if (!mRestoreEnabled || isRestoreRunning || isBusy() || mCodeWindowShown) {
        alert(kAnotherRestore);
        return;
    }
    mIsLocalDiskRestore = mLocalSource;
    isOnlineRestoreRunning = !mIsLocalDiskRestore;
    mProgress.setHiddenPauseButton(true);
    mProgress.setPercentage(QStringLiteral("0"));
    isDragDropRestore = true;
    dragDropRestoreLocation = folder;
    // Kind 8 makes sendDaemonOperationDataFortype build its set from draggedFiles instead of using
    // the ticked rows.
    startRestoreOperationWithType(8);
}

void RemoteViewController::startRestoreOfItems(int kind, const QList<RestoreSetItem> &items)
{
    // The set survives only for kinds 4, 6 and 7. With another kind the call below discards it at
    // once.
    mCarriedSet = items;
    startRestoreOperationWithType(kind);
}

void RemoteViewController::startRestoreOperationWithType(int kind)
{
    // A set left over from an attempt that never reached the send must not be kept for a later
    // start of another kind.
    if (kind != 4 && kind != 6 && kind != 7)
        mCarriedSet.reset();
    if (mCodeWindowShown) {
        // The window of an earlier start is open: this start goes no further.
        dropVersionStartMark();
        emit codeWindowRequested();
        return;
    }
    // Kept in a member because an online restore pauses here: onTrustChecked or onCodeVerified
    // picks the kind up again once the answer is in.
    restoreOperationType = kind;
    // A restore from a drive needs no trusted device and is sent right away.
    if (mIsLocalDiskRestore) {
        sendDaemonOperationDataFortype(kind);
        return;
    }
    // The check runs for every online restore; nothing of its answer is
    // kept on the computer.
    mStatusLine = QStringLiteral("Checking this computer...");
    // Restoring stays disabled while the answer is awaited. If the attempt fails or is given up,
    // resetRestoreControls decides whether to enable it again.
    mRestoreEnabled = false;
    emit changed();
    mTrust.checkForTrustedIP();
}

void RemoteViewController::markVersionRestoreRunning()
{
    if (isRestoreRunning)
        return;
    // The run view is shown ahead of the daemon's first message. The mark set below lets
    // dropVersionStartMark take it down again if the start comes to nothing.
    setUpRunView(CoreOperationStartType::InteractiveStartType);
    mVersionStartPending = true;
    emit changed();
}

void RemoteViewController::dropVersionStartMark()
{
    // Reading and clearing the mark in one step means that a second call finds nothing to undo, so
    // callers need not check whether a start was marked.
    if (!std::exchange(mVersionStartPending, false))
        return;
    endOfRestore();
    mProgress.stopIndeterminateProgressIndicator();
    emit changed();
}

void RemoteViewController::coreOperationRefused()
{
    // A refusal counts only while a sent request is still unanswered. The flag is cleared here, so
    // a repeated refusal does not end the restore twice.
    if (!std::exchange(mAwaitingStartAnswer, false))
        return;
    trace(QStringLiteral("The daemon refused the restore's start: the restore ends"));
    // Cleared by hand because endOfRestore is called directly below. Otherwise
    // resetRestoreControls would find the mark and end the restore again.
    mVersionStartPending = false;
    endOfRestore();
    mProgress.stopIndeterminateProgressIndicator();
    resetRestoreControls();
}

void RemoteViewController::resetRestoreControls()
{
    // Comes first, so that the tests of isRestoreRunning below are made after a marked start has
    // been ended.
    dropVersionStartMark();
    isDragDropRestore = false;
    mPendingVersion.reset();
    draggedFiles.clear();
    mStatusLine.clear();
    // While a restore runs, the restore-set files still name the folder being restored. The ticks
    // are written back only when there is no run.
    if (!isRestoreRunning)
        endFolderVersionRestore();
    mRestoreEnabled = !isRestoreRunning && !mHooks->isDisconnected();
    emit changed();
}

bool RemoteViewController::sendDaemonOperationDataFortype(int kind)
{
    if (kind == 1 && mVersionRestorer) {
        // The restorer is taken out of the member before it is called, so it serves one start
        // only.
        const std::function<bool()> restore = std::exchange(mVersionRestorer, nullptr);
        const bool sent = restore();
        // Sent, a marked start runs on until the daemon's end; else it ends.
        if (sent)
            mVersionStartPending = false;
        // Both flags must be settled before the reset, which would otherwise end a marked start
        // that was just sent.
        mAwaitingStartAnswer = sent;
        resetRestoreControls();
        return sent;
    }
    RestoreRequestContext c = requestContext();
    if (kind == 8) {
        // The rows restored into a folder of their own carry their set.
        const QList<RestoreSetItem> items = itemsForPaths(draggedFiles);
        QList<RestoreSetItem> known;
        // Rows that are not known, or that the tree no longer holds, are left out of the request's
        // set. With three dragged paths of which one has no node, two entries are sent.
        for (const RestoreSetItem &i : items)
            if (i.known && mTree.nodeForPath(i.path))
                known << i;
        c.restoreSetDictionary = RestoreSetFiles::dictionaryOf(known);
        c.restoreSetSize = RestoreSetFiles(currentSource()).sizeListOf(known);
        mRestoreFilesList = draggedFiles;
        startRestoreSessionLog();
        mTotalFileCount = 0;
        isDragDropRestore = true;
        isSnapShotRestoreRunning = isSnapShotForDedup;
    }
    if ((kind == 4 || kind == 6 || kind == 7) && mCarriedSet) {
        // The set is moved out and the member emptied, so a later start cannot send the same items
        // again.
        const QList<RestoreSetItem> items = *std::exchange(mCarriedSet, std::nullopt);
        c.restoreSetDictionary = RestoreSetFiles::dictionaryOf(items);
        c.restoreSetSize = RestoreSetFiles(RestoreSetSource::current(mIsLocalDiskRestore, false, mLocalVolume)).sizeListOf(items);
    }
    if (kind == 1 || kind == 2) {
        // The chosen version is used up by this request and does not carry over into the next one.
        c.fileVersion = mPendingVersion;
        mPendingVersion.reset();
    }
    // Built only after the branches above have filled in the set and the version, as the details
    // are derived from the context.
    const std::optional<QVariantMap> details = RestoreRequest::detailsFor(kind, c);
    draggedFiles.clear();
    if (!details)
        return false;
    // The application's own run is tried first. The daemon is asked only when neither of the two
    // calls takes the restore on.
    if (startApplicationRestore(kind, c) || startApplicationVersionRestore(*details))
        return true;
    mRestoreEnabled = false;
    const bool sent = mSend && mSend(RestoreRequest::complete(*details, 0, c));
    mAwaitingStartAnswer = sent;
    // No answer will come for a request that was not sent, so the controls are reset here.
    if (!sent)
        resetRestoreControls();
    emit changed();
    return sent;
}

bool RemoteViewController::sendOperationToDaemonWithDetails(const QVariantMap &details, int action)
{
    // The trash's and the search's chosen versions.
    if (action == 0 && startApplicationVersionRestore(details))
        return true;
    // An action other than 0 goes straight to the daemon. The result is false when no sender is
    // installed.
    return mSend && mSend(RestoreRequest::complete(details, action, requestContext()));
}

void RemoteViewController::sendScheduleStopForUser(const QString &account, const ScheduledJobRequest::StopSession &session)
{
    if (!session.loginDetailsKept) {
        trace(QStringLiteral("Sending Schedule Stop For User :%1 failed as log in plist is missing").arg(account));
        return;
    }
    // A restore's stop names no classic server: 1 for a deduplicating
    // account, else 0.
    const QJsonObject frame = ScheduledJobRequest::scheduleStop(
        session, account, int(CoreOperationType::OnlineRestore), int(CoreOperationDetailedType::OnlineRestoreOp),
        QVariantMap(), session.serverType == 1 ? 1 : 0);
    // A session without a sender and a failed send are treated alike: the stop is traced and not
    // repeated.
    if (!session.send || !session.send(frame))
        trace(QStringLiteral("The schedule's stop of %1's restore did not reach the daemon").arg(account));
}

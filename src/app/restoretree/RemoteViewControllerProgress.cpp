// The restore tree browser's progress: the core operations' progress frames,
// the view reset before and after a run, the summary, the older job-progress
// frames and the running restore's panel (pause, resume, stop, hide).
#include "RemoteViewController.h"
#include "protocol/EngineFailure.h"
#include "protocol/RunOutcome.h"

#include "AppTransferSessionLog.h"

#include "AppRestoreRun.h"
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

namespace {

// The kind of an older restore's failure: the daemon's word where it names
// one. Its "other" is no answer here: its reading of an older reason knows
// fewer phrases than the engine's (a deleted device written without the
// final period), so that word, and a frame from a daemon that sends none,
// leave the reason to be read as the engine wrote it. A reason too short to
// quote names no failure.
FailureKind olderRestoreFailureKind(const QVariantMap &info, const QString &error)
{
    const std::optional<FailureKind> word = RunOutcome::failureKindIn(info);
    if (word && *word != FailureKind::Other)
        return *word;
    // Five characters or fewer give Other without reading the text; from six on, the engine's
    // phrases are looked for. restoreEnded uses the same limit of six when it decides whether to
    // quote the reason, so the two should change together.
    return error.size() < 6 ? FailureKind::Other : EngineFailure::kindOf(error);
}

} // namespace

using namespace RemoteViewControllerPrivate;

// ---- Progress of the core operations -------------------------------------------------------------

void RemoteViewController::didReceiveOperationProgress(const OperationProgressMessage &message)
{
    // A restore's panel keeps its own pause state (its Pause and Resume
    // turn it over): the daemon's pause notices are not among a restore's
    // kinds.
    if (message.progressType == OperationProgressType::Paused || message.progressType == OperationProgressType::Resumed) {
        // Traced and dropped before anything is touched: a pause notice neither counts as the
        // answer to a start nor makes the views redraw.
        trace(QStringLiteral("ProgressIssue Couldn't recognize progressType %1 %2")
                  .arg(int(message.progressType))
                  .arg(message.compactText()));
        return;
    }
    // Any other kind of frame counts as the daemon's answer to a start, whatever its handler then
    // makes of it.
    mAwaitingStartAnswer = false;
    switchOnProgressType(message);
    emit changed();
}

void RemoteViewController::operationStarted(const OperationProgressMessage &message)
{
    // Changes nothing when the tab already shows a run as its own, because resetViewPreBackup
    // returns early then.
    resetViewPreBackup(message.operationStartType);
}

void RemoteViewController::operationReceivedProgress(const OperationProgressMessage &message)
{
    // The panel goes on showing the run until its completion, also after
    // the user pressed Stop.
    operationReceivedProgressDataWithData(message);
}

void RemoteViewController::operationRetryStarted(const OperationProgressMessage &)
{
    mProgress.setFilePath(QStringLiteral("Retrying..."));
}

void RemoteViewController::operationPauseChanged(bool)
{
    // Not reached: didReceiveOperationProgress traces the pause kinds.
}

void RemoteViewController::operationCompleted(const OperationProgressMessage &message)
{
    didReceiveCompleteOperationProgress(message);
}

void RemoteViewController::operationEnumCompleted(const OperationProgressMessage &message)
{
    // This has to come before the lines below: setUpRunView turns the percentage off and starts
    // the indeterminate indicator, and the end of the enumeration reverses both. Run afterwards,
    // it would leave the panel without figures.
    if (mOtherClient)
        resetViewPreBackup(message.operationStartType);
    shouldDisplayRestorePercentage = true;
    mProgress.stopIndeterminateProgressIndicator();
    mProgress.setMessage(QString());
    mProgress.setProgressStatus(QStringLiteral("Restore progress"));
}

void RemoteViewController::resetViewPreBackup(CoreOperationStartType operationStartType)
{
    // A run already set up is not set up twice, which would put its percentage back to 0 and its
    // panel to the indeterminate state. While mOtherClient is set the setup goes ahead even if a
    // restore is marked as running.
    if (isRestoreRunning && !mOtherClient)
        return;
    setUpRunView(operationStartType);
}

// Puts the panel, the mini display and the Restore button into the state of a run that has just
// begun. It has no guard of its own; resetViewPreBackup decides whether it may run.
void RemoteViewController::setUpRunView(CoreOperationStartType operationStartType)
{
    ++mPreparedCount;
    // Cleared here so that the run counts as set up: the next frames pass through
    // resetViewPreBackup without starting the panel over.
    mOtherClient = false;
    // Percentage, estimate and speed in the frames are ignored until the enumeration has ended, or
    // until a progress frame that sets up the panel says it has.
    shouldDisplayRestorePercentage = false;
    isRestoreRunning = true;
    // The full panel is shown at the end of this setup, so the mini display stays hidden until
    // toggleProgressView(true) swaps them.
    mMiniHidden = true;
    mMiniText = QStringLiteral("0 %");
    mProgress.startIndeterminateProgressIndicator();
    mProgress.onOperationStart();
    mProgress.setHiddenStopButton(false);
    // A restore of either trash cannot pause.
    mProgress.setHiddenPauseButton(isTrashTreeViewRestoreRunning || isTrashSearchRestore);
    mRestoreEnabled = false;
    mProgressShown = true;
    mHooks->setBackupOrRestoreOperationIsActive(true);
    if (operationStartType == CoreOperationStartType::ScheduleStartType) {
        // Stays false until the run's end is handled; didreceiveProgressMessage reads it to choose
        // the job name to remove, and restoreEnded to leave out the summary.
        isInteractive = false;
        emit scheduledRunShown();
    }
}

void RemoteViewController::operationReceivedProgressDataWithData(const OperationProgressMessage &d)
{
    // A progress frame can be the first sign of a run, or can arrive after stopProcess has cleared
    // isRestoreRunning. Either way the panel is set up again, and since one of the two conditions
    // holds, the guard in resetViewPreBackup lets it through.
    if (mOtherClient || !isRestoreRunning) {
        resetViewPreBackup(CoreOperationStartType::InteractiveStartType);
        // setUpRunView has just turned the percentage off, and the frame that ends the enumeration
        // may already have gone by. The progress frame says itself whether that happened, so a run
        // joined halfway shows its figures at once.
        shouldDisplayRestorePercentage = d.enumCompleted;
    }
    // A text the record lacks is null; an empty one was sent.
    const OperationProgressDetails p = d.progressData.value_or(OperationProgressDetails());
    isRestoreRunning = true;
    mProgress.stopIndeterminateProgressIndicator();
    mProgress.setHiddenStopButton(false);
    mProgress.setHiddenPauseButton(isTrashTreeViewRestoreRunning || isTrashSearchRestore);
    // A null text leaves the last value on the panel, while an empty one replaces it. The same
    // test guards each text below.
    if (!p.elapsedtime.isNull())
        mProgress.setElapsedTime(p.elapsedtime);
    if (shouldDisplayRestorePercentage) {
        if (!p.percentage.isNull()) {
            mProgress.setPercentage(p.percentage);
            mMiniText = QStringLiteral("%1 %").arg(p.percentage);
        }
        if (!p.estimatedTime.isNull())
            mProgress.setEstimatedTime(p.estimatedTime);
        if (!p.transferSpeed.isNull())
            mProgress.setSpeedtext(p.transferSpeed);
    }
    if (!p.filename.isNull()) {
        // The path is shown from the root: "docs/a.txt" becomes "/docs/a.txt", and a name that
        // starts with a slash is kept as it is.
        const QString name = p.filename.startsWith(QLatin1Char('/')) ? p.filename : QLatin1Char('/') + p.filename;
        mProgress.setFilePath(ProgressViewController::fileLine(p.tansferMode, name, p.filesize));
        // Updated together with the file name, so a frame without a name keeps the last count; a
        // named frame without a count sets it to 0.
        mTotalFileCount = qint64(p.totalFileCount.value_or(0));
    }
    mProgress.setProgressStatus(QStringLiteral("Restore progress"));
}

// Returns the tab to its idle state after a core operation. It also resets isInteractive and
// isDragDropRestore, so a caller that needs either value must read it first; endOfRestore leaves
// both alone for that reason.
void RemoteViewController::resetViewPostBackup()
{
    isInteractive = true;
    isRestoreRunning = false;
    mVersionStartPending = false;
    endFolderVersionRestore();
    isDragDropRestore = false;
    mHooks->setBackupOrRestoreOperationIsActive(false);
    // A default wording: didReceiveCompleteOperationProgress replaces it with the outcome of a run
    // that succeeded or failed, and resetView clears it.
    mProgress.setProgressStatus(QStringLiteral("Restore completed successfully"));
    mProgressShown = false;
    mMiniHidden = true;
    mMiniText = QStringLiteral("0 %");
    mProgress.setPercentage(QStringLiteral("0"));
    mProgress.onOperationStart();
    // The end of a run does not enable Restore by itself; while disconnected the button stays off.
    mRestoreEnabled = !mHooks->isDisconnected();
    mRestoreSetPanel = RestoreSetFiles(currentSource()).exists();
}

void RemoteViewController::resetView()
{
    // Goes first because the calls below build on it: it sets the status text that is cleared
    // here, and it clears isRestoreRunning, which toggleProgressView reads to decide that the mini
    // display is hidden too.
    resetViewPostBackup();
    mOtherClient = false;
    isOnlineRestoreRunning = false;
    shouldDisplayRestorePercentage = false;
    mProgress.stopIndeterminateProgressIndicator();
    mProgress.setProgressStatus(QString());
    toggleProgressView(true);
}

// Makes the tab show a restore that was running before the tab knew of it, going by the
// operation's name alone. "Local Restore" is taken as a restore from the drive, any other name as
// an online one, and a name that begins with "Schedule" as a scheduled run.
void RemoteViewController::takeOverRunningOperation(const QString &name)
{
    if (isRestoreRunning)
        return;
    trace(QStringLiteral("Restore tab follows %1 still running at the daemon").arg(name));
    // Both source flags are set before resetViewPreBackup, which may emit scheduledRunShown, so
    // whoever handles that signal already finds the right source.
    mIsLocalDiskRestore = name == QLatin1String("Local Restore");
    isOnlineRestoreRunning = !mIsLocalDiskRestore;
    resetViewPreBackup(name.startsWith(QLatin1String("Schedule")) ? CoreOperationStartType::ScheduleStartType
                                                               : CoreOperationStartType::InteractiveStartType);
    emit changed();
}

void RemoteViewController::didReceiveCompleteOperationProgress(const OperationProgressMessage &message)
{
    trace(QStringLiteral("received restore completion with data %1").arg(message.compactText()));
    mProgress.stopIndeterminateProgressIndicator();
    mHooks->removeJob(CoreOperationRouter::operationName(message.operationDetailedType));
    const QJsonObject stats = message.statsObject();
    // The view is reset before the outcome is read, so the panel closes and Restore comes back
    // even when the completion cannot be recognised and the method returns early.
    resetViewPostBackup();
    isSnapShotRestoreRunning = false;
    const std::optional<RunOutcome> outcome = RunOutcome::fromCompletion(message);
    if (!outcome) {
        trace(QStringLiteral("ProgressIssue Couldn't recognize completionCode -1 %1").arg(message.compactText()));
        return;
    }
    // A summary is shown when the run belongs to the signed-in profile and its record asks for
    // one. The windows for a missing device or a failed key check below do not depend on this.
    const bool ownSummary =
        outcome->profile == mHooks->loggedInProfileName() && outcome->summary.summaryWanted;
    if (outcome->status != RunStatus::Cancelled)
        mProgress.setProgressStatus(RestoreSummary::outcome(*message.completionStatus, stats));
    switch (outcome->status) {
    case RunStatus::Success:
        // Done for a success whether or not a summary is wanted, and before the summary is shown.
        reapplyXattrs();
        if (ownSummary)
            showSummary(RestoreSummary::fromStatistics(stats));
        break;
    case RunStatus::Failure:
        // The two failures the user can act on come first and open their own window in place of a
        // summary. Other failures are reported through the summary, if it is this profile's to
        // show.
        if (outcome->failureKind == FailureKind::DeviceMissing)
            checkForDevicesAndShowAdoptWindow(false);
        else if (outcome->failureKind == FailureKind::EncryptionVerification)
            mHooks->showEncryptionVerificationFailed();
        else if (ownSummary)
            // A run that failed shows its figures and reason; a start the
            // daemon refused has no figures, only its reason.
            showSummary(stats.contains(QStringLiteral("fileCountConsideredForEngine")) ? RestoreSummary::fromStatistics(stats)
                                                                                        : stats.value(QStringLiteral("errorString")).toString());
        break;
    case RunStatus::Cancelled:
        break;
    }
}

// Hands the restored files to RestoreXattrs, with the folder they went to and the kind of restore.
// Without a file list or a current destination there is nothing to work on and it returns.
void RemoteViewController::reapplyXattrs()
{
    if (mRestoreFilesList.isEmpty() || mDestination.current().isEmpty())
        return;
    RestoreXattrs xattrs(isDragDropRestore ? dragDropRestoreLocation : mDestination.current());
    // The account type is tested first: a classic account is Classic even when the source is the
    // drive, and the split between local and online applies to the other accounts alone.
    xattrs.searchXattributesIn(mRestoreFilesList, !mHooks->isVornUser() ? RestoreXattrs::Kind::Classic
                                                  : mIsLocalDiskRestore ? RestoreXattrs::Kind::LocalVorn
                                                                        : RestoreXattrs::Kind::OnlineVorn);
}

void RemoteViewController::showSummary(const QString &text)
{
    // The text and the visible flag are set before either signal, so a handler of changed() or
    // summaryShown() reads the new summary and not the last one.
    mSummaryText = text;
    mSummaryVisible = true;
    emit changed();
    emit summaryShown();
}

void RemoteViewController::locateRestored()
{
    // A drop restore went to the folder it was dropped on.
    const QString folder = isDragDropRestore ? dragDropRestoreLocation : restoreDestination();
    // The folder was copied above, so the drop state can go now. It serves once: a second call
    // opens the ordinary restore destination.
    isDragDropRestore = false;
    dragDropRestoreLocation.clear();
    trace(QStringLiteral("Locate restored items: %1").arg(folder));
    if (!folder.isEmpty())
        mHooks->openFolder(folder);
}

void RemoteViewController::closeSummary()
{
    // Closing the summary also ends the drop state, so locateRestored opens the drop folder only
    // if it is called before this.
    isDragDropRestore = false;
    mSummaryVisible = false;
    emit changed();
}

// ---- The older job-progress frames -------------------------------------------------------------

void RemoteViewController::prepareForOtherClient(bool showPercentage)
{
    // Works once for each time mOtherClient is set, since it clears the flag itself; further
    // frames of the same run pass through without effect. It does not set isRestoreRunning: the
    // progress and retry branches do that, and the end branches call endOfRestore straight after.
    if (!mOtherClient)
        return;
    ++mPreparedCount;
    mMiniHidden = false;
    mMiniText = QStringLiteral("0 %");
    mProgress.onOperationStart();
    // The daemon's restores of this path, a trash restore as any other,
    // take no pause: the panel offers none.
    mProgress.setHiddenPauseButton(true);
    mRestoreEnabled = false;
    mProgress.setMessage(QString());
    shouldDisplayRestorePercentage = showPercentage;
    mOtherClient = false;
    mProgressShown = true;
}

void RemoteViewController::showSourceOfRestore()
{
    // A restore from the drive that the tab did not start: the tree shows
    // the drive it reads.
    if (mIsLocalDiskRestore && !mLocalSource) {
        // The tab does not change its source here; it asks for the change through the signal. When
        // the drive is already shown, or the restore is an online one, nothing is emitted.
        trace(QStringLiteral("A restore from the local drive runs: the tab shows the drive"));
        emit localSourceWanted();
    }
}

// The end of a run for the older frames. Unlike resetViewPostBackup it leaves isInteractive,
// isDragDropRestore and the panel's texts alone, because restoreEnded still reads isInteractive
// after it, and reapplyXattrs needs the drop flag to find the folder. It does clear
// isSnapShotRestoreRunning, which restoreEnded therefore copies beforehand.
void RemoteViewController::endOfRestore()
{
    isRestoreRunning = false;
    mVersionStartPending = false;
    endFolderVersionRestore();
    isSnapShotRestoreRunning = false;
    mHooks->setBackupOrRestoreOperationIsActive(false);
    mProgressShown = false;
    mMiniHidden = true;
    mRestoreEnabled = !mHooks->isDisconnected();
}

void RemoteViewController::didreceiveProgressMessage(const QVariantList &dataAndState)
{
    // The list holds the record first and the state word second. A missing element reads as an
    // empty map or an empty string, and an empty word matches none of the state branches below.
    const QVariantMap info = dataAndState.value(0).toMap();
    const QString status = dataAndState.value(1).toString();
    // An end is read once, as its record; the other states by their word.
    const std::optional<RunOutcome> end = RunOutcome::fromOlderEnd(status, dataAndState.value(0));
    mAwaitingStartAnswer = false;
    // Reads isInteractive when it is called, not here, so restoreEnded must call it before it sets
    // that flag back to true. It captures by reference and must not outlive this method.
    const auto removeJob = [&] {
        if (!isInteractive)
            mHooks->removeJob(QStringLiteral("SchRestore"));
        else if (mIsLocalDiskRestore) {
            // A restore from the drive is removed under both interactive names, an online one
            // under IntRestore alone.
            mHooks->removeJob(QStringLiteral("IntLocalRestore"));
            mHooks->removeJob(QStringLiteral("IntRestore"));
        } else {
            mHooks->removeJob(QStringLiteral("IntRestore"));
        }
    };
    if (end) {
        restoreEnded(*end, info, removeJob);
    } else if (status == QLatin1String("Start")) {
        // A run this tab has set up already has its panel, so its Start frame sets nothing up
        // again.
        if (mOtherClient) {
            mOtherClient = false;
            shouldDisplayRestorePercentage = false;
            isRestoreRunning = true;
            ++mPreparedCount;
            mMiniHidden = false;
            mMiniText = QStringLiteral("0 %");
            mProgress.startIndeterminateProgressIndicator();
            mProgress.onOperationStart();
            mProgress.setHiddenStopButton(false);
            mRestoreEnabled = false;
            mProgressShown = true;
            mHooks->setBackupOrRestoreOperationIsActive(true);
        }
    } else if (status == QLatin1String("Elapsedtime")) {
        mTimeElapsedSeconds = 0;
        // The timer is connected once for the life of the controller. A second connection would
        // call updateBackupRestoreScreenTime twice a tick and make the clock run at double speed.
        if (!mElapsedTimerWired) {
            mElapsedTimerWired = true;
            connect(&mElapsedTimer, &Timing::Timer::timeout, this, &RemoteViewController::updateBackupRestoreScreenTime);
        }
        mElapsedTimer.setSingleShot(false);
        mElapsedTimer.start(1000);
        Timing::sleepMs(10);
    } else if (status == QLatin1String("SizeCalculated")) {
        shouldDisplayRestorePercentage = true;
        mProgress.stopIndeterminateProgressIndicator();
    } else if (status == QLatin1String("InProgress")) {
        // The key's presence counts, not its value: a frame that carries showPercentage with false
        // still turns the figures on.
        const bool show = info.contains(QStringLiteral("showPercentage"));
        // Remembered before prepareForOtherClient clears the flag, since showSourceOfRestore below
        // must run for the first frame of such a run and not for each one.
        const bool firstSeen = mOtherClient;
        if (mOtherClient) {
            prepareForOtherClient(show);
            if (!show)
                mProgress.startIndeterminateProgressIndicator();
        }
        isRestoreRunning = true;
        if (firstSeen)
            showSourceOfRestore();
        // Restores marked this way show figures from the first marked frame on, without waiting
        // for SizeCalculated.
        if (!shouldDisplayRestorePercentage && info.contains(QStringLiteral("FileVersionRestore"))) {
            shouldDisplayRestorePercentage = true;
            mProgress.stopIndeterminateProgressIndicator();
        }
        mProgress.setHiddenStopButton(false);
        mProgress.setHiddenPauseButton(true);
        mProgress.setElapsedTime(info.value(QStringLiteral("elapsedtime")).toString());
        if (shouldDisplayRestorePercentage) {
            const QString percentage = ProgressViewController::numberText(info.value(QStringLiteral("percentage")));
            mProgress.setPercentage(percentage);
            mMiniText = QStringLiteral("%1 %").arg(percentage);
            if (info.contains(QStringLiteral("estimatedTime")))
                mProgress.setEstimatedTime(info.value(QStringLiteral("estimatedTime")).toString());
            if (info.contains(QStringLiteral("transferSpeed")))
                mProgress.setSpeedtext(info.value(QStringLiteral("transferSpeed")).toString());
        }
        if (info.contains(QStringLiteral("filename"))) {
            mProgress.setFilePath(ProgressViewController::fileLine(info));
            // Kept for the end of the run: restoreEnded passes the last count seen to the summary
            // of a successful restore.
            mTotalFileCount = info.value(QStringLiteral("totalFileCount")).toLongLong();
        }
        mProgress.setProgressStatus(QStringLiteral("Restore progress"));
    } else if (status == QLatin1String("Retry")) {
        const bool firstSeen = mOtherClient;
        // Passing false holds the figures back for a run first seen while retrying. For a run
        // already set up the call does nothing, so its percentage stays on.
        prepareForOtherClient(false);
        if (firstSeen) {
            isRestoreRunning = true;
            showSourceOfRestore();
        }
        mProgress.setFilePath(QStringLiteral("Retrying..."));
    }
    emit changed();
}

void RemoteViewController::restoreEnded(const RunOutcome &end, const QVariantMap &info, const std::function<void()> &removeJob)
{
    // True for a run of the signed-in profile that was not started remotely. Windows and summaries
    // depend on it; the view is reset for any run.
    const auto ownRun = [this, &end] { return end.profile == mHooks->loggedInProfileName() && !end.summary.remoteStart; };
    // Comes first because the job's name depends on isInteractive, which the success branch sets
    // back to true.
    removeJob();
    switch (end.status) {
    case RunStatus::Success:
        // A run whose first frame here is its last still passes through the panel's setup;
        // endOfRestore then hides the panel again.
        prepareForOtherClient(true);
        endOfRestore();
        mProgress.setProgressStatus(QStringLiteral("Restore completed successfully"));
        reapplyXattrs();
        // A scheduled run ends without guide or summary, and the flag goes back to interactive for
        // the next run.
        if (!isInteractive) {
            isInteractive = true;
        } else {
            // A missing count is taken as 0, so the guide appears only when the record reports at
            // least one restored file.
            if (end.counts.succeeded.value_or(0) != 0)
                displayRefreshGuide(true);
            if (ownRun())
                showSummary(RestoreSummary::fromRecord(info, mTotalFileCount, HVUtility::getSessionLogTime(), QString()));
        }
        return;
    case RunStatus::Cancelled:
        prepareForOtherClient(true);
        endOfRestore();
        return;
    case RunStatus::Failure:
        break;
    }
    // Ends the run without a window, a trace or a summary, ahead of the general failure handling.
    if (end.failureKind == FailureKind::QuotaExceeded) {
        endOfRestore();
        mRestoreEnabled = true;
        return;
    }
    // Copied now because endOfRestore clears the flag, and the choice to leave the snapshot view
    // is made after it.
    const bool fromSnapshot = isSnapShotRestoreRunning;
    endOfRestore();
    mTotalFileCount = end.counts.considered.value_or(0);
    const QString &error = end.reason;
    // A reason of six characters or more is quoted: "Disk full" gives "Reason: Disk full." in the
    // text, while a shorter one gives the general sentence. The text goes to the trace, for
    // failures that have no window of their own.
    const QString m = error.size() < 6 ? QStringLiteral("Unable to continue operation.")
                                       : QStringLiteral("\nUnable to continue the operation. \nReason: %1.").arg(error);
    const FailureKind kind = olderRestoreFailureKind(info, error);
    const bool device = kind == FailureKind::DeviceMissing || kind == FailureKind::DeviceDeleted;
    const bool key = kind == FailureKind::EncryptionVerification;
    if (ownRun()) {
        if (device)
            checkForDevicesAndShowAdoptWindow(false);
        else if (key)
            mHooks->showEncryptionVerificationFailed();
        else
            trace(QStringLiteral("Restore operationDidFailWithError==%1").arg(m));
        // The snapshot's device or key is in question: back to the
        // device as it is now.
        if ((device || key) && fromSnapshot)
            backButtonAction();
    }
}

void RemoteViewController::updateBackupRestoreScreenTime()
{
    // Neither stopProcess nor endOfRestore stops the timer; both clear isRestoreRunning, and the
    // next tick finds that and stops it here.
    if (!isRestoreRunning) {
        mElapsedTimer.stop();
        return;
    }
    // The interval is in milliseconds, so the 1000 set in didreceiveProgressMessage adds 1 a tick.
    // An interval below 1000 would add 0, as the division drops the remainder.
    mTimeElapsedSeconds += mElapsedTimer.interval() / 1000;
    const qint64 t = mTimeElapsedSeconds;
    // Splits the seconds into hours, minutes and seconds: 3725 gives 1, 2 and 5. Hours are not
    // wrapped at 24.
    mProgress.setElapsedTime(HVUtility::timeDisplayFormatHour(t / 3600, (t / 60) % 60, t % 60));
    emit changed();
}

// ---- Panel actions -----------------------------------------------------------------------------------

// The running restore's pause or resume from its panel. A restore the
// daemon runs is a core operation, whoever started it (this tab, the
// monitor, a schedule): the pause goes to it as the stop does, since the
// older job path holds no restore it could pause.
void RemoteViewController::pauseProcess()
{
    trace(QStringLiteral("Pause restore process %1").arg(mHooks->userName()));
    // A restore the app runs itself is paused directly and the panel turned over here. Otherwise
    // the request goes to the daemon as operation 1; resumeProcess sends 2 and stopProcess 3.
    if (mAppRestore && mAppRestore->running()) {
        mAppRestore->pause(true);
        mProgress.ongoingpause(true);
        return;
    }
    sendOperationToDaemonWithDetails(QVariantMap(), 1);
}

void RemoteViewController::resumeProcess()
{
    trace(QStringLiteral("Resume restore process %1").arg(mHooks->userName()));
    if (mAppRestore && mAppRestore->running()) {
        mAppRestore->pause(false);
        mProgress.ongoingpause(false);
        return;
    }
    sendOperationToDaemonWithDetails(QVariantMap(), 2);
}

void RemoteViewController::stopProcess()
{
    // With no restore marked as running there is nothing to stop, except on a thin client, where
    // the request is sent all the same.
    if (!isRestoreRunning && !HVUtility::isThinClient())
        return;
    trace(QStringLiteral("Stop restore process %1").arg(mHooks->userName()));
    mProgress.setProgressStatus(QStringLiteral("Stopping restore operation..."));
    // Cleared at once, without waiting for the completion. mProgressShown is left as it is, so the
    // panel stays until the end of the run is reported.
    isRestoreRunning = false;
    if (mAppRestore && mAppRestore->running()) {
        mAppRestore->cancel();
        emit changed();
        return;
    }
    sendOperationToDaemonWithDetails(QVariantMap(), 3);
    emit changed();
}

// Switches between the full panel and the mini display. Hiding the panel brings up the mini
// display while a restore runs and hides both when none does; showing the panel leaves the mini
// display's state as it was.
void RemoteViewController::toggleProgressView(bool hidden)
{
    if (hidden) {
        mProgressShown = false;
        mMiniHidden = !isRestoreRunning;
    } else {
        mProgressShown = true;
    }
    emit changed();
}

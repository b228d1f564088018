// The online pane's older job-progress records: a run another client started,
// its data, retries; and the one handling of a run's end, whichever path
// ran it (success, failure, stop, over quota).
#include "BackupViewController.h"
#include "BackupBandwidth.h"
#include "AppTransferRun.h"
#include "AppTransferSessionLog.h"
#include "QuotaRecord.h"

#include "ArchiveCleanupFlow.h"

#include "CoreOperationRouter.h"
#include "FileSystemController.h"
#include "SessionJobs.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/AlertAsker.h"
#include "registries/FileCodes.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"

#include <QDesktopServices>
#include <QDir>
#include <QPointer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <cmath>

#include "BackupViewControllerPrivate.h"

using namespace BackupViewControllerPrivate;

// ---- The older job-progress records -------------------------------------------------

void BackupViewController::prepareForOtherClient(bool showPercentage)
{
    // The flag is cleared further down, so the pane is prepared once, on the first record of a run
    // it did not start, and later calls do nothing. endOfBackup relies on this guard, since it
    // calls without testing the flag itself.
    if (!mOtherClient)
        return;
    mProgress.setHiddenPauseButton(false);
    mMiniText = QStringLiteral("0 %");
    mMiniHidden = false;
    mProgress.onOperationStart();
    mBackupNowEnabled = false;
    mProgress.setMessage(QString());
    mOtherClient = false;
    mCircularVisible = true;
    // applyProgressDetails drops every percentage while this is false, so the mini text set above
    // stays at "0 %" until a later step turns the flag on.
    shouldDisplayBackupPercentage = showPercentage;
    ++mPreparedCount;
}

void BackupViewController::operationDidStart(const QVariantMap &)
{
    // resetViewPreBackup has the same guard, but the toggle below has none: without this return a
    // repeated start would toggle the panel of a run already shown.
    if (mBackupRunning)
        return;
    // As for the new flow's start, except that the pane shows the list
    // again with the circular progress and the tab list's mini progress.
    resetViewPreBackup();
    // Has to follow the reset, which hides the mini progress when sidebar row 0 is selected.
    mMiniHidden = false;
    mProgress.toggle();
    mCircularVisible = true;
    emit changed();
}

void BackupViewController::backupsetSizeCalculationDidFinishSuccessfully()
{
    if (mOtherClient) {
        prepareForOtherClient(false);
        mProgress.startIndeterminateProgressIndicator();
        isProgressAnimating = true;
    }
    mProgress.setMessage(QString());
    // Set after the preparation above, which would put it back to false. It applies to a run of
    // either origin, and from here percentages reach the pane.
    shouldDisplayBackupPercentage = true;
    mProgress.setProgressStatus(QStringLiteral("Backup progress"));
    emit changed();
}

void BackupViewController::operationDidReceiveData(const OlderFileProgress &progress)
{
    if (mOtherClient) {
        // These steps depend on mOtherClient still being set; prepareForOtherClient clears it, so
        // the next record skips the whole block.
        setBackupRunning(true);
        isBackupRunningChkForRefreshGuide = true;
        prepareForOtherClient(progress.showPercentage);
        if (progress.showPercentage) {
            mProgress.stopIndeterminateProgressIndicator();
        } else {
            mProgress.startIndeterminateProgressIndicator();
            isProgressAnimating = true;
        }
    }
    mProgress.setHiddenStopButton(false);
    mProgress.setHiddenPauseButton(false);
    // A record can only turn the pause on here. One that isn't paused leaves isPaused as it was.
    if (progress.paused) {
        isPaused = true;
        mProgress.ongoingpause(true);
    }
    if (mBackupRunning)
        showRunningStatus();
    if (isProgressAnimating) {
        isProgressAnimating = false;
        mProgress.stopIndeterminateProgressIndicator();
    }
    mBackupNowEnabled = false;
    setBackupRunning(true);
    isBackupRunningChkForRefreshGuide = true;
    // Comes last because the preparation above resets the mini text to "0 %", which would
    // overwrite the figures of this very record.
    applyProgressDetails(progress.details);
    emit changed();
}

void BackupViewController::operationStartedRetrying(const QVariantMap &)
{
    if (mOtherClient) {
        prepareForOtherClient(false);
        mProgress.startIndeterminateProgressIndicator();
        isProgressAnimating = true;
    }
    mProgress.setFilePath(QStringLiteral("Retrying..."));
    emit changed();
}

void BackupViewController::endOfBackup(bool prepare)
{
    // When the end is the first thing heard of another client's run, the pane is first set up as
    // for a run and then taken back to idle. For a run already shown this does nothing.
    if (prepare)
        prepareForOtherClient(true);
    setBackupRunning(false);
    isNetworkDriveBackup = false;
    returnToIdleLayout();
}

// ---- A run's end ----------------------------------------------------------------------

void BackupViewController::runEnded(const RunOutcome &outcome)
{
    // Core runs have one handler for every status. The older path is split by status, with over
    // quota taken out of the failures because it gets an alert in place of a summary.
    if (outcome.path == RunPath::Core) {
        coreRunEnded(outcome);
        return;
    }
    switch (outcome.status) {
    case RunStatus::Success:
        olderRunSucceeded(outcome);
        break;
    case RunStatus::Cancelled:
        olderRunCancelled(outcome);
        break;
    case RunStatus::Failure:
        if (outcome.failureKind == FailureKind::QuotaExceeded)
            olderRunOverQuota(outcome);
        else
            olderRunFailed(outcome);
        break;
    }
}

void BackupViewController::olderRunSucceeded(const RunOutcome &outcome)
{
    endOfBackup(true);
    mProgress.setProgressStatus(QStringLiteral("Backup completed successfully"));
    mHooks->setBackupOrDeleteInProgress(false);
    HVBackupProgressLogger::progressLogger()->logHavrelSession(QStringLiteral("Backed up successfully"), true);
    // The flag silences one run: it is put back to true here, so the next run shows its summary
    // again. The layout and job state were already reset above.
    if (!mInteractiveOperation) {
        mInteractiveOperation = true;
        emit changed();
        return;
    }
    // A missing count is taken as zero, so the refresh guide is asked for only when at least one
    // file was backed up.
    if (outcome.counts.succeeded.value_or(0) != 0) {
        mHooks->setDisplayRefreshGuide(true);
        isBackupRunningChkForRefreshGuide = false;
    }
    if (outcome.profile == mHooks->loggedInProfileName() && !outcome.summary.remoteStart)
        displayBackupSummary(outcome, QString());
    emit changed();
}

void BackupViewController::olderRunFailed(const RunOutcome &outcome)
{
    endOfBackup(false);
    mHooks->setBackupOrDeleteInProgress(false);
    if (!mInteractiveOperation) {
        mInteractiveOperation = true;
        emit changed();
        return;
    }
    // The total comes from progress records that name a file. A run that failed before such a
    // record still has zero, and the count of files considered stands in for it.
    if (mTotalFileCount == 0)
        mTotalFileCount = outcome.counts.considered.value_or(0);
    // Some failure texts carry the summary's own lead-in already: it is
    // said once.
    QString why = outcome.reason.trimmed();
    // The leads are cut in this order, with a trim after each. "Unable to continue the operation.
    // Reason: Disk full." becomes "Reason: Disk full.", then "Disk full."; the full stop is
    // dropped below because the summary's format adds its own.
    for (const QString &lead : {QStringLiteral("Unable to continue the operation."), QStringLiteral("Reason :"),
                                QStringLiteral("Reason:")})
        if (why.startsWith(lead))
            why = why.mid(lead.size()).trimmed();
    if (why.endsWith(u'.'))
        why.chop(1);
    // The length is measured on the reason as received, not on the shortened text. A reason of
    // five characters or fewer, such as "Disk", gives a null text and the summary carries no
    // reason.
    const QString reason = outcome.reason.size() >= 6
                               ? QStringLiteral("\nUnable to continue the operation. \nReason: %1.").arg(why)
                               : QString();
    // The profile that owns the job is the console user.
    const bool owner = outcome.profile == mHooks->consoleUserName() && !outcome.summary.remoteStart;
    // The lambda holds references to a parameter and a local. That works because runFailed calls
    // it before returning; keeping it for later would leave them dangling.
    runFailed(outcome, owner, [this, &outcome, &reason] { displayBackupSummary(outcome, reason); });
    emit changed();
}

void BackupViewController::olderRunCancelled(const RunOutcome &outcome)
{
    endOfBackup(true);
    if (!mInteractiveOperation) {
        mInteractiveOperation = true;
        emit changed();
        return;
    }
    if (outcome.profile == mHooks->loggedInProfileName() && !outcome.summary.remoteStart)
        displayBackupSummary(outcome, QStringLiteral("\nUnable to continue the operation. \nReason: %1")
                                          .arg(OlderProgressRecord::cancelReasonShown(outcome.reason)));
    emit changed();
}

void BackupViewController::olderRunOverQuota(const RunOutcome &outcome)
{
    endOfBackup(false);
    // A timer's run over quota offers no upgrade.
    runFailed(outcome, !outcome.summary.timerRun, {});
    mInteractiveOperation = true;
    emit changed();
}

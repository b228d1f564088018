// The online pane's older job-progress records: a run another client started,
// its data, retries, its end (success, failure, stop, over quota) and the
// backup summary they show.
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
    shouldDisplayBackupPercentage = showPercentage;
    ++mPreparedCount;
}

void BackupViewController::operationDidStart(const QVariantMap &)
{
    if (mBackupRunning)
        return;
    // As for the new flow's start, except that the pane shows the list
    // again with the circular progress and the tab list's mini progress.
    resetViewPreBackup();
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
    shouldDisplayBackupPercentage = true;
    mProgress.setProgressStatus(QStringLiteral("Backup progress"));
    emit changed();
}

void BackupViewController::operationDidReceiveData(const OlderFileProgress &progress)
{
    if (mOtherClient) {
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
    if (prepare)
        prepareForOtherClient(true);
    setBackupRunning(false);
    isNetworkDriveBackup = false;
    returnToIdleLayout();
}

// The four end callbacks each take the decoded end of an older job.
void BackupViewController::operationDidFinishSuccessfully(const OlderProgressRecord &end)
{
    if (end.end)
        olderRunEnded(*end.end, end.summary);
}

void BackupViewController::operationDidFailwithObject(const OlderProgressRecord &end)
{
    if (end.end)
        olderRunEnded(*end.end, end.summary);
}

void BackupViewController::operationDidCancel(const OlderProgressRecord &end)
{
    if (end.end)
        olderRunEnded(*end.end, end.summary);
}

void BackupViewController::operationDidFailWithOverQuota(const OlderProgressRecord &end)
{
    if (end.end)
        olderRunEnded(*end.end, end.summary);
}

void BackupViewController::olderRunEnded(const RunOutcome &outcome, const OlderRunSummary &summary)
{
    switch (outcome.status) {
    case RunStatus::Success:
        olderRunSucceeded(summary);
        break;
    case RunStatus::Cancelled:
        olderRunCancelled(summary, outcome.reason);
        break;
    case RunStatus::Failure:
        if (outcome.failureKind == FailureKind::QuotaExceeded)
            olderRunOverQuota(outcome, summary);
        else
            olderRunFailed(outcome, summary);
        break;
    }
}

void BackupViewController::olderRunSucceeded(const OlderRunSummary &summary)
{
    endOfBackup(true);
    mProgress.setProgressStatus(QStringLiteral("Backup completed successfully"));
    mHooks->setBackupOrDeleteInProgress(false);
    HVBackupProgressLogger::progressLogger()->logHavrelSession(QStringLiteral("Backed up successfully"), true);
    if (!mInteractiveOperation) {
        mInteractiveOperation = true;
        emit changed();
        return;
    }
    if (summary.backedUp != 0) {
        mHooks->setDisplayRefreshGuide(true);
        isBackupRunningChkForRefreshGuide = false;
    }
    if (summary.profile == mHooks->loggedInProfileName() && !summary.remoteStart)
        displayBackupSummary(summary, QString());
    emit changed();
}

void BackupViewController::olderRunFailed(const RunOutcome &outcome, const OlderRunSummary &summary)
{
    endOfBackup(false);
    mHooks->setBackupOrDeleteInProgress(false);
    if (!mInteractiveOperation) {
        mInteractiveOperation = true;
        emit changed();
        return;
    }
    if (mTotalFileCount == 0)
        mTotalFileCount = outcome.counts.considered.value_or(0);
    // Some failure texts carry the summary's own lead-in already: it is
    // said once.
    QString why = outcome.reason.trimmed();
    for (const QString &lead : {QStringLiteral("Unable to continue the operation."), QStringLiteral("Reason :"),
                                QStringLiteral("Reason:")})
        if (why.startsWith(lead))
            why = why.mid(lead.size()).trimmed();
    if (why.endsWith(u'.'))
        why.chop(1);
    const QString reason = outcome.reason.size() >= 6
                               ? QStringLiteral("\nUnable to continue the operation. \nReason: %1.").arg(why)
                               : QString();
    // The profile that owns the job is the console user.
    const bool owner = summary.profile == mHooks->consoleUserName() && !summary.remoteStart;
    runFailed(outcome, owner, [this, &summary, &reason] { displayBackupSummary(summary, reason); });
    emit changed();
}

void BackupViewController::olderRunCancelled(const OlderRunSummary &summary, const QString &reason)
{
    endOfBackup(true);
    if (!mInteractiveOperation) {
        mInteractiveOperation = true;
        emit changed();
        return;
    }
    if (summary.profile == mHooks->loggedInProfileName() && !summary.remoteStart)
        displayBackupSummary(summary,
                             QStringLiteral("\nUnable to continue the operation. \nReason: %1").arg(OlderProgressRecord::cancelReasonShown(reason)));
    emit changed();
}

void BackupViewController::olderRunOverQuota(const RunOutcome &outcome, const OlderRunSummary &summary)
{
    endOfBackup(false);
    // A timer's run over quota offers no upgrade.
    runFailed(outcome, !summary.timerRun, {});
    mInteractiveOperation = true;
    emit changed();
}

void BackupViewController::displayBackupSummary(const OlderRunSummary &r, const QString &reason)
{
    if (isBackupSetChange) {
        isBackupSetChange = false;
        return;
    }
    const bool dedupOn = mHooks->isDedupServer() && mHooks->isDedupMode();
    QString t = QStringLiteral("Start Time: %1 \n").arg(r.startTime.toUpper());
    t += QStringLiteral("End  Time: %1 \n").arg(HVUtility::getSessionLogTime().toUpper());
    t += QStringLiteral("Files considered for backup: %1 \n").arg(r.considered);
    t += (r.alreadyPresent != 0 && !dedupOn ? QStringLiteral("Files already present* in your account: %1 \n")
                                            : QStringLiteral("Files already present in your account: %1 \n"))
             .arg(r.alreadyPresent);
    t += QStringLiteral("Files backed up now: %1, Size: %2 ")
             .arg(r.backedUp)
             .arg(HVUtility::formatedFileSizeAsString(r.backedUpBytes));
    t += QStringLiteral("\n");
    if (r.failed != 0)
        t += QStringLiteral("Files failed to backup: %1").arg(r.failed);
    if (!mHooks->isDedupServer() && r.alreadyPresent > 0)
        t += QStringLiteral("\n\n* If files are in Trash, they may be restored directly to the account if the files match "
                            "your backup set items during backup. These files will be included in the 'Files already "
                            "present' count.\n");
    t += reason;
    showSummary(t, 0);
}

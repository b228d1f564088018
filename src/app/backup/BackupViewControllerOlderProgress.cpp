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

void BackupViewController::operationDidReceiveData(const QVariantMap &given)
{
    QVariantMap record = given;
    if (mOtherClient) {
        setBackupRunning(true);
        isBackupRunningChkForRefreshGuide = true;
        const bool show = record.contains(QStringLiteral("showPercentage"));
        prepareForOtherClient(show);
        if (show) {
            mProgress.stopIndeterminateProgressIndicator();
        } else {
            mProgress.startIndeterminateProgressIndicator();
            isProgressAnimating = true;
        }
    }
    mProgress.setHiddenStopButton(false);
    mProgress.setHiddenPauseButton(false);
    if (record.contains(QStringLiteral("Pause"))) {
        isPaused = true;
        mProgress.ongoingpause(true);
        record.remove(QStringLiteral("Pause"));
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
    if (!record.isEmpty())
        applyProgressDetails(record);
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

void BackupViewController::endOfBackup(const QVariantMap &, bool prepare)
{
    if (prepare)
        prepareForOtherClient(true);
    setBackupRunning(false);
    isNetworkDriveBackup = false;
    returnToIdleLayout();
}

void BackupViewController::operationDidFinishSuccessfully(const QVariantMap &record)
{
    olderRunEnded(*RunOutcome::fromOlderEnd(QStringLiteral("Success"), record), record);
}

void BackupViewController::operationDidFailwithObject(const QVariantMap &record)
{
    olderRunEnded(*RunOutcome::fromOlderEnd(QStringLiteral("FailWithError"), record), record);
}

void BackupViewController::operationDidCancel(const QVariantMap &record)
{
    olderRunEnded(*RunOutcome::fromOlderEnd(QStringLiteral("Cancel"), record), record);
}

void BackupViewController::operationDidFailWithOverQuota(const QVariantMap &record)
{
    olderRunEnded(*RunOutcome::fromOlderEnd(QStringLiteral("FailWithOverQuota"), record), record);
}

void BackupViewController::olderRunEnded(const RunOutcome &outcome, const QVariantMap &record)
{
    switch (outcome.status) {
    case RunStatus::Success:
        olderRunSucceeded(record);
        break;
    case RunStatus::Cancelled:
        olderRunCancelled(record);
        break;
    case RunStatus::Failure:
        if (outcome.failureKind == RunFailureKind::QuotaExceeded)
            olderRunOverQuota(outcome, record);
        else
            olderRunFailed(outcome, record);
        break;
    }
}

void BackupViewController::olderRunSucceeded(const QVariantMap &record)
{
    endOfBackup(record, true);
    mProgress.setProgressStatus(QStringLiteral("Backup completed successfully"));
    mHooks->setBackupOrDeleteInProgress(false);
    HVBackupProgressLogger::progressLogger()->logHavrelSession(QStringLiteral("Backed up successfully"), true);
    if (!mInteractiveOperation) {
        mInteractiveOperation = true;
        emit changed();
        return;
    }
    if (record.value(QStringLiteral("succesFileCount")).toLongLong() != 0) {
        mHooks->setDisplayRefreshGuide(true);
        isBackupRunningChkForRefreshGuide = false;
    }
    if (record.value(QStringLiteral("Profile")).toString() == mHooks->loggedInProfileName() &&
        !record.value(QStringLiteral("isRemoteStart")).toBool())
        displayBackupSummary(record, QString());
    emit changed();
}

void BackupViewController::olderRunFailed(const RunOutcome &outcome, const QVariantMap &record)
{
    endOfBackup(record, false);
    mHooks->setBackupOrDeleteInProgress(false);
    if (!mInteractiveOperation) {
        mInteractiveOperation = true;
        emit changed();
        return;
    }
    if (mTotalFileCount == 0)
        mTotalFileCount = outcome.counts.considered.value_or(0);
    const QString reason = outcome.reason.size() >= 6
                               ? QStringLiteral("\nUnable to continue the operation. \nReason: %1.").arg(outcome.reason)
                               : QString();
    // The profile that owns the job is the console user.
    const bool owner = record.value(QStringLiteral("Profile")).toString() == mHooks->consoleUserName() &&
                       !record.value(QStringLiteral("isRemoteStart")).toBool();
    runFailed(outcome, owner, [this, &record, &reason] { displayBackupSummary(record, reason); });
    emit changed();
}

void BackupViewController::olderRunCancelled(const QVariantMap &record)
{
    endOfBackup(record, true);
    if (!mInteractiveOperation) {
        mInteractiveOperation = true;
        emit changed();
        return;
    }
    if (record.value(QStringLiteral("Profile")).toString() == mHooks->loggedInProfileName() &&
        !record.value(QStringLiteral("isRemoteStart")).toBool())
        displayBackupSummary(record,
                             QStringLiteral("\nUnable to continue the operation. \nReason: Backup operation cancelled by the user."));
    emit changed();
}

void BackupViewController::olderRunOverQuota(const RunOutcome &outcome, const QVariantMap &record)
{
    endOfBackup(record, false);
    // A timer's run over quota offers no upgrade.
    runFailed(outcome, !record.contains(QStringLiteral("isTimerBackup")), {});
    mInteractiveOperation = true;
    emit changed();
}

void BackupViewController::displayBackupSummary(const QVariantMap &r, const QString &reason)
{
    if (isBackupSetChange) {
        isBackupSetChange = false;
        return;
    }
    const auto count = [&](const char *key) { return r.value(QLatin1String(key)).toLongLong(); };
    const bool dedupOn = mHooks->isDedupServer() && mHooks->isDedupMode();
    QString t = QStringLiteral("Start Time: %1 \n").arg(r.value(QStringLiteral("StartTime")).toString().toUpper());
    t += QStringLiteral("End  Time: %1 \n").arg(HVUtility::getSessionLogTime().toUpper());
    t += QStringLiteral("Files considered for backup: %1 \n").arg(count("filesConsideredForBackup"));
    t += (count("incSuccessFileCount") != 0 && !dedupOn ? QStringLiteral("Files already present* in your account: %1 \n")
                                                        : QStringLiteral("Files already present in your account: %1 \n"))
             .arg(count("incSuccessFileCount"));
    t += QStringLiteral("Files backed up now: %1, Size: %2 ")
             .arg(count("succesFileCount"))
             .arg(HVUtility::formatedFileSizeAsString(count("TotalBackedupSize")));
    t += QStringLiteral("\n");
    if (count("failureFileCount") != 0)
        t += QStringLiteral("Files failed to backup: %1").arg(count("failureFileCount"));
    if (!mHooks->isDedupServer() && count("incSuccessFileCount") > 0)
        t += QStringLiteral("\n\n* If files are in Trash, they may be restored directly to the account if the files match "
                            "your backup set items during backup. These files will be included in the 'Files already "
                            "present' count.\n");
    t += reason;
    showSummary(t, 0);
}

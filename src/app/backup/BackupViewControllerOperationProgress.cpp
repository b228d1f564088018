// The online pane's progress of the core operation flow: the view reset
// before and after a run, the progress data, the completion (success, stop,
// failure, over quota) and the summary.
#include "BackupViewController.h"
#include "BackupBandwidth.h"
#include "AppTransferRun.h"
#include "AppTransferSessionLog.h"
#include "QuotaRecord.h"
#include "RunProblemFiles.h"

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

// ---- Progress of the new operation flow -------------------------------------------

void BackupViewController::didReceiveOperationProgress(const OperationProgressMessage &message)
{
    // The start, progress, retry and pause handlers below don't announce their changes, so the
    // signal is sent here once the message has been handled.
    switchOnProgressType(message);
    emit changed();
}

void BackupViewController::operationReceivedProgress(const OperationProgressMessage &message)
{
    // Data arriving after a stop is dropped. Handling it would mark the backup as running again
    // and bring back the stop and pause buttons.
    if (!mProgress.isStopped())
        operationReceivedProgressDataWithData(message);
}

void BackupViewController::operationRetryStarted(const OperationProgressMessage &)
{
    mProgress.setFilePath(QStringLiteral("Retrying..."));
}

void BackupViewController::operationPauseChanged(bool paused)
{
    // Takes the state in both directions, unlike the progress data, which can only turn a pause
    // on.
    isPaused = paused;
    mProgress.ongoingpause(isPaused);
    showRunningStatus();
}

void BackupViewController::resetViewPreBackup()
{
    // Several messages can lead here for the same run. Once it is marked running, a further call
    // leaves its percentages and indicator alone, and also leaves mOtherClient as it was, so
    // callers that need it cleared do so themselves.
    if (mBackupRunning)
        return;
    ++mPreparedCount;
    mBackupNowEnabled = false;
    setBackupRunning(true);
    isBackupRunningChkForRefreshGuide = true;
    mOtherClient = false;
    // Percentages are held back until the enumeration is complete; operationEnumCompleted turns
    // them on.
    shouldDisplayBackupPercentage = false;
    mMiniText = QStringLiteral("0 %");
    mMiniHidden = mHooks->selectedSidebarRow() == 0;
    isCustomBtnTap = true;
    mProgressShown = true;
    mProgress.startIndeterminateProgressIndicator();
    // Tells the first data record that an indicator is turning and has to be stopped.
    isProgressAnimating = true;
    mProgress.onOperationStart();
    mProgress.setHiddenStopButton(false);
    // Reads the start type of the current run, so operationStarted stores it before calling the
    // reset.
    if (operationStartType == CoreOperationStartType::ScheduleStartType)
        emit scheduledRunShown();
    // The throttle in force for the account, on the panel's control.
    const BackupBandwidth::Files bandwidth = BackupBandwidth::Files::standard();
    const QString user = mHooks->userName();
    mProgress.setBandwidthTrottle(BackupBandwidth::currentValue(bandwidth, user).toInt(),
                                  BackupBandwidth::currentKey(bandwidth, user));
    mCircularVisible = true;
}

void BackupViewController::resetViewPostBackup()
{
    mOtherClient = false;
    mBackupNowEnabled = true;
    mCircularVisible = false;
    mCircularPercent = 0;
    mProgressShown = false;
    mMiniHidden = true;
    mHooks->setBackupOrDeleteInProgress(false);
    // This is the value that stands: the button comes back only while the pane is not
    // disconnected.
    mBackupNowEnabled = !mHooks->isDisconnected();
    // A silent run is silent once; the next one is interactive unless it is marked otherwise.
    mInteractiveOperation = true;
    isNetworkDriveBackup = false;
}

void BackupViewController::operationStarted(const OperationProgressMessage &message)
{
    // Kept apart from isNetworkDriveBackup, which the reset after a run clears. This one lasts
    // until operationCompleted.
    if (isNetworkDriveBackup)
        isNetworkDriveBackupRunning = true;
    operationStartType = message.operationStartType;
    // Saved first, because the reset clears mOtherClient and the test below still needs to know
    // who started the run.
    const bool other = mOtherClient;
    resetViewPreBackup();
    // For a run joined after its enumeration, the reset has just turned percentages off, so they
    // are turned on again here without waiting for another message.
    if (other && message.enumCompleted) {
        shouldDisplayBackupPercentage = true;
        mProgress.setMessage(QString());
        mProgress.stopIndeterminateProgressIndicator();
    }
    // A window that comes in while the run is paused, before any file is
    // done, learns of the pause only here: it shows the run paused, with
    // the button that resumes it.
    if (message.pauseState) {
        isPaused = true;
        mProgress.setHiddenStopButton(false);
        mProgress.setHiddenPauseButton(false);
        mProgress.ongoingpause(true);
        showRunningStatus();
    }
    // The reset returns early when a run is already marked running and then leaves the flag set,
    // so it is cleared here in either case.
    mOtherClient = false;
}

void BackupViewController::operationEnumCompleted(const OperationProgressMessage &)
{
    if (mOtherClient)
        resetViewPreBackup();
    // Must follow the reset, which sets this to false.
    shouldDisplayBackupPercentage = true;
    mProgress.setMessage(QString());
    mProgress.setProgressStatus(QStringLiteral("Backup progress"));
}

void BackupViewController::operationReceivedProgressDataWithData(const OperationProgressMessage &d)
{
    // The first data seen of another client's run stands in for its start message. Whether
    // percentages may be shown then depends on the enumeration state the record carries, since the
    // reset has turned them off.
    if (mOtherClient) {
        resetViewPreBackup();
        if (d.enumCompleted) {
            shouldDisplayBackupPercentage = true;
            mProgress.setMessage(QString());
            mProgress.stopIndeterminateProgressIndicator();
        } else {
            shouldDisplayBackupPercentage = false;
            mProgress.startIndeterminateProgressIndicator();
            isProgressAnimating = true;
        }
        mOtherClient = false;
    }
    mProgress.setHiddenStopButton(false);
    mProgress.setHiddenPauseButton(false);
    if (d.pauseState) {
        isPaused = true;
        mProgress.ongoingpause(true);
    }
    if (mBackupRunning)
        showRunningStatus();
    if (isProgressAnimating) {
        isProgressAnimating = false;
        mProgress.stopIndeterminateProgressIndicator();
    }
    // While a network drive backup is chosen or running, the button is left as it is; for other
    // runs each data record disables it.
    if (!isNetworkDriveBackup && !isNetworkDriveBackupRunning)
        mBackupNowEnabled = false;
    setBackupRunning(true);
    isBackupRunningChkForRefreshGuide = true;
    applyProgressDetails(d.progressData.value_or(OperationProgressDetails()));
}

void BackupViewController::applyProgressDetails(const OperationProgressDetails &p)
{
    // A text the record lacks is null; an empty one was sent.
    if (!p.elapsedtime.isNull())
        mProgress.setElapsedTime(p.elapsedtime);
    if (!p.percentage.isNull() && shouldDisplayBackupPercentage) {
        // The fraction is cut off. "41.6" gives a circle of 41, while the panel and the mini text
        // show "41.6". "0.7" gives 0, so the circle and the panel keep their last value and only
        // the mini text changes, to "0.7 %". Text that is no number also counts as 0.
        const int value = int(p.percentage.toDouble());
        if (value > 0) {
            mCircularVisible = true;
            mCircularPercent = value;
            mProgress.setPercentage(p.percentage);
        }
        mMiniText = QStringLiteral("%1 %").arg(p.percentage);
        mProgress.setMessage(QString());
    }
    if (!p.dedupCompletedFiles.isNull())
        mProgress.setCompletedFiles(p.dedupCompletedFiles);
    if (!p.dedupRemainingFiles.isNull())
        mProgress.setRemaingFiles(p.dedupRemainingFiles);
    if (!p.estimatedTime.isNull())
        mProgress.setEstimatedTime(p.estimatedTime);
    if (!p.filename.isNull()) {
        mProgress.setFilePath(ProgressViewController::fileLine(p.tansferMode, p.filename, p.filesize));
        // Updated only along with a file name. A record that names a file but has no total sets
        // this to zero, and olderRunFailed then falls back on the count of files considered.
        mTotalFileCount = qint64(p.totalFileCount.value_or(0));
    }
    if (!p.transferSpeed.isNull())
        mProgress.setSpeedtext(p.transferSpeed);
}

void BackupViewController::operationCompleted(const OperationProgressMessage &message)
{
    trace(QStringLiteral("received online backup completion with data %1").arg(message.compactText()));
    isNetworkDriveBackupRunning = false;
    // The completion's outcome is read once, here: the end's handling and
    // its summary read the record.
    if (const std::optional<RunOutcome> outcome = RunOutcome::fromCompletion(message)) {
        // A set changed under the run: it starts again without a summary.
        if (outcome->status == RunStatus::Cancelled)
            isBackupSetChange = outcome->summary.backupSetChange;
        // Called after isBackupSetChange is stored, so the end's handling sees the value of this
        // run. The steps after this block also run when no outcome could be read.
        runEnded(*outcome);
    } else {
        trace(QStringLiteral("ProgressIssue Couldn't recognize completionCode -1 %1").arg(message.compactText()));
    }
    mHooks->refreshRestoreOnlineView();
    mHooks->removeJob(CoreOperationRouter::operationName(message.operationDetailedType));
    // Needed for core runs, as resetViewPostBackup does not clear the running state. The older
    // path has already done so in endOfBackup.
    setBackupRunning(false);
}

void BackupViewController::coreRunEnded(const RunOutcome &outcome)
{
    // The pane is idle before any summary or alert appears, and both the success and failure
    // branches below count on that.
    resetViewPostBackup();
    const auto summary = [this, &outcome] {
        // A summary needs both the logged-in profile's run and a completion that asks for one. For
        // a failure this is only the fallback, used when runFailed has no alert of its own to
        // show.
        if (outcome.profile == mHooks->loggedInProfileName() && outcome.summary.summaryWanted)
            displaySummaryWithStatistics(outcome);
    };
    if (outcome.failed())
        // Whoever's run it was, a core failure is this window's to answer.
        runFailed(outcome, true, summary);
    else
        summary();
}

void BackupViewController::runFailed(const RunOutcome &outcome, bool answered, const std::function<void()> &showSummary)
{
    // Done before the test of answered, so a cancelled account is noted even when this window
    // shows nothing for the run.
    if (outcome.failureKind == FailureKind::AccountCancelled)
        mHooks->updateUserInfoWithAccountStatus(QStringLiteral("C"));
    if (!answered)
        return;
    // The cancellation has been dealt with above, so the reason is read again for a second cause,
    // and that one picks the case below.
    const FailureKind kind = outcome.failureKind == FailureKind::AccountCancelled
                                    ? RunOutcome::failureKindBesidesCancel(outcome.reason)
                                    : outcome.failureKind;
    switch (kind) {
    // The cases that return replace the summary with their own window or alert; those that break
    // go on to it.
    case FailureKind::DeviceMissing:
        mHooks->checkForDevicesAndShowAdoptWindow(false);
        return;
    case FailureKind::EncryptionVerification:
        mHooks->showEncryptionVerificationFailed();
        return;
    case FailureKind::QuotaExceeded:
        // A continuous-protection run over quota ends quietly with its
        // summary: the user did not ask for it, so no upgrade is offered.
        if (outcome.path != RunPath::Core || operationStartType != CoreOperationStartType::CDPDedupStartType) {
            showQuotaExceedFailureForBackup();
            return;
        }
        break;
    case FailureKind::None:
    case FailureKind::Other:
    case FailureKind::AccountCancelled:
    case FailureKind::DestinationEjected:
    // A run's end names a deleted device a missing one; the others are the
    // service's answers to a request, not a run's end.
    case FailureKind::DeviceDeleted:
    case FailureKind::KeyTooShort:
    case FailureKind::AccountMaintenance:
    case FailureKind::UnauthorizedUser:
    case FailureKind::ProtocolMismatch:
        break;
    }
    // The over-quota end of an older run passes an empty function, and calling one throws
    // std::bad_function_call.
    if (showSummary)
        showSummary();
}

void BackupViewController::showQuotaExceedFailureForBackup()
{
    ask(kQuotaText, QStringLiteral("Quota Exceeded"), QStringLiteral("Upgrade"), QStringLiteral("Continue"), [this](int answer) {
        // An answer of 1 starts the upgrade; with any other the alert has no further effect.
        if (answer == 1)
            mHooks->upgrade();
    });
}

// SolvaneMonitorController: the running scheduled job (progress window,
// pause and resume, stop, backup now).
#include "monitor/SolvaneMonitorController.h"
#include "protocol/ChannelRefusal.h"

#include "channel/BandwidthChangeRequest.h"
#include "channel/DaemonChannel.h"
#include "channel/ScheduledJobRequest.h"
#include "channel/ShowProgressRequest.h"
#include "monitor/MonitorFileRegistry.h"
#include "protocol/MonitorRequestMessages.h"
#include "utility/AlertAsker.h"
#include "usersettings/BandwidthSettings.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "usersettings/SettingsFiles.h"
#include "user/User.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

namespace monitor {

namespace {
QString appFullName() { return HVLocalizedString(QStringLiteral("ApplicationFullName")); }
// The account's bandwidth entry of the daemon's preference file (root's,
// readable by everyone), and whether the computer counts as idle now.
QVariantMap throttleEntry(const QString &user)
{
    if (user.isEmpty())
        return {};
    return BandwidthSettings::entryOf(files::readDictionary(files::path(QStringLiteral("DeamonPreferencePath"))), user,
                                      User::sharedUser()->isVornUser());
}

bool computerIdle()
{
    const QString idle = files::path(QStringLiteral("SystemIdleStateFilePath"));
    return !idle.isEmpty() && QFileInfo::exists(idle);
}

// The administrator has locked the bandwidth settings of the account.
bool bandwidthLocked(const QString &user)
{
    if (user.isEmpty())
        return false;
    const QVariantMap locks = files::readDictionary(files::path(QStringLiteral("lockDetailsPath"), {user}));
    return SettingsFiles::boolValue(locks.value(QStringLiteral("chk_autopause")), false);
}
} // namespace

QString SolvaneMonitorController::pauseFilePath() const
{
    const QString user = mScheduler.currentscheduleuser();
    if (user.isEmpty())
        return QString(QLatin1String(""));
    // The folder where the daemon keeps the job's pause state.
    const QString folder = files::path(QStringLiteral("RootUserFolder"), {user});
    if (folder.isEmpty())
        return folder;
    return FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("PauseStateFilePath")), {folder});
}

void SolvaneMonitorController::setPauseState(bool paused)
{
    const QString path = pauseFilePath();
    if (path.isEmpty())
        return;
    if (!files::writeText(path, paused ? QStringLiteral("1") : QStringLiteral("0")))
        HVLogger::logMonitorTrace(QStringLiteral("Could not write %1").arg(path));
}

bool SolvaneMonitorController::sendDataToDaemonForCoreOperation(int actionType)
{
    using namespace ScheduledJobRequest;
    return sendData(frame(monitorProfileName(), mScheduler.currentscheduleuser(),
                          mScheduler.currentScheduleType() == ScheduleType::Restore ? Restore : OnlineBackup, actionType,
                          HVUtility::isDedupServer() ? 1 : 0));
}

// ---- Bandwidth ---------------------------------------------------------------------------

QString SolvaneMonitorController::getBandwidthThrottleVale() const
{
    return QString::number(BandwidthSettings::inForce(throttleEntry(mScheduler.currentscheduleuser()), computerIdle()).percent);
}

QString SolvaneMonitorController::getCurrentBandwidthThrottleValeKey() const
{
    return BandwidthSettings::inForce(throttleEntry(mScheduler.currentscheduleuser()), computerIdle()).key;
}

void SolvaneMonitorController::setBandwidthTrottle(int percent, const QString &key)
{
    mProgress.bandwidthPercent = qBound(0, percent, 100);
    mProgress.bandwidthKey = key;
    mProgress.autoPauseHintVisible = mProgress.bandwidthVisible
                                     && (key == QLatin1String("BandwidthThrottleForIdleKey")
                                         || key == QLatin1String("BandwidthThrottleAutoPauseKey"));
}

void SolvaneMonitorController::displayBandWidthThrottle(bool shown)
{
    mProgress.bandwidthVisible = shown;
    if (!shown) {
        mProgress.autoPauseHintVisible = false;
        return;
    }
    const QString user = mScheduler.currentscheduleuser();
    const BandwidthSettings::InForce now = BandwidthSettings::inForce(throttleEntry(user), computerIdle());
    setBandwidthTrottle(now.percent, now.key);
    mProgress.bandwidthEnabled = !bandwidthLocked(user);
}

void SolvaneMonitorController::scbandwidthThrottleVaclueChange(int percent)
{
    const QString user = mScheduler.currentscheduleuser();
    if (user.isEmpty() || !mProgress.bandwidthVisible || bandwidthLocked(user))
        return;
    // The daemon owns its preference file: it stores the new value as the
    // account's setting in force and has the running backup reread it.
    const QVariantMap stored = throttleEntry(user);
    const bool idle = computerIdle();
    bool differs = false;
    const BandwidthThrottleChangedMessage message = BandwidthChangeRequest::message(
        monitorProfileName(), user, stored, BandwidthSettings::withPercentInForce(stored, idle, percent), &differs);
    const BandwidthSettings::InForce before = BandwidthSettings::inForce(stored, idle);
    setBandwidthTrottle(percent, before.key);
    if (differs
        && !sendData(message.toFrame())) {
        // Not sent: the control goes back to what the backup still runs at.
        setBandwidthTrottle(before.percent, before.key);
        if (mAsker)
            mAsker->ask(QStringLiteral("The bandwidth could not be changed: the %1 service cannot be reached right now. "
                                       "Please try again in a moment.")
                            .arg(appFullName()),
                        appFullName(), HVLocalizedString(QStringLiteral("OK")));
    }
    changed();
}

// ---- Progress frames --------------------------------------------------------------------

void SolvaneMonitorController::didReceiveIPCMessageOperationForProgress(const OperationProgressMessage &m)
{
    if (trayBackupProgress(m)) {
        adjustMenu();
        return;
    }
    if (mScheduler.currentscheduleuser().isEmpty())
        mScheduler.isScheduleBackupInProgress();
    if (m.userName.isEmpty() || m.userName != mScheduler.currentscheduleuser())
        return;   // another account's job
    switchOnProgressType(m);
    changed();
    adjustMenu();
}

void SolvaneMonitorController::operationRetryStarted(const OperationProgressMessage &)
{
    mProgress.statusText = QStringLiteral("Retrying...");
}

void SolvaneMonitorController::operationPauseChanged(bool paused)
{
    if (paused)
        receivedPauseForScheduleOperationWithData();
    else
        resetViewAfterPauseForScheduleOperationWithData();
}

void SolvaneMonitorController::operationCompleted(const OperationProgressMessage &)
{
    resetSchedulerProgress();
}

namespace {
const QString kPausedText = QStringLiteral("Your scheduled job is paused.");
}

void SolvaneMonitorController::setStatusTextByType(const OperationProgressMessage &m)
{
    // Progress frames keep coming while the job is paused (elapsed time):
    // the window goes on saying it is paused until it resumes.
    if (mIsSchedulePaused) {
        mProgress.statusText = kPausedText;
        return;
    }
    mProgress.statusText = m.operationType == CoreOperationType::OnlineRestore ? QStringLiteral("Scheduled Restore progress")
                                                 : QStringLiteral("Scheduled Backup progress");
}

void SolvaneMonitorController::operationStarted(const OperationProgressMessage &m)
{
    mScheduler.isScheduleBackupInProgress();
    mMonitorLaunched = false;
    mScheduleBackupRunning = true;
    mIsProgressAnimating = true;
    mProgressStarted = false;
    setUIForScheduleProgressWithData(m);
}

void SolvaneMonitorController::setUIForScheduleProgressWithData(const OperationProgressMessage &m)
{
    const bool wasVisible = mProgress.visible;
    mProgress.levelVisible = false;
    reSetSchedulerProgressWindow();
    // A window the user has open stays open while the job starts over.
    mProgress.visible = wasVisible;
    mProgress.spinnerVisible = true;
    mIsProgressAnimating = true;
    mProgressStarted = false;
    mProgress.statusText.clear();
    const CoreOperationType type = m.operationType;
    mProgress.onlineGroupVisible = type == CoreOperationType::OnlineBackup;
    mProgress.pauseVisible = !CoreOperationRequest::isRestoreType(int(type));
    // Only an online backup's transfers follow the bandwidth setting.
    displayBandWidthThrottle(type == CoreOperationType::OnlineBackup);
    if (type != CoreOperationType::LocalRestore) {
        const QString where = type == CoreOperationType::LocalBackup ? QStringLiteral("local") : QStringLiteral("online");
        mProgress.title = FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("ScheduledBackupProgressString")),
                                                         {m.userName, where});
    }
    mRestore = type == CoreOperationType::OnlineRestore;
    // "showPercentage" and "percentage" are no entries the daemon's records
    // name: they come, if ever, among the further entries.
    const QVariantMap &other = m.otherOperationData;
    mProgressStarted = other.contains(QStringLiteral("showPercentage"));
    mProgress.levelVisible = mProgressStarted;
    mProgress.spinnerVisible = !mProgressStarted;
    if (other.contains(QStringLiteral("percentage")))
        setStatusTextByType(m);
    if (m.pauseState)
        receivedPauseForScheduleOperationWithData();
}

void SolvaneMonitorController::operationEnumCompleted(const OperationProgressMessage &m)
{
    mProgress.levelVisible = true;
    mProgress.spinnerVisible = false;
    mIsProgressAnimating = false;
    setStatusTextByType(m);
    mProgressStarted = true;
}

void SolvaneMonitorController::operationReceivedProgress(const OperationProgressMessage &m)
{
    if (mMonitorLaunched) {
        // The job began before this monitor saw it start.
        mMonitorLaunched = false;
        mScheduleBackupRunning = true;
        mIsProgressAnimating = true;
        mProgressStarted = false;
        setUIForScheduleProgressWithData(m);
    }
    if (mIsProgressAnimating) {
        mIsProgressAnimating = false;
        mProgress.levelVisible = true;
        mProgress.spinnerVisible = false;
        setStatusTextByType(m);
    }
    // A change made elsewhere (the settings, the computer going idle)
    // shows with the next progress.
    if (mProgress.bandwidthVisible)
        displayBandWidthThrottle(true);
    // A text the record lacks is null; an empty one was sent.
    const OperationProgressDetails p = m.progressData.value_or(OperationProgressDetails());
    if (!p.elapsedtime.isNull())
        mProgress.elapsedText = QStringLiteral("Elapsed Time: %1").arg(p.elapsedtime);
    setStatusTextByType(m);
    if (!p.percentage.isNull() && mProgressStarted) {
        const QString &percentage = p.percentage;
        mProgress.levelVisible = true;
        mProgress.level = qBound(0, int(percentage.toDouble()), 100);
        if (percentage.toDouble() > 0)
            mProgress.percentageText = QStringLiteral("%1 %").arg(percentage);
    }
    if (!p.transferSpeed.isNull())
        mProgress.speedText = p.transferSpeed;
    if (!p.estimatedTime.isNull())
        mProgress.estimatedText = QStringLiteral("Estimated Time: %1").arg(p.estimatedTime);
    if (!p.dedupRemainingFiles.isNull())
        mProgress.remainingFilesText = QStringLiteral("Remaining Files: %1").arg(p.dedupRemainingFiles);
    if (!p.dedupCompletedFiles.isNull())
        mProgress.completedFilesText = QStringLiteral("Completed Files: %1").arg(p.dedupCompletedFiles);
    if (!p.filename.isNull()) {
        QString mode = p.tansferMode;
        if (mode.toLower().contains(QLatin1String("sync")))
            mode.clear();
        mProgress.fileText = QStringLiteral("%1 %2  (%3)").arg(mode, p.filename, p.filesize).trimmed();
    }
}

void SolvaneMonitorController::receivedPauseForScheduleOperationWithData() { showPausedState(true); }

void SolvaneMonitorController::resetViewAfterPauseForScheduleOperationWithData() { showPausedState(false); }

void SolvaneMonitorController::showPausedState(bool paused)
{
    const QString &pausedText = kPausedText;
    mIsSchedulePaused = paused;
    mProgress.pauseTitle = paused ? QStringLiteral("Resume") : QStringLiteral("Pause");
    mProgress.pauseToolTip = paused ? QStringLiteral("Resume backup operation") : QStringLiteral("Pause backup operation");
    mMenu.setTitle(MenuTag::PauseResume,
                   paused ? QStringLiteral("Resume the scheduled job") : QStringLiteral("Pause the scheduled job"));
    if (paused)
        mProgress.statusText = pausedText;
    else if (mProgress.statusText == pausedText)
        mProgress.statusText = mRestore ? QStringLiteral("Scheduled Restore progress") : QStringLiteral("Scheduled Backup progress");
    setPauseState(paused);
    setStatusMenuIconForState(paused ? 2 : 0);
    mMenu.setToolTip(paused ? pausedText : QStringLiteral("Scheduled Backup is in progress."));
    files::writeText(files::path(QStringLiteral("SchedulerStatusInfoPath")), paused ? QStringLiteral("2") : QStringLiteral("1"));
}

void SolvaneMonitorController::resetSchedulerProgress()
{
    mRestore = false;
    resetViewAfterPauseForScheduleOperationWithData();
    setStatusMenuIconForState(0);
    mScheduleBackupRunning = false;
    // The job has ended: the tool tip no longer says it runs.
    refreshStatusToolTip();
    mProgress.visible = false;
    emit progressWindowRequested(false);
    mScheduler.setCurrentScheduleUser();
    mProgressStarted = false;
    reSetSchedulerProgressWindow();
}

void SolvaneMonitorController::runEndedBeforeControl(const UnmatchedControl &control)
{
    // The pause, resume or stop met no run: the run it was for is over (it
    // ended as the request went out), which is what a stop wanted and
    // leaves a pause or resume nothing to do. The controls go back to idle,
    // as at a run's end, without a word to the user; a run of the other
    // kind that this monitor follows is left as it is.
    const bool restore = CoreOperationRequest::isRestoreType(control.operationType);
    const bool followsIt = !mScheduleBackupRunning || restore == mRestore;
    HVLogger::logMonitorTrace(QStringLiteral("The daemon runs no %1 to %2%3")
                                  .arg(CoreOperationRequest::slotName(control.operationType),
                                       control.action == CoreOperationActionType::EPauseAction    ? QStringLiteral("pause")
                                       : control.action == CoreOperationActionType::EResumeAction ? QStringLiteral("resume")
                                                                                                  : QStringLiteral("stop"),
                                       followsIt ? QStringLiteral(": its controls are idle") : QString()));
    if (!followsIt)
        return;
    mIsOperationInProgress = false;
    mDaemonToolTip.clear();
    resetSchedulerProgress();
    adjustMenu();
}

void SolvaneMonitorController::reSetSchedulerProgressWindow()
{
    mProgress.visible = false;
    if (!mProgressStarted)
        mProgress.statusText = QStringLiteral("Preparing file list...");
    if (!mScheduleBackupRunning) {
        mProgress.speedText.clear();
        mProgress.estimatedText.clear();
        mProgress.fileText.clear();
        mProgress.percentageText.clear();
        mProgress.elapsedText = QStringLiteral("Elapsed Time: 00:00:00");
        mProgress.pauseVisible = false;
        mProgress.levelVisible = false;
        mProgress.level = 0;
    }
    mProgress.stopVisible = true;
    displayBandWidthThrottle(false);
    mProgress.remainingFilesText.clear();
    mProgress.completedFilesText.clear();
    changed();
}

void SolvaneMonitorController::pauseToResume()
{
    mProgress.pauseTitle = QStringLiteral("Resume");
    mIsSchedulePaused = true;
    changed();
}

void SolvaneMonitorController::resumeToPause()
{
    mProgress.pauseTitle = QStringLiteral("Pause");
    mIsSchedulePaused = false;
    changed();
}

// ---- Pause, resume, stop ------------------------------------------------------------------

void SolvaneMonitorController::pauseResume()
{
    const MenuItem *item = mMenu.item(MenuTag::PauseResume);
    SCpauseresume(item && item->title.toLower().contains(QLatin1String("pause")) ? 1 : 0);
}

void SolvaneMonitorController::SCpauseresume(int senderTag)
{
    const bool pause = senderTag == 1;
    // A request the daemon never gets changes nothing here either, and the
    // user hears why.
    if (!sendDataToDaemonForCoreOperation(pause ? 1 : 2)) {
        if (mAsker)
            mAsker->ask(pause ? QStringLiteral("The scheduled job could not be paused: the %1 service cannot be reached "
                                               "right now. Please try again in a moment.")
                                    .arg(appFullName())
                              : QStringLiteral("The scheduled job could not be resumed: the %1 service cannot be reached "
                                               "right now. Please try again in a moment.")
                                    .arg(appFullName()),
                        appFullName(), HVLocalizedString(QStringLiteral("OK")));
        return;
    }
    if (pause) {
        pauseToResume();
        receivedPauseForScheduleOperationWithData();
    } else {
        resumeToPause();
        resetViewAfterPauseForScheduleOperationWithData();
    }
    changed();
}

void SolvaneMonitorController::SCstop() { mScheduler.stopSchedulerSubmenu(); }

bool SolvaneMonitorController::isBackupInProgress() const
{
    const QVariantMap status =
        files::readDictionary(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::ApplicationStatusPath));
    const QString account = accountName();
    if (!account.isEmpty() && status.value(QStringLiteral("Interactive")).toString() == account)
        return true;
    const QString scheduled = status.value(QStringLiteral("Schedule")).toString();
    if (scheduled.isEmpty())
        return false;
    for (const SolvaneScheduleItem &item : mScheduler.solvaneSchedulerDetailsForAllUsers()) {
        const QString name = item.solvaneUserName();
        if (name.left(name.indexOf(QStringLiteral(": "))) == scheduled)
            return true;
    }
    return false;
}

QString SolvaneMonitorController::runningJobAccount() const
{
    if (const std::optional<SolvaneScheduleItem> running = mScheduler.getRunningSchedule()) {
        const QString name = running->solvaneUserName();
        if (!name.isEmpty())
            return name.left(name.indexOf(QStringLiteral(": ")));
    }
    const QString scheduled =
        files::readDictionary(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::ApplicationStatusPath))
            .value(QStringLiteral("Schedule"))
            .toString();
    return scheduled.isEmpty() ? accountName() : scheduled;
}

void SolvaneMonitorController::showOngoingProgress()
{
    const CurrentJobs jobs = files::currentJobs();
    const QString account = mUserDetails.value(QStringLiteral("Username")).toString();
    const bool running = isBackupInProgress() || isAnyOperationRunningForUser(accountName());
    if (running) {
        // The scheduler-progress flag: scheduled jobs' progress is shown
        // from now on, whichever daemon runs them.
        // The flag lies in the daemon's folder, which this user cannot
        // write: the daemon raises it for the running job's account, and
        // its answer says when it could not (didReceiveDaemonFrame).
        HVLogger::logMonitorTrace(QStringLiteral("Start of showProgress: In MonitorController"));
        SchedulerProgressFlagMessage request;
        request.profileName = monitorProfileName();
        request.solvaneUserName = runningJobAccount();
        if (!sendData(request.toFrame()))
            HVLogger::logMonitorTrace(
                QStringLiteral("Error: the scheduler-progress flag was not raised: the daemon cannot be reached"));
        HVLogger::logMonitorTrace(QStringLiteral("Exit of showProgress: In MonitorController"));
    }
    // The job runner shows the progress of scheduled jobs from now on, and
    // brings a running one's to the front.
    if (!account.isEmpty())
        sendData(ShowProgressRequest::frame(monitorProfileName(), account, true));
    bool shown = false;
    for (auto it = jobs.begin(); it != jobs.end(); ++it) {
        for (const CurrentJobRecord &job : it.value()) {
            if (job.startType == CoreOperationStartType::ScheduleStartType) {
                mProgress.visible = true;
                emit progressWindowRequested(true);
                shown = true;
            } else if (it.key() == account) {
                emit applicationLaunchRequested();
                shown = true;
            }
        }
    }
    // A run no job list shows (the job runner's) is named in the status file.
    if (!shown && isBackupInProgress()) {
        mProgress.visible = true;
        emit progressWindowRequested(true);
        shown = true;
    }
    if (!shown && mAsker)
        mAsker->ask(QStringLiteral("No backup operation is in progress"), appFullName(), HVLocalizedString(QStringLiteral("OK")));
    changed();
}

void SolvaneMonitorController::progressWindowClosed()
{
    if (!mProgress.visible)
        return;
    mProgress.visible = false;
    // Closed by the user: scheduled jobs' progress is not shown any more.
    if (const QString account = mUserDetails.value(QStringLiteral("Username")).toString(); !account.isEmpty())
        sendData(ShowProgressRequest::frame(monitorProfileName(), account, false));
    adjustMenu();
}

} // namespace monitor

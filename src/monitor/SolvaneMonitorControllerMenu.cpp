// SolvaneMonitorController: the status item. The icon from the account's
// look and the running job, the menu adjusted from the files, the tool
// tip, and the one table of the menu items' actions.
#include "monitor/SolvaneMonitorController.h"

#include "channel/DaemonChannel.h"
#include "monitor/notices/DesktopNotifier.h"
#include "monitor/MonitorFileRegistry.h"
#include "monitor/account/AccountStartupChecks.h"
#include "monitor/account/QuotaWatch.h"
#include "monitor/tray/WebManagementSwitch.h"
#include "protocol/CoreOperationRequest.h"
#include "protocol/ChannelRecords.h"
#include "protocol/ChannelRefusal.h"
#include "protocol/MonitorRequestMessages.h"
#include "user/User.h"
#include "platform/FileLock.h"
#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "utility/LanguageOrder.h"
#include "utility/MonitorAutostart.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "logging/LogFile.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPalette>
#include <QDir>
#include "protocol/ChannelMessageType.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QJsonArray>
#include <QProcess>

namespace monitor {

// ---- Status item ------------------------------------------------------------------------

IconInputs SolvaneMonitorController::iconInputs() const
{
    IconInputs in;
    const QVariantMap defaults = files::readDictionary(files::path(QStringLiteral("AppDefaultSettings")));
    in.monochrome = defaults.value(solvaneUserName())
                        .toMap()
                        .value(QStringLiteral("MonochromeMenuIcon"))
                        .toBool();
    // A dark desktop (Qt 6.4 has no colour-scheme hint: the palette's window
    // colour tells) takes the monochrome images' light "_alt" forms.
    in.darkAppearance = qGuiApp && qGuiApp->palette().color(QPalette::Window).lightness() < 128;
    const QString pause = pauseFilePath();
    const QString pauseText = pause.isEmpty() ? QString() : files::readText(pause);
    in.paused = pauseText == QLatin1String("1") || pauseText.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    // Sync on for the account: a paused schedule leaves the sync icon alone.
    in.syncOn = files::readDictionary(files::path(QStringLiteral("SyncEnableStateFilePath")))
                    .value(mUserDetails.value(QStringLiteral("SolvaneUsername")).toString().toLower())
                    .toBool();
    return in;
}

void SolvaneMonitorController::setStatusMenuIconForState(int state)
{
    const IconChoice choice = chooseIcon(state, iconInputs());
    if (choice.quotaExceeded)
        mQuotaExceeded = true;
    mMenu.setIconKey(choice.iconKey);
    mMenu.setToolTip(choice.toolTip);
}

bool SolvaneMonitorController::isAnyOperationRunningForUser(const QString &name) const
{
    if (name.isEmpty())
        return false;
    for (const CurrentJobRecord &job : files::currentJobs().value(name)) {
        // Continuous protection of a storage-service account is the only
        // start that does not count.
        const CoreOperationStartType start = job.startType;
        if (start == CoreOperationStartType::InteractiveStartType || start == CoreOperationStartType::ScheduleStartType
            || start == CoreOperationStartType::CDPDedupStartType)
            return true;
    }
    return false;
}

void SolvaneMonitorController::menuWillOpen()
{
    // Only this is the user's click that quiets the quota blink: the
    // refreshes below come with every daemon message and file change.
    runHook(hooks.menuOpened);
    adjustMenu();
}

void SolvaneMonitorController::updateMonitorMenu()
{
    const bool loginDetails =
        QFileInfo::exists(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath));
    mMenu.attachMenu(loginDetails || !mIsThinClient ? StatusMenu::Main : StatusMenu::Login);
}

void SolvaneMonitorController::adjustMenu()
{
    // One redraw at most: the account's items are decided in steps, and
    // the menu may be open.
    const MenuModel::Batch batch(mMenu);
    MenuModel::Facts f;
    f.loggedIn = !files::readDictionary(
                      MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath))
                      .isEmpty();
    f.operationRunningForUser = isAnyOperationRunningForUser(accountName());
    f.applicationRunning = applicationRunning();
    f.scheduleBackupRunning = mScheduleBackupRunning;
    f.progressWindowVisible = mProgress.visible;
    f.scheduleInProgress = f.loggedIn && mScheduler.isScheduleBackupInProgress();
    f.runningScheduleIsBackup = !mScheduler.scheduleOperationType();
    f.schedulerStatusText = files::readText(files::path(QStringLiteral("SchedulerStatusInfoPath")));
    f.trayBackupAsked = !mTrayBackupAccount.isEmpty();
    f.daemonRunAnnounced = mIsOperationInProgress;
    f.scheduledJobPaused = f.scheduleInProgress && iconInputs().paused;
    f.subAccountText = subAccountText();
    f.thinClient = mIsThinClient;
    f.currentUser = User::sharedUser()->UserName();
    f.followsPollingFlow = WebManagementSwitch::shouldFollowPollingFlowForUser(solvaneUserName());
    // The thin-client marker is read afresh too: a computer that stopped
    // being one keeps no thin client's title.
    if (mIsThinClient && HVUtility::isThinClient())
        f.adoptionPending = adoptPending(
            files::readDictionary(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath))
                .value(QStringLiteral("Username"))
                .toString());
    mMenu.adjust(f);
    runHook(hooks.menuAdjusted);
}

void SolvaneMonitorController::refreshStatusToolTip()
{
    StatusToolTipFacts f;
    f.loggedIn = !files::readDictionary(
                      MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::LastUserLoginDetailsFilePath))
                      .isEmpty();
    f.scheduleRunning = mScheduleBackupRunning;
    f.paused = mIsSchedulePaused;
    f.scheduleInProgress = f.loggedIn && mScheduler.isScheduleBackupInProgress();
    f.pauseFileSet = f.scheduleInProgress && iconInputs().paused;
    f.trayBackupRunning = mTrayBackupRunning;
    f.schedulerStatusText = files::readText(files::path(QStringLiteral("SchedulerStatusInfoPath")));
    if (f.loggedIn)
        if (const auto next = mScheduler.nextRunForUser(accountName(), Timing::now()))
            f.nextRun = next->scheduleTimeStringForNextSchedule();
    f.quotaExceeded = mQuotaToolTip;
    if (mIsOperationInProgress)
        f.daemonToolTip = mDaemonToolTip;
    mMenu.setToolTip(statusToolTip(f));
}

QString SolvaneMonitorController::subAccountText() const
{
    const QString account = accountName();
    if (account.isEmpty())
        return QString();
    const QString path = files::path(QStringLiteral("AccountTypeFilePath"), {account});
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QString();
    const QString text = files::readText(path);
    return text.isNull() ? QStringLiteral("") : text;
}

void SolvaneMonitorController::setOwnMenuActions()
{
    setMenuAction(MenuTag::StartApplication, [this] { emit applicationLaunchRequested(); });
    // The sign-in itself is the application's.
    setMenuAction(MenuTag::Login, [this] { emit applicationLaunchRequested(); });
    setMenuAction(MenuTag::Logout, [this] { emit applicationLaunchRequested(); });
    setMenuAction(MenuTag::ManageSchedules, [this] { manageSchedules(); });
    setMenuAction(MenuTag::PauseResume, [this] { pauseResume(); });
    setMenuAction(MenuTag::StopScheduled, [this] { mScheduler.stopSchedulerSubmenu(); });
    setMenuAction(MenuTag::EnableDisableAll, [this] {
        const bool disabling =
            mMenu.item(MenuTag::EnableDisableAll)->title == QLatin1String("Disable all scheduled jobs");
        mMenu.setTitle(MenuTag::EnableDisableAll, disabling ? QStringLiteral("Enable all scheduled jobs")
                                                            : QStringLiteral("Disable all scheduled jobs"));
        files::writeText(files::path(QStringLiteral("SchedulerStatusInfoPath")),
                         disabling ? QStringLiteral("0") : QStringLiteral("1"));
    });
    setMenuAction(MenuTag::ShowProgress, [this] { showOngoingProgress(); });
    setMenuAction(MenuTag::BackupNow, [this] { backupNow(); });
    setMenuAction(MenuTag::Quit, [this] { emit quitRequested(); });
}

void SolvaneMonitorController::setMenuAction(MenuTag tag, std::function<void()> action)
{
    mMenuActions[tag] = std::move(action);
}

void SolvaneMonitorController::triggerMenuItem(MenuTag tag)
{
    const auto found = mMenuActions.find(tag);
    if (found != mMenuActions.end() && found->second) {
        found->second();
        return;
    }
    // The start-up census names every item without an action; one chosen
    // anyway is said where the user's support reads.
    HVLogger::logMonitorTrace(QStringLiteral("Menu item %1 has no action").arg(int(tag)));
}

} // namespace monitor

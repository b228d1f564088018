#pragma once
// The shell's answers to the tabs' hook interfaces that only the
// composition makes: each forwards to the shell's controller, or to a
// function the composition sets once the object it reaches exists.
#include "backup/BackupPage.h"
#include "restore/RestorePage.h"
#include "trash/TrashPage.h"
#include "shared/DefaultBackupSet.h"
#include "SVMainController.h"
#include "SVTabViewController.h"
#include "CoreOperationRouter.h"
#include "DaemonMessageDispatcher.h"
#include "ShellDedupTrashHooks.h"
#include "UserInfoFile.h"
#include "channel/DaemonChannel.h"
#include "login/PostLoginStart.h"
#include "logging/HVBackupProgressLogger.h"
#include "platform/Paths.h"
#include "scheduler/SchedulerTab.h"

#include <QJsonObject>

#include <algorithm>
#include <functional>

// The Backup tab's ties to the shell: a finished backup leaves the router's
// list of running operations, so that the next backup the daemon reports
// (from any client) readies the pane again.
class ShellBackupPaneHooks : public BackupPaneHooks {
public:
    ShellBackupPaneHooks(SVMainController *controller, BackupTab *tab)
        : mController(controller)
        , mTab(tab)
    {
    }
    // The automatic selection asked for at a backup with nothing selected.
    bool addDefaultBackupset() override
    {
        const QStringList items = DefaultBackupSet::itemsIn(Paths::homeFolder(Paths::currentUserName()));
        mTab->tree()->addDefaultBackupset(items);
        return !items.isEmpty();
    }
    void removeJob(const QString &name) override
    {
        if (CoreOperationRouter *router = mController->router())
            router->removeJob(name);
    }
    // The plan alert's "Upgrade", and the quota line held still while a
    // backup or delete runs.
    void upgrade() override { mController->views().hooks->upgrade(); }
    void setBackupOrDeleteInProgress(bool on) override { mController->setBackupOrDeleteInProgress(on); }
    void setComputerNameEnabled(bool on) override
    {
        mController->holdComputerName(SVMainController::ComputerNameHolder::OnlineBackup, !on);
    }
    // A backup the pane follows marks an operation active, as a restore
    // does: the Restore tab's re-index waits for its end.
    void setBackupOrRestoreOperationIsActive(bool on) override { mController->setBackupOrRestoreOperationIsActive(on); }
    void displaySchedulerView() override
    {
        if (SVTabViewController *tabs = mController->tabViewController())
            tabs->displaySchedulerView();
    }
    void displaySettingView() override
    {
        if (SVTabViewController *tabs = mController->tabViewController())
            tabs->displaySettingView();
    }
    // A finished backup points the Restore tab at its Refresh button (set
    // once the tab exists).
    std::function<void(bool)> restoreRefreshGuide;
    void setDisplayRefreshGuide(bool on) override
    {
        if (restoreRefreshGuide)
            restoreRefreshGuide(on);
    }
    // The network-drive pane's Schedule: the scheduler tab on its
    // network-drive type (set once the scheduler exists).
    std::function<void()> selectNetworkDriveSchedule;
    // The scheduler tab on its online type, its start at once off.
    std::function<void()> selectOnlineSchedule;
    void displayOnlineSchedule() override
    {
        displaySchedulerView();
        if (selectOnlineSchedule)
            selectOnlineSchedule();
    }
    // The scheduler's back button to the Backup tab (set once the
    // scheduler exists).
    std::function<void()> showSchedulerBackButton;
    void displaySchedulerViewWithBackButton() override
    {
        displaySchedulerView();
        if (showSchedulerBackButton)
            showSchedulerBackButton();
    }
    // The settings tab's exclusion and bandwidth sections, and the error
    // report of the account menu (set once those exist).
    std::function<void(int section)> showSettingsSection;
    std::function<void()> errorReport;
    void openExcludeSettings() override { settingsSection(1); }
    void openBandwidthSettings() override { settingsSection(3); }
    void sendErrorReport() override
    {
        if (errorReport)
            errorReport();
    }
    void settingsSection(int section)
    {
        displaySettingView();
        if (showSettingsSection)
            showSettingsSection(section);
    }
    void displayNetworkDriveSchedule() override
    {
        displaySchedulerView();
        if (selectNetworkDriveSchedule)
            selectNetworkDriveSchedule();
        if (showSchedulerBackButton)
            showSchedulerBackButton();
    }
    // The one way to the monitor's log viewer (the shell's hooks).
    void viewLogs() override { mController->views().hooks->openLogViewer(); }
    void showEncryptionVerificationFailed() override { mController->showAlertForEncryptionVerification(); }
    bool isLocalBackupRunning() const override
    {
        const ShellViews views = mController->views();
        return views.localBackup && views.localBackup->backupRunning();
    }
    int selectedSidebarRow() const override
    {
        const SVTabViewController *tabs = mController->tabViewController();
        return tabs ? tabs->selectedRow() : 0;
    }
    // The server no longer knows this computer's device: the device check
    // (set once the Restore tab exists).
    std::function<void(bool)> deviceCheck;
    void checkForDevicesAndShowAdoptWindow(bool atLogin) override
    {
        if (deviceCheck)
            deviceCheck(atLogin);
    }
    // A cancelled account is remembered as such for the next start.
    void updateUserInfoWithAccountStatus(const QString &status) override
    {
        UserInfoFile::updateKey(QStringLiteral("accstat"), status);
    }
    // A finished backup changed what the account holds: the Restore tab
    // lists the account again the next time it is shown.
    void refreshRestoreOnlineView() override { mRestoreRefreshPending = true; }
    bool takeRestoreRefresh()
    {
        const bool pending = mRestoreRefreshPending;
        mRestoreRefreshPending = false;
        return pending;
    }

private:
    SVMainController *mController;
    BackupTab *mTab;
    bool mRestoreRefreshPending = false;
};

// The Restore tab's ties to the shell: the older channel messages (pause
// and resume) and the list of running operations.
class ShellRestoreTabHooks : public RestoreTabHooks {
public:
    explicit ShellRestoreTabHooks(SVMainController *controller)
        : mController(controller)
    {
    }
    bool sendMessage(const ChannelRecord &record) override { return mController->sendToDaemon(record); }
    void sendLogReport(const QVariantMap &report) override
    {
        if (DaemonMessageDispatcher *d = mController->dispatcher())
            d->sendLogReportDetailsToDaemonWithDetails(report);
    }
    void removeJob(const QString &name) override
    {
        if (CoreOperationRouter *router = mController->router())
            router->removeJob(name);
    }
    void logOutOnAccountCancel() override
    {
        if (logOut)
            logOut();
    }
    void showEncryptionVerificationFailed() override { mController->showAlertForEncryptionVerification(); }
    void setBackupOrRestoreOperationIsActive(bool on) override { mController->setBackupOrRestoreOperationIsActive(on); }
    bool backupOrRestoreOperationIsActive() const override { return mController->backupOrRestoreOperationIsActive(); }
    // The server says this computer was deleted: sign out, as the trash
    // pages do.
    void logoutOnComputerDelete() override { ShellTrashRoutes::performLogoutOnComputerDelete(mController); }
    void showEncryptionKeyView(const QString &error) override
    {
        if (keyError)
            keyError(error);
    }
    // The sign-in's first listing succeeded: the post-login step of the
    // sign-in it belongs to runs again, its once-per-sign-in guard
    // deciding what still runs. Before that sign-in completed there is
    // nothing to run it for.
    void onSuccessfulLogin() override
    {
        PostLoginStart *start = mController->postLoginStart();
        if (start && start->hasStarted())
            start->onSuccessfulLogin(start->signInDetails());
        else
            HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
                QStringLiteral("The sign-in's listing ended before the sign-in completed"), true);
    }
    // The tree listed rows: the tab bar's guide, as the computers' trash
    // asks for it.
    void setDisplayGuide(bool on) override
    {
        if (SVTabViewController *tabs = mController->tabViewController())
            tabs->setDisplayGuide(on);
    }
    void notifyDaemonBackup() override
    {
        if (backupRequest)
            backupRequest();
    }
    void updateLocalBackupUsedSpace() override
    {
        if (usedSpace)
            usedSpace();
    }
    // The login view's forced sign-out and key text (set once it exists).
    std::function<void()> logOut;
    std::function<void(const QString &)> keyError;
    // The daemon's listing request with the backup set; the local pane's
    // used-space measurement.
    std::function<void()> backupRequest, usedSpace;

private:
    SVMainController *mController;
};

// The trash browser's ties to the shell: back to the Restore tab through
// the tab bar, its search field emptied.
class ShellTrashViewHooks : public TrashViewHooks {
public:
    explicit ShellTrashViewHooks(SVMainController *controller)
        : mController(controller)
    {
    }
    void displayRemoteView() override { ShellTrashRoutes::displayRemoteView(mController); }
    void sendLogReport(const QVariantMap &report) override { ShellTrashRoutes::sendLogReport(mController, report); }
    void performLogoutOnComputerDelete() override { ShellTrashRoutes::performLogoutOnComputerDelete(mController); }
    void logOutOnAccountCancel() override
    {
        if (logOut)
            logOut();
    }
    bool sendToDaemon(const ChannelRecord &record) override { return mController->sendToDaemon(record); }
    void showEncryptionVerificationFailed() override { mController->showAlertForEncryptionVerification(); }
    void setTrashSearchInProgress(bool on) override
    {
        Q_UNUSED(on);
        ShellTrashRoutes::followRestore(mController);
    }
    // The server no longer knows this computer's device: the device check.
    void checkForDevicesAndShowAdoptWindow(bool atLogin) override
    {
        if (deviceCheck)
            deviceCheck(atLogin);
    }
    void notifyDaemonBackup() override
    {
        if (backupRequest)
            backupRequest();
    }
    std::function<void()> logOut;
    std::function<void(bool)> deviceCheck;
    std::function<void()> backupRequest;

private:
    SVMainController *mController;
};

// The Restore tab's schedule button: the Scheduler tab in restore mode.
class ShellRestoreScheduler : public RestoreScheduler {
public:
    ShellRestoreScheduler(SVMainController *controller, SchedulerTab *scheduler)
        : mController(controller)
        , mScheduler(scheduler)
    {
    }
    bool hasRestoreSchedule() const override
    {
        const QList<SolvaneScheduleItem> schedules = mScheduler->controller()->solvaneSchedulerDetailsForCurrentUser();
        return std::any_of(schedules.begin(), schedules.end(),
                           [](const SolvaneScheduleItem &s) { return s.scheduleType() != ScheduleType::Backup; });
    }
    void openRestoreScheduler() override
    {
        mScheduler->controller()->setIsRestoreTab(true);
        if (SVTabViewController *tabs = mController->tabViewController())
            tabs->displaySchedulerView();
    }

private:
    SVMainController *mController;
    SchedulerTab *mScheduler;
};


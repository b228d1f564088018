#pragma once
// The local backup pane's ties to the shell: its messages go over the
// daemon channel, its finished runs leave the router's list.
#include "BackupViewController.h"
#include "CoreOperationRouter.h"
#include "LocalPaneHooks.h"
#include "RestoreSource.h"
#include "SVMainController.h"
#include "SVTabViewController.h"
#include "channel/DaemonChannel.h"
#include "protocol/RemoteManageMessage.h"
#include "user/User.h"
#include "utility/HVUtility.h"

#include <QDesktopServices>
#include <QJsonObject>

#include <functional>

// The local backup pane's ties to the shell: its messages go over the
// daemon channel, its finished runs leave the router's list.
class ShellLocalPaneHooks : public LocalPaneHooks {
public:
    ShellLocalPaneHooks(SVMainController *controller, BackupViewController *online)
        : mController(controller)
        , mOnline(online)
    {
    }
    bool sendMessage(const ChannelRecord &record) override { return mController->sendToDaemon(record); }
    void updateDetailsServer(const QString &channelType) override
    {
        sendMessage(RemoteManageMessage::changeNotice(profile(), channelType, userName()));
    }
    QString profile() const override { return HVUtility::ownUserName(); }
    QString userName() const override { return User::sharedUser()->UserName(); }
    QString loggedInProfileName() const override { return mController->loggedInProfileName(); }
    // A network-drive backup the online pane follows counts as running.
    bool isOnlineBackupRunning() const override
    {
        return mOnline->mBackupRunning || mOnline->isNetworkDriveBackupRunning;
    }
    bool isDisconnected() const override { return BackupPaneHooks::disconnectMarkerSet(userName()); }
    // The exclude pane's lists read again (set once the Settings tab
    // exists).
    std::function<void()> excludeReload;
    void reloadExcludeLists() override
    {
        if (excludeReload)
            excludeReload();
    }
    // The Scheduler tab's button back to this tab (set once the scheduler
    // exists).
    std::function<void()> schedulerBackButton;
    void showScheduler() override
    {
        if (SVTabViewController *tabs = mController->tabViewController())
            tabs->displaySchedulerView();
        if (schedulerBackButton)
            schedulerBackButton();
    }
    // The Restore tab on the local drive (set once the tab exists).
    std::function<void()> restoreFromDrive;
    void showRestore() override
    {
        if (SVTabViewController *tabs = mController->tabViewController())
            tabs->displayRestoreView();
        if (restoreFromDrive)
            restoreFromDrive();
    }
    void showSettings() override
    {
        if (SVTabViewController *tabs = mController->tabViewController())
            tabs->displaySettingView();
    }
    // The account menu's error report and the Settings tab's exclusions,
    // as the online pane reaches them (set with the online pane's hooks).
    std::function<void()> errorReport;
    std::function<void()> exclusions;
    void sendErrorReport() override
    {
        if (errorReport)
            errorReport();
    }
    void showExclusions() override
    {
        if (exclusions)
            exclusions();
    }
    void openUrl(const QUrl &url) override { QDesktopServices::openUrl(url); }
    void setComputerNameEnabled(bool on) override
    {
        mController->holdComputerName(SVMainController::ComputerNameHolder::LocalBackup, !on);
    }
    // A local drive's catalogue being rebuilt from the Restore tab.
    bool isReIndexing() const override { return RestoreSource::reIndexing(); }
    // "Schedule" instead of a local backup now: the Scheduler tab on its
    // local backup type (set once the scheduler exists).
    std::function<void()> scheduleLocal;
    void scheduleLocalBackup() override
    {
        if (scheduleLocal)
            scheduleLocal();
    }
    void removeJob(const QString &name) override
    {
        if (CoreOperationRouter *router = mController->router())
            router->removeJob(name);
    }
    // The one way to the monitor's log viewer (the shell's hooks).
    void viewLogs() override { mController->views().hooks->openLogViewer(); }
    void showEncryptionVerificationFailed() override { mController->showAlertForEncryptionVerification(); }
    // The Restore tab's guide and list (set once the tab exists).
    std::function<void()> restoreRefreshGuide;
    std::function<void()> restoreListRefresh;
    void showRestoreRefreshGuide() override
    {
        if (restoreRefreshGuide)
            restoreRefreshGuide();
    }
    void refreshRestoreList(bool withEmptyText) override
    {
        Q_UNUSED(withEmptyText);   // the tab's refresh starts with no search text
        if (restoreListRefresh)
            restoreListRefresh();
    }

private:
    SVMainController *mController;
    BackupViewController *mOnline;
};


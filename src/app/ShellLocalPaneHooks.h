#pragma once
// The local backup pane's ties to the shell: its messages go over the
// daemon channel, its finished runs leave the router's list.
#include "BackupViewController.h"
#include "CoreOperationRouter.h"
#include "LocalPaneHooks.h"
#include "RestoreSource.h"
#include "SVMainController.h"
#include "channel/DaemonChannel.h"
#include "protocol/RemoteManageMessage.h"
#include "user/User.h"
#include "utility/HVUtility.h"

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
    bool isOnlineBackupRunning() const override { return mOnline->mBackupRunning; }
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


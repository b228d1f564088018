#pragma once
// The archive cleanup's ties to the shell: its "ArchiveCleanup" messages go
// over the daemon channel, the sign-outs its failures ask for go to the
// main controller and the dispatcher, and the running flag of a delete to
// the main controller's hooks.
#include "ArchiveCleanupFlow.h"
#include "BackupViewController.h"
#include "DaemonMessageDispatcher.h"
#include "HandOverFiles.h"
#include "SVMainController.h"
#include "channel/DaemonChannel.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"

#include <QJsonObject>

#include <functional>

class ShellArchiveCleanupHooks : public ArchiveCleanupFlowHooks {
public:
    ShellArchiveCleanupHooks(SVMainController *controller, BackupViewController *pane, BackupPaneHooks *paneHooks)
        : mController(controller)
        , mPane(pane)
        , mPaneHooks(paneHooks)
    {
    }
    void sendArchiveCleanup(const ArchiveCleanupMessage &message) override
    {
        if (!mController->sendToDaemon(message))
            HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
                QStringLiteral("Archive cleanup: the daemon did not take the delete msg for file: %1").arg(message.filePath.value_or(QString())), true);
    }
    void sendDeleteFilesFromDB(const DeleteFilesFromDBMessage &message) override { mController->sendToDaemon(message); }
    bool isBackupUnderway() const override
    {
        if (mPane->mBackupRunning && !mPane->isNetworkDriveBackup)
            return true;
        return scheduledOnlineBackupUnderway && scheduledOnlineBackupUnderway();
    }
    bool isMappedDriveBackupRunning() const override { return mPane->mBackupRunning && mPane->isNetworkDriveBackup; }
    void settingsChanged() override
    {
        if (!mController->updateDetailsServer(QStringLiteral("archivecleanup")))
            HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
                QStringLiteral("Archive cleanup: the settings change was not sent to the daemon"), true);
    }
    void applyBackupSetLocks() override
    {
        if (applyLocks)
            applyLocks();
        else
            HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
                QStringLiteral("Archive cleanup: the backup-set locks were not applied (no shell yet)"), true);
    }
    void setBackupOrDeleteInProgress(bool on) override { mPaneHooks->setBackupOrDeleteInProgress(on); }
    void logOutOnAccountCancel(const QString &reason) override
    {
        (void)reason;
        // The login view's forced sign-out says why and marks the account
        // cancelled; before it exists, the plain sign-out.
        if (logOut)
            logOut();
        else
            mController->signOut();
    }
    void logoutOnMachineAdopt() override { mController->signOut(); }
    void logoutOnComputerDelete(const QString &message, const QString &user) override
    {
        (void)user;
        if (AlertAsker *asker = AlertAsker::installed())
            asker->ask(message, HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"));
        if (DaemonMessageDispatcher *dispatcher = mController->dispatcher())
            dispatcher->performLogoutOnComputerDelete();
    }
    void showEncryptionVerificationFailed() override { mPaneHooks->showEncryptionVerificationFailed(); }
    // The cleanup's session log to the account through the application's
    // online session log.
    void sessionLogsUpload(const QVariantMap &details) override { mController->sessionLogsUploadWithOperationsDetails(details); }
    void postLogNotification(const BackupLogNotice &notice) override { mPane->postLogNotification(notice); }
    // The request file the daemon serves: the account once, with the paths
    // (the whole backup set when none are given).
    void notifyDaemonBackup(const QStringList &paths) override
    {
        QStringList set = paths;
        if (set.isEmpty())
            for (const auto &entry : backupSetEntries())
                set << entry.first;
        HandOverFiles::notifyDaemonWithOpCode(QStringLiteral("bckp"), userName(), set);
    }

    // The login view's forced sign-out (set once it exists).
    std::function<void()> logOut;
    // A scheduled online backup of this account is running (set once the
    // scheduler exists).
    std::function<bool()> scheduledOnlineBackupUnderway;
    // The shell's lock pass over the tab's buttons (set with the shell's
    // hooks).
    std::function<void()> applyLocks;

private:
    SVMainController *mController;
    BackupViewController *mPane;
    BackupPaneHooks *mPaneHooks;
};

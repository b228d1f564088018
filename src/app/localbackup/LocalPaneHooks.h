#pragma once
// What the local backup pane needs of the shell: the channel to the daemon
// and the signed-in account. Tests record the calls.
#include "protocol/BackupSetMessages.h"
#include "protocol/ClientRecordFrames.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

class LocalPaneHooks {
public:
    virtual ~LocalPaneHooks() = default;
    // A channel message to the daemon, as its record; false when it could
    // not be sent (no channel).
    virtual bool sendMessage(const ChannelRecord &record) = 0;
    // "RemoteManage" for one channel type (the remote-management store).
    virtual void updateDetailsServer(const QString &channelType) = 0;
    virtual QString profile() const = 0;
    virtual QString userName() const = 0;
    // The Settings tab's computer name is held while a local backup runs;
    // released at its end.
    virtual void setComputerNameEnabled(bool on) = 0;

    // The rest of the application, as the local run needs it.
    // The online pane runs a backup or follows a network-drive backup.
    virtual bool isOnlineBackupRunning() const { return false; }
    // The account's disconnect marker holds "1": the profile was blocked
    // from the web console.
    virtual bool isDisconnected() const { return false; }
    // A local run started or ended: the exclude pane reads its lists again.
    virtual void reloadExcludeLists() {}
    // The tab's own buttons: the Scheduler tab with its way back here, the
    // Restore tab on the local drive, the Settings tab, the error report,
    // a web page or a folder opened on the desktop, the exclusions.
    virtual void showScheduler() {}
    virtual void showRestore() {}
    virtual void showSettings() {}
    virtual void sendErrorReport() {}
    virtual void openUrl(const QUrl &url) { Q_UNUSED(url); }
    virtual void showExclusions() {}
    virtual bool isReIndexing() const { return false; }
    // The administrator lock of the local set, as the pane last read it.
    virtual bool isLocalSetLocked() const { return mLocalSetLocked; }
    void setLocalSetLocked(bool locked) { mLocalSetLocked = locked; }
    virtual QString loggedInProfileName() const { return profile(); }
    virtual void scheduleLocalBackup() {}
    virtual void removeJob(const QString &name) { Q_UNUSED(name); }
    // The monitor shows the session logs.
    virtual void viewLogs() {}
    // A run that failed on the key check: the encryption-key alert in place
    // of the summary.
    virtual void showEncryptionVerificationFailed() {}
    // A finished run points the Restore tab at its Refresh button.
    virtual void showRestoreRefreshGuide() {}
    // The Restore tab lists its source again, unless it shows the online
    // account (a local run changed nothing there); a deduplicating
    // account's list is refreshed with an empty search text.
    virtual void refreshRestoreList(bool withEmptyText) { Q_UNUSED(withEmptyText); }

    // "BackupSetChanged" for the local set: the daemon sizes it again.
    void sendLocalSetChanged()
    {
        sendMessage(BackupSetChangedMessage{profile(), userName(), QStringLiteral("Local"), {}});
    }

private:
    bool mLocalSetLocked = false;
};

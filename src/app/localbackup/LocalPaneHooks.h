#pragma once
// What the local backup pane needs of the shell: the channel to the daemon
// and the signed-in account. Tests record the calls.
#include "protocol/BackupSetMessages.h"

#include <QString>
#include <QVariantMap>

class LocalPaneHooks {
public:
    virtual ~LocalPaneHooks() = default;
    // A message of the given type with its data to the daemon.
    virtual void sendMessage(const QString &type, const QVariantMap &data) = 0;
    // "RemoteManage" for one channel type (the remote-management store).
    virtual void updateDetailsServer(const QString &channelType) = 0;
    virtual QString profile() const = 0;
    virtual QString userName() const = 0;

    // The rest of the application, as the local run needs it.
    virtual bool isOnlineBackupRunning() const { return false; }
    virtual bool isReIndexing() const { return false; }
    // The administrator lock of the local set, as the pane last read it.
    virtual bool isLocalSetLocked() const { return mLocalSetLocked; }
    void setLocalSetLocked(bool locked) { mLocalSetLocked = locked; }
    virtual QString loggedInProfileName() const { return profile(); }
    virtual void scheduleLocalBackup() {}
    virtual void removeJob(const QString &name) { Q_UNUSED(name); }
    // The monitor shows the session logs.
    virtual void viewLogs() {}

    // "BackupSetChanged" for the local set: the daemon sizes it again.
    void sendLocalSetChanged()
    {
        const BackupSetChangedMessage changed{profile(), userName(), QStringLiteral("Local"), {}};
        sendMessage(changed.messageType(), changed.toData().toMap());
    }

private:
    bool mLocalSetLocked = false;
};

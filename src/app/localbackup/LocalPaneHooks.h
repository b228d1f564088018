#pragma once
// What the local backup pane needs of the shell: the channel to the daemon
// and the signed-in account. Tests record the calls.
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

    // "BackupSetChanged" for the local set: the daemon sizes it again.
    void sendLocalSetChanged()
    {
        sendMessage(QStringLiteral("BackupSetChanged"), {{QStringLiteral("Profile"), profile()},
                                                         {QStringLiteral("UserName"), userName()},
                                                         {QStringLiteral("ChangeType"), QStringLiteral("Local")}});
    }
};

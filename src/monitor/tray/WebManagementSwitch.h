#pragma once
// WebManagementSwitch: the status menu's web-access item (tag 310), with
// which the user lets the account's web console manage this computer.
//
// Storage-service accounts (those with storage-service details) see "Enable
// Web Access" / "Disable Web Access"; classic accounts "Remote Manage" with
// a check mark. The state lives per account in a state file ("1" on, "0"
// off; the classic accounts' under "WebmanagementFilePathClassic"), and a
// marker file ("KeepAlive", classic "RsyncKeepAlive") exists while it is
// on. Every switch writes or removes the marker before it sends the
// daemon the "RemoteManage" "EnableDisable" frame, since the daemon reads
// the marker when it handles the frame. The web-management helper's own
// state ("User_State" 2, 3, 4) can turn it off. Accounts on the WebSocket
// flow have no item.
#include <QObject>
#include <QString>

class AlertAsker;

namespace monitor {

class MonitorMenuHost;

class WebManagementSwitch : public QObject {
    Q_OBJECT
public:
    // Neither is owned; asker null: questions are answered "no".
    WebManagementSwitch(MonitorMenuHost *host, AlertAsker *asker, QObject *parent = nullptr);

    // Start-up: the item for the signed-in account (a first sign-in starts
    // on); the account, or "" when none is signed in.
    QString setWebManagementState();
    // The item and the marker from the state file.
    void checkWebmanagementState();
    // The 10-second check: another account signed in starts over.
    void tick();
    // The menu action.
    void selected();
    // The helper's state applied; whether switching on is allowed.
    bool webManagementQuit(bool quit, bool launch);
    void writeWebManagementState(bool on, const QString &user);

    bool isOn() const;
    QString previousUser() const { return mPreviousUser; }
    static bool isStorageServiceAccount(const QString &user);
    // False for an account whose login details put it on the WebSocket flow.
    static bool shouldFollowPollingFlowForUser(const QString &user);

signals:
    // "Upgrade" of the mobiles-only plan's question: the account's upgrade
    // page.
    void upgradeRequested();

private:
    QString stateFile(const QString &user) const;
    QString markerFile(const QString &user) const;
    bool mobileOnly() const;
    void showOn();
    void showOff();
    void send(bool on);
    void alert(const QString &message);

    MonitorMenuHost *mHost;
    AlertAsker *mAsker;
    QString mPreviousUser;
};

} // namespace monitor

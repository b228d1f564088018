#pragma once
// ContinuousProtection: the status menu's "Continuous Data Protection" item
// (tag 320) and the cut-off watch of a running scheduled backup.
//
// The item mirrors the account's CDP file ("Enabled") and the
// administrator's lock ("chk_cdp" disables it) on every tick and menu
// opening. Choosing it asks first (a mobile-only plan gets the plan alert
// and the item stays off); confirming writes the file (0600), tells the
// daemon ("CDPTimer" only when the state changed, always "RemoteManage"
// "Settings") and posts "LoadPreferences" on the bus for the application.
//
// The cut-off: while a scheduled backup runs whose account has a cut-off
// time in its notification details, "5" goes into the scheduler-state
// file during the local minute of that time; the daemon then stops it.
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

class AlertAsker;

namespace monitor {

class MonitorMenuHost;

// Whether now lies in the local minute (hour and minute) of the cut-off
// time, whatever the day: the local clock's, so a change of daylight
// saving time keeps the minute the user chose.
bool cutOffMinuteReached(const QDateTime &cutOff, const QDateTime &now);

class ContinuousProtection : public QObject {
    Q_OBJECT
public:
    // Neither is owned; asker null: questions are answered "no".
    ContinuousProtection(MonitorMenuHost *host, AlertAsker *asker, QObject *parent = nullptr);

    // The quota tick's part: the item from the files, then the cut-off.
    void tick();
    // The item from the CDP and lock files.
    void refreshItem();
    // The menu action.
    void selected();
    // The "Yes" of the question.
    void confirm();
    // The cut-off watch; true when "5" was written.
    bool triggerCutOffBackup();

    bool isOn() const { return mOn; }

    // Posts a bus notification; replaceable in tests.
    std::function<void(const QString &)> postNotification;

signals:
    // "Upgrade" of the mobiles-only plan's question: the account's upgrade
    // page.
    void upgradeRequested();

private:
    QString account() const;
    QString cdpFile() const;
    void setOn(bool on);

    MonitorMenuHost *mHost;
    AlertAsker *mAsker;
    bool mOn = false;
};

} // namespace monitor

#pragma once
// Follows the user at the console. logind announces on the system bus when
// a session comes or goes and when seat0's active session changes; on each
// announcement the console user is read again (HVUtility's seat files) and
// a change to another named user is reported once. The login screen
// ("loginwindow") is never reported and leaves the present user as it is.
// Without a system bus or logind nothing is announced: the daemon then
// keeps reading the console user afresh wherever it needs it.
#include <QObject>
#include <QString>

#include <functional>

class ConsoleUserWatcher : public QObject {
    Q_OBJECT
public:
    explicit ConsoleUserWatcher(QObject *parent = nullptr);

    // Takes the present console user (none when nobody or the login screen
    // holds the seat) and subscribes to logind; false and a reason when
    // there is no bus to listen on.
    bool start(QString *reason = nullptr);
    QString presentConsoleUser() const { return mPresent; }
    void setPresentConsoleUserName(const QString &name) { mPresent = name; }

    // The console user as read now; by default HVUtility's answer
    // ("loginwindow" at the login screen, "" when no seat says).
    void setReader(std::function<QString()> reader) { mReader = std::move(reader); }

    // What a logind announcement leads to: reads the console user and
    // reports it when it is a named user other than the present one.
    void check();
    void report(const QString &user);

signals:
    void consoleUserChanged(const QString &user);
    // seat0's active session changed (a session switch, a lock or a login).
    void sessionSwitched();

private slots:
    void sessionsChanged();
    void seatPropertiesChanged(const QString &interfaceName, const QVariantMap &changed, const QStringList &invalidated);

private:
    QString mPresent;
    std::function<QString()> mReader;
};

#pragma once
// The session switch and the logout-state file (daemon file code 88,
// "LogoutStatePath"): a property-list array with one entry per user who
// has been a console user, {"UserName", "LoginState", "LogoutState",
// "BackupProgressState", "Session", "SolvaneUser"}. At each switch of
// seat0's active session the console user's entry moves
//   (logout NO, login NO)  -> (YES, NO)  when the user's desktop is gone,
//   (YES, NO)              -> (NO, YES)  when it runs again,
//   (NO, YES)              -> (NO, NO)   and the daemon ends (status 0) so
//                                        that it starts afresh for the user;
// an entry (YES, NO) with a scheduled backup in progress clears the
// scheduler's pause instead. The user's desktop running is the user having
// a graphical logind session. The file is daemon state: root's, 0644.
#include <QString>
#include <QVariantMap>

#include <functional>

class ProfileSwitch {
public:
    struct Services {
        // mConsoleUserName: the console user the entry belongs to.
        std::function<QString()> currentUserName;
        // The console user unfiltered ("loginwindow" at the login screen).
        std::function<QString()> profileNameForConsole;
        // Whether the user still has a login entry (any logind session).
        std::function<bool(const QString &)> hasLoginEntry;
        // Whether the user's desktop runs (a graphical logind session).
        std::function<bool(const QString &)> isDesktopRunning;
        // The session log and account of the scheduled backup, kept in the
        // entry of a user who comes back while it runs.
        std::function<QString()> sessionLogPath;
        std::function<QString()> solvaneUserName;
        std::function<void()> updateSchedularPauseState;
        std::function<void(const QString &)> trace;
    };

    ProfileSwitch(QString logoutStatePath, Services services);

    // The whole handler; true when the process is to end now (status 0):
    // the user came back, or the handling failed (the service manager
    // starts the daemon again, with the file as it was left).
    bool profileSwitchHandler();
    // Makes sure the file holds an entry for the current user; false when
    // the file can be neither read nor made.
    bool createUserLogoutStatePlist();
    void checkIfApplicationIsRunningForProfile(const QString &profile);

    // A new entry: every state NO.
    static QVariantMap newEntry(const QString &user);

private:
    bool switchSteps();
    bool readEntries(QVariantList *entries, int *index) const;
    bool writeEntries(const QVariantList &entries) const;
    void trace(const QString &text) const;

    QString mPath;
    Services mServices;
};

#pragma once
// ChannelParams: the addressing of one remote-management channel operation:
// whose channel it is, where the server is, which machine it speaks for
// and, for console-browser channels, which browser. The operation copies
// what it needs when it is made and keeps no reference to the record.
#include <QString>

struct RemoteContext;

// Whether an account is a sub-account: a session's parent name is the
// account's parent, or the account itself when it has none.
inline bool isSubAccount(const QString &parentName, const QString &userName)
{
    return !parentName.isEmpty() && parentName.compare(userName, Qt::CaseInsensitive) != 0;
}

struct ChannelParams {
    QString userName;
    QString password;          // scrambled, as the settings files hold it
    QString profileName;
    QString serverIP;
    QString portNo;
    QString machineID;
    QString machineName;
    QString browserID;         // empty when the operation serves no browser
    QString parentName;
    QString serverDomainName;
    // The registry and trace the operation works with (copied); the
    // process's bootstrap's when none is given.
    const RemoteContext *context = nullptr;

    // The per-browser, propagation and admin channels: no password and no
    // parent account.
    static ChannelParams forBrowser(const QString &userName, const QString &profileName, const QString &serverIP,
                                    const QString &portNo, const QString &machineID, const QString &machineName,
                                    const QString &browserID, const QString &serverDomainName)
    {
        ChannelParams p;
        p.userName = userName;
        p.profileName = profileName;
        p.serverIP = serverIP;
        p.portNo = portNo;
        p.machineID = machineID;
        p.machineName = machineName;
        p.browserID = browserID;
        p.serverDomainName = serverDomainName;
        return p;
    }
    // The WebSocket flow's channel: no browser.
    static ChannelParams withPassword(const QString &userName, const QString &password, const QString &profileName,
                                      const QString &serverIP, const QString &portNo, const QString &machineID,
                                      const QString &machineName, const QString &parentName,
                                      const QString &serverDomainName)
    {
        ChannelParams p;
        p.userName = userName;
        p.password = password;
        p.profileName = profileName;
        p.serverIP = serverIP;
        p.portNo = portNo;
        p.machineID = machineID;
        p.machineName = machineName;
        p.parentName = parentName;
        p.serverDomainName = serverDomainName;
        return p;
    }
};

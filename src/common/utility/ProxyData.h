#pragma once
// ProxyData: one proxy setting in memory (user name, plain password, host,
// port), filled by the proxy settings controller. The getters never answer
// an absent text: an unset field reads as "".
#include <QString>

class ProxyData {
public:
    void setUserName(const QString &v) { mUserName = v; }
    void setPassword(const QString &v) { mPassword = v; }
    void setIpaddress(const QString &v) { mIpaddress = v; }
    void setPort(const QString &v) { mPort = v; }

    QString userName() const { return orEmpty(mUserName); }
    QString password() const { return orEmpty(mPassword); }
    QString ipaddress() const { return orEmpty(mIpaddress); }
    QString port() const { return orEmpty(mPort); }

    // All four fields back to unset.
    void clearProxyData();

private:
    static QString orEmpty(const QString &v) { return v.isNull() ? QString(QLatin1String("")) : v; }

    QString mUserName;
    QString mPassword;   // plain; the settings list stores it scrambled
    QString mIpaddress;
    QString mPort;
};

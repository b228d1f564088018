#pragma once
// ClientUser: the account record of the older engine controllers (engine,
// restore and search controllers, catalogue and thumbnail managers), filled
// field by field from the login details or taken as a copy of User. It is a
// value: a copy is independent of its source, so a holder that keeps a copy
// is unaffected by later changes to the original. Texts start absent
// (null), flags NO.
#include <QString>

class User;

class ClientUser {
public:
    ClientUser() = default;

    // A record with the values User holds for the shared fields now.
    static ClientUser fromUser(const User &user);

    QString UserName() const { return mUserName; }
    void setUserName(const QString &v) { mUserName = v; }
    QString Password() const { return mPassword; }
    void setPassword(const QString &v) { mPassword = v; }
    QString Port() const { return mPort; }
    void setPort(const QString &v) { mPort = v; }
    QString VornServerIP() const { return mVornServerIP; }
    void setVornServerIP(const QString &v) { mVornServerIP = v; }
    QString WebServerIP() const { return mWebServerIP; }
    void setWebServerIP(const QString &v) { mWebServerIP = v; }
    QString PrivateKey() const { return mPrivateKey; }
    void setPrivateKey(const QString &v) { mPrivateKey = v; }
    bool isDefaultKey() const { return mIsDefaultKey; }
    void setISDefaultKey(bool v) { mIsDefaultKey = v; }
    bool isVornUser() const { return mIsVornUser; }
    void setVornUser(bool v) { mIsVornUser = v; }
    bool isBusinessUser() const { return mIsBusinessUser; }
    void setIsBusinessUser(bool v) { mIsBusinessUser = v; }
    QString LoggedUserName() const { return mLoggedUserName; }
    void setLoggedUserName(const QString &v) { mLoggedUserName = v; }
    QString LoggedPassword() const { return mLoggedPassword; }
    void setLoggedPassword(const QString &v) { mLoggedPassword = v; }
    QString mMPCName() const { return mMPCNameValue; }
    void setMPCName(const QString &v) { mMPCNameValue = v; }
    QString EncodedPwd() const { return mEncodedPwd; }
    void setEncodedPwd(const QString &v) { mEncodedPwd = v; }
    QString EncodedPrivKey() const { return mEncodedPrivKey; }
    void setEncodedPvtKey(const QString &v) { mEncodedPrivKey = v; }
    QString Server1() const { return mServer1; }
    void setServer1Name(const QString &v) { mServer1 = v; }
    QString mAccountPlanType() const { return mAccountPlanTypeValue; }
    void setMAccountPlanType(const QString &v) { mAccountPlanTypeValue = v; }
    bool isSubAccount() const { return mIsSubAccount; }
    void setIsSubAccount(bool v) { mIsSubAccount = v; }
    QString serverIP() const { return mServerIP; }
    void setServerIP(const QString &v) { mServerIP = v; }

private:
    QString mUserName;
    QString mPassword;
    QString mPort;
    QString mVornServerIP;
    QString mWebServerIP;
    QString mPrivateKey;
    bool mIsDefaultKey = false;
    bool mIsVornUser = false;
    bool mIsBusinessUser = false;
    QString mLoggedUserName;
    QString mLoggedPassword;
    QString mMPCNameValue;
    QString mEncodedPwd;
    QString mEncodedPrivKey;
    QString mServer1;
    QString mAccountPlanTypeValue;
    bool mIsSubAccount = false;
    QString mServerIP;
};

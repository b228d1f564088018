#pragma once
// SolvaneUserData: the account's credentials and server facts as one job of
// the operation framework holds them (core-operation controllers, managers,
// database downloaders, operation logs), filled from the user's login
// details when the job starts. A record belongs to one job; it has no
// behaviour beyond its fields. Texts start absent (null), flags NO and
// serverType 0.
#include <QString>

class SolvaneUserData {
public:
    QString userName() const { return mUserName; }
    void setUserName(const QString &v) { mUserName = v; }
    QString password() const { return mPassword; }
    void setPassword(const QString &v) { mPassword = v; }
    // The utility's whole port argument ("--port=<port>").
    QString port() const { return mPort; }
    void setPort(const QString &v) { mPort = v; }
    QString vornServerIP() const { return mVornServerIP; }
    void setVornServerIP(const QString &v) { mVornServerIP = v; }
    QString webServerIP() const { return mWebServerIP; }
    void setWebServerIP(const QString &v) { mWebServerIP = v; }
    QString privateKey() const { return mPrivateKey; }
    void setPrivateKey(const QString &v) { mPrivateKey = v; }
    QString loggedUserName() const { return mLoggedUserName; }
    void setLoggedUserName(const QString &v) { mLoggedUserName = v; }
    QString loggedPassword() const { return mLoggedPassword; }
    void setLoggedPassword(const QString &v) { mLoggedPassword = v; }
    QString mpcName() const { return mMpcName; }
    void setMpcName(const QString &v) { mMpcName = v; }
    QString encodedPwd() const { return mEncodedPwd; }
    void setEncodedPwd(const QString &v) { mEncodedPwd = v; }
    QString encodedPrivKey() const { return mEncodedPrivKey; }
    void setEncodedPrivKey(const QString &v) { mEncodedPrivKey = v; }
    QString server1() const { return mServer1; }
    void setServer1(const QString &v) { mServer1 = v; }
    QString accountPlanType() const { return mAccountPlanType; }
    void setAccountPlanType(const QString &v) { mAccountPlanType = v; }
    bool isSubAccount() const { return mIsSubAccount; }
    void setIsSubAccount(bool v) { mIsSubAccount = v; }
    bool isDefaultKeyAccount() const { return mIsDefaultKeyAccount; }
    void setIsDefaultKeyAccount(bool v) { mIsDefaultKeyAccount = v; }
    // 0 storage-service, 1 and 2 deduplicating, 3 legacy rsync account.
    qint32 serverType() const { return mServerType; }
    void setServerType(qint32 v) { mServerType = v; }
    // The account's root folder on the server for this computer.
    QString serverRoot() const { return mServerRoot; }
    void setServerRoot(const QString &v) { mServerRoot = v; }
    QString deviceID() const { return mDeviceID; }
    void setDeviceID(const QString &v) { mDeviceID = v; }
    QString nickName() const { return mNickName; }
    void setNickName(const QString &v) { mNickName = v; }
    // The legacy rsync engine runs through its TLS tunnel.
    bool isSSL() const { return mIsSSL; }
    void setIsSSL(bool v) { mIsSSL = v; }
    bool isVornUser() const { return mIsVornUser; }
    void setIsVornUser(bool v) { mIsVornUser = v; }
    // Numeric storage-server address for retries after a name-resolution
    // failure.
    QString serverIP() const { return mServerIP; }
    void setServerIP(const QString &v) { mServerIP = v; }

private:
    QString mUserName;
    QString mPassword;
    QString mPort;
    QString mVornServerIP;
    QString mWebServerIP;
    QString mPrivateKey;
    QString mLoggedUserName;
    QString mLoggedPassword;
    QString mMpcName;
    QString mEncodedPwd;
    QString mEncodedPrivKey;
    QString mServer1;
    QString mAccountPlanType;
    bool mIsSubAccount = false;
    bool mIsDefaultKeyAccount = false;
    qint32 mServerType = 0;
    QString mServerRoot;
    QString mDeviceID;
    QString mNickName;
    bool mIsSSL = false;
    bool mIsVornUser = false;
    QString mServerIP;
};

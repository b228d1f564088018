#pragma once
// SolvaneUserData: the account's credentials and server facts as one job of
// the operation framework holds them (core-operation controllers, managers,
// database downloaders, operation logs), filled from the user's login
// details when the job starts. A record belongs to one job; it has no
// behaviour beyond its fields. Texts start absent (null), flags NO and
// serverType Storage. The account fields are the record every account record
// holds (UserAccountRecord.h), under this record's own accessor names.
#include "model/AccountServerType.h"
#include "user/UserAccountRecord.h"

#include <QString>

class SolvaneUserData {
public:
    QString userName() const { return mAccount.mUserName; }
    void setUserName(const QString &v) { mAccount.mUserName = v; }
    QString password() const { return mAccount.mPassword; }
    void setPassword(const QString &v) { mAccount.mPassword = v; }
    // The utility's whole port argument ("--port=<port>").
    QString port() const { return mAccount.mPort; }
    void setPort(const QString &v) { mAccount.mPort = v; }
    QString vornServerIP() const { return mAccount.mVornServerIP; }
    void setVornServerIP(const QString &v) { mAccount.mVornServerIP = v; }
    QString webServerIP() const { return mAccount.mWebServerIP; }
    void setWebServerIP(const QString &v) { mAccount.mWebServerIP = v; }
    QString privateKey() const { return mAccount.mPrivateKey; }
    void setPrivateKey(const QString &v) { mAccount.mPrivateKey = v; }
    QString loggedUserName() const { return mAccount.mLoggedUserName; }
    void setLoggedUserName(const QString &v) { mAccount.mLoggedUserName = v; }
    QString loggedPassword() const { return mAccount.mLoggedPassword; }
    void setLoggedPassword(const QString &v) { mAccount.mLoggedPassword = v; }
    QString mpcName() const { return mAccount.mMPCName; }
    void setMpcName(const QString &v) { mAccount.mMPCName = v; }
    QString encodedPwd() const { return mAccount.mEncodedPwd; }
    void setEncodedPwd(const QString &v) { mAccount.mEncodedPwd = v; }
    QString encodedPrivKey() const { return mAccount.mEncodedPrivKey; }
    void setEncodedPrivKey(const QString &v) { mAccount.mEncodedPrivKey = v; }
    QString server1() const { return mAccount.mServer1; }
    void setServer1(const QString &v) { mAccount.mServer1 = v; }
    QString accountPlanType() const { return mAccount.mAccountPlanType; }
    void setAccountPlanType(const QString &v) { mAccount.mAccountPlanType = v; }
    bool isSubAccount() const { return mAccount.mIsSubAccount; }
    void setIsSubAccount(bool v) { mAccount.mIsSubAccount = v; }
    bool isDefaultKeyAccount() const { return mAccount.isDefaultKey; }
    void setIsDefaultKeyAccount(bool v) { mAccount.isDefaultKey = v; }
    AccountServerType serverType() const { return mServerType; }
    void setServerType(AccountServerType v) { mServerType = v; }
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
    bool isVornUser() const { return mAccount.isVornUser; }
    void setIsVornUser(bool v) { mAccount.isVornUser = v; }
    // Numeric storage-server address for retries after a name-resolution
    // failure.
    QString serverIP() const { return mAccount.serverIP; }
    void setServerIP(const QString &v) { mAccount.serverIP = v; }

    // The account fields at once.
    const UserAccountRecord &accountRecord() const { return mAccount; }
    void setAccountRecord(const UserAccountRecord &record) { mAccount = record; }

private:
    UserAccountRecord mAccount;
    AccountServerType mServerType = AccountServerType::Storage;
    QString mServerRoot;
    QString mDeviceID;
    QString mNickName;
    bool mIsSSL = false;
};

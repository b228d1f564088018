#pragma once
// UserAccountRecord: the account fields every account record of the
// programs holds (the signed-in User, the older controllers' ClientUser
// copy and a job's SolvaneUserData): the credentials, the servers and the
// plan. Texts start absent (null), flags NO.
//
// UserAccountFields gives a holder of the record its accessors under the
// names User and ClientUser share; the holder reads and replaces one field
// at a time through readField/writeField (User does so under its lock).
#include <QString>

struct UserAccountRecord {
    QString mUserName;
    QString mPassword;
    // The whole port argument of the storage-service utility ("--port=...").
    QString mPort;
    QString mVornServerIP;
    QString mWebServerIP;
    QString mPrivateKey;
    bool isDefaultKey = false;
    bool isVornUser = false;
    QString mLoggedUserName;
    QString mLoggedPassword;
    QString mMPCName;
    QString mEncodedPwd;
    QString mEncodedPrivKey;
    QString mServer1;
    QString mAccountPlanType;
    bool mIsSubAccount = false;
    // Numeric storage-server address, for retries after a name-resolution
    // failure.
    QString serverIP;
};

template <class Holder>
class UserAccountFields {
public:
    QString UserName() const { return read(&UserAccountRecord::mUserName); }
    void setUserName(const QString &v) { write(&UserAccountRecord::mUserName, v); }
    QString Password() const { return read(&UserAccountRecord::mPassword); }
    void setPassword(const QString &v) { write(&UserAccountRecord::mPassword, v); }
    QString Port() const { return read(&UserAccountRecord::mPort); }
    void setPort(const QString &v) { write(&UserAccountRecord::mPort, v); }
    QString VornServerIP() const { return read(&UserAccountRecord::mVornServerIP); }
    void setVornServerIP(const QString &v) { write(&UserAccountRecord::mVornServerIP, v); }
    QString WebServerIP() const { return read(&UserAccountRecord::mWebServerIP); }
    void setWebServerIP(const QString &v) { write(&UserAccountRecord::mWebServerIP, v); }
    QString PrivateKey() const { return read(&UserAccountRecord::mPrivateKey); }
    void setPrivateKey(const QString &v) { write(&UserAccountRecord::mPrivateKey, v); }
    bool isDefaultKey() const { return read(&UserAccountRecord::isDefaultKey); }
    void setISDefaultKey(bool v) { write(&UserAccountRecord::isDefaultKey, v); }
    bool isVornUser() const { return read(&UserAccountRecord::isVornUser); }
    void setVornUser(bool v) { write(&UserAccountRecord::isVornUser, v); }
    QString LoggedUserName() const { return read(&UserAccountRecord::mLoggedUserName); }
    void setLoggedUserName(const QString &v) { write(&UserAccountRecord::mLoggedUserName, v); }
    QString LoggedPassword() const { return read(&UserAccountRecord::mLoggedPassword); }
    void setLoggedPassword(const QString &v) { write(&UserAccountRecord::mLoggedPassword, v); }
    QString mMPCName() const { return read(&UserAccountRecord::mMPCName); }
    void setMPCName(const QString &v) { write(&UserAccountRecord::mMPCName, v); }
    QString EncodedPwd() const { return read(&UserAccountRecord::mEncodedPwd); }
    void setEncodedPwd(const QString &v) { write(&UserAccountRecord::mEncodedPwd, v); }
    QString EncodedPrivKey() const { return read(&UserAccountRecord::mEncodedPrivKey); }
    void setEncodedPvtKey(const QString &v) { write(&UserAccountRecord::mEncodedPrivKey, v); }
    QString Server1() const { return read(&UserAccountRecord::mServer1); }
    void setServer1Name(const QString &v) { write(&UserAccountRecord::mServer1, v); }
    QString mAccountPlanType() const { return read(&UserAccountRecord::mAccountPlanType); }
    void setMAccountPlanType(const QString &v) { write(&UserAccountRecord::mAccountPlanType, v); }
    QString serverIP() const { return read(&UserAccountRecord::serverIP); }
    void setServerIP(const QString &v) { write(&UserAccountRecord::serverIP, v); }

protected:
    template <typename T>
    T read(T UserAccountRecord::*field) const
    {
        return static_cast<const Holder *>(this)->readField(field);
    }
    template <typename T>
    void write(T UserAccountRecord::*field, const T &value)
    {
        static_cast<Holder *>(this)->writeField(field, value);
    }
};

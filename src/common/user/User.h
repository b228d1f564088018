#pragma once
// User: the process-wide record of the signed-in account, the same in all
// three programs. It carries what the transfer utilities and the account
// scripts need to act for the account. Fields are filled by the sign-in
// step, the monitor's stored details, or the daemon when it prepares a job.
//
// Threads: every field is read and replaced as a whole under the record's
// lock, so a reader gets the previous or the new value, never a mixture, and
// a text it read stays valid after later writes. Absent texts are null.
//
// The record also serves the built-in client-certificate identity, which the
// HTTP helpers present when a server asks for a client certificate. It is a
// PKCS#12 identity kept in the parameter encoding of its hexadecimal text
// (resource at settings key "CertificateIdentityFile", passphrase at
// "CertificateIdentityPassphrase") and imported with OpenSSL into memory.
// There is no temporary keychain on Linux: the "keychainRef" and
// "keychainPath" entries of an import are empty, and clearTempKeychainData()
// keeps its contract for the callers that pass them back.
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "user/UserAccountRecord.h"

#include <mutex>

// An imported identity: the client certificate, its private key, and any
// further certificates of its chain found in the PKCS#12 file.
struct CertificateIdentity {
    QSslCertificate certificate;
    QSslKey privateKey;
    QList<QSslCertificate> chain;

    bool isNull() const { return certificate.isNull() || privateKey.isNull(); }
};
Q_DECLARE_METATYPE(CertificateIdentity)

class User : public UserAccountFields<User> {
public:
    // The one instance, created on first use and never freed.
    static User *sharedUser();

    User(const User &) = delete;
    User &operator=(const User &) = delete;

    // The account fields (UserAccountFields): UserName, Password, Port (the
    // whole port argument, "--port=..."), VornServerIP, WebServerIP,
    // PrivateKey, isDefaultKey, isVornUser, LoggedUserName, LoggedPassword,
    // mMPCName, EncodedPwd, EncodedPrivKey, Server1, mAccountPlanType,
    // serverIP, each with its setter.
    // Those fields as they are now, read at once.
    UserAccountRecord accountRecord() const;
    bool isBusinessUser() const;
    void setIsBusinessUser(bool value);
    bool mUnlimtedAccess() const;
    void setMUnlimtedAccess(bool value);
    bool mIsSubAccount() const;
    void setMIsSubAccount(bool value);
    // A parent account, or an unpaid plan with an empty special plan: its
    // operations are reported to the web console like a sub-account's.
    bool isSuperAccount() const;
    void setIsSuperAccount(bool value);
    QString WebServerAddress() const;
    void setWebServerAddress(const QString &value);
    bool isNewDBVornUser() const;
    void setIsNewDBVornUser(bool value);
    // Kept for the start-up code that sets it; on Linux no keychain is ever
    // reopened, so it changes nothing in the import.
    bool keyChainUnlockEnabled() const;
    void setKeyChainUnlockEnabled(bool value);

    // Every field back to its default (no texts, flags NO, unlimited access
    // YES): what a sign-out leaves, and a clean record for tests.
    void resetToDefaults();

    // ---- Built-in client-certificate identity ------------------------------
    // Installs the built-in identity text as the process's certificate
    // source. Each program calls it once at start-up.
    static void SaveCertificateIdentityData();
    // Installs the given stored-form text instead (a deployment's own
    // identity, tests).
    static void installCertificateIdentityText(const QString &storedForm);
    // The stored form read from the resource at "CertificateIdentityFile";
    // the empty text when it cannot be read.
    static QString builtInCertificateIdentityText();
    // The identity bytes: the installed text (the built-in one when nothing
    // was installed) decoded to hexadecimal text, read pair by pair (a last
    // odd digit is ignored). Empty when the text decodes to fewer than two
    // characters or holds a pair that is not hexadecimal.
    static QByteArray decodeCertificateData();
    // Imports the identity: {"data": CertificateIdentity, "keychainRef": empty
    // bytes, "keychainPath": ""}; the empty map on any failure (no data, a
    // wrong passphrase, not a PKCS#12 file, no certificate or key).
    static QVariantMap getIdentityForCertificate();
    // Removes the file at path when there is one and returns YES; else NO.
    // A keychain handle is accepted and ignored: none exists on Linux.
    static bool clearTempKeychainData(const QVariant &keychainRef, const QString &keychainPath);

    // The identity of a map returned by getIdentityForCertificate(); a null
    // identity for the empty map.
    static CertificateIdentity identityFromMap(const QVariantMap &identity);

private:
    friend class UserAccountFields<User>;
    User() = default;

    struct Fields : UserAccountRecord {
        bool isBusinessUser = false;
        bool mUnlimtedAccess = true;
        bool isSuperAccount = false;
        QString mWebServerAddress;
        bool isNewDBVornUser = false;
        bool keyChainUnlockEnabled = false;
    };

    template <typename T, class Record>
    T get(T Record::*field) const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mFields.*field;
    }
    template <typename T, class Record>
    void set(T Record::*field, const T &value)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mFields.*field = value;
    }
    template <typename T>
    T readField(T UserAccountRecord::*field) const { return get(field); }
    template <typename T>
    void writeField(T UserAccountRecord::*field, const T &value) { set(field, value); }

    mutable std::mutex mMutex;
    Fields mFields;
};

#pragma once
// The daemon's account layer: the signed-in account's names, passwords and
// server names loaded from the login details; whether remote management
// applies to an account; the remote-management address written into the
// login files; the plan flags; and three account scripts (account details,
// credential lookup, account status).
//
// Passwords are held in memory only. Every form and query value goes out
// percent-encoded on its own, so a "&", "=", "+" or "%" in a user name or a
// password stays part of its value; no address that holds a password is
// traced. The scripts block their caller: they refuse to run on the
// daemon's main thread, which serves the channel.
#include "net/HttpTypes.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>

class HVBackupProgressLogger;

class DaemonAccountLayer {
public:
    // The fields the daemon's runs read, as one copy.
    struct Fields {
        QString solvaneUserName; // account user name
        QString userName;        // classic storage user name ("HavrelUserName")
        QString password;        // password handed to scripts and engines
        QString scriptPassword;  // account password of the login scripts
        QString userAtServer;    // "<user>@<host>::havrel"
        QString serverName;      // storage server
        QString quotaServerName; // the account's web server
        bool encoded = false;    // the stored key and password are in the encoded form
        bool useSSL = false;     // classic transfers go through the local tunnel
        bool business = false;
        bool personal = false;
    };

    // The logger takes the layer's trace; the daemon's composition makes
    // the process's one with the process's logger.
    explicit DaemonAccountLayer(HVBackupProgressLogger *logger)
        : mLogger(logger)
    {
    }

    Fields fields() const;
    void setFields(const Fields &fields);

    // Loads the fields from a login-details dictionary. isVorn: a storage-
    // service account; encodedMarker: the account's encoded-key marker
    // exists (only then, and only for such an account, does the encoded
    // form turn on; it never turns off). The two names take the new value
    // or nothing; the other fields keep theirs when the key is missing.
    void setUserData(const QVariantMap &details, bool isVorn, bool encodedMarker);

    // Whether remote management applies to the account the dictionary
    // describes (login details or account information).
    static bool validateUser(const QVariantMap &details);

    // Writes a changed remote-management address into the profile's
    // last-login file, the account's login file and its user-information
    // file, when the last-login file is the account's: under
    // "parent_remote_manage_server_https" for a sub-account, else under
    // "remote_manage_server_https", else nothing. A file that does not
    // exist is not created. Whether anything was written.
    bool updateLoginDetailsForUser(const QString &user, const QString &profile, const QString &address);

    // Plan flags from a plan word, and from the account's plan files.
    void setIsBusinessUser(const QString &plan);
    void isBusinessUser(const QString &user, const QString &profile);

    // The account-details script: true when the account is active; the
    // server fields then come from the reply. user and password go as the
    // form's values (for a classic account: the current account and its
    // stored password).
    bool getHavrelDetailsForUser(const QString &user, const QString &password, const QString &profile, bool isVorn);

    // The credential lookup: [classic user name, password, quota bytes], an
    // empty list when the cached details answer and the account has room,
    // or none.
    std::optional<QStringList> getHavrelUsernamePasswordFromSolvaneUsername(const QString &user, const QString &password,
                                                                             const QString &profile);
    // The credential lookup's request alone, asked whatever is cached: the
    // reply's body ("havrel:<classic user>:<password>:<quota bytes>:<plan>",
    // "windows_user" or empty), or none when it failed (*error says why,
    // *failure holds the transport's failure). Nothing is traced.
    static std::optional<QByteArray> credentialLookupReply(const QString &user, const QString &password,
                                                           const QString &profile, QString *error = nullptr,
                                                           HttpError *failure = nullptr);

    // 0 active or unknown, 1 expired, 2 cancelled.
    int isAccountExpiredForUser(const QString &classicUser, const QString &profile);
    // The same with the account's own password (any thread: no state of
    // the layer's is read).
    static int accountExpiryOf(const QString &classicUser, const QString &password, const QString &profile);

    // "name=value&..." with every name and value percent-encoded on its own.
    static QByteArray formBody(const QList<QPair<QString, QString>> &fields);

private:
    HVBackupProgressLogger *const mLogger;
    mutable QMutex mLock;
    Fields mFields;
};

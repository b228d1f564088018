#pragma once
// The account record of a profile's sign-in, read from the login-details
// file in the profile's home. The core operations fill their account from
// it, and the operation logs of a scheduled job that never ran name the
// account from it.
#include "model/SolvaneUserData.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>

namespace AccountLoginDetails {

// The account's stored private key in plain text (none when it cannot be
// read), for a storage-service account whose login details carry no key.
// The daemon's account layer installs it at start-up; it is null until then.
using PrivateKeyLookup = std::function<std::optional<QString>(const QString &user, const QString &profile)>;
void setPrivateKeyLookup(PrivateKeyLookup lookup);
bool hasPrivateKeyLookup();
// The stored private key of the account through the installed lookup;
// empty without one or without a key.
QString storedPrivateKey(const QString &user, const QString &profile);

// The template with each "%@" in turn replaced by the next value (the
// values themselves are not searched again).
QString fill(QString templ, const QStringList &values);
// A settings-key template naming the profile's home (a leading "~" or a
// first "%@"), the rest filled with the values; empty without a home.
QString homePath(const QString &key, const QString &home, const QStringList &rest);
// The server folder this computer backs the account up into, from the
// profile's multiple-computer state file: empty for the account's top
// (the root listing turned the computer's own folder off, "2"), else the
// recorded folder name or, with none recorded, the computer's name. The
// runs and everything that reads their folder back ask this one place.
QString serverFolder(const QString &profile, const QString &userName);
// The same decision from the account's entry of that state file.
QString serverFolderOf(const QVariantMap &entry);
// Whether every value the account record reads has the type a sign-in
// writes: text, and a truth value for "isVorn".
bool isWellFormed(const QVariantMap &details);
// The account a sign-in recorded: a storage-service account keeps it under
// "Username", the others under "SolvaneUsername".
QString namedAccount(const QVariantMap &details);
// What an operation says when the account record cannot be had; with the
// reason the read gave (the file refused and why), that too.
QString unreadableText(const QString &userName, const QString &why = QString());
// Whether the account's key list in the profile's home ("DefaultKeyPath")
// names the server-managed default key ("DEFAULT") for the account.
bool isDefaultKeySetForUser(const QString &user, const QString &profile);
// A storage-service account's password in its login details, plain: the
// sign-in stores it scrambled under "SolvanePassword" (and "Password");
// older details hold only a plain "Password". None without either.
std::optional<QString> storageServicePassword(const QVariantMap &details);
// The account record of the user's login details in the profile's home;
// none for a name that is not safe as a path component, without the file,
// with a value of the wrong type, or when the file names another account
// than the folder it was read from; *why then says which file and why.
std::optional<SolvaneUserData> accountRecord(const QString &profile, const QString &userName, QString *why = nullptr);

} // namespace AccountLoginDetails

#pragma once
// The two records a successful sign-in builds for the rest of the
// application from the validator's details: the user details
// (`LoggedInUserDetails`, also the content of the login-details files) and
// the account details (`LoggedInAccountDetails`).
#include <QVariantMap>

namespace LoginRecords {

struct Choices {
    bool rememberMe = false;
    bool ssl = false;
    bool sso = false;
    bool google = false;
};

// userDetails is updated in place (keys of an earlier sign-in stay unless
// overwritten); accountDetails is replaced.
void build(const QVariantMap &details, const Choices &choices, QVariantMap *userDetails, QVariantMap *accountDetails);

// The login details of a sign-in, as every later run reads them: the
// last-login file, then the account's own (both 0600, the user's), for the
// account the file registry names (setSolvaneUserName). False when either
// could not be written.
bool writeLoginDetails(const QVariantMap &userDetails);

// "%@@localhost::havrel" for a classic account with SSL, else
// "<HavrelUserName>@<serverName>::havrel".
QString userAtServer(const QVariantMap &userDetails, bool storageService);

// The encryption-type list of the user ("DefaultKeyPath"): {user: type}.
bool writeEncType(const QString &type, const QString &userName);

} // namespace LoginRecords

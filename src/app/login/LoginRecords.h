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

// "%@@localhost::havrel" for a classic account with SSL, else
// "<HavrelUserName>@<serverName>::havrel".
QString userAtServer(const QVariantMap &userDetails, bool storageService);

// The encryption-type list of the user ("DefaultKeyPath"): {user: type}.
bool writeEncType(const QString &type, const QString &userName);

} // namespace LoginRecords

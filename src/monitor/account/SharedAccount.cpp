/*
 * Takes the account name out of the login details and copies it, with the account's kind, into the
 * shared User record.
 */
#include "monitor/account/SharedAccount.h"

#include "user/User.h"

namespace monitor {

QString requestAccount(const QVariantMap &login)
{
    QString account = login.value(QStringLiteral("SolvaneUsername")).toString();
    if (account.isEmpty())
        account = login.value(QStringLiteral("Username")).toString();
    // Cuts at the first colon followed by a space: "ann: Laptop" gives "ann", while "ann:x" stays
    // whole.
    const qsizetype at = account.indexOf(QLatin1String(": "));
    return at < 0 ? account : account.left(at);
}

void loadSharedAccount(const QVariantMap &details)
{
    if (details.isEmpty())
        return;
    User *user = User::sharedUser();
    // The application writes "isVorn" into every login-details file.
    const bool storage = details.value(QStringLiteral("isVorn")).toBool();
    user->setVornUser(storage);
    user->setUserName(requestAccount(details));
    if (!storage)
        user->setLoggedUserName(details.value(QStringLiteral("Username")).toString());
}

} // namespace monitor

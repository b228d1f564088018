#include "model/ListingDetailsRecord.h"

#include "utility/HavrelExtension.h"

namespace ListingDetailsRecord {

QVariantMap filled(const QVariantMap &existing, const Account &account)
{
    QVariantMap details = existing;
    details.insert(QStringLiteral("User Name"), account.userName);
    if (!account.password.isEmpty())
        details.insert(QStringLiteral("Password"), HavrelExtension::encryptedString(account.password));
    details.insert(QStringLiteral("Server Address"), account.server);
    if (!account.webServer.isEmpty())
        details.insert(QStringLiteral("WebDAVServer"), account.webServer);
    details.insert(QStringLiteral("Server IP"), account.server);
    details.insert(QStringLiteral("Account Type"), account.storage);
    if (account.storage) {
        details.insert(QStringLiteral("Encryption Key"), account.defaultKey ? QStringLiteral("NA")
                                                         : account.localDrive ? QStringLiteral("key")
                                                                              : QStringLiteral("pvtkey"));
    } else if (!account.localDrive) {
        details.insert(QStringLiteral("Should perform listing for recalculate"), true);
        details.insert(QStringLiteral("Is listing done for recalculate"), false);
    }
    return details;
}

} // namespace ListingDetailsRecord

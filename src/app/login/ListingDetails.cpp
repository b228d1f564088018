#include "ListingDetails.h"

#include "LoginFiles.h"

#include "user/User.h"
#include "platform/Paths.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"

namespace ListingDetails {

ListingDetailsRecord::Account accountOf(const User &user)
{
    ListingDetailsRecord::Account account;
    account.storage = user.isVornUser();
    account.userName = account.storage ? user.UserName() : user.LoggedUserName();
    account.password = account.storage ? user.EncodedPwd() : user.LoggedPassword();
    account.server = user.VornServerIP();
    account.webServer = user.WebServerIP();
    account.defaultKey = user.isDefaultKey();
    return account;
}

bool writeForSignedInUser()
{
    const User &user = *User::sharedUser();
    if (!Paths::isSafeName(user.UserName()))
        return false;
    SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    files->setSolvaneUserName(user.UserName());
    const QString path = files->pathForApplicationFile(AppFileCode::LDBDetailsFilePath);
    if (path.isEmpty())
        return false;
    const ListingDetailsRecord::Account account = accountOf(user);
    return LoginFiles::updatePrivatePlist(path, [&](QVariantMap &details) {
        if (details.value(QStringLiteral("User Name")).toString() == account.userName
            && details.value(QStringLiteral("isLDBOperationInProgress")).toBool()) {
            LoginFiles::trace(QStringLiteral("Login: the listing details are left alone while the listing is rebuilt"));
            return false;
        }
        details = ListingDetailsRecord::filled(details, account);
        return true;
    });
}

} // namespace ListingDetails

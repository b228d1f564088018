#include "LoginRecords.h"

#include "LoginFiles.h"

#include "utility/HavrelExtension.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"
#include "registries/SVSupportFileManager.h"
#include "platform/Paths.h"

namespace LoginRecords {

namespace {

void copyIfPresent(const QVariantMap &from, const char *fromKey, QVariantMap *to, const char *toKey)
{
    const auto it = from.constFind(QLatin1String(fromKey));
    if (it != from.cend())
        to->insert(QLatin1String(toKey), it.value());
}

QString text(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toString();
}

} // namespace

bool writeLoginDetails(const QVariantMap &userDetails)
{
    SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    const bool last = LoginFiles::writePrivatePlist(
        files->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath), userDetails);
    const bool own =
        LoginFiles::writePrivatePlist(files->pathForApplicationFile(AppFileCode::LoginDetailsFilePath), userDetails);
    return last && own;
}

QString userAtServer(const QVariantMap &userDetails, bool storageService)
{
    const QString user = userDetails.value(QStringLiteral("HavrelUserName")).toString();
    if (userDetails.value(QStringLiteral("SSL")).toInt() != 0 && !storageService)
        return QStringLiteral("%1@localhost::%2").arg(user, QStringLiteral("havrel"));
    return QStringLiteral("%1@%2::%3").arg(user, userDetails.value(QStringLiteral("serverName")).toString(),
                                           QStringLiteral("havrel"));
}

void build(const QVariantMap &details, const Choices &choices, QVariantMap *user, QVariantMap *account)
{
    account->clear();
    const bool storageService = text(details, "acctype") == QLatin1String("HVSYNC");
    if (details.contains(QStringLiteral("dedup"))) {
        user->insert(QStringLiteral("dedup"), details.value(QStringLiteral("dedup")));
        account->insert(QStringLiteral("dedup"), details.value(QStringLiteral("dedup")));
        const QString enabled = text(details, "dedup_enabled").toLower();
        if (enabled == QLatin1String("true") || enabled == QLatin1String("1") || enabled == QLatin1String("yes"))
            user->insert(QStringLiteral("dedup_enabled"), true);
    }
    const QString name = text(details, "Username");
    const QString password = text(details, "Password");
    user->insert(QStringLiteral("Username"), name);
    user->insert(QStringLiteral("HavrelUserName"), name);
    user->insert(QStringLiteral("Password"), HavrelExtension::encryptedString(password));
    const bool email = details.contains(QStringLiteral("EmailId"));
    if (email)
        user->insert(QStringLiteral("EmailID"), details.value(QStringLiteral("EmailId")));
    user->insert(QStringLiteral("isEmailID"), email ? QStringLiteral("YES") : QStringLiteral("NO"));
    user->insert(QStringLiteral("SSL"), choices.ssl ? 1 : 0);
    user->insert(QStringLiteral("RememberDetails"), choices.rememberMe ? 1 : 0);
    user->insert(QStringLiteral("LoginTypeSSO"), choices.sso);
    user->insert(QStringLiteral("LoginTypeGoogle"), choices.google);
    copyIfPresent(details, "quota", user, "SolvaneQuota");
    copyIfPresent(details, "quota_used", user, "SolvaneQuotaUsed");
    user->insert(QStringLiteral("EncType"),
                 text(details, "enctype") == QLatin1String("PRIVATE") ? QStringLiteral("PRIVATE") : QStringLiteral("DEFAULT"));
    account->insert(QStringLiteral("AccountStatus"), details.value(QStringLiteral("accstat")));
    account->insert(QStringLiteral("AccountPlan"), details.value(QStringLiteral("plan")));

    if (storageService) {
        user->insert(QStringLiteral("AccountPlanType"), details.value(QStringLiteral("plan_type")));
        user->insert(QStringLiteral("SolvaneUsername"), name);
        user->insert(QStringLiteral("isVorn"), true);
        // The daemon's name for the same flag in the login details: its
        // remote management and account record read "isZOZ".
        user->insert(QStringLiteral("isZOZ"), true);
        user->insert(QStringLiteral("SolvanePassword"), HavrelExtension::encryptedString(password));
        user->insert(QStringLiteral("serverName"), details.value(QStringLiteral("vornsrvr")));
        user->insert(QStringLiteral("serverIP"), details.value(QStringLiteral("vornsrvrip")));
        user->insert(QStringLiteral("quotaServername"), details.value(QStringLiteral("vornwebsrvrip")));
        user->insert(QStringLiteral("webServerName"), details.value(QStringLiteral("vornwebsrvrip")));
        user->insert(QStringLiteral("jspsrvr"), details.value(QStringLiteral("jspsrvr")));
        // Address entries: the user's server, then the web and storage
        // servers by address.
        user->insert(name, details.value(QStringLiteral("vornsrvr")));
        if (!text(details, "vornwebsrvrip").isEmpty()) {
            const bool privateCloud = text(details, "datacenter") == QLatin1String("PRIVATECLOUD");
            const bool local = details.value(QStringLiteral("isPrivateCloudLocalIP")).toBool();
            user->insert(text(details, "vornwebsrvrip"),
                         privateCloud && local ? details.value(QStringLiteral("vornwebsrvrip"))
                                               : details.value(QStringLiteral("vornwebsrvr")));
        }
        if (!text(details, "vornsrvrip").isEmpty())
            user->insert(text(details, "vornsrvrip"), details.value(QStringLiteral("vornsrvr")));
        copyIfPresent(details, "remote_manage_server", user, "remotemanageServer");
        copyIfPresent(details, "remote_manage_server_https", user, "remote_manage_server_https");
        copyIfPresent(details, "remote_manage_websock_server", user, "remote_manage_websock_server");
        copyIfPresent(details, "parent_remote_manage_server_https", user, "parent_remote_manage_server_https");
        copyIfPresent(details, "plan", user, "Plan");
        copyIfPresent(details, "parent_account", user, "ParentAccount");
        copyIfPresent(details, "plan_type", user, "PlanType");
        copyIfPresent(details, "parent_remote_manage_server", user, "ParentRemoteManageServer");
        copyIfPresent(details, "plan_special", user, "planspecial");
        copyIfPresent(details, "block_flag", user, "blockUser");
        if (text(details, "datacenter") == QLatin1String("PRIVATECLOUD")) {
            copyIfPresent(details, "vornsrvrport", user, "vornsrvrport");
            copyIfPresent(details, "vornwebsrvrport", user, "vornwebsrvrport");
        }
        account->insert(QStringLiteral("IsVorn"), true);
        account->insert(QStringLiteral("EncType"), details.value(QStringLiteral("enctype")));
        account->insert(QStringLiteral("AccountPlanType"), details.value(QStringLiteral("plan_type")));
        account->insert(QStringLiteral("SubAccount"),
                        details.contains(QStringLiteral("addtl_account")) ? QStringLiteral("true") : QStringLiteral("false"));
    } else {
        user->insert(QStringLiteral("SolvaneUsername"), details.value(QStringLiteral("mappedusername")));
        user->insert(QStringLiteral("isVorn"), false);
        user->insert(QStringLiteral("isZOZ"), false);
        user->insert(QStringLiteral("SolvanePassword"), HavrelExtension::encryptedString(text(details, "mappedpassword")));
        user->insert(QStringLiteral("serverName"), details.value(QStringLiteral("server2")));
        // The legacy WebDAV host serves no quota: its first web host does.
        const bool webDav = text(details, "server5") == HVLocalizedString(QStringLiteral("WebDAVHost"));
        user->insert(QStringLiteral("quotaServername"),
                     webDav ? QVariant(HVLocalizedString(QStringLiteral("ClassicWebHost"))) : details.value(QStringLiteral("server5")));
        if (details.contains(QStringLiteral("server1")))
            user->insert(name, details.value(QStringLiteral("server1")));
        if (!text(details, "server1").isEmpty() && details.contains(QStringLiteral("server2")))
            user->insert(text(details, "server1"), details.value(QStringLiteral("server2")));
        if (!text(details, "server2").isEmpty() && details.contains(QStringLiteral("server5")))
            user->insert(text(details, "server2"), details.value(QStringLiteral("server5")));
        account->insert(QStringLiteral("IsVorn"), false);
    }
    user->insert(QStringLiteral("UserAtServer"), userAtServer(*user, storageService));
    // A detail the reply did not carry is not set (a property list holds no
    // empty value).
    for (QVariantMap *map : {user, account})
        for (auto it = map->begin(); it != map->end();)
            it = it.value().isValid() ? std::next(it) : map->erase(it);
}

bool writeEncType(const QString &type, const QString &userName)
{
    if (!Paths::isSafeName(userName))
        return false;
    const QString path =
        Paths::standardize(HVLocalizedString(QStringLiteral("DefaultKeyPath")).replace(QLatin1String("%@"), userName));
    return LoginFiles::updatePrivatePlist(path, [&](QVariantMap &map) {
        map.insert(userName, type);
        return true;
    });
}

} // namespace LoginRecords

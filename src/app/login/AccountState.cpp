/*
 * Sorts a sign-in into one of two kinds of account and copies its fields into the shared User
 * record, which later code reads instead of the sign-in maps. The "IsVorn" flag of the account map
 * picks the branch, and each branch reads its own field names for server, port and login.
 * Scrambled fields are decoded on the way in, and plan texts also go to per-account files.
 */
#include "AccountState.h"

#include "LoginFiles.h"

#include "utility/HavrelExtension.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

namespace AccountState {

namespace {

// A missing key and an empty value both come back as an empty string, so callers use contains()
// where the difference matters.
QString text(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toString();
}

QString unscrambled(const QVariantMap &map, const char *key)
{
    return HavrelExtension::decryptedString(text(map, key));
}

// The settings string is a path template whose "%@" becomes the account name. The name is checked
// first because it turns into part of a path; an unsuitable one writes nothing and reports
// nothing.
void writeAccountFile(const char *settingsKey, const QString &userName, const QString &content)
{
    if (!Paths::isSafeName(userName))
        return;
    const QString path = Paths::standardize(
        HVLocalizedString(QLatin1String(settingsKey)).replace(QLatin1String("%@"), userName));
    LoginFiles::writePrivateText(path, content);
}

} // namespace

bool setUserData(const QVariantMap &user, const QVariantMap &account, bool *superAccount)
{
    User *record = User::sharedUser();
    // An empty account map or a missing "IsVorn" selects the second branch.
    const bool storage = !account.isEmpty() && account.value(QStringLiteral("IsVorn")).toBool();
    const QString name = text(user, "SolvaneUsername");
    record->setUserName(name);
    record->setPassword(unscrambled(user, "SolvanePassword"));
    bool isSuper = false;
    if (storage) {
        const QString key = user.contains(QStringLiteral("pvtkey")) ? unscrambled(user, "pvtkey") : QStringLiteral("pvtkey");
        record->setPrivateKey(key);
        // A port sent by the server wins over the local one: "vornsrvrport" 4000 gives
        // "--port=4000".
        record->setPort(user.contains(QStringLiteral("vornsrvrport"))
                            ? QStringLiteral("--port=%1").arg(text(user, "vornsrvrport"))
                            : HVUtility::portParam());
        record->setVornServerIP(text(user, "serverName"));
        record->setServerIP(text(user, "serverIP"));
        record->setWebServerIP(text(user, "webServerName"));
        // A lookup in two steps: the value of "webServerName" is itself a key of the same map, so
        // "web1" leads to the entry stored under "web1".
        record->setWebServerAddress(user.value(text(user, "webServerName")).toString());
        record->setIsBusinessUser(account.contains(QStringLiteral("IsBusiness")));
        record->setVornUser(true);
        record->setISDefaultKey(text(account, "EncType") == QLatin1String("DEFAULT"));
        if (user.contains(QStringLiteral("EPassword")))
            record->setEncodedPwd(unscrambled(user, "EPassword"));
        if (user.contains(QStringLiteral("encpvtkey")))
            record->setEncodedPvtKey(unscrambled(user, "encpvtkey"));
        writeAccountFile("PlanFilePath", name, text(account, "AccountPlan"));
        writeAccountFile("AccountTypeFilePath", name, text(account, "SubAccount"));
        // The folder the account's backups of this computer go to, as the
        // settings may have renamed it.
        record->setMPCName(HVUtility::mpcName());
        record->setMAccountPlanType(text(account, "AccountPlanType"));
        record->setMUnlimtedAccess(true);
        // The order decides: "SubAccount" rules out a super account, then "ParentAccount" makes
        // one by its mere presence. An "Unpaid" plan does so only when "planspecial" is there but
        // empty; without that field it does not.
        if (text(account, "SubAccount") == QLatin1String("true"))
            record->setMIsSubAccount(true);
        else if (user.contains(QStringLiteral("ParentAccount")))
            isSuper = true;
        else if (text(user, "Plan") == QLatin1String("Unpaid") && user.contains(QStringLiteral("planspecial"))
                 && text(user, "planspecial").isEmpty())
            isSuper = true;
        else
            record->setMIsSubAccount(false);
        record->setIsSuperAccount(isSuper);
    } else {
        record->setLoggedUserName(text(user, "HavrelUserName"));
        record->setLoggedPassword(unscrambled(user, "Password"));
        record->setPort(HVUtility::portParam());
        record->setVornServerIP(text(user, "serverName"));
        record->setWebServerIP(text(user, "quotaServername"));
        record->setWebServerAddress(user.value(text(user, "quotaServername")).toString());
        record->setIsBusinessUser(account.contains(QStringLiteral("IsBusiness")));
        record->setVornUser(false);
        record->setISDefaultKey(true);
        record->setMUnlimtedAccess(true);
        writeAccountFile("PlanFilePath", name, text(account, "AccountPlan"));
    }
    // The sign-in map keeps this server name under the account's own name, so the name serves as
    // the key.
    record->setServer1Name(user.value(name).toString());
    if (superAccount)
        *superAccount = isSuper;
    return storage;
}

} // namespace AccountState

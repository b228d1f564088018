/*
 * Keeps one mutex-guarded record of the signed-in account's names, passwords, server names and
 * plan flags, and fills it from login dictionaries, plan files and script replies. Callers work on
 * a copy of that record, while the methods that change it hold the lock for the assignment and not
 * during network or file work. Script requests share one form encoder. Small file helpers find an
 * account's files below a profile's home and rewrite only those that already exist. Replies that
 * refuse or confirm an account also update its stored status, so a lookup can change files as well
 * as memory.
 */
#include "core/DaemonAccountLayer.h"

#include "core/DaemonRequestRunners.h"
#include "enumeration/EnumerationRequests.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/ProfileFileReads.h"
#include "utility/HavrelExtension.h"
#include "model/HVXMLParserController.h"
#include "net/DomainResponseHandler.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QFile>
#include <QFileInfo>

namespace {

// An unsafe user name gives an empty path, because the name becomes part of a path below the
// profile's home. Callers have to treat an empty path as no file.
QString accountFile(const QString &key, const QString &user, const QString &profile)
{
    if (!Paths::isSafeName(user))
        return QString();
    return AccountLoginDetails::homePath(key, Paths::homeFolder(profile), {user});
}

// This file belongs to the profile and not to one account, so a caller has to compare the account
// name inside it before relying on its contents.
QString lastLoginPath(const QString &profile)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    return files.pathForApplicationFile(DaemonFileCode::LastUserLoginDetailsFilePath);
}

// Trimming lets a word stored with a trailing newline still match the exact comparisons made with
// it, such as "Business" or "true".
QString readWord(const QString &path)
{
    return ProfileFileReads::readTextAt(path).trimmed();
}

// A user's property list written back as that user's file, only when it
// exists already.
bool rewriteExisting(HVBackupProgressLogger *logger, const QString &path, const QVariantMap &map, const QString &profile)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    QString why;
    // A failed write is traced with its reason and reported as false; the caller goes on with its
    // other files.
    const bool written = PropertyList::writeFile(path, map, PropertyList::Format::Xml, EnumerationRequests::userFileOptions(profile), &why);
    if (!written)
        logger->logDaemonTrace(QStringLiteral("%1 not written: %2").arg(path, why), true);
    return written;
}

// A quota figure: a number, or its stored form.
double quotaFigure(const QVariant &value)
{
    bool ok = false;
    // Text such as "2048" parses directly and is returned as 2048. Text that is no number is
    // decrypted first, and if the result is no number either, the figure is 0.
    const double number = value.toString().toDouble(&ok);
    return ok ? number : HavrelExtension::decryptedString(value.toString()).toDouble();
}

void updateUserInfoWithAccountStatus(HVBackupProgressLogger *logger, const QString &user, const QString &profile, const QString &letter)
{
    const QString path = accountFile(QStringLiteral("UserInfoPath"), user, profile);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    // The whole dictionary is read and written back with one entry replaced, so the file's other
    // entries survive.
    QVariantMap info = ProfileFileReads::readDictionaryAt(path);
    info.insert(QStringLiteral("accstat"), letter);
    rewriteExisting(logger, path, info, profile);
}

} // namespace

DaemonAccountLayer::Fields DaemonAccountLayer::fields() const
{
    QMutexLocker l(&mLock);
    return mFields;
}

void DaemonAccountLayer::setFields(const Fields &fields)
{
    QMutexLocker l(&mLock);
    mFields = fields;
}

QByteArray DaemonAccountLayer::formBody(const QList<QPair<QString, QString>> &fields)
{
    QStringList parts;
    // The separators are added after each name and value has been encoded, so they stay the only
    // bare ones: the pair user and "a&b" becomes user=a%26b. Pairs keep the order of the list.
    for (const auto &[name, value] : fields)
        parts << HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(name) + u'='
                     + HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value);
    return parts.join(u'&').toUtf8();
}

namespace {

// A form posted to a script of the host the setting names, with the
// scripts' time-out; the form (which holds a password) is wiped after.
std::optional<QByteArray> postScriptForm(const QString &hostKey, const QString &path,
                                         const QList<QPair<QString, QString>> &fields, const QString &profile,
                                         QString *error = nullptr, HttpError *failure = nullptr)
{
    HttpRequest request(DaemonRequestRunners::hostAddress(hostKey, path), "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = DaemonAccountLayer::formBody(fields);
    request.timeoutMs = DaemonRequestRunners::kScriptTimeoutMs;
    const std::optional<QByteArray> reply = DaemonRequestRunners::executeAsynchronousRequest(request, profile, error, failure);
    request.body.fill('\0');
    return reply;
}

} // namespace

void DaemonAccountLayer::setUserData(const QVariantMap &d, bool isVorn, bool encodedMarker)
{
    auto has = [&](const char *key) { return d.contains(QString::fromLatin1(key)); };
    auto text = [&](const char *key) { return d.value(QString::fromLatin1(key)).toString(); };
    // Held to the end, so that a reader taking a copy never sees the new names beside the old
    // password.
    QMutexLocker l(&mLock);
    Fields &f = mFields;
    f.solvaneUserName = text("SolvaneUsername");
    f.userName = text("HavrelUserName");
    if (isVorn && encodedMarker)
        f.encoded = true;
    // Tests the stored flag and not this call's arguments: once an earlier call has turned the
    // encoded form on, a later call without the marker still takes this branch.
    if (f.encoded) {
        // The encoded password wins; the plain entry is used only when the encoded one is missing
        // or decrypts to nothing. With neither, the previous password stays.
        const QString decoded = has("EPassword") ? HavrelExtension::decryptedString(text("EPassword")) : QString();
        if (!decoded.isEmpty())
            f.password = decoded;
        else if (has("Password"))
            f.password = text("Password");
    } else if (has("SolvanePassword")) {
        f.password = HavrelExtension::decryptedString(text("SolvanePassword"));
    }
    // Runs in both forms. In the encoded form the script password can therefore differ from the
    // password set above; otherwise both come from this same entry.
    if (has("SolvanePassword"))
        f.scriptPassword = HavrelExtension::decryptedString(text("SolvanePassword"));
    if (has("UserAtServer"))
        f.userAtServer = text("UserAtServer");
    if (has("serverName"))
        f.serverName = text("serverName");
}

bool DaemonAccountLayer::validateUser(const QVariantMap &d)
{
    // Tested before the plan, so a sub-account qualifies whatever its plan says.
    if (d.contains(QStringLiteral("ParentAccount")))
        return true;
    // An unpaid plan qualifies only with a non-empty "planspecial". Otherwise "Personal" alone is
    // refused, so a dictionary without a plan qualifies.
    const QString plan = d.value(QStringLiteral("Plan")).toString();
    if (plan == QLatin1String("Unpaid"))
        return !d.value(QStringLiteral("planspecial")).toString().isEmpty();
    return plan != QLatin1String("Personal");
}

bool DaemonAccountLayer::updateLoginDetailsForUser(const QString &user, const QString &profile, const QString &address)
{
    const QString lastPath = lastLoginPath(profile);
    const QString loginPath = accountFile(QStringLiteral("LoginDetailsFilePath"), user, profile);
    const QString infoPath = accountFile(QStringLiteral("UserInfoPath"), user, profile);
    // The information path is not needed to go on: the rewrite below skips an empty path.
    if (lastPath.isEmpty() || loginPath.isEmpty())
        return false;
    QVariantMap last = ProfileFileReads::readDictionaryAt(lastPath);
    QVariantMap login = ProfileFileReads::readDictionaryAt(loginPath);
    QVariantMap info = ProfileFileReads::readDictionaryAt(infoPath);
    // Stops the address from reaching the files of an account that is not the one the profile last
    // signed in with.
    if (last.value(QStringLiteral("SolvaneUsername")).toString() != user)
        return false;
    const QString parentKey = QStringLiteral("parent_remote_manage_server_https");
    const QString adminKey = QStringLiteral("remote_manage_server_https");
    const bool subAccount = last.contains(parentKey);
    if (!subAccount && !last.contains(adminKey))
        return false;
    // One key serves all three files, chosen by the last-login file alone; the parent key wins
    // when both are there.
    const QString key = subAccount ? parentKey : adminKey;
    // Nothing is written only when all three already hold the address. If a single one differs,
    // all three are rewritten, which brings them back into step.
    if (last.value(key).toString() == address && login.value(key).toString() == address
        && info.value(key).toString() == address)
        return false;
    mLogger->logRemoteTrace(
        (subAccount ? QStringLiteral("Updating Parent Remote Manage Ip for User = %1 Profile = %2\n")
                    : QStringLiteral("Updating Remote Manage Ip (Admin account acse)for User = %1 Profile = %2\n"))
            .arg(user, profile),
        true);
    last.insert(key, address);
    login.insert(key, address);
    info.insert(key, address);
    bool any = rewriteExisting(mLogger, lastPath, last, profile);
    // The write stands before the "or", since the other order would skip this file as soon as an
    // earlier write had succeeded.
    any = rewriteExisting(mLogger, loginPath, login, profile) || any;
    any = rewriteExisting(mLogger, infoPath, info, profile) || any;
    return any;
}

void DaemonAccountLayer::setIsBusinessUser(const QString &plan)
{
    QMutexLocker l(&mLock);
    // Both flags are assigned, so a word that is neither of the two clears both.
    mFields.business = plan == QLatin1String("Business");
    mFields.personal = plan == QLatin1String("Personal");
}

void DaemonAccountLayer::isBusinessUser(const QString &user, const QString &profile)
{
    // Both files are read before the lock is taken, so readers of the fields don't wait for the
    // disk.
    const QString plan = readWord(accountFile(QStringLiteral("PlanFilePath"), user, profile));
    const QString type = readWord(accountFile(QStringLiteral("AccountTypeFilePath"), user, profile));
    QMutexLocker l(&mLock);
    // Either file can make the account a business one, and business excludes personal: plan
    // "Personal" with type "true" gives business true and personal false.
    mFields.business = plan == QLatin1String("Business") || type == QLatin1String("true");
    mFields.personal = !mFields.business && plan == QLatin1String("Personal");
}

bool DaemonAccountLayer::getHavrelDetailsForUser(const QString &user, const QString &password, const QString &profile,
                                                 bool isVorn)
{
    // Through a proxy whose certificates do not check out, the password
    // does not go.
    if (!DomainResponseHandler::isValidResponse()) {
        mLogger->logDaemonTrace(QStringLiteral("Proxy Failure:get backup user details failed."), true);
        return false;
    }
    QString formUser = user;
    QString formPassword = password;
    if (!isVorn) {
        // For a classic account the caller's password is not sent. The name comes from the loaded
        // fields and the password from that account's login file, so the fields have to be loaded
        // before this call.
        formUser = fields().solvaneUserName;
        const QVariantMap login =
            ProfileFileReads::readDictionary(profile, accountFile(QStringLiteral("LoginDetailsFilePath"), formUser, profile));
        formPassword = HavrelExtension::decryptedString(login.value(QStringLiteral("SolvanePassword")).toString());
    }
    const std::optional<QByteArray> reply =
        postScriptForm(QStringLiteral("AccountScriptHost"), QStringLiteral("/cgi-bin/v1/user-details.cgi"),
                       {{QStringLiteral("username"), formUser}, {QStringLiteral("password"), formPassword}}, profile);
    if (!reply || reply->isEmpty()) {
        mLogger->logDaemonTrace(QStringLiteral("unable to fetch details from script"), true);
        mLogger->logDaemonTrace(QStringLiteral("\ngetHavrelDetailsForUser CGI  sync call  "), true);
        return false;
    }
    HVXMLParserController parser(*reply);
    parser.parseXML();
    QVariantMap attributes;
    // Only the first item that has attributes counts; later ones are ignored.
    for (const QVariantMap &item : parser.iTemArray())
        if (!item.isEmpty()) {
            attributes = item;
            break;
        }
    if (attributes.isEmpty())
        return false;
    auto attribute = [&](const char *key) { return attributes.value(QString::fromLatin1(key)).toString(); };
    if (attribute("message") == QLatin1String("FAILURE")) {
        mLogger->logDaemonTrace(QStringLiteral("Login failed. Error: password do not match"), true);
        return false;
    }
    const QString status = attribute("accstat");
    // Every status but "C" removes the cancelled marker, even "E" and "M", which are refused
    // further down. The removal needs both the marker's path and the home that holds it.
    if (status != QLatin1String("C")) {
        // In the profile's home: removed without following its links.
        const QString cancelled = accountFile(QStringLiteral("AccountCanceledFilePath"), user, profile);
        const QString base = Paths::homeHolding(profile, cancelled);
        if (!cancelled.isEmpty() && !base.isEmpty())
            SafeFs::removeFile(base, cancelled);
    }
    static const QHash<QString, QString> refusals{
        {QStringLiteral("C"), QStringLiteral("Login failed. Error: account has been canceled")},
        {QStringLiteral("E"), QStringLiteral("Login failed. Error: account has expired")},
        {QStringLiteral("M"), QStringLiteral("Your account is under maintenance.")},
    };
    // A refused status is stored in the account's information file before the call fails. Of the
    // others only "Y" is stored; the rest pass on without being recorded.
    if (refusals.contains(status)) {
        updateUserInfoWithAccountStatus(mLogger, user, profile, status);
        mLogger->logDaemonTrace(refusals.value(status), true);
        return false;
    }
    if (status == QLatin1String("Y"))
        updateUserInfoWithAccountStatus(mLogger, user, profile, status);

    // Taken only now, after the request and the file work. The earlier call to fields() locks the
    // same mutex, which is not recursive, so holding it from the start would deadlock.
    QMutexLocker l(&mLock);
    // The two groups of types name their servers in different attributes. A type outside both
    // leaves the server fields as they were.
    const QString type = attribute("acctype");
    if (type == QLatin1String("HVSYNC")) {
        mFields.serverName = attribute("vornsrvrip");
        mFields.quotaServerName = attribute("vornwebsrvr");
    } else if (type == QLatin1String("HVWIN") || type == QLatin1String("SOLVANE")) {
        mFields.quotaServerName = attribute("server5");
        mFields.serverName = attribute("server2");
    }
    // A web server equal to the configured WebDAV host is replaced by the classic web host; other
    // names stay as the reply gave them.
    if ((type == QLatin1String("HVSYNC") || type == QLatin1String("HVWIN") || type == QLatin1String("SOLVANE"))
        && mFields.quotaServerName == HVLocalizedString(QStringLiteral("WebDAVHost")))
        mFields.quotaServerName = HVLocalizedString(QStringLiteral("ClassicWebHost"));
    // User "ann" on server "s1" gives ann@s1::havrel, or ann@localhost::havrel when transfers use
    // the local tunnel. Without a server name the old value stays.
    if (!mFields.serverName.isEmpty())
        mFields.userAtServer = user + u'@' + (mFields.useSSL ? QStringLiteral("localhost") : mFields.serverName)
                               + QStringLiteral("::havrel");
    return true;
}

std::optional<QStringList> DaemonAccountLayer::getHavrelUsernamePasswordFromSolvaneUsername(const QString &user,
                                                                                             const QString &password,
                                                                                             const QString &profile)
{
    QStringList result;
    const QString lastPath = lastLoginPath(profile);
    bool cached = false;
    if (!lastPath.isEmpty() && QFileInfo::exists(lastPath)) {
        const QVariantMap last = ProfileFileReads::readDictionary(profile, lastPath);
        // The name and the decrypted password must both match, so a changed password goes to the
        // script instead of being answered from the file.
        cached = last.value(QStringLiteral("SolvaneUsername")).toString() == user
                 && HavrelExtension::decryptedString(last.value(QStringLiteral("SolvanePassword")).toString()) == password;
        if (cached)
            result = {last.value(QStringLiteral("Username")).toString(),
                      HavrelExtension::decryptedString(last.value(QStringLiteral("Password")).toString()),
                      last.value(QStringLiteral("SolvaneQuota")).toString()};
    } else {
        // Without a last-login file the quota check alone decides, and the result it may return is
        // the empty list.
        cached = true;
    }
    if (cached) {
        const QString quotaPath = accountFile(QStringLiteral("UserDetailsPath"), user, profile);
        if (!quotaPath.isEmpty() && QFileInfo::exists(quotaPath)) {
            const QVariantMap quota = ProfileFileReads::readDictionary(profile, quotaPath);
            const double used = quotaFigure(quota.value(QStringLiteral("USEDQUOTASIZE")));
            const double total = quotaFigure(quota.value(QStringLiteral("TOTALQUOTASIZE")));
            // The room left must be more than 10: total 100 with used 89 leaves 11 and returns
            // here, while used 90 leaves exactly 10 and asks the script.
            if (total - used > 10)
                return result;
        }
    }
    mLogger->logDaemonTrace(QStringLiteral("2. call: solvanee_get_havrel_and_solvane_new"), true);
    const std::optional<QByteArray> reply = credentialLookupReply(user, password, profile);
    if (!reply || reply->isEmpty()) {
        mLogger->logDaemonSession(QStringLiteral("Login failed. Error: Invalid username or password."), true);
        // A failed lookup also resets the plan flags to personal, whereas the Windows-account
        // refusal below leaves them alone.
        setIsBusinessUser(QStringLiteral("Personal"));
        return std::nullopt;
    }
    const QString text = QString::fromUtf8(*reply).trimmed();
    if (text == QLatin1String("windows_user")) {
        mLogger->logDaemonSession(QStringLiteral(
            "Login failed. Error:This is an Solvane for Windows account. It cannot be used with the Solvane for Linux "
            "application, as Windows and Linux accounts are not inter-operable."),
            true);
        return std::nullopt;
    }
    // Reached when the reply held only white space. The list is then whatever the cache gave:
    // three entries after a match, otherwise none.
    if (text.isEmpty())
        return result;
    const QStringList parts = text.split(u':');
    // The reply "havrel:ann:pw:100:Business" sets the business flag and returns ann, pw and 100. A
    // reply with another first word or fewer than five parts is a failure.
    if (parts.first() == QLatin1String("havrel") && parts.size() >= 5) {
        setIsBusinessUser(parts.at(4));
        return QStringList{parts.at(1), parts.at(2), parts.at(3)};
    }
    setIsBusinessUser(QStringLiteral("Personal"));
    return std::nullopt;
}

std::optional<QByteArray> DaemonAccountLayer::credentialLookupReply(const QString &user, const QString &password,
                                                                  const QString &profile, QString *error,
                                                                  HttpError *failure)
{
    return postScriptForm(QStringLiteral("CredentialLookupHost"), QStringLiteral("/cgi-bin/solvanee_get_havrel_and_solvane_new"),
                          {{QStringLiteral("user"), user}, {QStringLiteral("pass"), password}}, profile, error, failure);
}

int DaemonAccountLayer::isAccountExpiredForUser(const QString &classicUser, const QString &profile)
{
    // The password is copied out under the lock, which is released before the blocking request
    // starts.
    return accountExpiryOf(classicUser, fields().password, profile);
}

int DaemonAccountLayer::accountExpiryOf(const QString &classicUser, const QString &password, const QString &profile)
{
    // No classic name means there is nothing to ask about, so no request is sent.
    if (classicUser.isEmpty())
        return 0;
    QUrl url = DaemonRequestRunners::hostAddress(QStringLiteral("ClassicAccountWebHost"),
                                                 QStringLiteral("/cgi-bin/get_account_status"));
    // The service takes the password in the query; each value is encoded
    // on its own and the address is never traced.
    url.setQuery(QString::fromLatin1(formBody({{QStringLiteral("user"), classicUser}, {QStringLiteral("password"), password}})),
                 QUrl::StrictMode);
    QString error;
    const std::optional<QByteArray> reply = DaemonRequestRunners::executeAsynchronousScript(url, profile, &error);
    // A failed request counts as unknown and gives 0, so an unreachable service does not make an
    // account look expired.
    if (!reply)
        return 0;
    // The words are searched anywhere in the reply and with exact case; if both occur, expired
    // wins.
    if (reply->contains("Expired"))
        return 1;
    if (reply->contains("Cancelled"))
        return 2;
    return 0;
}

/*
 * Carries a sign-in through a chain of asynchronous requests, one at a time, with mStage telling
 * what the next answer means. validateLogin checks the input and queues the start; an email
 * address is first mapped to account names, while a user name goes straight to the account
 * details. Those are judged in continueWithDetails, which ends the sign-in or moves on to the
 * verification code. Answers and errors arrive in ConnectionDidReceivedData and
 * connectionFailedWithError, and outcomes go to mDelegate. Starting a request drops the one before
 * it, and mAttempt voids a queued start that was cancelled or replaced.
 */
#include "LoginValidator.h"

#include "LoginTexts.h"
#include "UserInfoFile.h"

#include "model/HVXMLParserController.h"
#include "utility/HavrelExtension.h"
#include "model/SolvaneScheduleItem.h"
#include "net/DomainResponseHandler.h"
#include "platform/Paths.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "user/urlEncode.h"
#include "vorn/VornCommandSupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <unistd.h>

namespace {

// Values are escaped before they enter a form body; a bare "&" in a password would otherwise begin
// a new field.
QString field(const QString &value)
{
    return HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(value);
}

// Replies carry flags as text, so "true", "yes" and "1" count in any letter case and with spaces
// around them. A missing value reads as false.
bool readsTrue(const QVariant &value)
{
    const QString text = value.toString().trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("yes") || text == QLatin1String("1");
}

QString subscribeText()
{
    // Only the host of the web site's address is shown, without scheme or path.
    return QStringLiteral("Enter your %1 username/email address. If you do not have an account, visit ")
               .arg(HVLocalizedString(QStringLiteral("ApplicationFullName")))
           + QUrl(HVLocalizedString(QStringLiteral("PublicWebSiteAddress"))).host() + QStringLiteral(" to subscribe.");
}

// The attributes of the first element that has any.
QVariantMap firstAttributes(const QByteArray &reply)
{
    HVXMLParserController parser(reply);
    parser.parseXML();
    // Elements without attributes, such as a plain wrapper, are passed over.
    for (const QVariantMap &item : parser.iTemArray())
        if (!item.isEmpty())
            return item;
    // The empty map is how callers learn that the reply held nothing usable; they end the sign-in
    // on it.
    return QVariantMap();
}

// An empty result means that the status gives no reason to refuse. Callers then use their own
// text, so a new status letter needs its entry here to be explained to the user.
QString statusText(const QString &status)
{
    if (status == QLatin1String("C"))
        return LoginTexts::cancelled();
    if (status == QLatin1String("E"))
        return LoginTexts::expired();
    if (status == QLatin1String("M"))
        return LoginTexts::maintenance();
    return QString();
}

} // namespace

LoginValidator::LoginValidator(QObject *parent) : QObject(parent) {}

LoginValidator::~LoginValidator()
{
    // The connection reports to this object, so a request still running is stopped before the
    // object goes away.
    if (mConnection)
        mConnection->stopLoading();
}

void LoginValidator::trace(const QString &line) const
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

// The input checks answer at once, through the delegate and before this method returns. Only input
// that passes them is queued, so a caller must be ready for a failure during the call itself.
void LoginValidator::validateLogin(const QString &userName, const QString &password)
{
    const QString trimmed = userName.trimmed();
    if (trimmed.isEmpty()) {
        fail(subscribeText());
        return;
    }
    if (password.isEmpty()) {
        fail(LoginTexts::emptyPassword());
        return;
    }
    // The name becomes part of per-user paths: only a safe name goes on.
    if (trimmed.contains(QLatin1String("@@")) || trimmed == QLatin1String("@") || !Paths::isSafeName(trimmed)) {
        fail(LoginTexts::invalidUserName());
        return;
    }
    // The number is captured by the queued start and compared when it runs. If one call takes 5
    // and a second follows at once with 6, the first start finds 5 != 6 and does nothing.
    const quint64 attempt = ++mAttempt;
    mQueued = true;
    // A zero timer lets the caller return before the sign-in begins. With this object as its
    // context, the start is dropped if the object is destroyed first.
    QTimer::singleShot(0, this, [this, attempt, userName, password] {
        if (attempt != mAttempt)
            return;
        mQueued = false;
        mUserName = userName;
        mPassword = password;
        validateUser();
        // validateUser calls the delegate, which may cancel or begin another sign-in. The number
        // is therefore compared again before the delegate hears of this attempt. The requests may
        // still be running at this point.
        if (attempt == mAttempt && mDelegate)
            mDelegate->handleUIPostLoginScript();
    });
}

// Raising the number voids a start still in the queue, and finish drops a running request. The
// delegate is told nothing.
void LoginValidator::cancel()
{
    ++mAttempt;
    mQueued = false;
    finish();
}

// Ends the current request without a word to the delegate. It does nothing harmful when no request
// is running, so it can be called on every way out.
void LoginValidator::finish()
{
    mStage = Stage::Idle;
    if (mConnection) {
        mConnection->stopLoading();
        // finish is often reached from inside the connection's own callback, where deleting it at
        // once would destroy an object still in use; the event loop deletes it later. Releasing it
        // also empties mConnection, so a late answer no longer matches and is ignored.
        mConnection.release()->deleteLater();
    }
}

void LoginValidator::fail(const QString &text)
{
    // The state is cleared before the delegate is called, so the delegate may start a new sign-in
    // from its callback without having it wiped afterwards.
    finish();
    if (mDelegate)
        mDelegate->loginValidationFailedWithError(text);
}

HttpRequest LoginValidator::formRequest(const QUrl &url, const QByteArray &body) const
{
    HttpRequest request(url, "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = body;
    bool ok = false;
    const qint64 timeout = HVLocalizedString(QStringLiteral("LoginRequestTimeoutMs")).toLongLong(&ok);
    // A timeout setting that is missing, not a number, zero or negative falls back to 30000 ms.
    request.timeoutMs = ok && timeout > 0 ? timeout : 30000;
    return request;
}

void LoginValidator::start(Stage stage, const HttpRequest &request, bool withRetry)
{
    // finish sets the stage back to Idle, so it has to come before the new stage is stored.
    finish();
    mStage = stage;
    // Kept for the message about an unreachable server. QUrl gives -1 when the address names no
    // port, and then the host stands alone.
    mServer = request.url.port() > 0 ? QStringLiteral("%1:%2").arg(request.url.host()).arg(request.url.port())
                                     : request.url.host();
    // With a retry, the same request is also handed over as the second one to try; without it
    // there is none.
    mConnection = withRetry ? std::make_unique<ScriptURLConnection>(request, std::optional<HttpRequest>(request))
                            : std::make_unique<ScriptURLConnection>(request, std::optional<HttpRequest>());
    VornCommand::giveProxyCredentials(*mConnection);
    // Credentials and delegate are set before loading starts, so that no answer can come while
    // they are missing.
    mConnection->setDelegate(this);
    mConnection->startLoading();
}

void LoginValidator::validateUser()
{
    // A deployment settings file changed since the window started (another
    // account service, a corrected host) counts from this sign-in on.
    SettingsKeyTable::rereadDeploymentSettings();
    if (mDelegate)
        mDelegate->userValidationDidStart();
    // An address from an earlier attempt must not end up in the details of this one.
    mEmail.clear();
    const bool google = mDelegate && mDelegate->isGoogleSignedUser();
    // Mapping is only for an email address whose account is still unknown. Once mIsMapped is set,
    // or for an SSO or Google user, the name is sent as it stands.
    if (!HVUtility::isEmailID(mUserName) || mIsMapped || mIsSSOUser || google) {
        getHavrelDetailsForUser();
        return;
    }
    mapEmailToUsername();
}

void LoginValidator::mapEmailToUsername()
{
    // Without a valid response state no request is sent. The delegate gets the failure first, then
    // the trace records that the mapping gave no name.
    if (!DomainResponseHandler::isValidResponse()) {
        trace(QStringLiteral("Login:map to user name failed as server response not valid"));
        fail(LoginTexts::connectionFailure());
        traceValidatedUser(std::nullopt);
        return;
    }
    const QUrl url = VornCommand::secureAddress(HVLocalizedString(QStringLiteral("AccountScriptHost")),
                                                QStringLiteral("/cgi-bin/v1/user-list.cgi"));
    if (!url.isValid()) {
        fail(LoginTexts::connectionFailure());
        traceValidatedUser(std::nullopt);
        return;
    }
    mEmail = mUserName;
    start(Stage::Mapping, formRequest(url, QStringLiteral("email=%1").arg(field(mUserName)).toUtf8()), true);
}

// Reads a list such as "u1:Active u2:Cancel", which puts u1 in active and u2 in cancelled. False
// is returned only for the known refusals. An empty reply gives true with both lists empty, which
// sends the caller to mappingFallback.
bool LoginValidator::parseMappingReply(const QString &reply, QStringList *active, QStringList *cancelled)
{
    QString text = reply;
    while (!text.isEmpty() && (text.front() == u'\n' || text.front() == u'\r'))
        text.remove(0, 1);
    while (!text.isEmpty() && (text.back() == u'\n' || text.back() == u'\r'))
        text.chop(1);
    if (text == QLatin1String("Not found") || text == QLatin1String("Error: Not found")
        || text.toLower() == QLatin1String("an unknown error occured."))
        return false;
    // A space after the last entry would leave an empty item, which is removed here.
    QStringList items = text.split(u' ');
    if (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    for (const QString &item : items) {
        const QStringList parts = item.split(u':');
        // Entries that are not exactly name and state are skipped, and so are states other than
        // the two below.
        if (parts.size() != 2)
            continue;
        if (parts.at(1) == QLatin1String("Active"))
            active->append(parts.at(0));
        else if (parts.at(1) == QLatin1String("Cancel"))
            cancelled->append(parts.at(0));
    }
    return true;
}

void LoginValidator::traceValidatedUser(const std::optional<QString> &mapped) const
{
    // "(null)" stands for a mapping that gave no answer, while an empty text stands for one that
    // did.
    trace(QStringLiteral("Login:validate user %1").arg(mapped ? *mapped : QStringLiteral("(null)")));
}

bool LoginValidator::checkforAnyScheduledJobForUser(const QString &accountName)
{
    const QString path = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::SchedulerSettingsFile);
    const ScheduleArchiveReadResult read = readScheduleArchive(path, ::getuid(), HVUtility::ownUserName());
    // The name must match exactly, including upper and lower case. An archive without items gives
    // false.
    return std::any_of(read.items.cbegin(), read.items.cend(), [&](const SolvaneScheduleItem &item) {
        return item.solvaneUserName() == accountName;
    });
}

// Used when the reply named neither an active nor a cancelled account. The stored user info then
// decides: a name that passes its checksum test and has status Y is offered as the account found.
// A stored C, E or M gives that status's own message, and anything else the connection text.
void LoginValidator::mappingFallback()
{
    const QVariantMap info = UserInfoFile::read();
    const QString stored = info.value(QStringLiteral("Username")).toString();
    const QString status = info.value(QStringLiteral("accstat")).toString();
    if (!info.isEmpty() && !stored.isEmpty() && HVUtility::validateCheckSums(stored) && status == QLatin1String("Y")) {
        finish();
        // Set before the delegate is called, so that a sign-in begun from there skips the mapping.
        mIsMapped = true;
        if (mDelegate)
            mDelegate->loginFoundAssociatedAccounts({stored}, mUserName);
        return;
    }
    QString text = statusText(status);
    if (text.isEmpty()) {
        trace(QStringLiteral("Login:1.login error while mappng Email To Username with error object is nil"));
        text = LoginTexts::connectionFailure();
    }
    trace(QStringLiteral("Login:maping user name not found end"));
    fail(text);
}

void LoginValidator::getHavrelDetailsForUser()
{
    if (!DomainResponseHandler::isValidResponse()) {
        trace(QStringLiteral("Proxy Failure: user dtails info script failed."));
        fail(LoginTexts::connectionFailure());
        return;
    }
    trace(QStringLiteral("\ngetHavrelDetailsForUser sync CGI called\n"));
    QUrl url = VornCommand::secureAddress(HVLocalizedString(QStringLiteral("AccountScriptHost")),
                                          QStringLiteral("/cgi-bin/v1/user-details.cgi"));
    if (!url.isValid()) {
        fail(LoginTexts::connectionFailure());
        return;
    }
    // The script is asked as "user-details.cgi?" (an empty query, not none).
    url.setQuery(QStringLiteral(""));
    const QByteArray body =
        QStringLiteral("username=%1&password=%2").arg(field(mUserName), field(mPassword)).toUtf8();
    start(Stage::Details, formRequest(url, body), true);
}

// Takes the reply with the account details and decides whether it is enough. Ordinary accounts are
// judged on it directly; a private cloud account with missing entries is asked about again at its
// own server.
void LoginValidator::parseValidationOutput(const QByteArray &reply)
{
    QVariantMap details = detailsOfReply(reply);
    if (details.isEmpty()) {
        trace(QStringLiteral("Login failed ...Login retry count limit exceeded"));
        fail(LoginTexts::connectionFailure());
        return;
    }
    // A configuration under maintenance overrides the account status, so continueWithDetails stops
    // with the maintenance text even if the reply said Y.
    if (details.value(QStringLiteral("cnfgstatus")).toString() == QLatin1String("M")) {
        details.insert(QStringLiteral("accstat"), QStringLiteral("M"));
        if (mDelegate)
            mDelegate->updateUserInfoWthConfigStatus(QStringLiteral("M"));
    }
    // The password entry is taken out of a copy made for the trace; the details that go on are
    // untouched.
    QVariantMap traced = details;
    traced.remove(QStringLiteral("Password"));
    trace(urlEncode::encodePerRequirement(
        QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(traced)).toJson(QJsonDocument::Compact))));

    if (details.value(QStringLiteral("datacenter")).toString() != QLatin1String("PRIVATECLOUD")) {
        continueWithDetails(details, false);
        return;
    }
    // All six entries must be there to do without the second request. One missing key, even with
    // the other five present, sends the sign-in to the private cloud's server.
    static const char *complete[] = {"acctype", "quota", "cnfgstat", "enctype", "quota_used", "accstat"};
    bool isComplete = true;
    for (const char *key : complete)
        isComplete = isComplete && details.contains(QLatin1String(key));
    if (isComplete) {
        continueWithDetails(details, false);
        return;
    }
    // The private cloud's own server, named by the reply: only a plain host
    // and a numeric port, over the same checked HTTPS.
    bool portOk = false;
    const int port = details.value(QStringLiteral("vornwebsrvrport")).toString().toInt(&portOk);
    const QString host = details.value(QStringLiteral("vornwebsrvrip")).toString();
    // A ":" or "@" inside the host could change which part of the address is read as the host or
    // the port, so both are refused. The port must lie between 1 and 65535; a text that is no
    // number fails as well.
    const QUrl url = portOk && port > 0 && port < 65536 && !host.contains(u':') && !host.contains(u'@')
                         ? VornCommand::secureAddress(host + u':' + QString::number(port),
                                                      QStringLiteral("/sc/cgi-bin/get_svvorn_user_details_client.pl"))
                         : QUrl();
    if (!url.isValid()) {
        trace(QStringLiteral("Login failed: private cloud address not usable"));
        fail(LoginTexts::connectionFailure());
        return;
    }
    // Kept because the private cloud's reply is merged into these details when it arrives.
    mDetails = details;
    const QByteArray body =
        QStringLiteral("username=%1&password=%2").arg(field(mUserName), field(mPassword)).toUtf8();
    start(Stage::PrivateCloud, formRequest(url, body), false);
}

// The checks run in order and the first that applies ends the sign-in: old account, reported
// failure, account status, block, account type, missing storage name. The user info is written
// only after all of them have passed, so refused details are not stored by this method.
void LoginValidator::continueWithDetails(QVariantMap details, bool localPrivateCloud)
{
    finish();
    const QString acctype = details.value(QStringLiteral("acctype")).toString();
    // A mappeduser of one character does not mark an old account; it takes at least two.
    if ((acctype == QLatin1String("SOLVANE") && details.value(QStringLiteral("mappeduser")).toString().size() > 1)
        || acctype == QLatin1String("HVWIN")) {
        fail(LoginTexts::oldAccountMarker());
        return;
    }
    if (details.value(QStringLiteral("message")).toString() == QLatin1String("FAILURE")) {
        const QString desc = details.value(QStringLiteral("desc")).toString();
        // The description is compared as a whole text. Any wording not listed here falls to the
        // last branch, which traces it and shows the connection text.
        if (desc == QLatin1String("windows_user")) {
            fail(QStringLiteral("Login failed. Error: '%1' account has been created prior to 11-23-2011. In order to "
                                "have inter-operable account between Windows and Mac, sign up for a new Solvane account.")
                     .arg(mUserName));
        } else if (desc == QLatin1String("Client_message - As a security measure we are requesting all our Havrel users "
                                         "to reset their password.")) {
            QString text = QStringLiteral("Unable to connect to server. \n\nReason: Login is denied. As a security "
                                          "measure, we are requesting you to reset your account password and try again.");
            // The note is added only when a stored schedule belongs to this user, since the reset
            // password would otherwise stop those backups unnoticed.
            if (checkforAnyScheduledJobForUser(mUserName))
                text += QStringLiteral("\n\nNote: Your scheduled backup will work only if you login again with the new "
                                       "password.");
            fail(text);
        } else if (desc == QLatin1String("passwords do not match")) {
            // A refused password also writes twofaType "0" to the user's trust info, the record
            // that twoStepVerification consults before it skips the code.
            HVUtility::updateTrustInfoForUser(mUserName, QVariantMap{{QStringLiteral("twofaType"), QStringLiteral("0")}});
            fail(LoginTexts::wrongPassword());
        } else {
            trace(QStringLiteral("Login failure occurred with error %1\n").arg(urlEncode::encodePerRequirement(desc)));
            fail(LoginTexts::connectionFailure());
        }
        return;
    }
    const QString status = details.value(QStringLiteral("accstat")).toString();
    if (status == QLatin1String("C") || status == QLatin1String("E") || status == QLatin1String("M")) {
        if (mDelegate)
            mDelegate->updateUserInfoWthAccountStatus(status);
        // Cancelled and expired accounts have their trust info set to "0"; maintenance leaves it
        // as it was.
        if (status != QLatin1String("M"))
            HVUtility::updateTrustInfoForUser(mUserName, QVariantMap{{QStringLiteral("twofaType"), QStringLiteral("0")}});
        fail(statusText(status));
        return;
    }
    if (details.value(QStringLiteral("block_flag")).toString() == QLatin1String("Y")) {
        HVUtility::updateTrustInfoForUser(mUserName, QVariantMap{{QStringLiteral("twofaType"), QStringLiteral("0")}});
        // The text comes with a %1 marker, which has to be filled with the name here.
        fail(LoginTexts::blocked().arg(mUserName));
        return;
    }
    if (acctype != QLatin1String("HVSYNC") && acctype != QLatin1String("SOLVANE")) {
        trace(QStringLiteral("Login failed Account type mismatch, account type is %1\n").arg(acctype));
        fail(LoginTexts::connectionFailure());
        return;
    }
    // A classic account works under the storage name behind the typed one;
    // details without it would sign in an account with no name, whose every
    // file path and daemon request then names nobody.
    if (acctype == QLatin1String("SOLVANE") && details.value(QStringLiteral("mappedusername")).toString().isEmpty()) {
        trace(QStringLiteral("Login failed: the classic account's details name no storage user\n"));
        fail(LoginTexts::connectionFailure());
        return;
    }
    // The name and password that were typed replace anything the reply may have held under these
    // keys.
    details.insert(QStringLiteral("Username"), mUserName);
    details.insert(QStringLiteral("Password"), mPassword);
    if (readsTrue(details.value(QStringLiteral("remote_manage_websock_server")))) {
        // For these accounts the lower-case name goes to both the details and the support file
        // manager, so that the two agree.
        details.insert(QStringLiteral("Username"), mUserName.toLower());
        SVSupportFileManager::svFileManager()->setSolvaneUserName(mUserName.toLower());
    }
    if (!mEmail.isEmpty())
        details.insert(QStringLiteral("EmailId"), mEmail);
    // True only when the details were completed by the private cloud's own server.
    details.insert(QStringLiteral("isPrivateCloudLocalIP"), localPrivateCloud);
    if (acctype == QLatin1String("HVSYNC"))
        UserInfoFile::write(details);
    // Added after the write, so the stored user info does not receive this entry from here.
    details.insert(QStringLiteral("OfflineLogin"), false);
    if (mDelegate)
        mDelegate->setIsPerformLoginDone(true);
    // Only status Y leads to the verification step. C, E and M were turned away above, and what
    // remains is reported as successful at once.
    if (status == QLatin1String("Y")) {
        mDetails = details;
        if (mDelegate)
            mDelegate->setUserDetailsForVerificationCode(details);
        twoStepVerification();
        return;
    }
    if (mDelegate)
        mDelegate->loginValidationSuccessful(details);
}

QVariantMap LoginValidator::detailsOfReply(const QByteArray &reply)
{
    return firstAttributes(reply);
}

QString LoginValidator::envelope(const QByteArray &randomBlock, const QString &text, const QString &key)
{
    return HVUtility::encryptURLComponent(randomBlock, text, key);
}

// Skips the code when the user named in the stored user info has a trust value other than 0. The
// name is read from that file, not taken from mUserName, so the write in continueWithDetails has
// to come first.
void LoginValidator::twoStepVerification()
{
    const QString trustedUser = UserInfoFile::read().value(QStringLiteral("Username")).toString();
    if (!trustedUser.isEmpty() && HVUtility::readTrustInfoForUser(trustedUser) != 0) {
        finish();
        if (mDelegate)
            mDelegate->loginPostCodeVerification();
        return;
    }
    sendOtp(Stage::SendOtp);
}

// Serves both the first code and a repeated one; the stage decides who hears of the result. A
// failure at SendOtp ends the sign-in through handleSendReply, while one at ResendOtp only reports
// that no code was sent, leaving the code view to the delegate.
void LoginValidator::sendOtp(Stage stage)
{
    // Assumed good until something fails. handleSendReply relies on this flag to tell a usable
    // decision from a missing one, so each way of failing has to clear it.
    mIsJsonData = true;
    if (!DomainResponseHandler::isValidResponse()) {
        trace(QStringLiteral("Proxy Failure: Send OTP API failed."));
        mIsJsonData = false;
        if (stage == Stage::SendOtp)
            handleSendReply(QByteArray(), true);
        else if (mDelegate)
            mDelegate->twoStepCodeSent(false, QStringLiteral("Verification code could not be sent. Try again."));
        return;
    }
    trace(QStringLiteral("2FA method Called "));
    const std::optional<QByteArray> block = HVUtility::randomDataOfLength(16);
    const QUrl url = VornCommand::secureAddress(HVLocalizedString(QStringLiteral("ApplicationHost")),
                                                QStringLiteral("/solvane/twofa/v1/sendOTP"));
    // Without random data or a valid address there is no request to send, so this counts as a
    // failed transfer.
    if (!block || !url.isValid()) {
        mIsJsonData = false;
        if (stage == Stage::SendOtp)
            handleSendReply(QByteArray(), true);
        else if (mDelegate)
            mDelegate->twoStepCodeSent(false, QStringLiteral("Verification code could not be sent. Try again."));
        return;
    }
    const QString key = HVLocalizedString(QStringLiteral("LoginRequestKey"));
    const QString u = envelope(*block, mUserName, key);
    const QString p = envelope(*block, mPassword, key);
    QString body = QStringLiteral("username=%1&password=%2&first=true").arg(field(u), field(p));
    // The alternate choice only adds a field at the end, so the rest of the body is the same for
    // both.
    if (mIsAlternateEmail)
        body += QStringLiteral("&twofatype=email");
    start(stage, formRequest(url, body.toUtf8()), true);
}

// Sends the code request again. The different stage makes the answer end in twoStepCodeSent
// instead of deciding the sign-in.
void LoginValidator::checkFor2FAEnabled()
{
    sendOtp(Stage::ResendOtp);
}

QByteArray LoginValidator::verifyBody(TwoStepVerificationType type, const QString &sealedUser, const QString &sealedPassword,
                                      const QString &code)
{
    // The wire type of the check differs from the window's numbering for
    // the phone and the authenticator.
    int wire = 0;
    // The numbers agree with the status values in readSendReply: 1 for email, 2 for the
    // authenticator, 3 for the phone. A new type needs its case in both places. Types without a
    // case here give an empty body.
    switch (type) {
    case TwoStepVerificationType::Email: wire = 1; break;
    case TwoStepVerificationType::Mobile: wire = 3; break;
    case TwoStepVerificationType::Authenticator: wire = 2; break;
    default: return QByteArray();
    }
    return QStringLiteral("username=%1&password=%2&otp=%3&twofatype=%4")
        .arg(field(sealedUser), field(sealedPassword), field(code), QString::number(wire))
        .toUtf8();
}

// An object with error 0, or with no error entry, counts as a valid code. An error of 1 with a
// message gives false and that message in text. A reply that is no JSON object gives false and an
// empty text.
bool LoginValidator::parseVerifyReply(const QByteArray &reply, QString *text)
{
    text->clear();
    const QJsonDocument document = QJsonDocument::fromJson(reply);
    if (!document.isObject())
        return false;
    const QJsonObject o = document.object();
    if (!o.contains(QStringLiteral("error")) || o.value(QStringLiteral("error")).toInt() == 0)
        return true;
    *text = o.value(QStringLiteral("message")).toString();
    return false;
}

// Uses the name and password kept by validateLogin and the type set by the last readSendReply, so
// it belongs after a code was requested. Failures go to twoStepCodeChecked and leave the sign-in
// open for another try.
void LoginValidator::validateOTPCode(const QString &code)
{
    const QString couldNot = QStringLiteral("Verification code could not be validated. Try again");
    if (!DomainResponseHandler::isValidResponse()) {
        trace(QStringLiteral("Proxy Failure: Verify OTP API failed."));
        if (mDelegate)
            mDelegate->twoStepCodeChecked(false, couldNot);
        return;
    }
    const std::optional<QByteArray> block = HVUtility::randomDataOfLength(16);
    const QUrl url = VornCommand::secureAddress(HVLocalizedString(QStringLiteral("ApplicationHost")),
                                                QStringLiteral("/solvane/twofa/v1/verifyOTP"));
    if (!block || !url.isValid()) {
        if (mDelegate)
            mDelegate->twoStepCodeChecked(false, couldNot);
        return;
    }
    const QString key = HVLocalizedString(QStringLiteral("LoginRequestKey"));
    const QByteArray body =
        verifyBody(mTwoStepVerificationType, envelope(*block, mUserName, key), envelope(*block, mPassword, key), code);
    start(Stage::VerifyOtp, formRequest(url, body), true);
}

// For "Default" the key is left out of the body altogether; any other account type is sent as
// private together with the key.
QByteArray LoginValidator::configureBody(const QString &user, const QString &password, const QString &accountType,
                                         const QString &key)
{
    if (accountType == QLatin1String("Default"))
        return QStringLiteral("uid=%1&pwd=%2&enctype=default").arg(field(user), field(password)).toUtf8();
    return QStringLiteral("uid=%1&pwd=%2&enctype=private&pvtkey=%3").arg(field(user), field(password), field(key)).toUtf8();
}

bool LoginValidator::parseConfigurationOutput(const QByteArray &reply, QString *text)
{
    const QString reading = QString::fromUtf8(reply);
    text->clear();
    // The phrase is searched for anywhere in the reply, so text around it does no harm.
    if (reading.contains(QLatin1String("YOUR ACCOUNT IS CONFIGURED SUCCESSFULLY")))
        return true;
    // An account configured earlier is still answered false, but with a text of its own.
    if (reading.contains(QLatin1String("YOUR ACCOUNT IS ALREADY CONFIGURED")))
        *text = QStringLiteral("Your account is already configured.");
    else
        // An empty reply, and any other (which would leave the view busy).
        *text = QStringLiteral("Encryption could not be configured. Try again.");
    return false;
}

void LoginValidator::configureAccountOnServer(const QString &server, const QString &serverIP,
                                              const QString &accountType, const QString &key)
{
    const QString failed = QStringLiteral("Encryption could not be configured. Try again.");
    if (!DomainResponseHandler::isValidResponse()) {
        trace(QStringLiteral("Proxy Failure:Get Solvane account configure failed"));
        if (mDelegate)
            mDelegate->accountConfigurationDidFailWithError(failed, mUserName);
        return;
    }
    const QString path = QStringLiteral("/sc/vorn/configureAccount");
    const QUrl byName = VornCommand::secureAddress(server, path);
    const QUrl byAddress = VornCommand::secureAddress(serverIP, path);
    // The server's name is required; its address is optional and serves only the second try.
    if (!byName.isValid()) {
        if (mDelegate)
            mDelegate->accountConfigurationDidFailWithError(failed, mUserName);
        return;
    }
    const QByteArray body = configureBody(mUserName, mPassword, accountType, key);
    HttpRequest request = formRequest(byName, body);
    request.setHeader("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    std::optional<HttpRequest> retry;
    if (byAddress.isValid()) {
        // Copying the finished request keeps body, headers and timeout the same, and only the
        // address changes. Without a usable address the second try goes to the server's name
        // again.
        retry = request;
        retry->url = byAddress;
    } else {
        retry = request;
    }
    // start can only repeat one and the same request, so its steps are done here by hand. The
    // order is the same: clear the old request, set the stage, give credentials and delegate, then
    // load.
    finish();
    mStage = Stage::Configure;
    mConnection = std::make_unique<ScriptURLConnection>(request, retry);
    VornCommand::giveProxyCredentials(*mConnection);
    mConnection->setDelegate(this);
    mConnection->startLoading();
}

// Returns whether the user has to enter a code. It also leaves the kind of check in
// mTwoStepVerificationType and, in mIsJsonData, whether the reply was usable at all. False alone
// can mean no check, an enforced one or a failure, so callers that must tell these apart read both
// members.
bool LoginValidator::readSendReply(const QByteArray &reply, bool transportFailed)
{
    bool codeNeeded = false;
    if (transportFailed) {
        mIsJsonData = false;
    } else {
        trace(QStringLiteral("SEND Data : %1").arg(urlEncode::encodePerRequirement(QString::fromUtf8(reply))));
        const QJsonDocument document = QJsonDocument::fromJson(reply);
        // A null array is empty too, so this test has to come before isEmpty to be reached.
        if (reply.isNull()) {
            trace(QStringLiteral("Response is nil and Data length %1").arg(reply.size()));
            mIsJsonData = false;
        } else if (reply.isEmpty()) {
            trace(QStringLiteral("isTwoFactorAuthenticationEnabled data: nil"));
            mIsJsonData = false;
        } else if (!document.isObject() || document.object().value(QStringLiteral("error")).toInt() != 0) {
            // A reply that reports an error is no decision about the account.
            trace(QStringLiteral("isTwoFactorAuthenticationEnabled JSON: nil"));
            mIsJsonData = false;
        } else {
            const QJsonObject o = document.object();
            trace(QStringLiteral("send : %1")
                      .arg(urlEncode::encodePerRequirement(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)))));
            // A missing "enabled" reads as false and so counts as no second step.
            if (o.value(QStringLiteral("enabled")).toBool()) {
                // The default of -1 keeps a missing status apart from 0, which means enforced by
                // the administrator. Missing and unknown values end in the default case: a code is
                // asked for and the type stays as it was.
                switch (o.value(QStringLiteral("status")).toInt(-1)) {
                // No code is asked for here; handleSendReply turns this type into a refusal with
                // its own text.
                case 0: mTwoStepVerificationType = TwoStepVerificationType::AdminEnforced; break;
                case 1:
                    mTwoStepVerificationType = TwoStepVerificationType::Email;
                    codeNeeded = true;
                    // The title and the address from the reply are handed over before
                    // handleSendReply shows the view that needs them.
                    if (mDelegate)
                        mDelegate->updateTitle(QStringLiteral("Enter the verification code sent to your registered email address"),
                                               o.value(QStringLiteral("email")).toString());
                    break;
                case 2: mTwoStepVerificationType = TwoStepVerificationType::Authenticator; codeNeeded = true; break;
                case 3:
                    mTwoStepVerificationType = TwoStepVerificationType::Mobile;
                    codeNeeded = true;
                    if (mDelegate)
                        mDelegate->updateTitle(QStringLiteral("Enter the verification code sent to your registered mobile number"),
                                               o.value(QStringLiteral("phono")).toString());
                    break;
                default: codeNeeded = true; break;
                }
            } else {
                mTwoStepVerificationType = TwoStepVerificationType::Off;
            }
        }
    }
    return codeNeeded;
}

void LoginValidator::handleSendReply(const QByteArray &reply, bool transportFailed)
{
    // The request is dropped first, so the delegate calls below can start a new one or report
    // directly without going through fail.
    finish();
    const bool codeNeeded = readSendReply(reply, transportFailed);
    if (!mDelegate)
        return;
    if (codeNeeded) {
        if (mTwoStepVerificationType == TwoStepVerificationType::Authenticator)
            mDelegate->showTwoFactorOnetimeCodeView();
        else
            mDelegate->showTwoFactorAuthView();
    } else if (mTwoStepVerificationType == TwoStepVerificationType::AdminEnforced && mIsJsonData) {
        mDelegate->loginValidationFailedWithError(LoginTexts::adminTwoFactor());
    } else if (mIsJsonData) {
        mDelegate->loginPostCodeVerification();
    } else {
        mDelegate->loginValidationFailedWithError(LoginTexts::connectionFailure());
    }
}

void LoginValidator::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    // Guards against answers from a request that was cancelled or replaced; without it, they would
    // be read under the stage of the new one.
    if (connection != mConnection.get())
        return;
    const Stage stage = mStage;
    switch (stage) {
    case Stage::Mapping: {
        const QString text = QString::fromUtf8(data);
        trace(QStringLiteral("map_email: %1").arg(urlEncode::encodePerRequirement(text)));
        QStringList active;
        QStringList cancelled;
        std::optional<QString> result;   // what the mapping gave: no name when it failed
        // The outcomes are tried in order: a refusal, then active names, then cancelled ones, then
        // the stored user info. One active name is enough for the cancelled ones to be ignored.
        if (!parseMappingReply(text, &active, &cancelled)) {
            trace(QStringLiteral("Login:map to user name %1 failed").arg(urlEncode::encodePerRequirement(text)));
            fail(LoginTexts::noAccountForEmail());
        } else if (!active.isEmpty()) {
            finish();
            // The mapping is done, so the name chosen next is sent straight to the details
            // request.
            mIsMapped = true;
            result = QString();
            if (mDelegate)
                mDelegate->loginFoundAssociatedAccounts(active, mUserName);
        } else if (!cancelled.isEmpty()) {
            finish();
            result = QString();
            if (mDelegate)
                mDelegate->updateUserInfoWthAccountStatus(QStringLiteral("C"));
            fail(LoginTexts::cancelled());
        } else {
            mappingFallback();
        }
        traceValidatedUser(result);
        break;
    }
    case Stage::Details:
        parseValidationOutput(data);
        break;
    case Stage::PrivateCloud: {
        const QVariantMap cloud = firstAttributes(data);
        if (cloud.isEmpty()) {
            fail(LoginTexts::connectionFailure());
            break;
        }
        QVariantMap details = mDetails;
        // Entries from the private cloud replace those of the first reply. If both hold a quota,
        // the second one counts, and keys found only in the first are kept.
        for (auto it = cloud.cbegin(); it != cloud.cend(); ++it)
            details.insert(it.key(), it.value());
        continueWithDetails(details, true);
        break;
    }
    case Stage::SendOtp:
        handleSendReply(data, false);
        break;
    case Stage::ResendOtp: {
        finish();
        // A new code counts as sent only if the reply asks for one. If the check is off or
        // enforced by the administrator, the answer is false.
        const bool sent = readSendReply(data, false);
        if (mDelegate)
            mDelegate->twoStepCodeSent(sent, sent ? QString() : QStringLiteral("Verification code could not be sent. Try again."));
        break;
    }
    case Stage::VerifyOtp: {
        // The stage is cleared before the delegate hears the result, so it may ask for another
        // check or a new code from its callback.
        finish();
        trace(QStringLiteral(" --   isTWOFACTORAuthenticationVerifycode method  --"));
        const QJsonDocument checked = QJsonDocument::fromJson(data);
        if (checked.isObject())
            trace(QStringLiteral("check :  %1")
                      .arg(urlEncode::encodePerRequirement(QString::fromUtf8(checked.toJson(QJsonDocument::Compact)))));
        QString text;
        const bool valid = parseVerifyReply(data, &text);
        if (mDelegate)
            mDelegate->twoStepCodeChecked(valid, text);
        break;
    }
    case Stage::Configure: {
        finish();
        QString text;
        const bool configured = parseConfigurationOutput(data, &text);
        // The reply is read either way, but without a delegate nobody is left to tell.
        if (!mDelegate)
            break;
        if (configured)
            mDelegate->accountConfigurationSuccessful(mUserName);
        else
            mDelegate->accountConfigurationDidFailWithError(text, mUserName);
        break;
    }
    case Stage::Idle:
        break;
    }
}

void LoginValidator::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    // As with answers, an error from a dropped request must not end the current one.
    if (connection != mConnection.get())
        return;
    switch (mStage) {
    case Stage::Mapping:
        trace(QStringLiteral("map_email: error %1").arg(error.description));
        // Names the server and the cause, so that a connection problem is not taken for a wrong
        // password.
        fail(LoginTexts::serverUnreachable(mServer, error.description));
        traceValidatedUser(std::nullopt);
        break;
    case Stage::Details: {
        trace(error.isNull() ? QStringLiteral("Login:error in validation connection error object is nil")
                             : QStringLiteral("Login:error in validation connection error:%1").arg(error.description));
        // A stored status of C, E or M explains the failure better than the network error and
        // takes its place. With Y or nothing stored, the unreachable server is named.
        QString text = statusText(UserInfoFile::read().value(QStringLiteral("accstat")).toString());
        if (text.isEmpty()) {
            trace(QStringLiteral("Login failed ...Login retry count limit exceeded, connection error code %1").arg(error.code));
            text = LoginTexts::serverUnreachable(mServer, error.description);
        }
        fail(text);
        break;
    }
    case Stage::PrivateCloud:
        trace(QStringLiteral("Login: private cloud server error %1").arg(error.description));
        fail(LoginTexts::serverUnreachable(mServer, error.description));
        break;
    case Stage::SendOtp:
        trace(QStringLiteral("send error: %1 \n").arg(error.description));
        // Handled like a reply that never came: mIsJsonData is cleared and the sign-in ends with
        // the connection text.
        handleSendReply(QByteArray(), true);
        break;
    case Stage::ResendOtp:
        trace(QStringLiteral("send error: %1 \n").arg(error.description));
        // Only the repeated code failed, so the delegate is told that and the sign-in itself is
        // not reported as failed.
        finish();
        mIsJsonData = false;
        if (mDelegate)
            mDelegate->twoStepCodeSent(false, QStringLiteral("Verification code could not be sent. Try again."));
        break;
    case Stage::VerifyOtp:
        trace(QStringLiteral("check : %1 \n").arg(error.description));
        finish();
        if (mDelegate)
            mDelegate->twoStepCodeChecked(false, QStringLiteral("Verification code could not be validated. Try again"));
        break;
    case Stage::Configure:
        finish();
        if (mDelegate)
            mDelegate->accountConfigurationDidFailWithError(QStringLiteral("Encryption could not be configured. Try again."),
                                                            mUserName);
        break;
    case Stage::Idle:
        break;
    }
}

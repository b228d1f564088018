/*
 * Carries a single sign-on from the typed name to a secret the controller can log in with.
 * performSSOLogin() seals the name into a token request, the reply names the page that WebSignIn
 * starts, and each tick then sends a poll until a credential reply is final. SingleSignOnRules
 * builds the texts and judges the replies without touching the view's state; SingleSignOn holds
 * that state and emits stateChanged for the view. Failures after the request is built go through
 * fail() to the controller and come back through controllerFailed(), which ends the busy state.
 */
#include "SingleSignOn.h"

#include "LoginViewController.h"

#include "net/DomainResponseHandler.h"
#include "net/HttpTypes.h"
#include "platform/PropertyList.h"
#include "signin/LoginFiles.h"
#include "signin/LoginTexts.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"
#include "vorn/VornCommandSupport.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

namespace SingleSignOnRules {

namespace {

// Counted in UTF-16 units after trimming: 255 passes, 256 is refused.
constexpr int kMaxNameLength = 255;

QString applicationName()
{
    return HVLocalizedString(QStringLiteral("ApplicationName"));
}

// Encodes everything but the unreserved characters, so an "&" in a name cannot start another
// parameter, and the "+", "/", "=" and line breaks of the sealed name survive in the query (CR LF
// becomes %0D%0A).
QString escaped(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

QString emptyNameText()
{
    return QStringLiteral("Enter your %1 username/email address. If you do not have an account, visit %2 to subscribe.")
        .arg(applicationName(), HVLocalizedString(QStringLiteral("PublicWebSiteAddress")));
}

// The same sentence as emptyNameText() in markup. The inserted values are escaped because they
// land inside HTML, the site once as the link target and once as the shown text.
QString emptyNameRichText()
{
    const QString site = HVLocalizedString(QStringLiteral("PublicWebSiteAddress"));
    return QStringLiteral("<p align=\"center\" style=\"color:#c81e1e\">Enter your %1 username/email address. If you do "
                          "not have an account, visit <a href=\"%2\">%3</a> to subscribe.</p>")
        .arg(applicationName().toHtmlEscaped(), site.toHtmlEscaped(), site.toHtmlEscaped());
}

QString connectionFailureText()
{
    return QStringLiteral("Unable to connect to server as the username/email address is incorrect.\n\nLogin may also "
                          "fail if the application has not been granted the necessary firewall privileges.\nIf you are "
                          "behind a proxy server, click here to set the relevant proxy server setting parameters.");
}

QString tryAgainLaterText()
{
    return QStringLiteral("There was some problem. Try again later.");
}

QString notCompletedText()
{
    const qint64 seconds = WebSignIn::waitSeconds();
    // Whole minutes are told as minutes, anything else as seconds: 300 gives "5 minute(s)", 90
    // gives "90 seconds".
    const QString wait = seconds % 60 == 0 ? QStringLiteral("%1 minute(s)").arg(seconds / 60)
                                           : QStringLiteral("%1 seconds").arg(seconds);
    return QStringLiteral("The sign-in in your web browser was not completed within %1. Click the sign-in "
                          "button again and finish the sign-in in the browser page that opens.")
        .arg(wait);
}

QString badTokenUrlText()
{
    return QStringLiteral("The sign-in could not start: the server named a sign-in page that is not on %1. Try "
                          "again later; if it keeps failing, contact support.")
        .arg(VornCommand::secureAddress(HVLocalizedString(QStringLiteral("ApplicationHost")), QStringLiteral("/")).host());
}

QString switchQuestionText()
{
    return QStringLiteral("If you switch to another %1 account on this computer, you will lose all your scheduled "
                          "backup jobs. \n\nAre you sure you want to switch your account?")
        .arg(applicationName());
}

// Encrypts the name and answers it as base64 in lines of 64 characters, joined by CR LF with none
// after the last. 64 encrypted bytes, for example, make 88 characters: one line of 64 and one of
// 24. An empty answer means failure, which tokenRequest() turns into the try-again text.
QString sealedName(const QString &name, const QString &key, const QString &iv)
{
    // AES-128 takes a 16-byte key and block. The length is counted in UTF-8 bytes, so 16
    // characters with one "é" among them make 17 and are refused.
    if (key.toUtf8().size() != 16 || iv.toUtf8().size() != 16)
        return QString();
    const std::optional<QByteArray> sealed = HVUtility::AES128Operation(0, name.toUtf8(), key, iv);
    if (!sealed)
        return QString();
    const QString base64 = QString::fromLatin1(sealed->toBase64());
    QStringList lines;
    for (qsizetype i = 0; i < base64.size(); i += 64)
        lines.append(base64.mid(i, 64));
    return lines.join(QStringLiteral("\r\n"));
}

// Checks the name, seals it and builds the address, in that order, stopping at the first failure.
// A failed request carries an error and an invalid URL, so the caller can test the URL alone. An
// empty name has its own flag because the view shows the rich text for it.
TokenRequest tokenRequest(const QString &typedName, const QString &key, const QString &iv)
{
    TokenRequest request;
    const QString name = typedName.trimmed();
    if (name.isEmpty()) {
        request.emptyName = true;
        request.error = emptyNameText();
        return request;
    }
    if (name.size() > kMaxNameLength) {
        request.error = LoginTexts::userNameTooLong();
        return request;
    }
    const QString auth = sealedName(name, key, iv);
    if (auth.isEmpty()) {
        request.error = tryAgainLaterText();
        return request;
    }
    QUrl url = VornCommand::secureAddress(HVLocalizedString(QStringLiteral("ApplicationHost")), QStringLiteral("/sso/token"));
    if (!url.isValid()) {
        request.error = connectionFailureText();
        return request;
    }
    // Both values are percent-encoded already, so the query is parsed strictly instead of being
    // repaired.
    url.setQuery(QStringLiteral("username=%1&from=desktop&auth=%2").arg(escaped(name), escaped(auth)), QUrl::StrictMode);
    request.url = url;
    return request;
}

// Answers either the page's URL or an error text, never both. JSON that is valid but not an
// object, such as an array, is treated like a parse error.
Verdict judgeTokenReply(const QByteArray &body)
{
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        LoginFiles::trace(QStringLiteral("Error while getting SSO token URL:%1").arg(parse.errorString()));
        return {QString(), connectionFailureText()};
    }
    const QJsonObject reply = document.object();
    // toInt() answers 0 for a missing code and for one sent as a string, so only the number 200
    // counts as success.
    if (reply.value(QStringLiteral("code")).toInt() == 200) {
        LoginFiles::trace(QStringLiteral("SSO recieved token URL"));
        const QString url = reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("token_url")).toString();
        // A success without a URL would leave the view waiting for nothing.
        return url.isEmpty() ? Verdict{QString(), tryAgainLaterText()} : Verdict{url, QString()};
    }
    const QString message = reply.value(QStringLiteral("message")).toString();
    return {QString(), message.isEmpty() ? connectionFailureText()
                                         : QStringLiteral("Unable to connect to server. Reason: %1").arg(message)};
}

// Judges one poll's reply: wait for the next tick, finish with a secret, or finish with an error.
// count is the number of polls sent so far, this one included. A body that is not a JSON object
// ends the sign-in at once.
PollVerdict judgeCredentialReply(const QByteArray &body, qint64 count)
{
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject())
        return {false, QString(), connectionFailureText()};
    const QJsonObject reply = document.object();
    const QString message = reply.value(QStringLiteral("message")).toString();
    if (message == QLatin1String("SUCCESS") && reply.value(QStringLiteral("code")).toInt() == 200) {
        LoginFiles::trace(QStringLiteral("Success response while getting SSO credentials"));
        const QString secret = reply.value(QStringLiteral("result")).toObject().value(QStringLiteral("secret")).toString();
        // A success without a secret must not sign in with an empty password.
        return secret.isEmpty() ? PollVerdict{false, QString(), tryAgainLaterText()} : PollVerdict{false, secret, QString()};
    }
    const int errorCode = reply.value(QStringLiteral("error_code")).toInt();
    // error_code 400 ends the sign-in at any count. 0, which a missing code also gives, waits
    // until the last poll and ends there. Any other code, say 401, waits even on the last poll,
    // and then the next pollTick() ends the sign-in.
    if (errorCode != 400 && (errorCode != 0 || count != WebSignIn::kMaxPolls))
        return {true, QString(), QString()};
    LoginFiles::trace(message);
    // A final answer without a message still says that the sign-in failed.
    return {false, QString(), message.isEmpty() ? tryAgainLaterText() : message};
}

} // namespace SingleSignOnRules

// ---- The view's logic -----------------------------------------------------------

SingleSignOn::SingleSignOn(LoginViewController *controller, QObject *parent)
    : QObject(parent), mController(controller), mWeb(new WebSignIn(this))
{
    connect(mWeb, &WebSignIn::tick, this, &SingleSignOn::pollTick);
    connect(mWeb, &WebSignIn::answered, this, &SingleSignOn::pollAnswered);
    connect(mWeb, &WebSignIn::pollFailed, this, &SingleSignOn::pollFailed);
    // This signal also comes for sign-ins that did not start here; controllerFailed() tells them
    // apart by mHandedOver.
    connect(controller, &LoginViewController::failed, this, &SingleSignOn::controllerFailed);
    // The switch question was answered already: the remembered name goes
    // without asking it again.
    connect(controller, &LoginViewController::differentUserChosen, this, [this] {
        if (editNeedsQuestion())
            editRememberedName(true);
    });
    connect(controller, &LoginViewController::signedIn, this, [this] {
        // Without this, a later failure of a password sign-in would be taken for one of this view.
        mHandedOver = false;
        setBusy(false);
    });
    connect(controller, &LoginViewController::computerDeletedForSingleSignOn, this,
            [this](const QString &userName, const QString &text) {
                // No stateChanged is needed here: showSignedOutName() emits it once all fields are
                // set.
                mUserName = userName;
                mErrorText = text;
                mErrorRich = false;
                mProxyVisible = false;
                showSignedOutName();
            });
    // Back from the encryption view: the name field keeps only the name of
    // the account signed in on this computer.
    connect(controller, &LoginViewController::encryptionViewClosed, this, [this](const QString &userNameField) {
        const QString account = User::sharedUser()->UserName();
        // For a single sign-on account this view's own name is compared with the account, for
        // another kind the name the signal carries. An empty name never matches, even when the
        // account's name is empty too.
        const bool keep = mController->isSSOUser() ? !mUserName.isEmpty() && mUserName == account
                                                   : !userNameField.isEmpty() && userNameField == account;
        if (!keep && !mUserName.isEmpty()) {
            mUserName.clear();
            emit stateChanged();
        }
    });
    connect(controller, &LoginViewController::accountCancelledForSingleSignOn, this,
            [this](const QString &userName, const QString &text, bool rich) {
                mWeb->stop();
                // Set directly instead of through setBusy(), so the view is not told of a
                // half-changed state; showSignedOutName() below emits the signal.
                mBusy = false;
                // Without a remembered name the field keeps the one signed in.
                if (!userName.isEmpty())
                    mUserName = userName;
                mErrorText = text;
                mErrorRich = rich;
                mProxyVisible = false;
                showSignedOutName();
            });
}

SingleSignOn::~SingleSignOn() = default;

// A plain edit emits nothing. The first edit after a failure removes the error and the proxy
// control with it.
void SingleSignOn::userNameEdited(const QString &name)
{
    mUserName = name;
    if (mErrorText.isEmpty())
        return;
    mErrorText.clear();
    mErrorRich = false;
    mProxyVisible = false;
    emit stateChanged();
}

void SingleSignOn::setBusy(bool busy)
{
    mBusy = busy;
    emit stateChanged();
}

// Answers false and changes nothing when the last-login file does not name a single sign-on user;
// a missing LoginTypeSSO counts as 0. Otherwise it takes over the remembered name and asks for
// this view.
bool SingleSignOn::prepareForRememberedUser()
{
    const QVariantMap last = PropertyList::readDictionary(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath));
    if (last.value(QStringLiteral("LoginTypeSSO")).toInt() == 0)
        return false;
    QString name = last.value(QStringLiteral("SolvaneUsername")).toString();
    if (name.isEmpty())
        name = last.value(QStringLiteral("Username")).toString();
    mUserName = name;
    // Without the RememberDetails key the user is remembered; only a value that reads as 0 turns
    // it off.
    mRememberMe = !last.contains(QStringLiteral("RememberDetails")) || last.value(QStringLiteral("RememberDetails")).toInt() != 0;
    showSignedOutName();
    return true;
}

// Locks the name and offers the edit control when there is a name, and leaves the field open when
// it is empty or only blanks. Callers set the name and any error first. The state is announced
// before the view is asked for, so the view is up to date when it appears.
void SingleSignOn::showSignedOutName()
{
    mUserName = mUserName.trimmed();
    mUserNameEditable = mUserName.isEmpty();
    mEditVisible = !mUserName.isEmpty();
    emit stateChanged();
    emit viewRequested(int(LoginViewKind::SingleSignOn));
}

void SingleSignOn::forgetUserName()
{
    mUserName.clear();
    mUserNameEditable = true;
    mEditVisible = false;
    emit stateChanged();
}

void SingleSignOn::showSignOutReason(const QString &text)
{
    mErrorText = text;
    mErrorRich = false;
    mProxyVisible = false;
    emit stateChanged();
}

void SingleSignOn::performSSOLogin()
{
    // A second click while a request or its polling is under way changes nothing.
    if (mBusy || !mController)
        return;
    mErrorText.clear();
    mErrorRich = false;
    mProxyVisible = false;
    const SingleSignOnRules::TokenRequest request = SingleSignOnRules::tokenRequest(
        mUserName, HVLocalizedString(QStringLiteral("SSOKey")), HVLocalizedString(QStringLiteral("SSOIV")));
    // Errors found before anything is sent are set here directly; the busy state has not begun, so
    // fail() is not needed.
    if (request.emptyName) {
        mErrorText = SingleSignOnRules::emptyNameRichText();
        mErrorRich = true;
        emit stateChanged();
        return;
    }
    if (!request.url.isValid()) {
        mErrorText = request.error;
        emit stateChanged();
        return;
    }
    mUserName = mUserName.trimmed();
    // The field may change while the browser page is open. The later login must use the name the
    // token was requested for, so that name is kept apart.
    mSentName = mUserName;
    // The password view holds nothing while a single sign-on runs.
    mController->setUserName(QString());
    mController->setPassword(QString());
    mController->clearError();
    // A leftover poll of an earlier request stops here.
    mWeb->stop();
    // Each request gets the full number of polls.
    mRetryForOkta = 0;
    // From here on the view is busy, and each way out must pass through fail() or the controller's
    // signals to end that.
    setBusy(true);
    if (!DomainResponseHandler::isValidResponse()) {
        LoginFiles::trace(QStringLiteral("Proxy Failure: sso login script failed"));
        fail(LoginTexts::connectionFailure());
        return;
    }
    HttpRequest http(request.url);
    http.timeoutMs = 30000;
    mTokenConnection = std::make_unique<ScriptURLConnection>(http, std::optional<HttpRequest>());
    // The proxy credentials and the delegate must be in place before loading starts.
    VornCommand::giveProxyCredentials(*mTokenConnection);
    mTokenConnection->setDelegate(this);
    mTokenConnection->startLoading();
}

void SingleSignOn::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    // Answers of a connection that is no longer the current one are ignored. After the first
    // answer mTokenConnection is null, so a second report of the same connection is ignored too.
    if (connection != mTokenConnection.get())
        return;
    tokenReplyArrived(&data);
}

void SingleSignOn::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    if (connection != mTokenConnection.get())
        return;
    LoginFiles::trace(QStringLiteral("Error while getting SSO token URL:%1").arg(error.description));
    tokenReplyArrived(nullptr);
}

// A null body means the connection failed, an empty one that the server answered nothing; the two
// get different texts.
void SingleSignOn::tokenReplyArrived(const QByteArray *body)
{
    if (mTokenConnection)
        mTokenConnection.release()->deleteLater();
    if (!body) {
        fail(SingleSignOnRules::connectionFailureText());
        return;
    }
    if (body->isEmpty()) {
        fail(SingleSignOnRules::tryAgainLaterText());
        return;
    }
    const SingleSignOnRules::Verdict verdict = SingleSignOnRules::judgeTokenReply(*body);
    if (!verdict.error.isEmpty()) {
        fail(verdict.error);
        return;
    }
    // On success the view stays busy, and the ticks of mWeb carry the sign-in on.
    if (!mWeb->start(QUrl(verdict.value, QUrl::StrictMode)))
        fail(SingleSignOnRules::badTokenUrlText());
}

void SingleSignOn::pollTick()
{
    LoginFiles::trace(QStringLiteral("SSO Retry for getting credentials:%1").arg(mRetryForOkta));
    // before is the number of polls already sent, and mRetryForOkta then counts this one. With a
    // kMaxPolls of 60, ticks 1 to 60 would poll and tick 61 would end the sign-in.
    const qint64 before = mRetryForOkta++;
    if (before >= WebSignIn::kMaxPolls) {
        LoginFiles::trace(QStringLiteral("SSO exceeded retry:%1").arg(mRetryForOkta));
        mWeb->stop();
        // The view does not stay busy with nothing to wait for: it says
        // why the sign-in ended and is usable again.
        fail(SingleSignOnRules::notCompletedText());
        return;
    }
    HttpRequest poll;
    poll.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    poll.setHeader("Content-Type", "application/x-www-form-urlencoded");
    mWeb->poll(poll);
}

void SingleSignOn::pollAnswered(const QByteArray &body)
{
    if (body.isEmpty())
        return;   // the next tick asks again
    const SingleSignOnRules::PollVerdict verdict = SingleSignOnRules::judgeCredentialReply(body, mRetryForOkta);
    if (verdict.wait)
        return;
    // Any verdict but wait is final, so polling stops before the result is handled.
    mWeb->stop();
    if (!verdict.error.isEmpty()) {
        fail(verdict.error);
        return;
    }
    if (!mController)
        return;
    // Set before performLogin(), because a failure reported during that call would otherwise be
    // ignored by controllerFailed(). The view stays busy until signedIn or that failure.
    mHandedOver = true;
    mController->setRememberMe(mRememberMe);
    mController->performLogin(QVariantMap{{QStringLiteral("username"), mSentName},
                                          {QStringLiteral("password"), verdict.secret},
                                          {QStringLiteral("loginType"), QStringLiteral("sso")}});
}

// A poll whose connection fails ends the sign-in at once, unlike an empty reply, which waits for
// the next tick.
void SingleSignOn::pollFailed(const QString &description)
{
    LoginFiles::trace(QStringLiteral("Error while getting SSO credentials:%1").arg(description));
    mWeb->stop();
    fail(SingleSignOnRules::connectionFailureText());
}

void SingleSignOn::fail(const QString &text)
{
    mHandedOver = true;   // the controller's failure display reports back
    if (mController)
        mController->loginValidationFailedWithError(text);
    else
        controllerFailed();
}

// The failure display of the single sign-on view: the controller's text
// (its "click here" a link to the proxy settings), the controls enabled.
void SingleSignOn::controllerFailed()
{
    // Lets through only failures of a sign-in this view started, and each one once.
    if (!mHandedOver)
        return;
    mHandedOver = false;
    if (mController) {
        // The text is taken over and then cleared in the controller, which keeps it from staying
        // there as the controller's own error.
        mErrorText = mController->errorText();
        mErrorRich = mController->errorIsRichText();
        mController->clearError();
    }
    const QString lower = mErrorText.toLower();
    // The separate proxy control appears when the text speaks of proxy settings in one of the
    // listed wordings and has no "click here" of its own. "Check your proxy settings" shows it;
    // the same text with "click here" does not.
    mProxyVisible = !lower.contains(QLatin1String("click here"))
                    && (lower.contains(QLatin1String("proxy settings")) || lower.contains(QLatin1String("proxy-einstellungen"))
                        || lower.contains(QString::fromUtf8("configuración del proxy"))
                        || lower.contains(QString::fromUtf8("configuración de proxy"))
                        || lower.contains(QString::fromUtf8("paramètres du proxy")));
    // After an ordinary failure the name can be edited freely; the two cases below lock it again.
    mEditVisible = false;
    mUserNameEditable = true;
    const QVariantMap last = PropertyList::readDictionary(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath));
    const bool ssoUser = last.value(QStringLiteral("LoginTypeSSO")).toInt() != 0;
    // Each kind of last user has its own text for a computer that was replaced or deleted.
    // chopped(1) drops the last character of the text, so a message that differs only from there
    // on still matches.
    if ((ssoUser && mErrorText.contains(LoginTexts::computerReplaced().chopped(1)))
        || (!ssoUser && mErrorText.contains(QStringLiteral("You have been logged out as this computer has been deleted")))) {
        mEditVisible = true;
        mUserNameEditable = false;
    }
    setBusy(false);
}

// Leaves single sign-on for the password view. The polling stops, and the names of both views and
// the password are emptied, so nothing typed in one turns up in the other.
void SingleSignOn::showPasswordView()
{
    mWeb->stop();
    mUserName = mUserName.trimmed();
    mErrorText.clear();
    if (mController) {
        mController->setUserName(QString());
        mController->setPassword(QString());
    }
    mUserName.clear();
    mUserNameEditable = true;
    mEditVisible = false;
    emit stateChanged();
    emit viewRequested(int(LoginViewKind::Normal));
}

// Only a remembered name that is still locked needs the question; an empty or already editable
// field does not.
bool SingleSignOn::editNeedsQuestion() const
{
    return !mUserName.trimmed().isEmpty() && !mUserNameEditable;
}

// A refusal is only noted, and the locked name stays. Consent unlocks and empties the field.
void SingleSignOn::editRememberedName(bool switchAccount)
{
    mIsDiffUserLogin = switchAccount;
    if (!switchAccount)
        return;
    // Kept before the field is emptied, because stopJobsOfLastUser() needs the old name.
    mLastLoggedInUser = mUserName.trimmed();
    mEditVisible = false;
    mUserNameEditable = true;
    mUserName.clear();
    emit stateChanged();
}

// Does nothing until editRememberedName(true) has stored a name. The name is not cleared here, so
// it stays set for further calls.
void SingleSignOn::stopJobsOfLastUser()
{
    // The login view's stop of an account's interactive jobs.
    if (mController && mController->stopHooks() && !mLastLoggedInUser.isEmpty())
        mController->stopHooks()->stopInteractiveJobs(mLastLoggedInUser);
}

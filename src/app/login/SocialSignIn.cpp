/*
 * Runs the Google sign-in from the button to the ordinary login. performGoogleLogin asks the
 * application host for a token URL, tokenReply checks it and starts the browser wait, and each
 * tick posts a poll to that URL until judgePoll finds credentials or a failure. The opened
 * password then goes to the controller's performLogin. mFields, mIvText and mTokenUrl are set in
 * the early steps and read by the later ones, so only one sign-in runs at a time. Failures end in
 * fail, after the wait has been stopped.
 */
#include "SocialSignIn.h"

#include "LoginViewController.h"
#include "SingleSignOn.h"

#include "net/DomainResponseHandler.h"
#include "net/HttpTypes.h"
#include "signin/LoginFiles.h"
#include "signin/LoginTexts.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "vorn/VornCommandSupport.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace SocialSignInRules {

// The first 16 bytes of the opened data are not part of the password: 40 bytes give a password of
// 24, and exactly 16 give an empty one, which is still a value. Only failed decryption or fewer
// than 16 bytes return nullopt.
std::optional<QString> openPassword(const QString &base64, const QString &key, const QString &ivText)
{
    const std::optional<QByteArray> plain =
        HVUtility::AES128Operation(1, QByteArray::fromBase64(base64.toLatin1()), key, ivText);
    if (!plain || plain->size() < 16)
        return std::nullopt;
    return QString::fromUtf8(plain->mid(16));
}

QString notCompletedText()
{
    return QStringLiteral("There was some problem.Try again later.");
}

// Order decides here: an unreadable body fails at once, a null or absent result waits whatever the
// count, and only then is "error" looked at.
PollVerdict judgePoll(const QByteArray &body, qint64 count)
{
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        // A valid array parses without error, so errorString would explain nothing; it gets a text
        // of its own.
        const QString description = parse.error != QJsonParseError::NoError ? parse.errorString()
                                                                             : QStringLiteral("the reply is not an object");
        LoginFiles::trace(QStringLiteral("Error while getting social login credentials:%1").arg(description));
        return {false, QString(), QString(), description};
    }
    const QJsonObject reply = document.object();
    const QJsonValue result = reply.value(QStringLiteral("result"));
    // Not finished yet, whatever "error" says.
    if (result.isNull() || result.isUndefined())
        return {true, QString(), QString(), QString()};
    const QJsonObject values = result.toObject();
    // toBool yields false for a missing or non-boolean "error", so such a reply is taken as a
    // success and must then show both fields. The fields are only tested for presence; an empty
    // user name is caught in pollAnswered.
    if (!reply.value(QStringLiteral("error")).toBool()) {
        if (!values.contains(QStringLiteral("username")) || !values.contains(QStringLiteral("password")))
            return {true, QString(), QString(), QString()};
        return {false, values.value(QStringLiteral("username")).toString(), values.value(QStringLiteral("password")).toString(),
                QString()};
    }
    // A refusal before the last poll does not end the wait, as a later poll may still succeed.
    // Only the one numbered kMaxPolls turns the host's message into the error.
    if (count != WebSignIn::kMaxPolls)
        return {true, QString(), QString(), QString()};
    const QString message = values.value(QStringLiteral("message")).toString();
    LoginFiles::trace(QStringLiteral("Error while getting social login credentials:%1").arg(message));
    // A final refusal without a message still says that the sign-in failed.
    return {false, QString(), QString(), message.isEmpty() ? SingleSignOnRules::tryAgainLaterText() : message};
}

} // namespace SocialSignInRules

namespace {

// Common form of the token request, the polls and the delete request: compact JSON with a timeout
// of 30 seconds.
HttpRequest jsonPost(const QUrl &url, const QJsonObject &body)
{
    HttpRequest request(url, "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "application/json");
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.timeoutMs = 30000;
    return request;
}

// The same setting seals the "auth" field and opens the returned password.
QString loginKey()
{
    return HVLocalizedString(QStringLiteral("LoginRequestKey"));
}

} // namespace

SocialSignIn::SocialSignIn(LoginViewController *controller, QObject *parent)
    : QObject(parent), mController(controller), mWeb(new WebSignIn(this))
{
    connect(mWeb, &WebSignIn::tick, this, &SocialSignIn::pollTick);
    connect(mWeb, &WebSignIn::answered, this, &SocialSignIn::pollAnswered);
    connect(mWeb, &WebSignIn::pollFailed, this, &SocialSignIn::pollFailed);
}

SocialSignIn::~SocialSignIn() = default;

void SocialSignIn::performGoogleLogin()
{
    if (mBusy || !mController)
        return;
    // Set before the signal, so that listeners reading busy() already see the wait.
    mBusy = true;
    mRetryForGoogleLogin = 0;
    emit stateChanged();
    mController->clearError();
    mController->setUserName(QString());
    mController->setPassword(QString());
    // The view is busy until the sign-in ends or fails (a failure enables
    // it again).
    mController->disableUIForLogin();

    const QString machine = HVUtility::machineID() + HVUtility::ownUserName();
    // A new random block for each sign-in. It goes into "auth", and its Base64 text is kept to
    // open the password that arrives much later.
    const std::optional<QByteArray> block = HVUtility::randomDataOfLength(16);
    const QString auth = block ? HVUtility::encryptURLComponent(*block, machine, loginKey()) : QString();
    // Covers both a missing random block and a failed encryption, since each leaves auth empty.
    // The block is dereferenced only below this check.
    if (auth.isEmpty()) {
        fail(SingleSignOnRules::tryAgainLaterText());
        return;
    }
    mIvText = QString::fromLatin1(block->toBase64());
    // Kept because every poll and the delete request send these fields again.
    mFields = QJsonObject{{QStringLiteral("machineId"), machine}, {QStringLiteral("auth"), auth}};
    if (!DomainResponseHandler::isValidResponse()) {
        LoginFiles::trace(QStringLiteral("Proxy Failure: google login script failed"));
        fail(LoginTexts::connectionFailure());
        return;
    }
    const QUrl url = VornCommand::secureAddress(HVLocalizedString(QStringLiteral("ApplicationHost")),
                                                QStringLiteral("/solvane/login/social/client_token"));
    mTokenConnection = std::make_unique<ScriptURLConnection>(jsonPost(url, mFields), std::optional<HttpRequest>());
    VornCommand::giveProxyCredentials(*mTokenConnection);
    // The delegate is in place before loading starts, so no callback can come without a receiver.
    mTokenConnection->setDelegate(this);
    mTokenConnection->startLoading();
}

// Replies are told apart by pointer. A connection already released matches neither member, so its
// late callback is ignored.
void SocialSignIn::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    if (connection == mTokenConnection.get())
        tokenReply(&data, QString());
    else if (connection == mDeleteConnection.get()) {
        LoginFiles::trace(QStringLiteral("Delete token request sent successfully."));
        // The connection is still inside its own callback; release with deleteLater lets that
        // return before the object goes, where a reset would destroy it at once.
        mDeleteConnection.release()->deleteLater();
    }
}

void SocialSignIn::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    if (connection == mTokenConnection.get()) {
        LoginFiles::trace(QStringLiteral("Error while getting social login credentials:%1").arg(error.description));
        tokenReply(nullptr, error.description);
    } else if (connection == mDeleteConnection.get()) {
        // The outcome of a delete request is only traced; it does not touch the state of the
        // sign-in.
        LoginFiles::trace(QStringLiteral("Delete token request sent failed."));
        mDeleteConnection.release()->deleteLater();
    }
}

// Both outcomes of the token request end here; a null body means the connection failed, and
// failure then holds the reason.
void SocialSignIn::tokenReply(const QByteArray *body, const QString &failure)
{
    if (mTokenConnection)
        mTokenConnection.release()->deleteLater();
    if (!body) {
        fail(failure.isEmpty() ? SingleSignOnRules::connectionFailureText() : failure);
        return;
    }
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(*body, &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject()) {
        LoginFiles::trace(QStringLiteral("Error while getting social login credentials:%1").arg(parse.errorString()));
        fail(body->isEmpty() ? SingleSignOnRules::tryAgainLaterText() : parse.errorString());
        return;
    }
    const QJsonObject reply = document.object();
    // A missing or non-object result becomes an empty object, so the lookups below yield empty
    // strings and end in the general text.
    const QJsonObject result = reply.value(QStringLiteral("result")).toObject();
    if (reply.value(QStringLiteral("error")).toBool()) {
        const QString message = result.value(QStringLiteral("message")).toString();
        fail(message.isEmpty() ? SingleSignOnRules::tryAgainLaterText() : message);
        return;
    }
    const QString token = result.value(QStringLiteral("token")).toString();
    if (token.isEmpty()) {
        fail(SingleSignOnRules::tryAgainLaterText());
        return;
    }
    // Strict parsing makes a malformed address invalid instead of repairing it. The check comes
    // before the browser opens the address and the polls post to it.
    mTokenUrl = QUrl(token, QUrl::StrictMode);
    if (!WebSignIn::isAcceptableTokenUrl(mTokenUrl)) {
        fail(SingleSignOnRules::tryAgainLaterText());
        return;
    }
    LoginFiles::trace(QStringLiteral("Google login URL opened."));
    // From here on there is a token to delete: invalidateGoogleLoginTimer sends its request only
    // while this is set.
    mWaiting = true;
    mWeb->start(mTokenUrl);
}

void SocialSignIn::pollTick()
{
    // Counted before the test, so ticks 1 to kMaxPolls each send a poll and the next one ends the
    // wait. judgePoll receives this same count.
    ++mRetryForGoogleLogin;
    const QString line = QStringLiteral("Google login exceeded retry:%1").arg(mRetryForGoogleLogin);
    LoginFiles::trace(line);
    if (mRetryForGoogleLogin > WebSignIn::kMaxPolls) {
        LoginFiles::trace(line);
        invalidateGoogleLoginTimer();
        fail(SocialSignInRules::notCompletedText());
        return;
    }
    // The machine text again (the user information keeps the token and A).
    QJsonObject body = mFields;
    body.insert(QStringLiteral("machineId"), HVUtility::machineID() + HVUtility::ownUserName());
    HttpRequest poll = jsonPost(mTokenUrl, body);
    mWeb->poll(poll);
}

void SocialSignIn::pollAnswered(const QByteArray &body)
{
    if (body.isEmpty())
        return;   // the next tick asks again
    const SocialSignInRules::PollVerdict verdict = SocialSignInRules::judgePoll(body, mRetryForGoogleLogin);
    if (verdict.wait)
        return;
    // Stops the ticks on success as well as on failure, and has the token deleted in both cases.
    invalidateGoogleLoginTimer();
    if (!verdict.error.isEmpty()) {
        fail(verdict.error);
        return;
    }
    const std::optional<QString> password = SocialSignInRules::openPassword(verdict.sealedPassword, loginKey(), mIvText);
    if (verdict.userName.isEmpty() || !password) {
        // Credentials that do not open are a failed sign-in, not a wait.
        fail(SingleSignOnRules::tryAgainLaterText());
        return;
    }
    LoginFiles::trace(QStringLiteral("******** Got Google sign in details ******"));
    // Busy ends before the hand-over; from here the controller runs an ordinary sign-in and
    // reports its own result.
    mBusy = false;
    emit stateChanged();
    if (mController)
        mController->performLogin(QVariantMap{{QStringLiteral("username"), verdict.userName},
                                              {QStringLiteral("password"), *password},
                                              {QStringLiteral("loginType"), QStringLiteral("gamilLogin")}});
}

// A failed connection ends the wait at once, unlike an empty answer, which leaves it to the next
// tick.
void SocialSignIn::pollFailed(const QString &description)
{
    LoginFiles::trace(QStringLiteral("Error while getting social login credentials:%1").arg(description));
    invalidateGoogleLoginTimer();
    fail(description.isEmpty() ? SingleSignOnRules::connectionFailureText() : description);
}

void SocialSignIn::invalidateGoogleLoginTimer()
{
    mWeb->stop();
    if (!mWaiting)
        return;
    // Cleared before sending, so a second call only stops the timer and one wait sends one delete
    // request.
    mWaiting = false;
    // Works on a copy, so "delete" does not get into mFields.
    QJsonObject body = mFields;
    body.insert(QStringLiteral("delete"), QStringLiteral("YES"));
    // A delete request still under way from an earlier sign-in is given up, as one member holds
    // them all.
    if (mDeleteConnection)
        mDeleteConnection.release()->deleteLater();
    // Straight to the token URL, as the polls go.
    mDeleteConnection = std::make_unique<ScriptURLConnection>(jsonPost(mTokenUrl, body), std::optional<HttpRequest>());
    mDeleteConnection->setDelegate(this);
    mDeleteConnection->startLoading();
    ++mDeletes;
}

// The flag is cleared before the signal so that listeners see the idle state; the controller then
// receives the text to show.
void SocialSignIn::fail(const QString &text)
{
    mBusy = false;
    emit stateChanged();
    if (mController)
        mController->loginValidationFailedWithError(text);
}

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

std::optional<QString> openPassword(const QString &base64, const QString &key, const QString &ivText)
{
    const std::optional<QByteArray> plain =
        HVUtility::AES128Operation(1, QByteArray::fromBase64(base64.toLatin1()), key, ivText);
    if (!plain || plain->size() < 16)
        return std::nullopt;
    return QString::fromUtf8(plain->mid(16));
}

} // namespace SocialSignInRules

namespace {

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

QString loginKey()
{
    return HVLocalizedString(QStringLiteral("LoginRequestKey"));
}

} // namespace

SocialSignIn::SocialSignIn(LoginViewController *controller, QObject *parent)
    : QObject(parent), mController(controller), mWeb(new WebSignIn(this))
{
    connect(mWeb, &WebSignIn::finished, this, &SocialSignIn::webFinished);
    connect(mWeb, &WebSignIn::failed, this, &SocialSignIn::webFailed);
}

SocialSignIn::~SocialSignIn() = default;

void SocialSignIn::performGoogleLogin()
{
    if (mBusy || !mController)
        return;
    mBusy = true;
    emit stateChanged();
    mController->clearError();
    mController->setUserName(QString());
    mController->setPassword(QString());
    // The view is busy until the sign-in ends or fails (a failure enables
    // it again).
    mController->disableUIForLogin();

    const QString machine = HVUtility::machineID() + HVUtility::ownUserName();
    const std::optional<QByteArray> block = HVUtility::randomDataOfLength(16);
    const QString auth = block ? HVUtility::encryptURLComponent(*block, machine, loginKey()) : QString();
    if (auth.isEmpty()) {
        fail(SingleSignOnRules::tryAgainLaterText());
        return;
    }
    mIvText = QString::fromLatin1(block->toBase64());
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
    mTokenConnection->setDelegate(this);
    mTokenConnection->startLoading();
}

void SocialSignIn::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    if (connection == mTokenConnection.get())
        tokenReply(&data, QString());
    else if (connection == mDeleteConnection.get()) {
        LoginFiles::trace(QStringLiteral("Delete token request sent successfully."));
        mDeleteConnection.release()->deleteLater();
    }
}

void SocialSignIn::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    if (connection == mTokenConnection.get()) {
        LoginFiles::trace(QStringLiteral("Error while getting social login credentials:%1").arg(error.description));
        tokenReply(nullptr, error.description);
    } else if (connection == mDeleteConnection.get()) {
        LoginFiles::trace(QStringLiteral("Delete token request sent failed."));
        mDeleteConnection.release()->deleteLater();
    }
}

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
    mTokenUrl = QUrl(token, QUrl::StrictMode);
    if (!WebSignIn::isAcceptableTokenUrl(mTokenUrl)) {
        fail(SingleSignOnRules::tryAgainLaterText());
        return;
    }
    LoginFiles::trace(QStringLiteral("Google login URL opened."));
    mWeb->setJsonExchangeFields(mFields);
    mWaiting = true;
    mWeb->start(mTokenUrl);
}

void SocialSignIn::webFinished(const QByteArray &reply)
{
    sendDelete();
    const QJsonObject object = QJsonDocument::fromJson(reply).object();
    const QJsonObject result = object.value(QStringLiteral("result")).toObject();
    if (object.value(QStringLiteral("error")).toBool()) {
        const QString message = result.value(QStringLiteral("message")).toString();
        LoginFiles::trace(QStringLiteral("Error while getting social login credentials:%1").arg(message));
        fail(message.isEmpty() ? SingleSignOnRules::tryAgainLaterText() : message);
        return;
    }
    const QString name = result.value(QStringLiteral("username")).toString();
    const std::optional<QString> password =
        SocialSignInRules::openPassword(result.value(QStringLiteral("password")).toString(), loginKey(), mIvText);
    if (name.isEmpty() || !password) {
        fail(SingleSignOnRules::tryAgainLaterText());
        return;
    }
    LoginFiles::trace(QStringLiteral("******** Got Google sign in details ******"));
    mBusy = false;
    emit stateChanged();
    if (mController)
        mController->performLogin(QVariantMap{{QStringLiteral("username"), name},
                                              {QStringLiteral("password"), *password},
                                              {QStringLiteral("loginType"), QStringLiteral("gamilLogin")}});
}

void SocialSignIn::webFailed(WebSignIn::Failure failure, const QString &description)
{
    sendDelete();
    fail(SingleSignOnRules::webFailureText(failure, description));
}

// Once per ended browser wait: the host forgets the token.
void SocialSignIn::sendDelete()
{
    if (!mWaiting)
        return;
    mWaiting = false;
    QJsonObject body = mFields;
    body.insert(QStringLiteral("delete"), QStringLiteral("YES"));
    if (mDeleteConnection)
        mDeleteConnection.release()->deleteLater();
    mDeleteConnection = std::make_unique<ScriptURLConnection>(jsonPost(mTokenUrl, body), std::optional<HttpRequest>());
    VornCommand::giveProxyCredentials(*mDeleteConnection);
    mDeleteConnection->setDelegate(this);
    mDeleteConnection->startLoading();
    ++mDeletes;
}

void SocialSignIn::fail(const QString &text)
{
    mBusy = false;
    emit stateChanged();
    if (mController)
        mController->loginValidationFailedWithError(text);
}

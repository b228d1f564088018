#include "TrustedDevice.h"

#include "LoginValidator.h"
#include "user/User.h"
#include "net/DomainResponseHandler.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "user/urlEncode.h"
#include "vorn/VornCommandSupport.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}
} // namespace

const QString TrustedDeviceClient::kCouldNotBeSent = QStringLiteral("Verification code could not be sent. Try again.");
const QString TrustedDeviceClient::kCouldNotBeValidated =
    QStringLiteral("Verification code could not be validated. Try again");
const QString TrustedDeviceClient::kInvalidCode = QStringLiteral("Entered verification code is invalid");

TrustedDeviceClient::TrustedDeviceClient(QObject *parent)
    : QObject(parent)
{
}

TrustedDeviceClient::~TrustedDeviceClient() = default;

void TrustedDeviceClient::setAccount(const QString &userName, const QString &password)
{
    mUserName = userName;
    mPassword = password;
    mHaveAccount = true;
}

QByteArray TrustedDeviceClient::body(const QString &extraKey, const QString &extraValue) const
{
    const QString user = mHaveAccount ? mUserName : User::sharedUser()->UserName();
    const QString password = mHaveAccount ? mPassword : User::sharedUser()->Password();
    const std::optional<QByteArray> block = HVUtility::randomDataOfLength(16);
    if (!block)
        return QByteArray();
    const QString key = HVLocalizedString(QStringLiteral("LoginRequestKey"));
    QJsonObject o{{QStringLiteral("username"), LoginValidator::envelope(*block, user, key)},
                  {QStringLiteral("password"), LoginValidator::envelope(*block, password, key)}};
    if (!extraKey.isEmpty())
        o.insert(extraKey, extraValue);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void TrustedDeviceClient::checkForTrustedIP()
{
    start(Stage::Check, QStringLiteral("/solvane/login/trusted/check/ip"), QString(), QString());
}

void TrustedDeviceClient::sendTrustedOTPToEmail(bool resend)
{
    start(Stage::Send, QStringLiteral("/solvane/login/trusted/send/otp"), QStringLiteral("resend"),
          resend ? QStringLiteral("true") : QStringLiteral("false"));
}

void TrustedDeviceClient::validateOtpCode(const QString &code)
{
    start(Stage::Verify, QStringLiteral("/solvane/login/trusted/verify/otp"), QStringLiteral("otp"), code);
}

void TrustedDeviceClient::cancel()
{
    if (mConnection)
        mConnection->stopLoading();
    mConnection.reset();
    mStage = Stage::None;
}

void TrustedDeviceClient::start(Stage stage, const QString &path, const QString &extraKey, const QString &extraValue)
{
    cancel();
    mStage = stage;
    const QUrl url = VornCommand::secureAddress(HVLocalizedString(QStringLiteral("ApplicationHost")), path);
    const QByteArray payload = body(extraKey, extraValue);
    if (!DomainResponseHandler::isValidResponse()) {
        trace(stage == Stage::Check    ? QStringLiteral("Proxy Failure: Trust IP API failed.")
              : stage == Stage::Send   ? QStringLiteral("Proxy Failure: Send Trusted OTP API failed.")
                                       : QStringLiteral("Proxy Failure: Verify Tusted OTP API failed."));
        finishWith(nullptr);
        return;
    }
    if (!url.isValid() || payload.isEmpty()) {
        finishWith(nullptr);
        return;
    }
    HttpRequest request(url, "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/json");
    request.setHeader("Accept", "application/json");
    request.body = payload;
    bool ok = false;
    const qint64 timeout = HVLocalizedString(QStringLiteral("LoginRequestTimeoutMs")).toLongLong(&ok);
    request.timeoutMs = ok && timeout > 0 ? timeout : 30000;
    mConnection = std::make_unique<ScriptURLConnection>(request, std::optional<HttpRequest>());
    VornCommand::giveProxyCredentials(*mConnection);
    mConnection->setDelegate(this);
    mConnection->startLoading();
}

void TrustedDeviceClient::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    if (connection != mConnection.get())
        return;
    finishWith(&data);
}

void TrustedDeviceClient::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    if (connection != mConnection.get())
        return;
    switch (mStage) {
    case Stage::Check: trace(QStringLiteral("Trust IP Error: %1 \n").arg(error.description)); break;
    case Stage::Send: trace(QStringLiteral("Send Trusted OTP Error: %1 \n").arg(error.description)); break;
    case Stage::Verify: trace(QStringLiteral("Verify Tusted Code Error %1 \n").arg(error.description)); break;
    case Stage::None: break;
    }
    finishWith(nullptr);
}

void TrustedDeviceClient::finishWith(const QByteArray *reply)
{
    const Stage stage = mStage;
    mStage = Stage::None;
    // The connection may be the caller of this: release it later.
    if (mConnection)
        mConnection.release()->deleteLater();
    const QJsonDocument document = reply ? QJsonDocument::fromJson(*reply) : QJsonDocument();
    const QJsonObject o = document.object();
    const QString message = o.value(QStringLiteral("message")).toString();
    const QString text = reply ? urlEncode::encodePerRequirement(QString::fromUtf8(*reply)) : QString();
    switch (stage) {
    case Stage::Check: {
        if (reply)
            trace(QStringLiteral("Trust IP Check Response : %1").arg(text));
        if (reply && !document.isObject())
            trace(QStringLiteral("Trust IP Response is nil and Data length %1").arg(reply->size()));
        const QJsonValue trusted = o.value(QStringLiteral("desc")).toObject().value(QStringLiteral("is_trusted"));
        Trust t = Trust::Failure;
        if (message == QLatin1String("SUCCESS") && trusted.isBool() && trusted.toBool())
            t = Trust::Trusted;
        else if (message == QLatin1String("ERROR") && trusted.isBool() && !trusted.toBool())
            t = Trust::NotTrusted;
        emit trustChecked(t);
        break;
    }
    case Stage::Send:
        if (reply)
            trace(QStringLiteral("Send Trusted OTP Response : %1").arg(text));
        if (reply && !document.isObject())
            trace(QStringLiteral("Send Trusted OTP Response is nil and Data length %1").arg(reply->size()));
        if (document.isObject())
            trace(QStringLiteral("Send Trusted OTP Check Response : %1")
                      .arg(urlEncode::encodePerRequirement(QString::fromUtf8(document.toJson(QJsonDocument::Compact)))));
        if (message == QLatin1String("SUCCESS"))
            emit codeSent(true, o.value(QStringLiteral("email")).toString(), QString());
        else
            emit codeSent(false, QString(), kCouldNotBeSent);
        break;
    case Stage::Verify:
        if (!reply) {
            emit codeVerified(false, kCouldNotBeValidated);
        } else if (!document.isObject()) {
            emit codeVerified(false, QString());
        } else {
            trace(QStringLiteral("Verify Tusted Response  %1").arg(text));
            if (message == QLatin1String("SUCCESS"))
                emit codeVerified(true, QString());
            else if (message == QLatin1String("ERROR") && o.value(QStringLiteral("desc")).toString() == QLatin1String("INVALID_OTP"))
                emit codeVerified(false, kInvalidCode);
            else
                emit codeVerified(false, kCouldNotBeValidated);
        }
        break;
    case Stage::None:
        break;
    }
}

// ---- The code window's state ------------------------------------------------------

VerificationCodeSession::VerificationCodeSession(QObject *parent)
    : QObject(parent)
{
    mTimer.setInterval(1000);
    connect(&mTimer, &Timing::Timer::timeout, this, &VerificationCodeSession::updateTimer);
}

void VerificationCodeSession::setupTwoFactorComponents()
{
    mTimer.stop();
    mTimerLine = QStringLiteral("Your verification code will expire in 05:00 minutes");
    mStart = Timing::now();
    mTimer.start();
    mCode.clear();
    mExpired = false;
    mResendNowShown = false;
    mTrustEnabled = mResendEnabled = mCodeEnabled = mCancelEnabled = true;
    emit changed();
}

void VerificationCodeSession::updateTimer()
{
    const double elapsed = mStart.msecsTo(Timing::now()) / 1000.0;
    const double remaining = kPeriodSeconds - elapsed;
    if (remaining > 0.9) {
        const int s = int(remaining);
        mTimerLine = QStringLiteral("Your verification code will expire in %1:%2 minutes")
                         .arg(s / 60, 2, 10, QLatin1Char('0'))
                         .arg(s % 60, 2, 10, QLatin1Char('0'));
        emit changed();
        return;
    }
    setupTimerExpireUIcomponents();
}

void VerificationCodeSession::setupTimerExpireUIcomponents()
{
    mTimerLine.clear();
    mTimer.stop();
    mTrustEnabled = false;
    mCodeEnabled = false;
    mResendNowShown = true;
    mExpired = true;
    emit changed();
}

void VerificationCodeSession::stop()
{
    mTimer.stop();
}

QString VerificationCodeSession::filterCode(const QString &typed, bool *beep)
{
    QString code;
    bool refused = false;
    for (const QChar c : typed) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            code += c;
        else
            refused = true;
    }
    if (code.size() > 6) {
        code.truncate(6);
        refused = true;
    }
    if (beep)
        *beep = refused;
    return code;
}

void VerificationCodeSession::setCode(const QString &typed)
{
    bool beep = false;
    mCode = filterCode(typed, &beep);
    mError.clear();
    if (beep)
        emit beeped();
    emit changed();
}

void VerificationCodeSession::verificationCodeError(const QString &text)
{
    mSuccess.clear();
    mError = text;
    emit changed();
}

void VerificationCodeSession::verificationSuccessMessage(const QString &text)
{
    mError.clear();
    mSuccess = text;
    emit changed();
}

void VerificationCodeSession::setCancelEnabled(bool on)
{
    mCancelEnabled = on;
    emit changed();
}

void VerificationCodeSession::enable2FAControls(bool on)
{
    mTrustEnabled = on && !mExpired;
    mCancelEnabled = on;
    mCodeEnabled = on && !mExpired;
    mResendEnabled = on;
    emit changed();
}

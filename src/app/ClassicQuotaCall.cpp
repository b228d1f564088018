/*
 * Asks the application server of a classic account for its quota and reports the outcome by
 * signal. start() keeps the credentials and makes an attempt through send(); after a failure the
 * timer calls send() again with the same credentials, which therefore stay in memory until stop().
 * Both callbacks drop the connection through release() before they emit, so a slot already finds
 * isRunning() false and may call start() or stop().
 */
#include "ClassicQuotaCall.h"

#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "user/User.h"
#include "utility/HVUtility.h"
#include "vorn/VornCommandSupport.h"

ClassicQuotaCall::ClassicQuotaCall(QObject *parent)
    : QObject(parent)
    , mRetry(new Timing::Timer(this))
{
    // One timeout makes one attempt; a further failure has to arm the timer again.
    mRetry->setSingleShot(true);
    connect(mRetry, &Timing::Timer::timeout, this, [this] { send(); });
}

ClassicQuotaCall::~ClassicQuotaCall()
{
    // The delegate goes first, so that ending the load cannot call back into an object being
    // destroyed.
    if (mConnection) {
        mConnection->setDelegate(nullptr);
        mConnection->stopLoading();
    }
}

QByteArray ClassicQuotaCall::body(const QString &user, const QString &password)
{
    return "USER=" + QUrl::toPercentEncoding(user) + "&PASSWD=" + QUrl::toPercentEncoding(password);
}

QUrl ClassicQuotaCall::address()
{
    // The account's quota is summed by the application server beside its
    // web server, named alike with "app" for "web"; an account whose
    // sign-in named no web server falls back on the deployment's host.
    QString host = User::sharedUser()->WebServerIP();
    // "web12" becomes "app12"; a host without "web" stays as it is, and an empty one stays empty
    // for the check below.
    host.replace(QStringLiteral("web"), QStringLiteral("app"));
    if (host.isEmpty())
        host = HVLocalizedString(QStringLiteral("AccountScriptHost"));
    return VornCommand::secureAddress(host, QStringLiteral("/cgi-bin/recalculate_mac.cgi"));
}

bool ClassicQuotaCall::isRetryPending() const { return mRetry->isActive(); }

bool ClassicQuotaCall::start(const QString &user, const QString &password)
{
    mUser = user;
    mPassword = password;
    // A waiting retry and a running attempt both end here, or the old one could answer beside the
    // new one.
    mRetry->stop();
    release();
    return send();
}

void ClassicQuotaCall::stop()
{
    mRetry->stop();
    release();
    mUser.clear();
    mPassword.clear();
}

bool ClassicQuotaCall::send()
{
    // Worked out anew for each attempt, so a retry follows a web server that changed in the
    // meantime.
    const QUrl url = address();
    if (!url.isValid())
        return false;
    HttpRequest request(url, "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = body(mUser, mPassword);
    // The server sums the whole account before it answers.
    request.timeoutMs = kTimeoutMs;
    mConnection = std::make_unique<ScriptURLConnection>(request, std::optional<HttpRequest>(request));
    VornCommand::giveProxyCredentials(*mConnection);
    mConnection->setDelegate(this);
    mConnection->startLoading();
    return true;
}

void ClassicQuotaCall::release()
{
    if (!mConnection)
        return;
    mConnection->setDelegate(nullptr);
    mConnection->stopLoading();
    // The connection may be the caller of this: release it later.
    mConnection.release()->deleteLater();
}

void ClassicQuotaCall::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    // An answer from a connection that has since been replaced or released is ignored.
    if (connection != mConnection.get())
        return;
    release();
    const std::optional<QuotaRecord::Figures> f = QuotaRecord::parseClassicReply(data);
    if (f)
        emit answered(f->totalMB, f->usedMB);
    else
        emit answeredWithoutFigures();
}

void ClassicQuotaCall::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    if (connection != mConnection.get())
        return;
    release();
    // Armed before failed() is emitted, so a slot sees isRetryPending() true and its stop()
    // cancels the retry.
    mRetry->start(kRetryMs);
    emit failed(error.description);
}

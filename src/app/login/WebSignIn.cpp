#include "WebSignIn.h"

#include "LoopbackRedirect.h"

#include "net/HttpTypes.h"
#include "platform/Timing.h"
#include "signin/LoginFiles.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "vorn/VornCommandSupport.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QJsonDocument>
#include <QProcess>
#include <QTimer>
#include <QUrlQuery>

namespace {

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomText(int bytes)
{
    const std::optional<QByteArray> random = HVUtility::randomDataOfLength(bytes);
    return random ? base64Url(*random) : QString();
}

} // namespace

WebSignIn::WebSignIn(QObject *parent)
    : QObject(parent), mOpener(&WebSignIn::openInBrowser), mWait(new Timing::Timer(this))
{
    mWait->setSingleShot(true);
    connect(mWait, &Timing::Timer::timeout, this, [this] {
        if (!mRunning || mExchange)
            return;
        LoginFiles::trace(QStringLiteral("Web sign-in: the browser did not come back in time"));
        end();
        emit failed(Failure::TimedOut, QString());
    });
}

WebSignIn::~WebSignIn()
{
    cancel();
}

// The desktop's browser. A platform without desktop services (offscreen,
// minimal) opens nothing through QDesktopServices: xdg-open is then started
// directly, with the address as its one argument (no shell).
void WebSignIn::openInBrowser(const QUrl &url)
{
    if (QDesktopServices::openUrl(url))
        return;
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)}))
        LoginFiles::trace(QStringLiteral("Web sign-in: no browser could be started"));
}

qint64 WebSignIn::waitSeconds()
{
    bool ok = false;
    const qint64 seconds = HVLocalizedString(QStringLiteral("WebSignInWaitSeconds")).toLongLong(&ok);
    return ok && seconds > 0 ? seconds : 120;
}

bool WebSignIn::isAcceptableTokenUrl(const QUrl &url)
{
    const QUrl host = VornCommand::secureAddress(HVLocalizedString(QStringLiteral("ApplicationHost")), QStringLiteral("/"));
    return url.isValid() && host.isValid() && url.scheme() == QLatin1String("https") && url.userInfo().isEmpty()
           && url.host().compare(host.host(), Qt::CaseInsensitive) == 0 && url.port(443) == host.port(443);
}

QString WebSignIn::newVerifier()
{
    return randomText(32);
}

QString WebSignIn::challengeOf(const QString &verifier)
{
    return base64Url(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256));
}

quint16 WebSignIn::listeningPort() const
{
    return mHandler ? mHandler->port() : 0;
}

void WebSignIn::start(const QUrl &tokenUrl)
{
    cancel();
    if (!isAcceptableTokenUrl(tokenUrl)) {
        LoginFiles::trace(QStringLiteral("Web sign-in: token URL refused (%1)").arg(tokenUrl.scheme() + QStringLiteral("://") + tokenUrl.host()));
        emit failed(Failure::BadTokenUrl, QString());
        return;
    }
    mState = randomText(24);
    mVerifier = newVerifier();
    if (mState.isEmpty() || mVerifier.isEmpty()) {
        emit failed(Failure::NoListener, QString());
        return;
    }
    // This constructor starts listening at once, on the loopback only.
    mHandler = new LoopbackRedirect(QStringLiteral("/callback"),
                                    QStringLiteral("<html><head><title>%1</title></head><body><p>You can close this "
                                                   "window and return to %1.</p></body></html>")
                                        .arg(HVLocalizedString(QStringLiteral("ApplicationName"))),
                                    this);
    if (!mHandler->isListening()) {
        LoginFiles::trace(QStringLiteral("Web sign-in: no loopback port"));
        stopListening();
        emit failed(Failure::NoListener, QString());
        return;
    }
    connect(mHandler, &LoopbackRedirect::received, this, &WebSignIn::browserReturned);
    mTokenUrl = tokenUrl;
    mRedirectUri = QStringLiteral("http://127.0.0.1:%1/callback").arg(mHandler->port());
    mRunning = true;

    QUrl browserUrl = tokenUrl;
    QUrlQuery query(tokenUrl);
    query.addQueryItem(QStringLiteral("redirect_uri"), QString::fromLatin1(QUrl::toPercentEncoding(mRedirectUri)));
    query.addQueryItem(QStringLiteral("state"), mState);
    query.addQueryItem(QStringLiteral("code_challenge"), challengeOf(mVerifier));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    browserUrl.setQuery(query);
    mWait->start(waitSeconds() * 1000);
    LoginFiles::trace(QStringLiteral("Web sign-in: browser opened, waiting on port %1").arg(mHandler->port()));
    mOpener(browserUrl);
}

void WebSignIn::browserReturned(const QVariantMap &values)
{
    if (!mRunning || mExchange)
        return;
    if (values.value(QStringLiteral("state")).toString() != mState) {
        LoginFiles::trace(QStringLiteral("Web sign-in: a return with another state was refused"));
        return;
    }
    const QString error = values.value(QStringLiteral("error")).toString();
    if (!error.isEmpty()) {
        LoginFiles::trace(QStringLiteral("Web sign-in: the browser returned %1").arg(error));
        const QString description = values.value(QStringLiteral("error_description")).toString();
        end();
        emit failed(Failure::Refused, description);
        return;
    }
    const QString code = values.value(QStringLiteral("code")).toString();
    if (code.isEmpty())
        return;
    mWait->stop();
    stopListening();

    HttpRequest request(mTokenUrl, "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    if (mJsonFields.isEmpty()) {
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("code"), QString::fromLatin1(QUrl::toPercentEncoding(code)));
        form.addQueryItem(QStringLiteral("code_verifier"), mVerifier);
        form.addQueryItem(QStringLiteral("redirect_uri"), QString::fromLatin1(QUrl::toPercentEncoding(mRedirectUri)));
        request.setHeader("Content-Type", "application/x-www-form-urlencoded");
        request.body = form.query(QUrl::FullyEncoded).toUtf8();
    } else {
        QJsonObject body = mJsonFields;
        body.insert(QStringLiteral("code"), code);
        body.insert(QStringLiteral("code_verifier"), mVerifier);
        body.insert(QStringLiteral("redirect_uri"), mRedirectUri);
        request.setHeader("Content-Type", "application/json");
        request.setHeader("Accept", "application/json");
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    request.timeoutMs = 30000;
    mExchange = std::make_unique<ScriptURLConnection>(request, std::optional<HttpRequest>());
    VornCommand::giveProxyCredentials(*mExchange);
    mExchange->setDelegate(this);
    mExchange->startLoading();
}

void WebSignIn::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    if (connection != mExchange.get())
        return;
    end();
    emit finished(data);
}

void WebSignIn::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    if (connection != mExchange.get())
        return;
    end();
    emit failed(Failure::ExchangeFailed, error.description);
}

void WebSignIn::stopListening()
{
    if (mHandler) {
        // No new connection is taken from here on; the browser's own one
        // still gets its page before the handler goes.
        mHandler->close();
        QTimer::singleShot(5000, mHandler.data(), &QObject::deleteLater);
        mHandler = nullptr;
    }
}

void WebSignIn::end()
{
    mWait->stop();
    stopListening();
    // The connection may be the caller of this: release it later.
    if (mExchange)
        mExchange.release()->deleteLater();
    mRunning = false;
    mVerifier.clear();
}

void WebSignIn::cancel()
{
    if (mExchange)
        mExchange->stopLoading();
    end();
}

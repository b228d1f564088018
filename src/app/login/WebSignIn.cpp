#include "WebSignIn.h"

#include "net/HttpTypes.h"
#include "platform/Timing.h"
#include "signin/LoginFiles.h"
#include "settingskeys/HVLocalizedString.h"
#include "vorn/VornCommandSupport.h"

#include <QDesktopServices>
#include <QProcess>

WebSignIn::WebSignIn(QObject *parent) : QObject(parent), mOpener(&WebSignIn::openInBrowser), mTimer(new Timing::Timer(this))
{
    mTimer->setSingleShot(false);
    connect(mTimer, &Timing::Timer::timeout, this, [this] {
        if (mRunning && !mPoll)
            emit tick();
    });
}

WebSignIn::~WebSignIn()
{
    stop();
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

bool WebSignIn::isAcceptableTokenUrl(const QUrl &url)
{
    const QUrl host = VornCommand::secureAddress(HVLocalizedString(QStringLiteral("ApplicationHost")), QStringLiteral("/"));
    return url.isValid() && host.isValid() && url.scheme() == QLatin1String("https") && url.userInfo().isEmpty()
           && url.host().compare(host.host(), Qt::CaseInsensitive) == 0 && url.port(443) == host.port(443);
}

bool WebSignIn::start(const QUrl &tokenUrl)
{
    stop();
    if (!isAcceptableTokenUrl(tokenUrl)) {
        LoginFiles::trace(QStringLiteral("Web sign-in: token URL refused (%1)").arg(tokenUrl.scheme() + QStringLiteral("://") + tokenUrl.host()));
        return false;
    }
    mTokenUrl = tokenUrl;
    mRunning = true;
    mOpener(tokenUrl);
    mTimer->start(kPollIntervalMs);
    return true;
}

void WebSignIn::poll(HttpRequest request)
{
    if (!mRunning || mPoll)
        return;
    request.url = mTokenUrl;
    request.method = "POST";
    request.timeoutMs = 60000;
    // One attempt: the next tick is the retry.
    mPoll = std::make_unique<ScriptURLConnection>(request, std::optional<HttpRequest>());
    mPoll->setDelegate(this);
    mPoll->startLoading();
}

void WebSignIn::ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection)
{
    if (connection != mPoll.get())
        return;
    releasePoll();
    emit answered(data);
}

void WebSignIn::connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection)
{
    if (connection != mPoll.get())
        return;
    releasePoll();
    emit pollFailed(error.description);
}

// The connection may be the caller of this: released later.
void WebSignIn::releasePoll()
{
    if (mPoll)
        mPoll.release()->deleteLater();
}

void WebSignIn::stop()
{
    mTimer->stop();
    if (mPoll) {
        mPoll->stopLoading();
        releasePoll();
    }
    mRunning = false;
}

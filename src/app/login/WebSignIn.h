#pragma once
// WebSignIn: a sign-in that happens in the system browser. The browser is
// sent to a token URL of the application host with a loopback
// "redirect_uri" (127.0.0.1 at a free port, served by LoopbackRedirect,
// which takes a return only from this program's own uid), a random "state" and a PKCE "code_challenge" (S256). When the
// browser comes back with "code" and the same "state", the listener
// closes, the browser gets a short page, and one POST of "code" and
// "code_verifier" to the token URL fetches the reply, which goes to
// finished(). The browser never sees a secret and nothing is polled.
//
// The token URL must be https on the application host (host and port of
// the "ApplicationHost" setting); any other is refused before the browser
// opens. The wait for the browser is bounded ("WebSignInWaitSeconds", on
// the timing layer); when it ends the listener is closed. A return whose
// state differs is refused and changes nothing.
#include "net/ScriptURLConnection.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>

class LoopbackRedirect;
namespace Timing {
class Timer;
}

class WebSignIn : public QObject, public ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    // How a web sign-in ended without a reply of the token URL.
    enum class Failure {
        BadTokenUrl,     // not https on the application host
        NoListener,      // the loopback port could not be opened
        Refused,         // the browser came back with "error"
        TimedOut,        // the browser did not come back in time
        ExchangeFailed,  // the POST of the code failed
    };

    explicit WebSignIn(QObject *parent = nullptr);
    ~WebSignIn() override;

    // Opens URLs in the browser; QDesktopServices (the desktop's xdg-open)
    // unless replaced.
    void setOpener(std::function<void(const QUrl &)> opener) { mOpener = std::move(opener); }
    // A JSON body for the exchange: these fields plus "code",
    // "code_verifier" and "redirect_uri". Without one the exchange is a
    // form ("code=&code_verifier=&redirect_uri=").
    void setJsonExchangeFields(const QJsonObject &fields) { mJsonFields = fields; }

    // Starts a sign-in at the token URL; a running one is dropped first.
    void start(const QUrl &tokenUrl);
    // Ends a running sign-in: the listener closes, nothing is reported.
    void cancel();

    bool isRunning() const { return mRunning; }
    // The loopback port while the listener is open, else 0.
    quint16 listeningPort() const;
    // The random state of the running sign-in (for tests of a refused one).
    QString state() const { return mState; }

    // Whether a token URL is one the browser may be sent to.
    static bool isAcceptableTokenUrl(const QUrl &url);
    // PKCE: a new verifier (43 characters of the URL-safe alphabet) and its
    // S256 challenge.
    static QString newVerifier();
    static QString challengeOf(const QString &verifier);
    // The seconds the browser is waited for (the setting, 120 when unset).
    static qint64 waitSeconds();
    // The default opener.
    static void openInBrowser(const QUrl &url);

    // ---- ScriptURLConnectionDelegate ----
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

signals:
    // The token URL's answer to the exchange (its body as sent).
    void finished(const QByteArray &reply);
    // description: the browser's "error_description" for Refused, the
    // transport's text for ExchangeFailed, else empty.
    void failed(WebSignIn::Failure failure, const QString &description);

private:
    void browserReturned(const QVariantMap &values);
    void stopListening();
    void end();

    std::function<void(const QUrl &)> mOpener;
    QJsonObject mJsonFields;
    QPointer<LoopbackRedirect> mHandler;
    Timing::Timer *mWait = nullptr;
    std::unique_ptr<ScriptURLConnection> mExchange;
    QUrl mTokenUrl;
    QString mRedirectUri;
    QString mState;
    QString mVerifier;
    bool mRunning = false;
};

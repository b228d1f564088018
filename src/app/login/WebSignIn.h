#pragma once
// WebSignIn: a sign-in that happens in the system browser. The token URL
// the application host named is opened in the browser, where the user
// signs in; the same URL is then asked every 10 seconds for the
// credentials ("polled") until the owner has its answer. The owner judges
// each tick and each answer: this class opens, ticks, sends and stops.
//
// The token URL must be https on the application host (host and port of
// the "ApplicationHost" setting); any other is refused before the browser
// opens (the browser must not be handed a file or another program's
// address from a reply). A poll goes without proxy credentials and without
// the domain check, as the host's token URL is asked directly. A tick that
// comes while the previous poll is still unanswered is left out, so a tick
// never overlaps a poll. The timer runs on the timing layer.
#include "net/ScriptURLConnection.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

namespace Timing {
class Timer;
}

class WebSignIn : public QObject, public ScriptURLConnectionDelegate {
    Q_OBJECT
public:
    // The polling interval and the number of polls (the last about two
    // minutes after the browser opened).
    static constexpr qint64 kPollIntervalMs = 10000;
    static constexpr int kMaxPolls = 12;

    explicit WebSignIn(QObject *parent = nullptr);
    ~WebSignIn() override;

    // Opens URLs in the browser; QDesktopServices (the desktop's xdg-open)
    // unless replaced.
    void setOpener(std::function<void(const QUrl &)> opener) { mOpener = std::move(opener); }

    // Opens the token URL in the browser and starts the repeating timer; a
    // running poll is stopped first. False (nothing opened) for a URL the
    // browser may not be sent to.
    bool start(const QUrl &tokenUrl);
    // Sends one poll to the token URL (the owner's answer to tick()).
    void poll(HttpRequest request);
    // Ends the polling: the timer and an unanswered poll stop; nothing is
    // reported.
    void stop();

    bool isRunning() const { return mRunning; }
    // A poll was sent and is not answered yet.
    bool isPolling() const { return bool(mPoll); }
    QUrl tokenUrl() const { return mTokenUrl; }

    // Whether a token URL is one the browser may be sent to.
    static bool isAcceptableTokenUrl(const QUrl &url);
    // The seconds the browser is waited for: all polls' ticks.
    static qint64 waitSeconds() { return kPollIntervalMs / 1000 * kMaxPolls; }
    // The default opener.
    static void openInBrowser(const QUrl &url);

    // ---- ScriptURLConnectionDelegate ----
    void ConnectionDidReceivedData(const QByteArray &data, ScriptURLConnection *connection) override;
    void connectionFailedWithError(const HttpError &error, ScriptURLConnection *connection) override;

signals:
    // A tick of the timer with no poll unanswered.
    void tick();
    // A poll's answer: its body as sent (empty for a reply without one).
    void answered(const QByteArray &body);
    // A poll that got no answer: the transport's description.
    void pollFailed(const QString &description);

private:
    void releasePoll();

    std::function<void(const QUrl &)> mOpener;
    Timing::Timer *mTimer = nullptr;
    std::unique_ptr<ScriptURLConnection> mPoll;
    QUrl mTokenUrl;
    bool mRunning = false;
};

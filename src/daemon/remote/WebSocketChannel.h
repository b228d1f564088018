#pragma once
// WebSocketChannel: a WebSocket-flow session's notification socket. It opens
// wss://<server>:<port>/ws/vornnotify/<account part>/<machine part>/ with the
// session's identity headers, hands every received text frame to the console
// dispatcher (one frame at a time, in order, off the owning thread) and writes
// the dispatcher's answers back. Once the server sent its idle time-out, it
// pings at the dispatcher's interval (the time-out less 2 seconds, 3
// seconds for a time-out of 2 or less).
//
// Every end of the socket (a drop, a close frame, a refused upgrade) leads,
// after kReconnectWaitMs on a single-shot timer, to a new socket unless the
// daemon closed the channel, the network is down or the machine sleeps; in
// those cases the session's remote access counts as ended, and the
// network's return or the wake restarts it. A close with
// kServerTimeOutOfDate first renews the session's server time, so the new
// socket carries a current "st".
//
// Threads: create, open and close it on a thread with a Qt event loop (the
// daemon's main one); the socket's events arrive there. sendString() may be
// called from any thread.
#include "remote/ChannelReadWriteOperation.h"
#include "remote/ConsoleWebSocketDispatcher.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QThreadPool>

class SolvaneWebSocket;
struct SolvaneWebSocketError;
namespace Timing {
class Timer;
}

class WebSocketChannel : public QObject, public ChannelReadWriteOperation {
    Q_OBJECT
public:
    static constexpr qint64 kReconnectWaitMs = 10000;
    // The server's close code for a server-time token it no longer takes.
    static constexpr int kServerTimeOutOfDate = 4009;
    // The value of the "client" header, and the text that stands for "/" in
    // Base64 placed in a URL path or a name header (the server knows both).
    static const QString kClientToken;
    static const QString kSlashToken;

    // The session (setConnectedChannelDelegates) must be set before open().
    explicit WebSocketChannel(const ChannelParams &params, QObject *parent = nullptr);
    ~WebSocketChannel() override;

    // Builds the URL and opens the first socket.
    void open();
    // The daemon closes the channel for good: a close frame 1000, no
    // reconnection.
    void clearWebsocketConnection();
    // One text frame on the current socket (none while there is none).
    void sendString(const QString &text);

    bool isSocketConnected() const;
    QString webSockUrl() const { return mUrl; }
    // 0 until the server sent its time-out.
    qint64 pingIntervalMs() const;
    ConsoleWebSocketDispatcher &dispatcher() { return mDispatcher; }

    // Parts of the address and the upgrade request; names as the session
    // holds them (lower-cased here).
    static QString socketUrl(const QString &host, const QString &port, const QString &userName,
                             const QString &parentName, const QString &macId, const QString &profileName);
    // serverTime empty: no "st" header.
    static QList<QPair<QString, QString>> requestHeaders(const QString &userName, const QString &profileName,
                                                         const QString &parentName, const QString &macId,
                                                         const QString &serverTime);

signals:
    void socketConnected();
    // code: the close code or the client's error code; 0 for a plain end.
    void socketDisconnected(int code);

private:
    void connectSocket();
    void socketEnded(const SolvaneWebSocketError &error);
    void reconnectDue();
    void reconnectUnlessAway();
    void setPingInterval(double seconds);
    void pingServer();
    void trace(const QString &text) const;
    // "User: <user> Profile: <profile>" and "user <user> for profile <profile>".
    QString who() const;
    QString forWhom() const;

    QString mUrl;
    SolvaneWebSocket *mSocket = nullptr;
    Timing::Timer *mPingTimer = nullptr;
    Timing::Timer *mReconnectTimer = nullptr;
    bool mClosedByApp = false;
    int mLastCloseCode = 0;
    ConsoleWebSocketDispatcher mDispatcher;
    // Frames and server-time renewals run here, one at a time, so neither a
    // slow answer nor a login blocks the socket's thread. Declared last: it
    // is destroyed, and waits for its work, first.
    QThreadPool mWork;
};

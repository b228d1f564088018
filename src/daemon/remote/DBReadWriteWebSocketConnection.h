#pragma once
// DBReadWriteWebSocketConnection: one store request over a short-lived
// store socket. The socket is opened with the request's headers; once it is
// up the request goes out as one text frame; the server answers and closes.
// The reply is the last Base64 text the server sent before the close (a
// "timeout" message that announces the server's idle time is one too, and
// sets the ping interval: its seconds minus 2, or 3 when it is 2 or less).
// Texts that are not Base64 are ignored.
//
// One object serves one request, and each request has its own socket, so a
// reply can only ever reach the request it answers.
//
// Blocking: send() waits on the calling thread, running a local event loop
// for the socket's events, until the socket closes or the request's limit
// is up. It refuses to run on the application's main thread, whose event
// loop every other socket and timer of the daemon shares.
#include "net/SolvaneWebSocket.h"
#include "remote/StoreRequest.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <atomic>
#include <optional>

class DBReadWriteWebSocketConnection {
public:
    struct Result {
        // The reply text (Base64, as the server sent it), none without one.
        std::optional<QString> reply;
        // Why there is no reply: the socket's error (a close code such as
        // 4009, a refused upgrade) or the request's own (time-out, main
        // thread).
        SolvaneWebSocketError error;
        bool timedOut() const
        {
            return error.domain == StoreRequest::kErrorDomain && error.code == StoreRequest::TimedOut;
        }
    };
    // Who announces an adoption: its headers name the adopted machine.
    struct AdoptIdentity {
        QString cname, pname, aname, deviceId;
    };

    explicit DBReadWriteWebSocketConnection(StoreRequest request);

    // A read or an insert, with the "client" and "st" headers.
    Result send(const QUrl &url, const QString &serverTime);
    // An adoption announcement, with the adopted machine's headers.
    Result sendAdopt(const QUrl &url, const QString &serverTime, const AdoptIdentity &who);

    // The ping interval the server's "timeout" set (0: none), and the
    // pings sent, for traces and tests.
    qint64 pingIntervalMs() const { return mPingIntervalMs; }
    int pingsSent() const { return mPings; }

    // wss://<server>:<port>/ws/vornnotifydb/<account part>/: the account
    // (the parent account, else the user) lower-cased, in Base64 with the
    // slash token in place of every "/".
    static QUrl storeSocketUrl(const QString &server, const QString &port, const QString &account);
    // The same address with "prop/" added: where the account's propagated
    // records are read.
    static QUrl propagationStoreSocketUrl(const QString &server, const QString &port, const QString &account);
    static QList<QPair<QString, QString>> requestHeaders(const QString &serverTime);
    static QList<QPair<QString, QString>> adoptHeaders(const AdoptIdentity &who, const QString &serverTime);
    // False on the application's main thread, where no request may wait.
    static bool mayWaitHere();
    // The ping interval, in milliseconds, for a "timeout" of these seconds.
    static qint64 pingIntervalFor(double seconds);

private:
    Result run(const QUrl &url, const QList<QPair<QString, QString>> &headers);
    void received(const QString &text);

    StoreRequest mRequest;
    std::optional<QString> mResponse;
    qint64 mPingIntervalMs = 0;
    int mPings = 0;
};

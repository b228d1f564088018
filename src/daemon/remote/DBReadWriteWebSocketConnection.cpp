#include "remote/DBReadWriteWebSocketConnection.h"

#include "platform/Timing.h"
#include "remote/LongPollProtocol.h"
#include "remote/WebSocketChannel.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QThread>

#include <cmath>

namespace {

QString base64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

SolvaneWebSocketError requestError(int code, const QString &detail)
{
    SolvaneWebSocketError e;
    e.domain = StoreRequest::kErrorDomain;
    e.code = code;
    e.detail = detail;
    return e;
}

} // namespace

DBReadWriteWebSocketConnection::DBReadWriteWebSocketConnection(StoreRequest request) : mRequest(std::move(request)) {}

QUrl DBReadWriteWebSocketConnection::storeSocketUrl(const QString &server, const QString &port, const QString &account)
{
    const QString part = base64(account.toLower()).replace(u'/', WebSocketChannel::kSlashToken);
    return QUrl(QStringLiteral("wss://%1:%2/ws/vornnotifydb/%3/").arg(server, port, part));
}

QUrl DBReadWriteWebSocketConnection::propagationStoreSocketUrl(const QString &server, const QString &port,
                                                               const QString &account)
{
    QUrl url = storeSocketUrl(server, port, account);
    url.setPath(url.path() + QStringLiteral("prop/"));
    return url;
}

QList<QPair<QString, QString>> DBReadWriteWebSocketConnection::requestHeaders(const QString &serverTime)
{
    return {{QStringLiteral("client"), WebSocketChannel::kClientToken}, {QStringLiteral("st"), serverTime}};
}

QList<QPair<QString, QString>> DBReadWriteWebSocketConnection::adoptHeaders(const AdoptIdentity &who,
                                                                            const QString &serverTime)
{
    QList<QPair<QString, QString>> headers{{QStringLiteral("cname"), who.cname},
                                           {QStringLiteral("pname"), who.pname},
                                           {QStringLiteral("aname"), who.aname},
                                           {QStringLiteral("mid"), who.deviceId},
                                           {QStringLiteral("anameb64"), base64(who.aname)},
                                           {QStringLiteral("st"), serverTime}};
    if (!who.aname.isEmpty() && who.cname != who.aname)
        headers.append({QStringLiteral("cnameb64"), base64(who.cname)});
    return headers;
}

bool DBReadWriteWebSocketConnection::mayWaitHere()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() != app->thread();
}

qint64 DBReadWriteWebSocketConnection::pingIntervalFor(double seconds)
{
    return std::llround((seconds > 2 ? seconds - 2 : 3) * 1000);
}

DBReadWriteWebSocketConnection::Result DBReadWriteWebSocketConnection::send(const QUrl &url, const QString &serverTime)
{
    RemoteTrace::line(QStringLiteral("DBReadWriteWebSocketConnection Connect. \t\t\t channel: %1 User: %2 profile:%3")
                          .arg(mRequest.table, mRequest.identity.user, mRequest.identity.profile));
    return run(url, requestHeaders(serverTime));
}

DBReadWriteWebSocketConnection::Result DBReadWriteWebSocketConnection::sendAdopt(const QUrl &url,
                                                                                 const QString &serverTime,
                                                                                 const AdoptIdentity &who)
{
    RemoteTrace::line(QStringLiteral("DBReadWriteWebSocketConnection Connect. \t\t\t channel: adopt User: %1 profile:%2")
                          .arg(who.cname, who.pname));
    return run(url, adoptHeaders(who, serverTime));
}

DBReadWriteWebSocketConnection::Result DBReadWriteWebSocketConnection::run(const QUrl &url,
                                                                           const QList<QPair<QString, QString>> &headers)
{
    Result result;
    if (!mayWaitHere()) {
        result.error = requestError(StoreRequest::OnMainThread,
                                    QStringLiteral("a store request may not wait on the main thread"));
        return result;
    }
    mResponse.reset();
    QEventLoop loop;
    bool finished = false;
    auto finish = [&](const SolvaneWebSocketError &error) {
        if (finished)
            return;
        finished = true;
        result.error = error;
        loop.quit();
    };

    SolvaneWebSocket socket(url);
    for (const auto &[name, value] : headers)
        socket.addHeader(value, name);

    Timing::Timer limit;
    limit.setSingleShot(true);
    // A fake clock fires timers on the thread that advances it: come back
    // to this loop's thread first.
    QObject::connect(&limit, &Timing::Timer::timeout, &loop, [&] {
        finish(requestError(StoreRequest::TimedOut,
                            QStringLiteral("no reply within %1 s").arg(double(mRequest.limitMs) / 1000)));
    }, Qt::QueuedConnection);
    Timing::Timer ping;
    QObject::connect(&ping, &Timing::Timer::timeout, &loop, [&] {
        if (!socket.isConnected())
            return;
        RemoteTrace::line(QStringLiteral("(DB calls)Sending Ping message"));
        socket.writePing(QByteArrayLiteral("heartbeatB"));
        ++mPings;
    }, Qt::QueuedConnection);

    QObject::connect(&socket, &SolvaneWebSocket::websocketDidConnect, &loop, [&] {
        RemoteTrace::line(QStringLiteral("(DB calls)websocketDidConnect %1").arg(mRequest.table));
        const QByteArray text = mRequest.text();
        if (mRequest.kind == StoreRequest::Kind::Adopt)
            RemoteTrace::line(QStringLiteral("Adopt Message sent :%1 ")
                                  .arg(QString::fromUtf8(QJsonDocument(mRequest.json()).toJson(QJsonDocument::Compact))));
        socket.writeString(QString::fromLatin1(text));
    });
    QObject::connect(&socket, &SolvaneWebSocket::didReceiveMessage, &loop, [&](const QString &text) {
        received(text);
        if (mPingIntervalMs > 0 && (!ping.isActive() || ping.interval() != mPingIntervalMs))
            ping.start(mPingIntervalMs);
    });
    QObject::connect(&socket, &SolvaneWebSocket::websocketDidDisconnect, &loop,
                     [&](const SolvaneWebSocketError &error) {
                         RemoteTrace::line(
                             QStringLiteral("(DB calls)websocketDidDisconnect %1").arg(error.description()));
                         finish(error);
                     });

    limit.start(mRequest.limitMs);
    socket.connect();
    if (!finished)
        loop.exec();
    ping.stop();
    limit.stop();

    if (result.timedOut()) {
        // The request did not finish: whatever came before is no answer.
        RemoteTrace::line(QStringLiteral("(DB calls) store request timed out. channel: %1 User: %2 profile:%3")
                              .arg(mRequest.table, mRequest.identity.user, mRequest.identity.profile));
        return result;
    }
    if (mResponse) {
        result.reply = mResponse;
        result.error = SolvaneWebSocketError();
    }
    return result;
}

void DBReadWriteWebSocketConnection::received(const QString &text)
{
    RemoteTrace::line(QStringLiteral("(DBReadWriteWebSocketConnection) Recieved %1 characters For channel %2  User: %3 "
                                     "profile:%4")
                          .arg(text.size())
                          .arg(mRequest.table, mRequest.identity.user, mRequest.identity.profile));
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (text.isEmpty() || !decoded) {
        RemoteTrace::line(QStringLiteral("Error parsing websock string(DB calls)"));
        return;
    }
    const QJsonObject message = QJsonDocument::fromJson(*decoded).object();
    if (message.value(QStringLiteral("channeltype")).toString() == QLatin1String("timeout")) {
        const QJsonValue content = message.value(QStringLiteral("content"));
        const double seconds = content.isString() ? content.toString().toDouble() : content.toDouble();
        if (!(content.isString() && content.toString().isEmpty()) && !content.isNull() && !content.isUndefined()) {
            mPingIntervalMs = pingIntervalFor(seconds);
            RemoteTrace::line(QStringLiteral("(DBcalls) Ping interval recieved from server:%1 ")
                                  .arg(double(mPingIntervalMs) / 1000, 0, 'f', 6));
        }
    }
    mResponse = text;
}

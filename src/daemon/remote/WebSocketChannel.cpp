#include "remote/WebSocketChannel.h"

#include "net/SolvaneWebSocket.h"
#include "platform/Timing.h"
#include "remote/ConnectedChannels.h"
#include "remote/LongPollProtocol.h"
#include "user/urlEncode.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cmath>

const QString WebSocketChannel::kClientToken = QStringLiteral("c41e8a07d93b");
const QString WebSocketChannel::kSlashToken = QStringLiteral("5f2a9c3e7b1d");

namespace {

QString base64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

QString base64ForPath(const QString &text)
{
    return base64(text).replace(u'/', WebSocketChannel::kSlashToken);
}

bool hasOwnParent(const QString &userName, const QString &parentName)
{
    return !parentName.isEmpty() && parentName.compare(userName, Qt::CaseInsensitive) != 0;
}

} // namespace

WebSocketChannel::WebSocketChannel(const ChannelParams &params, QObject *parent)
    : QObject(parent),
      ChannelReadWriteOperation(params),
      mDispatcher(*this, [this](const QString &frame) { sendString(frame); })
{
    mWork.setMaxThreadCount(1);
    // A thread that comes and goes with every frame would make the
    // channel's thread count depend on the console's pace.
    mWork.setExpiryTimeout(-1);
    mPingTimer = new Timing::Timer(this);
    QObject::connect(mPingTimer, &Timing::Timer::timeout, this, &WebSocketChannel::pingServer);
    mReconnectTimer = new Timing::Timer(this);
    mReconnectTimer->setSingleShot(true);
    mReconnectTimer->setInterval(kReconnectWaitMs);
    QObject::connect(mReconnectTimer, &Timing::Timer::timeout, this, &WebSocketChannel::reconnectDue);
    QPointer<WebSocketChannel> self(this);
    mDispatcher.setPingIntervalHandler([self](double seconds) {
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, seconds] { if (self) self->setPingInterval(seconds); },
                                      Qt::QueuedConnection);
    });
}

WebSocketChannel::~WebSocketChannel()
{
    mClosedByApp = true;
    mWork.waitForDone();
    delete mSocket;
    mSocket = nullptr;
}

QString WebSocketChannel::socketUrl(const QString &host, const QString &port, const QString &userName,
                                    const QString &parentName, const QString &macId, const QString &profileName)
{
    const QString user = userName.toLower();
    const QString parent = parentName.toLower();
    const QString account = hasOwnParent(user, parent)
                                ? base64ForPath(parent) + u'/' + base64ForPath(user)
                                : base64ForPath(user);
    const QString machine = base64ForPath(macId + u'_' + profileName);
    return QStringLiteral("wss://%1:%2/ws/vornnotify/%3/%4/").arg(host, port, account, machine);
}

QList<QPair<QString, QString>> WebSocketChannel::requestHeaders(const QString &userName, const QString &profileName,
                                                                const QString &parentName, const QString &macId,
                                                                const QString &serverTime)
{
    const QString user = userName.toLower();
    const QString parent = parentName.toLower();
    const QString account = parent.isEmpty() ? user : parent;
    QList<QPair<QString, QString>> headers{{QStringLiteral("client"), kClientToken},
                                           {QStringLiteral("cname"), user},
                                           {QStringLiteral("pname"), profileName},
                                           {QStringLiteral("aname"), account},
                                           {QStringLiteral("mid"), macId},
                                           {QStringLiteral("anameb64"), base64ForPath(account)}};
    if (!serverTime.isEmpty())
        headers.append({QStringLiteral("st"), serverTime});
    if (hasOwnParent(user, parent))
        headers.append({QStringLiteral("cnameb64"), base64(user)});
    return headers;
}

void WebSocketChannel::open()
{
    ConnectedChannels *session = connectedChannelDelegates();
    const QString parent = session ? session->parentName() : QString();
    mUrl = socketUrl(serverIP(), portNo().isEmpty() ? QStringLiteral("443") : portNo(), userName(), parent, macId(),
                     profileName());
    connectSocket();
}

void WebSocketChannel::connectSocket()
{
    mClosedByApp = false;
    ConnectedChannels *session = connectedChannelDelegates();
    trace(QStringLiteral("Websocket channel Connect. \t\t\t %1 Parent:%2")
              .arg(who(), session ? session->parentName().toLower() : QString()));
    delete mSocket;
    mSocket = new SolvaneWebSocket(QUrl(mUrl), {}, this);
    const QString serverTime = session ? session->serverTime() : QString();
    if (serverTime.isEmpty())
        trace(QStringLiteral("Websocket failed to add ST as it's null for %1").arg(forWhom()));
    for (const auto &[name, value] :
         requestHeaders(userName(), profileName(), session ? session->parentName() : QString(), macId(), serverTime))
        mSocket->addHeader(value, name);
    QObject::connect(mSocket, &SolvaneWebSocket::websocketDidConnect, this, [this] {
        trace(QStringLiteral("(Memory calls connection) websocket is connected : for %1 str: %2")
                  .arg(forWhom(), urlEncode::encodePerRequirement(mUrl)));
        emit socketConnected();
    });
    QObject::connect(mSocket, &SolvaneWebSocket::websocketDidDisconnect, this, &WebSocketChannel::socketEnded);
    QObject::connect(mSocket, &SolvaneWebSocket::didReceiveMessage, this, [this](const QString &text) {
        // The frame is the console's message (Base64): its length stands for it.
        trace(QStringLiteral("Websocket channel  Recieved string:%1 %2 ").arg(RemoteTrace::outline(QString(), text.size()), who()));
        mWork.start([this, text] { mDispatcher.handleFrame(text); });
    });
    mSocket->connect();
}

void WebSocketChannel::socketEnded(const SolvaneWebSocketError &error)
{
    trace(QStringLiteral("(Memory calls connection) websocket is disconnected : %1 for %2 str: %3")
              .arg(error.description(), forWhom(), urlEncode::encodePerRequirement(mUrl)));
    // Until a socket is up again the session's remote access counts as
    // ended: when this drop came with an outage, the network's return (or
    // a wake) restarts it, since no reconnection follows below then.
    if (ConnectedChannels *session = connectedChannelDelegates())
        session->remoteAccessEnded();
    mPingTimer->stop();
    // The socket is still delivering this signal; it goes once that is done.
    if (mSocket) {
        QObject::disconnect(mSocket, nullptr, this, nullptr);
        mSocket->deleteLater();
        mSocket = nullptr;
    }
    mLastCloseCode = error.isNull() ? 0 : error.code;
    emit socketDisconnected(mLastCloseCode);
    if (!mClosedByApp)
        mReconnectTimer->start();
}

void WebSocketChannel::reconnectDue()
{
    ConnectedChannels *session = connectedChannelDelegates();
    if (mClosedByApp || stopOperation())
        return;
    if (mLastCloseCode == kServerTimeOutOfDate && session) {
        // A login over HTTPS: off this thread, then the socket.
        QPointer<WebSocketChannel> self(this);
        mWork.start([self, session] {
            session->renewServerTimeNow();
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self)
                        self->reconnectUnlessAway();
                },
                Qt::QueuedConnection);
        });
        return;
    }
    reconnectUnlessAway();
}

void WebSocketChannel::reconnectUnlessAway()
{
    ConnectedChannels *session = connectedChannelDelegates();
    // Without a network, or asleep, the session restarts remote management
    // when either comes back.
    if (mClosedByApp || stopOperation()
        || (session && (!session->isNetworkReachability() || !session->isMachineAwake())))
        return;
    trace(QStringLiteral("Reconnecting websocket for %1 str %2").arg(forWhom(), urlEncode::encodePerRequirement(mUrl)));
    connectSocket();
}

void WebSocketChannel::clearWebsocketConnection()
{
    trace(QStringLiteral("Websocket disconnected for  %1").arg(who()));
    mClosedByApp = true;
    mReconnectTimer->stop();
    mPingTimer->stop();
    if (mSocket) {
        QObject::disconnect(mSocket, nullptr, this, nullptr);
        mSocket->disconnect();
        mSocket->deleteLater();
        mSocket = nullptr;
    }
}

void WebSocketChannel::sendString(const QString &text)
{
    QPointer<WebSocketChannel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, text] {
            if (self && self->mSocket)
                self->mSocket->writeString(text);
        },
        Qt::QueuedConnection);
}

bool WebSocketChannel::isSocketConnected() const
{
    return mSocket && mSocket->isConnected();
}

qint64 WebSocketChannel::pingIntervalMs() const
{
    return mPingTimer->isActive() ? mPingTimer->interval() : 0;
}

void WebSocketChannel::setPingInterval(double seconds)
{
    // A timer of 0 ms would fire whenever the thread is idle.
    const qint64 ms = std::max<qint64>(1, std::llround(seconds * 1000));
    if (mPingTimer->isActive() && mPingTimer->interval() == ms)
        return;
    mPingTimer->start(ms);
}

void WebSocketChannel::pingServer()
{
    if (!mSocket)
        return;
    trace(QStringLiteral("(Memory calls connection)Sending Ping message"));
    mSocket->writePing(QByteArrayLiteral("heartbeat"));
}

void WebSocketChannel::trace(const QString &text) const
{
    RemoteTrace::line(text);
}

QString WebSocketChannel::who() const
{
    return QStringLiteral("User: %1 Profile: %2").arg(userName(), profileName());
}

QString WebSocketChannel::forWhom() const
{
    return QStringLiteral("user %1 for profile %2").arg(userName(), profileName());
}

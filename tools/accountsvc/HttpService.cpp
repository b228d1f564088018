#include "HttpService.h"

#include "ConsoleWebSockets.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

namespace {

const qsizetype kMaxHead = 64 * 1024;
const qsizetype kMaxBody = 16 * 1024 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 413: return "Payload Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// One client connection: requests are read and answered in turn.
class ServiceConnection : public QObject {
public:
    ServiceConnection(QSslSocket *socket, const ServiceOptions &options, const RouteTable *routes)
        : QObject(socket), mSocket(socket), mOptions(options), mRoutes(routes)
    {
        connect(socket, &QSslSocket::readyRead, this, [this] { readMore(); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::errorOccurred, socket, [socket](QAbstractSocket::SocketError) {
            if (socket->state() != QAbstractSocket::ConnectedState)
                socket->deleteLater();
        });
        connect(socket, qOverload<const QList<QSslError> &>(&QSslSocket::sslErrors), socket,
                [socket](const QList<QSslError> &) { socket->abort(); });
    }

private:
    void readMore()
    {
        // The first request of a connection may be a WebSocket upgrade:
        // that connection goes, unread, to the console's sockets.
        if (!mSawRequest) {
            const ConsoleWebSockets::Start start = ConsoleWebSockets::classify(mSocket->peek(16));
            if (start == ConsoleWebSockets::Start::Undecided)
                return;
            if (start == ConsoleWebSockets::Start::Upgrade) {
                handOver();
                return;
            }
            mSawRequest = true;
        }
        mBuffer += mSocket->readAll();
        while (!mBusy && parseOne()) {
        }
    }

    // Takes one complete request off the buffer and answers it; false when
    // the buffer holds no complete request yet.
    bool parseOne()
    {
        const qsizetype headEnd = mBuffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (mBuffer.size() > kMaxHead)
                fail(413);
            return false;
        }
        const QList<QByteArray> lines = mBuffer.left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3) {
            fail(400);
            return false;
        }
        ServiceRequest request;
        request.method = requestLine.at(0);
        const QUrl target(QString::fromUtf8(requestLine.at(1)));
        request.path = target.path();
        request.query = QUrlQuery(target);
        qint64 length = 0;
        bool close = requestLine.at(2) == "HTTP/1.0";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name == "content-length")
                length = value.toLongLong();
            else if (name == "connection")
                close = value.toLower() == "close";
            else if (name == "transfer-encoding") {
                fail(400);   // every client of the service sends a length
                return false;
            }
        }
        if (length < 0 || length > kMaxBody) {
            fail(413);
            return false;
        }
        if (mBuffer.size() < headEnd + 4 + length)
            return false;
        request.body = mBuffer.mid(headEnd + 4, length);
        mBuffer.remove(0, headEnd + 4 + length);
        const QSslCertificate peer = mSocket->peerCertificate();
        request.clientCommonName = peer.isNull() ? QString(QLatin1String(""))
                                                 : peer.subjectInfo(QSslCertificate::CommonName).value(0);
        request.localPort = mSocket->localPort();

        appendLogLine(mOptions.logPath, QString::fromLatin1(request.method) + QLatin1Char(' ') + request.path);
        const ServiceReply reply = mRoutes->dispatch(request);
        if (reply.readyWhen) {
            mBusy = true;
            auto *timer = new QTimer(this);
            timer->setInterval(20);
            connect(timer, &QTimer::timeout, this, [this, timer, reply, close] {
                if (!reply.readyWhen())
                    return;
                timer->deleteLater();
                mBusy = false;
                send(reply, close);
                readMore();
            });
            timer->start();
            return false;
        }
        if (reply.delayMs > 0 && reply.sooner) {
            mBusy = true;
            auto *timer = new QTimer(this);
            timer->setInterval(20);
            const QDeadlineTimer due(reply.delayMs);
            connect(timer, &QTimer::timeout, this, [this, timer, reply, close, due] {
                std::optional<ServiceReply> now = reply.sooner();
                if (!now && !due.hasExpired())
                    return;
                timer->deleteLater();
                mBusy = false;
                send(now ? *now : reply, close);
                readMore();
            });
            timer->start();
            return false;
        }
        if (reply.delayMs > 0) {
            mBusy = true;
            QTimer::singleShot(reply.delayMs, this, [this, reply, close] {
                mBusy = false;
                send(reply, close);
                readMore();
            });
            return false;
        }
        send(reply, close);
        return mSocket->state() == QAbstractSocket::ConnectedState;
    }

    void send(const ServiceReply &reply, bool close)
    {
        if (reply.ending == ServiceReply::Ending::CloseWithoutReply) {
            mSocket->disconnectFromHost();
            return;
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
        bool hasType = false;
        for (const auto &h : reply.headers) {
            out += h.first + ": " + h.second + "\r\n";
            hasType = hasType || h.first.toLower() == "content-type";
        }
        if (!hasType)
            out += "Content-Type: text/plain\r\n";
        const bool drop = reply.ending == ServiceReply::Ending::DropMidBody;
        out += "Content-Length: " + QByteArray::number(reply.body.size() + (drop ? 1000 : 0)) + "\r\n";
        out += close || drop ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
        out += "\r\n";
        out += reply.body;
        mSocket->write(out);
        if (close || drop)
            mSocket->disconnectFromHost();
    }

    void handOver()
    {
        QObject::disconnect(mSocket, nullptr, this, nullptr);
        QObject::disconnect(mSocket, &QSslSocket::disconnected, mSocket, nullptr);
        QObject::disconnect(mSocket, &QSslSocket::errorOccurred, mSocket, nullptr);
        QObject::disconnect(mSocket, qOverload<const QList<QSslError> &>(&QSslSocket::sslErrors), mSocket, nullptr);
        ConsoleWebSockets::takeOver(mSocket);
        deleteLater();
    }

    void fail(int status)
    {
        mBuffer.clear();
        send(ServiceReply::text(status, reasonPhrase(status)), true);
    }

    QSslSocket *mSocket;
    const ServiceOptions &mOptions;
    const RouteTable *mRoutes;
    QByteArray mBuffer;
    bool mBusy = false;
    bool mSawRequest = false;
};

} // namespace

QByteArray ServiceRequest::header(const QByteArray &lowerName) const
{
    for (const auto &h : headers)
        if (h.first == lowerName)
            return h.second;
    return QByteArray();
}

ServiceReply ServiceReply::text(int status, const QByteArray &body)
{
    ServiceReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

void RouteTable::add(const QByteArray &method, const QString &path, RouteHandler handler)
{
    mRoutes.append({method, path, std::move(handler)});
}

ServiceReply RouteTable::dispatch(const ServiceRequest &request) const
{
    bool pathKnown = false;
    for (const Route &route : mRoutes) {
        // A path ending in "/*" serves every path below it.
        const bool matches = route.path.endsWith(QLatin1String("/*"))
                                 ? request.path.startsWith(route.path.chopped(1)) && request.path.size() > route.path.size() - 1
                                 : route.path == request.path;
        if (!matches)
            continue;
        pathKnown = true;
        if (route.method == "*" || route.method == request.method)
            return route.handler(request);
    }
    return pathKnown ? ServiceReply::text(405, "method not allowed") : ServiceReply::text(404, "not found");
}

HttpService::HttpService(const ServiceOptions &options, const RouteTable *routes, QObject *parent)
    : QTcpServer(parent), mOptions(options), mRoutes(routes)
{
}

void HttpService::incomingConnection(qintptr socketDescriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        delete socket;
        return;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificateChain(mOptions.chain);
    config.setPrivateKey(mOptions.key);
    if (mOptions.clientCAs.isEmpty()) {
        config.setPeerVerifyMode(QSslSocket::VerifyNone);
    } else {
        config.setCaCertificates(mOptions.clientCAs);
        config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    }
    socket->setSslConfiguration(config);
    new ServiceConnection(socket, mOptions, mRoutes);
    socket->startServerEncryption();
}

void appendLogLine(const QString &path, const QString &line)
{
    if (path.isEmpty())
        return;
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(line.toUtf8() + '\n');
}

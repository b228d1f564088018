#include "ConsoleWebSockets.h"

#include "ConsoleChannels.h"
#include "ConsoleStore.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QSslSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

namespace {

const QByteArray kUpgradeStart = "GET /ws/";

struct Sockets {
    QWebSocketServer *server = nullptr;
    QHash<QString, QPointer<QWebSocket>> notify;   // machine id -> its latest notification socket
    QHash<QString, QStringList> received;          // machine id -> what the client wrote, decoded
    QJsonArray upgrades;                           // every upgrade request, in order
    int badAccepts = 0;                            // the next upgrades answered with a wrong Accept
    QByteArray badAcceptPath;                      // only upgrades whose request line holds it (empty: any)
    int dbTimeout = 0;                             // seconds; the store socket's "timeout" first (0: none)
    int dbHolds = 0;                               // the next store sockets never answer nor close
    int dbReadFailures = 0;                        // the next store reads closed (1011) without a reply
    QString dbReadFailureTable;                    // only reads of this table, when set
};

Sockets &sockets()
{
    static Sockets s;
    return s;
}

// A frame's text as the tests read it: the decoded JSON text of a console
// message, else the frame's text itself.
QString decodedFrame(const QString &text)
{
    const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || text.isEmpty())
        return text;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError)
        return text;
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

QString base64Text(const QJsonObject &object)
{
    return QString::fromLatin1(QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64());
}

void recordUpgrade(const QString &path, const QJsonObject &headers, bool accepted)
{
    sockets().upgrades.append(QJsonObject{{QStringLiteral("path"), path},
                                          {QStringLiteral("headers"), headers},
                                          {QStringLiteral("accepted"), accepted}});
}

// The store endpoint of a socket's account part: the client puts its slash
// token (12 hexadecimal digits) in place of every "/" of the Base64 name,
// so the part is matched against the request's own account name.
QString storeEndpoint(const QString &accountPart, const QString &accountName)
{
    const QString base64 = QString::fromLatin1(accountName.toUtf8().toBase64());
    QString pattern = QStringLiteral("^");
    for (const QChar c : base64)
        pattern += c == u'/' ? QStringLiteral("[0-9A-Fa-f]{12}") : QRegularExpression::escape(QString(c));
    pattern += u'$';
    return QRegularExpression(pattern).match(accountPart).hasMatch() ? base64 : accountPart;
}

// A store socket that takes its request and then neither answers nor
// closes: a client must give up on its own.
bool holdStore(QWebSocket *socket)
{
    if (sockets().dbHolds <= 0)
        return false;
    --sockets().dbHolds;
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [](const QString &) {});
    return true;
}

// One store request, answered and closed.
void serveStore(QWebSocket *socket, const QString &accountPart)
{
    if (!ConsoleChannels::serverTimeIsCurrent(QString::fromUtf8(socket->request().rawHeader("st")))) {
        socket->close(QWebSocketProtocol::CloseCode(4009), QStringLiteral("server time out of date"));
        return;
    }
    if (sockets().dbTimeout > 0)
        socket->sendTextMessage(base64Text(QJsonObject{{QStringLiteral("bid"), QStringLiteral("dummy")},
                                                       {QStringLiteral("channeltype"), QStringLiteral("timeout")},
                                                       {QStringLiteral("content"), sockets().dbTimeout}}));
    if (holdStore(socket))
        return;
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [socket, accountPart](const QString &text) {
        const QJsonObject request =
            QJsonDocument::fromJson(QByteArray::fromBase64(text.toLatin1())).object();
        const QString kind = request.value(QStringLiteral("channeltype")).toString();
        const QString operation = kind == QLatin1String("insert") ? QStringLiteral("push")
                                  : kind == QLatin1String("read") ? QStringLiteral("sub")
                                                                  : QString();
        if (operation.isEmpty()) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown store request"));
            return;
        }
        const QString table = request.value(QStringLiteral("table")).toString();
        if (operation == QLatin1String("sub") && sockets().dbReadFailures > 0
            && (sockets().dbReadFailureTable.isEmpty() || sockets().dbReadFailureTable == table)) {
            --sockets().dbReadFailures;
            socket->close(QWebSocketProtocol::CloseCodeBadOperation, QStringLiteral("store read failed"));
            return;
        }
        const QString endpoint = storeEndpoint(accountPart, request.value(QStringLiteral("aname")).toString());
        const ServiceReply reply = ConsoleStore::operation(operation, endpoint, text, true);
        if (reply.status != 200) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QString::fromUtf8(reply.body));
            return;
        }
        socket->sendTextMessage(QString::fromLatin1(reply.body));
        socket->close(QWebSocketProtocol::CloseCodeNormal);
    });
}

// An adoption announcement on a notification socket is one request: the
// server takes it, answers and closes, as it does a store request.
bool answerAdoption(QWebSocket *socket, const QString &decoded)
{
    const QJsonObject request = QJsonDocument::fromJson(decoded.toUtf8()).object();
    if (request.value(QStringLiteral("channeltype")).toString() != QLatin1String("adopt"))
        return false;
    socket->sendTextMessage(base64Text(QJsonObject{{QStringLiteral("channeltype"), QStringLiteral("adopt")},
                                                   {QStringLiteral("content"), QStringLiteral("success")}}));
    socket->close(QWebSocketProtocol::CloseCodeNormal);
    return true;
}

void serveNotify(QWebSocket *socket, const QString &machine)
{
    sockets().notify.insert(machine, socket);
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [socket, machine](const QString &text) {
        sockets().received[machine] << decodedFrame(text);
        answerAdoption(socket, sockets().received[machine].last());
    });
}

void accept(QWebSocket *socket)
{
    QObject::connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    const QString path = socket->requestUrl().path();
    const QNetworkRequest request = socket->request();
    QJsonObject headers;
    for (const char *name : {"client", "cname", "pname", "aname", "mid", "anameb64", "st", "cnameb64"})
        if (request.hasRawHeader(name))
            headers.insert(QLatin1String(name), QString::fromUtf8(request.rawHeader(name)));
    recordUpgrade(path, headers, true);

    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    if (parts.size() >= 3 && parts.at(0) == QLatin1String("ws") && parts.at(1) == QLatin1String("vornnotifydb")
        && (parts.size() == 3 || (parts.size() == 4 && parts.at(3) == QLatin1String("prop")))) {
        serveStore(socket, parts.at(2));
        return;
    }
    if (parts.size() >= 4 && parts.at(0) == QLatin1String("ws") && parts.at(1) == QLatin1String("vornnotify")
        && request.hasRawHeader("mid")) {
        serveNotify(socket, QString::fromUtf8(request.rawHeader("mid")));
        return;
    }
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no such socket"));
}

QWebSocketServer *server()
{
    Sockets &s = sockets();
    if (!s.server) {
        // The TLS session is the HTTPS port's; the server sees the
        // connection after it.
        s.server = new QWebSocketServer(QStringLiteral("console"), QWebSocketServer::NonSecureMode,
                                        QCoreApplication::instance());
        QObject::connect(s.server, &QWebSocketServer::newConnection, s.server, [] {
            while (sockets().server->hasPendingConnections())
                accept(sockets().server->nextPendingConnection());
        });
    }
    return s.server;
}

// Reads the upgrade request and answers 101 with an Accept value that does
// not belong to its key: a client must refuse the socket.
void answerWrongAccept(QSslSocket *socket)
{
    auto head = std::make_shared<QByteArray>();
    auto readHead = [socket, head] {
        if (head->contains("\r\n\r\n"))
            return;
        *head += socket->readAll();
        const qsizetype end = head->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        const QList<QByteArray> requestLine = head->left(head->indexOf("\r\n")).split(' ');
        recordUpgrade(QString::fromUtf8(requestLine.value(1)), QJsonObject{}, false);
        socket->write("HTTP/1.1 101 Switching Protocols\r\n"
                      "Upgrade: websocket\r\n"
                      "Connection: Upgrade\r\n"
                      "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n");
    };
    QObject::connect(socket, &QSslSocket::readyRead, socket, readHead);
    QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    if (socket->bytesAvailable() > 0)
        readHead();
}

QString queryValue(const ServiceRequest &r, const char *name)
{
    return r.query.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

ServiceReply jsonReply(const QJsonDocument &document)
{
    ServiceReply reply = ServiceReply::text(200, document.toJson(QJsonDocument::Compact));
    reply.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    return reply;
}

ServiceReply sendTo(const QString &machine, const QString &text)
{
    const QPointer<QWebSocket> socket = sockets().notify.value(machine);
    if (!socket || socket->state() != QAbstractSocket::ConnectedState)
        return ServiceReply::text(404, "no socket for that machine");
    socket->sendTextMessage(text);
    return ServiceReply::text(200, "sent");
}

} // namespace

namespace ConsoleWebSockets {

Start classify(const QByteArray &firstBytes)
{
    if (firstBytes.startsWith(kUpgradeStart))
        return Start::Upgrade;
    if (firstBytes.size() < kUpgradeStart.size() && kUpgradeStart.startsWith(firstBytes))
        return Start::Undecided;
    return Start::Http;
}

void takeOver(QSslSocket *socket)
{
    Sockets &s = sockets();
    // The request line is in the first bytes that came: a refusal meant for
    // one path leaves the other sockets (the session's own) alone.
    const QByteArray requestLine = socket->peek(4096).split('\n').value(0);
    if (s.badAccepts > 0 && (s.badAcceptPath.isEmpty() || requestLine.contains(s.badAcceptPath))) {
        --s.badAccepts;
        answerWrongAccept(socket);
        return;
    }
    server()->handleConnection(socket);
}

void addRoutes(RouteTable &table)
{
    table.add("POST", QStringLiteral("/test/console/ws/send"), [](const ServiceRequest &r) {
        return sendTo(queryValue(r, "mid"), QString::fromLatin1(r.body.trimmed().toBase64()));
    });
    table.add("POST", QStringLiteral("/test/console/ws/sendraw"), [](const ServiceRequest &r) {
        return sendTo(queryValue(r, "mid"), QString::fromUtf8(r.body));
    });
    table.add("GET", QStringLiteral("/test/console/ws/received"), [](const ServiceRequest &r) {
        return jsonReply(QJsonDocument(QJsonArray::fromStringList(sockets().received.value(queryValue(r, "mid")))));
    });
    table.add("POST", QStringLiteral("/test/console/ws/close"), [](const ServiceRequest &r) {
        const QPointer<QWebSocket> socket = sockets().notify.value(queryValue(r, "mid"));
        if (!socket)
            return ServiceReply::text(404, "no socket for that machine");
        socket->close(QWebSocketProtocol::CloseCode(queryValue(r, "code").toInt()));
        return ServiceReply::text(200, "closed");
    });
    table.add("POST", QStringLiteral("/test/console/ws/badaccept"), [](const ServiceRequest &r) {
        sockets().badAccepts = queryValue(r, "count").toInt();
        sockets().badAcceptPath = queryValue(r, "path").toUtf8();
        return ServiceReply::text(200, "badaccept");
    });
    table.add("POST", QStringLiteral("/test/console/ws/dbtimeout"), [](const ServiceRequest &r) {
        sockets().dbTimeout = queryValue(r, "seconds").toInt();
        return ServiceReply::text(200, "dbtimeout");
    });
    table.add("POST", QStringLiteral("/test/console/ws/dbhold"), [](const ServiceRequest &r) {
        sockets().dbHolds = queryValue(r, "count").toInt();
        return ServiceReply::text(200, "dbhold");
    });
    table.add("POST", QStringLiteral("/test/console/ws/dbreadfail"), [](const ServiceRequest &r) {
        sockets().dbReadFailures = queryValue(r, "count").toInt();
        sockets().dbReadFailureTable = queryValue(r, "table");
        return ServiceReply::text(200, "dbreadfail");
    });
    table.add("GET", QStringLiteral("/test/console/ws/upgrades"), [](const ServiceRequest &) {
        return jsonReply(QJsonDocument(sockets().upgrades));
    });
}

} // namespace ConsoleWebSockets

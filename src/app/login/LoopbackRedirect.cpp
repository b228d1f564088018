/*
 * Accepts loopback connections and tags each socket once with whether its peer counts as ours;
 * readRequest later acts on that tag. Request data is handled on readyRead, or at once if it is
 * already there. Every outcome ends in answer(), which marks the socket as done, queues one reply
 * and closes. Only a well-formed GET of the callback path also emits received().
 */
#include "LoopbackRedirect.h"

#include "platform/PeerCredentials.h"
#include "platform/Timing.h"
#include "signin/LoginFiles.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>

#include <unistd.h>

namespace {

const char *const kOwnPeer = "solvaneOwnPeer";
const char *const kAnswered = "solvaneAnswered";

QString refusalPage()
{
    return QStringLiteral("<html><head><title>Refused</title></head><body><p>This sign-in was not started by "
                          "you. Nothing was signed in.</p></body></html>");
}

} // namespace

LoopbackRedirect::LoopbackRedirect(const QString &callbackPath, const QString &pageText, QObject *parent)
    : QObject(parent), mServer(new QTcpServer(this)), mCallbackPath(callbackPath), mPageText(pageText)
{
    connect(mServer, &QTcpServer::newConnection, this, &LoopbackRedirect::accepted);
    // Port 0 lets the system pick a free port. A failed listen shows only through isListening()
    // being false and port() being 0.
    mServer->listen(QHostAddress::LocalHost, 0);
}

LoopbackRedirect::~LoopbackRedirect() = default;

bool LoopbackRedirect::isListening() const
{
    return mServer->isListening();
}

quint16 LoopbackRedirect::port() const
{
    return mServer->isListening() ? mServer->serverPort() : 0;
}

void LoopbackRedirect::close()
{
    mServer->close();
}

void LoopbackRedirect::accepted()
{
    // One newConnection signal may stand for several waiting sockets, so the queue is drained
    // until it gives null.
    while (QTcpSocket *socket = mServer->nextPendingConnection()) {
        socket->setParent(this);
        // Asked while the peer's socket is surely open: it waits for our page.
        const std::optional<uid_t> owner = PeerCredentials::ownerOfLoopbackPeer(int(socket->socketDescriptor()));
        // Root may read and steer this program anyway, so it counts as ours.
        const bool own = owner && (*owner == ::geteuid() || *owner == 0);
        socket->setProperty(kOwnPeer, own);
        if (!own)
            LoginFiles::trace(owner ? QStringLiteral("Web sign-in: a return from uid %1 was refused").arg(*owner)
                                    : QStringLiteral("Web sign-in: a return from an unknown peer was refused"));
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The limit counts from acceptance, not from the last byte, so a peer that trickles its
        // request gains no time beyond the 10 seconds.
        Timing::singleShot(kRequestMs, socket, [socket] { socket->abort(); socket->deleteLater(); });
        // Bytes that came before readyRead was connected would raise no signal of their own.
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void LoopbackRedirect::readRequest(QTcpSocket *socket)
{
    // Headers arriving after the request line raise readyRead again; without this mark they would
    // be parsed as a second request.
    if (socket->property(kAnswered).toBool())
        return;
    if (!socket->property(kOwnPeer).toBool()) {
        // Whatever it names is not ours: its bytes are dropped unread.
        socket->readAll();
        answer(socket, "403 Forbidden", refusalPage());
        return;
    }
    // Waits for a whole line or 16384 buffered bytes. A target still unfinished at that size gives
    // only two parts below and ends as a 400.
    if (!socket->canReadLine() && socket->bytesAvailable() < kMaxRequestBytes)
        return;
    // Only the request line matters; the headers after it are left unread.
    const QByteArray line = socket->readLine(kMaxRequestBytes).trimmed();
    const QList<QByteArray> parts = line.split(' ');
    // With the callback path "/cb", "GET /cb?code=a%20b HTTP/1.1" splits into three parts, passes
    // the path check and yields code = "a b".
    if (parts.size() != 3 || parts[0] != "GET" || !parts[2].startsWith("HTTP/")) {
        answer(socket, "400 Bad Request", QString());
        return;
    }
    const QUrl target = QUrl::fromEncoded(parts[1]);
    if (!target.isValid() || target.path() != mCallbackPath) {
        answer(socket, "404 Not Found", QString());
        return;
    }
    QVariantMap values;
    const QUrlQuery query(target);
    // A key that occurs twice keeps its last value, since insert overwrites.
    for (const auto &[key, value] : query.queryItems(QUrl::FullyDecoded))
        values.insert(key, value);
    answer(socket, "200 OK", mPageText);
    emit received(values);
}

void LoopbackRedirect::answer(QTcpSocket *socket, const QByteArray &status, const QString &page)
{
    socket->setProperty(kAnswered, true);
    const QByteArray body = page.toUtf8();
    // The length is taken from the UTF-8 bytes, not the characters: "é" counts as 2.
    QByteArray reply = "HTTP/1.0 " + status + "\r\nContent-Type: text/html; charset=\"utf-8\"\r\nContent-Length: "
                       + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    socket->write(reply);
    // The socket closes only after the queued reply is written; its disconnected signal then
    // deletes it.
    socket->disconnectFromHost();
}

#include "net/SolvaneWebSocketConnection.h"

#include "net/SolvaneSecurity.h"

#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QtEndian>

namespace {

SolvaneWebSocketError socketError(const QSslSocket *socket)
{
    SolvaneWebSocketError e;
    e.domain = QStringLiteral("QAbstractSocket");
    e.code = int(socket->error());
    e.detail = socket->errorString();
    return e;
}

} // namespace

SolvaneWebSocketConnection::SolvaneWebSocketConnection(SolvaneWebSocketParams params,
                                                       std::shared_ptr<SolvaneWebSocketShared> shared)
    : mParams(std::move(params)), mShared(std::move(shared))
{
}

SolvaneWebSocketConnection::~SolvaneWebSocketConnection()
{
    mShared->connected = false;
}

void SolvaneWebSocketConnection::start()
{
    mSocket = new QSslSocket(this);
    mSocket->setProxy(QNetworkProxy::NoProxy);
    QObject::connect(mSocket, &QSslSocket::readyRead, this, &SolvaneWebSocketConnection::readAvailable);
    QObject::connect(mSocket, &QSslSocket::disconnected, this, [this] {
        readAvailable();
        end({});
    });
    QObject::connect(mSocket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError err) {
        // The peer closing is the stream's end, reported by disconnected().
        if (err != QAbstractSocket::RemoteHostClosedError)
            end(socketError(mSocket));
    });
    if (mParams.secure) {
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setCaCertificates(mParams.caCertificates);
        conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
        conf.setProtocol(QSsl::SecureProtocols);
        mSocket->setSslConfiguration(conf);
        mSocket->setPeerVerifyName(mParams.host);
        QObject::connect(mSocket, &QSslSocket::encrypted, this, [this] {
            // Pins are checked on top of the normal evaluation, before a byte is sent.
            if (mParams.security && !mParams.security->isValid(mSocket->peerCertificateChain(), mParams.host)) {
                end(SolvaneWebSocketError::withDetail(QStringLiteral("Invalid SSL certificate"), 1));
                return;
            }
            sendRequest();
        });
        mSocket->connectToHostEncrypted(mParams.host, mParams.port);
    } else {
        QObject::connect(mSocket, &QSslSocket::connected, this, &SolvaneWebSocketConnection::sendRequest);
        mSocket->connectToHost(mParams.host, mParams.port);
    }
}

void SolvaneWebSocketConnection::sendRequest()
{
    if (!mEnded && mSocket->write(mParams.request) != mParams.request.size())
        end(socketError(mSocket));
}

void SolvaneWebSocketConnection::send(const QByteArray &frame, bool isClose)
{
    if (mEnded || mCloseSent || !mUpgraded || !mSocket)
        return;
    if (isClose)
        mCloseSent = true;
    if (mSocket->write(frame) != frame.size()) {
        SolvaneWebSocketError e = socketError(mSocket);
        if (mSocket->error() == QAbstractSocket::UnknownSocketError)
            e = SolvaneWebSocketError::withDetail(QStringLiteral("output stream error during write"), 1);
        end(e);
    }
}

void SolvaneWebSocketConnection::stop()
{
    end({}, /*report=*/false);
}

void SolvaneWebSocketConnection::readAvailable()
{
    if (mEnded || !mSocket)
        return;
    QByteArray bytes = mSocket->readAll();
    if (bytes.isEmpty())
        return;
    if (!mUpgraded) {
        mReply += bytes;
        const qsizetype end = mReply.indexOf("\r\n\r\n");
        if (end < 0 || end + 4 > SolvaneWebSocket::kMaxReplyHeaderBytes) {
            if (end >= 0 || mReply.size() > SolvaneWebSocket::kMaxReplyHeaderBytes) {
                this->end(SolvaneWebSocketError::withDetail(
                    QStringLiteral("Invalid HTTP upgrade"), 1,
                    {{QStringLiteral("HTTPResponseStatusCode"), 0},
                     {QStringLiteral("LocalizedDescription"),
                      QString::fromUtf8(mReply.left(SolvaneWebSocket::kMaxReplyHeaderBytes))}}));
            }
            return;
        }
        const QByteArray header = mReply.left(end + 4);
        bytes = mReply.mid(end + 4);
        mReply.clear();
        int status = 0;
        if (!checkReply(header, &status)) {
            this->end(SolvaneWebSocketError::withDetail(
                QStringLiteral("Invalid HTTP upgrade"), 1,
                {{QStringLiteral("HTTPResponseStatusCode"), status},
                 {QStringLiteral("LocalizedDescription"), QString::fromUtf8(header)}}));
            return;
        }
        mUpgraded = true;
        mShared->connected = true;
        emit upgraded();
    }
    if (mDiscardInput)
        return;
    mPending += bytes;
    parseFrames();
}

bool SolvaneWebSocketConnection::checkReply(const QByteArray &header, int *status) const
{
    const QList<QByteArray> lines = header.split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    if (statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/"))
        return false;
    *status = statusLine[1].toInt();
    QByteArray accept;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0 && lines[i].left(colon).trimmed().toLower() == "sec-websocket-accept")
            accept = lines[i].mid(colon + 1).trimmed();
    }
    return *status == 101 && !accept.isEmpty() && accept == mParams.expectedAccept;
}

void SolvaneWebSocketConnection::parseFrames()
{
    qsizetype at = 0;
    while (!mEnded && !mDiscardInput) {
        const qsizetype avail = mPending.size() - at;
        if (avail < 2)
            break;
        const auto *p = reinterpret_cast<const uchar *>(mPending.constData() + at);
        const bool fin = p[0] & 0x80;
        const quint8 rsv = p[0] & 0x70;
        const quint8 opcode = p[0] & 0x0F;
        const bool masked = p[1] & 0x80;
        const quint8 len7 = p[1] & 0x7F;
        if (opcode != SolvaneWebSocket::Pong && (masked || rsv))
            return protocolError(QStringLiteral("masked and rsv data is not currently supported"));
        if (opcode > SolvaneWebSocket::Binary && (opcode < SolvaneWebSocket::Close || opcode > SolvaneWebSocket::Pong))
            return protocolError(QStringLiteral("unknown opcode: 0x%1").arg(opcode, 0, 16));
        if ((opcode == SolvaneWebSocket::Close || opcode == SolvaneWebSocket::Ping) && !fin)
            return protocolError(QStringLiteral("control frames can't be fragmented"));
        if (opcode == SolvaneWebSocket::Ping && len7 > 125) {
            // The stream cannot be followed past this frame: answer and wait for the server to end it.
            sendClose(SolvaneWebSocket::CloseProtocolError);
            mDiscardInput = true;
            mPending.clear();
            return;
        }
        const qsizetype lengthBytes = len7 == 126 ? 2 : len7 == 127 ? 8 : 0;
        const qsizetype headerBytes = 2 + lengthBytes + (masked ? 4 : 0);
        if (avail < headerBytes)
            break;
        quint64 length = len7;
        if (len7 == 126)
            length = qFromBigEndian<quint16>(p + 2);
        else if (len7 == 127)
            length = qFromBigEndian<quint64>(p + 2);
        if (length > quint64(SolvaneWebSocket::kMaxMessageBytes))
            return protocolError(QStringLiteral("frame is larger than %1 bytes").arg(SolvaneWebSocket::kMaxMessageBytes),
                                 SolvaneWebSocket::CloseTooBig);
        if (quint64(avail - headerBytes) < length)
            break;
        QByteArray payload = mPending.mid(at + headerBytes, qsizetype(length));
        if (masked) {
            const uchar *key = p + 2 + lengthBytes;
            for (qsizetype i = 0; i < payload.size(); ++i)
                payload[i] = char(payload[i] ^ key[i % 4]);
        }
        at += headerBytes + qsizetype(length);
        if (!handleFrame(opcode, fin, len7 > 125, payload))
            return;
    }
    if (!mEnded && !mDiscardInput)
        mPending.remove(0, at);
}

bool SolvaneWebSocketConnection::handleFrame(quint8 opcode, bool fin, bool lengthOver125, const QByteArray &payload)
{
    switch (opcode) {
    case SolvaneWebSocket::Pong:
        return true;
    case SolvaneWebSocket::Close: {
        const quint16 code = SolvaneWebSocket::closeCodeFor(payload, lengthOver125);
        sendClose(code);
        end(SolvaneWebSocketError::withDetail(QStringLiteral("connection closed by the server"), code));
        return false;
    }
    case SolvaneWebSocket::Ping:
        sendControl(SolvaneWebSocket::Pong, payload);
        return true;
    default:
        break;
    }
    if (opcode == SolvaneWebSocket::Continuation && !mInMessage) {
        protocolError(fin ? QStringLiteral("first frame can't be a continue frame")
                          : QStringLiteral("continue frame before a binary or text frame"));
        return false;
    }
    if (opcode != SolvaneWebSocket::Continuation && mInMessage) {
        protocolError(QStringLiteral("second and beyond of fragment message must be a continue frame"));
        return false;
    }
    if (mMessage.size() + payload.size() > SolvaneWebSocket::kMaxMessageBytes) {
        protocolError(QStringLiteral("message is larger than %1 bytes").arg(SolvaneWebSocket::kMaxMessageBytes),
                      SolvaneWebSocket::CloseTooBig);
        return false;
    }
    if (!mInMessage) {
        mInMessage = true;
        mMessageCode = opcode;
        mMessage = payload;
    } else {
        mMessage += payload;
    }
    if (!fin)
        return true;
    const QByteArray message = std::exchange(mMessage, {});
    mInMessage = false;
    if (mCloseSent)
        return true; // the client is closing: nothing more is delivered
    if (mMessageCode == SolvaneWebSocket::Text) {
        if (!SolvaneWebSocket::isValidUtf8(message)) {
            sendClose(SolvaneWebSocket::CloseInvalidText);
            return true;
        }
        emit textArrived(QString::fromUtf8(message));
    } else {
        emit dataArrived(message);
    }
    return true;
}

void SolvaneWebSocketConnection::sendControl(quint8 opcode, const QByteArray &payload)
{
    send(SolvaneWebSocket::frame(opcode, payload), opcode == SolvaneWebSocket::Close);
}

void SolvaneWebSocketConnection::sendClose(quint16 code)
{
    QByteArray payload(2, '\0');
    qToBigEndian<quint16>(code, payload.data());
    sendControl(SolvaneWebSocket::Close, payload);
}

void SolvaneWebSocketConnection::protocolError(const QString &detail, quint16 code)
{
    sendClose(code);
    end(SolvaneWebSocketError::withDetail(detail, code));
}

void SolvaneWebSocketConnection::end(const SolvaneWebSocketError &error, bool report)
{
    if (mEnded)
        return;
    mEnded = true;
    mShared->connected = false;
    if (mSocket) {
        // Queued frames (an answering close frame) go out before the socket closes.
        if (mSocket->state() == QAbstractSocket::ConnectedState) {
            mSocket->disconnectFromHost();
            if (mSocket->state() != QAbstractSocket::UnconnectedState)
                mSocket->waitForDisconnected(2000);
        }
        mSocket->abort();
    }
    if (report)
        emit ended(error);
    QThread::currentThread()->quit();
}

SolvaneWebSocketThread::SolvaneWebSocketThread(SolvaneWebSocket *owner, SolvaneWebSocketParams params,
                                               std::shared_ptr<SolvaneWebSocketShared> shared)
    : mOwner(owner), mParams(std::move(params)), mShared(std::move(shared))
{
}

void SolvaneWebSocketThread::run()
{
    SolvaneWebSocketConnection connection(mParams, mShared);
    QObject::connect(&connection, &SolvaneWebSocketConnection::upgraded, mOwner, &SolvaneWebSocket::upgraded,
                     Qt::QueuedConnection);
    QObject::connect(&connection, &SolvaneWebSocketConnection::textArrived, mOwner,
                     &SolvaneWebSocket::textArrived, Qt::QueuedConnection);
    QObject::connect(&connection, &SolvaneWebSocketConnection::dataArrived, mOwner,
                     &SolvaneWebSocket::dataArrived, Qt::QueuedConnection);
    QObject::connect(&connection, &SolvaneWebSocketConnection::ended, mOwner, &SolvaneWebSocket::ended,
                     Qt::QueuedConnection);
    {
        QMutexLocker lock(&mShared->mutex);
        if (mShared->stopRequested)
            return;
        mShared->connection = &connection;
    }
    connection.start();
    if (!connection.isEnded())
        exec();
    QMutexLocker lock(&mShared->mutex);
    mShared->connection = nullptr;
}

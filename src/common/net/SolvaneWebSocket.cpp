#include "net/SolvaneWebSocket.h"

#include "net/HttpTrust.h"
#include "net/SolvaneSecurity.h"
#include "net/SolvaneWebSocketConnection.h"
#include "settingskeys/HVLocalizedString.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <QtEndian>

namespace {

const QByteArray kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

bool secureScheme(const QString &scheme)
{
    return scheme == QLatin1String("wss") || scheme == QLatin1String("https");
}

bool holdsLineBreak(const QString &s)
{
    return s.contains(QLatin1Char('\r')) || s.contains(QLatin1Char('\n'));
}

} // namespace

QString SolvaneWebSocketError::description() const
{
    const QVariant own = userInfo.value(QStringLiteral("LocalizedDescription"));
    return own.isValid() ? own.toString() : detail;
}

SolvaneWebSocketError SolvaneWebSocketError::withDetail(const QString &detail, int code, const QVariantMap &userInfo)
{
    SolvaneWebSocketError e;
    e.domain = QStringLiteral("SolvaneWebSocket");
    e.code = code;
    e.detail = detail;
    e.userInfo = userInfo;
    return e;
}

SolvaneWebSocket::SolvaneWebSocket(const QUrl &url, const QStringList &protocols, QObject *parent)
    : QObject(parent), mUrl(url), mProtocols(protocols), mSecurity(SolvaneSecurity::fromSettings())
{
    qRegisterMetaType<SolvaneWebSocketError>();
    const QString host = HVLocalizedString(QStringLiteral("AccountWebHost")).trimmed();
    if (!host.isEmpty() && host != QLatin1String("AccountWebHost"))
        mOrigin = QStringLiteral("https://") + host;
}

SolvaneWebSocket::~SolvaneWebSocket()
{
    if (isConnected())
        disconnect();
    stopThread();
}

void SolvaneWebSocket::addHeader(const QString &value, const QString &key)
{
    if (key.isEmpty() || holdsLineBreak(key) || holdsLineBreak(value))
        return;
    for (auto &h : mHeaders) {
        if (h.first == key) {
            h.second = value;
            return;
        }
    }
    mHeaders.append({key, value});
}

void SolvaneWebSocket::setSecurity(std::shared_ptr<const SolvaneSecurity> security)
{
    mSecurity = std::move(security);
}

quint16 SolvaneWebSocket::port() const
{
    return quint16(mUrl.port(secureScheme(mUrl.scheme()) ? 443 : 80));
}

bool SolvaneWebSocket::isConnected() const
{
    return mShared && mShared->connected;
}

bool SolvaneWebSocket::isCreated() const
{
    return mThread && !mThread->isFinished();
}

QByteArray SolvaneWebSocket::generateWebSocketKey()
{
    QByteArray letters(16, 'a');
    for (char &c : letters)
        c = char('a' + QRandomGenerator::system()->bounded(25));
    return letters.toBase64();
}

QByteArray SolvaneWebSocket::acceptFor(const QByteArray &key)
{
    return QCryptographicHash::hash(key + kAcceptGuid, QCryptographicHash::Sha1).toBase64();
}

QByteArray SolvaneWebSocket::frame(quint8 opcode, const QByteArray &payload)
{
    const qsizetype n = payload.size();
    QByteArray out;
    out.reserve(n + 14);
    out.append(char(0x80 | (opcode & 0x0F)));
    if (n <= 125) {
        out.append(char(0x80 | n));
    } else if (n <= 0xFFFF) {
        out.append(char(0x80 | 126));
        char len[2];
        qToBigEndian<quint16>(quint16(n), len);
        out.append(len, 2);
    } else {
        out.append(char(0x80 | 127));
        char len[8];
        qToBigEndian<quint64>(quint64(n), len);
        out.append(len, 8);
    }
    const quint32 mask = QRandomGenerator::system()->generate();
    char key[4];
    qToBigEndian<quint32>(mask, key);
    out.append(key, 4);
    const qsizetype at = out.size();
    out.append(payload);
    char *p = out.data() + at;
    for (qsizetype i = 0; i < n; ++i)
        p[i] = char(p[i] ^ key[i % 4]);
    return out;
}

quint16 SolvaneWebSocket::closeCodeFor(const QByteArray &payload, bool lengthFieldOver125)
{
    if (lengthFieldOver125 || payload.size() == 1)
        return CloseProtocolError;
    if (payload.isEmpty())
        return CloseNormal;
    const quint16 code = qFromBigEndian<quint16>(payload.constData());
    if (code < 1000 || (code >= 1004 && code <= 1006) || (code >= 1012 && code <= 2999))
        return CloseProtocolError;
    if (payload.size() > 2) {
        if (!isValidUtf8(payload.mid(2)))
            return CloseProtocolError;
    }
    return code;
}

bool SolvaneWebSocket::isValidUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

QByteArray SolvaneWebSocket::createHTTPRequest(const QByteArray &key) const
{
    QString host = mUrl.host();
    if (QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol)
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QByteArray target = mUrl.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (mUrl.hasQuery())
        target += '?' + mUrl.query(QUrl::FullyEncoded).toUtf8();
    QByteArray r = "GET " + target + " HTTP/1.1\r\n";
    r += "Host: " + host.toUtf8() + ':' + QByteArray::number(port()) + "\r\n";
    r += "Sec-Websocket-Version: 13\r\n";
    r += "Sec-WebSocket-Key: " + key + "\r\n";
    r += "Upgrade: websocket\r\n";
    r += "Connection: Upgrade\r\n";
    if (!mProtocols.isEmpty())
        r += "Sec-WebSocket-Protocol: " + mProtocols.join(QLatin1Char(',')).toUtf8() + "\r\n";
    r += "Origin: " + mOrigin.toUtf8() + "\r\n";
    for (const auto &h : mHeaders)
        r += h.first.toUtf8() + ": " + h.second.toUtf8() + "\r\n";
    r += "\r\n";
    return r;
}

void SolvaneWebSocket::connect()
{
    if (isCreated())
        return;
    stopThread(); // a finished thread of the last connection
    mDidDisconnect = false;
    const QByteArray key = generateWebSocketKey();
    SolvaneWebSocketParams params;
    params.host = mUrl.host();
    params.port = port();
    params.secure = secureScheme(mUrl.scheme());
    params.request = createHTTPRequest(key);
    params.expectedAccept = acceptFor(key);
    params.security = params.secure ? mSecurity : nullptr;
    if (params.secure)
        params.caCertificates = mCaCertificates.isEmpty() ? HttpTrust::defaultAnchors() : mCaCertificates;
    mShared = std::make_shared<SolvaneWebSocketShared>();
    mThread = new SolvaneWebSocketThread(this, std::move(params), mShared);
    mThread->start();
}

void SolvaneWebSocket::stopThread()
{
    if (!mThread)
        return;
    {
        QMutexLocker lock(&mShared->mutex);
        mShared->stopRequested = true;
        if (auto *c = mShared->connection)
            QMetaObject::invokeMethod(c, [c] { c->stop(); }, Qt::QueuedConnection);
    }
    mThread->wait();
    delete mThread;
    mThread = nullptr;
}

void SolvaneWebSocket::queueFrame(quint8 opcode, const QByteArray &payload)
{
    if (!isConnected())
        return;
    const QByteArray bytes = frame(opcode, payload);
    QMutexLocker lock(&mShared->mutex);
    if (auto *c = mShared->connection)
        QMetaObject::invokeMethod(c, [c, bytes, opcode] { c->send(bytes, opcode == Close); }, Qt::QueuedConnection);
}

void SolvaneWebSocket::disconnect()
{
    writeError(CloseNormal);
}

void SolvaneWebSocket::writeString(const QString &text)
{
    if (!text.isEmpty())
        queueFrame(Text, text.toUtf8());
}

void SolvaneWebSocket::writeData(const QByteArray &data)
{
    queueFrame(Binary, data);
}

void SolvaneWebSocket::writePing(const QByteArray &payload)
{
    queueFrame(Ping, payload);
}

void SolvaneWebSocket::writeError(quint16 code)
{
    QByteArray payload(2, '\0');
    qToBigEndian<quint16>(code, payload.data());
    queueFrame(Close, payload);
}

void SolvaneWebSocket::upgraded()
{
    if (!mDidDisconnect)
        emit websocketDidConnect();
}

void SolvaneWebSocket::textArrived(const QString &text)
{
    if (!mDidDisconnect)
        emit didReceiveMessage(text);
}

void SolvaneWebSocket::dataArrived(const QByteArray &data)
{
    if (!mDidDisconnect)
        emit didReceiveData(data);
}

void SolvaneWebSocket::ended(const SolvaneWebSocketError &error)
{
    if (mThread)
        mThread->wait(QDeadlineTimer(5000)); // the connection thread is leaving its loop
    if (mDidDisconnect)
        return;
    mDidDisconnect = true;
    disconnect();
    emit websocketDidDisconnect(error);
}

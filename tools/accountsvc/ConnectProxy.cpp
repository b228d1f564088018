#include "ConnectProxy.h"

#include "HttpService.h"   // appendLogLine

#include <QHostAddress>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>

namespace {

const qsizetype kMaxHead = 16 * 1024;

bool isLocalTarget(const QString &host)
{
    if (host == QLatin1String("localhost"))
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// One client of the proxy: the CONNECT head, then a byte relay (or, when
// intercepting, a relay between two TLS sessions).
class ProxyTunnel : public QObject {
public:
    ProxyTunnel(QSslSocket *client, const ProxyOptions &options)
        : QObject(client), mClient(client), mOptions(options)
    {
        connect(client, &QSslSocket::readyRead, this, [this] { fromClient(); });
        connect(client, &QSslSocket::disconnected, this, [this] { closeBoth(); });
        connect(client, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) { closeBoth(); });
        connect(client, qOverload<const QList<QSslError> &>(&QSslSocket::sslErrors), this,
                [this](const QList<QSslError> &) { closeBoth(); });
    }

private:
    void fromClient()
    {
        if (mRelaying) {
            if (mTarget)
                mTarget->write(mClient->readAll());
            return;
        }
        mHead += mClient->readAll();
        const qsizetype end = mHead.indexOf("\r\n\r\n");
        if (end < 0) {
            if (mHead.size() > kMaxHead)
                answer(400, "Bad Request");
            return;
        }
        const QList<QByteArray> lines = mHead.left(end).split('\n');
        const QByteArray early = mHead.mid(end + 4);
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3 || requestLine.at(0) != "CONNECT") {
            answer(405, "Method Not Allowed");
            return;
        }
        const QByteArray authority = requestLine.at(1);
        const qsizetype colon = authority.lastIndexOf(':');
        const QString host = QString::fromLatin1(authority.left(colon)).remove(QLatin1Char('[')).remove(QLatin1Char(']'));
        const quint16 port = quint16(authority.mid(colon + 1).toUInt());
        QByteArray offered;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            if (line.toLower().startsWith("proxy-authorization:"))
                offered = line.mid(line.indexOf(':') + 1).trimmed();
        }
        QString authState = QStringLiteral("none");
        if (!mOptions.credentials.isEmpty()) {
            // The scheme's name is matched without regard to case, as
            // proxies do ("basic" from the TLS tunnel, "Basic" from Qt);
            // the credentials exactly.
            const qsizetype space = offered.indexOf(' ');
            const bool basic = space > 0 && offered.left(space).toLower() == "basic";
            const QByteArray token = space > 0 ? offered.mid(space + 1).trimmed() : QByteArray();
            authState = offered.isEmpty()                                              ? QStringLiteral("missing")
                        : basic && token == mOptions.credentials.toUtf8().toBase64() ? QStringLiteral("ok")
                                                                                       : QStringLiteral("bad");
        }
        // Credentials are never written to the log, only whether they matched.
        appendLogLine(mOptions.logPath, QStringLiteral("CONNECT %1 auth=%2").arg(QString::fromLatin1(authority), authState));
        if (authState == QLatin1String("missing") || authState == QLatin1String("bad")) {
            mClient->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                           "Proxy-Authenticate: Basic realm=\"accountsvc-standin\"\r\n"
                           "Content-Length: 0\r\nConnection: close\r\nProxy-Connection: close\r\n\r\n");
            mClient->disconnectFromHost();
            return;
        }
        if (colon <= 0 || port == 0 || !isLocalTarget(host)) {
            answer(403, "Forbidden");   // never an open proxy beyond this machine
            return;
        }
        openTarget(host, port, early);
    }

    void openTarget(const QString &host, quint16 port, const QByteArray &early)
    {
        const bool intercept = !mOptions.mitmChain.isEmpty();
        auto *target = new QSslSocket(this);
        mTarget = target;
        connect(target, &QSslSocket::disconnected, this, [this] { closeBoth(); });
        connect(target, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError) {
            if (!mRelaying)
                answer(502, "Bad Gateway");
            else
                closeBoth();
        });
        connect(target, &QSslSocket::readyRead, this, [this] {
            if (mRelaying)
                mClient->write(mTarget->readAll());
        });
        if (!intercept) {
            connect(target, &QSslSocket::connected, this, [this, early] {
                mRelaying = true;
                mClient->write("HTTP/1.1 200 Connection Established\r\n\r\n");
                if (!early.isEmpty())
                    mTarget->write(early);
                mTarget->write(mClient->readAll());
            });
            target->connectToHost(host, port);
            return;
        }
        // Intercepting: the upstream session is the proxy's own (it checks
        // nothing); the client's session ends here with the proxy's chain.
        QSslConfiguration upstream = QSslConfiguration::defaultConfiguration();
        upstream.setPeerVerifyMode(QSslSocket::VerifyNone);
        target->setSslConfiguration(upstream);
        connect(target, &QSslSocket::encrypted, this, [this] {
            QSslConfiguration own = QSslConfiguration::defaultConfiguration();
            own.setLocalCertificateChain(mOptions.mitmChain);
            own.setPrivateKey(mOptions.mitmKey);
            own.setPeerVerifyMode(QSslSocket::VerifyNone);
            mClient->setSslConfiguration(own);
            connect(mClient, &QSslSocket::encrypted, this, [this] {
                mRelaying = true;
                mTarget->write(mClient->readAll());
            });
            mClient->write("HTTP/1.1 200 Connection Established\r\n\r\n");
            mClient->startServerEncryption();
        });
        target->connectToHostEncrypted(host, port);
    }

    void answer(int status, const QByteArray &reason)
    {
        mClient->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason
                       + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        mClient->disconnectFromHost();
    }

    void closeBoth()
    {
        if (mClosing)
            return;
        mClosing = true;
        if (mTarget)
            mTarget->disconnectFromHost();
        mClient->disconnectFromHost();
        if (mClient->state() == QAbstractSocket::UnconnectedState)
            mClient->deleteLater();
        else
            connect(mClient, &QSslSocket::disconnected, mClient, &QObject::deleteLater);
    }

    QSslSocket *mClient;
    QPointer<QSslSocket> mTarget;
    const ProxyOptions &mOptions;
    QByteArray mHead;
    bool mRelaying = false;
    bool mClosing = false;
};

} // namespace

ConnectProxy::ConnectProxy(const ProxyOptions &options, QObject *parent)
    : QTcpServer(parent), mOptions(options)
{
}

void ConnectProxy::incomingConnection(qintptr socketDescriptor)
{
    auto *client = new QSslSocket(this);
    if (!client->setSocketDescriptor(socketDescriptor)) {
        delete client;
        return;
    }
    new ProxyTunnel(client, mOptions);
}

#pragma once
// SolvaneWebSocket: the daemon's own WebSocket client (protocol version 13)
// over one TCP connection, with TLS for "wss" and "https" and plain TCP for
// "ws" and "http". No proxy applies to it.
//
// Use: create it on the thread that should receive its events, connect to
// its signals, add headers, connect(); wait for websocketDidConnect(); write;
// disconnect() to leave. The connection runs on a thread of its own that
// ends with the connection; the signals arrive on the socket object's
// thread.
//
// The client never fragments what it sends, masks every frame, accepts
// fragmented messages, answers pings and ignores pongs. Every end of a
// connection (a refused upgrade, a failed pin check, a socket error, the
// server's close frame, a protocol error, the stream's end) is reported as
// exactly one websocketDidDisconnect(); nothing is delivered after it.
//
// Errors of the client itself have the domain "SolvaneWebSocket":
//   1     "Invalid HTTP upgrade" (user information "HTTPResponseStatusCode",
//         description the received reply header), "Invalid SSL certificate",
//         "output stream error during write"
//   1002  protocol errors (the detail names the fault)
//   1009  a frame or message over kMaxMessageBytes
//   other the close code the server's close frame decided
// A socket error has the domain "QAbstractSocket" and its error number as
// code. A stream that simply ends gives a null error.
#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class SolvaneSecurity;
class SolvaneWebSocketThread;
struct SolvaneWebSocketShared;

struct SolvaneWebSocketError {
    QString domain;
    int code = 0;
    QString detail;
    QVariantMap userInfo;

    bool isNull() const { return domain.isEmpty(); }
    // The detail, unless the user information holds its own description.
    QString description() const;
    static SolvaneWebSocketError withDetail(const QString &detail, int code,
                                            const QVariantMap &userInfo = {});
};
Q_DECLARE_METATYPE(SolvaneWebSocketError)

class SolvaneWebSocket : public QObject {
    Q_OBJECT
public:
    enum Opcode : quint8 { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };
    enum CloseCode : quint16 { CloseNormal = 1000, CloseProtocolError = 1002, CloseInvalidText = 1007,
                               CloseTooBig = 1009 };
    // The largest frame or assembled message taken from a server.
    static constexpr qint64 kMaxMessageBytes = 16 * 1024 * 1024;
    // The largest reply header taken before the upgrade.
    static constexpr qsizetype kMaxReplyHeaderBytes = 16 * 1024;

    // The pinning the setting "RemoteManagePins" asks for is attached here
    // (none when the setting is empty).
    explicit SolvaneWebSocket(const QUrl &url, const QStringList &protocols = {}, QObject *parent = nullptr);
    ~SolvaneWebSocket() override;

    // Adds or replaces an extra request header; call before connect(). A
    // name or value holding a line break is refused (it would split the
    // request).
    void addHeader(const QString &value, const QString &key);
    void setSecurity(std::shared_ptr<const SolvaneSecurity> security);
    std::shared_ptr<const SolvaneSecurity> security() const { return mSecurity; }
    // The authorities the TLS evaluation trusts (default: the system's plus
    // the built-in CA).
    void setCaCertificates(const QList<QSslCertificate> &certificates) { mCaCertificates = certificates; }
    // The "Origin" header (default: "https://" and the setting "AccountWebHost").
    void setOrigin(const QString &origin) { mOrigin = origin; }
    QString origin() const { return mOrigin; }

    // Starts the connection; does nothing while one is running.
    void connect();
    // Queues a close frame with 1000 (only while connected); the server's
    // answer and the end of the stream finish the connection.
    void disconnect();
    void writeString(const QString &text);
    void writeData(const QByteArray &data);
    void writePing(const QByteArray &payload);
    // Queues a close frame carrying the code.
    void writeError(quint16 code);

    bool isConnected() const;
    // The connection thread is running.
    bool isCreated() const;
    QUrl url() const { return mUrl; }
    QStringList optProtocols() const { return mProtocols; }
    quint16 port() const;

    // Protocol helpers, shared by the connection and its tests.
    // 16 random letters "a".."y", Base64-encoded (24 characters).
    static QByteArray generateWebSocketKey();
    // Base64(SHA-1(key + the protocol's fixed GUID)).
    static QByteArray acceptFor(const QByteArray &key);
    // A masked, unfragmented frame.
    static QByteArray frame(quint8 opcode, const QByteArray &payload);
    // The close code the client answers a server's close frame with.
    static quint16 closeCodeFor(const QByteArray &payload, bool lengthFieldOver125);
    // Strict UTF-8 (no overlong forms, no surrogates).
    static bool isValidUtf8(const QByteArray &bytes);
    // The upgrade request, header fields in the fixed order.
    QByteArray createHTTPRequest(const QByteArray &key) const;

signals:
    void websocketDidConnect();
    void websocketDidDisconnect(const SolvaneWebSocketError &error);
    void didReceiveMessage(const QString &text);
    void didReceiveData(const QByteArray &data);

private:
    friend class SolvaneWebSocketThread;
    void queueFrame(quint8 opcode, const QByteArray &payload);
    void upgraded();
    void textArrived(const QString &text);
    void dataArrived(const QByteArray &data);
    void ended(const SolvaneWebSocketError &error);
    void stopThread();

    QUrl mUrl;
    QStringList mProtocols;
    QList<QPair<QString, QString>> mHeaders;
    std::shared_ptr<const SolvaneSecurity> mSecurity;
    QList<QSslCertificate> mCaCertificates;
    QString mOrigin;
    std::shared_ptr<SolvaneWebSocketShared> mShared;
    SolvaneWebSocketThread *mThread = nullptr;
    bool mDidDisconnect = false;
};

#pragma once
// ChannelServer: the daemon's end of the local channel. The windowed
// application and the monitor of every logged-in user connect to one TCP
// port on 127.0.0.1, chosen by the system; the port is published in a
// property list {"port": port} at the path of the settings key
// "TCPPortFile", written atomically once listening has succeeded, owned by
// the daemon's account and readable by all (0644), so that a client can
// trust it only when root owns it.
//
// Each connection carries ClientChannelMessage frames both ways. Frames of
// one connection reach the dispatcher strictly in order, one at a time, on
// the main thread; a connection with many frames waiting runs a few of them
// and then lets the other connections' frames in before its next ones. A frame of length 0, one announcing more than 16 MiB, or
// a body that is not a JSON object with a text "type" closes that
// connection (traced); every other connection goes on.
//
// What a peer can make the daemon hold is bounded: a frame of more than
// kUnregisteredFrameLimit is taken only from root or from a connection
// whose program registered; a frame must be complete within
// kFrameDeadlineMs of its first byte; the bytes held for frames not yet
// complete are capped in all (kHeldBytesLimit) and per peer uid other than
// root (kHeldBytesPerUidLimit). A connection that passes one of these is
// closed, what it held dropped at once, with a trace line saying which.
//
// On accept the server records the uid owning the peer's socket
// (PeerCredentials) for the dispatcher's peer check. Listening that fails
// is retried after 0.5 s, doubling to 30 s between attempts.
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <sys/types.h>

class ChannelDispatcher;
class QTcpServer;
class QTcpSocket;

class ChannelServer : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kFirstRetryMs = 500;
    static constexpr qint64 kLastRetryMs = 30'000;
    static constexpr quint64 kUnregisteredFrameLimit = 4ull * 1024 * 1024;
    static constexpr qint64 kFrameDeadlineMs = 10'000;
    static constexpr qint64 kHeldBytesLimit = 64ll * 1024 * 1024;
    static constexpr qint64 kHeldBytesPerUidLimit = 32ll * 1024 * 1024;

    explicit ChannelServer(QObject *parent);
    ~ChannelServer() override;

    // Starts listening and writes the port file. False when listening
    // failed this time; the server then keeps retrying by itself.
    bool initializeTCPServer();
    // The listening port; 0 while not listening.
    quint16 port() const;

    ChannelDispatcher *dispatcher() const { return mDispatcher; }
    // The accepted connections that have not disconnected, oldest first.
    QList<QTcpSocket *> connectedSockets() const { return mConnectedSockets; }

    // The absolute path of the port file.
    static QString portFilePath();

signals:
    // Listening succeeded and the port file was written (or tried).
    void listening(quint16 port);

private:
    struct Connection;

    bool listenOnce();
    void scheduleRetry();
    bool writePortFile(quint16 port);
    void acceptConnections();
    void readFrom(QTcpSocket *socket);
    void dispatchFrames(QTcpSocket *socket, const std::shared_ptr<Connection> &connection);
    void closeConnection(QTcpSocket *socket, const QString &why);
    void forget(QTcpSocket *socket);
    bool mayTakeLargeFrames(QTcpSocket *socket, const Connection &connection) const;
    // Bytes held for frames not yet complete, of one uid or (nullopt) of all.
    qint64 heldBytes(std::optional<uid_t> uid) const;
    // Why taking incoming more bytes on connection passes a cap; "" when not.
    QString overHeldLimit(const Connection &connection, qint64 incoming) const;
    void startSweeping();
    void closeLateFrames();

    QTcpServer *mTCPWithMonitor = nullptr;
    QList<QTcpSocket *> mConnectedSockets;
    QHash<QTcpSocket *, std::shared_ptr<Connection>> mConnections;
    ChannelDispatcher *mDispatcher;
    qint64 mRetryDelayMs = kFirstRetryMs;
    bool mRetryPending = false;
    bool mSweeping = false;
};

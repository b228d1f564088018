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
// What a peer can make the daemon hold is bounded:
//   - connections: at most kConnectionsPerUid open at once per peer uid
//     other than root (root's programs are the daemon's own and the
//     machine's administrator's: they have no cap of their own but the
//     descriptor limit); one more is closed on accept. A connection of
//     any uid but root that has not registered (PingMessage,
//     PingFromMonitor) and sends no frame for kRegistrationDeadlineMs is
//     closed, unless its window said it waits for its user's sign-in
//     (AwaitingSignIn, naming the peer's own profile). Connections other than root's never take the last
//     kDescriptorHeadroom descriptors below the limit: the daemon's own
//     work (threads, files, utilities' pipes) needs them, and a thread
//     that finds none ends the whole program. An accept that fails for
//     want of descriptors (EMFILE,
//     ENFILE) never stops the listening: a descriptor kept in reserve is
//     let go, the waiting connection taken and closed, the reserve taken
//     again, and the first such failure of a run of them traced;
//   - frames: a frame of more than kUnregisteredFrameLimit is taken only
//     from root or from a connection whose program registered; a frame
//     must be complete within kFrameDeadlineMs of its first byte;
//   - unfinished frames: the bytes held for them are capped per peer uid
//     other than root (kHeldBytesPerUidLimit). Those of connections that
//     have not registered are capped in all (kHeldBytesLimit) as well, and
//     shared fairly: when the total is full, a uid holding more than the
//     total divided by the uids holding bytes is refused, and a uid within
//     that share makes room by closing the largest connections of the uids
//     past theirs. Root's connections and registered ones are never
//     refused for what other uids hold;
//   - answers: while more than kQueuedPauseBytes wait to go out to a
//     connection, no more of its frames are taken (nor read from the
//     kernel) until it has drained below kQueuedResumeBytes; a connection
//     that stays so for kDrainDeadlineMs, or whose queue would pass
//     kQueuedBytesLimit, is closed (ClientChannelMessage::writeFrame).
// A connection that passes one of these is closed, what it held dropped
// at once, with a trace line saying which. After a large frame, or the
// close of a connection that held much, the freed memory is handed back
// to the system (at most once every kTrimIntervalMs).
//
// On accept the server records the uid owning the peer's socket
// (PeerCredentials) for the dispatcher's peer check. Listening that fails
// is retried after 0.5 s, doubling to 30 s between attempts.
#include "core/DaemonCoreContext.h"
#include "channel/ClientChannelMessage.h"

#include <QAbstractSocket>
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
    static constexpr int kConnectionsPerUid = 32;
    static constexpr int kDescriptorHeadroom = 64;
    static constexpr qint64 kRegistrationDeadlineMs = 15'000;
    static constexpr qint64 kQueuedPauseBytes = 4ll * 1024 * 1024;
    static constexpr qint64 kQueuedResumeBytes = 1ll * 1024 * 1024;
    static constexpr qint64 kQueuedBytesLimit = qint64(ClientChannelMessage::kMaxBodySize) + 4ll * 1024 * 1024;
    static constexpr qint64 kDrainDeadlineMs = 30'000;
    static constexpr qint64 kTrimIntervalMs = 2'000;

    // Works with the context's session registry and logger.
    ChannelServer(const DaemonCoreContext &context, QObject *parent);
    ~ChannelServer() override;

    // Starts listening and writes the port file. False when listening
    // failed this time; the server then keeps retrying by itself.
    bool initializeTCPServer();
    // The listening port; 0 while not listening.
    quint16 port() const;
    // While held, new connections wait in the kernel's queue, not yet
    // accepted: the start-up holds them until its last step, so that a
    // first frame never meets a daemon that has only half started.
    void holdAccepting(bool hold);

    ChannelDispatcher *dispatcher() const { return mDispatcher; }
    // The accepted connections that have not disconnected, oldest first.
    QList<QTcpSocket *> connectedSockets() const { return mConnectedSockets; }

    // The absolute path of the port file.
    static QString portFilePath();

signals:
    // Listening succeeded and the port file was written (or tried).
    void listening(quint16 port);

private:
    HVBackupProgressLogger *logger() const { return mContext.logger; }

    const DaemonCoreContext mContext;
    struct Connection;

    bool listenOnce();
    void scheduleRetry();
    bool writePortFile(quint16 port);
    void acceptConnections();
    void readFrom(QTcpSocket *socket);
    void dispatchFrames(QTcpSocket *socket, const std::shared_ptr<Connection> &connection);
    void closeConnection(QTcpSocket *socket, const QString &why);
    // Closes it for a broken frame, after the frames before it are answered.
    void closeInTurn(QTcpSocket *socket, Connection &connection, const QString &why);
    void forget(QTcpSocket *socket);
    bool mayTakeLargeFrames(QTcpSocket *socket, const Connection &connection) const;
    // Bytes held for frames not yet complete by the connections of one uid
    // (nullopt: those whose uid is unknown), of all its connections or only
    // of those that count in the shared total (neither root's nor
    // registered); and that total.
    qint64 heldBytesOfUid(std::optional<uid_t> uid, bool sharedOnly) const;
    qint64 sharedHeldBytes() const;
    // Why taking incoming more bytes on connection passes a cap; "" when
    // not. A uid within its share of a full total has room made for it.
    QString overHeldLimit(QTcpSocket *socket, Connection &connection, qint64 incoming);
    void makeRoom(qint64 needed, qint64 share, std::optional<uid_t> forUid);
    void startSweeping();
    void closeLateFrames();
    // The caps of descriptors and connections.
    bool admitConnection(QTcpSocket *socket, std::optional<uid_t> uid);
    void acceptFailed(QAbstractSocket::SocketError error);
    void openReserve();
    // Answers waiting for a peer that does not read.
    bool pauseWhileQueued(QTcpSocket *socket, Connection &connection);
    void drained(QTcpSocket *socket);
    // Hands freed memory back to the system, at most once a while.
    void trimSoon();

    QTcpServer *mTCPWithMonitor = nullptr;
    QList<QTcpSocket *> mConnectedSockets;
    QHash<QTcpSocket *, std::shared_ptr<Connection>> mConnections;
    ChannelDispatcher *mDispatcher;
    qint64 mRetryDelayMs = kFirstRetryMs;
    bool mRetryPending = false;
    bool mSweeping = false;
    int mReserveFd = -1;
    bool mHoldAccepting = false;
    bool mAcceptFailureTraced = false;
    bool mHeadroomTraced = false;
    QHash<qint64, bool> mOverConnectionCapTraced; // per uid (-1 unknown)
    bool mTrimPending = false;
    qint64 mLastTrimMs = 0;
};

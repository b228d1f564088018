#include "core/ChannelServer.h"
#include "core/ChannelServerPrivate.h"

#include "core/ChannelDispatcher.h"
#include "foundation/UserDS.h"
#include "channel/ClientChannelMessage.h"

#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PeerCredentials.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/stat.h>
#include <unistd.h>

using namespace ChannelServerPrivate;

namespace {

// How long a connection closed for a broken frame may take to flush what
// was already queued for it before it is cut.
constexpr qint64 kCloseGraceMs = 5'000;

// How many frames of one connection run before the other connections get
// their turn: a client that sends a burst does not hold back the frames
// the others have already sent.
constexpr int kFramesPerTurn = 16;

// How often the connections are looked at for frames that are late.
constexpr qint64 kSweepMs = 1'000;

} // namespace

ChannelServer::ChannelServer(const DaemonCoreContext &context, QObject *parent)
    : QObject(parent)
    , mContext(context)
    , mDispatcher(new ChannelDispatcher(context, this))
{
    openReserve();
}

ChannelServer::~ChannelServer()
{
    if (mReserveFd >= 0)
        ::close(mReserveFd);
}

QString ChannelServer::portFilePath()
{
    // The settings value is an absolute system path (re-rooted under
    // SOLVANE_ROOT by the lookup); "~" would mean root's home here and
    // never the clients', so only absolute values are used.
    return Paths::standardize(HVLocalizedString(QStringLiteral("TCPPortFile")));
}

quint16 ChannelServer::port() const
{
    return mTCPWithMonitor && mTCPWithMonitor->isListening() ? mTCPWithMonitor->serverPort() : 0;
}

void ChannelServer::holdAccepting(bool hold)
{
    mHoldAccepting = hold;
    if (!mTCPWithMonitor)
        return;
    if (hold)
        mTCPWithMonitor->pauseAccepting();
    else
        mTCPWithMonitor->resumeAccepting();
}

bool ChannelServer::initializeTCPServer()
{
    if (port() != 0)
        return true;
    if (listenOnce())
        return true;
    scheduleRetry();
    return false;
}

bool ChannelServer::listenOnce()
{
    if (mTCPWithMonitor) {
        mTCPWithMonitor->close();
        mTCPWithMonitor->deleteLater();
    }
    mTCPWithMonitor = new QTcpServer(this);
    connect(mTCPWithMonitor, &QTcpServer::newConnection, this, &ChannelServer::acceptConnections);
    connect(mTCPWithMonitor, &QTcpServer::acceptError, this, &ChannelServer::acceptFailed);
    if (!mTCPWithMonitor->listen(QHostAddress::LocalHost, 0)) {
        logger()->logDaemonTrace(QStringLiteral("Unable to listen on the local channel: %1")
                                     .arg(mTCPWithMonitor->errorString()),
                                 true);
        // The port of an earlier run may still be in the file: a client
        // would connect to whatever listens there now. Port 0 tells it that
        // nobody does until the next try succeeds.
        writePortFile(0);
        return false;
    }
    if (mHoldAccepting)
        mTCPWithMonitor->pauseAccepting();
    mRetryDelayMs = kFirstRetryMs;
    const quint16 listeningPort = mTCPWithMonitor->serverPort();
    logger()->logDaemonTrace(QStringLiteral("Local channel listening on 127.0.0.1 port %1").arg(listeningPort), true);
    writePortFile(listeningPort);
    emit listening(listeningPort);
    return true;
}

void ChannelServer::scheduleRetry()
{
    if (mRetryPending)
        return;
    mRetryPending = true;
    const qint64 delay = mRetryDelayMs;
    mRetryDelayMs = qMin(mRetryDelayMs * 2, kLastRetryMs);
    logger()->logDaemonTrace(QStringLiteral("Retrying to listen on the local channel in %1 ms").arg(delay), false);
    Timing::singleShot(delay, this, [this] {
        mRetryPending = false;
        if (!listenOnce())
            scheduleRetry();
    });
}

bool ChannelServer::writePortFile(quint16 listeningPort)
{
    const QString path = portFilePath();
    auto fail = [&](const QString &why) {
        logger()->logDaemonTrace(QStringLiteral("Could not write the port file %1: %2").arg(path, why), true);
        return false;
    };
    if (!QDir::isAbsolutePath(path))
        return fail(QStringLiteral("the path is not absolute"));
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder)) {
        if (!QDir().mkpath(folder))
            return fail(QStringLiteral("its folder cannot be created"));
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    }
    AtomicFile::Options options;
    options.mode = 0644;
    // A folder that others may write into could have the file swapped
    // under the clients; it must be the daemon's own.
    options.folderOwner = ::geteuid();
    QString error;
    if (!PropertyList::writeFile(path, QVariantMap{{QStringLiteral("port"), qint64(listeningPort)}},
                                 PropertyList::Format::Xml, options, &error))
        return fail(error);
    return true;
}

void ChannelServer::acceptConnections()
{
    while (QTcpSocket *socket = mTCPWithMonitor->nextPendingConnection()) {
        socket->setParent(this);
        // Answers are small frames written one after another: without this
        // a frame can wait for the client's delayed acknowledgement of the
        // one before (tens of milliseconds).
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // Found at once, while the peer's socket is certainly there.
        const std::optional<uid_t> uid = PeerCredentials::ownerOfLoopbackPeer(int(socket->socketDescriptor()));
        if (!admitConnection(socket, uid))
            continue;
        logger()->logDaemonTrace(QStringLiteral("Accepted new socket with port %1").arg(port()), true);
        ChannelDispatcher::setPeerUid(socket, uid);
        if (!uid)
            logger()->logDaemonTrace(
                QStringLiteral("Could not find the owner of the connection from port %1; it may name no profile")
                    .arg(socket->peerPort()),
                false);

        mConnectedSockets.append(socket);
        auto connection = std::make_shared<Connection>();
        connection->uid = uid;
        connection->lastFrameAt = Timing::monotonicMs();
        mConnections.insert(socket, connection);
        // What a peer sends waits in the kernel, not here, while the daemon
        // does not take it (its answers not drained); a larger read buffer
        // would only hold the same bytes twice.
        socket->setReadBufferSize(kQueuedResumeBytes);
        socket->setProperty(ClientChannelMessage::kQueueLimitProperty, kQueuedBytesLimit);
        startSweeping();
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { drained(socket); });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(this, [this, guard = QPointer<QTcpSocket>(socket)] {
                if (guard)
                    readFrom(guard);
            }, Qt::QueuedConnection);
    }
}

void ChannelServer::readFrom(QTcpSocket *socket)
{
    const auto it = mConnections.constFind(socket);
    if (it == mConnections.constEnd())
        return;
    const std::shared_ptr<Connection> connection = *it;
    if (connection->closing || connection->closeAfterHeld) {
        socket->readAll();
        return;
    }
    // Its answers have not gone out: what it sends waits (in the socket's
    // small buffer and the kernel's) until they have.
    if (connection->paused)
        return;
    // A frame's length is judged once the peer is known (on accept): a large
    // frame only from root or a registered program, so that a stranger's
    // announcement never makes the daemon keep megabytes for it. The loop of
    // dispatchFrames sets the limit before it takes each frame (one look at
    // the registry a frame); feeding bytes does not judge them.
    const QByteArray bytes = socket->readAll();
    if (const QString over = overHeldLimit(socket, *connection, bytes.size()); !over.isEmpty()) {
        closeConnection(socket, over);
        return;
    }
    connection->decoder.feed(bytes);
    // An action that waits on the event loop lets more bytes in; the loop
    // of dispatchFrames takes their frames when the action returns, or on
    // the connection's next turn.
    if (connection->dispatching || connection->turnQueued)
        return;
    dispatchFrames(socket, connection);
}

void ChannelServer::dispatchFrames(QTcpSocket *socket, const std::shared_ptr<Connection> &connection)
{
    connection->dispatching = true;
    const QPointer<QTcpSocket> guard(socket);
    for (int taken = 0;; ++taken) {
        if (taken == kFramesPerTurn) {
            // The frames already read wait behind what the event loop has
            // for the other connections.
            connection->turnQueued = true;
            QMetaObject::invokeMethod(this, [this, guard, connection] {
                connection->turnQueued = false;
                if (guard && !connection->closing && mConnections.value(guard.data()) == connection)
                    dispatchFrames(guard.data(), connection);
            }, Qt::QueuedConnection);
            break;
        }
        if (pauseWhileQueued(socket, *connection))
            break;
        // A registration among the frames before lets the next ones be large.
        connection->decoder.setMaxBodySize(mayTakeLargeFrames(socket, *connection) ? ClientChannelMessage::kMaxBodySize
                                                                                   : kUnregisteredFrameLimit);
        QVariantMap message;
        const qsizetype before = connection->decoder.bufferedBytes();
        const auto result = connection->decoder.next(&message);
        if (result == ClientChannelMessage::Decoder::Result::NeedMore) {
            // The deadline runs from the first byte of the frame now coming.
            if (connection->decoder.bufferedBytes() == 0)
                connection->frameSince = 0;
            else if (connection->frameSince == 0 || taken > 0)
                connection->frameSince = Timing::monotonicMs();
            break;
        }
        if (result == ClientChannelMessage::Decoder::Result::Error) {
            // A body that is no JSON at all is dropped without a line: the
            // connection closes all the same and the client reconnects.
            closeInTurn(socket, *connection,
                        connection->decoder.failedOnJson() ? QString() : connection->decoder.errorString());
            break;
        }
        connection->lastFrameAt = Timing::monotonicMs();
        if (before - connection->decoder.bufferedBytes() > qsizetype(kQueuedResumeBytes))
            trimSoon();
        const QVariant type = message.value(QStringLiteral("type"));
        if (type.typeId() != QMetaType::QString) {
            closeInTurn(socket, *connection, QStringLiteral("Frame body has no text \"type\""));
            break;
        }
        mDispatcher->didReceiveIPCMessage(type.toString(), message.value(QStringLiteral("data")), socket);
        if (!guard || connection->closing)
            break;
        connection->registered = mContext.users->isConnectedSocket(socket);
        connection->everRegistered = connection->everRegistered || connection->registered;
    }
    connection->dispatching = false;
}

void ChannelServer::closeInTurn(QTcpSocket *socket, Connection &connection, const QString &why)
{
    connection.closeAfterHeld = true;
    connection.decoder = ClientChannelMessage::Decoder();
    mDispatcher->afterHeldFrames(socket, [this, guard = QPointer<QTcpSocket>(socket), why] {
        if (guard)
            closeConnection(guard.data(), why);
    });
}

void ChannelServer::closeConnection(QTcpSocket *socket, const QString &why)
{
    const auto it = mConnections.constFind(socket);
    if (it == mConnections.constEnd() || (*it)->closing)
        return;
    (*it)->closing = true;
    // What it held goes at once, not when the peer has gone.
    if ((*it)->decoder.bufferedBytes() + socket->bytesToWrite() > kQueuedResumeBytes)
        trimSoon();
    (*it)->decoder = ClientChannelMessage::Decoder();
    (*it)->frameSince = 0;
    if (!why.isNull())
        logger()->logDaemonTrace(
            QStringLiteral("Closing the channel connection from port %1: %2").arg(socket->peerPort()).arg(why), true);
    // What earlier frames of this connection answered still goes out.
    socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        Timing::singleShot(kCloseGraceMs, socket, [socket] { socket->abort(); });
}

void ChannelServer::forget(QTcpSocket *socket)
{
    if (!mConnections.remove(socket))
        return;
    mConnectedSockets.removeAll(socket);
    if (socket->property(ClientChannelMessage::kQueueOverflowProperty).toBool()) {
        logger()->logDaemonTrace(QStringLiteral("Closed the channel connection from port %1: more than %2 bytes "
                                                "would wait to go out to a peer that does not read")
                                     .arg(socket->peerPort())
                                     .arg(kQueuedBytesLimit),
                                 true);
        trimSoon();
    }
    logger()->logDaemonTrace(QStringLiteral("Removed socket with port %1").arg(port()), true);
    // Frames it sent before it went, still waiting for their sender's proof
    // (a program that says "stop" and quits), are acted on once it answers:
    // the connection object lives until then. A closed socket takes no
    // answer, and the registry forgets it when it is destroyed.
    mDispatcher->afterHeldFrames(socket, [guard = QPointer<QTcpSocket>(socket)] {
        if (guard)
            guard->deleteLater();
    });
}

void ChannelServer::startSweeping()
{
    if (mSweeping)
        return;
    mSweeping = true;
    Timing::singleShot(kSweepMs, this, [this] {
        mSweeping = false;
        closeLateFrames();
        if (!mConnections.isEmpty())
            startSweeping();
    });
}

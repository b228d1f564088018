// ChannelServer: what one peer may make the daemon hold (connections,
// descriptors, unfinished frames, answers it does not read), and the
// memory handed back once a large holding is gone.
#include "core/ChannelServer.h"
#include "core/ChannelServerPrivate.h"
#include "core/ChannelDispatcher.h"

#include "foundation/UserDS.h"

#include "platform/Timing.h"

#include <QPointer>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace ChannelServerPrivate;

namespace {

qint64 uidKey(std::optional<uid_t> uid)
{
    return uid ? qint64(*uid) : -1;
}

} // namespace

// ---- Descriptors and connections ---------------------------------------------------

void ChannelServer::openReserve()
{
    if (mReserveFd < 0)
        mReserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void ChannelServer::acceptFailed(QAbstractSocket::SocketError error)
{
    if (!mTCPWithMonitor)
        return;
    // The listening socket has a connection waiting that could not be
    // taken. Left there it would be reported again at once, and the server
    // has stopped accepting: the reserve makes room to take it and close
    // it, so that the queue moves and the others are served.
    const int listening = int(mTCPWithMonitor->socketDescriptor());
    if (mReserveFd >= 0) {
        ::close(mReserveFd);
        mReserveFd = -1;
    }
    const int pending = listening >= 0 ? ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK) : -1;
    if (pending >= 0)
        ::close(pending);
    openReserve();
    if (!mAcceptFailureTraced) {
        mAcceptFailureTraced = true;
        logger()->logDaemonTrace(QStringLiteral("Could not accept a channel connection (%1); the waiting connection "
                                                "was closed and the channel goes on (further failures until the next "
                                                "accepted connection are not traced)")
                                     .arg(mTCPWithMonitor->errorString()),
                                 true);
    }
    // Out of descriptors the next waiting connection is shed at once; any
    // other failure is not met again in a tight loop.
    const bool resources = error == QAbstractSocket::SocketResourceError;
    Timing::singleShot(resources ? 0 : 100, this, [this] {
        if (mTCPWithMonitor)
            mTCPWithMonitor->resumeAccepting();
    });
}

bool ChannelServer::admitConnection(QTcpSocket *socket, std::optional<uid_t> uid)
{
    mAcceptFailureTraced = false;
    const bool root = uid && *uid == 0;
    // Descriptors are handed out lowest first: the new one's number tells
    // how many are open.
    rlimit limit{};
    const qintptr descriptor = socket->socketDescriptor();
    if (!root && ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
        && descriptor >= qintptr(limit.rlim_cur) - kDescriptorHeadroom) {
        if (!mHeadroomTraced) {
            mHeadroomTraced = true;
            logger()->logDaemonTrace(QStringLiteral("Closing new channel connections: %1 of the %2 descriptors are in "
                                                    "use (further ones are closed untraced until fewer are)")
                                         .arg(descriptor)
                                         .arg(qulonglong(limit.rlim_cur)),
                                     true);
        }
        socket->abort();
        socket->deleteLater();
        return false;
    }
    mHeadroomTraced = false;
    int open = 0;
    if (!root)
        for (const std::shared_ptr<Connection> &c : std::as_const(mConnections))
            open += !c->closing && c->uid == uid ? 1 : 0;
    const qint64 key = uidKey(uid);
    if (root || open < kConnectionsPerUid) {
        mOverConnectionCapTraced.remove(key);
        return true;
    }
    // One line for a run of refused connections, not one for each.
    if (!mOverConnectionCapTraced.value(key)) {
        mOverConnectionCapTraced.insert(key, true);
        logger()->logDaemonTrace(QStringLiteral("Closing new channel connections of uid %1: it has %2 open already "
                                                "(further ones are closed untraced until it has fewer)")
                                     .arg(uidText(uid))
                                     .arg(kConnectionsPerUid),
                                 true);
    }
    socket->abort();
    socket->deleteLater();
    return false;
}

// ---- Unfinished frames ---------------------------------------------------------------

bool ChannelServer::mayTakeLargeFrames(QTcpSocket *socket, const Connection &connection) const
{
    if (connection.isRoot())
        return true;
    return mContext.users->isConnectedSocket(socket);
}

qint64 ChannelServer::heldBytesOfUid(std::optional<uid_t> uid, bool sharedOnly) const
{
    qint64 held = 0;
    for (const std::shared_ptr<Connection> &c : mConnections)
        if (!c->closing && c->uid == uid && (!sharedOnly || c->countsInTotal()))
            held += c->decoder.bufferedBytes();
    return held;
}

qint64 ChannelServer::sharedHeldBytes() const
{
    qint64 held = 0;
    for (const std::shared_ptr<Connection> &c : mConnections)
        if (!c->closing && c->countsInTotal())
            held += c->decoder.bufferedBytes();
    return held;
}

QString ChannelServer::overHeldLimit(QTcpSocket *socket, Connection &connection, qint64 incoming)
{
    // Root's programs are the daemon's own: nothing others hold refuses them.
    if (incoming <= 0 || connection.isRoot())
        return QString();
    if (heldBytesOfUid(connection.uid, false) + incoming > kHeldBytesPerUidLimit)
        return QStringLiteral("the frames not yet complete of uid %1 would hold more than %2 bytes")
            .arg(uidText(connection.uid))
            .arg(kHeldBytesPerUidLimit);
    // A registered program is bounded by its own uid's cap alone.
    connection.registered = mContext.users->isConnectedSocket(socket);
    if (!connection.countsInTotal())
        return QString();
    const qint64 total = sharedHeldBytes();
    if (total + incoming <= kHeldBytesLimit)
        return QString();
    // The total is full: the uids holding bytes share it evenly.
    QSet<qint64> holders{uidKey(connection.uid)};
    for (const std::shared_ptr<Connection> &c : std::as_const(mConnections))
        if (!c->closing && c->countsInTotal() && c->decoder.bufferedBytes() > 0)
            holders.insert(uidKey(c->uid));
    const qint64 share = kHeldBytesLimit / qMax<qsizetype>(1, holders.size());
    if (heldBytesOfUid(connection.uid, true) + incoming > share)
        return QStringLiteral("the frames not yet complete of all connections would hold more than %1 bytes, and "
                              "uid %2 would hold more than its share of %3")
            .arg(kHeldBytesLimit)
            .arg(uidText(connection.uid))
            .arg(share);
    makeRoom(total + incoming - kHeldBytesLimit, share, connection.uid);
    return QString();
}

void ChannelServer::makeRoom(qint64 needed, qint64 share, std::optional<uid_t> forUid)
{
    // The largest connections of the uids past their share go first; each
    // close is weighed again, so that no uid is cut below its share while
    // another is still past it.
    while (needed > 0) {
        QTcpSocket *largest = nullptr;
        qint64 largestBytes = 0;
        for (auto it = mConnections.cbegin(); it != mConnections.cend(); ++it) {
            const Connection &c = **it;
            if (c.closing || !c.countsInTotal() || c.uid == forUid || c.decoder.bufferedBytes() <= largestBytes)
                continue;
            if (heldBytesOfUid(c.uid, true) <= share)
                continue;
            largest = it.key();
            largestBytes = c.decoder.bufferedBytes();
        }
        if (!largest)
            return;
        const std::optional<uid_t> uid = mConnections.value(largest)->uid;
        closeConnection(largest, QStringLiteral("the frames not yet complete of all connections hold %1 bytes, and "
                                                "uid %2 holds more than its share of %3")
                                     .arg(kHeldBytesLimit)
                                     .arg(uidText(uid))
                                     .arg(share));
        needed -= largestBytes;
    }
}

// ---- Deadlines -------------------------------------------------------------------------

void ChannelServer::closeLateFrames()
{
    const qint64 now = Timing::monotonicMs();
    QList<QPair<QTcpSocket *, QString>> late;
    for (auto it = mConnections.cbegin(); it != mConnections.cend(); ++it) {
        const Connection &c = **it;
        if (c.closing)
            continue;
        if (c.paused) {
            if (now - c.pausedSince >= kDrainDeadlineMs)
                late << qMakePair(it.key(), QStringLiteral("its peer read none of the %1 bytes waiting for it within "
                                                           "%2 ms")
                                                .arg(it.key()->bytesToWrite())
                                                .arg(kDrainDeadlineMs));
            continue;
        }
        // An idle connection that never registered holds a descriptor and
        // a place of its uid's for nothing. A registration may end after
        // its frame was handed on (its peer check reads off the main
        // thread): the session registry is asked again. A window on its
        // sign-in screen has said so for its own profile: it is kept (its
        // uid's cap on connections bounds what it holds).
        if (!c.everRegistered && mContext.users->isConnectedSocket(it.key()))
            (*it)->everRegistered = true;
        if (!c.isRoot() && !c.everRegistered && !c.dispatching && !c.turnQueued
            && !ChannelDispatcher::isAwaitingSignIn(it.key())
            && now - c.lastFrameAt >= kRegistrationDeadlineMs) {
            late << qMakePair(it.key(), QStringLiteral("it did not register and sent no frame within %1 ms")
                                            .arg(kRegistrationDeadlineMs));
            continue;
        }
        // Frames waiting for their turn, or behind a running action, are
        // complete ones waiting on the daemon, not late ones.
        if (c.dispatching || c.turnQueued || c.frameSince == 0)
            continue;
        if (now - c.frameSince >= kFrameDeadlineMs)
            late << qMakePair(it.key(), QStringLiteral("a frame was not complete within %1 ms").arg(kFrameDeadlineMs));
    }
    for (const auto &[socket, why] : std::as_const(late))
        closeConnection(socket, why);
}

// ---- Answers a peer does not read ------------------------------------------------------

bool ChannelServer::pauseWhileQueued(QTcpSocket *socket, Connection &connection)
{
    if (socket->bytesToWrite() <= kQueuedPauseBytes)
        return false;
    if (!connection.paused) {
        connection.paused = true;
        connection.pausedSince = Timing::monotonicMs();
        logger()->logDaemonTrace(QStringLiteral("Channel connection from port %1: %2 bytes wait to go out; its "
                                                "frames wait until its peer reads them")
                                     .arg(socket->peerPort())
                                     .arg(socket->bytesToWrite()),
                                 false);
    }
    return true;
}

void ChannelServer::drained(QTcpSocket *socket)
{
    const std::shared_ptr<Connection> connection = mConnections.value(socket);
    if (!connection || !connection->paused || socket->bytesToWrite() > kQueuedResumeBytes)
        return;
    connection->paused = false;
    connection->pausedSince = 0;
    // Its frames already read, then what waited in the socket.
    if (!connection->closing && !connection->dispatching && !connection->turnQueued)
        readFrom(socket);
}

// ---- Memory ------------------------------------------------------------------------------

void ChannelServer::trimSoon()
{
    if (mTrimPending)
        return;
    mTrimPending = true;
    // Large frees come in runs (a closed connection, then its socket);
    // trimming once after them is enough, and never more than once a while.
    const qint64 wait = qMax<qint64>(100, mLastTrimMs + kTrimIntervalMs - Timing::monotonicMs());
    Timing::singleShot(wait, this, [this] {
        mTrimPending = false;
        mLastTrimMs = Timing::monotonicMs();
        ::malloc_trim(0);
    });
}

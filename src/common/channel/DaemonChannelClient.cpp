/*
 * Keeps one TCP connection to the daemon's loopback port open between start() and stop(), and
 * passes whole JSON frames both ways. An attempt reads the port file, connects, checks that the
 * kernel names root as owner of the other end, then sends the greeting and the queued frames and
 * announces connected(). Failed attempts and losses meet in dropConnection(), which clears the
 * state before it emits signals and plans the next attempt. mSocket marks the current connection
 * and mVerified says whether it passed the owner check; sending, reading and reporting depend on
 * both.
 */
#include "channel/DaemonChannelClient.h"

#include "platform/PeerCredentials.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// A port file holds one small dictionary; anything larger is not one.
constexpr qint64 kMaxPortFileSize = 64 * 1024;
} // namespace

// Both timers fire once per start: the retry timer begins the next attempt, the connect timer
// gives up on one that takes longer than kConnectTimeoutMs.
DaemonChannelClient::DaemonChannelClient(QObject *parent)
    : DaemonChannel(parent)
    , mRetryTimer(new Timing::Timer(this))
    , mConnectTimer(new Timing::Timer(this))
{
    mRetryTimer->setSingleShot(true);
    mConnectTimer->setSingleShot(true);
    connect(mRetryTimer, &Timing::Timer::timeout, this, &DaemonChannelClient::attempt);
    connect(mConnectTimer, &Timing::Timer::timeout, this,
            [this] { dropConnection(QStringLiteral("Connection to the daemon timed out")); });
}

DaemonChannelClient::~DaemonChannelClient()
{
    // The signals are cut before abort(), which could otherwise call onSocketGone() on an object
    // being destroyed. No disconnected() is emitted on this path.
    mRunning = false;
    if (mSocket) {
        mSocket->disconnect(this);
        mSocket->abort();
        delete mSocket;
    }
}

// A second call while running changes nothing. The first attempt runs inside this call, so a
// refused port file is reported through problem() and unreachable() before start() returns.
void DaemonChannelClient::start()
{
    if (mRunning)
        return;
    mRunning = true;
    mRetryDelayMs = kFirstRetryMs;
    attempt();
}

void DaemonChannelClient::stop()
{
    // Cleared first, so that dropConnection() below neither plans a retry nor emits unreachable().
    // A link that was up still emits disconnected().
    mRunning = false;
    mWaiting.clear();
    mRetryTimer->stop();
    mConnectTimer->stop();
    if (mSocket)
        dropConnection(QStringLiteral("Channel to the daemon stopped"));
}

bool DaemonChannelClient::isConnected() const
{
    // A TCP connection whose owner is not yet checked does not count as connected.
    return mVerified && mSocket && mSocket->state() == QAbstractSocket::ConnectedState;
}

bool DaemonChannelClient::send(const QJsonObject &frame)
{
    // While a socket exists but is not yet verified, frames are queued and true is returned.
    // During the wait between two attempts there is no socket, so the frame is refused.
    const bool opening = mRunning && mSocket && !mVerified;
    if (!isConnected() && !opening)
        return false;
    const std::optional<QByteArray> bytes =
        ClientChannelMessage::frameForBody(QJsonDocument(frame).toJson(QJsonDocument::Compact));
    // An empty or oversize body gives no frame, so nothing is written or queued.
    if (!bytes)
        return false;
    if (opening) {
        if (mWaiting.size() >= kMaxWaiting)
            return false;
        mWaiting << *bytes;
        return true;
    }
    // One write of length and body together: nothing can come between them.
    return mSocket->write(*bytes) == bytes->size();
}

bool DaemonChannelClient::reopen()
{
    if (!mRunning)
        return false;
    // A pending retry or connect timeout belongs to the connection being replaced and must not act
    // on the new one. mWaiting is left alone, so frames queued while the old one was opening go
    // out on the new one.
    mRetryTimer->stop();
    mConnectTimer->stop();
    mVerified = false;
    if (mSocket) {
        // attempt() returns at once while mSocket is set, so it has to be cleared here.
        QTcpSocket *old = std::exchange(mSocket, nullptr);
        old->disconnect(this);
        // Frames already written on it still reach the daemon.
        connect(old, &QTcpSocket::disconnected, old, &QObject::deleteLater);
        // A socket still connecting may fail without emitting disconnected(); this connection
        // frees it then.
        connect(old, &QTcpSocket::errorOccurred, old, &QObject::deleteLater);
        old->disconnectFromHost();
        if (old->state() == QAbstractSocket::UnconnectedState)
            old->deleteLater();
    }
    trace(QStringLiteral("Channel to the daemon opened anew for a request"));
    mRetryDelayMs = kFirstRetryMs;
    attempt();
    return true;
}

void DaemonChannelClient::flush(int msecs)
{
    if (!mSocket || !isConnected())
        return;
    QDeadlineTimer deadline(msecs);
    // The lower bound of 1 ms keeps the argument positive, since waitForBytesWritten() takes -1 as
    // no time limit. A failed or timed-out wait ends the loop.
    while (mSocket->bytesToWrite() > 0 && !deadline.hasExpired())
        if (!mSocket->waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
}

std::optional<quint16> DaemonChannelClient::trustedPort(const QString &portFilePath, QString *refusal)
{
    auto refuse = [refusal](const QString &why) -> std::optional<quint16> {
        if (refusal)
            *refusal = why;
        return std::nullopt;
    };
    const QByteArray native = portFilePath.toLocal8Bit();
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps the
    // open from hanging on a FIFO without a writer.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return refuse(QStringLiteral("Port file %1 cannot be opened: %2")
                          .arg(portFilePath, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st {};
    QByteArray content;
    // The checks use the open descriptor, not the path, so they describe the very file that is
    // read even if the path is replaced meanwhile.
    const bool readable = ::fstat(fd, &st) == 0;
    QFile file;
    file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
    if (readable && S_ISREG(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0
        && st.st_size <= kMaxPortFileSize)
        content = file.read(kMaxPortFileSize);
    file.close();
    if (!readable)
        return refuse(QStringLiteral("Port file %1 cannot be examined").arg(portFilePath));
    if (!S_ISREG(st.st_mode))
        return refuse(QStringLiteral("Port file %1 is not a regular file").arg(portFilePath));
    if (st.st_uid != 0)
        return refuse(QStringLiteral("Port file %1 is owned by uid %2, not root; not connecting")
                          .arg(portFilePath).arg(st.st_uid));
    // Mode 0664 has the group write bit 0020 and is refused, shown as 0664; mode 0644 passes.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return refuse(QStringLiteral("Port file %1 may be written by others (mode %2); not connecting")
                          .arg(portFilePath).arg(st.st_mode & 07777, 4, 8, QLatin1Char('0')));
    if (st.st_size > kMaxPortFileSize)
        return refuse(QStringLiteral("Port file %1 is too large").arg(portFilePath));
    // A missing or non-numeric entry becomes 0 and is refused by the range check, as is 65536,
    // which would not fit the 16-bit result.
    const int port = PropertyList::fromData(content).toMap().value(QStringLiteral("port")).toInt();
    if (port <= 0 || port > 65535)
        return refuse(QStringLiteral("Port file %1 names no port").arg(portFilePath));
    return quint16(port);
}

void DaemonChannelClient::attempt()
{
    // Keeps to one current socket: a retry that fires when another path has already opened one
    // does nothing.
    if (!mRunning || mSocket)
        return;
    QString refusal;
    const std::optional<quint16> port = trustedPort(HVLocalizedString(QStringLiteral("TCPPortFile")), &refusal);
    if (!port) {
        trace(refusal);
        emit problem(refusal);
        emit unreachable(refusal);
        scheduleRetry();
        return;
    }
    // A fresh decoder drops any partial frame or failed state left by the former connection.
    mDecoder = ClientChannelMessage::Decoder(ClientChannelMessage::kMaxBodySize, true);
    mSocket = new QTcpSocket(this);
    connect(mSocket, &QTcpSocket::connected, this, &DaemonChannelClient::onSocketConnected);
    connect(mSocket, &QTcpSocket::readyRead, this, &DaemonChannelClient::onReadyRead);
    connect(mSocket, &QTcpSocket::disconnected, this, &DaemonChannelClient::onSocketGone);
    connect(mSocket, &QTcpSocket::errorOccurred, this, &DaemonChannelClient::onSocketGone);
    emit attemptStarted(*port);
    mConnectTimer->start(kConnectTimeoutMs);
    mSocket->connectToHost(QHostAddress(QHostAddress::LocalHost), *port);
}

void DaemonChannelClient::scheduleRetry()
{
    if (!mRunning)
        return;
    mRetryTimer->start(mRetryDelayMs);
    // Successive failures wait 500, 1000, 2000, 4000, 8000, 16000 and then 30000 ms, as 32000 is
    // capped.
    mRetryDelayMs = std::min(mRetryDelayMs * 2, kLongestRetryMs);
}

void DaemonChannelClient::onSocketConnected()
{
    mConnectTimer->stop();
    mOwnerChecks = 0;
    verifyPeer();
}

void DaemonChannelClient::verifyPeer()
{
    if (!mSocket)
        return;
    const std::optional<uid_t> owner = PeerCredentials::ownerOfLoopbackPeer(int(mSocket->socketDescriptor()));
    // 300 repeats at 10 ms give the listener about 3 seconds; after that an unknown owner is
    // refused. A known owner other than root is refused without repeating.
    if (!owner && mOwnerChecks < kOwnerChecks) {
        // Until the listener accepts the connection, no open file holds the
        // other end and the kernel names no owner: ask again shortly. This
        // polls the kernel, not the program's clock, so it runs on real time.
        ++mOwnerChecks;
        const QPointer<QTcpSocket> socket = mSocket;
        QTimer::singleShot(kOwnerCheckIntervalMs, this, [this, socket] {
            if (socket && socket == mSocket && !mVerified)
                verifyPeer();
        });
        return;
    }
    if (!owner || *owner != 0) {
        dropConnection(owner ? QStringLiteral("The listener on port %1 belongs to uid %2, not root; not connecting")
                                   .arg(mSocket->peerPort()).arg(*owner)
                             : QStringLiteral("The owner of the listener on port %1 is unknown; not connecting")
                                   .arg(mSocket->peerPort()));
        return;
    }
    // Must be set before the greeting is sent: otherwise send() would queue it in mWaiting behind
    // the frames already there.
    mVerified = true;
    mRetryDelayMs = kFirstRetryMs;
    trace(QStringLiteral("Socket connected with port %1").arg(mSocket->peerPort()));
    if (!mGreeting.isEmpty())
        send(mGreeting);
    const QList<QByteArray> waiting = std::exchange(mWaiting, {});
    if (!waiting.isEmpty())
        trace(QStringLiteral("%1 frame(s) written while the channel opened sent").arg(waiting.size()));
    for (const QByteArray &bytes : waiting)
        if (mSocket)
            mSocket->write(bytes);
    emit connected();
    // A frame may already be waiting.
    if (mSocket && mSocket->bytesAvailable() > 0)
        onReadyRead();
}

void DaemonChannelClient::onReadyRead()
{
    // Bytes that arrive before the owner check stay in the socket; verifyPeer() calls this again
    // once the check has passed.
    if (!mSocket || !mVerified)
        return;
    mDecoder.feed(mSocket->readAll());
    // Remembers which connection the loop serves: a receiver may stop the channel or reopen it,
    // and the loop must not go on with the new connection's decoder.
    const QPointer<QTcpSocket> socket = mSocket;
    for (;;) {
        QVariantMap message;
        const auto result = mDecoder.next(&message);
        if (result == ClientChannelMessage::Decoder::Result::NeedMore)
            return;
        if (result == ClientChannelMessage::Decoder::Result::Error) {
            dropConnection(QStringLiteral("Bad frame from the daemon: %1").arg(mDecoder.errorString()));
            return;
        }
        if (result == ClientChannelMessage::Decoder::Result::Skipped) {
            // The frame's length kept the stream in step: read on.
            trace(QStringLiteral("Frame from the daemon left out: %1").arg(mDecoder.skippedReason()));
            continue;
        }
        emit frameReceived(QJsonObject::fromVariantMap(message));
        // A receiver may have stopped the channel.
        if (!socket || socket != mSocket)
            return;
    }
}

void DaemonChannelClient::onSocketGone()
{
    // A failing socket can emit both errorOccurred and disconnected; the first call clears mSocket
    // and a second one ends here.
    if (!mSocket)
        return;
    // UnknownSocketError is also what error() returns when no error was recorded, so a plain close
    // is reported as one.
    dropConnection(mSocket->error() == QAbstractSocket::RemoteHostClosedError || mSocket->error() == QAbstractSocket::UnknownSocketError
                       ? QStringLiteral("The daemon closed the channel")
                       : QStringLiteral("Channel to the daemon failed: %1").arg(mSocket->errorString()));
}

void DaemonChannelClient::dropConnection(const QString &reason)
{
    mConnectTimer->stop();
    const bool wasConnected = mVerified;
    mVerified = false;
    if (mSocket) {
        QTcpSocket *socket = mSocket;
        // Cleared before abort() and the signals below, so receivers already find the channel
        // down. Queued frames stay in mWaiting for the next attempt.
        mSocket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    trace(reason);
    emit problem(reason);
    if (wasConnected)
        emit disconnected();
    else if (mRunning)
        emit unreachable(reason);
    scheduleRetry();
}

void DaemonChannelClient::trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

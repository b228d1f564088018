#pragma once
// The windowed programs' end of the daemon's local channel (TCP on
// 127.0.0.1, 8-byte little-endian length, compact JSON object).
//
// - The port comes from the port file (settings key "TCPPortFile"), read
//   again before every attempt so that a daemon restarted on a new port is
//   found. The file is trusted only when it is a regular file that root owns
//   and that neither group nor others may write: any local user can listen
//   on a loopback port, and a file planted by one would receive this user's
//   frames. A refused or missing file is traced and no connection is tried.
// - A connection counts only when the socket at the other end belongs to
//   root (the kernel's socket table, PeerCredentials); otherwise it is
//   closed and traced.
// - Frames follow the daemon's rules (ClientChannelMessage): a body of zero
//   length, above 16 MiB, or not a JSON object closes the connection, which
//   is then made again.
// - After a loss or a failed attempt the next attempt waits 0.5 s, doubling
//   to at most 30 s; a connection that passes the owner check resets the
//   wait. Every wait goes through the timing layer.
//
// On every connection the greeting frame (DaemonChannel::setGreeting) is
// sent first, before connected() is emitted, so that it is the daemon's
// first frame.
#include "channel/ClientChannelMessage.h"
#include "channel/DaemonChannel.h"

#include <QJsonObject>
#include <QString>
#include <QTcpSocket>

#include <QList>

#include <optional>
#include <utility>
#include <sys/types.h>

namespace Timing {
class Timer;
}

class DaemonChannelClient : public DaemonChannel {
    Q_OBJECT
public:
    static constexpr qint64 kFirstRetryMs = 500;
    static constexpr qint64 kLongestRetryMs = 30000;
    static constexpr qint64 kConnectTimeoutMs = 5000;

    explicit DaemonChannelClient(QObject *parent = nullptr);
    ~DaemonChannelClient() override;

    void start() override;
    void stop() override;
    bool isConnected() const override;
    // Waits up to msecs until what was sent has left (before a quit).
    void flush(int msecs);
    bool send(const QJsonObject &frame) override;
    // A new connection in place of the current one, started at once (the
    // thin client opens one for each operation request): the old one is
    // closed once what was written on it has left, without counting as a
    // loss (no disconnected(), no interface reset, no back-off); frames
    // sent from now on leave on the new one after its greeting. False when
    // the channel is not running.
    bool reopen();

    // The wait before the next attempt.
    qint64 currentRetryDelayMs() const { return mRetryDelayMs; }
    // Between start() and stop(): the link is wanted, and a loss is one.
    bool isRunning() const { return mRunning; }

    // The port in a port file, when the file may be trusted; otherwise no
    // value and, in *refusal, why not (a missing file says so too).
    static std::optional<quint16> trustedPort(const QString &portFilePath, QString *refusal = nullptr);

signals:
    // An attempt to connect to this port begins (after the port file passed).
    void attemptStarted(quint16 port);
    // The link was refused or lost; the reason is also traced.
    void problem(const QString &reason);
    // An attempt to connect found no daemon answering (no trusted port
    // file, refused, timed out, not root's): unlike the loss of a link
    // that was up, which the next attempt may mend at once.
    void unreachable(const QString &reason);

private:
    void attempt();
    void scheduleRetry();
    void onSocketConnected();
    void verifyPeer();
    void onReadyRead();
    void onSocketGone();
    void dropConnection(const QString &reason);
    void trace(const QString &line);

    QTcpSocket *mSocket = nullptr;
    Timing::Timer *mRetryTimer = nullptr;
    Timing::Timer *mConnectTimer = nullptr;
    // An empty or unreadable frame is left out and the next one read.
    ClientChannelMessage::Decoder mDecoder{ClientChannelMessage::kMaxBodySize, true};
    qint64 mRetryDelayMs = kFirstRetryMs;
    bool mRunning = false;
    bool mVerified = false;
    int mOwnerChecks = 0;
    // Frames written while a connection is being opened, sent once it
    // opens (after the greeting); kept over a failed attempt for the next.
    QList<QByteArray> mWaiting;
    static constexpr int kMaxWaiting = 256;
    // How long the owner of a fresh connection is asked for before it
    // counts as unknown (the listener has not accepted it yet).
    static constexpr int kOwnerChecks = 300;
    static constexpr int kOwnerCheckIntervalMs = 10;
};

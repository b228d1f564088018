#pragma once
// A channel connection owned by another local user: a forked child drops
// to that uid and gid (no groups), connects to the daemon's channel, and
// relays bytes between the connection and two pipes, so that the test
// writes and reads frames as that user while the daemon sees the user's
// uid as the connection's owner.
#include "ChannelTestSupport.h"
#include "channel/ClientChannelMessage.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

class PeerConnection {
public:
    explicit PeerConnection(quint16 port, uid_t uid = 65534, gid_t gid = 65534)
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0)
            return;
        mPid = ::fork();
        if (mPid == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            relay(port, uid, gid, toChild[0], fromChild[1]);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        mOut = toChild[1];
        mIn = fromChild[0];
        ::fcntl(mIn, F_SETFL, ::fcntl(mIn, F_GETFL) | O_NONBLOCK);
    }
    ~PeerConnection()
    {
        if (mOut >= 0)
            ::close(mOut);
        if (mIn >= 0)
            ::close(mIn);
        if (mPid > 0) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    PeerConnection(const PeerConnection &) = delete;
    PeerConnection &operator=(const PeerConnection &) = delete;

    bool started() const { return mPid > 0; }
    bool send(const QString &type, const QVariant &data)
    {
        const QByteArray bytes =
            *ClientChannelMessage::encode(QVariantMap{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}});
        return writeAll(mOut, bytes.constData(), size_t(bytes.size()));
    }
    // Takes in what the daemon sent so far.
    void pump()
    {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(mIn, buffer, sizeof buffer);
            if (n <= 0)
                break;
            raw.append(buffer, qsizetype(n));
            decoder.feed(QByteArray(buffer, qsizetype(n)));
            QVariantMap m;
            while (decoder.next(&m) == ClientChannelMessage::Decoder::Result::Frame)
                frames << m;
        }
    }
    qsizetype indexOf(const QString &type, qsizetype from = 0)
    {
        pump();
        for (qsizetype i = from; i < frames.size(); ++i)
            if (frames.at(i).value(QStringLiteral("type")).toString() == type)
                return i;
        return -1;
    }
    bool has(const QString &type, qsizetype from = 0) { return indexOf(type, from) >= 0; }

    QByteArray raw;
    QList<QVariantMap> frames;

private:
    static bool writeAll(int fd, const char *data, size_t size)
    {
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }
    // In the child: only system calls, as befits a child of a threaded
    // process.
    [[noreturn]] static void relay(quint16 port, uid_t uid, gid_t gid, int in, int out)
    {
        const int fd = connectAsUidInChild(port, uid, gid);
        static char buffer[1 << 16];
        for (;;) {
            pollfd p[2] = {{in, POLLIN, 0}, {fd, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                ::_exit(12);
            }
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::read(p[i].fd, buffer, sizeof buffer);
                if (n <= 0)
                    ::_exit(0);
                if (!writeAll(i == 0 ? fd : out, buffer, size_t(n)))
                    ::_exit(13);
            }
        }
    }

    pid_t mPid = -1;
    int mOut = -1;
    int mIn = -1;
    ClientChannelMessage::Decoder decoder;
};

// Whether the daemon at port answers a client of uid's that registers for
// profile's account (its "ResetProfileUser") within ms: a daemon whose
// main thread waits on a home answers none.
inline bool anotherClientAnswered(quint16 port, uid_t uid, gid_t gid, const QString &profile, const QString &user, int ms)
{
    PeerConnection other(port, uid, gid);
    const QVariantMap claim{{"profileName", profile}, {"solvaneUserName", user}};
    if (!other.started() || !other.send("PingMessage", claim) || !other.send("PingFromMonitor", claim))
        return false;
    return waitFor([&] { return other.pump(), other.has("ResetProfileUser"); }, ms);
}

// Whether the daemon at port answers, within ms, a frame of uid's that its
// peer check refuses before it reads anything (a notice naming no
// profile): for a daemon whose user's reads are all held by a home that
// does not answer, so that only the main thread is asked.
inline bool refusalAnswered(quint16 port, uid_t uid, gid_t gid, int ms)
{
    PeerConnection other(port, uid, gid);
    if (!other.started() || !other.send("BackupSetChanged", QVariantMap{{"Profile", ""}, {"UserName", "x@example.com"}}))
        return false;
    return waitFor([&] { return other.pump(), other.has("ChannelMessageRefused"); }, ms);
}

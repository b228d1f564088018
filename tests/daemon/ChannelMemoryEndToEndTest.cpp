// What another local user can make the real daemon hold through its
// channel: many connections that announce large frames and stop part way
// leave the daemon small and are closed within seconds, while the largest
// real request of a registered program (a restore set of 100,000 entries)
// is still taken.
#include "DaemonEndToEnd.h"
#include "channel/ClientChannelMessage.h"

#include "TestRoot.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("memory@example.com");
constexpr uid_t kOwner = 65534;

long monotonicMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// The daemon's peak resident size in kB (VmHWM), 0 when unreadable.
qint64 peakKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// In a child of uid nobody: opens `count` connections, on each announces a
// frame of `announced` bytes and sends `sent` bytes of it (as far as the
// daemon takes them within 20 s), then waits up to closeWithinMs for the
// daemon to close every one. Exit code: how many were still open (capped at
// 200); 250 and up when the child failed.
int probeAsNobody(quint16 port, int count, quint64 announced, qint64 sent, long closeWithinMs)
{
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int fds[256];
        qint64 left[256];
        bool header[256];
        if (count > 256)
            ::_exit(251);
        // The first connection drops the child to nobody; the others are
        // made as nobody.
        fds[0] = connectAsNobodyInChild(port);
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                fds[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_port = htons(port);
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                if (fds[i] < 0 || ::connect(fds[i], reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
                    ::_exit(252);
            }
            ::fcntl(fds[i], F_SETFL, O_NONBLOCK);
            left[i] = sent;
            header[i] = false;
        }
        static char chunk[256 * 1024];
        std::memset(chunk, 'x', sizeof chunk);
        unsigned char head[8];
        for (int b = 0; b < 8; ++b)
            head[b] = (unsigned char)((announced >> (8 * b)) & 0xff);
        const long sendUntil = monotonicMs() + 20'000;
        for (bool busy = true; busy && monotonicMs() < sendUntil;) {
            busy = false;
            for (int i = 0; i < count; ++i) {
                if (fds[i] < 0)
                    continue;
                if (!header[i]) {
                    if (::send(fds[i], head, 8, MSG_NOSIGNAL) == 8)
                        header[i] = true;
                    busy = true;
                    continue;
                }
                if (left[i] <= 0)
                    continue;
                busy = true;
                const ssize_t n = ::send(fds[i], chunk, size_t(qMin<qint64>(left[i], sizeof chunk)), MSG_NOSIGNAL);
                if (n > 0)
                    left[i] -= n;
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    left[i] = 0; // closed by the daemon: nothing more goes
            }
            if (busy)
                ::usleep(1000);
        }
        // Every connection now stops part way; the daemon is to close them.
        const long deadline = monotonicMs() + closeWithinMs;
        int open = count;
        bool closed[256] = {};
        while (open > 0 && monotonicMs() < deadline) {
            for (int i = 0; i < count; ++i) {
                if (closed[i])
                    continue;
                char sink[4096];
                const ssize_t n = ::recv(fds[i], sink, sizeof sink, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    closed[i] = true;
                    --open;
                }
            }
            ::usleep(20'000);
        }
        ::_exit(qMin(open, 200));
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class ChannelMemoryEndToEnd : public DaemonEndToEndFixture {
protected:
    ChannelMemoryEndToEnd() : DaemonEndToEndFixture(kProfile, kOwner) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser));
        // The user's own sign-in left the login details.
        ASSERT_EQ(::chown(QFile::encodeName(accounts + "/LoginDetails.plist").constData(), kOwner, kOwner), 0);
        ASSERT_TRUE(handHomeToOwner(false));
        ASSERT_TRUE(startDaemon());
    }
};

TEST_F(ChannelMemoryEndToEnd, FramesLeftPartWayLeaveTheDaemonSmallAndAreClosedWithinSeconds)
{
    const qint64 pid = daemon.process.processId();
    // Announced large, stopped after 15 MiB: a stranger's large frame is
    // never taken at all.
    EXPECT_EQ(probeAsNobody(daemon.port, 64, 16ull << 20, 15ll << 20, 15'000), 0)
        << "connections of announced 16 MiB frames left open";
    // Announced below the stranger's limit and stopped part way: the bytes
    // one uid may have held are capped, and late frames are closed.
    EXPECT_EQ(probeAsNobody(daemon.port, 64, 3ull << 20, (3ll << 20) - 100'000, 15'000), 0)
        << "connections of frames stopped part way left open";
    const qint64 peak = peakKb(pid);
    ASSERT_GT(peak, 0);
    EXPECT_LT(peak, 200 * 1024) << "peak resident size " << peak << " kB";

    // The daemon went on serving and said why it closed them.
    ChannelTestClient client(daemon.port);
    ASSERT_TRUE(client.connected);
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(waitFor([&] {
        trace.open(QIODevice::ReadOnly);
        const QByteArray text = trace.readAll();
        trace.close();
        return text.contains("exceeds the limit of 4194304 bytes") && text.contains("would hold more than")
               && text.contains("was not complete within");
    }, 15'000));
}

// The largest request a registered program of an ordinary user sends: a
// restore set of 100,000 entries, about 9 MB in one frame.
TEST_F(ChannelMemoryEndToEnd, ARestoreSetOfAHundredThousandEntriesIsStillTaken)
{
    QVariantList set;
    set.reserve(100'000);
    for (int i = 0; i < 100'000; ++i)
        set << QVariantMap{{"FileName", QStringLiteral("/docs/folder %1/file number %2.txt").arg(i / 100).arg(i)},
                           {"FileType", "File"},
                           {"fileSize", 1000}};
    const QString target = home + QStringLiteral("/restored");
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_EQ(::chown(QFile::encodeName(target).constData(), kOwner, kOwner), 0);
    const QVariantMap request{{"userName", kUser},
                              {"profileName", kProfile},
                              {"operationType", 2},
                              {"operationDetailedType", 2},
                              {"operationStartType", 0},
                              {"actionType", 0},
                              {"serverType", 0},
                              {"operationData", QVariantMap{{"restoreLocation", target},
                                                            {"restoreSetDictionary", QVariantMap()},
                                                            {"restoreSetSize", set}}}};
    const QByteArray ping = *ClientChannelMessage::encode(
        QVariantMap{{"type", "PingMessage"}, {"data", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}}}});
    const QByteArray restore =
        *ClientChannelMessage::encode(QVariantMap{{"type", "clientCoreOperation"}, {"data", request}});
    ASSERT_GT(restore.size(), 8 << 20);
    ASSERT_LT(quint64(restore.size()), ClientChannelMessage::kMaxBodySize);

    // The child registers as the user's application, waits for the answer,
    // sends the restore and waits for the daemon's progress of it: exit 0,
    // 1 when the connection closed, 2 when nothing came within a minute.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = connectAsNobodyInChild(daemon.port);
        auto sendAll = [fd](const QByteArray &bytes) {
            for (qsizetype off = 0; off < bytes.size();) {
                const ssize_t n = ::send(fd, bytes.constData() + off, size_t(bytes.size() - off), MSG_NOSIGNAL);
                if (n <= 0)
                    ::_exit(1);
                off += n;
            }
        };
        // Waits for a frame body holding needle; the rest are read past.
        auto awaitFrame = [fd](const char *needle) {
            static char body[1 << 20];
            const long deadline = monotonicMs() + 60'000;
            while (monotonicMs() < deadline) {
                unsigned char head[8];
                size_t got = 0;
                while (got < 8) {
                    pollfd p{fd, POLLIN, 0};
                    if (::poll(&p, 1, 1000) <= 0) {
                        if (monotonicMs() >= deadline)
                            ::_exit(2);
                        continue;
                    }
                    const ssize_t n = ::recv(fd, head + got, 8 - got, 0);
                    if (n <= 0)
                        ::_exit(1);
                    got += size_t(n);
                }
                quint64 length = 0;
                for (int b = 7; b >= 0; --b)
                    length = (length << 8) | head[b];
                size_t kept = 0;
                for (quint64 read = 0; read < length;) {
                    const ssize_t n = ::recv(fd, body + kept, size_t(qMin<quint64>(length - read, sizeof body - kept)), 0);
                    if (n <= 0)
                        ::_exit(1);
                    read += quint64(n);
                    kept = qMin(kept + size_t(n), sizeof body - 1);
                }
                body[kept] = 0;
                if (std::strstr(body, needle))
                    return;
            }
            ::_exit(2);
        };
        sendAll(ping);
        awaitFrame("\"type\"");
        sendAll(restore);
        awaitFrame("operationProgress");
        ::_exit(0);
    }
    int status = 0;
    // The parent's event loop is not needed: the daemon is another process.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 1 ? "the daemon closed the connection"
                                                                  : "no progress of the restore");
}

#else

TEST(ChannelMemoryEndToEnd, FramesLeftPartWayLeaveTheDaemonSmallAndAreClosedWithinSeconds)
{
    GTEST_SKIP() << "needs the daemon program and the storage-service stand-in";
}

#endif

} // namespace

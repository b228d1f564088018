// What one local user can make the real daemon hold through its channel,
// and that the others are served all the same: many idle connections of
// one uid (beyond its cap they are closed, and another uid's registration
// is answered meanwhile), a connection that never registers (closed after
// the deadline; a registered one stays, as does a window waiting for its
// user's sign-in), refused frames of 4 MiB values
// (the refusal quotes a short start of the value, and the daemon's memory
// comes back once the sender has gone), and two uids holding unfinished
// frames up to their caps (root, a registered program and a third uid are
// still answered).
#include "DaemonEndToEnd.h"
#include "PeerConnection.h"
#include "channel/ClientChannelMessage.h"

#include "TestRoot.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <vector>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

const QString kProfile = QStringLiteral("nobody");
const QString kUser = QStringLiteral("limits@example.com");
constexpr uid_t kNobody = 65534;

long monotonicMs()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

bool hasUser(const char *name, uid_t uid)
{
    const passwd *pw = ::getpwnam(name);
    return pw && pw->pw_uid == uid;
}

QByteArray frameOf(const QString &type, const QVariant &data)
{
    return *ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}});
}

// The daemon's resident size in kB (VmRSS), 0 when unreadable.
qint64 residentKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// ---- In forked children: system calls only ----------------------------------------

int connectInChild(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0)
        ::_exit(11);
    return fd;
}

bool sendAllInChild(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Whether the daemon has closed fd (what it sent is read past).
bool closedInChild(int fd)
{
    char sink[65536];
    for (;;) {
        const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0)
            continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
}

// Reads one frame's body into body (at most capacity bytes kept); its
// whole length, or -1 when the connection closed or nothing came in time.
long long readFrameInChild(int fd, char *body, size_t capacity, long deadline)
{
    auto readExact = [&](char *into, size_t want, size_t keep) -> bool {
        size_t got = 0;
        while (got < want) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) {
                if (monotonicMs() >= deadline)
                    return false;
                continue;
            }
            static char scratch[65536];
            const size_t room = got < keep ? keep - got : 0;
            char *target = room > 0 ? into + got : scratch;
            const size_t ask = room > 0 ? std::min(room, want - got) : std::min(sizeof scratch, want - got);
            const ssize_t n = ::recv(fd, target, ask, 0);
            if (n <= 0)
                return false;
            got += size_t(n);
        }
        return true;
    };
    unsigned char head[8];
    if (!readExact(reinterpret_cast<char *>(head), 8, 8))
        return -1;
    quint64 length = 0;
    for (int b = 7; b >= 0; --b)
        length = (length << 8) | head[b];
    if (!readExact(body, size_t(length), capacity))
        return -1;
    return (long long)length;
}

// Takes uid and the gid of the same number, no groups; _exit(10) when not.
void becomeInChild(uid_t uid)
{
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid_t(uid)) != 0 || ::setuid(uid) != 0)
        ::_exit(10);
}

int exitCodeOf(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

class ChannelLimitsEndToEnd : public DaemonEndToEndFixture {
protected:
    ChannelLimitsEndToEnd() : DaemonEndToEndFixture(kProfile, kNobody) {}

    void SetUp() override
    {
        DaemonEndToEndFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(stageAccount(kUser));
        ASSERT_EQ(::chown(QFile::encodeName(accounts + "/LoginDetails.plist").constData(), kNobody, kNobody), 0);
        ASSERT_TRUE(handHomeToOwner(false));
        ASSERT_TRUE(startDaemon(daemonEnvironment()));
    }
    virtual QMap<QString, QString> daemonEnvironment() const { return {}; }

    QString trace(const char *name = "DaemonTrace.log") const
    {
        QFile f(root.file(QStringLiteral("/var/log/solvane/") + QLatin1String(name)));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

// 200 idle connections of one uid: the daemon closes those beyond the
// uid's cap at once, and another uid's registration (and root's) is
// answered while they are open.
TEST_F(ChannelLimitsEndToEnd, ManyIdleConnectionsOfOneUidAreCappedAndStopNobodyElse)
{
    if (!hasUser("daemon", 1))
        GTEST_SKIP() << "needs the local user daemon (uid 1)";
    constexpr int kOpened = 200;
    constexpr int kCap = 32;
    int opened[2];
    ASSERT_EQ(::pipe2(opened, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(opened[0]);
        becomeInChild(kNobody);
        std::vector<int> fds;
        for (int i = 0; i < kOpened; ++i)
            fds.push_back(connectInChild(daemon.port));
        (void)!::write(opened[1], "o", 1);
        // How many the daemon closed; those within the cap go only at the
        // registration deadline, long after the others.
        const long deadline = monotonicMs() + 30'000;
        std::vector<bool> closed(fds.size(), false);
        int count = 0;
        while (count < kOpened - kCap && monotonicMs() < deadline) {
            for (size_t i = 0; i < fds.size(); ++i)
                if (!closed[i] && closedInChild(fds[i])) {
                    closed[i] = true;
                    ++count;
                }
            ::usleep(20'000);
        }
        ::_exit(count >= kOpened - kCap ? 0 : 1);
    }
    ::close(opened[1]);
    pollfd p{opened[0], POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30'000), 1) << "the connections were not opened";

    // Another user's program registers and is answered, as is root's.
    PeerConnection other(daemon.port, 1, 1);
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(other.send("PingMessage", QVariantMap{{"profileName", "daemon"}, {"solvaneUserName", ""}}));
    EXPECT_TRUE(waitFor([&] { return other.has("PingMessage"); }, 20'000)) << "another uid's registration went unanswered";
    ChannelTestClient rootClient(daemon.port);
    ASSERT_TRUE(rootClient.connected);
    rootClient.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    EXPECT_TRUE(rootClient.waitForType("PingFromMonitor")) << "root's registration went unanswered";

    EXPECT_EQ(exitCodeOf(holder), 0) << "the connections beyond the uid's cap were left open";
    ::close(opened[0]);
    EXPECT_TRUE(trace().contains("Closing new channel connections of uid 65534"));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// Out of descriptors: with the daemon's limit a hundred above what it
// holds, three uids open their full share of connections; the channel
// leaves the daemon the descriptors its own work needs (a thread that
// finds none ends the program), and once they have gone root's program is
// answered.
TEST_F(ChannelLimitsEndToEnd, ConnectionsThatWouldUseUpTheDescriptorsNeverStopTheDaemon)
{
    if (!hasUser("daemon", 1) || !hasUser("bin", 2))
        GTEST_SKIP() << "needs the local users daemon and bin (uids 1 and 2)";
    const pid_t pid = pid_t(daemon.process.processId());
    const qsizetype held = QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
    ASSERT_GT(held, 0);
    const rlimit low{rlim_t(held + 100), rlim_t(held + 100)};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0);

    // Each child: 32 connections, held a few seconds, then gone.
    auto open = [&](uid_t uid) {
        const pid_t child = ::fork();
        if (child == 0) {
            becomeInChild(uid);
            for (int i = 0; i < 32; ++i)
                connectInChild(daemon.port);
            ::sleep(4);
            ::_exit(0);
        }
        return child;
    };
    const pid_t children[] = {open(kNobody), open(1), open(2)};
    for (const pid_t child : children) {
        ASSERT_GT(child, 0);
        EXPECT_EQ(exitCodeOf(child), 0);
    }

    ChannelTestClient rootClient(daemon.port);
    ASSERT_TRUE(rootClient.connected);
    rootClient.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
    EXPECT_TRUE(waitFor([&] { return rootClient.has("PingFromMonitor"); }, 30'000))
        << "the channel stopped accepting once the descriptors ran out";
    EXPECT_TRUE(trace().contains("descriptors are in use"));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// A connection that never registers nor sends is closed after the
// registration deadline; a registered one of the same uid, as idle, stays,
// and so does one whose window said it waits for its user's sign-in with
// its own profile. The same frame naming another user's profile is refused
// and keeps nothing.
TEST_F(ChannelLimitsEndToEnd, AnIdleConnectionThatNeverRegistersIsClosedAndARegisteredOneStays)
{
    struct Case {
        const char *what;
        QByteArray frame; // sent first, if any
        bool answered;    // the daemon answers it (a registration)
        bool kept;
    };
    const QList<Case> cases = {
        {"idle", QByteArray(), false, false},
        {"registered", frameOf("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}}), true, true},
        {"awaiting its sign-in", frameOf("AwaitingSignIn", QVariantMap{{"profileName", kProfile}}), false, true},
        {"awaiting another's sign-in", frameOf("AwaitingSignIn", QVariantMap{{"profileName", "root"}}), false, false},
    };
    auto child = [&](const Case &c) {
        const pid_t pid = ::fork();
        if (pid != 0)
            return pid;
        becomeInChild(kNobody);
        const int fd = connectInChild(daemon.port);
        static char body[65536];
        if (!c.frame.isEmpty() && !sendAllInChild(fd, c.frame.constData(), size_t(c.frame.size())))
            ::_exit(3);
        if (c.answered && readFrameInChild(fd, body, sizeof body, monotonicMs() + 20'000) < 0)
            ::_exit(3);
        // Exit 0: closed within 40 s (not kept), open after 25 s (kept).
        const long until = monotonicMs() + (c.kept ? 25'000 : 40'000);
        while (monotonicMs() < until) {
            if (closedInChild(fd))
                ::_exit(c.kept ? 1 : 0);
            ::usleep(100'000);
        }
        ::_exit(c.kept ? 0 : 1);
    };
    QList<pid_t> children;
    for (const Case &c : cases) {
        children << child(c);
        ASSERT_GE(children.last(), 0);
    }
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const int code = exitCodeOf(children.at(i));
        EXPECT_EQ(code, 0) << cases.at(i).what << ": "
                           << (code == 3 ? "the frame was not sent or answered"
                                         : cases.at(i).kept ? "the connection was closed" : "the connection stayed open");
    }
    EXPECT_TRUE(trace().contains("it did not register and sent no frame within"));
    EXPECT_TRUE(trace().contains("waits for its user's sign-in (profile nobody); it is kept"));
}

// 300 refused frames, each naming a profile of 4 MiB less a little: the
// refusal quotes at most about 200 characters of it, and once the sender
// has closed (without reading the answers) the daemon is small again.
TEST_F(ChannelLimitsEndToEnd, RefusedFramesOfHugeValuesAreAnsweredShortAndLeaveTheDaemonSmall)
{
    const qint64 pid = daemon.process.processId();
    const qint64 before = residentKb(pid);
    ASSERT_GT(before, 0);
    const QByteArray frame = frameOf("BackupSetChanged", QVariantMap{{"Profile", QString(4 * 1024 * 1024 - 200, 'x')},
                                                                     {"UserName", kUser}});
    ASSERT_LE(quint64(frame.size() - 8), 4ull * 1024 * 1024);
    int answer[2];
    ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
    const pid_t sender = ::fork();
    ASSERT_GE(sender, 0);
    if (sender == 0) {
        ::close(answer[0]);
        becomeInChild(kNobody);
        const int fd = connectInChild(daemon.port);
        // The first refusal is read (its start handed to the test); the
        // other 299 are never read.
        static char body[60'000];
        if (!sendAllInChild(fd, frame.constData(), size_t(frame.size())))
            ::_exit(2);
        const long long length = readFrameInChild(fd, body, sizeof body, monotonicMs() + 30'000);
        if (length < 0)
            ::_exit(3);
        (void)!::write(answer[1], body, size_t(std::min<long long>(length, sizeof body)));
        ::close(answer[1]);
        for (int i = 1; i < 300; ++i)
            if (!sendAllInChild(fd, frame.constData(), size_t(frame.size())))
                ::_exit(4);
        // Long enough for the daemon to have read them all.
        ::sleep(3);
        ::_exit(0);
    }
    ::close(answer[1]);
    QByteArray first;
    for (;;) {
        char buffer[65536];
        const ssize_t n = ::read(answer[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        first.append(buffer, n);
    }
    ::close(answer[0]);
    EXPECT_EQ(exitCodeOf(sender), 0);

    const QVariantMap refusal = QJsonDocument::fromJson(first).toVariant().toMap();
    EXPECT_EQ(refusal.value("type").toString(), "ChannelMessageRefused") << first.left(300).toStdString();
    const QString reason = refusal.value("data").toMap().value("reason").toString();
    EXPECT_TRUE(reason.startsWith("Profile \"xxxx")) << reason.left(300).toStdString();
    EXPECT_LE(reason.count('x'), 210) << "the refusal quoted " << first.size() << " bytes";
    EXPECT_TRUE(reason.contains("cut")) << reason.left(300).toStdString();

    // Polled: the memory comes back after the sender has gone.
    qint64 now = 0;
    EXPECT_TRUE(waitFor([&] { return (now = residentKb(pid)) > 0 && now < before + 150 * 1024; }, 30'000))
        << "resident " << now << " kB, " << before << " kB before";
    EXPECT_FALSE(trace().contains(QString(300, 'x'))) << "a trace line quoted a whole value";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// Two uids hold unfinished frames up to their caps, filling the total;
// root's frame, a registered program's and a third uid's small frame are
// still answered, and the holders (within their share) stay.
TEST_F(ChannelLimitsEndToEnd, TwoUidsHoldingUnfinishedFramesStarveNoOtherConnection)
{
    if (!hasUser("daemon", 1) || !hasUser("bin", 2) || !hasUser("sys", 3))
        GTEST_SKIP() << "needs the local users daemon, bin and sys (uids 1 to 3)";
    // The registered program, before the holders come.
    PeerConnection program(daemon.port);
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}}));
    ASSERT_TRUE(waitFor([&] { return program.has("PingMessage"); }, 15'000));

    // Each holder: 8 connections each holding 4 MiB of a frame of
    // 4 MiB + 8, its uid's cap of 32 MiB; it says when they are held,
    // then whether they still are when asked, and ends at end of input.
    struct Holder {
        pid_t pid = -1;
        int control = -1;
        int report = -1;
    };
    auto hold = [&](uid_t uid) {
        int control[2], report[2];
        Holder h;
        if (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0)
            return h;
        h.pid = ::fork();
        if (h.pid == 0) {
            ::close(control[1]);
            ::close(report[0]);
            becomeInChild(uid);
            static char body[4 * 1024 * 1024];
            std::memset(body, 'h', sizeof body);
            unsigned char head[8] = {};
            const quint64 announced = 4ull * 1024 * 1024;
            for (int b = 0; b < 8; ++b)
                head[b] = (unsigned char)((announced >> (8 * b)) & 0xff);
            int fds[8];
            for (int &fd : fds) {
                fd = connectInChild(daemon.port);
                if (!sendAllInChild(fd, reinterpret_cast<char *>(head), 8)
                    || !sendAllInChild(fd, body, size_t(announced) - 8))
                    ::_exit(2);
            }
            (void)!::write(report[1], "h", 1);
            char ask = 0;
            if (::read(control[0], &ask, 1) != 1)
                ::_exit(3);
            char open = 0;
            for (int fd : fds)
                open += closedInChild(fd) ? 0 : 1;
            (void)!::write(report[1], &open, 1);
            while (::read(control[0], &ask, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(control[0]);
        ::close(report[1]);
        h.control = control[1];
        h.report = report[0];
        return h;
    };
    auto readByte = [](int fd, int timeoutMs) -> int {
        pollfd p{fd, POLLIN, 0};
        char c = 0;
        if (::poll(&p, 1, timeoutMs) != 1 || ::read(fd, &c, 1) != 1)
            return -1;
        return c;
    };
    Holder first = hold(1);
    Holder second = hold(2);
    ASSERT_GT(first.pid, 0);
    ASSERT_GT(second.pid, 0);
    const bool held = readByte(first.report, 30'000) == 'h' && readByte(second.report, 30'000) == 'h';
    // The daemon takes in what the kernel still holds for them.
    waitFor([] { return false; }, 500);

    if (held) {
        // Root's and the registered program's frames are answered.
        ChannelTestClient rootClient(daemon.port);
        EXPECT_TRUE(rootClient.connected);
        rootClient.send("PingFromMonitor", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        const qsizetype mark = program.frames.size();
        program.send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        EXPECT_TRUE(waitFor([&] { return rootClient.has("PingFromMonitor"); }, 8'000)) << "root's frame went unanswered";
        EXPECT_TRUE(waitFor([&] { return program.has("PingMessage", mark); }, 8'000))
            << "the registered program's frame went unanswered";

        // The holders, within their share, were not cut for those.
        (void)!::write(first.control, "?", 1);
        (void)!::write(second.control, "?", 1);
        EXPECT_EQ(readByte(first.report, 10'000), 8) << "uid 1's frames were dropped";
        EXPECT_EQ(readByte(second.report, 10'000), 8) << "uid 2's frames were dropped";

        // A third uid's small frame gets its share of the full total.
        PeerConnection third(daemon.port, 3, 3);
        ASSERT_TRUE(third.started());
        ASSERT_TRUE(third.send("PingMessage", QVariantMap{{"profileName", "sys"}, {"solvaneUserName", ""}}));
        EXPECT_TRUE(waitFor([&] { return third.has("PingMessage"); }, 8'000)) << "the third uid's frame went unanswered";
    }
    // Each holder's end of input may be held by the other child too: both
    // are closed before either is waited for.
    for (const Holder &h : {first, second})
        ::close(h.control);
    for (const Holder &h : {first, second}) {
        ::close(h.report);
        exitCodeOf(h.pid);
    }
    ASSERT_TRUE(held) << "the holders could not hold their frames";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The daemon's minute passes in 5 s.
class RefusalFloodEndToEnd : public ChannelLimitsEndToEnd {
protected:
    QMap<QString, QString> daemonEnvironment() const override { return {{"SOLVANE_TIME_SCALE", "12"}}; }
};

// One uid sends 1,500 frames that are refused, in a burst: each is still
// answered, but the trace takes the first few one by one and then a count,
// so its start-up lines are still there (on both generations of the trace
// a burst used to leave nothing but refusals).
TEST_F(RefusalFloodEndToEnd, ABurstOfRefusalsIsCountedAndTheTraceKeepsItsOtherLines)
{
    ASSERT_TRUE(waitFor([&] { return !trace().isEmpty(); }, 10000));
    const QString firstLine = trace().section(u'\n', 0, 0);
    ASSERT_FALSE(firstLine.isEmpty());
    constexpr int kFrames = 1500;
    PeerConnection nobody(daemon.port, kNobody, kNobody);
    ASSERT_TRUE(nobody.started());
    // Another's profile, named at length, as a flood would.
    const QVariantMap data{{"Profile", QStringLiteral("someone-else-") + QString(150, u'p')}, {"UserName", kUser}};
    for (int i = 0; i < kFrames; ++i)
        ASSERT_TRUE(nobody.send("BackupSetChanged", data));
    const auto answered = [&] {
        nobody.pump();
        int n = 0;
        for (const QVariantMap &f : std::as_const(nobody.frames))
            n += f.value("type").toString() == "ChannelMessageRefused";
        return n;
    };
    EXPECT_TRUE(waitFor([&] { return answered() == kFrames; }, 60000)) << answered() << " refusals answered";

    const QString one = QStringLiteral("Refused channel message BackupSetChanged from uid 65534");
    static const QRegularExpression countLine(QStringLiteral("Refused (\\d+) more channel messages from uid 65534"));
    const auto counted = [&] {
        qint64 sum = 0;
        const QString both = trace("DaemonTrace.log.1") + trace();
        for (auto it = countLine.globalMatch(both); it.hasNext();)
            sum += it.next().captured(1).toLongLong();
        return std::make_pair(qint64(both.count(one)), sum);
    };
    // Every refusal is either traced or counted, once the minute is over.
    EXPECT_TRUE(waitFor([&] { const auto [traced, sum] = counted(); return traced + sum == kFrames; }, 60000))
        << counted().first << " traced, " << counted().second << " counted";
    const auto [traced, sum] = counted();
    EXPECT_GE(traced, 1);
    EXPECT_LE(traced, 3 * 20) << "refusals were traced one by one past the first few a minute";
    EXPECT_GT(sum, 0);
    EXPECT_TRUE(trace().contains(firstLine)) << "the burst pushed the trace's start-up lines out";
    EXPECT_FALSE(QFileInfo::exists(root.file("/var/log/solvane/DaemonTrace.log.1"))) << "the burst rotated the trace";
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

#endif

} // namespace

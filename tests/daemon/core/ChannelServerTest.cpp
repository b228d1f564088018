// The daemon's local channel in process: the listener and its port file,
// the frame reader over real loopback sockets, the dispatcher's table and
// peer check, the peer's uid from the kernel's socket table (with clients
// in child processes running as uid 65534), and the registrations.
#include "core/DaemonComposition.h"
#include "core/ChannelDispatcher.h"
#include "core/ChannelServer.h"
#include "core/ClientRegistration.h"
#include "channel/ClientChannelMessage.h"
#include "foundation/UserDS.h"

#include "platform/PeerCredentials.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include "ChannelTestSupport.h"
#include "TestRoot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <netinet/in.h>
#include <sched.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Decoder = ClientChannelMessage::Decoder;
using Client = ChannelTestClient;

constexpr uid_t kNobody = 65534;


// Lets the event loop run for a while (to show that nothing happens).
void settle(int ms = 150)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QVariantMap message(const QString &type, const QVariant &data = QVariant(QStringLiteral("")))
{
    return QVariantMap{{QStringLiteral("type"), type}, {QStringLiteral("data"), data}};
}

QByteArray frame(const QString &type, const QVariant &data = QVariant(QStringLiteral("")))
{
    return *ClientChannelMessage::encode(message(type, data));
}

// A "clientCoreOperation" frame that carries value through the dispatcher's
// decoding, which takes only a request (an object), and the value it
// carried.
QByteArray carrierFrame(const QVariant &value)
{
    return frame(QStringLiteral("clientCoreOperation"), QVariantMap{{"operationData", QVariantMap{{"carried", value}}}});
}

QVariant carriedBy(const ChannelFrame &f)
{
    return f.data.toMap().value(QStringLiteral("operationData")).toMap().value(QStringLiteral("carried"));
}

QByteArray rawFrame(const QByteArray &body)
{
    return ClientChannelMessage::lengthHeader(quint64(body.size())) + body;
}

QVariantMap names(const QString &profile, const QString &user)
{
    return QVariantMap{{QStringLiteral("profileName"), profile}, {QStringLiteral("solvaneUserName"), user}};
}

QString nameOfUid(uid_t uid)
{
    const passwd *pw = getpwuid(uid);
    return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
}

QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}


// A child process that becomes uid 65534, connects to 127.0.0.1:port,
// writes its bytes and waits for a reply containing `expect` (exit 0), or
// when there is nothing to expect, for the daemon to close (exit 0). The
// child makes only system calls, on buffers prepared before the fork.
class NobodyClient {
public:
    NobodyClient(quint16 port, const QByteArray &send, const QByteArray &expect, int timeoutMs = 10000)
    {
        mPid = ::fork();
        if (mPid == 0)
            run(port, send, expect, timeoutMs);
    }
    ~NobodyClient()
    {
        if (mPid > 0 && !mDone) {
            ::kill(mPid, SIGKILL);
            ::waitpid(mPid, nullptr, 0);
        }
    }
    bool started() const { return mPid > 0; }
    // The exit status, or -1 when the child did not end in time.
    int wait(int timeoutMs = 15000)
    {
        waitFor(
            [&] {
                int status = 0;
                if (::waitpid(mPid, &status, WNOHANG) == mPid) {
                    mDone = true;
                    mStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 100;
                }
                return mDone;
            },
            timeoutMs);
        return mDone ? mStatus : -1;
    }

private:
    [[noreturn]] static void run(quint16 port, const QByteArray &send, const QByteArray &expect, int timeoutMs)
    {
        const int fd = connectAsNobodyInChild(port);
        qsizetype written = 0;
        while (written < send.size()) {
            const ssize_t n = ::write(fd, send.constData() + written, size_t(send.size() - written));
            if (n <= 0)
                ::_exit(12);
            written += n;
        }
        static char buffer[1 << 16];
        size_t got = 0;
        for (int waited = 0; waited < timeoutMs; waited += 50) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
            if (n <= 0)
                ::_exit(expect.isEmpty() ? 0 : 13); // closed by the daemon
            got += size_t(n);
            if (!expect.isEmpty() && ::memmem(buffer, got, expect.constData(), size_t(expect.size())))
                ::_exit(0);
            if (got == sizeof buffer)
                got = 0;
        }
        ::_exit(14);
    }

    pid_t mPid = -1;
    bool mDone = false;
    int mStatus = -1;
};

class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
        mHadConsole = qEnvironmentVariableIsSet("SOLVANE_CONSOLE_USER");
        mConsole = qgetenv("SOLVANE_CONSOLE_USER");
        qputenv("SOLVANE_CONSOLE_USER", "chanconsole");
        root.makeDir("/var/log/solvane");
        server = std::make_unique<ChannelServer>(DaemonComposition::processContext(), nullptr);
        ASSERT_TRUE(server->initializeTCPServer());
        ASSERT_NE(server->port(), 0);
    }

    void TearDown() override
    {
        server.reset();
        QCoreApplication::processEvents();
        SettingsKeyTable::reset();
        if (mHadConsole)
            qputenv("SOLVANE_CONSOLE_USER", mConsole);
        else
            qunsetenv("SOLVANE_CONSOLE_USER");
    }

    QString trace() const { return readAll(root.file("/var/log/solvane/DaemonTrace.log")); }

    // The daemon's side of a client's connection.
    QTcpSocket *daemonSide(const Client &client) const
    {
        QTcpSocket *found = nullptr;
        waitFor([&] {
            for (QTcpSocket *s : server->connectedSockets())
                if (s->peerPort() == client.socket.localPort())
                    found = s;
            return found != nullptr;
        });
        return found;
    }

    // Records the frames that reach the dispatcher as "clientCoreOperation".
    QList<QVariant> &recordCoreOperations()
    {
        server->dispatcher()->setAction(ChannelMessageType::clientCoreOperation,
                                        [this](const ChannelFrame &f) { recorded << carriedBy(f); });
        return recorded;
    }

    TestRoot root;
    std::unique_ptr<ChannelServer> server;
    QList<QVariant> recorded;
    bool mHadConsole = false;
    QByteArray mConsole;
};

// ---- Listener and port file ----------------------------------------------------------

TEST_F(ChannelTest, PortFileIsWrittenAfterListeningAndReadableByAllWritableByOwner)
{
    const QString path = root.file("/run/solvane/daemon-port.plist");
    EXPECT_EQ(ChannelServer::portFilePath(), path);
    const QVariantMap plist = PropertyList::readDictionary(path);
    EXPECT_EQ(plist.value("port").toInt(), int(server->port()));
    EXPECT_EQ(plist.size(), 1);
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // The listener answers on the loopback interface only, and an
    // in-process client is seen as the process's own uid.
    Client client(server->port());
    ASSERT_TRUE(client.connected);
    QTcpSocket *side = daemonSide(client);
    ASSERT_NE(side, nullptr);
    EXPECT_EQ(side->localAddress(), QHostAddress(QHostAddress::LocalHost));
    const ChannelPeer peer = ChannelDispatcher::peerOf(side);
    ASSERT_TRUE(peer.uid.has_value());
    EXPECT_EQ(*peer.uid, ::geteuid());

    // In a folder that others may write into, no port file is published:
    // a client could not trust it.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::chmod(QFile::encodeName(root.file("/run/solvane")).constData(), 0777), 0);
    ChannelServer second(DaemonComposition::processContext(), nullptr);
    EXPECT_TRUE(second.initializeTCPServer());
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(trace().contains("Could not write the port file"));
}

// A listener that cannot listen leaves no earlier run's port in the file:
// it names port 0 until a later try listens. In a network namespace of
// this thread whose one port for port-0 listens is taken, listening fails
// until that port is free again.
TEST_F(ChannelTest, AListenerThatCannotListenPublishesPortZeroUntilItCan)
{
    const QString path = ChannelServer::portFilePath();
    ASSERT_NE(PropertyList::readDictionary(path).value("port").toInt(), 0);
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(home, 0);
    if (::unshare(CLONE_NEWNET) != 0) {
        ::close(home);
        GTEST_SKIP() << "no network namespace for this test: " << std::strerror(errno);
    }
    struct Back {
        int fd;
        ~Back()
        {
            EXPECT_EQ(::setns(fd, CLONE_NEWNET), 0);
            ::close(fd);
        }
    } back{home};
    {
        QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
        ASSERT_TRUE(range.open(QIODevice::WriteOnly));
        ASSERT_GT(range.write("40000 40000"), 0);
    }
    const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(taken, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(40000);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(taken, 1), 0);

    ChannelServer second(DaemonComposition::processContext(), nullptr);
    EXPECT_FALSE(second.initializeTCPServer());
    QVariantMap plist = PropertyList::readDictionary(path);
    EXPECT_EQ(plist, QVariantMap({{"port", 0}})) << "the earlier port is not left for clients";
    EXPECT_TRUE(trace().contains("Unable to listen on the local channel"));

    // The server starts over by itself and then publishes where it listens.
    ::close(taken);
    ASSERT_TRUE(waitFor([&] { return second.port() != 0; }, 30000));
    EXPECT_EQ(second.port(), 40000);
    plist = PropertyList::readDictionary(path);
    EXPECT_EQ(plist.value("port").toInt(), 40000);
}

// ---- Frames ------------------------------------------------------------------------

TEST_F(ChannelTest, FramesReachTheDispatcherWholeOnceAndInOrder)
{
    QList<QVariant> &seen = recordCoreOperations();
    Client client(server->port());
    ASSERT_TRUE(client.connected);

    // Two frames in one segment.
    client.write(carrierFrame(1) + carrierFrame(2));
    ASSERT_TRUE(waitFor([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, QList<QVariant>({1, 2}));

    // One frame in four pieces, the first ending inside the length.
    const QByteArray third = carrierFrame(QVariantMap{{"n", 3}});
    const QList<QByteArray> pieces = {third.left(3), third.mid(3, 5), third.mid(8, third.size() - 9), third.right(1)};
    for (qsizetype i = 0; i + 1 < pieces.size(); ++i) {
        client.write(pieces.at(i));
        settle(80);
        EXPECT_EQ(seen.size(), 2) << "dispatched before piece " << i + 2 << " arrived";
    }
    client.write(pieces.last());
    ASSERT_TRUE(waitFor([&] { return seen.size() == 3; }));
    EXPECT_EQ(seen.last().toMap().value("n").toInt(), 3);
    settle(80);
    EXPECT_EQ(seen.size(), 3);
}

TEST_F(ChannelTest, ABurstOnOneConnectionDoesNotHoldBackAnotherConnectionsFrame)
{
    QList<QVariant> &seen = recordCoreOperations();
    Client burst(server->port());
    Client other(server->port());
    ASSERT_TRUE(burst.connected);
    ASSERT_TRUE(other.connected);
    ASSERT_NE(daemonSide(other), nullptr);

    // The other client's frame is sent while the first frame of the burst
    // is being served, so that it is waiting while the rest are.
    constexpr int kBurst = 500;
    bool sent = false;
    server->dispatcher()->setAction(ChannelMessageType::clientCoreOperation, [&](const ChannelFrame &f) {
        seen << carriedBy(f);
        if (!sent) {
            sent = true;
            other.write(carrierFrame(QStringLiteral("other")));
        }
    });
    QByteArray bytes;
    for (int i = 0; i < kBurst; ++i)
        bytes += carrierFrame(i);
    burst.write(bytes);
    ASSERT_TRUE(waitFor([&] { return seen.size() == kBurst + 1; }));
    const qsizetype at = seen.indexOf(QVariant(QStringLiteral("other")));
    ASSERT_GE(at, 0);
    EXPECT_LT(at, kBurst / 4) << "served only after most of the burst";
    // The burst itself still arrives whole and in order.
    QList<QVariant> own = seen;
    own.removeAt(at);
    for (int i = 0; i < kBurst; ++i)
        ASSERT_EQ(own.at(i).toInt(), i);
}

TEST_F(ChannelTest, ABrokenFrameClosesOnlyItsOwnConnection)
{
    struct Case {
        const char *name;
        QByteArray bad;
        const char *traced;
    };
    const QByteArray oversize = ClientChannelMessage::lengthHeader(ClientChannelMessage::kMaxBodySize + 1);
    const QList<Case> cases = {
        // A body that is no JSON is dropped without a line.
        {"broken JSON", rawFrame("{\"type\": \"PingMessage\", \"data\": "), nullptr},
        {"zero length", ClientChannelMessage::lengthHeader(0) + carrierFrame(9), "zero length"},
        {"oversize length", oversize + QByteArray(64, 'x'), "exceeds the limit"},
        {"array body", rawFrame("[1, 2]"), "not a JSON object"},
        {"type not a text", rawFrame("{\"type\": 5, \"data\": \"\"}"), "no text \"type\""},
    };
    QList<QVariant> &seen = recordCoreOperations();
    Client bystander(server->port());
    ASSERT_TRUE(bystander.connected);
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Client victim(server->port());
        ASSERT_TRUE(victim.connected);
        // The good frame before the bad one in the same write is served.
        const QString closing = QStringLiteral("Closing the channel connection from port %1").arg(victim.socket.localPort());
        victim.write(carrierFrame(++n) + c.bad);
        ASSERT_TRUE(victim.waitForClose());
        EXPECT_EQ(seen.last().toInt(), n);
        if (c.traced)
            EXPECT_TRUE(trace().contains(QLatin1String(c.traced))) << qPrintable(trace().right(400));
        else
            EXPECT_FALSE(trace().contains(closing)) << qPrintable(trace().right(400));

        bystander.write(carrierFrame(++n));
        ASSERT_TRUE(waitFor([&] { return !seen.isEmpty() && seen.last().toInt() == n; }));
        EXPECT_EQ(bystander.socket.state(), QAbstractSocket::ConnectedState);
    }
    // Nothing of the bad frames was dispatched.
    EXPECT_EQ(seen.size(), n);
}

// ---- Registration over the channel ---------------------------------------------------

TEST_F(ChannelTest, MonitorAndApplicationRegistrationsAreAnswered)
{
    UserDS *ds = UserDS::userDsObject();
    Client monitor(server->port());
    Client app(server->port());
    ASSERT_TRUE(monitor.connected && app.connected);

    monitor.write(frame("PingFromMonitor", names("chanprof", "chan@example.com")));
    ASSERT_TRUE(monitor.waitForType("ResetProfileUser"));
    EXPECT_EQ(monitor.first("ResetProfileUser").value("data").toMap().value("chanprof").toString(), "chan@example.com");
    EXPECT_EQ(ds->MonitorSocketOnProfile("chanprof"), daemonSide(monitor));
    monitor.frames.clear();

    app.write(frame("PingMessage", names("chanprof", "chan@example.com")));
    ASSERT_TRUE(app.waitForType("RemoteManage"));
    EXPECT_EQ(app.first("RemoteManage").value("data").toMap(),
              QVariantMap({{"ChannelType", "UpdateLockDetails"},
                           {"profile", "chanprof"},
                           {"UserName", "chan@example.com"},
                           {"tabType", "AllTabs"}}));
    EXPECT_EQ(ds->socketOnProfile("chanprof"), daemonSide(app));

    // The monitor hears of the application first, then gets the map.
    ASSERT_TRUE(monitor.waitForType("ResetProfileUser"));
    const qsizetype ping = monitor.indexOf("PingMessage");
    ASSERT_GE(ping, 0);
    EXPECT_EQ(monitor.frames.at(ping).value("data").toString(), "");
    EXPECT_GT(monitor.indexOf("ResetProfileUser"), ping);
    // Nothing runs: no scheduled-run status.
    EXPECT_FALSE(monitor.has("ScheduledBackupStatus"));

    // Logout forgets the application's socket, not the profile's account.
    app.write(frame("Logout", names("chanprof", "chan@example.com")));
    ASSERT_TRUE(waitFor([&] { return ds->socketOnProfile("chanprof") == nullptr; }));
    EXPECT_EQ(ds->userLoggedInProfile("chanprof"), "chan@example.com");
    // Written at once, not with a later line.
    EXPECT_TRUE(trace().contains("Logout Received User : chan@example.com Profile : chanprof")) << trace().right(2000).toStdString();
}

// Several local users are served at once: a monitor hears only of its own
// profile's account, and the lock-details request of a registration reaches
// that profile's application only, even where another local user signed in
// with the same account.
TEST_F(ChannelTest, RegistrationNoticesNameOnlyTheReceivingProfile)
{
    Client firstMonitor(server->port());
    Client secondMonitor(server->port());
    Client firstApp(server->port());
    Client secondApp(server->port());
    ASSERT_TRUE(firstMonitor.connected && secondMonitor.connected && firstApp.connected && secondApp.connected);

    secondApp.write(frame("PingMessage", names("otherprof", "shared@example.com")));
    ASSERT_TRUE(secondApp.waitForType("RemoteManage"));
    secondMonitor.write(frame("PingFromMonitor", names("otherprof", "shared@example.com")));
    ASSERT_TRUE(secondMonitor.waitForType("ResetProfileUser"));
    secondApp.frames.clear();
    secondMonitor.frames.clear();

    firstMonitor.write(frame("PingFromMonitor", names("chanprof", "shared@example.com")));
    firstApp.write(frame("PingMessage", names("chanprof", "shared@example.com")));
    ASSERT_TRUE(firstApp.waitForType("RemoteManage"));
    EXPECT_EQ(firstApp.first("RemoteManage").value("data").toMap().value("profile").toString(), "chanprof");
    // The registrations are answered, each monitor with its own entry only.
    ASSERT_TRUE(waitFor([&] { return firstMonitor.frames.size() >= 3 && secondMonitor.has("ResetProfileUser"); }));
    for (Client *monitor : {&firstMonitor, &secondMonitor}) {
        for (const QVariantMap &f : std::as_const(monitor->frames)) {
            if (f.value("type") != "ResetProfileUser")
                continue;
            const QVariantMap entries = f.value("data").toMap();
            EXPECT_EQ(entries.size(), 1);
            EXPECT_EQ(entries.firstKey(), monitor == &firstMonitor ? "chanprof" : "otherprof");
        }
    }
    // The other local user's application heard nothing of this registration.
    EXPECT_FALSE(waitFor([&] { return secondApp.has("RemoteManage"); }, 1000));
}

// Account names are e-mail addresses: a registration from a user's own
// program naming "a+b@example.com" or "o'neil@example.com" passes the peer
// check and registers; one naming "/" or a line break is refused.
TEST_F(ChannelTest, RegistrationsTakeEMailAddressesAndRefuseNamesThatBreakPaths)
{
    const QString nobody = nameOfUid(kNobody);
    ASSERT_FALSE(nobody.isEmpty());
    UserDS *ds = UserDS::userDsObject();
    root.makeDir("/home/" + nobody);

    const QByteArray refused = frame("PingMessage", names(nobody, "a/b@example.com"))
                               + frame("PingMessage", names(nobody, "c\nd@example.com"));
    for (const QString account : {QStringLiteral("a+b@example.com"), QStringLiteral("o'neil@example.com")}) {
        SCOPED_TRACE(account.toStdString());
        // The account counts as the profile's own through its login details.
        ASSERT_FALSE(writeOwnLoginDetails(root.path(), nobody, account, kNobody).isEmpty());
        NobodyClient child(server->port(), refused + frame("PingMessage", names(nobody, account)),
                           "\"UserName\":\"" + account.toUtf8() + "\"");
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.wait(), 0);
        EXPECT_EQ(ds->userLoggedInProfile(nobody), account);
    }
    const QString log = trace();
    EXPECT_EQ(log.count("Refused channel message PingMessage from uid 65534"), 4);
    EXPECT_TRUE(log.contains("\"a/b@example.com\" is not a usable account name"));
    EXPECT_TRUE(log.contains("d@example.com\" is not a usable account name"));
    EXPECT_FALSE(log.contains("\"a+b@example.com\" is not"));
}

// ---- The peer check ------------------------------------------------------------------

TEST_F(ChannelTest, ARegistrationNamingAnotherUsersProfileIsRefusedAndTheConnectionStaysOpen)
{
    const QString nobody = nameOfUid(kNobody);
    ASSERT_FALSE(nobody.isEmpty());
    UserDS *ds = UserDS::userDsObject();
    root.makeDir("/home/" + nobody);
    ASSERT_FALSE(writeOwnLoginDetails(root.path(), nobody, "nobody@example.com", kNobody).isEmpty());

    // The child first poses as another profile, then registers as itself
    // on the same connection and waits for the answer to that.
    const QByteArray bytes = frame("PingMessage", names("chanvictim", "victim@example.com"))
                             + frame("PingMessage", names(nobody, "nobody@example.com"));
    NobodyClient child(server->port(), bytes, "\"UserName\":\"nobody@example.com\"");
    ASSERT_TRUE(child.started());
    EXPECT_EQ(child.wait(), 0);

    EXPECT_EQ(ds->socketOnProfile("chanvictim"), nullptr);
    EXPECT_TRUE(ds->userLoggedInProfile("chanvictim").isNull());
    EXPECT_EQ(ds->userLoggedInProfile(nobody), "nobody@example.com");
    EXPECT_TRUE(trace().contains("Refused channel message PingMessage from uid 65534"));

    // The registration gave the profile its application folder.
    struct stat st;
    const QString folder = root.file("/home/" + nobody + "/.local/share/Solvane");
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(ChannelPeerCheck, WhatAPeerMayName)
{
    TestRoot root;
    Program::setKind(ProgramKind::Daemon);
    ChannelDispatcher dispatcher(DaemonComposition::processContext());
    const ChannelPeer rootPeer = ChannelDispatcher::peerForUid(0);
    const ChannelPeer alice{1234, QStringLiteral("chkalice")};
    const ChannelPeer unknown;
    ChannelPeer daemonItself;
    daemonItself.isDaemon = true;
    // chkalice's own login details hold this account; announcing one
    // proves nothing.
    root.makeDir("/var/log/solvane");
    ASSERT_FALSE(writeOwnLoginDetails(root.path(), "chkalice", "alice@example.com", 1234).isEmpty());
    dispatcher.registration()->autoLogin(*AutoLoginMessage::fromData(names("chkalice", "announced@example.com")));
    // Login details that do not make an account chkalice's: another uid's
    // file, a link to another profile's file, a file naming someone else.
    ASSERT_FALSE(writeOwnLoginDetails(root.path(), "chkalice", "foreign@example.com", 4321).isEmpty());
    const QString bobs = writeOwnLoginDetails(root.path(), "chkbob", "bob@example.com", 1234);
    ASSERT_FALSE(bobs.isEmpty());
    const QString linked = writeOwnLoginDetails(root.path(), "chkbob", "linked@example.com", 1234);
    ASSERT_FALSE(linked.isEmpty());
    root.makeDir("/home/chkalice/.local/share/Solvane/Accounts/linked@example.com");
    ASSERT_TRUE(QFile::link(linked, root.file("/home/chkalice/.local/share/Solvane/Accounts/linked@example.com/LoginDetails.plist")));
    ASSERT_TRUE(QFile::link(root.file("/home/chkbob/.local/share/Solvane/Accounts/bob@example.com"),
                            root.file("/home/chkalice/.local/share/Solvane/Accounts/bob@example.com")));
    ASSERT_FALSE(writeOwnLoginDetails(root.path(), "chkalice", "other@example.com", 1234,
                                      {{"Username", "alice@example.com"}})
                     .isEmpty());

    struct Case {
        const char *what;
        ChannelPeer peer;
        ChannelMessageType type;
        QVariant data;
        bool accepted;
    };
    const QVariantMap core{{"userName", "alice@example.com"}, {"profileName", "chkalice"}};
    const QList<Case> cases = {
        {"own registration", alice, ChannelMessageType::PingMessage, names("chkalice", "alice@example.com"), true},
        {"another profile", alice, ChannelMessageType::PingMessage, names("chkbob", "alice@example.com"), false},
        {"no profile", alice, ChannelMessageType::PingFromMonitor, QVariantMap{{"solvaneUserName", "a"}}, false},
        {"data not an object", alice, ChannelMessageType::NormalLogin, QString(""), false},
        {"profile not a text", alice, ChannelMessageType::AutoLogin, QVariantMap{{"profileName", 7}}, false},
        {"unsafe account name", alice, ChannelMessageType::NormalLogin, names("chkalice", "../x"), false},
        {"root names anyone", rootPeer, ChannelMessageType::PingMessage, names("chkbob", "bob@example.com"), true},
        {"unknown peer", unknown, ChannelMessageType::PingMessage, names("chkalice", "alice@example.com"), false},
        {"unknown peer naming nothing", unknown, ChannelMessageType::SetResumeState, QString(""), true},
        {"own request", alice, ChannelMessageType::clientCoreOperation, core, true},
        // The name forms the path of the login details, letter case and all.
        {"own account in other case", alice, ChannelMessageType::CalculateSize,
         QVariantMap{{"solvaneUserName", "Alice@Example.com"}}, false},
        {"registration naming no account", alice, ChannelMessageType::PingMessage, names("chkalice", ""), true},
        {"registration of an account announced before", alice, ChannelMessageType::AutoLogin,
         names("chkalice", "announced@example.com"), false},
        {"registration of another user's account", alice, ChannelMessageType::PingMessage,
         names("chkalice", "bob@example.com"), false},
        {"login details of another uid", alice, ChannelMessageType::clientCoreOperation,
         QVariantMap{{"userName", "foreign@example.com"}, {"profileName", "chkalice"}}, false},
        {"login details through a file link", alice, ChannelMessageType::NormalLogin,
         names("chkalice", "linked@example.com"), false},
        {"login details through a folder link", alice, ChannelMessageType::clientCoreOperation,
         QVariantMap{{"userName", "bob@example.com"}, {"profileName", "chkalice"}}, false},
        {"login details naming another account", alice, ChannelMessageType::PingFromMonitor,
         names("chkalice", "other@example.com"), false},
        {"another account", alice, ChannelMessageType::MachineDelete, QVariantMap{{"solvaneUserName", "bob@example.com"}},
         false},
        {"another account in own profile", alice, ChannelMessageType::Logout, names("chkalice", "bob@example.com"),
         false},
        {"another profile in a request", alice, ChannelMessageType::Enumeration,
         QVariantMap{{"Profile", "chkbob"}, {"UserName", "alice@example.com"}}, false},
        {"alerts without a profile", alice, ChannelMessageType::RegisterAlerts, QVariantMap{{"Data", QVariantList()}},
         false},
        // A window waiting for its sign-in names its own profile, and only it.
        {"awaiting its own sign-in", alice, ChannelMessageType::AwaitingSignIn, QVariantMap{{"profileName", "chkalice"}},
         true},
        {"awaiting another profile's sign-in", alice, ChannelMessageType::AwaitingSignIn,
         QVariantMap{{"profileName", "chkbob"}}, false},
        {"awaiting a sign-in without a profile", alice, ChannelMessageType::AwaitingSignIn, QVariantMap(), false},
        {"device info of another account", alice, ChannelMessageType::SaveRootDeviceInfo,
         QVariantMap{{"DeviceInfo", QVariantMap{{"bob@example.com", QVariantMap()}}}}, false},
        {"device info of its own account", alice, ChannelMessageType::SaveRootDeviceInfo,
         QVariantMap{{"DeviceInfo", QVariantMap{{"alice@example.com", QVariantMap()}}}}, true},
        {"internal type from a user", alice, ChannelMessageType::SetPermisson, QString(""), false},
        {"internal type from root", rootPeer, ChannelMessageType::FireBackupTimer, QVariantMap(), true},
        {"internal type from the daemon itself", daemonItself, ChannelMessageType::ResetBackupStatus,
         QVariantMap{{"Profile", "chkbob"}, {"UserName", "bob@example.com"}}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString reason = dispatcher.refusalReason(int(c.type), c.data, c.peer);
        EXPECT_EQ(reason.isNull(), c.accepted) << qPrintable(reason);
    }
}

TEST(ChannelPeerCheck, AChangeOfTheLoginDetailsCountsAtOnce)
{
    // The same peer, as one connection keeps it, asks twice; between the
    // two the user's login details come to name another account. The new
    // file has the old one's size and time stamps, so that nothing short
    // of reading it tells the change.
    TestRoot root;
    Program::setKind(ProgramKind::Daemon);
    root.makeDir("/var/log/solvane");
    ChannelDispatcher dispatcher(DaemonComposition::processContext());
    ChannelPeer alice{1234, QStringLiteral("chkalice")};
    alice.home = root.file("/home/chkalice");
    const QString path = writeOwnLoginDetails(root.path(), "chkalice", "alice@example.com", 1234);
    ASSERT_FALSE(path.isEmpty());
    const QVariantMap request{{"userName", "alice@example.com"}, {"profileName", "chkalice"}};
    const int type = int(ChannelMessageType::clientCoreOperation);
    EXPECT_TRUE(dispatcher.refusalReason(type, request, alice).isNull());

    struct stat before;
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    ASSERT_TRUE(text.contains("alice@example.com"));
    text.replace("alice@example.com", "other@example.com");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)); // rewritten in place: the same file
    ASSERT_EQ(file.write(text), qint64(before.st_size));
    file.close();
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);

    EXPECT_FALSE(dispatcher.refusalReason(type, request, alice).isNull()) << "a stale owner was kept";
}

// ---- Peer credentials ----------------------------------------------------------------

TEST(PeerCredentials, FindsTheUidOfAPeerInAnotherProcessAndNothingOnceItClosed)
{
    QTcpServer listener;
    ASSERT_TRUE(listener.listen(QHostAddress::LocalHost, 0));

    // A peer that stays until the daemon side closes.
    {
        NobodyClient child(listener.serverPort(), QByteArray(), QByteArray());
        ASSERT_TRUE(child.started());
        ASSERT_TRUE(waitFor([&] { return listener.hasPendingConnections(); }));
        std::unique_ptr<QTcpSocket> accepted(listener.nextPendingConnection());
        const int fd = int(accepted->socketDescriptor());
        EXPECT_EQ(PeerCredentials::ownerOfLoopbackPeer(fd), std::optional<uid_t>(kNobody));

        sockaddr_storage local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &ll), 0);
        ASSERT_EQ(::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &pl), 0);
        EXPECT_TRUE(PeerCredentials::isLoopback(peer));
        for (auto source : {PeerCredentials::Source::SockDiag, PeerCredentials::Source::ProcTable}) {
            SCOPED_TRACE(source == PeerCredentials::Source::SockDiag ? "sock_diag" : "/proc/net/tcp");
            EXPECT_EQ(PeerCredentials::ownerOfTcpSocket(peer, local, source), std::optional<uid_t>(kNobody));
            // Our own accepted socket is the other direction, owned by us.
            EXPECT_EQ(PeerCredentials::ownerOfTcpSocket(local, peer, source), std::optional<uid_t>(::geteuid()));
        }
        accepted->close();
        EXPECT_EQ(child.wait(), 0);
    }

    // A peer that wrote and closed before it was looked up: the kernel
    // keeps only a remnant of its socket, which must not pass for root.
    {
        NobodyClient child(listener.serverPort(), QByteArray("x"), QByteArray("never"), 0);
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.wait(), 14);
        ASSERT_TRUE(waitFor([&] { return listener.hasPendingConnections(); }));
        std::unique_ptr<QTcpSocket> accepted(listener.nextPendingConnection());
        settle(100);
        EXPECT_EQ(PeerCredentials::ownerOfLoopbackPeer(int(accepted->socketDescriptor())), std::nullopt);
    }
}

// ---- Registrations and logins --------------------------------------------------------

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
        root.makeDir("/var/log/solvane");
        nobody = nameOfUid(kNobody);
        ASSERT_FALSE(nobody.isEmpty());
        root.makeDir("/home/" + nobody);
        Timing::setClock(&clock);
        RegistrationServices &s = registration.services();
        s.resetRemoteOnLoginForUser = [this](const QString &, const QString &) { ++resets; };
        s.pullLockDetailsForUser = [this](const QString &, const QString &) { ++pulls; };
        s.sendProgressForOngoingCoreOperationToUser = [this](const QString &, const QString &) { ++replays; };
        s.sendLastActivityStatusNotification = [this](const QString &, const QString &, const QString &) {
            ++lastActivities;
        };
        s.timerCallForInitilazeCDP = [this](const QVariantMap &) { ++cdpStarts; };
    }
    void TearDown() override
    {
        Timing::setClock(nullptr);
        SettingsKeyTable::reset();
    }

    TestRoot root;
    Timing::FakeClock clock;
    ClientRegistration registration{DaemonComposition::processContext()};
    QString nobody;
    int resets = 0, pulls = 0, replays = 0, lastActivities = 0, cdpStarts = 0;
};

TEST_F(RegistrationTest, AutoLoginWithinTenSecondsOfTheLastOneOnlyReplays)
{
    auto login = [&](const char *time = nullptr) {
        QVariantMap data = names(nobody, "auto@example.com");
        if (time)
            data.insert("Time", time);
        registration.autoLogin(*AutoLoginMessage::fromData(data));
    };
    login(); // t = 0: in full
    clock.advance(3'000);
    login(); // t = 3: only the replays
    EXPECT_EQ(resets, 1);
    // The lock details are pulled once the last login details, read off
    // the channel's thread, are in.
    EXPECT_TRUE(waitFor([&] { return pulls == 1; }));
    settle();
    EXPECT_EQ(pulls, 1);
    EXPECT_EQ(replays, 2);
    EXPECT_EQ(lastActivities, 2);
    clock.advance(8'000);
    login(); // t = 11: 11 s after the last one acted on, in full again
    EXPECT_EQ(resets, 2);
    clock.advance(1'000);
    login("Second"); // t = 12: the second login of a dedup account
    EXPECT_EQ(resets, 2);
    EXPECT_EQ(replays, 4);

    // Continuous protection is started 20 s after each login but the
    // repeated one ("Time" "Second").
    clock.advance(8'500);
    EXPECT_EQ(cdpStarts, 1); // t = 20.5: from t = 0
    clock.advance(30'000);
    EXPECT_EQ(cdpStarts, 3); // and from t = 3 and t = 11

    HVBackupProgressLogger::progressLogger()->logRemoteTrace(QString(), true);
    EXPECT_TRUE(readAll(root.file("/var/log/solvane/RemoteTrace.log"))
                    .contains("AutoLogin less than 10 seconds found for user auto@example.com profile " + nobody));
    // Every login opened the account's root user folder to the profile.
    struct stat st;
    const QString folder = root.file("/home/" + nobody + "/.local/share/Solvane/Root/auto@example.com");
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody);
}

TEST_F(RegistrationTest, MonitorGetsThePausedRunBeforeTheMapAndItsPendingNoticeOnce)
{
    ChannelServer server(DaemonComposition::processContext(), nullptr);
    ASSERT_TRUE(server.initializeTCPServer());
    LegacyRunState run;
    run.mIsRunning = true;
    run.progressStarted = true;
    run.isPause = true;
    run.ScheduleOpType = "IntBackup";
    run.CurrentSchedulerUser = "sched@example.com";
    server.dispatcher()->registration()->services().legacyRunState = [run] { return run; };
    server.dispatcher()->registration()->setMonitorEnableDisable(
        "chanmon", *RemoteManageMessage::fromData(QVariantMap{{"ChannelType", "AccountStatus"}}));

    Client monitor(server.port());
    ASSERT_TRUE(monitor.connected);
    monitor.write(frame("PingFromMonitor", names("chanmon", "mon@example.com")));
    ASSERT_TRUE(monitor.waitForType("RemoteManage"));
    const qsizetype pause = monitor.indexOf("Progress");
    ASSERT_GE(pause, 0);
    EXPECT_LT(pause, monitor.indexOf("ResetProfileUser"));
    const QVariantMap progress = monitor.frames.at(pause);
    EXPECT_EQ(progress.value("State").toString(), "InProgress");
    EXPECT_EQ(progress.value("operation").toString(), "IntBackup");
    EXPECT_EQ(progress.value("UserName").toString(), "sched@example.com");
    EXPECT_EQ(progress.value("data").toMap(), QVariantMap({{"Pause", "pause"}}));
    EXPECT_EQ(monitor.first("RemoteManage").value("data").toMap().value("ChannelType").toString(), "AccountStatus");

    // A second monitor connection of the profile replaces the first and
    // the notice is not delivered again.
    Client second(server.port());
    second.write(frame("PingFromMonitor", names("chanmon", "mon@example.com")));
    ASSERT_TRUE(second.waitForType("ResetProfileUser"));
    settle();
    EXPECT_FALSE(second.has("RemoteManage"));
    UserDS::userDsObject()->sendData(message("later"), 0, "chanmon");
    ASSERT_TRUE(second.waitForType("later"));
    settle();
    EXPECT_FALSE(monitor.has("later"));
}

TEST_F(RegistrationTest, FoldersAreHandedOverOnlyInsideTheProfilesHomeWithoutFollowingLinks)
{
    const QString home = root.file("/home/" + nobody);
    const QString inside = home + "/.local/share/Solvane";
    HVBackupProgressLogger *const logger = DaemonComposition::processContext().logger;
    ASSERT_TRUE(ClientRegistration::grantFolderToProfile(logger, inside, nobody));
    for (const QString &path : {home + "/.local", inside}) {
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, kNobody) << qPrintable(path);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << qPrintable(path);
    }

    // A link planted in the path is not followed; the folder it points to
    // is left as it was.
    const QString elsewhere = root.makeDir("/elsewhere");
    ASSERT_TRUE(QFile::link(elsewhere, home + "/linked"));
    EXPECT_FALSE(ClientRegistration::grantFolderToProfile(logger, home + "/linked/Solvane", nobody));
    EXPECT_FALSE(QFileInfo::exists(elsewhere + "/Solvane"));

    EXPECT_FALSE(ClientRegistration::grantFolderToProfile(logger, root.file("/var/lib/solvane"), nobody));
    EXPECT_FALSE(ClientRegistration::grantFolderToProfile(logger, home + "/../other", nobody));
    EXPECT_FALSE(ClientRegistration::grantFolderToProfile(logger, inside, "chan-no-such-user"));
}

// ---- The type table ------------------------------------------------------------------

TEST(ChannelTypeTable, NamesMapToTheirNumbersAndEveryOtherNameToZero)
{
    const QList<QPair<QString, int>> cases = {
        {"OpenDesktopNotification", 0}, {"PingMessage", 3}, {"SetPermisson", 9},   {"PingFromMonitor", 14},
        {"Logout", 15},                 {"RemoteManage", 19}, {"AutoLogin", 20},   {"NormalLogin", 21},
        {"clientCoreOperation", 37},    {"CDPTimer", 39},     {"StopAllChannel", 44}, {"logoutOnMachineDelete", 45},
        {"StopSync", 50},               {"LocalDriveUsedSpace", 51}, {"ShowProgressForScheduledJob", 52},
        {"ShowSchedulerProgress", 53}, {"SchedulerProgressFlag", 54}, {"AwaitingSignIn", 55}, {"6000", 6000},
        // The daemon does not map these two, names compare exactly, and
        // unknown names are 0.
        {"ResetProfileUser", 0},        {"UpdateLoginItem", 0}, {"pingmessage", 0}, {"NoSuchType", 0},
        {"", 0},
    };
    for (const auto &[name, number] : cases)
        EXPECT_EQ(ChannelDispatcher::messageEnum(name), number) << qPrintable(name);

    const QList<ChannelDispatcher::TypeInfo> table = ChannelDispatcher::typeTable();
    EXPECT_EQ(table.size(), 54); // 0 to 55 without 17, 18 and 36, and 6000
    for (int unused : {17, 18, 36})
        EXPECT_EQ(ChannelDispatcher::typeInfo(unused), nullptr);

    ChannelDispatcher dispatcher(DaemonComposition::processContext());
    EXPECT_EQ(dispatcher.servedNumbers(), QList<int>({3, 14, 15, 20, 21, 22, 23, 24, 48, 55}));
}

} // namespace

// The windowed programs' channel client against an in-process listener:
// which port files it trusts, the greeting and framing, bad frames, the
// back-off schedule on a fake clock, and a listener that is not root's.
#include "TestRoot.h"

#include "EventLoopWait.h"
#include "channel/ClientChannelMessage.h"
#include "channel/DaemonChannelClient.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <gtest/gtest.h>

#include <memory>

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString portFilePath()
{
    return HVLocalizedString(QStringLiteral("TCPPortFile"));
}

void writePortFile(quint16 port, mode_t mode = 0644, uid_t owner = 0)
{
    const QString path = portFilePath();
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{QStringLiteral("port"), int(port)}}, PropertyList::Format::Xml, mode));
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), owner, owner), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A listener standing in for the daemon: records each connection's bytes.
class FakeDaemon {
public:
    FakeDaemon()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                const int index = int(received.size());
                received.append(QByteArray());
                sockets.append(s);
                QObject::connect(s, &QTcpSocket::readyRead, [this, s, index] { received[index] += s->readAll(); });
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
    QTcpServer server;
    QList<QTcpSocket *> sockets;
    QList<QByteArray> received;
};

class DaemonChannelClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "port files owned by root and by another user need root";
        Program::setKind(ProgramKind::Application);
        SettingsKeyTable::reset();
    }
    void TearDown() override
    {
        Timing::setClock(nullptr);
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
    }
    TestRoot root;
};

} // namespace

TEST_F(DaemonChannelClientTest, TrustsOnlyARootOwnedPortFileNobodyElseMayWrite)
{
    const QString path = portFilePath();
    QString why;
    EXPECT_FALSE(DaemonChannelClient::trustedPort(path, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("cannot be opened"))) << why.toStdString();

    struct Case {
        const char *name;
        mode_t mode;
        uid_t owner;
        bool trusted;
    } cases[] = {
        {"root 0644", 0644, 0, true},
        {"root 0600", 0600, 0, true},
        {"another user's file", 0644, 65534, false},
        {"group may write", 0664, 0, false},
        {"others may write", 0646, 0, false},
    };
    for (const Case &c : cases) {
        writePortFile(4321, c.mode, c.owner);
        const auto port = DaemonChannelClient::trustedPort(path, &why);
        EXPECT_EQ(bool(port), c.trusted) << c.name << ": " << why.toStdString();
        if (port) {
            EXPECT_EQ(*port, 4321) << c.name;
        }
    }

    // A link to a root-owned port file is not followed.
    writePortFile(4321);
    const QString link = root.file(QStringLiteral("/tmp/port-link.plist"));
    QDir().mkpath(QFileInfo(link).path());
    ASSERT_TRUE(QFile::link(path, link));
    EXPECT_FALSE(DaemonChannelClient::trustedPort(link, &why));

    // A file without a port.
    ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{QStringLiteral("other"), 1}}, PropertyList::Format::Xml, 0644));
    EXPECT_FALSE(DaemonChannelClient::trustedPort(path, &why));
    EXPECT_TRUE(why.contains(QStringLiteral("names no port")));
}

TEST_F(DaemonChannelClientTest, GreetsFirstAndKeepsEachLengthBesideItsBody)
{
    FakeDaemon daemon;
    writePortFile(daemon.port());
    DaemonChannelClient client;
    const QJsonObject greeting{{QStringLiteral("type"), QStringLiteral("PingMessage")},
                               {QStringLiteral("data"), QJsonObject{{QStringLiteral("profileName"), QStringLiteral("root")}}}};
    client.setGreeting(greeting);
    int connectedCount = 0;
    QObject::connect(&client, &DaemonChannel::connected, [&] { ++connectedCount; });
    EXPECT_FALSE(client.send(greeting));   // nothing queued while not started
    const QJsonObject a{{QStringLiteral("type"), QStringLiteral("A")}, {QStringLiteral("data"), QJsonObject()}};
    const QJsonObject b{{QStringLiteral("type"), QStringLiteral("Bee")},
                        {QStringLiteral("data"), QJsonObject{{QStringLiteral("x"), QStringLiteral("é")}}}};
    client.start();
    // Written while the connection is being opened: sent once it opens,
    // after the greeting.
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(client.send(a));
    ASSERT_TRUE(waitFor([&] { return connectedCount == 1; }, 10000));
    EXPECT_TRUE(client.send(b));
    ASSERT_TRUE(waitFor([&] { return daemon.received.value(0).count("type") == 3; }, 10000));

    // Walk the bytes: each 8-byte length is followed by exactly its body.
    const QByteArray bytes = daemon.received.at(0);
    QList<QJsonObject> bodies;
    qsizetype at = 0;
    while (at + 8 <= bytes.size()) {
        const quint64 length = qFromLittleEndian<quint64>(bytes.constData() + at);
        bodies << QJsonDocument::fromJson(bytes.mid(at + 8, qsizetype(length))).object();
        at += 8 + qsizetype(length);
    }
    EXPECT_EQ(at, bytes.size());
    ASSERT_EQ(bodies.size(), 3);
    EXPECT_EQ(bodies.at(0), greeting);
    EXPECT_EQ(bodies.at(1), a);
    EXPECT_EQ(bodies.at(2), b);

    // Frames from the daemon arrive whole, in order, also when split.
    QList<QJsonObject> frames;
    QObject::connect(&client, &DaemonChannel::frameReceived, [&](const QJsonObject &f) { frames << f; });
    const QByteArray two = *ClientChannelMessage::encode({{QStringLiteral("type"), QStringLiteral("One")}})
                           + *ClientChannelMessage::encode({{QStringLiteral("type"), QStringLiteral("Two")}});
    daemon.sockets.at(0)->write(two.left(5));
    daemon.sockets.at(0)->flush();
    QCoreApplication::processEvents();
    daemon.sockets.at(0)->write(two.mid(5));
    ASSERT_TRUE(waitFor([&] { return frames.size() == 2; }, 10000));
    EXPECT_EQ(frames.at(1).value(QStringLiteral("type")).toString(), QStringLiteral("Two"));
}

// A thin client opens a new connection for each operation request: the
// request is the new connection's first frame after its greeting, what the
// old one carried still arrives, the old one is closed, and the change is
// not a lost link (no reset of the windows).
TEST_F(DaemonChannelClientTest, ReopeningSendsOnAFreshConnectionAndClosesTheOldOneQuietly)
{
    FakeDaemon daemon;
    writePortFile(daemon.port());
    DaemonChannelClient client;
    const QJsonObject greeting{{QStringLiteral("type"), QStringLiteral("PingMessage")}};
    client.setGreeting(greeting);
    int connectedCount = 0;
    int disconnectedCount = 0;
    QObject::connect(&client, &DaemonChannel::connected, [&] { ++connectedCount; });
    QObject::connect(&client, &DaemonChannel::disconnected, [&] { ++disconnectedCount; });
    EXPECT_FALSE(client.reopen());   // not running: nothing opened
    client.start();
    ASSERT_TRUE(waitFor([&] { return connectedCount == 1; }, 10000));
    const QJsonObject before{{QStringLiteral("type"), QStringLiteral("Before")}};
    const QJsonObject request{{QStringLiteral("type"), QStringLiteral("clientCoreOperation")}};
    ASSERT_TRUE(client.send(before));
    ASSERT_TRUE(client.reopen());
    EXPECT_FALSE(client.isConnected());
    ASSERT_TRUE(client.send(request));
    ASSERT_TRUE(waitFor([&] { return connectedCount == 2 && daemon.received.size() == 2
                                     && daemon.received.at(1).count("type") == 2
                                     && daemon.sockets.at(0)->state() != QAbstractSocket::ConnectedState; },
                        10000));
    const auto bodies = [](const QByteArray &bytes) {
        QList<QJsonObject> out;
        for (qsizetype at = 0; at + 8 <= bytes.size();) {
            const quint64 length = qFromLittleEndian<quint64>(bytes.constData() + at);
            out << QJsonDocument::fromJson(bytes.mid(at + 8, qsizetype(length))).object();
            at += 8 + qsizetype(length);
        }
        return out;
    };
    EXPECT_EQ(bodies(daemon.received.at(0)), (QList<QJsonObject>{greeting, before}));
    EXPECT_EQ(bodies(daemon.received.at(1)), (QList<QJsonObject>{greeting, request}));
    EXPECT_EQ(disconnectedCount, 0);
    EXPECT_TRUE(client.isConnected());
}

// An empty frame, or one whose body is no JSON object, is left out and the
// next frame read: its length keeps the stream in step. A length past the
// cap cannot be trusted: that closes the connection, which comes back after
// the back-off.
TEST_F(DaemonChannelClientTest, EmptyAndGarbageFramesAreSkippedOversizeOnesCloseAndReconnect)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    FakeDaemon daemon;
    writePortFile(daemon.port());
    DaemonChannelClient client;
    int connectedCount = 0;
    QObject::connect(&client, &DaemonChannel::connected, [&] { ++connectedCount; });
    int disconnectedCount = 0;
    QObject::connect(&client, &DaemonChannel::disconnected, [&] { ++disconnectedCount; });
    QList<QJsonObject> frames;
    QObject::connect(&client, &DaemonChannel::frameReceived, [&](const QJsonObject &f) { frames << f; });
    client.start();
    ASSERT_TRUE(waitFor([&] { return connectedCount == 1; }, 10000));

    const auto good = [](const char *type) { return *ClientChannelMessage::encode({{QStringLiteral("type"), type}}); };
    const QByteArray garbage = ClientChannelMessage::lengthHeader(5) + "{{{{{";
    const QByteArray array = ClientChannelMessage::lengthHeader(2) + "[]";
    daemon.sockets.at(0)->write(QByteArray(8, '\0') + good("AfterEmpty") + garbage + good("AfterGarbage") + array
                                + good("AfterArray"));
    ASSERT_TRUE(waitFor([&] { return frames.size() == 3; }, 10000));
    EXPECT_EQ(frames.at(0).value(QStringLiteral("type")).toString(), QStringLiteral("AfterEmpty"));
    EXPECT_EQ(frames.at(1).value(QStringLiteral("type")).toString(), QStringLiteral("AfterGarbage"));
    EXPECT_EQ(frames.at(2).value(QStringLiteral("type")).toString(), QStringLiteral("AfterArray"));
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(disconnectedCount, 0);

    QByteArray oversize(8, '\0');
    qToLittleEndian<quint64>(ClientChannelMessage::kMaxBodySize + 1, oversize.data());
    QByteArray huge(8, '\0');
    qToLittleEndian<quint64>(quint64(1) << 40, huge.data());
    const QList<QByteArray> badFrames{oversize, huge};
    for (qsizetype i = 0; i < badFrames.size(); ++i) {
        daemon.sockets.at(i)->write(badFrames.at(i));
        ASSERT_TRUE(waitFor([&] { return disconnectedCount == i + 1; }, 10000)) << "frame " << i;
        EXPECT_FALSE(client.isConnected());
        // The next attempt waits for the back-off, then connects again.
        clock.advance(client.currentRetryDelayMs() / 2 + 1);
        ASSERT_TRUE(waitFor([&] { return connectedCount == i + 2; }, 10000)) << "frame " << i;
    }
    EXPECT_EQ(frames.size(), 3);
    EXPECT_EQ(client.currentRetryDelayMs(), DaemonChannelClient::kFirstRetryMs);
}

TEST_F(DaemonChannelClientTest, BacksOffFromHalfASecondToThirtyAndResetsOnSuccess)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    DaemonChannelClient client;
    QList<qint64> problems;
    QList<quint16> attempts;
    QObject::connect(&client, &DaemonChannelClient::problem, [&] { problems << clock.monotonicMs(); });
    QObject::connect(&client, &DaemonChannelClient::attemptStarted, [&](quint16 p) { attempts << p; });
    const qint64 t0 = clock.monotonicMs();
    client.start();   // no port file yet: no attempt, only the trace
    for (int i = 0; i < 10; ++i)
        clock.advance(30000);
    EXPECT_TRUE(attempts.isEmpty());
    QList<qint64> gaps;
    for (qsizetype i = 1; i < problems.size(); ++i)
        gaps << problems.at(i) - problems.at(i - 1);
    const QList<qint64> expected{500, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
    ASSERT_GE(gaps.size(), expected.size());
    EXPECT_EQ(gaps.mid(0, expected.size()), expected);
    EXPECT_EQ(problems.first(), t0);

    // A daemon appears: the next attempt connects, and the wait starts over.
    FakeDaemon daemon;
    writePortFile(daemon.port());
    int connectedCount = 0;
    QObject::connect(&client, &DaemonChannel::connected, [&] { ++connectedCount; });
    // (Time moves only up to the attempt: a longer step would also pass the
    // attempt's own 5-second limit.)
    while (attempts.isEmpty())
        clock.advance(100);
    ASSERT_TRUE(waitFor([&] { return connectedCount == 1; }, 10000)) << problems.size() << " " << attempts.size() << " " << client.currentRetryDelayMs();
    EXPECT_EQ(attempts, QList<quint16>{daemon.port()});
    EXPECT_EQ(client.currentRetryDelayMs(), 500);

    // A refused connection (nobody listens any more) backs off again.
    const quint16 gone = daemon.port();
    daemon.server.close();
    for (QTcpSocket *s : daemon.sockets)
        s->abort();
    int disconnectedCount = 0;
    QObject::connect(&client, &DaemonChannel::disconnected, [&] { ++disconnectedCount; });
    ASSERT_TRUE(waitFor([&] { return disconnectedCount == 1; }, 10000));
    attempts.clear();
    clock.advance(500);
    ASSERT_TRUE(waitFor([&] { return attempts.size() == 1; }, 10000));
    EXPECT_EQ(attempts.first(), gone);
    client.stop();
    clock.advance(60000);
    EXPECT_EQ(attempts.size(), 1);
}

TEST_F(DaemonChannelClientTest, DoesNotTalkToAListenerThatIsNotRoots)
{
    // A child that becomes nobody listens on a loopback port, as any local
    // user could; the port file (root's) names it.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || ::listen(fd, 8) != 0
            || ::getsockname(fd, reinterpret_cast<sockaddr *>(&at), &len) != 0)
            ::_exit(11);
        const quint16 port = ntohs(at.sin_port);
        if (::write(ready[1], &port, sizeof port) != sizeof port)
            ::_exit(12);
        for (;;) {
            const int c = ::accept(fd, nullptr, nullptr);
            if (c < 0)
                ::_exit(13);
            char buf[256];
            while (::read(c, buf, sizeof buf) > 0) {
            }
            ::close(c);
        }
    }
    ::close(ready[1]);
    quint16 port = 0;
    ASSERT_EQ(::read(ready[0], &port, sizeof port), ssize_t(sizeof port));
    ::close(ready[0]);
    writePortFile(port);

    Timing::FakeClock clock;
    Timing::setClock(&clock);
    DaemonChannelClient client;
    client.setGreeting(QJsonObject{{QStringLiteral("type"), QStringLiteral("PingMessage")}});
    int connectedCount = 0;
    QObject::connect(&client, &DaemonChannel::connected, [&] { ++connectedCount; });
    QStringList problems;
    QObject::connect(&client, &DaemonChannelClient::problem, [&](const QString &p) { problems << p; });
    client.start();
    EXPECT_TRUE(waitFor([&] { return !problems.isEmpty(); }, 10000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(connectedCount, 0);
    ASSERT_FALSE(problems.isEmpty());
    EXPECT_TRUE(problems.first().contains(QStringLiteral("not root"))) << problems.first().toStdString();
    EXPECT_FALSE(client.isConnected());
}

// A link the daemon closes while it still listens is lost, not
// unreachable: the reconnection is answered and nothing says the daemon
// is down. An attempt nobody answers is unreachable.
TEST_F(DaemonChannelClientTest, ALinkTheDaemonClosesIsNotUnreachableAnAttemptNobodyAnswersIs)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    auto daemon = std::make_unique<FakeDaemon>();
    writePortFile(daemon->port());
    DaemonChannelClient client;
    int connectedCount = 0;
    QObject::connect(&client, &DaemonChannel::connected, [&] { ++connectedCount; });
    int disconnectedCount = 0;
    QObject::connect(&client, &DaemonChannel::disconnected, [&] { ++disconnectedCount; });
    QStringList unreachable;
    QObject::connect(&client, &DaemonChannelClient::unreachable, [&](const QString &why) { unreachable << why; });
    client.start();
    ASSERT_TRUE(waitFor([&] { return connectedCount == 1; }, 10000));

    daemon->sockets.at(0)->close();
    ASSERT_TRUE(waitFor([&] { return disconnectedCount == 1; }, 10000));
    clock.advance(client.currentRetryDelayMs() + 1);
    ASSERT_TRUE(waitFor([&] { return connectedCount == 2; }, 10000));
    EXPECT_TRUE(unreachable.isEmpty()) << unreachable.join(u'\n').toStdString();

    // The daemon gone: its link drops, and the next attempt is refused.
    const quint16 port = daemon->port();
    daemon.reset();
    ASSERT_TRUE(waitFor([&] { return disconnectedCount == 2; }, 10000));
    EXPECT_TRUE(unreachable.isEmpty());
    writePortFile(port);
    clock.advance(client.currentRetryDelayMs() + 1);
    ASSERT_TRUE(waitFor([&] { return !unreachable.isEmpty(); }, 10000));
    EXPECT_FALSE(client.isConnected());
    // Stopped, a link is no more wanted: nothing is unreachable.
    const qsizetype before = unreachable.size();
    client.stop();
    EXPECT_EQ(unreachable.size(), before);
}

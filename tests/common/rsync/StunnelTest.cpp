// The TLS tunnel with the real stunnel4: the client tunnel we configure and
// start, in front of a real stunnel server on 127.0.0.1 that forwards to a
// plain TCP echo service; and the generated configurations.
#include "LoopbackListener.h"
#include "RegistryGolden.h"
#include "TestRoot.h"

#include "utility/HavrelExtension.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "rsync/StunnelLauncher.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

const char *kStunnel = "/usr/bin/stunnel4";

// Binding to port 0 lets the kernel choose a port, and getsockname tells which one. The socket is
// closed before returning, so the port is free for whoever binds it next.
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// Gives -1 when nobody accepts, which lets a test also check that a port has been given up. On
// success the caller closes the descriptor.
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until n bytes came, the peer closed, or 5 s passed.
QByteArray readSome(int fd, qsizetype n)
{
    QByteArray got;
    while (got.size() < n) {
        pollfd p{fd, POLLIN, 0};
        // The 5 s apply to each wait, not to the whole call, so a peer that sends piecemeal may
        // take longer. What came so far is returned in every case; a result shorter than n is the
        // sign of a close, an error or a timeout.
        if (::poll(&p, 1, 5000) <= 0)
            break;
        char buf[4096];
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0)
            break;
        got.append(buf, r);
    }
    return got;
}

// A plain TCP echo service on 127.0.0.1, one thread per connection.
class EchoServer {
public:
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns; the kernel queues it until the first accept.
    EchoServer()
    {
        mFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(mFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(mFd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(mFd, 8);
        socklen_t len = sizeof a;
        ::getsockname(mFd, reinterpret_cast<sockaddr *>(&a), &len);
        mPort = ntohs(a.sin_port);
        mThread = std::thread([this] {
            while (!mStop) {
                pollfd p{mFd, POLLIN, 0};
                // The 100 ms limit brings the loop back to mStop even when nobody connects; a poll
                // without a limit would keep the destructor waiting in join.
                if (::poll(&p, 1, 100) <= 0)
                    continue;
                const int c = ::accept4(mFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0)
                    continue;
                // The thread takes the descriptor by value and touches no member, so it may
                // outlive the EchoServer. It ends and closes its descriptor when the peer closes
                // or a read or write fails.
                std::thread([c] {
                    char buf[4096];
                    ssize_t r;
                    while ((r = ::read(c, buf, sizeof buf)) > 0)
                        if (::write(c, buf, size_t(r)) != r)
                            break;
                    ::close(c);
                }).detach();
            }
        });
    }
    // The order matters: the flag ends the accept loop, the join waits for it, and after that the
    // socket can be closed. Closed earlier, its number could be reused while the thread still
    // polls it.
    ~EchoServer()
    {
        mStop = true;
        mThread.join();
        ::close(mFd);
    }
    quint16 port() const { return mPort; }

private:
    int mFd = -1;
    quint16 mPort = 0;
    // Written by the destructor's thread and read by the accept thread, hence atomic.
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

QString testCa(const QString &name)
{
    return sourceDir() + QStringLiteral("/resources/testca/") + name;
}

// Gives each test its own file root, settings table and pair of free ports, so that the tunnel
// under test keeps clear of a real one on the machine. The tests start the far end with
// startServer and the tunnel through HVUtility or StunnelLauncher.
class StunnelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Application);
        mRoot = std::make_unique<TestRoot>();
        // The application's built-in table is the base; set() then replaces single values in it,
        // so all other keys keep what the program ships with.
        mTable = PropertyList::readFile(SettingsKeyTable::builtInPath(int(ProgramKind::Application))).toMap();
        // The accept port is where the tunnel takes local clients; the server port is where the
        // stunnel server of startServer listens and the tunnel connects to.
        mAcceptPort = freePort();
        mServerPort = freePort();
        set(QStringLiteral("STunnelAcceptPort"), QString::number(mAcceptPort));
        set(QStringLiteral("STunnelServerPort"), QString::number(mServerPort));
        // The tunnel program is the system's: the re-rooted path points at it.
        mRoot->makeDir(QStringLiteral("/usr/bin"));
        QFile::link(QString::fromLatin1(kStunnel), mRoot->file(QStringLiteral("/usr/bin/stunnel4")));
    }
    void TearDown() override
    {
        // The tunnel is stopped first, while the settings table and the test root that lead to its
        // PID file are still in place.
        HVUtility::stopStunnel();
        if (mServer.state() != QProcess::NotRunning) {
            mServer.terminate();
            mServer.waitForFinished(3000);
        }
        SettingsKeyTable::reset();
        mRoot.reset();
        Program::setKind(ProgramKind::Daemon);
    }

    // Writes the whole table again and reloads it, so the new value counts from the next lookup
    // on. mTable keeps earlier changes, which is why the second call in SetUp does not undo the
    // first.
    void set(const QString &key, const QString &value)
    {
        mTable.insert(key, value);
        const QString path = mRoot->file(QStringLiteral("/settings-table.plist"));
        ASSERT_TRUE(PropertyList::writeFile(path, mTable));
        ASSERT_TRUE(SettingsKeyTable::loadFromFile(path));
    }

    // A stunnel server on the server port with the given certificate, in
    // front of the echo service.
    void startServer(const QString &certificate, const QString &key, quint16 echoPort)
    {
        // With foreground=yes the server stays the direct child of mServer, so that terminate()
        // reaches it. The PID file serves as the sign that it is up.
        const QString conf = mRoot->writeFile(QStringLiteral("/server/stunnel.conf"),
                                              QStringLiteral("pid=%1\nforeground=yes\n[echo]\n"
                                                             "accept = 127.0.0.1:%2\nconnect = 127.0.0.1:%3\n"
                                                             "cert = %4\nkey = %5\n")
                                                  .arg(mRoot->file(QStringLiteral("/server/stunnel.pid")))
                                                  .arg(mServerPort)
                                                  .arg(echoPort)
                                                  .arg(testCa(certificate), testCa(key))
                                                  .toUtf8());
        mServer.setProgram(QString::fromLatin1(kStunnel));
        mServer.setArguments({conf});
        mServer.setProcessChannelMode(QProcess::MergedChannels);
        // Output goes to a file, so the server cannot stall on a full pipe that no test reads, and
        // a failed run leaves its messages there until the root is removed.
        mServer.setStandardOutputFile(mRoot->file(QStringLiteral("/server/stunnel.log")));
        mServer.start();
        ASSERT_TRUE(mServer.waitForStarted());
        // waitForStarted tells that the program runs, not that it is ready. This waits for the PID
        // file for up to 250 times 20 ms, 5 s in all; a file left by an earlier server would end
        // the wait at once.
        for (int i = 0; i < 250 && !QFile::exists(mRoot->file(QStringLiteral("/server/stunnel.pid"))); ++i)
            QThread::msleep(20);
        ASSERT_TRUE(QFile::exists(mRoot->file(QStringLiteral("/server/stunnel.pid"))));
    }

    // The path a settings key stands for, already under the test root.
    QString tunnelFile(const QString &key) const { return Paths::standardize(HVLocalizedString(key)); }

    std::unique_ptr<TestRoot> mRoot;
    QVariantMap mTable;
    quint16 mAcceptPort = 0;
    quint16 mServerPort = 0;
    QProcess mServer;
};

TEST_F(StunnelTest, RoundTripThroughRealTunnelAndRemovesItsConfiguration)
{
    EchoServer echo;
    startServer(QStringLiteral("server.pem"), QStringLiteral("server.key"), echo.port());
    User::sharedUser()->setVornServerIP(QStringLiteral("127.0.0.1"));
    QString error;
    ASSERT_TRUE(HVUtility::launchStunnel(*User::sharedUser(), &error)) << error.toStdString();
    const qint64 first = StunnelLauncher::runningPid();
    ASSERT_GT(first, 0);

    // The configuration (and the CA copy) are gone once the tunnel runs.
    const QString conf = tunnelFile(QStringLiteral("STunnelConfName"));
    EXPECT_FALSE(QFile::exists(conf));
    EXPECT_FALSE(QFile::exists(QFileInfo(conf).absolutePath() + QStringLiteral("/stunnel-ca.pem")));
    // The folder must be closed to group and others as well, since the configuration lies in it
    // for a while during the launch.
    EXPECT_EQ(QFileInfo(QFileInfo(conf).absolutePath()).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    const int fd = connectTo(mAcceptPort);
    ASSERT_GE(fd, 0);
    // The length is given because of the zero byte: without it the text would stop after the 11
    // bytes of "round trip ". The 33 bytes repeated 100 times make 3300, with byte values that a
    // text-minded path would damage.
    const QByteArray payload = QByteArray("round trip \x00\x01\xff through the tunnel", 33).repeated(100);
    ASSERT_EQ(::write(fd, payload.constData(), size_t(payload.size())), payload.size());
    EXPECT_EQ(readSome(fd, payload.size()), payload);
    ::close(fd);

    // The tunnel's messages go to its log, not to a pipe nobody reads.
    QFile log(tunnelFile(QStringLiteral("STunnelLogName")));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    // This message shows that the server's certificate was checked, not just that bytes came
    // through.
    EXPECT_TRUE(log.readAll().contains("Certificate accepted"));
    EXPECT_EQ(log.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // A second launch stops the first tunnel (by its PID file) and starts anew.
    ASSERT_TRUE(HVUtility::launchStunnel(*User::sharedUser(), &error)) << error.toStdString();
    const qint64 second = StunnelLauncher::runningPid();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    // The old number may already belong to another process, so the check is that it no longer runs
    // stunnel4, not that no process has it.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/proc/%1/exe").arg(first)) &&
                 QFileInfo(QStringLiteral("/proc/%1/exe").arg(first)).symLinkTarget() == QString::fromLatin1(kStunnel));

    ASSERT_TRUE(HVUtility::stopStunnel(&error));
    EXPECT_EQ(StunnelLauncher::runningPid(), 0);
    // A refused connection shows that the listener is gone too, not only the PID file.
    EXPECT_LT(connectTo(mAcceptPort), 0);
}

TEST_F(StunnelTest, RefusesServerWhoseCertificateDoesNotMatch)
{
    // Each case breaks one half of the check: the first certificate comes from a CA the tunnel
    // does not know, the second from the known CA but for a host other than the one configured.
    struct Case {
        const char *certificate;
        const char *key;
        const char *server;
    } cases[] = {
        {"other-server.pem", "other-server.key", "127.0.0.1"},      // another CA (an interceptor)
        {"elsewhere-server.pem", "elsewhere-server.key", "localhost"}, // our CA, another host's name
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.certificate);
        EchoServer echo;
        startServer(QString::fromLatin1(c.certificate), QString::fromLatin1(c.key), echo.port());
        User::sharedUser()->setVornServerIP(QString::fromLatin1(c.server));
        QString error;
        // The launch succeeds even here, because the server's certificate is first seen when a
        // connection is carried. The refusal therefore has to show in the data.
        ASSERT_TRUE(HVUtility::launchStunnel(*User::sharedUser(), &error)) << error.toStdString();
        const int fd = connectTo(mAcceptPort);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "secret", 6), 6);
        // The echo service would send "secret" back if the tunnel had let it through; an empty
        // result means that nothing returned.
        EXPECT_EQ(readSome(fd, 6), QByteArray());
        ::close(fd);
        mServer.terminate();
        mServer.waitForFinished(3000);
        // startServer takes the PID file as the sign of readiness, so one left from this case
        // would let the next go on before its server listens.
        QFile::remove(mRoot->file(QStringLiteral("/server/stunnel.pid")));
    }
}

// Another program holds the tunnel's fixed port where the utility may
// connect: the tunnel is not used (whether it ended or kept its other
// listener), it does not stay running, and the holder gets no connection.
// Once the port is free the same launch holds it.
TEST_F(StunnelTest, ATunnelWhosePortAnotherProgramHoldsIsRefusedAndStopped)
{
    EchoServer echo;
    startServer(QStringLiteral("server.pem"), QStringLiteral("server.key"), echo.port());
    User::sharedUser()->setVornServerIP(QStringLiteral("127.0.0.1"));
    // The holder takes the port on the tunnel's own address, on all IPv4 addresses, and on the
    // IPv6 loopback, which a client could reach through the name localhost.
    for (const char *address : {"127.0.0.1", "0.0.0.0", "::1"}) {
        SCOPED_TRACE(address);
        if (QByteArray(address) == "::1" && !StunnelLauncher::ipv6LoopbackUsable())
            continue; // the tunnel does not listen on ::1 here
        const int holder = listenOnLoopback(address, mAcceptPort);
        ASSERT_GE(holder, 0);
        QString error;
        // Starts as false here and as true before the last launch, so each check proves that the
        // call itself set the value.
        bool taken = false;
        EXPECT_FALSE(StunnelLauncher::launchHoldingItsPort(QStringLiteral("127.0.0.1"), StunnelLauncher::defaultFiles(),
                                                           &error, &taken));
        // The flag separates a port held by another program from other reasons for a failed
        // launch.
        EXPECT_TRUE(taken);
        EXPECT_EQ(error, QStringLiteral("another program listens on the tunnel's port %1").arg(mAcceptPort));
        EXPECT_EQ(StunnelLauncher::runningPid(), 0);
        // The call the rest of the program uses must refuse in the same way as the launcher
        // beneath it.
        EXPECT_FALSE(HVUtility::launchStunnel(*User::sharedUser(), &error));
        EXPECT_EQ(StunnelLauncher::runningPid(), 0);
        EXPECT_FALSE(someoneConnected(holder));
        ::close(holder);
    }
    QString error;
    bool taken = true;
    ASSERT_TRUE(StunnelLauncher::launchHoldingItsPort(QStringLiteral("127.0.0.1"), StunnelLauncher::defaultFiles(), &error,
                                                      &taken))
        << error.toStdString();
    EXPECT_FALSE(taken);
    EXPECT_GT(StunnelLauncher::runningPid(), 0);
    EXPECT_TRUE(HVUtility::stopStunnel(&error));
}

TEST_F(StunnelTest, ConfigurationsMatchGoldenFiles)
{
    // All fields are fixed, unlike the random ports of the fixture, so that the text can be
    // compared with stored files.
    StunnelLauncher::Config config;
    config.pidPath = QStringLiteral("/home/u/.local/share/Solvane/Tunnel/stunnel.pid");
    config.acceptPort = QStringLiteral("43720");
    config.server = QStringLiteral("storage7.solvane.invalid");
    config.serverPort = QStringLiteral("10900");
    config.caFile = QStringLiteral("/etc/solvane/TunnelCA.pem");
    const QVariantMap proxyOn{{QStringLiteral("ProxyEnable"), 1},
                              {QStringLiteral("ProxyAddress"), QStringLiteral("proxy.example.invalid")},
                              {QStringLiteral("ProxyPort"), QStringLiteral("3128")},
                              {QStringLiteral("ProxyUserName"), QStringLiteral("pat")}};
    QVariantMap authOn = proxyOn;
    authOn.insert(QStringLiteral("ProxyAuthEnable"), 1);
    // The settings hold the password encrypted, and configText has to decrypt it. The space and
    // the '=' in it must reach the configuration unharmed.
    authOn.insert(QStringLiteral("ProxyPassword"), HavrelExtension::encryptedString(QStringLiteral("pa ss=word")));
    QVariantMap authNoPassword = proxyOn;
    authNoPassword.insert(QStringLiteral("ProxyAuthEnable"), 1);
    QVariantMap proxyTwo = proxyOn;
    proxyTwo.insert(QStringLiteral("ProxyEnable"), 2);

    // Two inputs share "no-proxy" and two share "proxy", which proves that the differing settings
    // leave the text unchanged.
    const struct {
        const char *golden;
        QVariantMap list;
    } cases[] = {
        {"no-proxy", {}},
        {"no-proxy", proxyTwo},            // only 1 means "on" for the tunnel
        {"proxy", proxyOn},                // authentication off
        {"proxy", authNoPassword},         // authentication on, no stored password
        {"proxy-auth", authOn},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.golden);
        config.proxyList = c.list;
        const std::optional<QByteArray> text = StunnelLauncher::configText(config);
        ASSERT_TRUE(text);
        EXPECT_TRUE(text->endsWith('\n'));
        // The newline in front makes sure that the option starts a line of its own; the address
        // shows that the tunnel accepts local clients on the IPv4 loopback.
        EXPECT_TRUE(text->contains("\naccept  = 127.0.0.1:43720\n"));
        QStringList lines = QString::fromUtf8(*text).split(QLatin1Char('\n'));
        // The text ends in a newline, so split leaves an empty last entry that is not a line of
        // the configuration.
        lines.removeLast();
        const QString diff = compareWithGolden(QStringLiteral("common/fixtures/stunnel/%1.conf").arg(QLatin1String(c.golden)), lines);
        EXPECT_TRUE(diff.isEmpty()) << diff.toStdString();
    }
}

TEST_F(StunnelTest, ControlCharactersInHostOrProxyFieldsAreRefused)
{
    StunnelLauncher::Config config;
    config.pidPath = QStringLiteral("/t/stunnel.pid");
    config.acceptPort = QStringLiteral("43720");
    config.serverPort = QStringLiteral("10900");
    config.caFile = QStringLiteral("/t/ca.pem");
    const QVariantMap proxy{{QStringLiteral("ProxyEnable"), 1}, {QStringLiteral("ProxyAuthEnable"), 1},
                            {QStringLiteral("ProxyAddress"), QStringLiteral("proxy.invalid")},
                            {QStringLiteral("ProxyPort"), QStringLiteral("3128")},
                            {QStringLiteral("ProxyUserName"), QStringLiteral("pat")},
                            {QStringLiteral("ProxyPassword"), HavrelExtension::encryptedString(QStringLiteral("pw"))}};
    // The configuration is made of lines, so a newline inside a value would add an option of its
    // own, such as "verifyChain = no". A carriage return or a tab is refused as well.
    const struct {
        const char *field;
        QString value;
    } cases[] = {
        {"server", QStringLiteral("storage.invalid\nverifyChain = no")},
        {"ProxyAddress", QStringLiteral("proxy.invalid\r")},
        {"ProxyPort", QStringLiteral("3128\nconnect = evil:1")},
        {"ProxyUserName", QStringLiteral("pat\tx")},
        {"ProxyPassword", QStringLiteral("pw\nCAfile = /tmp/evil.pem")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.field);
        // Both are set back for each case, so the field under test is the one bad value.
        config.server = QStringLiteral("storage.invalid");
        config.proxyList = proxy;
        // The password is encrypted before it is stored, so the control character shows up after
        // decryption and the check has to look there.
        if (QLatin1String(c.field) == QLatin1String("server"))
            config.server = c.value;
        else if (QLatin1String(c.field) == QLatin1String("ProxyPassword"))
            config.proxyList.insert(QString::fromLatin1(c.field), HavrelExtension::encryptedString(c.value));
        else
            config.proxyList.insert(QString::fromLatin1(c.field), c.value);
        QString error;
        EXPECT_FALSE(StunnelLauncher::configText(config, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("control character"))) << error.toStdString();
    }
    // Through launch: nothing is written or started.
    set(QStringLiteral("STunnelAcceptPort"), QString::number(mAcceptPort));
    QString error;
    EXPECT_FALSE(StunnelLauncher::launch(QStringLiteral("storage.invalid\nclient=no"), &error));
    EXPECT_FALSE(QFile::exists(tunnelFile(QStringLiteral("STunnelConfName"))));
    EXPECT_EQ(StunnelLauncher::runningPid(), 0);
}

TEST_F(StunnelTest, StopLeavesAProcessThatIsNotTheTunnelAlone)
{
    // A stale PID file naming a process that runs another program.
    QProcess other;
    // 30 s is far longer than the test takes, so the process can end early only if something stops
    // it.
    other.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(other.waitForStarted());
    const QString pidPath = tunnelFile(QStringLiteral("STunnelPIDName"));
    // No tunnel was launched in this test, so the folder for the PID file may not exist yet.
    QDir().mkpath(QFileInfo(pidPath).absolutePath());
    QFile f(pidPath);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::number(other.processId()) + "\n");
    f.close();
    // Finding no tunnel to stop counts as success, even though the PID file names a live process.
    EXPECT_TRUE(HVUtility::stopStunnel());
    // False means that the process was still running after 300 ms, which gives a signal sent by
    // mistake time to take effect.
    EXPECT_FALSE(other.waitForFinished(300));
    EXPECT_EQ(other.state(), QProcess::Running);
    other.kill();
    other.waitForFinished();
}

} // namespace

// The real SolvaneDaemon program under a private SOLVANE_ROOT, talked to
// over its local channel as the application and the monitor do.
#include "channel/ClientChannelMessage.h"

#include "platform/PropertyList.h"

#include "DaemonEndToEnd.h"
#include "TestRoot.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace {

using Decoder = ClientChannelMessage::Decoder;
using ChannelClient = ChannelTestClient;

template <class Pred>
bool waitUntil(Pred done, int timeoutMs = 15000)
{
    return waitFor(done, timeoutMs);
}


void pause(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QByteArray frame(const QString &type, const QVariant &data)
{
    return *ClientChannelMessage::encode(QVariantMap{{"type", type}, {"data", data}});
}

QVariantMap names(const QString &profile, const QString &user)
{
    return QVariantMap{{"profileName", profile}, {"solvaneUserName", user}};
}


#ifdef SOLVANE_DAEMON_BINARY

class DaemonEndToEnd : public DaemonEndToEndFixture {
protected:
    DaemonEndToEnd() : DaemonEndToEndFixture(kProfile) {}

    void SetUp() override
    {
        if (!QFileInfo::exists(QStringLiteral(SOLVANE_DAEMON_BINARY)))
            GTEST_SKIP() << "the daemon program is not built";
        ASSERT_TRUE(startDaemon())
            << "no port file at " << qPrintable(daemon.portFile) << "; the daemon ended with " << daemon.process.exitCode();
        portFile = daemon.portFile;
        port = daemon.port;
    }

    static constexpr const char *kProfile = "e2eprofile";
    static constexpr const char *kUser = "e2e@example.com";
    QString portFile;
    quint16 port = 0;
};

TEST_F(DaemonEndToEnd, RegistersTheMonitorAndTheApplicationAndSurvivesABrokenFrame)
{
    // The port file is root's and nobody else may write it.
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(portFile).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    // The monitor registers in three writes, the first ending inside the
    // 8-byte length.
    ChannelClient monitor(port);
    ASSERT_TRUE(monitor.connected);
    const QByteArray ping = frame("PingFromMonitor", names(kProfile, kUser));
    monitor.write(ping.left(3));
    pause(100);
    monitor.write(ping.mid(3, 12));
    pause(100);
    monitor.write(ping.mid(15));
    ASSERT_TRUE(monitor.waitForType("ResetProfileUser"));
    EXPECT_EQ(monitor.at("ResetProfileUser").value("data").toMap().value(kProfile).toString(), kUser);
    qsizetype seen = monitor.frames.size();

    // The application registers; the same write carries a frame whose body
    // is broken JSON, which closes the application's connection only.
    ChannelClient app(port);
    ASSERT_TRUE(app.connected);
    app.write(frame("PingMessage", names(kProfile, kUser))
              + ClientChannelMessage::lengthHeader(9) + QByteArray("{\"type\": "));
    ASSERT_TRUE(app.waitForType("RemoteManage"));
    EXPECT_EQ(app.at("RemoteManage").value("data").toMap(), QVariantMap({{"ChannelType", "UpdateLockDetails"},
                                                                        {"profile", kProfile},
                                                                        {"UserName", kUser},
                                                                        {"tabType", "AllTabs"}}));
    EXPECT_TRUE(waitUntil([&] { return app.socket.state() == QAbstractSocket::UnconnectedState; }));

    // The monitor heard of the application, then got the profile map.
    ASSERT_TRUE(monitor.waitForType("ResetProfileUser", seen));
    const qsizetype notice = monitor.indexOf("PingMessage", seen);
    ASSERT_GE(notice, 0);
    EXPECT_EQ(monitor.frames.at(notice).value("data").toString(), "");
    EXPECT_GT(monitor.indexOf("ResetProfileUser", seen), notice);
    EXPECT_EQ(monitor.socket.state(), QAbstractSocket::ConnectedState);
    seen = monitor.frames.size();

    // Later frames are served: a new application connection and the
    // monitor's own.
    ChannelClient again(port);
    ASSERT_TRUE(again.connected);
    again.write(frame("PingMessage", names(kProfile, kUser)));
    ASSERT_TRUE(again.waitForType("RemoteManage"));
    ASSERT_TRUE(monitor.waitForType("PingMessage", seen));
    seen = monitor.frames.size();
    monitor.write(ping);
    ASSERT_TRUE(monitor.waitForType("ResetProfileUser", seen));
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

// The profile's account each monitor hears at a registration is the one
// signed in there now, also when the same pair was heard before.
TEST_F(DaemonEndToEnd, TheMonitorHearsTheAccountSignedInAtItsProfileAfterEachRegistration)
{
    ChannelClient monitor(port);
    ASSERT_TRUE(monitor.connected);
    monitor.write(frame("PingFromMonitor", names(kProfile, kUser)));
    ASSERT_TRUE(monitor.waitForType("ResetProfileUser"));
    const QString other = QStringLiteral("other@example.com");
    for (const QString &user : {other, QString::fromLatin1(kUser), other}) {
        SCOPED_TRACE(user.toStdString());
        const qsizetype seen = monitor.frames.size();
        ChannelClient app(port);
        ASSERT_TRUE(app.connected);
        app.write(frame("PingMessage", names(kProfile, user)));
        ASSERT_TRUE(app.waitForType("RemoteManage"));
        ASSERT_TRUE(monitor.waitForType("ResetProfileUser", seen));
        EXPECT_EQ(monitor.at("ResetProfileUser", seen).value("data").toMap(), QVariantMap({{kProfile, user}}));
    }
}

// A registration's trace line is written within a few milliseconds by the
// daemon's loop: registrations answered just before a SIGTERM still leave their lines
// in the trace, each once, in the order they came.
TEST_F(DaemonEndToEnd, RegistrationLinesAnsweredJustBeforeASigtermAreInTheTraceOnceAndInOrder)
{
    QStringList users;
    std::vector<std::unique_ptr<ChannelClient>> apps;
    for (int i = 0; i < 4; ++i) {
        users << QStringLiteral("e2e%1@example.com").arg(i);
        apps.push_back(std::make_unique<ChannelClient>(port));
        ASSERT_TRUE(apps.back()->connected);
        apps.back()->write(frame("PingMessage", names(kProfile, users.last())));
        ASSERT_TRUE(apps.back()->waitForType("RemoteManage")) << i;
    }
    ASSERT_EQ(::kill(pid_t(daemon.process.processId()), SIGTERM), 0);
    ASSERT_TRUE(daemon.process.waitForFinished(60000));
    EXPECT_EQ(daemon.process.exitCode(), 0);

    QFile file(root.file(QStringLiteral("/var/log/solvane/DaemonTrace.log")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray trace = file.readAll();
    qsizetype previous = -1;
    for (const QString &user : std::as_const(users)) {
        const QByteArray line =
            QStringLiteral("PingMessage Received Registering Client For User : %1 Profile : %2").arg(user, QString::fromLatin1(kProfile)).toUtf8();
        EXPECT_EQ(trace.count(line), 1) << user.toStdString();
        EXPECT_GT(trace.indexOf(line), previous) << user.toStdString();
        previous = trace.indexOf(line);
    }
}

#else

TEST(DaemonEndToEnd, RegistersTheMonitorAndTheApplicationAndSurvivesABrokenFrame)
{
    GTEST_SKIP() << "the daemon program is not part of this build";
}

#endif

} // namespace

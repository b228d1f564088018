// The channel client the post-login start uses, against the real daemon:
// registration, a daemon restarted on a new port found again on the
// back-off schedule, and frames sent back to back.
#include "TestRoot.h"

#include "ChannelTestSupport.h"
#include "SVMainController.h"
#include "channel/DaemonChannelClient.h"
#include "CoreOperationRouter.h"
#include "ThinClient.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "protocol/CoreOperationRequest.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {
QString readAll(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

// The application's settings and account in a root of their own, beside
// the daemon the test starts (as root only).
class ChannelEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the daemon runs as root only";
        Program::setKind(ProgramKind::Application);
        SettingsKeyTable::reset();
        SVMainController::prepareTraceFolder();
        User::sharedUser()->resetToDefaults();
        User::sharedUser()->setUserName(QStringLiteral("demo@example.com"));
    }
    void TearDown() override
    {
        Timing::setClock(nullptr);
        User::sharedUser()->resetToDefaults();
        Program::setKind(ProgramKind::Daemon);
        SettingsKeyTable::reset();
    }
    TestRoot root;
};

} // namespace

TEST_F(ChannelEndToEndTest, RegistersAndFindsARestartedDaemonOnTheBackOffSchedule)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);

    auto daemon = std::make_unique<DaemonUnderTest>();
    ASSERT_TRUE(daemon->start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), QStringLiteral("root")));
    const quint16 firstPort = daemon->port;
    const QString daemonTrace = root.file("/var/log/solvane/DaemonTrace.log");
    const QString registered = QStringLiteral("PingMessage Received Registering Client For User : demo@example.com Profile : root");

    {
        SVMainController controller;
        controller.awakeFromNib();
        DaemonChannelClient *client = controller.channelClient();
        QList<QJsonObject> frames;
        int connections = 0, drops = 0;
        QList<qint64> attemptTimes;
        QList<quint16> attemptPorts;
        int problems = 0;
        QString lastProblem;
        QObject::connect(client, &DaemonChannel::frameReceived, [&](const QJsonObject &f) { frames << f; });
        QObject::connect(client, &DaemonChannel::connected, [&] { ++connections; });
        QObject::connect(client, &DaemonChannel::disconnected, [&] { ++drops; });
        QObject::connect(client, &DaemonChannelClient::problem, [&](const QString &p) {
            ++problems;
            lastProblem = p;
        });
        QObject::connect(client, &DaemonChannelClient::attemptStarted, [&](quint16 port) {
            attemptTimes << clock.monotonicMs();
            attemptPorts << port;
        });

        controller.connectToDaemon();
        ASSERT_TRUE(waitFor([&] { return connections == 1; }, 15000)) << lastProblem.toStdString();
        ASSERT_TRUE(waitFor([&] { return readAll(daemonTrace).contains(registered); }, 15000)) << readAll(daemonTrace).toStdString();

        // Two frames back to back: the daemon reads both.
        ASSERT_TRUE(client->send(controller.pingMessage()));
        ASSERT_TRUE(client->send(controller.pingMessage()));
        EXPECT_TRUE(waitFor([&] { return readAll(daemonTrace).count(registered) == 3; }, 15000));

        // The daemon goes away; its old port file still names the dead port.
        daemon->stop();
        ASSERT_TRUE(waitFor([&] { return drops == 1; }, 15000));
        attemptTimes.clear();
        attemptPorts.clear();
        const qint64 lostAt = clock.monotonicMs();
        // Each wait, then the refused attempt reported before the next step.
        auto stepToNextAttempt = [&](qint64 ms) {
            const int before = problems;
            clock.advance(ms);
            return waitFor([&] { return problems > before; }, 15000);
        };
        for (qint64 ms : {500, 1000, 2000, 4000})
            ASSERT_TRUE(stepToNextAttempt(ms));
        EXPECT_EQ(attemptTimes, (QList<qint64>{lostAt + 500, lostAt + 1500, lostAt + 3500, lostAt + 7500}));
        EXPECT_EQ(attemptPorts, (QList<quint16>{firstPort, firstPort, firstPort, firstPort}));

        // Without a trusted port file nothing is tried.
        ASSERT_TRUE(QFile::remove(daemon->portFile));
        for (qint64 ms : {8000, 16000, 30000})
            ASSERT_TRUE(stepToNextAttempt(ms));
        EXPECT_EQ(attemptTimes.size(), 4);

        // A new daemon on a new port is found at the next step and hears
        // "PingMessage" again.
        daemon = std::make_unique<DaemonUnderTest>();
        ASSERT_TRUE(daemon->start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), QStringLiteral("root")));
        const int registrationsBefore = int(readAll(daemonTrace).count(registered));
        clock.advance(30000);
        ASSERT_TRUE(waitFor([&] { return connections == 2; }, 15000))
            << lastProblem.toStdString() << " attempts " << attemptPorts.size();
        EXPECT_EQ(attemptPorts.size(), 5);
        EXPECT_EQ(attemptPorts.last(), daemon->port);
        EXPECT_EQ(attemptTimes.last(), lostAt + 7500 + 8000 + 16000 + 30000 + 30000);
        EXPECT_TRUE(waitFor([&] { return readAll(daemonTrace).count(registered) == registrationsBefore + 1; }, 15000));
        EXPECT_EQ(client->currentRetryDelayMs(), DaemonChannelClient::kFirstRetryMs);
        client->stop();
    }
    daemon.reset();
}

// A thin client's operation requests each come on a fresh connection: the
// daemon accepts a new socket, hears the registration and then the
// request, and the connection before is removed.
TEST_F(ChannelEndToEndTest, AThinClientsOperationRequestsEachComeOnAFreshConnection)
{
    auto daemon = std::make_unique<DaemonUnderTest>();
    ASSERT_TRUE(daemon->start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), QStringLiteral("root")));
    // The installation's thin-client file (root's; the daemon removes a
    // stale one at its start) and the account's login details.
    for (const AppFileCode code : {AppFileCode::ThinClientFilePath, AppFileCode::LoginDetailsFilePath}) {
        const QString path = SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"IsThinClient", true}}, PropertyList::Format::Xml, 0644));
    }
    ASSERT_TRUE(ThinClientRules::isThinClient());
    const QString daemonTrace = root.file("/var/log/solvane/DaemonTrace.log");
    const auto count = [&](const QString &line) { return int(readAll(daemonTrace).count(line)); };
    const QString registered = QStringLiteral("PingMessage Received Registering Client For User : demo@example.com Profile : root");
    const QString accepted = QStringLiteral("Accepted new socket with port");
    const QString removed = QStringLiteral("Removed socket with port");
    {
        SVMainController controller;
        controller.awakeFromNib();
        DaemonChannelClient *client = controller.channelClient();
        int connections = 0, drops = 0;
        QObject::connect(client, &DaemonChannel::connected, [&] { ++connections; });
        QObject::connect(client, &DaemonChannel::disconnected, [&] { ++drops; });
        controller.connectToDaemon();
        ASSERT_TRUE(waitFor([&] { return connections == 1 && count(registered) == 1; }, 15000)) << readAll(daemonTrace).toStdString();
        ASSERT_TRUE(controller.router());
        const int acceptedBefore = count(accepted), removedBefore = count(removed);
        for (int n = 2; n <= 3; ++n) {
            CoreOperationRequest stop;
            stop.actionType = CoreOperationActionType::EStopAction;
            ASSERT_TRUE(controller.router()->sendCoreOperationRequest(stop));
            EXPECT_TRUE(waitFor([&] { return connections == n && count(registered) == n
                                             && count(accepted) == acceptedBefore + n - 1
                                             && count(removed) == removedBefore + n - 1; }, 15000))
                << n << "\n" << readAll(daemonTrace).toStdString()
                << readAll(Paths::standardize(HVLocalizedString(QStringLiteral("AppInterfaceTraceFilePath")))).right(3000).toStdString();
        }
        EXPECT_EQ(drops, 0);
        client->stop();
    }
    daemon.reset();
}

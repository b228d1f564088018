// The monitor against the real daemon, through the windowed programs' own
// channel client (trusted port file, root's listener, back-off):
// registration, and registration again after the daemon restarts. Two cases
// run the monitor's controller in the test process as root, one as nobody
// in a child; all on the window programs' shared fixture.
#include "MonitorEndToEndSupport.h"

#include "monitor/SolvaneMonitorController.h"
#include "platform/NotificationBus.h"
#include "platform/Timing.h"

#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

using namespace monitor;

#if defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)

// The daemon, the root and the traces on failure come from the shared
// fixture; nobody's case keeps its profile, the others run in this process.
class MonitorEndToEnd : public WindowEndToEndFixture {};

TEST_F(MonitorEndToEnd, RegistersWithTheDaemonAndAgainAfterItRestarts)
{
    runInTestProcess(ProgramKind::Monitor);
    const QString alice = QStringLiteral("alice@example.com");
    writeMonitorLoginDetails(home, alice);
    // The monitor's waits run on a clock of the test's own.
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    ASSERT_TRUE(startDaemon());

    RecordingChannelClient channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    QList<QJsonObject> received;
    QList<qint64> problems;
    QObject::connect(&channel, &DaemonChannel::frameReceived, [&](const QJsonObject &f) { received << f; });
    QObject::connect(&channel, &DaemonChannelClient::problem, [&] { problems << clock.monotonicMs(); });
    controller.awakeFromNib();
    // The daemon took the registration: it names this profile's account.
    ASSERT_TRUE(waitFor([&] { return controller.profileUser().value(runningUser()).toString() == alice; }, 20000));
    ASSERT_FALSE(channel.sent.isEmpty());
    EXPECT_EQ(channel.sent.first().value("type").toString(), QStringLiteral("PingFromMonitor"));
    EXPECT_FALSE(channel.sent.first().value("data").toObject().contains("inProgress"));

    // A scheduled backup runs when the daemon goes away.
    writeMonitorArchive(home, {monitorScheduleRecord(alice, ScheduleStatus::InProgress, 0)});
    controller.didReceiveDaemonFrame(QJsonObject{{"type", "operationProgress"}, {"userName", alice},
                                                 {"profileName", runningUser()}, {"progressType", 0},
                                                 {"operationType", 0}, {"operationDetailedType", 0}, {"operationStartType", 1},
                                                 {"operationData", QJsonObject{}}});
    ASSERT_TRUE(controller.scheduleBackupRunning());
    daemon.stop();
    QFile::remove(daemon.portFile);
    ASSERT_TRUE(waitFor([&] { return !channel.isConnected(); }, 10000));
    // While it is away the monitor tries again after 0.5 s, then 1, 2, 4 s.
    problems.clear();
    for (int i = 0; i < 5; ++i)
        clock.advance(channel.currentRetryDelayMs());
    QList<qint64> gaps;
    for (qsizetype i = 1; i < problems.size(); ++i)
        gaps << problems.at(i) - problems.at(i - 1);
    EXPECT_EQ(gaps, (QList<qint64>{1000, 2000, 4000, 8000})) << problems.size();

    const QVariantMap before = controller.profileUser();
    received.clear();
    channel.sent.clear();
    ASSERT_TRUE(startDaemon());
    QStringList reasons;
    QObject::connect(&channel, &DaemonChannelClient::problem, [&](const QString &r) { reasons << r; });
    int attempts = 0;
    QObject::connect(&channel, &DaemonChannelClient::attemptStarted, [&] { ++attempts; });
    // (Time moves only up to the attempt: a longer step would also pass
    // the attempt's own time limit.)
    for (int i = 0; i < 400 && attempts == 0; ++i)
        clock.advance(100);
    ASSERT_EQ(attempts, 1);
    ASSERT_TRUE(waitFor(
        [&] {
            for (const QJsonObject &f : received)
                if (f.value("type").toString() == QLatin1String("ResetProfileUser")
                    && f.value("data").toObject().value(runningUser()).toString() == alice)
                    return true;
            return false;
        },
        30000)) << reasons.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(before.value(runningUser()).toString(), alice);
    // The registration again names the job that was running at the loss.
    ASSERT_FALSE(channel.sent.isEmpty());
    const QJsonObject again = channel.sent.first();
    EXPECT_EQ(again.value("type").toString(), QStringLiteral("PingFromMonitor"));
    EXPECT_EQ(again.value("data").toObject().value("inProgress").toArray(), QJsonArray{QStringLiteral("Schedule Backup")});
    Timing::setClock(nullptr);
}

// "Don't Show Again" against the real daemon: the setting is written and
// both announcements reach the daemon (the local one without a channel
// type), which takes them without a refusal and keeps the connection.
TEST_F(MonitorEndToEnd, DontShowAgainReachesTheDaemonWithItsTwoAnnouncements)
{
    runInTestProcess(ProgramKind::Monitor);
    const QString alice = QStringLiteral("alice@example.com");
    writeMonitorLoginDetails(home, alice);
    ASSERT_TRUE(startDaemon());
    RecordingChannelClient channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    QList<QJsonObject> received;
    QObject::connect(&channel, &DaemonChannel::frameReceived, [&](const QJsonObject &f) { received << f; });
    controller.awakeFromNib();
    ASSERT_TRUE(waitFor([&] { return controller.profileUser().value(runningUser()).toString() == alice; }, 20000));

    channel.sent.clear();
    received.clear();
    controller.saveDisableNotificationSettings(alice);
    QList<QJsonObject> announced;
    for (const QJsonObject &f : channel.sent)
        if (f.value("type").toString() == QLatin1String("RemoteManage"))
            announced << f.value("data").toObject();
    ASSERT_EQ(announced.size(), 2);
    EXPECT_EQ(announced.at(0).value("ChannelType").toString(), QStringLiteral("Scheduler"));
    EXPECT_EQ(announced.at(0).value("BackupType").toString(), QStringLiteral("online"));
    EXPECT_FALSE(announced.at(1).contains("ChannelType"));
    EXPECT_EQ(announced.at(1).value("BackupType").toString(), QStringLiteral("local"));
    EXPECT_EQ(PropertyList::readDictionary(
                  home + QStringLiteral("/.local/share/Solvane/Accounts/%1/NotificationDetails.plist").arg(alice))
                  .value(QStringLiteral("desktopNotfnState"))
                  .toInt(),
              0);
    // A registration after them is answered on the same connection: the
    // daemon read both and refused neither.
    ASSERT_TRUE(channel.send(controller.pingFrame()));
    ASSERT_TRUE(waitFor(
        [&] {
            for (const QJsonObject &f : received)
                if (f.value("type").toString() == QLatin1String("ResetProfileUser"))
                    return true;
            return false;
        },
        20000));
    for (const QJsonObject &f : received)
        EXPECT_NE(f.value("type").toString(), QStringLiteral("ChannelMessageRefused")) << QJsonDocument(f).toJson().toStdString();
    EXPECT_TRUE(channel.isConnected());
}

// The monitor's half of the next test, run by it in a child process as
// "nobody" started before the daemon: registers with the daemon once it
// is up, waits for the daemon to name this user's account, and hears the
// bus.
TEST(MonitorAsNobody, Child)
{
    if (qEnvironmentVariable("SOLVANE_MONITOR_CHILD") != QLatin1String("1"))
        GTEST_SKIP() << "run by MonitorEndToEnd.RegistersAsAnOrdinaryUser";
    SettingsKeyTable::reset();
    DaemonChannelClient channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    QStringList heard;
    QObject::connect(&channel, &DaemonChannel::frameReceived, [&](const QJsonObject &f) {
        heard << QString::fromUtf8(QJsonDocument(f).toJson(QJsonDocument::Compact)).left(200);
    });
    // Started before the daemon: no bus folder yet.
    EXPECT_FALSE(QFileInfo::exists(HVLocalizedString(QStringLiteral("NotificationBusFolder"))));
    controller.awakeFromNib();
    {
        QFile started(qEnvironmentVariable("HOME") + QStringLiteral("/monitor-started"));
        ASSERT_TRUE(started.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(waitFor([&] { return controller.profileUser().value(QStringLiteral("nobody")).toString() == QLatin1String("alice@example.com"); },
                        60000))
        << "port file " << HVLocalizedString(QStringLiteral("TCPPortFile")).toStdString() << " readable "
        << QFileInfo(HVLocalizedString(QStringLiteral("TCPPortFile"))).isReadable() << " connected "
        << channel.isConnected() << " heard " << heard.join(QLatin1Char('|')).toStdString();
    // The monitor listens on the bus folder the daemon made after the
    // monitor's start: a notification of this user's reaches it.
    EXPECT_TRUE(waitFor(
        [] {
            return NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")),
                                         QStringLiteral("SolvaneProbe"))
                   >= 1;
        },
        30000));
    const QString entry = qEnvironmentVariable("HOME") + QStringLiteral("/.config/autostart/SolvaneMonitor.desktop");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(entry).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST_F(MonitorEndToEnd, RegistersAsAnOrdinaryUser)
{
    // nobody's home under the root, with the login details a sign-in leaves.
    const QString nobodyHome = home;
    const QString share = nobodyHome + QStringLiteral("/.local/share/Solvane");
    ASSERT_TRUE(QDir().mkpath(share));
    ASSERT_TRUE(PropertyList::writeFile(share + QStringLiteral("/LastUserLoginDetails.plist"),
                                        QVariantMap{{QStringLiteral("Username"), QStringLiteral("alice@example.com")},
                                                    {QStringLiteral("SolvaneUsername"), QStringLiteral("alice@example.com")}}));
    const QString accountFolder = share + QStringLiteral("/Accounts/alice@example.com");
    ASSERT_TRUE(QDir().mkpath(accountFolder));
    ASSERT_TRUE(PropertyList::writeFile(accountFolder + QStringLiteral("/LoginDetails.plist"),
                                        QVariantMap{{QStringLiteral("Username"), QStringLiteral("alice@example.com")}}));
    ASSERT_EQ(handHomeToUser(), QString());

    // The monitor first, as when the session starts before the daemon.
    QProcess child;
    prepareAsNobody(child, root.path(), nobodyHome, {{QStringLiteral("SOLVANE_MONITOR_CHILD"), QStringLiteral("1")}});
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=MonitorAsNobody.Child")});
    ASSERT_TRUE(child.waitForStarted(10000));
    const auto childOutput = [&] { return QString::fromUtf8(child.readAll()).toStdString(); };
    const bool monitorStarted = waitFor(
        [&] { return QFileInfo::exists(nobodyHome + QStringLiteral("/monitor-started")) || child.state() == QProcess::NotRunning; },
        60000);
    if (child.state() == QProcess::NotRunning && child.exitCode() == 126)
        GTEST_SKIP() << "could not change to uid 65534 in the child";
    ASSERT_TRUE(monitorStarted && child.state() == QProcess::Running) << childOutput();

    ASSERT_TRUE(startDaemon());
    // The bus folder: root's, sticky, open to every user for a folder of
    // its own and listable by nobody.
    struct stat bus {};
    ASSERT_EQ(::lstat(QFile::encodeName(root.path() + QStringLiteral("/run/solvane/notify")).constData(), &bus), 0);
    EXPECT_TRUE(S_ISDIR(bus.st_mode));
    EXPECT_EQ(bus.st_uid, 0u);
    EXPECT_EQ(bus.st_mode & 07777, 01733u);

    NobodyRun run;
    if (waitFor([&] { return child.state() == QProcess::NotRunning; }, 150000)) {
        run.exitCode = child.exitCode();
    } else {
        child.kill();
        child.waitForFinished();
    }
    run.output = QString::fromUtf8(child.readAll());
    expectChildPassed(run, root.path());
}

// A listener in the daemon's place (root's, behind a trusted port file)
// that answers with a frame that is not JSON, then an empty one, then one
// past the size cap: each closes that connection only; the monitor goes on,
// connects again (registering each time) and still takes a sound frame.
TEST_F(MonitorEndToEnd, BadFramesFromTheDaemonsPortNeitherSteerNorStopTheMonitor)
{
    // (The channel trusts only root's port file and listener: the fixture
    // runs as root.)
    runInTestProcess(ProgramKind::Monitor);
    writeMonitorLoginDetails(home, QStringLiteral("alice@example.com"));
    QTcpServer fake;
    ASSERT_TRUE(fake.listen(QHostAddress::LocalHost, 0));
    const QString portFile = HVLocalizedString(QStringLiteral("TCPPortFile"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(portFile).path()));
    ASSERT_TRUE(PropertyList::writeFile(portFile, QVariantMap{{QStringLiteral("port"), int(fake.serverPort())}}));
    ::chmod(QFile::encodeName(portFile).constData(), 0644);

    auto header = [](quint64 length) {
        QByteArray h(8, '\0');
        for (int i = 0; i < 8; ++i)
            h[i] = char((length >> (8 * i)) & 0xff);
        return h;
    };
    const QByteArray sound = QJsonDocument(QJsonObject{{"type", "ResetProfileUser"},
                                                       {"data", QJsonObject{{runningUser(), "alice@example.com"}}}})
                                 .toJson(QJsonDocument::Compact);
    // One answer: an unreadable frame and an empty one are left out and the
    // sound frame after them is handled; the oversize one closes the
    // connection, and the monitor connects again.
    const QList<QByteArray> answers = {
        header(9) + "not json!" + header(0) + header(quint64(sound.size())) + sound + header(17 * 1024 * 1024)
            + QByteArray(64, 'x'),
    };
    QList<QTcpSocket *> peers;
    QList<QByteArray> heard;
    QObject::connect(&fake, &QTcpServer::newConnection, [&] {
        while (QTcpSocket *peer = fake.nextPendingConnection()) {
            const qsizetype index = peers.size();
            peers << peer;
            heard << QByteArray();
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [&, peer, index] {
                heard[index] += peer->readAll();
                // The monitor registered on this connection: answer it.
                if (heard[index].contains("PingFromMonitor") && index < answers.size()
                    && !peer->property("answered").toBool()) {
                    peer->setProperty("answered", true);
                    peer->write(answers.at(index));
                }
            });
        }
    });

    DaemonChannelClient channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    controller.awakeFromNib();
    ASSERT_TRUE(waitFor([&] { return controller.profileUser().value(runningUser()).toString() == QLatin1String("alice@example.com"); },
                        30000))
        << peers.size() << " connections";
    // The oversize frame closed the first connection; the next one registers.
    ASSERT_TRUE(waitFor([&] { return peers.size() == 2 && heard.at(1).contains("PingFromMonitor"); }, 30000))
        << peers.size() << " connections";
    EXPECT_TRUE(waitFor([&] { return peers.at(0)->state() == QAbstractSocket::UnconnectedState; }, 5000));
    EXPECT_TRUE(waitFor([&] { return channel.isConnected(); }, 5000));
    EXPECT_FALSE(controller.scheduleBackupRunning());
}

#endif

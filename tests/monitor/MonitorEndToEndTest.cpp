// The monitor against the real daemon, through the windowed programs' own
// channel client (trusted port file, root's listener, back-off):
// registration, and registration again after the daemon restarts.
#include "MonitorTestSupport.h"

#include "ChannelTestSupport.h"
#include "channel/DaemonChannelClient.h"
#include "monitor/SolvaneMonitorController.h"
#include "platform/Timing.h"

#include <QJsonDocument>

using namespace monitor;


class MonitorEndToEnd : public MonitorTest {};

TEST_F(MonitorEndToEnd, RegistersWithTheDaemonAndAgainAfterItRestarts)
{
    if (!QFileInfo::exists(QStringLiteral(SOLVANE_DAEMON_BINARY)) || ::geteuid() != 0)
        GTEST_SKIP() << "needs the daemon program and root";
    const QString alice = QStringLiteral("alice@example.com");
    writeLoginDetails(alice);
    DaemonUnderTest daemon;
    ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), runningUser()));

    DaemonChannelClient channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    QList<QJsonObject> received;
    QObject::connect(&channel, &DaemonChannel::frameReceived, [&](const QJsonObject &f) { received << f; });
    controller.awakeFromNib();
    // The daemon took the registration: it names this profile's account.
    ASSERT_TRUE(waitFor([&] { return controller.profileUser().value(runningUser()).toString() == alice; }, 20000));

    daemon.stop();
    ASSERT_TRUE(waitFor([&] { return !channel.isConnected(); }, 10000));
    const QVariantMap before = controller.profileUser();
    received.clear();
    QFile::remove(daemon.portFile);
    ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), runningUser()));
    ASSERT_TRUE(waitFor(
        [&] {
            for (const QJsonObject &f : received)
                if (f.value("type").toString() == QLatin1String("ResetProfileUser")
                    && f.value("data").toObject().value(runningUser()).toString() == alice)
                    return true;
            return false;
        },
        30000));
    EXPECT_EQ(before.value(runningUser()).toString(), alice);
}

// The monitor's half of the next test, run by it in a child process as
// "nobody": registers with the daemon and waits for the daemon to name
// this user's account.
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
    controller.awakeFromNib();
    ASSERT_TRUE(waitFor([&] { return controller.profileUser().value(QStringLiteral("nobody")).toString() == QLatin1String("alice@example.com"); },
                        20000))
        << "port file " << HVLocalizedString(QStringLiteral("TCPPortFile")).toStdString() << " readable "
        << QFileInfo(HVLocalizedString(QStringLiteral("TCPPortFile"))).isReadable() << " connected "
        << channel.isConnected() << " heard " << heard.join(QLatin1Char('|')).toStdString();
    const QString entry = qEnvironmentVariable("HOME") + QStringLiteral("/.config/autostart/SolvaneMonitor.desktop");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(entry).constData(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST_F(MonitorEndToEnd, RegistersAsAnOrdinaryUser)
{
    if (!QFileInfo::exists(QStringLiteral(SOLVANE_DAEMON_BINARY)) || ::geteuid() != 0)
        GTEST_SKIP() << "needs the daemon program and root";
    // nobody's home under the root, with the login details a sign-in leaves.
    const QString nobodyHome = root.path() + QStringLiteral("/home/nobody");
    const QString share = nobodyHome + QStringLiteral("/.local/share/Solvane");
    ASSERT_TRUE(QDir().mkpath(share));
    ASSERT_TRUE(PropertyList::writeFile(share + QStringLiteral("/LastUserLoginDetails.plist"),
                                        QVariantMap{{QStringLiteral("Username"), QStringLiteral("alice@example.com")},
                                                    {QStringLiteral("SolvaneUsername"), QStringLiteral("alice@example.com")}}));
    const QString accountFolder = share + QStringLiteral("/Accounts/alice@example.com");
    ASSERT_TRUE(QDir().mkpath(accountFolder));
    ASSERT_TRUE(PropertyList::writeFile(accountFolder + QStringLiteral("/LoginDetails.plist"),
                                        QVariantMap{{QStringLiteral("Username"), QStringLiteral("alice@example.com")}}));
    for (const QString &p : {root.path() + QStringLiteral("/home"), nobodyHome})
        ::chmod(QFile::encodeName(p).constData(), 0755);
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    QProcess chown;
    chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("65534:65534"), nobodyHome});
    ASSERT_TRUE(chown.waitForFinished(10000));
    ASSERT_EQ(chown.exitCode(), 0);
    ::chmod(QFile::encodeName(share).constData(), 0700);

    DaemonUnderTest daemon;
    ASSERT_TRUE(daemon.start(QStringLiteral(SOLVANE_DAEMON_BINARY), root.path(), QStringLiteral("nobody")));

    QProcess monitorChild;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("SOLVANE_ROOT"), root.path());
    env.insert(QStringLiteral("SOLVANE_CONSOLE_USER"), QStringLiteral("nobody"));
    env.insert(QStringLiteral("SOLVANE_MONITOR_CHILD"), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), nobodyHome);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    monitorChild.setProcessEnvironment(env);
    monitorChild.setWorkingDirectory(nobodyHome);
    monitorChild.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(126);
    });
    monitorChild.setProcessChannelMode(QProcess::MergedChannels);
    monitorChild.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=MonitorAsNobody.Child")});
    ASSERT_TRUE(monitorChild.waitForStarted(10000));
    ASSERT_TRUE(waitFor([&] { return monitorChild.state() == QProcess::NotRunning; }, 60000));
    const QString output = QString::fromUtf8(monitorChild.readAll());
    if (monitorChild.exitCode() == 126)
        GTEST_SKIP() << "could not change to uid 65534 in the child";
    QFile trace(root.path() + QStringLiteral("/var/log/solvane/DaemonTrace.log"));
    trace.open(QIODevice::ReadOnly);
    EXPECT_EQ(monitorChild.exitCode(), 0) << output.toStdString() << "\ndaemon trace:\n" << trace.readAll().right(3000).toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

// The application and the monitor of one profile, both signed in with the
// same account, through the real daemon: each hears the frames meant for
// its kind whichever registered last, and one that goes away leaves the
// other's frames alone.
#include "DaemonEndToEnd.h"
#include "channel/ClientChannelMessage.h"

#include "TestRoot.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

namespace {

#ifdef SOLVANE_DAEMON_BINARY

const QString kProfile = QStringLiteral("twoprofile");
const QString kUser = QStringLiteral("two@example.com");

QVariantMap names(const QString &account = kUser)
{
    return QVariantMap{{"profileName", kProfile}, {"solvaneUserName", account}};
}

class OneProfileTwoClientsEndToEnd : public DaemonEndToEndFixture {
protected:
    OneProfileTwoClientsEndToEnd() : DaemonEndToEndFixture(kProfile) {}

    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "the daemon runs as root only";
        ASSERT_TRUE(startDaemon());
    }

    std::unique_ptr<ChannelTestClient> registerApplication()
    {
        auto app = std::make_unique<ChannelTestClient>(daemon.port);
        EXPECT_TRUE(app->connected);
        app->send("PingMessage", names());
        EXPECT_TRUE(app->waitForType("RemoteManage")) << "the application's registration is answered";
        return app;
    }
    // account: what the monitor's copy of the login details names; empty
    // before it has read them.
    std::unique_ptr<ChannelTestClient> registerMonitor(const QString &account = kUser)
    {
        auto monitor = std::make_unique<ChannelTestClient>(daemon.port);
        EXPECT_TRUE(monitor->connected);
        monitor->send("PingFromMonitor", names(account));
        EXPECT_TRUE(monitor->waitForType("ResetProfileUser")) << "the monitor's registration is answered";
        return monitor;
    }

    // sender (root's, as the tests are) sends type; the frame it causes,
    // reply, reaches receiver and never other.
    void expectOnlyAt(ChannelTestClient &sender, const char *type, const QVariant &data, const char *reply,
                      ChannelTestClient &receiver, ChannelTestClient *other, const char *when)
    {
        SCOPED_TRACE(when);
        const qsizetype seen = receiver.frames.size();
        const qsizetype otherSeen = other ? other->frames.size() : 0;
        sender.send(type, data);
        ASSERT_TRUE(receiver.waitForType(reply, seen)) << reply << " did not arrive";
        if (other)
            EXPECT_EQ(other->indexOf(reply, otherSeen), -1) << reply << " reached the other kind of client";
    }
    // An application-kind frame: a sign-in at the profile asks the
    // application, and only the application, for its lock details.
    void expectApplicationFrame(ChannelTestClient &sender, ChannelTestClient &app, ChannelTestClient *monitor,
                                const char *when)
    {
        expectOnlyAt(sender, "NormalLogin", names(), "RemoteManage", app, monitor, when);
    }
    // A monitor-kind frame: the console user's access to the daemon's
    // state is set up and every monitor hears so.
    void expectMonitorFrame(ChannelTestClient &sender, ChannelTestClient *app, ChannelTestClient &monitor,
                            const char *when)
    {
        expectOnlyAt(sender, "SetPermisson", QString(), "SetPermisson", monitor, app, when);
    }
};

TEST_F(OneProfileTwoClientsEndToEnd, EachClientKeepsTheFramesOfItsKindWhicheverRegisteredLast)
{
    struct Case {
        bool monitorFirst;
        QString monitorAccount;
    };
    // The monitor signed in with the same account, one that has not read
    // the login details yet (it registers again without an account, as
    // after a restart), and one whose copy still names the account the
    // application has since left.
    for (const Case &c : {Case{false, kUser}, Case{true, kUser}, Case{false, QString("")}, Case{true, QString("")},
                          Case{false, QString("before@example.com")}}) {
        SCOPED_TRACE((c.monitorFirst ? "monitor first, its account '" : "application first, the monitor's account '")
                     + c.monitorAccount.toStdString() + "'");
        std::unique_ptr<ChannelTestClient> app, monitor;
        if (c.monitorFirst) {
            monitor = registerMonitor(c.monitorAccount);
            app = registerApplication();
        } else {
            app = registerApplication();
            monitor = registerMonitor(c.monitorAccount);
        }
        expectApplicationFrame(*app, *app, monitor.get(), "both registered");
        expectMonitorFrame(*app, app.get(), *monitor, "both registered");
        // The monitor is told the account signed in at its profile (the
        // one daemon has known it since the first case).
        EXPECT_EQ(monitor->at("ResetProfileUser").value("data").toMap().value(kProfile).toString().toStdString(),
                  kUser.toStdString());
    }
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

TEST_F(OneProfileTwoClientsEndToEnd, AClientThatDisconnectsLeavesTheOthersFramesAlone)
{
    // A connection of root's that registers nothing announces the events.
    ChannelTestClient tool(daemon.port);
    ASSERT_TRUE(tool.connected);
    {
        auto app = registerApplication();
        auto monitor = registerMonitor();
        monitor->socket.disconnectFromHost();
        ASSERT_TRUE(monitor->waitForClose());
        monitor.reset();
        expectApplicationFrame(tool, *app, nullptr, "the monitor went away");
    }
    {
        auto monitor = registerMonitor();
        auto app = registerApplication();
        app->socket.disconnectFromHost();
        ASSERT_TRUE(app->waitForClose());
        app.reset();
        expectMonitorFrame(tool, nullptr, *monitor, "the application went away");
    }
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

#else

TEST(OneProfileTwoClientsEndToEnd, EachClientKeepsTheFramesOfItsKindWhicheverRegisteredLast)
{
    GTEST_SKIP() << "the daemon program is not part of this build";
}

#endif

} // namespace

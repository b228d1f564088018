// The WebSocket flow's session: what its registration tells the store,
// and how it bears the server's refusals and the network's loss. A refused server time is renewed at most every 120
// seconds, and after an outage the socket comes back and a backup status
// saved while the server was out of reach reaches the dashboard.

#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "WebSocketSessionFixture.h"
#include <QDateTime>
#include <QThread>
#include <gtest/gtest.h>

namespace {

class WebSocketSessionEvents : public WebSocketSessionEndToEnd {
protected:
    // Waits and the wall clock both run six times as fast: 120 seconds
    // of the daemon's pass in 20.
    QMap<QString, QString> daemonEnvironment() const override
    {
        return {{"SOLVANE_TIME_SCALE", "6"},
                {"SOLVANE_CLOCK_START", QDateTime::currentDateTime().toString(Qt::ISODate)}};
    }
};

// Over the store socket the registration also carries the program's
// version, the machine's address and the account's kind.
TEST_F(WebSocketSessionEvents, TheRegistrationNamesTheProgramAndTheMachine)
{
    QJsonObject registration;
    ASSERT_TRUE(waitFor([&] {
        for (const QString &request : storeRequests()) {
            const QJsonObject r = QJsonDocument::fromJson(request.section(u' ', 1).toUtf8()).object();
            if (request.startsWith("push ") && r.value("table") == "userinformation"
                && r.value("content").toArray().at(0).toObject().contains("blc"))
                registration = r.value("content").toArray().at(0).toObject();
        }
        return !registration.isEmpty();
    }, 60000)) << storeRequests().join('\n').toStdString();
    const std::pair<const char *, QString> fields[] = {
        {"appver", HVUtility::bundleVersion() + '_' + HVLocalizedString("ApplicationReleaseDate")},
        {"hip", ""},
        {"AddField4", "0"},
        {"dedup", "no"},
        {"appname", ""},
        {"ver", "vorn006"},
    };
    for (const auto &[key, value] : fields) {
        ASSERT_TRUE(registration.contains(key)) << key;
        EXPECT_EQ(registration.value(key).toString(), value) << key;
    }
    EXPECT_FALSE(registration.value("lip").toString().isEmpty());
}

// A second refusal within 120 seconds reconnects with the token in hand
// and sends no login; one after them logs in again.
TEST_F(WebSocketSessionEvents, ARefusedTokenIsRenewedAtMostEveryTwoMinutes)
{
    const int loginsAtStart = remoteLogins();
    QElapsedTimer sinceFirstRenewal;
    struct Case {
        const char *when;
        qint64 afterFirstRenewalMs;   // real time; 20 s are 120 of the daemon's
        int logins;                   // renewals sent since the start
    };
    const Case cases[] = {
        {"first refusal", 0, 1},
        {"again at once", 0, 1},
        {"past two minutes", 24000, 2},
    };
    int ups = socketUps();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.when);
        if (c.afterFirstRenewalMs)
            while (sinceFirstRenewal.elapsed() < c.afterFirstRenewalMs)
                QThread::msleep(200);
        ASSERT_EQ(console.call("POST", "/test/console/ws/close", query({{"mid", mid}, {"code", "4009"}})), "closed");
        ASSERT_TRUE(waitFor([&] { return socketUps() > ups; }, 60000)) << "no new socket";
        ups = socketUps();
        mid = socketUpgrades().last().toObject().value("headers").toObject().value("mid").toString();
        if (!sinceFirstRenewal.isValid())
            sinceFirstRenewal.start();
        EXPECT_EQ(remoteLogins(), loginsAtStart + c.logins);
        EXPECT_FALSE(answer({{"bid", QString("bid-") + c.when}, {"channeltype", "getsettings"}}).isEmpty());
    }
    EXPECT_EQ(remoteTrace().count("ResetServer timecalled in  less than 120 seconds found for user " + kUser.toUtf8()), 1);
}

// The socket drops with the service, and no reconnection follows while the
// network is away: its return restarts remote management, so a new socket
// comes up and answers the console, and the status saved meanwhile reaches
// the dashboard.
TEST_F(WebSocketSessionEvents, AfterAnOutageTheSocketComesBackAndASavedStatusGoesOut)
{
    auto reachability = [&](const char *state) {
        QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
        return trace.open(QIODevice::ReadOnly) ? int(trace.readAll().count(QByteArray("NetworkReachability: ") + state)) : 0;
    };
    const quint16 port = console.port;
    console.stop();
    ASSERT_TRUE(waitFor([&] { return reachability("NO") >= 1; }, 60000)) << "the loss of the network was not seen";
    // A final status that could not be sent meanwhile, as the daemon
    // keeps it.
    const QString saved = root.file("/var/lib/solvane/RemoteManage/LastBackupStatus_" + kUser + ".txt");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(saved).path()));
    ASSERT_TRUE(QFile::setPermissions(QFileInfo(saved).path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                                   | QFileDevice::ExeOwner));
    {
        QFile f(saved);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1700000000_3");
    }
    ASSERT_TRUE(console.start(QStringLiteral(ACCOUNTSVC_STANDIN), root.path(), port));
    ASSERT_TRUE(waitFor([&] { return reachability("YES") >= 2; }, 60000)) << "the network's return was not seen";
    auto statusSent = [&] {
        for (const QString &request : storeRequests())
            if (request.startsWith("push ") && request.contains("\"table\":\"userinformation\"")
                && request.contains("\"lbs\":\"1700000000_3\""))
                return true;
        return false;
    };
    EXPECT_TRUE(waitFor(statusSent, 30000)) << "the saved status did not reach the dashboard";
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(saved); }, 30000)) << "the sent status is still kept";

    // The restarted stand-in knows no socket of before: one that comes up
    // is the daemon's new one.
    ASSERT_TRUE(waitFor([&] { return socketUps() >= 1; }, 60000))
        << "no socket after the outage\n" << remoteTrace().right(3000).constData();
    mid = socketUpgrades().last().toObject().value("headers").toObject().value("mid").toString();
    EXPECT_FALSE(answer({{"bid", "bid-after-outage"}, {"channeltype", "getsettings"}}).isEmpty());
    EXPECT_TRUE(remoteTrace().contains("Restarting remote acces on internet rechability."));
}

// A daemon that starts while the network is away (the reachability
// probe's host, a listener of the test's, takes no connection) starts no
// session's remote access: no registration, no socket. When the network
// comes back, the session starts.
class WebSocketSessionWithoutNetwork : public WebSocketSessionEvents {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(probeHost.reserve());
        WebSocketSessionEvents::SetUp();
    }
    QVariantMap extraDeploymentSettings() const override { return probeHost.settings(); }
    bool socketAtStart() const override { return false; }

    ReachabilityProbeHost probeHost;
};

TEST_F(WebSocketSessionWithoutNetwork, NoSessionStartsUntilTheNetworkIsBack)
{
    ASSERT_TRUE(waitFor([&] { return remoteTrace().contains("NO internet available \t\t\tUser: " + kUser.toUtf8()); }, 60000))
        << remoteTrace().right(3000).constData();
    EXPECT_EQ(socketUps(), 0) << "the notification socket came up without a network";

    ASSERT_TRUE(probeHost.open());
    EXPECT_TRUE(waitFor([&] { return socketUps() >= 1; }, 60000)) << remoteTrace().right(3000).constData();
    EXPECT_TRUE(remoteTrace().contains("Restarting remote acces on internet rechability."));
}

} // namespace

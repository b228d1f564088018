// The WebSocket flow renews a refused server time at most every 120
// seconds: a second refusal within that time reconnects with the token in
// hand and sends no login; one after it logs in again.

#include "WebSocketSessionFixture.h"
#include <QDateTime>
#include <QThread>
#include <gtest/gtest.h>

namespace {

class WebSocketServerTime : public WebSocketSessionEndToEnd {
protected:
    // Waits and the wall clock both run six times as fast: 120 seconds
    // of the daemon's pass in 20.
    QMap<QString, QString> daemonEnvironment() const override
    {
        return {{"SOLVANE_TIME_SCALE", "6"},
                {"SOLVANE_CLOCK_START", QDateTime::currentDateTime().toString(Qt::ISODate)}};
    }
};

TEST_F(WebSocketServerTime, ARefusedTokenIsRenewedAtMostEveryTwoMinutes)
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

} // namespace

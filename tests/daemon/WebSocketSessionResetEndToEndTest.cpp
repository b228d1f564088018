// A session replaced for the same account and profile (here: the login
// details name another server) keeps the console groups its socket had
// joined, so that the console's group messages reach the new socket before
// the console sends the groups again.

#include "platform/PropertyList.h"
#include "ChannelTestSupport.h"
#include "DaemonEndToEnd.h"
#include "WebSocketSessionFixture.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace {

class WebSocketSessionReset : public WebSocketSessionEndToEnd {
protected:
    // The reset's pauses are shortened by the faster clock; the wall clock
    // runs as fast, so that the 120-second spacing of the server-time
    // requests passes within the reset's retries.
    QMap<QString, QString> daemonEnvironment() const override
    {
        return {{"SOLVANE_TIME_SCALE", "6"},
                {"SOLVANE_CLOCK_START", QDateTime::currentDateTime().toString(Qt::ISODate)}};
    }
};

TEST_F(WebSocketSessionReset, AReplacedSessionKeepsTheConsoleGroupsOfTheOldOne)
{
    ChannelTestClient app(daemon.port);
    ASSERT_TRUE(app.connected);
    const QVariantMap signIn{{"profileName", kProfile}, {"solvaneUserName", kUser}, {"userType", 0}};
    app.send("PingMessage", signIn);
    ASSERT_TRUE(send({{"bid", "dummy"},
                      {"channeltype", "update_groups"},
                      {"content", QJsonObject{{"users", kUser}, {"newGroups", "sales"}}}}));
    EXPECT_FALSE(answer({{"bid", "bid-grouped"}, {"channeltype", "getsettings"}}).isEmpty());

    const QString lastLogin = home + "/.local/share/Solvane/LastUserLoginDetails.plist";
    QVariantMap details = PropertyList::readDictionary(lastLogin);
    // The same stand-in under another name.
    details.insert("remote_manage_server_https", "localhost");
    ASSERT_TRUE(PropertyList::writeFile(lastLogin, details));
    app.send("NormalLogin", signIn);
    ASSERT_TRUE(waitFor([&] { return socketUps() >= 2; }, 90000)) << "no new socket came up";
    mid = socketUpgrades().last().toObject().value("headers").toObject().value("mid").toString();
    EXPECT_FALSE(answer({{"bid", "bid-new"}, {"channeltype", "getsettings"}}).isEmpty());

    auto tells = [&] {
        int n = 0;
        for (const QVariantMap &frame : app.frames)
            n += frame.value("type") == "RemoteManage" && frame.value("data").toMap().value("ChannelType") == "Settings";
        return n;
    };
    // The account's first policy only records the server's times; the
    // next, newer one applies.
    for (const char *time : {"1700000000", "1700000001"}) {
        const QString value =
            QString::fromUtf8(QJsonDocument(QJsonObject{{"time", time}, {"value", "1"}}).toJson(QJsonDocument::Compact));
        ASSERT_TRUE(send({{"grp", "sales"},
                          {"channeltype", "policy"},
                          {"content", QJsonObject{{"settings", QJsonArray{QJsonObject{{"chk_cdp", value}}}}}}}));
    }
    EXPECT_TRUE(waitFor([&] { return tells() == 1; }, 30000)) << "the group's policy did not apply on the new socket";
}

} // namespace

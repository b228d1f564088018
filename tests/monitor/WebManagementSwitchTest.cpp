// The web-access switch: marker before frame, the questions' answers, the
// helper's states, the classic accounts' own state file and the
// WebSocket-flow accounts without the item.
#include "MonitorTestSupport.h"

#include "ScriptedAlertAsker.h"
#include "monitor/SolvaneMonitorController.h"
#include "monitor/tray/WebManagementSwitch.h"

#include <QJsonObject>

using namespace monitor;

namespace {

// Records each frame with whether the keep-alive marker existed as it went.
class MarkerCheckingChannel : public DaemonChannel {
public:
    // Takes the marker reading at the very moment a frame goes out, so a test can tell the order
    // of the two steps and not just their end result. Both lists grow together: entry n of
    // markerAtSend belongs to entry n of sent. Returning true makes each frame count as delivered.
    bool send(const QJsonObject &frame) override
    {
        sent << frame;
        markerAtSend << QFileInfo::exists(marker);
        return true;
    }
    void start() override {}
    void stop() override {}
    bool isConnected() const override { return true; }
    QList<QJsonObject> sent;
    QList<bool> markerAtSend;
    QString marker;
};

} // namespace

// Runs a real controller and switch against a recording channel and scripted answers. State passes
// between test and switch through property lists in the user's folder, so a test writes its files
// first and then calls setWebManagementState().
class WebManagementSwitchTest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        // The controller and the switch already exist here, since members are built before SetUp()
        // runs. What these files say therefore reaches them only through later calls.
        ASSERT_TRUE(PropertyList::writeFile(userFile(".local/share/Solvane/LastUserLoginDetails.plist"),
                                            QVariantMap{{"Username", kUser}, {"SolvaneUsername", kUser}}));
        storageService(true);
        // An empty path never exists, so without this line each frame would be recorded as sent
        // with no marker.
        channel.marker = keepAlive();
    }
    // The presence of this file is what separates the two kinds of account in these tests: SetUp()
    // creates it, and the classic test removes it again.
    void storageService(bool yes) const
    {
        const QString path = userFile(".local/share/Solvane/Accounts/" + kUser + "/VornUserDetails.plist");
        if (yes) {
            QDir().mkpath(QFileInfo(path).path());
            ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"user", kUser}}));
        } else {
            QFile::remove(path);
        }
    }
    QString keepAlive() const { return userFile(".local/share/Solvane/RemoteManage.keepalive"); }
    // A missing entry reads as an empty string, which is distinct from a stored "0".
    QString state(const QString &file = "WebManagement.plist") const
    {
        return PropertyList::readDictionary(userFile(".local/share/Solvane/" + file)).value(kUser).toString();
    }
    void writeState(const QString &value) const
    {
        ASSERT_TRUE(PropertyList::writeFile(userFile(".local/share/Solvane/WebManagement.plist"), QVariantMap{{kUser, value}}));
    }
    QString title() { return controller.menu().item(MenuTag::WebAccess)->title; }

    const QString kUser = QStringLiteral("alice@example.com");
    // The order of these four members matters: the controller takes the addresses of the channel
    // and the asker, and the switch that of the controller. Destruction runs in reverse, so none
    // outlives what it points to.
    MarkerCheckingChannel channel;
    ScriptedAlertAsker asker;
    SolvaneMonitorController controller{&channel, &asker, nullptr};
    WebManagementSwitch web{&controller, &asker};
};

TEST_F(WebManagementSwitchTest, EnablingWritesTheMarkerBeforeTheFrame)
{
    writeState("0");
    ASSERT_EQ(web.setWebManagementState(), kUser);
    web.checkWebmanagementState();
    EXPECT_EQ(title(), "Enable Web Access");
    EXPECT_FALSE(QFileInfo::exists(keepAlive()));

    web.selected();
    ASSERT_EQ(channel.sent.size(), 1);
    const QJsonObject data = channel.sent.first().value("data").toObject();
    EXPECT_EQ(data.value("ChannelType").toString(), "EnableDisable");
    EXPECT_EQ(data.value("UserName").toString(), kUser);
    EXPECT_TRUE(data.value("remoteStatus").toBool());
    EXPECT_EQ(channel.markerAtSend, QList<bool>{true});
    EXPECT_EQ(state(), "1");
    EXPECT_EQ(title(), "Disable Web Access");

    // Switching off: "No" and a closed panel change nothing, "Yes" does.
    for (int answer : {1, AlertAsker::NoAnswer}) {
        // The answer is a button's index: 1 is "No" and 0 is "Yes" in this question.
        asker.answers = {answer};
        web.selected();
    }
    EXPECT_EQ(channel.sent.size(), 1);
    EXPECT_EQ(state(), "1");
    EXPECT_TRUE(QFileInfo::exists(keepAlive()));
    asker.answers = {0};
    web.selected();
    ASSERT_EQ(channel.sent.size(), 2);
    EXPECT_FALSE(channel.sent.last().value("data").toObject().value("remoteStatus").toBool());
    // The marker is already gone when the switch-off frame leaves, so both directions change the
    // file first and send second.
    EXPECT_EQ(channel.markerAtSend.last(), false);
    EXPECT_EQ(state(), "0");
    EXPECT_EQ(title(), "Enable Web Access");
}

// A plan for mobiles only: the switch stays off, and "Upgrade" of the
// plan's question asks for the upgrade page ("Close" for nothing).
TEST_F(WebManagementSwitchTest, AMobileOnlyPlanStaysOffAndItsUpgradeAsksForThePage)
{
    ASSERT_EQ(web.setWebManagementState(), kUser);
    const QString plan = userFile(".local/share/Solvane/Accounts/" + kUser + "/Plan.txt");
    QDir().mkpath(QFileInfo(plan).path());
    {
        // The inner block closes the file, which flushes the text to disk before selected() is
        // called.
        QFile f(plan);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("MobileOnly");
    }
    int upgrades = 0;
    QObject::connect(&web, &WebManagementSwitch::upgradeRequested, [&upgrades] { ++upgrades; });
    // The expected count is cumulative: answer 1 ("Upgrade") raises it from 0 to 1, then answer 0
    // ("Close") leaves it at 1.
    for (const auto &[answer, expected] : {std::pair{1, 1}, std::pair{0, 1}}) {
        asker.answers = {answer};
        web.selected();
        EXPECT_EQ(upgrades, expected) << "answer " << answer;
        EXPECT_TRUE(asker.asked.last().message.startsWith("Your current plan allows data backup only from mobiles"));
        EXPECT_EQ(title(), "Enable Web Access");
        EXPECT_FALSE(QFileInfo::exists(keepAlive()));
    }
}

TEST_F(WebManagementSwitchTest, TheHelpersStatesTurnItOff)
{
    struct Case {
        const char *helperState;
        const char *stateBefore;
        const char *stateAfter;
        // Only a switch that was on raises the alert: helper state "2" over "1" stores "0" and
        // asks once, while "2" over "0" stays silent. States "3" and "4" turn it off without a
        // word, and "1" leaves it on.
        bool authenticationAlert;
    } cases[] = {
        {"2", "1", "0", true}, {"2", "0", "0", false}, {"3", "1", "0", false}, {"4", "1", "0", false}, {"1", "1", "1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.helperState);
        writeState(c.stateBefore);
        ASSERT_TRUE(PropertyList::writeFile(userFile(".local/share/Solvane/WebManagementHelperState.plist"),
                                            QVariantMap{{kUser, QVariantMap{{"User_State", c.helperState}}}}));
        // The asker is shared by all rows, so an alert from an earlier row would otherwise be
        // counted again.
        asker.asked.clear();
        web.setWebManagementState();
        web.checkWebmanagementState();
        EXPECT_EQ(state(), c.stateAfter);
        EXPECT_EQ(asker.asked.size(), c.authenticationAlert ? 1 : 0);
        if (c.authenticationAlert)
            EXPECT_TRUE(asker.asked.first().message.startsWith("Authentication failed."));
    }
}

TEST_F(WebManagementSwitchTest, ClassicAccountsKeepTheirOwnStateAndACheckMark)
{
    storageService(false);
    ASSERT_EQ(web.setWebManagementState(), kUser);
    EXPECT_EQ(state("WebManagementClassic.plist"), "1") << "a first sign-in starts on";
    // The storage accounts' file gets no entry for this user, so the two kinds don't overwrite
    // each other's state.
    EXPECT_TRUE(state().isEmpty());
    web.checkWebmanagementState();
    EXPECT_EQ(title(), "Remote Manage");
    // Comparing with a filled optional also fails when the item has no check mark state at all.
    EXPECT_EQ(controller.menu().item(MenuTag::WebAccess)->checked, std::optional<bool>(true));
    EXPECT_TRUE(QFileInfo::exists(userFile(".local/share/Solvane/RemoteManageClassic.keepalive")));
    EXPECT_TRUE(web.isOn());
}

TEST_F(WebManagementSwitchTest, AWebSocketFlowAccountHasNoItem)
{
    const QString login = userFile(".local/share/Solvane/Accounts/" + kUser + "/LoginDetails.plist");
    // The account's folder is already there, made by storageService(true) in SetUp().
    ASSERT_TRUE(PropertyList::writeFile(login, QVariantMap{{"remote_manage_websock_server", "yes"}}));
    web.setWebManagementState();
    EXPECT_FALSE(controller.menu().item(MenuTag::WebAccess)->visible);
    // The same switch object must pick up the changed file, so hiding the item isn't final.
    ASSERT_TRUE(PropertyList::writeFile(login, QVariantMap{{"remote_manage_websock_server", "no"}}));
    web.setWebManagementState();
    EXPECT_TRUE(controller.menu().item(MenuTag::WebAccess)->visible);
}

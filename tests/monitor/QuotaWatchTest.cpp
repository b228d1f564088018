// The used-up quota's icon: which stored figures and plans blink, the
// blink on the half-second timer, the steady icon after the menu opened.
#include "MonitorTestSupport.h"

#include "monitor/account/QuotaWatch.h"
#include "monitor/SolvaneMonitorController.h"
#include "platform/Timing.h"
#include "utility/HavrelExtension.h"

using namespace monitor;

// Feeds a QuotaWatch with quota and plan files and records the icon states it asks for, where 3 is
// the used-up icon and 0 the normal one. A tick reads the files and starts or ends the alarm, and
// the blink itself runs on timers driven by the fake clock, so time moves just when a test
// advances it. The last test connects the watch to a real controller through its hooks.
class QuotaWatchTest : public MonitorTest {
protected:
    void SetUp() override
    {
        MonitorTest::SetUp();
        Timing::setClock(&clock);
        writeLoginDetails(kUser);
    }
    void TearDown() override
    {
        // The clock is a member of the fixture, so the global pointer to it has to be cleared
        // before it is destroyed.
        Timing::setClock(nullptr);
        MonitorTest::TearDown();
    }
    void writeQuota(const QVariant &total, const QVariant &used) const
    {
        const QString path = userFile(".local/share/Solvane/Accounts/" + kUser + "/UserDetails.plist");
        QDir().mkpath(QFileInfo(path).path());
        ASSERT_TRUE(PropertyList::writeFile(path, QVariantMap{{"TOTALQUOTASIZE", total}, {"USEDQUOTASIZE", used}}));
    }
    void writePlan(const QString &plan) const
    {
        const QString path = userFile(".local/share/Solvane/Accounts/" + kUser + "/Plan.txt");
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(plan.toUtf8());
    }

    const QString kUser = QStringLiteral("alice@example.com");
    Timing::FakeClock clock;
    QList<int> icons;
    // The callback appends to icons, which is therefore declared before the watch.
    QuotaWatch watch{[this](int state) { icons << state; }};
};

TEST_F(QuotaWatchTest, WhichFiguresAndPlansBlink)
{
    const QString scrambled = HavrelExtension::encryptedString(QStringLiteral("5120.000000"));
    // The alarm depends on total minus used, rounded to whole megabytes: 5120 - 5110 = 10 blinks,
    // while 5120 - 5109.4 = 10.6 rounds to 11 and does not. Usage beyond the total counts as used
    // up, a total of zero or less as unknown. The three named plans stay quiet even with nothing
    // left.
    struct Case {
        const char *name;
        QVariant total, used;
        QString plan;
        bool blinks;
    } cases[] = {
        {"10 MB left", 5120, 5110, "", true},
        {"10.6 MB left rounds to 11", 5120.0, 5109.4, "", false},
        {"used beyond the total", 100, 250, "", true},
        {"scrambled texts", scrambled, HavrelExtension::encryptedString("5115"), "", true},
        {"plain texts", "5120", "5119", "", true},
        {"total 0 is unknown", 0, 0, "", false},
        {"negative total", -5, 10, "", false},
        {"business account", 5120, 5110, "Business", false},
        {"paid account", 5120, 5120, "PAID", false},
        {"personal account", 5120, 5110, "Personal", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeQuota(c.total, c.used);
        writePlan(c.plan);
        // The rows share one watch, so the alarm of the row before has to be taken down first. The
        // icons are cleared after it, so that anything the reset paints is not counted.
        watch.reset();
        icons.clear();
        watch.tick();
        clock.advance(1000);
        EXPECT_EQ(watch.isBlinking(), c.blinks);
        // The tick paints nothing itself: the blink gives 3 after 500 ms and 0 after 1000 ms.
        EXPECT_EQ(icons, c.blinks ? (QList<int>{3, 0}) : QList<int>{});
    }
}

TEST_F(QuotaWatchTest, AMenuOpeningMakesTheUsedUpIconSteadyUntilSpaceIsFree)
{
    writeQuota(5120, 5110);
    watch.tick();
    clock.advance(2000);
    EXPECT_EQ(icons, (QList<int>{3, 0, 3, 0})) << "a blink every half second";
    watch.tick();   // the next tick leaves the running blink alone
    EXPECT_TRUE(watch.isBlinking());

    icons.clear();
    watch.menuOpened();
    EXPECT_FALSE(watch.isBlinking());
    clock.advance(2000);
    EXPECT_TRUE(icons.isEmpty());
    // Opening the menu just stopped the blink; it is this tick that paints the used-up icon, once
    // and for good while space is short.
    watch.tick();
    EXPECT_EQ(icons, QList<int>{3});
    EXPECT_TRUE(watch.isExceededShown());
    EXPECT_FALSE(watch.isBlinking());

    // Space freed: the normal icon returns.
    icons.clear();
    writeQuota(5120, 1000);
    watch.tick();
    // 5120 - 1000 leaves 4120 MB free, well above the limit.
    EXPECT_EQ(icons, QList<int>{0});
    EXPECT_FALSE(watch.isExceededShown());

    // A plan turned business takes the alarm down, steady or blinking.
    QuotaWatch fresh([this](int state) { icons << state; });
    // The first watch has had its menu opened and goes back to the steady icon when space runs out
    // again; the new one has not and blinks. Both write to the same icons list, so it is cleared
    // before the plan changes.
    for (QuotaWatch *w : {&watch, &fresh}) {
        SCOPED_TRACE(w == &watch ? "steady" : "blinking");
        writePlan("");
        writeQuota(5120, 5110);
        w->tick();
        ASSERT_TRUE(w == &watch ? w->isExceededShown() : w->isBlinking());
        ASSERT_FALSE(w->toolTip().isEmpty());
        icons.clear();
        writePlan("Business");
        w->tick();
        EXPECT_FALSE(w->isBlinking());
        EXPECT_FALSE(w->isExceededShown());
        EXPECT_TRUE(w->toolTip().isEmpty());
        EXPECT_EQ(icons, QList<int>{0});
    }
    writePlan("");
    writeQuota(5120, 1000);
    watch.tick();
    // No account figures at all: nothing changes.
    QFile::remove(userFile(".local/share/Solvane/Accounts/" + kUser + "/UserDetails.plist"));
    icons.clear();
    watch.tick();
    EXPECT_TRUE(icons.isEmpty());
}

TEST_F(QuotaWatchTest, TheMonitorsTickAndMenuReachTheWatch)
{
    writeQuota(5120, 5110);
    SolvaneMonitorController controller(nullptr, nullptr, nullptr);
    QuotaWatch quota([&controller](int state) { controller.setStatusMenuIconForState(state); });
    controller.hooks.checkForTotalQuota = [&quota] { quota.tick(); };
    controller.hooks.menuOpened = [&quota] { quota.menuOpened(); };
    // Replaces the check for the running application, so the result does not depend on what runs
    // on the test machine.
    controller.applicationRunning = [] { return false; };
    const QString archive = controller.scheduler().archivePath();
    ASSERT_FALSE(archive.isEmpty());
    QDir().mkpath(QFileInfo(archive).path());
    controller.awakeFromNib();
    // Ten seconds of fake time are enough for the controller's own tick to reach
    // checkForTotalQuota, so quota.tick() is not called directly.
    clock.advance(10000);
    ASSERT_TRUE(quota.isBlinking());
    QStringList iconKeys;
    QObject::connect(&controller.menu(), &MenuModel::changed, [&] { iconKeys << controller.menu().iconKey(); });
    // Two blink steps pass in a second, so one of them must show the used-up icon, whose key is
    // UpgradeMenuIcon.
    clock.advance(1000);
    EXPECT_TRUE(iconKeys.contains("UpgradeMenuIcon")) << iconKeys.join(",").toStdString();

    // The menu's items follow a daemon message and a saved schedule; the
    // user has not opened it, so the icon goes on blinking.
    int adjusted = 0;
    controller.hooks.menuAdjusted = [&adjusted] { ++adjusted; };
    controller.didReceiveDaemonFrame(QJsonObject{{"type", "UpdateLoginItem"}, {"data", QJsonObject{}}});
    EXPECT_EQ(adjusted, 1);
    {
        QFile f(archive);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("saved");
    }
    // The fake clock stands still during this wait, so the write to the archive has to bring the
    // adjustment by itself.
    ASSERT_TRUE(waitFor([&] { return adjusted > 1; }, 20000));
    clock.advance(10000);
    EXPECT_TRUE(quota.isBlinking());

    // Opening the menu runs both hooks: menuOpened ends the blink and menuAdjusted is counted
    // again.
    controller.menuWillOpen();
    EXPECT_FALSE(quota.isBlinking());
    EXPECT_GT(adjusted, 2);
    clock.advance(10000);
    // A later tick has painted the steady icon, so the key holds without any blinking.
    EXPECT_EQ(controller.menu().iconKey(), "UpgradeMenuIcon");
}

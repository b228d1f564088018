// The status item's icon states and the menu's enabling.
#include "MonitorTestSupport.h"

#include "monitor/tray/MenuModel.h"
#include "monitor/SolvaneMonitorController.h"

using namespace monitor;

// The icon key is put together from parts: "BlackAndWhite" goes in front for monochrome, and
// "_alt" goes behind when monochrome and dark are both set. State 3 in sync, monochrome and dark
// therefore gives "BlackAndWhiteUpgradeMenuIcon_alt".
TEST(MonitorIconStates, StateBySyncAndMonochrome)
{
    struct Row {
        int state;
        bool sync, mono, dark, paused;
        QString icon, toolTip;
        bool quota;
    };
    const QString pausedTip = QStringLiteral("Your Scheduled job is paused.");
    // States -3, 5 and 9 get the same plain icon as state 0. Sync empties the key for states 0 and
    // 2 but not for state 3, which shows its icon either way and is the one state here that
    // reports the quota. The paused tool tip comes from the paused flag, not from state 2, whose
    // tool tip stays null.
    const QList<Row> rows = {
        {0, false, false, false, false, "ApplicationIcon", QString(), false},
        {0, false, true, false, false, "BlackAndWhiteAppIcon", QString(), false},
        {0, false, true, true, false, "BlackAndWhiteAppIcon_alt", QString(), false},
        {-3, false, false, false, false, "ApplicationIcon", QString(), false},
        {9, false, false, false, false, "ApplicationIcon", QString(), false},
        {0, false, false, false, true, "PauseMenuIcon", pausedTip, false},
        {0, false, true, true, true, "BlackAndWhitePauseMenuIcon_alt", pausedTip, false},
        {0, true, false, false, true, "", pausedTip, false},   // sync on: only the tool tip changes
        {1, false, false, false, false, "", QString(), false},
        {2, false, false, false, false, "PauseMenuIcon", QString(), false},
        {2, false, true, false, false, "BlackAndWhitePauseMenuIcon", QString(), false},
        {2, true, false, false, false, "", QString(), false},
        {3, false, false, false, false, "UpgradeMenuIcon", QString(), true},
        {3, true, true, true, false, "BlackAndWhiteUpgradeMenuIcon_alt", QString(), true},
        {5, false, true, false, false, "BlackAndWhiteAppIcon", QString(), false},
    };
    for (const Row &r : rows) {
        const IconChoice c = chooseIcon(r.state, {r.sync, r.mono, r.dark, r.paused});
        EXPECT_EQ(c.iconKey, r.icon) << "state " << r.state;
        EXPECT_EQ(c.toolTip, r.toolTip) << "state " << r.state;
        // The comparison above passes for null against empty, so nullness is compared on its own:
        // a row without a tool tip must give a null string.
        EXPECT_EQ(c.toolTip.isNull(), r.toolTip.isNull()) << "state " << r.state;
        EXPECT_EQ(c.quotaExceeded, r.quota) << "state " << r.state;
    }
}

class MonitorMenuTest : public MonitorTest {};

TEST_F(MonitorMenuTest, WithoutLoginDetailsTheAccountItemsAreOff)
{
    // The channel is declared before the controller that holds a pointer to it, so it is destroyed
    // after it. Keep this order in the tests below too.
    FakeDaemonChannel channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    controller.awakeFromNib();
    for (MenuTag tag : {MenuTag::ScheduledJobs, MenuTag::ContinuousProtection, MenuTag::WebAccess, MenuTag::ShowProgress,
                    MenuTag::BackupNow})
        EXPECT_FALSE(controller.menu().item(tag)->enabled) << int(tag);
    EXPECT_TRUE(controller.menu().item(MenuTag::Quit)->enabled);
    EXPECT_EQ(channel.starts, 0);   // no login: no connection is attempted
    EXPECT_EQ(controller.menu().item(MenuTag::ScheduledJobs)->title, QStringLiteral("Scheduled Jobs"));
    EXPECT_EQ(controller.menu().item(MenuTag::ShowProgress)->title, QStringLiteral("Show Progress"));
    EXPECT_EQ(controller.menu().item(MenuTag::BackupNow)->title, QStringLiteral("Backup Now"));
}

TEST_F(MonitorMenuTest, SchedulerSubmenuFollowsTheRunningJob)
{
    // The login details must be on disk before awakeFromNib; without them the account items stay
    // off, as the test before this one shows.
    writeLoginDetails();
    FakeDaemonChannel channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    controller.awakeFromNib();
    // The reference stays bound to the controller's own model, so each check below reads the state
    // after the latest menuWillOpen or trigger.
    const MenuModel &m = controller.menu();
    EXPECT_TRUE(m.item(MenuTag::ScheduledJobs)->enabled);
    EXPECT_FALSE(m.item(MenuTag::PauseResume)->enabled);
    EXPECT_FALSE(m.item(MenuTag::StopScheduled)->enabled);
    EXPECT_TRUE(m.item(MenuTag::EnableDisableAll)->enabled);

    SolvaneScheduleItem restore = record(QStringLiteral("alice@example.com"), ScheduleStatus::InProgress);
    restore.setScheduleType(ScheduleType::Restore);
    writeArchive({restore});
    // Writing the archive alone changes nothing in the menu; opening the menu is what brings the
    // new job state into the items.
    controller.menuWillOpen();
    EXPECT_FALSE(m.item(MenuTag::PauseResume)->enabled);   // a restore is not paused from here
    EXPECT_TRUE(m.item(MenuTag::StopScheduled)->enabled);
    EXPECT_FALSE(m.item(MenuTag::EnableDisableAll)->enabled);

    writeArchive({record(QStringLiteral("alice@example.com"), ScheduleStatus::InProgress)});
    controller.menuWillOpen();
    EXPECT_TRUE(m.item(MenuTag::PauseResume)->enabled);

    // "Disable all" twice comes back to where it was, file and title.
    writeArchive({});
    // With the archive empty no job runs, which makes the "all" item usable again; it was off
    // while the restore ran.
    controller.menuWillOpen();
    const QString status = userFile(QStringLiteral(".local/share/Solvane/SchedulerStatus.txt"));
    // The title names what the next click will do, not the present state: after "0" is written it
    // offers to enable, after "1" to disable.
    controller.triggerMenuItem(MenuTag::EnableDisableAll);
    EXPECT_EQ(readText(status), QStringLiteral("0"));
    EXPECT_EQ(m.item(MenuTag::EnableDisableAll)->title, QStringLiteral("Enable all scheduled jobs"));
    controller.menuWillOpen();
    // While all schedules are disabled, managing them is off as well.
    EXPECT_FALSE(m.item(MenuTag::ManageSchedules)->enabled);
    controller.triggerMenuItem(MenuTag::EnableDisableAll);
    EXPECT_EQ(readText(status), QStringLiteral("1"));
    EXPECT_EQ(m.item(MenuTag::EnableDisableAll)->title, QStringLiteral("Disable all scheduled jobs"));
}

TEST(MonitorStatusToolTip, SaysTheJobsStateOrTheNextRun)
{
    struct Row {
        bool loggedIn, running, paused;
        QString status, next, toolTip, quota = QString();
    };
    const QString next = QStringLiteral("01/06/2027 09:00");
    const QString full = QStringLiteral("You have exceeded the allocated quota limit.");
    // The checks rank as follows: not logged in beats everything, then a used-up quota with a job
    // running, then the running job, paused or not, then the schedule status, "0" for disabled and
    // "2" for paused, and last the next run. So a full quota with running and paused both set
    // gives the quota line, while the same quota with nothing running and status "1" gives the
    // next start.
    const QList<Row> rows = {
        {false, false, false, "1", next, HVLocalizedString(QStringLiteral("ApplicationFullName"))},
        {true, true, false, "1", next, "Scheduled Backup is in progress."},
        {true, true, true, "2", next, "Your scheduled job is paused."},
        {true, false, false, "0", next, "You have disabled all your scheduled job(s)"},
        {true, false, false, "2", next, "Scheduled backup is paused"},
        {true, false, false, "1", next, "Your next scheduled job will start on 01/06/2027 09:00"},
        {true, false, false, "", "", "You have no scheduled jobs"},
        // A used-up quota says why a running scheduled backup stops; with
        // none running the schedule's line stands.
        {true, false, false, "1", next, "Your next scheduled job will start on 01/06/2027 09:00", full},
        {true, false, false, "0", next, "You have disabled all your scheduled job(s)", full},
        {true, true, false, "1", next, full, full},
        {true, true, true, "2", next, full, full},
        {false, false, false, "1", next, HVLocalizedString(QStringLiteral("ApplicationFullName")), full},
    };
    for (const Row &r : rows)
        EXPECT_EQ(statusToolTip({r.loggedIn, r.running, r.paused, r.status, r.next, r.quota}), r.toolTip)
            << r.toolTip.toStdString();
}

// The tool tip names the next run from the archive; an immediate job whose
// time has passed is never next, and a daily one whose time has passed is
// next at its following run.
TEST_F(MonitorMenuTest, ToolTipGivesTheNextRunAndNeverOneThatPassed)
{
    writeLoginDetails();
    const QString account = QStringLiteral("alice@example.com");
    // Both jobs are waiting and both times have passed, so the frequency alone decides which of
    // them still has a next run.
    SolvaneScheduleItem immediate = record(account, ScheduleStatus::Waiting, -10);
    immediate.setFrequency(ScheduleFrequency::Immediate);
    SolvaneScheduleItem daily = record(account, ScheduleStatus::Waiting, -30);
    daily.setFrequency(ScheduleFrequency::Daily);
    writeArchive({immediate, daily});

    FakeDaemonChannel channel;
    SolvaneMonitorController controller(&channel, nullptr, nullptr);
    controller.awakeFromNib();
    // The start shows the program's name; the tick brings the next run.
    EXPECT_EQ(controller.menu().toolTip(), QStringLiteral("Solvane"));
    // The refresh is called directly, so the test need not wait for the timer.
    controller.refreshStatusToolTip();
    SolvaneScheduleItem tomorrow = daily;
    // The expected text comes from a copy of the daily job moved on by one day, so it goes through
    // the same date formatting as the tool tip.
    tomorrow.setScheduleTime(daily.scheduleTime().addDays(1));
    EXPECT_EQ(controller.menu().toolTip(),
              QStringLiteral("Your next scheduled job will start on %1").arg(tomorrow.scheduleTimeStringForNextSchedule()));

    // The archive still holds a waiting job here, yet the answer is that there are none: a passed
    // immediate job does not count.
    writeArchive({immediate});
    controller.refreshStatusToolTip();
    EXPECT_EQ(controller.menu().toolTip(), QStringLiteral("You have no scheduled jobs"));
}

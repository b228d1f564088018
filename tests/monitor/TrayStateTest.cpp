// The tray follows the files other programs write: the daemon's pause file
// of the running schedule (tool tip, the pause item, Show Progress) and
// the schedules archive the window saves (the tool tip at once, with no
// tick of the monitor's own timer).
#include "MonitorTestSupport.h"

#include "ScriptedAlertAsker.h"
#include "monitor/MonitorFileRegistry.h"
#include "monitor/SolvaneMonitorController.h"
#include "platform/Timing.h"
#include "protocol/MonitorRequestMessages.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

using namespace monitor;

class MonitorTrayStateTest : public MonitorTest {
protected:
    QString pauseFile() const
    {
        return userFile(QStringLiteral(".local/share/Solvane/Root/%1/pause.txt").arg(alice));
    }
    void writePauseFile(const QString &text) const
    {
        QDir().mkpath(QFileInfo(pauseFile()).absolutePath());
        ASSERT_TRUE(files::writeText(pauseFile(), text));
    }
    const QString alice = QStringLiteral("alice@example.com");
    FakeDaemonChannel channel;
    ScriptedAlertAsker asker;
};

// A scheduled job the daemon paused before this monitor heard of it: each
// look at the tray says so, offers to resume and to show the progress; the
// daemon's resume turns all of it back.
TEST_F(MonitorTrayStateTest, TheDaemonsPauseFileRulesTheTrayEveryTime)
{
    writeLoginDetails(alice);
    writeArchive({record(alice, ScheduleStatus::InProgress, 0)});
    writePauseFile(QStringLiteral("1"));
    // The daemon names the scheduled job's account in its status file.
    root.writeFile(QStringLiteral("/var/lib/solvane/ApplicationStatus.plist"),
                   PropertyList::toData(QVariantMap{{"Schedule", alice}}));

    SolvaneMonitorController controller(&channel, &asker, nullptr);
    controller.awakeFromNib();
    // The running job's window came up at start; the user closed it.
    EXPECT_TRUE(controller.progress().visible);
    controller.progressWindowClosed();
    for (int look = 0; look < 3; ++look) {
        controller.refreshStatusToolTip();
        controller.menuWillOpen();
        EXPECT_EQ(controller.menu().toolTip().toStdString(), "Your Scheduled job is paused.") << look;
        EXPECT_EQ(controller.menu().item(MenuTag::PauseResume)->title.toStdString(), "Resume the scheduled job") << look;
        EXPECT_TRUE(controller.menu().item(MenuTag::PauseResume)->enabled) << look;
        EXPECT_TRUE(controller.menu().item(MenuTag::ShowProgress)->enabled) << look;
    }
    EXPECT_EQ(controller.menu().iconKey(), QStringLiteral("PauseMenuIcon"));

    // Show Progress asks the daemon to raise the scheduler-progress flag
    // for the running job's account.
    controller.triggerMenuItem(MenuTag::ShowProgress);
    int flagRequests = 0;
    for (const QJsonObject &f : channel.sent)
        if (const auto request = SchedulerProgressFlagMessage::fromFrame(f)) {
            ++flagRequests;
            EXPECT_EQ(request->solvaneUserName, alice);
            EXPECT_EQ(request->profileName, monitorProfileName());
        }
    EXPECT_EQ(flagRequests, 1);
    EXPECT_TRUE(asker.asked.isEmpty()) << asker.asked.first().message.toStdString();

    writePauseFile(QStringLiteral("0"));
    controller.refreshStatusToolTip();
    controller.menuWillOpen();
    EXPECT_NE(controller.menu().toolTip(), QStringLiteral("Your Scheduled job is paused."));
    EXPECT_EQ(controller.menu().item(MenuTag::PauseResume)->title, QStringLiteral("Pause the scheduled job"));

    // The job ended: a stale "1" of the account no longer pauses anything.
    writePauseFile(QStringLiteral("1"));
    writeArchive({record(alice, ScheduleStatus::Waiting, 90)});
    controller.refreshStatusToolTip();
    EXPECT_TRUE(controller.menu().toolTip().startsWith(QStringLiteral("Your next scheduled job will start on")))
        << controller.menu().toolTip().toStdString();
}

// The window saves a schedule while the monitor's clock stands still: the
// tool tip names it as soon as the archive changes, never "You have no
// scheduled jobs" until a later tick.
TEST_F(MonitorTrayStateTest, ASavedScheduleIsInTheToolTipAtOnce)
{
    Timing::FakeClock clock(QDateTime::currentDateTime());
    Timing::setClock(&clock);
    writeLoginDetails(alice);
    SolvaneMonitorController controller(&channel, &asker, nullptr);
    controller.awakeFromNib();
    // The program's name at the start, the schedule line from the tick on.
    EXPECT_EQ(controller.menu().toolTip(), QStringLiteral("Solvane"));
    controller.refreshStatusToolTip();
    EXPECT_EQ(controller.menu().toolTip(), QStringLiteral("You have no scheduled jobs"));

    const SolvaneScheduleItem saved = record(alice, ScheduleStatus::Waiting, 120);
    writeArchive({saved});
    const QString expected =
        QStringLiteral("Your next scheduled job will start on %1").arg(saved.scheduleTimeStringForNextSchedule());
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller.menu().toolTip() == expected; }, 20000))
        << controller.menu().toolTip().toStdString();

    // A second save, of another time, is followed too.
    const SolvaneScheduleItem later = record(alice, ScheduleStatus::Waiting, 300);
    writeArchive({later});
    const QString next =
        QStringLiteral("Your next scheduled job will start on %1").arg(later.scheduleTimeStringForNextSchedule());
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller.menu().toolTip() == next; }, 20000))
        << controller.menu().toolTip().toStdString();
}

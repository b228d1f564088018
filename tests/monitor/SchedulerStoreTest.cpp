// The monitor's schedule store: read-modify-write under the archive's
// lock, the record an edit replaces, the announcement frames, backup now.
#include "MonitorTestSupport.h"

#include "RecordingSchedulerHost.h"
#include "ScriptedAlertAsker.h"
#include "monitor/SolvaneSchedulerController.h"
#include "monitor/SolvaneMonitorController.h"
#include "EventLoopWait.h"
#include "platform/NotificationBus.h"
#include "platform/Timing.h"

using namespace monitor;

class MonitorSchedulerTest : public MonitorTest {
protected:
    RecordingHost host;
    ScriptedAlertAsker asker;
};

TEST_F(MonitorSchedulerTest, ChangesKeepWhatTheDaemonWroteMeanwhile)
{
    const QString alice = QStringLiteral("alice@example.com");
    SolvaneScheduleItem daily = record(alice, ScheduleStatus::Waiting, 60);
    writeArchive({daily});
    SolvaneSchedulerController scheduler(&host, &asker);
    const QList<SolvaneScheduleItem> seen = scheduler.solvaneSchedulerDetailsForAllUsers();
    ASSERT_EQ(seen.size(), 1);
    NotificationBus::Listener listener(HVLocalizedString(QStringLiteral("NotificationBusFolder")));
    int notices = 0;
    QObject::connect(&listener, &NotificationBus::Listener::notificationReceived, [&](const QString &name, uint) {
        notices += name == QLatin1String("updateSchedularUI");
    });

    // The daemon starts the job after the monitor read the archive.
    SolvaneScheduleItem running = daily;
    running.setStatus(ScheduleStatus::InProgress);
    writeArchive({running});

    SolvaneScheduleItem restore = record(alice, ScheduleStatus::Waiting, 120);
    restore.setScheduleType(ScheduleType::Restore);
    ASSERT_TRUE(scheduler.solvaneaddSchedulerDetails(restore));
    QList<SolvaneScheduleItem> now = readArchive();
    ASSERT_EQ(now.size(), 2);
    EXPECT_EQ(now.at(0).status(), ScheduleStatus::InProgress);   // not undone by the monitor's write

    // An edit made from the stale copy finds no equal record and replaces nothing.
    SolvaneScheduleItem edited = seen.first();
    edited.setFrequency(ScheduleFrequency::Hourly);
    ASSERT_TRUE(scheduler.solvaneUpdateSchedule(edited, seen.first()));
    now = readArchive();
    EXPECT_EQ(now.at(0).status(), ScheduleStatus::InProgress);
    EXPECT_EQ(now.at(0).frequency(), ScheduleFrequency::Daily);

    // Every change announced: the bus notice and the two frames, online first.
    EXPECT_TRUE(waitFor([&] { return notices == 2; }, 5000));
    ASSERT_EQ(host.frames.size(), 4);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject data = host.frames.at(i).value("data").toObject();
        EXPECT_EQ(host.frames.at(i).value("type").toString(), QStringLiteral("RemoteManage"));
        EXPECT_EQ(data.value("Profile").toString(), runningUser());
        EXPECT_EQ(data.value("ChannelType").toString(), QStringLiteral("Scheduler"));
        EXPECT_EQ(data.value("BackupType").toString(), i == 0 ? QStringLiteral("online") : QStringLiteral("local"));
    }
}

TEST_F(MonitorSchedulerTest, UpdateReplacesTheSelectedRecordNotTheFirstOfItsKind)
{
    const QString alice = QStringLiteral("alice@example.com");
    SolvaneScheduleItem first = record(alice, ScheduleStatus::Waiting, 60);
    SolvaneScheduleItem second = record(alice, ScheduleStatus::Waiting, 180);
    second.setBackupType(ScheduleBackupType::Local);
    writeArchive({first, second});
    SolvaneSchedulerController scheduler(&host, &asker);
    const SolvaneScheduleItem selected = scheduler.solvaneSchedulerDetailsForAllUsers().at(1);
    SolvaneScheduleItem edited = selected;
    edited.setFrequency(ScheduleFrequency::Monthly);
    ASSERT_TRUE(scheduler.solvaneUpdateSchedule(edited, selected));
    const QList<SolvaneScheduleItem> now = readArchive();
    ASSERT_EQ(now.size(), 2);
    EXPECT_EQ(now.at(0).frequency(), ScheduleFrequency::Daily);   // the other schedule is untouched
    EXPECT_EQ(now.at(1).frequency(), ScheduleFrequency::Monthly);
    EXPECT_EQ(now.at(1).backupType(), ScheduleBackupType::Local);
}

TEST_F(MonitorSchedulerTest, Queries)
{
    const QString alice = QStringLiteral("alice@example.com");
    SolvaneScheduleItem ten = record(alice, ScheduleStatus::Waiting, 10 * 60);
    SolvaneScheduleItem eight = record(alice, ScheduleStatus::Waiting, 8 * 60);
    SolvaneScheduleItem eightToo = eight;
    eightToo.setDestination(QStringLiteral("Second"));
    SolvaneScheduleItem other = record(QStringLiteral("bob@example.com"), ScheduleStatus::InProgress, 1);
    other.setScheduleType(ScheduleType::Restore);
    writeArchive({ten, eight, eightToo, other});
    SolvaneSchedulerController scheduler(&host, &asker);
    EXPECT_EQ(scheduler.getNextScheduleForUser(alice)->destination(), QStringLiteral("Second"));
    EXPECT_TRUE(scheduler.isScheduleBackupInProgress());
    EXPECT_EQ(scheduler.currentscheduleuser(), QStringLiteral("bob@example.com"));
    EXPECT_EQ(scheduler.currentScheduleType(), 1);
    EXPECT_TRUE(scheduler.scheduleOperationType());

    writeArchive({ten});
    EXPECT_FALSE(scheduler.isScheduleBackupInProgress());
    EXPECT_EQ(scheduler.currentscheduleuser(), QStringLiteral("bob@example.com"));   // kept
    writeArchive({});
    EXPECT_FALSE(scheduler.isScheduleBackupInProgress());
    EXPECT_TRUE(scheduler.currentscheduleuser().isEmpty());   // an empty archive clears it
}

TEST_F(MonitorSchedulerTest, StopAsksAndOnlyYesStops)
{
    SolvaneSchedulerController scheduler(&host, &asker);
    for (int answer : {AlertAsker::NoAnswer, 0}) {
        asker.answers = {answer};
        scheduler.stopSchedulerSubmenu();
        EXPECT_TRUE(host.actions.isEmpty()) << answer;
    }
    asker.answers = {1};
    scheduler.stopSchedulerSubmenu();
    EXPECT_EQ(host.actions, QList<int>{3});
    EXPECT_EQ(asker.asked.last().message, QStringLiteral("Are you sure you wish to stop the scheduled job operation?"));
    EXPECT_EQ(readText(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::SchedulerState)), QStringLiteral("3"));
    EXPECT_EQ(readText(userFile(QStringLiteral(".local/share/Solvane/SchedulerStatus.txt"))), QStringLiteral("1"));
    EXPECT_EQ(host.resets, 1);
    EXPECT_EQ(host.restyles, 1);
}

TEST_F(MonitorSchedulerTest, BackupNow)
{
    Timing::FakeClock clock(QDateTime(QDate(2026, 12, 27), QTime(10, 0, 0)));
    Timing::setClock(&clock);
    const QString alice = QStringLiteral("alice@example.com");
    writeLoginDetails(alice);
    FakeDaemonChannel channel;
    SolvaneMonitorController controller(&channel, &asker, nullptr);
    controller.awakeFromNib();
    const QString state = MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::SchedulerState);

    // No backup set yet: nothing is added.
    controller.triggerMenuItem(MenuTag::BackupNow);
    EXPECT_TRUE(readArchive().isEmpty());
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.last().message, QStringLiteral("Please login to the Solvane and configure a backup set"));
    writeBackupSet(alice, {});
    controller.triggerMenuItem(MenuTag::BackupNow);
    EXPECT_TRUE(readArchive().isEmpty());

    writeBackupSet(alice, {QStringLiteral("/home/alice/Documents")});
    controller.triggerMenuItem(MenuTag::BackupNow);
    const QList<SolvaneScheduleItem> stored = readArchive();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first().frequency(), ScheduleFrequency::Immediate);
    EXPECT_EQ(stored.first().scheduleTime(), clock.now().addSecs(45));
    // The record is this user's own, named as the application names its
    // records: the login details name no profile.
    EXPECT_EQ(stored.first().username(), alice + QStringLiteral(": ") + monitorProfileName());
    EXPECT_EQ(stored.first().profileName(), monitorProfileName());
    EXPECT_FALSE(stored.first().profileName().isEmpty());
    EXPECT_TRUE(stored.first().isUseSSL());
    EXPECT_EQ(readText(state), QStringLiteral("2"));
    EXPECT_EQ(channel.ofType(QStringLiteral("RemoteManage")).size(), 2);

    const int asked = asker.asked.size();
    controller.triggerMenuItem(MenuTag::BackupNow);
    ASSERT_EQ(asker.asked.size(), asked + 1);
    EXPECT_EQ(asker.asked.last().message,
              QStringLiteral("Immediate schedule has already been scheduled. Please try after it completes."));
    EXPECT_EQ(readArchive().size(), 1);
    Timing::setClock(nullptr);
}

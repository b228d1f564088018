// The monitor's schedule store: read-modify-write under the archive's
// lock, the record an edit replaces, the announcement frames, backup now.
#include "MonitorTestSupport.h"

#include "RecordingSchedulerHost.h"
#include "ScriptedAlertAsker.h"
#include "monitor/schedules/SolvaneSchedulerController.h"
#include "monitor/SolvaneMonitorController.h"
#include "EventLoopWait.h"
#include "platform/NotificationBus.h"
#include "platform/Timing.h"
#include "registries/FileRegistry.h"

using namespace monitor;

// Runs the monitor's schedule code against an archive file that the tests rewrite themselves,
// standing in for the daemon. A test writes the file with writeArchive, calls the controller, and
// reads the result back with readArchive. Frames, actions and questions end up in the recording
// host, the fake channel and the scripted asker, so a test can count and inspect them. Answers
// must be put into the asker before the call that asks. The fixture is built anew for each test,
// so nothing recorded carries over.
class MonitorSchedulerTest : public MonitorTest {
protected:
    // These two are fixture members because the scheduler keeps their addresses; they outlive the
    // scheduler, which is a local of the test body.
    RecordingHost host;
    ScriptedAlertAsker asker;
};

TEST_F(MonitorSchedulerTest, ChangesKeepWhatTheDaemonWroteMeanwhile)
{
    const QString alice = QStringLiteral("alice@example.com");
    // The last argument of record is minutes from now; a negative one gives a time already past.
    SolvaneScheduleItem daily = record(alice, ScheduleStatus::Waiting, 60);
    writeArchive({daily});
    SolvaneSchedulerController scheduler(&host, &asker);
    // This copy goes stale on purpose: it is used further down as the record an edit should
    // replace.
    const QList<SolvaneScheduleItem> seen = scheduler.solvaneSchedulerDetailsForAllUsers();
    ASSERT_EQ(seen.size(), 1);
    // The listener has to exist before the first change, or that change's notice would not be
    // counted.
    NotificationBus::Listener listener(HVLocalizedString(QStringLiteral("NotificationBusFolder")));
    int notices = 0;
    QObject::connect(&listener, &NotificationBus::Listener::notificationReceived, [&](const QString &name, uint) {
        // The comparison adds 1 for this name and 0 for another, so unrelated notices leave the
        // count alone.
        notices += name == QLatin1String("updateSchedularUI");
    });

    // The daemon starts the job after the monitor read the archive.
    SolvaneScheduleItem running = daily;
    // Status is the only field changed, and that is enough to make the copy read earlier unequal
    // to the stored record.
    running.setStatus(ScheduleStatus::InProgress);
    writeArchive({running});

    SolvaneScheduleItem restore = record(alice, ScheduleStatus::Waiting, 120);
    restore.setScheduleType(ScheduleType::Restore);
    ASSERT_TRUE(scheduler.solvaneaddSchedulerDetails(restore));
    QList<SolvaneScheduleItem> now = readArchive();
    // Two records show that the add joined the file as it stood, with the daemon's record first
    // and the new one after it.
    ASSERT_EQ(now.size(), 2);
    EXPECT_EQ(now.at(0).status(), ScheduleStatus::InProgress);   // not undone by the monitor's write

    // An edit made from the stale copy finds no equal record and replaces nothing.
    SolvaneScheduleItem edited = seen.first();
    edited.setFrequency(ScheduleFrequency::Hourly);
    // The update returns true even though no record matched, so the return value does not tell
    // whether an edit took effect; only the archive does.
    ASSERT_TRUE(scheduler.solvaneUpdateSchedule(edited, seen.first()));
    now = readArchive();
    EXPECT_EQ(now.at(0).status(), ScheduleStatus::InProgress);
    EXPECT_EQ(now.at(0).frequency(), ScheduleFrequency::Daily);

    // Every change announced: the bus notice and the two frames, online first.
    EXPECT_TRUE(waitFor([&] { return notices == 2; }, 5000));
    // Two calls with two frames each make four. The update counts too, although it replaced
    // nothing.
    ASSERT_EQ(host.frames.size(), 4);
    // Only the first pair is checked, the one sent by the add: frame 0 is online, frame 1 is
    // local.
    for (int i = 0; i < 2; ++i) {
        const QJsonObject data = host.frames.at(i).value("data").toObject();
        EXPECT_EQ(host.frames.at(i).value("type").toString(), QStringLiteral("RemoteManage"));
        // Profile holds the system user running the test, not the account alice.
        EXPECT_EQ(data.value("Profile").toString(), runningUser());
        EXPECT_EQ(data.value("ChannelType").toString(), QStringLiteral("Scheduler"));
        EXPECT_EQ(data.value("BackupType").toString(), i == 0 ? QStringLiteral("online") : QStringLiteral("local"));
    }
}

TEST_F(MonitorSchedulerTest, UpdateReplacesTheSelectedRecordNotTheFirstOfItsKind)
{
    const QString alice = QStringLiteral("alice@example.com");
    SolvaneScheduleItem first = record(alice, ScheduleStatus::Waiting, 60);
    // Both records share account, status and schedule type, and differ only in time and backup
    // type. A match on the account alone would change the first one.
    SolvaneScheduleItem second = record(alice, ScheduleStatus::Waiting, 180);
    second.setBackupType(ScheduleBackupType::Local);
    writeArchive({first, second});
    SolvaneSchedulerController scheduler(&host, &asker);
    const SolvaneScheduleItem selected = scheduler.solvaneSchedulerDetailsForAllUsers().at(1);
    SolvaneScheduleItem edited = selected;
    edited.setFrequency(ScheduleFrequency::Monthly);
    // The new value comes first and the record to replace second. The replacement keeps its place,
    // so it is looked for at index 1 again.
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
    // Times are 600 minutes for this record and 480 for the next two, which differ only in
    // destination.
    SolvaneScheduleItem ten = record(alice, ScheduleStatus::Waiting, 10 * 60);
    SolvaneScheduleItem eight = record(alice, ScheduleStatus::Waiting, 8 * 60);
    SolvaneScheduleItem eightToo = eight;
    eightToo.setDestination(QStringLiteral("Second"));
    // At one minute away this is the earliest record of all, but it belongs to bob, so it must not
    // be the answer for alice.
    SolvaneScheduleItem other = record(QStringLiteral("bob@example.com"), ScheduleStatus::InProgress, 1);
    other.setScheduleType(ScheduleType::Restore);
    writeArchive({ten, eight, eightToo, other});
    SolvaneSchedulerController scheduler(&host, &asker);
    // The two records at 480 minutes beat the one at 600, and between equals the one later in the
    // archive wins.
    EXPECT_EQ(scheduler.getNextScheduleForUser(alice)->destination(), QStringLiteral("Second"));
    // The running job is a restore, and it still counts here despite the word backup in the
    // method's name.
    EXPECT_TRUE(scheduler.isScheduleBackupInProgress());
    EXPECT_EQ(scheduler.currentscheduleuser(), QStringLiteral("bob@example.com"));
    EXPECT_EQ(scheduler.currentScheduleType(), ScheduleType::Restore);
    EXPECT_TRUE(scheduler.scheduleOperationType());

    writeArchive({ten});
    // The archive is not empty but nothing in it is running, so the answer is false while the
    // remembered account stays.
    EXPECT_FALSE(scheduler.isScheduleBackupInProgress());
    EXPECT_EQ(scheduler.currentscheduleuser(), QStringLiteral("bob@example.com"));   // kept
    writeArchive({});
    EXPECT_FALSE(scheduler.isScheduleBackupInProgress());
    EXPECT_TRUE(scheduler.currentscheduleuser().isEmpty());   // an empty archive clears it
}

TEST_F(MonitorSchedulerTest, StopAsksAndOnlyYesStops)
{
    SolvaneSchedulerController scheduler(&host, &asker);
    // Neither a closed question nor button 0 may stop the job, and the answer is set again for
    // each pass.
    for (int answer : {AlertAsker::NoAnswer, 0}) {
        asker.answers = {answer};
        scheduler.stopSchedulerSubmenu();
        EXPECT_TRUE(host.actions.isEmpty()) << answer;
    }
    // Button 1 is the confirming one for this question. The numbers are not the same everywhere:
    // the delete question in the toolbar test is confirmed with 0.
    asker.answers = {1};
    scheduler.stopSchedulerSubmenu();
    // The list is not cleared between calls, so being equal to a single 3 also proves that the two
    // refusals sent nothing.
    EXPECT_EQ(host.actions, QList<int>{3});
    EXPECT_EQ(asker.asked.last().message, QStringLiteral("Are you sure you wish to stop the scheduled job operation?"));
    EXPECT_EQ(readText(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::SchedulerState)), QStringLiteral("3"));
    EXPECT_EQ(readText(userFile(QStringLiteral(".local/share/Solvane/SchedulerStatus.txt"))), QStringLiteral("1"));
    // One reset and one restyle after three calls: the refusals caused neither.
    EXPECT_EQ(host.resets, 1);
    EXPECT_EQ(host.restyles, 1);
}

TEST_F(MonitorSchedulerTest, BackupNow)
{
    // The clock stands at 10:00:00, one second before the StartTime that the log notices below
    // carry.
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
    // A backup set that exists but lists no path is treated like a missing one: the archive stays
    // empty.
    writeBackupSet(alice, {});
    controller.triggerMenuItem(MenuTag::BackupNow);
    EXPECT_TRUE(readArchive().isEmpty());

    // With a set the daemon is asked to start the backup at once, as the
    // window asks it; no immediate schedule is added.
    writeBackupSet(alice, {QStringLiteral("/home/alice/Documents")});
    controller.triggerMenuItem(MenuTag::BackupNow);
    EXPECT_TRUE(readArchive().isEmpty());
    EXPECT_NE(readText(state), QStringLiteral("2"));
    // The start travels as one frame on the channel, so the frame is inspected rather than the
    // archive.
    const QList<QJsonObject> starts = channel.ofType(QStringLiteral("clientCoreOperation"));
    ASSERT_EQ(starts.size(), 1);
    const QJsonObject data = starts.first().value("data").toObject();
    // The default of -1 matters: a missing key would otherwise read as 0 and pass.
    EXPECT_EQ(data.value("actionType").toInt(-1), 0);
    EXPECT_EQ(data.value("operationStartType").toInt(-1), 0);
    EXPECT_EQ(data.value("operationType").toInt(-1), 0);
    EXPECT_EQ(data.value("operationDetailedType").toInt(-1), 0);
    EXPECT_EQ(data.value("userName").toString(), alice);
    EXPECT_EQ(data.value("profileName").toString(), monitorProfileName());
    // The item stays disabled from the request until the run's end is reported or the start is
    // refused; both are checked below.
    EXPECT_FALSE(controller.menu().item(MenuTag::BackupNow)->enabled);

    // Asked again before the daemon answered: said so, nothing sent.
    const int asked = asker.asked.size();
    // Triggering by tag works on a disabled item as well, so the controller itself has to turn
    // down the second request.
    controller.triggerMenuItem(MenuTag::BackupNow);
    ASSERT_EQ(asker.asked.size(), asked + 1);
    EXPECT_EQ(asker.asked.last().message,
              QStringLiteral("The backup has already been asked for. Please try after it completes."));
    EXPECT_EQ(channel.ofType(QStringLiteral("clientCoreOperation")).size(), 1);

    // The daemon's log notices: the run started, then ended.
    auto notice = [&](const char *status) {
        // Delivers a frame as if the daemon had sent it. The two notices agree in operation, code
        // and StartTime; only Status differs.
        channel.deliver(QJsonObject{{"type", "InProgressLog"},
                                    {"data", QJsonObject{{"opType", "Backup"}, {"OperationCode", "1"}, {"Status", status},
                                                         {"StartTime", "12-27-2026 10:00:01"}}}});
    };
    notice("Inprogress");
    EXPECT_EQ(controller.menu().toolTip(), QStringLiteral("Backup is in progress."));
    // The archive is empty, so a text taken from the schedules would be "You have no scheduled
    // jobs". A refresh during the run must not put that in place of the progress text.
    controller.refreshStatusToolTip();
    EXPECT_EQ(controller.menu().toolTip(), QStringLiteral("Backup is in progress."));
    notice("Success");
    // The end notice clears the account of the run, enables the item and lets the schedule text
    // return.
    EXPECT_TRUE(controller.trayBackupAccount().isEmpty());
    EXPECT_TRUE(controller.menu().item(MenuTag::BackupNow)->enabled);
    EXPECT_EQ(controller.menu().toolTip(), QStringLiteral("You have no scheduled jobs"));

    // A refused start is told where it was asked for.
    controller.triggerMenuItem(MenuTag::BackupNow);
    // The refusal names the type of the refused frame. The item must be enabled again, or the user
    // could not retry.
    channel.deliver(QJsonObject{{"type", "ChannelMessageRefused"},
                                {"data", QJsonObject{{"refusedType", "clientCoreOperation"}, {"reason", "no reason"}}}});
    EXPECT_TRUE(controller.menu().item(MenuTag::BackupNow)->enabled);
    Timing::setClock(nullptr);
}

// Several rows deleted at once: the records at those rows of the table go
// together (none shifts another's row), out of the archive as it is now, so
// a run the daemon started meanwhile keeps its status.
TEST_F(MonitorSchedulerTest, DeletingSeveralRowsTakesThoseRecordsAtOnce)
{
    const QString alice = QStringLiteral("alice@example.com");
    QList<SolvaneScheduleItem> records;
    // The times are 60, 120, 180 and 240 minutes away, so a record can be told by its time alone
    // afterwards.
    for (int hours : {1, 2, 3, 4})
        records << record(alice, ScheduleStatus::Waiting, hours * 60);
    writeArchive(records);
    SolvaneSchedulerController scheduler(&host, &asker);
    scheduler.ReloadSchedules();
    ASSERT_EQ(scheduler.rowCount(), 4);
    // The rows are copied from the loaded table, since the display order need not be the archive's
    // order, and before the archive changes underneath it.
    const SolvaneScheduleItem row1 = *scheduler.scheduleAtDisplayRow(1);
    const SolvaneScheduleItem row3 = *scheduler.scheduleAtDisplayRow(3);
    SolvaneScheduleItem running = records.at(0);
    running.setStatus(ScheduleStatus::InProgress);
    writeArchive({running, records.at(1), records.at(2), records.at(3)});

    // An empty list and a row beyond the four loaded ones both give false, and the archive keeps
    // its four records.
    EXPECT_FALSE(scheduler.solvaneDeleteSchedulerDeatilsAtIndices({}));
    EXPECT_FALSE(scheduler.solvaneDeleteSchedulerDeatilsAtIndices({7}));
    EXPECT_EQ(readArchive().size(), 4);
    // Removing one row at a time would go wrong: once row 1 is gone, the old row 3 is row 2 and
    // row 3 no longer exists.
    ASSERT_TRUE(scheduler.solvaneDeleteSchedulerDeatilsAtIndices({1, 3}));
    const QList<SolvaneScheduleItem> left = readArchive();
    ASSERT_EQ(left.size(), 2);
    for (const SolvaneScheduleItem &r : left) {
        EXPECT_NE(r.scheduleTime(), row1.scheduleTime());
        EXPECT_NE(r.scheduleTime(), row3.scheduleTime());
    }
    // The running status was written after the table was loaded, so finding it here shows that the
    // table's older copies were not written back.
    EXPECT_TRUE(std::any_of(left.cbegin(), left.cend(),
                            [](const SolvaneScheduleItem &r) { return r.status() == ScheduleStatus::InProgress; }));
}

// The next scheduled item: the smallest signed distance in whole minutes,
// so a record already past comes before any future one; immediate records
// are not measured.
TEST_F(MonitorSchedulerTest, NextScheduledItemPrefersOnePast)
{
    const QString alice = QStringLiteral("alice@example.com");
    SolvaneScheduleItem soon = record(alice, ScheduleStatus::Waiting, 10);
    soon.setDestination(QStringLiteral("Soon"));
    SolvaneScheduleItem past = record(alice, ScheduleStatus::Waiting, -90);
    past.setDestination(QStringLiteral("Past"));
    // At -300 this would win if it were measured, so a wrong result would show at once in the
    // cases that include it.
    SolvaneScheduleItem immediate = record(alice, ScheduleStatus::Waiting, -300);
    immediate.setFrequency(ScheduleFrequency::Immediate);
    SolvaneScheduleItem later = record(alice, ScheduleStatus::Waiting, 600);
    later.setDestination(QStringLiteral("Later"));
    SolvaneSchedulerController scheduler(&host, &asker);
    // One moment is passed to all the cases, so their distances are measured from the same point.
    const QDateTime now = QDateTime::currentDateTime();
    struct Case {
        const char *what;
        QList<SolvaneScheduleItem> archive;
        // No value here means that no item may be found.
        std::optional<QString> expected;
    };
    // In the last case the distances are 10, -90 and 600. The smallest signed value is -90,
    // although 10 is nearer to zero.
    const Case cases[] = {
        {"empty", {}, std::nullopt},
        {"only an immediate record", {immediate}, std::nullopt},
        {"one future", {later}, QStringLiteral("Later")},
        {"the nearer future", {later, soon}, QStringLiteral("Soon")},
        {"a past one first", {soon, immediate, past, later}, QStringLiteral("Past")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        writeArchive(c.archive);
        // The same scheduler sees each rewritten archive without a reload in between.
        const std::optional<SolvaneScheduleItem> next = scheduler.nextScheduledItem(now);
        // Both must agree on having a value before either is dereferenced below.
        ASSERT_EQ(next.has_value(), c.expected.has_value());
        if (next)
            EXPECT_EQ(next->destination(), *c.expected);
    }
}

// The scheduler's own file numbering: each code the value of its settings
// key, some standardized, code 18 a template that keeps one "%@" for the
// caller; codes without a file give "".
TEST_F(MonitorSchedulerTest, TheSchedulersOwnFileCodes)
{
    const QString home = FileRegistry::runningUserHome();
    auto value = [&](const char *key) {
        QString v = HVLocalizedString(QLatin1String(key));
        // Dropping only the tilde keeps the slash, so "~/x" becomes the home directory followed by
        // "/x".
        return v.startsWith(QLatin1String("~/")) ? home + v.mid(1) : v;
    };
    // Codes 17 and 40 share one key and differ only in that the path of 17 is standardized.
    const struct {
        int code;
        const char *key;
        bool standardized;
    } files[] = {
        {0, "UserDetailsPath", false},       {4, "LastUserLoginDetailsFilePath", true},
        {5, "SessionLogsFolderPath", true},  {7, "SchedulerState", false},
        {11, "DeduplicationTraceFilePath", false}, {14, "DeamonPreferencePath", false},
        {17, "ApplicationPreferenceFile", true}, {23, "MonitorTraceFilePath", false},
        {26, "RemoteTraceFile", true},        {37, "SchedulerSettingsFile", false},
        {40, "ApplicationPreferenceFile", false}, {41, "SchedulerPreferencesFilePath", false},
        {44, "SyncDaemonTraceLogFilePath", false},
    };
    for (const auto &f : files) {
        // cleanPath removes doubled slashes and resolves "." and ".." segments; the other codes
        // must return the setting as written, apart from the home directory.
        const QString expected = f.standardized ? QDir::cleanPath(value(f.key)) : value(f.key);
        EXPECT_EQ(SolvaneSchedulerController::pathForApplicationFile(f.code), expected) << f.code;
    }
    const QString backupSet = SolvaneSchedulerController::pathForApplicationFile(SchedulerFileCode::BackupsetPath);
    EXPECT_EQ(backupSet.count(QLatin1String("%@")), 1) << backupSet.toStdString();
    // The home directory is filled in even though the path is still a template.
    EXPECT_FALSE(backupSet.startsWith(u'~'));
    // The list covers a negative code, gaps between valid codes and codes past the last one.
    // QString() equals an empty string too, so null and empty are not told apart.
    for (int none : {-1, 1, 3, 6, 13, 30, 38, 43, 45, 47, 100})
        EXPECT_EQ(SolvaneSchedulerController::pathForApplicationFile(none), QString()) << none;
    EXPECT_EQ(SolvaneSchedulerController::applicationName(), HVLocalizedString(QStringLiteral("ApplicationFullName")));
    // The schedules archive is the one the daemon reads.
    SolvaneSchedulerController scheduler(&host, &asker);
    EXPECT_EQ(scheduler.archivePath(), MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::SchedulerSettingsFile));
}

// The schedules of the selected record's account on this computer, not
// those of the signed-in account; nothing without a selection.
TEST_F(MonitorSchedulerTest, TheCurrentUsersSchedulesFollowTheSelectedRow)
{
    writeLoginDetails(QStringLiteral("alice@example.com"));
    // Bob gets two records and the signed-in alice one, so the size of the result already shows
    // whose schedules were returned.
    SolvaneScheduleItem bobLocal = record(QStringLiteral("bob@example.com"), ScheduleStatus::Waiting, 90);
    bobLocal.setBackupType(ScheduleBackupType::Local);
    writeArchive({record(QStringLiteral("alice@example.com"), ScheduleStatus::Waiting, 30),
                  record(QStringLiteral("bob@example.com"), ScheduleStatus::Waiting, 60), bobLocal});
    SolvaneSchedulerController scheduler(&host, &asker);
    scheduler.ReloadSchedules();
    ASSERT_EQ(scheduler.selectedRow(), -1);
    EXPECT_TRUE(scheduler.solvaneSchedulerDetailsForCurrentUser().isEmpty());
    for (int row = 0; row < scheduler.rowCount(); ++row) {
        // Selecting comes first in each pass, because both calls below depend on the selected row.
        scheduler.tableViewSelectionChanged(row);
        const QString account = scheduler.selectedSchedule()->solvaneUserName();
        const QList<SolvaneScheduleItem> mine = scheduler.solvaneSchedulerDetailsForCurrentUser();
        // The account is read from the row, so the test does not rely on the display order: two
        // records are expected for bob, one for alice.
        ASSERT_EQ(mine.size(), account.startsWith(u'b') ? 2 : 1) << row;
        for (const SolvaneScheduleItem &r : mine)
            EXPECT_EQ(r.solvaneUserName(), account);
    }
}

// The scheduler window run as "nobody" against the real daemon on a fast
// clock: "Manage Scheduled Jobs…" lists the user's schedules from their
// archive, a rewrite by another program shows, ticking "Start the backup
// immediately" makes the daemon run the job, and stopping it from the
// window stops the daemon's job.
#include "MonitorEndToEndSupport.h"

#include "ScriptedAlertAsker.h"
#include "monitor/schedules/SchedulerWindow.h"
#include "monitor/SolvaneMonitorController.h"
#include "platform/Processes.h"
#include "platform/Timing.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QTableView>

using namespace monitor;

namespace {

const QString kAccount = QStringLiteral("sw@example.com");
const QString kProfile = QStringLiteral("nobody");
// The uid and kProfile go together into updateScheduleArchive below, so they must go on meaning
// the same user.
constexpr uid_t kNobody = 65534;

QStringList progressSteps(const QList<QJsonObject> &heard) { return progressStepsOf(heard, kAccount); }

// The callers read a negative result as "no such row". Saves and reloads can reorder the list, so
// the row is looked up anew before each selection instead of being kept.
int rowOf(const SolvaneSchedulerController &s, ScheduleBackupType type) { return displayRowOf(s, type); }

} // namespace

// One long scenario in a child process. Each stage starts from the archive the stage before it
// left (22:00, then 23:45, then week days, then the immediate job), so the stages cannot be
// reordered or run alone.
TEST(SchedulerWindowAsNobody, Child)
{
    // The same word is passed to runWindowChild at the end of the file. In an ordinary run of the
    // test binary the variable lacks it and the test skips.
    if (qEnvironmentVariable("SOLVANE_MONITOR_CHILD") != QLatin1String("scheduler-window"))
        GTEST_SKIP() << "run by SchedulerWindowEndToEnd.ListsRunsAndStopsTheUsersSchedules";
    SchedulerWindowChild child;
    RecordingChannelClient &channel = child.channel;
    ScriptedAlertAsker &asker = child.asker;
    SolvaneMonitorController &controller = child.controller;
    SchedulerWindow &window = child.window;
    QList<QJsonObject> &heard = child.heard;
    // Used only in failure messages; GoogleTest evaluates what is streamed into an assertion only
    // when that assertion fails.
    auto steps = [&] { return progressSteps(heard).join(QLatin1Char(' ')).toStdString(); };
    child.registerAs(kProfile, kAccount);
    // A fatal assertion inside registerAs returns only from registerAs, so the failure is looked
    // up here before going on without a registered account.
    if (::testing::Test::HasFatalFailure())
        return;

    // "Manage Scheduled Jobs…" opens the window on the two schedules.
    controller.menuWillOpen();
    ASSERT_NE(controller.menu().item(MenuTag::ManageSchedules), nullptr);
    EXPECT_EQ(controller.menu().item(MenuTag::ManageSchedules)->title, QStringLiteral("Manage Scheduled Jobs\u2026"));
    controller.triggerMenuItem(MenuTag::ManageSchedules);
    ASSERT_TRUE(window.isVisible());
    SolvaneSchedulerController &scheduler = controller.scheduler();
    QAbstractItemModel *table = window.table()->model();
    // Fatal, because the loop below reads rows 0 and 1.
    ASSERT_EQ(table->rowCount(), 2);
    QStringList kinds;
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(table->index(row, ScheduleTableModel::Account).data().toString(), kAccount);
        EXPECT_EQ(table->index(row, ScheduleTableModel::Frequency).data().toString(), QStringLiteral("Daily"));
        EXPECT_TRUE(table->index(row, ScheduleTableModel::NextRun).data().toString().endsWith(QStringLiteral("22:00")))
            << table->index(row, ScheduleTableModel::NextRun).data().toString().toStdString();
        kinds << table->index(row, ScheduleTableModel::Kind).data().toString();
    }
    // The order of the rows is not part of the expectation, so the kinds are sorted before they
    // are compared.
    kinds.sort();
    EXPECT_EQ(kinds, (QStringList{"Local Backup", "Online Backup"}));
    window.resize(1100, 620);
    QApplication::processEvents();
    EXPECT_TRUE(window.grab().save(qEnvironmentVariable("SOLVANE_TEST_OUT") + QStringLiteral("/monitor-scheduler-window.png")));

    // Another program moves the local schedule; the window shows it.
    const QString archive = scheduler.archivePath();
    // Only the time of day changes, from 22:00 to 23:45 on the same date, and it goes straight to
    // the file without telling the window.
    ASSERT_TRUE(updateScheduleArchive(archive, kNobody, kProfile, [](QList<SolvaneScheduleItem> &list) {
        for (SolvaneScheduleItem &i : list)
            if (i.backupType() == ScheduleBackupType::Local)
                i.setScheduleTime(QDateTime(i.scheduleTime().date(), QTime(23, 45)));
    }));
    // The row is looked up again at every poll, and a negative one counts as "not yet", as the
    // list may be replaced between polls.
    ASSERT_TRUE(waitFor([&] {
        const int row = rowOf(scheduler, ScheduleBackupType::Local);
        return row >= 0 && table->index(row, ScheduleTableModel::NextRun).data().toString().endsWith(QStringLiteral("23:45"));
    }, 5000));

    // Unticking Sunday and Saturday of the local schedule and saving: week
    // days only, announced to the daemon in its two frames.
    auto checkBox = [&](const QString &name) -> QCheckBox * {
        for (QCheckBox *b : window.findChildren<QCheckBox *>())
            if (b->accessibleName() == name)
                return b;
        return nullptr;
    };
    // The day boxes belong to the selected schedule, so the local row has to be selected before
    // they are clicked.
    window.selectDisplayRow(rowOf(scheduler, ScheduleBackupType::Local));
    ASSERT_NE(checkBox(QStringLiteral("Sunday")), nullptr);
    checkBox(QStringLiteral("Sunday"))->click();
    checkBox(QStringLiteral("Saturday"))->click();
    // Taken just before Save, so that mid(framesBefore) below holds only what the save sent.
    const qsizetype framesBefore = channel.sent.size();
    for (QAbstractButton *b : window.findChildren<QAbstractButton *>())
        if (b->accessibleName() == QLatin1String("Save Changes"))
            b->click();
    EXPECT_TRUE(asker.asked.isEmpty()) << asker.asked.first().message.toStdString();
    std::optional<SolvaneScheduleItem> weekDays;
    for (const SolvaneScheduleItem &i : scheduler.solvaneSchedulerDetailsForAllUsers())
        if (i.backupType() == ScheduleBackupType::Local)
            weekDays = i;
    ASSERT_TRUE(weekDays.has_value());
    EXPECT_EQ(weekDays->frequency(), ScheduleFrequency::SelectedDays);
    EXPECT_EQ(weekDays->selectedDaysForSchedule(), (QList<int>{1, 2, 3, 4, 5}));
    // The time set by the other program has to survive a save that changed only the days.
    EXPECT_EQ(weekDays->scheduleTime().time(), QTime(23, 45));
    QStringList announced;
    for (const QJsonObject &f : channel.sent.mid(framesBefore))
        if (f.value("type").toString() == QLatin1String("RemoteManage"))
            announced << f.value("data").toObject().value("BackupType").toString();
    // Both kinds are announced although only the local schedule changed, and "online" comes first.
    EXPECT_EQ(announced, (QStringList{"online", "local"}));

    // Ticking "Start the backup immediately" on the online schedule: the
    // daemon's scheduler runs it.
    const int online = rowOf(scheduler, ScheduleBackupType::Online);
    ASSERT_GE(online, 0);
    window.selectDisplayRow(online);
    QCheckBox *immediate = checkBox(QStringLiteral("Start the backup immediately"));
    ASSERT_NE(immediate, nullptr);
    // Read from the program's own clock before the click. The stored start may lie up to 60
    // seconds to either side of it.
    const QDateTime ticked = Timing::now();
    immediate->click();
    EXPECT_TRUE(asker.asked.isEmpty()) << asker.asked.first().message.toStdString();
    std::optional<SolvaneScheduleItem> stored;
    for (const SolvaneScheduleItem &i : scheduler.solvaneSchedulerDetailsForAllUsers())
        if (i.backupType() == ScheduleBackupType::Online)
            stored = i;
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->frequency(), ScheduleFrequency::Immediate);
    EXPECT_LE(std::abs(ticked.secsTo(stored->scheduleTime())), 60);
    ASSERT_TRUE(waitFor([&] { return progressSteps(heard).contains(QStringLiteral("0:1")); }, 90000))
        << "the immediate job did not start; heard " << steps();

    // Stopping it from the window asks, then stops the daemon's job.
    ASSERT_TRUE(waitFor([&] {
        // All of this has to hold in one poll: a job running, both rows present, and the selected
        // row being the one in progress. The stop that follows needs a selected job that is
        // running.
        const auto running = scheduler.getRunningSchedule();
        return running.has_value() && scheduler.rowCount() == 2
               && scheduler.selectedSchedule().has_value()
               && scheduler.selectedSchedule()->status() == ScheduleStatus::InProgress;
    }, 30000)) << "the window does not show the job running";
    QApplication::processEvents();
    EXPECT_TRUE(window.grab().save(qEnvironmentVariable("SOLVANE_TEST_OUT") + QStringLiteral("/monitor-scheduler-running.png")));
    // Counting the steps heard so far keeps an earlier step from passing for the stop.
    const qsizetype before = progressSteps(heard).size();
    // Code 1 is "Proceed" in the stop question. It must be scripted first, since the question is
    // asked and answered within the call below.
    asker.answers = {1};
    window.stopFromMenu();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, QStringLiteral("Are you sure you wish to stop the scheduled job operation?"));
    // Exactly one operation with code 3 went to the daemon, the code the stop tests in
    // SchedulerWindowTest.cpp expect as well.
    EXPECT_EQ(channel.coreOperations(3), 1);
    ASSERT_TRUE(waitFor([&] { return progressSteps(heard).mid(before).contains(QStringLiteral("6:1")); }, 60000))
        << "the daemon did not stop the job; heard " << steps();
    EXPECT_TRUE(waitFor([&] { return !scheduler.getRunningSchedule().has_value(); }, 30000));
    // The daemon ended it as a stop, not as a finished backup.
    auto cancelled = [&] {
        // Type, account and status must all match in one frame, so the log line of another account
        // cannot satisfy the wait.
        for (const QJsonObject &f : heard)
            if (f.value("type").toString() == QLatin1String("InProgressLog")
                && f.value("data").toObject().value("username").toString() == kAccount
                && f.value("data").toObject().value("Status").toString() == QLatin1String("Cancelled"))
                return true;
        return false;
    };
    EXPECT_TRUE(waitFor(cancelled, 20000));
    window.close();
}

#if defined(SVVORN_STANDIN) && defined(ACCOUNTSVC_STANDIN)
TEST_F(SchedulerWindowEndToEnd, ListsRunsAndStopsTheUsersSchedules)
{
    // The test name and the word must match the child test above and the value it checks, or the
    // child runs nothing of the scenario.
    runWindowChild(kAccount, QStringLiteral("SchedulerWindowAsNobody.Child"), QStringLiteral("scheduler-window"));
}
#endif

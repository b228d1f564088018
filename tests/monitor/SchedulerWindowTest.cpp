// The scheduler window's controller without a display: saving the pane,
// restarting or stopping a running job, running a schedule at once, the
// notification and cut-off file, locks, bad archives; and screenshots of
// the window itself.
#include "MonitorTestSupport.h"

#include "RecordingSchedulerHost.h"
#include "ScriptedAlertAsker.h"
#include "monitor/schedules/SolvaneSchedulerController.h"
#include "model/ScheduleNextRun.h"
#include "monitor/schedules/SchedulerWindow.h"
#include "platform/Timing.h"

#include <QTest>
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QHeaderView>
#include <QScrollBar>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTableView>
#include <QTimeEdit>
#include <QToolBar>

using namespace monitor;

namespace {

const QString kAccount = QStringLiteral("alice@example.com");
// Compared as a whole, line breaks included, so a change of wording in the controller has to be
// made here too.
const QString kRestartQuestion = QStringLiteral(
    "Scheduled job is in progress. Modifying the Scheduler parameters will interrupt the job and it will restart only "
    "at the modified time.\n\nWould you like to proceed?");

} // namespace

// Drives the controller through the calls the window would make, with a fake clock, a host that
// records what it is told and an asker that answers from a script. Results are mostly read back
// from the files on disk, so a test sees what was stored and not only what the controller holds in
// memory.
class SchedulerWindowTest : public MonitorTest {
protected:
    // The base sets up first, and the clock has its time before it is installed, so the controller
    // starts out from a fixed "now". Expected dates in the tests are worked out from this
    // Saturday, day 6 when Sunday is 0.
    void SetUp() override
    {
        MonitorTest::SetUp();
        // Saturday 9 January 2027, 10:00 local time.
        clock.setNow(QDateTime(QDate(2027, 1, 9), QTime(10, 0)));
        Timing::setClock(&clock);
        writeLoginDetails(kAccount);
    }
    void TearDown() override
    {
        // Timing holds only a pointer to a member of this fixture, so it has to be cleared before
        // the fixture goes away.
        Timing::setClock(nullptr);
        MonitorTest::TearDown();
    }

    // The start is put on the clock's own date even if that time is past: 9:30 is already half an
    // hour gone at 10:00. The day list is left as record() made it; tests that need certain days
    // set them.
    SolvaneScheduleItem schedule(ScheduleBackupType type, ScheduleFrequency frequency, QTime time,
                                 ScheduleStatus status = ScheduleStatus::Waiting) const
    {
        SolvaneScheduleItem i = record(kAccount, status);
        i.setBackupType(type);
        i.setFrequency(frequency);
        i.setScheduleTime(QDateTime(clock.now().date(), time));
        return i;
    }
    // The window opened on the archive, with row `row` selected.
    void open(int row = 0)
    {
        // Showing the window loads the archive, and selecting a row then fills the pane from it,
        // so the order matters. No widget is involved.
        scheduler.showSchedulerMainWindow(false);
        scheduler.tableViewSelectionChanged(row);
    }
    // Reads the archive afresh and returns the first match. For a restore the backup type is
    // ignored, so stored(Online, Restore) finds the first restore entry whatever its type.
    std::optional<SolvaneScheduleItem> stored(ScheduleBackupType type, ScheduleType kind = ScheduleType::Backup) const
    {
        for (const SolvaneScheduleItem &i : readArchive())
            if (i.scheduleType() == kind && (kind == ScheduleType::Restore || i.backupType() == type))
                return i;
        return std::nullopt;
    }
    QVariantMap notificationFile() const
    {
        return PropertyList::readDictionary(
            userFile(QStringLiteral(".local/share/Solvane/Accounts/%1/NotificationDetails.plist").arg(kAccount)));
    }
    // The tests use a null string to tell "never written" from any written content.
    QString stateFile() const
    {
        return readText(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::SchedulerState));
    }
    // Only the messages, in the order they were asked; answers and buttons stay in asker.asked.
    QStringList questions() const
    {
        QStringList out;
        for (const auto &q : asker.asked)
            out << q.message;
        return out;
    }

    Timing::FakeClock clock;
    RecordingHost host;
    ScriptedAlertAsker asker;
    // Declared last because it takes the addresses of host and asker, and so that it is destroyed
    // first, while those two and the clock still exist.
    SolvaneSchedulerController scheduler{&host, &asker};
};

// The window and the daemon both change the archive here. The save has to carry over the user's
// edit to one schedule and leave alone what the daemon wrote to the other after the window had
// read it.
TEST_F(SchedulerWindowTest, UntickingTheWeekendStoresWeekDaysAndKeepsWhatTheDaemonWrote)
{
    writeArchive({schedule(ScheduleBackupType::Local, ScheduleFrequency::Daily, QTime(22, 0)),
                  schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(9, 30))});
    // Rows follow the order of the archive when nothing is sorted, so row 1 is the online
    // schedule.
    open(1);
    ASSERT_EQ(scheduler.selectedSchedule()->backupType(), ScheduleBackupType::Online);
    EXPECT_TRUE(scheduler.pane().daily);
    EXPECT_EQ(scheduler.pane().dayCount(), 7);

    // The daemon starts the local job after the window read the archive.
    QList<SolvaneScheduleItem> now = readArchive();
    // Entry 0 is the local schedule. The controller still holds it as waiting, since no refresh
    // runs between this write and the save.
    now[0].setStatus(ScheduleStatus::InProgress);
    writeArchive(now);

    // Changing the pane alone marks nothing. As with a real control, the new value is put in first
    // and scheduleSettingsChanged then tells the controller which setting changed. Day 0 is Sunday
    // and day 6 Saturday.
    scheduler.editablePane().days[0] = false;
    scheduler.scheduleSettingsChanged(QStringLiteral("day"));
    scheduler.editablePane().days[6] = false;
    scheduler.scheduleSettingsChanged(QStringLiteral("day"));
    EXPECT_EQ(scheduler.pane().dailyTitle, QStringLiteral("Week-Day(s)"));
    // Cleared here so that the two frames counted below come from the save alone.
    host.frames.clear();
    scheduler.saveChanges();

    EXPECT_TRUE(asker.asked.isEmpty()) << questions().join(" | ").toStdString();
    // Read from disk again, because the list the controller holds would not show what was really
    // stored.
    const QList<SolvaneScheduleItem> after = readArchive();
    ASSERT_EQ(after.size(), 2);
    EXPECT_EQ(after.at(0).backupType(), ScheduleBackupType::Online);   // the changed one first
    EXPECT_EQ(after.at(0).frequency(), ScheduleFrequency::SelectedDays);
    EXPECT_EQ(after.at(0).selectedDaysForSchedule(), (QList<int>{1, 2, 3, 4, 5}));
    // Worked out from Saturday the 9th at 10:00: 9:30 is past for that day, Saturday and Sunday
    // are unticked, so the next run falls on Monday the 11th at 9:30.
    EXPECT_EQ(after.at(0).scheduleTime(), QDateTime(QDate(2027, 1, 11), QTime(9, 30)));   // Monday
    // The daemon's status survives. Writing back the list the window had read would have turned
    // this into Waiting again.
    EXPECT_EQ(after.at(1).status(), ScheduleStatus::InProgress);
    EXPECT_EQ(after.at(1).frequency(), ScheduleFrequency::Daily);
    EXPECT_EQ(after.at(1).scheduleTime(), QDateTime(QDate(2027, 1, 9), QTime(22, 0)));
    // One frame for each kind, online first, although only the online schedule changed.
    ASSERT_EQ(host.frames.size(), 2);
    EXPECT_EQ(host.frames.at(0).value("data").toObject().value("BackupType").toString(), QStringLiteral("online"));
    EXPECT_EQ(host.frames.at(1).value("data").toObject().value("BackupType").toString(), QStringLiteral("local"));
    // Saving a schedule that is not running sends the host no action; restarts and stops do that.
    EXPECT_TRUE(host.actions.isEmpty());
}

// A save that changes only a notification box keeps every kind of
// schedule as it was: weekly and monthly ones used to show no day in the
// pane, and the save then took them for "no schedule" and deleted them.
TEST_F(SchedulerWindowTest, ASaveTouchingOnlyTheDesktopBoxKeepsEveryRepeat)
{
    // The days in the archive and the days the pane should tick can differ, so each case gives
    // both.
    struct Case {
        ScheduleFrequency frequency;
        QList<int> stored;
        QList<int> shown;
    };
    // Days count from Sunday as 0, so 3 is Wednesday. An hourly schedule ticks all seven days
    // whatever day is stored.
    const Case cases[] = {
        {ScheduleFrequency::Weekdays, {3}, {3}},
        {ScheduleFrequency::Monthly, {3}, {3}},
        {ScheduleFrequency::Weekdays, {}, {6}},   // none stored: the start's week day (Saturday)
        {ScheduleFrequency::Hourly, {3}, {0, 1, 2, 3, 4, 5, 6}},
        {ScheduleFrequency::SelectedDays, {1, 3}, {1, 3}},
    };
    for (const Case &c : cases) {
        // The repeat is traced as the enum's number, which is enough to tell which case failed.
        SCOPED_TRACE(int(c.frequency));
        SolvaneScheduleItem item = schedule(ScheduleBackupType::Online, c.frequency, QTime(9, 0));
        item.setSelectedDaysForSchedule(c.stored);
        writeArchive({item});
        open();
        // Turns the pane's seven flags into a list of day numbers, so that {1, 3} can be compared
        // directly.
        QList<int> shown;
        for (int d = 0; d < 7; ++d)
            if (scheduler.pane().days[size_t(d)])
                shown << d;
        EXPECT_EQ(shown, c.shown);
        EXPECT_TRUE(scheduler.pane().daily);

        // Flipped instead of set, so that it is a real change whatever the box showed before.
        scheduler.editablePane().desktop = !scheduler.pane().desktop;
        scheduler.scheduleSettingsChanged(QStringLiteral("desktopNotification"));
        scheduler.saveChanges();

        EXPECT_TRUE(asker.asked.isEmpty()) << questions().join(" | ").toStdString();
        const QList<SolvaneScheduleItem> after = readArchive();
        ASSERT_EQ(after.size(), 1);
        // The pane shows "daily" ticked for each of these repeats, so the save must not take the
        // stored frequency from that box.
        EXPECT_EQ(after.first().frequency(), c.frequency);
        // The desktop box is stored as notifyOnFailure. Its flip shows that the save did write, so
        // the unchanged frequency above is not just the sign of a skipped save.
        EXPECT_EQ(after.first().notifyOnFailure(), !item.notifyOnFailure());
        asker.asked.clear();
    }
}

// The time of a running job can change by the Save button or by the time picker. Both ask the same
// question, and anything but the confirming answer must leave the stored entry as it was.
TEST_F(SchedulerWindowTest, ChangingTheTimeOfARunningJobRestartsItOnlyOnYes)
{
    // The two ways read the codes differently: 1 restarts the job after "save" but 0 does so after
    // "picker". Mixing them up would interrupt a job the user wanted to keep. A closed panel
    // counts as a refusal.
    struct Case {
        const char *way;
        int answer;       // the panel's code
        bool restarts;
    } cases[] = {
        {"save", 1, true}, {"save", 0, false}, {"picker", 0, true}, {"picker", 1, false}, {"picker", AlertAsker::NoAnswer, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.way) + " answered " + std::to_string(c.answer));
        const SolvaneScheduleItem running =
            schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(9, 30), ScheduleStatus::InProgress);
        writeArchive({running});
        // A state file left by the case before would hide whether this one wrote its own.
        QFile::remove(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::SchedulerState));
        host.actions.clear();
        asker.asked.clear();
        asker.answers = {c.answer};
        open(0);
        scheduler.editablePane().scheduleTime = QDateTime(clock.now().date(), QTime(11, 0));
        // Save needs the change marked first and asks during saveChanges.
        if (QLatin1String(c.way) == QLatin1String("save")) {
            scheduler.scheduleSettingsChanged(QStringLiteral("scheduleTime"));
            scheduler.saveChanges();
        } else {
            // The picker's call asks and stores by itself, with no change marked and no save.
            scheduler.editScheduleTime();
        }
        ASSERT_EQ(asker.asked.size(), 1);
        EXPECT_EQ(asker.asked.first().message, kRestartQuestion);
        const QList<SolvaneScheduleItem> after = readArchive();
        ASSERT_EQ(after.size(), 1);
        if (c.restarts) {
            // The entry goes back to Waiting with the new start. 11:00 is still ahead of the
            // clock's 10:00, so the date stays today.
            EXPECT_EQ(after.first().status(), ScheduleStatus::Waiting);
            EXPECT_EQ(after.first().scheduleTime(), QDateTime(clock.now().date(), QTime(11, 0)));
            EXPECT_EQ(after.first().frequency(), ScheduleFrequency::Daily);
            // A restart leaves the same marks as a stop: "3" in the state file, action 3 to the
            // host, and the job's account remembered as the current one.
            EXPECT_EQ(stateFile(), QStringLiteral("3"));
            EXPECT_EQ(host.actions, QList<int>{3});
            EXPECT_EQ(scheduler.currentscheduleuser(), kAccount);
        } else {
            // The whole record is compared, so a refusal may not touch even a field the pane does
            // not show.
            EXPECT_EQ(after.first().toMap(), running.toMap());
            EXPECT_TRUE(stateFile().isNull());
            EXPECT_TRUE(host.actions.isEmpty());
        }
        // Ends the refresh timer and this case's window session before the next case opens its
        // own.
        scheduler.windowWillClose();
    }
}

// Clearing the last day of a schedule means "no schedule". For a running job the restart question
// is asked first; after "yes" the entry is removed, and no stop goes to the host.
TEST_F(SchedulerWindowTest, UntickingEveryDayOfARunningJobRemovesItWithoutAStop)
{
    writeArchive({schedule(ScheduleBackupType::Online, ScheduleFrequency::SelectedDays, QTime(9, 30),
                           ScheduleStatus::InProgress),
                  schedule(ScheduleBackupType::Local, ScheduleFrequency::Daily, QTime(22, 0))});
    // schedule() does not set days, so the entry is read back, given Saturday as its only day and
    // written again. Clearing day 6 below then leaves no day at all.
    QList<SolvaneScheduleItem> a = readArchive();
    a[0].setSelectedDaysForSchedule({6});
    writeArchive(a);
    open(0);
    asker.answers = {1};
    scheduler.editablePane().days[6] = false;
    // This call asks and stores by itself; no saveChanges follows.
    scheduler.getSelectedDays();
    ASSERT_EQ(questions(), QStringList{kRestartQuestion});
    const QList<SolvaneScheduleItem> after = readArchive();
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after.first().backupType(), ScheduleBackupType::Local);
    // Unlike a restart or a delete, this path sends no action and writes no state file.
    EXPECT_TRUE(host.actions.isEmpty());
    EXPECT_TRUE(stateFile().isNull());
}

// Deleting a running job stops it fully: the status file says stopped and
// the monitor's progress window and pause button are reset, as for a stop
// from the menu; "No" at the second question leaves the job alone.
TEST_F(SchedulerWindowTest, DeletingARunningJobStopsItAsTheMenusStopDoes)
{
    const QString trace = SolvaneSchedulerController::pathForApplicationFile(SchedulerFileCode::MonitorTraceFilePath);
    // The folder is made beforehand so that the trace lines checked at the end have a place to go.
    QDir().mkpath(QFileInfo(trace).path());
    const QString statusFile = files::path(QStringLiteral("SchedulerStatusInfoPath"));
    writeArchive({schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(9, 0), ScheduleStatus::InProgress)});
    open();
    asker.answers = {0, 1};   // "Yes" to deleting, "No" to stopping
    scheduler.deleteSchedule();
    EXPECT_EQ(questions(), (QStringList{QStringLiteral("Are you sure you wish to delete the Scheduled job?"),
                                        QStringLiteral("Scheduled job is in progress. Would you like to stop it and delete the job?")}));
    EXPECT_EQ(readArchive().size(), 1);
    EXPECT_TRUE(host.actions.isEmpty());
    // The first "Yes" alone must not leave a trace of a stop. Status file, host and archive are
    // touched only after the second question is agreed to.
    EXPECT_FALSE(QFileInfo::exists(statusFile));

    asker.asked.clear();
    // In both delete questions 0 is "Yes", the reverse of the stop question, where 1 proceeds.
    asker.answers = {0, 0};
    scheduler.deleteSchedule();
    EXPECT_EQ(host.actions, QList<int>{3});
    EXPECT_EQ(readText(statusFile), QStringLiteral("1"));
    // Counted over the whole test: the declined attempt added nothing and the agreed one reset and
    // restyled once.
    EXPECT_EQ(host.resets, 1);
    EXPECT_EQ(host.restyles, 1);
    // Deleting leaves "0" in the state file, although the host got the same action 3 that goes
    // with "3" after a plain stop.
    EXPECT_EQ(stateFile(), QStringLiteral("0"));
    EXPECT_TRUE(readArchive().isEmpty());
    // The window's Delete removes the selected rows, as its trace says.
    const QString traced = readText(trace);
    EXPECT_TRUE(traced.contains("Start of solvaneDeleteSchedulerDeatilsAtIndices In SchedulerController")) << traced.toStdString();
    EXPECT_TRUE(traced.contains("Exit of solvaneDeleteSchedulerDeatilsAtIndices In SchedulerController"));
}

// stopRunningSchedule looks for the running job in the whole list, while stopScheduleFromMenu
// looks only at the selected row. The running job here is another account's restore in row 2, so
// the two cannot be confused.
TEST_F(SchedulerWindowTest, StoppingAsksAboutTheRunningJobWhicheverRowIsSelected)
{
    SolvaneScheduleItem other = record(QStringLiteral("bob@example.com"), ScheduleStatus::InProgress);
    other.setScheduleType(ScheduleType::Restore);
    writeArchive({schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(9, 30)),
                  schedule(ScheduleBackupType::Local, ScheduleFrequency::Daily, QTime(22, 0)), other});
    open(0);
    // With true the answer depends on the selected row being in progress: it is false on row 0 and
    // becomes true once row 2 is selected further down.
    EXPECT_FALSE(scheduler.validateMenuItem(true));
    EXPECT_TRUE(scheduler.validateMenuItem(false));

    // Cancel stops nothing.
    asker.answers = {0};
    scheduler.stopRunningSchedule();
    EXPECT_TRUE(host.actions.isEmpty());

    asker.answers = {1};
    scheduler.stopRunningSchedule();
    // The list was not cleared, so the two are the cancelled question and the one that went ahead.
    ASSERT_EQ(asker.asked.size(), 2);
    EXPECT_EQ(asker.asked.last().message, QStringLiteral("Are you sure you wish to stop the scheduled job operation?"));
    // Only the first two buttons are compared. "Proceed" comes first and answers 1, "Cancel"
    // answers 0.
    EXPECT_EQ(asker.asked.last().buttons.mid(0, 2), (QStringList{"Proceed", "Cancel"}));
    EXPECT_EQ(host.actions, QList<int>{3});
    EXPECT_EQ(stateFile(), QStringLiteral("3"));
    // Account and type are taken from the running job and not from the selected row, which is a
    // backup of another account.
    EXPECT_EQ(scheduler.currentscheduleuser(), QStringLiteral("bob@example.com"));
    EXPECT_EQ(scheduler.currentScheduleType(), ScheduleType::Restore);
    EXPECT_EQ(readArchive().size(), 3);   // stopping leaves the schedules to the daemon

    // The window's menu item acts on the selection only.
    asker.asked.clear();
    // Row 0 is still selected and is not running, so the user gets a hint and no question. The
    // host's list stays at one action until row 2 is selected.
    scheduler.stopScheduleFromMenu();
    EXPECT_EQ(questions(), QStringList{QStringLiteral("Please select the respective scheduled job that is currently in "
                                                      "progress to stop the backup operation of the same.")});
    scheduler.tableViewSelectionChanged(2);
    EXPECT_TRUE(scheduler.validateMenuItem(true));
    asker.answers = {1};
    scheduler.stopScheduleFromMenu();
    EXPECT_EQ(host.actions, (QList<int>{3, 3}));
}

// The immediate box acts when ImmidiatelyRunSchedule is called, without a save. Ticking replaces
// the schedule of that kind by an immediate one, and unticking removes the entry instead of
// bringing the old daily schedule back.
TEST_F(SchedulerWindowTest, StartImmediatelyStoresTheScheduleForNowAndUntickingRemovesIt)
{
    writeArchive({schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(9, 30)),
                  schedule(ScheduleBackupType::Local, ScheduleFrequency::Daily, QTime(22, 0))});
    open(0);
    scheduler.editablePane().startImmediate = true;
    scheduler.ImmidiatelyRunSchedule();
    EXPECT_TRUE(asker.asked.isEmpty()) << questions().join(" | ").toStdString();
    std::optional<SolvaneScheduleItem> online = stored(ScheduleBackupType::Online);
    ASSERT_TRUE(online.has_value());
    EXPECT_EQ(online->frequency(), ScheduleFrequency::Immediate);
    // Exact equality works because the fake clock stands still unless a test advances it.
    EXPECT_EQ(online->scheduleTime(), clock.now());
    // An immediate job has no start time or repeat to choose, so the pane takes both away.
    EXPECT_FALSE(scheduler.pane().scheduleTimeEnabled);
    EXPECT_FALSE(scheduler.pane().daily);
    EXPECT_EQ(stored(ScheduleBackupType::Local)->frequency(), ScheduleFrequency::Daily);

    // Selected again so that the pane is filled from the stored entry. The changed schedule is at
    // the front of the list, hence row 0.
    scheduler.tableViewSelectionChanged(0);
    ASSERT_EQ(scheduler.selectedSchedule()->frequency(), ScheduleFrequency::Immediate);
    EXPECT_TRUE(scheduler.pane().startImmediate);
    scheduler.editablePane().startImmediate = false;
    scheduler.ImmidiatelyRunSchedule();
    EXPECT_FALSE(stored(ScheduleBackupType::Online).has_value());
    EXPECT_TRUE(stored(ScheduleBackupType::Local).has_value());

    // A plan for mobiles only refuses, and stores nothing.
    const QString info = userFile(QStringLiteral(".local/share/Solvane/Accounts/%1/UserInfo.plist").arg(kAccount));
    QDir().mkpath(QFileInfo(info).absolutePath());
    ASSERT_TRUE(PropertyList::writeFile(info, QVariantMap{{"plan_type", "MobileOnly"}}));
    const QList<SolvaneScheduleItem> before = readArchive();
    scheduler.editablePane().startImmediate = true;
    scheduler.ImmidiatelyRunSchedule();
    EXPECT_EQ(questions(), QStringList{QStringLiteral("Your current plan allows data backup only from mobiles. Upgrade "
                                                      "your account to backup unlimited computers and devices.")});
    // The refusal also unticks the box, so the pane does not claim a job that was never stored.
    EXPECT_FALSE(scheduler.pane().startImmediate);
    EXPECT_EQ(readArchive().size(), before.size());
}

// An archive that others can write to, or that cannot be read as one, is treated as unusable.
// Nothing is listed, and a save must fail with a message instead of replacing the file with the
// empty list.
TEST_F(SchedulerWindowTest, AnArchiveNotPlainlyTheUsersListsNothingAndIsNotWritten)
{
    for (const char *kind : {"writable by others", "not an archive"}) {
        SCOPED_TRACE(kind);
        writeArchive({schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(9, 30))});
        if (QLatin1String(kind) == QLatin1String("writable by others")) {
            ASSERT_EQ(::chmod(QFile::encodeName(archivePath()).constData(), 0666), 0);
        } else {
            QFile f(archivePath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write("garbage");
        }
        // The bytes are kept from before the window opens, so that loading as well as saving is
        // covered by the comparison at the end.
        QFile f(archivePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        asker.asked.clear();
        open(0);
        EXPECT_EQ(scheduler.rowCount(), 0);
        EXPECT_FALSE(scheduler.archiveUsable());
        // A change is needed for the save to have something to store; without it the refusal would
        // not be reached.
        scheduler.editablePane().daily = true;
        scheduler.scheduleSettingsChanged(QStringLiteral("DailySchedule"));
        scheduler.saveChanges();
        // Looked for among the questions instead of compared with the whole list, so other
        // messages may appear beside it.
        EXPECT_TRUE(questions().contains(QStringLiteral("The change to your scheduled jobs could not be stored.")))
            << questions().join(" | ").toStdString();
        QFile again(archivePath());
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_EQ(again.readAll(), bytes);
        scheduler.windowWillClose();
        // Removed so that the second case does not start from a file with mode 0666 and fails for
        // its contents alone.
        QFile::remove(archivePath());
    }
}

// Two saves on a network drive schedule. With the e-mail box on, a bad address stops the entire
// save; with it off the text is only normalised and stored.
TEST_F(SchedulerWindowTest, AddressesAreCheckedOnlyWhileTheEmailBoxIsOn)
{
    writeArchive({schedule(ScheduleBackupType::NetworkDrive, ScheduleFrequency::Daily, QTime(9, 30))});
    open(0);
    const QList<SolvaneScheduleItem> before = readArchive();

    scheduler.editablePane().email = true;
    scheduler.editablePane().emailText = QStringLiteral("a@example.com;;b@example.org");
    scheduler.emailSettingsChanged();
    // A schedule change is marked as well, to show that the refusal holds it back too: neither the
    // notification file nor the archive is written.
    scheduler.scheduleSettingsChanged(QStringLiteral("scheduleTime"));
    scheduler.saveChanges();
    EXPECT_EQ(questions(), QStringList{QStringLiteral("Please enter valid email address")});
    EXPECT_EQ(scheduler.pane().emailText, QStringLiteral("a@example.com,,b@example.org"));
    EXPECT_TRUE(notificationFile().isEmpty());
    EXPECT_EQ(readArchive().first().toMap(), before.first().toMap());

    // With the box off the text is stored as normalised, unchecked; the
    // network drive's keys are written, cut-off included after its question.
    asker.asked.clear();
    // The code that accepts the cut-off time in the question this save asks.
    asker.answers = {1};
    scheduler.editablePane().email = false;
    // Both normalising steps in one text: the semicolon becomes a comma and the blanks around it
    // go, giving "x,y".
    scheduler.editablePane().emailText = QStringLiteral("x ; y");
    scheduler.emailSettingsChanged();
    scheduler.editablePane().cutoff = true;
    scheduler.scheduleSettingsChanged(QStringLiteral("enableCuttoff"));
    scheduler.editablePane().cutoffTime = QDateTime(clock.now().date(), QTime(23, 15));
    scheduler.scheduleSettingsChanged(QStringLiteral("cutoffTime"));
    scheduler.saveChanges();
    ASSERT_EQ(asker.asked.size(), 1);
    // The question spells the time with seconds, so 23:15 appears as 23:15:00.
    EXPECT_TRUE(asker.asked.first().message.startsWith(QStringLiteral("You have set '23:15:00' as the cut-off time")))
        << asker.asked.first().message.toStdString();
    const QVariantMap file = notificationFile();
    // The keys depend on the kind of backup. A network drive has its own set, and the plain names
    // checked below must stay out of the file so that another kind's settings are not overwritten.
    EXPECT_EQ(file.value("emailIDsOfNetworkDrive").toString(), QStringLiteral("x,y"));
    EXPECT_EQ(file.value("emailEnableStateOfNetworkDrive").toInt(), 0);
    EXPECT_TRUE(file.contains("notifyMeOfNetworkDrive"));
    EXPECT_TRUE(file.value("NetworkDriveEnableCutoffTimeKey").toBool());
    // Converted to local time before comparing, since the date read from the property list need
    // not be in local time.
    EXPECT_EQ(file.value("NetworkDriveCutoffTimeKey").toDateTime().toLocalTime().time(), QTime(23, 15));
    EXPECT_FALSE(file.contains("emailIDs") || file.contains("EnableCutoffTimeKey"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(SchedulerSettings::notificationFilePath(kAccount)).constData(), &st), 0);
    // The mask leaves only the permission bits: the owner may read and write, and no one else has
    // access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Shown again from the file.
    scheduler.tableViewSelectionChanged(0);
    // Selecting the row fills the pane from the file again, so these values have been written and
    // read back, not just kept in memory.
    EXPECT_TRUE(scheduler.pane().cutoff);
    EXPECT_EQ(scheduler.pane().cutoffTime.time(), QTime(23, 15));
    EXPECT_EQ(scheduler.pane().emailText, QStringLiteral("x,y"));
}

// Entry 1 is a restore, entry 0 the local backup and entry 2 the online backup. The lock file is
// rewritten between selections, and selecting a row makes the pane follow it.
TEST_F(SchedulerWindowTest, RestoreHidesTheCutoffAndLocksDisableTheirControls)
{
    SolvaneScheduleItem restore = schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(3, 0));
    restore.setScheduleType(ScheduleType::Restore);
    writeArchive({schedule(ScheduleBackupType::Local, ScheduleFrequency::Daily, QTime(22, 0)), restore,
                  schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(9, 30))});
    open(1);
    EXPECT_FALSE(scheduler.pane().cutoffVisible);
    EXPECT_EQ(scheduler.pane().startTimeLabel, QStringLiteral("Restore start time:"));
    EXPECT_EQ(scheduler.pane().startImmediateTitle, QStringLiteral("Start the restore immediately"));
    scheduler.tableViewSelectionChanged(0);
    EXPECT_TRUE(scheduler.pane().cutoffVisible);
    EXPECT_EQ(scheduler.pane().startTimeLabel, QStringLiteral("Backup start time:"));

    const QString locks = userFile(QStringLiteral(".local/share/Solvane/Accounts/%1/LockDetails.plist").arg(kAccount));
    QDir().mkpath(QFileInfo(locks).absolutePath());
    // The keys are present but false. A lock file that exists is reported by lockSchedulerDetails,
    // yet no control may be disabled and no lock sign shown because of that alone.
    ASSERT_TRUE(PropertyList::writeFile(locks, QVariantMap{{"freqDB", false}, {"nxttrftimeDB", false}}));
    scheduler.tableViewSelectionChanged(2);
    EXPECT_TRUE(scheduler.lockSchedulerDetails());
    const SchedulerPaneState &p = scheduler.pane();
    EXPECT_TRUE(p.scheduleTimeEnabled && p.dailyEnabled && p.daysEnabled && p.cutoffEnabled && p.emailEnabled
                && p.desktopEnabled && p.missedEnabled);
    EXPECT_FALSE(p.timeLockVisible || p.frequencyLockVisible || p.cutoffLockVisible || p.emailLockVisible);

    // These keys concern the local schedule, so the online row selected next must stay fully
    // editable.
    ASSERT_TRUE(PropertyList::writeFile(locks, QVariantMap{{"freqLB", true}, {"emailLB", true}}));
    scheduler.tableViewSelectionChanged(2);   // online: the "DB" keys
    EXPECT_TRUE(scheduler.pane().daysEnabled);
    EXPECT_TRUE(scheduler.pane().emailEnabled);
    scheduler.tableViewSelectionChanged(0);   // local: the "LB" keys
    EXPECT_FALSE(scheduler.pane().daysEnabled);
    // One frequency lock covers the day boxes, the daily box and the immediate box together.
    EXPECT_FALSE(scheduler.pane().dailyEnabled);
    EXPECT_FALSE(scheduler.pane().startImmediateEnabled);
    EXPECT_FALSE(scheduler.pane().emailEnabled);
    EXPECT_TRUE(scheduler.pane().frequencyLockVisible && scheduler.pane().emailLockVisible);
    // The start time has a lock of its own, which this file does not set, so the picker stays
    // usable.
    EXPECT_TRUE(scheduler.pane().scheduleTimeEnabled);
    // The lock reaches the menu too: this call returned true for an unlocked schedule in the stop
    // test.
    EXPECT_FALSE(scheduler.validateMenuItem(false));
}

// A schedule change and a cut-off change are pending together, and leaving must ask about them in
// one question, both when another row is chosen and when the window closes.
TEST_F(SchedulerWindowTest, UnsavedChangesAskOnceWhenLeavingTheRowOrTheWindow)
{
    writeArchive({schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(9, 30)),
                  schedule(ScheduleBackupType::Local, ScheduleFrequency::Daily, QTime(22, 0))});
    open(0);
    scheduler.editablePane().days[3] = false;
    scheduler.scheduleSettingsChanged(QStringLiteral("day"));
    scheduler.editablePane().cutoff = true;
    scheduler.scheduleSettingsChanged(QStringLiteral("enableCuttoff"));
    asker.answers = {0};   // "No"
    // Called as the table would before it moves the selection; the question is asked and answered
    // inside this call.
    scheduler.tableViewShouldSelectRow(1);
    EXPECT_EQ(questions(), QStringList{QStringLiteral("Do you want to save the changes?")});
    EXPECT_FALSE(scheduler.isScheduleChanged());
    EXPECT_FALSE(scheduler.isEmailChanged());
    // "No" drops the schedule and e-mail marks but not the cut-off mark, so code that relies on a
    // clean state after a refusal has to look at this flag separately.
    EXPECT_TRUE(scheduler.isCutoffChanged());
    EXPECT_EQ(stored(ScheduleBackupType::Online)->frequency(), ScheduleFrequency::Daily);

    asker.asked.clear();
    // Marks a new schedule change, since the refusal above cleared the first one.
    scheduler.scheduleSettingsChanged(QStringLiteral("scheduleTime"));
    asker.answers = {0};
    scheduler.windowWillClose();
    EXPECT_EQ(asker.asked.size(), 1);
    EXPECT_FALSE(scheduler.isScheduleChanged());
    // Closing stops the refresh even when the changes were thrown away.
    EXPECT_FALSE(scheduler.isRefreshTimerActive());
}

TEST_F(SchedulerWindowTest, SavingTheRowLeftBehindKeepsTheChosenRowChosen)
{
    writeArchive({schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(9, 30)),
                  schedule(ScheduleBackupType::Local, ScheduleFrequency::Daily, QTime(22, 0))});
    open(1);
    // "Yes" saves the row left behind, which moves to the front; the row
    // chosen stays chosen.
    ASSERT_EQ(scheduler.selectedSchedule()->backupType(), ScheduleBackupType::Local);
    scheduler.editablePane().days[3] = false;
    scheduler.scheduleSettingsChanged(QStringLiteral("day"));
    asker.answers = {1};
    // The pane is still that of the local schedule when row 0 is chosen, so the question is about
    // the local one and "Yes" must save it and not the row being moved to.
    scheduler.userSelectedRow(0);
    EXPECT_EQ(stored(ScheduleBackupType::Local)->frequency(), ScheduleFrequency::SelectedDays);
    EXPECT_EQ(readArchive().first().backupType(), ScheduleBackupType::Local);
    // The save puts the local schedule first, so the order goes from online, local to local,
    // online. The chosen online row therefore moves from 0 to 1, and keeping the bare number would
    // have selected the wrong schedule.
    EXPECT_EQ(scheduler.selectedRow(), 1);
    EXPECT_EQ(scheduler.selectedSchedule()->backupType(), ScheduleBackupType::Online);
    // The pane has moved on to the online schedule, whose seven days are ticked; the local one
    // just lost Wednesday.
    EXPECT_TRUE(scheduler.pane().daily && scheduler.pane().dayCount() == 7);
}

// The archive is read again every 5000 ms of clock time while the window is open. The fake clock
// is moved to just before and exactly onto the tick, then far past it once the window is closed.
TEST_F(SchedulerWindowTest, TheListFollowsAnotherProgramsRewriteWhileTheWindowShows)
{
    writeArchive({schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(9, 30))});
    open(0);
    EXPECT_TRUE(scheduler.isRefreshTimerActive());
    // A second start must not add a timer. If it did, the one tick below would count two reloads.
    scheduler.startRefreshTimer();   // still one timer
    int reloads = 0;
    QObject::connect(&scheduler, &SolvaneSchedulerController::schedulesReloaded, [&] { ++reloads; });
    writeArchive({schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(9, 30)),
                  schedule(ScheduleBackupType::Local, ScheduleFrequency::Hourly, QTime(7, 5))});
    // 4900 is 100 short of the period, so the rewritten file must not show yet; the next 100
    // complete it.
    clock.advance(4900);
    EXPECT_EQ(scheduler.rowCount(), 1);
    clock.advance(100);
    EXPECT_EQ(scheduler.rowCount(), 2);
    EXPECT_EQ(reloads, 1);
    scheduler.windowWillClose();
    // Four more periods pass with no reload, which shows that closing really ended the timer.
    clock.advance(20000);
    EXPECT_EQ(reloads, 1);
}

// ---- The window itself -----------------------------------------------------------------------

namespace {
// Waiting events are handled first so that pending layout and painting are in the picture. The
// folder comes from a compile-time definition and is created if it is not there.
void saveShot(QWidget &w, const QString &name)
{
    QApplication::processEvents();
    const QString folder = QStringLiteral(SOLVANE_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(w.grab().save(folder + QLatin1Char('/') + name)) << name.toStdString();
}
} // namespace

// Assistive tools change a box through its toggle action, which never
// emits clicked: a day, the e-mail box and the notify choice changed that
// way are saved as a click's would be.
TEST_F(SchedulerWindowTest, BoxesToggledWithoutAClickAreSaved)
{
    writeArchive({schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(9, 30))});
    SchedulerWindow window(&scheduler);
    window.showSchedulerMainWindow();
    ASSERT_EQ(scheduler.selectedRow(), 0);
    // Matches either the accessible name or the visible text, so both the day boxes and labelled
    // buttons can be found.
    const auto box = [&](const QString &name) -> QAbstractButton * {
        for (QAbstractButton *b : window.findChildren<QAbstractButton *>())
            if (b->accessibleName() == name || b->text() == name)
                return b;
        return nullptr;
    };
    for (const char *day : {"Sunday", "Saturday"}) {
        QAbstractButton *b = box(QString::fromLatin1(day));
        ASSERT_NE(b, nullptr) << day;
        // Checked beforehand because toggle() only flips. A box that started unticked would end up
        // ticked and the test would prove the opposite.
        ASSERT_TRUE(b->isChecked()) << day;
        b->toggle();
    }
    // The mark has to be there before Save, which shows that the window listens to the change of
    // state and not just to clicks.
    EXPECT_TRUE(scheduler.isScheduleChanged());
    for (QAbstractButton *b : window.findChildren<QAbstractButton *>())
        if (b->text() == QLatin1String("Save Changes"))
            b->click();
    const QList<SolvaneScheduleItem> after = readArchive();
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after.at(0).frequency(), ScheduleFrequency::SelectedDays);
    EXPECT_EQ(after.at(0).selectedDaysForSchedule(), (QList<int>{1, 2, 3, 4, 5}));
}

// The window's "Start the backup immediately" box, clicked and saved on an
// account with no schedule yet (an empty archive or none) and on one with a
// daily schedule: the immediate job is stored and the box stays ticked.
TEST_F(SchedulerWindowTest, TheWindowsStartImmediatelyBoxSavedStoresTheJob)
{
    for (const char *kind : {"no archive", "empty archive", "daily schedule"}) {
        SCOPED_TRACE(kind);
        // Each case starts without a file, which is already the whole setup for "no archive". The
        // other two then write their own.
        QFile::remove(archivePath());
        if (QLatin1String(kind) == QLatin1String("empty archive"))
            writeArchive({});
        else if (QLatin1String(kind) == QLatin1String("daily schedule"))
            writeArchive({schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(22, 30))});
        SchedulerWindow window(&scheduler);
        window.showSchedulerMainWindow();
        QAbstractButton *box = nullptr;
        QAbstractButton *save = nullptr;
        // One pass finds both buttons, and either spelling of the immediate box's title is
        // accepted.
        for (QAbstractButton *b : window.findChildren<QAbstractButton *>()) {
            if (b->text() == QLatin1String("Start the backup immediately")
                || b->text() == QLatin1String("Start the Backup immediately"))
                box = b;
            if (b->text() == QLatin1String("Save Changes"))
                save = b;
        }
        ASSERT_NE(box, nullptr);
        ASSERT_NE(save, nullptr);
        ASSERT_TRUE(box->isEnabled());
        // The click stores the job by itself, and Save then goes over it again. The pair must
        // neither store it twice nor untick the box.
        box->click();
        save->click();
        EXPECT_TRUE(asker.asked.isEmpty()) << questions().join(" | ").toStdString();
        const std::optional<SolvaneScheduleItem> online = stored(ScheduleBackupType::Online);
        ASSERT_TRUE(online.has_value());
        EXPECT_EQ(online->frequency(), ScheduleFrequency::Immediate);
        // The window only stores the request. The entry stays Waiting, since it is the daemon that
        // runs it.
        EXPECT_EQ(online->status(), ScheduleStatus::Waiting);
        // In the third case the immediate job takes the place of the daily one; adding it beside
        // that would give two.
        EXPECT_EQ(readArchive().size(), 1);
        EXPECT_TRUE(box->isChecked());
        // Closed before the next pass puts another window on the same controller.
        window.close();
    }
}

TEST_F(SchedulerWindowTest, TheWindowShowsTheSchedulesAndThePaneOfTheSelectedOne)
{
    // A restore on selected days gives the table a row whose type, frequency text and pane all
    // differ from the two daily backups.
    SolvaneScheduleItem restore = schedule(ScheduleBackupType::Online, ScheduleFrequency::SelectedDays, QTime(3, 0));
    restore.setScheduleType(ScheduleType::Restore);
    restore.setSelectedDaysForSchedule({1, 3, 5});
    writeArchive({schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(9, 30)),
                  schedule(ScheduleBackupType::Local, ScheduleFrequency::Daily, QTime(22, 0)), restore});
    SchedulerWindow window(&scheduler);
    window.showSchedulerMainWindow();
    ASSERT_EQ(window.table()->model()->rowCount(), 3);
    EXPECT_EQ(window.table()->model()->index(0, ScheduleTableModel::Account).data().toString(), kAccount);
    EXPECT_EQ(window.table()->model()->index(0, ScheduleTableModel::Kind).data().toString(), QStringLiteral("Online Backup"));
    EXPECT_EQ(window.table()->model()->index(2, ScheduleTableModel::Frequency).data().toString(),
              QStringLiteral("Monday,Wednesday,Friday"));
    // Only the date, in month/day/year form, is compared; the time that follows it is left open.
    EXPECT_TRUE(window.table()->model()->index(0, ScheduleTableModel::NextRun).data().toString().startsWith(
        QStringLiteral("01/09/2027 ")));
    EXPECT_EQ(scheduler.selectedRow(), 0);

    // Every control is named for assistive tools.
    QStringList names;
    // Two kinds of inner widget are left out because Qt makes them itself: the line edit inside a
    // time picker, whose parent is a spin box, and buttons placed directly in the table, such as
    // its corner button.
    for (QWidget *w : window.findChildren<QWidget *>())
        if ((qobject_cast<QAbstractButton *>(w) || qobject_cast<QTimeEdit *>(w) || qobject_cast<QLineEdit *>(w))
            && !qobject_cast<QAbstractSpinBox *>(w->parentWidget()) && w->parentWidget() != window.table()
            && w->accessibleName().isEmpty())
            names << w->metaObject()->className() + QStringLiteral(" ") + w->objectName();
    EXPECT_TRUE(names.isEmpty()) << names.join(", ").toStdString();
    QStringList days;
    for (QCheckBox *b : window.findChildren<QCheckBox *>())
        days << b->accessibleName();
    for (const char *d : {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"})
        EXPECT_TRUE(days.contains(QString::fromLatin1(d))) << d;
    QStringList pickers;
    for (QTimeEdit *t : window.findChildren<QTimeEdit *>())
        pickers << t->accessibleName();
    EXPECT_TRUE(pickers.contains(QStringLiteral("Backup start time")) && pickers.contains(QStringLiteral("Cut-off time")))
        << pickers.join(", ").toStdString();
    saveShot(window, QStringLiteral("monitor-scheduler-backup.png"));

    // Clicking a day box marks the change; the window's Save stores it.
    window.selectDisplayRow(2);
    EXPECT_EQ(scheduler.selectedRow(), 2);
    // Selecting the table row has already switched the controller's pane; a restore has no cut-off
    // time.
    EXPECT_FALSE(scheduler.pane().cutoffVisible);
    saveShot(window, QStringLiteral("monitor-scheduler-restore.png"));
    QCheckBox *tuesday = nullptr;
    for (QCheckBox *b : window.findChildren<QCheckBox *>())
        if (b->accessibleName() == QLatin1String("Tuesday"))
            tuesday = b;
    ASSERT_NE(tuesday, nullptr);
    // Adds day 2 to Monday, Wednesday and Friday, so {1, 3, 5} is stored as {1, 2, 3, 5}.
    tuesday->click();
    EXPECT_TRUE(scheduler.isScheduleChanged());
    for (QAbstractButton *b : window.findChildren<QAbstractButton *>())
        if (b->text() == QLatin1String("Save Changes"))
            b->click();
    EXPECT_EQ(stored(ScheduleBackupType::Online, ScheduleType::Restore)->selectedDaysForSchedule(), (QList<int>{1, 2, 3, 5}));

    // A locked local schedule.
    const QString locks = userFile(QStringLiteral(".local/share/Solvane/Accounts/%1/LockDetails.plist").arg(kAccount));
    QDir().mkpath(QFileInfo(locks).absolutePath());
    ASSERT_TRUE(PropertyList::writeFile(locks, QVariantMap{{"freqLB", true}, {"cutoffLB", true}, {"nxttrftimeLB", true},
                                                           {"emailLB", true}}));
    // The save moved the restore to the front, so the local backup's row is searched for instead
    // of being taken as 1. The type is checked as well, as a restore also carries a backup type.
    int local = -1;
    for (int row = 0; row < scheduler.rowCount(); ++row)
        if (scheduler.scheduleAtDisplayRow(row)->backupType() == ScheduleBackupType::Local
            && scheduler.scheduleAtDisplayRow(row)->scheduleType() == ScheduleType::Backup)
            local = row;
    ASSERT_GE(local, 0);
    window.selectDisplayRow(local);
    // The box found earlier still serves, because the window changes the state of its widgets for
    // a new selection and keeps the widgets themselves.
    EXPECT_FALSE(tuesday->isEnabled());
    saveShot(window, QStringLiteral("monitor-scheduler-locked.png"));

    // Sorting by a column keeps rows meaning what they show.
    window.table()->sortByColumn(ScheduleTableModel::Kind, Qt::DescendingOrder);
    window.selectDisplayRow(0);
    // Sorted downwards by kind the restore comes first. Display row 0 must then be turned into the
    // right schedule, not used as an index into the archive.
    EXPECT_EQ(scheduler.selectedSchedule()->scheduleType(), ScheduleType::Restore);
    window.close();
}

// At the width the window opens with, a running job's status is whole
// however many days its neighbour lists; the days are cut short instead.
TEST_F(SchedulerWindowTest, TheStatusIsWholeAtTheOpeningWidth)
{
    SolvaneScheduleItem weekdays = schedule(ScheduleBackupType::Local, ScheduleFrequency::SelectedDays, QTime(23, 45));
    weekdays.setSelectedDaysForSchedule({1, 2, 3, 4, 5});
    SolvaneScheduleItem longName = schedule(ScheduleBackupType::Online, ScheduleFrequency::Immediate, QTime(9, 0),
                                            ScheduleStatus::InProgress);
    // An account name of 60 characters is cut short, not the status.
    const QString sixty = QStringLiteral("a-rather-long-account-name-of-sixty-characters@example.co.uk");
    ASSERT_EQ(sixty.size(), 60);
    longName.setSolvaneUserName(sixty);
    writeArchive({weekdays, longName});
    SchedulerWindow window(&scheduler);
    window.showSchedulerMainWindow();
    QApplication::processEvents();
    QTableView *table = window.table();
    QHeaderView *header = table->horizontalHeader();
    // Found by its status text, since the table's order is not assumed. With two rows the other
    // one is 1 - running.
    int running = -1;
    for (int row = 0; row < table->model()->rowCount(); ++row)
        if (table->model()->index(row, ScheduleTableModel::Status).data().toString() == QLatin1String("Inprogress"))
            running = row;
    ASSERT_GE(running, 0);
    const int status = ScheduleTableModel::Status;
    // Strictly wider than the text alone, as a cell needs some margin or the word would be cut
    // short.
    EXPECT_GT(header->sectionSize(status), table->fontMetrics().horizontalAdvance(QStringLiteral("Inprogress")));
    // The right edge of the column, its position plus its width, has to lie within the visible
    // part of the table. A wide enough column that is scrolled half out of view would fail here.
    EXPECT_LE(header->sectionViewportPosition(status) + header->sectionSize(status), table->viewport()->width());
    EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
    // The days that do not fit are in the cell's tool tip.
    EXPECT_EQ(table->model()->index(1 - running, ScheduleTableModel::Frequency).data(Qt::ToolTipRole).toString(),
              QStringLiteral("Monday,Tuesday,Wednesday,Thursday,Friday"));
    EXPECT_EQ(table->model()->index(running, ScheduleTableModel::Account).data(Qt::ToolTipRole).toString(), sixty);
    // Proves that the name really is cut at this width, so the tool tip above is the only place
    // where all of it can be read.
    EXPECT_LT(header->sectionSize(ScheduleTableModel::Account), table->fontMetrics().horizontalAdvance(sixty));
    // Both shorter texts fit whole beside a short account name.
    EXPECT_GE(header->sectionSize(ScheduleTableModel::Account),
              table->fontMetrics().horizontalAdvance(kAccount));
    saveShot(window, QStringLiteral("monitor-scheduler-opening-width.png"));
    window.close();
}

// The toolbar's items in their order, each doing its whole job on the
// archive: Refresh reads another program's rewrite, Immediate runs the
// selected schedule now, Stop Transfer stops the running job wherever it
// is, Delete removes the selected one from the archive and the table.
TEST_F(SchedulerWindowTest, TheToolbarsItemsActOnTheArchive)
{
    // The toolbar's trace is written while the window is built, so the folder has to exist before
    // that.
    const QString trace = files::path(QStringLiteral("InteractiveTraceFilePath"));
    QDir().mkpath(QFileInfo(trace).path());
    writeArchive({schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(9, 30))});
    SchedulerWindow window(&scheduler);
    window.showSchedulerMainWindow();
    QToolBar *bar = window.toolbar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->objectName(), QStringLiteral("Solvane Scheduler Toolbar Identifier"));
    QStringList shown;
    // Each entry is written as "object name=text". Spacers have no text and appear as "Space=",
    // which makes their places part of the comparison too.
    for (QAction *a : bar->actions())
        shown << (bar->widgetForAction(a) ? bar->widgetForAction(a)->objectName() : QString()) + u'=' + a->text();
    EXPECT_EQ(shown, (QStringList{"EditItem=Edit", "Space=", "ImmediateItem=Immediate", "Space=",
                                  "RefreshItem=Refresh", "Space=", "StopTransferItem=Stop Transfer", "Space=",
                                  "DeleteItem=Delete", "FlexibleSpace="}));
    const QString traced = readText(trace);
    EXPECT_TRUE(traced.contains("Start of setupToolbar In SchedulerController")) << traced.toStdString();
    EXPECT_TRUE(traced.contains("Exit of setupToolbar In SchedulerController"));
    // The actions carry the same names as their toolbar widgets and are looked up by them, so a
    // renamed action makes the next loop fail.
    auto item = [&](const char *id) { return window.findChild<QAction *>(QString::fromLatin1(id)); };
    for (const char *id : {"EditItem", "ImmediateItem", "RefreshItem", "StopTransferItem", "DeleteItem"})
        ASSERT_NE(item(id), nullptr) << id;

    // Refresh: the window's timer has not fired yet.
    writeArchive({schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(9, 30)),
                  schedule(ScheduleBackupType::Local, ScheduleFrequency::Daily, QTime(22, 0))});
    // The file already has two entries, but nothing has told the window, so the table still shows
    // one.
    EXPECT_EQ(window.table()->model()->rowCount(), 1);
    item("RefreshItem")->trigger();
    EXPECT_EQ(window.table()->model()->rowCount(), 2);

    // Immediate on the waiting local schedule: stored for now, once.
    int local = -1;
    // Searched by type, as a display row need not equal the position in the archive.
    for (int row = 0; row < scheduler.rowCount(); ++row)
        if (scheduler.scheduleAtDisplayRow(row)->backupType() == ScheduleBackupType::Local)
            local = row;
    window.selectDisplayRow(local);
    item("ImmediateItem")->trigger();
    EXPECT_TRUE(asker.asked.isEmpty()) << asker.asked.first().message.toStdString();
    ASSERT_TRUE(stored(ScheduleBackupType::Local).has_value());
    EXPECT_EQ(stored(ScheduleBackupType::Local)->frequency(), ScheduleFrequency::Immediate);
    EXPECT_EQ(stored(ScheduleBackupType::Local)->scheduleTime(), clock.now());
    // The local schedule was replaced and not added to; the count stays at two.
    EXPECT_EQ(readArchive().size(), 2);

    // Stop Transfer with nothing running says so and sends nothing; with
    // the online job running and the local row selected it stops that job.
    item("StopTransferItem")->trigger();
    EXPECT_EQ(questions().last(), QStringLiteral("Please select the respective scheduled job that is currently in "
                                                 "progress to stop the backup operation of the same."));
    // Only the online entry's status is changed and the rest is written back as read, so the
    // immediate local job from the step before is kept.
    QList<SolvaneScheduleItem> list = readArchive();
    for (SolvaneScheduleItem &i : list)
        if (i.backupType() == ScheduleBackupType::Online)
            i.setStatus(ScheduleStatus::InProgress);
    writeArchive(list);
    // The controller must learn of the running job first, or Stop Transfer would give the hint
    // again.
    item("RefreshItem")->trigger();
    window.selectDisplayRow(scheduler.selectedRow() < 0 ? 0 : scheduler.selectedRow());
    asker.answers = {1};
    item("StopTransferItem")->trigger();
    EXPECT_EQ(questions().last(), QStringLiteral("Are you sure you wish to stop the scheduled job operation?"));
    // One action in all: the attempt with nothing running sent none.
    EXPECT_EQ(host.actions, QList<int>{3});
    EXPECT_EQ(stateFile(), QStringLiteral("3"));

    // Delete on the waiting local job: asked once, "Yes" removes it.
    for (int row = 0; row < scheduler.rowCount(); ++row)
        if (scheduler.scheduleAtDisplayRow(row)->backupType() == ScheduleBackupType::Local)
            window.selectDisplayRow(row);
    asker.asked.clear();
    // The local job is waiting, so only the first delete question comes, with 0 as "Yes". A
    // running job would have been followed by a second question.
    asker.answers = {0};
    item("DeleteItem")->trigger();
    EXPECT_EQ(questions(), QStringList{QStringLiteral("Are you sure you wish to delete the Scheduled job?")});
    EXPECT_FALSE(stored(ScheduleBackupType::Local).has_value());
    // The running online job is neither removed nor changed by deleting the other one.
    EXPECT_TRUE(stored(ScheduleBackupType::Online).has_value());
    EXPECT_EQ(window.table()->model()->rowCount(), 1);
    // Was "3" after the stop; deleting sets it to "0" even though no job was stopped by it.
    EXPECT_EQ(stateFile(), QStringLiteral("0"));
    saveShot(window, QStringLiteral("monitor-scheduler-toolbar.png"));
    window.close();
}

// An administrator's frequency lock holds for the toolbar's Immediate as
// for the pane's immediate box.
TEST_F(SchedulerWindowTest, TheToolbarsImmediateFollowsTheFrequencyLock)
{
    writeArchive({schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(9, 30))});
    const QString locks = userFile(QStringLiteral(".local/share/Solvane/Accounts/%1/LockDetails.plist").arg(kAccount));
    QDir().mkpath(QFileInfo(locks).absolutePath());
    // Written before the window is shown, so the very first selection already sees the lock.
    ASSERT_TRUE(PropertyList::writeFile(locks, QVariantMap{{"freqDB", true}}));
    SchedulerWindow window(&scheduler);
    window.showSchedulerMainWindow();
    QAction *immediate = window.findChild<QAction *>(QStringLiteral("ImmediateItem"));
    ASSERT_NE(immediate, nullptr);
    EXPECT_FALSE(immediate->isEnabled());
    // Called directly, past the greyed-out button. The lock has to be respected in the method as
    // well, since disabling the action only covers the toolbar.
    window.runImmediately();
    EXPECT_EQ(stored(ScheduleBackupType::Online)->frequency(), ScheduleFrequency::Daily);
    ASSERT_TRUE(PropertyList::writeFile(locks, QVariantMap{{"freqDB", false}}));
    window.selectDisplayRow(0);
    // Row 0 was selected all along, so the update is requested explicitly to make the toolbar
    // follow the changed lock file.
    scheduler.updateUIForSelectedItem();
    EXPECT_TRUE(immediate->isEnabled());
    window.close();
}

// The window's own asker must give the controller the same numbers as the panels it scripts
// elsewhere: 1 for the first button, 0 for the second, -1 for the third and NoAnswer when the
// sheet is closed without a choice.
TEST_F(SchedulerWindowTest, SheetsAreModalToTheWindowAndKeepThePanelsAnswerCodes)
{
    SchedulerWindow window(&scheduler);
    window.show();
    SchedulerSheetAsker sheets(&window);
    struct Case {
        const char *click;
        int answer;
    } cases[] = {{"Yes", 1}, {"No", 0}, {"Later", -1}, {nullptr, AlertAsker::NoAnswer}};
    for (const Case &c : cases) {
        // The sheet opens and the call returns at once: no nested loop
        // waits for the click, which arrives through the callback.
        QList<int> answers;
        sheets.ask(QStringLiteral("Save?"), QStringLiteral("Title"), QStringLiteral("Yes"), QStringLiteral("No"),
                   QStringLiteral("Later"), [&](int a) { answers << a; });
        // Found by object name, which works only while one sheet exists. That is why each case
        // ends by making sure its own is gone.
        QMessageBox *box = window.findChild<QMessageBox *>(QStringLiteral("SchedulerSheet"));
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(answers.isEmpty());
        if (!c.click) {
            // Stands for closing the sheet by Escape or the title bar: no button is involved, yet
            // the callback must still run.
            box->reject();
        } else {
            for (QAbstractButton *b : box->buttons())
                if (b->text() == QLatin1String(c.click))
                    QTest::mouseClick(b, Qt::LeftButton);
        }
        // A one-element list also shows that the callback ran exactly once.
        EXPECT_EQ(answers, QList<int>{c.answer}) << (c.click ? c.click : "closed");
        // The closed sheet goes away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The sheet is deleted later through the event queue, and no event loop runs in this test.
        // Without the explicit delivery above it would still be found here.
        EXPECT_EQ(window.findChild<QMessageBox *>(QStringLiteral("SchedulerSheet")), nullptr);
    }
}

// Three calls without a window: no backup set, then a set, then no login record. The first and
// last each ask for the application to be launched and explain why; the middle one stores an
// immediate job and launches nothing.
TEST_F(SchedulerWindowTest, BackupNowFromOutsideTheWindowSaysWhatIsMissingAndStartsTheApplication)
{
    int launches = 0;
    QObject::connect(&scheduler, &SolvaneSchedulerController::applicationLaunchRequested, [&] { ++launches; });
    scheduler.scheduleImmeadiateBackup();   // no backup set yet
    EXPECT_EQ(launches, 1);
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked.first().message.contains(QStringLiteral("to configure a backup set")));
    // A refused request must not leave a job behind that the daemon could pick up.
    EXPECT_TRUE(readArchive().isEmpty());

    writeBackupSet(kAccount, {home + QStringLiteral("/docs")});
    scheduler.scheduleImmeadiateBackup();
    // The count stays at one, so the successful call did not launch the application.
    EXPECT_EQ(launches, 1);
    ASSERT_EQ(readArchive().size(), 1);
    EXPECT_EQ(readArchive().first().frequency(), ScheduleFrequency::Immediate);

    // The backup set is still there, so the missing login record is the only reason for the next
    // refusal.
    QFile::remove(userFile(QStringLiteral(".local/share/Solvane/LastUserLoginDetails.plist")));
    asker.asked.clear();
    scheduler.scheduleImmeadiateBackup();
    EXPECT_EQ(launches, 2);
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked.first().message.contains(QStringLiteral("using the Solvane application atleast once")));
}

// A file that is not valid UTF-8 changes the title but leaves the earlier text in place, so after
// such a file title and text belong to different logs.
TEST_F(SchedulerWindowTest, TheLogViewerShowsUtf8TextAndKeepsItForAnUnreadableFile)
{
    LogViewerWindow viewer;
    const QString good = root.path() + QStringLiteral("/session.log");
    const QString bad = root.path() + QStringLiteral("/broken.log");
    root.writeFile(QStringLiteral("/session.log"), "Backup started \xc3\xa9t\xc3\xa9\n");
    // The byte 0xff cannot occur in UTF-8, so decoding has to fail for the whole file.
    root.writeFile(QStringLiteral("/broken.log"), "\xff\xfe not text");
    viewer.openLogViewerForFile(good);
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("session.log"));
    EXPECT_EQ(viewer.text()->toPlainText(), QStringLiteral("Backup started \u00e9t\u00e9\n"));
    EXPECT_TRUE(viewer.text()->isReadOnly());
    viewer.openLogViewerForFile(bad);
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("broken.log"));
    EXPECT_EQ(viewer.text()->toPlainText(), QStringLiteral("Backup started \u00e9t\u00e9\n"));
}

namespace {
// Answers after the given time has passed, as a user reading the question would.
class SlowAsker : public ScriptedAlertAsker {
public:
    // Keeps a reference, so the clock must outlive the asker; the fixture's clock does.
    explicit SlowAsker(Timing::FakeClock &clock) : mClock(clock) {}
    void ask(const QString &message, const QString &title, const QString &defaultButton, const QString &alternateButton,
             const QString &otherButton, Answered answered) override
    {
        // Moving the clock before answering lets the timers fire while the question counts as
        // open. 12000 covers two refresh periods of 5000, so a refresh that did not wait would
        // happen here.
        mClock.advance(12000);
        ScriptedAlertAsker::ask(message, title, defaultButton, alternateButton, otherButton, std::move(answered));
    }

private:
    Timing::FakeClock &mClock;
};
} // namespace

// A reload during the question would fill the pane from the archive again, and the agreed change
// would then be stored with the old 9:30 instead of 11:00.
TEST_F(SchedulerWindowTest, TheRefreshWaitsWhileAQuestionIsOpen)
{
    SlowAsker slow(clock);
    // Set before the window opens, so that every question of this session goes through the slow
    // asker.
    scheduler.setWindowAsker(&slow);
    writeArchive({schedule(ScheduleBackupType::Online, ScheduleFrequency::Daily, QTime(9, 30), ScheduleStatus::InProgress)});
    open(0);
    scheduler.editablePane().scheduleTime = QDateTime(clock.now().date(), QTime(11, 0));
    scheduler.scheduleSettingsChanged(QStringLiteral("scheduleTime"));
    slow.answers = {1};
    scheduler.saveChanges();
    ASSERT_EQ(slow.asked.size(), 1);
    ASSERT_EQ(readArchive().size(), 1);
    // 11:00 is the edited time, so the pane was not refilled while the clock ran on.
    EXPECT_EQ(readArchive().first().scheduleTime().time(), QTime(11, 0));
    // The refresh was only held back; the timer goes on after the answer.
    EXPECT_TRUE(scheduler.isRefreshTimerActive());
    // The asker is local to this test while the controller lives on until the fixture is
    // destroyed, so the pointer must not stay behind.
    scheduler.setWindowAsker(nullptr);
}

TEST_F(SchedulerWindowTest, MultipleComputerDestinationsGoToWaitingSchedulesOnly)
{
    // Starts each entry with "My Solvane", spelled with a blank. The default the controller writes
    // is "MySolvane", so an entry that was reset can be told from one that was left alone.
    auto of = [&](const QString &account, ScheduleStatus status) {
        SolvaneScheduleItem i = record(account, status);
        i.setDestination(QStringLiteral("My Solvane"));
        return i;
    };
    // Four accounts, one for each way through: named, without a usable name, switched off, and
    // busy.
    writeArchive({of(QStringLiteral("named@example.com"), ScheduleStatus::Waiting),
                  of(QStringLiteral("empty@example.com"), ScheduleStatus::Waiting),
                  of(QStringLiteral("off@example.com"), ScheduleStatus::Waiting),
                  of(QStringLiteral("busy@example.com"), ScheduleStatus::InProgress)});
    ASSERT_TRUE(PropertyList::writeFile(
        userFile(QStringLiteral(".local/share/Solvane/MultiplePCState.plist")),
        QVariantMap{{"named@example.com", QVariantMap{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", "Laptop"}}},
                    {"empty@example.com", QVariantMap{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", ""}}},
                    {"off@example.com", QVariantMap{{"EnableMultipleMacBackupKey", "0"}}},
                    {"busy@example.com", QVariantMap{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", "Desk"}}}}));
    scheduler.updateMultipleMacStateOfScheduledItem();
    QStringList destinations;
    for (const SolvaneScheduleItem &i : readArchive())
        destinations << i.destination();
    // In archive order: the named account gets "Laptop", the switched-off one falls back to
    // "MySolvane", and the busy one keeps "My Solvane" although "Desk" is set for it, since the
    // destination of a job in progress must not change under it.
    EXPECT_EQ(destinations, (QStringList{"Laptop", "MySolvane", "MySolvane", "My Solvane"}));
}

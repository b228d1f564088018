// The scheduler window's edit sheet: what each frequency row stores, the
// deletion by no frequency, the address checks that keep the sheet open,
// the account's notification file, one pending immediate job per account;
// and the sheet opened from the window's toolbar.
#include "MonitorTestSupport.h"

#include "RecordingSchedulerHost.h"
#include "ScriptedAlertAsker.h"
#include "interface/DayControl.h"
#include "monitor/schedules/ScheduleEditSheet.h"
#include "monitor/schedules/ScheduleEditSheetWindow.h"
#include "monitor/schedules/SchedulerWindow.h"
#include "monitor/schedules/SolvaneSchedulerController.h"
#include "platform/Timing.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

using namespace monitor;

namespace {
const QString kAccount = QStringLiteral("alice@example.com");
}

// Opens the edit sheet on schedules written to the archive file, changes its state as the widgets
// would, and reads the archive back after Update. The scheduler, its recording host and the sheet
// are real objects joined as in the monitor, with one scripted asker collecting the alerts of
// both. A fixed clock makes the expected run times exact: with the time at 10:00, a schedule for
// 09:30 has already passed today. The toolbar test goes through the real windows instead, and the
// last one calls the date calculation on its own.
class ScheduleEditSheetTest : public MonitorTest {
protected:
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
        // The clock dies with the fixture, so the global pointer must not outlive the test.
        Timing::setClock(nullptr);
        MonitorTest::TearDown();
    }
    SolvaneScheduleItem schedule(ScheduleFrequency frequency, QTime time, ScheduleStatus status = ScheduleStatus::Waiting,
                                 ScheduleBackupType type = ScheduleBackupType::Online) const
    {
        SolvaneScheduleItem i = record(kAccount, status);
        i.setBackupType(type);
        i.setFrequency(frequency);
        // The time is placed on the fake clock's date, so a run set before 10:00 lies in the past
        // and one after it is still ahead.
        i.setScheduleTime(QDateTime(clock.now().date(), time));
        return i;
    }
    // The sheet opened on display row `row`.
    void openOn(int row = 0)
    {
        // The order matters: the window's list has to be shown before a row can be selected, and
        // editSchedule works on the selected row. Tests write the archive before calling this. A
        // refused edit leaves the sheet closed, so success is seen from isOpen().
        scheduler.showSchedulerMainWindow(false);
        scheduler.tableViewSelectionChanged(row);
        sheet.editSchedule();
    }
    QVariantMap notificationFile() const
    {
        // Read from disk at every call, so a check sees what the last Update wrote; with no file
        // there is nothing in the map.
        return PropertyList::readDictionary(
            userFile(QStringLiteral(".local/share/Solvane/Accounts/%1/NotificationDetails.plist").arg(kAccount)));
    }
    QString stateFile() const { return readText(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::SchedulerState)); }
    QStringList messages() const
    {
        QStringList out;
        for (const auto &q : asker.asked)
            out << q.message;
        return out;
    }

    Timing::FakeClock clock;
    RecordingHost host;
    ScriptedAlertAsker asker;
    SolvaneSchedulerController scheduler{&host, &asker};
    // The asker fills two of the sheet's parameters. The sheet holds on to the scheduler, and the
    // scheduler to host and asker, so the order of these members has to stay.
    ScheduleEditSheet sheet{&scheduler, &asker, &asker};
};

TEST_F(ScheduleEditSheetTest, EachFrequencyStoresItsScheduleAndRunTime)
{
    struct Case {
        const char *name;
        ScheduleFrequency from;
        std::function<void(ScheduleEditSheet &)> edit;
        ScheduleFrequency frequency;
        QList<int> days;   // checked when not empty
        QDateTime time;
    };
    const QDate today(2027, 1, 9);
    // Days count from 0 for Sunday to 6 for Saturday. 09:30 has passed on Saturday the 9th, so
    // Monday to Friday first runs on Monday the 11th and a daily schedule on Sunday the 10th.
    // Picking all seven days is stored as Daily, not as a list of days. The hourly schedule takes
    // the current time, 10:00, and today's day, 6.
    const QList<Case> cases{
        {"Monday to Friday", ScheduleFrequency::Daily,
         [](ScheduleEditSheet &s) { s.daysChosen({1, 2, 3, 4, 5}); }, ScheduleFrequency::SelectedDays,
         {1, 2, 3, 4, 5}, QDateTime(QDate(2027, 1, 11), QTime(9, 30))},
        {"every day picked reads as daily", ScheduleFrequency::SelectedDays,
         [](ScheduleEditSheet &s) { s.daysChosen({0, 1, 2, 3, 4, 5, 6}); }, ScheduleFrequency::Daily, {},
         QDateTime(today.addDays(1), QTime(9, 30))},
        {"monthly, the day passed this month", ScheduleFrequency::Daily,
         [](ScheduleEditSheet &s) {
             s.updateScheduleTimeSettings(ScheduleSheetState::Monthly, true);
             // The 5th lies before the 9th, so the first run moves on to 5 February.
             s.editableState().monthDay = 5;
         },
         ScheduleFrequency::Monthly, {}, QDateTime(QDate(2027, 2, 5), QTime(9, 30))},
        {"monthly, the day still ahead", ScheduleFrequency::Daily,
         [](ScheduleEditSheet &s) {
             s.updateScheduleTimeSettings(ScheduleSheetState::Monthly, true);
             // The 20th is still to come, so the run stays in January.
             s.editableState().monthDay = 20;
         },
         ScheduleFrequency::Monthly, {}, QDateTime(QDate(2027, 1, 20), QTime(9, 30))},
        {"monthly on the 31st", ScheduleFrequency::Monthly,
         [](ScheduleEditSheet &s) { s.editableState().monthDay = 31; }, ScheduleFrequency::Monthly, {},
         QDateTime(QDate(2027, 1, 31), QTime(9, 30))},
        {"hourly", ScheduleFrequency::Daily,
         [](ScheduleEditSheet &s) { s.updateScheduleTimeSettings(ScheduleSheetState::Hourly, true); },
         ScheduleFrequency::Hourly, {6}, QDateTime(today, QTime(10, 0))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts the row from a single schedule; the sheet and scheduler are shared by the rows,
        // so nothing of the previous result may remain in the archive.
        writeArchive({schedule(c.from, QTime(9, 30))});
        openOn(0);
        ASSERT_TRUE(sheet.isOpen());
        c.edit(sheet);
        // A true result means the schedule was stored and the sheet closed; on failure the alerts
        // that were shown explain why.
        EXPECT_TRUE(sheet.updateSchedulerEditWindow()) << messages().join(" | ").toStdString();
        EXPECT_FALSE(sheet.isOpen());
        const QList<SolvaneScheduleItem> after = readArchive();
        ASSERT_EQ(after.size(), 1);
        EXPECT_EQ(after.at(0).frequency(), c.frequency);
        if (!c.days.isEmpty())
            EXPECT_EQ(after.at(0).selectedDaysForSchedule(), c.days);
        EXPECT_EQ(after.at(0).scheduleTime(), c.time) << after.at(0).scheduleTime().toString().toStdString();
    }
    EXPECT_TRUE(asker.asked.isEmpty()) << messages().join(" | ").toStdString();
    // The refresh timer stops while the sheet is open and must be running again once it has
    // closed.
    EXPECT_TRUE(scheduler.isRefreshTimerActive());
}

// A second click on "Daily Schedule" only clears the day picker: the row
// stays chosen and Update stores a daily schedule; it never deletes one.
TEST_F(ScheduleEditSheetTest, TheDailyRowClickedTwiceClearsThePickerAndKeepsTheSchedule)
{
    // An online and a local schedule of the same account exist side by side; editing the online
    // one must not merge it with the other.
    writeArchive({schedule(ScheduleFrequency::Hourly, QTime(9, 30)),
                  schedule(ScheduleFrequency::Daily, QTime(22, 0), ScheduleStatus::Waiting, ScheduleBackupType::Local)});
    openOn(0);
    EXPECT_FALSE(scheduler.isRefreshTimerActive());
    sheet.updateScheduleTimeSettings(ScheduleSheetState::DailyOrDays, true);
    // Day state 0 means that all seven days are picked, 1 that none is.
    EXPECT_EQ(sheet.state().days.dayState(), 0);
    // The row's button reports itself unchecked on the second click.
    sheet.updateScheduleTimeSettings(ScheduleSheetState::DailyOrDays, false);
    // The picker is empty, yet the row stays chosen and keeps its daily title, which is what makes
    // Update store a daily schedule instead of no frequency at all.
    EXPECT_EQ(sheet.state().days.dayState(), 1);
    EXPECT_TRUE(sheet.state().rows[ScheduleSheetState::DailyOrDays]);
    EXPECT_EQ(sheet.state().row0Title, QStringLiteral("Daily Schedule"));
    EXPECT_TRUE(sheet.updateSchedulerEditWindow());
    const QList<SolvaneScheduleItem> after = readArchive();
    // Both are still there, as an account may keep one repeating schedule for each backup type.
    ASSERT_EQ(after.size(), 2);
    int daily = 0;
    for (const SolvaneScheduleItem &i : after)
        daily += i.frequency() == ScheduleFrequency::Daily ? 1 : 0;
    EXPECT_EQ(daily, 2);   // the hourly one is now daily, the local one kept
}

TEST_F(ScheduleEditSheetTest, BadAddressesKeepTheSheetOpenAndStoreNothing)
{
    struct Case {
        const char *addresses;
        const char *message;
    };
    // The first case has no address at all; in the second one good address does not make up for
    // carol, which has no domain.
    for (const Case &c : {Case{"", "Enter an email address to receive the email notification"},
                          Case{"bob@example.com, carol", "Provide a valid email address"}}) {
        SCOPED_TRACE(c.addresses);
        asker.asked.clear();
        writeArchive({schedule(ScheduleFrequency::Daily, QTime(9, 30))});
        // Read back from the archive, so that both sides of the later comparison have been through
        // the same storing and loading.
        const QList<SolvaneScheduleItem> before = readArchive();
        openOn(0);
        sheet.setEmail(true);
        sheet.editableState().emailText = QString::fromUtf8(c.addresses);
        // Changes the schedule as well, so an unchanged archive shows that the address check comes
        // before anything is stored.
        sheet.daysChosen({1, 2});
        EXPECT_FALSE(sheet.updateSchedulerEditWindow());
        EXPECT_TRUE(sheet.isOpen());
        EXPECT_EQ(messages(), QStringList{QString::fromUtf8(c.message)});
        EXPECT_EQ(readArchive().at(0).toMap(), before.at(0).toMap());
        // The good addresses are tried after the loop because storing them creates this file, and
        // its absence could no longer be checked.
        EXPECT_FALSE(QFileInfo::exists(
            userFile(QStringLiteral(".local/share/Solvane/Accounts/%1/NotificationDetails.plist").arg(kAccount))));
        // A refused Update leaves the sheet open, so it has to be cancelled before the next case
        // opens it again.
        sheet.cancelSchedulerEditWindow();
        EXPECT_FALSE(sheet.isOpen());
    }
    // Good addresses, ";" read as ",", are stored with the schedule.
    openOn(0);
    sheet.setEmail(true);
    sheet.editableState().emailText = QStringLiteral("bob@example.com; carol@example.org");
    EXPECT_TRUE(sheet.updateSchedulerEditWindow());
    EXPECT_TRUE(readArchive().at(0).sendEmailNotification());
    // The separator becomes a comma and the blank after it is dropped; the schedule record and the
    // notification file must hold the same text.
    EXPECT_EQ(readArchive().at(0).emailids(), QStringLiteral("bob@example.com,carol@example.org"));
    EXPECT_EQ(notificationFile().value(QStringLiteral("emailIDs")).toString(),
              QStringLiteral("bob@example.com,carol@example.org"));
}

TEST_F(ScheduleEditSheetTest, TheSheetOpensOnlyOnAWaitingSchedule)
{
    // The refusal comes from the schedule's status, and the alert is the user's sole sign of it,
    // as the sheet does not appear.
    writeArchive({schedule(ScheduleFrequency::Daily, QTime(9, 30), ScheduleStatus::InProgress)});
    openOn(0);
    EXPECT_FALSE(sheet.isOpen());
    EXPECT_EQ(messages(), QStringList{QStringLiteral("You cannot edit a scheduled job which is currently in progress.")});
    // An empty list has nothing to edit and says nothing.
    writeArchive({});
    asker.asked.clear();
    openOn(0);
    EXPECT_FALSE(sheet.isOpen());
    EXPECT_TRUE(asker.asked.isEmpty());
    // No sheet was opened, so the list goes on refreshing.
    EXPECT_TRUE(scheduler.isRefreshTimerActive());
}

TEST_F(ScheduleEditSheetTest, CutoffDesktopAndMissedChoicesGoToTheAccountsFile)
{
    SolvaneScheduleItem weekly = schedule(ScheduleFrequency::Weekdays, QTime(9, 30));
    writeArchive({weekly});
    openOn(0);
    // A weekly record without days shows its time's week day (Saturday).
    EXPECT_EQ(sheet.state().days.selectedDays(), QList<int>{6});
    EXPECT_EQ(sheet.state().row0Title, QStringLiteral("Week-Day(s)"));
    // With no notification file yet, the cut-off shows 05:00 and its time field is disabled until
    // setCutoff(true) turns it on.
    EXPECT_EQ(sheet.state().cutoffTime.time(), QTime(5, 0));
    EXPECT_FALSE(sheet.state().cutoffTimeEnabled);
    sheet.setCutoff(true);
    EXPECT_TRUE(sheet.state().cutoffTimeEnabled);
    sheet.editableState().cutoffTime = QDateTime(QDate(2027, 1, 9), QTime(23, 15));
    // The desktop and missed choices are plain values in the state; the cut-off goes through
    // setCutoff because that also enables its time field.
    sheet.editableState().desktop = true;
    sheet.editableState().missed = true;
    EXPECT_TRUE(sheet.updateSchedulerEditWindow());
    const QVariantMap file = notificationFile();
    EXPECT_TRUE(file.value(QStringLiteral("EnableCutoffTimeKey")).toBool());
    // Converted to local time before comparing, since a date read from the file may be given in
    // UTC.
    EXPECT_EQ(file.value(QStringLiteral("CutoffTimeKey")).toDateTime().toLocalTime().time(), QTime(23, 15));
    // The space at the end is part of the key; without it the lookup finds nothing and reads as
    // false.
    EXPECT_TRUE(file.value(QStringLiteral("DesktopNotificationKey ")).toBool());
    EXPECT_TRUE(file.value(QStringLiteral("StartMissedScheduleBackupKey")).toBool());
    const SolvaneScheduleItem stored = readArchive().at(0);
    // A Weekdays record comes back as SelectedDays with its day written out, so it no longer
    // depends on the date of its run time.
    EXPECT_EQ(stored.frequency(), ScheduleFrequency::SelectedDays);
    EXPECT_EQ(stored.selectedDaysForSchedule(), QList<int>{6});
    // Saturday 09:30 has passed: next Saturday.
    EXPECT_EQ(stored.scheduleTime(), QDateTime(QDate(2027, 1, 16), QTime(9, 30)));
    // Opened again, the sheet shows what was stored.
    openOn(0);
    EXPECT_TRUE(sheet.state().cutoff);
    EXPECT_EQ(sheet.state().cutoffTime.time(), QTime(23, 15));
    EXPECT_TRUE(sheet.state().desktop);
    EXPECT_TRUE(sheet.state().missed);
}

TEST_F(ScheduleEditSheetTest, AnImmediateJobMarksTheStateAndAnAccountKeepsOnePending)
{
    // Starts from 0, so the 2 found after Update must have been written by it.
    files::writeText(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::SchedulerState), QStringLiteral("0"));
    // Already pending for 11:00, an hour ahead of the fake clock.
    SolvaneScheduleItem later = schedule(ScheduleFrequency::Immediate, QTime(11, 0));
    writeArchive({schedule(ScheduleFrequency::Daily, QTime(9, 30)), later});
    openOn(0);
    sheet.updateScheduleTimeSettings(ScheduleSheetState::Immediate, true);
    // An immediate job needs no chosen time, so the time field is turned off.
    EXPECT_FALSE(sheet.state().scheduleTimeEnabled);
    // Drops whatever was sent while the sheet was opened, so the count below covers Update alone.
    host.frames.clear();
    EXPECT_TRUE(sheet.updateSchedulerEditWindow());
    EXPECT_EQ(stateFile(), QStringLiteral("2"));
    const QList<SolvaneScheduleItem> after = readArchive();
    // The edited schedule and the pending one have become a single immediate job, and it carries
    // 11:00, the time of the one that was waiting.
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after.at(0).frequency(), ScheduleFrequency::Immediate);
    EXPECT_EQ(after.at(0).scheduleTime(), QDateTime(QDate(2027, 1, 9), QTime(11, 0)));
    // The store is announced (online, then local); the merge after it is not.
    ASSERT_EQ(host.frames.size(), 2);
    EXPECT_EQ(host.frames.at(0).value("data").toObject().value("BackupType").toString(), QStringLiteral("online"));

    // A lone pending immediate job of the account moves to the end.
    writeArchive({schedule(ScheduleFrequency::Immediate, QTime(10, 45)),
                  schedule(ScheduleFrequency::Daily, QTime(9, 0), ScheduleStatus::Waiting, ScheduleBackupType::Local)});
    // A schedule of another account, which must survive the edit. Both its names are changed,
    // because the second one combines the account with the profile name.
    const SolvaneScheduleItem other = [&] {
        SolvaneScheduleItem r = schedule(ScheduleFrequency::Daily, QTime(7, 0));
        r.setSolvaneUserName(QStringLiteral("bob@example.com"));
        r.setUsername(QStringLiteral("bob@example.com: ") + monitorProfileName());
        return r;
    }();
    QList<SolvaneScheduleItem> three = readArchive();
    three.append(other);
    writeArchive(three);
    openOn(0);
    host.frames.clear();
    // Nothing in the sheet was changed; storing alone moves the immediate job from the first place
    // to the last.
    EXPECT_TRUE(sheet.updateSchedulerEditWindow());
    const QList<SolvaneScheduleItem> moved = readArchive();
    ASSERT_EQ(moved.size(), 3);
    EXPECT_EQ(moved.last().frequency(), ScheduleFrequency::Immediate);
    EXPECT_EQ(host.frames.size(), 2);

    // One of several immediate jobs edited into a daily one replaces the
    // account's other repeating schedule.
    writeArchive({schedule(ScheduleFrequency::Hourly, QTime(8, 0)), schedule(ScheduleFrequency::Immediate, QTime(10, 30))});
    // Row 1 is the immediate job; row 0 is the hourly schedule that the edited one will replace.
    openOn(1);
    sheet.updateScheduleTimeSettings(ScheduleSheetState::DailyOrDays, true);
    EXPECT_TRUE(sheet.updateSchedulerEditWindow());
    const QList<SolvaneScheduleItem> edited = readArchive();
    // The hourly schedule is gone, since an account keeps one repeating online schedule.
    ASSERT_EQ(edited.size(), 1);
    EXPECT_EQ(edited.at(0).frequency(), ScheduleFrequency::Daily);
}

// The toolbar's "Edit" opens the sheet over the window; a click on a row
// and "Update" store it.
TEST_F(ScheduleEditSheetTest, TheToolbarsEditOpensTheSheetOverTheWindow)
{
    writeArchive({schedule(ScheduleFrequency::Daily, QTime(9, 30))});
    SchedulerWindow window(&scheduler);
    window.showSchedulerMainWindow();
    // The window selects the first row by itself when shown, and the Edit action needs that
    // selection.
    ASSERT_EQ(scheduler.selectedRow(), 0);
    QAction *edit = window.findChild<QAction *>(QStringLiteral("EditItem"));
    ASSERT_NE(edit, nullptr);
    edit->trigger();
    ScheduleEditSheetWindow *sheetWindow = window.editSheetWindow();
    // The sheet is waited for, as it need not be visible the moment the action returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheetWindow->isVisible(); }, 10000));
    // Window modal blocks the scheduler window behind the sheet but no other window of the
    // application.
    EXPECT_EQ(sheetWindow->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(sheetWindow->row(0)->isChecked());
    EXPECT_EQ(sheetWindow->dayPicker()->dayState(), 0);
    // The day-of-month pop-up opens only with the monthly row chosen and
    // the day picker empty; a day picked turns that row off again.
    auto *monthDay = sheetWindow->findChild<QComboBox *>(QStringLiteral("dayPopupButton"));
    ASSERT_NE(monthDay, nullptr);
    EXPECT_FALSE(monthDay->isEnabled());
    // Choosing the monthly row empties the day picker, which takes its state from 0 to 1 and frees
    // the day-of-month pop-up.
    sheetWindow->row(3)->click();
    EXPECT_TRUE(monthDay->isEnabled());
    EXPECT_EQ(sheetWindow->dayPicker()->dayState(), 1);
    // Picking Tuesday, cell 2, makes this a schedule by days, so the monthly row and its pop-up go
    // off together.
    sheetWindow->dayPicker()->cell(2)->click();
    EXPECT_FALSE(monthDay->isEnabled());
    EXPECT_FALSE(sheetWindow->row(3)->isChecked());
    sheetWindow->row(0)->click();
    // A click on row 0 fills or empties the picker depending on what was there. One day is picked
    // at this point, so a second click may be needed to reach all seven.
    if (sheetWindow->dayPicker()->dayState() != 0)
        sheetWindow->row(0)->click();
    ASSERT_EQ(sheetWindow->dayPicker()->dayState(), 0);

    // Clear the weekend in the day picker as a user would.
    for (int day : {0, 6})
        sheetWindow->dayPicker()->cell(day)->click();
    // With Saturday and Sunday cleared, the row is no longer daily, and its title follows the
    // picker.
    EXPECT_EQ(sheetWindow->row(0)->text(), QStringLiteral("Week-Day(s)"));
    // Lets pending layout and paint events finish, so the picture shows the new title and days.
    QApplication::processEvents();
    const QString folder = QStringLiteral(SOLVANE_SCREENSHOT_DIR);
    QDir().mkpath(folder);
    EXPECT_TRUE(sheetWindow->grab().save(folder + QStringLiteral("/monitor-schedule-edit-sheet.png")));
    sheetWindow->updateButton()->click();
    // The sheet may go away a little later than the click, so its closing is waited for before the
    // archive is read.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !sheetWindow->isVisible(); }, 10000));
    const QList<SolvaneScheduleItem> after = readArchive();
    ASSERT_EQ(after.size(), 1);
    EXPECT_EQ(after.at(0).frequency(), ScheduleFrequency::SelectedDays);
    EXPECT_EQ(after.at(0).selectedDaysForSchedule(), (QList<int>{1, 2, 3, 4, 5}));
}

// A selected day's run stays today until one minute after its time.
TEST(ScheduleEditSheetTimes, AWeekDayRunStaysTodayUntilAMinuteAfterItsTime)
{
    const QDateTime saturday(QDate(2027, 1, 16), QTime(10, 0));
    // The limit includes the full minute: at 10:01:00 the run is still given as 16 January,
    // although 10:00 has passed, and at 10:01:01 it becomes 23 January. The current time is passed
    // in as an argument, so no fake clock is needed.
    const struct {
        int secondsAfter;
        QDateTime expected;
    } cases[] = {
        {59, saturday},
        {60, saturday},
        {61, saturday.addDays(7)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ScheduleEditSheet::nextWeekDayRun(QTime(10, 0), {6}, saturday.addSecs(c.secondsAfter)), c.expected)
            << c.secondsAfter;
}

// The sidebar's scheduler line: the heading's tooltips, what a click does,
// the schedule the line shows, and the "Enable all scheduled jobs" pop-up
// over a real tab controller.
#include "AppTestSupport.h"
#include "ScriptedAlertAsker.h"
#include "TestRoot.h"

#include "SVTabViewController.h"
#include "SchedulerLine.h"
#include "ShellSchedulerLine.h"
#include "platform/Paths.h"
#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"
#include "user/User.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QWidget>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// The rule is a static function of the heading and the schedule's owner, so the table needs no
// window or fixture. A tooltip needs both: the first and last rows share a heading, and without an
// owner the last one gives an empty string.
TEST(SchedulerLineRules, HeadingTooltips)
{
    // The owner goes into the sentence as one piece, with its ": nobody" part, and is not split
    // first.
    const std::optional<QString> user = QStringLiteral("alice: nobody");
    struct Case {
        const char *heading;
        bool withSchedule;
        const char *tooltip;
    } cases[] = {
        {"Scheduled backup...", true, "Scheduled backup is paused for the account 'alice: nobody'."},
        {"Scheduled backup is in progress...", true, "Scheduled backup is in progress for the account 'alice: nobody'."},
        {"Scheduled restore...", true, "Scheduled restore is paused for the account 'alice: nobody'."},
        {"Scheduled restore is in progress...", true, "Scheduled restore is in progress for the account 'alice: nobody'."},
        {"Next Scheduled Event", true, ""},
        {"Scheduled backup...", false, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SchedulerLine::headingTooltip(c.heading, c.withSchedule ? user : std::nullopt), QString(c.tooltip))
            << c.heading;
}

TEST(SchedulerLineRules, ClickTable)
{
    using C = SchedulerLine::Click;
    // The first three rows show the same heading and text. The upgrade alert comes for MobileOnly
    // together with Online; changing either the type to Local or the plan to Unlimited turns the
    // click into the pop-up. In the fifth row the status stands in the heading and the text is
    // empty, and the click still leads to the progress view.
    struct Case {
        const char *plan;
        ScheduleBackupType tag;
        const char *heading;
        const char *text;
        bool noInteractive;
        C expected;
    } cases[] = {
        {"MobileOnly", ScheduleBackupType::Online, "Next Scheduled Event", "Backup status : Disabled", true, C::UpgradeAlert},
        {"MobileOnly", ScheduleBackupType::Local, "Next Scheduled Event", "Backup status : Disabled", true, C::ToggleEnablePopup},
        {"Unlimited", ScheduleBackupType::Online, "Next Scheduled Event", "Backup status : Disabled", true, C::ToggleEnablePopup},
        {"", ScheduleBackupType::Online, "Scheduled backup is in progress...", "Show progress details", true, C::ShowSchedulerProgress},
        {"", ScheduleBackupType::Online, "Backup status : Paused", "", true, C::ShowSchedulerProgress},
        {"", ScheduleBackupType::Online, "Scheduled restore is in progress...", "Show progress details", false, C::OpenTab},
        {"", ScheduleBackupType::Online, "Next Scheduled Event", "01/02/2027 10:00 AM", true, C::OpenTab},
    };
    for (const Case &c : cases) {
        // The values are matched to the state's fields by position. Plan, heading and text are all
        // C strings here, so swapping two of them would still compile and show up as failing rows.
        SchedulerLine::ClickState s{c.plan, c.tag, c.heading, c.text, c.noInteractive};
        // Both sides are cast to int so that a failure prints plain numbers next to the row's
        // plan, heading and text.
        EXPECT_EQ(int(SchedulerLine::onClick(s)), int(c.expected)) << c.plan << " " << c.heading << " " << c.text;
    }
}

namespace {

// Runs a real tab controller over recorded views, with a scripted asker answering its alerts. The
// controller holds pointers to both, so it is declared last and destroyed first.
class SchedulerLineTest : public ::testing::Test {
protected:
    // User and Program are shared by the whole process. A plan or name left by an earlier test
    // would change what a click does, so both are set before the controller is built.
    void SetUp() override
    {
        Program::setKind(ProgramKind::Application);
        User::sharedUser()->resetToDefaults();
        tabs = std::make_unique<SVTabViewController>(recorded.views());
        tabs->setAsker(&asker);
        tabs->setControllers(false);
    }
    // Runs while the controller still exists, since the members go with the fixture afterwards.
    // The kind is put back to Daemon as a fixed value; the earlier one is not remembered.
    void TearDown() override
    {
        User::sharedUser()->resetToDefaults();
        Program::setKind(ProgramKind::Daemon);
    }
    // The profile name is the same for each item, so the lookups below are told apart by owner and
    // time. The backup type is left alone; a test that needs one sets it.
    static SolvaneScheduleItem item(const QString &owner, const QDateTime &at)
    {
        SolvaneScheduleItem r;
        r.setUsername(owner);
        r.setProfileName(QStringLiteral("nobody"));
        r.setScheduleTime(at);
        return r;
    }
    TestRoot root;
    RecordedViews recorded;
    ScriptedAlertAsker asker;
    std::unique_ptr<SVTabViewController> tabs;
};

} // namespace

TEST_F(SchedulerLineTest, TheLineFindsItsScheduleByTimeAndUser)
{
    const QString folder = root.makeDir(QStringLiteral("/sched"));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QString archive = folder + QStringLiteral("/Schedules.archive");
    EXPECT_FALSE(SchedulerLine::scheduleForTime(archive, "x", "alice", "nobody")); // no archive
    const QDateTime ten(QDate(2027, 1, 2), QTime(10, 0));
    const QDateTime eleven(QDate(2027, 1, 2), QTime(11, 0));
    // Bob's schedule has the same time as alice's and comes first in the archive, so a lookup by
    // time alone would return the wrong one.
    SolvaneScheduleItem other = item("bob: nobody", ten);
    SolvaneScheduleItem full = item("alice: nobody", ten);
    // This name plays no part in the lookup arguments; it marks the item so that the result can be
    // recognised.
    full.setSolvaneUserName("first");
    SolvaneScheduleItem plain = item("alice", eleven);
    ASSERT_TRUE(writeScheduleArchive(archive, {other, full, plain}, ::getuid()));
    // The lookup compares the text the line displays, so the test takes it from the item instead
    // of spelling out a date format.
    const QString tenText = full.scheduleTimeString();
    // A name without ": " matches "<name>: <console>" and the plain name.
    auto found = SchedulerLine::scheduleForTime(archive, tenText, "alice", "nobody");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->solvaneUserName(), QStringLiteral("first"));
    found = SchedulerLine::scheduleForTime(archive, plain.scheduleTimeString(), "alice", "nobody");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->username(), QStringLiteral("alice"));
    // A name with ": " is the key itself; another console finds nothing.
    EXPECT_TRUE(SchedulerLine::scheduleForTime(archive, tenText, "alice: nobody", "root"));
    // At ten the owners are "bob: nobody" and "alice: nobody". The console "root" fits neither,
    // and the plain "alice" item is at eleven, so its time rules it out.
    EXPECT_FALSE(SchedulerLine::scheduleForTime(archive, tenText, "alice", "root"));
    EXPECT_FALSE(SchedulerLine::scheduleForTime(archive, "No Event", "alice", "nobody"));
}

TEST_F(SchedulerLineTest, DisabledJobsOpenThePopupWhoseButtonEnablesThemAll)
{
    QWidget window;
    window.resize(600, 400);
    auto *line = new QWidget(&window);
    // The line ends at 340 in a window 400 high, which leaves little room below it. The pop-up
    // must still end inside the window.
    line->setGeometry(0, 300, 200, 40);
    window.show();
    // The shell gets the controller through a function it can call when needed, and no hooks at
    // all.
    ShellSchedulerLine shell([this] { return tabs.get(); }, {});
    const QString disabled = QStringLiteral("Backup status : Disabled");

    // Two clicks: open, then closed; each selects the Scheduler row.
    shell.clicked(line, "Next Scheduled Event", disabled);
    ASSERT_TRUE(shell.isPopupOpen());
    EXPECT_EQ(tabs->selectedRow(), 2);
    EXPECT_LE(shell.popup()->geometry().bottom(), window.height());
    shell.clicked(line, "Next Scheduled Event", disabled);
    EXPECT_FALSE(shell.isPopupOpen());

    // Its button writes "1" to the scheduler status file and closes it.
    shell.clicked(line, "Next Scheduled Event", disabled);
    ASSERT_TRUE(shell.isPopupOpen());
    auto *button = shell.popup()->findChild<QPushButton *>(QStringLiteral("enableAllScheduledJobs"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("Enable all scheduled jobs"));
    // click() runs the connected code before it returns, so the closed pop-up and the written file
    // can be checked without an event loop.
    button->click();
    EXPECT_FALSE(shell.isPopupOpen());
    QFile status(Paths::standardize(HVLocalizedString(QStringLiteral("SchedulerStatusFilePath"))));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    EXPECT_EQ(status.readAll(), QByteArray("1"));

    // Another tab closes it too.
    shell.clicked(line, "Next Scheduled Event", disabled);
    ASSERT_TRUE(shell.isPopupOpen());
    // Nothing is called on the shell here: it learns of the new row from the tab controller.
    tabs->selectRow(1);
    EXPECT_FALSE(shell.isPopupOpen());

    // A press in the window closes it, one on the pop-up or the line not.
    shell.clicked(line, "Next Scheduled Event", disabled);
    ASSERT_TRUE(shell.isPopupOpen());
    shell.hideEnableAllScheduleJobsButton(line->mapToGlobal(QPointF(10, 10)));
    shell.hideEnableAllScheduleJobsButton(shell.popup()->mapToGlobal(QPointF(5, 5)));
    EXPECT_TRUE(shell.isPopupOpen());
    // The point lies right of the line, which is 200 wide, and far above its top at 300. All three
    // presses are passed in global coordinates.
    shell.hideEnableAllScheduleJobsButton(window.mapToGlobal(QPointF(500, 20)));
    EXPECT_FALSE(shell.isPopupOpen());
}

TEST_F(SchedulerLineTest, AMobileOnlyPlanGetsOnlyTheUpgradeQuestion)
{
    User::sharedUser()->setMAccountPlanType(QStringLiteral("MobileOnly"));
    // The first hook supplies the backup type, while the plan is read from the shared user, which
    // is why it is set before the click.
    ShellSchedulerLine shell([this] { return tabs.get(); }, {[] { return ScheduleBackupType::Online; }, {}, {}});
    // The upgrade path needs no line widget, so null will do; it opens no pop-up and leaves the
    // Scheduler row unselected.
    shell.clicked(nullptr, "Next Scheduled Event", "Backup status : Disabled");
    EXPECT_FALSE(shell.isPopupOpen());
    EXPECT_NE(tabs->selectedRow(), 2);
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked.first().message.startsWith("Your current plan allows data backup only from mobiles."));
}

TEST_F(SchedulerLineTest, TheSchedulerShowsTheTypeOfTheLinesSchedule)
{
    SVSupportFileManager::svFileManager()->setSolvaneUserName(QStringLiteral("alice"));
    User::sharedUser()->setUserName(QStringLiteral("alice"));
    // The shell is given no path, so the archive has to lie where the file manager puts the
    // scheduler settings for this user.
    const QString archive = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::SchedulerSettingsFile);
    QDir().mkpath(QFileInfo(archive).path());
    ::chmod(QFile::encodeName(QFileInfo(archive).path()).constData(), 0700);
    SolvaneScheduleItem local = item(QStringLiteral("alice"), QDateTime(QDate(2027, 1, 2), QTime(10, 0)));
    // Local differs from the Online that a line without a schedule gives, so seeing it proves that
    // the type came from the archive.
    local.setBackupType(ScheduleBackupType::Local);
    ASSERT_TRUE(writeScheduleArchive(archive, {local}, ::getuid()));
    QList<ScheduleBackupType> types;
    ShellSchedulerLine shell([this] { return tabs.get(); }, {{}, {}, {}, [&](ScheduleBackupType t) { types << t; }});
    shell.clicked(nullptr, QStringLiteral("Next Scheduled Event"), local.scheduleTimeString());
    // No schedule matches this text, so the fourth hook receives Online, and the Scheduler row is
    // selected all the same.
    shell.clicked(nullptr, QStringLiteral("Next Scheduled Event"), QStringLiteral("No Event"));
    EXPECT_EQ(types, (QList<ScheduleBackupType>{ScheduleBackupType::Local, ScheduleBackupType::Online}));
    EXPECT_EQ(tabs->selectedRow(), 2);
    // TearDown resets the user and the program kind but not the file manager, so the name is
    // cleared here to keep it out of later tests.
    SVSupportFileManager::svFileManager()->setSolvaneUserName(QString());
}

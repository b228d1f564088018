// The Scheduler tab's widgets offscreen over the controller on a fake
// clock: the start time is typed and steps round, a refresh of the page
// leaves a time being typed alone, and Save Changes shows at once what it
// saved.
#include "SchedulerTestSupport.h"

#include "scheduler/SchedulerTab.h"

#include "settingskeys/Program.h"

#include <QAccessible>
#include <QComboBox>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimeEdit>

namespace {

class SchedulerPageFixture : public SchedulerFixture {
protected:
    void SetUp() override
    {
        SchedulerFixture::SetUp();
        controller->onLoginSuccessForUser();
        page = std::make_unique<SchedulerPage>(controller.get());
        page->resize(760, 520);
        page->show();
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
        time = page->findChild<QTimeEdit *>(QStringLiteral("scheduleTimeField"));
        ASSERT_TRUE(time);
    }
    void TearDown() override
    {
        page.reset();
        SchedulerFixture::TearDown();
    }
    void type(const QString &text)
    {
        time->setFocus();
        time->setSelectedSection(QDateTimeEdit::HourSection);
        QTest::keyClicks(time, text);
    }

    std::unique_ptr<SchedulerPage> page;
    QTimeEdit *time = nullptr;
};

} // namespace

TEST_F(SchedulerPageFixture, TheStartTimeIsTypedAndItsSectionsStepRound)
{
    EXPECT_TRUE(time->focusPolicy() & Qt::TabFocus) << "the field takes the keyboard";
    EXPECT_TRUE(time->wrapping());

    // From 20:08 to 09:55 by typing, with a refresh of the page between the
    // keys that does not undo them.
    controller->editSchedule(at("2027-03-01 20:08:00"));
    ASSERT_EQ(time->time(), QTime(20, 8));
    type(QStringLiteral("09"));
    clock->advance(SchedulerController::kDisplayIntervalMs);
    EXPECT_EQ(controller->controls().timeField.time(), QTime(20, 8)) << "half a time is no edit";
    QTest::keyClicks(time, QStringLiteral("55"));
    QTest::keyClick(time, Qt::Key_Return);
    EXPECT_EQ(controller->controls().timeField.time(), QTime(9, 55));
    EXPECT_EQ(time->time(), QTime(9, 55));

    // The minutes step from 59 to 00 and the hours from 23 to 00.
    controller->editSchedule(at("2027-03-01 23:59:00"));
    time->setCurrentSection(QDateTimeEdit::MinuteSection);
    time->stepBy(1);
    EXPECT_EQ(controller->controls().timeField.time(), QTime(23, 0));
    time->setCurrentSection(QDateTimeEdit::HourSection);
    time->stepBy(1);
    EXPECT_EQ(controller->controls().timeField.time(), QTime(0, 0));
}

// The hour typed over and Save Changes pressed with the focus still in the
// field (the button's own action, as a screen reader or the keyboard
// presses it): the typed time is saved. A screen reader names the fields
// by their own labels, not by the box around them.
TEST_F(SchedulerPageFixture, AnHourTypedOverIsSavedAndTheFieldsSayWhatTheyAre)
{
    controller->editSchedule(at("2027-03-01 20:08:00"));
    controller->setDailyJob(true);
    type(QStringLiteral("14"));
    auto *save = page->findChild<QPushButton *>(QStringLiteral("SaveChangesButton"));
    ASSERT_TRUE(save);
    EXPECT_TRUE(time->hasFocus());
    save->click();
    ASSERT_EQ(readRecords().size(), 1);
    EXPECT_EQ(readRecords().first().scheduleTime().time(), QTime(14, 8));
    EXPECT_EQ(time->time(), QTime(14, 8));

    QAccessibleInterface *field = QAccessible::queryAccessibleInterface(time);
    ASSERT_TRUE(field);
    EXPECT_EQ(field->text(QAccessible::Name), QStringLiteral("Backup Start Time"));
    EXPECT_EQ(field->text(QAccessible::Value), QStringLiteral("14:08"));
    auto *cutoff = page->findChild<QTimeEdit *>(QStringLiteral("cutoffTime"));
    ASSERT_TRUE(cutoff);
    QAccessibleInterface *cutoffField = QAccessible::queryAccessibleInterface(cutoff);
    ASSERT_TRUE(cutoffField);
    EXPECT_EQ(cutoffField->text(QAccessible::Name), QStringLiteral("Cut-off time"));
}

TEST_F(SchedulerPageFixture, SaveChangesShowsTheSavedScheduleAtOnce)
{
    EXPECT_EQ(host.line, (QStringList{"Next Scheduled Event", "No Event", "button"}));
    controller->editSchedule(at("2027-03-01 21:30:00"));
    controller->setDailyJob(true);
    auto *save = page->findChild<QPushButton *>(QStringLiteral("SaveChangesButton"));
    auto *saved = page->findChild<QLabel *>(QStringLiteral("savedBox"));
    ASSERT_TRUE(save && saved);
    QTest::mouseClick(save, Qt::LeftButton);
    // No wait for the display timer: the line names the saved run now.
    EXPECT_EQ(host.line, (QStringList{"Next Scheduled Event", "03/01/2027 21:30", "button"}));
    EXPECT_TRUE(saved->isVisible());
    QApplication::processEvents();
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    ASSERT_TRUE(page->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/scheduler-page-saved.png")));
    ASSERT_EQ(readRecords().size(), 1);
    EXPECT_EQ(readRecords().first().scheduleTime(), at("2027-03-01 21:30:00"));
}

// A backup pane's Schedule opens the tab with a back button; the button
// goes back to the Backup tab and hides; the tab opened from the tab list
// shows no button and the online backup type again.
TEST_F(SchedulerPageFixture, TheBackButtonShowsFromABackupPaneAndGoesBack)
{
    auto *back = page->findChild<QAbstractButton *>(QStringLiteral("mBackToLocalBackupButton"));
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->isVisible()) << "not from the tab list";

    controller->backupSetSelection(ScheduleBackupType::NetworkDrive, QStringLiteral("NetworkAndExternal Drive Backup"));
    controller->showBackupButton();
    EXPECT_TRUE(back->isVisible());
    EXPECT_EQ(controller->controls().backupTypeTag, ScheduleBackupType::NetworkDrive) << "the pane's own type stays chosen";
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(page->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/scheduler-page-back.png")));
    QTest::mouseClick(back, Qt::LeftButton);
    EXPECT_EQ(host.backupViewShown, 1);
    EXPECT_FALSE(back->isVisible());

    controller->showBackupButton();
    controller->hideBackButton();
    EXPECT_FALSE(back->isVisible());
    EXPECT_EQ(controller->controls().backupTypeTag, ScheduleBackupType::Online);
    EXPECT_EQ(controller->controls().backupTypeTitle, QStringLiteral("Online Backup"));
    EXPECT_EQ(host.backupViewShown, 1);

    // The restore layout keeps its own controls when the tab list opens it.
    controller->setIsRestoreTab(true);
    controller->showBackupButton();
    controller->hideBackButton();
    EXPECT_TRUE(controller->controls().isRestoreTab);
    EXPECT_FALSE(back->isVisible());
}

// The network-drive type is offered to a deduplicating account only; a
// classic account's list holds the online and local types.
TEST_F(SchedulerPageFixture, TheNetworkDriveTypeIsADeduplicatingAccountsOnly)
{
    auto *types = page->findChild<QComboBox *>(QStringLiteral("mBackupTypePopUpButton"));
    ASSERT_TRUE(types);
    const auto listed = [types] {
        QStringList texts;
        for (int i = 0; i < types->count(); ++i)
            texts << types->itemText(i);
        return texts;
    };
    Program::setDedupAccount(false);
    page->refresh();
    EXPECT_EQ(listed(), (QStringList{"Online Backup", "Local Backup"}));
    Program::setDedupAccount(true);
    page->refresh();
    EXPECT_EQ(listed(), (QStringList{"Online Backup", "Local Backup", "NetworkAndExternal Drive Backup"}));
    Program::setDedupAccount(false);
    page->refresh();
    EXPECT_EQ(listed().size(), 2);
}

// An account that backs up to the account alone (here a classic one)
// chooses from its own list, which offers no local drive; a storage-service
// account keeps the main list. Neither shows on the restore side.
TEST_F(SchedulerPageFixture, AnAccountWithoutLocalBackupsChoosesFromItsOwnList)
{
    auto *main = page->findChild<QComboBox *>(QStringLiteral("mBackupTypePopUpButton"));
    auto *own = page->findChild<QComboBox *>(QStringLiteral("mLocalBackupTypePopUpButton"));
    ASSERT_TRUE(main && own);
    const bool wasVorn = User::sharedUser()->isVornUser();
    for (const bool vorn : {false, true}) {
        SCOPED_TRACE(vorn);
        User::sharedUser()->setVornUser(vorn);
        page->refresh();
        EXPECT_EQ(main->isVisible(), vorn);
        EXPECT_EQ(own->isVisible(), !vorn);
    }
    QStringList texts;
    for (int i = 0; i < own->count(); ++i)
        texts << own->itemText(i);
    EXPECT_EQ(texts, QStringList{"Online Backup"});
    User::sharedUser()->setVornUser(wasVorn);
}

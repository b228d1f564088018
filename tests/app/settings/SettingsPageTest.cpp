// The settings page offscreen: its four sections (screenshots), the
// administrator's lock keys on the real widgets, and a computer-name field
// that takes no paste.
#include "SettingsTestSupport.h"

#include "settings/SettingsPage.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

class SettingsPageTest : public SettingsFixture {};

TEST_F(SettingsPageTest, FourSectionsShowAndSaveTakesTheEdits)
{
    controller.loadPrefrences();
    SettingsPage page(&controller);
    page.resize(760, 640);
    page.show();
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    const char *names[] = {"general", "exclusions", "archive", "bandwidth"};
    for (int i = 0; i < 4; ++i) {
        page.findChild<QPushButton *>(QStringLiteral("settingsTab%1").arg(i))->click();
        EXPECT_EQ(page.section(), i);
        EXPECT_EQ(page.computerNameField()->isVisible(), i == 0) << "the name belongs to the general section";
        ASSERT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/settings-%1.png").arg(names[i])));
    }
    page.showSection(0);
    page.findChild<QCheckBox *>(QStringLiteral("autoUpdate"))->click();
    page.findChild<QSpinBox *>(QStringLiteral("failure"))->setValue(12);
    EXPECT_TRUE(controller.isDirtyWindow());
    EXPECT_EQ(page.findChild<QSpinBox *>(QStringLiteral("failure"))->value(), 12);
    QTest::mouseClick(page.saveButton(), Qt::LeftButton);
    EXPECT_FALSE(page.saveButton()->isEnabled()) << "the button rests after a save";
    EXPECT_EQ(entry().value("AutoUpdate"), 0);
    EXPECT_EQ(entry().value("NotifyFaiulreValue"), 10);
    EXPECT_EQ(page.findChild<QSpinBox *>(QStringLiteral("failure"))->value(), 10) << "the stepper shows what was saved";
}

TEST_F(SettingsPageTest, EachLockKeyDisablesItsControls)
{
    const struct {
        const char *key;
        const char *widget;
    } table[] = {
        {"chk_cdp", "cdp"},           {"chk_7dayalert", "alertDays"}, {"chk_wake", "wake"},
        {"chk_pwroff", "powerOff"},   {"chk_update", "autoUpdate"},    {"fail_val", "failure"},
        {"notify_missing", "missing"}, {"chk_multiupld", "multiChunk"}, {"start_monitor", "launch"},
        {"use_menuicons", "monochrome"}, {"show_hidden", "showHidden"}, {"stop_schedule_backup", "battery"},
        {"verify_bkset", "verifyBox"},
    };
    const QString locks = SettingsViewController::lockDetailsPath();
    QDir().mkpath(QFileInfo(locks).absolutePath());
    SettingsPage page(&controller);
    for (const auto &row : table) {
        ASSERT_TRUE(PropertyList::writeFile(locks, QVariantMap{{QString::fromLatin1(row.key), true}}));
        controller.loadPrefrences();
        for (const auto &other : table) {
            QWidget *w = page.findChild<QWidget *>(QString::fromLatin1(other.widget));
            ASSERT_TRUE(w) << other.widget;
            EXPECT_EQ(w->isEnabled(), std::strcmp(other.key, row.key) != 0) << row.key << " on " << other.widget;
        }
    }
    // A key present with a false value locks nothing.
    ASSERT_TRUE(PropertyList::writeFile(locks, QVariantMap{{"chk_wake", false}}));
    controller.loadPrefrences();
    EXPECT_TRUE(page.findChild<QWidget *>("wake")->isEnabled());
}

TEST_F(SettingsPageTest, NothingCanBePastedIntoTheComputerName)
{
    controller.loadPrefrences();
    SettingsPage page(&controller);
    page.show();
    ComputerNameField *field = page.computerNameField();
    field->clear();
    QApplication::clipboard()->setText(QStringLiteral("Pasted"));
    field->setFocus();
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(field->contextMenuPolicy(), Qt::NoContextMenu);
    QTest::keyClicks(field, QStringLiteral("Studio"));
    EXPECT_EQ(field->text(), "Studio");
    EXPECT_EQ(controller.controls().computerName, "Studio");
}

TEST_F(SettingsPageTest, StartBackupMinutesShowFifteenAfterEveryLoadForDeduplicatingAccounts)
{
    SettingsPage page(&controller);
    page.show();
    auto *minutes = page.findChild<QSpinBox *>(QStringLiteral("startBackupMinutes"));
    ASSERT_TRUE(minutes);
    controller.loadPrefrences();
    EXPECT_FALSE(minutes->isVisible()) << "only deduplicating accounts have the field";

    HVUtility::setUserTypeWithDedupState(true);
    ASSERT_TRUE(PropertyList::writeFile(SettingsViewController::cdpPath(),
                                        QVariantMap{{"Enabled", "1"}, {"Frequency", "30"}, {"Username", kAccount}}));
    controller.loadPrefrences();
    ASSERT_TRUE(minutes->isVisible());
    EXPECT_EQ(minutes->value(), 15);
    EXPECT_EQ(minutes->minimum(), 15);
    EXPECT_EQ(minutes->maximum(), 60);
    EXPECT_EQ(minutes->singleStep(), 5);
    EXPECT_TRUE(minutes->isEnabled());
    minutes->stepUp();
    EXPECT_EQ(minutes->value(), 20);
    EXPECT_TRUE(controller.isDirtyWindow());
    controller.saveSettings(true);
    controller.loadPrefrences();
    EXPECT_EQ(minutes->value(), 15) << "the minutes are not stored";

    // Protection's lock holds the minutes too.
    const QString locks = SettingsViewController::lockDetailsPath();
    QDir().mkpath(QFileInfo(locks).absolutePath());
    ASSERT_TRUE(PropertyList::writeFile(locks, QVariantMap{{"chk_cdp", true}}));
    controller.loadPrefrences();
    EXPECT_FALSE(minutes->isEnabled());
}

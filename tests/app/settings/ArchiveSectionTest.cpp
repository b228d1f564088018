// The settings tab's archive-cleanup section on the real widgets: stored
// zeros show and save as the defaults, the administrator's lock holds the
// switch even when it is on, and "Cleanup Now" runs its spinner until the
// Backup tab's cleanup stops it.
#include "SettingsTestSupport.h"

#include "settings/APopoverViewController.h"
#include "settings/ArchiveSection.h"
#include "settings/SectionHeader.h"
#include "settings/SettingsPage.h"
#include "settingskeys/HVLocalizedString.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QUrl>

// Each page test puts its property lists or hooks in place first, loads them with loadPrefrences,
// and then builds a SettingsPage over the fixture's controller and unfolds section 2, so the
// widgets are compared with loaded state. Changes go the other way: a widget is clicked or set,
// saveSettings writes, and entry() reads the result back. The popover's text builder is static and
// is tested by itself, without page or controller.
class ArchiveSectionTest : public SettingsFixture {};

TEST_F(ArchiveSectionTest, ZerosShowAndSaveAsDefaults)
{
    // The zeros are written out rather than left missing, so the load has to treat an explicit 0
    // as unset: 0 days becomes 30, 0 percent becomes 5 and a total of 0 becomes 100.
    ASSERT_TRUE(PropertyList::writeFile(SettingsViewController::appDefaultsPath(),
                                        QVariantMap{{kAccount, QVariantMap{{"mNumberOfDays", 0},
                                                                           {"mPercentageOfFiles", 0},
                                                                           {"mTotalPercentageOfFiles", 0}}}}));
    controller.loadPrefrences();
    SettingsPage page(&controller);
    page.resize(760, 640);
    page.show();
    page.showSection(2);
    page.headers()[2]->setExpanded(true); // the area starts folded
    ArchiveSection *a = page.archiveSection();
    EXPECT_EQ(a->daysStepper()->value(), 30);
    EXPECT_EQ(a->percentageStepper()->value(), 5);
    EXPECT_EQ(a->totalLabel()->text(), "100%");
    EXPECT_FALSE(a->switchButton()->isChecked());
    EXPECT_EQ(a->switchLabel()->text(), "OFF");
    EXPECT_FALSE(a->daysStepper()->isEnabled()) << "the steppers follow the switch";
    EXPECT_FALSE(a->lockImage()->isVisible());
    EXPECT_TRUE(a->warning()->text().contains("href=\"knowmore\""));
    // Nothing was edited before this save, so the values read back are the defaults the widgets
    // showed, now replacing the zeros in the file.
    controller.saveSettings(true);
    EXPECT_EQ(entry().value("mNumberOfDays").toInt(), 30);
    EXPECT_EQ(entry().value("mPercentageOfFiles").toInt(), 5);
    EXPECT_EQ(entry().value("mTotalPercentageOfFiles").toInt(), 100);

    // The switch is what gets stored as AutomaticSync, and 14 must replace the 30 that the
    // previous save wrote.
    a->switchButton()->click();
    a->daysStepper()->setValue(14);
    controller.saveSettings(true);
    EXPECT_EQ(entry().value("AutomaticSync").toBool(), true);
    EXPECT_EQ(entry().value("mNumberOfDays").toInt(), 14);
    EXPECT_EQ(a->switchLabel()->text(), "ON");

    // The button toggles: this click opens the popover and the second one below closes it.
    a->tooltipButton()->click();
    EXPECT_TRUE(a->popover()->isVisible());
    EXPECT_EQ(a->popover()->size(), QSize(380, 168));
    ASSERT_TRUE(a->popover()->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/settings-cleanup-popover.png")));
    // "Know More" opens the cleanup questions of the web site's help.
    QList<QUrl> opened;
    // The opener has to be in place before the link is activated; it records the address instead
    // of handing it to a browser.
    a->popover()->setOpener([&](const QUrl &url) { opened << url; });
    // Emitting the label's own signal stands for a click on the link, with no need to find its
    // position in the laid-out text.
    emit a->popover()->textView()->linkActivated(QStringLiteral("knowmore"));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(HVLocalizedString(QStringLiteral("CleanupKnowMoreURL")))});
    a->tooltipButton()->click();
    EXPECT_FALSE(a->popover()->isVisible());
    ASSERT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/settings-archive-section.png")));
}

TEST_F(ArchiveSectionTest, LockHoldsTheSwitchEvenWhenOn)
{
    ASSERT_TRUE(PropertyList::writeFile(SettingsViewController::appDefaultsPath(),
                                        QVariantMap{{kAccount, QVariantMap{{"AutomaticSync", true}}}}));
    const QString locks = SettingsViewController::lockDetailsPath();
    QDir().mkpath(QFileInfo(locks).absolutePath());
    // The lock sits at the top level of its own file, not under the account as AutomaticSync does,
    // and both files must exist before the load.
    ASSERT_TRUE(PropertyList::writeFile(locks, QVariantMap{{"arch_cleanup", true}}));
    controller.loadPrefrences();
    SettingsPage page(&controller);
    page.show();
    page.showSection(2);
    page.headers()[2]->setExpanded(true); // the area starts folded
    ArchiveSection *a = page.archiveSection();
    // The lock leaves the stored "on" showing but disables the switch, and the steppers stay
    // disabled too although the switch they otherwise follow is on.
    EXPECT_TRUE(a->switchButton()->isChecked());
    EXPECT_FALSE(a->switchButton()->isEnabled());
    EXPECT_FALSE(a->daysStepper()->isEnabled());
    EXPECT_FALSE(a->percentageStepper()->isEnabled());
    EXPECT_TRUE(a->lockImage()->isVisible());
}

TEST_F(ArchiveSectionTest, CleanupNowRunsTheSpinnerUntilStopped)
{
    int called = 0;
    SettingsViewController::Hooks hooks;
    // The hook only counts, so nothing here ends the cleanup and the spinner keeps running until
    // the controller is told to stop it.
    hooks.cleanupCalled = [&] { ++called; };
    controller.setHooks(hooks);
    controller.loadPrefrences();
    SettingsPage page(&controller);
    page.show();
    page.showSection(2);
    page.headers()[2]->setExpanded(true); // the area starts folded
    ArchiveSection *a = page.archiveSection();
    EXPECT_FALSE(a->spinner()->isVisible());
    a->cleanupNowButton()->click();
    EXPECT_EQ(called, 1);
    EXPECT_TRUE(a->spinner()->isVisible());
    // This is already true while the spinner still runs, so it tells that the cleanup was
    // requested, not that it has finished.
    EXPECT_TRUE(controller.isArchiveCleanupNowDone());
    controller.stopCleanupProgressInd();
    EXPECT_FALSE(a->spinner()->isVisible());
    EXPECT_FALSE(a->spinnerLabel()->isVisible());
    // Drawn in the page's own font, as the tab's other buttons are.
    const QFont font = a->cleanupNowButton()->font();
    EXPECT_FALSE(font.bold());
    EXPECT_EQ(font.pointSizeF(), page.saveButton()->font().pointSizeF());
    QApplication::processEvents();
    ASSERT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/settings-cleanup-now.png")));
}

TEST(CleanupPopoverText, OnlyTheFirstOfEachIsStyled)
{
    // Both phrases occur twice, so styling every match would give counts of 2. The raw "<" and "&"
    // must come out escaped while the added tags stay markup.
    const QString styled = APopoverViewController::styledText(
        QStringLiteral("Cleanup Percentage < 25 & Know More, Know More, Cleanup Percentage"));
    EXPECT_EQ(styled.count(QStringLiteral("<b>Cleanup Percentage</b>")), 1);
    EXPECT_EQ(styled.count(QStringLiteral("\">Know More</a>")), 1);
    EXPECT_TRUE(styled.contains(QStringLiteral("&lt; 25 &amp; ")));
    EXPECT_TRUE(styled.endsWith(QStringLiteral(", Know More, Cleanup Percentage</span>")));
    // Without either word the text is shown plain.
    const QString plain = APopoverViewController::styledText(QStringLiteral("Nothing to style"));
    EXPECT_FALSE(plain.contains(QStringLiteral("<b>")));
    EXPECT_FALSE(plain.contains(QStringLiteral("<a ")));
}

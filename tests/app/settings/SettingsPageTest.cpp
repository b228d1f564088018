// The settings page offscreen: its four sections (screenshots), the
// administrator's lock keys on the real widgets, and a computer-name field
// that takes no paste.
#include "SettingsTestSupport.h"

#include "settings/SectionHeader.h"
#include "settings/SettingsPage.h"
#include "settings/SVProxyController.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFileIconProvider>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QToolButton>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

// Drives the real settings page on top of the fixture's controller: a test seeds property lists,
// has the controller load them, acts on widgets found by object name, then checks the widgets, the
// controller or the files. The controller and the files are the shared state, so a changed lock or
// preference file shows up only after another load or, for the bandwidth section, when that
// section is brought up again. Tests that look at visibility show the page first, because a child
// of a hidden window is not visible. Many of them also save a screenshot.
class SettingsPageTest : public SettingsFixture {
protected:
    // The page on screen with its exclusions area open on one of its lists.
    void openExclusions(SettingsPage &page,
                        ExcludeViewController::PathView view = ExcludeViewController::PartialView)
    {
        // The view is changed through the controller, not by a click on the page, so the page
        // passed in must have been built on this fixture's controller.
        page.resize(760, 640);
        page.show();
        page.showSection(1);
        page.headers()[1]->setExpanded(true);
        controller.exclude()->changePathView(view);
    }
};

TEST_F(SettingsPageTest, EachSectionShowsAndSaveTakesTheEdits)
{
    // The load comes before the page is built here, while other tests build the page first. Both
    // orders have to work: the page takes the controller's state when it is made and follows later
    // loads.
    controller.loadPrefrences();
    SettingsPage page(&controller);
    page.resize(760, 640);
    page.show();
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    const char *names[] = {"general", "exclusions", "archive", "bandwidth", "advanced"};
    // No volume holds a backup store here: the advanced tab is folded away
    // (AdvancePaneTest shows it with one).
    EXPECT_FALSE(page.findChild<QPushButton *>(QStringLiteral("settingsTab4"))->isVisible());
    for (int i = 0; i < 4; ++i) {
        page.findChild<QPushButton *>(QStringLiteral("settingsTab%1").arg(i))->click();
        EXPECT_EQ(page.section(), i);
        // The name field and the location label belong to section 0 and must go away as soon as
        // another section is chosen.
        EXPECT_EQ(page.computerNameField()->isVisible(), i == 0) << "the name belongs to the general section";
        EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("backupLocationLabel"))->isVisible(), i == 0);
        // The area is opened before the grab so that the screenshot shows its contents and not
        // just a header.
        page.headers()[i]->setExpanded(true);
        ASSERT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/settings-%1.png").arg(names[i])));
    }
    page.showSection(0);
    EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("backupLocationLabel"))->text(),
              "Backup location on your Solvane account");
    // Auto-update is on by default, so a single click turns it off and the save below must store
    // 0.
    page.findChild<QCheckBox *>(QStringLiteral("autoUpdate"))->click();
    // 12 is past the stepper's end and is cut to 10 at once. The stored value checked after the
    // save is therefore 10, not 12.
    page.findChild<QSpinBox *>(QStringLiteral("failure"))->setValue(12);
    EXPECT_TRUE(controller.isDirtyWindow());
    EXPECT_EQ(page.findChild<QSpinBox *>(QStringLiteral("failure"))->value(), 10) << "the stepper stops at 10 %";
    QTest::mouseClick(page.saveButton(), Qt::LeftButton);
    EXPECT_FALSE(page.saveButton()->isEnabled()) << "the button rests after a save";
    EXPECT_EQ(entry().value("AutoUpdate"), 0);
    EXPECT_EQ(entry().value("NotifyFaiulreValue"), 10);
    EXPECT_EQ(page.findChild<QSpinBox *>(QStringLiteral("failure"))->value(), 10) << "the stepper shows what was saved";
}

TEST_F(SettingsPageTest, EachLockKeyDisablesItsControlsAndShowsItsLockImage)
{
    // Set before the first load, because the load decides from it whether the verification box is
    // shown. With the box hidden its lock image would stay hidden too, and the verify_bkset row
    // would fail.
    HVUtility::setUserTypeWithDedupState(true); // the verification box shows
    const struct {
        const char *key;
        const char *widget;
        const char *image; // none for the missing-files threshold
    } table[] = {
        {"chk_cdp", "cdp", "cdpLock"},
        {"chk_7dayalert", "alertDays", "alertLock"},
        {"chk_wake", "wake", "wakeLock"},
        {"chk_pwroff", "powerOff", "powerOffLock"},
        {"chk_update", "autoUpdate", "autoUpdateLock"},
        {"fail_val", "failure", "failureLock"},
        {"notify_missing", "missing", nullptr},
        {"chk_multiupld", "multiChunk", "multiChunkLock"},
        {"start_monitor", "launch", "launchLock"},
        {"use_menuicons", "monochrome", "monochromeLock"},
        {"show_hidden", "showHidden", "showHiddenLock"},
        {"stop_schedule_backup", "battery", "batteryLock"},
        {"verify_bkset", "verifyBox", "verifyLock"},
        {"arch_cleanup", "automaticSyncSwitch", "periodicCleanupLock"},
    };
    const QString locks = SettingsViewController::lockDetailsPath();
    QDir().mkpath(QFileInfo(locks).absolutePath());
    SettingsPage page(&controller);
    // Writing the file anew leaves one key in it, so each pass also proves that the previous key's
    // lock was released. With 14 rows this checks 196 pairs of key and widget.
    for (const auto &row : table) {
        ASSERT_TRUE(PropertyList::writeFile(locks, QVariantMap{{QString::fromLatin1(row.key), true}}));
        controller.loadPrefrences();
        for (const auto &other : table) {
            // Just the row whose key is in the file may be locked. A key that disabled a
            // neighbour's widget as well would fail here with both names in the message.
            const bool locked = std::strcmp(other.key, row.key) == 0;
            QWidget *w = page.findChild<QWidget *>(QString::fromLatin1(other.widget));
            ASSERT_TRUE(w) << other.widget;
            EXPECT_EQ(w->isEnabled(), !locked) << row.key << " on " << other.widget;
            if (!other.image)
                continue;
            QLabel *image = page.findChild<QLabel *>(QString::fromLatin1(other.image));
            // The page has not been shown yet, so isVisible() would be false for all its children.
            // isHidden() reports a widget's own hide state and works without a window on screen.
            ASSERT_TRUE(image) << other.image;
            // The battery's controls and lock show only with a battery.
            EXPECT_EQ(!image->isHidden(), locked && !w->isHidden()) << row.key << " on " << other.image;
            // The picture and the tooltip are checked even while the label is hidden, so they have
            // to be in place before any lock applies.
            EXPECT_FALSE(image->pixmap().isNull());
            EXPECT_EQ(image->toolTip(),
                      "This option has been locked by Administrator. Contact your Administrator to unlock it.");
        }
    }
    // A key present with a false value locks nothing.
    ASSERT_TRUE(PropertyList::writeFile(locks, QVariantMap{{"chk_wake", false}, {"show_hidden", true}}));
    // Two keys in one file tell presence from value: the false one leaves its control free, the
    // true one next to it still locks.
    controller.loadPrefrences();
    EXPECT_TRUE(page.findChild<QWidget *>("wake")->isEnabled());
    EXPECT_TRUE(page.findChild<QWidget *>("wakeLock")->isHidden());
    EXPECT_FALSE(page.findChild<QWidget *>("showHidden")->isEnabled());
    EXPECT_FALSE(page.findChild<QWidget *>("showHiddenLock")->isHidden());
    // The panes' own locks: the names of the exclusions, the auto-pause.
    ASSERT_TRUE(PropertyList::writeFile(locks, QVariantMap{{"exclude", true}, {"chk_autopause", true}}));
    controller.loadPrefrences();
    controller.exclude()->changePathView(ExcludeViewController::PartialView); // where the names' lock shows
    for (const char *image : {"excludeLock", "exclusionsLock", "networkLock", "bandwidthLock"})
        EXPECT_FALSE(page.findChild<QWidget *>(image)->isHidden()) << image;
    // The images alone would not prove the lock; the controls beside them must refuse input as
    // well.
    EXPECT_FALSE(page.findChild<QWidget *>("addPartial")->isEnabled());
    EXPECT_FALSE(page.findChild<QWidget *>("autoPause")->isEnabled());

    // Every key at once, on screen.
    QVariantMap all;
    // The earlier passes had one key at a time. This file carries the whole table, to show that
    // the locks do not disturb each other's layout in the picture.
    for (const auto &row : table)
        all.insert(QString::fromLatin1(row.key), true);
    ASSERT_TRUE(PropertyList::writeFile(locks, all));
    controller.loadPrefrences();
    page.resize(760, 700);
    page.show();
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    ASSERT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/settings-locked.png")));
}

// The four areas' headers: the general one expanded, the others folded
// at the start, but a page chosen by its button always opens with its area
// showing (never a header over an empty pane); the arrow button and a
// click on the header both toggle.
TEST_F(SettingsPageTest, HeadersFoldAndUnfoldTheirAreas)
{
    controller.loadPrefrences();
    SettingsPage page(&controller);
    page.resize(760, 640);
    page.show();
    const QStringList names{"general", "exclusions", "archive", "bandwidth"};
    const QStringList contents{"showHidden", "exclusionsSection", "archiveSection", "bandwidthSection"};
    // Read before any tab button is clicked, since a click on one opens its area.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(page.headers()[i]->isExpanded(), i == 0) << names[i].toStdString();
    for (int i = 0; i < 4; ++i) {
        // From the second round on the area is still folded from the start, so the click has to
        // select the section and unfold it in one go.
        page.findChild<QPushButton *>(QStringLiteral("settingsTab%1").arg(i))->click();
        auto *header = page.findChild<SectionHeader *>(names[i] + "Header");
        ASSERT_TRUE(header);
        QWidget *content = page.findChild<QWidget *>(contents[i]);
        EXPECT_TRUE(header->isExpanded()) << names[i].toStdString();
        EXPECT_TRUE(content->isVisible()) << names[i].toStdString();
        EXPECT_EQ(header->button()->arrowType(), Qt::UpArrow);
        header->button()->click();
        EXPECT_FALSE(content->isVisible()) << "the button toggles " << names[i].toStdString();
        // The click is sent to the header widget itself, not to its arrow button, so this is the
        // second way to toggle. The area was folded just above and must open again.
        QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(10, header->height() / 2));
        EXPECT_TRUE(content->isVisible()) << "so does the header " << names[i].toStdString();
        // Folded by the user, left and chosen again: the neighbour is (i + 1) % 4, so section 3
        // goes to 0 and back. The return must open the area despite the fold.
        header->button()->click();
        page.findChild<QPushButton *>(QStringLiteral("settingsTab%1").arg((i + 1) % 4))->click();
        page.findChild<QPushButton *>(QStringLiteral("settingsTab%1").arg(i))->click();
        EXPECT_TRUE(content->isVisible()) << "a page chosen again opens its area " << names[i].toStdString();
    }
    // The areas keep their state over a sign-in; a sign-out clears the flag
    // and folds them back to the start, once.
    page.headers()[1]->setExpanded(true);
    controller.reloadPreferences();
    EXPECT_TRUE(page.headers()[1]->isExpanded()) << "a sign-in leaves the areas as they were";
    // Clearing the flag stands for the sign-out. The next update folds the areas back to the
    // starting state and sets the flag again, so the reset happens once.
    page.setShouldExpandTab(false);
    page.updateExpandedHeaders();
    EXPECT_FALSE(page.headers()[1]->isExpanded());
    EXPECT_TRUE(page.headers()[0]->isExpanded());
    EXPECT_TRUE(page.shouldExpandTab());
    page.headers()[1]->setExpanded(true);
    // The same call with the flag set must leave the area alone. Otherwise an ordinary refresh
    // would fold what the user had opened.
    page.updateExpandedHeaders();
    EXPECT_TRUE(page.headers()[1]->isExpanded()) << "with the flag set nothing folds";
    // An open area's header is shaded from light blue at its top to white;
    // a folded one draws no shading of its own.
    page.headers()[1]->setExpanded(false);
    // Lets pending layout and paint events run, so that the header sizes used for the images below
    // are settled.
    QApplication::processEvents();
    for (SectionHeader *header : {page.headers()[0], page.headers()[1]}) {
        QImage alone(header->size(), QImage::Format_ARGB32);
        alone.fill(Qt::transparent);
        // Empty render flags leave out the window background and the child widgets. What lands on
        // the transparent image is the header's own painting and nothing else.
        header->render(&alone, QPoint(), QRegion(), QWidget::RenderFlags());
        // Sampled one pixel below the top edge, where the shading is at its bluest. The open
        // header must be opaque there with more blue than red; the folded one must leave the pixel
        // fully transparent.
        const QColor top = alone.pixelColor(header->width() / 2, 1);
        if (header->isExpanded())
            EXPECT_TRUE(top.alpha() == 255 && top.red() < 245 && top.blue() > top.red()) << top.name().toStdString();
        else
            EXPECT_EQ(top.alpha(), 0) << top.name().toStdString();
    }
    page.showSection(0);
    QApplication::processEvents();
    page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/settings-section-headers.png"));
}

// The exclusions show one list at a time, chosen by the two buttons: a
// switch clears both selections, the names' lock images show only over
// the names, and the view last chosen comes back with the section.
TEST_F(SettingsPageTest, TheViewSwitchShowsOneListAtATime)
{
    const QString locks = SettingsViewController::lockDetailsPath();
    QDir().mkpath(QFileInfo(locks).absolutePath());
    ASSERT_TRUE(PropertyList::writeFile(locks, QVariantMap{{"exclude", true}}));
    // Loads the lock file written above before the page exists, so the page has to pick up the
    // lock while it is being built.
    controller.reloadPreferences();
    SettingsPage page(&controller);
    openExclusions(page, ExcludeViewController::FullPathView);
    auto *paths = page.findChild<QListWidget *>("excludePaths");
    auto *names = page.findChild<QListWidget *>("excludePartial");
    auto *full = page.findChild<QAbstractButton *>("excludeRadio0");
    auto *partial = page.findChild<QAbstractButton *>("excludeRadio1");
    ASSERT_TRUE(paths && names && full && partial);
    // The page is on screen in this test, so isVisible() also covers a parent that hides the
    // image. The pair holds the two lock images in the names' area.
    const auto images = [&] {
        return std::pair{page.findChild<QWidget *>("excludeLock")->isVisible(),
                         page.findChild<QWidget *>("exclusionsLock")->isVisible()};
    };
    EXPECT_TRUE(paths->isVisible());
    EXPECT_FALSE(names->isVisible());
    EXPECT_TRUE(full->isChecked());
    EXPECT_EQ(images(), std::pair(false, false)) << "the full paths carry no lock";
    // Selects a row so that the switch below has a selection to clear; without it the emptiness
    // check would pass for nothing.
    paths->setCurrentRow(1);
    ASSERT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/settings-exclusions-full-paths.png")));

    // Clicks four pixels in from the left, where a radio button has its indicator. A click in the
    // middle can miss when the button is stretched wider than its label.
    QTest::mouseClick(partial, Qt::LeftButton, {}, QPoint(4, partial->height() / 2));
    EXPECT_EQ(controller.exclude()->pathView(), ExcludeViewController::PartialView);
    EXPECT_FALSE(paths->isVisible());
    EXPECT_TRUE(names->isVisible());
    EXPECT_TRUE(paths->selectedItems().isEmpty()) << "a switch clears the selection";
    EXPECT_EQ(images(), std::pair(true, true));
    EXPECT_FALSE(page.findChild<QWidget *>("addPartial")->isEnabled());
    ASSERT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/settings-exclusions-names-locked.png")));
    // Hiding the lock images is a matter of display. The controller's lock state does not depend
    // on which list is showing.
    EXPECT_TRUE(controller.exclude()->partialLocked()) << "the lock holds in either view";

    // Leaves the section and comes back without touching the radios, so the names can reappear
    // only if the chosen view was remembered.
    page.showSection(0);
    page.showSection(1);
    EXPECT_TRUE(names->isVisible()) << "the section comes back on the names";
    QTest::mouseClick(full, Qt::LeftButton, {}, QPoint(4, full->height() / 2));
    EXPECT_TRUE(paths->isVisible());
    EXPECT_EQ(images(), std::pair(false, false)) << "switching to the full paths hides the lock images";
}

// The general section per account kind: a storage-service account sees its
// protection group above the general boxes, a deduplicating one also the
// verification group there; a classic account sees the general boxes alone.
TEST_F(SettingsPageTest, EachAccountKindSeesItsOwnGroupsOfTheGeneralSection)
{
    SettingsPage page(&controller);
    page.resize(760, 900);
    page.show();
    auto *protection = page.findChild<QWidget *>("cdpContainerBox");
    auto *verify = page.findChild<QWidget *>("verifyBox");
    auto *general = page.findChild<QWidget *>("generalContainer");
    ASSERT_TRUE(protection && verify && general);
    const struct {
        const char *kind;
        bool vorn, dedup;
    } kinds[] = {{"classic", false, false}, {"storage service", true, false}, {"deduplicating", true, true}};
    for (const auto &k : kinds) {
        SCOPED_TRACE(k.kind);
        // Both flags are set before the load, which is what makes the page regroup. The page
        // itself is kept for the three kinds, so groups must also be able to appear on a page that
        // was built without them.
        User::sharedUser()->setVornUser(k.vorn);
        HVUtility::setUserTypeWithDedupState(k.dedup);
        controller.loadPrefrences();
        // Showing or hiding a group only schedules a new layout. Without this the positions
        // compared below could be those of the previous kind.
        QApplication::processEvents();
        EXPECT_EQ(protection->isVisible(), k.vorn);
        EXPECT_EQ(page.findChild<QWidget *>("cdp")->isVisible(), k.vorn);
        EXPECT_EQ(verify->isVisible(), k.dedup);
        EXPECT_TRUE(general->isVisible());
        if (k.vorn)
            EXPECT_LT(protection->geometry().bottom(), general->geometry().top()) << "the general boxes sit below";
        // The verification box's position is mapped to the page first, because geometry() is
        // relative to a widget's own parent and could not be compared across different parents.
        if (k.dedup)
            EXPECT_LT(verify->mapTo(&page, QPoint(0, 0)).y(), general->mapTo(&page, QPoint(0, 0)).y());
        // The kind goes into the file name with its blank turned into a hyphen, so "storage
        // service" gives settings-general-storage-service.png.
        ASSERT_TRUE(page.grab().save(
            QStringLiteral(SOLVANE_SCREENSHOT_DIR "/settings-general-%1.png").arg(QString::fromLatin1(k.kind).replace(u' ', u'-'))));
    }
}

// "New Item" on the real list: the row opens for typing, Enter keeps the
// typed name, a name already listed puts the old one back; only a name the
// user added can be removed.
TEST_F(SettingsPageTest, NewItemIsTypedInTheList)
{
    controller.reloadPreferences();
    SettingsPage page(&controller);
    openExclusions(page);
    auto *list = page.findChild<QListWidget *>("excludePartial");
    auto *remove = page.findChild<QPushButton *>("removePartial");
    page.findChild<QPushButton *>("addPartial")->click();
    // Seven default names plus the new row make eight, so the new one sits at index 7.
    ASSERT_EQ(list->count(), 8);
    QListWidgetItem *item = list->item(7);
    EXPECT_EQ(item->text(), "New Item");
    // An item view places its open editor inside its viewport. Finding a line edit there shows
    // that the row went straight into editing.
    auto *editor = list->viewport()->findChild<QLineEdit *>();
    ASSERT_TRUE(editor) << "the new row is open for typing";
    // Typing must replace the whole of "New Item", so the text is selected first.
    editor->selectAll();
    QTest::keyClicks(editor, "Drafts");
    QTest::keyClick(editor, Qt::Key_Return);
    // The list takes the typed name from its event loop.
    for (int i = 0; i < 2000 && list->item(7)->text() != "Drafts"; ++i)
        QTest::qWait(10);
    // Checks the controller's own row as well as the widget: a name shown in the list but not
    // taken by the controller would be lost at the save.
    EXPECT_EQ(controller.exclude()->rows(ExcludeViewController::List::Partial).at(7).name, "Drafts");
    EXPECT_EQ(list->item(7)->text(), "Drafts");
    ASSERT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/settings-new-item.png")));

    // The item is fetched again, because the list may have rebuilt its rows since the pointer was
    // taken.
    item = list->item(7);
    // Setting the text from code raises the same change signal as a typed edit, so the duplicate
    // check runs without opening an editor. "Cirrane" is already listed, and the old name has to
    // come back.
    item->setText("Cirrane");
    EXPECT_EQ(list->item(7)->text(), "Drafts") << "a name already listed is refused";
    list->setCurrentRow(0);
    EXPECT_FALSE(remove->isEnabled()) << "a default name stays";
    list->setCurrentRow(7);
    // Stops here if the button is disabled, since click() on a disabled button does nothing and
    // the count below would fail for a less clear reason.
    ASSERT_TRUE(remove->isEnabled());
    remove->click();
    EXPECT_EQ(list->count(), 7);
    EXPECT_TRUE(controller.isDirtyWindow());
}

// Delete and Backspace in the exclusion lists act as their Remove buttons:
// a row the user added goes, a default name or a system path stays, and
// locked names stay.
TEST_F(SettingsPageTest, TheDeleteKeysRemoveWhatTheRemoveButtonsRemove)
{
    controller.reloadPreferences();
    SettingsPage page(&controller);
    openExclusions(page);
    auto *names = page.findChild<QListWidget *>("excludePartial");
    auto *paths = page.findChild<QListWidget *>("excludePaths");
    ExcludeViewController *x = controller.exclude();
    // The number of default names is also the index of the first name the user adds, and it is
    // used that way in the cases and in the lock check below.
    const int defaults = names->count();
    page.findChild<QPushButton *>("addPartial")->click();
    auto *editor = names->viewport()->findChild<QLineEdit *>();
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor, "Drafts");
    QTest::keyClick(editor, Qt::Key_Return);
    // The row exists from the moment "New Item" is added, so the count can be checked without
    // waiting for the typed name to arrive.
    ASSERT_EQ(names->count(), defaults + 1);
    x->addPaths({QStringLiteral("/home/nobody/Scratch")});
    const int userPaths = int(x->rows(ExcludeViewController::List::User).size());
    // The paths list mixes the user's rows with others. Each item carries its kind as a number in
    // UserRole, and the conditional picks which of the two variables gets the index; the last
    // match of each kind wins.
    int userRow = -1, otherRow = -1;
    for (int i = 0; i < paths->count(); ++i)
        (ExcludeViewController::List(paths->item(i)->data(Qt::UserRole).toInt()) == ExcludeViewController::List::User
             ? userRow
             : otherRow) = i;
    ASSERT_GE(userRow, 0);
    ASSERT_GE(otherRow, 0) << "a system or profile path is listed";

    const struct {
        QListWidget *list;
        int row;
        Qt::Key key;
        bool removed;
    } cases[] = {
        {names, 0, Qt::Key_Delete, false},   // a default name
        {names, defaults, Qt::Key_Backspace, true},
        {paths, otherRow, Qt::Key_Delete, false},
        {paths, userRow, Qt::Key_Delete, true},
    };
    // The order of the cases matters. Rows that stay are tried before the row that goes in the
    // same list, so the indexes taken beforehand still point at the intended rows.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list->objectName().toStdString() + " row " + std::to_string(c.row));
        // The view is switched before the row is selected, because a switch clears both selections
        // and the key would then find nothing to remove.
        x->changePathView(c.list == names ? ExcludeViewController::PartialView : ExcludeViewController::FullPathView);
        const int before = c.list->count();
        c.list->setFocus();
        c.list->setCurrentRow(c.row);
        QTest::keyClick(c.list, c.key);
        EXPECT_EQ(c.list->count(), before - (c.removed ? 1 : 0));
    }
    // The widget's row count alone would not prove it: the controller must have dropped exactly
    // one user path too.
    EXPECT_EQ(x->rows(ExcludeViewController::List::User).size(), userPaths - 1);

    // Names locked by the administrator: the key leaves a user's name.
    page.findChild<QPushButton *>("addPartial")->click();
    // Return with nothing typed accepts the row as it stands, which is enough to have a name that
    // belongs to the user.
    QTest::keyClick(names->viewport()->findChild<QLineEdit *>(), Qt::Key_Return);
    // Saved before the lock is loaded, so that the load finds the user's name in the stored
    // settings and there is still a row to try the key on.
    ASSERT_TRUE(x->saveExcludeSettings());
    const QString locks = SettingsViewController::lockDetailsPath();
    QDir().mkpath(QFileInfo(locks).absolutePath());
    ASSERT_TRUE(PropertyList::writeFile(locks, QVariantMap{{"exclude", true}}));
    controller.loadPrefrences();
    ASSERT_TRUE(x->partialLocked());
    ASSERT_EQ(names->count(), defaults + 1);
    names->setFocus();
    names->setCurrentRow(defaults);
    QTest::keyClick(names, Qt::Key_Delete);
    EXPECT_EQ(names->count(), defaults + 1);
}

// The exclusion lists show the desktop's icons: a path the icon of what it
// is (a folder, a kind of file), the local-copy folder's name a folder and
// every other name part a document.
TEST_F(SettingsPageTest, TheExclusionListsShowTheDesktopsFileIcons)
{
    // The folder and the file made below really exist, because the icon provider looks at the disk
    // to tell a folder from a file.
    controller.reloadPreferences();
    const QString folder = QDir::homePath() + "/Icon Folder";
    const QString file = QDir::homePath() + "/notes.txt";
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Added before the page is built, so the page must fill its list and the icons from what the
    // controller already holds.
    controller.exclude()->addPaths({folder, file});
    SettingsPage page(&controller);
    openExclusions(page);
    const QFileIconProvider icons;
    // QIcon has no comparison of its own, so icons are compared by the pixels they give at the
    // list's 16 by 16 size.
    auto image = [](const QIcon &icon) { return icon.pixmap(16, 16).toImage(); };
    auto *paths = page.findChild<QListWidget *>("excludePaths");
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->iconSize(), QSize(16, 16));
    // Counts the two added paths. Without it the loop would pass even if neither of them were
    // listed.
    int found = 0;
    for (int i = 0; i < paths->count(); ++i) {
        const QListWidgetItem *item = paths->item(i);
        EXPECT_FALSE(item->icon().isNull()) << item->text().toStdString();
        if (item->text() == folder || item->text() == file) {
            ++found;
            EXPECT_EQ(image(item->icon()), image(icons.icon(QFileInfo(item->text())))) << item->text().toStdString();
        }
    }
    EXPECT_EQ(found, 2);
    auto *partial = page.findChild<QListWidget *>("excludePartial");
    ASSERT_TRUE(partial);
    // The first default name is the local-copy folder, the one name part that gets a folder icon.
    const QString local = ExcludeViewController::defaultPartialNames().constFirst();
    for (int i = 0; i < partial->count(); ++i) {
        const QListWidgetItem *item = partial->item(i);
        const auto kind = item->text() == local ? QFileIconProvider::Folder : QFileIconProvider::File;
        EXPECT_EQ(image(item->icon()), image(icons.icon(kind))) << item->text().toStdString();
    }
    // Guards the loop above: if the desktop gave both kinds the same picture, mixed-up icons would
    // go unnoticed.
    EXPECT_NE(image(icons.icon(QFileIconProvider::Folder)), image(icons.icon(QFileIconProvider::File)))
        << "the two kinds look different";
    ASSERT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/settings-exclusion-icons.png")));
}

TEST_F(SettingsPageTest, NothingCanBePastedIntoTheComputerNameAndTheClipboardIsKept)
{
    controller.loadPrefrences();
    SettingsPage page(&controller);
    page.show();
    PasteProofNameField *field = page.computerNameField();
    field->clear();
    QApplication::clipboard()->setText(QStringLiteral("Pasted"));
    field->setFocus();
    // The usual ways to paste are tried in turn: Ctrl+V, Shift+Insert, the middle button, and the
    // right button that would open a menu with Paste.
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Insert, Qt::ShiftModifier);
    QTest::mouseClick(field, Qt::MiddleButton);
    QTest::mouseClick(field, Qt::RightButton);
    EXPECT_EQ(field->text(), QString());
    EXPECT_EQ(field->contextMenuPolicy(), Qt::NoContextMenu);
    // Focus, clicks and shortcuts leave what the user copied elsewhere.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Pasted"));
    // Ordinary typing must still work; a field that refused all input would have passed the checks
    // so far.
    QTest::keyClicks(field, QStringLiteral("Studio"));
    EXPECT_EQ(field->text(), "Studio");
    // The controller follows the field as it is typed in, with no save in between.
    EXPECT_EQ(controller.controls().computerName, "Studio");
    // 64 characters at most, as typed.
    field->clear();
    // 70 characters are typed and the last six are dropped, both in the field and in the
    // controller.
    QTest::keyClicks(field, QString(70, u'a'));
    EXPECT_EQ(field->text(), QString(64, u'a'));
    EXPECT_EQ(controller.controls().computerName, QString(64, u'a'));
}

TEST_F(SettingsPageTest, ALongComputerNameIsCutInTheMiddleWithTheWholeNameAsTooltip)
{
    struct Case {
        QString name;
        QString shown;
    };
    // Exactly 50 characters, the longest name shown whole and without a tooltip.
    const QString fifty = QString(25, u'a') + QString(25, u'z');
    // 5 + 50 + 5 = 60 characters. The cut form keeps 24 from the front and 25 from the end around
    // one ellipsis character, 50 in all.
    const QString long60 = QStringLiteral("Begin") + QString(50, u'm') + QStringLiteral("Final");
    const QList<Case> cases{
        {QStringLiteral("Studio"), QStringLiteral("Studio")},
        {fifty, fifty},
        {long60, QStringLiteral("Begin") + QString(19, u'm') + QChar(0x2026) + QString(20, u'm') + QStringLiteral("Final")},
    };
    controller.loadPrefrences();
    SettingsPage page(&controller);
    page.show();
    PasteProofNameField *field = page.computerNameField();
    // Somewhere for the focus to go when editing ends.
    auto *other = new QLineEdit(&page);
    other->show();
    page.activateWindow();
    // Keyboard focus is given only in an active window, and the cut depends on the field gaining
    // and losing focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
    // The field must be without focus while the cases run, because a focused field shows the whole
    // name for editing.
    other->setFocus();
    for (const Case &c : cases) {
        // The stored name, as the tab shows it at each load.
        ASSERT_TRUE(PropertyList::writeFile(SettingsViewController::multipleMacPath(),
                                            QVariantMap{{kAccount, QVariantMap{{"MultipleMacFolderName", c.name}}}}));
        controller.loadPrefrences();
        EXPECT_EQ(field->text(), c.shown) << c.name.toStdString();
        // The lengths come out as 6, 50 and 50: short names are not padded, and the ellipsis
        // counts towards the limit.
        EXPECT_EQ(field->text().size(), std::min<int>(c.name.size(), 50));
        EXPECT_EQ(field->toolTip(), c.name.size() > 50 ? c.name : QString()) << c.name.toStdString();
    }
    // Editing works on the whole name, and what is stored is never the cut.
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 5000));
    EXPECT_EQ(field->text(), long60);
    QTest::keyClick(field, Qt::Key_End);
    // 61 characters stay under the limit of 64, so the X is accepted at the end of the full name.
    QTest::keyClicks(field, QStringLiteral("X"));
    EXPECT_EQ(controller.controls().computerName, long60 + "X");
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !field->hasFocus(); }, 5000));
    EXPECT_EQ(field->text().size(), 50);
    EXPECT_EQ(field->toolTip(), long60 + "X");
    // Losing focus changes just the display. If the controller took its value from the shown text,
    // the ellipsis would end up in the stored name.
    EXPECT_EQ(controller.controls().computerName, long60 + "X");
}

TEST_F(SettingsPageTest, StartBackupMinutesShowFifteenAfterEveryLoadForDeduplicatingAccounts)
{
    SettingsPage page(&controller);
    page.show();
    auto *minutes = page.findChild<QSpinBox *>(QStringLiteral("startBackupMinutes"));
    ASSERT_TRUE(minutes);
    controller.loadPrefrences();
    EXPECT_FALSE(minutes->isVisible()) << "only deduplicating accounts have the field";

    // The account kind is changed before the load, which is when the page decides whether to show
    // the field.
    HVUtility::setUserTypeWithDedupState(true);
    // The stored frequency of 30 is there as a decoy: the field must still come up at 15.
    ASSERT_TRUE(PropertyList::writeFile(SettingsViewController::cdpPath(),
                                        QVariantMap{{"Enabled", "1"}, {"Frequency", "30"}, {"Username", kAccount}}));
    controller.loadPrefrences();
    ASSERT_TRUE(minutes->isVisible());
    EXPECT_EQ(minutes->value(), 15);
    EXPECT_EQ(minutes->minimum(), 15);
    EXPECT_EQ(minutes->maximum(), 60);
    EXPECT_EQ(minutes->singleStep(), 5);
    EXPECT_TRUE(minutes->isEnabled());
    // One step of 5 from 15 gives 20, and moving the stepper counts as an unsaved change.
    minutes->stepUp();
    EXPECT_EQ(minutes->value(), 20);
    EXPECT_TRUE(controller.isDirtyWindow());
    // Saves with 20 in the field. The load after it must go back to 15, so neither the save nor
    // the load may carry the minutes over.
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

// Both deduplication boxes show only for a login with deduplication, as
// one choice: clicking one turns the other.
TEST_F(SettingsPageTest, TheDeduplicationBoxShowsForLoginsWithDeduplication)
{
    SettingsPage page(&controller);
    page.resize(760, 640);
    page.show();
    auto *dedup = page.findChild<QCheckBox *>(QStringLiteral("deduplication"));
    auto *optimize = page.findChild<QCheckBox *>(QStringLiteral("optimizeCpu"));
    controller.loadPrefrences();
    EXPECT_FALSE(dedup->isVisible());
    EXPECT_FALSE(optimize->isVisible());
    // The login details file is what tells the load that this login has deduplication. Before it
    // is written, the same page shows neither box.
    ASSERT_TRUE(PropertyList::writeFile(
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath),
        QVariantMap{{"dedup_enabled", true}}));
    controller.loadPrefrences();
    ASSERT_TRUE(dedup->isVisible());
    ASSERT_TRUE(optimize->isVisible());
    EXPECT_TRUE(dedup->isChecked()) << "on while the file says nothing";
    // The box was on, so this click turns it off and must turn the other one on.
    dedup->click();
    EXPECT_TRUE(optimize->isChecked());
    EXPECT_TRUE(controller.isDirtyWindow());
    ASSERT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/settings-deduplication.png")));
    // The way back: choosing the second box again gives the choice to the first, so one of the two
    // stays on.
    optimize->click();
    EXPECT_TRUE(dedup->isChecked());
}

// The bandwidth section brought to the front reads the daemon's file again
// (another window may have stored new values) and then its lock; a throttle
// the user changed and has not saved stays on screen.
TEST_F(SettingsPageTest, TheBandwidthSectionShowsWhatTheDaemonsFileHoldsNow)
{
    const QString prefs = SettingsViewController::daemonPreferencePath();
    QDir().mkpath(QFileInfo(prefs).absolutePath());
    // Writes the account's complete bandwidth entry with a new throttle, standing in for another
    // window's save. The other values stay fixed, so a changed stepper can come only from the
    // throttle.
    const auto store = [&](int throttle) {
        ASSERT_TRUE(PropertyList::writeFile(
            prefs, QVariantMap{{kAccount, QVariantMap{{"EnableBandwidthThrottleKey", false},
                                                      {"BandwidthThrottleKey", throttle},
                                                      {"BandwidthThrottleAutoPauseKey", 25},
                                                      {"BandwidthThrottleForIdleKey", 100}}}},
            PropertyList::Format::Xml, 0644));
    };
    store(60);
    controller.loadPrefrences();
    SettingsPage page(&controller);
    page.resize(760, 640);
    page.show();
    auto *throttle = page.findChild<QSpinBox *>("throttle");
    ASSERT_TRUE(throttle);
    page.showSection(3);
    EXPECT_EQ(throttle->value(), 60);
    store(45);
    // The section has to go to the back first: the file is read when the section comes up, not
    // while it is already showing.
    page.showSection(0);
    page.showSection(3);
    EXPECT_EQ(throttle->value(), 45) << "read again as the section comes up";

    // The three numbers differ on purpose. If the edit were lost, the stepper would show the
    // file's 30; if the file were not read again before, it would have kept 60.
    throttle->setValue(70);
    store(30);
    const QString locks = SettingsViewController::lockDetailsPath();
    QDir().mkpath(QFileInfo(locks).absolutePath());
    // The lock is written while the edit is pending, so one switch of sections shows both rules:
    // the edited value is kept, and the lock is still applied.
    ASSERT_TRUE(PropertyList::writeFile(locks, QVariantMap{{"chk_autopause", true}}));
    page.showSection(0);
    page.showSection(3);
    EXPECT_EQ(throttle->value(), 70) << "an unsaved edit stays";
    EXPECT_FALSE(throttle->isEnabled()) << "the lock is read with the file";
}

// A radio checked without a click (a screen reader's Toggle action) is the
// choice stored, at once; the credentials box is stored at once too, and the
// choice list carries both to the save.
TEST_F(SettingsPageTest, TheProxyChoiceShownIsTheOneStoredWhateverChecksIt)
{
    // The machine running the tests may have a proxy in its environment. It is removed in all four
    // spellings, or the environment's proxy could be picked up here.
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})
        qunsetenv(name);
    const QString settings = SVProxyController::settingsPath();
    QDir().mkpath(QFileInfo(settings).absolutePath());
    // Starts with a proxy switched on and an address stored, so that the first toggle has
    // something to take away.
    ASSERT_TRUE(PropertyList::writeFile(settings,
                                        QVariantMap{{"ProxyEnable", 1}, {"ProxyAuthEnable", 0},
                                         {"ProxyAddress", "10.1.2.3"}, {"ProxyPort", "3128"}},
                                        PropertyList::Format::Xml, 0600));
    controller.loadPrefrences();
    SettingsPage page(&controller);
    page.resize(760, 640);
    page.show();
    page.showSection(3);
    page.headers()[3]->setExpanded(true);
    // Goes through the accessibility interface, which toggles the button without a mouse click. A
    // handler tied only to clicks would miss it and leave the files as they were.
    const auto toggle = [&](const char *name) {
        QAccessibleInterface *face =
            QAccessible::queryAccessibleInterface(page.findChild<QAbstractButton *>(QLatin1String(name)));
        ASSERT_TRUE(face && face->actionInterface()) << name;
        face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    };
    const auto stored = [&] { return PropertyList::readDictionary(settings); };
    const auto choice = [&] { return PropertyList::readDictionary(SVProxyController::choicePath()); };
    auto *address = page.findChild<QLineEdit *>(QStringLiteral("proxyAddress"));
    ASSERT_EQ(address->text(), "10.1.2.3");

    toggle("proxyChoice0");
    EXPECT_TRUE(page.findChild<QAbstractButton *>(QStringLiteral("proxyChoice0"))->isChecked());
    EXPECT_EQ(stored().value("ProxyEnable"), 0) << "no proxy shown, no proxy stored";
    EXPECT_FALSE(stored().contains("ProxyAddress"));
    // The two files keep the choice in different forms: a number in the settings, a string in the
    // choice list.
    EXPECT_EQ(choice().value("ProxyEnable"), "0");
    // Choosing no proxy clears the address on screen along with the stored one, so the page cannot
    // show an address that is no longer in the file.
    EXPECT_TRUE(address->text().isEmpty());
    EXPECT_FALSE(address->isEnabled());

    // The variable is needed only while the choice is made, and it is unset right after. The
    // checks that follow then show that the host was stored, with its port split off, and not
    // looked up again.
    qputenv("https_proxy", "secure.example.org:3129");
    toggle("proxyChoice2");
    qunsetenv("https_proxy");
    EXPECT_EQ(stored().value("ProxyEnable"), 2);
    EXPECT_EQ(stored().value("ProxyAddress"), "secure.example.org");
    EXPECT_EQ(address->text(), "secure.example.org");

    // Credentials not typed yet: the choice is carried, the settings wait.
    toggle("proxyAuth");
    EXPECT_EQ(choice().value("ProxyAuthEnable"), "1");
    EXPECT_EQ(stored().value("ProxyAuthEnable"), 0);
    QTest::keyClicks(page.findChild<QLineEdit *>(QStringLiteral("proxyUser")), "u");
    QTest::keyClicks(page.findChild<QLineEdit *>(QStringLiteral("proxyPassword")), "pw");
    EXPECT_EQ(controller.proxy().SaveSetting(), "") << "the tab's save";
    EXPECT_EQ(stored().value("ProxyAuthEnable"), 1);
    EXPECT_EQ(stored().value("ProxyUserName"), "u");
    // The choice list must be readable and writable by its owner alone.
    EXPECT_EQ(modeOf(SVProxyController::choicePath()), 0600u);
}

// The protection help panel comes up when the user turns protection on, not
// when a load shows it on, and goes when the tab is left.
TEST_F(SettingsPageTest, TheProtectionHelpPanelFollowsTheUsersSwitch)
{
    controller.loadPrefrences();
    SettingsPage page(&controller);
    page.resize(760, 640);
    page.show();
    auto *cdp = page.findChild<QCheckBox *>(QStringLiteral("cdp"));
    auto *panel = page.findChild<QLabel *>(QStringLiteral("cdpHelpPanel"));
    ASSERT_TRUE(cdp && panel);
    // Loading alone must not raise the panel, whether or not protection comes up switched on.
    EXPECT_FALSE(panel->isVisible());
    EXPECT_TRUE(page.findChild<QToolButton *>(QStringLiteral("cdpHelp"))->toolTip().startsWith(
        "\nThe Continuous Data Protection feature"));
    // Brings the box to off first if the load showed it on, so that the next click is certain to
    // turn protection on.
    if (cdp->isChecked())
        cdp->click();
    cdp->click();
    ASSERT_TRUE(cdp->isChecked());
    EXPECT_TRUE(panel->isVisible());
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/settings-cdp-help.png"));
    // Hiding and showing the page stands for leaving the tab and returning. Protection is still on
    // at that point, yet the panel must stay closed.
    page.hide();
    page.show();
    EXPECT_FALSE(panel->isVisible()) << "leaving the tab closes it";
}

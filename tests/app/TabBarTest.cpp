// The tab table, the switch with its unsaved-changes questions, the plan
// check of the Scheduler tab and the search field's start.
#include "AppTestSupport.h"
#include "ScriptedAlertAsker.h"
#include "TestRoot.h"

#include "restore/RestoreSource.h"
#include "SVTabViewController.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"
#include <QFont>
#include "user/User.h"
#include "settingskeys/Program.h"
#include "platform/Timing.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

class TabBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Program::setKind(ProgramKind::Application);
        User::sharedUser()->resetToDefaults();
        tabs = std::make_unique<SVTabViewController>(recorded.views());
        tabs->setAsker(&asker);
        QObject::connect(tabs.get(), &SVTabViewController::tabItemSelected, [this](int i) { items << i; });
    }
    void TearDown() override
    {
        User::sharedUser()->resetToDefaults();
        Program::setKind(ProgramKind::Daemon);
    }
    TestRoot root;
    RecordedViews recorded;
    ScriptedAlertAsker asker;
    std::unique_ptr<SVTabViewController> tabs;
    QList<int> items;
};

} // namespace

TEST_F(TabBarTest, TablePerAccountKind)
{
    tabs->setControllers(false);
    EXPECT_EQ(tabs->numberOfRows(), 4);
    EXPECT_EQ(tabs->table().titles, (QStringList{"Backup", "Restore", "Scheduler", "Settings"}));
    EXPECT_EQ(tabs->table().settingsRow, 3);
    EXPECT_EQ(tabs->table().searchItem, 4);
    EXPECT_EQ(tabs->table().trashItem, 5);
    EXPECT_EQ(tabs->table().localBackupItem, 6);
    EXPECT_EQ(tabs->model()->rowCount(), 4);
    EXPECT_EQ(tabs->selectedRow(), 0);
    EXPECT_EQ(tabs->model()->data(tabs->model()->index(0), Qt::FontRole).value<QFont>().bold(), true);
    EXPECT_EQ(tabs->model()->data(tabs->model()->index(1), Qt::FontRole).value<QFont>().bold(), false);

    tabs->setControllers(true);
    EXPECT_EQ(tabs->numberOfRows(), 5);
    EXPECT_EQ(tabs->table().titles.at(3), QStringLiteral("Cirrane"));
    EXPECT_EQ(tabs->table().icons.at(3), QStringLiteral("tab_sync"));
    EXPECT_EQ(tabs->table().settingsRow, 4);
    EXPECT_EQ(tabs->table().searchItem, 5);
    EXPECT_EQ(tabs->table().trashItem, 6);
    tabs->selectRow(4);
    EXPECT_TRUE(recorded.log.has("settings.loadPreferences"));

    // The local-only sidebar: three rows for a classic account.
    tabs->setControllers(false);
    tabs->setShowLocalBackupTab(true);
    EXPECT_EQ(tabs->numberOfRows(), 3);
    EXPECT_EQ(tabs->model()->rowCount(), 3);
    User::sharedUser()->setVornUser(true);
    EXPECT_EQ(tabs->numberOfRows(), 4);
}

TEST_F(TabBarTest, LeavingSettingsOrSchedulerWithChangesAsks)
{
    tabs->setControllers(false);
    tabs->selectRow(3);
    recorded.settings.dirty = true;

    struct Case {
        int answer;
        QStringList calls;
        int rowAfter;
    } settingsCases[] = {
        {1, {"settings.savePreferences", "settings.settleChanges"}, 0},
        {0, {"settings.settleChanges"}, 0},
        // Closed without a click: nothing saved or thrown away, Settings stays.
        {AlertAsker::NoAnswer, {}, 3},
    };
    for (const Case &c : settingsCases) {
        tabs->selectRow(3);
        recorded.log.clear();
        asker.asked.clear();
        asker.answers = {c.answer};
        tabs->selectRow(0);
        ASSERT_EQ(asker.asked.size(), 1);
        EXPECT_EQ(asker.asked.first().message, QStringLiteral("Do you want to save the changes?"));
        EXPECT_EQ(asker.asked.first().buttons.mid(0, 2), (QStringList{"Yes", "No"}));
        EXPECT_EQ(asker.asked.first().title, QStringLiteral("Solvane"));
        EXPECT_EQ(recorded.log.calls, c.calls) << c.answer;
        EXPECT_EQ(tabs->selectedRow(), c.rowAfter) << c.answer;
    }
    // A storage-service account's save sends its computer name on.
    User::sharedUser()->setVornUser(true);
    tabs->selectRow(3);
    recorded.log.clear();
    asker.answers = {1};
    tabs->selectRow(0);
    EXPECT_EQ(recorded.log.calls, (QStringList{"settings.savePreferences", "settings.updateMPCName", "settings.settleChanges"}));
    User::sharedUser()->setVornUser(false);
    recorded.settings.dirty = false;

    tabs->selectRow(2);
    recorded.scheduler.dirty = true;
    Case schedulerCases[] = {
        {1, {"scheduler.saveChanges", "scheduler.setIsDirtyWindow"}, 1},
        {0, {"scheduler.setStartImmediateJobButtonchanged", "scheduler.setIsDirtyWindow"}, 1},
        {AlertAsker::NoAnswer, {}, 2},
    };
    for (const Case &c : schedulerCases) {
        tabs->selectRow(2);
        recorded.log.clear();
        asker.answers = {c.answer};
        tabs->selectRow(1);
        EXPECT_EQ(recorded.log.calls, c.calls) << c.answer;
        EXPECT_EQ(tabs->selectedRow(), c.rowAfter) << c.answer;
    }

    // Nothing unsaved: no question.
    recorded.scheduler.dirty = false;
    asker.asked.clear();
    tabs->selectRow(2);
    tabs->selectRow(0);
    EXPECT_TRUE(asker.asked.isEmpty());
}

TEST_F(TabBarTest, AMobileOnlyPlanGoesBackFromTheScheduler)
{
    User::sharedUser()->setMAccountPlanType(QStringLiteral("MobileOnly"));
    tabs->setControllers(false);
    tabs->selectRow(1);
    items.clear();
    asker.answers = {1};
    tabs->selectRow(2);
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().buttons.mid(0, 2), (QStringList{"Upgrade", "Close"}));
    EXPECT_TRUE(recorded.log.has("hooks.upgrade"));
    // Back to the remembered row (0 until a jump remembers another).
    EXPECT_EQ(tabs->selectedRow(), 0);
    EXPECT_FALSE(items.contains(2));

    // Closing the question goes back too, without the upgrade.
    recorded.log.clear();
    asker.answers = {AlertAsker::NoAnswer};
    tabs->selectRow(2);
    EXPECT_FALSE(recorded.log.has("hooks.upgrade"));
    EXPECT_EQ(tabs->selectedRow(), 0);

    // A mobile backup type selected in the scheduler opens it.
    recorded.scheduler.backupTypeTag = ScheduleBackupType::Local;
    tabs->selectRow(2);
    EXPECT_EQ(tabs->selectedRow(), 2);
    EXPECT_EQ(items.last(), 2);
}

TEST_F(TabBarTest, SearchStartsOnlyWithAText)
{
    tabs->setControllers(false);
    QList<QStringList> searches;
    QObject::connect(tabs.get(), &SVTabViewController::searchRequested,
                     [&](const QString &t, const QString &r, bool trash) { searches << QStringList{t, r, trash ? "trash" : ""}; });
    tabs->search(QStringLiteral(" \t  "));
    tabs->search(QString());
    EXPECT_TRUE(searches.isEmpty());
    EXPECT_FALSE(tabs->isSearch());

    tabs->selectRow(2);
    items.clear();
    tabs->search(QStringLiteral("  report.pdf\t"));
    ASSERT_EQ(searches.size(), 1);
    EXPECT_EQ(searches.first(), (QStringList{"*report.pdf*", "/", ""}));
    EXPECT_EQ(tabs->selectedRow(), 1);
    EXPECT_EQ(items.last(), tabs->table().searchItem);
    EXPECT_EQ(tabs->lastSelectedIndex(), 2);

    User::sharedUser()->setVornUser(true);
    tabs->search(QStringLiteral("photo"));
    EXPECT_EQ(searches.last(), (QStringList{"photo", "/", ""}));
}

// A local drive's catalogue being rebuilt cannot be searched: the user is
// told, and nothing is searched; the account can still be searched.
TEST_F(TabBarTest, NoSearchOfALocalDriveWhileItsCatalogueIsRebuilt)
{
    tabs->setControllers(false);
    User::sharedUser()->setVornUser(true);
    QList<QStringList> searches;
    QObject::connect(tabs.get(), &SVTabViewController::searchRequested,
                     [&](const QString &t, const QString &r, bool) { searches << QStringList{t, r}; });
    const QString marker = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::DatabaseReIndexingStatusPath);
    QDir().mkpath(QFileInfo(marker).absolutePath());
    QFile f(marker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    tabs->setMLocalizablePlaceHolder(RestoreSource::kSearchLocal);
    tabs->search(QStringLiteral("photo"));
    EXPECT_TRUE(searches.isEmpty());
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, QStringLiteral("Unable to proceed as database re-indexing is underway."));
    tabs->setMLocalizablePlaceHolder(RestoreSource::kSearchAccount);
    tabs->search(QStringLiteral("photo"));
    EXPECT_EQ(searches.size(), 1);
    QFile::remove(marker);
    tabs->setMLocalizablePlaceHolder(RestoreSource::kSearchLocal);
    tabs->search(QStringLiteral("photo"));
    EXPECT_EQ(searches.size(), 2);
}

TEST_F(TabBarTest, TheTrashJumpSearchesTheTrashAndTheFieldFollows)
{
    tabs->setControllers(true);
    QList<QStringList> searches;
    QObject::connect(tabs.get(), &SVTabViewController::searchRequested,
                     [&](const QString &t, const QString &r, bool trash) { searches << QStringList{t, r, trash ? "trash" : ""}; });
    tabs->selectRow(1);
    items.clear();
    tabs->displayTrashView(QString());
    ASSERT_EQ(searches.size(), 1);
    EXPECT_EQ(searches.last(), (QStringList{"*", "/", "trash"}));
    EXPECT_EQ(items.last(), tabs->table().trashItem);
    EXPECT_EQ(tabs->placeholder(), "Search in Trash");
    // The field now searches the trash, text as typed.
    tabs->search(QStringLiteral(" a.txt "));
    EXPECT_EQ(searches.last(), (QStringList{"a.txt", "/", "trash"}));
    EXPECT_EQ(items.last(), tabs->table().trashItem);
    // And goes on searching it.
    tabs->search(QStringLiteral("b.txt"));
    EXPECT_EQ(searches.last(), (QStringList{"b.txt", "/", "trash"}));
    EXPECT_EQ(tabs->placeholder(), "Search in Trash");
    // Back to the Restore tab, the field searching the account.
    tabs->displayRemoteView();
    EXPECT_EQ(tabs->selectedRow(), 1);
    EXPECT_EQ(items.last(), 1);
    EXPECT_EQ(tabs->placeholder(), "Search your account");
    tabs->displayTrashViewForMenu();
    EXPECT_EQ(items.last(), tabs->table().trashItem);
    EXPECT_EQ(searches.size(), 3);
    EXPECT_EQ(tabs->placeholder(), "Search in Trash");
}

// The question answers later, from the event loop: the tab that asks stays
// selected meanwhile, and an answer to a switch a newer one replaced
// changes nothing.
TEST_F(TabBarTest, TheAnswerArrivesLaterAndOnlyTheNewestSwitchCounts)
{
    tabs->setControllers(false);
    tabs->selectRow(3);
    recorded.settings.dirty = true;
    asker.queued = true;
    recorded.log.clear();
    asker.answers = {1};
    tabs->selectRow(0);
    EXPECT_EQ(tabs->selectedRow(), 3);
    EXPECT_TRUE(recorded.log.calls.isEmpty());
    QCoreApplication::processEvents();
    EXPECT_EQ(recorded.log.calls, (QStringList{"settings.savePreferences", "settings.settleChanges"}));
    EXPECT_EQ(tabs->selectedRow(), 0);

    tabs->selectRow(3);
    recorded.log.clear();
    asker.asked.clear();
    asker.answers = {1, 0};
    tabs->selectRow(0);
    tabs->selectRow(1);
    EXPECT_EQ(asker.asked.size(), 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(recorded.log.calls, (QStringList{"settings.settleChanges"}));
    EXPECT_EQ(tabs->selectedRow(), 1);
}

// A view with items to explain asks for the Scheduler's guide: it shows the
// next time the Scheduler tab is chosen, once; a sign-out drops the wish.
TEST_F(TabBarTest, TheSchedulerShowsItsGuideOnceAfterAViewAskedForIt)
{
    tabs->setControllers(false);
    tabs->selectRow(2);
    EXPECT_FALSE(recorded.log.has("scheduler.displaySchedulerGuide"));
    tabs->selectRow(0);
    tabs->setDisplayGuide(true);
    tabs->selectRow(1);
    EXPECT_FALSE(recorded.log.has("scheduler.displaySchedulerGuide"));
    tabs->selectRow(2);
    EXPECT_TRUE(recorded.log.has("scheduler.displaySchedulerGuide"));
    EXPECT_FALSE(tabs->isSchedulerGuidePending());
    tabs->selectRow(0);
    tabs->selectRow(2);
    EXPECT_EQ(recorded.log.count("scheduler.displaySchedulerGuide"), 1);
    tabs->setDisplayGuide(true);
    tabs->setAccountLineShown(false);
    EXPECT_FALSE(tabs->isSchedulerGuidePending());
}

// The Restore tab's search field searches the local drive or the account
// by the tab's source, where the search began and the Backup tab's type;
// a deduplicating account's tree is listed again at the tab's first
// choice in the program's run, once.
TEST_F(TabBarTest, TheRestoreTabsPlaceholderFollowsTheSourceAndWhereTheSearchBegan)
{
    tabs->setControllers(true);
    User::sharedUser()->setVornUser(true);
    const QString local = RestoreSource::kSearchLocal;
    const QString account = RestoreSource::kSearchAccount;
    struct Case {
        const char *what;
        bool restoreLocal;
        bool backupLocal;
        int from;   // the row the search began on; -1: no search, the Restore row chosen from row 2
        const QString &expected;
    } cases[] = {
        {"drive source, chosen from another tab", true, false, -1, local},
        {"account source, chosen from another tab", false, true, -1, account},
        {"drive source, search from the Restore tab", true, false, 1, local},
        {"account source, search from the Restore tab", false, true, 1, account},
        {"drive source, search from the Scheduler", true, true, 2, account},
        {"account source, search from the local Backup tab", false, true, 0, local},
        {"account source, search from the online Backup tab", false, false, 0, account},
        {"drive source, search from the online Backup tab", true, false, 0, account},
        {"drive source, search from the local Backup tab", true, true, 0, local},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tabs->selectRow(c.from < 0 ? 2 : c.from);
        tabs->setMLocalizablePlaceHolder(c.restoreLocal ? local : account);
        tabs->setLocalSearchPlaceholder(c.backupLocal);
        if (c.from < 0)
            tabs->selectRow(1);
        else
            tabs->search(QStringLiteral("photo"));
        EXPECT_EQ(tabs->placeholder(), c.expected);
    }
    // Not deduplicating: no extra listing.
    EXPECT_EQ(recorded.log.count("restore.refresh"), 0);

    Program::setDedupAccount(true);
    tabs->setMLocalizablePlaceHolder(account);
    tabs->selectRow(0);
    tabs->search(QStringLiteral("photo"));   // a search's choice of the tab lists nothing more
    EXPECT_EQ(recorded.log.count("restore.refresh"), 0);
    for (int i = 0; i < 2; ++i) {
        tabs->selectRow(2);
        tabs->selectRow(1);
    }
    EXPECT_EQ(recorded.log.count("restore.refresh"), 1);
    Program::setDedupAccount(false);
}

// A saved-changes note shown again within its second stays a whole second
// from the second showing: the first showing's timer does not cut it short.
TEST_F(TabBarTest, ASavedChangesNoteShownAgainStaysItsWholeSecond)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    tabs->setAccountLineShown(true);
    tabs->showSaveChangesBriefly();
    clock.advance(600);
    tabs->showSaveChangesBriefly();
    clock.advance(500);
    EXPECT_TRUE(tabs->isSaveChangesNoteShown());
    clock.advance(600);
    EXPECT_FALSE(tabs->isSaveChangesNoteShown());
    Timing::setClock(nullptr);
}

// The local pane's widgets offscreen: the switch to the local pane, the
// destination menu with an ejected drive, the selection window's Save, and
// a scripted run mid-way and at its summary (screenshots).
#include "ProgressRecord.h"
#include "TestRoot.h"

#include "LocalBackupPage.h"
#include "LocalPaneRecorder.h"
#include "VisualHelpOverlay.h"
#include "ScriptedAlertAsker.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "platform/Volumes.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QAbstractButton>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QLayout>
#include <QMap>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <optional>

namespace {

void shot(QWidget *w, const char *name)
{
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    w->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/%1.png").arg(QLatin1String(name)));
}

// The local set's files in an account folder.
LocalSetFiles setFilesIn(const QString &acct)
{
    return LocalSetFiles{acct + "/LocalBackupset.plist", acct + "/TempLocalBackupset.plist", acct + "/LocalBackupsetSize.plist",
                         acct + "/NewLocalBackupsetSize.plist", acct + "/LocalBackupsetSizeFlag.txt"};
}

QJsonObject progress(int type, const QJsonObject &data)
{
    return {{"progressType", type}, {"operationType", 1}, {"operationDetailedType", 8},
            {"profileName", "alice"}, {"operationData", data}};
}

TEST(LocalPage, SwitchChooseSaveAndRun)
{
    TestRoot root;
    const QString drive = root.makeDir(QStringLiteral("/media/alice/Backup Drive"));
    const QString other = root.makeDir(QStringLiteral("/media/alice/Stick"));
    const QString home = root.makeDir(QStringLiteral("/home/alice"));
    const QString docs = root.makeDir(QStringLiteral("/home/alice/docs"));
    const QString photos = root.makeDir(QStringLiteral("/home/alice/photos"));
    const QByteArray table = "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                             "90 22 0:50 / " + QFile::encodeName(drive).replace(" ", "\\040") + " rw - tmpfs tmpfs rw\n"
                             "91 22 0:51 / " + QFile::encodeName(other) + " rw - tmpfs tmpfs rw\n";
    const QString mountInfo = root.writeFile(QStringLiteral("/fixture/mountinfo"), table);
    Volumes::setSources({mountInfo, QString()});
    const QString acct = root.makeDir(QStringLiteral("/acct"));
    const LocalSetFiles files = setFilesIn(acct);
    LocalPaneRecorder hooks;
    ScriptedAlertAsker asker;
    QList<QVariantMap> sent;
    {
        LocalBackupTab tab(&hooks, DestinationVolumes::Files{acct + "/DrivePermissions.plist", acct + "/DrivePermissionCheck.plist",
                                                             acct + "/DestinationDrive.txt"},
                           files, home);
        tab.pane()->setAsker(&asker);
        tab.pane()->setSender([&](const CoreOperationRequest &r) {
            sent << r.toMap();
            return true;
        });
        BackupContainer container(new QWidget, tab.page());
        container.resize(760, 560);
        container.show();
        container.localChoice()->click();
        EXPECT_TRUE(container.isLocalShown());

        // The drive picked in the menu.
        QComboBox *menu = tab.page()->destinationMenu();
        ASSERT_EQ(menu->count(), 2);
        const int index = menu->findData(drive);
        ASSERT_GE(index, 0);
        menu->setCurrentIndex(index);
        emit menu->activated(index);
        EXPECT_EQ(tab.volumes()->chosenMountPoint(), drive);
        EXPECT_TRUE(QFile::exists(acct + "/DrivePermissionCheck.plist"));
        // The choice asks the daemon for the drive's usage; its answer
        // shows under the menu.
        EXPECT_EQ(hooks.types(), QStringList{"LocalDriveUsedSpace"});
        tab.usedSpace()->setUsageFile([&] { return acct + "/LocalDriveUsedSpace.plist"; });
        root.writeFile(QStringLiteral("/acct/LocalDriveUsedSpace.plist"), "123456789");
        tab.pane()->localDriveUsedSpaceAnswered(
            *LocalDriveUsedSpaceMessage::fromData(QVariantMap{{"solvaneUserName", hooks.userName()}, {"Status", "Success"}}));
        EXPECT_TRUE(tab.page()->usedSpaceLine()->isVisible());
        EXPECT_EQ(tab.page()->usedSpaceLine()->text(), LocalUsedSpace::textFor(123456789));
        EXPECT_TRUE(tab.page()->destinationButton()->isEnabled());
        // A question nobody answers (a job's end asks again): the busy bar
        // stops after the wait and the line says the figure was not
        // measured, never turning on for good.
        {
            Timing::FakeClock clock;
            Timing::setClock(&clock);
            auto *busy = tab.page()->findChild<QProgressBar *>(QStringLiteral("localSpaceBusy"));
            ASSERT_TRUE(busy);
            ASSERT_TRUE(tab.usedSpace()->refresh());
            EXPECT_TRUE(busy->isVisible());
            clock.advance(LocalUsedSpace::kAnswerWaitMs - 1000);
            EXPECT_TRUE(busy->isVisible());
            clock.advance(2000);
            EXPECT_FALSE(busy->isVisible());
            EXPECT_EQ(tab.page()->usedSpaceLine()->text(), LocalUsedSpace::unansweredText());
            // An answer that does come puts the figure back.
            ASSERT_TRUE(tab.usedSpace()->refresh());
            tab.pane()->localDriveUsedSpaceAnswered(
            *LocalDriveUsedSpaceMessage::fromData(QVariantMap{{"solvaneUserName", hooks.userName()}, {"Status", "Success"}}));
            EXPECT_FALSE(busy->isVisible());
            EXPECT_EQ(tab.page()->usedSpaceLine()->text(), LocalUsedSpace::textFor(123456789));
            clock.advance(LocalUsedSpace::kAnswerWaitMs * 2);
            EXPECT_EQ(tab.page()->usedSpaceLine()->text(), LocalUsedSpace::textFor(123456789));
            Timing::setClock(nullptr);
        }
        hooks.sent.clear();

        // Two folders ticked in the selection window and saved; the
        // button reads as the set it edits.
        EXPECT_EQ(tab.page()->changeButton()->text(), "Change...");
        tab.page()->changeButton()->click();
        LocalSelectionDialog *window = tab.selectionDialog();
        ASSERT_TRUE(window->isVisible());
        EXPECT_EQ(window->windowModality(), Qt::WindowModal) << "the main window waits for the choice";
        QTreeView *tree = window->tree();
        EXPECT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount(tree->rootIndex()) == 2; }, 5000));
        {
            // Only a press on the tick box ticks (it reaches 21 points into
            // the row), and a header double click keeps the widths.
            const auto *files = static_cast<const QFileSystemModel *>(tree->model());
            const QModelIndex row = files->index(docs);
            const QRect at = tree->visualRect(row);
            for (const auto &[dx, after] : {std::pair{60, Qt::Unchecked}, {22, Qt::Unchecked}, {21, Qt::Checked}}) {
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(at.x() + dx, at.center().y()));
                EXPECT_EQ(row.data(Qt::CheckStateRole).toInt(), after) << "at +" << dx;
            }
            QHeaderView *header = tree->header();
            const int width = header->sectionSize(1);
            QTest::mouseDClick(header->viewport(), Qt::LeftButton, {},
                               QPoint(header->sectionViewportPosition(1) + width - 1, header->height() / 2));
            EXPECT_EQ(header->sectionSize(1), width);
        }
        window->setChecked(docs, true);
        window->setChecked(photos, true);
        shot(window, "local-selection-window");
        window->saveButton()->click();
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(files.readList(), (QStringList{docs, photos}));
        EXPECT_EQ(hooks.types(), QStringList{"BackupSetChanged"});
        // The daemon sizes one of them.
        PropertyList::writeFile(files.sizes, QVariantMap{{docs, "123456"}, {photos, "--"}});
        tab.set()->refresh();
        tab.page()->refreshSet();
        EXPECT_EQ(tab.page()->setTable()->rowCount(), 2);
        EXPECT_EQ(tab.page()->changeButton()->text(), "Change...");
        // Unlocked, the tooltip tells what the button is for, rows or none.
        EXPECT_EQ(tab.page()->changeButton()->toolTip(), "Add / edit files for your backup");

        tab.page()->backupNowButton()->click();
        ASSERT_EQ(sent.size(), 1);
        tab.pane()->didReceiveOperationProgress(progressRecord(progress(0, {})));
        tab.pane()->didReceiveOperationProgress(progressRecord(progress(2, {})));
        // The round progress waits for a percentage above 0.
        tab.pane()->didReceiveOperationProgress(progressRecord(progress(1, {{"progressData", QJsonObject{
            {"percentage", "0"}, {"elapsedtime", "00:00:01"}}}})));
        EXPECT_FALSE(tab.page()->circularProgress()->isVisible());
        tab.pane()->didReceiveOperationProgress(progressRecord(progress(1, {{"progressData", QJsonObject{
            {"percentage", "42"}, {"filename", docs + "/report.txt"}, {"filesize", "12 KB"}, {"tansferMode", "New"},
            {"totalFileCount", "3"}, {"elapsedtime", "00:00:04"}, {"estimatedTime", "00:00:06"}}}})));
        EXPECT_TRUE(tab.page()->progressBox()->isVisible());
        EXPECT_FALSE(tab.page()->backupNowButton()->isEnabled());
        EXPECT_TRUE(tab.page()->circularProgress()->isVisible());
        EXPECT_EQ(tab.page()->circularValue(), 42);
        tab.page()->circularProgress()->click();
        EXPECT_TRUE(tab.pane()->isCustomBtnTap());
        EXPECT_TRUE(tab.page()->progressBox()->isVisible());
        shot(&container, "local-backup-mid-run");

        // The other drive pulled: it leaves the menu; the chosen one stays
        // (and is not measured again).
        hooks.sent.clear();
        tab.volumes()->volumeUnmounted(other);
        EXPECT_EQ(menu->count(), 1);
        EXPECT_TRUE(hooks.sent.isEmpty());

        hooks.sent.clear();
        // The run's end measures the drive at once, with no time passing:
        // the clock is the test's from here.
        Timing::FakeClock clock;
        Timing::setClock(&clock);
        const QString locked = docs + "/locked.txt";
        tab.pane()->didReceiveOperationProgress(progressRecord(progress(6, {{"completionStatus", 0}, {"shouldShowDisplaySummary", true},
            {"statsData", QJsonObject{{"startTime", "12-27-2026 13:00:00"}, {"endTime", "12-27-2026 13:00:10"},
                                      {"fileCountConsideredForEngine", "4"}, {"fileCountSyncForEngine", "0"},
                                      {"fileCountSuccessForEngine", "3"}, {"totalBackedUpFileSizeForEngine", "123456"},
                                      {"fileCountFailureForEngine", "1"}, {"problemFileCount", "1"},
                                      {"problemFiles", QJsonArray{locked + " (Permission denied)"}},
                                      {"errorString", "Reason: 1 of 4 files could not be backed up."}}}})));
        EXPECT_FALSE(tab.page()->progressBox()->isVisible());
        EXPECT_FALSE(tab.page()->circularProgress()->isVisible());
        EXPECT_EQ(hooks.types(), QStringList{"LocalDriveUsedSpace"}) << "the drive was not measured at the run's end";
        EXPECT_TRUE(tab.page()->findChild<QWidget *>("localSpaceBusy")->isVisible());
        ASSERT_TRUE(tab.page()->summaryPanel()->isVisible());
        // The failed file is named with its reason, after the counts.
        const QString summary = tab.page()->summaryText()->toPlainText();
        EXPECT_TRUE(summary.startsWith("Start Time: 12-27-2026 13:00:00 \n")) << qPrintable(summary);
        EXPECT_TRUE(summary.contains("\n\n1 file could not be backed up.\n" + locked + " (Permission denied)")) << qPrintable(summary);
        EXPECT_TRUE(summary.contains("Files already present in your device: 0"));
        EXPECT_TRUE(summary.contains("Files failed to backup: 1"));
        shot(tab.page()->summaryPanel(), "local-backup-summary");
        // "View Log" asks the monitor for the logs and closes the summary.
        auto *viewLog = tab.page()->summaryPanel()->findChild<QPushButton *>(QStringLiteral("ViewLogButton"));
        ASSERT_TRUE(viewLog);
        viewLog->click();
        EXPECT_EQ(hooks.logsAsked, 1);
        EXPECT_FALSE(tab.page()->summaryPanel()->isVisible());

        // The chosen drive pulled: marked in the menu, offered again later.
        tab.volumes()->volumeUnmounted(drive);
        EXPECT_EQ(menu->currentText(), QStringLiteral("Backup Drive (ejected)"));
        tab.volumes()->volumeMounted(drive);
        EXPECT_EQ(menu->currentText(), QStringLiteral("Backup Drive"));
        // The indicator turns until the answer.
        tab.pane()->localDriveUsedSpaceAnswered(
            *LocalDriveUsedSpaceMessage::fromData(QVariantMap{{"solvaneUserName", hooks.userName()}, {"Status", "Unchanged"}}));
        EXPECT_FALSE(tab.page()->findChild<QWidget *>("localSpaceBusy")->isVisible());
        Timing::setClock(nullptr);
        shot(&container, "local-backup-idle");
    }
    Volumes::setSources({});
}

// The administrator lock, read from the account's lock file each time the
// pane is shown: only "LocalBackupSet" YES locks the set.
TEST(LocalPage, TheAdministratorLockHoldsTheChangeButtonAndSilencesAnEmptySet)
{
    TestRoot root;
    const QString home = root.makeDir(QStringLiteral("/home/alice"));
    Volumes::setSources({root.writeFile(QStringLiteral("/fixture/mountinfo"), "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"), QString()});
    const QString acct = root.makeDir(QStringLiteral("/acct"));
    const LocalSetFiles files = setFilesIn(acct);
    const QString lockFile = acct + "/lockDetails.plist";
    LocalPaneRecorder hooks;
    ScriptedAlertAsker asker;
    {
        LocalBackupTab tab(&hooks, DestinationVolumes::Files{}, files, home);
        tab.setLockFile([&] { return lockFile; });
        tab.pane()->setAsker(&asker);
        struct Case {
            const char *name;
            std::optional<QVariantMap> lock;
            bool locked;
        };
        const Case cases[] = {{"no lock file", std::nullopt, false},
                              {"other locks only", QVariantMap{{"BackupSet", true}}, false},
                              {"set unlocked", QVariantMap{{"LocalBackupSet", false}}, false},
                              {"set locked", QVariantMap{{"LocalBackupSet", true}}, true}};
        for (const Case &c : cases) {
            QFile::remove(lockFile);
            if (c.lock) {
                ASSERT_TRUE(PropertyList::writeFile(lockFile, *c.lock));
            }
            // Read again when the pane comes on screen.
            tab.page()->hide();
            tab.page()->show();
            asker.asked.clear();
            QPushButton *change = tab.page()->changeButton();
            EXPECT_EQ(change->isEnabled(), !c.locked) << c.name;
            // Locked, the padlock alone shows; the button keeps its name.
            EXPECT_EQ(change->text().isEmpty(), c.locked) << c.name;
            EXPECT_FALSE(change->accessibleName().isEmpty()) << c.name;
            EXPECT_EQ(change->icon().isNull(), !c.locked) << c.name;
            EXPECT_EQ(hooks.isLocalSetLocked(), c.locked) << c.name;
            EXPECT_FALSE(tab.pane()->backupNow()) << c.name;
            if (c.locked) {
                EXPECT_TRUE(asker.asked.isEmpty()) << c.name;
                EXPECT_TRUE(change->toolTip().contains("locked by Administrator")) << c.name;
            } else {
                ASSERT_EQ(asker.asked.size(), 1) << c.name;
                EXPECT_EQ(asker.asked.at(0).message, "Please select file(s)/folder(s) for local backup.") << c.name;
            }
        }
        shot(tab.page(), "local-backup-locked");
    }
    Volumes::setSources({});
}

// An account folder with no local set, on a computer with one disk (the
// disk table is put back when it goes).
struct OneDiskAccount {
    OneDiskAccount()
    {
        Volumes::setSources({root.writeFile(QStringLiteral("/fixture/mountinfo"), "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"),
                             QString()});
    }
    ~OneDiskAccount() { Volumes::setSources({}); }
    TestRoot root;
    const QString home = root.makeDir(QStringLiteral("/home/alice"));
    const QString acct = root.makeDir(QStringLiteral("/acct"));
    const LocalSetFiles files = setFilesIn(acct);
    LocalPaneRecorder hooks;
};

// A choice taken back in the selection window, by Cancel or by the close
// button, leaves the account's files as they were: an empty set gets no
// size table from it, a set keeps its list and tables byte for byte.
TEST(LocalPage, ACancelledSelectionWritesNothing)
{
    OneDiskAccount account;
    const QString &acct = account.acct;
    const LocalSetFiles &files = account.files;
    LocalPaneRecorder &hooks = account.hooks;
    const QString docs = account.root.makeDir(QStringLiteral("/home/alice/docs"));
    {
        LocalBackupTab tab(&hooks, DestinationVolumes::Files{}, files, account.home);
        tab.setLockFile([&] { return acct + "/lockDetails.plist"; });
        tab.stopTimer();
        tab.page()->show();
        const auto folder = [&] {
            QMap<QString, QByteArray> contents;
            for (const QFileInfo &f : QDir(acct).entryInfoList(QDir::Files)) {
                QFile file(f.filePath());
                contents.insert(f.fileName(), file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
            }
            return contents;
        };
        struct Case {
            const char *name;
            QStringList set;   // none: no list and no size table at all
            bool byCloseButton;
        };
        const Case cases[] = {{"a set, Cancel", {docs}, false},
                              {"empty set, Cancel", {}, false},
                              {"empty set, close button", {}, true}};
        for (const Case &c : cases) {
            for (const QFileInfo &f : QDir(acct).entryInfoList(QDir::Files))
                QFile::remove(f.filePath());
            if (!c.set.isEmpty()) {
                ASSERT_TRUE(files.saveSelection(c.set, hooks.userName()));
                ASSERT_TRUE(PropertyList::writeFile(files.sizes, QVariantMap{{docs, "2048"}}));
            }
            const QMap<QString, QByteArray> before = folder();
            tab.page()->changeButton()->click();
            LocalSelectionDialog *window = tab.selectionDialog();
            ASSERT_TRUE(window->isVisible()) << c.name;
            window->setChecked(docs, c.set.isEmpty());
            if (c.byCloseButton)
                window->close();
            else
                window->cancelButton()->click();
            EXPECT_FALSE(window->isVisible()) << c.name;
            QCoreApplication::processEvents();
            EXPECT_EQ(folder().keys(), before.keys()) << c.name;
            EXPECT_TRUE(folder() == before) << c.name;
        }
        EXPECT_FALSE(QFile::exists(files.sizes)) << "the last empty set left none";
    }
}

// The set table as the user meets it: each path with its icon, red only
// when the daemon may not read it; header clicks ordering the rows and
// keeping the chosen item chosen; a right click choosing its row only over
// a single other chosen row; Change during a run saying why not.
TEST(LocalPage, TheSetTableSortsMarksAndRefusesChangeDuringARun)
{
    OneDiskAccount account;
    const QString home = account.home;
    const QString docs = account.root.makeDir(QStringLiteral("/home/alice/docs"));
    const QString big = account.root.writeFile(QStringLiteral("/home/alice/big.txt"), "b");
    const QString small = account.root.writeFile(QStringLiteral("/home/alice/Small.txt"), "s");
    const QString unread = account.root.writeFile(QStringLiteral("/home/alice/unread.txt"), "u");
    const QString gone = home + "/gone.txt";
    const LocalSetFiles &files = account.files;
    ASSERT_TRUE(files.saveSelection({docs, big, small, unread, gone}, account.hooks.userName()));
    PropertyList::writeFile(files.sizes, QVariantMap{{docs, "900000"}, {big, "5000"}, {small, "200"},
                                                     {unread, "70"}, {gone, "10"}});
    PropertyList::writeFile(files.statuses, QVariantMap{{unread, QVariantMap{{"fileStatus", false}}}});
    ScriptedAlertAsker asker;
    LocalBackupTab tab(&account.hooks, DestinationVolumes::Files{}, files, home);
    tab.setLockFile([&] { return account.acct + "/lockDetails.plist"; });
    tab.stopTimer();
    tab.actions()->setAsker(&asker);
    tab.pane()->setAsker(&asker);
    tab.page()->resize(700, 420);
    tab.page()->show();
    QTableWidget *table = tab.page()->setTable();
    const auto column = [&](int c) {
        QStringList out;
        for (int i = 0; i < table->rowCount(); ++i)
            out << table->item(i, c)->text();
        return out;
    };
    const auto chosen = [&] { return tab.page()->chosenPaths(); };

    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Filename");
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), "size");
    EXPECT_EQ(table->iconSize(), QSize(16, 16));
    const QColor red(239, 86, 88);
    for (int i = 0; i < table->rowCount(); ++i) {
        const QTableWidgetItem *item = table->item(i, 0);
        EXPECT_FALSE(item->icon().isNull()) << qPrintable(item->text());
        EXPECT_EQ(item->foreground().color() == red, item->text() == unread) << qPrintable(item->text());
    }
    shot(tab.page(), "local-set-icons");

    // Header clicks: by size (folders before files), the other way round,
    // then by name (files before folders, case ignored).
    QHeaderView *header = table->horizontalHeader();
    const auto clickHeader = [&](int section) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 5, header->height() / 2));
    };
    clickHeader(1);
    EXPECT_EQ(column(0), (QStringList{docs, gone, unread, small, big}));
    clickHeader(1);
    EXPECT_EQ(column(0), (QStringList{docs, big, small, gone, unread}));
    // A row chosen: it stays chosen at its new row.
    table->selectRow(int(column(0).indexOf(small)));
    clickHeader(0);
    EXPECT_EQ(column(0), (QStringList{big, gone, small, unread, docs}));
    EXPECT_EQ(chosen(), QStringList{small});
    // Nothing chosen: the sizes are read again before the order.
    table->clearSelection();
    PropertyList::writeFile(files.sizes, QVariantMap{{docs, "900000"}, {big, "5000"}, {small, "200000"},
                                                     {unread, "70"}, {gone, "10"}});
    clickHeader(1);
    EXPECT_EQ(column(0), (QStringList{docs, gone, unread, big, small}));
    EXPECT_EQ(column(1).at(4), "200.00 KB");

    // The right button, pressed on the window as a user does: the menu
    // opens; the clicked row is chosen only over one other chosen row.
    const auto rightClick = [&](int row) {
        const QPoint at = table->viewport()->mapTo(table->window(), table->visualRect(table->model()->index(row, 0)).center());
        QTest::mouseClick(table->window()->windowHandle(), Qt::RightButton, {}, at);
        QMenu *menu = table->findChild<QMenu *>(QStringLiteral("localSetMenu"));
        const bool opened = menu && menu->isVisible();
        if (menu)
            menu->close();
        QCoreApplication::processEvents();
        return opened;
    };
    struct Click {
        const char *name;
        QList<int> before;
        int row;
        QList<int> after;
    };
    const Click clicks[] = {{"nothing chosen", {}, 2, {}},
                            {"one other row chosen", {0}, 2, {2}},
                            {"the row itself chosen", {2}, 2, {2}},
                            {"two rows chosen", {0, 1}, 3, {0, 1}}};
    for (const Click &c : clicks) {
        table->clearSelection();
        for (int row : c.before)
            table->selectionModel()->select(table->model()->index(row, 0),
                                            QItemSelectionModel::Select | QItemSelectionModel::Rows);
        EXPECT_TRUE(rightClick(c.row)) << c.name;
        QList<int> after;
        for (const QModelIndex &index : table->selectionModel()->selectedRows())
            after << index.row();
        std::sort(after.begin(), after.end());
        EXPECT_EQ(after, c.after) << c.name;
    }

    // Change while a local backup runs: the button can be pressed and
    // answers with the alert; the window stays closed.
    tab.pane()->setMBackupRunning(true);
    QPushButton *change = tab.page()->changeButton();
    EXPECT_TRUE(change->isEnabled());
    asker.asked.clear();
    change->click();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.at(0).message, "Local backup is in progress. To modify backupset, please stop current backup "
                                         "operation or wait until it is completed.");
    EXPECT_EQ(asker.asked.at(0).buttons.at(0), "OK");
    EXPECT_FALSE(tab.selectionDialog()->isVisible());
    tab.pane()->setMBackupRunning(false);
    change->click();
    EXPECT_TRUE(tab.selectionDialog()->isVisible());
    EXPECT_EQ(asker.asked.size(), 1);
    tab.selectionDialog()->cancelButton()->click();
}

// The expand button enlarges the online pane: "IsExpanded" "YES" in the
// expand-state file, its other keys kept, a missing file made with it.
TEST(LocalPage, TheExpandButtonRecordsTheOnlinePaneEnlarged)
{
    OneDiskAccount account;
    const QString state = account.acct + "/ExpandCollapse.plist";
    LocalBackupTab tab(&account.hooks, DestinationVolumes::Files{}, account.files, account.home);
    tab.setLockFile([&] { return account.acct + "/lockDetails.plist"; });
    tab.setExpandStateFile([&] { return state; });
    int expanded = 0;
    QObject::connect(&tab, &LocalBackupTab::onlineExpanded, [&] { ++expanded; });
    tab.page()->show();
    struct Case {
        const char *name;
        std::optional<QVariantMap> before;
        QVariantMap after;
    };
    const Case cases[] = {
        {"no file", std::nullopt, {{"IsExpanded", "YES"}}},
        {"network pane expanded", QVariantMap{{"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "NO"}},
         {{"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "YES"}}},
    };
    for (const Case &c : cases) {
        QFile::remove(state);
        if (c.before) {
            ASSERT_TRUE(PropertyList::writeFile(state, *c.before));
        }
        tab.page()->expandButton()->click();
        EXPECT_EQ(PropertyList::readDictionary(state), c.after) << c.name;
    }
    EXPECT_EQ(expanded, 2);
}

} // namespace

// The switch follows a choice changed without a click, as an assistive
// tool's "Toggle" action changes it (toggle() emits toggled, never clicked).
// A sign-out stops the set list's refresh timer; the next sign-in starts
// it again.
TEST(LocalPage, TheSetTimerStopsAtSignOutAndRunsAgainAfterASignIn)
{
    OneDiskAccount account;
    LocalBackupTab tab(&account.hooks, DestinationVolumes::Files{}, account.files, account.home);
    tab.setLockFile([&] { return account.acct + "/lockDetails.plist"; });
    EXPECT_TRUE(tab.isTimerRunning());
    tab.stopTimer();
    EXPECT_FALSE(tab.isTimerRunning());
    tab.accountSignedIn();
    EXPECT_TRUE(tab.isTimerRunning());
}

TEST(LocalPage, TheSwitchFollowsAChoiceToggledWithoutAClick)
{
    BackupContainer container(new QWidget, new QWidget);
    ASSERT_FALSE(container.isLocalShown());
    container.localChoice()->toggle();
    EXPECT_TRUE(container.localChoice()->isChecked());
    EXPECT_TRUE(container.isLocalShown());
    container.onlineChoice()->toggle();
    EXPECT_FALSE(container.isLocalShown());
    // A click on the type already chosen is told too (it takes a saved-changes
    // note away), and changes nothing.
    int clicks = 0, shown = 0;
    QObject::connect(&container, &BackupContainer::typeClicked, [&] { ++clicks; });
    QObject::connect(&container, &BackupContainer::typeShown, [&] { ++shown; });
    container.onlineChoice()->click();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(shown, 0);
    EXPECT_FALSE(container.isLocalShown());
}

TEST(LocalPage, TheSwitchIsHiddenForAccountsWithoutLocalBackup)
{
    auto *online = new QWidget;
    BackupContainer container(online, new QWidget);
    container.resize(600, 400);
    container.show();
    container.showLocal(true);
    // A storage-service account outside a private server keeps the switch
    // and its choice.
    container.loadBackupType(true);
    EXPECT_TRUE(container.isSelectorShown());
    EXPECT_TRUE(container.isLocalShown());
    const int withSwitch = online->height();

    // Any other account sees the online pane alone, with the switch's room.
    container.loadBackupType(false);
    EXPECT_FALSE(container.isSelectorShown());
    EXPECT_FALSE(container.localChoice()->isVisible());
    EXPECT_FALSE(container.isLocalShown());
    EXPECT_TRUE(container.onlineChoice()->isChecked());
    container.layout()->activate();
    EXPECT_GT(online->height(), withSwitch);

    container.resetBackupViewFrame();
    EXPECT_TRUE(container.localChoice()->isVisible());
    container.layout()->activate();
    EXPECT_EQ(online->height(), withSwitch);
}

// The Backup tab's visual help explains the pane in front: the local pane's
// drive, set, Change and Backup Now while it is shown, the online pane's
// controls otherwise; the notes are the overlay's accessible description.
TEST(LocalPage, TheBackupTabsVisualHelpExplainsThePaneInFront)
{
    TestRoot root;
    const QString home = root.makeDir(QStringLiteral("/home/alice"));
    Volumes::setSources({root.writeFile(QStringLiteral("/fixture/mountinfo"), "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"), QString()});
    const QString acct = root.makeDir(QStringLiteral("/acct"));
    const LocalSetFiles files = setFilesIn(acct);
    LocalPaneRecorder hooks;
    {
        LocalBackupTab tab(&hooks, DestinationVolumes::Files{}, files, home);
        auto *online = new QWidget;
        auto *backupNow = new QPushButton(QStringLiteral("Backup Now"), online);
        backupNow->setObjectName(QStringLiteral("mBackupButton"));
        BackupContainer container(online, tab.page());
        container.resize(760, 560);
        container.show();
        VisualHelpOverlay overlay(&container, VisualHelpOverlay::backupNotes() + VisualHelpOverlay::localBackupNotes());
        const auto controls = [&] {
            QStringList names;
            for (const VisualHelpOverlay::Note &n : overlay.shownNotes())
                names << n.control;
            return names;
        };
        EXPECT_EQ(controls(), QStringList({"mBackupButton", "backupTypeLocal"}));

        container.localChoice()->click();
        ASSERT_TRUE(container.isLocalShown());
        EXPECT_EQ(controls(),
                  QStringList({"backupTypeLocal", "localDestinationMenu", "localSetTable", "localChangeButton", "localBackupNow"}));
        overlay.showOverPage();
        EXPECT_TRUE(overlay.accessibleDescription().contains(QLatin1String("Choose the drive to back up to.")));
        EXPECT_FALSE(overlay.accessibleDescription().contains(QLatin1String("Start a backup of your backup set now.")));
        shot(&container, "visual-help-local-pane");
        // No note lies over a button or a chooser it does not explain (the
        // drive chooser above all; the set's list has room for notes), no
        // two notes overlap, and a press on any control reaches the control
        // itself through the help.
        const QList<QRect> boxes = overlay.noteBoxes();
        const QList<VisualHelpOverlay::Note> shown = overlay.shownNotes();
        ASSERT_EQ(boxes.size(), shown.size());
        for (const VisualHelpOverlay::Note &n : shown) {
            auto *w = container.findChild<QWidget *>(n.control);
            const QRect control(w->mapTo(&container, QPoint(0, 0)), w->size());
            for (qsizetype i = 0; i < boxes.size(); ++i)
                if (shown.at(i).control != n.control && control.height() <= 120)
                    EXPECT_FALSE(boxes.at(i).intersects(control))
                        << qPrintable(shown.at(i).control) << " covers " << qPrintable(n.control);
            for (qsizetype i = 0; i < boxes.size(); ++i)
                for (qsizetype j = i + 1; j < boxes.size(); ++j)
                    EXPECT_FALSE(boxes.at(i).intersects(boxes.at(j)));
            QWidget *hit = container.childAt(control.center());
            EXPECT_TRUE(hit == w || w->isAncestorOf(hit)) << qPrintable(n.control) << " is not reached through the help";
        }

        // An account without local backup has no switch to explain.
        container.loadBackupType(false);
        EXPECT_EQ(controls(), QStringList({"mBackupButton"}));
    }
    Volumes::setSources({});
}

// The Backup tab's widgets offscreen: the tree with its tick boxes, the
// progress panel in place of the tree while a backup runs, the summary;
// around the list, the administrator's lock on "Change..." and the ticks,
// "[Know more]", the summary's "View Log", the navigation buttons and
// files dropped on the list.
#include "ProgressRecord.h"
#include "BackupLook.h"
#include "ArchiveCleanupFlow.h"
#include "ArchiveCleanupWindows.h"
#include "BackupPage.h"
#include "BackupGuide.h"

#include <QTableView>
#include "BackupsetListModel.h"
#include "ScriptedAlertAsker.h"
#include "QtPrinters.h"
#include "SelectionTreeModel.h"
#include "TestRoot.h"

#include "interface/ProgressPanel.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "AppHookGoldenFrames.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QHeaderView>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>
#include <QUrl>

#include <gtest/gtest.h>

#ifndef SOLVANE_SCREENSHOT_DIR
#define SOLVANE_SCREENSHOT_DIR "screenshots"
#endif

namespace {
void save(QWidget *w, const QString &name)
{
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(w->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR) + "/" + name)) << qPrintable(name);
}

QJsonObject frame(int type, const QJsonObject &data = {})
{
    return {{"progressType", type}, {"operationType", 0}, {"operationDetailedType", 0}, {"profileName", Paths::currentUserName()},
            {"operationStartType", 0}, {"operationData", data}};
}
} // namespace

// Opening a folder opens the partly ticked folders below it, as they load
// and when they are loaded already; the user's expansions are remembered
// and a collapse forgets those below it; the tree's own are not recorded.
TEST(BackupPageWidgets, PartlyTickedFoldersOpenWithTheirParent)
{
    TestRoot root;
    User::sharedUser()->setUserName("ann@example.com");
    const QString home = Paths::homeFolder(Paths::currentUserName());
    QDir().mkpath(home + "/proj/sub1/deep");
    QDir().mkpath(home + "/proj/sub1/other");
    QDir().mkpath(home + "/proj/sub2");
    // The saved set the page loads when it is shown.
    const QString list = FileSystemController::pathForCode(int(AppFileCode::BackupsetPath));
    QDir().mkpath(QFileInfo(list).path());
    ASSERT_TRUE(PropertyList::writeFile(list, QVariantList{home + "/proj/sub1/deep"}));
    FileSystemController fs;
    fs.setUserName("ann@example.com");
    fs.loaderPauseMs = 0;
    fs.setVolumeNames(TreeVolumeNames("workstation", {}), home);
    BackupViewController pane;
    BackupPage page(&fs, &pane);
    page.resize(820, 560);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    SelectionTreeModel *model = page.model();
    QTreeView *tree = page.treeView();
    const auto waitRows = [&](const QString &p) {
        return QTest::qWaitFor([&] {
            const QModelIndex i = model->indexForPath(p);
            return i.isValid() && model->rowCount(i) > 0;
        }, 30000);
    };
    QString path = fs.volumeNames().startupPath();
    for (const QString &part : home.mid(1).split('/') + QStringList{"proj"}) {
        tree->expand(model->indexForPath(path));
        ASSERT_TRUE(waitRows(path)) << qPrintable(path);
        path += "/" + part;
    }
    const QString proj = path;
    const QString computer = fs.volumeNames().startupPath();
    // The partly ticked way down opens by itself below the rows the user
    // opened (which of the home's parents the tree opened first depends on
    // when their listings end): the project folder and its partly ticked sub-folder,
    // not the sub-folder with nothing ticked.
    ASSERT_TRUE(waitRows(proj + "/sub1"));
    EXPECT_EQ(model->data(model->indexForPath(proj + "/sub1"), Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    EXPECT_TRUE(tree->isExpanded(model->indexForPath(proj)));
    EXPECT_TRUE(tree->isExpanded(model->indexForPath(proj + "/sub1")));
    EXPECT_FALSE(tree->isExpanded(model->indexForPath(proj + "/sub2")));
    EXPECT_TRUE(fs.expandedItems().contains(computer));
    EXPECT_FALSE(fs.expandedItems().contains(proj)) << "the tree's own expansion is not the user's";

    // The user closes the project folder: remembered; below it forgotten.
    tree->collapse(model->indexForPath(proj + "/sub1"));
    tree->collapse(model->indexForPath(proj));
    EXPECT_TRUE(fs.collapsedItems().contains(proj));
    // Opened again (loaded already): its partly ticked row opens at once.
    tree->expand(model->indexForPath(proj));
    EXPECT_TRUE(fs.expandedItems().contains(proj));
    EXPECT_TRUE(tree->isExpanded(model->indexForPath(proj + "/sub1")));
    EXPECT_FALSE(fs.collapsedItems().contains(proj));
    // Closing the computer's row forgets the expansions below it.
    tree->collapse(model->indexForPath(computer));
    EXPECT_TRUE(fs.expandedItems().isEmpty()) << qPrintable(fs.expandedItems().join(","));
}

TEST(BackupPageWidgets, TreeProgressAndSummary)
{
    TestRoot root;
    User::sharedUser()->setUserName("ann@example.com");
    const QString home = Paths::homeFolder(Paths::currentUserName());
    for (const char *f : {"Documents/report", "Pictures/trip", "Music"})
        QDir().mkpath(home + "/" + QLatin1String(f));
    QFile(home + "/Documents/report/q1.txt").open(QIODevice::WriteOnly);

    FileSystemController fs;
    fs.setUserName("ann@example.com");
    fs.loaderPauseMs = 0;
    fs.setVolumeNames(TreeVolumeNames("workstation", {}), home);
    BackupViewController pane;
    BackupPage page(&fs, &pane);
    page.resize(820, 560);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    SelectionTreeModel *model = page.model();
    // Open the tree down to the home folder.
    QString path = fs.volumeNames().startupPath();
    QStringList parts = home.mid(1).split('/');
    for (int i = 0; i <= parts.size(); ++i) {
        const QModelIndex index = model->indexForPath(path);
        ASSERT_TRUE(index.isValid()) << qPrintable(path);
        QSignalSpy done(&fs, &FileSystemController::loadingFinished);
        page.treeView()->expand(index);
        if (model->canFetchMore(index))
            model->fetchMore(index);
        if (model->isLoading(index))
            ASSERT_TRUE(done.wait(10000)) << qPrintable(path);
        if (i < parts.size())
            path += "/" + parts.at(i);
    }
    const QModelIndex docs = model->indexForPath(path + "/Documents");
    ASSERT_TRUE(docs.isValid());
    model->setData(docs, Qt::Checked, Qt::CheckStateRole);
    EXPECT_EQ(model->data(docs, Qt::CheckStateRole).toInt(), Qt::Checked);
    EXPECT_EQ(model->data(model->indexForPath(path), Qt::CheckStateRole).toInt(), Qt::PartiallyChecked);
    // A dropped folder is ticked too.
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(home + "/Music")});
    EXPECT_TRUE(model->dropMimeData(&drop, Qt::CopyAction, -1, -1, QModelIndex()));
    EXPECT_EQ(fs.mController()->getMaskedBackupSet(), (QSet<QString>{home + "/Documents", home + "/Music"}));
    page.treeView()->scrollTo(docs);
    QTest::qWait(50);
    save(&page, "backup-tab-tree.png");

    // A backup under way: the panel replaces the tree.
    pane.setMOtherClient(true);
    pane.didReceiveOperationProgress(progressRecord(frame(0)));
    pane.didReceiveOperationProgress(progressRecord(frame(2)));
    const QJsonObject progress{{"progressData", QJsonObject{{"elapsedtime", "00:00:07"}, {"percentage", "62"},
                                                           {"filename", home + "/Documents/report/q1.txt"},
                                                           {"filesize", "1.20 KB"}, {"tansferMode", "Full"},
                                                           {"transferSpeed", "3.1 MB/s"}, {"estimatedTime", "00:00:04"}}}};
    pane.didReceiveOperationProgress(progressRecord(frame(1, progress)));
    pane.didReceiveOperationProgress(progressRecord(frame(1, progress)));
    QTest::qWait(50);
    EXPECT_TRUE(page.progressPanel()->isVisible());
    EXPECT_FALSE(page.treeView()->isVisible());
    EXPECT_EQ(page.progressPanel()->percentageLabel()->text(), "62 %");
    EXPECT_EQ(page.progressPanel()->bar()->value(), 62);
    EXPECT_TRUE(page.circularProgress()->isVisible());
    EXPECT_FALSE(page.backupNowButton()->isEnabled());
    save(&page, "backup-tab-progress.png");
    // The throttle is changed from the panel while the backup runs: the
    // daemon hears the value the slider was left at.
    QList<QPair<QString, QVariantMap>> sent;
    pane.sendMessage = [&](const ChannelRecord &record) {
        EXPECT_TRUE(appHookFrameIsGolden(clientRecordFrame(record)));
        const QString type = clientRecordType(record);
        const QVariantMap data = clientRecordData(record);
        sent << qMakePair(type, data);
    };
    QSlider *throttle = page.progressPanel()->bandwidthSlider();
    ASSERT_TRUE(throttle->isVisible());
    throttle->setSliderDown(true);
    throttle->setValue(35);
    throttle->setSliderDown(false);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first().first, "BackupRestore");
    EXPECT_EQ(sent.first().second.value("State"), "BandwidthChanged");
    EXPECT_EQ(sent.first().second.value("Bandwidthvalue").toInt(), 35);

    pane.didReceiveOperationProgress(progressRecord(frame(6, {{"completionStatus", 0}, {"shouldShowDisplaySummary", "1"},
                                               {"statsData", QJsonObject{{"startTime", "12-27-2026 10:00:00"},
                                                                         {"endTime", "12-27-2026 10:00:09"},
                                                                         {"fileCountConsideredForEngine", 1},
                                                                         {"fileCountSuccessForEngine", 1},
                                                                         {"totalBackedUpFileSizeForEngine", 1200}}}})));
    QTest::qWait(50);
    EXPECT_TRUE(page.treeView()->isVisible());
    EXPECT_TRUE(page.backupNowButton()->isEnabled());
    ASSERT_TRUE(page.summaryPanel()->isVisible());
    EXPECT_TRUE(page.summaryText()->toPlainText().contains("Files backed up now: 1"));
    save(page.summaryPanel(), "backup-tab-summary.png");
}

namespace {

QString fileAt(AppFileCode code)
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
}

// The online set list's files in the test's root.
BackupsetViewController::Files onlineListFiles()
{
    return BackupsetViewController::Files{fileAt(AppFileCode::BackupsetPath), fileAt(AppFileCode::BackupsetSizePath),
                                          fileAt(AppFileCode::NewOnlineBackupsetSizePath),
                                          fileAt(AppFileCode::DedupBackupsetSize), fileAt(AppFileCode::DedupBackupsetOrder)};
}

class CountingHooks : public BackupPaneHooks {
public:
    QStringList calls;
    void viewLogs() override { calls << "viewLogs"; }
    void displaySchedulerView() override { calls << "scheduler"; }
    void displaySettingView() override { calls << "settings"; }
    bool dedup = false;
    bool isDedupServer() const override { return dedup; }
    void openExcludeSettings() override { calls << "exclusions"; }
    void openBandwidthSettings() override { calls << "bandwidth"; }
    void sendErrorReport() override { calls << "report"; }
    void showEncryptionVerificationFailed() override {}
    void setComputerNameEnabled(bool) override {}
};

TEST(BackupPageControls, LockKnowMoreViewLogNavigationAndDrops)
{
    TestRoot root;
    User::sharedUser()->setUserName("alice");
    const QString home = Paths::homeFolder(Paths::currentUserName());
    for (const char *f : {"/Documents", "/Music"})
        QDir().mkpath(home + QLatin1String(f));

    FileSystemController fs;
    fs.setUserName("alice");
    fs.loaderPauseMs = 0;
    fs.setVolumeNames(TreeVolumeNames("workstation", {}), home);
    fs.isDedupServer = [] { return false; };
    fs.isDedupMode = [] { return false; };
    fs.addDefaultBackupset({home + "/Documents"});
    BackupViewController pane;
    CountingHooks hooks;
    pane.setHooks(&hooks);
    BackupsetViewController list;
    list.isDedupServer = list.isDedupMode = [] { return false; };
    list.files = onlineListFiles;
    BackupsetEditing editing(&fs, &list, [] {});
    editing.isDedupServer = [] { return false; };
    editing.isLocked = [&pane] { return pane.isChangeButtonLocked; };
    ScriptedAlertAsker asker;
    editing.setAsker(&asker);
    BackupPage page(&fs, &pane);
    page.setBackupsetList(&list, &editing);
    page.resize(820, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTRY_COMPARE_WITH_TIMEOUT(list.backupSet().size(), 1, 20000);

    // The buttons' fills: Backup Now in the primary colour while enabled,
    // the pale one while not.
    const auto fillOf = [](QPushButton *b) { return QColor(b->grab().toImage().pixel(6, b->height() / 2)).name(); };
    page.backupNowButton()->setEnabled(true);
    EXPECT_EQ(fillOf(page.backupNowButton()), BackupLook::primaryButton().name());
    page.backupNowButton()->setEnabled(false);
    EXPECT_EQ(fillOf(page.backupNowButton()), BackupLook::changeButtonLocked().name());
    EXPECT_EQ(fillOf(page.findChild<QPushButton *>("schBtn")), BackupLook::primaryButton().name());
    EXPECT_EQ(fillOf(page.changeButton()), BackupLook::changeButton().name());

    // Unlocked.
    EXPECT_TRUE(page.changeButton()->isEnabled());
    EXPECT_EQ(page.changeButton()->text(), "Change...");
    EXPECT_EQ(page.changeButton()->toolTip(), "Add / edit files for your backup");
    EXPECT_FALSE(page.lockImage()->isVisible());

    // Locked: the ticks hold, and the lock shows in place of the title
    // (the button keeps its name for assistive tools).
    pane.setChangeButtonLocked(true);
    EXPECT_FALSE(page.changeButton()->isEnabled());
    EXPECT_EQ(page.changeButton()->text(), "");
    EXPECT_EQ(page.changeButton()->accessibleName(), "Change...");
    EXPECT_EQ(page.changeButton()->toolTip(),
              "This option has been locked by Administrator. Contact your Administrator to unlock it.");
    EXPECT_TRUE(page.lockImage()->isVisible());
    SelectionTreeModel *model = page.model();
    const QModelIndex top = model->index(0, 0);
    ASSERT_TRUE(top.isValid());
    EXPECT_FALSE(model->flags(top) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(model->setData(top, Qt::Checked, Qt::CheckStateRole));
    page.openSelectionWindow();
    EXPECT_FALSE(page.selectionWindow() && page.selectionWindow()->isVisible());
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(home + "/Music")});
    EXPECT_FALSE(model->dropMimeData(&drop, Qt::CopyAction, -1, -1, QModelIndex()));
    save(&page, "backup-tab-locked.png");

    // A drop on the list is taken; while locked it adds nothing.
    BackupsetListModel *listModel = page.listModel();
    ASSERT_TRUE(listModel->canDropMimeData(&drop, Qt::CopyAction, -1, -1, QModelIndex()));
    EXPECT_TRUE(listModel->dropMimeData(&drop, Qt::CopyAction, -1, -1, QModelIndex()));
    EXPECT_EQ(FileSystemController::readList(fileAt(AppFileCode::BackupsetPath)), QStringList{home + "/Documents"});
    pane.setChangeButtonLocked(false);
    EXPECT_EQ(page.changeButton()->text(), "Change...");
    EXPECT_TRUE(page.changeButton()->isEnabled());
    // Unlocked, the ticks are the user's again (the computer's own row is
    // not offered whatever the lock: the daemon backs up the home only).
    EXPECT_FALSE(model->isReadOnly && model->isReadOnly());
    EXPECT_TRUE(listModel->dropMimeData(&drop, Qt::CopyAction, -1, -1, QModelIndex()));
    QStringList saved = FileSystemController::readList(fileAt(AppFileCode::BackupsetPath));
    saved.sort();
    EXPECT_EQ(saved, (QStringList{home + "/Documents", home + "/Music"}));
    EXPECT_EQ(list.backupSet().size(), 2);
    QMimeData text;
    text.setText("not a file");
    EXPECT_FALSE(listModel->canDropMimeData(&text, Qt::CopyAction, -1, -1, QModelIndex()));

    // A deduplicating account's backup runs: a drop on the tree asks, as
    // one on the list does, whether to restart with the larger set; "No"
    // adds nothing.
    QDir().mkpath(home + "/Pictures");
    editing.isDedupServer = [] { return true; };
    editing.enumerationOn = [] { return true; };
    editing.isBackupRunning = [] { return true; };
    asker.asked.clear();
    asker.answers = {0};
    QMimeData pictures;
    pictures.setUrls({QUrl::fromLocalFile(home + "/Pictures")});
    model->dropMimeData(&pictures, Qt::CopyAction, -1, -1, QModelIndex());
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, BackupsetEditing::removalRestartQuestion());
    saved = FileSystemController::readList(fileAt(AppFileCode::BackupsetPath));
    saved.sort();
    EXPECT_EQ(saved, (QStringList{home + "/Documents", home + "/Music"}));

    // The shell turns the tab's controls off (no account signed in): they
    // stay off through the pane's refreshes; on again, the lock set
    // meanwhile still holds "Change...".
    ASSERT_TRUE(page.backupNowButton()->isEnabled());
    page.setControlsStatus(false);
    pane.setChangeButtonLocked(true);
    for (QWidget *control : QList<QWidget *>{page.backupNowButton(), page.treeView(),
                                             static_cast<QWidget *>(page.backupsetTable()),
                                             page.archiveCleanupButton()})
        if (control)
            EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    page.setControlsStatus(true);
    EXPECT_TRUE(page.backupNowButton()->isEnabled());
    EXPECT_TRUE(page.treeView()->isEnabled());
    EXPECT_TRUE(page.backupsetTable()->isEnabled());
    EXPECT_FALSE(page.changeButton()->isEnabled());
    pane.setChangeButtonLocked(false);

    // The first-use guide: a bubble at each of the three buttons, drawn
    // inside the page, and clicks go through it.
    page.displayGuide(true);
    ASSERT_TRUE(page.guide() && page.guide()->isVisible());
    EXPECT_EQ(page.guide()->geometry(), page.rect());
    const QList<QRect> bubbles = static_cast<GuideOverlay *>(page.guide())->bubbles();
    EXPECT_EQ(bubbles.size(), 3);
    // Inside the page, and covering no button and no other bubble.
    for (const QRect &bubble : bubbles) {
        EXPECT_TRUE(page.rect().contains(bubble)) << bubble.x() << "," << bubble.y();
        for (QPushButton *button : page.findChildren<QPushButton *>())
            if (button->isVisible())
                EXPECT_FALSE(QRect(button->mapTo(&page, QPoint(0, 0)), button->size()).intersects(bubble))
                    << button->text().toStdString();
        EXPECT_EQ(std::count_if(bubbles.begin(), bubbles.end(), [&](const QRect &o) { return o.intersects(bubble); }), 1);
        for (QHeaderView *header : page.findChildren<QHeaderView *>())
            if (header->isVisible())
                EXPECT_FALSE(QRect(header->mapTo(&page, QPoint(0, 0)), header->size()).intersects(bubble));
    }
    // The tab's buttons are drawn in their own weights: "Archive Cleanup"
    // bold, "Backup Now" plain.
    if (page.archiveCleanupButton())
        EXPECT_TRUE(page.archiveCleanupButton()->font().bold());
    EXPECT_FALSE(page.findChild<QPushButton *>("mBackupButton")->font().bold());
    save(&page, "backup-tab-guide.png");
    QTest::mouseClick(page.findChild<QPushButton *>("schBtn"), Qt::LeftButton);
    EXPECT_EQ(hooks.calls, QStringList{"scheduler"});
    hooks.calls.clear();
    page.displayGuide(false);
    EXPECT_FALSE(page.guide()->isVisible());

    // "[Know more]".
    QTest::mouseClick(page.knowMoreButton(), Qt::LeftButton);
    ASSERT_TRUE(page.knowMorePanel());
    EXPECT_TRUE(page.knowMorePanel()->isVisible());
    save(page.knowMorePanel(), "backup-tab-know-more.png");
    page.knowMorePanel()->accept();

    // The navigation buttons.
    QTest::mouseClick(page.findChild<QPushButton *>("schBtn"), Qt::LeftButton);
    QTest::mouseClick(page.findChild<QPushButton *>("backupSettingsButton"), Qt::LeftButton);
    EXPECT_EQ(hooks.calls, (QStringList{"scheduler", "settings"}));
    // The exclusion and bandwidth settings and the error report; a
    // deduplicating account has neither settings button, and the pane
    // opens neither.
    ASSERT_TRUE(page.exclusionsButton()->isVisible());
    ASSERT_TRUE(page.bandwidthButton()->isVisible());
    QTest::mouseClick(page.exclusionsButton(), Qt::LeftButton);
    QTest::mouseClick(page.bandwidthButton(), Qt::LeftButton);
    QTest::mouseClick(page.sendReportButton(), Qt::LeftButton);
    EXPECT_EQ(hooks.calls.mid(2), (QStringList{"exclusions", "bandwidth", "report"}));
    save(&page, "backup-tab-settings-links.png");
    hooks.calls.clear();
    hooks.dedup = true;
    fs.isDedupServer = [] { return true; };
    pane.setChangeButtonLocked(true);
    pane.setChangeButtonLocked(false);   // the page looks again
    EXPECT_FALSE(page.exclusionsButton()->isVisible());
    EXPECT_FALSE(page.bandwidthButton()->isVisible());
    EXPECT_TRUE(page.sendReportButton()->isVisible());
    pane.openExcludeSettings();
    pane.openBandwidthTrottle();
    EXPECT_TRUE(hooks.calls.isEmpty());
    hooks.dedup = false;
    fs.isDedupServer = [] { return false; };

    // The summary's "View Log" asks for the logs and closes the summary.
    pane.setMOtherClient(false);
    pane.displayBackupSummary(*RunOutcome::fromOlderEnd("Success", QVariantMap{{"StartTime", "12-29-2026 05:00:00"}}), QString());
    QTRY_VERIFY_WITH_TIMEOUT(page.summaryPanel()->isVisible(), 10000);
    auto *viewLog = page.summaryPanel()->findChild<QPushButton *>("ViewLogButton");
    ASSERT_TRUE(viewLog);
    save(page.summaryPanel(), "backup-tab-summary-view-log.png");
    QTest::mouseClick(viewLog, Qt::LeftButton);
    EXPECT_EQ(hooks.calls.last(), "viewLogs");
    EXPECT_FALSE(page.summaryPanel()->isVisible());
    EXPECT_FALSE(pane.summaryVisible());
}

// The list's menu cleans up the selected rows on their own: the selective
// panel opens for them; a deduplicating account's running backup, or no
// selection, leaves the entry disabled.
TEST(BackupPageControls, TheListsMenuCleansUpTheSelectedRows)
{
    TestRoot root;
    User::sharedUser()->setUserName("alice");
    const QString home = Paths::homeFolder(Paths::currentUserName());
    QDir().mkpath(home + "/Documents");
    FileSystemController fs;
    fs.setUserName("alice");
    fs.loaderPauseMs = 0;
    fs.setVolumeNames(TreeVolumeNames("workstation", {}), home);
    fs.isDedupServer = fs.isDedupMode = [] { return false; };
    fs.addDefaultBackupset({home + "/Documents"});
    BackupViewController pane;
    bool dedup = false;
    BackupsetViewController list;
    list.isDedupServer = list.isDedupMode = [&dedup] { return dedup; };
    list.files = onlineListFiles;
    BackupsetEditing editing(&fs, &list, [] {});
    editing.isDedupServer = [] { return false; };
    ArchiveCleanupFlow cleanup;
    BackupPage page(&fs, &pane, nullptr, &cleanup);
    page.setBackupsetList(&list, &editing);
    page.resize(820, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTRY_COMPARE_WITH_TIMEOUT(list.backupSet().size(), 1, 20000);

    QTableView *table = page.backupsetTable();
    const auto entry = [&]() -> QAction * {
        emit table->customContextMenuRequested(table->visualRect(table->model()->index(0, 0)).center());
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("backupsetMenu") && w->isVisible())
                for (QAction *a : static_cast<QMenu *>(w)->actions())
                    if (a->text() == QStringLiteral("Selective Cleanup\u2026"))
                        return a;
        return nullptr;
    };
    const auto closeMenus = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("backupsetMenu"))
                w->close();
    };
    QAction *action = entry();
    ASSERT_TRUE(action);
    EXPECT_FALSE(action->isEnabled()) << "no row selected";
    closeMenus();
    table->selectRow(0);
    dedup = true;
    pane.setMBackupRunning(true);
    action = entry();
    ASSERT_TRUE(action);
    EXPECT_FALSE(action->isEnabled()) << "a deduplicating account's backup runs";
    closeMenus();
    pane.setMBackupRunning(false);
    action = entry();
    ASSERT_TRUE(action && action->isEnabled());
    action->trigger();
    closeMenus();
    ASSERT_TRUE(page.archiveCleanupWindows());
    EXPECT_TRUE(page.archiveCleanupWindows()->selectivePanel()->isVisible());
    page.archiveCleanupWindows()->selectivePanel()->reject();
}

// The computer's folder name typed on the line: an unsafe name and a file
// that cannot be written each get their own reason.
TEST(BackupPageControls, TheComputerFolderEditSaysWhyANameWasNotStored)
{
    TestRoot root;
    User::sharedUser()->setUserName("alice");
    const QString file = fileAt(AppFileCode::MultiplePCStateFilePath);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    ASSERT_TRUE(PropertyList::writeFile(file, QVariantMap{{"alice", QVariantMap{{"MultipleMacFolderName", "desk"}}}}));
    FileSystemController fs;
    fs.setUserName("alice");
    BackupViewController pane;
    BackupPage page(&fs, &pane);
    page.resize(820, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ScriptedAlertAsker asker;
    AlertAsker::install(&asker);
    auto *edit = page.findChild<QPushButton *>("backupLocationButton");
    auto *field = page.findChild<QLineEdit *>("mBackupLocationTextField");
    ASSERT_TRUE(edit && field);
    ASSERT_TRUE(edit->isEnabled());
    // While editing, the sentence stands around the field, and goes with it.
    auto *before = page.findChild<QLabel *>("backuplocationLabel1");
    auto *after = page.findChild<QLabel *>("backuplocationLabel2");
    ASSERT_TRUE(before && after);
    EXPECT_FALSE(before->isVisible() || after->isVisible());
    QTest::mouseClick(edit, Qt::LeftButton);
    EXPECT_TRUE(field->isVisible() && before->isVisible() && after->isVisible());
    EXPECT_EQ(before->text() + "|" + after->text(), "Application is configured to backup to| folder");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(field->isVisible() || before->isVisible() || after->isVisible());
    const auto type = [&](const QString &name) {
        QTest::mouseClick(edit, Qt::LeftButton);
        field->setText(name);
        QTest::keyClick(field, Qt::Key_Return);
    };
    type("a/b");
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked[0].message.startsWith("\"a/b\" cannot be used")) << asker.asked[0].message.toStdString();
    // A folder where the file goes: the name is fine, the file is not.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file));
    type("laptop");
    ASSERT_EQ(asker.asked.size(), 2);
    EXPECT_TRUE(asker.asked[1].message.startsWith("The computer's folder name could not be saved to " + file))
        << asker.asked[1].message.toStdString();
    AlertAsker::install(nullptr);
}

// A disconnected account's line goes at the next tick, with its button and
// field; it comes back once the account is connected again.
TEST(BackupPageControls, TheComputerFolderLineGoesWhileDisconnected)
{
    TestRoot root;
    User::sharedUser()->setUserName("alice");
    const QString file = fileAt(AppFileCode::MultiplePCStateFilePath);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    ASSERT_TRUE(PropertyList::writeFile(file, QVariantMap{{"alice", QVariantMap{{"MultipleMacFolderName", "desk"}}}}));
    struct Hooks : BackupPaneHooks {
        bool disconnected = false;
        bool isDisconnected() const override { return disconnected; }
        void sendErrorReport() override {}
        void setComputerNameEnabled(bool) override {}
        void showEncryptionVerificationFailed() override {}
    } hooks;
    FileSystemController fs;
    fs.setUserName("alice");
    BackupViewController pane;
    pane.setHooks(&hooks);
    BackupPage page(&fs, &pane);
    page.resize(820, 600);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto *line = page.findChild<QLabel *>("mOpLabel");
    auto *edit = page.findChild<QPushButton *>("backupLocationButton");
    ASSERT_TRUE(line && edit);
    QTRY_VERIFY_WITH_TIMEOUT(line->isVisible() && edit->isVisible(), 20000);
    hooks.disconnected = true;
    QTRY_VERIFY_WITH_TIMEOUT(!line->isVisible() && !edit->isVisible(), 20000);
    EXPECT_FALSE(edit->isEnabled());
    hooks.disconnected = false;
    QTRY_VERIFY_WITH_TIMEOUT(line->isVisible() && edit->isEnabled(), 20000);
}

} // namespace

// The network-drive tree of a deduplicating account on a fixture of
// mounts (one share, one local stick): the root lists the share alone, its
// save writes list 21, table 81 and flag 88 and the expand-state key
// without touching "IsExpanded", a path of an unmounted share is kept, and
// the window's Save and refusal.
#include "NetworkDriveSeparation.h"
#include "BackupPage.h"
#include "BackupGuide.h"
#include "interface/ProgressPanel.h"
#include "BackupsetViewController.h"
#include "SelectionTreeModel.h"
#include "FileSystemController.h"
#include "NetworkDriveEditing.h"
#include "NetworkDriveSetList.h"
#include "QtPrinters.h"
#include "ScriptedAlertAsker.h"
#include "TestRoot.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"
#include "AppHookGoldenFrames.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QSignalSpy>
#include <QTest>
#include <QApplication>
#include <QLayout>
#include <QMimeData>
#include <QPainterPath>
#include <QDropEvent>
#include <QUrl>
#include <QTreeView>

#include <gtest/gtest.h>

#ifndef SOLVANE_SCREENSHOT_DIR
#define SOLVANE_SCREENSHOT_DIR "screenshots"
#endif

namespace {

QString fileAt(AppFileCode code)
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
}

class NetworkDriveTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        User::sharedUser()->setUserName(QStringLiteral("alice"));
        home = Paths::homeFolder(Paths::currentUserName());
        share = root.makeDir("/mnt/share");
        stick = root.makeDir("/media/alice/stick");
        QDir().mkpath(share + "/a");
        QDir().mkpath(share + "/b");
        root.writeFile("/mnt/share/f.txt", "12345");
        QDir().mkpath(home + "/docs");
        for (FileSystemController *t : {&net, &online}) {
            t->setUserName("alice");
            t->loaderPauseMs = 0;
            t->retryDelayMs = 0;
            t->setVolumeNames(TreeVolumeNames("host", {share, stick}), home);
            t->isDedupServer = [] { return true; };
            t->isDedupMode = [] { return true; };
            t->isNetworkDrive = [this](const QString &p) { return p == share || p.startsWith(share + "/"); };
            t->volumeUsedSpace = [](const QString &) { return QStringLiteral("0"); };
            t->sendExcludeChanged = [this](const ExcludeChangedMessage &) { ++excludeChanged; };
        }
        net.setNetworkOnly(true);
        list.isDedupServer = list.isDedupMode = [] { return true; };
        list.files = [] {
            return BackupsetViewController::Files{fileAt(AppFileCode::BackupsetPath), fileAt(AppFileCode::BackupsetSizePath),
                                                  fileAt(AppFileCode::NewOnlineBackupsetSizePath),
                                                  fileAt(AppFileCode::DedupBackupsetSize),
                                                  fileAt(AppFileCode::DedupBackupsetOrder)};
        };
    }
    QStringList topRows()
    {
        TreeViewNode *top = net.mController()->mRootItem();
        net.fetchchildrenForItem(top);
        QStringList out;
        for (const TreeNodePtr &c : top->childList())
            out << c->fullPath();
        return out;
    }

    TestRoot root;
    QString home, share, stick;
    int excludeChanged = 0;
    FileSystemController net, online;
    BackupsetViewController list;
};

TEST_F(NetworkDriveTree, TheRootListsTheShareAloneAndTheSaveWritesItsFiles)
{
    EXPECT_EQ(topRows(), QStringList{net.volumeNames().toDisplay(share)});
    const QString expand = fileAt(AppFileCode::ExpendCollapse);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(expand).path()));
    ASSERT_TRUE(PropertyList::writeFile(expand, QVariantMap{{"IsExpanded", "NO"}}));

    net.addPathForBackup(share + "/a");
    net.addPathForBackup(share + "/b");
    net.addPathForBackup(share + "/f.txt");
    EXPECT_EQ(FileSystemController::readList(fileAt(AppFileCode::networkDriveBackupSetPath)),
              (QStringList{share + "/a", share + "/b", share + "/f.txt"}));
    EXPECT_EQ(PropertyList::readDictionary(fileAt(AppFileCode::networkDriveSizePath)),
              (QVariantMap{{share + "/a", "--"}, {share + "/b", "--"}, {share + "/f.txt", "5"}}));
    QFile flag(fileAt(AppFileCode::BackupsetSizeFlagPath));
    ASSERT_TRUE(flag.open(QIODevice::ReadOnly));
    EXPECT_TRUE(flag.readAll().contains("alice"));
    EXPECT_EQ(PropertyList::readDictionary(expand),
              (QVariantMap{{"IsExpanded", "NO"}, {"IsMappedDriveSelectedForBackup", "YES"}}));
    EXPECT_TRUE(FileSystemController::readList(fileAt(AppFileCode::BackupsetPath)).isEmpty())
        << "the online list is not this tree's";

    // A path of a share not mounted now stays in list 21.
    const QString gone = root.file("/mnt/other/x");
    ASSERT_TRUE(PropertyList::writeFile(fileAt(AppFileCode::networkDriveBackupSetPath), QVariantList{share + "/a", gone}));
    net.reloadSavedSelection();
    net.saveDataToDisk();
    EXPECT_TRUE(FileSystemController::readList(fileAt(AppFileCode::networkDriveBackupSetPath)).contains(gone));

    // Its exclusions tell the daemon nothing.
    TreeViewNode *top = net.mController()->mRootItem();
    ASSERT_FALSE(top->childList().isEmpty());
    TreeViewNode *shareNode = top->childList().first().get();
    QSignalSpy done(&net, &FileSystemController::loadingFinished);
    net.fetchchildrenForItem(shareNode);
    ASSERT_TRUE(done.wait(10000));
    ASSERT_TRUE(net.excludefilePath(shareNode->fullPath() + "/b"));
    EXPECT_EQ(excludeChanged, 0);

    // Emptied: list 21 and table 81 empty, the key "NO".
    net.mController()->removeNodesWithPathArray({share + "/a", gone});
    net.saveEmptyDataToDisk();
    EXPECT_TRUE(FileSystemController::readList(fileAt(AppFileCode::networkDriveBackupSetPath)).isEmpty());
    EXPECT_TRUE(PropertyList::readDictionary(fileAt(AppFileCode::networkDriveSizePath)).isEmpty());
}

TEST_F(NetworkDriveTree, TheWindowSavesOrRefusesWhileANetworkBackupRuns)
{
    bool running = true;
    QStringList sent;
    ScriptedAlertAsker asker;
    NetworkDriveEditing editing(&net, &online, &list);
    editing.isDedupServer = [] { return true; };
    editing.isNetworkDriveBackupRunning = [&] { return running; };
    editing.sendMessage = [&](const ChannelRecord &record) {
        EXPECT_TRUE(appHookFrameIsGolden(clientRecordFrame(record)));
        const QString type = clientRecordType(record);
        const QVariantMap data = clientRecordData(record);
        sent << type;
    };
    editing.updateDetailsServer = [&](const QString &what) { sent << "RemoteManage " + what; };
    editing.setAsker(&asker);
    EXPECT_FALSE(editing.openWindow());
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, NetworkDriveEditing::refusalText());

    running = false;
    ASSERT_TRUE(editing.openWindow());
    net.addPathForBackup(share + "/a");
    EXPECT_TRUE(FileSystemController::readList(fileAt(AppFileCode::networkDriveBackupSetPath)).isEmpty())
        << "nothing written while the window is open";
    editing.cancel();
    EXPECT_TRUE(FileSystemController::readList(fileAt(AppFileCode::networkDriveBackupSetPath)).isEmpty());
    EXPECT_TRUE(sent.isEmpty());

    ASSERT_TRUE(editing.openWindow());
    net.addPathForBackup(share + "/a");
    ASSERT_TRUE(editing.save());
    EXPECT_EQ(FileSystemController::readList(fileAt(AppFileCode::networkDriveBackupSetPath)), QStringList{share + "/a"});
    EXPECT_TRUE(sent.contains("RemoteManage OnlineBackupSet"));
    EXPECT_FALSE(editing.isWindowOpen());
}

// The page's "Network Drives..." (deduplicating accounts only) opens the
// window over the shares.
TEST_F(NetworkDriveTree, ThePageOpensTheWindowOverTheShares)
{
    BackupViewController pane;
    BackupsetEditing editing(&online, &list, [] {});
    NetworkDriveEditing networkEditing(&net, &online, &list);
    bool dedup = false;
    networkEditing.isDedupServer = [&] { return dedup; };
    BackupPage page(&online, &pane);
    page.setBackupsetList(&list, &editing);
    page.setNetworkDrives(&net, &networkEditing);
    NetworkDriveSetList networkList(&online);
    networkList.isDedupServer = [&] { return dedup; };
    page.setNetworkDriveList(&networkList);
    page.resize(820, 560);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_FALSE(page.networkDrivesButton()->isVisible());
    dedup = true;
    pane.setChangeButtonLocked(true);
    pane.setChangeButtonLocked(false);   // the page looks again
    ASSERT_TRUE(page.networkDrivesButton()->isVisible());
    QTest::mouseClick(page.networkDrivesButton(), Qt::LeftButton);
    ASSERT_TRUE(page.networkWindow()->isVisible());
    auto *view = page.networkWindow()->findChild<QTreeView *>("networkTree");
    ASSERT_TRUE(view);
    QTRY_COMPARE_WITH_TIMEOUT(view->model()->rowCount(), 1, 10000);
    EXPECT_EQ(view->model()->index(0, 0).data().toString(), "share");
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(page.networkWindow()->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR) + "/network-drive-window.png"));
    QTest::mouseClick(page.networkWindow()->findChild<QPushButton *>("cancelButtonNetworkDrive"), Qt::LeftButton);
    EXPECT_FALSE(page.networkWindow()->isVisible());
    EXPECT_FALSE(networkEditing.isWindowOpen());

    // The list below the online set.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fileAt(AppFileCode::networkDriveBackupSetPath)).path()));
    ASSERT_TRUE(PropertyList::writeFile(fileAt(AppFileCode::networkDriveBackupSetPath), QVariantList{share + "/a"}));
    ASSERT_TRUE(PropertyList::writeFile(fileAt(AppFileCode::networkDriveSizePath), QVariantMap{{share + "/a", "3000"}}));
    ASSERT_TRUE(PropertyList::writeFile(fileAt(AppFileCode::ExpendCollapse),
                                        QVariantMap{{"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "NO"}}));
    networkList.updateNetworkDriveSize();
    ASSERT_TRUE(page.networkTable()->isVisible());
    ASSERT_EQ(page.networkTable()->rowCount(), 1);
    EXPECT_EQ(page.networkTable()->item(0, 1)->text(), "3.00 KB");
    EXPECT_EQ(page.networkTotals()->text(), "Total Size: 3.00 KB");
    EXPECT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR) + "/network-drive-list.png"));

    // Delete on the selected row asks as the menu's removal does; the
    // answer takes the row out of the set.
    ScriptedAlertAsker asker;
    asker.answers = {1};
    networkList.setAsker(&asker);
    online.loadDataFromDisk();
    page.networkTable()->selectRow(0);
    QTest::keyClick(page.networkTable(), Qt::Key_Delete);
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, BackupsetEditing::removalQuestion({share + "/a"}));
    EXPECT_FALSE(FileSystemController::readList(fileAt(AppFileCode::networkDriveBackupSetPath)).contains(share + "/a"));

    // Backspace on the online set's chosen row asks about that row's path.
    FileSystemNode docs;
    docs.fullPath = home + "/docs";
    list.setBackupSetArray({docs});
    asker.asked.clear();
    asker.answers = {0};
    editing.setAsker(&asker);
    page.backupsetTable()->selectRow(0);
    QTest::keyClick(page.backupsetTable(), Qt::Key_Backspace);
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, BackupsetEditing::removalQuestion({home + "/docs"}));
}

// The set's items gone from the share, as the tree lists them: a folder
// shows no expand arrow (there is nothing to list below it), and an entry
// of table 81 that says it is a file is drawn as a file.
TEST_F(NetworkDriveTree, ItemsGoneFromTheShareAreNeitherOpenedNorTakenForFolders)
{
    const QString goneFolder = share + "/gone", goneFile = share + "/gone.txt";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fileAt(AppFileCode::networkDriveBackupSetPath)).path()));
    ASSERT_TRUE(PropertyList::writeFile(fileAt(AppFileCode::networkDriveBackupSetPath),
                                        QVariantList{share + "/a", goneFolder, goneFile}));
    ASSERT_TRUE(PropertyList::writeFile(fileAt(AppFileCode::networkDriveSizePath),
                                        QVariantMap{{share + "/a", "--"}, {goneFolder, "700"},
                                                    {goneFile, QVariantMap{{"IsFile", "1"}}}}));
    net.loadDataFromDisk();
    SelectionTreeModel model(&net);
    model.fetchMore(QModelIndex());
    const QModelIndex top = model.indexForPath(net.volumeNames().toDisplay(share));
    ASSERT_TRUE(top.isValid());
    EXPECT_TRUE(model.hasChildren(top)) << "a mounted share opens";
    QSignalSpy done(&net, &FileSystemController::loadingFinished);
    model.fetchMore(top);
    ASSERT_TRUE(done.wait(10000));
    const QModelIndex present = model.indexForPath(net.volumeNames().toDisplay(share + "/a"));
    const QModelIndex folder = model.indexForPath(net.volumeNames().toDisplay(goneFolder));
    const QModelIndex file = model.indexForPath(net.volumeNames().toDisplay(goneFile));
    ASSERT_TRUE(present.isValid() && folder.isValid() && file.isValid());
    EXPECT_TRUE(model.hasChildren(present));
    EXPECT_FALSE(model.hasChildren(folder));
    EXPECT_FALSE(model.canFetchMore(folder));
    const TreeViewNode *fileNode = net.mController()->mMapTable().value(net.volumeNames().toDisplay(goneFile)).get();
    const TreeViewNode *folderNode = net.mController()->mMapTable().value(net.volumeNames().toDisplay(goneFolder)).get();
    ASSERT_TRUE(fileNode && folderNode);
    EXPECT_TRUE(fileNode->isHistorySet && fileNode->isAFile);
    EXPECT_TRUE(folderNode->isHistorySet && !folderNode->isAFile) << "a plain size text leaves it a folder";
}

// The network-drive list: sizes from table 81 ("--" until counted), an
// item gone from disk as missing outside the total, an unreadable one
// without a size, stale keys dropped; removal through the online tree,
// refused while a network-drive backup runs.
TEST_F(NetworkDriveTree, TheListShowsSizesMissingItemsAndRemovesThroughTheTree)
{
    const QString gone = share + "/gone";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(fileAt(AppFileCode::networkDriveBackupSetPath)).path()));
    ASSERT_TRUE(PropertyList::writeFile(fileAt(AppFileCode::networkDriveBackupSetPath),
                                        QVariantList{share + "/a", share + "/b", share + "/f.txt", gone}));
    ASSERT_TRUE(PropertyList::writeFile(fileAt(AppFileCode::networkDriveSizePath),
                                        QVariantMap{{share + "/a", "1500"}, {share + "/b", "--"}, {share + "/f.txt", "0"},
                                                    {gone, "700"}, {share + "/stale", "9"}}));
    ASSERT_TRUE(PropertyList::writeFile(fileAt(AppFileCode::NewOnlineBackupsetSizePath),
                                        QVariantMap{{share + "/b", QVariantMap{{"fileStatus", "NO"}}}}));
    NetworkDriveSetList list(&online);
    bool running = true;
    list.isDedupServer = [] { return true; };
    list.isNetworkDriveBackupRunning = [&] { return running; };
    ScriptedAlertAsker asker;
    list.setAsker(&asker);
    list.updateNetworkDriveSize();
    ASSERT_EQ(list.rows().size(), 4);
    QMap<QString, FileSystemNode> byPath;
    for (const FileSystemNode &r : list.rows())
        byPath.insert(r.fullPath, r);
    EXPECT_EQ(byPath.value(share + "/a").fileVersion, "1.50 KB");
    EXPECT_EQ(byPath.value(share + "/b").fileVersion, "--");
    EXPECT_FALSE(byPath.value(share + "/b").canBackup) << "the daemon could not read it";
    EXPECT_EQ(byPath.value(gone).fileVersion, NetworkDriveSetList::missingText());
    EXPECT_EQ(list.totalsText(), "Total Size: 1.50 KB") << "1500 bytes; the missing item adds nothing";
    EXPECT_FALSE(PropertyList::readDictionary(fileAt(AppFileCode::networkDriveSizePath)).contains(share + "/stale"));

    list.removeRows({share + "/a"});
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, NetworkDriveEditing::refusalText());
    running = false;
    online.loadDataFromDisk();
    asker.answers = {1};
    list.removeRows({share + "/a"});
    EXPECT_FALSE(FileSystemController::readList(fileAt(AppFileCode::networkDriveBackupSetPath)).contains(share + "/a"));
    EXPECT_EQ(list.rows().size(), 3);
}

// The network-drive pane from the expand state: plain without a network
// drive (the missing file created collapsed), collapsed and expanded by
// the user, kept while a network-drive backup runs; its Backup Now starts
// the network-drive backup; files dropped on its list join the set and
// "Remove all" empties it back to the plain layout.
TEST_F(NetworkDriveTree, ThePaneFollowsTheExpandStateAndItsButtons)
{
    BackupViewController pane;
    QList<QVariantMap> sent;
    pane.setSender([&](const CoreOperationRequest &r) {
        sent << r.toMap();
        return true;
    });
    ScriptedAlertAsker asker;
    pane.setAsker(&asker);
    BackupsetEditing editing(&online, &list, [] {});
    editing.isDedupServer = [] { return true; };
    editing.isBackupRunning = [] { return false; };
    editing.userName = [] { return QStringLiteral("alice"); };
    editing.profileName = [] { return QStringLiteral("alice"); };
    editing.setAsker(&asker);
    NetworkDriveEditing networkEditing(&net, &online, &list);
    networkEditing.isDedupServer = [] { return true; };
    BackupPage page(&online, &pane);
    page.setBackupsetList(&list, &editing);
    page.setNetworkDrives(&net, &networkEditing);
    NetworkDriveSetList networkList(&online);
    bool dedup = true;
    networkList.isDedupServer = [&] { return dedup; };
    networkList.setAsker(&asker);
    const QString state = fileAt(AppFileCode::ExpendCollapse);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(state).path()));
    QFile::remove(state);
    page.setNetworkDriveList(&networkList);
    page.resize(820, 620);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    const auto shown = [&] {
        if (page.mappedDrivePane()->isVisible())
            return QStringLiteral("expanded");
        return page.mappedDriveCollapsedHeader()->isVisible() ? QStringLiteral("collapsed") : QStringLiteral("plain");
    };
    EXPECT_EQ(shown(), "plain");
    EXPECT_EQ(PropertyList::readDictionary(state).value("IsExpanded"), "YES");

    // A network drive joins the set (the online tree splits it into list
    // 21, and its save expands the pane); the user collapses and expands it.
    online.loadDataFromDisk();
    ASSERT_TRUE(editing.addDroppedPaths({share + "/a"}));
    ASSERT_EQ(FileSystemController::readList(fileAt(AppFileCode::networkDriveBackupSetPath)), QStringList{share + "/a"});
    networkList.updateNetworkDriveSize();
    EXPECT_EQ(shown(), "expanded");
    QTest::mouseClick(page.collapseButton(), Qt::LeftButton);
    EXPECT_EQ(shown(), "collapsed");
    EXPECT_EQ(PropertyList::readDictionary(state).value("IsExpanded"), "YES");
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    page.layout()->activate();
    EXPECT_GT(page.backupsetTable()->height() + page.emptySetLabel()->height(), 300) << "the online list takes the room";
    EXPECT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR) + "/network-drive-pane-collapsed.png"));
    networkList.updateNetworkDriveSize();   // the next tick keeps it
    EXPECT_EQ(shown(), "collapsed");
    // A save of the online set with the drives in it opens their pane
    // again, the drives' set unchanged or not.
    online.addDefaultBackupset({home + "/docs"});
    ASSERT_EQ(FileSystemController::readList(fileAt(AppFileCode::networkDriveBackupSetPath)), QStringList{share + "/a"});
    EXPECT_EQ(PropertyList::readDictionary(state),
              (QVariantMap{{"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "NO"}}));
    networkList.updateNetworkDriveSize();
    EXPECT_EQ(shown(), "expanded");
    QTest::mouseClick(page.collapseButton(), Qt::LeftButton);
    EXPECT_EQ(shown(), "collapsed");
    QTest::mouseClick(page.expandButton(), Qt::LeftButton);
    EXPECT_EQ(shown(), "expanded");
    EXPECT_EQ(PropertyList::readDictionary(state).value("IsExpanded"), "NO");

    // A file dropped on the drives' list joins the set.
    auto *mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(share + "/f.txt")});
    QWidget *viewport = page.networkTable()->viewport();
    const QPoint at = viewport->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    delete mime;
    EXPECT_EQ(FileSystemController::readList(fileAt(AppFileCode::networkDriveBackupSetPath)),
              (QStringList{share + "/a", share + "/f.txt"}));
    EXPECT_EQ(page.networkTable()->rowCount(), 2);
    // The online list reaches down to its "Network Drives..."/"Change..."
    // row at once: no band left from the empty set's text it replaced.
    const int listBottom = page.backupsetTable()->mapTo(&page, QPoint(0, page.backupsetTable()->height())).y();
    EXPECT_LE(page.changeButton()->mapTo(&page, QPoint()).y() - listBottom, 12);
    // The first-use guide: its bubbles cover no button, and no bubble or
    // arrow covers a button of the drives' pane.
    page.displayGuide(true);
    const auto *guide = static_cast<GuideOverlay *>(page.guide());
    const auto rectOf = [&](QWidget *w) { return QRect(w->mapTo(&page, QPoint()), w->size()); };
    for (QPushButton *button : page.findChildren<QPushButton *>()) {
        if (!button->isVisible())
            continue;
        for (const QRect &bubble : guide->bubbles())
            EXPECT_FALSE(bubble.intersects(rectOf(button))) << button->text().toStdString();
        if (page.mappedDrivePane()->isAncestorOf(button))
            for (const QPainterPath &shape : guide->shapes())
                EXPECT_FALSE(shape.intersects(QRectF(rectOf(button)))) << button->text().toStdString();
    }
    EXPECT_GE(guide->shapes().size(), 2);
    EXPECT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR) + "/network-drive-pane-guide.png"));
    page.displayGuide(false);
    EXPECT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR) + "/network-drive-pane-expanded.png"));

    // Its Backup Now: the network-drive backup (detailed type 1).
    QTest::mouseClick(page.mappedDriveBackupNowButton(), Qt::LeftButton);
    ASSERT_EQ(sent.size(), 1) << (asker.asked.isEmpty() ? std::string() : asker.asked.first().message.toStdString());
    EXPECT_EQ(sent.first().value("operationDetailedType"), 1);
    // Its progress shows in the drives' pane, the online list stays in
    // sight; hiding the pane puts the progress aside (the online list in
    // sight, the sidebar's box carries the run) until the box brings the
    // panel back.
    const auto panelInDrivesPane = [&] { return page.mappedDrivePane()->isAncestorOf(page.progressPanel()); };
    EXPECT_TRUE(page.progressPanel()->isVisible());
    EXPECT_TRUE(panelInDrivesPane());
    EXPECT_TRUE(page.backupsetTable()->isVisible() || page.emptySetLabel()->isVisible());
    EXPECT_FALSE(page.networkTable()->isVisible());
    EXPECT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR) + "/network-drive-pane-progress.png"));
    QTest::mouseClick(page.collapseButton(), Qt::LeftButton);
    EXPECT_FALSE(page.progressPanel()->isVisible());
    EXPECT_FALSE(pane.isCustomButtonTapped()) << "the sidebar's box shows the run";
    EXPECT_TRUE(page.backupsetTable()->isVisible() || page.emptySetLabel()->isVisible());
    QTest::mouseClick(page.expandButton(), Qt::LeftButton);
    EXPECT_FALSE(page.progressPanel()->isVisible()) << "aside until the box is clicked";
    pane.showFullProgress();
    EXPECT_TRUE(page.progressPanel()->isVisible());
    EXPECT_TRUE(panelInDrivesPane());

    // The last drives leave the set while their backup runs (as the online
    // window can do): the pane stays until the run ends, then it is plain.
    pane.setIsNetworkDriveBackupRunning(true);
    asker.answers = {1};
    networkList.removeAll();
    ASSERT_FALSE(asker.asked.isEmpty());
    EXPECT_EQ(asker.asked.last().message, BackupsetEditing::removeAllQuestion());
    EXPECT_TRUE(FileSystemController::readList(fileAt(AppFileCode::networkDriveBackupSetPath)).isEmpty());
    EXPECT_EQ(PropertyList::readDictionary(state).value("IsMappedDriveSelectedForBackup"), "NO");
    EXPECT_TRUE(networkList.rows().isEmpty());
    EXPECT_EQ(shown(), "collapsed") << qPrintable(PropertyList::toData(PropertyList::readDictionary(state)));
    pane.resetView();
    networkList.updateNetworkDriveSize();   // the next tick
    EXPECT_EQ(shown(), "plain");

    // Accounts not on a deduplicating server have no such pane.
    ASSERT_TRUE(PropertyList::writeFile(state, QVariantMap{{"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "NO"}}));
    dedup = false;
    networkList.updateNetworkDriveSize();
    EXPECT_EQ(shown(), "plain");
}

// The layout of the network-drive pane from the expand-state file.
TEST_F(NetworkDriveTree, TheLayoutTable)
{
    using L = MappedDriveLayout::Layout;
    const QString state = fileAt(AppFileCode::ExpendCollapse);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(state).path()));
    struct Case {
        const char *name;
        QVariant file;   // invalid: no file
        bool dedup, running;
        L layout;
        bool added;
    };
    const QList<Case> cases{
        {"no file: plain, created collapsed", QVariant(), true, false, L::Plain, false},
        {"no drive key", QVariantMap{{"IsExpanded", "NO"}}, true, false, L::Plain, false},
        {"drive, collapsed", QVariantMap{{"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "YES"}}, true, false, L::Collapsed, true},
        {"drive, expanded", QVariantMap{{"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "NO"}}, true, false, L::Expanded, true},
        {"no drive now, its backup runs", QVariantMap{{"IsMappedDriveSelectedForBackup", "NO"}, {"IsExpanded", "NO"}}, true, true, L::Expanded, false},
        {"no drive, nothing runs", QVariantMap{{"IsMappedDriveSelectedForBackup", "NO"}, {"IsExpanded", "NO"}}, true, false, L::Plain, false},
        {"not a deduplicating server", QVariantMap{{"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "NO"}}, false, false, L::Plain, false},
        {"not a deduplicating server, no file: created collapsed", QVariant(), false, false, L::Plain, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(state);
        if (c.file.isValid())
            ASSERT_TRUE(PropertyList::writeFile(state, c.file));
        MappedDriveLayout layout;
        layout.isDedupServer = [&] { return c.dedup; };
        layout.isNetworkDriveBackupRunning = [&] { return c.running; };
        EXPECT_EQ(layout.setMainUI(), c.layout);
        EXPECT_EQ(layout.mappedDriveAdded(), c.added);
        if (!c.file.isValid())
            EXPECT_EQ(PropertyList::readDictionary(state), (QVariantMap{{"IsExpanded", "YES"}}));
    }
    // The buttons write "IsExpanded" only.
    ASSERT_TRUE(PropertyList::writeFile(state, QVariantMap{{"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "YES"}}));
    MappedDriveLayout layout;
    layout.isDedupServer = [] { return true; };
    EXPECT_EQ(layout.expand(), L::Expanded);
    EXPECT_EQ(PropertyList::readDictionary(state), (QVariantMap{{"IsMappedDriveSelectedForBackup", "YES"}, {"IsExpanded", "NO"}}));
    EXPECT_EQ(layout.collapse(), L::Collapsed);
    EXPECT_EQ(PropertyList::readDictionary(state).value("IsExpanded"), "YES");
}

} // namespace

// At a deduplicating sign-in the share's paths an older installation left
// in the online set move to the network-drive set, the schedules follow;
// a sign-in with nothing to move moves no schedule and keeps both sets.
TEST_F(NetworkDriveTree, TheSignInMovesTheSharesPathsOutOfTheOnlineSet)
{
    const QString list = fileAt(AppFileCode::BackupsetPath);
    QDir().mkpath(QFileInfo(list).path());
    ASSERT_TRUE(PropertyList::writeFile(list, QVariantList{share + "/a", home + "/docs"}));
    int schedulesMoved = 0;
    const auto separate = [&] {
        return NetworkDriveSeparation::separate(online, net, QStringLiteral("alice"), [&] { ++schedulesMoved; });
    };
    EXPECT_TRUE(separate());
    EXPECT_EQ(FileSystemController::readList(list), QStringList{home + "/docs"});
    EXPECT_EQ(FileSystemController::readList(fileAt(AppFileCode::networkDriveBackupSetPath)), QStringList{share + "/a"});
    EXPECT_EQ(schedulesMoved, 1);
    // Nothing left to move: the sets are written again as they are.
    EXPECT_FALSE(separate());
    EXPECT_EQ(FileSystemController::readList(list), QStringList{home + "/docs"});
    EXPECT_EQ(FileSystemController::readList(fileAt(AppFileCode::networkDriveBackupSetPath)), QStringList{share + "/a"});
    EXPECT_EQ(schedulesMoved, 1);
}

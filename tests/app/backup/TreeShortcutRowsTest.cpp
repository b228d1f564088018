// The home folder's default folders shown as rows at the top of the
// Backup tab's tree: the tree lists its way down to the home folder by
// itself, the rows move to the top (the home folder no longer shows
// them), and their ticks still follow the home folder's rules: ticking a
// shortcut half-ticks the home folder, ticking the home folder ticks the
// shortcuts, and the saved set holds each path once.
#include "BackupPage.h"
#include "BackupViewController.h"
#include "FileSystemController.h"
#include "SelectionTreeModel.h"
#include "TestRoot.h"

#include "platform/Paths.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef SOLVANE_SCREENSHOT_DIR
#define SOLVANE_SCREENSHOT_DIR "screenshots"
#endif

namespace {

QStringList namesBelow(const QAbstractItemModel *m, const QModelIndex &parent)
{
    QStringList out;
    for (int r = 0; r < m->rowCount(parent); ++r)
        out << m->data(m->index(r, 0, parent), Qt::DisplayRole).toString();
    return out;
}

// Every loaded row is found again through its place in the view: its
// index's parent is the index it was asked under, its row that row.
void expectRowsFoundAgain(const QAbstractItemModel *m, const QModelIndex &parent, int depth = 0)
{
    for (int r = 0; r < m->rowCount(parent); ++r) {
        const QModelIndex i = m->index(r, 0, parent);
        ASSERT_TRUE(i.isValid());
        EXPECT_EQ(i.row(), r);
        EXPECT_EQ(m->parent(i), parent) << qPrintable(m->data(i, Qt::DisplayRole).toString());
        if (depth < 12)
            expectRowsFoundAgain(m, i, depth + 1);
    }
}

int tickOf(const QAbstractItemModel *m, const QModelIndex &i)
{
    return m->data(i, Qt::CheckStateRole).toInt();
}

// The Backup tab's tree of a storage-service account on screen over a home
// folder, asked to list its top.
struct ListedTree {
    explicit ListedTree(const QString &home) : page(prepared(fs, home), &pane)
    {
        page.resize(820, 560);
        page.show();
        if (page.model()->canFetchMore(QModelIndex()))
            page.model()->fetchMore(QModelIndex());
    }
    static FileSystemController *prepared(FileSystemController &fs, const QString &home)
    {
        fs.setUserName("ann@example.com");
        fs.loaderPauseMs = 0;
        fs.retryDelayMs = 0;
        fs.isDedupServer = [] { return false; };
        fs.isDedupMode = [] { return false; };
        fs.setVolumeNames(TreeVolumeNames("workstation", {}), home);
        return &fs;
    }
    FileSystemController fs;
    BackupViewController pane;
    BackupPage page;
};

TEST(TreeShortcutRows, ShowAtTheTopAndTickAsTheHomeFoldersRows)
{
    TestRoot root;
    User::sharedUser()->setUserName(QStringLiteral("ann@example.com"));
    const QString home = Paths::homeFolder(Paths::currentUserName());
    // No Music folder: it gets no shortcut.
    for (const char *f : {"Desktop", "Documents/taxes", "Pictures", "Videos", "projects"})
        QDir().mkpath(home + "/" + QLatin1String(f));
    QFile(home + "/notes.txt").open(QIODevice::WriteOnly);
    // A folder beside the home folder: a ticked home folder is saved as itself.
    QDir().mkpath(home + "/../guest");

    ListedTree tree(home);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree.page));
    FileSystemController &fs = tree.fs;
    BackupPage &page = tree.page;
    SelectionTreeModel *model = page.model();

    // Nobody opens a folder: the shortcuts come by themselves.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == 4; }, 30000)) << qPrintable(namesBelow(model, {}).join(","));
    EXPECT_EQ(namesBelow(model, {}), (QStringList{"Desktop", "Documents", "Pictures", "workstation"}));
    const QString homeRow = fs.volumeNames().toDisplay(home);
    const QModelIndex homeIndex = model->indexForPath(homeRow);
    ASSERT_TRUE(homeIndex.isValid());
    EXPECT_EQ(namesBelow(model, homeIndex), (QStringList{"projects", "Videos", "notes.txt"}));
    const QModelIndex docs = model->indexForPath(homeRow + "/Documents");
    EXPECT_EQ(docs, model->index(1, 0)) << "found through its place in the view";
    EXPECT_EQ(model->parent(docs), QModelIndex());
    TreeViewNode *docsNode = model->nodeAt(docs);
    EXPECT_EQ(docsNode->parent, model->nodeAt(homeIndex)) << "still the home folder's row for the ticks";
    EXPECT_EQ(docsNode->fullPath(), homeRow + "/Documents");

    // A shortcut opens like any folder.
    model->fetchMore(docs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isLoading(docs) && model->rowCount(docs) == 1; }, 30000));
    EXPECT_EQ(namesBelow(model, docs), QStringList{"taxes"});
    expectRowsFoundAgain(model, QModelIndex());

    // Ticking the shortcut half-ticks the home folder and its parents; the
    // saved set holds the one path.
    ASSERT_TRUE(model->setData(docs, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(tickOf(model, docs), Qt::Checked);
    EXPECT_EQ(tickOf(model, model->index(0, 0, docs)), Qt::Checked);
    EXPECT_EQ(tickOf(model, homeIndex), Qt::PartiallyChecked);
    EXPECT_EQ(tickOf(model, model->parent(homeIndex)), Qt::PartiallyChecked);
    EXPECT_EQ(tickOf(model, model->indexForPath(homeRow + "/Desktop")), Qt::Unchecked);
    fs.saveDataToDisk();
    const QString list =
        SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::BackupsetPath);
    EXPECT_EQ(FileSystemController::readList(list), QStringList{home + "/Documents"});


    // Unticked again, the home folder is clear; ticking the home folder
    // ticks the shortcuts, and the set is the home folder alone.
    model->setData(docs, Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_EQ(tickOf(model, homeIndex), Qt::Unchecked);
    EXPECT_TRUE(fs.selection().isEmpty());
    model->setData(homeIndex, Qt::Checked, Qt::CheckStateRole);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(tickOf(model, model->index(r, 0)), Qt::Checked) << r;
    EXPECT_EQ(tickOf(model, model->index(0, 0, docs)), Qt::Checked);
    fs.saveDataToDisk();
    EXPECT_EQ(FileSystemController::readList(list), QStringList{home});

    // Unticking one shortcut leaves the home folder half-ticked and saves
    // its other rows.
    model->setData(model->indexForPath(homeRow + "/Desktop"), Qt::Unchecked, Qt::CheckStateRole);
    EXPECT_EQ(tickOf(model, homeIndex), Qt::PartiallyChecked);
    const QStringList rest = fs.selection();
    EXPECT_FALSE(rest.contains(home + "/Desktop"));
    EXPECT_TRUE(rest.contains(home + "/Documents"));
    EXPECT_EQ(rest.count(home + "/Documents"), 1);
    fs.saveDataToDisk();

    // The shortcuts first, above the volume.
    page.treeView()->expand(model->indexForPath(homeRow + "/Documents"));
    page.treeView()->scrollToTop();
    QTest::qWait(100);
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(page.grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR) + "/backup-tab-shortcuts.png"));
}

} // namespace

namespace {

// The tree lists folders by itself now (down to the home folder): a
// listing must not turn a saved path into its whole folder while the
// folder holds hidden items besides it, or the saved set would grow by
// what nobody chose. A folder holding nothing else still takes the tick.
TEST(TreeShortcutRows, AListingKeepsASavedPathBesideHiddenItems)
{
    TestRoot root;
    User::sharedUser()->setUserName(QStringLiteral("ann@example.com"));
    const QString home = Paths::homeFolder(Paths::currentUserName());
    QDir().mkpath(home + "/Documents");
    QDir().mkpath(home + "/.cache/thumbnails");
    QDir().mkpath(home + "/../guest");
    QDir().mkpath(home + "/work/solo/one");

    FileSystemController fs;
    fs.setUserName("ann@example.com");
    fs.loaderPauseMs = 0;
    fs.setVolumeNames(TreeVolumeNames("workstation", {}), home);
    fs.loadSelection({home + "/Documents", home + "/work/solo/one"});
    TreeViewController *tree = fs.mController();
    fs.fetchchildrenForItem(tree->mRootItem());
    const QString homeRow = fs.volumeNames().toDisplay(home);
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->nodeForPath(homeRow + "/work"); }, 30000));
    fs.fetchchildrenForItem(tree->nodeForPath(homeRow + "/work"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->nodeForPath(homeRow + "/work/solo"); }, 30000));
    fs.fetchchildrenForItem(tree->nodeForPath(homeRow + "/work/solo"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tree->nodeForPath(homeRow + "/work/solo/one"); }, 30000));

    EXPECT_EQ(tree->nodeForPath(homeRow + "/Documents")->mCheckState, 1);
    EXPECT_EQ(tree->nodeForPath(homeRow)->mCheckState, -1) << "the home folder also holds .cache";
    EXPECT_EQ(tree->nodeForPath(homeRow + "/work/solo")->mCheckState, 1) << "one is all it holds";
    EXPECT_EQ(tree->nodeForPath(homeRow + "/work")->mCheckState, 1) << "and so upward";
    EXPECT_EQ(fs.selection(), (QStringList{home + "/Documents", home + "/work"}))
        << qPrintable(fs.selection().join(","));
}

// The tree lists its way down to the home folder, so ticking the only
// shown row of the home folder must not save the home folder (and
// above it the folder of every account's home): its hidden files would
// join the set unasked.
TEST(TreeShortcutRows, TickingTheHomesOnlyShownRowKeepsItsHiddenFilesOut)
{
    TestRoot root;
    User::sharedUser()->setUserName(QStringLiteral("ann@example.com"));
    const QString home = Paths::homeFolder(Paths::currentUserName());
    QDir().mkpath(home + "/Documents");
    QDir().mkpath(home + "/.ssh");

    ListedTree tree(home);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree.page));
    FileSystemController &fs = tree.fs;
    SelectionTreeModel *model = tree.page.model();
    const QString homeRow = fs.volumeNames().toDisplay(home);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->indexForPath(homeRow + "/Documents").isValid(); }, 30000));
    const QModelIndex docs = model->indexForPath(homeRow + "/Documents");
    ASSERT_TRUE(model->setData(docs, Qt::Checked, Qt::CheckStateRole));
    EXPECT_EQ(tickOf(model, model->indexForPath(homeRow)), Qt::PartiallyChecked);
    EXPECT_EQ(fs.selection(), QStringList{home + "/Documents"}) << qPrintable(fs.selection().join(","));
}

} // namespace

// The tree's order and its odd entries: the default folders on top by name;
// a folder's rows with a "BackUp_nightly" name first, then folders before
// files, then whole paths case aside, character by character ("10" before
// "2"); a click on a header orders the loaded rows by that column and a
// folder listed afterwards follows it; a link shown as a link (not as a file
// of its path's length) and an item dated at the epoch shown with no date.
TEST(TreeShortcutRows, RowsSortByNameOrTheChosenColumnAndLinksAndUndatedItemsShowAsSuch)
{
    TestRoot root;
    User::sharedUser()->setUserName(QStringLiteral("ann@example.com"));
    const QString home = Paths::homeFolder(Paths::currentUserName());
    for (const char *f : {"Desktop", "Music", "Documents", "Pictures", "runs/1", "runs/2", "runs/10", "runs/11",
                          "runs/lost+found", "runs/Zeta", "runs/BackUp_nightly.2", "runs/BackUp_nightly.10"})
        QDir().mkpath(home + "/" + QLatin1String(f));
    ASSERT_EQ(::symlink("usr/bin", QFile::encodeName(home + "/runs/bin").constData()), 0);
    QFile(home + "/runs/9.txt").open(QIODevice::WriteOnly);
    {
        QFile big(home + "/runs/a.txt");
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        big.write(QByteArray(5000, 'a'));
    }
    for (const char *f : {"a", "B", "c"})
        QFile(home + "/runs/Zeta/" + QLatin1String(f)).open(QIODevice::WriteOnly);
    const struct timespec epoch[2] = {{0, 0}, {0, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(home + "/runs/lost+found").constData(), epoch, 0), 0);

    ListedTree tree(home);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree.page));
    FileSystemController &fs = tree.fs;
    BackupPage &page = tree.page;
    SelectionTreeModel *model = page.model();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount() == 5; }, 30000)) << qPrintable(namesBelow(model, {}).join(","));
    EXPECT_EQ(namesBelow(model, {}), (QStringList{"Desktop", "Documents", "Music", "Pictures", "workstation"}));

    const QModelIndex runs = model->indexForPath(fs.volumeNames().toDisplay(home) + "/runs");
    ASSERT_TRUE(runs.isValid());
    // Until its rows come the folder shows one "Loading..." row: no tick
    // box, nothing below it.
    ASSERT_TRUE(model->canFetchMore(runs));
    model->fetchMore(runs);
    // The listing lands through the event loop, not before.
    ASSERT_TRUE(model->isLoading(runs));
    {
        ASSERT_EQ(model->rowCount(runs), 1);
        const QModelIndex loading = model->index(0, 0, runs);
        EXPECT_TRUE(model->isPlaceholder(loading));
        EXPECT_EQ(loading.data(Qt::DisplayRole).toString(), QStringLiteral("Loading..."));
        EXPECT_FALSE(loading.data(Qt::CheckStateRole).isValid());
        EXPECT_FALSE(model->flags(loading) & Qt::ItemIsUserCheckable);
        EXPECT_FALSE(model->hasChildren(loading));
        EXPECT_EQ(model->parent(loading), runs);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(runs) == 11; }, 30000))
        << qPrintable(namesBelow(model, runs).join(","));
    EXPECT_EQ(namesBelow(model, runs), (QStringList{"BackUp_nightly.10", "BackUp_nightly.2", "1", "10", "11", "2",
                                                    "lost+found", "Zeta", "9.txt", "a.txt", "bin"}));
    const auto cell = [&](const char *name, int column) {
        const int row = int(namesBelow(model, runs).indexOf(QLatin1String(name)));
        return model->data(model->index(row, column, runs), Qt::DisplayRole).toString();
    };
    EXPECT_EQ(cell("bin", SelectionTreeModel::Size), QStringLiteral("Link"));
    EXPECT_EQ(cell("lost+found", SelectionTreeModel::DateModified), QString()) << "no date of 1970";
    EXPECT_FALSE(cell("9.txt", SelectionTreeModel::DateModified).isEmpty());

    // The header's name order reversed: the nightly names and the folders
    // still come first. The view keeps the open folder open.
    QTreeView *view = page.treeView();
    ASSERT_NE(view, nullptr);
    view->expand(runs);
    view->sortByColumn(SelectionTreeModel::FileName, Qt::DescendingOrder);
    EXPECT_EQ(namesBelow(model, runs), (QStringList{"BackUp_nightly.10", "BackUp_nightly.2", "Zeta", "lost+found", "2",
                                                    "11", "10", "1", "bin", "a.txt", "9.txt"}));
    EXPECT_TRUE(view->isExpanded(model->indexForPath(fs.volumeNames().toDisplay(home) + "/runs")));
    expectRowsFoundAgain(model, {});
    EXPECT_EQ(fs.mController()->sortKey(), 0);

    // A folder first listed now follows the chosen order.
    const QModelIndex zeta = model->indexForPath(fs.volumeNames().toDisplay(home) + "/runs/Zeta");
    if (model->canFetchMore(zeta))
        model->fetchMore(zeta);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(zeta) == 3; }, 30000));
    EXPECT_EQ(namesBelow(model, zeta), (QStringList{"c", "B", "a"}));

    // By size: the larger file after the empty one, and before it the
    // other way round.
    const auto before = [&](const char *a, const char *b) {
        const QStringList names = namesBelow(model, runs);
        return names.indexOf(QLatin1String(a)) < names.indexOf(QLatin1String(b));
    };
    view->sortByColumn(SelectionTreeModel::Size, Qt::AscendingOrder);
    EXPECT_EQ(fs.mController()->sortKey(), 1);
    EXPECT_TRUE(before("9.txt", "a.txt")) << qPrintable(namesBelow(model, runs).join(","));
    view->sortByColumn(SelectionTreeModel::Size, Qt::DescendingOrder);
    EXPECT_TRUE(before("a.txt", "9.txt")) << qPrintable(namesBelow(model, runs).join(","));
    expectRowsFoundAgain(model, {});
}

// The Restore tab's rules without a window: child rows from a listing, the
// restore-set files, the destination file, the requests of each kind, the
// code field and its 5-minute period, the summary and the Time Machine
// attribute search.
#include "ProgressRecord.h"
#include "RemoteViewController.h"

#include <QCoreApplication>

#include <memory>
#include "RestoreChildBuilder.h"
#include "RestoreDestination.h"
#include "RestorePage.h"
#include "RestoreRequest.h"
#include "RestoreSetFiles.h"
#include "RestoreSummary.h"
#include "xattr/SVXattrBackupManager.h"
#include "RestoreVersionList.h"
#include "ScriptedAlertAsker.h"
#include "TestRoot.h"
#include "TrustedDevice.h"

#include "SelectionTreeModel.h"
#include "interface/SplitAndDrag.h"
#include "user/User.h"
#include "platform/PropertyList.h"
#include "protocol/CoreOperationRequest.h"
#include "platform/Timing.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const QString kUser = QStringLiteral("ann@example.com");

ListingEntry entry(const QString &name, bool file, qint64 size = 0)
{
    return {{"FileName", name}, {"FileType", file ? "F" : "D"}, {"FileSize", size},
            {"FileModificationDate", "2026/01/02 03:04:05"}, {"VersionInfo", file ? "2" : "-"}};
}

QString fileAt(AppFileCode code)
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class RestoreParts : public ::testing::Test {
protected:
    void SetUp() override { User::sharedUser()->setUserName(kUser); }
    void TearDown() override { User::sharedUser()->setUserName(QString()); }

    // A tree whose root has folder A listed, with A's state.
    void listA(int state)
    {
        tree.setRootNodeWithPath(QString());
        TreeNodePtr a = tree.createNode("A", tree.mRootItem(), state, true, "-", "-", QString());
        tree.mRootItem()->children() = {a};
    }
    QMap<QString, int> statesOf(const RestoreChildrenResult &r) const
    {
        QMap<QString, int> out;
        for (const TreeNodePtr &n : r.children)
            out.insert(n->fullPath(), n->mCheckState);
        return out;
    }

    TestRoot root;
    TreeViewController tree;
};
} // namespace

// Each row's tick from the saved set and the parent, and what the listing
// shows gone. Rows come as the server names them ("A/B" below "A").
TEST_F(RestoreParts, ChildRowsTakeTheirTicksFromTheSavedSet)
{
    struct Case {
        const char *what;
        int parentState;
        QStringList set;
        QList<ListingEntry> entries;
        QMap<QString, int> states;
        QStringList vanished;
        QStringList pendingAfter;
    };
    const QList<Case> cases{
        {"under a ticked parent every row is ticked", 1, {"A"}, {entry("A/B", false), entry("A/f", true)},
         {{"A/B", 1}, {"A/f", 1}}, {}, {"A"}},
        {"a saved path below a row makes it mixed, the row itself ticked", -1, {"A/B/C", "A/f"},
         {entry("A/B", false), entry("A/f", true), entry("A/g", true)}, {{"A/B", -1}, {"A/f", 1}, {"A/g", 0}}, {}, {"A/B/C"}},
        {"A/BC leaves A/B alone", -1, {"A/BC"}, {entry("A/B", false), entry("A/BC", false)},
         {{"A/B", 0}, {"A/BC", 1}}, {}, {}},
        {"saved paths the listing no longer holds are dropped", -1, {"A/gone", "A/old/deep", "A/B"},
         {entry("/A/B", false)}, {{"A/B", 1}}, {"A/gone", "A/old/deep"}, {}},
        {"hidden and dot entries are left out", 0, {}, {entry("A/.hidden", true), entry("A/.", false), entry("A/..", false),
                                                        entry("A/../etc", false), entry("A/x", true)},
         {{"A/x", 0}}, {}, {}},
    };
    for (const Case &c : cases) {
        listA(c.parentState);
        tree.setBackupSet(QSet<QString>(c.set.begin(), c.set.end()));
        const RestoreChildrenResult r = RestoreChildBuilder::build(tree, "A", c.entries, c.set, RestoreListingOptions{});
        EXPECT_EQ(statesOf(r), c.states) << c.what;
        EXPECT_EQ(r.vanished, c.vanished) << c.what;
        QStringList pending(tree.mBackupSet().begin(), tree.mBackupSet().end());
        pending.sort();
        EXPECT_EQ(pending, c.pendingAfter) << c.what;
    }
    // Shown when the account shows hidden files, "." and ".." still never.
    listA(0);
    RestoreListingOptions hidden;
    hidden.showHidden = true;
    const RestoreChildrenResult r =
        RestoreChildBuilder::build(tree, "A", {entry("A/.hidden", true), entry("A/.", false), entry("A/..", false)}, {}, hidden);
    EXPECT_EQ(statesOf(r), (QMap<QString, int>{{"A/.hidden", 0}}));
    // The top: names without the leading "/", the date shown month first.
    tree.setRootNodeWithPath(QString());
    const RestoreChildrenResult top = RestoreChildBuilder::build(tree, "", {entry("/home", false)}, {"home/x"}, {});
    ASSERT_EQ(top.children.size(), 1);
    EXPECT_EQ(top.children.first()->fullPath(), "home");
    EXPECT_EQ(top.children.first()->mCheckState, -1);
    EXPECT_EQ(top.children.first()->modificationDate.toString(), "01/02/2026 03:04:05");
    // Sizes come as numbers or decimal text.
    listA(0);
    ListingEntry text = entry("A/t", true);
    text.insert("FileSize", "1500");
    const RestoreChildrenResult sized = RestoreChildBuilder::build(tree, "A", {text}, {}, {});
    ASSERT_EQ(sized.children.size(), 1);
    EXPECT_EQ(sized.children.first()->fileSize, "1.50 KB");
    EXPECT_EQ(sized.children.first()->mSize, 1500);
    EXPECT_EQ(tree.nodeForPath("home"), top.children.first().get());
    // A classic account's script names a folder's rows by their name or
    // from the module's top: either way they are the folder's children.
    listA(0);
    RestoreListingOptions classic;
    classic.isVornUser = false;
    const RestoreChildrenResult named =
        RestoreChildBuilder::build(tree, "A", {entry("A/from-top", true), entry("bare", true), entry("A/B/deeper", true)}, {}, classic);
    EXPECT_EQ(statesOf(named), (QMap<QString, int>{{"A/bare", 0}, {"A/from-top", 0}}));
}

// A deduplicating account's drive: the device catalogue's top holds the
// device folder, which is listed in its place; its folders come named from
// the device folder on, its files by name, and the rows are the paths
// inside it, the restore set's included.
TEST_F(RestoreParts, ADedupDrivesDeviceFolderIsTheTop)
{
    RestoreListingOptions drive;
    drive.isLocal = true;
    drive.localDevice = "dev_1";
    tree.setRootNodeWithPath(QString());
    const RestoreChildrenResult top =
        RestoreChildBuilder::build(tree, "", {entry("/dev_1/", false), entry("/dev_1x/", false)}, {}, drive);
    EXPECT_TRUE(top.listDeviceFolder);
    EXPECT_TRUE(top.children.isEmpty());
    // The device folder's own listing fills the top.
    const RestoreChildrenResult inside = RestoreChildBuilder::build(
        tree, "dev_1", {entry("/dev_1/home/", false), entry("/dev_1/srv/", false), entry("top.txt", true)}, {"home/ann/a.txt"},
        drive);
    EXPECT_FALSE(inside.listDeviceFolder);
    EXPECT_EQ(inside.parent, tree.mRootItem());
    EXPECT_EQ(statesOf(inside), (QMap<QString, int>{{"home", -1}, {"srv", 0}, {"top.txt", 0}}));
    tree.mRootItem()->children() = inside.children;
    const RestoreChildrenResult home =
        RestoreChildBuilder::build(tree, "home", {entry("/dev_1/home/ann/", false)}, {"home/ann/a.txt"}, drive);
    EXPECT_EQ(statesOf(home), (QMap<QString, int>{{"home/ann", -1}}));
    // Without a device folder at the top, the top is shown as it stands.
    tree.setRootNodeWithPath(QString());
    const RestoreChildrenResult plain = RestoreChildBuilder::build(tree, "", {entry("/other/", false)}, {}, drive);
    EXPECT_FALSE(plain.listDeviceFolder);
    EXPECT_EQ(statesOf(plain), (QMap<QString, int>{{"other", 0}}));
    // A row and the stored path it stands for, by folder boundary.
    EXPECT_EQ(RestoreChildBuilder::storedDevicePath("dev_1", "home/ann"), "dev_1/home/ann");
    EXPECT_EQ(RestoreChildBuilder::storedDevicePath("", "home/ann"), "home/ann");
    EXPECT_EQ(RestoreChildBuilder::rowOfDevicePath("dev_1", "dev_1/home/ann/a.txt"), "home/ann/a.txt");
    EXPECT_EQ(RestoreChildBuilder::rowOfDevicePath("dev_1", "/dev_1/home"), "home");
    EXPECT_EQ(RestoreChildBuilder::rowOfDevicePath("dev_1", "dev_1x/home"), "dev_1x/home");
}

// Rows in the selection trees' name order: folders first, then whole paths
// case aside, character by character ("clip 10" before "clip 2"), in
// either direction; the account's own log folder is never a row.
TEST_F(RestoreParts, RowsSortByNameAndLeaveTheAccountsLogFolderOut)
{
    const QList<ListingEntry> entries{entry("/backup_restore_logs_do_not_delete", false),
                                      entry("/clip 10.mp4", true),
                                      entry("/clip 2.mp4", true),
                                      entry("/Clip 11.mp4", true),
                                      entry("/clip 1.mp4", true),
                                      entry("/photos 10", false),
                                      entry("/photos 9", false)};
    struct Case {
        bool ascending;
        QStringList rows;
    };
    const QList<Case> cases{
        {true, {"photos 10", "photos 9", "clip 1.mp4", "clip 10.mp4", "Clip 11.mp4", "clip 2.mp4"}},
        {false, {"photos 9", "photos 10", "clip 2.mp4", "Clip 11.mp4", "clip 10.mp4", "clip 1.mp4"}},
    };
    for (const Case &c : cases) {
        tree.setRootNodeWithPath(QString());
        RestoreListingOptions options;
        options.ascending = c.ascending;
        const RestoreChildrenResult r = RestoreChildBuilder::build(tree, "", entries, {}, options);
        QStringList rows;
        for (const TreeNodePtr &n : r.children)
            rows << n->fullPath();
        EXPECT_EQ(rows.join(u'|').toStdString(), c.rows.join(u'|').toStdString()) << (c.ascending ? "ascending" : "descending");
    }
}

// The tab's columns fit what they hold: no size, date or version is cut
// ("19 by..."), whatever the font. The page is saved as a picture in the
// build folder to be looked at.
TEST_F(RestoreParts, TheTabsColumnsFitTheirSizesDatesAndVersions)
{
    // Nothing is listed for a page shown before a sign-in.
    User::sharedUser()->setUserName(QString());
    RestoreTab tab;
    TreeViewController &rows = *tab.controller()->mController();
    rows.setRootNodeWithPath(QString());
    rows.mRootItem()->children() =
        RestoreChildBuilder::build(rows, "",
                                   {entry("/clip 1.mp4", true, 19), entry("/clip 2.mp4", true, 123456789012),
                                    entry("/clip 10.mp4", true, 1500), entry("/photos", false)},
                                   {}, {})
            .children;
    RestorePage *page = tab.page();
    // A desktop with larger text: fixed widths cut what the columns hold.
    QFont larger = page->font();
    larger.setPointSize(larger.pointSize() * 3 / 2);
    page->setFont(larger);
    page->resize(900, 420);
    page->show();
    tab.controller()->reloadData();
    QApplication::processEvents();
    QTreeView *view = page->treeView();
    ASSERT_EQ(page->model()->rowCount(QModelIndex()), 4);
    for (const int column : {SelectionTreeModel::Size, SelectionTreeModel::DateModified, SelectionTreeModel::Version})
        for (int row = 0; row < 4; ++row) {
            const QString text = page->model()->index(row, column, QModelIndex()).data().toString();
            if (!text.isEmpty())
                EXPECT_GT(view->header()->sectionSize(column), view->fontMetrics().horizontalAdvance(text))
                << "column " << column << ": " << text.toStdString();
        }
    page->grab().save(QStringLiteral("restore-tab-columns.png"));
}

// The tab's help opens its page of the product's web site, over a secure
// connection even where the site's setting names a plain one.
TEST_F(RestoreParts, HelpOpensTheRestorePageOfTheWebSite)
{
    RestoreTab tab;
    auto *help = tab.page()->findChild<QPushButton *>(QStringLiteral("onlineHelp"));
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->text(), "Help");
    const QUrl url = RestorePage::onlineHelpUrl();
    EXPECT_EQ(url.scheme(), "https");
    EXPECT_FALSE(url.host().isEmpty());
    EXPECT_EQ(url.path(), "/help/Mac/restore.htm");
}

// A destination with a 600-character path: the line at the tab's foot is
// cut in the middle, never widening the window; the tooltip holds it all.
TEST_F(RestoreParts, ALongDestinationNeverWidensTheTab)
{
    User::sharedUser()->setUserName(QString());
    RestoreTab tab;
    RestorePage *page = tab.page();
    const int normalMinimum = page->minimumSizeHint().width();
    QString path = root.file("/home/u");
    while (path.size() < 590)
        path += QStringLiteral("/folder %1").arg(path.size());
    path += QStringLiteral("/Restored");
    ASSERT_TRUE(QDir().mkpath(path));
    const QString file = root.file("/home/u/RestorePath");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(path.toUtf8());
    }
    RestoreDestination d(file, root.file("/home/u/Restored Files"));
    ASSERT_EQ(d.load(), path);
    tab.controller()->setDestination(d);
    emit tab.controller()->changed();
    page->resize(900, 420);
    page->show();
    QApplication::processEvents();
    QLabel *line = page->destinationLabel();
    EXPECT_LE(page->minimumSizeHint().width(), normalMinimum);
    EXPECT_LE(page->sizeHint().width(), std::max(900, normalMinimum));
    EXPECT_EQ(page->width(), 900);
    EXPECT_EQ(line->toolTip(), path);
    EXPECT_TRUE(line->text().contains(QChar(0x2026))) << line->text().toStdString();
    EXPECT_TRUE(line->text().endsWith(QStringLiteral("/Restored"))) << line->text().toStdString();
    page->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/restore-long-destination.png"));
}

// The tree beside the restore set: it keeps four fifths of the width; with
// the set on show the divider may be dragged anywhere past 10 points, so
// the tree narrows or widens as far as the user drags it.
TEST_F(RestoreParts, TheTreeKeepsItsWidthBesideTheRestoreSet)
{
    User::sharedUser()->setUserName(QString());
    RestoreTab tab;
    RestorePage *page = tab.page();
    page->resize(1000, 500);
    page->show();
    QApplication::processEvents();
    SVSplitView *split = page->splitView();
    EXPECT_FALSE(split->shouldDrag());
    tab.controller()->isFolderVersionRestore = true;
    tab.controller()->mRestoreFilesList = {QStringLiteral("/docs/a.txt")};
    tab.controller()->saveDataToDisk();
    QApplication::processEvents();
    ASSERT_TRUE(tab.controller()->restoreSetPanelShown());
    ASSERT_TRUE(split->widget(1)->isVisible());
    EXPECT_TRUE(split->shouldDrag());
    const int whole = split->width();
    EXPECT_GE(page->treeView()->width(), whole * 3 / 4);
    QDir().mkpath(QStringLiteral(SOLVANE_SCREENSHOT_DIR));
    EXPECT_TRUE(page->grab().save(QStringLiteral(SOLVANE_SCREENSHOT_DIR "/restore-tree-beside-set.png")));
    // The general limits would hold the divider between 500 and 550 here.
    split->dragDivider(whole * 3 / 10);
    EXPECT_NEAR(split->sizes().first(), whole * 3 / 10, 2);
    split->dragDivider(whole * 9 / 10);
    EXPECT_NEAR(split->sizes().first(), whole * 9 / 10, 2);
    // Without the set the divider is locked.
    tab.controller()->saveEmptyDataToDisk();
    QApplication::processEvents();
    EXPECT_FALSE(split->shouldDrag());
    const QList<int> locked = split->sizes();
    split->dragDivider(whole / 2);
    EXPECT_EQ(split->sizes(), locked);
}

// The two files of the set: a listed file and folder from their nodes, an
// unlisted path from the old size list, and one known to neither by name
// alone (and left out of the dictionary).
// A server rename moves the set's entries in place: the item and everything
// below it by folder boundary, in both files; other entries stay.
TEST_F(RestoreParts, ARenameOnTheServerMovesTheSetsKeysInPlace)
{
    struct Case {
        const char *key, *old, *renamed, *expected; // expected null: not moved
    };
    const Case cases[] = {
        {"A/B", "/A/B", "/A/C", "A/C"},
        {"A/B/x.txt", "/A/B", "/A/C", "A/C/x.txt"},
        {"A/B/deep/y", "A/B/", "A/C/", "A/C/deep/y"},
        {"A/BC", "/A/B", "/A/C", nullptr},
        {"A", "/A/B", "/A/C", nullptr},
        {"/A/B/z", "/A/B", "/A/C", "/A/C/z"},
    };
    for (const Case &c : cases) {
        const QString to = RestoreSetFiles::renamedKey(c.key, c.old, c.renamed);
        if (c.expected)
            EXPECT_EQ(to, QString::fromLatin1(c.expected)) << c.key;
        else
            EXPECT_TRUE(to.isNull()) << c.key << " -> " << to.toStdString();
    }

    const RestoreSetSource online = RestoreSetSource::current(false, false);
    QDir().mkpath(QFileInfo(online.sizeFile).path());
    ASSERT_TRUE(PropertyList::writeFile(online.setFile, QVariantMap{{"A/B", false}, {"A/B/x.txt", true}, {"A/BC", true}}));
    ASSERT_TRUE(PropertyList::writeFile(online.sizeFile,
                                        QVariantList{QVariantMap{{"FileName", "A/B"}, {"FileType", "Folder"}, {"fileSize", "9"}},
                                                     QVariantMap{{"FileName", "A/B/x.txt"}, {"FileType", "File"}, {"fileSize", "4"}},
                                                     QVariantMap{{"FileName", "A/BC"}, {"FileType", "File"}, {"fileSize", "5"}}}));
    ASSERT_TRUE(RestoreSetFiles(online).rename("/A/B", "/A/C"));
    EXPECT_EQ(PropertyList::readFile(online.setFile).toMap(), (QVariantMap{{"A/C", false}, {"A/C/x.txt", true}, {"A/BC", true}}));
    EXPECT_EQ(PropertyList::readFile(online.sizeFile).toList(),
              (QVariantList{QVariantMap{{"FileName", "A/C"}, {"FileType", "Folder"}, {"fileSize", "9"}},
                            QVariantMap{{"FileName", "A/C/x.txt"}, {"FileType", "File"}, {"fileSize", "4"}},
                            QVariantMap{{"FileName", "A/BC"}, {"FileType", "File"}, {"fileSize", "5"}}}));
    EXPECT_FALSE(RestoreSetFiles(online).rename("/Q", "/R")) << "nothing of the set renamed: nothing written";
}

TEST_F(RestoreParts, RestoreSetFilesHoldTheNodesAndEarlierEntries)
{
    tree.setRootNodeWithPath(QString());
    TreeNodePtr docs = tree.createNode("docs", tree.mRootItem(), 1, true, "-", "-", QString());
    docs->mSize = 4096;
    TreeNodePtr file = tree.createNode("docs/a.txt", docs.get(), 1, false, "12 bytes", "3", QString());
    file->mSize = 12;
    const RestoreSetSource online = RestoreSetSource::current(false, false);
    EXPECT_EQ(online.setFile, fileAt(AppFileCode::RestoresetPath));
    EXPECT_EQ(online.sizeFile, fileAt(AppFileCode::RestoreSetSizePath));
    RestoreSetFiles files(online);
    QDir().mkpath(QFileInfo(online.sizeFile).path());
    ASSERT_TRUE(PropertyList::writeFile(online.sizeFile, QVariantList{QVariantMap{
                                                             {"FileName", "old/b.bin"}, {"FileType", "File"}, {"fileSize", "77"}}}));
    ASSERT_TRUE(files.save(files.itemsFor({"docs", "docs/a.txt", "old/b.bin", "nowhere"}, tree)));
    EXPECT_EQ(PropertyList::readFile(online.setFile).toMap(),
              (QVariantMap{{"docs", false}, {"docs/a.txt", true}, {"old/b.bin", true}}));
    EXPECT_EQ(PropertyList::readFile(online.sizeFile).toList(),
              (QVariantList{QVariantMap{{"FileName", "docs"}, {"FileType", "Folder"}, {"fileSize", "4096"}},
                            QVariantMap{{"FileName", "docs/a.txt"}, {"FileType", "File"}, {"fileSize", "12"}},
                            QVariantMap{{"FileName", "old/b.bin"}, {"FileType", "File"}, {"fileSize", "77"}},
                            QVariantMap{{"FileName", "nowhere"}}}));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(online.setFile).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The snapshot pair names file versions; an empty set clears both files.
    RestoreSetFiles snapshot(RestoreSetSource::current(false, true));
    ASSERT_TRUE(snapshot.save(snapshot.itemsFor({"docs/a.txt"}, tree)));
    EXPECT_EQ(snapshot.readSizes().value(0).toMap().value("fileVersion").toString(), "3");
    files.save({});
    EXPECT_FALSE(QFile::exists(online.setFile));
    EXPECT_FALSE(QFile::exists(online.sizeFile));

    // The local file keeps other volumes' sets when one volume's is cleared.
    RestoreSetSource local = RestoreSetSource::current(true, false, "Disk1");
    ASSERT_TRUE(PropertyList::writeFile(local.setFile, QVariantMap{{"Disk1", QVariantMap{{"x", true}}},
                                                                   {"Disk2", QVariantMap{{"y", true}}}}));
    RestoreSetFiles(local).clear();
    EXPECT_EQ(PropertyList::readFile(local.setFile).toMap(), (QVariantMap{{"Disk2", QVariantMap{{"y", true}}}}));

    RestoreSetMap map;
    ASSERT_TRUE(PropertyList::writeFile(online.setFile, QVariantMap{{"b", false}, {"a", true}}));
    map.updateRestoreSet(online);
    EXPECT_EQ(map.restoreFiles(), (QStringList{"a", "b"}));
    EXPECT_TRUE(map.isFile("a"));
}

// The RestorePath file: created with the default when missing, an empty
// file left empty, a folder gone re-created, a chosen folder written.
TEST_F(RestoreParts, DestinationFileAndDefaultFolder)
{
    const QString file = root.file("/home/u/RestorePath");
    const QString fallback = root.file("/home/u/Restored Files");
    QDir().mkpath(root.file("/home/u"));
    struct Case {
        const char *what;
        std::optional<QByteArray> content;
        QString shown;
        QByteArray fileAfter;
    };
    const QString stored = root.file("/home/u/gone/deep");
    const QList<Case> cases{
        {"no file: the default, created and written", std::nullopt, fallback, fallback.toUtf8()},
        {"empty file: the default, the file left empty", QByteArray(), fallback, QByteArray()},
        {"a stored folder that is gone is made again", stored.toUtf8(), stored, stored.toUtf8()},
    };
    for (const Case &c : cases) {
        QFile::remove(file);
        QDir(root.file("/home/u/gone")).removeRecursively();
        QDir(fallback).removeRecursively();
        if (c.content) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*c.content);
        }
        RestoreDestination d(file, fallback);
        EXPECT_EQ(d.load(), c.shown) << c.what;
        EXPECT_TRUE(QFileInfo(c.shown).isDir()) << c.what;
        EXPECT_EQ(readAll(file), c.fileAfter) << c.what;
    }
    // A folder on a volume that is not mounted is shown and not made.
    const QString offline = root.file("/media/u/Gone/x");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(offline.toUtf8());
    f.close();
    RestoreDestination d(file, fallback);
    d.volumeMounted = [](const QString &) { return false; };
    EXPECT_EQ(d.load(), offline);
    EXPECT_FALSE(QFileInfo::exists(offline));
    const QString chosen = root.makeDir("/home/u/chosen");
    EXPECT_TRUE(d.choose(chosen));
    EXPECT_EQ(readAll(file), chosen.toUtf8());
    EXPECT_EQ(d.current(), chosen);
}

// The folder chooser closed without a choice leaves the tab's folder shown
// and writes it back into the file the daemon reads, whatever the file held.
TEST_F(RestoreParts, AChooserClosedWithoutAChoiceWritesTheShownFolderBack)
{
    struct Hooks : RestoreTabHooks {
        void logOutOnAccountCancel() override {}
        void showEncryptionVerificationFailed() override {}
    } hooks;
    const QString file = root.file("/home/u/RestorePath");
    const QString chosen = root.makeDir("/home/u/chosen");
    RemoteViewController view;
    view.setHooks(&hooks);
    view.setDestination(RestoreDestination(file, root.file("/home/u/Restored Files")));
    QString offered;
    QString answer = chosen;
    view.setFolderChooser([&](const QString &start, RemoteViewController::FolderChosen done) {
        offered = start;
        done(answer);
    });
    view.openPanel();
    ASSERT_EQ(readAll(file), chosen.toUtf8());
    for (const std::optional<QByteArray> &before : {std::optional<QByteArray>(), std::optional<QByteArray>("/elsewhere")}) {
        QFile::remove(file);
        if (before) {
            QFile f(file);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*before);
        }
        answer.clear();
        view.openPanel();
        EXPECT_EQ(offered, chosen);
        EXPECT_EQ(view.restoreDestination(), chosen);
        EXPECT_EQ(readAll(file), chosen.toUtf8());
    }
}

// Run as "nobody", a folder it cannot write is refused and the file stays.
TEST_F(RestoreParts, AReadOnlyFolderIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as nobody";
    const passwd *pw = ::getpwnam("nobody");
    if (!pw)
        GTEST_SKIP() << "no user nobody";
    const QString home = root.makeDir("/home/nobody");
    const QString readOnly = root.makeDir("/home/nobody/readonly");
    ::chmod(QFile::encodeName(root.path()).constData(), 0755);
    ::chown(QFile::encodeName(home).constData(), pw->pw_uid, pw->pw_gid);
    ::chmod(QFile::encodeName(readOnly).constData(), 0555);
    const QString file = home + "/RestorePath";
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)
            ::_exit(10);
        RestoreDestination d(file, home + "/default");
        d.load();
        const bool refused = !d.choose(readOnly) && d.current() == home + "/default" &&
                             readAll(file) == (home + "/default").toUtf8();
        ::_exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

namespace {
// A tab's destination, chosen version, drop folder and carried set.
RestoreRequestContext requestContextOfTheTab()
{
    RestoreRequestContext c;
    c.restoreDestination = "/home/u/Restored";
    c.selectedVersionTag = 4;
    c.dragDropRestoreLocation = "/home/u/here";
    c.restoreSetDictionary = {{"a", true}};
    c.restoreSetSize = {QVariantMap{{"FileName", "a"}}};
    return c;
}
} // namespace

// One request per kind; the sender's completion adds the destination and
// the action. Stop is the default request with action 3.
TEST_F(RestoreParts, RequestsOfEachKind)
{
    RestoreRequestContext c = requestContextOfTheTab();
    const auto sent = [&](int kind, int action = 0) {
        return RestoreRequest::complete(*RestoreRequest::detailsFor(kind, c), action, c).toMap();
    };
    const auto data = [](const QVariantMap &r) { return r.value("operationData").toMap(); };
    struct Case {
        int kind;
        int type;
        int detailed;
        QVariantMap data;
    };
    // The trash's and the search's restores (4, 6, 7) carry the rows they
    // were given, as a restore into a folder of its own (8) does.
    const QVariantMap carried{{"restoreLocation", c.restoreDestination},
                              {"restoreSetDictionary", c.restoreSetDictionary},
                              {"restoreSetSize", c.restoreSetSize}};
    const QList<Case> cases{
        {0, 2, 6, {{"restoreLocation", c.restoreDestination}, {"versionRestoreType", 0}, {"versionForRestore", qint64(4)}}},
        {3, 2, 2, {{"restoreLocation", c.restoreDestination}}},
        {4, 2, 3, carried},
        {5, 2, 3, {{"restoreLocation", c.restoreDestination}}},
        {6, 2, 4, carried},
        {7, 2, 4, carried},
        {8, 2, 2, {{"restoreLocation", "/home/u/here"}, {"restoreSetDictionary", c.restoreSetDictionary},
                   {"restoreSetSize", c.restoreSetSize}}},
    };
    for (const Case &k : cases) {
        const QVariantMap r = sent(k.kind);
        EXPECT_EQ(r.value("operationType").toInt(), k.type) << k.kind;
        EXPECT_EQ(r.value("operationDetailedType").toInt(), k.detailed) << k.kind;
        EXPECT_EQ(r.value("actionType").toInt(), 0) << k.kind;
        EXPECT_EQ(data(r), k.data) << k.kind;
    }
    // Given no rows, they carry none.
    RestoreRequestContext bare = c;
    bare.restoreSetDictionary.clear();
    bare.restoreSetSize.clear();
    for (int kind : {4, 6, 7})
        EXPECT_EQ(RestoreRequest::complete(*RestoreRequest::detailsFor(kind, bare), 0, bare).toMap().value("operationData").toMap(),
                  (QVariantMap{{"restoreLocation", c.restoreDestination}}))
            << kind;
    // Kinds 1 and 2 send only with a chosen version of a file.
    EXPECT_FALSE(RestoreRequest::detailsFor(1, c).has_value());
    EXPECT_FALSE(RestoreRequest::detailsFor(2, c).has_value());
    c.fileVersion = RestoreFileVersion{"/vm/home/u/docs/a b.txt", 3, "12/01/2026 10:11:12", "1.5 KB", 1536};
    for (int kind : {1, 2}) {
        const QVariantMap r = sent(kind);
        EXPECT_EQ(r.value("operationType").toInt(), 2);
        EXPECT_EQ(r.value("operationDetailedType").toInt(), 6);
        EXPECT_EQ(data(r), (QVariantMap{{"restoreLocation", c.restoreDestination},
                                        {"versionRestoreType", 1},
                                        {"versionForRestore", qint64(3)},
                                        {"versionRestoreFileName", "/vm/home/u/docs/a b.txt"},
                                        {"OVersionRestoreFileDispalyName", "a b.txt"},
                                        {"OVersionRestoreFileModificationDate", "12/01/2026 10:11:12"},
                                        {"OVersionRestoreFileSize", "1.5 KB"},
                                        {"OVersionRestoreFileSizeInBytes", quint64(1536)}}));
    }
    c.fileVersion.reset();
    const QVariantMap stop = RestoreRequest::complete({}, 3, c).toMap();
    EXPECT_EQ(stop.value("actionType").toInt(), 3);
    EXPECT_EQ(stop.value("operationDetailedType").toInt(), 2);
    c.isLocalSearch = true;
    EXPECT_EQ(sent(6).value("operationDetailedType").toInt(), 11);
    c.isNewDBVornUser = true;
    EXPECT_EQ(data(sent(5)).value("newDBVorn").toString(), "1");
    c.isDedup = true;
    c.snapshotView = true;
    c.snapshotEndDate = "01-01-1970 00:00:01";
    c.deviceId = "abcdRAWx2lv";
    const QVariantMap snap = sent(3);
    EXPECT_EQ(snap.value("operationDetailedType").toInt(), 5);
    EXPECT_EQ(data(snap).value("deviceID").toString(), "abcdRAWx2lv");
    EXPECT_FALSE(data(snap).value("snapShotEndDate").toString().isEmpty());
}

TEST_F(RestoreParts, CodeFieldKeepsSixDigits)
{
    struct Case {
        const char *typed;
        const char *kept;
        bool beep;
    };
    for (const Case &c : {Case{"123456", "123456", false}, Case{"1234567", "123456", true}, Case{"12a", "12", true},
                          Case{"a", "", true}, Case{"12 34", "1234", true}, Case{"", "", false}}) {
        bool beep = false;
        EXPECT_EQ(VerificationCodeSession::filterCode(QString::fromLatin1(c.typed), &beep), QString::fromLatin1(c.kept)) << c.typed;
        EXPECT_EQ(beep, c.beep) << c.typed;
    }
}

// The period counts down on the clock in force; after 300 s the line
// empties, Trust and the field are disabled and resend-now is offered.
TEST_F(RestoreParts, CodePeriodExpiresAfterFiveMinutes)
{
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    VerificationCodeSession s;
    s.setupTwoFactorComponents();
    EXPECT_EQ(s.timerLine(), "Your verification code will expire in 05:00 minutes");
    clock.advance(1000);
    EXPECT_EQ(s.timerLine(), "Your verification code will expire in 04:59 minutes");
    clock.advance(297 * 1000);
    EXPECT_EQ(s.timerLine(), "Your verification code will expire in 00:02 minutes");
    EXPECT_TRUE(s.trustEnabled());
    clock.advance(2000);
    EXPECT_EQ(s.timerLine(), QString());
    EXPECT_FALSE(s.trustEnabled());
    EXPECT_FALSE(s.codeFieldEnabled());
    EXPECT_TRUE(s.resendNowShown());
    EXPECT_FALSE(s.timerActive());
    s.enable2FAControls(true);
    EXPECT_FALSE(s.trustEnabled()) << "an expired code cannot be trusted";
    EXPECT_TRUE(s.resendEnabled());
    s.setupTwoFactorComponents();
    EXPECT_TRUE(s.trustEnabled());
    EXPECT_FALSE(s.resendNowShown());
    Timing::setClock(nullptr);
}

TEST_F(RestoreParts, SummaryWithAndWithoutFailures)
{
    QJsonObject stats{{"startTime", "01-02-2026 10:00:00"}, {"endTime", "01-02-2026 10:05:00"},
                      {"fileCountConsideredForEngine", "5"}, {"fileCountSyncForEngine", "1"},
                      {"fileCountSuccessForEngine", "4"}, {"totalBackedUpFileSizeForEngine", "2500"},
                      {"fileCountFailureForEngine", "0"}};
    const QString clean = "Start Time: 01-02-2026 10:00:00 \nEnd  Time: 01-02-2026 10:05:00 \n\n"
                          "Files considered for restore: 5 \nFiles already present in the restore location: 1 \n"
                          "Files restored now: 4, Size: 2.5 KB\n";
    EXPECT_EQ(RestoreSummary::fromStatistics(stats), clean);
    stats.insert("fileCountFailureForEngine", "2");
    stats.insert("errorString", "Disk full");
    EXPECT_EQ(RestoreSummary::fromStatistics(stats), clean + "Files failed to restore: 2\nDisk full");
    // A run that succeeded although files failed says how many, in the
    // summary and in its one-line outcome; a failed one says it failed.
    stats.remove("errorString");
    EXPECT_EQ(RestoreSummary::fromStatistics(stats),
              clean + "Files failed to restore: 2\nRestore operation has been completed, but 2 of 5 files could not be "
                      "restored.");
    EXPECT_EQ(RestoreSummary::outcome(OperationCompletionStatus::Success, stats), "Restore operation has been completed, but 2 of 5 files could not be restored.");
    EXPECT_EQ(RestoreSummary::outcome(OperationCompletionStatus::Failure, stats), "Restore operation failed: 2 of 5 files could not be restored.");
    stats.insert("fileCountFailureForEngine", "0");
    EXPECT_EQ(RestoreSummary::outcome(OperationCompletionStatus::Success, stats), "Restore operation has been completed successfully.");
    EXPECT_EQ(RestoreSummary::outcome(OperationCompletionStatus::Failure, stats), "Restore operation failed.");

    const QVariantMap record{{"StartTime", "jan"}, {"incSuccessFileCount", 1}, {"succesFileCount", 3},
                             {"restoreSize", 999}, {"failureFileCount", 0}};
    const QString five = RestoreSummary::fromRecord(record, 4, "feb", QString());
    EXPECT_EQ(five, "Start Time: JAN \nEnd  Time: FEB \nFiles considered for restore: 4 \n"
                    "Files already present in the restore location: 1 \nFiles restored now: 3, Size: 999 bytes\n");
    QVariantMap failed = record;
    failed.insert("failureFileCount", 2);
    EXPECT_EQ(RestoreSummary::fromRecord(failed, 4, "feb", QString()), five + "Files failed to Restore: 2\n");
}

// Restored Time Machine folders at any depth below the destination get
// their attributes back; links and unsafe names do not.
TEST_F(RestoreParts, TimeMachineFoldersBelowTheDestination)
{
    const QString dest = root.makeDir("/restore");
    root.makeDir("/restore/top/a/b/c/d/Backups.backupdb");     // 6 below
    root.makeDir("/restore/top/a/b/c/d/e/Backups.backupdb");   // 7 below
    root.makeDir("/restore/.hidden/Backups.backupdb");
    root.makeDir("/elsewhere/Backups.backupdb");
    ASSERT_EQ(::symlink(QFile::encodeName(root.file("/elsewhere")).constData(),
                        QFile::encodeName(dest + "/top/link").constData()), 0);
    RestoreXattrs x(dest);
    QStringList reapplied;
    x.reapply = [&](const QString &f) { reapplied << f.mid(dest.size()); };
    x.searchXattributesIn({"server/top", "../elsewhere", "/"}, RestoreXattrs::Kind::OnlineVorn);
    EXPECT_EQ(reapplied, (QStringList{"/top/a/b/c/d/Backups.backupdb", "/top/a/b/c/d/e/Backups.backupdb"}));
    EXPECT_EQ(x.foldersFor({"x/../..", "a/b"}, RestoreXattrs::Kind::LocalVorn), QStringList{dest + "/a/b"});
    EXPECT_EQ(x.foldersFor({"a/b"}, RestoreXattrs::Kind::Classic), QStringList{dest + "/a"});
}

// The whole computer restored (its top row ticked): the store comes back
// below the computer's folder at the depth it lay on the disk, and its
// saved attributes are applied there and its lists deleted.
TEST_F(RestoreParts, AWholeComputersRestoreGivesADeepStoreItsAttributesBack)
{
    const QString source = root.makeDir("/source/Backups.backupdb");
    root.makeDir("/source/Backups.backupdb/mac/2026");
    root.writeFile("/source/Backups.backupdb/top.txt", "top");
    if (::lsetxattr(QFile::encodeName(source + "/mac").constData(), "user.color", "red", 3, 0) != 0)
        GTEST_SKIP() << "the test folder takes no user attributes";
    ASSERT_EQ(::lsetxattr(QFile::encodeName(source + "/mac/2026").constData(), "user.tag", "green", 5, 0), 0);
    const QString lists = root.makeDir("/lists");
    SVXattrBackupManager::SharedSVXattrBackupManager()->storeXattributesForTimeMachine(source, lists);

    // Restored as <destination>/<computer>/<the store's path on the disk>.
    const QString dest = root.makeDir("/restored");
    const QString store = root.makeDir("/restored/vm/tmp/run/home/nobody/tm/Backups.backupdb");
    root.makeDir("/restored/vm/tmp/run/home/nobody/tm/Backups.backupdb/mac/2026");
    root.writeFile("/restored/vm/tmp/run/home/nobody/tm/Backups.backupdb/top.txt", "top");
    QStringList names = QDir(lists).entryList({"*.idxlist"}, QDir::Files | QDir::Hidden);
    ASSERT_FALSE(names.isEmpty());
    for (const QString &name : names)
        ASSERT_TRUE(QFile::copy(lists + '/' + name, store + '/' + name)) << name.toStdString();

    RestoreXattrs(dest).searchXattributesIn({"vm"}, RestoreXattrs::Kind::OnlineVorn);
    char value[16] = {};
    ASSERT_EQ(::lgetxattr(QFile::encodeName(store + "/mac").constData(), "user.color", value, sizeof value), 3);
    EXPECT_EQ(QByteArray(value, 3), "red");
    ASSERT_EQ(::lgetxattr(QFile::encodeName(store + "/mac/2026").constData(), "user.tag", value, sizeof value), 5);
    EXPECT_EQ(QByteArray(value, 5), "green");
    EXPECT_TRUE(QDir(store).entryList({"*.idxlist"}, QDir::Files | QDir::Hidden).isEmpty());
}

// A utility listing whose reply has no line is a folder without rows: it
// reports (the folder stops loading) rather than staying silent.
TEST_F(RestoreParts, AnEmptyUtilityReplyEndsTheListing)
{
    struct Recorder : VornListingControllerDelegateProtocol {
        int finished = 0, failed = 0;
        void fileListingDidFinishSuccessfully(QObject *) override { ++finished; }
        void fileListingDidFailWithError(const QString &, QObject *) override { ++failed; }
        void fileListingDidFailWithError(QObject *) override { ++failed; }
    } recorder;
    VornListingController lister;
    lister.setDelegate(&recorder);
    lister.setPathRoot("docs");
    lister.parseReply({});
    EXPECT_EQ(recorder.finished, 1);
    EXPECT_EQ(recorder.failed, 0);
    EXPECT_TRUE(lister.fileList().isEmpty());
}

// The version pane's entries of a file: newest first, named by their
// place, unusable version numbers dropped; the line shown while there are
// none, and the pane's line above them (the file, or the failure).
TEST_F(RestoreParts, VersionEntriesOfAFile)
{
    RestoreVersionList list;
    EXPECT_EQ(list.placeholder(), "Loading...");
    list.begin("docs/a.txt");
    EXPECT_EQ(list.path(), "/docs/a.txt");
    EXPECT_EQ(list.placeholder(), "Loading...");
    EXPECT_EQ(list.label(), "Versions of file: /docs/a.txt");
    const auto version = [](const QString &number, const QString &date = "01/02/2026 03:04:05") {
        VersionEntry e;
        e.filePath = "/docs/a.txt";
        e.version = number;
        e.modificationDate = date;
        e.fileSize = "10 bytes";
        e.sizeInBytes = 10;
        return e;
    };
    list.finish({version("1"), version("x"), version("0"), version("5", QString()), version("2"), version("3"),
                 version("4"), version("2")});
    ASSERT_EQ(list.choices().size(), 5);
    QList<qint64> order;
    for (const RestoreFileVersion &v : list.choices())
        order << v.version;
    EXPECT_EQ(order, (QList<qint64>{5, 4, 3, 2, 1}));
    EXPECT_EQ(list.itemText(0), "Most Recent (10 bytes)");
    EXPECT_EQ(list.itemText(1), "2nd Most Recent (01/02/2026 03:04:05, 10 bytes)");
    EXPECT_EQ(list.itemText(2).section(' ', 0, 2), "3rd Most Recent");
    EXPECT_EQ(list.itemText(4).section(' ', 0, 2), "5th Most Recent");
    EXPECT_TRUE(list.itemText(5).isEmpty());
    EXPECT_TRUE(list.placeholder().isEmpty());
    EXPECT_EQ(list.find(2)->filePath, "/docs/a.txt");
    EXPECT_EQ(list.find(7), nullptr);
    EXPECT_EQ(RestoreVersionList::questionFor(RestoreVersionList::placeName(3)),
              "You have chosen '4th Most Recent' version to restore. \n\n Would you like to continue?");
    list.finish({});
    EXPECT_EQ(list.placeholder(), "No versions found");
    list.fail();
    EXPECT_EQ(list.placeholder(), "Unable to fetch versions. Try again.");
    EXPECT_EQ(list.label(), "Unable to fetch versions. Try again.");
    EXPECT_TRUE(list.choices().isEmpty());
}

// "View Previous Versions" on a file with two versions opens the version
// pane; a listing the utility cannot answer leaves the failure in the
// pane, and the status line is cleared 5 s later (not before). Close
// removes the pane.
TEST_F(RestoreParts, AFailedVersionListingStaysInThePaneAndClearsTheStatusLineLater)
{
    struct Hooks : RestoreTabHooks {
        bool isVornUser() const override { return true; }
        bool isDedupServer() const override { return false; }
        void logOutOnAccountCancel() override {}
        void showEncryptionVerificationFailed() override {}
    } hooks;
    Timing::FakeClock clock;
    Timing::setClock(&clock);
    RemoteViewController view;
    view.setHooks(&hooks);
    TreeViewController *t = view.mController();
    t->setRootNodeWithPath(QString());
    t->mRootItem()->children() = {t->createNode("a.txt", t->mRootItem(), 0, false, "10 bytes", "2", QString()),
                                  t->createNode("b.txt", t->mRootItem(), 0, false, "10 bytes", "1", QString())};
    view.showVersionHistory("b.txt");
    EXPECT_FALSE(view.versionPaneShown()) << "one version has no earlier one";
    view.showStatus("an earlier message");
    view.showVersionHistory("a.txt");
    ASSERT_TRUE(view.versionPaneShown());
    EXPECT_EQ(view.versions().label(), "Versions of file: /a.txt");
    QElapsedTimer waited;
    waited.start();
    while (view.versions().state() == RestoreVersionList::State::Loading && waited.elapsed() < 60000) {
        clock.advance(100);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    ASSERT_EQ(view.versions().state(), RestoreVersionList::State::Failed);
    EXPECT_EQ(view.versions().label(), "Unable to fetch versions. Try again.");
    EXPECT_TRUE(view.versionPaneShown());
    EXPECT_EQ(view.statusLine(), "an earlier message");
    clock.advance(RemoteViewController::kVersionFailureClearMs - 200);
    EXPECT_EQ(view.statusLine(), "an earlier message");
    clock.advance(300);
    EXPECT_EQ(view.statusLine(), QString());
    view.removeVersionView();
    EXPECT_FALSE(view.versionPaneShown());
    Timing::setClock(nullptr);
}

// A completion that says the run failed, or that the daemon refused the
// start (no figures, only the reason), shows its reason in the summary of
// the profile it belongs to; another profile's shows nothing here.
TEST_F(RestoreParts, AFailedOrRefusedRestoreShowsItsReason)
{
    struct Hooks : RestoreTabHooks {
        QString loggedInProfileName() const override { return QStringLiteral("ann"); }
        void logOutOnAccountCancel() override {}
        void showEncryptionVerificationFailed() override {}
    } hooks;
    const QString refusal = QStringLiteral("Unable to start the restore operation. \nReason: Another restore of this "
                                           "account is in progress. Try again once it ends.");
    const auto completion = [](const QString &profile, const QJsonObject &stats) {
        return QJsonObject{{"progressType", 6},
                           {"operationType", 2},
                           {"operationDetailedType", 2},
                           {"profileName", profile},
                           {"operationData", QJsonObject{{"completionStatus", 1},
                                                         {"shouldShowDisplaySummary", "1"},
                                                         {"statsData", stats}}}};
    };
    {
        RemoteViewController view;
        view.setHooks(&hooks);
        view.didReceiveOperationProgress(progressRecord(completion("bob", QJsonObject{{"errorString", refusal}})));
        EXPECT_FALSE(view.summaryVisible());
        view.didReceiveOperationProgress(progressRecord(completion("ann", QJsonObject{{"errorString", refusal}})));
        EXPECT_TRUE(view.summaryVisible());
        EXPECT_EQ(view.summaryText(), refusal);
    }
    RemoteViewController view;
    view.setHooks(&hooks);
    const QJsonObject failed{{"startTime", "01-02-2026 10:00:00"}, {"endTime", "01-02-2026 10:05:00"},
                             {"fileCountConsideredForEngine", "141"}, {"fileCountSuccessForEngine", "68"},
                             {"fileCountFailureForEngine", "73"}, {"errorString", "73 files failed to restore."}};
    view.didReceiveOperationProgress(progressRecord(completion("ann", failed)));
    EXPECT_TRUE(view.summaryVisible());
    EXPECT_EQ(view.summaryText(), RestoreSummary::fromStatistics(failed));
}

// A failed listing that nothing else answers is shown with its reason; a
// key, cancelled-account or device failure has its own answer instead. A
// new tree (Refresh) clears it.
TEST_F(RestoreParts, AFailedListingShowsWhyUnlessItHasItsOwnAnswer)
{
    struct Case {
        const char *error;
        bool shown;
    };
    const Case cases[] = {
        {"Connection refused", true},
        {"", true},
        {"Encryption verification failed", false},
        {"YOU ARE TRYING TO ACCESS A CANCELED ACCOUNT", false},
        {"failed to get the device information", false},
        {"this device is deleted/removed.", false},
    };
    for (const Case &c : cases) {
        RemoteViewController view;
        view.fileListingDidFailWithError(QString::fromLatin1(c.error), nullptr);
        EXPECT_EQ(view.listingError().isEmpty(), !c.shown) << c.error;
        if (c.shown)
            EXPECT_EQ(view.listingError(), QStringLiteral("Unable to list the files of your account.\nReason: %1\nClick Refresh to try again.")
                                               .arg(*c.error ? QString::fromLatin1(c.error) : QStringLiteral("no reply from the server")))
                << c.error;
        view.refresh();
        EXPECT_TRUE(view.listingError().isEmpty()) << c.error;
    }
    // A drive's catalogue that cannot be read.
    RemoteViewController view;
    view.fileListingDidFailWithError(nullptr);
    EXPECT_EQ(view.listingError(), "Unable to list the files of your account.\nReason: the drive's catalogue could not be read\n"
                                   "Click Refresh to try again.");
}

// The schedule button: nothing chosen is refused; with rows chosen the
// scheduler opens in restore mode at once when a restore schedule exists,
// else only after a Yes.
TEST_F(RestoreParts, TheScheduleButtonOpensTheSchedulerInRestoreMode)
{
    struct Scheduler : RestoreScheduler {
        bool has = false;
        int opened = 0;
        bool hasRestoreSchedule() const override { return has; }
        void openRestoreScheduler() override { ++opened; }
    };
    const QString question = QStringLiteral("Would you like to schedule the restore for future date and time?");
    const QString nothing = QStringLiteral("There are no files / folders selected for restore.");
    struct Case {
        const char *name;
        bool chosen, hasSchedule;
        QList<int> answers;
        QStringList asked;
        int opened;
    };
    const QList<Case> cases{
        {"nothing chosen", false, true, {}, {nothing}, 0},
        {"a restore schedule exists", true, true, {}, {}, 1},
        {"none yet, Yes", true, false, {1}, {question}, 1},
        {"none yet, No", true, false, {0}, {question}, 0},
        {"none yet, closed", true, false, {AlertAsker::NoAnswer}, {question}, 0},
    };
    const RestoreSetSource online = RestoreSetSource::current(false, false);
    for (const Case &c : cases) {
        RestoreSetFiles files(online);
        files.clear();
        if (c.chosen) {
            RestoreSetItem item;
            item.path = QStringLiteral("home/ann/docs");
            item.known = true;
            ASSERT_TRUE(files.save({item})) << c.name;
        }
        Scheduler scheduler;
        scheduler.has = c.hasSchedule;
        ScriptedAlertAsker asker;
        asker.answers = c.answers;
        RemoteViewController view;
        view.setAsker(&asker);
        view.setRestoreScheduler(&scheduler);
        view.restoreSchedule();
        QStringList asked;
        for (const auto &q : asker.asked)
            asked << q.message;
        EXPECT_EQ(asked, c.asked) << c.name;
        if (c.asked == QStringList{question})
            EXPECT_EQ(asker.asked.first().buttons.mid(0, 2), (QStringList{"Yes", "No"})) << c.name;
        EXPECT_EQ(scheduler.opened, c.opened) << c.name;
    }
    // The answer arrives later, from the event loop: a Yes opens the
    // scheduler then; a Yes to a tab that is gone by then does nothing.
    {
        RestoreSetFiles files(online);
        RestoreSetItem item;
        item.path = QStringLiteral("home/ann/docs");
        item.known = true;
        ASSERT_TRUE(files.save({item}));
        Scheduler scheduler;
        ScriptedAlertAsker later;
        later.queued = true;
        later.answers = {1, 1};
        auto view = std::make_unique<RemoteViewController>();
        view->setAsker(&later);
        view->setRestoreScheduler(&scheduler);
        view->restoreSchedule();
        EXPECT_EQ(scheduler.opened, 0);
        QCoreApplication::processEvents();
        EXPECT_EQ(scheduler.opened, 1);
        view->restoreSchedule();
        view.reset();
        QCoreApplication::processEvents();
        EXPECT_EQ(scheduler.opened, 1);
        EXPECT_EQ(later.asked.size(), 2);
    }
    // Without a scheduler the user is told, not left with nothing.
    ScriptedAlertAsker asker;
    RemoteViewController view;
    view.setAsker(&asker);
    view.restoreSchedule();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked.first().message.startsWith("The scheduler is not available.")) << qPrintable(asker.asked.first().message);
}

// A loaded folder listed again keeps its fully ticked rows as pending
// paths, by whole path components: "docs2" beside "docs" stays as it is.
TEST_F(RestoreParts, AFolderListedAgainKeepsItsTickedRows)
{
    tree.setRootNodeWithPath(QString());
    TreeNodePtr docs = tree.createNode("docs", tree.mRootItem(), -1, true, "-", "-", QString());
    TreeNodePtr docs2 = tree.createNode("docs2", tree.mRootItem(), -1, true, "-", "-", QString());
    tree.mRootItem()->children() = {docs, docs2};
    TreeNodePtr a = tree.createNode("a", docs.get(), 1, false, "1 B", "1", QString());
    TreeNodePtr b = tree.createNode("b", docs.get(), 0, false, "1 B", "1", QString());
    TreeNodePtr sub = tree.createNode("sub", docs.get(), 1, true, "-", "-", QString());
    docs->children() = {a, b, sub};
    TreeNodePtr x = tree.createNode("x", docs2.get(), 1, false, "1 B", "1", QString());
    docs2->children() = {x};

    tree.releaseChildrenForRelisting(docs.get());
    QStringList pending(tree.mBackupSet().begin(), tree.mBackupSet().end());
    pending.sort();
    EXPECT_EQ(pending, (QStringList{"docs/a", "docs/sub"}));
    EXPECT_TRUE(docs->childList().isEmpty());
    EXPECT_EQ(tree.nodeForPath("docs/a"), nullptr);
    EXPECT_EQ(tree.nodeForPath("docs2/x"), x.get());
    EXPECT_EQ(tree.nodeForPath("docs"), docs.get());
}

namespace {
// The lines of a golden file under tests/ (one compact frame a line).
QStringList restoreGoldenLines(const QString &relativePath)
{
    QFile f(sourceDir() + QStringLiteral("/tests/") + relativePath);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts) : QStringList();
}
} // namespace

// Each kind's request, as the shell completes it for the channel, is
// today's frame byte for byte.
TEST_F(RestoreParts, RequestsOfEachKindAreTheGoldenFrames)
{
    RestoreRequestContext c = requestContextOfTheTab();
    c.fileVersion = RestoreFileVersion{"/vm/home/u/docs/a b.txt", 3, "12/01/2026 10:11:12", "1.5 KB", 1536};
    // What CoreOperationRouter::sendCoreOperationRequest adds.
    const auto frameOf = [](CoreOperationRequest r) {
        r.fillEveryKey();
        r.profileName = "u";
        r.userName = "alice@example.com";
        r.operationStartType = CoreOperationStartType::InteractiveStartType;
        r.serverType = 1;
        return QString::fromUtf8(QJsonDocument(r.toFrame()).toJson(QJsonDocument::Compact));
    };
    QStringList frames;
    for (int kind : {0, 1, 2, 3, 4, 5, 6, 7, 8})
        frames << frameOf(RestoreRequest::complete(*RestoreRequest::detailsFor(kind, c), 0, c));
    frames << frameOf(RestoreRequest::complete({}, 3, c));
    c.isLocal = true;
    c.localDeviceName = "/media/u/Drive";
    frames << frameOf(RestoreRequest::complete(*RestoreRequest::detailsFor(3, c), 0, c));
    EXPECT_EQ(frames, restoreGoldenLines("app/restore/golden/restore-request-frames.jsonl"));
}

// A listing's failure goes where its text sends it: the key phrases in any
// case, the account and device phrases as the utility writes them, and a
// deleted computer signs out whatever else the text holds.
TEST_F(RestoreParts, AListingFailureTakesTheRouteItsTextGives)
{
    struct Hooks : RestoreTabHooks {
        void showEncryptionVerificationFailed() override {}
        void showEncryptionKeyView(const QString &) override { ++key; }
        void logOutOnAccountCancel() override { ++cancelled; }
        void logoutOnComputerDelete() override { ++deleted; }
        void checkForDevicesAndShowAdoptWindow(bool) override { ++deviceCheck; }
        int key = 0, cancelled = 0, deleted = 0, deviceCheck = 0;
    };
    struct Case {
        const char *error;
        int key, cancelled, deviceCheck, deleted;
    };
    const QList<Case> cases{
        {"ENCRYPTION VERIFICATION FAILED", 1, 0, 0, 0},
        {"ACCESS A CANCELED ACCOUNT", 0, 1, 0, 0},
        {"access a canceled account", 0, 0, 0, 0},
        {"Invalid device id", 0, 0, 1, 0},
        {"invalid device id", 0, 0, 0, 0},
        {"Invalid device id: device is deleted/removed.", 0, 0, 1, 1},
        {"encryption verification failed; Device is Deleted/Removed.", 1, 0, 0, 0},
        {"ENCRYPTION VERIFICATION FAILED; device is deleted/removed.", 1, 0, 0, 1},
    };
    for (const Case &c : cases) {
        Hooks hooks;
        RemoteViewController view;
        view.setHooks(&hooks);
        view.fileListingDidFailWithError(QString::fromLatin1(c.error), nullptr);
        EXPECT_EQ(hooks.key, c.key) << c.error;
        EXPECT_EQ(hooks.cancelled, c.cancelled) << c.error;
        EXPECT_EQ(hooks.deviceCheck, c.deviceCheck) << c.error;
        EXPECT_EQ(hooks.deleted, c.deleted) << c.error;
    }
}

// A click on a column's header re-sorts the whole tree by that column in
// its direction; what is open stays open.
TEST_F(RestoreParts, TheHeaderSortsTheWholeTreeAndKeepsWhatIsOpen)
{
    RemoteViewController view;
    TreeViewController *t = view.mController();
    t->setRootNodeWithPath(QString());
    TreeNodePtr b = t->createNode("b", t->mRootItem(), 0, true, "-", "-", QString());
    TreeNodePtr a = t->createNode("a", t->mRootItem(), 0, true, "-", "-", QString());
    TreeNodePtr c = t->createNode("c", t->mRootItem(), 0, false, "1 KB", "-", QString());
    TreeNodePtr a2 = t->createNode("a/y", a.get(), 0, false, "1 KB", "-", QString());
    TreeNodePtr a1 = t->createNode("a/x", a.get(), 0, false, "1 KB", "-", QString());
    a->children() = {a2, a1};
    a->isExpanded = true;
    t->mRootItem()->children() = {b, a, c};
    SelectionTreeModel model(&view);
    QTreeView tree;
    tree.setModel(&model);
    const QModelIndex open = model.indexOf(a.get());
    ASSERT_TRUE(open.isValid());
    tree.expand(open);
    const auto names = [&](TreeViewNode *n) {
        QStringList out;
        for (const TreeNodePtr &child : n->children())
            out << child->fullPath();
        return out;
    };
    // Folders before files either way; the names reversed.
    view.sortByColumn(0, false);
    EXPECT_EQ(names(t->mRootItem()), (QStringList{"b", "a", "c"}));
    EXPECT_EQ(names(a.get()), (QStringList{"a/y", "a/x"}));
    EXPECT_TRUE(tree.isExpanded(model.indexOf(a.get()))) << "the open folder stays open";
    EXPECT_EQ(model.indexOf(a.get()).row(), 1);
    view.sortByColumn(0, true);
    EXPECT_EQ(names(t->mRootItem()), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(names(a.get()), (QStringList{"a/x", "a/y"}));
    EXPECT_TRUE(tree.isExpanded(model.indexOf(a.get())));
}

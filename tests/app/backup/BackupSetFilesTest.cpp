// The backup-set files a save writes, against golden files; the failure
// of an unwritable list; the folder loader's resolution and cancellation.
#include "FileSystemController.h"
#include "FolderLoader.h"
#include "SelectionTreeModel.h"
#include "ScriptedAlertAsker.h"
#include "TestRoot.h"

#include "user/User.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include "QtPrinters.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {
const QString kUser = QStringLiteral("ann@example.com");
const QString R = QStringLiteral("/:volumes");   // TreeViewController::kVolumesRoot

QString fileAt(AppFileCode code)
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

class BackupSetFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        User::sharedUser()->setUserName(kUser);
        data = root.makeDir("/media/root/Data");
        share = root.makeDir("/media/root/Share");
        QDir().mkpath(data + "/docs");
        QDir().mkpath(share + "/x");
        fs.setUserName(kUser);
        fs.setAsker(&asker);
        fs.retryDelayMs = 0;
        fs.setVolumeNames(TreeVolumeNames("host", {data, share}), Paths::homeFolder(Paths::currentUserName()));
        fs.isDedupServer = [] { return true; };
        fs.isDedupMode = [] { return false; };
        fs.isNetworkDrive = [this](const QString &p) { return p.startsWith(share); };
        fs.volumeUsedSpace = [this](const QString &p) { return p == "/" ? QStringLiteral("1000") : p == data ? "2000" : "0"; };
        fs.backupSetSavedAtPath = [this](const QString &p) { saved << p; };
    }
    // The file with the test root written as "<root>".
    QByteArray golden(AppFileCode code) const
    {
        return readAll(fileAt(code)).replace(root.path().toUtf8(), "<root>");
    }

    TestRoot root;
    QString data, share;
    ScriptedAlertAsker asker;
    FileSystemController fs;
    QStringList saved;
};

void expectGolden(const QByteArray &actual, const QString &name)
{
    const QString path = sourceDir() + "/tests/app/backup/golden/" + name;
    if (qEnvironmentVariableIsSet("SOLVANE_WRITE_GOLDEN")) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(actual);
    }
    EXPECT_EQ(actual.toStdString(), readAll(path).toStdString()) << qPrintable(name);
}
} // namespace

TEST_F(BackupSetFiles, SaveWritesTheGoldenFiles)
{
    // Earlier tables: a known size and a stale entry, the daemon's mirror
    // record, an old dedup entry, and a key of file 121 that stays.
    const QString folder = QFileInfo(fileAt(AppFileCode::BackupsetSizePath)).path();
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    ASSERT_TRUE(PropertyList::writeFile(fileAt(AppFileCode::BackupsetSizePath), QVariantMap{{data + "/docs", "4096"}, {"/gone", "5"}}));
    QString error;
    const bool wrote = PropertyList::writeFile(fileAt(AppFileCode::NewOnlineBackupsetSizePath),
                            QVariantMap{{data + "/docs", QVariantMap{{"fileSize", 4096}, {"fileCount", 2}, {"fileStatus", true}}},
                                        {"/gone", "5"}}, PropertyList::Format::Xml, 0600, &error);
    ASSERT_TRUE(wrote) << qPrintable(error) << qPrintable(fileAt(AppFileCode::NewOnlineBackupsetSizePath));
    ASSERT_TRUE(PropertyList::writeFile(fileAt(AppFileCode::DedupBackupsetSize),
                            QVariantMap{{data + "/docs", QVariantMap{{"IsFile", "0"}, {"fileCount", 2}}}}));
    QDir().mkpath(QFileInfo(fileAt(AppFileCode::ExpendCollapse)).path());
    ASSERT_TRUE(PropertyList::writeFile(fileAt(AppFileCode::ExpendCollapse), QVariantMap{{"Other", "kept"}}))
        << qPrintable(fileAt(AppFileCode::ExpendCollapse));
    const TreeVolumeNames &n = fs.volumeNames();
    fs.mController()->setBackupSet({n.toDisplay("/"), n.toDisplay(data + "/docs"), n.toDisplay(data + "/new"),
                                    n.toDisplay(share + "/x")});
    fs.saveDataToDisk();
    ASSERT_TRUE(fs.lastSaveSucceeded());
    EXPECT_EQ(saved, QStringList{fileAt(AppFileCode::BackupsetPath)});
    expectGolden(golden(AppFileCode::BackupsetPath), "list20.plist");
    expectGolden(golden(AppFileCode::networkDriveBackupSetPath), "list21.plist");
    expectGolden(golden(AppFileCode::BackupsetSizePath), "table80.plist");
    expectGolden(golden(AppFileCode::NewOnlineBackupsetSizePath), "table127.plist");
    expectGolden(golden(AppFileCode::DedupBackupsetSize), "table82.plist");
    expectGolden(golden(AppFileCode::DedupBackupsetOrder), "table83.plist");
    expectGolden(golden(AppFileCode::ExpendCollapse), "file121.plist");
    EXPECT_EQ(readAll(fileAt(AppFileCode::BackupsetSizeFlagPath)), kUser.toUtf8());
    // Every file is the user's alone, in a folder of the user's alone.
    for (AppFileCode code : {AppFileCode::BackupsetPath, AppFileCode::BackupsetSizePath, AppFileCode::BackupsetSizeFlagPath,
                             AppFileCode::ExpendCollapse, AppFileCode::DedupBackupsetOrder}) {
        struct stat st;
        ASSERT_EQ(::stat(QFile::encodeName(fileAt(code)).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << qPrintable(fileAt(code));
    }
    struct stat listFolder;
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &listFolder), 0);
    EXPECT_EQ(listFolder.st_mode & 07777, 0700u);
}

TEST_F(BackupSetFiles, DedupModeWritesNoTable80AndOtherAccountsKeepSharesInList20)
{
    fs.isDedupMode = [] { return true; };
    fs.mController()->setBackupSet({fs.volumeNames().toDisplay(data + "/docs")});
    fs.saveDataToDisk();
    EXPECT_FALSE(QFileInfo::exists(fileAt(AppFileCode::BackupsetSizePath))) << qPrintable(fileAt(AppFileCode::BackupsetSizePath));
    EXPECT_TRUE(QFileInfo::exists(fileAt(AppFileCode::DedupBackupsetOrder)));
    EXPECT_TRUE(QFileInfo::exists(fileAt(AppFileCode::networkDriveSizePath)));

    fs.isDedupServer = [] { return false; };
    fs.mController()->setBackupSet({fs.volumeNames().toDisplay(share + "/x")});
    fs.saveDataToDisk();
    EXPECT_EQ(PropertyList::readFile(fileAt(AppFileCode::BackupsetPath)).toStringList(), QStringList{share + "/x"});
    EXPECT_TRUE(PropertyList::readDictionary(fileAt(AppFileCode::networkDriveSizePath)).isEmpty());
}

TEST_F(BackupSetFiles, LoadTurnsStoredPathsIntoPendingDisplayPaths)
{
    QDir().mkpath(QFileInfo(fileAt(AppFileCode::BackupsetPath)).path());
    PropertyList::writeFile(fileAt(AppFileCode::BackupsetPath), QVariantList{"/", data + "/docs", "relative/x"});
    fs.loadDataFromDisk();
    const TreeVolumeNames &n = fs.volumeNames();
    EXPECT_EQ(fs.mController()->mBackupSet(),
              (QSet<QString>{n.startupPath(), R + "/Data/docs", n.startupPath() + "/relative/x"}));
    const QStringList rewritten = PropertyList::readFile(fileAt(AppFileCode::BackupsetPath)).toStringList();
    EXPECT_EQ(QSet<QString>(rewritten.begin(), rewritten.end()), (QSet<QString>{"/", data + "/docs", "/relative/x"}));
}

// A set the console wrote: the tree shows it and it is saved back with its
// size request (a new entry "--" and the flag), so the daemon sizes it;
// while the selection window holds the saves nothing is written.
TEST_F(BackupSetFiles, AConsoleChangeIsSavedBackWithItsSizeRequest)
{
    fs.isDedupServer = [] { return false; };
    QDir().mkpath(QFileInfo(fileAt(AppFileCode::BackupsetPath)).path());
    PropertyList::writeFile(fileAt(AppFileCode::BackupsetPath), QVariantList{data + "/docs"});
    fs.setDeferSaves(true);
    fs.remoteLoadDataFromDisk();
    EXPECT_FALSE(QFileInfo::exists(fileAt(AppFileCode::BackupsetSizeFlagPath)));
    fs.setDeferSaves(false);
    fs.remoteLoadDataFromDisk();
    EXPECT_EQ(fs.mController()->mBackupSet(), QSet<QString>{R + "/Data/docs"});
    EXPECT_EQ(PropertyList::readDictionary(fileAt(AppFileCode::BackupsetSizePath)),
              (QVariantMap{{data + "/docs", "--"}}));
    EXPECT_EQ(readAll(fileAt(AppFileCode::BackupsetSizeFlagPath)), kUser.toUtf8());
    EXPECT_EQ(saved, QStringList{fileAt(AppFileCode::BackupsetPath)});
}

TEST_F(BackupSetFiles, AnUnwritableListIsShownAndNothingCountsAsSaved)
{
    // A folder where the list file should be: no write can replace it.
    QDir().mkpath(fileAt(AppFileCode::BackupsetPath));
    fs.mController()->setBackupSet({fs.volumeNames().toDisplay(data + "/docs")});
    fs.saveDataToDisk();
    EXPECT_FALSE(fs.lastSaveSucceeded());
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked.first().message.contains("could not be saved")) << qPrintable(asker.asked.first().message);
    EXPECT_TRUE(saved.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(fileAt(AppFileCode::BackupsetSizePath)));
}

TEST_F(BackupSetFiles, AMissingListFolderIsCreated)
{
    ASSERT_FALSE(QFileInfo::exists(QFileInfo(fileAt(AppFileCode::BackupsetPath)).path()));
    fs.mController()->setBackupSet({fs.volumeNames().toDisplay(data)});
    fs.saveDataToDisk();
    EXPECT_TRUE(fs.lastSaveSucceeded());
    EXPECT_EQ(PropertyList::readFile(fileAt(AppFileCode::BackupsetPath)).toStringList(), QStringList{data});
    EXPECT_EQ(PropertyList::readDictionary(fileAt(AppFileCode::BackupsetSizePath)).value(data).toString(), "2000");
}

// ---- Folder loading -------------------------------------------------------------

TEST(FolderListing, TicksFromParentPendingPathsAndMissingItems)
{
    FolderListingInput in;
    in.parentPath = R + "/host/home";
    in.parentState = -1;
    for (const char *n : {"ann", "bob", ".hidden", "carl"})
        in.entries << FolderEntry{n, true, true, 0, {}};
    in.entries << FolderEntry{"notes.txt", false, true, 2048, QDateTime::fromSecsSinceEpoch(0)};
    in.pending = {R + "/host/home/bob", R + "/host/home/ann/Documents"};
    in.backupSetItems = {{R + "/host/home/gone", false}, {R + "/host/home/lost/deep/file", true}};
    in.exists = [](const QString &p) { return !p.contains("gone") && !p.contains("lost"); };
    const FolderListingResult r = buildFolderChildren(in);
    QHash<QString, FolderChild> by;
    for (const FolderChild &c : r.children)
        by.insert(c.path.section('/', -1), c);
    EXPECT_EQ(by.value("ann").state, -1);
    EXPECT_EQ(by.value("bob").state, 1);
    EXPECT_EQ(by.value("carl").state, 0);
    EXPECT_FALSE(by.contains(".hidden"));
    EXPECT_EQ(by.value("notes.txt").sizeText, "2.05 KB");
    EXPECT_TRUE(by.value("gone").missing);
    EXPECT_EQ(by.value("gone").state, 1);
    EXPECT_TRUE(by.value("lost").missing && by.value("lost").isDir && by.value("lost").expanded);
    EXPECT_EQ(r.resolved, QSet<QString>{R + "/host/home/bob"});
    EXPECT_EQ(r.children.last().path.section('/', -1), "notes.txt");
}

class LoaderFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        User::sharedUser()->setUserName(kUser);
        home = Paths::homeFolder(Paths::currentUserName());
        QDir().mkpath(home + "/big");
        QDir().mkpath(home + "/docs/sub");
        QFile(home + "/docs/sub/a.txt").open(QIODevice::WriteOnly);
        QFile(home + "/docs/b.txt").open(QIODevice::WriteOnly);
        fs.setVolumeNames(TreeVolumeNames("host", {}), home);
        fs.loaderPauseMs = 0;
    }
    TreeViewNode *expand(const QString &display)
    {
        TreeViewNode *n = fs.mController()->nodeForPath(display);
        EXPECT_TRUE(n) << qPrintable(display);
        if (!n)
            return nullptr;
        QSignalSpy done(&fs, &FileSystemController::loadingFinished);
        fs.fetchchildrenForItem(n);
        if (n != fs.mController()->mRootItem())
            EXPECT_TRUE(done.wait(10000)) << qPrintable(display);
        return n;
    }
    TestRoot root;
    QString home;
    FileSystemController fs;
};

TEST_F(LoaderFixture, PendingPathsResolveAsFoldersLoad)
{
    const TreeVolumeNames &n = fs.volumeNames();
    fs.mController()->setBackupSet({n.toDisplay(home + "/docs/sub/a.txt")});
    expand(TreeViewController::kVolumesRoot);
    QString path = n.startupPath();
    EXPECT_EQ(fs.mController()->nodeForPath(path)->mCheckState, -1);
    const QStringList parts = home.mid(1).split('/') + QStringList{"docs", "sub"};
    for (const QString &part : parts) {
        expand(path);
        path += "/" + part;
        ASSERT_TRUE(fs.mController()->nodeForPath(path)) << qPrintable(path);
        EXPECT_EQ(fs.mController()->nodeForPath(path)->mCheckState, -1) << qPrintable(path);
    }
    EXPECT_EQ(fs.mController()->nodeForPath(n.toDisplay(home + "/docs/b.txt"))->mCheckState, 0);
    expand(path);
    // The folder's only entry is ticked: the folder is ticked too.
    EXPECT_EQ(fs.mController()->nodeForPath(path + "/a.txt")->mCheckState, 1);
    EXPECT_EQ(fs.mController()->nodeForPath(path)->mCheckState, 1);
    EXPECT_TRUE(fs.mController()->mBackupSet().isEmpty());
    EXPECT_EQ(fs.mController()->getMaskedBackupSet(), QSet<QString>{home + "/docs/sub"});
}

// A folder made in an expanded folder shows in the tree by itself, its
// parent left open; a collapsed folder is not watched.
TEST_F(LoaderFixture, AFolderMadeInAnExpandedFolderShowsWithoutCollapsingIt)
{
    const TreeVolumeNames &n = fs.volumeNames();
    expand(TreeViewController::kVolumesRoot);
    QString path = n.startupPath();
    for (const QString &part : home.mid(1).split('/') + QStringList{"docs"}) {
        expand(path);
        path += "/" + part;
        ASSERT_TRUE(fs.mController()->nodeForPath(path)) << qPrintable(path);
    }
    expand(path);
    const QString docs = path;
    ASSERT_TRUE(fs.mController()->nodeForPath(docs + "/sub"));
    fs.watchFolder(docs);
    EXPECT_EQ(fs.watchedFolders(), QStringList{docs});
    ASSERT_TRUE(QDir().mkpath(home + "/docs/new folder"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs.mController()->nodeForPath(docs + "/new folder") != nullptr; }, 20000));
    EXPECT_TRUE(fs.mController()->nodeForPath(docs + "/sub"));
    fs.unwatchFolder(docs);
    EXPECT_TRUE(fs.watchedFolders().isEmpty());
}

TEST_F(LoaderFixture, CancellingALargeListingLeavesTheTreeAsItWas)
{
    for (int i = 0; i < 20000; ++i)
        QFile(home + "/big/f" + QString::number(i)).open(QIODevice::WriteOnly);
    fs.loaderPauseMs = 1000;   // the pause after 5,000 entries keeps the loader busy
    // The folder as a top row of its own.
    fs.setVolumeNames(TreeVolumeNames("host", {home + "/big"}), home);
    const TreeVolumeNames &n = fs.volumeNames();
    fs.mController()->setBackupSet({n.toDisplay(home + "/big/f19999")});
    TreeViewController *t = fs.mController();
    const QString big = n.toDisplay(home + "/big");
    ASSERT_EQ(big, R + "/big");
    TreeNodePtr node = t->createNode(big, t->mRootItem(), -1, true, "-", {}, {});
    t->mRootItem()->children().append(node);
    const int mapSize = t->mMapTable().size();
    const QSet<QString> pending = t->mBackupSet();
    fs.fetchchildrenForItem(node.get());
    QTest::qWait(300);
    ASSERT_EQ(fs.isThreadRunning(), 1);
    fs.setmCancelOperation(true);
    QElapsedTimer timer;
    timer.start();
    while (fs.isThreadRunning() > 0 && timer.elapsed() < 20000)
        QTest::qWait(20);
    EXPECT_EQ(fs.isThreadRunning(), 0);
    EXPECT_TRUE(node->childList().isEmpty());
    EXPECT_EQ(t->mMapTable().size(), mapSize);
    EXPECT_EQ(t->mBackupSet(), pending);
}

// A sign-out drops a running listing; the tree then lists nothing until
// the next sign-in starts it again from its top rows, where the folder
// whose listing was dropped lists in full.
TEST_F(LoaderFixture, ATreeCancelledAtASignOutIsListedAgainAtTheNextSignIn)
{
    for (int i = 0; i < 12000; ++i)
        QFile(home + "/big/f" + QString::number(i)).open(QIODevice::WriteOnly);
    fs.loaderPauseMs = 1000;   // the pause after 5,000 entries keeps the loader busy
    fs.setVolumeNames(TreeVolumeNames("host", {home + "/big"}), home);
    SelectionTreeModel model(&fs);
    model.fetchMore(QModelIndex());
    const QString big = fs.volumeNames().toDisplay(home + "/big");
    ASSERT_TRUE(model.indexForPath(big).isValid());
    model.fetchMore(model.indexForPath(big));
    QTest::qWait(300);
    ASSERT_EQ(fs.isThreadRunning(), 1);

    fs.cancelPendingWork();
    QElapsedTimer timer;
    timer.start();
    while (fs.isThreadRunning() > 0 && timer.elapsed() < 20000)
        QTest::qWait(20);
    ASSERT_EQ(fs.isThreadRunning(), 0);
    // The dropped folder shows nothing and cannot be listed now.
    EXPECT_EQ(model.rowCount(model.indexForPath(big)), 0);
    EXPECT_FALSE(model.canFetchMore(model.indexForPath(big)));

    // The next sign-in: the tree starts from its top rows and the folder
    // lists in full; a second call finds nothing to do.
    EXPECT_TRUE(fs.reloadIfCancelled());
    EXPECT_FALSE(fs.reloadIfCancelled());
    EXPECT_EQ(model.rowCount(QModelIndex()), 0);
    model.fetchMore(QModelIndex());
    ASSERT_TRUE(model.indexForPath(big).isValid());
    fs.loaderPauseMs = 0;
    QSignalSpy done(&fs, &FileSystemController::loadingFinished);
    model.fetchMore(model.indexForPath(big));
    ASSERT_TRUE(done.wait(30000));
    EXPECT_EQ(model.rowCount(model.indexForPath(big)), 12000);
}

// The machine's own "/" as the tree lists it: the kernel's views of itself
// (proc, sysfs, devtmpfs by the mount table) and the system's default
// exclusions (usr) are not listed; a folder on the way down to the home
// (the test's home lies below /tmp) is, greyed with the reason.
TEST_F(LoaderFixture, VirtualFileSystemsAreNotOffered)
{
    expand(TreeViewController::kVolumesRoot);
    const QString startup = fs.volumeNames().startupPath();
    expand(startup);
    TreeViewController *t = fs.mController();
    for (const char *virtualFs : {"/proc", "/sys", "/dev"})
        EXPECT_FALSE(t->nodeForPath(startup + virtualFs)) << virtualFs;
    ASSERT_TRUE(t->nodeForPath(startup + "/tmp"));
    EXPECT_EQ(t->nodeForPath(startup + "/tmp")->notOfferedReason, BackupScope::outsideReason());
    EXPECT_FALSE(t->nodeForPath(startup + "/usr"));
}

// A folder made while the tab is open shows when its parent is expanded
// again (the page lists an expanded folder again), at its place, and the
// rows already there keep their ticks.
TEST_F(LoaderFixture, AFolderMadeSinceShowsAtTheNextExpand)
{
    SelectionTreeModel model(&fs);
    const TreeVolumeNames &n = fs.volumeNames();
    TreeViewController *t = fs.mController();
    expand(TreeViewController::kVolumesRoot);
    QString path = n.startupPath();
    for (const QString &part : home.mid(1).split('/')) {
        expand(path);
        path += "/" + part;
    }
    const QString docs = n.toDisplay(home + "/docs");
    expand(path);
    expand(docs);
    t->nodeForPath(docs + "/sub")->mCheckState = 1;
    ASSERT_EQ(model.rowCount(model.indexForPath(docs)), 2);

    ASSERT_TRUE(QDir().mkpath(home + "/docs/new"));
    ASSERT_TRUE(QDir().mkpath(home + "/docs/Alpha"));
    QFile(home + "/docs/a0.txt").open(QIODevice::WriteOnly);
    expand(docs);
    QStringList rows;
    const QModelIndex parent = model.indexForPath(docs);
    for (int r = 0; r < model.rowCount(parent); ++r)
        rows << t->nodeForPath(docs)->childList().at(r)->fullPath().section('/', -1);
    EXPECT_EQ(rows, (QStringList{"Alpha", "new", "sub", "a0.txt", "b.txt"}));
    EXPECT_EQ(t->nodeForPath(docs + "/sub")->mCheckState, 1);
    // Listed once more, nothing doubles.
    expand(docs);
    EXPECT_EQ(model.rowCount(parent), 5);
}

// The saved set may come before the top rows are listed, after some
// folders are, or while one is being listed: every order leaves the same
// ticks on every row (each folder above the saved one partly ticked) and
// the same selection.
TEST_F(LoaderFixture, TheSavedSetShowsTheSameWhateverTheOrderOfListings)
{
    const TreeVolumeNames &n = fs.volumeNames();
    TreeViewController *t = fs.mController();
    const QString docs = n.toDisplay(home + "/docs");
    QStringList chain{TreeViewController::kVolumesRoot, n.startupPath()};
    for (const QString &part : home.mid(1).split('/') + QStringList{"docs"})
        chain << chain.last() + "/" + part;
    fs.setUserName(kUser);
    // The rows of the chain and of the home folder (other rows list what
    // other programs keep in the system's folders, which may change).
    const QString homeRow = n.toDisplay(home);
    const auto states = [&] {
        QMap<QString, int> out;
        for (auto it = t->mMapTable().begin(); it != t->mMapTable().end(); ++it)
            if (chain.contains(it.key()) || it.key().startsWith(homeRow + "/"))
                out.insert(it.key(), it.value()->mCheckState);
        return out;
    };
    struct Case {
        const char *name;
        int arrivesAfter;   // listings done before the set comes
        bool whileListing;  // the next listing is under way when it comes
    };
    const Case cases[] = {
        {"before the top rows", 0, false},
        {"after the top rows", 1, false},
        {"while the system volume is listed", 1, true},
        {"after the home folder", int(chain.size()) - 1, false},
        {"after the saved folder itself", int(chain.size()), false},
    };
    QMap<QString, int> first;
    for (const Case &c : cases) {
        fs.setVolumeNames(TreeVolumeNames("host", {}), home);
        t->setBackupSet({});
        bool arrived = false;
        const auto arrive = [&] {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(fs.pathForDataFile()).path()));
            ASSERT_TRUE(PropertyList::writeFile(fs.pathForDataFile(), QVariantList{home + "/docs"}));
            fs.loadDataFromDisk();
            arrived = true;
        };
        for (int i = 0; i < chain.size(); ++i) {
            if (i == c.arrivesAfter && !c.whileListing)
                arrive();
            TreeViewNode *node = t->nodeForPath(chain.at(i));
            ASSERT_TRUE(node) << c.name << " " << qPrintable(chain.at(i));
            QSignalSpy done(&fs, &FileSystemController::loadingFinished);
            fs.fetchchildrenForItem(node);
            if (i == c.arrivesAfter && c.whileListing)
                arrive();
            if (i > 0)
                ASSERT_TRUE(done.wait(10000)) << c.name << " " << qPrintable(chain.at(i));
        }
        if (!arrived)
            arrive();
        const QMap<QString, int> now = states();
        for (const QString &folder : chain.mid(1, chain.size() - 2))
            EXPECT_EQ(now.value(folder), -1) << c.name << " " << qPrintable(folder);
        EXPECT_EQ(now.value(docs), 1) << c.name;
        EXPECT_EQ(now.value(docs + "/sub"), 1) << c.name;
        EXPECT_EQ(now.value(n.toDisplay(home + "/big")), 0) << c.name;
        if (first.isEmpty())
            first = now;
        EXPECT_EQ(now, first) << c.name;
        EXPECT_TRUE(t->mBackupSet().isEmpty()) << c.name;
        EXPECT_EQ(t->getMaskedBackupSet(), QSet<QString>{home + "/docs"}) << c.name;
    }
}

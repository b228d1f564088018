// Excluding from the selection tree's context menu: the marks on the node
// and its loaded children, the account's entry in the settings file
// (under its lock, other accounts untouched), the daemon told once, and
// the entry refused while exclusions are locked or a backup runs. Also the
// new account's default set arriving over a tick not saved yet.
#include "ExclusionSettings.h"
#include "FileSystemController.h"
#include "SelectionTreeModel.h"
#include "TestRoot.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "utility/HVUtility.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include "QtPrinters.h"

#include <QDir>
#include "ScriptedAlertAsker.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

namespace {

class TreeExclusions : public ::testing::Test {
protected:
    void SetUp() override
    {
        User::sharedUser()->setUserName(QStringLiteral("alice"));
        home = Paths::homeFolder(Paths::currentUserName());
        QDir().mkpath(home + "/docs/sub");
        QDir().mkpath(home + "/docs/more");
        settings = root.file("/settings/AppDefaultSettings.plist");
        lock = root.file("/settings/lock.plist");
        ASSERT_TRUE(QDir().mkpath(root.file("/settings")));
        ASSERT_TRUE(PropertyList::writeFile(settings, QVariantMap{{"bob", QVariantMap{{"User specified Exclusion",
                                                                                        QVariantMap{{"/x", 1}}}}}}));
        fs.setUserName("alice");
        fs.setVolumeNames(TreeVolumeNames("host", {}), home);
        fs.loaderPauseMs = 0;
        fs.settingsFile = [this] { return settings; };
        fs.lockFile = [this] { return lock; };
        fs.isBusy = [this] { return busy; };
        fs.profileName = [] { return QStringLiteral("nobody"); };
        fs.sendExcludeChanged = [this](const ExcludeChangedMessage &notice) {
            sent << notice.toData().toMap();
            frames << QString::fromUtf8(QJsonDocument(notice.toFrame()).toJson(QJsonDocument::Compact));
        };
        // Load down to the docs folder's children.
        const TreeVolumeNames &n = fs.volumeNames();
        expand(TreeViewController::kVolumesRoot);
        QString path = n.startupPath();
        for (const QString &part : (home.mid(1).split('/') + QStringList{"docs"})) {
            expand(path);
            path += "/" + part;
        }
        expand(path);
        docs = path;
    }
    void expand(const QString &display)
    {
        TreeViewNode *node = fs.mController()->nodeForPath(display);
        ASSERT_TRUE(node) << qPrintable(display);
        node->isExpanded = true;
        QSignalSpy done(&fs, &FileSystemController::loadingFinished);
        fs.fetchchildrenForItem(node);
        if (node != fs.mController()->mRootItem())
            ASSERT_TRUE(done.wait(10000)) << qPrintable(display);
    }
    TreeViewNode *node(const QString &display) { return fs.mController()->nodeForPath(display); }
    QVariantMap entry(const char *key) const
    {
        return PropertyList::readDictionary(settings).value("alice").toMap().value(QLatin1String(key)).toMap();
    }

    TestRoot root;
    QString home, settings, lock, docs;
    bool busy = false;
    QList<QVariantMap> sent;
    // Each notice as the channel writes it.
    QStringList frames;
    FileSystemController fs;
};

TEST_F(TreeExclusions, ExcludingMarksTheLoadedChildrenWritesOneAndTellsTheDaemonOnce)
{
    ASSERT_TRUE(node(docs + "/sub"));
    EXPECT_EQ(FileSystemController::excludeEntryText(node(docs)), "Exclude this folder from backup");
    ASSERT_TRUE(fs.excludefilePath(docs));
    EXPECT_TRUE(node(docs)->isExcluded);
    EXPECT_TRUE(node(docs + "/sub")->isExcluded);
    EXPECT_TRUE(node(docs + "/more")->isExcluded);
    EXPECT_EQ(entry("User specified Exclusion"), (QVariantMap{{home + "/docs", 1}}));
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(sent.first(), (QVariantMap{{"Profile", "nobody"}, {"UserName", "alice"}}));
    EXPECT_EQ(frames, QStringList{R"({"data":{"Profile":"nobody","UserName":"alice"},"type":"ExcludeChanged"})"});
    // Another account's entry is untouched.
    EXPECT_EQ(PropertyList::readDictionary(settings).value("bob").toMap().value("User specified Exclusion").toMap(),
              (QVariantMap{{"/x", 1}}));
    EXPECT_EQ(FileSystemController::excludeEntryText(node(docs)), "Remove this folder from exclude");

    // Included again: 0 under both keys, the marks gone.
    ASSERT_TRUE(fs.excludefilePath(docs));
    EXPECT_FALSE(node(docs)->isExcluded);
    EXPECT_FALSE(node(docs + "/sub")->isExcluded);
    EXPECT_EQ(entry("User specified Exclusion"), (QVariantMap{{home + "/docs", 0}}));
    EXPECT_EQ(entry("User Profile Default Exclusion"), (QVariantMap{{home + "/docs", 0}}));
    EXPECT_EQ(sent.size(), 2);
}

// The exclusion pane's changes reach the tree's marks without a write of
// the tree's own: a loaded folder turns excluded with its children, a
// folder not loaded yet is marked when it loads, and a removal clears the
// mark unless a folder above is still excluded.
TEST_F(TreeExclusions, ThePanesChangesMarkTheLoadedRows)
{
    QDir().mkpath(home + "/later/inner");
    fs.exclusionsAddedElsewhere({home + "/docs", home + "/later/inner"});
    EXPECT_TRUE(node(docs)->isExcluded);
    EXPECT_TRUE(node(docs + "/sub")->isExcluded);
    EXPECT_TRUE(fs.userExclusions().contains(home + "/docs"));
    const QString later = docs.left(docs.size() - 5) + "/later";
    expand(docs.left(docs.size() - 5));   // listed again: "later" shows
    expand(later);
    ASSERT_TRUE(node(later + "/inner"));
    EXPECT_TRUE(node(later + "/inner")->isExcluded) << "marked as it loads";

    fs.exclusionsAddedElsewhere({home + "/docs/sub"});
    fs.exclusionRemovedElsewhere(home + "/docs/sub");
    EXPECT_TRUE(node(docs + "/sub")->isExcluded) << "its parent is still excluded";
    fs.exclusionRemovedElsewhere(home + "/docs");
    EXPECT_FALSE(node(docs)->isExcluded);
    EXPECT_FALSE(node(docs + "/sub")->isExcluded);
    EXPECT_FALSE(fs.userExclusions().contains(home + "/docs"));
    EXPECT_TRUE(entry("User specified Exclusion").isEmpty()) << "the pane writes its own settings";
    EXPECT_TRUE(sent.isEmpty());
}

// On a deduplicating account what lies under an excluded folder takes no
// tick and does not open, and neither does an excluded folder the lists
// name; on other accounts every row stays offered.
TEST_F(TreeExclusions, ADeduplicatingAccountHoldsBackRowsUnderAnExcludedFolder)
{
    SelectionTreeModel model(&fs);
    ASSERT_TRUE(fs.excludefilePath(docs));
    // Down the loaded rows whatever the view may open.
    const std::function<QModelIndex(const QString &, const QModelIndex &)> find =
        [&](const QString &display, const QModelIndex &under) -> QModelIndex {
        for (int row = 0; row < model.rowCount(under); ++row) {
            const QModelIndex i = model.index(row, 0, under);
            const QString p = i.data(SelectionTreeModel::PathRole).toString();
            if (p == display)
                return i;
            if (display.startsWith(p + "/"))
                return find(display, i);
        }
        return {};
    };
    const auto at = [&](const QString &display) { return find(display, QModelIndex()); };
    const auto offered = [&](const QString &display) {
        const QModelIndex i = at(display);
        EXPECT_TRUE(i.isValid()) << qPrintable(display);
        return std::make_pair(bool(model.flags(i) & Qt::ItemIsUserCheckable), model.hasChildren(i));
    };
    const QString home = docs.left(docs.size() - 5);
    for (const bool dedup : {false, true}) {
        fs.isDedupServer = [dedup] { return dedup; };
        SCOPED_TRACE(dedup ? "deduplicating" : "other account");
        EXPECT_EQ(offered(docs + "/sub"), std::make_pair(!dedup, !dedup)) << "under the excluded folder";
        EXPECT_EQ(offered(docs), std::make_pair(!dedup, !dedup)) << "the excluded folder itself";
        EXPECT_EQ(offered(home), std::make_pair(true, true)) << "its parent";
        // A refused row's box cannot be ticked through the model either.
        EXPECT_EQ(model.setData(at(docs + "/sub"), Qt::Checked, Qt::CheckStateRole), !dedup);
    }
}

// The pane's saved name parts: a loaded row whose path holds one (ignoring
// case, anywhere in the path) turns excluded with all below it, a row
// listed later is marked as it loads, and a row no rule holds any more is
// cleared while a context-menu exclusion stays. The tree reads the ticked
// names of the account's entry when it loads its lists.
TEST_F(TreeExclusions, TheSavedNamePartsMarkTheRowsWhosePathHoldsOne)
{
    QDir().mkpath(home + "/docs/more/Subway");
    QDir().mkpath(home + "/docs/more/plain");
    expand(docs + "/more");
    fs.setPartialExclusions({"SUB"});
    EXPECT_TRUE(node(docs + "/sub")->isExcluded);
    EXPECT_TRUE(node(docs + "/more/Subway")->isExcluded);
    EXPECT_FALSE(node(docs + "/more/plain")->isExcluded);
    EXPECT_FALSE(node(docs)->isExcluded);
    QDir().mkpath(home + "/docs/sub/inner");
    expand(docs + "/sub");
    ASSERT_TRUE(node(docs + "/sub/inner"));
    EXPECT_TRUE(node(docs + "/sub/inner")->isExcluded) << "marked as it loads";

    ASSERT_TRUE(fs.excludefilePath(docs + "/more/plain"));
    fs.setPartialExclusions({"no such part"});
    EXPECT_FALSE(node(docs + "/sub")->isExcluded);
    EXPECT_FALSE(node(docs + "/sub/inner")->isExcluded);
    EXPECT_FALSE(node(docs + "/more/Subway")->isExcluded);
    EXPECT_TRUE(node(docs + "/more/plain")->isExcluded) << "the context menu's exclusion stays";

    ASSERT_TRUE(PropertyList::writeFile(
        settings, QVariantMap{{"alice", QVariantMap{{"Partial File Exclusion", QVariantMap{{"more", 1}, {"sub", 0}}}}}}));
    fs.initializeUserExlusion();
    EXPECT_TRUE(fs.matchesPartialExclusion(home + "/docs/more"));
    EXPECT_FALSE(fs.matchesPartialExclusion(home + "/docs/sub")) << "an unticked name excludes nothing";
}

TEST_F(TreeExclusions, TheEntryIsRefusedWhileLockedOrBusy)
{
    ASSERT_TRUE(PropertyList::writeFile(lock, QVariantMap{{"exclude", true}}));
    EXPECT_FALSE(fs.canChangeExclusion());
    EXPECT_FALSE(fs.excludefilePath(docs));
    ASSERT_TRUE(PropertyList::writeFile(lock, QVariantMap{{"exclude", false}}));
    busy = true;
    EXPECT_FALSE(fs.canChangeExclusion());
    EXPECT_FALSE(fs.excludefilePath(docs));
    EXPECT_FALSE(node(docs)->isExcluded);
    EXPECT_TRUE(entry("User specified Exclusion").isEmpty());
    EXPECT_TRUE(sent.isEmpty());
    busy = false;
    EXPECT_TRUE(fs.canChangeExclusion());
}

// A settings file that cannot be written: the user is told, and the row,
// the account's lists and the daemon stay as they were.
TEST_F(TreeExclusions, AnExclusionThatCannotBeWrittenSaysSo)
{
    ScriptedAlertAsker asker;
    fs.setAsker(&asker);
    ASSERT_TRUE(QFile::remove(settings));
    ASSERT_TRUE(QDir().mkpath(settings));   // a folder where the file goes
    EXPECT_FALSE(fs.excludefilePath(docs));
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked[0].message.startsWith("The exclusion could not be saved to " + settings))
        << asker.asked[0].message.toStdString();
    EXPECT_FALSE(node(docs)->isExcluded);
    EXPECT_TRUE(sent.isEmpty());
}

TEST_F(TreeExclusions, AMissingSettingsFileIsCreatedWithTheAccountsEntryAndReadBack)
{
    QFile::remove(settings);
    ASSERT_TRUE(fs.excludefilePath(docs + "/sub"));
    EXPECT_EQ(PropertyList::readDictionary(settings).keys(), QStringList{"alice"});
    EXPECT_EQ(QFile(settings).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    fs.initializeUserExlusion();
    EXPECT_EQ(fs.userExclusions(), QStringList{home + "/docs/sub"});
    // A file that is not a dictionary is left as it is.
    ASSERT_TRUE(PropertyList::writeFile(settings, QVariantList{"x"}));
    EXPECT_FALSE(ExclusionSettings::write(settings, "alice", "/y", 1, false));
    EXPECT_EQ(PropertyList::readFile(settings).toList(), QVariantList{"x"});
}

// A tick in the tree is written at Save or Backup Now; the default set of
// a new account comes 5 s after the first sign-in, often after the user's
// first tick, and must add to it rather than reload the (empty) saved list.
TEST_F(TreeExclusions, TheDefaultSetKeepsATickNotSavedYet)
{
    const QString list = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::BackupsetPath);
    fs.loadDataFromDisk();   // the page shown: the saved (empty) set loaded
    ASSERT_EQ(FileSystemController::readList(list), QStringList{});
    fs.mController()->toggleCheckboxStateforNode(node(docs + "/sub"));
    ASSERT_EQ(node(docs + "/sub")->mCheckState, 1);
    ASSERT_EQ(FileSystemController::readList(list), QStringList{}) << "a tick alone writes nothing";
    QDir().mkpath(home + "/Music");
    fs.addDefaultBackupset({home + "/Music"});
    QStringList saved = FileSystemController::readList(list);
    saved.sort();
    EXPECT_EQ(saved, (QStringList{home + "/Music", home + "/docs/sub"}));
    EXPECT_EQ(node(docs + "/sub")->mCheckState, 1);
}

// "Folder size": "Calculating..." at once, then the walk's total, which
// counts no link's target; "Refresh" lists a folder again keeping ticks.
TEST_F(TreeExclusions, FolderSizeAndRefreshFromTheMenu)
{
    for (const char *name : {"/docs/sub/a.bin", "/docs/more/b.bin"}) {
        QFile f(home + QLatin1String(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(1500, 'x'));
    }
    QFile big(root.file("/big.bin"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(100000, 'y'));
    big.close();
    ASSERT_TRUE(QFile::link(big.fileName(), home + "/docs/link.bin"));
    QString shown;
    fs.folderSizeShown = [&](const QString &, const QString &text) { shown = text; };
    fs.getFolderSize(docs);
    EXPECT_EQ(node(docs)->fileSize, "Calculating...");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 10000));
    EXPECT_EQ(shown, HVUtility::formatedFileSizeForOutlineView(QVariant::fromValue(quint64(3000))));
    EXPECT_EQ(node(docs)->fileSize, shown);

    fs.mController()->toggleCheckboxStateforNode(node(docs + "/sub"));
    QDir().mkpath(home + "/docs/new");
    QSignalSpy done(&fs, &FileSystemController::loadingFinished);
    fs.refreshNode(docs);
    ASSERT_TRUE(done.wait(10000));
    ASSERT_TRUE(node(docs + "/new"));
    EXPECT_EQ(node(docs + "/sub")->mCheckState, 1);
    EXPECT_EQ(node(docs + "/new")->mCheckState, 0);
}

// The local selection window's tree: the same tri-state rules, a path
// ticked before its folder is listed, and no file of the online set
// written.
TEST_F(TreeExclusions, ASelectionOnlyTreeKeepsTheRulesAndWritesNothing)
{
    const QString list = SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::BackupsetPath);
    fs.setSelectionOnly(true);
    fs.loadSelection({home + "/docs/sub"});
    EXPECT_EQ(node(docs + "/sub")->mCheckState, 1);
    EXPECT_EQ(node(docs)->mCheckState, -1) << "a partly ticked parent";
    EXPECT_EQ(node(docs + "/more")->mCheckState, 0);
    EXPECT_EQ(fs.selection(), QStringList{home + "/docs/sub"});
    fs.mController()->toggleCheckboxStateforNode(node(docs + "/more"));
    EXPECT_EQ(node(docs)->mCheckState, 1);
    EXPECT_EQ(fs.selection(), QStringList{home + "/docs"});
    // A path below a folder not listed yet stays chosen until it resolves.
    QDir().mkpath(home + "/docs/sub/deeper");
    fs.loadSelection({home + "/docs/sub/deeper"});
    EXPECT_EQ(fs.selection(), QStringList{home + "/docs/sub/deeper"});
    EXPECT_EQ(node(docs + "/sub")->mCheckState, -1);
    fs.saveDataToDisk();
    fs.saveEmptyDataToDisk();
    EXPECT_FALSE(QFileInfo::exists(list));
}

// The local selection window's save is what was ticked: the only shown
// folder of a home that holds hidden items does not tick the home folder
// (nor the folders above it), ticked or loaded again; a folder whose rows
// are all it holds still takes their tick, but never above the home folder.
TEST_F(TreeExclusions, ASelectionOnlyTreeSavesASingleTickedFolderAsIs)
{
    fs.setSelectionOnly(true);
    const QString shownHome = docs.left(docs.lastIndexOf('/'));
    ASSERT_EQ(node(shownHome)->childList().size(), 1) << "docs is the home folder's only row";
    QFile hidden(home + "/.profile");
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.close();

    fs.mController()->toggleCheckboxStateforNode(node(docs));
    EXPECT_EQ(node(shownHome)->mCheckState, -1);
    EXPECT_EQ(fs.selection(), QStringList{home + "/docs"});
    fs.loadSelection({home + "/docs"});
    EXPECT_EQ(node(docs)->mCheckState, 1);
    EXPECT_EQ(node(shownHome)->mCheckState, -1);
    EXPECT_EQ(fs.selection(), QStringList{home + "/docs"});

    // Nothing hidden: the home folder holds only docs and takes its tick,
    // its parent does not.
    ASSERT_TRUE(QFile::remove(home + "/.profile"));
    const QStringList rest = QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (rest != QStringList{"docs"})
        GTEST_SKIP() << "the test home holds " << rest.join(", ").toStdString();
    fs.loadSelection({home + "/docs"});
    EXPECT_EQ(node(shownHome)->mCheckState, 1);
    EXPECT_EQ(node(shownHome.left(shownHome.lastIndexOf('/')))->mCheckState, -1);
    EXPECT_EQ(fs.selection(), QStringList{home});
}

} // namespace

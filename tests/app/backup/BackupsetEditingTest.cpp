// Changing the online set from the pane against real files: the selection
// window's Save (written, the daemon told) and Cancel (list 20 byte for
// byte), removing rows through the confirmation, and the refusal while an
// online backup runs.
#include "AppHookGoldenFrames.h"
#include "BackupsetEditing.h"
#include "BackupsetViewController.h"
#include "FileSystemController.h"
#include "ScriptedAlertAsker.h"
#include "TestRoot.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"
#include "user/User.h"

#include "QtPrinters.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QString fileAt(AppFileCode code)
{
    return SVSupportFileManager::svFileManager()->pathForApplicationFile(code);
}

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

class BackupsetEditingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        User::sharedUser()->setUserName(QStringLiteral("alice"));
        home = Paths::homeFolder(Paths::currentUserName());
        for (const char *f : {"/a", "/b", "/c"})
            QDir().mkpath(home + QLatin1String(f));
        fs.setUserName("alice");
        fs.retryDelayMs = 0;
        fs.setVolumeNames(TreeVolumeNames("host", {}), home);
        fs.isDedupServer = [] { return false; };
        fs.isDedupMode = [] { return false; };
        list.isDedupServer = list.isDedupMode = [] { return false; };
        list.files = [] {
            return BackupsetViewController::Files{fileAt(AppFileCode::BackupsetPath), fileAt(AppFileCode::BackupsetSizePath),
                                                  fileAt(AppFileCode::NewOnlineBackupsetSizePath),
                                                  fileAt(AppFileCode::DedupBackupsetSize),
                                                  fileAt(AppFileCode::DedupBackupsetOrder)};
        };
        editing.isDedupServer = [] { return false; };
        editing.isBackupRunning = [this] { return running; };
        editing.profileName = [] { return QStringLiteral("nobody"); };
        editing.sendMessage = [this](const ChannelRecord &record) {
            EXPECT_TRUE(appHookFrameIsGolden(clientRecordFrame(record)));
            const QString type = clientRecordType(record);
            const QVariantMap data = clientRecordData(record);
            sent << type + " " + data.value("ChangeType").toString(); };
        editing.updateDetailsServer = [this](const QString &what) { sent << "RemoteManage " + what; };
        editing.setAsker(&asker);
        // The saved set: a and b.
        fs.addDefaultBackupset({home + "/a", home + "/b"});
        sent.clear();
    }
    QStringList saved() const
    {
        QStringList l = FileSystemController::readList(fileAt(AppFileCode::BackupsetPath));
        l.sort();
        return l;
    }

    TestRoot root;
    QString home;
    bool running = false;
    QStringList sent;
    ScriptedAlertAsker asker;
    FileSystemController fs;
    BackupsetViewController list;
    BackupsetEditing editing{&fs, &list, [] {}};
};

TEST_F(BackupsetEditingTest, SaveWritesTheTickAndTellsTheDaemonCancelWritesNothing)
{
    ASSERT_EQ(saved(), (QStringList{home + "/a", home + "/b"}));
    const QByteArray before = bytesOf(fileAt(AppFileCode::BackupsetPath));
    const QByteArray sizesBefore = bytesOf(fileAt(AppFileCode::BackupsetSizePath));

    ASSERT_TRUE(editing.openWindow());
    fs.addPathForBackup(home + "/c");
    EXPECT_EQ(bytesOf(fileAt(AppFileCode::BackupsetPath)), before) << "nothing written while the window is open";
    editing.cancel();
    EXPECT_EQ(bytesOf(fileAt(AppFileCode::BackupsetPath)), before);
    EXPECT_EQ(bytesOf(fileAt(AppFileCode::BackupsetSizePath)), sizesBefore);
    EXPECT_TRUE(sent.isEmpty());
    EXPECT_FALSE(fs.mController()->getMaskedBackupSet().contains(home + "/c")) << "the tree shows the saved set";

    ASSERT_TRUE(editing.openWindow());
    fs.addPathForBackup(home + "/c");
    ASSERT_TRUE(editing.save());
    EXPECT_EQ(saved(), (QStringList{home + "/a", home + "/b", home + "/c"}));
    EXPECT_EQ(sent, (QStringList{"BackupSetChanged Online", "RemoteManage OnlineBackupSet"}));
    EXPECT_FALSE(fs.savesDeferred());
}

// Which size table a save reads before it tells the daemon: the dedup
// table on a deduplicating server, whether or not its walk is on, the
// online table otherwise; only a table that holds a dictionary counts.
TEST_F(BackupsetEditingTest, TheSaveTellsTheDaemonOnlyWhenTheAccountsSizeTableHoldsATable)
{
    struct Case {
        const char *name;
        bool dedupServer;
        QVariant onlineTable, dedupTable;   // invalid: no file
        bool told;
    };
    const QVariantMap table{{home + "/a", "--"}};
    const QList<Case> cases{
        {"classic, online table", false, table, QVariant(), true},
        {"classic, dedup table only", false, QVariant(), table, false},
        {"dedup server, walk off, dedup table", true, QVariant(), table, true},
        {"dedup server, online table only", true, table, QVariant(), false},
        {"dedup server, dedup table not a dictionary", true, table, QVariantList{"x"}, false},
    };
    for (const Case &c : cases) {
        editing.isDedupServer = [&] { return c.dedupServer; };
        // The tree's save writes both tables: they are put as the case has
        // them before the editing reads them.
        fs.backupSetSavedAtPath = [&](const QString &) {
            for (const auto &[code, value] : {std::pair{AppFileCode::BackupsetSizePath, c.onlineTable},
                                              std::pair{AppFileCode::DedupBackupsetSize, c.dedupTable}}) {
                QFile::remove(fileAt(code));
                if (value.isValid())
                    ASSERT_TRUE(PropertyList::writeFile(fileAt(code), value));
            }
        };
        sent.clear();
        ASSERT_TRUE(editing.openWindow()) << c.name;
        ASSERT_TRUE(editing.save()) << c.name;
        EXPECT_EQ(sent.contains("BackupSetChanged Online"), c.told) << c.name;
        EXPECT_TRUE(sent.contains("RemoteManage OnlineBackupSet")) << c.name;
    }
}

TEST_F(BackupsetEditingTest, RemovingRowsAsksWithThePathsAndRemovesOnConfirmation)
{
    list.readBackupSetFromFile();
    ASSERT_EQ(list.backupSet().size(), 2);
    asker.answers = {0};
    editing.removeRows({home + "/a"});
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_TRUE(asker.asked.first().message.endsWith("\n\n" + home + "/a")) << qPrintable(asker.asked.first().message);
    EXPECT_EQ(saved(), (QStringList{home + "/a", home + "/b"})) << "declined";
    // The daemon hears of the change when the question opens; the store
    // rereads the set after it, whatever the answer.
    const QString changed = "BackupSetChanged Online", store = "RemoteManage OnlineBackupSet";
    EXPECT_EQ(sent, (QStringList{changed, store, store}));

    sent.clear();
    asker.answers = {1};
    editing.removeRows({home + "/a"});
    EXPECT_EQ(saved(), QStringList{home + "/b"});
    EXPECT_EQ(sent, (QStringList{changed, changed, store, store, store}));
    EXPECT_EQ(list.backupSet().size(), 1);

    sent.clear();
    asker.answers = {0};
    editing.removeAll();
    EXPECT_EQ(saved(), QStringList{home + "/b"});
    EXPECT_EQ(sent, QStringList{store}) << "No: only the store rereads";
    sent.clear();
    asker.answers = {1};
    editing.removeAll();
    EXPECT_TRUE(saved().isEmpty());
    EXPECT_EQ(sent, (QStringList{changed, store, store}));
    // An empty set still asks; its Yes removes nothing and tells the store.
    sent.clear();
    asker.asked.clear();
    asker.answers = {1};
    editing.removeAll();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(sent, QStringList{store});
}

TEST_F(BackupsetEditingTest, AnOnlineBackupRunningRefusesEveryChange)
{
    running = true;
    const QByteArray before = bytesOf(fileAt(AppFileCode::BackupsetPath));
    EXPECT_FALSE(editing.openWindow());
    asker.answers = {1, 1};
    editing.removeRows({home + "/a"});
    editing.removeAll();
    ASSERT_EQ(asker.asked.size(), 3);
    for (const auto &q : asker.asked)
        EXPECT_EQ(q.message, BackupsetEditing::refusalText());
    EXPECT_EQ(bytesOf(fileAt(AppFileCode::BackupsetPath)), before);
    EXPECT_TRUE(sent.isEmpty());
    // A deduplicating account may open the window (its restart question
    // is the enumeration's).
    editing.isDedupServer = [] { return true; };
    EXPECT_TRUE(editing.openWindow());
    editing.cancel();
}

// A deduplicating account: a change saved while its backup runs asks to
// restart it ("Yes" restarts the walk at once, "No" writes nothing);
// running continuous protection restarts without asking; a save with no
// change asks for no walk; emptying the set stops the countdown; drops on
// the list ask the same.
TEST_F(BackupsetEditingTest, DedupSavesAskToRestartAndRequestTheWalk)
{
    QList<bool> walks;
    int countdownStopped = 0;
    bool protection = false;
    editing.isDedupServer = [] { return true; };
    editing.enumerationOn = [] { return true; };
    editing.isContinuousProtectionRunning = [&] { return protection; };
    editing.startEnumeration = [&](bool restart) { walks << restart; };
    editing.stopCountdown = [&] { ++countdownStopped; };
    running = true;
    const QByteArray before = bytesOf(fileAt(AppFileCode::BackupsetPath));

    ASSERT_TRUE(editing.openWindow());
    fs.addPathForBackup(home + "/c");
    asker.answers = {0};
    editing.save();
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, BackupsetEditing::restartQuestion());
    EXPECT_EQ(bytesOf(fileAt(AppFileCode::BackupsetPath)), before) << "No: nothing written";
    EXPECT_TRUE(walks.isEmpty());
    EXPECT_FALSE(editing.isWindowOpen());

    ASSERT_TRUE(editing.openWindow());
    fs.addPathForBackup(home + "/c");
    asker.answers = {1};
    editing.save();
    EXPECT_EQ(saved(), (QStringList{home + "/a", home + "/b", home + "/c"}));
    EXPECT_EQ(walks, QList<bool>{true});

    // Unchanged: reported, no walk, no question.
    walks.clear();
    asker.asked.clear();
    ASSERT_TRUE(editing.openWindow());
    ASSERT_TRUE(editing.save());
    EXPECT_TRUE(asker.asked.isEmpty());
    EXPECT_TRUE(walks.isEmpty());
    EXPECT_TRUE(sent.contains("BackupSetChanged Online"));

    // Continuous protection: no question, restarted at once.
    protection = true;
    ASSERT_TRUE(editing.openWindow());
    fs.mController()->removeNodesWithPathArray({home + "/c"});
    ASSERT_TRUE(editing.save());
    EXPECT_TRUE(asker.asked.isEmpty());
    EXPECT_EQ(walks, QList<bool>{true});

    // Emptied with no backup running: the countdown stops, a whole walk.
    walks.clear();
    protection = running = false;
    ASSERT_TRUE(editing.openWindow());
    fs.mController()->removeNodesWithPathArray({home + "/a", home + "/b"});
    ASSERT_TRUE(editing.save());
    EXPECT_TRUE(saved().isEmpty());
    EXPECT_EQ(countdownStopped, 1);
    EXPECT_EQ(walks, QList<bool>{false});

    // Drops on the list while the backup runs: "No" adds nothing, "Yes"
    // adds and restarts; under continuous protection no question.
    walks.clear();
    asker.asked.clear();
    running = true;
    asker.answers = {0};
    EXPECT_TRUE(editing.addDroppedPaths({home + "/a"}));
    ASSERT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(asker.asked.first().message, BackupsetEditing::removalRestartQuestion());
    EXPECT_TRUE(saved().isEmpty());
    EXPECT_TRUE(walks.isEmpty());
    asker.answers = {1};
    EXPECT_TRUE(editing.addDroppedPaths({home + "/a"}));
    EXPECT_EQ(saved(), QStringList{home + "/a"});
    EXPECT_EQ(walks, QList<bool>{true});
    protection = true;
    EXPECT_TRUE(editing.addDroppedPaths({home + "/b"}));
    EXPECT_EQ(asker.asked.size(), 2);
    EXPECT_EQ(saved(), (QStringList{home + "/a", home + "/b"}));
    EXPECT_EQ(walks, (QList<bool>{true, true}));
}

// The administrator's lock: no window, no removal question, no drop; a
// drop on an unlocked list adds what exists and saves it at once.
TEST_F(BackupsetEditingTest, TheLockHoldsTheSetAndADropAddsToIt)
{
    bool locked = true;
    editing.isLocked = [&] { return locked; };
    list.readBackupSetFromFile();
    const QByteArray before = bytesOf(fileAt(AppFileCode::BackupsetPath));
    EXPECT_FALSE(editing.openWindow());
    asker.answers = {1, 1};
    editing.removeRows({home + "/a"});
    editing.removeAll();
    EXPECT_FALSE(editing.addDroppedPaths({home + "/c"}));
    EXPECT_TRUE(asker.asked.isEmpty()) << "a locked set asks nothing";
    EXPECT_EQ(bytesOf(fileAt(AppFileCode::BackupsetPath)), before);

    locked = false;
    EXPECT_TRUE(editing.addDroppedPaths({home + "/c", home + "/gone"}));
    EXPECT_EQ(saved(), (QStringList{home + "/a", home + "/b", home + "/c"}));
    EXPECT_EQ(list.backupSet().size(), 3);
    // While an online backup runs the drop is refused like any change.
    running = true;
    QDir().mkpath(home + "/d");
    EXPECT_FALSE(editing.addDroppedPaths({home + "/d"}));
    EXPECT_EQ(asker.asked.size(), 1);
    EXPECT_EQ(saved().size(), 3);
}

// A deduplicating account: removing rows while its backup runs asks to
// restart ("No" keeps every row); the daemon's own removal request
// ("DeleteOperation") carries the paths, or becomes a walk when a restart
// was asked while a backup runs.
TEST_F(BackupsetEditingTest, DedupRemovalAsksToRestartAndTheDaemonDropsPaths)
{
    QList<bool> walks;
    QList<QVariantMap> deletes;
    editing.isDedupServer = [] { return true; };
    editing.enumerationOn = [] { return true; };
    editing.startEnumeration = [&](bool restart) { walks << restart; };
    editing.sendMessage = [&](const ChannelRecord &record) {
        EXPECT_TRUE(appHookFrameIsGolden(clientRecordFrame(record)));
        const QString type = clientRecordType(record);
        const QVariantMap data = clientRecordData(record);
        if (type == "DeleteOperation")
            deletes << data;
    };
    fs.isDedupMode = [] { return true; };
    list.readBackupSetFromFile();
    running = true;
    asker.answers = {1, 0};
    editing.removeRows({home + "/a"});
    ASSERT_EQ(asker.asked.size(), 2);
    EXPECT_EQ(asker.asked.at(1).message, BackupsetEditing::removalRestartQuestion());
    EXPECT_EQ(saved(), (QStringList{home + "/a", home + "/b"})) << "No: nothing removed";
    EXPECT_TRUE(walks.isEmpty());
    asker.answers = {1, 1};
    editing.removeRows({home + "/a"});
    EXPECT_EQ(saved(), QStringList{home + "/b"});
    EXPECT_EQ(walks, QList<bool>{true});

    walks.clear();
    editing.performDeleteFromEnumeratedBackupsetWithFiles({home + "/b"}, true);
    EXPECT_EQ(walks, QList<bool>{true}) << "a restart while the backup runs walks again";
    EXPECT_TRUE(deletes.isEmpty());
    running = false;
    editing.forStartEnumerationForFiles(true);
    ASSERT_EQ(deletes.size(), 1);
    EXPECT_EQ(deletes.first().value("Delete").toStringList(), QStringList{home + "/b"});
    EXPECT_EQ(deletes.first().value("BackupsetType"), "Online");
    EXPECT_EQ(deletes.first().value("Profile"), "nobody");
    EXPECT_EQ(deletes.first().value("UserName"), "alice");
    // Not in dedup mode: nothing goes.
    fs.isDedupMode = [] { return false; };
    editing.forStartEnumerationForFiles(false);
    EXPECT_EQ(deletes.size(), 1);
}

} // namespace

#include "ComputerFolderLine.h"

namespace {

TEST(ComputerFolderName, OnlyOneSafePathComponentIsStored)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/MultiplePCState.plist";
    ASSERT_TRUE(PropertyList::writeFile(file, QVariantMap{{"bob", QVariantMap{{"MultipleMacFolderName", "bobs"}}}}));
    struct Case {
        const char *name;
        bool stored;
    };
    for (const Case c : {Case{"a/b", false}, Case{"..", false}, Case{".", false}, Case{"", false}, Case{"   ", false},
                         Case{"tab\there", false}, Case{"a:b", false}, Case{"x*y", false},
                         Case{"My Laptop", true}, Case{"été-2", true}}) {
        const QString name = QString::fromUtf8(c.name);
        EXPECT_EQ(ComputerFolderLine::isSafeFolderName(name), c.stored) << c.name;
        EXPECT_EQ(ComputerFolderLine::saveBackupLocation(file, "alice", name), c.stored) << c.name;
    }
    EXPECT_FALSE(ComputerFolderLine::isSafeFolderName(QString(256, u'x')));
    const QVariantMap all = PropertyList::readDictionary(file);
    EXPECT_EQ(all.value("alice").toMap(),
              (QVariantMap{{"EnableMultipleMacBackupKey", "1"}, {"MultipleMacFolderName", QString::fromUtf8("été-2")}}));
    EXPECT_EQ(all.value("bob").toMap().value("MultipleMacFolderName"), "bobs");
    EXPECT_EQ(ComputerFolderLine::lineText("vm"), "Application is configured to backup to 'vm' folder");
    EXPECT_FALSE(ComputerFolderLine::canEdit("Unlimited"));
    EXPECT_TRUE(ComputerFolderLine::canEdit("Basic"));
}

} // namespace

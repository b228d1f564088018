// The enumerator's change handling for a deduplicating (kind 2) account on
// real database files: changes merged at once when the profile is idle,
// parked while it is busy and merged kind by kind afterwards, held-back
// folder moves translated through the queued renames, and the tick thread's
// hold on its enumerator.
#include "RecordingEnumerationController.h"
#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/DedupFileEnumerationOperationsLookup.h"
#include "foundation/RestoreWrites.h"
#include "logging/HVBackupProgressLogger.h"

#include "db/Database.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"

#include "TestRoot.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <stdexcept>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>

namespace {

const QString kProfile = QStringLiteral("root");

using RecordingController = RecordingEnumerationController;

class EnumeratorChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        Timing::setClock(&clock);
        UserDS::userDsObject()->setUserType(UserAccountType::Dedup, kUser, kProfile);
        root.makeDir(QStringLiteral("/home/root/.local/share/Solvane/Accounts/") + kUser);
        db = std::make_shared<DataBaseController>(kUser, kProfile, UserAccountType::Dedup);
        ASSERT_TRUE(db->initializeMainDataBase(true));
        e = std::make_shared<DedupFileEnumeration>(kUser, kProfile, "Online");
        e->setDatabaseController(db);
        e->setSender([](const QVariantMap &) {});
        e->setMainController(&controller);
        e->excludeController().initializeExcludeDictionary();
        e->setChecksumCreationStatus(2);  // idle
    }
    void TearDown() override { Timing::setClock(nullptr); }

    void index(const QStringList &paths)
    {
        QList<EnumeratedFileRecord> records;
        for (const QString &p : paths)
            records << EnumeratedFileRecord{p, QStringLiteral("01-02-2026 10:00:00"), 10, false};
        ASSERT_TRUE(db->addFilestoDBWithFilePathDetails(records, kProfile, "Online"));
        db->dbq()->inDatabase([](Database &d) { d.executeUpdate("UPDATE hvfile SET BACKUP_STATUS = 0, HASH_VALUE = 'abcdef'"); });
    }
    std::set<std::string> files()
    {
        db->waitForQueuedWork();
        std::set<std::string> out;
        db->dbq()->inDatabase([&](Database &d) {
            ResultSet r = d.executeQuery("SELECT hvfolder.NAME, hvfile.NAME FROM hvfile JOIN hvfolder ON hvfile.DIRID = hvfolder.DIRID");
            while (r.next()) {
                QString folder = r.stringForColumnIndex(0).mid(1).chopped(1);
                if (!folder.endsWith('/'))
                    folder += '/';
                out.insert((folder + r.stringForColumnIndex(1).mid(1).chopped(1)).toStdString());
            }
        });
        return out;
    }
    int queued()
    {
        int n = 0;
        for (int t = 0; t <= 4; ++t)
            n += db->fetchCdp_tempDataForUpdateType(CdpUpdateType(t), kProfile, "Online").size();
        return n;
    }
    static CDPChangeEvent event(const QString &type, const QString &path, const QString &newPath = {}, bool folder = false)
    {
        CDPChangeEvent ev;
        ev.Type = type;
        ev.backUpType = "Online";
        ev.data.filePath = path;
        ev.data.newPath = newPath;
        ev.data.isFolder = folder;
        ev.data.LMD = "03-04-2026 11:00:00";
        ev.data.fileSize = 5;
        return ev;
    }

    const QString kUser = QStringLiteral("changes@example.com");
    TestRoot root;
    Timing::FakeClock clock;
    RecordingController controller;
    std::shared_ptr<DataBaseController> db;
    std::shared_ptr<DedupFileEnumeration> e;
};

TEST_F(EnumeratorChanges, AnIdleTickMergesAtOnceAndAsksForABackup)
{
    index({"/s/a", "/s/old"});
    e->updateCDP(event("Creation", "/s/new"));
    e->updateCDP(event("Rename", "/s/old", "/s/renamed"));
    e->updateCDP(event("Delete", "/s/a"));
    e->CDP();
    EXPECT_EQ(files(), (std::set<std::string>{"/s/new", "/s/renamed"}));
    EXPECT_EQ(queued(), 0);
    EXPECT_TRUE(e->shouldStartChecksumCalculationAfterCDP());
    EXPECT_EQ(controller.requests.size(), 1);
}

// A running checksum pass does not hold this account's changes back: the
// pass takes the rows the merge adds as it meets them.
TEST_F(EnumeratorChanges, ChangesWhileTheChecksumPassRunsMergeAtOnce)
{
    index({"/s/old"});
    e->setChecksumCreationStatus(1);
    e->updateCDP(event("Creation", "/s/new"));
    e->updateCDP(event("Rename", "/s/old", "/s/renamed"));
    e->CDP();
    EXPECT_EQ(files(), (std::set<std::string>{"/s/new", "/s/renamed"}));
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(controller.requests.size(), 1);
}

// A tick whose work fails says so in the daemon trace and ends; the tick
// after it takes its changes as usual.
TEST_F(EnumeratorChanges, ATickThatFailsIsToldInTheTraceAndTheNextOneGoesOn)
{
    root.makeDir("/var/log/solvane");
    bool failed = false;
    controller.onBackupTimer = [&] {
        if (!std::exchange(failed, true))
            throw std::runtime_error("the backup timer cannot be armed");
    };
    e->updateCDP(event("Creation", "/s/first"));
    EXPECT_NO_THROW(e->CDP());
    ASSERT_TRUE(failed);
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(QString(), true);
    QFile trace(root.file("/var/log/solvane/DaemonTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains("CDP timer exception : the backup timer cannot be armed"));

    e->updateCDP(event("Creation", "/s/second"));
    EXPECT_NO_THROW(e->CDP());
    EXPECT_EQ(files(), (std::set<std::string>{"/s/first", "/s/second"}));
    EXPECT_EQ(controller.requests.size(), 2);
}

TEST_F(EnumeratorChanges, ChangesWhileBusyMergeAfterwardsInKindOrder)
{
    index({"/k/a", "/z/keep", "/m1/f", "/c/mod"});
    e->setChecksumCreationStatus(0);  // no walk has started the checksum work yet: busy
    e->updateCDP(event("Creation", "/z/sub/new"));       // 0
    e->updateCDP(event("Rename", "/k/a", "/k/b"));       // 1: before the move of its folder
    e->updateCDP(event("Rename", "/k", "/m/k", true));   // 2
    e->updateCDP(event("Content_Modified", "/c/none"));  // 0 then 3: a row appears
    e->updateCDP(event("Delete", "/z/sub", {}, true));   // 4: after the creation inside it
    e->CDP();
    EXPECT_EQ(files(), (std::set<std::string>{"/k/a", "/z/keep", "/m1/f", "/c/mod"})) << "nothing merged while busy";
    EXPECT_EQ(queued(), 5);

    e->setChecksumCreationStatus(2);
    e->performCDPOperationOnBackupOrEnumerationCompletion();
    EXPECT_EQ(files(), (std::set<std::string>{"/m/k/b", "/z/keep", "/m1/f", "/c/mod", "/c/none"}));
    EXPECT_EQ(queued(), 0) << "the merged rows left the queue";
    EXPECT_EQ(controller.requests.size(), 1);

    // A row recorded after the run stays for the next one.
    ASSERT_TRUE(db->updateCDPChangesDuringBackupWithDetails({[] {
        ChangeDetails c;
        c.Type = "Delete";
        c.filePath = "/m1/f";
        return c;
    }()}, kProfile, "Online"));
    EXPECT_EQ(queued(), 1);
}

// A walk's end merges what was parked only when no online backup of the
// user reads the index; a backup of the network drives does not count.
TEST_F(EnumeratorChanges, ParkedChangesWaitForTheOnlineBackupThatReadsTheIndex)
{
    struct RunningBackup : DedupFileEnumerationOperationsLookup {
        int detailed = 0;
        bool doesOperationExistForUser(const QString &, int type) const override { return type == 0; }
        bool doesOperationExistForUser(const QString &, int type, const QString &) const override { return type == 0; }
        std::optional<QVariantMap> currentOperationDetailsForUser(const QString &, int type, const QString &) const override
        {
            if (type != 0)
                return std::nullopt;
            return QVariantMap{{"operationDetailedType", detailed}};
        }
    };
    const struct {
        const char *name;
        int detailed;
        int queuedAfter;
    } cases[] = {{"an online backup runs", 0, 1}, {"a network-drive backup runs", 1, 0}};
    const QString empty = root.file("/home/root/empty");
    root.makeDir("/home/root/empty");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        e->setChecksumCreationStatus(0);  // busy: the change is parked
        e->updateCDP(event("Creation", "/p/new"));
        e->CDP();
        ASSERT_EQ(queued(), 1);
        // A pass runs already, so the walk starts none whose end could
        // merge the change after the backup below is gone.
        e->setChecksumCreationStatus(1);
        {
            // Installed for the walk only; it uninstalls itself at its end.
            RunningBackup lookup;
            lookup.detailed = c.detailed;
            DedupFileEnumerationOperationsLookup::install(&lookup);
            // A walk of an empty folder: it ends with no file found.
            e->startEnumerationForSelectedFoldersOrFiles({empty});
        }
        db->waitForQueuedWork();
        EXPECT_EQ(queued(), c.queuedAfter);
        db->removeCdpAllTempRecordsForProfileName(kProfile, "Online");
    }
}

// What the daemon's restore wrote is no change, whether its events were
// parked before the restore noted it or come after; what a user changed
// afterwards is.
TEST_F(EnumeratorChanges, TheRestoresOwnFilesAreDroppedParkedOrNotAndAUsersChangeIsNot)
{
    const QString dest = root.file("/home/root/restored");
    const std::int64_t since = RestoreWrites::nowNs();
    root.writeFile("/home/root/restored/own.txt", "restored\n");
    root.writeFile("/home/root/restored/mine.txt", "restored\n");
    root.writeFile("/home/root/restored/late.txt", "restored\n");
    // Read while the restore runs: parked before it noted anything.
    e->setChecksumCreationStatus(0);
    e->updateCDP(event("Creation", dest + "/own.txt"));
    e->updateCDP(event("Content_Modified", dest + "/mine.txt"));
    e->CDP();
    ASSERT_EQ(queued(), 2);
    ASSERT_GE(RestoreWrites::noteWrittenSince(dest, since), 3);
    root.writeFile("/home/root/restored/mine.txt", "the user's\n");

    e->setChecksumCreationStatus(2);
    e->performCDPOperationOnBackupOrEnumerationCompletion();
    e->updateCDP(event("Creation", dest + "/late.txt"));
    e->CDP();
    EXPECT_EQ(files(), (std::set<std::string>{(dest + "/mine.txt").toStdString()}));
    EXPECT_EQ(queued(), 0) << "the restore's parked rows are dropped, not left for later";
    RestoreWrites::clear();
}

TEST_F(EnumeratorChanges, AFolderMovedWhileBusyIsWalkedUnderItsRenamedPath)
{
    e->setChecksumCreationStatus(0);
    e->updateCDP(event("FolderMove", "/tmp/in", "/p/in", true));
    e->updateCDP(event("Rename", "/p", "/p2", true));
    e->CDP();
    EXPECT_EQ(e->cdpFolderMoveDuringBackup(), QStringList{"/p/in"});
    EXPECT_TRUE(e->folderMoveChanges().isEmpty());
    e->setChecksumCreationStatus(2);
    e->performCDPOperationOnBackupOrEnumerationCompletion();
    EXPECT_EQ(e->folderMoveChanges(), QStringList{"/p2/in"});
    EXPECT_TRUE(e->cdpFolderMoveDuringBackup().isEmpty());
}

TEST_F(EnumeratorChanges, ARenamedFolderReplacesOnlyTheLeadingPath)
{
    const QList<QPair<QString, QString>> seq{{"/a", "/b"}};
    EXPECT_EQ(DedupFileEnumeration::getNewFolderNameWithOldName("/a/x", seq), "/b/x");
    EXPECT_EQ(DedupFileEnumeration::getNewFolderNameWithOldName("/a", seq), "/b");
    EXPECT_EQ(DedupFileEnumeration::getNewFolderNameWithOldName("/ab", seq), "/ab");
    EXPECT_EQ(DedupFileEnumeration::getNewFolderNameWithOldName("/a/x/a/y", seq), "/b/x/a/y");
    EXPECT_EQ(DedupFileEnumeration::getNewFolderNameWithOldName("/q", {}), "/q");
    // Renamed twice while the backup ran: the folder is where the last
    // rename put it, not where the first did.
    EXPECT_EQ(DedupFileEnumeration::getNewFolderNameWithOldName("/a/x", {{"/a", "/b"}, {"/b", "/c"}}), "/c/x");
}

TEST_F(EnumeratorChanges, AStoppedEnumeratorKeepsOnlyFolderMoves)
{
    e->stopEnumeration();
    e->updateCDP(event("Creation", "/s/new"));
    e->updateCDP(event("FolderMove", "/tmp/x", "/s/x", true));
    EXPECT_EQ(e->folderMoveChanges(), QStringList{"/s/x"});
    e->CDP();
    EXPECT_EQ(queued(), 0);
}

TEST_F(EnumeratorChanges, AResetAfterADeleteDropsOnlyTheQueuedChangesInsideTheDeletedPaths)
{
    e->updateCDP(event("Creation", "/s/gone/x"));
    e->updateCDP(event("Creation", "/s/gone"));
    e->updateCDP(event("Creation", "/s/gonefile"));
    e->updateCDP(event("Creation", "/s/keep/y"));
    e->resetFileFatcher({"/s"}, {"/s/gone"});
    e->CDP();
    EXPECT_EQ(files(), (std::set<std::string>{"/s/gonefile", "/s/keep/y"}));
}

// A reset after a delete that comes while a tick works through its batch:
// the tick hands nothing on, and the batch goes back in front of what came
// meanwhile, without the deleted paths, for the next tick.
TEST_F(EnumeratorChanges, ABatchSetDownForAResetGoesBackInFrontOfLaterChanges)
{
    e->setBackupSetForEnumeration({"/s/top"});
    controller.onSizePush = [&] {
        controller.onSizePush = nullptr;
        e->updateCDP(event("Delete", "/s/f"));
        e->updateCDP(event("Creation", "/s/later"));
        e->resetFileFatcher({"/s"}, {"/s/gone"});
    };
    e->updateCDP(event("Creation", "/s/top"));
    e->updateCDP(event("Creation", "/s/f"));
    e->updateCDP(event("Creation", "/s/gone/x"));
    e->CDP();
    EXPECT_EQ(files(), std::set<std::string>{}) << "the set-down batch was handed on";
    EXPECT_EQ(controller.requests.size(), 0);
    e->CDP();
    // The creation of /s/f comes before its delete again.
    EXPECT_EQ(files(), (std::set<std::string>{"/s/top", "/s/later"}));
    EXPECT_EQ(controller.requests.size(), 1);
}

TEST_F(EnumeratorChanges, AChangeOfATopLevelEntryRefreshesTheSizeList)
{
    e->setBackupSetForEnumeration({"/s/top", "/s/file"});
    e->updateCDP(event("Creation", "/s/top/inner"));
    e->updateCDP(event("Creation", "/s/topx"));
    e->updateCDP(event("Content_Modified", "/s/file"));
    e->CDP();
    EXPECT_EQ(controller.sizePushes, 0) << "nothing of an entry's own changed";
    struct Case {
        CDPChangeEvent change;
        const char *what;
    };
    for (const Case &c : {Case{event("Delete", "/s/file"), "an entry deleted"},
                          Case{event("Creation", "/s/file"), "an entry created"},
                          Case{event("Rename", "/s/top", "/s/top2", true), "an entry renamed"},
                          Case{event("Rename", "/s/elsewhere", "/s/top", true), "a folder renamed to an entry"}}) {
        const int before = controller.sizePushes;
        e->updateCDP(c.change);
        e->CDP();
        EXPECT_EQ(controller.sizePushes, before + 1) << c.what;
    }
    // While the profile is busy a created entry waits for the merge.
    e->setChecksumCreationStatus(0);
    const int before = controller.sizePushes;
    e->updateCDP(event("Creation", "/s/file"));
    e->CDP();
    EXPECT_EQ(controller.sizePushes, before);
}

TEST_F(EnumeratorChanges, TheExclusionRecheckOfTheSetFollowsTheCurrentRules)
{
    index({"/s/a", "/s/secret/x", "/s/secretive"});
    db->dbq()->inDatabase([](Database &d) { d.executeUpdate("UPDATE hvfile SET EXCLUDED = 1 WHERE NAME = '''a'''"); });
    ASSERT_TRUE(PropertyList::writeFile(root.file("/home/root/.local/share/Solvane/AppDefaultSettings.plist"),
                                        QVariantMap{{kUser, QVariantMap{{"Default Exclusion", QVariantMap{{"/s/secret", true}}}}}}));
    e->updateExcludeFiledWithExcludeChanges();
    db->waitForQueuedWork();
    std::map<std::string, int> flags;
    db->dbq()->inDatabase([&](Database &d) {
        ResultSet r = d.executeQuery("SELECT hvfile.NAME, hvfile.EXCLUDED FROM hvfile");
        while (r.next())
            flags[r.stringForColumnIndex(0).mid(1).chopped(1).toStdString()] = r.intForColumnIndex(1);
    });
    EXPECT_EQ(flags, (std::map<std::string, int>{{"a", 0}, {"x", 1}, {"secretive", 0}}));
}

TEST_F(EnumeratorChanges, FileDetailsDescribeOnlyWhatExists)
{
    const QString folder = root.makeDir("/details");
    QFile f(folder + "/f.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("12345");
    f.close();
    ASSERT_TRUE(QFile::link(folder + "/missing", folder + "/dangling"));
    const std::optional<ChangeDetails> file = e->getFileDetails(folder + "/f.txt");
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->filePath, folder + "/f.txt");
    EXPECT_EQ(file->fileSize, 5);
    EXPECT_FALSE(file->isFolder);
    EXPECT_EQ(file->LMD, DedupFileEnumeration::lmdText(QFileInfo(folder + "/f.txt").lastModified().toSecsSinceEpoch()));
    const std::optional<ChangeDetails> dir = e->getFileDetails(folder);
    ASSERT_TRUE(dir.has_value());
    EXPECT_TRUE(dir->isFolder);
    EXPECT_TRUE(e->getFileDetails(folder + "/dangling").has_value()) << "a link is an item of its own";
    EXPECT_FALSE(e->getFileDetails(folder + "/missing").has_value());
    EXPECT_FALSE(e->getFileDetails(QString()).has_value());
}

TEST_F(EnumeratorChanges, TheTickThreadNeverOutlivesItsEnumeratorsUse)
{
    Timing::setClock(nullptr);
    std::weak_ptr<DedupFileEnumeration> weak = e;
    e->startCDPTimer();
    e.reset();
    // Dropped by its owner: the thread lets go and ends at its next check.
    for (int i = 0; i < 50 && !weak.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(weak.expired());
}

} // namespace

// The enumerator's change handling for a deduplicating (kind 2) account on
// real database files: changes merged at once when the profile is idle,
// parked while it is busy and merged kind by kind afterwards, held-back
// folder moves translated through the queued renames, and the tick thread's
// hold on its enumerator.
#include "RecordingEnumerationController.h"
#include "enumeration/DedupFileEnumeration.h"

#include "db/Database.h"
#include "platform/Timing.h"

#include "TestRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

namespace {

// SetUp spells this name out in the home folder it makes, so the two have to change together.
const QString kProfile = QStringLiteral("root");

using RecordingController = RecordingEnumerationController;

// Drives one enumerator by hand: a test queues changes with updateCDP and calls CDP() itself where
// the tick thread would. The database is real, while the clock is a fake and the controller only
// records what it is asked for.
class EnumeratorChanges : public ::testing::Test {
protected:
    void SetUp() override
    {
        Timing::setClock(&clock);
        UserDS::userDsObject()->setUserType(UserAccountType::Dedup, kUser);
        root.makeDir(QStringLiteral("/home/root/.local/share/Solvane/Accounts/") + kUser);
        db = std::make_shared<DataBaseController>(kUser, kProfile, UserAccountType::Dedup);
        // Asserted before the enumerator exists, since it is handed this database and each test
        // reads its results from there.
        ASSERT_TRUE(db->initializeMainDataBase(true));
        e = std::make_shared<DedupFileEnumeration>(kUser, kProfile, "Online");
        e->setDatabaseController(db);
        e->setSender([](const QVariantMap &) {});
        e->setMainController(&controller);
        e->excludeController().initializeExcludeDictionary();
        // The tests switch between two values: 2 lets a tick merge, 1 makes it park the changes.
        e->setChecksumCreationStatus(2);  // idle
    }
    // The clock is a member of the fixture, so the timing layer has to let go of it before the
    // fixture is destroyed.
    void TearDown() override { Timing::setClock(nullptr); }

    void index(const QStringList &paths)
    {
        QList<EnumeratedFileRecord> records;
        for (const QString &p : paths)
            records << EnumeratedFileRecord{p, QStringLiteral("01-02-2026 10:00:00"), 10, false};
        ASSERT_TRUE(db->addFilestoDBWithFilePathDetails(records, kProfile, "Online"));
        // Has no WHERE clause: it gives all file rows the same status and hash, those of earlier
        // calls included.
        db->dbq()->inDatabase([](Database &d) { d.executeUpdate("UPDATE hvfile SET BACKUP_STATUS = 0, HASH_VALUE = 'abcdef'"); });
    }
    std::set<std::string> files()
    {
        // Merges may still be waiting in the database's queue; reading before they are done would
        // show the old rows.
        db->waitForQueuedWork();
        std::set<std::string> out;
        db->dbq()->inDatabase([&](Database &d) {
            ResultSet r = d.executeQuery("SELECT hvfolder.NAME, hvfile.NAME FROM hvfile JOIN hvfolder ON hvfile.DIRID = hvfolder.DIRID");
            while (r.next()) {
                // Stored names carry one extra character at each end, which is cut off. A folder
                // "/s" then gets its slash and gives "/s/new" with the file name, while the root
                // "/" already ends in one.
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
        // Changes are queued under five kinds, 0 to 4, and fetched one kind at a time, so the
        // total needs all of them.
        for (int t = 0; t <= 4; ++t)
            n += db->fetchCdp_tempDataForUpdateType(CdpUpdateType(t), kProfile, "Online").size();
        return n;
    }
    // Date and size are fixed because the tests compare paths only. For a rename or a move, path
    // is the old place and newPath the new one.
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
    // Members are destroyed in reverse order: the enumerator first, then the database, and only
    // then the controller, the clock and the folder they work with.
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
    // Three merged changes lead to a single request, not one each.
    EXPECT_EQ(controller.requests.size(), 1);
}

TEST_F(EnumeratorChanges, ChangesWhileBusyMergeAfterwardsInKindOrder)
{
    // "/z/keep" lies beside the folder deleted below, and "/m1/f" has a name that begins like the
    // new parent "/m"; both have to come through untouched.
    index({"/k/a", "/z/keep", "/m1/f", "/c/mod"});
    e->setChecksumCreationStatus(1);  // the checksum pass runs: busy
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
    // "/k/a" becomes "/k/b" by the file rename and then "/m/k/b" by the folder rename; in the
    // other order the file would no longer be found under "/k". "/z/sub/new" is created first and
    // goes with its folder.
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

TEST_F(EnumeratorChanges, AFolderMovedWhileBusyIsWalkedUnderItsRenamedPath)
{
    e->setChecksumCreationStatus(1);
    e->updateCDP(event("FolderMove", "/tmp/in", "/p/in", true));
    e->updateCDP(event("Rename", "/p", "/p2", true));
    e->CDP();
    // While busy, the move is held under its destination and not yet offered for walking. The
    // rename of "/p" is queued after it, so the held path is out of date by the time of the merge.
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
    // The match must end at a path separator or at the end of the name, so "/ab" is not taken to
    // lie in "/a".
    EXPECT_EQ(DedupFileEnumeration::getNewFolderNameWithOldName("/ab", seq), "/ab");
    EXPECT_EQ(DedupFileEnumeration::getNewFolderNameWithOldName("/a/x/a/y", seq), "/b/x/a/y");
    EXPECT_EQ(DedupFileEnumeration::getNewFolderNameWithOldName("/q", {}), "/q");
}

TEST_F(EnumeratorChanges, AStoppedEnumeratorKeepsOnlyFolderMoves)
{
    e->stopEnumeration();
    e->updateCDP(event("Creation", "/s/new"));
    e->updateCDP(event("FolderMove", "/tmp/x", "/s/x", true));
    // The creation is dropped, but the move's destination is kept even though the enumerator was
    // stopped before it came.
    EXPECT_EQ(e->folderMoveChanges(), QStringList{"/s/x"});
    e->CDP();
    EXPECT_EQ(queued(), 0);
}

TEST_F(EnumeratorChanges, TheTickThreadNeverOutlivesItsEnumeratorsUse)
{
    // The thread has to run in real time here, as nothing in this test moves the fake clock on.
    Timing::setClock(nullptr);
    std::weak_ptr<DedupFileEnumeration> weak = e;
    e->startCDPTimer();
    e.reset();
    // Dropped by its owner: the thread lets go and ends at its next check.
    for (int i = 0; i < 50 && !weak.expired(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Expires only when the thread has given up its own hold too; the loop allows about a second
    // for that (50 times 20 ms).
    EXPECT_TRUE(weak.expired());
}

} // namespace

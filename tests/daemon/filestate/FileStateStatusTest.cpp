// Backup status changes on real database files: the hand-off of backed-up
// paths to the cleanup table, the cache copy's own operations, the
// pending-again by folder with exact folder names, and the production
// layout's one folder row per computer.
#include "filestate/DataBaseController.h"

#include "db/Database.h"
#include "foundation/UserDS.h"
#include "FileStateTestSupport.h"
#include "platform/Timing.h"
#include "TestRoot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

const QString kProfile = QStringLiteral("stprofile");

// The first column of a query as text, through a connection of the test's
// own (std::string, so that a failure prints the rows).
using Rows = std::vector<std::string>;

Rows column(const QString &path, const QString &sql, const QVariantList &values = {})
{
    Database db(path);
    EXPECT_TRUE(db.openWithFlags(Database::kOpenReadOnly));
    Rows out;
    ResultSet rows = db.executeQuery(sql, values);
    while (rows.next())
        out.push_back(rows.objectForColumnIndex(0).toString().toStdString());
    return out;
}

// "folder name|file name" of every cleanup row, in name order.
Rows cleanupRows(const QString &path)
{
    return column(path, QStringLiteral("SELECT hvfolder.NAME || '|' || hvfile_cleanup.NAME FROM hvfile_cleanup "
                                       "JOIN hvfolder ON hvfolder.DIRID = hvfile_cleanup.DIRID ORDER BY 1"));
}

Rows statusByName(const QString &path, const QString &where = QStringLiteral("1"))
{
    return column(path, QStringLiteral("SELECT NAME || '=' || BACKUP_STATUS FROM hvfile WHERE %1 ORDER BY NAME, DIRID").arg(where));
}

EnumeratedFileRecord record(const QString &path) { return EnumeratedFileRecord{path, QString(""), 1, false}; }

class FileStateStatus : public FileStateTest {
protected:
    FileStateStatus() : FileStateTest(kProfile) {}
};

TEST_F(FileStateStatus, BackedUpPathsAndOnlyThoseGoToTheCleanupTable)
{
    auto c = open(QStringLiteral("handoff@example.com"), UserAccountType::Dedup);
    ASSERT_TRUE(c->addFilestoDBWithFilePathDetails({record("/a/b/f1.txt"), record("/a/b/f2.txt"), record("/a/b/f3.txt"),
                                                    record("/top.jpg"), record("/c/cdp.txt")},
                                                   kProfile, "Online"));
    const QString cleanup = c->cleanupDBPath();

    // Pending again (status 1) hands nothing on.
    ASSERT_TRUE(c->updateStatusinDBForFilePaths({"/a/b/f2.txt"}, kProfile, "Online", true));
    EXPECT_TRUE(cleanupRows(cleanup).empty());

    // Backed up: exactly those paths, with their folder rows in the cleanup
    // database; an empty path is skipped, and a second time adds no row.
    ASSERT_TRUE(c->updateStatusinDBForFilePaths({"/a/b/f1.txt", "", "/top.jpg"}, kProfile, "Online", false));
    ASSERT_TRUE(c->updateStatusinDBForFilePaths({"/a/b/f1.txt"}, kProfile, "Online", false));
    EXPECT_EQ(cleanupRows(cleanup), (Rows{"'/'|'top.jpg'", "'/a/b/'|'f1.txt'"}));
    EXPECT_EQ(column(cleanup, "SELECT BKSET_NAME || ' ' || BKSET_LMD || ' ' || SYNC_DATE || ' ' || BACKUP_STATUS || ' ' || THUMB "
                              "FROM hvfile_cleanup ORDER BY NAME"),
              (Rows{"Default Backupset_stprofile NA NA 0 0", "Default Backupset_stprofile NA NA 0 1"}));
    EXPECT_EQ(column(cleanup, "SELECT NAME FROM hvfolder WHERE SEEK_ID IS NULL ORDER BY NAME"), (Rows{"'/'", "'/a/'", "'/a/b/'"}));
    EXPECT_TRUE(column(c->dbPath(), "SELECT NAME FROM hvfile_cleanup").empty()) << "the index's own copy is not the table";
    EXPECT_EQ(statusByName(c->dbPath(), "BACKUP_STATUS = 0"), (Rows{"'f1.txt'=0", "'top.jpg'=0"}));

    // The continuous-protection marks set both columns, and backed up they
    // hand the path on as well.
    auto cdpState = [&] {
        return column(c->dbPath(), "SELECT BACKUP_STATUS || ',' || CDP_CONSIDERED FROM hvfile WHERE NAME = ?", {"'cdp.txt'"});
    };
    ASSERT_TRUE(c->updateCDPStatusinDBForFilePaths({"/c/cdp.txt"}, kProfile, "Online", true));
    EXPECT_EQ(cdpState(), Rows{"1,1"});
    EXPECT_EQ(cleanupRows(cleanup).size(), 2);
    ASSERT_TRUE(c->updateCDPStatusinDBForFilePaths({"/c/cdp.txt"}, kProfile, "Online", false));
    EXPECT_EQ(cdpState(), Rows{"0,0"});
    EXPECT_EQ(cleanupRows(cleanup), (Rows{"'/'|'top.jpg'", "'/a/b/'|'f1.txt'", "'/c/'|'cdp.txt'"}));

    // A call dropped on the stop flag changes nothing anywhere.
    c->setShouldStopDBOperation(true);
    EXPECT_FALSE(c->updateStatusinDBForFilePaths({"/a/b/f3.txt"}, kProfile, "Online", false));
    c->setShouldStopDBOperation(false);
    EXPECT_EQ(cleanupRows(cleanup).size(), 3);

    // A path whose folder has no row yet: the update makes the folder rows
    // without a seek id; the walk's rows get theirs from the checksums.
    ASSERT_TRUE(c->updateStatusinDBForFilePaths({"/new/deep/x.txt"}, kProfile, "Online", true));
    EXPECT_EQ(column(c->dbPath(), "SELECT NAME || '=' || IFNULL(SEEK_ID, 'NULL') FROM hvfolder WHERE NAME LIKE ? ORDER BY NAME",
                     {"'/new/%"}),
              (Rows{"'/new/'=NULL", "'/new/deep/'=NULL"}));
}

TEST_F(FileStateStatus, TheCacheOperationsChangeTheCacheCopyOnly)
{
    auto c = open(QStringLiteral("cacheops@example.com"), UserAccountType::Dedup);
    const QStringList files{"/d/a_b/x", "/d/a_b/sub/y", "/d/aXb/z", "/d/a_b2/w", "/d/o'q%/v", "/d/A_B/u"};
    QList<EnumeratedFileRecord> batch;
    for (const QString &f : files)
        batch << record(f);
    ASSERT_TRUE(c->addFilestoDBWithFilePathDetails(batch, kProfile, "Online"));
    ASSERT_TRUE(c->addFilestoDBWithFilePathDetails({record("/d/a_b/x")}, "otherprofile", "Online")) << "another set";
    ASSERT_TRUE(c->updateStatusinDBForFilePaths(files, kProfile, "Online", false));
    ASSERT_TRUE(c->updateStatusinDBForFilePaths({"/d/a_b/x"}, "otherprofile", "Online", false));
    const Rows mainBefore = statusByName(c->dbPath());
    const int cleanupBefore = cleanupRows(c->cleanupDBPath()).size();

    c->copyMainDBToCacheDB();
    ASSERT_TRUE(c->dbq_prev());
    const QString cache = c->dbPath_Prev();
    auto cacheStatus = [&] {
        return column(cache, "SELECT NAME || '=' || BACKUP_STATUS FROM hvfile WHERE BKSET_NAME = ? ORDER BY NAME",
                      {"Default Backupset_" + kProfile});
    };
    auto otherSet = [&] { return column(cache, "SELECT BACKUP_STATUS FROM hvfile WHERE BKSET_NAME = ?", {"Default Backupset_otherprofile"}); };

    // Pending again by folder: the files directly in exactly the named
    // folders; names with quotes and wildcard characters match as they stand.
    ASSERT_TRUE(c->updateBackupStatusInCacheDBHvfileForFolderPaths({"/d/a_b/", "/d/o'q%/", "/nowhere/"}, kProfile, "Online"));
    EXPECT_EQ(cacheStatus(), (Rows{"'u'=0", "'v'=1", "'w'=0", "'x'=1", "'y'=0", "'z'=0"}));
    EXPECT_EQ(otherSet(), Rows{"0"});

    // Status of single files, then the whole set.
    ASSERT_TRUE(c->updateStatusinCacheDBForFilePaths({"/d/a_b/x", "/d/o'q%/v"}, kProfile, "Online", false));
    EXPECT_EQ(cacheStatus(), (Rows{"'u'=0", "'v'=0", "'w'=0", "'x'=0", "'y'=0", "'z'=0"}));
    ASSERT_TRUE(c->resetBackupStatusForAllFilesInCacheDBHvfileForProfile(kProfile, "Online"));
    EXPECT_EQ(cacheStatus(), (Rows{"'u'=1", "'v'=1", "'w'=1", "'x'=1", "'y'=1", "'z'=1"}));
    EXPECT_EQ(otherSet(), Rows{"0"}) << "the reset keeps to its set";

    EXPECT_EQ(statusByName(c->dbPath()), mainBefore) << "the index is untouched";
    EXPECT_EQ(cleanupRows(c->cleanupDBPath()).size(), cleanupBefore) << "the cache copy hands nothing on";

    // Without a cache copy: true, and nothing anywhere changes.
    c->removeCacheDB();
    EXPECT_TRUE(c->updateStatusinCacheDBForFilePaths({"/d/aXb/z"}, kProfile, "Online", true));
    EXPECT_TRUE(c->resetBackupStatusForAllFilesInCacheDBHvfileForProfile(kProfile, "Online"));
    EXPECT_TRUE(c->updateBackupStatusInCacheDBHvfileForFolderPaths({"/d/aXb/"}, kProfile, "Online"));
    EXPECT_FALSE(c->isCacheDBExists());
    EXPECT_EQ(statusByName(c->dbPath()), mainBefore);

    // The index's own pending-again by folder matches as exactly.
    ASSERT_TRUE(c->updateBackupStatusInHvfileForFolderPaths({"/d/a_b/"}, kProfile, "Online"));
    EXPECT_EQ(statusByName(c->dbPath(), "BACKUP_STATUS = 1"), Rows{"'x'=1"});
}

TEST_F(FileStateStatus, ABatchLargerThanOneStatementMatchesEveryUnchangedFileOfTheCacheCopy)
{
    auto c = open(QStringLiteral("cachebatch@example.com"), UserAccountType::Dedup);
    const QString lmd = QStringLiteral("01-02-2026 10:00:00");
    QList<EnumeratedFileRecord> batch;
    QVariantMap keys;
    for (int i = 0; i < 1000; ++i) {
        const QString path = QStringLiteral("/c/%1/f%2.txt").arg(i % 3).arg(i);
        batch << EnumeratedFileRecord{path, lmd, 10, false};
        keys.insert(path, DataBaseController::cacheMatchKey(path, 10, lmd));
    }
    ASSERT_TRUE(c->addFilestoDBWithFilePathDetails(batch, kProfile, "Online"));
    c->dbq()->inDatabase([](Database &d) {
        d.executeUpdate("UPDATE hvfile SET HASH_VALUE = 'abcdef01', SEEK_ID = 's', FULLPATHSEEK_ID = 'p', CONSIDERED = 1");
        d.executeUpdate("UPDATE hvfolder SET SEEK_ID = 'fs'");
    });
    c->copyMainDBToCacheDB();
    ASSERT_TRUE(c->isCacheDBExists());

    // One file grew, one is asked for under another letter case.
    keys.insert("/c/1/f1.txt", DataBaseController::cacheMatchKey("/c/1/f1.txt", 11, lmd));
    keys.remove("/c/2/f2.txt");
    keys.insert("/c/2/F2.txt", DataBaseController::cacheMatchKey("/c/2/F2.txt", 10, lmd));
    const auto result = c->searchIfFileWithSameLMDAndSizeExists(keys, kProfile, "Online");
    ASSERT_TRUE(result);
    QStringList matched;
    for (const QVariant &r : result->value("matchingRecords").toList())
        matched << r.toMap().value("CHECKSUM_FILENAME").toString();
    EXPECT_EQ(matched.size(), 998);
    EXPECT_TRUE(matched.contains("/c/0/f999.txt")) << "the last slice is asked too";
    QStringList missed = result->value("notMatchingRecords").toStringList();
    missed.sort();
    EXPECT_EQ(missed, (QStringList{"/c/1/f1.txt", "/c/2/F2.txt"}));
}

TEST_F(FileStateStatus, TheProductionLayoutTouchesOnlyThisComputersFolderRows)
{
    const QString user = QStringLiteral("prod@example.com");
    auto c = open(user, UserAccountType::Storage);
    const QString mpc = UserDS::userDsObject()->currentMPCNameForUser(user);
    ASSERT_FALSE(mpc.isEmpty());
    ASSERT_TRUE(c->addFilestoDBWithFilePathDetails({record("/p/f")}, kProfile, "Online"));
    // The same folder and file name of another computer, in the same set.
    ASSERT_TRUE(c->dbq()->inDatabase([](Database &db) {
        ASSERT_TRUE(db.executeUpdate("INSERT INTO hvfolder (NAME, LEVEL_NO, MPC_NAME) VALUES ('''/p/''', 0, 'other-mac')"));
        ASSERT_TRUE(db.executeUpdate("INSERT INTO hvfile (DIRID, NAME, BACKUP_STATUS, BKSET_NAME) VALUES "
                                     "(last_insert_rowid(), '''f''', 1, 'Default Backupset_stprofile')"));
    }));
    auto byComputer = [&] {
        return column(c->dbPath(), "SELECT hvfolder.MPC_NAME || '=' || BACKUP_STATUS || ',' || CDP_CONSIDERED FROM hvfile "
                                   "JOIN hvfolder ON hvfolder.DIRID = hvfile.DIRID ORDER BY hvfolder.MPC_NAME = 'other-mac'");
    };
    const Rows folders = column(c->dbPath(), "SELECT NAME || MPC_NAME FROM hvfolder ORDER BY DIRID");

    ASSERT_TRUE(c->updateCDPStatusinDBForFilePaths({"/p/f", "/q/none"}, kProfile, "Online", false));
    EXPECT_EQ(byComputer(), (Rows{mpc.toStdString() + "=0,0", "other-mac=1,0"}));
    EXPECT_EQ(column(c->dbPath(), "SELECT NAME || MPC_NAME FROM hvfolder ORDER BY DIRID"), folders)
        << "no folder row is made in the production layout";
    ASSERT_TRUE(c->updateBackupStatusInHvfileForFolderPaths({"/p/"}, kProfile, "Online"));
    EXPECT_EQ(byComputer(), (Rows{mpc.toStdString() + "=1,0", "other-mac=1,0"}));
    ASSERT_TRUE(c->dbq()->inDatabase([](Database &db) { ASSERT_TRUE(db.executeUpdate("UPDATE hvfile SET BACKUP_STATUS = 0")); }));
    ASSERT_TRUE(c->updateBackupStatusInHvfileForFolderPaths({"/p/"}, kProfile, "Online"));
    EXPECT_EQ(byComputer(), (Rows{mpc.toStdString() + "=1,0", "other-mac=0,0"})) << "the other computer's files stay";

    // The backed-up paths in the cleanup table of the production layout:
    // folder rows with this computer's name, BKSET_LMD empty.
    EXPECT_EQ(column(c->cleanupDBPath(), "SELECT hvfolder.NAME || hvfolder.MPC_NAME || '|' || hvfile_cleanup.NAME || '|' || "
                                         "hvfile_cleanup.BKSET_LMD || '|' || hvfile_cleanup.SYNC_DATE FROM hvfile_cleanup "
                                         "JOIN hvfolder ON hvfolder.DIRID = hvfile_cleanup.DIRID ORDER BY 1"),
              (Rows{"'/p/'" + mpc.toStdString() + "|'f'||NA", "'/q/'" + mpc.toStdString() + "|'none'||NA"}));
}

} // namespace

// A status update is a polled call: its caller sleeps in 2-second steps on
// the timing layer until the operation has run, and one cancelled while it
// waits behind other work gives NO and leaves the row and the cleanup table
// alone.
TEST_F(FileStateStatus, AStatusUpdateWaitsInTwoSecondStepsAndACancelledOneGivesNo)
{
    auto c = open(QStringLiteral("polled@example.com"), UserAccountType::Dedup);
    ASSERT_TRUE(c->addFilestoDBWithFilePathDetails({record("/p/f.txt")}, kProfile, "Online"));
    {
        Timing::FakeClock clock;
        Timing::setClock(&clock);
        const qint64 start = Timing::monotonicMs();
        EXPECT_TRUE(c->updateStatusinDBForFilePaths({"/p/f.txt"}, kProfile, "Online", true));
        const qint64 slept = Timing::monotonicMs() - start;
        EXPECT_GE(slept, DataBaseController::kPolledCallStepMs);
        EXPECT_EQ(slept % DataBaseController::kPolledCallStepMs, 0);
        Timing::setClock(nullptr);
    }

    // Work ahead of it holds the one-wide queue until the call is cancelled.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> running;
    c->detachedCall(c->dbq(), false, [&running, released](Database &) {
        running.set_value();
        released.wait();
        return true;
    });
    running.get_future().wait();
    std::future<bool> update = std::async(std::launch::async, [&] {
        return c->updateStatusinDBForFilePaths({"/p/f.txt"}, kProfile, "Online", false);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (update.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready
           && std::chrono::steady_clock::now() < deadline)
        c->cancelOperationQueue(kProfile, "Online");
    release.set_value();
    ASSERT_EQ(update.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_FALSE(update.get());
    c->waitForQueuedWork();
    EXPECT_EQ(statusByName(c->dbPath()), Rows{"'f.txt'=1"});
    EXPECT_TRUE(cleanupRows(c->cleanupDBPath()).empty());
}


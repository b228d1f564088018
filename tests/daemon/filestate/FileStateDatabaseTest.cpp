// The file-state databases on real files in a private root: first run
// with an old index, the schema as issued, the folder chain of inserts,
// later dates, exact name matching, counts and pages, emptying by rename
// and the old-table sweep, the cache copy and open failures.
#include "filestate/DataBaseController.h"
#include "filestate/FileStateSchema.h"

#include "db/Database.h"
#include "platform/Paths.h"
#include "FileStateTestSupport.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Each controller, query and row in these tests is made for this one profile, so counts are never
// mixed with those of another profile.
const QString kProfile = QStringLiteral("fsprofile");
const QString kSet = QStringLiteral("Default Backupset_fsprofile");

// A failed stat gives 0, so a missing file fails the comparison with 0600 or 0700 instead of
// passing by accident. The mask 07777 drops the file type but keeps the setuid, setgid and sticky
// bits, so a stray one of these fails the comparison too.
mode_t modeOf(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A read of the file through a connection of the test's own.
QVariantList column(const QString &path, const QString &sql, const QVariantList &values = {})
{
    // The connection is read-only and separate from the controller's, so the tests see only what
    // has been committed to the file.
    Database db(path);
    EXPECT_TRUE(db.openWithFlags(Database::kOpenReadOnly));
    QVariantList out;
    ResultSet rows = db.executeQuery(sql, values);
    // Just the first column of each row is kept. A query that names more columns still compares
    // only the first one, and the length of the list is the number of rows.
    while (rows.next())
        out << rows.objectForColumnIndex(0);
    return out;
}

// Gives the CREATE text that SQLite holds for a table or an index, or an empty string when there
// is no object of that name. The caller can therefore test for absence with isEmpty().
QString schemaOf(const QString &path, const QString &name)
{
    const QVariantList sql = column(path, QStringLiteral("SELECT sql FROM sqlite_master WHERE name = ?"), {name});
    return sql.isEmpty() ? QString() : sql.first().toString();
}

EnumeratedFileRecord record(const QString &path, const QString &lmd, qint64 size)
{
    return EnumeratedFileRecord{path, lmd, size, false};
}

class FileStateDatabase : public FileStateTest {
protected:
    FileStateDatabase() : FileStateTest(kProfile) {}
};

// The old index has to be on disk before the controller starts, because the move to the cleanup
// database happens while it opens. The test then compares the new files with the schema constants
// and opens them a second time.
TEST_F(FileStateDatabase, FirstRunMovesTheOldIndexAsideAndCreatesTheSchemaWithOneRootRow)
{
    const QString user = QStringLiteral("first@example.com");
    const QString folder = DataBaseController::databaseFolder(kProfile, user, true);
    ASSERT_TRUE(folder.startsWith(root.path()));
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        // The block ends this connection's life before the controller opens the same folder, so
        // the old file is complete and unlocked when it is moved.
        Database old(folder + QStringLiteral("/") + user + QStringLiteral(".hv"));
        ASSERT_TRUE(old.openWithOutKey());
        ASSERT_TRUE(old.executeUpdate(FileStateSchema::kCreateFolderNewStyle));
        // Names are stored with single quotes as part of the text. In SQL each such quote is
        // doubled, so '''/old/''' stores '/old/' with its quotes, which is the value the query
        // below expects.
        ASSERT_TRUE(old.executeUpdate(QStringLiteral("INSERT INTO hvfolder (NAME) VALUES ('''/old/''')")));
    }

    auto c = open(user, UserAccountType::Dedup);
    EXPECT_EQ(column(c->cleanupDBPath(), QStringLiteral("SELECT NAME FROM hvfolder")), QVariantList{"'/old/'"})
        << "the former index serves as the cleanup database";
    const QString main = c->dbPath();
    // One element in the list proves both the root folder's name and that it is the only folder
    // row after a first run.
    EXPECT_EQ(column(main, QStringLiteral("SELECT NAME, FILE_LMD, FILE_SIZE, LEVEL_NO FROM hvfolder")), QVariantList{"'/'"});
    EXPECT_EQ(column(main, QStringLiteral("SELECT FILE_SIZE FROM hvfolder")), QVariantList{"1024"});

    // The statements as issued; SQLite keeps them as "CREATE TABLE name ...".
    auto stored = [](const QString &statement) {
        return QString(statement).replace(QStringLiteral("CREATE table if not exists"), QStringLiteral("CREATE TABLE")).toStdString();
    };
    EXPECT_EQ(schemaOf(main, "hvfolder").toStdString(), stored(FileStateSchema::kCreateFolderNewStyle));
    EXPECT_EQ(schemaOf(main, "hvfile").toStdString(), stored(FileStateSchema::kCreateFile));
    EXPECT_EQ(schemaOf(main, "hvfile_cleanup").toStdString(), stored(FileStateSchema::kCreateFileCleanup));
    // SQLite writes the leading keywords of an index statement in its own capitals, so both sides
    // are put in lower case before they are compared.
    EXPECT_EQ(schemaOf(main, "hvfolder_indx").toLower().toStdString(), FileStateSchema::kCreateFolderIndex.toLower().toStdString());
    EXPECT_EQ(schemaOf(main, "hvfile_indx").toLower().toStdString(), FileStateSchema::kCreateFileIndex.toLower().toStdString());
    EXPECT_TRUE(schemaOf(main, "hvchecksum").isEmpty()) << "only accounts of type 1 get the checksum table";
    // A nocase collation on the folder name would make names that differ in case only compare as
    // equal, which the insert and delete tests rule out.
    EXPECT_FALSE(schemaOf(main, "hvfolder").contains(QStringLiteral("nocase"), Qt::CaseInsensitive));
    EXPECT_EQ(schemaOf(c->cdpDbPath(), "cdp_temp").toStdString(), stored(FileStateSchema::kCreateCdpTemp));

    // Names of a user's files are private, so the databases are open to their owner only, as is
    // the folder that holds them.
    for (const QString &f : {main, c->cleanupDBPath(), c->cdpDbPath()})
        EXPECT_EQ(modeOf(f), 0600u) << f.toStdString();
    EXPECT_EQ(modeOf(folder), 0700u);

    // Opening again creates nothing and adds no second root row.
    c.reset();
    auto again = open(user, UserAccountType::Dedup);
    EXPECT_EQ(column(main, QStringLiteral("SELECT COUNT(*) FROM hvfolder WHERE NAME = ?"), {"'/'"}), QVariantList{1});
}

TEST_F(FileStateDatabase, InsertsBuildTheFolderChainAndLaterDatesMarkTheFileAgain)
{
    auto c = open(QStringLiteral("rows@example.com"), UserAccountType::Dedup);
    QList<EnumeratedFileRecord> batch;
    // All 9000 files share one folder, so the large batch must still leave just one row for each
    // folder of the chain.
    for (int i = 0; i < 9000; ++i)
        batch << record(QStringLiteral("/a/b/c/f%1.txt").arg(i), QStringLiteral("01-02-2025 10:00:00"), 100);
    // These three have sizes 7, 8 and 1, which are the 16 bytes added to the expected total below.
    // They bring the number of files to 9003.
    batch << record("/a/b/c/A.txt", "01-02-2025 10:00:00", 7) << record("/a/b/c/a.txt", "01-02-2025 10:00:00", 8)
          << record("/top.jpg", "01-02-2025 10:00:00", 1);
    ASSERT_TRUE(c->addFilestoDBWithFilePathDetails(batch, kProfile, "Online"));

    const QString main = c->dbPath();
    // DIRID order is the order of insertion. The root row was there from the opening, and top.jpg
    // lies in the root, so it adds no folder.
    EXPECT_EQ(column(main, QStringLiteral("SELECT NAME FROM hvfolder ORDER BY DIRID")),
              (QVariantList{"'/'", "'/a/b/c/'", "'/a/b/'", "'/a/'"}))
        << "root first, then the chain deepest first";
    EXPECT_EQ(column(main, QStringLiteral("SELECT THUMB FROM hvfile WHERE NAME = ?"), {"'top.jpg'"}), QVariantList{1});
    EXPECT_EQ(column(main, QStringLiteral("SELECT BKSET_LMD FROM hvfile WHERE NAME = ?"), {"'top.jpg'"}), QVariantList{"NA"});
    EXPECT_EQ(column(main, QStringLiteral("SELECT FILE_SIZE FROM hvfile WHERE NAME IN ('''A.txt''', '''a.txt''') ORDER BY FILE_SIZE")),
              (QVariantList{7, 8}))
        << "names that differ in case only are two files";

    QVariantMap totals = c->getFileCountAndFileSizeForProfile(kProfile, "Online");
    EXPECT_EQ(totals.value("fileCount").toLongLong(), 9003);
    // 9000 files of 100 bytes and the 16 bytes of the other three make 900016.
    EXPECT_EQ(totals.value("fileSize").toLongLong(), 9000 * 100 + 16);
    EXPECT_EQ(c->getNonSyncCountAndFileSizeForProfile(kProfile, "Online").value("fileCount").toLongLong(), 9003);

    // Backed up, then seen again: an equal date changes nothing, a later
    // one marks the file pending and keeps its size.
    ASSERT_TRUE(c->updateStatusinDBForFilePaths({"/a/b/c/f1.txt", "/a/b/c/f2.txt", "/top.jpg"}, kProfile, "Online", false));
    EXPECT_EQ(c->getSyncCountAndFileSizeForProfile(kProfile, "Online").value("fileCount").toLongLong(), 3);
    // Both records come with a new size, 555 and 999, to show that neither is taken over. Only f2
    // has a later date, so only f2 gets the new date and goes back to pending, still with size
    // 100.
    ASSERT_TRUE(c->addFilestoDBWithFilePathDetails({record("/a/b/c/f1.txt", "01-02-2025 10:00:00", 555),
                                                    record("/a/b/c/f2.txt", "01-03-2025 09:00:00", 999)},
                                                   kProfile, "Online"));
    // The file name is bound with its stored quotes. The column goes into the SQL text, since an
    // identifier cannot be bound as a value.
    auto row = [&](const QString &name, const QString &col) {
        return column(main, QStringLiteral("SELECT %1 FROM hvfile WHERE NAME = ?").arg(col), {name}).value(0);
    };
    EXPECT_EQ(row("'f1.txt'", "BACKUP_STATUS").toInt(), 0);
    EXPECT_EQ(row("'f2.txt'", "BACKUP_STATUS").toInt(), 1);
    EXPECT_EQ(row("'f2.txt'", "FILE_LMD").toString(), "01-03-2025 09:00:00");
    EXPECT_EQ(row("'f2.txt'", "FILE_SIZE").toLongLong(), 100);
    // Three files were backed up and f2 has become pending again, which leaves two.
    EXPECT_EQ(c->getSyncCountForProfile(kProfile, "Online"), 2);
    // No checksum was ever written in this test, so every file counts, backed up or not.
    EXPECT_EQ(c->getEmptyChecksumTotalFileCountForDedupUserForProfile(kProfile, "Online"), 9003);

    // A path without a row is left out of the answer, so /nowhere gives no entry. The whole list
    // is compared, so the order counts as well.
    const QVariantList missing = c->getSyncStatusForMissingFilePaths({"/top.jpg", "/a/b/c/f2.txt", "/nowhere"}, kProfile, "Online");
    EXPECT_EQ(missing, (QVariantList{QVariantMap{{"FILE_PATH", "/top.jpg"}, {"BACKUP_STATUS", 0}},
                                     QVariantMap{{"FILE_PATH", "/a/b/c/f2.txt"}, {"BACKUP_STATUS", 1}}}));
}

TEST_F(FileStateDatabase, PagesOfEnumeratedFilesAndCountsOfAnEmptySet)
{
    auto c = open(QStringLiteral("pages@example.com"), UserAccountType::Storage);
    // An open index with no files gives zeros under both keys. An index that could not be opened
    // gives an empty map instead, as the last test shows.
    QVariantMap empty = c->getFileCountAndFileSizeForProfile(kProfile, "Online");
    EXPECT_EQ(empty, (QVariantMap{{"fileCount", 0}, {"fileSize", 0}}));
    EXPECT_TRUE(c->fetchEnumeratedFilesFromDBwithOffSet(0, kProfile, "Online").isEmpty());
    EXPECT_EQ(c->getDetailsOfFilesForDedupUser(kProfile, "Online"), "Unexpected Error For Files ::\n\n");

    // The second call must find the row of the first one and add nothing, in the main database as
    // well as in the cleanup database.
    c->addRootToVornUserFolderforProfileName(kProfile, "Online");
    c->addRootToVornUserFolderforProfileName(kProfile, "Online");
    EXPECT_EQ(column(c->dbPath(), QStringLiteral("SELECT COUNT(*) FROM hvfolder WHERE NAME = ?"), {"'/'"}), QVariantList{1})
        << "one production root row per computer folder name";
    EXPECT_EQ(column(c->cleanupDBPath(), QStringLiteral("SELECT COUNT(*) FROM hvfolder WHERE NAME = ?"), {"'/'"}), QVariantList{1});

    QList<EnumeratedFileRecord> batch;
    // 4001 files are one more than a page holds. The first has 5368709120 bytes, 5 GiB, which a
    // 32-bit size would cut to 1073741824; the others are empty, so the total of the page is that
    // one size.
    for (int i = 0; i < 4001; ++i)
        batch << record(QStringLiteral("/d/f%1").arg(i), "01-02-2025 10:00:00", i == 0 ? 5368709120LL : 0);
    ASSERT_TRUE(c->addFilestoDBWithFilePathDetails(batch, kProfile, "Online"));
    QVariantMap first = c->fetchEnumeratedFilesFromDBwithOffSet(0, kProfile, "Online");
    EXPECT_EQ(first.value("AllFiles").toList().size(), 4000);
    EXPECT_EQ(first.value("TOTAL_FILE_SIZE").toULongLong(), 5368709120ULL) << "sizes above 4 GiB stay whole";
    // The ROW_ID of a page is the offset for the next call. The second page holds the one file
    // left, and asking again from its ROW_ID gives an empty map, which ends the paging.
    QVariantMap second = c->fetchEnumeratedFilesFromDBwithOffSet(first.value("ROW_ID").toULongLong(), kProfile, "Online");
    EXPECT_EQ(second.value("AllFiles").toList().size(), 1);
    EXPECT_TRUE(second.contains("ROW_ID"));
    EXPECT_FALSE(second.contains("TOTAL_FILE_SIZE")) << "a page of empty files has no total";
    EXPECT_TRUE(c->fetchEnumeratedFilesFromDBwithOffSet(second.value("ROW_ID").toULongLong(), kProfile, "Online").isEmpty());
}

// In a LIKE pattern an underscore stands for any one character and ASCII case is ignored, so a_b
// would also match aXb and A_B. The neighbour a_bc would be caught by a prefix match without the
// closing slash. None of the three may lose its file.
TEST_F(FileStateDatabase, AFolderDeleteMatchesItsOwnNameLiterally)
{
    auto c = open(QStringLiteral("like@example.com"), UserAccountType::Dedup);
    const QString base = root.makeDir("/data");
    // The delete looks at the disk to tell a folder from a file, so a_b has to exist there. The
    // files themselves are rows only.
    QDir().mkpath(base + "/a_b/sub");
    QDir().mkpath(base + "/aXb");
    QDir().mkpath(base + "/A_B");
    ASSERT_TRUE(c->addFilestoDBWithFilePathDetails({record(base + "/a_b/x", "", 1), record(base + "/a_b/sub/y", "", 1),
                                                    record(base + "/aXb/z", "", 1), record(base + "/A_B/w", "", 1),
                                                    record(base + "/a_bc/v", "", 1)},
                                                   kProfile, "Online"));
    ASSERT_TRUE(c->deleteRecordswithFilePaths({base + "/a_b"}, kProfile, "Online"));
    // x and y are gone, the second because a folder delete takes the subfolders along.
    EXPECT_EQ(column(c->dbPath(), QStringLiteral("SELECT NAME FROM hvfile ORDER BY NAME")), (QVariantList{"'v'", "'w'", "'z'"}));

    // A path that is no folder on disk is a file name.
    ASSERT_TRUE(c->deleteRecordswithFilePaths({base + "/aXb/z"}, kProfile, "Online"));
    // Of v, w and z only z was removed, so two files remain.
    EXPECT_EQ(c->getTotalFileCountForProfile(kProfile, "Online"), 2);
    EXPECT_FALSE(c->deleteRecordswithFilePaths({}, kProfile, "Online"));
}

// Emptying renames hvfile to hvfile_old with a running number and puts a fresh hvfile in its
// place; the sweep drops the renamed tables later. The test checks which names the sweep takes and
// what happens when a number is already in use.
TEST_F(FileStateDatabase, EmptyingRenamesTheTableAndTheSweepDropsOnlyItsOwnOldTables)
{
    auto c = open(QStringLiteral("sweep@example.com"), UserAccountType::Dedup);
    ASSERT_TRUE(c->addFilestoDBWithFilePathDetails({record("/k/f", "", 1)}, kProfile, "Online"));
    ASSERT_TRUE(c->deleteAllRecordsforProfileName(kProfile, "Online"));
    // Emptying an already empty table renames it too, so the two calls leave hvfile_old0 and
    // hvfile_old1.
    ASSERT_TRUE(c->deleteAllRecordsforProfileName(kProfile, "Online"));
    EXPECT_EQ(c->getTotalFileCountForProfile(kProfile, "Online"), 0);
    // Names planted in the file that merely contain the old-table name.
    ASSERT_TRUE(c->dbq()->inDatabase([](Database &db) {
        // The quoted name holds a space and two dashes, which start a comment in SQL, so it would
        // do harm if it were put into a statement unquoted. The second name has a letter after the
        // digit and so is not one of the controller's own.
        db.executeUpdate(QStringLiteral("CREATE TABLE \"hvfolder --hvfile_old\" (x)"));
        db.executeUpdate(QStringLiteral("CREATE TABLE hvfile_old7x (x)"));
    }));
    auto tables = [&] {
        return column(c->dbPath(), QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'hv%' ORDER BY name"));
    };
    EXPECT_EQ(tables(), (QVariantList{"hvfile", "hvfile_cleanup", "hvfile_old0", "hvfile_old1", "hvfile_old7x", "hvfolder",
                                      "hvfolder --hvfile_old"}));
    // This form returns after the sweep has run, so the list of tables can be read straight away.
    ASSERT_TRUE(c->deleteOldTablesAndWait());
    EXPECT_EQ(tables(), (QVariantList{"hvfile", "hvfile_cleanup", "hvfile_old7x", "hvfolder", "hvfolder --hvfile_old"}));

    // A second controller starts at hvfile_old0 again; a left-over table of
    // that name fails the first rename, and the next one moves on.
    ASSERT_TRUE(c->deleteAllRecordsforProfileName(kProfile, "Online"));
    auto other = std::make_unique<DataBaseController>(QStringLiteral("sweep@example.com"), kProfile, UserAccountType::Dedup);
    ASSERT_TRUE(other->initializeMainDataBase(true));
    // The sweep clears the table that the first controller has just left, so the hvfile_old0
    // planted next is the one obstacle to the rename.
    ASSERT_TRUE(other->deleteOldTablesAndWait());
    c->dbq()->inDatabase([](Database &db) { db.executeUpdate(QStringLiteral("CREATE TABLE hvfile_old0 (x)")); });
    // The failed rename still uses up the number 0, so the second call goes to hvfile_old1 and
    // succeeds. If the number stayed, every later call would fail on the same table.
    EXPECT_FALSE(other->deleteAllRecordsforProfileName(kProfile, "Online"));
    EXPECT_TRUE(other->deleteAllRecordsforProfileName(kProfile, "Online"));
}

TEST_F(FileStateDatabase, StopAndEmptyRecreatesTheIndexAndStoppedCallsReturnAtOnce)
{
    auto c = open(QStringLiteral("stop@example.com"), UserAccountType::Dedup);
    ASSERT_TRUE(c->addFilestoDBWithFilePathDetails({record("/s/f", "", 1)}, kProfile, "Online"));
    // While the flag is set, a call gives false and writes nothing. It has to be cleared again
    // before the count, which then shows /s/f alone.
    c->setShouldStopDBOperation(true);
    EXPECT_FALSE(c->addFilestoDBWithFilePathDetails({record("/s/g", "", 1)}, kProfile, "Online"));
    c->setShouldStopDBOperation(false);
    EXPECT_EQ(c->getTotalFileCountForProfile(kProfile, "Online"), 1);

    ASSERT_TRUE(c->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, false));
    ASSERT_TRUE(c->isOpen());
    // Starts as false, so that true at the end proves that the 0 is a real count and not the
    // result of a failed read.
    bool ok = false;
    EXPECT_EQ(c->getTotalFileCountForProfile(kProfile, "Online", &ok), 0);
    EXPECT_TRUE(ok);
    // The folder row of /s/ is gone as well as the file, and the new index has its root row again.
    // The insert that follows shows that it is ready for use.
    EXPECT_EQ(column(c->dbPath(), QStringLiteral("SELECT NAME FROM hvfolder")), QVariantList{"'/'"});
    ASSERT_TRUE(c->addFilestoDBWithFilePathDetails({record("/s/h", "", 1)}, kProfile, "Online"));
    EXPECT_EQ(c->getTotalFileCountForProfile(kProfile, "Online"), 1);
}

TEST_F(FileStateDatabase, TheCacheCopyIsAConsistentCopyAndOnlyDeduplicatingAccountsKeepOne)
{
    auto c = open(QStringLiteral("cache@example.com"), UserAccountType::Dedup);
    ASSERT_TRUE(c->addFilestoDBWithFilePathDetails({record("/c/one", "", 1), record("/c/two", "", 2)}, kProfile, "Online"));
    // Another connection holds an uncommitted change while the copy is made.
    Database writer(c->dbPath());
    ASSERT_TRUE(writer.openWithOutKey());
    ASSERT_TRUE(writer.beginDeferredTransaction());
    // The update takes the write lock and stays uncommitted. A copy that took in these changes
    // would show 99 for both files instead of the committed sizes 1 and 2.
    ASSERT_TRUE(writer.executeUpdate(QStringLiteral("UPDATE hvfile SET FILE_SIZE = 99")));
    c->copyMainDBToCacheDB();
    // Ends the open transaction, so its lock cannot get in the way of the calls that follow.
    writer.rollback();
    ASSERT_TRUE(c->isCacheDBExists());
    ASSERT_TRUE(c->dbq_prev());
    EXPECT_EQ(column(c->dbPath_Prev(), QStringLiteral("SELECT FILE_SIZE FROM hvfile ORDER BY FILE_SIZE")), (QVariantList{1, 2}));
    EXPECT_EQ(modeOf(c->dbPath_Prev()), 0600u);
    EXPECT_TRUE(c->updateStatusinCacheDBForFilePaths({"/c/one"}, kProfile, "Online", false));
    EXPECT_EQ(column(c->dbPath_Prev(), QStringLiteral("SELECT BACKUP_STATUS FROM hvfile WHERE NAME = ?"), {"'one'"}), QVariantList{0});
    c->removeCacheDB();
    EXPECT_FALSE(c->isCacheDBExists());

    auto plain = open(QStringLiteral("nocache@example.com"), UserAccountType::Storage);
    // For an account that does not deduplicate the call does nothing, so no cache file appears.
    plain->copyMainDBToCacheDB();
    EXPECT_FALSE(plain->isCacheDBExists());
}

TEST_F(FileStateDatabase, AnIndexThatCannotBeOpenedIsReportedNotReadAsEmpty)
{
    const QString user = QStringLiteral("broken@example.com");
    const QString folder = DataBaseController::databaseFolder(kProfile, user, true);
    // Only the parent is made. A plain file is then put where the database folder should be, so no
    // database can be created inside it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(folder).path()));
    root.writeFile(Paths::unrooted(folder), "not a folder");
    DataBaseController c(user, kProfile, UserAccountType::Dedup);
    EXPECT_FALSE(c.initializeMainDataBase(true));
    EXPECT_FALSE(c.isOpen());
    EXPECT_FALSE(c.openError().isEmpty());
    // Starts as true, so that false must have been set by the call. The caller needs this flag to
    // tell an index that failed to open from one that holds no files.
    bool ok = true;
    EXPECT_TRUE(c.getFileCountAndFileSizeForProfile(kProfile, "Online", &ok).isEmpty());
    EXPECT_FALSE(ok);
    c.getTotalFileCountForProfile(kProfile, "Online", &ok);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(c.addFilestoDBWithFilePathDetails({record("/x", "", 1)}, kProfile, "Online"));
}

} // namespace

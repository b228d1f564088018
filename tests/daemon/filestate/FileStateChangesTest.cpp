// Continuous protection in the index, on real database files of a
// deduplicating (kind 2) account: the change queue, the merges of each kind,
// the removal of merged queue rows, the single-file checks and the
// exclusion flags.
#include "filestate/DataBaseController.h"

#include "db/Database.h"
#include "FileStateTestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// These three values go into nearly every call below. A row indexed under one set name is not
// touched by a delete made under another, which SingleFileChecks tries with a different name.
const QString kProfile = QStringLiteral("cdpprofile");
const QString kUser = QStringLiteral("cdp@example.com");
const QString kOnline = QStringLiteral("Online");

class FileStateChanges : public FileStateTest {
protected:
    FileStateChanges() : FileStateTest(kProfile) {}
    // GoogleTest builds a new fixture object for each test, so every case opens its own controller
    // here and none can lean on rows left by another.
    void SetUp() override { db = open(kUser, UserAccountType::Dedup); }

    // Puts files into the index in the settled state, status 0, so that a later status 1 can only
    // come from the change under test. A failed ASSERT in here leaves only this helper; the
    // calling test runs on.
    void index(const QStringList &paths)
    {
        QList<EnumeratedFileRecord> records;
        for (const QString &p : paths)
            records << EnumeratedFileRecord{p, QStringLiteral("01-02-2026 10:00:00"), 10, false};
        // The insert has to come first: the update that follows has no WHERE clause and settles
        // whatever rows exist by then. Calling index() again later in a test would also reset rows
        // that a merge had made pending.
        ASSERT_TRUE(db->addFilestoDBWithFilePathDetails(records, kProfile, kOnline));
        // As backed up: nothing pending, checksum known.
        db->dbq()->inDatabase([](Database &d) { d.executeUpdate("UPDATE hvfile SET BACKUP_STATUS = 0, HASH_VALUE = 'abcdef'"); });
    }
    // "full path status" of every file row.
    std::set<std::string> files()
    {
        // Being a set, this hides row order and folds two rows of equal path and status into one.
        // The inner join also leaves out a file row whose folder row is missing.
        std::set<std::string> out;
        db->dbq()->inDatabase([&](Database &d) {
            ResultSet r = d.executeQuery("SELECT hvfolder.NAME, hvfile.NAME, hvfile.BACKUP_STATUS FROM hvfile JOIN hvfolder ON "
                                         "hvfile.DIRID = hvfolder.DIRID");
            while (r.next()) {
                // Names are stored with a single quote at both ends, so one character is cut from
                // each side before the parts are joined. Folder '/u/A/' and file 'f' with status 0
                // become "/u/A/f 0".
                QString folder = r.stringForColumnIndex(0).mid(1).chopped(1);
                if (!folder.endsWith('/'))
                    folder += '/';
                out.insert((folder + r.stringForColumnIndex(1).mid(1).chopped(1) + ' ' + r.stringForColumnIndex(2))
                               .toStdString());
            }
        });
        return out;
    }
    bool hasFolderRow(const QString &path)
    {
        bool found = false;
        db->dbq()->inDatabase([&](Database &d) {
            // The quotes belong to the stored value, so they are put into the bound parameter
            // along with the closing slash: "/u/A" is looked up as '/u/A/'.
            ResultSet r = d.executeQuery("SELECT 1 FROM hvfolder WHERE NAME = ?", {"'" + path + "/'"});
            found = r.next();
        });
        return found;
    }
    // The default date and size differ from those index() writes. The type text matters to the
    // queue tests; merges pass it empty because they get their kind as a CdpUpdateType.
    static ChangeDetails change(const QString &type, const QString &from, const QString &to = {}, bool folder = false,
                                const QString &lmd = QStringLiteral("03-04-2026 11:00:00"), qint64 size = 20)
    {
        ChangeDetails c;
        c.Type = type;
        c.filePath = from;
        c.newPath = to;
        c.isFolder = folder;
        c.LMD = lmd;
        c.fileSize = size;
        return c;
    }
    void merge(CdpUpdateType type, const QList<ChangeDetails> &changes)
    {
        // The merge is handed to a queue, so its effect may be read only after the wait. No
        // fetched rows are passed here, so this helper does not exercise the removal of queue
        // rows.
        db->mergeCdpChangesIntoDbWithUpdateType(type, changes, kProfile, kOnline);
        db->waitForQueuedWork();
    }

    // Owned by the fixture and destroyed with it, after TearDown has run but before the members of
    // the base class.
    std::unique_ptr<DataBaseController> db;
};

TEST_F(FileStateChanges, TheQueueKeepsTheLastKindPerPathInInsertionOrder)
{
    // Six changes leave five rows. The two for n.txt share a path, so the later kind, date and
    // size win. A to B and B to C have different old paths and both stay.
    ASSERT_TRUE(db->updateCDPChangesDuringBackupWithDetails(
        {change("Creation", "/u/n.txt", {}, false, "01-01-2026 00:00:00", 5),
         change("Content_Modified", "/u/n.txt", {}, false, "01-01-2026 00:00:09", 7), change("Rename", "/u/A", "/u/B"),
         change("Rename", "/u/B", "/u/C"), change("Rename", "/u/D", "/u/E", true), change("Delete", "/u/gone")},
        kProfile, kOnline));
    EXPECT_TRUE(db->updateCDPChangesDuringBackupWithDetails({change("Creation", "/u/Dir", {}, true)}, kProfile, kOnline))
        << "a folder's creation is not recorded, and that is no failure";

    const auto modified = db->fetchCdp_tempDataForUpdateType(CdpUpdateType::ContentModified, kProfile, kOnline);
    ASSERT_EQ(modified.size(), 1);
    EXPECT_EQ(modified[0].PATH, "/u/n.txt");
    EXPECT_EQ(modified[0].LMD, "01-01-2026 00:00:09");
    EXPECT_EQ(modified[0].SIZE, 7);
    // The empty answer covers two cases: the Creation of n.txt was replaced by its modification,
    // and the folder creation of /u/Dir left no row.
    EXPECT_TRUE(db->fetchCdp_tempDataForUpdateType(CdpUpdateType::Creation, kProfile, kOnline).isEmpty());

    const auto renames = db->fetchCdp_tempDataForUpdateType(CdpUpdateType::Rename, kProfile, kOnline);
    // Order matters for the chain. A to B followed by B to C ends at C; replayed the other way
    // round, B to C would find nothing and the file would stop at B.
    ASSERT_EQ(renames.size(), 3);
    EXPECT_EQ(renames[0].PATH, "/u/A");
    EXPECT_EQ(renames[0].UPDATED_NAME, "/u/B");
    // change() supplied its default date, yet a queued rename comes back without one.
    EXPECT_EQ(renames[0].LMD, "");
    EXPECT_EQ(renames[1].PATH, "/u/B");
    EXPECT_EQ(renames[1].UPDATED_NAME, "/u/C");
    EXPECT_EQ(renames[2].PATH, "/u/D/") << "folders in the folder form on both sides";
    EXPECT_EQ(renames[2].UPDATED_NAME, "/u/E/");
    EXPECT_EQ(db->fetchCdp_tempDataForUpdateType(CdpUpdateType::Delete, kProfile, kOnline).size(), 1);
}

TEST_F(FileStateChanges, WhileTheIndexIsEmptiedChangesAreNeitherQueuedNorMerged)
{
    index({"/s/kept"});
    // The flag stays set until the queue has been drained, so a merge that looks at it only when
    // it runs is held back too. It is cleared before the results are read.
    db->setShouldStopDBOperation(true);
    db->updateCDPChangesDuringBackupWithDetails({change("Delete", "/s/kept")}, kProfile, kOnline);
    // Here each change carries its own kind, so this goes through a different entry point from the
    // merge() helper.
    db->mergeCdpChangesIntoMainDbForFileDetails({TypedChange{CdpUpdateType::Delete, change("", "/s/kept")}}, kProfile,
                                                kOnline);
    db->waitForQueuedWork();
    db->setShouldStopDBOperation(false);
    EXPECT_TRUE(db->fetchCdp_tempDataForUpdateType(CdpUpdateType::Delete, kProfile, kOnline).isEmpty());
    EXPECT_EQ(files(), (std::set<std::string>{"/s/kept 0"}));
}

TEST_F(FileStateChanges, MergesOfEachKind)
{
    // Several paths are near misses. /u/AB and /a/bc begin with the text of /u/A and /a/b without
    // lying below them, /u/P/A/A is a file named like its folder, and /u/A/x holds no file of its
    // own.
    index({"/u/A/f", "/u/A/x/y/g", "/u/AB/h", "/u/P/A/A", "/u/P/A/k", "/u/P/A/s/m", "/u/f1", "/a/b/one", "/a/b/c/two",
           "/a/bc/three", "/u/same/old", "/u/same/keep"});

    // The steps share one database but work on separate paths, so none depends on an earlier
    // result. A status change counts as both gone and added, as with /u/same/keep going from 0 to
    // 1. The folder delete leaves isFolder false, so the path alone must be enough to take the
    // rows below it.
    struct Step {
        const char *what;
        CdpUpdateType type;
        ChangeDetails change;
        std::set<std::string> gone, added;
    } steps[] = {
        {"folder rename moves its rows and its subfolders' rows, not a sibling's", CdpUpdateType::Rename,
         change("", "/u/A", "/u/B", true),
         {"/u/A/f 0", "/u/A/x/y/g 0"}, {"/u/B/f 1", "/u/B/x/y/g 1"}},
        {"a folder moved under a new name deletes nothing inside and moves its direct rows", CdpUpdateType::ParentRename,
         change("", "/u/P/A", "/u/Q/C", true),
         {"/u/P/A/A 0", "/u/P/A/k 0", "/u/P/A/s/m 0"}, {"/u/Q/C/A 1", "/u/Q/C/k 1", "/u/Q/C/s/m 1"}},
        {"a file moved under a new name keeps a row, pending", CdpUpdateType::ParentRename,
         change("", "/u/f1", "/u/R/f2"), {"/u/f1 0"}, {"/u/R/f2 1"}},
        {"a rename onto an existing name leaves that row, pending", CdpUpdateType::Rename,
         change("", "/u/same/old", "/u/same/keep"), {"/u/same/old 0", "/u/same/keep 0"}, {"/u/same/keep 1"}},
        {"deleting a folder takes its rows and those below, not a sibling's", CdpUpdateType::Delete,
         change("", "/a/b"), {"/a/b/one 0", "/a/b/c/two 0"}, {}},
        {"content modified without a row changes nothing", CdpUpdateType::ContentModified, change("", "/u/none"), {}, {}},
        {"a creation adds a pending row", CdpUpdateType::Creation, change("", "/u/new/n"), {}, {"/u/new/n 1"}},
    };
    for (const Step &s : steps) {
        // A fresh snapshot per step keeps the changes of earlier steps out of the comparison.
        const auto before = files();
        merge(s.type, {s.change});
        const auto after = files();
        std::set<std::string> gone, added;
        for (const auto &f : before)
            if (!after.count(f))
                gone.insert(f);
        for (const auto &f : after)
            if (!before.count(f))
                added.insert(f);
        EXPECT_EQ(gone, s.gone) << s.what;
        EXPECT_EQ(added, s.added) << s.what;
    }
    // files() starts from file rows and cannot show an empty folder, so the folder table is asked
    // directly.
    EXPECT_TRUE(hasFolderRow("/u/A")) << "old folder rows stay";
    EXPECT_TRUE(hasFolderRow("/u/A/x/y"));
    EXPECT_TRUE(hasFolderRow("/u/B/x/y"));
}

TEST_F(FileStateChanges, ARenameRefusedForAnotherReasonThanTheNameKeepsTheOldRow)
{
    index({"/u/t/a"});
    // A refusal of constraint class that is not a second row of that name.
    db->dbq()->inDatabase([](Database &d) {
        // SQLite reports RAISE(ABORT) as a constraint error, the same class as a duplicate name. A
        // merge that took every such error for "target exists" would drop the old row and lose the
        // file. The trigger fires only on updates that set NAME, so other statements still work.
        ASSERT_TRUE(d.executeUpdate("CREATE TRIGGER refuse BEFORE UPDATE OF NAME ON hvfile BEGIN "
                                    "SELECT RAISE(ABORT, 'refused'); END"));
    });
    EXPECT_FALSE(db->mergeDedupCDPRenamingChangesforFileDetails({change("", "/u/t/a", "/u/t/b")}, kProfile, kOnline));
    EXPECT_EQ(files(), (std::set<std::string>{"/u/t/a 0"}));
}

TEST_F(FileStateChanges, ARenameOfTheLeadingFolderOnlyReplacesThePrefix)
{
    // The folder name occurs twice in the path. Replacing each "/a/" would give /b/x/b/y/f instead
    // of the expected /b/x/a/y/f.
    index({"/a/x/a/y/f"});
    merge(CdpUpdateType::Rename, {change("", "/a", "/b", true)});
    EXPECT_EQ(files(), (std::set<std::string>{"/b/x/a/y/f 1"}));
}

TEST_F(FileStateChanges, OnlyTheFetchedRowsGoAndOnlyAfterTheirMergeCommitted)
{
    index({"/u/old"});
    ASSERT_TRUE(db->updateCDPChangesDuringBackupWithDetails({change("Rename", "/u/old", "/u/new")}, kProfile, kOnline));
    const auto fetched = db->fetchCdp_tempDataForUpdateType(CdpUpdateType::Rename, kProfile, kOnline);
    ASSERT_EQ(fetched.size(), 1);
    // Recorded after the fetch: a new path, and a new kind of the fetched one.
    ASSERT_TRUE(db->updateCDPChangesDuringBackupWithDetails({change("Rename", "/u/late", "/u/later")}, kProfile, kOnline));

    // A merge that does not run keeps its rows.
    db->setShouldStopDBOperation(true);
    // The fetched rows are handed over although the merge is held back. Both /u/old and /u/late
    // must still be queued afterwards, otherwise a rename would be forgotten without having been
    // applied.
    db->mergeCdpChangesIntoDbWithUpdateType(CdpUpdateType::Rename, {}, kProfile, kOnline, fetched);
    db->waitForQueuedWork();
    db->setShouldStopDBOperation(false);
    EXPECT_EQ(db->fetchCdp_tempDataForUpdateType(CdpUpdateType::Rename, kProfile, kOnline).size(), 2);

    QList<ChangeDetails> changes;
    for (const auto &row : fetched)
        changes << change("", row.PATH, row.UPDATED_NAME);
    // Passing the fetched rows ties their removal to this merge. Clearing the queue by kind
    // instead would also drop /u/late, which was recorded after the fetch and is not among the
    // changes.
    db->mergeCdpChangesIntoDbWithUpdateType(CdpUpdateType::Rename, changes, kProfile, kOnline, fetched);
    db->waitForQueuedWork();
    EXPECT_EQ(files(), (std::set<std::string>{"/u/new 1"}));
    const auto left = db->fetchCdp_tempDataForUpdateType(CdpUpdateType::Rename, kProfile, kOnline);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].PATH, "/u/late");

    // A row changed since its fetch stays as well.
    const auto again = db->fetchCdp_tempDataForUpdateType(CdpUpdateType::Rename, kProfile, kOnline);
    // The snapshot still says Rename for /u/late while the queue now says Delete. Removal must
    // therefore compare more than the path, and finding no matching row still counts as success.
    ASSERT_TRUE(db->updateCDPChangesDuringBackupWithDetails({change("Delete", "/u/late")}, kProfile, kOnline));
    ASSERT_TRUE(db->removeCdpTempRecords(again));
    EXPECT_EQ(db->fetchCdp_tempDataForUpdateType(CdpUpdateType::Delete, kProfile, kOnline).size(), 1);
}

TEST_F(FileStateChanges, SingleFileChecks)
{
    index({"/d/small", "/d/big"});
    db->dbq()->inDatabase([](Database &d) {
        // Both rows get the same checksum and server entries, leaving size and date to decide the
        // answers below. The tripled quotes in the next statement yield the stored name with its
        // own quotes, 'big'.
        d.executeUpdate("UPDATE hvfile SET SEEK_ID = 's', FULLPATHSEEK_ID = 'p', HASH_VALUE = 'h1'");
        d.executeUpdate("UPDATE hvfile SET FILE_SIZE = 2000000 WHERE NAME = '''big'''");
    });
    EXPECT_TRUE(db->checkIfFileExistsByName("/d/small", kProfile, kOnline));
    EXPECT_FALSE(db->checkIfFileExistsByName("/d/other", kProfile, kOnline));
    EXPECT_FALSE(db->checkIfFileExistsByName("", kProfile, kOnline));
    EXPECT_FALSE(db->checkIfFileExistsByName("/nofolder/x", kProfile, kOnline));

    // Checksum and both seek values match the rows set above, so a refusal can only come from the
    // path, size or date given by the caller.
    auto record = [](const QString &path, qint64 size, const QString &lmd) {
        return QVariantMap{{"CHECKSUM_FILENAME", path}, {"CHECKSUM_VALUE", "h1"}, {"CHECKSUM_FILESEEKID", "s"},
                           {"CHECKSUM_FULLPATHSEEKID", "p"}, {"CHECKSUM_FILESIZE", QString::number(size)},
                           {"CHECKSUM_FILELMD", lmd}};
    };
    const QString lmd = QStringLiteral("01-02-2026 10:00:00");
    EXPECT_TRUE(db->checkIfFileWithSameDataExists(record("/d/small", 10, lmd), kProfile, kOnline));
    // 10 bytes is below the limit of 1048576, so one second of difference is enough to refuse.
    // 2000000 is above it, and there even the text "other" passes as a date.
    EXPECT_FALSE(db->checkIfFileWithSameDataExists(record("/d/small", 10, "01-02-2026 10:00:01"), kProfile, kOnline))
        << "up to 1 MiB the date counts";
    EXPECT_TRUE(db->checkIfFileWithSameDataExists(record("/d/big", 2000000, "other"), kProfile, kOnline))
        << "above 1 MiB only checksum and server entries count";

    db->dbq()->inDatabase([](Database &d) {
        // Both rows start marked and pending, but only big keeps a checksum. The reset must
        // release small and leave big, so the answer stays true until big is deleted. The false
        // after that shows that small had been released.
        d.executeUpdate("UPDATE hvfile SET CDP_CONSIDERED = 1, BACKUP_STATUS = 1");
        d.executeUpdate("UPDATE hvfile SET HASH_VALUE = '' WHERE NAME = '''small'''");
    });
    EXPECT_TRUE(db->checkCDPChangesAvailablity(kProfile, kOnline));
    EXPECT_TRUE(db->resetCDPConsideredState(kProfile, kOnline));
    EXPECT_TRUE(db->checkCDPChangesAvailablity(kProfile, kOnline)) << "a pending row with a checksum stays marked";
    EXPECT_TRUE(db->deleteFileWithDetails("/d/big", kProfile, kOnline));
    EXPECT_FALSE(db->checkCDPChangesAvailablity(kProfile, kOnline));

    // The delete on a given database: a folder without a row answers NO
    // and makes none; another set's row is left.
    db->dbq()->inDatabase([&](Database &d) {
        EXPECT_FALSE(db->isFileExistsInHVFile("/nofolder/x", kProfile, d, kOnline));
        // The answer is true although the row belongs to another set and stays, so the result
        // alone does not tell whether anything was deleted. The lookups that follow settle that.
        EXPECT_TRUE(db->isFileExistsInHVFile("/d/small", "someone else", d, kOnline));
    });
    EXPECT_TRUE(db->checkIfFileExistsByName("/d/small", kProfile, kOnline));
    db->dbq()->inDatabase([&](Database &d) { EXPECT_TRUE(db->isFileExistsInHVFile("/d/small", kProfile, d, kOnline)); });
    EXPECT_FALSE(db->checkIfFileExistsByName("/d/small", kProfile, kOnline));
}

TEST_F(FileStateChanges, ExclusionFlagsByFolderAndUpdates)
{
    index({"/top", "/w/Docs/a", "/w/Docs/sub/b", "/w/Docs2/c"});
    const QVariantMap page = db->fetchFilesFromDBForCDPExclude(0, kProfile, kOnline, "/w/Docs");
    // QVariantMap keeps its keys sorted, so the list can be compared in a fixed order. /w/Docs2/c
    // must be absent although its path begins with the same text.
    EXPECT_EQ(page.keys(), (QStringList{"/w/Docs/a", "/w/Docs/sub/b"}));
    EXPECT_TRUE(db->fetchFilesFromDBForCDPExclude(5000, kProfile, kOnline, "/w/Docs").isEmpty());
    EXPECT_EQ(db->fetchFilesFromDBwithOffSetForExclude(0, kProfile, kOnline).size(), 4);

    // Three entries go in but the count below is 2, because the empty path matches no file. The
    // update is queued, so the wait has to come before the count.
    db->updateExcludeStateinDBForFilePaths({{"/top", 1}, {"", 1}, {"/w/Docs/sub/b", 1}}, kProfile, kOnline);
    db->waitForQueuedWork();
    EXPECT_EQ(db->getExcludedFileCountForProfile(kProfile, kOnline), 2u);
    const QVariantMap all = db->fetchFilesFromDBwithOffSetForExclude(0, kProfile, kOnline);
    EXPECT_EQ(all.value("/top").toInt(), 1) << "a file directly under / is found through the root row";
    // Flagging /w/Docs/sub/b must not spread to a file in the folder above it.
    EXPECT_EQ(all.value("/w/Docs/a").toInt(), 0);
}

} // namespace

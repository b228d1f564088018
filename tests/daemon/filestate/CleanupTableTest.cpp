// The cleanup table's upkeep on real database files: removal of what the
// server deleted (folders by folder boundary, files by exact name), sync
// dates, the count, and the production layout's per-computer folders.
#include "filestate/DataBaseController.h"

#include "db/Database.h"
#include "filestate/CleanupSelection.h"
#include "platform/Volumes.h"
#include "foundation/UserDS.h"
#include "FailingFileSystem.h"
#include "FileStateTestSupport.h"
#include "TestRoot.h"

#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

const QString kProfile = QStringLiteral("ctprofile");
using Rows = std::vector<std::string>;

// Opens its own read-only connection, so it sees what has reached the file on disk and not a
// controller's view of it. Only the first column of each row is returned, and a NULL there comes
// back as an empty string.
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

// "folder|file" of every row, in name order.
Rows cleanupRows(const QString &path)
{
    // Names are stored with single quotes around them, which is why the expected rows read
    // '/d/a_b/'|'x'. Sorting on the joined text gives a fixed order, so two results can be
    // compared element by element.
    return column(path, QStringLiteral("SELECT hvfolder.NAME || '|' || hvfile_cleanup.NAME FROM hvfile_cleanup "
                                       "JOIN hvfolder ON hvfolder.DIRID = hvfile_cleanup.DIRID ORDER BY 1"));
}

// Returns once the detached cleanup work queued before it has run.
void drain(DataBaseController &c)
{
    // The removal and sync-date calls can return before their work is done. This empty call goes
    // on the same queue and waits its turn; a read made without it could still see the old rows.
    c.queuedCall(c.cleanupDbQ(), true, [](Database &) { return true; }, false);
}

class CleanupTable : public FileStateTest {
protected:
    CleanupTable() : FileStateTest(kProfile) {}
};

// Most names have a near miss beside them: a_b and aXb differ only where a LIKE pattern has its
// one-character wildcard, a% and aQQ where it has the other, and A and a only in case. "/top" is
// the one file directly under the root.
const QStringList kFiles{"/d/a_b/x", "/d/a_b/sub/y", "/d/aXb/z", "/d/a%/v", "/d/aQQ/w", "/d/A/u", "/d/a/u",
                         "/d/n/f_1", "/d/n/fX1", "/d/n/p%", "/d/n/pq", "/top"};

TEST_F(CleanupTable, RemovalMatchesFoldersByBoundaryAndNamesExactly)
{
    struct Case {
        const char *removed;
        Rows gone;   // the rows the removal takes, nothing else
    };
    // A trailing slash makes the entry a folder, which takes the folders below it too; without one
    // it names a single file. The expected rows carry the stored quotes.
    const std::vector<Case> cases{
        {"/d/a_b/", {"'/d/a_b/'|'x'", "'/d/a_b/sub/'|'y'"}},   // "_" is no wildcard: aXb stays
        {"/d/a%/", {"'/d/a%/'|'v'"}},                          // "%" is no wildcard: aQQ stays
        {"/d/a/", {"'/d/a/'|'u'"}},                            // case counts, and a/ is not a_b/
        {"/d/n/f_1", {"'/d/n/'|'f_1'"}},
        {"/d/n/p%", {"'/d/n/'|'p%'"}},
        {"/top", {"'/'|'top'"}},                               // through the root row
        {"/d/n/absent", {}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.removed);
        // The index of the case makes the account name, rm0 to rm6, so each case starts from a
        // full table of its own. The subtraction needs k to be a reference into the vector; with a
        // copy the pointers would be unrelated.
        const QString user = QStringLiteral("rm%1@example.com").arg(&k - cases.data());
        auto c = open(user, UserAccountType::Dedup);
        c->updateCleanupTableWithFilePaths(kFiles, kProfile, "Online");
        const Rows before = cleanupRows(c->cleanupDBPath());
        ASSERT_EQ(before.size(), size_t(kFiles.size()));
        // The empty path goes along in each case and must take no rows. With "/d/n/absent" beside
        // it nothing matches, and all 12 rows have to remain.
        c->removeDeletedFilesFromHvfile_cleanup({"", QString::fromUtf8(k.removed)}, kProfile, "Online");
        drain(*c);
        Rows expected;
        // Filtering the earlier rows keeps their sorted order, so the result can be compared
        // directly with a fresh sorted read.
        for (const std::string &row : before)
            if (std::find(k.gone.begin(), k.gone.end(), row) == k.gone.end())
                expected.push_back(row);
        EXPECT_EQ(cleanupRows(c->cleanupDBPath()), expected);
        // The count is asked of the controller as well as read from the file: after "/d/a_b/" it
        // must be 12 - 2 = 10.
        EXPECT_EQ(c->fetchTotalFileCountFromHvfiles_cleanupforProfile(kProfile, "Online"),
                  qint64(kFiles.size() - k.gone.size()));
    }
}

TEST_F(CleanupTable, SyncDatesAndTheAccountDatabaseHandOff)
{
    auto c = open(QStringLiteral("sync@example.com"), UserAccountType::Dedup);
    c->updateCleanupTableWithFilePaths({"/s/one", "/s/two", "/s/tw_"}, kProfile, "Online");
    // The same path in a second profile shares the folder and the file name, so only the backup
    // set name tells the two rows apart.
    c->updateCleanupTableWithFilePaths({"/s/tw_"}, "otherprofile", "Online");
    QStringList handed;
    // The hook is static, so it is shared by all controllers in the process; the check on user and
    // profile keeps other calls out of the list. It holds a reference to a local variable and has
    // to be cleared before this test returns.
    DataBaseController::setAccountDatabaseRemoval(
        [&](const QString &user, const QString &profile, const QStringList &paths, const QString &) {
            if (user == QLatin1String("sync@example.com") && profile == kProfile)
                handed << paths;
        });
    // As a LIKE pattern "tw_" would also match "two". That "two" still reads NA below shows the
    // name is compared exactly.
    c->updateSyncDateInHvfilescleanupForFiles(
        {QVariantMap{{"fileName", "/s/tw_"}, {"syncStatus", "2026-12-01"}},
         QVariantMap{{"fileName", "/new/folder/f"}, {"syncStatus", "2026-12-02"}},   // makes folders, dates nothing
         QVariantMap{{"fileName", "/s/one"}, {"syncStatus", "NA"}}},
        kProfile, "Online");
    drain(*c);
    // Joining a NULL date would make the whole text NULL, so 'two'=NA shows that a row without a
    // sync date holds the text NA. The set name in the condition leaves out the other profile's
    // 'tw_'.
    EXPECT_EQ(column(c->cleanupDBPath(), "SELECT NAME || '=' || SYNC_DATE FROM hvfile_cleanup WHERE BKSET_NAME = ? ORDER BY NAME",
                     {DataBaseController::getBackupsetStringWithBackupType("Online", kProfile)}),
              (Rows{"'one'=NA", "'tw_'=2026-12-01", "'two'=NA"}));
    EXPECT_EQ(column(c->cleanupDBPath(), "SELECT COUNT(*) FROM hvfolder WHERE NAME = ?", {"'/new/folder/'"}), Rows{"1"});

    c->removeDeletedFilesFromHvfile_cleanup({"/s/tw_"}, kProfile, "Online");
    drain(*c);
    // Cleared only after the drain, so that a hand-off made by the queued work still reaches the
    // list.
    DataBaseController::setAccountDatabaseRemoval({});
    EXPECT_EQ(handed, QStringList{"/s/tw_"});
    EXPECT_EQ(cleanupRows(c->cleanupDBPath()), (Rows{"'/s/'|'one'", "'/s/'|'tw_'", "'/s/'|'two'"}))
        << "the other profile's set keeps its row";
    EXPECT_EQ(c->fetchTotalFileCountFromHvfiles_cleanupforProfile("otherprofile", "Online"), 1);
}

TEST_F(CleanupTable, ProductionRemovalKeepsOtherComputersRows)
{
    const QString user = QStringLiteral("prodrm@example.com");
    auto c = open(user, UserAccountType::Storage);
    const QString mpc = UserDS::userDsObject()->currentMPCNameForUser(user);
    // An empty computer name would leave nothing to tell this computer's rows from the ones
    // inserted below.
    ASSERT_FALSE(mpc.isEmpty());
    c->updateCleanupTableWithFilePaths({"/p/f", "/p/q/g"}, kProfile, "Online");
    {
        // Another computer's copy of the same folder and file.
        Database db(c->cleanupDBPath());
        ASSERT_TRUE(db.openWithFlags(Database::kOpenReadWrite));
        // In SQL a doubled quote inside a literal stands for one quote, so '''/p/''' stores '/p/'
        // with its quotes, the same form the controller writes.
        ASSERT_TRUE(db.executeUpdate("INSERT INTO hvfolder (NAME, MPC_NAME) VALUES ('''/p/''', 'other-mac')"));
        // The new folder's DIRID is looked up by its computer name, since '/p/' alone now fits two
        // rows. The set name is the same as this computer's, which leaves the computer as the only
        // difference.
        ASSERT_TRUE(db.executeUpdate("INSERT INTO hvfile_cleanup (DIRID, NAME, BKSET_NAME) SELECT DIRID, '''f''', ? "
                                     "FROM hvfolder WHERE MPC_NAME = 'other-mac'",
                                     {DataBaseController::getBackupsetStringWithBackupType("Online", kProfile)}));
    }
    // One entry removes a file and the other a folder, so both forms are tried against the other
    // computer's row; only its 'f' may remain.
    c->removeDeletedFilesFromHvfile_cleanup({"/p/f", "/p/q/"}, kProfile, "Online");
    drain(*c);
    EXPECT_EQ(column(c->cleanupDBPath(), "SELECT hvfolder.MPC_NAME || '|' || hvfile_cleanup.NAME FROM hvfile_cleanup "
                                         "JOIN hvfolder ON hvfolder.DIRID = hvfile_cleanup.DIRID"),
              Rows{"other-mac|'f'"});
}

// A missing file and an empty one both give an empty list, so a test that cares about the
// difference has to check that the file exists. The newline check catches a last line that was cut
// short. Lines are sorted, so the order in which the walk wrote them is not tested.
QStringList listLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = f.readAll();
    EXPECT_TRUE(data.isEmpty() || data.endsWith('\n')) << path.toStdString();
    QStringList lines = QString::fromUtf8(data).split(u'\n', Qt::SkipEmptyParts);
    lines.sort();
    return lines;
}

class CleanupLists : public CleanupTable {
protected:
    // The mount sources are static and point at files below this test's root. They are reset here,
    // before the fixture is destroyed, so that the next test does not read a table that belonged
    // to this one.
    void TearDown() override { Volumes::setSources({}); }
    // A mount table with "/" and the volumes given.
    void mountOnly(const QStringList &mountPoints)
    {
        // Lines follow the layout of /proc/self/mountinfo: mount id, parent id, device, root,
        // mount point. The volumes get ids from 90 up with "/" (22) as their parent. Mount points
        // are written as given, without the octal escapes the kernel uses, so they must not
        // contain spaces.
        QByteArray table = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
        int n = 90;
        for (const QString &m : mountPoints)
            table += QByteArray::number(n++) + " 22 8:17 / " + QFile::encodeName(m) + " rw,relatime - ext4 /dev/sdb1 rw\n";
        Volumes::setSources({root.writeFile("/fixture/mountinfo", table), root.makeDir("/fixture/sys")});
    }
};

TEST_F(CleanupLists, TheWalkListsWhatIsGoneByExactPathsAndNamesTheThumbnails)
{
    const QString d = root.makeDir("/data");
    root.writeFile("/data/a_b/keep.txt", "x");
    root.writeFile("/data/n/fX1.jpg", "x");
    // Eight paths are remembered but only keep.txt and fX1.jpg exist on disk. The aXb, A_B, fX1
    // and fQQ1 entries would slip into the lists if the selection were matched as a pattern or
    // without regard to case.
    const QStringList remembered{d + "/a_b/keep.txt", d + "/a_b/gone.jpg", d + "/a_b/sub/clip.mov", d + "/aXb/trap.txt",
                                 d + "/A_B/case.txt", d + "/n/f%1.jpg",     d + "/n/fX1.jpg",          d + "/n/fQQ1.jpg"};
    mountOnly({});
    auto c = open(QStringLiteral("lists@example.com"), UserAccountType::Dedup);
    c->updateCleanupTableWithFilePaths(remembered, kProfile, "Online");
    const QString considered = c->cleanupListPath("ArchiveCleanupFileList");
    const QString deleted = c->cleanupListPath("ArchiveCleanupNewDBDeletedFileList");
    const QString thumbs = c->cleanupListPath("ArchiveCleanupNewDbThumbnailList");
    ASSERT_TRUE(considered.startsWith(home + "/")) << considered.toStdString();

    // The folder selects three rows and the file one, so four are considered. Of these keep.txt is
    // still on disk, which leaves three as deleted.
    ASSERT_TRUE(c->fetchAndWriteFilesForCleanupForProfile(kProfile, "Online", {d + "/a_b/", d + "/n/f%1.jpg"}));
    EXPECT_EQ(listLines(considered), (QStringList{d + "/a_b/gone.jpg", d + "/a_b/keep.txt", d + "/a_b/sub/clip.mov",
                                                  d + "/n/f%1.jpg"}));
    EXPECT_EQ(listLines(deleted), (QStringList{d + "/a_b/gone.jpg", d + "/a_b/sub/clip.mov", d + "/n/f%1.jpg"}));
    // The two images have three thumbnail names each and the video four, the extra one ending in
    // _THVID, so the list holds ten lines.
    EXPECT_EQ(listLines(thumbs).size(), 3 + 4 + 3);
    // A deduplicating account's thumbnails are kept under this computer's
    // folder on the server.
    const QString computer = UserDS::userDsObject()->currentMPCNameForUser(QStringLiteral("lists@example.com"));
    ASSERT_FALSE(computer.isEmpty());
    EXPECT_TRUE(listLines(thumbs).contains(computer + d + "/a_b/sub/clip.mov_THVID")) << listLines(thumbs).join(' ').toStdString();

    // The next walk starts over; an empty selection leaves no list behind.
    ASSERT_TRUE(c->fetchAndWriteFilesForCleanupForProfile(kProfile, "Online", {}));
    for (const QString &list : {considered, deleted, thumbs})
        EXPECT_FALSE(QFile::exists(list)) << list.toStdString();
}

// A storage account keeps each computer's files in its own folder: the
// lists hold this computer's rows only, never another computer's copy of
// the same path (which would offer that computer's server files for
// deletion).
TEST_F(CleanupLists, AStorageAccountListsOnlyThisComputersFiles)
{
    const QString d = root.makeDir("/prod");
    root.writeFile("/prod/p/here.txt", "x");
    mountOnly({});
    const QString user = QStringLiteral("prodlist@example.com");
    auto c = open(user, UserAccountType::Storage);
    ASSERT_FALSE(UserDS::userDsObject()->currentMPCNameForUser(user).isEmpty());
    c->updateCleanupTableWithFilePaths({d + "/p/here.txt", d + "/p/gone.txt"}, kProfile, "Online");
    {
        Database db(c->cleanupDBPath());
        ASSERT_TRUE(db.openWithFlags(Database::kOpenReadWrite));
        ASSERT_TRUE(db.executeUpdate("INSERT INTO hvfolder (NAME, MPC_NAME) VALUES (?, 'other-mac')", {"'" + d + "/p/'"}));
        // The file theirs.txt is not on this disk either, and its folder and set names equal this
        // computer's. Without a check on the computer it would appear in both lists below.
        ASSERT_TRUE(db.executeUpdate("INSERT INTO hvfile_cleanup (DIRID, NAME, BKSET_NAME) SELECT DIRID, '''theirs.txt''', ? "
                                     "FROM hvfolder WHERE MPC_NAME = 'other-mac'",
                                     {DataBaseController::getBackupsetStringWithBackupType("Online", kProfile)}));
    }
    ASSERT_TRUE(c->fetchAndWriteFilesForCleanupForProfile(kProfile, "Online", {d + "/p/"}));
    EXPECT_EQ(listLines(c->cleanupListPath("ArchiveCleanupFileList")), (QStringList{d + "/p/gone.txt", d + "/p/here.txt"}));
    EXPECT_EQ(listLines(c->cleanupListPath("ArchiveCleanupNewDBDeletedFileList")), QStringList{d + "/p/gone.txt"});
}

TEST_F(CleanupLists, AVolumeThatIsNotMountedMakesNothingLookDeleted)
{
    const QString stick = root.makeDir("/media/" + kProfile + "/Stick");
    const QString gone = root.makeDir("/media/" + kProfile + "/Gone");   // a leftover mount folder
    // Only Stick is in the mount table, while the Gone folder exists on disk. Neither remembered
    // file exists, so the mount table alone decides which of them counts as deleted.
    mountOnly({stick});
    auto c = open(QStringLiteral("volumes@example.com"), UserAccountType::Dedup);
    c->updateCleanupTableWithFilePaths({stick + "/p/one.txt", gone + "/p/two.txt"}, kProfile, "Online");
    ASSERT_TRUE(c->fetchAndWriteFilesForCleanupForProfile(kProfile, "Online", {stick + "/p/", gone + "/p/"}));
    EXPECT_EQ(listLines(c->cleanupListPath("ArchiveCleanupNewDBDeletedFileList")), QStringList{stick + "/p/one.txt"});
    // The file on the unmounted volume is left out of the considered list as well, not just out of
    // the deleted one.
    EXPECT_EQ(listLines(c->cleanupListPath("ArchiveCleanupFileList")), QStringList{stick + "/p/one.txt"});

    // The periodic selection applies the same gate.
    const QVariantList candidates =
        c->fetchFilesForPeriodicCleanupFromDBWithBackupset({gone + "/p/", stick + "/p/one.txt"}, kProfile, "Online", "now");
    ASSERT_EQ(candidates.size(), 1);
    EXPECT_EQ(candidates.first().toMap(),
              (QVariantMap{{"FILEPATH", stick + "/p/one.txt"}, {"SYNC_DATE", "NA"}, {"BKSET_LMD", "NA"}}));

    EXPECT_TRUE(CleanupSelection::isMissingHere(stick + "/p/none"));
    EXPECT_FALSE(CleanupSelection::isMissingHere(gone + "/p/none")) << "its volume is not mounted";
    EXPECT_FALSE(CleanupSelection::isMissingHere(stick)) << "present";
    // A stat that fails for another reason than ENOENT (here ENOTDIR) does
    // not make a file missing.
    root.writeFile("/media/" + kProfile + "/Stick/plain.txt", "x");
    // The parent is a plain file, so the look-up fails with ENOTDIR although the volume is
    // mounted.
    EXPECT_FALSE(CleanupSelection::isMissingHere(stick + "/plain.txt/child"));
}

TEST_F(CleanupLists, AFailingDiskOrAFolderThatCannotBeReadMakesNothingLookDeleted)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting needs root";
    // Mounted volumes whose look-ups fail as a failing disk (EIO) or a
    // share that refuses root (EACCES) answer.
    const QString broken = root.file("/media/" + kProfile + "/Broken");
    const QString refusing = root.file("/media/" + kProfile + "/Refusing");
    FailingFileSystem eio(broken, EIO), eacces(refusing, EACCES);
    if (!eio.mounted || !eacces.mounted)
        GTEST_SKIP() << "mounting a FUSE file system is not permitted here";
    const QString stick = root.makeDir("/media/" + kProfile + "/Stick");
    // All three volumes are in the mount table, so the mount check lets them through. What keeps
    // the first two out of the deleted list has to be the error their look-ups return.
    mountOnly({broken, refusing, stick});
    for (const auto &[folder, why] : {std::pair{broken, "EIO"}, std::pair{refusing, "EACCES"}}) {
        struct stat st {};
        // Confirms first that the look-up fails with the intended error; if it failed with ENOENT,
        // the expectation on isMissingHere would be testing something else. The errno value is
        // read in the very next statement, before another call can change it.
        ASSERT_NE(::lstat(QFile::encodeName(folder + "/p/one.txt").constData(), &st), 0);
        EXPECT_EQ(errno, std::strcmp(why, "EIO") == 0 ? EIO : EACCES);
        EXPECT_FALSE(CleanupSelection::isMissingHere(folder + "/p/one.txt")) << why;
    }
    EXPECT_TRUE(CleanupSelection::isMissingHere(stick + "/p/one.txt")) << "a readable, mounted volume";

    auto c = open(QStringLiteral("failing@example.com"), UserAccountType::Dedup);
    c->updateCleanupTableWithFilePaths({broken + "/p/one.txt", refusing + "/p/two.txt", stick + "/p/three.txt"}, kProfile,
                                       "Online");
    ASSERT_TRUE(c->fetchAndWriteFilesForCleanupForProfile(kProfile, "Online", {broken + "/p/", refusing + "/p/", stick + "/p/"}));
    EXPECT_EQ(listLines(c->cleanupListPath("ArchiveCleanupNewDBDeletedFileList")), QStringList{stick + "/p/three.txt"});
}

TEST_F(CleanupLists, PeriodicCandidatesFollowTheItemsAndTheirFolders)
{
    mountOnly({});
    auto c = open(QStringLiteral("periodic@example.com"), UserAccountType::Dedup);
    c->updateCleanupTableWithFilePaths({"/q/b/2", "/q/a/1", "/q_x/3", "/qXx/4", "/top"}, kProfile, "Online");
    c->updateSyncDateInHvfilescleanupForFiles({QVariantMap{{"fileName", "/q/b/2"}, {"syncStatus", "2026-01-01"}}},
                                              kProfile, "Online");
    // The sync date is written on the queue, so it has to land before the second connection
    // changes rows in the same table.
    drain(*c);
    {
        Database db(c->cleanupDBPath());
        ASSERT_TRUE(db.openWithFlags(Database::kOpenReadWrite));
        ASSERT_TRUE(db.executeUpdate("UPDATE hvfile_cleanup SET SYNC_DATE = NULL WHERE NAME = '''top'''"));
        ASSERT_TRUE(db.executeUpdate("UPDATE hvfile_cleanup SET BKSET_LMD = 'stamp' WHERE NAME = '''1'''"));
    }
    bool ok = false;
    // "/q/" covers two rows, but the one for "/q/a/1" carries the same stamp as the argument and
    // is skipped. Results come in the order of the items, so "/top" stands before "/q_x/3", which
    // a sort by path would reverse. "/qXx/4" must not match "/q_x/".
    const QVariantList got =
        c->fetchFilesForPeriodicCleanupFromDBWithBackupset({"/q/", "/top", "/q_x/"}, kProfile, "Online", "stamp", &ok);
    ASSERT_TRUE(ok);
    QStringList paths;
    for (const QVariant &v : got)
        paths << v.toMap().value("FILEPATH").toString() + "=" + v.toMap().value("SYNC_DATE").toString();
    EXPECT_EQ(paths, (QStringList{"/q/b/2=2026-01-01", "/top=", "/q_x/3=NA"})) << "the stamped row is left out";
    // Index 1 is "/top", whose date was set to NULL above. Its map has neither date key, which is
    // why its line in the paths ends right after the equals sign.
    EXPECT_EQ(got.at(1).toMap().keys(), QStringList{"FILEPATH"}) << "no dates for a NULL sync date";
}

TEST(CleanupThumbnails, NamesForImagesAndVideosOnly)
{
    // The extension is recognised whatever its case, while the name keeps its own spelling and the
    // suffix goes after the extension. These paths do not exist, so the names are made from the
    // text alone.
    EXPECT_EQ(CleanupSelection::thumbnailNames("/p/a.JPG"), (QStringList{"/p/a.JPG_THINT", "/p/a.JPG_THSML", "/p/a.JPG_THTIN"}));
    EXPECT_EQ(CleanupSelection::thumbnailNames("/p/m.mov"),
              (QStringList{"/p/m.mov_THINT", "/p/m.mov_THSML", "/p/m.mov_THTIN", "/p/m.mov_THVID"}));
    // Other kinds of file give an empty list, so they add no lines to a list of thumbnails.
    EXPECT_TRUE(CleanupSelection::thumbnailNames("/p/notes.txt").isEmpty());
}

} // namespace

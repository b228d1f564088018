// The listing mirror's path forms, the rows backups add to it and the
// replacement of the mirror by a server listing, on real catalogue files.
#include "mirror/MirrorListing.h"
#include "operations/MirrorEngineCommits.h"
#include "records/MirrorPathForms.h"

#include "catalogue/SVDatabaseWrapper.h"
#include "db/Database.h"
#include "utility/HavrelExtension.h"
#include "logging/HVBackupProgressLogger.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"

#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// FILEPATH -> "FILE_LMD|FILE_SIZE|BKSET_LMD" of a catalogue table.
QMap<QString, QString> tableRows(const QString &path, const QString &table = QStringLiteral("FILE_TABLE"))
{
    QMap<QString, QString> out;
    Database db(path);
    // A catalogue that does not open reads as an empty map, so a test that looks for rows fails on
    // its own row checks.
    if (!db.openWithOutKey())
        return out;
    ResultSet rows = db.executeQuery(QStringLiteral("SELECT FILEPATH, FILE_LMD, FILE_SIZE, BKSET_LMD FROM ") + table);
    // Rows are keyed by path, so the size of the map counts different paths, not rows.
    while (rows.next())
        out.insert(rows.stringForColumnIndex(0), rows.stringForColumnIndex(1) + u'|' + QString::number(rows.longLongIntForColumnIndex(2))
                                                     + u'|' + rows.stringForColumnIndex(3));
    return out;
}

TEST(MirrorPathForms, StoredFormsBothWays)
{
    // The stored forms carry C++ escapes, so four backslashes in the source are two in the
    // catalogue. The leading "/" becomes two backslashes, a later single "/" becomes one, and a
    // quote is doubled: /home/ann/it's is stored as \\home\ann\it''s.
    struct Case {
        QString path;
        // With true, a backslash inside a name is written as "!%", which keeps it apart from a
        // folder separator; with false it stays a bare backslash.
        bool storage;
        QString stored;
        // False where the stored form reads back as another path: "//x" is stored just as "/x" is.
        // A lone "%" or "_" is no escape and survives.
        bool roundTrips;
    };
    const QList<Case> cases{
        {"/", true, "\\\\", true},
        {"//x", true, "\\\\x", false},  // the doubled slash does not come back
        {"/home/ann/notes.txt", false, "\\\\home\\ann\\notes.txt", true},
        {"/home/ann/it's o''k", true, "\\\\home\\ann\\it''s o''''k", true},
        {"/home/ann/a\\b.txt", true, "\\\\home\\ann\\a!%b.txt", true},
        {"/home/ann/a\\b.txt", false, "\\\\home\\ann\\a\\b.txt", false},  // reads as a folder on classic accounts
        {"/home/ann/a!%b.txt", true, "\\\\home\\ann\\a!%b.txt", false},   // ambiguous with an escaped "\"
        {"/home/ann/A_b%.txt", true, "\\\\home\\ann\\A_b%.txt", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(MirrorPathForms::mirrorForm(c.path, c.storage), c.stored);
        EXPECT_EQ(MirrorPathForms::roundTrips(c.path, c.storage), c.roundTrips);
    }
    EXPECT_EQ(MirrorPathForms::platformPath("\\\\home\\ann\\it''s", false), "/home/ann/it's");
    EXPECT_EQ(MirrorPathForms::platformPath("\\\\", true), "/");
    // Text without the two leading backslashes gives an empty path, not a relative one.
    EXPECT_EQ(MirrorPathForms::platformPath("home", true), QString()) << "not a stored form";
}

TEST(MirrorPathForms, ComputerFolders)
{
    struct Case {
        // Both results start from the same path: removed is what removeComputer makes of path
        // itself, not of added.
        QString path, computer, added, removed;
    };
    const QList<Case> cases{
        {"/home/x", "Mac-1", "/Mac-1/home/x", "/home/x"},
        // A local path whose first folder is named like the computer is
        // still put below the computer's folder (computer "home" backing
        // up /home/ann); only removing reads it as the computer's folder.
        {"/Mac-1/home/x", "Mac-1", "/Mac-1/Mac-1/home/x", "/home/x"},
        {"/home/ann/x", "home", "/home/home/ann/x", "/ann/x"},
        {"/Mac-10/x", "Mac-1", "/Mac-1/Mac-10/x", "/Mac-10/x"},  // by folder boundary, not by prefix
        {"/Mac-1", "Mac-1", "/Mac-1/Mac-1", "/"},
        {"/", "Mac-1", "/Mac-1", "/"},
        {"/home/x", "", "/home/x", "/home/x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.path + " " + c.computer).toStdString());
        EXPECT_EQ(MirrorPathForms::addComputer(c.path, c.computer), c.added);
        EXPECT_EQ(MirrorPathForms::removeComputer(c.path, c.computer), c.removed);
        // Removal takes off just one leading folder, so add then remove gives the path back:
        // /Mac-1/home/x becomes /Mac-1/Mac-1/home/x and then /Mac-1/home/x again. The reverse
        // order need not: /home/x has no Mac-1 folder to take off and would end as /Mac-1/home/x.
        EXPECT_EQ(MirrorPathForms::removeComputer(MirrorPathForms::addComputer(c.path, c.computer), c.computer), c.path);
    }
}

TEST(MirrorListing, SearchRecordsBecomeMirrorRows)
{
    // Five records and one stray line, of which two records are expected as rows. The folder
    // (restype "D"), the file below the log folder and the file without a size are left out.
    const QString text = QStringLiteral(
        "<item fname=\"/Mac/docs/\" restype=\"D\" size=\"-\" file_ver=\"-\" mod_time=\"2026/01/02 03:04:05\" />\n"
        "<item fname=\"/Mac/docs/it&apos;s]x.txt\" restype=\"F\" size=\"12\" file_ver=\"1\" mod_time=\"2026/01/02 03:04:05\" />\n"
        "<item fname=\"/Mac/docs/a\\b\" restype=\"F\" size=\"3\" file_ver=\"2\" mod_time=\"2026/01/02 03:04:06\" />\n"
        "<item fname=\"/backup_restore_logs_do_not_delete/x.log\" restype=\"F\" size=\"1\" file_ver=\"1\" mod_time=\"2026/01/02 03:04:05\" />\n"
        "<item fname=\"/Mac/nosize\" restype=\"F\" file_ver=\"1\" mod_time=\"2026/01/02 03:04:05\" />\n"
        "svvorn: some other line\n");
    const QList<MirrorListing::Row> rows = MirrorListing::rowsOfSearchOutput(text);
    ASSERT_EQ(rows.size(), 2);
    // The entity is decoded to a quote first and that quote is then doubled; in the other order
    // the stored name would hold a single quote.
    EXPECT_EQ(rows[0].path, "\\\\Mac\\docs\\it''s]x.txt");
    EXPECT_EQ(rows[0].size, 12);
    EXPECT_EQ(rows[0].date, "2026/01/02 03:04:05");
    EXPECT_EQ(rows[1].path, "\\\\Mac\\docs\\a!%b");
}

class MirrorReplace : public ::testing::Test {
protected:
    void SetUp() override { folder = root.makeDir("/ldb"); }
    QString mirror() const { return folder + "/u@example.com.hv"; }
    // The values are path, date and size, with the backup stamp, which tableRows shows as
    // BKSET_LMD, in seventh place. A failed ASSERT in here ends only this helper, not the test
    // that called it.
    void writeMirror(const QList<QVariantList> &rows)
    {
        SVDatabaseWrapper db;
        ASSERT_TRUE(db.initializeDatabaseAtPath(folder, "u@example.com", true));
        for (const QVariantList &row : rows)
            ASSERT_TRUE(db.insertRecord(row, true));
        db.unInitializeDatabase();
    }
    TestRoot root;
    QString folder;
};

TEST_F(MirrorReplace, CarriesClientValuesAndDropsWhatTheServerNoLongerHas)
{
    const QString kept = MirrorPathForms::mirrorForm("/Mac/it's.txt", true);
    // Three cases: a stamped row that the listing also has, a stamped row that the listing lacks,
    // and a listed row whose stamp is "NA".
    writeMirror({{kept, "old-date", 5, "NA", "NA", false, "2026-01-01 10:00:00 +0000", "NA"},
                 {MirrorPathForms::mirrorForm("/Mac/gone.txt", true), "d", 1, "NA", "NA", false, "stamp", "NA"},
                 {MirrorPathForms::mirrorForm("/Mac/plain.txt", true), "d", 1, "NA", "NA", false, "NA", "NA"}});
    QString why;
    // The listing gives other dates and sizes for the two shared files. The stamped row keeps its
    // own values (size 5, not 7), while the "NA" row takes the server's (size 1 becomes 2).
    ASSERT_TRUE(MirrorListing::replaceMirror(folder, "u@example.com",
                                             {{kept, "server-date", 7}, {MirrorPathForms::mirrorForm("/Mac/plain.txt", true), "new", 2},
                                              {MirrorPathForms::mirrorForm("/Mac/new.txt", true), "n", 3}},
                                             &why))
        << why.toStdString();
    const QMap<QString, QString> rows = tableRows(mirror());
    EXPECT_EQ(rows.value(kept), "old-date|5|2026-01-01 10:00:00 +0000") << "the backed-up row keeps its stamp, date and size";
    EXPECT_EQ(rows.value(MirrorPathForms::mirrorForm("/Mac/plain.txt", true)), "new|2|NA");
    EXPECT_EQ(rows.value(MirrorPathForms::mirrorForm("/Mac/new.txt", true)), "n|3|NA");
    // The row for gone.txt is dropped although it has a stamp: a stamp protects the values of a
    // listed file, not its presence.
    EXPECT_EQ(rows.size(), 3) << "the file gone from the server left the mirror";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"u@example.com.hv"}) << "the new catalogue was renamed over";
}

TEST_F(MirrorReplace, AnEmptyListingNeverReplacesTheMirror)
{
    writeMirror({{MirrorPathForms::mirrorForm("/Mac/a", true), "d", 1, "NA", "NA", false, "stamp", "NA"}});
    const QMap<QString, QString> before = tableRows(mirror());
    QString why;
    // Rows absent from a listing are dropped, so an empty listing taken at its word would clear
    // the mirror. The call has to report failure and leave the rows as they were.
    EXPECT_FALSE(MirrorListing::replaceMirror(folder, "u@example.com", {}, &why));
    EXPECT_EQ(tableRows(mirror()), before);
}

// A listing of several batches goes into the new catalogue as it is
// parsed; the mirror stays the old one, whole, until the listing is
// complete, and one row the catalogue refuses leaves the others in.
TEST_F(MirrorReplace, AListingOfSeveralBatchesReplacesTheMirrorOnlyWhenWhole)
{
    // This file is in the listing too, with size 0 and another date, so the last checks can tell
    // carried values from listed ones.
    const QString kept = MirrorPathForms::mirrorForm("/Mac/f0/file 0.txt", false);
    writeMirror({{kept, "old-date", 5, "NA", "NA", false, "stamp", "NA"}});
    const QMap<QString, QString> before = tableRows(mirror());
    // 2,600 files in 26 folders, and the listing files at the top.
    QByteArray text = "/data/u1/u1/home:\n-rw-r--r-- 1 u g 9 2026-01-02 10:00 +0000 filelist_final.ldb\n"
                      "-rw-r--r-- 1 u g 9 2026-01-02 10:00 +0000 filelist.ldb\n\n";
    // f * 100 + i is both the name and the size, so "file 1500.txt" in f15 is the one file of 1500
    // bytes and the trigger below can pick it by size. A folder opens with a header line ending in
    // ":" and closes with a blank line; the part of the header above /Mac does not appear in the
    // stored paths.
    for (int f = 0; f < 26; ++f) {
        text += "/data/u1/u1/home/Mac/f" + QByteArray::number(f) + ":\n";
        for (int i = 0; i < 100; ++i)
            text += "-rw-r--r-- 1 u g " + QByteArray::number(f * 100 + i) + " 2026-01-02 10:00 +0000 file "
                    + QByteArray::number(f * 100 + i) + ".txt\n";
        text += '\n';
    }
    const QString file = root.file("/filelist_final.ldb");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(text);
    // Closing flushes the buffered text, which is read again through the file's path below.
    out.close();

    MirrorListing::FreshListing fresh(folder, "u@example.com");
    QString why;
    ASSERT_TRUE(fresh.begin(&why)) << why.toStdString();
    {
        // begin() has created the working catalogue, so a second connection can add a trigger to
        // it. RAISE(ABORT) undoes just the refused statement and leaves earlier inserts of the
        // same transaction in place. The block ends this connection before the listing is written.
        Database db(folder + "/u@example.com.listing.hv");
        ASSERT_TRUE(db.openWithOutKey());
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON FILE_TABLE WHEN NEW.FILE_SIZE = 1500 "
                                                    "BEGIN SELECT RAISE(ABORT, 'no'); END")));
    }
    ASSERT_TRUE(MirrorListing::writeClassicListing(file, fresh, &why)) << why.toStdString();
    // This also guards the test data: should kBatch grow to 2,600, the listing would fit into one
    // batch and no batch boundary would be crossed.
    EXPECT_GT(fresh.rows(), MirrorListing::FreshListing::kBatch) << "batches were written as the file was read";
    EXPECT_EQ(tableRows(mirror()), before) << "the mirror is the old one while the listing is written";
    ASSERT_TRUE(fresh.install(&why)) << why.toStdString();

    const QMap<QString, QString> rows = tableRows(mirror());
    // 2,600 files less the refused one; kept is among the 2,600 and adds no row.
    EXPECT_EQ(rows.size(), 2599) << "every file but the refused one; no listing file";
    EXPECT_FALSE(rows.contains(MirrorPathForms::mirrorForm("/Mac/f15/file 1500.txt", false)));
    // The last file shows that the end of the listing went in as well. Of its time "2026-01-02
    // 10:00 +0000" just the day is stored, and the stamp is "NA" because the old mirror had no row
    // for it.
    EXPECT_EQ(rows.value(MirrorPathForms::mirrorForm("/Mac/f25/file 2599.txt", false)), "2026-01-02|2599|NA");
    EXPECT_EQ(rows.value(kept), "old-date|5|stamp") << "the client's values carried over";
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{"u@example.com.hv"});
}

TEST(MirrorEngineCommits, BatchesOfBackedUpFilesBecomeAProgressCatalogue)
{
    TestRoot root;
    root.makeDir("/var/lib/solvane");
    const QString folder = root.makeDir("/ldb");
    const QString docs = root.makeDir("/docs");
    QStringList files;
    // 1,001 files: a thousand to fill one batch, and one more that is left for flush().
    for (int i = 0; i < 1001; ++i) {
        files << docs + QStringLiteral("/f%1").arg(i);
        QFile f(files.last());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    MirrorEngineCommits commits(root.path(), folder, std::nullopt, "Mac", true, "2026-02-03 04:05:06 +0000",
                                *HVBackupProgressLogger::progressLogger());
    commits.flush();
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty()) << "nothing reported, no catalogue";

    for (int i = 0; i < 999; ++i)
        commits.insertRecord(files[i], 1);
    // A repeated path does not count towards the batch: this is the 1,000th call but still the
    // 999th file, so nothing is written yet.
    commits.insertRecord(files[0], 1);
    EXPECT_EQ(commits.written(), 0);
    commits.insertRecord(files[999], 1);
    EXPECT_EQ(commits.written(), 1000) << "the 1,000th file writes the batch";
    ASSERT_TRUE(QFile::remove(files[1000]));
    commits.insertRecord(files[1000], 1);
    commits.flush();
    EXPECT_EQ(commits.written(), 1000) << "a file gone before its batch is left out";

    const QStringList made = QDir(folder).entryList({"*.hvt"}, QDir::Files);
    ASSERT_EQ(made.size(), 1);
    // A progress catalogue keeps its rows in FILE_TABLE_TEMP, not in the FILE_TABLE of a mirror.
    const QMap<QString, QString> rows = tableRows(folder + u'/' + made.first(), "FILE_TABLE_TEMP");
    ASSERT_EQ(rows.size(), 1000);
    const QString first = rows.value(MirrorPathForms::mirrorForm("/Mac" + files[0], true));
    // The text before the first "|" is the file's own date, which differs from run to run, so only
    // the size and the stamp are compared.
    EXPECT_TRUE(first.endsWith("|1|2026-02-03 04:05:06 +0000")) << first.toStdString();
}

// A folder of the set swapped for a link before its batch: its files are
// not dated through the link (root would read the target's times), and
// left out as gone; a link in the set itself is dated as the link.
TEST(MirrorEngineCommits, AFolderSwappedForALinkIsNotFollowed)
{
    TestRoot root;
    root.makeDir("/var/lib/solvane");
    const QString folder = root.makeDir("/ldb");
    const QString kept = root.writeFile("/home/ann/docs/kept.txt", "k");
    const QString swapped = root.writeFile("/home/ann/docs/sub/a.txt", "a");
    const QString link = root.file("/home/ann/docs/link.txt");
    // The target does not exist, so a row for this path can only come from the link itself.
    ASSERT_TRUE(QFile::link(root.file("/nowhere"), link));
    MirrorEngineCommits commits(root.path(), folder, std::nullopt, "Mac", true, "2026-02-03 04:05:06 +0000",
                                *HVBackupProgressLogger::progressLogger());
    // All three are reported while sub is still a real folder; the swap falls between the report
    // and the flush.
    for (const QString &path : {kept, swapped, link})
        commits.insertRecord(path, 1);
    ASSERT_TRUE(QDir().rename(root.file("/home/ann/docs/sub"), root.file("/elsewhere")));
    ASSERT_TRUE(QFile::link(root.file("/elsewhere"), root.file("/home/ann/docs/sub")));
    // The path still resolves through the new link, so its missing row below shows that the link
    // was not followed, not that the file cannot be reached.
    ASSERT_TRUE(QFileInfo::exists(swapped));
    commits.flush();
    EXPECT_EQ(commits.written(), 2);
    const QStringList made = QDir(folder).entryList({"*.hvt"}, QDir::Files);
    ASSERT_EQ(made.size(), 1);
    const QMap<QString, QString> rows = tableRows(folder + u'/' + made.first(), "FILE_TABLE_TEMP");
    EXPECT_TRUE(rows.contains(MirrorPathForms::mirrorForm("/Mac" + kept, true)));
    EXPECT_TRUE(rows.contains(MirrorPathForms::mirrorForm("/Mac" + link, true)));
    EXPECT_FALSE(rows.contains(MirrorPathForms::mirrorForm("/Mac" + swapped, true)));
}

// FILEPATH -> FILE_OR_FOLDER of the catalogue's rows.
QMap<QString, int> folderFlags(const QString &catalogue)
{
    QMap<QString, int> out;
    Database db(catalogue);
    if (!db.openWithOutKey())
        return out;
    ResultSet rows = db.executeQuery(QStringLiteral("SELECT FILEPATH, FILE_OR_FOLDER FROM FILE_TABLE_TEMP"));
    while (rows.next())
        out.insert(rows.stringForColumnIndex(0), rows.intForColumnIndex(1));
    return out;
}

TEST(MirrorEngineCommits, FilesAndFoldersGoBelowTheComputerFolderEvenWhenNamedLikeIt)
{
    TestRoot root;
    root.makeDir("/var/lib/solvane");
    const QString file = root.writeFile("/home/ann/docs/a.txt", "a");
    const QString folder = root.makeDir("/home/ann/docs/empty");
    const QString gone = root.writeFile("/home/ann/docs/gone.txt", "g");
    const QString mirrorFolder = root.makeDir("/home/ann/.local/share/Solvane/Accounts/u/LDB");
    // The computer is named like the first folder of every path backed up.
    const QString computer = QDir::cleanPath(file).section(u'/', 1, 1);
    ASSERT_FALSE(computer.isEmpty());

    // Declared outside the block because the name is asked for while commits lives, but the file
    // is checked after its destructor has run.
    QString catalogue;
    {
        MirrorEngineCommits commits(root.path(), mirrorFolder, std::nullopt, computer, true, QString(),
                                    *HVBackupProgressLogger::progressLogger());
        commits.insertRecord(file, 1);
        commits.insertRecord(folder, 0);
        commits.insertRecord(gone, 1);
        ASSERT_TRUE(QFile::remove(gone));
        commits.flush();
        EXPECT_EQ(commits.written(), 2);
        catalogue = commits.catalogueFile();
    }
    // Closed, the catalogue is "<date>.hvt" for the mirror update, and
    // nobody else's to read.
    ASSERT_TRUE(catalogue.endsWith(QLatin1String(".hvt"))) << catalogue.toStdString();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(catalogue).constData(), &st), 0);
    // The mask drops the file type bits that st_mode also holds. 0600 lets only the owner read and
    // write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const QMap<QString, int> rows = folderFlags(catalogue);
    // With the computer "tmp", /tmp/x/a.txt is expected below /tmp/tmp/x: the first folder must
    // not be taken for the computer's own.
    const QString fileRow = MirrorPathForms::mirrorForm(u'/' + computer + file, true);
    const QString folderRow = MirrorPathForms::mirrorForm(u'/' + computer + folder, true);
    // Comparing the whole map also shows that the removed file has no row.
    EXPECT_EQ(rows, (QMap<QString, int>{{fileRow, 0}, {folderRow, 1}}));
}

TEST(MirrorQuota, UsedQuotaIsTheMirrorsSumAndTheTotalStays)
{
    TestRoot root;
    // updateQuota is given just a profile and an account name, so the folders have to follow the
    // layout in which it looks for them.
    const QString accounts = root.makeDir("/home/quotaprofile/.local/share/Solvane/Accounts/c@example.com");
    const QString details = accounts + "/UserDetails.plist";
    EXPECT_FALSE(MirrorListing::updateQuota("quotaprofile", "c@example.com")) << "no mirror, no update";
    EXPECT_FALSE(QFileInfo::exists(details));

    SVDatabaseWrapper db;
    ASSERT_TRUE(db.initializeDatabaseAtPath(accounts + "/LDB", "c@example.com", true));
    // 1,048,576 + 524,288 = 1,572,864 bytes, which divided by 1,048,576 is the "1.500000" expected
    // below.
    for (const auto &[path, size] : QList<std::pair<QString, qint64>>{{"/Mac/a", 1048576}, {"/Mac/b", 524288}})
        ASSERT_TRUE(db.insertRecord({MirrorPathForms::mirrorForm(path, false), "d", size, "NA", "NA", false, "NA", "NA"}, true));
    db.unInitializeDatabase();
    // OTHER stands for keys that the update does not own and has to carry through when it rewrites
    // the file.
    ASSERT_TRUE(PropertyList::writeFile(details, QVariantMap{{"TOTALQUOTASIZE", HavrelExtension::encryptedString("2048.000000")},
                                                             {"OTHER", "kept"}}));
    ASSERT_TRUE(MirrorListing::updateQuota("quotaprofile", "c@example.com"));
    const QVariantMap written = PropertyList::readDictionary(details);
    EXPECT_EQ(HavrelExtension::decryptedString(written.value("USEDQUOTASIZE").toString()), "1.500000");
    EXPECT_EQ(HavrelExtension::decryptedString(written.value("TOTALQUOTASIZE").toString()), "2048.000000");
    EXPECT_EQ(written.value("OTHER").toString(), "kept");

    // No total known: the used figure is written, no total is made up.
    ASSERT_TRUE(QFile::remove(details));
    ASSERT_TRUE(MirrorListing::updateQuota("quotaprofile", "c@example.com"));
    EXPECT_FALSE(PropertyList::readDictionary(details).contains("TOTALQUOTASIZE"));
}

// The mirror folder lies in the user's home: a link there, to a folder of
// root's, is never written through.
TEST(MirrorEngineCommits, ALinkInPlaceOfTheMirrorFolderIsNotFollowed)
{
    TestRoot root;
    root.makeDir("/var/lib/solvane");
    const QString home = root.makeDir("/home/ann");
    const QString file = root.writeFile("/home/ann/a.txt", "a");
    const QString target = root.makeDir("/etc/solvane");
    // Only the parent is made, since QFile::link would fail if a folder named LDB were already
    // there.
    root.makeDir("/home/ann/.local/share/Solvane/Accounts/u");
    const QString ldb = home + "/.local/share/Solvane/Accounts/u/LDB";
    ASSERT_TRUE(QFile::link(target, ldb));
    {
        MirrorEngineCommits commits(home, ldb, std::nullopt, "Mac", true, QString(), *HVBackupProgressLogger::progressLogger());
        commits.insertRecord(file, 1);
        commits.flush();
        EXPECT_TRUE(commits.catalogueFile().isEmpty());
    }
    // Neither the link's target nor the daemon's own folder may hold anything from the refused
    // attempt.
    EXPECT_TRUE(QDir(target).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(QDir(root.file("/var/lib/solvane")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// What the account's backups stored since the mirror's last merge counts
// as used, yet neither the mirror nor the catalogue changes.
TEST(MirrorQuota, FinishedProgressCataloguesCountWithoutBeingMerged)
{
    TestRoot root;
    root.makeDir("/var/lib/solvane");
    // The catalogues are the profile's own: the profile is the user the
    // test runs as.
    const QString profile = Processes::userNameForUid(::geteuid());
    ASSERT_FALSE(profile.isEmpty());
    const QString accounts = root.makeDir("/home/" + profile + "/.local/share/Solvane/Accounts/c@example.com");
    const QString ldb = accounts + "/LDB";
    SVDatabaseWrapper db;
    ASSERT_TRUE(db.initializeDatabaseAtPath(ldb, "c@example.com", true));
    ASSERT_TRUE(db.insertRecord({MirrorPathForms::mirrorForm("/Mac/a", false), "d", 1048576, "NA", "NA", false, "NA", "NA"}, true));
    db.unInitializeDatabase();
    // The raw bytes, for comparison after the update. An unreadable file gives an empty array,
    // which the ASSERT below rejects, so two failed reads cannot pass as equal.
    const QByteArray mirrorBefore = [&] {
        QFile f(ldb + "/c@example.com.hv");
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    ASSERT_FALSE(mirrorBefore.isEmpty());
    QString finished;
    {
        MirrorEngineCommits commits(root.path(), ldb, std::nullopt, "Mac", false, QString(),
                                    *HVBackupProgressLogger::progressLogger());
        // The file holds 10 bytes but 2 MiB are reported. The total below is 3.000000, 1 MiB from
        // the mirror and 2 MiB from here, so the reported size counts and not the one on disk.
        commits.insertRecord(root.writeFile("/home/" + profile + "/b", QByteArray(10, 'b')), 2 * 1048576);
        commits.flush();
        finished = commits.catalogueFile();
    }
    ASSERT_TRUE(QFileInfo::exists(finished));
    // Still being written: not counted.
    const QString running = ldb + "/later.hvt.progress";
    ASSERT_TRUE(QFile::copy(finished, running));

    ASSERT_TRUE(MirrorListing::updateQuota(profile, "c@example.com"));
    const QVariantMap written = PropertyList::readDictionary(accounts + "/UserDetails.plist");
    EXPECT_EQ(HavrelExtension::decryptedString(written.value("USEDQUOTASIZE").toString()), "3.000000");
    QFile mirror(ldb + "/c@example.com.hv");
    ASSERT_TRUE(mirror.open(QIODevice::ReadOnly));
    EXPECT_EQ(mirror.readAll(), mirrorBefore);
    // The finished catalogue has to stay, as its rows are not in the mirror yet and would be lost
    // to a later merge.
    EXPECT_TRUE(QFileInfo::exists(finished));
    EXPECT_TRUE(QDir(root.file("/var/lib/solvane")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty())
        << "the merge folder was left behind";
}

} // namespace

// The local-destination catalogue: temporary operations databases merged
// into the encrypted catalogue, exact folder subtrees, case-sensitive
// names, a busy catalogue, and the queries as a table of cases.
#include "TestRoot.h"

#include "vorn/DatabaseInitializerController.h"
#include "catalogue/DataBaseWrapper.h"
#include "catalogue/LocalSVDatabaseWrapper.h"
#include "logging/HVBackupProgressLogger.h"
#include "logging/LogFile.h"
#include "settingskeys/Program.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Keeps what the wrapper reports, so a test can check it after the call. The wrapper holds this
// object's address, so a test that wants a clean start assigns a new Recorder over the old one
// instead of making another.
struct Recorder : CatalogueQueryDelegate {
    QVariant output;
    QString error;
    QStringList folders;
    int finished = 0;
    // A later result overwrites the earlier one; the counter is what shows that a query reported
    // twice, or not at all.
    void queryFinishedWithOutput(const QVariant &o) override
    {
        output = o;
        ++finished;
    }
    // The text stays set until the recorder is replaced, so an error from an earlier query would
    // still show here.
    void queryFailedWithError(const QString &e) override { error = e; }
    void willAddFolderToDelete(const QString &f) override { folders << f; }
    // Reads one field from each result row. A row without the key gives an empty string and keeps
    // its place, so a wrong key shows up as blank entries and not as a shorter list. Output that
    // is no list gives an empty result.
    QStringList names(const char *key = "FileName") const
    {
        QStringList out;
        for (const QVariant &v : output.toList())
            out << v.toMap().value(QString::fromLatin1(key)).toString();
        return out;
    }
};

QString traceText(const char *key)
{
    // Lines the logger still holds have to reach the file before it is read, or the counts taken
    // from it would be too low.
    HVBackupProgressLogger::progressLogger()->flushAll();
    QFile f(LogFile::pathForKey(key));
    // A trace that does not exist yet reads as empty text, so a count taken before the first line
    // is 0 and can serve as a baseline.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Runs the rest of a test as another program, and back as the daemon.
struct AsProgram {
    // The guard works by scope, so the kind goes back even when a failed ASSERT leaves the test
    // early. The destructor sets Daemon whatever was set before, so guards must not be nested.
    explicit AsProgram(ProgramKind kind) { Program::setKind(kind); }
    ~AsProgram() { Program::setKind(ProgramKind::Daemon); }
};

// Builds one full record by position. The defaults matter to the tests: a size of 10 and the
// folder identifier F1 turn up again in the expected quota, totals and folder lookups.
QVariantList insertRow(const QString &path, qint64 version, const QString &lmd = QStringLiteral("2026/01/02 10:00:00"),
                       qint64 size = 10, const QString &folderId = QStringLiteral("F1"))
{
    // FILEPATH, FILE_LMD, FILE_SIZE, ENC_METHOD, ENC_PSWD, FILE_OR_FOLDER,
    // BKSET_LMD, SYNC_DATE, VERSION, FOLDER_ID, MPC, ENC_NAME
    return {path, lmd, size, QStringLiteral("NA"), QStringLiteral("NA"), false, QStringLiteral("NA"),
            QStringLiteral("NA"), version, folderId, QStringLiteral("Mac"), QStringLiteral("enc-") + path.section('/', -1)};
}

// Gives a test its own directory tree, fake clock and empty catalogue for alice. Changes take two
// steps, as in the program: write() leaves a finished .hvt file, and merge() brings it into the
// catalogue, where column() can see it. Nothing written is visible in the catalogue before merge()
// has run.
class LocalCatalogueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fake clock goes in before the first wrapper is used, so that pauses cost no real
        // time and can be measured exactly.
        Timing::setClock(&clock);
        // The deduplication state belongs to the process and not to a wrapper, so it is set again
        // here in case an earlier test changed it.
        HVUtility::setUserTypeWithDedupState(false);
        // The closing slash is needed: catalogue() and several tests append a file name directly.
        folder = root.makeDir(QStringLiteral("/media/alice/Drive")) + QStringLiteral("/.SolvaneCatalogue/alice/");
        LocalSVDatabaseWrapper init;
        // With true as the last argument the wrapper opens or creates the main catalogue,
        // alice.hvenc; with false it starts a temporary operations database beside it.
        ASSERT_TRUE(init.initializeDatabaseAtPath(folder, QStringLiteral("alice"), true));
    }
    // The clock is a member of the fixture, so the global pointer to it has to be cleared before
    // the fixture is destroyed.
    void TearDown() override { Timing::setClock(nullptr); }

    // One temporary operations database with the rows, finished as .hvt.
    void write(const std::function<void(LocalSVDatabaseWrapper &)> &rows)
    {
        LocalSVDatabaseWrapper w;
        // In this helper a failed ASSERT returns from write() alone. The rows are then not
        // written, and the calling test carries on with the failure recorded.
        ASSERT_TRUE(w.initializeDatabaseAtPath(folder, QStringLiteral("alice"), false));
        rows(w);
        // The rows are committed before the database is closed, since closing is what turns the
        // .hvt.progress name into .hvt, the name under which the merge picks it up.
        w.commitTransaction();
        w.unInitializeDatabase();
    }
    bool merge()
    {
        LocalSVDatabaseWrapper w;
        // True means that a temporary database was found, not that its rows arrived: the
        // busy-catalogue test gets true while the file stays pending. Tests therefore check the
        // rows or hvtFiles() as well.
        return w.cleanupDatabaseAtPath(folder, QStringLiteral("alice"));
    }
    QString catalogue() const { return folder + QStringLiteral("alice.hvenc"); }
    // Returns the first column of a query as text, read through a connection of its own. Stored
    // names carry single quotes as part of the value, so a file c.txt comes back as 'c.txt' with
    // its quotes.
    QStringList column(const QString &sql)
    {
        Database db(catalogue());
        // EXPECT and not ASSERT, because ASSERT can be used only in functions that return void.
        EXPECT_TRUE(db.open());
        QStringList out;
        ResultSet rows = db.executeQuery(sql);
        while (rows.next())
            out << rows.stringForColumnIndex(0);
        return out;
    }
    // The pattern has to match the whole name, so a batch still called .hvt.progress is not
    // counted.
    QStringList hvtFiles() const { return QDir(folder).entryList({QStringLiteral("*.hvt")}, QDir::Files); }

    Timing::FakeClock clock;
    TestRoot root;
    QString folder;
};

TEST_F(LocalCatalogueTest, FreshCatalogueIsEncryptedAndPrivate)
{
    QFile f(catalogue());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // An unencrypted SQLite 3 file begins with this text, so its absence shows that the header is
    // encrypted too.
    EXPECT_FALSE(f.read(16).startsWith("SQLite format 3"));
    Database plain(catalogue());
    EXPECT_FALSE(plain.openWithOutKey());
    // A new catalogue already has the row for the root folder, so later folder counts start from
    // 1.
    EXPECT_EQ(column(QStringLiteral("SELECT NAME FROM hvfolder")), QStringList{QStringLiteral("'/'")});
    EXPECT_EQ(QFileInfo(catalogue()).permissions() & 0x0077, 0);   // no group or other bits
    // Qt reports the rights of the owner and those of the current user as separate flags, so a
    // folder with mode 0700 shows both sets. The exact comparison also rules out group and other
    // bits.
    EXPECT_EQ(QFileInfo(folder).permissions(),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser
                  | QFileDevice::WriteUser | QFileDevice::ExeUser);
    // Initialising again changes nothing.
    LocalSVDatabaseWrapper again;
    ASSERT_TRUE(again.initializeDatabaseAtPath(folder, QStringLiteral("alice"), true));
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM hvfolder")), QStringList{QStringLiteral("1")});
}

TEST_F(LocalCatalogueTest, InsertCreatesFoldersAndVersionsFollowTheRules)
{
    write([](LocalSVDatabaseWrapper &w) { ASSERT_TRUE(w.insertRecord(insertRow(QStringLiteral("/Mac/a/b/c.txt"), 1))); });
    ASSERT_TRUE(merge());
    EXPECT_TRUE(hvtFiles().isEmpty());
    // One file brings in its whole chain of parents. Folder names are stored with a closing slash,
    // and with the quotes as part of the value.
    EXPECT_EQ(column(QStringLiteral("SELECT NAME FROM hvfolder ORDER BY NAME")),
              (QStringList{QStringLiteral("'/'"), QStringLiteral("'/Mac/'"), QStringLiteral("'/Mac/a/'"),
                           QStringLiteral("'/Mac/a/b/'")}));
    // The two quoted names are joined without a gap, which gives the doubled quote in the middle.
    // The final 1 is the version, which the catalogue keeps in FILE_OR_FOLDER.
    EXPECT_EQ(column(QStringLiteral("SELECT d.NAME || f.NAME || f.FILE_OR_FOLDER FROM hvfile f JOIN hvfolder d USING (DIRID)")),
              QStringList{QStringLiteral("'/Mac/a/b/''c.txt'1")});

    write([](LocalSVDatabaseWrapper &w) { w.insertRecord(insertRow(QStringLiteral("/Mac/a/b/c.txt"), 2, QStringLiteral("2026/02/01 00:00:00"), 20)); });
    ASSERT_TRUE(merge());
    // The same path with a higher version updates the row in place: version 1 becomes 2 and size
    // 10 becomes 20, and there is still one row.
    EXPECT_EQ(column(QStringLiteral("SELECT FILE_OR_FOLDER || ' ' || FILE_SIZE FROM hvfile")), QStringList{QStringLiteral("2 20")});

    // Version 1 again: new time and size, the stored version stays.
    write([](LocalSVDatabaseWrapper &w) { w.insertRecord(insertRow(QStringLiteral("/Mac/a/b/c.txt"), 1, QStringLiteral("2026/03/01 00:00:00"), 30)); });
    ASSERT_TRUE(merge());
    EXPECT_EQ(column(QStringLiteral("SELECT FILE_OR_FOLDER || ' ' || FILE_SIZE FROM hvfile")), QStringList{QStringLiteral("2 30")});

    // A row without its folder identifier adds its folders, not the file.
    write([](LocalSVDatabaseWrapper &w) {
        QVariantList row = insertRow(QStringLiteral("/Mac/z/n.txt"), 1);
        // Index 9 is the folder identifier in the order insertRow() builds.
        row[9] = QVariant();
        w.insertRecord(row);
    });
    ASSERT_TRUE(merge());
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM hvfile")), QStringList{QStringLiteral("1")});
    EXPECT_TRUE(column(QStringLiteral("SELECT NAME FROM hvfolder")).contains(QStringLiteral("'/Mac/z/'")));
    // Records of the wrong length are refused.
    LocalSVDatabaseWrapper w;
    // The temporary database is opened first, so that the refusal below comes from the length of
    // the record, one value instead of twelve, and not from a database that is closed.
    ASSERT_TRUE(w.initializeDatabaseAtPath(folder, QStringLiteral("alice"), false));
    EXPECT_FALSE(w.insertRecord(QVariantList{QStringLiteral("/Mac/x")}));
    w.unInitializeDatabase();
}

TEST_F(LocalCatalogueTest, FolderDeleteTakesExactlyItsSubtreeAndCaseCounts)
{
    write([](LocalSVDatabaseWrapper &w) {
        // The names are chosen to catch a subtree match made with SQL LIKE. There an underscore
        // matches any character, so a_b would take aXb; a percent sign matches any run, so 100%
        // would take 100x; and letter case is ignored, so a would take A. The folder a_bc catches
        // a prefix compared without its closing slash.
        for (const char *p : {"/Mac/a_b/1.txt", "/Mac/a_b/deep/2.txt", "/Mac/aXb/3.txt", "/Mac/a_bc/4.txt",
                              "/Mac/A/5.txt", "/Mac/a/6.txt", "/Mac/a/it's.txt", "/Mac/100%/7.txt", "/Mac/100x/8.txt"})
            w.insertRecord(insertRow(QString::fromUtf8(p), 1));
    });
    ASSERT_TRUE(merge());
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM hvfile")), QStringList{QStringLiteral("9")});
    // Inside the SQL literal two apostrophes stand for one, so the pattern searched for is
    // %'s.txt%.
    EXPECT_EQ(column(QStringLiteral("SELECT NAME FROM hvfile WHERE NAME LIKE '%''s.txt%'")),
              QStringList{QStringLiteral("'it's.txt'")});   // one apostrophe, not two

    write([](LocalSVDatabaseWrapper &w) {
        // The closing slash marks these as folders; the file delete further down has none.
        w.deleteRecord(QStringLiteral("/Mac/a_b/"));
        w.deleteRecord(QStringLiteral("/Mac/a/"));
        w.deleteRecord(QStringLiteral("/Mac/100%/"));
    });
    ASSERT_TRUE(merge());
    // Of the nine files, a_b takes 1 and 2, a takes 6 and it's.txt, and 100% takes 7. That leaves
    // 3, 4, 5 and 8, the files in the look-alike folders.
    EXPECT_EQ(column(QStringLiteral("SELECT NAME FROM hvfile ORDER BY NAME")),
              (QStringList{QStringLiteral("'3.txt'"), QStringLiteral("'4.txt'"), QStringLiteral("'5.txt'"),
                           QStringLiteral("'8.txt'")}));
    // The folder rows must go along with the files, nested ones included, while the folder that
    // differs only in letter case stays.
    const QStringList folders = column(QStringLiteral("SELECT NAME FROM hvfolder"));
    EXPECT_TRUE(folders.contains(QStringLiteral("'/Mac/A/'")));
    EXPECT_FALSE(folders.contains(QStringLiteral("'/Mac/a_b/deep/'")));
    EXPECT_FALSE(folders.contains(QStringLiteral("'/Mac/a/'")));

    // A file delete removes that file only.
    write([](LocalSVDatabaseWrapper &w) { w.deleteRecord(QStringLiteral("/Mac/aXb/3.txt")); });
    ASSERT_TRUE(merge());
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM hvfile")), QStringList{QStringLiteral("3")});
}

TEST_F(LocalCatalogueTest, BusyCatalogueKeepsThePendingFile)
{
    write([](LocalSVDatabaseWrapper &w) { w.insertRecord(insertRow(QStringLiteral("/Mac/a.txt"), 1)); });
    {
        // A second connection with an open transaction keeps the catalogue busy, so the merge
        // cannot write to it.
        Database holder(catalogue());
        ASSERT_TRUE(holder.open());
        ASSERT_TRUE(holder.beginTransaction());
        LocalSVDatabaseWrapper w;
        // A short retry time lets the merge give up soon instead of waiting for a lock that this
        // test itself holds.
        w.setBusyRetrySeconds(0.1);
        EXPECT_TRUE(w.cleanupDatabaseAtPath(folder, QStringLiteral("alice")));   // found one
        // The batch has to stay on disk when it could not be merged, or its rows would be lost.
        // The merge after the rollback then takes the same file.
        EXPECT_EQ(hvtFiles().size(), 1);
        holder.rollback();
    }
    ASSERT_TRUE(merge());
    EXPECT_TRUE(hvtFiles().isEmpty());
    EXPECT_EQ(column(QStringLiteral("SELECT NAME FROM hvfile")), QStringList{QStringLiteral("'a.txt'")});
    LocalSVDatabaseWrapper w;
    // The catalogue holds one file, with the default size of 10, so the used quota is 10.0.
    EXPECT_EQ(w.usedQuotaForUser(folder, QStringLiteral("alice")), 10.0);
}

TEST_F(LocalCatalogueTest, TwoTemporaryDatabasesInOneSecondAreTwoFiles)
{
    LocalSVDatabaseWrapper a;
    LocalSVDatabaseWrapper b;
    // Both databases are open at the same time, so the second name has to avoid a file that is
    // still being written.
    ASSERT_TRUE(a.initializeDatabaseAtPath(folder, QStringLiteral("alice"), false));
    ASSERT_TRUE(b.initializeDatabaseAtPath(folder, QStringLiteral("alice"), false));
    EXPECT_NE(a.tempFilePath(), b.tempFilePath());
    EXPECT_TRUE(a.tempFilePath().endsWith(QLatin1String(".hvt.progress")));
    a.unInitializeDatabase();
    b.unInitializeDatabase();
    // Had the two shared a name, before or after losing the .progress ending, fewer than two files
    // would be left here.
    EXPECT_EQ(hvtFiles().size(), 2);
}

TEST_F(LocalCatalogueTest, PausesOfTheDaemonAndOfTheMerge)
{
    // The daemon waits a second before each new batch file; the
    // application does not.
    for (const ProgramKind kind : {ProgramKind::Daemon, ProgramKind::Application}) {
        AsProgram as(kind);
        // Time is read from the fake clock, so the difference is the length of the pause itself
        // and not how long the code took to run.
        const qint64 before = clock.monotonicMs();
        LocalSVDatabaseWrapper w;
        ASSERT_TRUE(w.initializeDatabaseAtPath(folder, QStringLiteral("alice"), false));
        EXPECT_EQ(clock.monotonicMs() - before, kind == ProgramKind::Daemon ? 1000 : 0) << int(kind);
        w.unInitializeDatabase();
    }
    // Takes in the batch files the loop left behind, so that the measurement below covers a single
    // batch.
    ASSERT_TRUE(merge());

    // One row whose walk inserts 49 folders (/Mac and 48 below it) makes 50
    // counted steps: one pause of 0.1 s. Its twin in the same folder adds
    // one step only.
    QString deep = QStringLiteral("/Mac");
    for (int i = 1; i <= 48; ++i)
        deep += QStringLiteral("/d%1").arg(i);
    write([&](LocalSVDatabaseWrapper &w) { ASSERT_TRUE(w.insertRecord(insertRow(deep + QStringLiteral("/f.txt"), 1))); });
    // Read after write(), because opening a batch as the daemon moves the clock by 1000 ms and
    // would hide the 100 ms pause of the merge.
    qint64 before = clock.monotonicMs();
    ASSERT_TRUE(merge());
    EXPECT_EQ(clock.monotonicMs() - before, 100);
    // The root row, /Mac and the 48 folders below it make 50. The steps of the pause also come to
    // 50, but as 49 inserted folders and one file.
    EXPECT_EQ(column(QStringLiteral("SELECT COUNT(*) FROM hvfolder")), QStringList{QStringLiteral("50")});

    // Folders that exist already are not counted: 49 rows, no pause.
    write([&](LocalSVDatabaseWrapper &w) {
        for (int i = 0; i < 49; ++i)
            w.insertRecord(insertRow(deep + QStringLiteral("/g%1.txt").arg(i), 1));
    });
    // Read again after write(), for the same reason as above.
    before = clock.monotonicMs();
    ASSERT_TRUE(merge());
    EXPECT_EQ(clock.monotonicMs() - before, 0);
}

TEST_F(LocalCatalogueTest, TheDaemonTakesTheKindOfTheCataloguesUser)
{
    // bob's account deduplicates; the process itself knows nothing of it.
    DataBaseWrapper::setDedupResolver([](const QString &user) { return user == QLatin1String("bob"); });
    const QString device =
        root.makeDir(QStringLiteral("/media/bob/Drive/SolvaneLocal/bob/LDBNEW/dev-1")) + QLatin1Char('/');

    // Named: bob's catalogue has the deduplicating column.
    LocalSVDatabaseWrapper named;
    ASSERT_TRUE(named.initializeDatabaseAtPath(device, QStringLiteral("bob"), true));
    {
        Database db(device + QStringLiteral("bob.hvenc"));
        ASSERT_TRUE(db.open());
        // The two kinds of catalogue differ in their file table: the deduplicating one has
        // CHECKSUM where the other has HASH_VALUE.
        EXPECT_TRUE(db.columnExists(QStringLiteral("CHECKSUM"), QStringLiteral("hvfile")));
        EXPECT_FALSE(db.columnExists(QStringLiteral("HASH_VALUE"), QStringLiteral("hvfile")));
    }
    // Unnamed: the user is the folder before LDBNEW, and a deduplicating
    // account's batch file keeps its .progress name; the daemon keeps
    // its path.
    LocalSVDatabaseWrapper unnamed;
    ASSERT_TRUE(unnamed.initializeDatabaseAtPath(device, QString(), false));
    // The path is noted before closing, so it can be compared with what the wrapper returns
    // afterwards.
    const QString progress = unnamed.tempFilePath();
    unnamed.unInitializeDatabase();
    EXPECT_TRUE(QFileInfo::exists(progress));
    EXPECT_EQ(unnamed.tempFilePath(), progress);
    // alice's is a storage account: her batch files are finished as .hvt.
    LocalSVDatabaseWrapper alice;
    ASSERT_TRUE(alice.initializeDatabaseAtPath(folder, QStringLiteral("alice"), false));
    alice.unInitializeDatabase();
    // bob's batch lies in his device folder, so this counts alice's batch alone.
    EXPECT_EQ(hvtFiles().size(), 1);
    // An empty function takes the resolver away again, so later tests are not affected and the
    // application part below depends on the process-wide state alone.
    DataBaseWrapper::setDedupResolver({});

    // The application is done with the path once its batch is closed.
    AsProgram as(ProgramKind::Application);
    HVUtility::setUserTypeWithDedupState(true);
    LocalSVDatabaseWrapper app;
    ASSERT_TRUE(app.initializeDatabaseAtPath(device, QString(), false));
    // Must be read before closing, since the application's wrapper has no path to give afterwards.
    const QString appProgress = app.tempFilePath();
    app.unInitializeDatabase();
    EXPECT_TRUE(QFileInfo::exists(appProgress));
    EXPECT_TRUE(app.tempFilePath().isEmpty());
    // The next fixture would reset this, but the structure tests at the end do not use the
    // fixture, so it is put back here.
    HVUtility::setUserTypeWithDedupState(false);
}

TEST_F(LocalCatalogueTest, TheDaemonLeavesTheApplicationsLinesOut)
{
    // A batch file and a catalogue that are no databases: the application
    // traces both failures, the daemon neither.
    root.makeDir(QStringLiteral("/var/log/solvane"));
    // writeFile() works on paths below the test root, so the root is taken off the folder first.
    // The 4096 equal bytes have no valid database header, so opening the file fails.
    root.writeFile(Paths::unrooted(folder) + QStringLiteral("junk.hvt"), QByteArray(4096, 'x'));
    root.writeFile(Paths::unrooted(folder) + QStringLiteral("junk.hvenc"), QByteArray(4096, 'x'));
    const auto lines = [](const char *line) { return traceText("DaemonTraceFilePath").count(QLatin1String(line)); };
    // Counts are compared before and after, so lines that are in the trace already do no harm.
    const qsizetype merges = lines("DB Error mergeDatabase");
    const qsizetype reindexes = lines("DB Error initializeReIndex");
    LocalSVDatabaseWrapper w;
    EXPECT_FALSE(w.mergeDatabase(folder + QStringLiteral("junk.hvt"), folder, QStringLiteral("alice")));
    // The user name selects the file: "junk" leads to junk.hvenc, written above.
    EXPECT_FALSE(w.initializeDatabaseAtPath(folder, QStringLiteral("junk"), true));
    // This call gives no result to check here; that the build never started shows in
    // concludeReIndex() returning false.
    w.initializeReIndex();
    EXPECT_FALSE(w.concludeReIndex());
    EXPECT_EQ(lines("DB Error mergeDatabase"), merges);
    EXPECT_EQ(lines("DB Error initializeReIndex"), reindexes);
    // The daemon's own line for the catalogue is there.
    EXPECT_GT(lines("DB Error while Opening Main DB"), 0);
}

// A re-index build that the catalogue refuses rows of (a build file left
// with an older file table) leaves SQLite's reasons in the program's trace,
// without the names the rows carried; the merge's expected refusals (a row
// catalogued already becomes an update) stay out of it.
TEST_F(LocalCatalogueTest, AReIndexTracesWhatTheCatalogueRefuses)
{
    // The application kind is needed because the daemon leaves such lines out, as the test before
    // this one checks.
    AsProgram app(ProgramKind::Application);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(LogFile::pathForKey("AppInterfaceTraceFilePath")).path()));
    const auto lines = [](const QString &text) { return traceText("AppInterfaceTraceFilePath").count(text); };
    const qsizetype errors = lines(QStringLiteral("DB Error"));
    write([](LocalSVDatabaseWrapper &w) { w.insertRecord(insertRow(QStringLiteral("/Mac/a/c.txt"), 1)); });
    ASSERT_TRUE(merge());
    // The same path a second time with version 2: the first insert is refused as a duplicate and
    // the row is updated. The error count must not move.
    write([](LocalSVDatabaseWrapper &w) { w.insertRecord(insertRow(QStringLiteral("/Mac/a/c.txt"), 2)); });
    ASSERT_TRUE(merge());
    EXPECT_EQ(column(QStringLiteral("SELECT FILE_OR_FOLDER FROM hvfile")), QStringList{QStringLiteral("2")});
    EXPECT_EQ(lines(QStringLiteral("DB Error")), errors);

    LocalSVDatabaseWrapper w;
    // The build goes into a catalogue of its own, alice_reindex.hvenc, so alice's merged rows are
    // not touched.
    ASSERT_TRUE(w.initializeDatabaseAtPath(folder, QStringLiteral("alice_reindex"), true));
    {
        Database db(folder + QStringLiteral("alice_reindex.hvenc"));
        ASSERT_TRUE(db.open());
        // The file table is replaced by one without ENC_NAME, which makes inserting a file row
        // fail while the folder table still works. The connection is closed at the end of this
        // block, before the build begins.
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("DROP TABLE hvfile")));
        ASSERT_TRUE(db.executeUpdate(QStringLiteral(
            "CREATE TABLE hvfile (FILEID integer primary key autoincrement, DIRID integer not null, "
            "NAME char(1024) not null, FILE_LMD char(256), FILE_SIZE __int64, FILE_OR_FOLDER integer DEFAULT 0, "
            "BKSET_LMD char(50), SYNC_DATE char(50), BACKUP_STATUS integer DEFAULT 0, BKSET_NAME char(50), "
            "HASH_VALUE __int64, THUMB integer DEFAULT 0, FOLDER_ID char(1024), MPC char(50), UNIQUE(dirid, name))")));
    }
    const auto folderEntry = [](const char *path) {
        return QVariantMap{{QStringLiteral("FilePath"), QString::fromLatin1(path)},
                           {QStringLiteral("FileModificationTime"), QStringLiteral("2026/01/02 10:00:00")},
                           {QStringLiteral("FileSize"), QStringLiteral("1024")}};
    };
    // The order matters: the build is started, then folders and files are added, and
    // concludeReIndex() ends it. /Mac goes in first, so the folder below it finds its parent there
    // already.
    w.initializeReIndex();
    w.addFolderToDatabase(folderEntry("/Mac"));
    w.addFolderToDatabase(folderEntry("/Mac/private-folder"));
    w.addFilesToDatabase({QVariantMap{{QStringLiteral("FilePath"), QStringLiteral("private-name.txt")},
                                      {QStringLiteral("FileModificationTime"), QStringLiteral("2026/01/02 10:00:00")},
                                      {QStringLiteral("FileSize"), 10},
                                      {QStringLiteral("VersionNumber"), 1},
                                      {QStringLiteral("folderID"), QStringLiteral("F1")},
                                      {QStringLiteral("mpcName"), QStringLiteral("Mac")},
                                      {QStringLiteral("encFilename"), QStringLiteral("enc-private-name")}}},
                         QStringLiteral("/Mac/private-folder"));
    // A refused row does not make the build fail; the trace is where the refusal shows.
    EXPECT_TRUE(w.concludeReIndex());

    // The file row is refused for the missing column; the folder walk's
    // stop at an existing folder is a refused insert too.
    EXPECT_EQ(lines(QStringLiteral("DB Error: 1 \"table hvfile has no column named ENC_NAME\" in INSERT statement")), 1);
    EXPECT_EQ(lines(QStringLiteral("DB Error: 19 \"UNIQUE constraint failed: hvfolder.NAME\" in INSERT statement")), 1);
    // Exactly the two lines checked above were added. Any further error line would make this fail.
    EXPECT_EQ(lines(QStringLiteral("DB Error")), errors + 2);
    // The folder, the file and its encrypted name all contain this word, so one count covers the
    // three places a name could leak from.
    EXPECT_EQ(lines(QStringLiteral("private")), 0) << traceText("AppInterfaceTraceFilePath").toStdString();
}

// ---- Queries ---------------------------------------------------------------------------------------

class CatalogueQueryTest : public LocalCatalogueTest {
protected:
    void SetUp() override
    {
        // The base fixture creates the folder, the clock and the catalogue that the rows below go
        // into, so it has to run first.
        LocalCatalogueTest::SetUp();
        // The rows differ where the queries do: a file in the root, versions from 1 to 4, the
        // sibling folders a and ab, a folder name with a space, and gone.txt, whose absent stamp
        // marks it as not live. Below /Mac/a the live sizes are 100, 50 and 10.
        write([](LocalSVDatabaseWrapper &w) {
            w.insertRecord(insertRow(QStringLiteral("/top.txt"), 1));
            w.insertRecord(insertRow(QStringLiteral("/Mac/a/photo.jpg"), 1, QStringLiteral("2026/01/02 10:00:00"), 100));
            w.insertRecord(insertRow(QStringLiteral("/Mac/a/report.txt"), 3, QStringLiteral("2026/01/02 10:00:00"), 50));
            w.insertRecord(insertRow(QStringLiteral("/Mac/a/gone.txt"), 1, QString::fromLatin1(LocalSVDatabaseWrapper::kAbsentStamp)));
            w.insertRecord(insertRow(QStringLiteral("/Mac/a/b/notes_1.txt"), 4));
            w.insertRecord(insertRow(QStringLiteral("/Mac/ab/other.txt"), 2));
            w.insertRecord(insertRow(QStringLiteral("/Mac/Photos 2026/x.png"), 1));
        });
        ASSERT_TRUE(merge());
        ASSERT_TRUE(wrapper.initializeDatabaseAtPath(folder, QStringLiteral("alice"), true));
        // The wrapper reports to this one object for the whole test, so tests clear it by
        // assignment and never replace it.
        wrapper.setDelegate(&rec);
    }
    LocalSVDatabaseWrapper wrapper;
    Recorder rec;
};

// Rows come in catalogue order, which the merge makes path order.
TEST_F(CatalogueQueryTest, BrowseSearchAndLookups)
{
    // A case is a label for failures, the call that starts the query, and the values expected
    // under one key of the result rows. Picking the key lets the same loop check names, encrypted
    // names and versions.
    struct Case {
        const char *what;
        std::function<void(LocalSVDatabaseWrapper &)> run;
        QStringList expected;
        const char *key;
    };
    const QString ldb = folder;
    // Returns a function that runs later, so the folder is captured by value. The root path is
    // captured as a pointer, which holds because the callers pass string literals.
    auto browse = [ldb](const char *rootPath) {
        return [ldb, rootPath](LocalSVDatabaseWrapper &w) {
            w.fetchChildrenForPath({{QStringLiteral("LDBFolderPath"), ldb}, {QStringLiteral("RootPath"), QString::fromUtf8(rootPath)},
                                    {QStringLiteral("UserName"), QStringLiteral("alice")}});
        };
    };
    auto search = [](const char *key, const char *under, bool contextual) {
        return [=](LocalSVDatabaseWrapper &w) {
            CatalogueQuery q{{QStringLiteral("SearchKey"), QString::fromUtf8(key)},
                             {QStringLiteral("PathRootForSearch"), QString::fromUtf8(under)}};
            // The flag is left out entirely for a plain search instead of being sent with another
            // value.
            if (contextual)
                q.insert(QStringLiteral("isContextualMenuSearch"), QStringLiteral("YES"));
            w.searchForKeyInsidePath(q);
        };
    };
    // Folders come before files in the results. Among the files, path order puts
    // /Mac/a/b/notes_1.txt before /Mac/a/report.txt, and /Mac/ab/other.txt after both, because a
    // slash sorts before a letter. Capitals sort before small letters, which puts "Photos 2026"
    // ahead of a. The absent gone.txt must not appear in any case.
    const Case cases[] = {
        {"browse the top", browse(""), {QStringLiteral("/Mac/"), QStringLiteral("top.txt")}, "FileName"},
        {"browse a folder: direct subfolders and live files", browse("Mac/a"),
         {QStringLiteral("/Mac/a/b/"), QStringLiteral("photo.jpg"), QStringLiteral("report.txt")}, "FileName"},
        {"search anywhere", search("*.txt", "", false),
         {QStringLiteral("/Mac/a/b/notes_1.txt"), QStringLiteral("/Mac/a/report.txt"), QStringLiteral("/Mac/ab/other.txt"),
          QStringLiteral("/top.txt")},
         "FileName"},
        {"search below a folder, and files of folders matching the key", search("b", "/Mac/a", true),
         {QStringLiteral("/Mac/a/b/"), QStringLiteral("/Mac/ab/"), QStringLiteral("/Mac/a/b/notes_1.txt")}, "FileName"},
        {"an underscore matches itself only", search("s_1", "", false),
         {QStringLiteral("/Mac/a/b/notes_1.txt")}, "FileName"},
        {"a percent sign matches itself only", search("%", "", false), {}, "FileName"},
        {"the search ignores letter case", search("PHOTO", "", false),
         {QStringLiteral("/Mac/Photos 2026/"), QStringLiteral("/Mac/a/photo.jpg")}, "FileName"},
        {"the search ignores letter case below a folder too", search("REPORT.TXT", "/Mac/a", true),
         {QStringLiteral("/Mac/a/report.txt")}, "FileName"},
        {"names lookup in the root row, a name given twice once",
         [](LocalSVDatabaseWrapper &w) {
             // The empty key stands for the root folder, and its list holds the names to look up
             // there.
             w.searchEncryptedNameForPaths({{QString(), QStringList{QStringLiteral("top.txt"), QStringLiteral("top.txt")}}});
         },
         {QStringLiteral("enc-top.txt")}, "encFilename"},
        {"one path", [](LocalSVDatabaseWrapper &w) { w.searchEncryptedNameForPath(QStringLiteral("Mac/a/report.txt")); },
         {QStringLiteral("3")}, "VersionInfo"},
        {"folders lookup: direct files only",
         [](LocalSVDatabaseWrapper &w) { w.searchEncryptedNameInsidePaths({QStringLiteral("Mac/ab")}); },
         {QStringLiteral("enc-other.txt")}, "encFilename"},
        {"folder and below, not its look-alike sibling",
         [](LocalSVDatabaseWrapper &w) { w.searchEncryptedNameInsidePath(QStringLiteral("/Mac/a")); },
         {QStringLiteral("enc-notes_1.txt"), QStringLiteral("enc-photo.jpg"), QStringLiteral("enc-report.txt")},
         "encFilename"},
        {"folder versions above 2",
         [](LocalSVDatabaseWrapper &w) {
             // The limit is exclusive: notes_1.txt with version 4 and report.txt with 3 are
             // returned, while photo.jpg with version 1 is not.
             w.searchEncryptedNameInsidePathForFolderVersion(
                 {{QStringLiteral("RootPath"), QStringLiteral("/Mac/a")}, {QStringLiteral("folderVersionInfo"), QStringLiteral("2")}});
         },
         {QStringLiteral("4"), QStringLiteral("3")}, "VersionInfo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Without this reset the finish count would add up over the cases, and an old output or
        // error could pass for a new one.
        rec = Recorder();
        c.run(wrapper);
        EXPECT_EQ(rec.finished, 1);
        EXPECT_TRUE(rec.error.isEmpty()) << rec.error.toStdString();
        EXPECT_EQ(rec.names(c.key), c.expected);
    }
    // The recorder was last reset before the final case, so this says that the folder version
    // query announces no folders.
    EXPECT_EQ(rec.folders, QStringList());
    rec = Recorder();
    wrapper.searchEncryptedNameInsidePath(QStringLiteral("/Mac/a"));
    // This query announces the folder itself and those below it. The sibling /Mac/ab/ is left out
    // although its name starts with the same letters.
    EXPECT_EQ(rec.folders, (QStringList{QStringLiteral("/Mac/a/"), QStringLiteral("/Mac/a/b/")}));
}

// Subfolders come in the order the catalogue holds them, and a folder a
// re-index marked absent is neither browsed nor handed out as content.
TEST_F(CatalogueQueryTest, FoldersInTableOrderAndOnlyLiveOnes)
{
    {
        // The mark is set by SQL because a merge has no row for it here. The bound name includes
        // the quotes, as they are part of the stored value; without them no row would match.
        Database db(catalogue());
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeUpdate(QStringLiteral("UPDATE hvfolder SET FILE_LMD = ? WHERE NAME = ?"),
                                     {QString::fromLatin1(LocalSVDatabaseWrapper::kAbsentStamp), QStringLiteral("'/Mac/ab/'")}));
    }
    // A folder catalogued later comes last, though its name sorts first.
    write([](LocalSVDatabaseWrapper &w) { w.insertRecord(insertRow(QStringLiteral("/Mac/0new/z.txt"), 1)); });
    ASSERT_TRUE(merge());
    wrapper.fetchChildrenForPath({{QStringLiteral("LDBFolderPath"), folder}, {QStringLiteral("RootPath"), QStringLiteral("Mac")},
                                  {QStringLiteral("UserName"), QStringLiteral("alice")}});
    // 0new would sort first by name but was added by a later merge, so it comes last. ab is
    // missing because of its absent stamp.
    EXPECT_EQ(rec.names("FileName"),
              (QStringList{QStringLiteral("/Mac/Photos 2026/"), QStringLiteral("/Mac/a/"), QStringLiteral("/Mac/0new/")}));
    const std::optional<QStringList> inside = wrapper.getAllFilesInside(QStringLiteral("/Mac"));
    // No value means the catalogue could not be opened, so this is checked before the list is
    // used.
    ASSERT_TRUE(inside.has_value());
    EXPECT_FALSE(inside->contains(QStringLiteral("/Mac/ab/")));
    EXPECT_TRUE(inside->contains(QStringLiteral("/Mac/a/")));
}

TEST_F(CatalogueQueryTest, PropertiesRenamesAndSynchronousLookups)
{
    struct Case {
        const char *what;
        CatalogueQuery query;
        QVariantMap expected;
    };
    // In these queries isFolder false asks for totals of everything below the path, and true for
    // the one item's own row. For /Mac/a the total is 100 + 50 + 10 = 160 in three files, with
    // gone.txt left out. Totals carry a decimal place, while a single size is given as stored.
    const Case cases[] = {
        {"folder totals of live files below it",
         {{QStringLiteral("pathForInfo"), QStringLiteral("/Mac/a")}, {QStringLiteral("isFolder"), false}},
         {{QStringLiteral("fileSize"), QStringLiteral("160.0")}, {QStringLiteral("FileCount"), QStringLiteral("3")},
          {QStringLiteral("Status"), QStringLiteral("Success")}}},
        {"a folder without files",
         {{QStringLiteral("pathForInfo"), QStringLiteral("/Nothing")}, {QStringLiteral("isFolder"), false}},
         {{QStringLiteral("fileSize"), QStringLiteral("0.0")}, {QStringLiteral("FileCount"), QStringLiteral("0")},
          {QStringLiteral("Status"), QStringLiteral("Success")}}},
        {"one item",
         {{QStringLiteral("pathForInfo"), QStringLiteral("/Mac/a/photo.jpg")}, {QStringLiteral("isFolder"), true}},
         {{QStringLiteral("fileSize"), QStringLiteral("100")},
          {QStringLiteral("lastModifiedDate"), QStringLiteral("2026/01/02 10:00:00")},
          {QStringLiteral("Status"), QStringLiteral("Success")}}},
        {"an item not catalogued",
         {{QStringLiteral("pathForInfo"), QStringLiteral("/Mac/a/none.jpg")}, {QStringLiteral("isFolder"), true}},
         {{QStringLiteral("Status"), QStringLiteral("Failure")}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        wrapper.getProperties(c.query);
        EXPECT_EQ(rec.output.toMap(), c.expected);
    }

    // The rename must carry the subfolder b along and leave /Mac/ab/ alone, which shares the
    // letters but not the slash. The steps below use the new path, so they depend on this one.
    wrapper.renameFolder({{QStringLiteral("OriginalPath"), QStringLiteral("/Mac/a")}, {QStringLiteral("RenamedPath"), QStringLiteral("/Mac/z")}});
    EXPECT_EQ(rec.output.toMap().value(QStringLiteral("Status")), QStringLiteral("Success"));
    const QStringList folders = column(QStringLiteral("SELECT NAME FROM hvfolder"));
    EXPECT_TRUE(folders.contains(QStringLiteral("'/Mac/z/b/'")));
    EXPECT_TRUE(folders.contains(QStringLiteral("'/Mac/ab/'")));
    EXPECT_FALSE(folders.contains(QStringLiteral("'/Mac/a/'")));
    wrapper.renameFile({{QStringLiteral("OriginalPath"), QStringLiteral("/Mac/z/report.txt")},
                        {QStringLiteral("RenamedPath"), QStringLiteral("/Mac/z/final.txt")}});
    EXPECT_EQ(rec.output.toMap().value(QStringLiteral("Status")), QStringLiteral("Success"));
    wrapper.renameFile({{QStringLiteral("OriginalPath"), QStringLiteral("/Mac/z/none.txt")},
                        {QStringLiteral("RenamedPath"), QStringLiteral("/Mac/z/x.txt")}});
    // A rename that finds no row to change is reported as a failure and not silently accepted.
    EXPECT_EQ(rec.output.toMap().value(QStringLiteral("ErrorDesc")), QStringLiteral("Database update failed"));

    EXPECT_TRUE(wrapper.doesFileExistOnPortable(QStringLiteral("/Mac/z/final.txt")));
    EXPECT_FALSE(wrapper.doesFileExistOnPortable(QStringLiteral("/Mac/z/gone.txt")));   // absent stamp
    // The result is the folder identifier stored with the rows, F1, with a slash in front.
    EXPECT_EQ(wrapper.searchTimeMachineFolderForPath(QStringLiteral("/Mac/ab")), QStringLiteral("/F1"));
    // Files come first and folders after them. final.txt stands where report.txt stood, as a
    // rename changes the name and not the place of the row. gone.txt is left out again.
    EXPECT_EQ(wrapper.getAllFilesInside(QStringLiteral("/Mac/z")),
              (QStringList{QStringLiteral("/Mac/z/b/notes_1.txt"), QStringLiteral("/Mac/z/photo.jpg"),
                           QStringLiteral("/Mac/z/final.txt"), QStringLiteral("/Mac/z/"), QStringLiteral("/Mac/z/b/")}));
}

TEST_F(CatalogueQueryTest, UnopenableCatalogueIsReported)
{
    // The wrapper was initialised while the catalogue was good. Replacing the file now shows that
    // a query notices the state of the file at the time it runs.
    QFile::remove(catalogue());
    root.writeFile(Paths::unrooted(catalogue()), "not a database at all, just some bytes that are long enough");
    wrapper.searchEncryptedNameInsidePath(QStringLiteral("/Mac"));
    // The same failure reaches callers in three ways: as an error to the delegate, as a message
    // inside the result of getProperties(), and as no value from getAllFilesInside(). The last
    // keeps an unreadable catalogue apart from an empty folder.
    EXPECT_EQ(rec.error, QStringLiteral("unable to open database"));
    wrapper.getProperties({{QStringLiteral("pathForInfo"), QStringLiteral("/Mac")}, {QStringLiteral("isFolder"), false}});
    EXPECT_EQ(rec.output.toMap().value(QStringLiteral("ErrorMssg")), QStringLiteral("LDB cannot be accessed"));
    EXPECT_EQ(wrapper.getAllFilesInside(QStringLiteral("/Mac")), std::nullopt);
}

TEST_F(CatalogueQueryTest, DedupBrowseWithoutDeviceFolderGivesNothing)
{
    wrapper.setIsDedupServer(true);
    // The path ends at LDBNEW/ without a device folder below it, so there is no catalogue to
    // choose.
    wrapper.fetchChildrenForPath({{QStringLiteral("LDBFolderPath"), QStringLiteral("/media/x/LDBNEW/")},
                                  {QStringLiteral("RootPath"), QString()}, {QStringLiteral("UserName"), QStringLiteral("alice")}});
    // The query still finishes once, with an invalid value, so a caller that waits for the end is
    // not left hanging.
    EXPECT_EQ(rec.finished, 1);
    EXPECT_FALSE(rec.output.isValid());
}

} // namespace

namespace {

// Records a listing that arrives in parts. Earlier parts come through queryDidRecieveData() and
// leave their sizes in order; the last one comes with the finish call and is kept whole. The flags
// show when the listing was switched on and off.
struct StructureRecorder : CatalogueQueryDelegate {
    QList<int> parts;
    QVariantList finished;
    QList<bool> running;
    void queryFinishedWithOutput(const QVariant &o) override { finished = o.toList(); }
    void queryFailedWithError(const QString &) override {}
    void queryDidRecieveData(const QVariantList &e) override { parts << int(e.size()); }
    void setIsListingRunning(bool r) override { running << r; }
};

TEST(CatalogueStructureTest, TemporaryStructureIsWrittenOnceAndBrowsedInParts)
{
    TestRoot root;
    const QString drive = root.makeDir(QStringLiteral("/media/alice/Drive"));
    DatabaseInitializerController builder;
    builder.setDestinationDrive(drive);
    const QString folder = builder.getMPCNameForFolder(QStringLiteral("/Mac/docs"));
    // The builder puts an extra folder between the first part of the path and the rest. The name
    // is compared with a fixed value, so the same input must give the same name on each run.
    EXPECT_EQ(folder, drive + QStringLiteral("/Mac/6D8E774E749/docs"));
    QVariantList files;
    for (int i = 0; i < 25; ++i)
        files << QVariantMap{{QStringLiteral("FilePath"), QStringLiteral("f%1.txt").arg(i)},
                             {QStringLiteral("FileModificationTime"), QStringLiteral("2026/01/02 03:04:05")},
                             {QStringLiteral("FileSize"), QStringLiteral("77")}};
    // From the docs folder this name would lead one level up. It must neither create a file there
    // nor take a place in the listing.
    files << QVariantMap{{QStringLiteral("FilePath"), QStringLiteral("../escape.txt")}};
    builder.createTempStructureInBackground({{QStringLiteral("parentPath"), folder}, {QStringLiteral("filePaths"), files}});
    EXPECT_FALSE(QFileInfo::exists(drive + QStringLiteral("/Mac/6D8E774E749/escape.txt")));

    LocalSVDatabaseWrapper browse;
    StructureRecorder rec;
    browse.setDelegate(&rec);
    // The catalogue folder lies one level below the drive's user folder.
    browse.readDataFromTempStructureAsDBConnectionFailed(
        {{QStringLiteral("LDBFolderPath"), drive + QStringLiteral("/LDBNEW/")}, {QStringLiteral("RootPath"), QStringLiteral("Mac/docs")}});
    // The 25 valid entries arrive as one part of 20 and a last one of 5. A listed escape entry
    // would make the last part 6.
    EXPECT_EQ(rec.parts, QList<int>{20});
    EXPECT_EQ(rec.finished.size(), 5);
    EXPECT_EQ(rec.running, (QList<bool>{true, false}));
    const QVariantMap first = rec.finished.first().toMap();
    EXPECT_EQ(first.value(QStringLiteral("FileSize")).toString(), QStringLiteral("77"));
    // The stored time 2026/01/02 is handed out with the year moved to the end, 01/02/2026, and the
    // time of day unchanged.
    EXPECT_EQ(first.value(QStringLiteral("FileModificationDate")).toString(), QStringLiteral("01/02/2026 03:04:05"));
}

TEST(CatalogueStructureTest, DedupFoldersNeedADeviceAndOldNamesMove)
{
    TestRoot root;
    Timing::FakeClock clock;
    // This test does not use the fixture, so it installs the clock itself and clears it at the
    // end, as the clock is a local variable.
    Timing::setClock(&clock);
    const QString base = root.makeDir(QStringLiteral("/media/alice/Drive/SolvaneLocal/alice"));
    LocalSVDatabaseWrapper w;
    w.setIsDedupServer(true);
    // For a deduplicating account the folder must name a device below LDBNEW. Without one the call
    // is refused, and the next line checks that it left no folder behind.
    EXPECT_FALSE(w.initializeDatabaseAtPath(base + QStringLiteral("/LDBNEW/"), QStringLiteral("alice"), true));
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/LDBNEW")));

    const QString device = base + QStringLiteral("/LDBNEW/dev-1/");
    QDir().mkpath(device);
    {
        // Creates a catalogue under the old name. The marker table identifies it later, and the
        // block closes the connection before the wrapper moves the file.
        Database old(device + QStringLiteral("alice_Dedup.hvenc"));
        ASSERT_TRUE(old.open());
        ASSERT_TRUE(old.executeUpdate(QStringLiteral("CREATE TABLE marker(x)")));
    }
    // The paths file lies beside LDBNEW, two levels above the device folder, so the wrapper has to
    // find it from the path it is given.
    root.writeFile(Paths::unrooted(base) + QStringLiteral("/dbpaths.xml"), "<path>alice_Dedup.hvenc</path>");
    ASSERT_TRUE(w.initializeDatabaseAtPath(device, QStringLiteral("alice"), true));
    EXPECT_FALSE(QFileInfo::exists(device + QStringLiteral("alice_Dedup.hvenc")));
    Database moved(device + QStringLiteral("alice.hvenc"));
    ASSERT_TRUE(moved.open());
    // The marker shows that the old file was renamed and not replaced by a new one; the column
    // checked next shows that the missing tables were then added to it.
    EXPECT_TRUE(moved.tableExists(QStringLiteral("marker")));
    EXPECT_TRUE(moved.columnExists(QStringLiteral("CHECKSUM"), QStringLiteral("hvfile")));
    QFile paths(base + QStringLiteral("/dbpaths.xml"));
    ASSERT_TRUE(paths.open(QIODevice::ReadOnly));
    EXPECT_EQ(paths.readAll(), "<path>alice.hvenc</path>");
    // Closed so that the same object can be opened again below and read the new content from the
    // start.
    paths.close();

    // A paths file that still names the old catalogue after the move is
    // brought up to date on its own.
    root.writeFile(Paths::unrooted(base) + QStringLiteral("/dbpaths.xml"),
                   "<path>alice_Dedup.hvenc</path><path>bob_Dedup.hvenc</path>");
    // The old catalogue file is gone by now, so correcting the paths file cannot depend on a move
    // taking place. The entry for bob changes as well, although alice is the user given.
    ASSERT_TRUE(w.initializeDatabaseAtPath(device, QStringLiteral("alice"), true));
    ASSERT_TRUE(paths.open(QIODevice::ReadOnly));
    EXPECT_EQ(paths.readAll(), "<path>alice.hvenc</path><path>bob.hvenc</path>");
    Timing::setClock(nullptr);
}

} // namespace

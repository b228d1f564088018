// The checksum stage on a real index and the utility stand-in: runs of at
// most 4,000 paths, the results in the rows, output lines with ":" in the
// path, runs that report errors, the cache copy's matching and the writer
// of checksum results.
#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/IndexLoadWindow.h"
#include "filestate/DataBaseController.h"
#include "logging/HVBackupProgressLogger.h"

#include "db/Database.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"
#include "TestRoot.h"
#include "FileStateTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>

#include <QThread>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <numeric>
#include <thread>

namespace {

#if defined(SVVORN_STANDIN)

// The checksum utility runs as the profile's user: a real one.
const QString kProfile = QStringLiteral("nobody");
constexpr uid_t kOwner = 65534;

QString seek(const char *kind, const QString &path)
{
    return QString::fromLatin1(QCryptographicHash::hash(QByteArray(kind) + ':' + path.toUtf8(), QCryptographicHash::Sha1).toHex().left(16));
}

QVariantList column(const QString &db, const QString &sql, const QVariantList &values = {})
{
    Database read(db);
    EXPECT_TRUE(read.openWithFlags(Database::kOpenReadOnly));
    QVariantList out;
    ResultSet rows = read.executeQuery(sql, values);
    while (rows.next())
        out << rows.objectForColumnIndex(0);
    return out;
}

class ChecksumStage : public ::testing::Test {
protected:
    PolledCallPace pace;
    void SetUp() override
    {
        const QString utility = root.file("/usr/lib/solvane/svvorn-dedup");
        QDir().mkpath(QFileInfo(utility).path());
        ASSERT_TRUE(QFile::copy(QStringLiteral(SVVORN_STANDIN), utility));
        QFile(utility).setPermissions(QFileDevice::ExeOwner | QFileDevice::ReadOwner | QFileDevice::ExeOther
                                      | QFileDevice::ReadOther);
        // The user's utility reaches the files and the store below the root.
        ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0755), 0);
        store = root.makeDir("/store");
        ASSERT_EQ(::chown(QFile::encodeName(store).constData(), kOwner, kOwner), 0);
        qputenv("SOLVANE_VORN_STORE", store.toLocal8Bit());
        files = root.makeDir("/data");
    }
    void TearDown() override { qunsetenv("SOLVANE_VORN_STORE"); }

    // An index of a type-2 account (or the given type) holding the given
    // files without checksums.
    std::shared_ptr<DataBaseController> index(const QString &user, const QStringList &paths,
                                              UserAccountType type = UserAccountType::Dedup)
    {
        UserDS::userDsObject()->setUserType(type, user, kProfile);
        auto db = std::make_shared<DataBaseController>(user, kProfile, type);
        EXPECT_TRUE(db->initializeMainDataBase(true));
        QList<EnumeratedFileRecord> records;
        for (const QString &p : paths)
            records << EnumeratedFileRecord{p, QStringLiteral("01-01-2020 00:00:00"), 1, false};
        EXPECT_TRUE(db->addFilestoDBWithFilePathDetails(records, kProfile, "Online"));
        return db;
    }
    QString write(const QString &name, const QByteArray &content)
    {
        const QString path = files + u'/' + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return path;
    }
    QList<int> runSizes() const
    {
        QList<int> sizes;
        QFile log(store + "/create-chk.jsonl");
        if (log.open(QIODevice::ReadOnly))
            for (const QByteArray &line : log.readAll().split('\n'))
                if (!line.isEmpty())
                    sizes << QJsonDocument::fromJson(line).toVariant().toMap().value("paths").toInt();
        return sizes;
    }

    // Two tests instrument the index with triggers of their own, which
    // the daemon refuses below a home; the refusal has its own tests.
    struct ForeignSchemasAllowed {
        ForeignSchemasAllowed() { Database::setRefusesForeignSchemas(false); }
        ~ForeignSchemasAllowed() { Database::setRefusesForeignSchemas(true); }
    };

    TestRoot root;
    // The profile's home exists, as it does for a real user.
    QString home = root.makeDir("/home/" + kProfile);
    QString store, files;
};

TEST_F(ChecksumStage, RowsWithoutChecksumGoThroughRunsOfAtMost4000PathsAndCarryTheResults)
{
    QStringList paths;
    for (int i = 0; i < 7998; ++i)
        paths << write(QStringLiteral("d%1/f%2.txt").arg(i % 20).arg(i), QByteArray::number(i));
    const QString colon = write("odd:name.txt", "colon");
    paths << colon;
    auto db = index("chk@example.com", paths);

    DedupFileEnumeration pass("chk@example.com", kProfile, "Online");
    pass.setDatabaseController(db);
    pass.setSender([](const QVariantMap &) {});
    pass.startCheckSumCalculation();

    QList<int> sizes = runSizes();
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (QList<int>{3999, 4000}));
    EXPECT_EQ(pass.checksumCreationStatus(), 2);
    EXPECT_EQ(pass.checksumFileCount(), 7999);
    EXPECT_EQ(db->getEmptyChecksumTotalFileCountForDedupUserForProfile(kProfile, "Online"), 0);

    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(colon).constData(), &st), 0);
    const QString row = QStringLiteral("SELECT %1 FROM hvfile WHERE NAME = ?");
    auto value = [&](const char *col, const QString &path) {
        return column(db->dbPath(), row.arg(QLatin1String(col)), {"'" + QFileInfo(path).fileName() + "'"}).value(0);
    };
    EXPECT_EQ(value("HASH_VALUE", colon).toString(), QString(QCryptographicHash::hash("colon", QCryptographicHash::Md5).toHex()));
    EXPECT_EQ(value("SEEK_ID", colon).toString(), seek("file", colon));
    EXPECT_EQ(value("FULLPATHSEEK_ID", colon).toString(), seek("full", colon));
    EXPECT_EQ(value("FILE_SIZE", colon).toLongLong(), 5);
    EXPECT_EQ(value("FILE_LMD", colon).toString(), DedupFileEnumeration::lmdText(st.st_mtim.tv_sec));
    EXPECT_EQ(value("CONSIDERED", colon).toInt(), 1);
    EXPECT_EQ(value("BACKUP_STATUS", colon).toInt(), 1);
    EXPECT_EQ(column(db->dbPath(), "SELECT SEEK_ID FROM hvfolder WHERE NAME = ?", {"'" + files + "/d3/'"}).value(0).toString(),
              seek("folder", files + "/d3"));
}

// The pass over continuous-protection changes takes the changed files as
// one set: more than 4,000 go in runs of 3,999 and the rest, and a name a
// list cannot carry joins no run.
TEST_F(ChecksumStage, ChangedFilesGoInRunsOf3999AndTheRestAndALineFeedNameInNone)
{
    QStringList paths;
    for (int i = 0; i < 5000; ++i)
        paths << write(QStringLiteral("c%1/f%2.txt").arg(i % 10).arg(i), QByteArray::number(i));
    paths << write("c1/two\nlines.txt", "line feed");
    auto db = index("cdp@example.com", paths);

    DedupFileEnumeration pass("cdp@example.com", kProfile, "Online");
    pass.setDatabaseController(db);
    pass.setSender([](const QVariantMap &) {});
    pass.setIsCalForCDP(true);
    pass.startCheckSumCalculation();

    EXPECT_EQ(runSizes(), (QList<int>{3999, 1001}));
    EXPECT_EQ(pass.checksumFileCount(), 5000);
    EXPECT_EQ(db->getEmptyChecksumTotalFileCountForDedupUserForProfile(kProfile, "Online"), 1);
}

// Every column of every row of a table, in row order.
QStringList dump(const QString &db, const QString &table)
{
    QStringList columns;
    for (const QVariant &c : column(db, QStringLiteral("SELECT name FROM pragma_table_info('%1')").arg(table)))
        columns << QStringLiteral("quote(%1)").arg(c.toString());
    QStringList rows;
    for (const QVariant &r : column(db, QStringLiteral("SELECT %1 FROM %2 ORDER BY rowid").arg(columns.join("||'|'||"), table)))
        rows << r.toString();
    return rows;
}

// The strictly sequential pass: one page, one run of the utility, its
// results written, and only then the next page.
void sequentialPass(DataBaseController &db, const QString &folder)
{
    quint64 row = 0;
    for (int n = 0;; ++n) {
        const auto page = db.fetchFilesFromDBForCheckSumCalculationWithOffSet(row, kProfile, "Online", false);
        ASSERT_TRUE(page.ok);
        if (page.paths.isEmpty())
            return;
        row = page.lastRowId;
        const QString list = folder + QStringLiteral("/list%1").arg(n), out = folder + QStringLiteral("/out%1").arg(n);
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(page.paths.join(u'\n').toUtf8());
        f.close();
        QProcess utility;
        utility.start(QStringLiteral(SVVORN_STANDIN), {"--create-chk", "--files-from=" + list, "--o=" + out, "--e=" + out + ".err"});
        ASSERT_TRUE(utility.waitForFinished(60000));
        QFile o(out);
        ASSERT_TRUE(o.open(QIODevice::ReadOnly));
        QVariantList records;
        for (const QString &line : QString::fromUtf8(o.readAll()).split(u'\n', Qt::SkipEmptyParts))
            records << *DedupFileEnumeration::checksumRecordFromLine(line);
        ASSERT_TRUE(db.updateChecksumConsideredAndBackupstatusInHvfile(records, kProfile, "Online"));
    }
}

TEST_F(ChecksumStage, OverlappedRunsGiveTheRowsOfASequentialPassAndWriteEachFolderSeekIdOnce)
{
    struct Case {
        int files;
        int runs;
    };
    const ForeignSchemasAllowed instrumented;
    for (const Case c : {Case{10, 1}, Case{4001, 2}, Case{16001, 5}}) {
        SCOPED_TRACE(c.files);
        QStringList paths;
        for (int i = 0; i < c.files; ++i)
            paths << write(QStringLiteral("r%1/d%2/f%3").arg(c.files).arg(i % 7).arg(i), QByteArray::number(i * 31));
        const QString overlappedUser = QStringLiteral("ovl%1@example.com").arg(c.files);
        auto overlapped = index(overlappedUser, paths);
        auto sequential = index(QStringLiteral("seq%1@example.com").arg(c.files), paths);
        {
            // Every write of a folder's seek id leaves a row here.
            Database w(overlapped->dbPath());
            ASSERT_TRUE(w.openWithOutKey());
            ASSERT_TRUE(w.executeUpdate("CREATE TABLE seek_writes (NAME TEXT)"));
            ASSERT_TRUE(w.executeUpdate("CREATE TRIGGER seek_written AFTER UPDATE OF SEEK_ID ON hvfolder "
                                        "BEGIN INSERT INTO seek_writes VALUES (NEW.NAME); END"));
        }
        QFile::remove(store + "/create-chk.jsonl");

        DedupFileEnumeration pass(overlappedUser, kProfile, "Online");
        pass.setDatabaseController(overlapped);
        pass.setSender([](const QVariantMap &) {});
        pass.startCheckSumCalculation();
        EXPECT_EQ(runSizes().size(), c.runs);
        EXPECT_EQ(pass.checksumFileCount(), c.files);
        EXPECT_EQ(pass.checksumCreationStatus(), 2);

        sequentialPass(*sequential, root.makeDir(QStringLiteral("/seq%1").arg(c.files)));
        EXPECT_EQ(dump(overlapped->dbPath(), "hvfile"), dump(sequential->dbPath(), "hvfile"));
        EXPECT_EQ(dump(overlapped->dbPath(), "hvfolder"), dump(sequential->dbPath(), "hvfolder"));
        EXPECT_EQ(overlapped->getEmptyChecksumTotalFileCountForDedupUserForProfile(kProfile, "Online"), 0);
        EXPECT_EQ(column(overlapped->dbPath(), "SELECT MAX(n) FROM (SELECT COUNT(*) AS n FROM seek_writes GROUP BY NAME)")
                      .value(0)
                      .toLongLong(),
                  1)
            << "the most writes of one folder's seek id";
        EXPECT_EQ(column(overlapped->dbPath(), "SELECT COUNT(DISTINCT NAME) FROM seek_writes").value(0).toLongLong(),
                  std::min(c.files, 7));
    }
}

TEST_F(ChecksumStage, AStopDuringAnOverlappedWriteLeavesEachRunWrittenWholeOrNotAtAll)
{
    const ForeignSchemasAllowed instrumented;
    constexpr int kRun = 4000;
    QStringList paths;
    for (int i = 0; i < 3 * kRun; ++i)
        paths << write(QStringLiteral("s/d%1/f%2").arg(i % 5).arg(i), QByteArray::number(i));
    auto db = index("chkstop@example.com", paths);
    {
        // Each written row takes a while, so that a write lasts long
        // enough to be stopped in its middle.
        Database w(db->dbPath());
        ASSERT_TRUE(w.openWithOutKey());
        ASSERT_TRUE(w.executeUpdate("CREATE TRIGGER slow_write AFTER UPDATE OF HASH_VALUE ON hvfile BEGIN SELECT COUNT(*) FROM "
                                    "(SELECT 1 FROM hvfile LIMIT 1000) AS a, (SELECT 1 FROM hvfile LIMIT 10) AS b; END"));
    }
    DedupFileEnumeration pass("chkstop@example.com", kProfile, "Online");
    pass.setDatabaseController(db);
    pass.setSender([](const QVariantMap &) {});
    // The second run's start is logged as the first run's results begin
    // to be read and written: the stop lands in that write.
    std::thread stopper([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (runSizes().size() < 2 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        pass.stopEnumeration();
    });
    pass.startCheckSumCalculation();
    stopper.join();

    EXPECT_NE(pass.checksumCreationStatus(), 2);
    const QVariantList done = column(db->dbPath(), "SELECT (rowid - 1) / ? FROM hvfile WHERE HASH_VALUE != '' AND CONSIDERED = 1 "
                                                   "ORDER BY rowid", {kRun});
    QMap<int, int> perRun;
    for (const QVariant &r : done)
        ++perRun[r.toInt()];
    for (auto it = perRun.begin(); it != perRun.end(); ++it)
        EXPECT_EQ(it.value(), kRun) << "run " << it.key() << " is half written";
    EXPECT_EQ(pass.checksumFileCount(), done.size());
    EXPECT_EQ(column(db->dbPath(), "SELECT COUNT(*) FROM hvfile WHERE HASH_VALUE != ''"), QVariantList{qlonglong(done.size())});
}

TEST_F(ChecksumStage, OutputLinesKeepThePathBeforeTheLastColonAndDropLeadingZeros)
{
    auto r = DedupFileEnumeration::checksumRecordFromLine("/a:b/c:d.txt:abc$1700000000$000000000012$F$D$P");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value("CHECKSUM_FILENAME").toString(), "/a:b/c:d.txt");
    EXPECT_EQ(r->value("CHECKSUM_FILESIZE").toString(), "12");
    EXPECT_EQ(r->value("CHECKSUM_FILELMD").toString(), DedupFileEnumeration::lmdText(1700000000));
    EXPECT_EQ(r->value("CHECKSUM_FOLDERSEEKID").toString(), "D");
    EXPECT_EQ(DedupFileEnumeration::checksumRecordFromLine("/z:abc$1$0000$F$D$P")->value("CHECKSUM_FILESIZE").toString(), "0");
    EXPECT_FALSE(DedupFileEnumeration::checksumRecordFromLine("/z:abc$1$2$F$D"));
    EXPECT_FALSE(DedupFileEnumeration::checksumRecordFromLine("no colon here"));
}

TEST_F(ChecksumStage, RowsMadeStraightFromARunsLinesAreTheRowsOfItsRecords)
{
    // Out of the list's order, a path holding ":", a file at the root, a
    // bad date, an extra field, malformed and empty lines, a listed path
    // the utility did not answer for.
    const QStringList lines{"/d/e/two:NA$1700000000$8$F4$D2$P4", "",
                            "/a:b/c:d.txt:abc$1700000000$000000000012$F$D$P",
                            "/z:abc$1$2$F$D",
                            "/top.txt:NA$1$0000$F2$R$P2",
                            "no colon here",
                            "/d/e/one:NA$x$7$F3$D2$P3$extra",
                            "/d/e/three:NA$1700003600$9$F5$D2$P5"};
    const QStringList run{"/d/e/two", "/a:b/c:d.txt", "/top.txt", "/missing", "/d/e/one", "/d/e/three"};
    const QList<quint64> ids{10, 11, 12, 13, 14, 15};
    for (const bool considered : {false, true}) {
        for (const bool cdp : {false, true}) {
            SCOPED_TRACE(std::to_string(considered) + std::to_string(cdp));
            // The line with a ":" and too few fields is told apart (it is
            // traced), the one without any is not.
            QStringList improper;
            const auto rows = DedupFileEnumeration::checksumRowsOfText(lines.join(u'\n'), considered, cdp, run, ids, nullptr, &improper);
            EXPECT_EQ(improper, QStringList{"/z:abc$1$2$F$D"});
            std::vector<DataBaseController::ChecksumRow> expected;
            for (const QString &line : lines) {
                auto record = DedupFileEnumeration::checksumRecordFromLine(line);
                if (!record)
                    continue;
                record->insert("CONSIDERED", considered ? 1 : 0);
                record->insert("CDP_CONSIDERED", cdp ? 1 : 0);
                expected.push_back(DataBaseController::checksumRowOf(*record));
                expected.back().rowId = ids.at(run.indexOf(record->value("CHECKSUM_FILENAME").toString()));
            }
            ASSERT_EQ(rows.size(), 5u);
            ASSERT_EQ(rows.size(), expected.size());
            for (size_t i = 0; i < rows.size(); ++i) {
                const auto &a = rows[i], &b = expected[i];
                SCOPED_TRACE(b.name.toStdString());
                EXPECT_EQ(a.name, b.name);
                EXPECT_EQ(a.folderName, b.folderName);
                for (const auto member : {&DataBaseController::ChecksumRow::hash, &DataBaseController::ChecksumRow::lmd,
                                          &DataBaseController::ChecksumRow::size, &DataBaseController::ChecksumRow::seekId,
                                          &DataBaseController::ChecksumRow::fullPathSeekId,
                                          &DataBaseController::ChecksumRow::folderSeekId,
                                          &DataBaseController::ChecksumRow::considered,
                                          &DataBaseController::ChecksumRow::backupStatus}) {
                    EXPECT_EQ((a.*member).typeId(), (b.*member).typeId());
                    EXPECT_EQ(a.*member, b.*member);
                }
                EXPECT_EQ(a.cdp, b.cdp);
                EXPECT_EQ(a.rowId, b.rowId);
            }
            // The files of one folder share its texts.
            EXPECT_EQ(rows[3].folderName.constData(), rows[4].folderName.constData());
        }
    }
    // Run and ids of different sizes give no FILEID.
    for (const auto &row : DedupFileEnumeration::checksumRowsOfText(lines.join(u'\n'), true, false, run, {10}))
        EXPECT_EQ(row.rowId, 0u);
}

TEST_F(ChecksumStage, TheDateTextsOfARunAreThoseOfTheReferenceForm)
{
    // One set of texts serves a run's lines in their order: repeated
    // seconds, the same hour, an hour apart, far apart, a bad number.
    LocalDateTexts dates;
    for (const char *when : {"1700000000", "1700000000", "1700000059", "1700003600", "0", "1616893200", "253402300800", "x"}) {
        const QString line = QStringLiteral("/f.txt:abc$%1$12$F$D$P").arg(QLatin1String(when));
        const auto withDates = DedupFileEnumeration::checksumRecordFromLine(line, &dates);
        const auto alone = DedupFileEnumeration::checksumRecordFromLine(line);
        ASSERT_TRUE(withDates && alone) << when;
        EXPECT_EQ(withDates->value("CHECKSUM_FILELMD").toString(), alone->value("CHECKSUM_FILELMD").toString()) << when;
    }
}

// A run of long paths writes more than a user file may hold: the run's
// output is read whole from root's run folder, and every file of it gets
// its checksum.
TEST_F(ChecksumStage, ARunsOutputLargerThanAUserFileIsReadWhole)
{
    const QString deep = QString(250, u'p') + u'/' + QString(250, u'q') + u'/' + QString(250, u'r') + u'/' + QString(250, u's');
    QStringList paths;
    for (int i = 0; i < 4000; ++i)
        paths << write(QStringLiteral("%1/f%2.txt").arg(deep).arg(i), QByteArray::number(i));
    auto db = index("chk-large@example.com", paths);
    DedupFileEnumeration pass("chk-large@example.com", kProfile, "Online");
    pass.setDatabaseController(db);
    pass.setSender([](const QVariantMap &) {});
    pass.startCheckSumCalculation();
    EXPECT_EQ(runSizes(), QList<int>{4000});
    EXPECT_EQ(db->getEmptyChecksumTotalFileCountForDedupUserForProfile(kProfile, "Online"), 0);
    EXPECT_EQ(column(db->dbPath(), "SELECT HASH_VALUE FROM hvfile WHERE NAME = ?", {"'f3999.txt'"}),
              QVariantList{QString::fromLatin1(QCryptographicHash::hash("3999", QCryptographicHash::Md5).toHex())});
}

TEST_F(ChecksumStage, TheErrorFileIsTracedAndTheRunsOutputStillUsed)
{
    // The utility's error file is no verdict on the run: a line of any
    // form beside a full output keeps every checksum; a run that breaks
    // off before any file leaves them all for the next pass.
    // A run that fails says so on its standard error, which the trace
    // names as the runner's error.
    struct Case {
        const char *fault;
        qint64 withoutChecksum;
        const char *runnerError;
    };
    const Case cases[] = {
        {R"([{"text": "a warning line", "match": "--create-chk"}])", 0, nullptr},
        {R"([{"text": "IOERROR: [x], :Reason: Input/output error", "match": "--create-chk"}])", 0, nullptr},
        {R"([{"text": "svvorn: connect: Network is unreachable", "fail": true, "match": "--create-chk"}])", 2,
         "ENUMERATION_> CheckSum Calculation Error From SVCommandExecutor = svvorn: connect: Network is unreachable"},
    };
    root.makeDir("/var/log/solvane");
    auto trace = [&] {
        HVBackupProgressLogger::progressLogger()->logDedupTrace(QString(), true);
        QFile f(root.file("/var/log/solvane/DedupTrace.log"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    int n = 0;
    for (const Case &c : cases) {
        const QString user = QStringLiteral("chkerr%1@example.com").arg(n++);
        const QStringList paths{write(QStringLiteral("e%1/one").arg(n), "1"), write(QStringLiteral("e%1/two").arg(n), "2")};
        auto db = index(user, paths);
        QFile faults(store + "/faults.json");
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(c.fault);
        faults.close();

        DedupFileEnumeration pass(user, kProfile, "Online");
        pass.setDatabaseController(db);
        pass.startCheckSumCalculation();
        EXPECT_FALSE(QFile::exists(store + "/faults.json")) << c.fault;
        EXPECT_EQ(db->getEmptyChecksumTotalFileCountForDedupUserForProfile(kProfile, "Online"), c.withoutChecksum) << c.fault;
        EXPECT_EQ(trace().contains("From SVCommandExecutor"), c.runnerError != nullptr) << c.fault;
        if (c.runnerError)
            EXPECT_TRUE(trace().contains(c.runnerError));
        QFile::remove(root.file("/var/log/solvane/DedupTrace.log"));

        // The next pass selects what is left.
        DedupFileEnumeration again(user, kProfile, "Online");
        again.setDatabaseController(db);
        again.startCheckSumCalculation();
        EXPECT_EQ(db->getEmptyChecksumTotalFileCountForDedupUserForProfile(kProfile, "Online"), 0) << c.fault;
    }
}

// Files the utility does not hash (empty ones, and with size limits those
// outside them) keep its answer as their checksum, and no later pass takes
// them again.
TEST_F(ChecksumStage, FilesTheUtilityDoesNotHashKeepItsAnswerAndAreNotTakenAgain)
{
    const QByteArray five = "12345";
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(five, QCryptographicHash::Md5).toHex());
    struct Case {
        const char *what;
        UserAccountType type;
        QString empty, small;
    };
    const Case cases[] = {
        {"no size limits", UserAccountType::Dedup, "000000000000000000000000000000NA", md5},
        {"the size limits of deduplication", UserAccountType::DedupBySettings, "NA", "NA"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString user = QStringLiteral("chkna%1@example.com").arg(n++);
        const QString empty = write(QStringLiteral("na%1/empty").arg(n), ""), small = write(QStringLiteral("na%1/small").arg(n), five);
        auto db = index(user, {empty, small}, c.type);
        for (int pass = 0; pass < 2; ++pass) {
            const qsizetype runsBefore = runSizes().size();
            DedupFileEnumeration e(user, kProfile, "Online");
            e.setDatabaseController(db);
            e.setSender([](const QVariantMap &) {});
            e.startCheckSumCalculation();
            EXPECT_EQ(e.checksumCreationStatus(), 2);
            EXPECT_EQ(runSizes().size() - runsBefore, pass == 0 ? 1 : 0) << "pass " << pass;
        }
        const QString sql = QStringLiteral("SELECT HASH_VALUE FROM hvfile WHERE NAME = ?");
        EXPECT_EQ(column(db->dbPath(), sql, {"'empty'"}).value(0).toString().toStdString(), c.empty.toStdString());
        EXPECT_EQ(column(db->dbPath(), sql, {"'small'"}).value(0).toString().toStdString(), c.small.toStdString());
        EXPECT_EQ(column(db->dbPath(), "SELECT FILE_SIZE FROM hvfile WHERE NAME = ?", {"'empty'"}).value(0).toLongLong(), 0);
    }
}

TEST_F(ChecksumStage, RunsGoTogetherAndAFailedOneFailsOnlyItsOwnFiles)
{
    // Three runs (4,000, 4,000 and 50 paths) with three runs allowed at once.
    root.writeFile("/etc/solvane/settings.plist", "");
    ASSERT_TRUE(PropertyList::writeFile(root.file("/etc/solvane/settings.plist"), QVariantMap{{"CheckSumRunCount", "3"}}));
    SettingsKeyTable::reset();
    ASSERT_EQ(DedupFileEnumeration::checksumRunCount(), 3);
    // Without the setting, a run a core: the utility's runs are each one
    // process reading and hashing.
    root.writeFile("/etc/solvane/settings.plist", "");
    ASSERT_TRUE(PropertyList::writeFile(root.file("/etc/solvane/settings.plist"), QVariantMap{{"CheckSumRunCount", "0"}}));
    SettingsKeyTable::reset();
    EXPECT_EQ(DedupFileEnumeration::checksumRunCount(), std::max(1, QThread::idealThreadCount()));
    ASSERT_TRUE(PropertyList::writeFile(root.file("/etc/solvane/settings.plist"), QVariantMap{{"CheckSumRunCount", "3"}}));
    SettingsKeyTable::reset();
    QStringList paths;
    for (int i = 0; i < 8050; ++i)
        paths << write(QStringLiteral("p/d%1/f%2").arg(i % 9).arg(i), QByteArray::number(i * 7));
    auto db = index("chkpar@example.com", paths);
    // The first run is held until the other two have started, and only
    // then fails: the later runs end, and are written, before it.
    QFile faults(store + "/faults.json");
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"([{"text": "IOERROR: [x], :Reason: Input/output error", "fail": true, "exit": 12,
                      "match": "input_0.txt", "after_runs": 2}])");
    faults.close();

    DedupFileEnumeration pass("chkpar@example.com", kProfile, "Online");
    pass.setDatabaseController(db);
    pass.setSender([](const QVariantMap &) {});
    pass.startCheckSumCalculation();
    SettingsKeyTable::reset();

    EXPECT_FALSE(QFile::exists(store + "/faults.json")) << "the held run's fault did not fire";
    EXPECT_EQ(pass.checksumFileCount(), 4050);
    const QVariantList missing = column(db->dbPath(), "SELECT rowid FROM hvfile WHERE HASH_VALUE = '' OR HASH_VALUE IS NULL "
                                                      "ORDER BY rowid");
    ASSERT_EQ(missing.size(), 4000);
    EXPECT_EQ(missing.first().toLongLong(), 1);
    EXPECT_EQ(missing.last().toLongLong(), 4000);
    // The written rows are those of a sequential pass over the same files.
    auto sequential = index("chkparseq@example.com", paths);
    sequentialPass(*sequential, root.makeDir("/parseq"));
    const QStringList written = dump(db->dbPath(), "hvfile").mid(4000);
    const QStringList expected = dump(sequential->dbPath(), "hvfile").mid(4000);
    EXPECT_EQ(written, expected);
}

TEST_F(ChecksumStage, TheCacheCopyMatchesUnchangedFilesOnly)
{
    const QString same = write("c/same.txt", "same");
    const QString touched = write("c/touched.txt", "touched");
    auto db = index("chkcache@example.com", {same, touched});
    DedupFileEnumeration pass("chkcache@example.com", kProfile, "Online");
    pass.setDatabaseController(db);
    pass.startCheckSumCalculation();
    db->copyMainDBToCacheDB();
    ASSERT_TRUE(db->isCacheDBExists());

    // The second file changes its modification time.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(touched).constData(), times, 0), 0);
    QVariantMap keys;
    for (const QString &p : {same, touched}) {
        struct stat st;
        ::stat(QFile::encodeName(p).constData(), &st);
        keys.insert(p, DataBaseController::cacheMatchKey(p, st.st_size, DedupFileEnumeration::lmdText(st.st_mtim.tv_sec)));
    }
    const auto result = db->searchIfFileWithSameLMDAndSizeExists(keys, kProfile, "Online");
    ASSERT_TRUE(result);
    const QVariantList matching = result->value("matchingRecords").toList();
    ASSERT_EQ(matching.size(), 1);
    EXPECT_EQ(matching.first().toMap().value("CHECKSUM_FILENAME").toString(), same);
    EXPECT_EQ(matching.first().toMap().value("CHECKSUM_VALUE").toString(),
              QString(QCryptographicHash::hash("same", QCryptographicHash::Md5).toHex()));
    EXPECT_EQ(result->value("notMatchingRecords").toStringList(), QStringList{touched});

    db->removeCacheDB();
    EXPECT_FALSE(db->searchIfFileWithSameLMDAndSizeExists(keys, kProfile, "Online"));
}

// The cache copy is the walk's only: a finished pass removes it and lets
// the next walk check against a copy again, and each run's count is told
// before the pass's end lines.
TEST_F(ChecksumStage, AFinishedPassRemovesTheCacheCopyAndClearsItsSkipFlag)
{
    root.makeDir("/var/log/solvane");
    auto db = index("chkend@example.com", {write("end/a.txt", "a"), write("end/b.txt", "b")});
    db->copyMainDBToCacheDB();
    ASSERT_TRUE(db->isCacheDBExists());
    UserDS::userDsObject()->setShouldSkipCacheDBCheck(true);

    DedupFileEnumeration pass("chkend@example.com", kProfile, "Online");
    pass.setDatabaseController(db);
    pass.startCheckSumCalculation();

    EXPECT_EQ(pass.checksumCreationStatus(), 2);
    EXPECT_FALSE(db->isCacheDBExists());
    EXPECT_FALSE(QFile::exists(db->dbPath_Prev()));
    EXPECT_FALSE(UserDS::userDsObject()->ShouldSkipCacheDBCheck());
    HVBackupProgressLogger::progressLogger()->logDedupTrace(QString(), true);
    QFile f(root.file("/var/log/solvane/DedupTrace.log"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray trace = f.readAll();
    const qsizetype updated = trace.indexOf("CHECKSUM UPDATED in hvfile for user: chkend@example.com profile : " + kProfile.toUtf8()
                                            + " count : 2 ");
    const qsizetype completed = trace.indexOf("Completed Enumeration and inserted all data to Database");
    ASSERT_GE(updated, 0);
    ASSERT_GE(completed, 0);
    EXPECT_LT(updated, completed);
    EXPECT_EQ(trace.count("CHECKSUM UPDATED"), 1);
}

TEST_F(ChecksumStage, TheWriterCreatesFolderChainsAndOnlyRootFilesNameTheRootSeekId)
{
    UserDS::userDsObject()->setUserType(UserAccountType::Dedup, "writer@example.com", kProfile);
    auto db = std::make_shared<DataBaseController>("writer@example.com", kProfile, UserAccountType::Dedup);
    ASSERT_TRUE(db->initializeMainDataBase(true));
    auto record = [](const QString &path, const char *folderSeek) {
        return QVariantMap{{"CHECKSUM_FILENAME", path}, {"CHECKSUM_VALUE", "c1"}, {"CHECKSUM_FILELMD", "01-02-2025 10:00:00"},
                           {"CHECKSUM_FILESIZE", "10"}, {"CHECKSUM_FILESEEKID", "fs"}, {"CHECKSUM_FOLDERSEEKID", folderSeek},
                           {"CHECKSUM_FULLPATHSEEKID", "ps"}, {"BACKUP_STATUS", 1}, {"IS_EXCLUDED", 0}, {"CONSIDERED", 1},
                           {"CDP_CONSIDERED", 0}, {"LINK_CONSIDERED", 0}};
    };
    ASSERT_TRUE(db->insertChecksumConsideredAndBackupstatusInHvfile({record("/deep/a/b/f.txt", "deepseek")}, kProfile, "Online",
                                                                    false, false));
    const QString main = db->dbPath();
    EXPECT_EQ(column(main, "SELECT NAME || '=' || IFNULL(SEEK_ID, '') FROM hvfolder ORDER BY DIRID"),
              (QVariantList{"'/'=", "'/deep/a/b/'=deepseek", "'/deep/a/'=", "'/deep/'="}))
        << "a deep file never names the root's seek id";
    ASSERT_TRUE(db->insertChecksumConsideredAndBackupstatusInHvfile({record("/top.txt", "rootseek")}, kProfile, "Online", false, false));
    EXPECT_EQ(column(main, "SELECT SEEK_ID FROM hvfolder WHERE NAME = ?", {"'/'"}), QVariantList{"rootseek"});

    // Seen again: the row is updated in place.
    QVariantMap again = record("/deep/a/b/f.txt", "deepseek");
    again.insert("CHECKSUM_VALUE", "c2");
    ASSERT_TRUE(db->insertChecksumConsideredAndBackupstatusInHvfile({again}, kProfile, "Online", false, false));
    EXPECT_EQ(column(main, "SELECT HASH_VALUE FROM hvfile WHERE NAME = ?", {"'f.txt'"}), QVariantList{"c2"});

    // Without a folder seek id the record's own folder is not created.
    ASSERT_TRUE(db->insertChecksumConsideredAndBackupstatusInHvfile({record("/new/x/g.txt", "")}, kProfile, "Online", false, false));
    EXPECT_TRUE(column(main, "SELECT NAME FROM hvfile WHERE NAME = ?", {"'g.txt'"}).isEmpty());
    ASSERT_TRUE(db->insertChecksumConsideredAndBackupstatusInHvfile({record("/new/x/g.txt", "")}, kProfile, "Online", true, false));
    EXPECT_EQ(column(main, "SELECT COUNT(*) FROM hvfile WHERE NAME = ?", {"'g.txt'"}), QVariantList{1}) << "the line-feed form creates it";

    // Pending again by folder, then the whole set.
    ASSERT_TRUE(db->updateStatusinDBForFilePaths({"/deep/a/b/f.txt", "/top.txt"}, kProfile, "Online", false));
    ASSERT_TRUE(db->updateBackupStatusInHvfileForFolderPaths({"/deep/a/b/"}, kProfile, "Online"));
    EXPECT_EQ(column(main, "SELECT NAME FROM hvfile WHERE BACKUP_STATUS = 0"), QVariantList{"'top.txt'"});
    ASSERT_TRUE(db->resetBackupStatusForAllFilesInHvfileForProfile(kProfile, "Online"));
    EXPECT_TRUE(column(main, "SELECT NAME FROM hvfile WHERE BACKUP_STATUS = 0").isEmpty());
}

// The writer finds a row by the FILEID its path was read from, but only
// while that row still is the file's: a FILEID of another file's row, of no
// row, or none at all, and a file the index does not hold, give the rows
// the writer by name gives.
TEST_F(ChecksumStage, RowsWrittenThroughStaleOrForeignFileIdsEndAsRowsWrittenByName)
{
    const QStringList paths{files + "/d/a.txt", files + "/d/b.txt", files + "/e/c.txt"};
    auto byId = index("byid@example.com", paths);
    auto byName = index("byname@example.com", paths);
    const QVariantList ids = column(byId->dbPath(), "SELECT FILEID FROM hvfile ORDER BY FILEID");
    ASSERT_EQ(ids.size(), 3);
    auto record = [](const QString &path, const QString &sum) {
        return QVariantMap{{"CHECKSUM_FILENAME", path}, {"CHECKSUM_VALUE", sum}, {"CHECKSUM_FILELMD", "01-02-2025 10:00:00"},
                           {"CHECKSUM_FILESIZE", "10"}, {"CHECKSUM_FILESEEKID", "fs" + sum}, {"CHECKSUM_FOLDERSEEKID", "ds"},
                           {"CHECKSUM_FULLPATHSEEKID", "ps" + sum}, {"BACKUP_STATUS", 1}, {"CONSIDERED", 1},
                           {"CDP_CONSIDERED", 1}, {"LINK_CONSIDERED", 0}};
    };
    const QVariantList records{record(paths[0], "ca"), record(paths[1], "cb"), record(paths[2], "cc"),
                               record(files + "/d/none.txt", "cn")};
    const quint64 kNoRow = 999999;
    const QList<quint64> given{ids[1].toULongLong(), 0, kNoRow, ids[0].toULongLong()};
    std::vector<DataBaseController::ChecksumRow> rows;
    for (qsizetype i = 0; i < records.size(); ++i) {
        rows.push_back(DataBaseController::checksumRowOf(records[i].toMap()));
        rows.back().rowId = given[i];
    }
    QSet<QString> folders;
    ASSERT_TRUE(byId->writeChecksumRows(rows, kProfile, "Online", &folders, nullptr));
    ASSERT_TRUE(byName->updateChecksumConsideredAndBackupstatusInHvfile(records, kProfile, "Online"));
    EXPECT_EQ(dump(byId->dbPath(), "hvfile"), dump(byName->dbPath(), "hvfile"));
    EXPECT_EQ(dump(byId->dbPath(), "hvfolder"), dump(byName->dbPath(), "hvfolder"));
    EXPECT_EQ(column(byId->dbPath(), "SELECT HASH_VALUE FROM hvfile ORDER BY FILEID"), (QVariantList{"ca", "cb", "cc"}));
    // The pages the pass reads hand each path's FILEID over with it.
    const auto page = byId->fetchFilesFromDBForCheckSumCalculationWithOffSet(0, kProfile, "Online", true);
    ASSERT_TRUE(page.ok);
    EXPECT_EQ(page.rowIds.size(), page.paths.size());
    for (qsizetype i = 0; i < page.paths.size(); ++i)
        EXPECT_EQ(QVariant(page.rowIds[i]), ids[paths.indexOf(page.paths[i])]) << page.paths[i].toStdString();
}

// The controller's own connection's answer to a PRAGMA.
qint64 pragmaOf(DataBaseController &db, const QString &pragma)
{
    qint64 value = -1;
    db.dbq()->inDatabase([&](Database &d) {
        ResultSet rows = d.executeQuery(QStringLiteral("PRAGMA %1").arg(pragma));
        if (rows.next())
            value = rows.longLongIntForColumnIndex(0);
    });
    return value;
}

TEST_F(ChecksumStage, ThePassCommitsItsResultsIntoTheIndexFileAndKeepsItsJournalAndSyncLevel)
{
    // Two runs (4,000 and 10 paths), one at a time; the second is held
    // until the test lets it go.
    root.writeFile("/etc/solvane/settings.plist", "");
    ASSERT_TRUE(PropertyList::writeFile(root.file("/etc/solvane/settings.plist"), QVariantMap{{"CheckSumRunCount", "1"}}));
    SettingsKeyTable::reset();
    QStringList paths;
    for (int i = 0; i < 4010; ++i)
        paths << write(QStringLiteral("w/d%1/f%2").arg(i % 7).arg(i), QByteArray::number(i));
    auto db = index("chkwal@example.com", paths);
    const qint64 syncBefore = pragmaOf(*db, "synchronous"), cacheBefore = pragmaOf(*db, "cache_size");
    QFile faults(store + "/faults.json");
    ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
    faults.write(R"([{"match": "input_1.txt", "after_runs": 50}])");
    faults.close();

    DedupFileEnumeration pass("chkwal@example.com", kProfile, "Online");
    pass.setDatabaseController(db);
    pass.setSender([](const QVariantMap &) {});
    std::thread running([&] { pass.startCheckSumCalculation(); });
    // The first run's rows are in while the second is held.
    for (int i = 0; i < 3000 && db->getEmptyChecksumTotalFileCountForDedupUserForProfile(kProfile, "Online") != 10; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(db->getEmptyChecksumTotalFileCountForDedupUserForProfile(kProfile, "Online"), 10);
    EXPECT_FALSE(QFileInfo::exists(db->dbPath() + "-wal")) << "the pass's commits are in the file itself";
    EXPECT_EQ(column(db->dbPath(), "PRAGMA journal_mode").value(0).toString(), "delete");
    {
        QFile log(store + "/create-chk.jsonl");
        ASSERT_TRUE(log.open(QIODevice::Append));
        log.write(QByteArray("{\"paths\": 0}\n").repeated(50));
    }
    running.join();
    SettingsKeyTable::reset();

    EXPECT_EQ(pass.checksumFileCount(), 4010);
    EXPECT_EQ(db->getEmptyChecksumTotalFileCountForDedupUserForProfile(kProfile, "Online"), 0);
    // The connection as it was.
    EXPECT_FALSE(QFileInfo::exists(db->dbPath() + "-wal"));
    EXPECT_EQ(column(db->dbPath(), "PRAGMA journal_mode").value(0).toString(), "delete");
    EXPECT_EQ(pragmaOf(*db, "synchronous"), syncBefore);
    EXPECT_EQ(pragmaOf(*db, "cache_size"), cacheBefore);
}

// A file that gets its row while the pass's last run still goes (a change
// merged meanwhile) has a later row than any the pass has read: the same
// pass takes it, one run at a time as with several.
TEST_F(ChecksumStage, ARowAddedWhileTheLastRunGoesIsTakenByTheSamePass)
{
    for (const char *runs : {"", "3"}) {
        SCOPED_TRACE(runs);
        root.writeFile("/etc/solvane/settings.plist", "");
        QVariantMap settings;
        if (*runs)
            settings.insert("CheckSumRunCount", runs);
        ASSERT_TRUE(PropertyList::writeFile(root.file("/etc/solvane/settings.plist"), settings));
        SettingsKeyTable::reset();
        QFile::remove(store + "/create-chk.jsonl");
        const QString user = QStringLiteral("chklate%1@example.com").arg(runs);
        const QString go = store + "/go" + runs;
        auto db = index(user, {write(QStringLiteral("l%1/a").arg(runs), "a"), write(QStringLiteral("l%1/b").arg(runs), "b")});
        QFile faults(store + "/faults.json");
        ASSERT_TRUE(faults.open(QIODevice::WriteOnly));
        faults.write(QStringLiteral(R"([{"hold_until": "%1", "match": "--create-chk"}])").arg(go).toUtf8());
        faults.close();

        DedupFileEnumeration pass(user, kProfile, "Online");
        pass.setDatabaseController(db);
        pass.setSender([](const QVariantMap &) {});
        std::thread running([&] { pass.startCheckSumCalculation(); });
        for (int i = 0; i < 6000 && !QFileInfo::exists(go + ".waiting"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_TRUE(QFileInfo::exists(go + ".waiting")) << "the run was not held";
        const QString late = write(QStringLiteral("l%1/late").arg(runs), "late");
        ASSERT_TRUE(db->addFilestoDBWithFilePathDetails({EnumeratedFileRecord{late, "01-01-2020 00:00:00", 4, false}}, kProfile,
                                                        "Online"));
        QFile(go).open(QIODevice::WriteOnly);
        running.join();
        SettingsKeyTable::reset();

        EXPECT_EQ(runSizes(), (QList<int>{2, 1}));
        EXPECT_EQ(pass.checksumCreationStatus(), 2);
        EXPECT_EQ(pass.checksumFileCount(), 3);
        EXPECT_EQ(db->getEmptyChecksumTotalFileCountForDedupUserForProfile(kProfile, "Online"), 0);
    }
}

TEST_F(ChecksumStage, AWalkAndAPassShareTheIndexsLoadWindowAndTheIndexKeepsItsJournalThroughIt)
{
    auto db = index("chkshare@example.com", {write("s/one", "1")});
    const qint64 syncBefore = pragmaOf(*db, "synchronous");
    ASSERT_GE(syncBefore, 2) << "the index's own level is a full sync";
    int walk = 0, pass = 0;
    IndexLoadWindow::enter(db, &walk);
    IndexLoadWindow::enter(db, &pass);
    // Entering again is nothing; leaving without a share while another
    // holds the window is nothing.
    IndexLoadWindow::enter(db, &walk);
    int stranger = 0;
    IndexLoadWindow::leave(db, &stranger);
    IndexLoadWindow::leave(db, &walk);
    EXPECT_TRUE(IndexLoadWindow::isOpen(db)) << "the walk's end left the pass's window open";
    EXPECT_EQ(pragmaOf(*db, "synchronous"), syncBefore);
    EXPECT_EQ(column(db->dbPath(), "PRAGMA journal_mode").value(0).toString(), "delete");
    IndexLoadWindow::leave(db, &pass);
    EXPECT_FALSE(IndexLoadWindow::isOpen(db));
    EXPECT_EQ(pragmaOf(*db, "synchronous"), syncBefore);
    EXPECT_FALSE(QFileInfo::exists(db->dbPath() + "-wal"));
}

// A deduplicating account's walk of a large set: its files get their
// checksum runs batch by batch while the walk still goes, not in one pass
// after its last folder, and no file is hashed twice.
TEST_F(ChecksumStage, AWalksChecksumRunsStartWhileItStillWalksAndHashEveryFileOnce)
{
    const QString user = QStringLiteral("walkchk@example.com");
    constexpr int kFiles = 8001;
    // A set's entries lie in the profile's home.
    files = root.makeDir("/home/" + kProfile + "/data");
    for (int i = 0; i < kFiles; ++i)
        write(QStringLiteral("d%1/f%2.txt").arg(i % 40, 2, 10, QChar(u'0')).arg(i), QByteArray::number(i));
    const QString accounts = home + "/.local/share/Solvane/Accounts/" + user;
    QDir().mkpath(accounts);
    ASSERT_TRUE(PropertyList::writeFile(accounts + "/DedupBackupsetOrder.plist", QVariantMap{{"0", files}}));
    UserDS::userDsObject()->setUserType(UserAccountType::Dedup, user, kProfile);
    auto db = std::make_shared<DataBaseController>(user, kProfile, UserAccountType::Dedup);
    ASSERT_TRUE(db->initializeMainDataBase(true));

    auto e = std::make_shared<DedupFileEnumeration>(user, kProfile, "Online");
    e->setDatabaseController(db);
    e->setSender([](const QVariantMap &) {});
    // Once a batch is handed on, the walk holds until a checksum run
    // has started (or a generous while has gone by without one).
    bool runDuringWalk = false, held = false;
    e->walker().setSleeper([&](double) {
        if (held || e->fileCountUpdationForDedup() <= DedupFileEnumeration::kBatchSize)
            return;
        held = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(runDuringWalk = !runSizes().isEmpty()) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    root.makeDir("/var/log/solvane");
    // The walk's end lines, from the trace's size at the mark on.
    auto endLines = [&](qint64 mark) {
        HVBackupProgressLogger::progressLogger()->logDedupTrace(QString(), true);
        QFile f(root.file("/var/log/solvane/DedupTrace.log"));
        QStringList lines;
        if (f.open(QIODevice::ReadOnly) && f.seek(mark))
            for (const QByteArray &line : f.readAll().split('\n'))
                if (line.contains("Remaining fileCount") || line.contains("DID_END_FILE"))
                    lines << QString::fromUtf8(line.mid(line.indexOf("profile ->"))).trimmed();
        return lines.join(u'|').toStdString();
    };
    auto traceSize = [&] { return QFileInfo(root.file("/var/log/solvane/DedupTrace.log")).size(); };
    e->startEnumeration();

    EXPECT_TRUE(held) << "the walk never passed its first batch";
    EXPECT_TRUE(runDuringWalk) << "no checksum run started before the walk ended";
    const QList<int> sizes = runSizes();
    EXPECT_EQ(std::accumulate(sizes.begin(), sizes.end(), 0), kFiles) << "runs of " << sizes.size();
    EXPECT_EQ(db->getEmptyChecksumTotalFileCountForDedupUserForProfile(kProfile, "Online"), 0);
    EXPECT_EQ(e->checksumCreationStatus(), 2);
    // Without a cache copy each batch is a list of its own (4000, 4000
    // and 1 files), however far the pass beside the walk has got; no
    // misses wait for the walk's end.
    const QString who = QStringLiteral("profile -> [%1], user").arg(kProfile);
    const QString count = who + " -> [" + user + "], operation -> [Online Enumeration], enumerationFileCount -> [3]";
    EXPECT_EQ(endLines(0), count.toStdString());

    // The next walk has the index as its cache copy, and every file has
    // changed since: its misses make a list at each full 4000, and the
    // one miss left over goes to a list of its own at the end.
    e.reset();
    db.reset();
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    QDirIterator it(files, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(it.next()).constData(), times, 0), 0);
    db = std::make_shared<DataBaseController>(user, kProfile, UserAccountType::Dedup);
    ASSERT_TRUE(db->initializeMainDataBase(true));
    ASSERT_TRUE(db->isCacheDBExists());
    e = std::make_shared<DedupFileEnumeration>(user, kProfile, "Online");
    e->setDatabaseController(db);
    e->setSender([](const QVariantMap &) {});
    const qint64 mark = traceSize();
    e->startEnumeration();
    EXPECT_EQ(endLines(mark), (who + "->[" + user + "] Remaining fileCount->[1]|" + count).toStdString());
    EXPECT_EQ(db->getEmptyChecksumTotalFileCountForDedupUserForProfile(kProfile, "Online"), 0);
}

#endif

} // namespace

namespace {

QVariantMap uploadRow(const QString &path, const QString &checksum, int status)
{
    return QVariantMap{{"CHECKSUM_FILENAME", path}, {"CHECKSUM_VALUE", checksum}, {"CHECKSUM_FILELMD", "01-02-2025 10:00:00"},
                       {"CHECKSUM_FILESIZE", "3"}, {"CHECKSUM_FILESEEKID", "fs"}, {"CHECKSUM_FOLDERSEEKID", "ds"},
                       {"CHECKSUM_FULLPATHSEEKID", "ps"}, {"BACKUP_STATUS", status}, {"IS_EXCLUDED", 0}, {"CONSIDERED", 1},
                       {"CDP_CONSIDERED", 0}, {"LINK_CONSIDERED", 0}};
}

TEST(UploadBatches, APageSplitsIntoUniqueDuplicateUnlinkableAndInSyncRecords)
{
    PolledCallPace pace;
    using Op = CoreOperationType;
    using Start = CoreOperationStartType;
    TestRoot root;
    root.makeDir("/home/upprofile");
    UserDS::userDsObject()->setUserType(UserAccountType::DedupBySettings, "upload@example.com", "upprofile");
    auto db = std::make_shared<DataBaseController>("upload@example.com", "upprofile", UserAccountType::DedupBySettings);
    ASSERT_TRUE(db->initializeMainDataBase(true));
    ASSERT_TRUE(db->insertChecksumConsideredAndBackupstatusInHvfile(
        {uploadRow("/u/a", "same", 1), uploadRow("/u/b", "same", 1), uploadRow("/u/c", "same", -1), uploadRow("/u/x:y", "k", 1),
         uploadRow("/u/na", "NA", 1), uploadRow("/u/s", "s", 0), uploadRow("/u/later", "", 1)},
        "upprofile", "Online", false, false));

    const auto page = db->fetchRecordsFromMasterDB(0, "upprofile", "Online", Op::OnlineBackup, Start::InteractiveStartType, false);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->value("TOTAL_FILE_COUNT").toULongLong(), 6u) << "the row without a checksum is passed over";
    EXPECT_EQ(page->value("TOTAL_FILE_SIZE").toULongLong(), 18u);
    const QVariantMap unique = page->value("uniqueRecords").toMap();
    EXPECT_EQ(unique.keys(), QStringList{"same"});
    EXPECT_EQ(unique.value("same").toMap().value("FILE_PATH").toString(), "/u/a");
    QStringList duplicates;
    for (const QVariant &r : page->value("duplicaterecords").toMap().value("same").toList())
        duplicates << r.toMap().value("FILE_PATH").toString();
    EXPECT_EQ(duplicates, (QStringList{"/u/b", "/u/c"}));
    QStringList unlinkable;
    for (const QVariant &r : page->value("recordsWithNAChecksum").toList())
        unlinkable << r.toMap().value("FILE_PATH").toString();
    EXPECT_EQ(unlinkable, (QStringList{"/u/x:y", "/u/na"}));
    EXPECT_EQ(page->value("SYNC_TOTAL_FILE_COUNT").toList().size(), 1);

    // Pending only: the in-sync row is not read; past the end, only the counters.
    EXPECT_FALSE(db->fetchRecordsFromMasterDB(0, "upprofile", "Online", Op::OnlineBackup, Start::InteractiveStartType, true)
                     ->contains("SYNC_TOTAL_FILE_COUNT"));
    const quint64 last = page->value("ROW_ID").toULongLong();
    EXPECT_EQ(*db->fetchRecordsFromMasterDB(last, "upprofile", "Online", Op::OnlineBackup, Start::InteractiveStartType, false),
              (QVariantMap{{"TOTAL_FILE_COUNT", 0u}, {"ROW_ID", last}}));
    const auto pending = db->fetchPendingRecordsFromMasterDB(0, "upprofile", "Online", Op::OnlineBackup, Start::InteractiveStartType);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->value("duplicaterecords").toMap().value("same").toList().size(), 2) << "status -1 is not pending";
    EXPECT_TRUE(db->insertBackupHashValuesIntoCheckSumTable({"same", "unknown"}));

    // A read that fails is an error, never an empty page.
    ASSERT_TRUE(db->dbq()->inDatabase([](Database &d) { d.executeUpdate("ALTER TABLE hvfolder RENAME TO hvfolder_gone"); }));
    EXPECT_FALSE(db->fetchRecordsFromMasterDB(0, "upprofile", "Online", Op::OnlineBackup, Start::InteractiveStartType, false));
    EXPECT_FALSE(db->fetchConsideredFilesFromDBwithOffSet(0, "upprofile", "Online", false));
}

} // namespace

namespace {

TEST(ChecksumSelection, PagesByRowIdMarksAndTheSelectionRules)
{
    PolledCallPace pace;
    TestRoot root;
    root.makeDir("/home/selprofile");
    UserDS::userDsObject()->setUserType(UserAccountType::Dedup, "select@example.com", "selprofile");
    auto db = std::make_shared<DataBaseController>("select@example.com", "selprofile", UserAccountType::Dedup);
    ASSERT_TRUE(db->initializeMainDataBase(true));
    QList<EnumeratedFileRecord> records;
    for (int i = 0; i < 9000; ++i)
        records << EnumeratedFileRecord{QStringLiteral("/p/f%1").arg(i), "01-02-2025 10:00:00", 1, false};
    ASSERT_TRUE(db->addFilestoDBWithFilePathDetails(records, "selprofile", "Online"));

    QList<int> sizes;
    quint64 row = 0;
    for (;;) {
        const auto page = db->fetchFilesFromDBForCheckSumCalculationWithOffSet(row, "selprofile", "Online", false);
        ASSERT_TRUE(page.ok);
        if (page.paths.isEmpty())
            break;
        EXPECT_GT(page.lastRowId, row);
        row = page.lastRowId;
        sizes << int(page.paths.size());
    }
    EXPECT_EQ(sizes, (QList<int>{4000, 4000, 1000}));

    // Checksums "NA" and the zero-byte marker are known; in-step files are
    // left out of a pending-only page.
    QVariantList results;
    const char *sums[] = {"NA", "000000000000000000000000000000NA", "x", "x", "y", "y", "y"};
    for (int i = 0; i < 7; ++i)
        results << QVariantMap{{"CHECKSUM_FILENAME", QStringLiteral("/p/f%1").arg(i)}, {"CHECKSUM_VALUE", sums[i]},
                               {"CHECKSUM_FILELMD", "01-02-2025 10:00:00"}, {"CHECKSUM_FILESIZE", "1"}, {"CHECKSUM_FILESEEKID", "s"},
                               {"CHECKSUM_FULLPATHSEEKID", "p"}, {"CHECKSUM_FOLDERSEEKID", "d"}, {"BACKUP_STATUS", 1}};
    ASSERT_TRUE(db->updateHvfile(results, "selprofile", "Online"));
    ASSERT_TRUE(db->updateStatusinDBForFilePaths({"/p/f7"}, "selprofile", "Online", false));
    auto count = [&](bool pendingOnly) {
        int n = 0;
        quint64 r = 0;
        for (auto page = db->fetchFilesFromDBForCheckSumCalculationWithOffSet(r, "selprofile", "Online", pendingOnly);
             !page.paths.isEmpty(); page = db->fetchFilesFromDBForCheckSumCalculationWithOffSet(r, "selprofile", "Online", pendingOnly)) {
            n += page.paths.size();
            r = page.lastRowId;
        }
        return n;
    };
    EXPECT_EQ(count(false), 8993);
    EXPECT_EQ(count(true), 8992);

    // Two checksums shared by five files: one file each, the next call the next ones.
    const QVariantMap first = db->fetchSingleFileWithChecksumsInfo({"x", "y"}, "selprofile", "Online");
    EXPECT_EQ(first.value("x").toMap().value("FILE_PATH").toString(), "/p/f2");
    EXPECT_EQ(first.value("y").toMap().value("FILE_PATH").toString(), "/p/f4");
    const QVariantMap second = db->fetchSingleFileWithChecksumsInfo({"x", "y"}, "selprofile", "Online");
    EXPECT_EQ(second.value("x").toMap().value("FILE_PATH").toString(), "/p/f3");
    EXPECT_EQ(second.value("y").toMap().value("FILE_PATH").toString(), "/p/f5");
    EXPECT_EQ(db->fetchAllFilesForMultipleChecksums({"y"}, "selprofile", "Online").size(), 1);

    // CONSIDERED from the status: in-step files 1, pending 0, failed ones kept.
    ASSERT_TRUE(db->dbq()->inDatabase([](Database &d) {
        d.executeUpdate("UPDATE hvfile SET BACKUP_STATUS = -1, CONSIDERED = 1 WHERE NAME = '''f8'''");
        d.executeUpdate("UPDATE hvfile SET EXCLUDED = 1, CONSIDERED = 1 WHERE NAME = '''f9'''");
    }));
    ASSERT_TRUE(db->updateConsideredInHvfileBasedOnBackupStatusForProfile("selprofile", "Online"));
    EXPECT_EQ(db->getTotalFileCountNotConsideredForProfile("selprofile", "Online"), 8997)
        << "the pending files; the in-step, the failed and the excluded one are not among them";

    // A file directly under "/" is found through the root row.
    ASSERT_TRUE(db->addFilestoDBWithFilePathDetails({EnumeratedFileRecord{"/root.txt", "", 1, false}}, "selprofile", "Online"));
    EXPECT_EQ(db->getTotalFileCountNotConsideredForProfile("selprofile", "Online"), 8998);
    ASSERT_TRUE(db->setConsideredForFilePaths({"/root.txt"}, "selprofile", "Online"));
    EXPECT_EQ(db->getTotalFileCountNotConsideredForProfile("selprofile", "Online"), 8997);
}

// A failed upload hands its content out again: the set's checksum row of
// the content the index holds for the path goes back to CONSIDERED 0; other
// contents, the same content in another set and an unknown path stay.
TEST(ChecksumSelection, AFailedPathHandsItsContentOutAgain)
{
    PolledCallPace pace;
    TestRoot root;
    root.makeDir("/home/failprofile");
    UserDS::userDsObject()->setUserType(UserAccountType::DedupBySettings, "fail@example.com", "failprofile");
    auto db = std::make_shared<DataBaseController>("fail@example.com", "failprofile", UserAccountType::DedupBySettings);
    ASSERT_TRUE(db->initializeMainDataBase(true));
    QVariantList rows;
    for (const auto &[path, sum] : {std::pair{"/d/a.txt", "ca"}, {"/d/b.txt", "cb"}, {"/top.txt", "ct"}})
        rows << uploadRow(path, sum, 1);
    ASSERT_TRUE(db->insertChecksumConsideredAndBackupstatusInHvfile(rows, "failprofile", "Online", true, false));
    ASSERT_TRUE(db->insertChecksumInhvchecksumForProfileName("failprofile", "Online"));
    const QString set = DataBaseController::getBackupsetStringWithBackupType("Online", "failprofile");
    ASSERT_TRUE(db->dbq()->inDatabase([](Database &d) {
        d.executeUpdate("INSERT INTO hvchecksum_set (HASH_VALUE, BKSET_NAME, CONSIDERED) VALUES ('ca', 'another set', 1)");
    }));
    // Handed out: every checksum of the set marked.
    EXPECT_EQ(db->fetchCheckSumWithOffSet(0, "failprofile", "Online").size(), 3);
    const QString main = db->dbPath();
    auto considered = [&](const char *sum, const QString &inSet) {
        return column(main, "SELECT CONSIDERED FROM hvchecksum_set WHERE HASH_VALUE = ? AND BKSET_NAME = ?", {sum, inSet});
    };
    ASSERT_EQ(considered("ca", set), QVariantList{1});

    db->setConsideredInHvchecksumAsValue(0, {"/d/a.txt", "/top.txt", "/d/none.txt", "/d/a.txt'; --"}, "failprofile",
                                         "Online");
    db->waitForQueuedWork();
    EXPECT_EQ(considered("ca", set), QVariantList{0});
    EXPECT_EQ(considered("ct", set), QVariantList{0}) << "a file under the root is found through the root row";
    EXPECT_EQ(considered("cb", set), QVariantList{1});
    EXPECT_EQ(considered("ca", "another set"), QVariantList{1});
    // The next hand-out gives exactly those contents again.
    QStringList again = db->fetchCheckSumWithOffSet(0, "failprofile", "Online");
    again.sort();
    EXPECT_EQ(again, (QStringList{"ca", "ct"}));
}

} // namespace

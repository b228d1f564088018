// A writer of the file-state index killed with SIGKILL in the middle of a
// bulk load: the test program runs itself as the writer (the real
// DataBaseController filling the index in enumeration-sized batches, in WAL
// mode as a walk does), kills it at a different moment each round and checks
// the file as the next run finds it once it has opened the index: it opens,
// passes PRAGMA integrity_check, is back in its journal mode with no "-wal"
// beside it, keeps its page size, and holds whole batches only (a batch is
// one transaction), never fewer rows than before.
#include "db/Database.h"
#include "db/DatabaseQueue.h"
#include "filestate/DataBaseController.h"
#include "filestate/FileStateSchema.h"
#include "foundation/UserDS.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/prctl.h>

namespace {

const char *const kWriterRound = "SOLVANE_INDEX_KILL_WRITER_ROUND";
const QString kUser = QStringLiteral("killed@example.com");
const QString kProfile = QStringLiteral("killprofile");
constexpr int kBatch = 4000;
constexpr int kFilesPerFolder = 40;

bool waitFor(const std::function<bool()> &condition, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QThread::msleep(10);
    }
    return true;
}

// The writer: batches of new rows until it is killed, the count of
// committed batches in a file beside the index after each one.
[[noreturn]] void runWriter(int round)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto db = std::make_shared<DataBaseController>(kUser, kProfile, UserAccountType::DedupBySettings);
    if (!db->initializeMainDataBase(true))
        ::_exit(2);
    // As a walk does: into the empty index of the first round without its
    // name indexes.
    db->beginBulkLoad();
    const QString tree = qEnvironmentVariable("SOLVANE_ROOT") + "/home/" + kProfile + "/tree";
    for (int batch = 0; batch < 1000; ++batch) {
        QList<EnumeratedFileRecord> records;
        for (int i = 0; i < kBatch; ++i) {
            const int n = batch * kBatch + i;
            records.append(EnumeratedFileRecord{
                QStringLiteral("%1/r%2/d%3/file %4.txt").arg(tree).arg(round).arg(n / kFilesPerFolder).arg(n),
                QStringLiteral("12-28-2026 10:%1:%2").arg(n / 60 % 60, 2, 10, QChar(u'0')).arg(n % 60, 2, 10, QChar(u'0')),
                n % 7919, false});
        }
        if (!db->addFilestoDBWithFilePathDetails(records, kProfile, QStringLiteral("Online")))
            ::_exit(3);
        // Replaced whole, so that a kill between two writes never leaves it
        // empty or short.
        QSaveFile done(qEnvironmentVariable("SOLVANE_ROOT") + "/batches");
        if (!done.open(QIODevice::WriteOnly) || done.write(QByteArray::number(batch + 1)) <= 0 || !done.commit())
            ::_exit(4);
    }
    ::_exit(0);
}

int committedBatches(const QString &root)
{
    QFile f(root + "/batches");
    return f.open(QIODevice::ReadOnly) ? f.readAll().toInt() : 0;
}

struct IndexState {
    QString integrity, journal;
    qint64 pageSize = 0, files = -1;
    QStringList indexes;
};

IndexState readIndex(const QString &path)
{
    IndexState state;
    auto queue = DatabaseQueue::databaseQueueWithPath(path, mode_t(0600));
    if (!queue)
        return state;
    queue->inDatabase([&](Database &d) {
        auto one = [&](const QString &sql) {
            ResultSet r = d.executeQuery(sql);
            return r.next() ? r.stringForColumnIndex(0) : QString();
        };
        state.integrity = one(QStringLiteral("PRAGMA integrity_check"));
        state.journal = one(QStringLiteral("PRAGMA journal_mode"));
        state.pageSize = one(QStringLiteral("PRAGMA page_size")).toLongLong();
        state.files = one(QStringLiteral("SELECT COUNT(*) FROM hvfile")).toLongLong();
        ResultSet names = d.executeQuery(
            QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' AND name LIKE 'hv%indx' ORDER BY name"));
        while (names.next())
            state.indexes << names.stringForColumnIndex(0);
    });
    return state;
}

TEST(IndexWriterKilled, AnIndexKilledMidLoadOpensWholeWithWholeBatchesOnly)
{
    if (qEnvironmentVariableIsSet(kWriterRound))
        runWriter(qEnvironmentVariableIntValue(kWriterRound));
    TestRoot root;
    UserDS::userDsObject()->setUserType(UserAccountType::DedupBySettings, kUser, kProfile);
    QDir().mkpath(root.path() + "/home/" + kProfile + "/tree");
    QString path;
    {
        DataBaseController db(kUser, kProfile, UserAccountType::DedupBySettings);
        ASSERT_TRUE(db.initializeMainDataBase(true)) << db.openError().toStdString();
        path = db.dbPath();
    }
    const IndexState fresh = readIndex(path);
    ASSERT_EQ(fresh.integrity.toStdString(), "ok");

    qint64 before = 0;
    // Kill moments: right at the first commit, and a little later each
    // round, so the kill meets a transaction at different stages.
    for (int round = 0; round < 5; ++round) {
        QFile::remove(root.path() + "/batches");
        QProcess writer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QLatin1String(kWriterRound), QString::number(round));
        writer.setProcessEnvironment(environment);
        writer.setProcessChannelMode(QProcess::ForwardedChannels);
        writer.start(QStringLiteral("/proc/self/exe"),
                     {QStringLiteral("--gtest_filter=IndexWriterKilled.AnIndexKilledMidLoadOpensWholeWithWholeBatchesOnly")});
        ASSERT_TRUE(writer.waitForStarted(30000));
        const bool started = waitFor([&] { return committedBatches(root.path()) >= 1 + round % 2
                                                  || writer.state() == QProcess::NotRunning; },
                                     120000);
        ASSERT_TRUE(started && writer.state() == QProcess::Running)
            << "the writer committed no batch, exit code " << writer.exitCode();
        // Inside the next batch: 0 to 40 ms after a commit.
        QThread::msleep(round * 10);
        ASSERT_EQ(::kill(pid_t(writer.processId()), SIGKILL), 0);
        ASSERT_TRUE(writer.waitForFinished(30000));
        const int committed = committedBatches(root.path());
        // The load kept the rollback journal: no write-ahead log is left.
        EXPECT_FALSE(QFile::exists(path + "-wal")) << "round " << round;
        {
            DataBaseController next(kUser, kProfile, UserAccountType::DedupBySettings);
            ASSERT_TRUE(next.initializeMainDataBase(true)) << next.openError().toStdString();
        }
        EXPECT_FALSE(QFile::exists(path + "-wal")) << "round " << round;

        const IndexState after = readIndex(path);
        EXPECT_EQ(after.integrity.toStdString(), "ok") << "round " << round;
        EXPECT_EQ(after.journal.toStdString(), fresh.journal.toStdString()) << "round " << round;
        EXPECT_EQ(after.pageSize, fresh.pageSize) << "round " << round;
        EXPECT_EQ(after.files % kBatch, 0) << "a batch was written in part, round " << round;
        // The batches it told of are there; at most one more committed
        // before the kill could tell of it.
        EXPECT_GE(after.files, before + qint64(committed) * kBatch) << "round " << round;
        EXPECT_LE(after.files, before + qint64(committed + 1) * kBatch) << "round " << round;
        before = after.files;
    }

    // The next run opens the same index and goes on with it (a damaged file
    // would have been set aside and a new one begun).
    // The name indexes the first round's load left off are made again.
    DataBaseController db(kUser, kProfile, UserAccountType::DedupBySettings);
    ASSERT_TRUE(db.initializeMainDataBase(true)) << db.openError().toStdString();
    const IndexState reopened = readIndex(path);
    EXPECT_EQ(reopened.files, before);
    EXPECT_EQ(reopened.indexes.join(u' ').toStdString(), "hvfile_indx hvfolder_indx");
}

qint64 rowsIn(const QString &path)
{
    return readIndex(path).files;
}

// A file as a killed walk leaves it (rows in the "-wal" only) is folded back
// before the opening copies it to the cache copy and, with no cleanup
// database yet, renames it to that: both hold the rows, in the rollback
// journal, and no "-wal" is left for the new index to take as its own.
TEST(IndexBulkLoad, AnIndexLeftInWalModeIsFoldedBackBeforeItIsCopiedOrMoved)
{
    TestRoot root;
    UserDS::userDsObject()->setUserType(UserAccountType::DedupBySettings, kUser, kProfile);
    QDir().mkpath(root.path() + "/home/" + kProfile + "/tree");
    QString main, cleanup, previous;
    {
        DataBaseController db(kUser, kProfile, UserAccountType::DedupBySettings);
        ASSERT_TRUE(db.initializeMainDataBase(true)) << db.openError().toStdString();
        main = db.dbPath();
        cleanup = db.cleanupDBPath();
        previous = db.dbPath_Prev();
    }
    {
        Database writer(main);
        ASSERT_TRUE(writer.openWithOutKey());
        ASSERT_TRUE(writer.setWal());
        ASSERT_TRUE(writer.executeStatements(QStringLiteral("PRAGMA wal_autocheckpoint = 0;")));
        for (int n = 0; n < 300; ++n)
            ASSERT_TRUE(writer.executeUpdate(QStringLiteral("INSERT INTO hvfile (DIRID, NAME, FILE_SIZE) VALUES (1, ?, ?)"),
                                             {QStringLiteral("'f%1'").arg(n), n}));
        // The files as a kill at this moment leaves them.
        for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
            QFile::remove(root.path() + "/left" + suffix);
            ASSERT_TRUE(QFile::copy(main + suffix, root.path() + "/left" + suffix));
        }
    }
    for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
        QFile::remove(main + suffix);
        ASSERT_TRUE(QFile::copy(root.path() + "/left" + suffix, main + suffix));
    }
    ASSERT_EQ(rowsIn(root.path() + "/left"), 300) << "the kill's files hold the rows";
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")})
        QFile::remove(cleanup + suffix);

    DataBaseController db(kUser, kProfile, UserAccountType::DedupBySettings);
    ASSERT_TRUE(db.initializeMainDataBase(true)) << db.openError().toStdString();
    for (const QString &path : {cleanup, previous}) {
        const IndexState state = readIndex(path);
        EXPECT_EQ(state.files, 300) << path.toStdString();
        EXPECT_EQ(state.integrity.toStdString(), "ok") << path.toStdString();
        EXPECT_EQ(state.journal.toStdString(), "delete") << path.toStdString();
    }
    EXPECT_FALSE(QFile::exists(main + "-wal"));
    const IndexState fresh = readIndex(main);
    EXPECT_EQ(fresh.integrity.toStdString(), "ok");
    EXPECT_EQ(fresh.files, 0) << "the new index took rows of the old one's journal";
}

TEST(IndexBulkLoad, AnEmptyIndexGetsItsNameIndexesAfterTheLoadAndAFullOneKeepsThem)
{
    TestRoot root;
    UserDS::userDsObject()->setUserType(UserAccountType::DedupBySettings, kUser, kProfile);
    QDir().mkpath(root.path() + "/home/" + kProfile + "/tree");
    DataBaseController db(kUser, kProfile, UserAccountType::DedupBySettings);
    ASSERT_TRUE(db.initializeMainDataBase(true)) << db.openError().toStdString();
    const QString tree = root.path() + "/home/" + kProfile + "/tree";
    auto load = [&](int from) {
        QList<EnumeratedFileRecord> records;
        for (int n = from; n < from + 250; ++n)
            records.append(EnumeratedFileRecord{QStringLiteral("%1/d%2/f%3").arg(tree).arg(n / 10).arg(n),
                                                QStringLiteral("12-28-2026 10:00:00"), n, false});
        ASSERT_TRUE(db.addFilestoDBWithFilePathDetails(records, kProfile, QStringLiteral("Online")));
    };
    for (int from : {0, 250}) {
        db.beginBulkLoad();
        load(from);
        if (from == 0)
            EXPECT_TRUE(readIndex(db.dbPath()).indexes.isEmpty()) << "left on during the load into an empty index";
        else
            EXPECT_EQ(readIndex(db.dbPath()).indexes.join(u' ').toStdString(), "hvfile_indx hvfolder_indx");
        EXPECT_EQ(readIndex(db.dbPath()).journal.toStdString(), "delete") << "each batch is in the file itself";
        db.finishBulkLoad();
        const IndexState after = readIndex(db.dbPath());
        EXPECT_EQ(after.indexes.join(u' ').toStdString(), "hvfile_indx hvfolder_indx");
        EXPECT_EQ(after.journal.toStdString(), "delete");
        EXPECT_FALSE(QFile::exists(db.dbPath() + "-wal"));
        EXPECT_EQ(after.files, from + 250);
    }
}

} // namespace

namespace {

// The widest statement the index writes must be one this library takes: a
// wider one would fail every time and leave each batch to the row-by-row
// path.
TEST(IndexBulkLoad, TheWidestInsertStatementIsWithinTheLimitOfBoundValues)
{
    TestRoot root;
    Database db(root.path() + "/wide.hv");
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate(FileStateSchema::kCreateFile));
    const QString one = QStringLiteral("INSERT INTO hvfile (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, "
                                       "SYNC_DATE, BACKUP_STATUS, BKSET_NAME, HASH_VALUE,THUMB,SEEK_ID,FULLPATHSEEK_ID,"
                                       "EXCLUDED) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    const int rows = DataBaseController::kInsertRowsPerStatement;
    QVariantList values;
    for (int n = 0; n < rows; ++n)
        values << 1 << QStringLiteral("'f%1'").arg(n) << QString("") << n << QString("") << QString("NA") << QString("NA")
               << 1 << QString("set") << QString("") << QString("0") << QString("") << QString("") << 0;
    ASSERT_EQ(values.size(), rows * DataBaseController::kInsertColumns);
    EXPECT_TRUE(db.executeUpdate(DataBaseController::multiRowInsert(one, rows), values)) << db.lastErrorMessage().toStdString();
    ResultSet count = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile"));
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.longLongIntForColumnIndex(0), rows);
}

} // namespace

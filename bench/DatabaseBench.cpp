// Statement speed of the database layer against raw SQLite on the same
// file layout in the same run.
//
//   bench_database [rows] [runs]
//
// For each of runs rounds (default 3) on fresh files in a temporary folder:
//   (a) rows INSERTs (default 200,000) through Database::executeUpdate,
//       one transaction
//   (b) the same INSERTs through raw sqlite3 with one prepared statement
//       (bind, step, reset), the reference
//   (c) rows SELECTs by key through Database::executeQuery, reading every
//       column of the row
//   (d) the same SELECTs through one raw prepared statement
// and prints the median of each with rows per second and the ratio
// reference time / our time (1.0: as fast as raw SQLite). Then the index
// writes of an enumeration:
//   (e) rows new file rows into the file-state index through
//       DataBaseController::addFilestoDBWithFilePathDetails, 40 files a
//       folder, in batches (one transaction each) of 500 to 8,000 rows,
//       wall time and the process's CPU time, once in the rollback journal
//       and once as a walk writes (WAL with synchronous NORMAL, from
//       beginBulkLoad() to the checkpoint of finishBulkLoad())
//   (f) the same rows through Database on the index's own tables and
//       indexes, 4,000 rows a transaction, 1 to 71 rows an INSERT statement
//       (1 is the single-row form, 71 the most the limit of bound values
//       allows)
#include "db/Database.h"
#include "db/SQLiteApi.h"
#include "filestate/DataBaseController.h"
#include "filestate/FileStateSchema.h"
#include "foundation/UserDS.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const char *const kSchema = "CREATE TABLE hvfile (ID INTEGER PRIMARY KEY, NAME TEXT, SIZE INTEGER, MTIME REAL, "
                            "DIRID INTEGER)";
const char *const kInsert = "INSERT INTO hvfile (ID, NAME, SIZE, MTIME, DIRID) VALUES (?, ?, ?, ?, ?)";
const char *const kSelect = "SELECT NAME, SIZE, MTIME, DIRID FROM hvfile WHERE ID = ?";

double seconds(QElapsedTimer &t) { return double(t.nsecsElapsed()) / 1e9; }

// The process's CPU seconds (user and system, all threads): on a machine
// that other work loads, this moves much less than the wall time.
double cpuSeconds()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

QString nameOf(qint64 i) { return QStringLiteral("file%1.dat").arg(i); }

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

bool oursInsert(const QString &file, qint64 rows, double &secs)
{
    Database db(file);
    if (!db.openWithOutKey() || !db.executeUpdate(QString::fromLatin1(kSchema)))
        return false;
    const QString insert = QString::fromLatin1(kInsert);
    QElapsedTimer t;
    t.start();
    bool ok = db.beginTransaction();
    for (qint64 i = 1; ok && i <= rows; ++i)
        ok = db.executeUpdate(insert, {i, nameOf(i), i % 4096, double(i) + 0.5, i / 20});
    ok = ok && db.commit();
    secs = seconds(t);
    return ok;
}

bool oursSelect(const QString &file, qint64 rows, double &secs)
{
    Database db(file);
    if (!db.openWithOutKey())
        return false;
    const QString select = QString::fromLatin1(kSelect);
    qint64 found = 0, sum = 0;
    QElapsedTimer t;
    t.start();
    for (qint64 i = 1; i <= rows; ++i) {
        ResultSet row = db.executeQuery(select, {i});
        if (row.next()) {
            ++found;
            sum += row.stringForColumnIndex(0).size() + row.longLongIntForColumnIndex(1) +
                   qint64(row.doubleForColumnIndex(2)) + row.longLongIntForColumnIndex(3);
        }
    }
    secs = seconds(t);
    return found == rows && sum > 0;
}

bool rawInsert(const QString &file, qint64 rows, double &secs)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) != SQLITE_OK ||
        sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    QElapsedTimer t;
    t.start();
    sqlite3_stmt *s = nullptr;
    bool ok = sqlite3_exec(db, "begin exclusive transaction", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, kInsert, -1, &s, nullptr) == SQLITE_OK;
    for (qint64 i = 1; ok && i <= rows; ++i) {
        const QByteArray name = nameOf(i).toUtf8();
        sqlite3_bind_int64(s, 1, i);
        sqlite3_bind_text(s, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 3, i % 4096);
        sqlite3_bind_double(s, 4, double(i) + 0.5);
        sqlite3_bind_int64(s, 5, i / 20);
        ok = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    ok = ok && sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr) == SQLITE_OK;
    secs = seconds(t);
    sqlite3_close(db);
    return ok;
}

bool rawSelect(const QString &file, qint64 rows, double &secs)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    qint64 found = 0, sum = 0;
    QElapsedTimer t;
    t.start();
    sqlite3_stmt *s = nullptr;
    if (sqlite3_prepare_v2(db, kSelect, -1, &s, nullptr) == SQLITE_OK) {
        for (qint64 i = 1; i <= rows; ++i) {
            sqlite3_bind_int64(s, 1, i);
            if (sqlite3_step(s) == SQLITE_ROW) {
                ++found;
                const QString name = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)),
                                                       sqlite3_column_bytes(s, 0));
                sum += name.size() + sqlite3_column_int64(s, 1) + qint64(sqlite3_column_double(s, 2)) +
                       sqlite3_column_int64(s, 3);
            }
            sqlite3_reset(s);
        }
    }
    sqlite3_finalize(s);
    secs = seconds(t);
    sqlite3_close(db);
    return found == rows && sum > 0;
}

const QString kIndexUser = QStringLiteral("bench@example.com");

QString indexPathOf(qint64 n) { return QStringLiteral("/home/benchprofile/tree/d%1/file%2.dat").arg(n / 40).arg(n); }

QString lmdOf(qint64 n)
{
    return QStringLiteral("12-28-2026 10:%1:%2").arg(n / 60 % 60, 2, 10, QChar(u'0')).arg(n % 60, 2, 10, QChar(u'0'));
}

// (e): a fresh index under the bench's root for each call.
// With walk set, as a walk writes: between beginBulkLoad() and
// finishBulkLoad() (WAL, synchronous NORMAL, the final checkpoint and the
// name indexes included); else in the rollback journal with full syncs.
bool indexInsert(const QString &root, int run, qint64 rows, int batch, bool walk, double &secs, double &cpu)
{
    const QString profile = QStringLiteral("benchprofile");
    QDir(root + "/home").removeRecursively();
    QDir().mkpath(root + "/home/" + profile + "/tree");
    UserDS::userDsObject()->setUserType(UserAccountType::DedupBySettings, kIndexUser, profile);
    DataBaseController db(kIndexUser, profile, UserAccountType::DedupBySettings);
    if (!db.initializeMainDataBase(true))
        return false;
    Q_UNUSED(run);
    QElapsedTimer t;
    t.start();
    const double cpuBefore = cpuSeconds();
    if (walk)
        db.beginBulkLoad();
    bool ok = true;
    for (qint64 from = 0; ok && from < rows; from += batch) {
        QList<EnumeratedFileRecord> records;
        for (qint64 n = from; n < std::min(rows, from + batch); ++n)
            records.append(EnumeratedFileRecord{root + indexPathOf(n), lmdOf(n), n % 7919, false});
        ok = db.addFilestoDBWithFilePathDetails(records, profile, QStringLiteral("Online"));
    }
    if (walk)
        db.finishBulkLoad();
    secs = seconds(t);
    cpu = cpuSeconds() - cpuBefore;
    return ok;
}

// (f): statements of perStatement rows on the index's tables.
bool indexStatements(const QString &file, qint64 rows, int perStatement, double &secs)
{
    Database db(file);
    if (!db.openWithOutKey() || !db.executeUpdate(FileStateSchema::kCreateFile)
        || !db.executeUpdate(FileStateSchema::kCreateFileIndex))
        return false;
    QString one = QStringLiteral("INSERT INTO hvfile (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, SYNC_DATE, "
                                 "BACKUP_STATUS, BKSET_NAME, HASH_VALUE,THUMB,SEEK_ID,FULLPATHSEEK_ID,EXCLUDED) "
                                 "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    QElapsedTimer t;
    t.start();
    bool ok = true;
    const QString set = QStringLiteral("Default Backupset_benchprofile");
    for (qint64 from = 0; ok && from < rows; from += 4000) {
        ok = db.beginTransaction();
        const qint64 end = std::min(rows, from + 4000);
        for (qint64 n = from; ok && n < end; n += perStatement) {
            const int k = int(std::min<qint64>(perStatement, end - n));
            QVariantList values;
            for (qint64 m = n; m < n + k; ++m)
                values << m / 40 << QStringLiteral("'file%1.dat'").arg(m) << lmdOf(m) << m % 7919 << QString("")
                       << QStringLiteral("NA") << QStringLiteral("NA") << 1 << set << QString("") << QStringLiteral("0")
                       << QString("") << QString("") << 0;
            ok = db.executeUpdate(DataBaseController::multiRowInsert(one, k), values);
        }
        ok = ok && db.commit();
    }
    secs = seconds(t);
    if (!ok)
        std::fprintf(stderr, "%s\n", qPrintable(db.lastErrorMessage()));
    return ok;
}

void print(const char *what, qint64 rows, double secs)
{
    std::printf("%-40s %8.3f s %12.0f rows/s\n", what, secs, secs > 0 ? double(rows) / secs : 0.0);
}

} // namespace

int main(int argc, char **argv)
{
    // The index of (e) lies in a profile's home under a root of its own.
    QTemporaryDir indexRoot;
    qputenv("SOLVANE_ROOT", QFile::encodeName(indexRoot.path()));
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? std::max(1LL, QByteArray(argv[1]).toLongLong()) : 200000;
    const int runs = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;

    QTemporaryDir dir;
    std::vector<double> oi, ri, os, rs;
    for (int run = 0; run < runs; ++run) {
        const QString ours = dir.filePath(QStringLiteral("ours%1.hv").arg(run));
        const QString raw = dir.filePath(QStringLiteral("raw%1.hv").arg(run));
        double a = 0, b = 0, c = 0, d = 0;
        if (!oursInsert(ours, rows, a) || !rawInsert(raw, rows, b) || !oursSelect(ours, rows, c) ||
            !rawSelect(raw, rows, d)) {
            std::fprintf(stderr, "run %d failed\n", run + 1);
            return 1;
        }
        oi.push_back(a);
        ri.push_back(b);
        os.push_back(c);
        rs.push_back(d);
        QFile::remove(ours);
        QFile::remove(raw);
    }

    std::printf("%lld rows, median of %d runs\n", (long long)rows, runs);
    print("(a) INSERT through Database", rows, median(oi));
    print("(b) INSERT raw sqlite3, one statement", rows, median(ri));
    print("(c) SELECT by key through Database", rows, median(os));
    print("(d) SELECT by key raw sqlite3", rows, median(rs));
    std::printf("ratio INSERT b/a %.2f   SELECT d/c %.2f\n", median(ri) / median(oi), median(rs) / median(os));

    // Batch sizes and statement widths alternate within each run, so that a
    // change of the machine's load falls on all of them alike.
    const int batches[] = {500, 1000, 2000, 4000, 5000, 8000};
    const int widths[] = {1, 10, 35, DataBaseController::kInsertRowsPerStatement};
    // [0] in the rollback journal, [1] as a walk writes.
    std::vector<std::vector<double>> eTimes[2], eCpu[2];
    for (int w = 0; w < 2; ++w) {
        eTimes[w].resize(std::size(batches));
        eCpu[w].resize(std::size(batches));
    }
    std::vector<std::vector<double>> fTimes(std::size(widths));
    for (int run = 0; run < runs; ++run) {
        for (size_t i = 0; i < std::size(batches); ++i) {
            for (int w = 0; w < 2; ++w) {
                double secs = 0, cpu = 0;
                if (!indexInsert(indexRoot.path(), run, rows, batches[i], w == 1, secs, cpu)) {
                    std::fprintf(stderr, "index run %d failed\n", run + 1);
                    return 1;
                }
                eTimes[w][i].push_back(secs);
                eCpu[w][i].push_back(cpu);
            }
        }
        for (size_t i = 0; i < std::size(widths); ++i) {
            const QString file = dir.filePath(QStringLiteral("index%1.hv").arg(i));
            double secs = 0;
            if (!indexStatements(file, rows, widths[i], secs)) {
                std::fprintf(stderr, "statement run %d failed\n", run + 1);
                return 1;
            }
            QFile::remove(file);
            fTimes[i].push_back(secs);
        }
    }
    for (int w = 0; w < 2; ++w)
        for (size_t i = 0; i < std::size(batches); ++i) {
            const QByteArray what = QStringLiteral("(e) index rows, %1batches of %2")
                                        .arg(w ? QStringLiteral("walk (WAL) ") : QString())
                                        .arg(batches[i])
                                        .toUtf8();
            print(what.constData(), rows, median(eTimes[w][i]));
            std::printf("%-40s %8.3f s CPU (building the batches included)\n", "", median(eCpu[w][i]));
        }
    for (size_t i = 0; i < std::size(widths); ++i) {
        const QByteArray what = QStringLiteral("(f) index tables, %1 rows a statement").arg(widths[i]).toUtf8();
        print(what.constData(), rows, median(fTimes[i]));
    }
    return 0;
}

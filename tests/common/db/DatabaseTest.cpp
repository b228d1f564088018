// The database layer on real SQLCipher files in a private root: keyed and
// plain opens, key failures, removing the key, WAL and file modes, bound
// values and LIKE escaping, the kept prepared statements, the serial queue
// from many threads, and the busy retry between two connections.
#include "db/Database.h"
#include "db/DatabaseQueue.h"
#include "db/SQLiteApi.h"

#include "settingskeys/HVLocalizedString.h"
#include "settingskeys/Program.h"
#include "platform/PropertyList.h"
#include "TestRoot.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QSize>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <set>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

const QByteArray kPlainHeader = "SQLite format 3";

QByteArray head(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(16) : QByteArray();
}

mode_t fileMode(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & 0777) : mode_t(-1);
}

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// How many prepared statements of the connection (kept or in use) match.
template <class Match>
int statementsWhere(Database &db, Match match)
{
    int n = 0;
    for (sqlite3_stmt *s = sqlite3_next_stmt(db.sqliteHandle(), nullptr); s; s = sqlite3_next_stmt(db.sqliteHandle(), s))
        n += match(s) ? 1 : 0;
    return n;
}

// Statements part-way through a run (a kept statement must be reset before
// it is kept).
int statementsMidRun(Database &db)
{
    return statementsWhere(db, [](sqlite3_stmt *s) { return sqlite3_stmt_busy(s) != 0; });
}

qint64 count(Database &db, const QString &table)
{
    ResultSet rows = db.executeQuery(QStringLiteral("SELECT count(*) FROM %1").arg(table));
    return rows.next() ? rows.longLongIntForColumnIndex(0) : -1;
}

// Runs the event loop until done() holds; a guard, not a timing goal.
template <class Done>
bool spinUntil(Done done)
{
    QDeadlineTimer guard(10000);
    while (!done() && !guard.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
}

class DatabaseTest : public ::testing::Test {
protected:
    void TearDown() override { SettingsKeyTable::reset(); }

    QString path(const QString &name) const { return root.path() + "/" + name; }

    // Writes a keyed database with one row in table t.
    void makeKeyed(const QString &file)
    {
        Database db(file);
        ASSERT_TRUE(db.open()) << db.lastErrorMessage().toStdString();
        ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (NAME TEXT)"));
        ASSERT_TRUE(db.executeUpdate("INSERT INTO t (NAME) VALUES (?)", {"first"}));
    }

    // A settings table with another passphrase (or none) and a trace file.
    QString loadTable(const QVariant &passphrase)
    {
        root.makeDir("/logs");
        QVariantMap table{{"AppInterfaceTraceFilePath", "/logs/AppInterfaceTrace.log"}};
        if (passphrase.isValid())
            table.insert(Database::kPassphraseKey, passphrase);
        const QString file = path("table.plist");
        EXPECT_TRUE(PropertyList::writeFile(file, table));
        EXPECT_TRUE(SettingsKeyTable::loadFromFile(file));
        return root.file("/logs/AppInterfaceTrace.log");
    }

    TestRoot root;
};

} // namespace

TEST_F(DatabaseTest, KeyedFileIsEncryptedAndOpensOnlyWithTheKey)
{
    const QString file = path("user.hvenc");
    {
        Database db(file);
        ASSERT_TRUE(db.open());
        EXPECT_TRUE(db.isKeyed());
        ASSERT_TRUE(db.executeUpdate("CREATE TABLE hvfolder (NAME TEXT)"));
        ASSERT_TRUE(db.executeUpdate("INSERT INTO hvfolder (NAME) VALUES (?)", {"'/'"}));
        // A second open on an open connection neither reopens nor re-keys:
        // the connection's temporary table survives it.
        ASSERT_TRUE(db.executeUpdate("CREATE TEMP TABLE marker (x)"));
        EXPECT_TRUE(db.open());
        EXPECT_EQ(count(db, "marker"), 0);
    }
    EXPECT_FALSE(head(file).startsWith(kPlainHeader));
    EXPECT_EQ(fileMode(file), 0600u);

    Database plain(file);
    EXPECT_FALSE(plain.openWithOutKey());
    EXPECT_FALSE(plain.isOpen());
    EXPECT_EQ(plain.lastErrorCode(), 26);

    Database keyed(file);
    ASSERT_TRUE(keyed.open());
    ResultSet rows = keyed.executeQuery("SELECT NAME FROM hvfolder");
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.stringForColumnIndex(0), "'/'");
}

TEST_F(DatabaseTest, OpenFailsWhenTheKeyDoesNotReadTheFile)
{
    // A plain file opened with the passphrase.
    const QString plainFile = path("plain.hv");
    {
        Database db(plainFile);
        ASSERT_TRUE(db.openWithOutKey());
        ASSERT_TRUE(db.executeUpdate("CREATE TABLE FILE_TABLE (PATH TEXT)"));
    }
    ASSERT_TRUE(head(plainFile).startsWith(kPlainHeader));
    {
        Database db(plainFile);
        EXPECT_FALSE(db.open());
        EXPECT_FALSE(db.isOpen());
        EXPECT_EQ(db.lastErrorCode(), 26);
        EXPECT_FALSE(db.lastErrorMessage().isEmpty());
    }

    // A keyed file opened with another passphrase: a failed open, traced
    // without either passphrase.
    const QString keyedFile = path("user.hvenc");
    makeKeyed(keyedFile);
    const QString trace = loadTable(QStringLiteral("0badc0de"));
    Database db(keyedFile);
    EXPECT_FALSE(db.open());
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(db.lastErrorCode(), 26);
    EXPECT_FALSE(db.executeUpdate("INSERT INTO t (NAME) VALUES (?)", {"x"}));
    const QByteArray lines = contents(trace);
    EXPECT_TRUE(lines.contains("SetKey Value: 0 Last error Message: ")) << lines.toStdString();
    EXPECT_TRUE(lines.contains("  Error Code:  26"));
    EXPECT_FALSE(lines.contains("0badc0de"));
    EXPECT_FALSE(lines.contains("c3a9e06d"));
}

TEST_F(DatabaseTest, KeyedOpenWithoutThePassphraseSettingCreatesNothing)
{
    loadTable(QVariant());
    const QString file = path("user.hvenc");
    Database db(file);
    EXPECT_FALSE(db.open());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_FALSE(DatabaseQueue::databaseQueueWithPath(file, true));
    EXPECT_FALSE(QFile::exists(file));
}

TEST_F(DatabaseTest, RemoveKeyRewritesThePlainFileInPlace)
{
    const QString file = path("user.hv");
    {
        Database db(file);
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.setWal());
        ASSERT_TRUE(db.executeStatements("CREATE TABLE FILE_TABLE (PATH TEXT NOT NULL, SIZE INTEGER);"
                                         "CREATE INDEX FILE_TABLE_PATH ON FILE_TABLE (PATH);"
                                         "PRAGMA user_version = 3;"));
        ASSERT_TRUE(db.executeUpdate("INSERT INTO FILE_TABLE VALUES (?, ?)", {"/Mac/it's.txt", 12}));
        ASSERT_TRUE(db.removeKey()) << db.lastErrorMessage().toStdString();
        EXPECT_FALSE(db.isKeyed());
        // The connection stays usable, now on the plain file.
        ASSERT_TRUE(db.executeUpdate("INSERT INTO FILE_TABLE VALUES (?, ?)", {"/Mac/b.txt", 7}));
        // Nothing more to remove.
        EXPECT_TRUE(db.removeKey());
    }
    EXPECT_TRUE(head(file).startsWith(kPlainHeader));
    EXPECT_EQ(fileMode(file), 0600u);
    EXPECT_EQ(QDir(root.path()).entryList(QDir::Files), QStringList{"user.hv"});

    Database db(file);
    ASSERT_TRUE(db.openWithOutKey());
    EXPECT_EQ(count(db, "FILE_TABLE"), 2);
    ResultSet rows = db.executeQuery("SELECT SIZE FROM FILE_TABLE WHERE PATH = ?", {"/Mac/it's.txt"});
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.intForColumn("size"), 12);
    rows.close();
    ResultSet version = db.executeQuery("PRAGMA user_version");
    ASSERT_TRUE(version.next());
    EXPECT_EQ(version.intForColumnIndex(0), 3);
    version.close();
    ResultSet journal = db.executeQuery("PRAGMA journal_mode");
    ASSERT_TRUE(journal.next());
    EXPECT_EQ(journal.stringForColumnIndex(0), "wal");
    journal.close();
    EXPECT_TRUE(db.columnExists("PATH", "FILE_TABLE"));
    EXPECT_FALSE(db.columnExists("NAME", "FILE_TABLE"));
}

TEST_F(DatabaseTest, QueueOpeningPathsDecideTheKey)
{
    // The keyed factory applies the passphrase even when told "not encrypted".
    const QString keyedFile = path("index.db");
    {
        auto queue = DatabaseQueue::databaseQueueWithPath(keyedFile, false);
        ASSERT_TRUE(queue);
        EXPECT_FALSE(queue->stopOperations());
        EXPECT_EQ(queue->openFlags(), 6);
        EXPECT_TRUE(queue->inDatabase([](Database &db) {
            EXPECT_TRUE(db.isKeyed());
            EXPECT_TRUE(db.executeUpdate("CREATE TABLE t (NAME TEXT)"));
            EXPECT_TRUE(db.executeUpdate("INSERT INTO t VALUES (?)", {"row"}));
        }));
    }
    EXPECT_FALSE(head(keyedFile).startsWith(kPlainHeader));
    {
        Database db(keyedFile);
        EXPECT_FALSE(db.openWithOutKey());
        ASSERT_TRUE(db.open());
        EXPECT_EQ(count(db, "t"), 1);
    }

    // The plain queue never applies it.
    const QString plainFile = path("user.hv");
    {
        DatabaseQueue queue;
        ASSERT_TRUE(queue.initWithPath(plainFile));
        EXPECT_TRUE(queue.inDatabase([](Database &db) {
            EXPECT_FALSE(db.isKeyed());
            EXPECT_TRUE(db.executeUpdate("CREATE TABLE t (NAME TEXT)"));
        }));
    }
    EXPECT_TRUE(head(plainFile).startsWith(kPlainHeader));
    EXPECT_FALSE(Database(plainFile).open());
    // ... so a keyed queue cannot open it, and a missing folder opens nothing.
    EXPECT_FALSE(DatabaseQueue::databaseQueueWithPath(plainFile, true));
    EXPECT_FALSE(DatabaseQueue::databaseQueueWithPath(path("missing/user.hv")));
}

TEST_F(DatabaseTest, WalAndCompanionFilesTakeTheOpenMode)
{
    // A restrictive umask shows that the mode is set, not merely requested.
    struct Umask {
        mode_t previous = ::umask(077);
        ~Umask() { ::umask(previous); }
    } restrictive;
    for (const mode_t mode : {mode_t(0600), mode_t(0644)}) {
        SCOPED_TRACE(mode);
        const QString file = path(QStringLiteral("wal-%1.hvenc").arg(mode, 0, 8));
        {
            Database db(file);
            ASSERT_TRUE(db.open(mode));
            ASSERT_TRUE(db.setWal());
            ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (NAME TEXT)"));
            ASSERT_TRUE(db.executeUpdate("INSERT INTO t VALUES (?)", {"row"}));
            EXPECT_EQ(fileMode(file), mode);
            EXPECT_EQ(fileMode(file + "-wal"), mode);
            EXPECT_EQ(fileMode(file + "-shm"), mode);
            EXPECT_TRUE(db.ShrinkMemory());
        }
        Database db(file);
        ASSERT_TRUE(db.open());
        ResultSet journal = db.executeQuery("PRAGMA journal_mode");
        ASSERT_TRUE(journal.next());
        EXPECT_EQ(journal.stringForColumnIndex(0), "wal");
    }
}

// A copy of a file in WAL mode, over a file whose stale "-wal" is still
// there: the copy holds the source's rows only and is in the rollback
// journal, whole on its own.
TEST_F(DatabaseTest, ABackupOfAWalFileIsAWholeRollbackJournalFile)
{
    const QString source = path("walsource.hv"), copy = path("walcopy.hv");
    {
        // The file the copy replaces, left with its -wal as a kill leaves it.
        Database old(copy);
        ASSERT_TRUE(old.openWithOutKey());
        ASSERT_TRUE(old.setWal());
        ASSERT_TRUE(old.executeStatements("PRAGMA wal_autocheckpoint = 0;"));
        ASSERT_TRUE(old.executeUpdate("CREATE TABLE t (NAME TEXT)"));
        for (int n = 0; n < 50; ++n)
            ASSERT_TRUE(old.executeUpdate("INSERT INTO t VALUES (?)", {QStringLiteral("old%1").arg(n)}));
        ASSERT_TRUE(QFile::copy(copy + "-wal", path("stale-wal")));
    }
    ASSERT_TRUE(QFile::copy(path("stale-wal"), copy + "-wal"));
    Database db(source);
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.setWal());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (NAME TEXT)"));
    ASSERT_TRUE(db.executeUpdate("INSERT INTO t VALUES (?)", {"new"}));
    ASSERT_TRUE(db.backupToFile(copy)) << db.lastErrorMessage().toStdString();
    EXPECT_FALSE(QFile::exists(copy + "-wal"));

    Database read(copy);
    ASSERT_TRUE(read.openWithOutKey());
    ResultSet journal = read.executeQuery("PRAGMA journal_mode");
    ASSERT_TRUE(journal.next());
    EXPECT_EQ(journal.stringForColumnIndex(0), "delete");
    journal.close();
    EXPECT_EQ(count(read, "t"), 1);
}

TEST_F(DatabaseTest, BoundValuesRoundTripUnchanged)
{
    Database db(path("values.hv"));
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE v (ID INTEGER PRIMARY KEY, T TEXT, B BLOB, I INTEGER, R REAL)"));

    const QStringList texts = {"it's", "say \"hi\"", "100%", "a_b", "back\\slash", "'); DROP TABLE v; --",
                               "\xe5\x90\x8d\xe5\x89\x8d \xc3\xa9", "line\nbreak", ""};
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        ASSERT_TRUE(db.executeUpdate("INSERT INTO v (T) VALUES (?)", {text}));
        ResultSet rows = db.executeQuery("SELECT ID, T FROM v WHERE T = ?", {text});
        ASSERT_TRUE(rows.next());
        EXPECT_EQ(rows.longLongIntForColumnIndex(0), db.lastInsertRowId());
        EXPECT_EQ(rows.stringForColumn("T"), text);
        EXPECT_FALSE(rows.stringForColumn("T").isNull());
        EXPECT_FALSE(rows.next());
    }
    EXPECT_TRUE(db.tableExists("v"));
    EXPECT_EQ(count(db, "v"), texts.size());

    // Absent values are NULL; numbers and bytes keep every bit.
    const QByteArray bytes("\0\x01\xff'%", 5);
    const qint64 smallest = std::numeric_limits<qint64>::min();
    const quint64 largest = std::numeric_limits<quint64>::max();
    ASSERT_TRUE(db.executeUpdate("INSERT INTO v (ID, T, B, I, R) VALUES (:id, :t, :b, :i, :r)",
                                 QVariantMap{{"id", 1000}, {"t", QString()}, {"b", bytes},
                                             {"i", QVariant::fromValue(largest)}, {"r", 0.1}}));
    ASSERT_TRUE(db.executeUpdate("INSERT INTO v (ID, T, I) VALUES (?, ?, ?)", {1001, QVariant(), smallest}));
    ResultSet rows = db.executeQuery("SELECT T, B, I, R FROM v WHERE ID >= ? ORDER BY ID", {1000});
    ASSERT_TRUE(rows.next());
    EXPECT_TRUE(rows.stringForColumnIndex(0).isNull());
    EXPECT_TRUE(rows.columnIndexIsNull(0));
    EXPECT_EQ(rows.dataForColumn("b"), bytes);
    EXPECT_EQ(rows.unsignedLongLongIntForColumnIndex(2), largest);
    EXPECT_DOUBLE_EQ(rows.doubleForColumnIndex(3), 0.1);
    EXPECT_EQ(rows.resultDictionary().value("B").toByteArray(), bytes);
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.longLongIntForColumn("I"), smallest);
    EXPECT_FALSE(rows.objectForColumn("R").isValid());
    EXPECT_FALSE(rows.next());
}

TEST_F(DatabaseTest, EscapedLikePatternsMatchOnlyTheLiteralText)
{
    Database db(path("like.hv"));
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE f (NAME TEXT NOT NULL UNIQUE)"));
    const QStringList names = {"/Mac/a_b/x", "/Mac/aXb/x", "/Mac/a%b/x", "/Mac/A_b/x", "/Mac/a\\b/x", "/Mac/a_bc/x"};
    for (const QString &name : names)
        ASSERT_TRUE(db.executeUpdate("INSERT INTO f (NAME) VALUES (?)", {name}));

    struct Case {
        QString pattern; // already escaped where the case says so
        QStringList matches;
    };
    const QList<Case> cases = {
        {Database::escapeLikePattern("/Mac/a_b/") + "%", {"/Mac/a_b/x"}},
        {Database::escapeLikePattern("/Mac/a%b/") + "%", {"/Mac/a%b/x"}},
        {Database::escapeLikePattern("/Mac/a\\b/") + "%", {"/Mac/a\\b/x"}},
        {"%" + Database::escapeLikePattern("a_b") + "%", {"/Mac/a_b/x", "/Mac/a_bc/x"}},
        // Case-sensitive: the upper-case folder is another folder.
        {Database::escapeLikePattern("/mac/a_b/") + "%", {}},
        {Database::escapeLikePattern("/Mac/A_b/x"), {"/Mac/A_b/x"}},
        // What the escaping prevents: an unescaped "_" matches any character.
        {"/Mac/a_b/%", {"/Mac/a%b/x", "/Mac/aXb/x", "/Mac/a\\b/x", "/Mac/a_b/x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern.toStdString());
        ResultSet rows = db.executeQuery("SELECT NAME FROM f WHERE NAME LIKE ? ESCAPE '\\' ORDER BY NAME", {c.pattern});
        QStringList found;
        while (rows.next())
            found << rows.stringForColumnIndex(0);
        QStringList expected = c.matches;
        std::sort(expected.begin(), expected.end(), [](const QString &a, const QString &b) {
            return a.toUtf8() < b.toUtf8();
        });
        EXPECT_EQ(found, expected);
    }
    // Equality is exact too: names differing only by case are two rows.
    EXPECT_TRUE(db.executeUpdate("INSERT INTO f (NAME) VALUES (?)", {"/Mac/A.txt"}));
    EXPECT_TRUE(db.executeUpdate("INSERT INTO f (NAME) VALUES (?)", {"/Mac/a.txt"}));
}

TEST_F(DatabaseTest, FaultyStatementsFailWithoutSideEffects)
{
    Database db(path("errors.hv"));
    EXPECT_FALSE(db.executeUpdate("CREATE TABLE t (x)"));
    EXPECT_FALSE(db.executeQuery("SELECT 1").isValid());
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (NAME TEXT UNIQUE)"));

    // Too few / too many values.
    EXPECT_FALSE(db.executeUpdate("INSERT INTO t VALUES (?)"));
    EXPECT_EQ(db.lastErrorCode(), 25);
    EXPECT_FALSE(db.executeUpdate("INSERT INTO t VALUES (?)", {"a", "b"}));
    EXPECT_FALSE(db.executeUpdate("INSERT INTO t VALUES (:name)", QVariantMap{{"other", "a"}}));
    // A second statement is refused, not silently dropped or run.
    EXPECT_FALSE(db.executeUpdate("INSERT INTO t VALUES (?); CREATE TABLE u (x)", {"a"}));
    EXPECT_FALSE(db.tableExists("u"));
    EXPECT_EQ(count(db, "t"), 0);
    // Syntax and constraint errors carry SQLite's code and message.
    EXPECT_FALSE(db.executeUpdate("INSERT INTO nowhere VALUES (1)"));
    EXPECT_EQ(db.lastErrorCode(), 1);
    EXPECT_TRUE(db.lastErrorMessage().contains("nowhere"));
    ASSERT_TRUE(db.executeUpdate("INSERT INTO t VALUES (?)", {"a"}));
    EXPECT_FALSE(db.hadError());
    EXPECT_FALSE(db.executeUpdate("INSERT INTO t VALUES (?)", {"a"}));
    EXPECT_EQ(db.lastErrorCode(), 19);
    // A result set still open when the connection closes reads as exhausted.
    ResultSet rows = db.executeQuery("SELECT NAME FROM t");
    ASSERT_TRUE(rows.next());
    db.close();
    EXPECT_FALSE(rows.next());
    EXPECT_TRUE(rows.stringForColumnIndex(0).isNull());
}

// With error logging on, each failed statement leaves its kind and SQLite's
// code and message in the program's own trace, and never a value bound to
// it (a user's path, a secret); off, as every connection starts, nothing.
TEST_F(DatabaseTest, ErrorLoggingTracesEachFailedStatementWithoutItsValues)
{
    root.makeDir("/logs");
    const QString file = path("table.plist");
    ASSERT_TRUE(PropertyList::writeFile(file, QVariantMap{{"AppInterfaceTraceFilePath", "/logs/AppInterfaceTrace.log"},
                                                          {"DaemonTraceFilePath", "/logs/DaemonTrace.log"}}));
    ASSERT_TRUE(SettingsKeyTable::loadFromFile(file));
    struct Case {
        const char *name;
        ProgramKind kind;
        const char *trace;
    };
    const Case cases[] = {
        {"daemon", ProgramKind::Daemon, "/logs/DaemonTrace.log"},
        {"application", ProgramKind::Application, "/logs/AppInterfaceTrace.log"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Program::setKind(c.kind);
        const QString trace = root.file(c.trace);
        const auto lines = [&](const QString &text) { return QString::fromUtf8(contents(trace)).count(text); };
        Database db(path(QStringLiteral("logged-%1.hv").arg(c.name)));
        ASSERT_TRUE(db.openWithOutKey());
        ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (NAME TEXT UNIQUE)"));
        ASSERT_TRUE(db.executeUpdate("INSERT INTO t VALUES (?)", {"/home/alice/secret-one"}));
        EXPECT_FALSE(db.logsErrors());
        EXPECT_FALSE(db.executeUpdate("INSERT INTO t VALUES (?)", {"/home/alice/secret-one"}));
        EXPECT_EQ(lines("DB Error"), 0) << "logged while off";

        db.setLogsErrors(true);
        // A run that fails, a statement that cannot be prepared, a held
        // statement's run, a script, a bind count that does not fit.
        EXPECT_FALSE(db.executeUpdate("INSERT INTO t VALUES (?)", {"/home/alice/secret-one"}));
        EXPECT_FALSE(db.executeQuery("SELECT NAME FROM nowhere WHERE NAME = ?", {"secret-two"}).isValid());
        PreparedStatement held = db.prepare("  insert INTO t VALUES (?)");
        ASSERT_TRUE(held.isValid());
        ASSERT_TRUE(held.bindText(1, u"/home/alice/secret-one"));
        EXPECT_FALSE(held.execute());
        held.release();
        EXPECT_FALSE(db.executeStatements("CREATE TABLE t (x);"));
        EXPECT_FALSE(db.executeUpdate("DELETE FROM t WHERE NAME = ?", {"secret-three", "secret-four"}));
        EXPECT_EQ(lines("DB Error: 19 \"UNIQUE constraint failed: t.NAME\" in INSERT statement"), 2);
        EXPECT_EQ(lines("DB Error: 1 \"no such table: nowhere\" in SELECT statement"), 1);
        EXPECT_EQ(lines("DB Error: 1 \"table t already exists\" in CREATE statement"), 1);
        EXPECT_EQ(lines("DB Error: 25 \"The statement takes 1 values, 2 were given\" in DELETE statement"), 1);
        EXPECT_EQ(lines("DB Error"), 5);
        EXPECT_EQ(lines("secret"), 0) << QString::fromUtf8(contents(trace)).toStdString();
        // Success is never logged, and off again is silent again.
        EXPECT_TRUE(db.executeUpdate("INSERT INTO t VALUES (?)", {"other"}));
        db.setLogsErrors(false);
        EXPECT_FALSE(db.executeUpdate("INSERT INTO t VALUES (?)", {"other"}));
        EXPECT_EQ(lines("DB Error"), 5);
    }
    Program::setKind(ProgramKind::Daemon);
}

TEST_F(DatabaseTest, KeptStatementsRunAgainWithOnlyTheirNewValues)
{
    Database db(path("reuse.hv"));
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE k (ID INTEGER PRIMARY KEY, NAME TEXT, N INTEGER, B BLOB)"));

    // One INSERT text, values alternating with NULLs: a value of one run
    // never shows in the next.
    const QString insert = "INSERT INTO k (ID, NAME, N, B) VALUES (?, ?, ?, ?)";
    const QString named = "INSERT INTO k (ID, NAME, N, B) VALUES (:id, :name, :n, :b)";
    for (int id = 1; id <= 40; ++id) {
        const bool odd = id % 2;
        const QVariantList values{id, odd ? QVariant(QString("name%1").arg(id)) : QVariant(), odd ? QVariant(id * 10) : QVariant(),
                                  odd ? QVariant(QByteArray("b", 1)) : QVariant()};
        if (id <= 20)
            ASSERT_TRUE(db.executeUpdate(insert, values)) << db.lastErrorMessage().toStdString();
        else
            ASSERT_TRUE(db.executeUpdate(named, QVariantMap{{"id", values[0]}, {"name", values[1]}, {"n", values[2]}, {"b", values[3]}}))
                << db.lastErrorMessage().toStdString();
        EXPECT_EQ(db.lastInsertRowId(), id);
        EXPECT_EQ(db.changes(), 1);
    }
    EXPECT_TRUE(db.hasCachedStatement(insert));
    EXPECT_TRUE(db.hasCachedStatement(named));
    // A failed run (constraint, missing value) leaves the kept statement usable.
    EXPECT_FALSE(db.executeUpdate(insert, {1, "again", 0, QVariant()}));
    EXPECT_EQ(db.lastErrorCode(), 19);
    EXPECT_FALSE(db.executeUpdate(named, QVariantMap{{"id", 99}}));
    ASSERT_TRUE(db.executeUpdate(insert, {41, QVariant(), QVariant(), QVariant()}));

    const QString byKey = "SELECT NAME, N, B FROM k WHERE ID = ?";
    for (int id = 1; id <= 41; ++id) {
        SCOPED_TRACE(id);
        ResultSet rows = db.executeQuery(byKey, {id});
        ASSERT_TRUE(rows.next());
        const bool odd = id % 2 && id <= 40;
        EXPECT_EQ(rows.columnIndexIsNull(0), !odd);
        EXPECT_EQ(rows.columnIndexIsNull(1), !odd);
        EXPECT_EQ(rows.columnIndexIsNull(2), !odd);
        if (odd) {
            EXPECT_EQ(rows.stringForColumnIndex(0), QString("name%1").arg(id));
            EXPECT_EQ(rows.longLongIntForColumnIndex(1), id * 10);
        }
        EXPECT_FALSE(rows.next());
    }
    EXPECT_EQ(count(db, "k"), 41);

    // A result set left part-way (closed, or dropped) is reset before its
    // statement is kept: nothing stays mid-run and the next run starts over.
    const QString from = "SELECT ID FROM k WHERE ID >= ? ORDER BY ID";
    {
        ResultSet rows = db.executeQuery(from, {5});
        ASSERT_TRUE(rows.next());
        EXPECT_EQ(rows.longLongIntForColumnIndex(0), 5);
        EXPECT_EQ(statementsMidRun(db), 1);
    }
    EXPECT_EQ(statementsMidRun(db), 0);
    for (int start : {30, 2}) {
        ResultSet rows = db.executeQuery(from, {start});
        ASSERT_TRUE(rows.next());
        EXPECT_EQ(rows.longLongIntForColumnIndex(0), start);
        ASSERT_TRUE(rows.next());
        EXPECT_EQ(rows.longLongIntForColumnIndex(0), start + 1);
        rows.close();
        EXPECT_EQ(statementsMidRun(db), 0);
    }
    // Kept statements hold no read: another connection can write.
    Database other(path("reuse.hv"));
    ASSERT_TRUE(other.openWithOutKey());
    EXPECT_TRUE(other.executeUpdate("DELETE FROM k WHERE ID > 40"));
    EXPECT_EQ(count(db, "k"), 40);
}

// Texts and blobs are bound in place: what the statement reads must stay
// valid after the caller's values are gone or changed, until the run ends.
TEST_F(DatabaseTest, BoundBytesOutliveTheCallersValuesUntilTheRunEnds)
{
    Database db(path("inplace.hv"));
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE p (ID INTEGER PRIMARY KEY, NAME TEXT, B BLOB)"));
    const QByteArray blob("\x01\x02\x03", 3);
    for (int id = 1; id <= 6; ++id)
        ASSERT_TRUE(db.executeUpdate("INSERT INTO p (ID, NAME, B) VALUES (?, ?, ?)",
                                     {id, QString("name%1").arg(id % 3), id % 2 ? QVariant(blob) : QVariant(QByteArray("x"))}));

    // The values exist only while the query is made; the rows are read later.
    ResultSet rows = [&] {
        QString name = QString("name%1").arg(1);
        QByteArray bytes = blob;
        ResultSet set = db.executeQuery("SELECT ID FROM p WHERE NAME = ? AND B = ? ORDER BY ID", {name, bytes});
        name.fill(u'z');
        bytes[0] = 'z';
        return set;
    }();
    QList<qint64> ids;
    while (rows.next())
        ids << rows.longLongIntForColumnIndex(0);
    EXPECT_EQ(ids, (QList<qint64>{1}));
    rows.close();

    // The kept statement runs again with new texts; releasing the cache
    // memory keeps it.
    const QString byName = "SELECT COUNT(*) FROM p WHERE NAME = ?";
    for (const char *name : {"name0", "name2", "name1", "none"}) {
        ResultSet c = db.executeQuery(byName, {QString::fromLatin1(name)});
        ASSERT_TRUE(c.next());
        EXPECT_EQ(c.intForColumnIndex(0), QString::fromLatin1(name) == "none" ? 0 : 2) << name;
    }
    EXPECT_TRUE(db.ShrinkMemory());
    EXPECT_TRUE(db.hasCachedStatement(byName));
}

// A statement held for many runs: each run stores exactly what
// executeUpdate() stores for the same values (texts with NUL, non-ASCII and
// lone surrogates byte for byte), a value bound once stays for later runs
// while the others are replaced, a failed bind writes no row with another
// row's value, and the next batch's statement is the kept one again.
TEST_F(DatabaseTest, APreparedStatementRebindsRunAfterRunAndStoresWhatExecuteUpdateStores)
{
    Database db(path("prepared.hv"));
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE p (ID INTEGER PRIMARY KEY, T TEXT, N INTEGER, B BLOB, S TEXT)"));
    const QString insert = "INSERT INTO p (ID, T, N, B, S) VALUES (?, ?, ?, ?, ?)";

    const QChar high(char16_t(0xd83d)), low(char16_t(0xde00));
    const QList<QVariant> texts = {QString("plain"), QString("\xe5\x90\x8d\xe5\x89\x8d \xc3\xa9"), QString::fromUtf8("nul\0in", 6),
                                   QString("smile ") + high + low, QString("lone ") + high, QString(low) + "lone",
                                   QString(high) + "x" + high + high + low + QChar(char16_t(0xffff)) + QChar(char16_t(0x7ff)),
                                   QString(500, u'\x4e2d'), QString("short"), QString(""), QString(), QVariant(),
                                   QVariant(qint64(-7)), QVariant(2.5), QVariant(QByteArray("raw\0b", 5))};
    {
        PreparedStatement prepared = db.prepare(insert);
        ASSERT_TRUE(prepared.isValid()) << db.lastErrorMessage().toStdString();
        EXPECT_EQ(prepared.parameterCount(), 5);
        // Bound once for every run.
        ASSERT_TRUE(prepared.bindText(5, u"same for all"));
        for (int i = 0; i < texts.size(); ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(prepared.bindInt64(1, i + 1));
            ASSERT_TRUE(prepared.bindValue(2, texts[i]));
            ASSERT_TRUE(prepared.bindValue(3, i % 2 ? QVariant(i) : QVariant(QString::number(i))));
            if (i == 3) {
                ASSERT_TRUE(prepared.bindValue(4, QByteArray("blob", 4)));
            }
            ASSERT_TRUE(prepared.execute()) << db.lastErrorMessage().toStdString();
            // The same values through executeUpdate.
            ASSERT_TRUE(db.executeUpdate(insert, {i + 1001, texts[i], i % 2 ? QVariant(i) : QVariant(QString::number(i)),
                                                  i >= 3 ? QVariant(QByteArray("blob", 4)) : QVariant(), "same for all"}));
        }
        // A value that cannot be bound fails the bind and the next run;
        // the run after it goes in with its own values only.
        ASSERT_TRUE(prepared.bindInt64(1, 500));
        EXPECT_FALSE(prepared.bindValue(2, QVariant::fromValue(QSize(1, 2))));
        EXPECT_FALSE(prepared.execute());
        prepared.clearBindings();
        ASSERT_TRUE(prepared.bindInt64(1, 501));
        ASSERT_TRUE(prepared.execute());
        // A constraint failure leaves the statement usable.
        EXPECT_FALSE(prepared.execute());
        EXPECT_EQ(db.lastErrorCode(), 19);
        // While it is held, the same text through executeUpdate gets a
        // statement of its own.
        ASSERT_TRUE(db.executeUpdate(insert, {502, "other", 0, QVariant(), QVariant()}));
        EXPECT_EQ(statementsMidRun(db), 0);
    }
    EXPECT_EQ(count(db, "p"), 2 * texts.size() + 2);
    const QString compare = "SELECT a.T IS b.T AND typeof(a.T) = typeof(b.T) AND CAST(a.T AS BLOB) IS CAST(b.T AS BLOB), "
                            "a.N IS b.N AND typeof(a.N) = typeof(b.N), a.B IS b.B, a.S, CAST(a.T AS BLOB) "
                            "FROM p a JOIN p b ON b.ID = a.ID + 1000 WHERE a.ID = ?";
    for (int i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        ResultSet rows = db.executeQuery(compare, {i + 1});
        ASSERT_TRUE(rows.next());
        EXPECT_TRUE(rows.boolForColumnIndex(0));
        EXPECT_TRUE(rows.boolForColumnIndex(1));
        EXPECT_TRUE(rows.boolForColumnIndex(2));
        EXPECT_EQ(rows.stringForColumnIndex(3), "same for all");
        if (texts[i].typeId() == QMetaType::QString && !texts[i].toString().isEmpty()) {
            EXPECT_EQ(rows.dataForColumnIndex(4), texts[i].toString().toUtf8());
        }
    }
    for (const auto &[id, nulls] : {std::pair{500, -1}, std::pair{501, 4}}) {
        ResultSet rows = db.executeQuery("SELECT (T IS NULL) + (N IS NULL) + (B IS NULL) + (S IS NULL) FROM p WHERE ID = ?", {id});
        EXPECT_EQ(rows.next() ? rows.intForColumnIndex(0) : -1, nulls) << id;
    }

    // The next batch takes the kept statement again, not a new one.
    const int kept = statementsWhere(db, [](sqlite3_stmt *) { return true; });
    {
        PreparedStatement again = db.prepare(insert);
        ASSERT_TRUE(again.bindInt64(1, 600));
        ASSERT_TRUE(again.bindText(2, u"again"));
        ASSERT_TRUE(again.execute());
        EXPECT_EQ(statementsWhere(db, [](sqlite3_stmt *) { return true; }), kept);
        // Closing the connection finalises it under its holder.
        db.close();
        EXPECT_FALSE(again.isValid());
        EXPECT_FALSE(again.execute());
    }
    ASSERT_TRUE(db.openWithOutKey());
    ResultSet rows = db.executeQuery("SELECT T, S FROM p WHERE ID = 600");
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.stringForColumnIndex(0), "again");
    EXPECT_TRUE(rows.columnIndexIsNull(1));
    // An unpreparable text gives an invalid statement and the error.
    EXPECT_FALSE(db.prepare("UPDATE nowhere SET X = ?").isValid());
    EXPECT_NE(db.lastErrorCode(), 0);
}

// Bytes already encoded are bound in place: the statement keeps them past
// the caller's own copy being rewritten or gone, a null array binds NULL
// and an empty one the empty text, and a text bound for every row stays.
TEST_F(DatabaseTest, APreparedStatementKeepsTheEncodedBytesItWasGiven)
{
    Database db(path("encoded.hv"));
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE e (ID INTEGER PRIMARY KEY, T TEXT, S TEXT)"));
    const QByteArray forAll = QString("set \u00e9").toUtf8();
    const std::pair<int, QByteArray> rows[] = {{1, QByteArray("\xe5\x90\x8d nul\0x", 9)}, {2, QByteArray("")}, {3, QByteArray()}};
    {
        PreparedStatement prepared = db.prepare("INSERT INTO e (ID, T, S) VALUES (?, ?, ?)");
        ASSERT_TRUE(prepared.isValid());
        {
            QByteArray mine = forAll;
            mine.detach();
            ASSERT_TRUE(prepared.bindUtf8(3, mine));
        }
        for (const auto &[id, bytes] : rows) {
            ASSERT_TRUE(prepared.bindInt64(1, id));
            QByteArray mine = bytes;
            if (!mine.isNull())
                mine.detach();
            ASSERT_TRUE(prepared.bindUtf8(2, mine));
            // The caller's copy changes before the run: the bound bytes do not.
            if (!mine.isEmpty())
                mine.fill('z');
            ASSERT_TRUE(prepared.execute()) << db.lastErrorMessage().toStdString();
        }
    }
    for (const auto &[id, bytes] : rows) {
        SCOPED_TRACE(id);
        ResultSet r = db.executeQuery("SELECT CAST(T AS BLOB), typeof(T), S FROM e WHERE ID = ?", {id});
        ASSERT_TRUE(r.next());
        EXPECT_EQ(r.stringForColumnIndex(1), bytes.isNull() ? "null" : "text");
        if (!bytes.isNull())
            EXPECT_EQ(r.dataForColumnIndex(0), bytes);
        EXPECT_EQ(r.stringForColumnIndex(2).toUtf8(), forAll);
    }
}

TEST_F(DatabaseTest, SameTextWhileItsResultSetIsOpenGetsAStatementOfItsOwn)
{
    Database db(path("nested.hv"));
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE k (ID INTEGER PRIMARY KEY, N INTEGER)"));
    const QString insert = "INSERT INTO k (N) VALUES (?)";
    for (int n = 1; n <= 10; ++n)
        ASSERT_TRUE(db.executeUpdate(insert, {n}));

    // For every row of the outer query the same text runs again with other
    // values, twice deep, and rows are added: the outer rows stay as they
    // were read from the first one on.
    const QString above = "SELECT N FROM k WHERE N > ? AND N <= 10 ORDER BY N";
    ResultSet outer = db.executeQuery(above, {0});
    QList<qint64> seen;
    while (outer.next()) {
        const qint64 n = outer.longLongIntForColumnIndex(0);
        seen << n;
        ResultSet middle = db.executeQuery(above, {n});
        qint64 expected = n;
        while (middle.next()) {
            EXPECT_EQ(middle.longLongIntForColumnIndex(0), ++expected);
            ResultSet inner = db.executeQuery(above, {9});
            ASSERT_TRUE(inner.next());
            EXPECT_EQ(inner.longLongIntForColumnIndex(0), 10);
            EXPECT_FALSE(inner.next());
        }
        EXPECT_EQ(expected, 10);
        ASSERT_TRUE(db.executeUpdate(insert, {100 + n}));
    }
    EXPECT_EQ(seen, (QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(statementsMidRun(db), 0);
    EXPECT_EQ(count(db, "k"), 20);
    // Once all are closed one statement is kept for the text.
    EXPECT_TRUE(db.hasCachedStatement(above));
    EXPECT_EQ(statementsWhere(db, [&](sqlite3_stmt *s) { return QString::fromUtf8(sqlite3_sql(s)) == above; }), 1);
}

TEST_F(DatabaseTest, SchemaChangesEmptyTheCacheAndTheSameTextSeesTheNewTable)
{
    Database db(path("schema.hv"));
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (A TEXT, B INTEGER)"));
    const QString insertAB = "INSERT INTO t (A, B) VALUES (?, ?)";
    const QString all = "SELECT * FROM t ORDER BY rowid";
    ASSERT_TRUE(db.executeUpdate(insertAB, {"a", 1}));
    {
        ResultSet rows = db.executeQuery(all);
        ASSERT_TRUE(rows.next());
        EXPECT_EQ(rows.columnCount(), 2);
    }
    EXPECT_TRUE(db.hasCachedStatement(all));

    // The same table name with other columns: the kept texts see the new
    // table, or fail as a new statement would.
    ASSERT_TRUE(db.executeUpdate("DROP TABLE t"));
    EXPECT_EQ(db.cachedStatementCount(), 0);
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (X TEXT, Y INTEGER, Z BLOB)"));
    EXPECT_FALSE(db.executeUpdate(insertAB, {"a", 1}));
    EXPECT_TRUE(db.lastErrorMessage().contains("no column named A")) << db.lastErrorMessage().toStdString();
    ASSERT_TRUE(db.executeUpdate("INSERT INTO t (X, Y, Z) VALUES (?, ?, ?)", {"x", 2, QByteArray("z")}));
    {
        ResultSet rows = db.executeQuery(all);
        ASSERT_TRUE(rows.next());
        ASSERT_EQ(rows.columnCount(), 3);
        EXPECT_EQ(rows.columnNameForIndex(0), "X");
        EXPECT_EQ(rows.stringForColumn("X"), "x");
        EXPECT_EQ(rows.dataForColumn("Z"), QByteArray("z"));
        EXPECT_FALSE(rows.next());
    }

    // Every statement that changes the schema, the attached databases or
    // the key empties the cache; none of them is kept.
    const QString other = path("other.hv");
    const QList<std::pair<QString, QVariantList>> changes = {
        {"ALTER TABLE t ADD COLUMN W INTEGER", {}},
        {"CREATE INDEX ti ON t (X)", {}},
        {"  /* note */ drop index ti", {}},
        {"PRAGMA user_version = 3", {}},
        {"VACUUM", {}},
        {"ANALYZE", {}},
        {"REINDEX", {}},
        {"-- another file\nATTACH DATABASE ? AS o", {other}},
        {"DETACH DATABASE o", {}},
    };
    for (const auto &[change, values] : changes) {
        SCOPED_TRACE(change.toStdString());
        ResultSet rows = db.executeQuery(all);
        ASSERT_TRUE(rows.next());
        rows.close();
        ASSERT_TRUE(db.hasCachedStatement(all));
        ASSERT_TRUE(db.executeUpdate(change, values)) << db.lastErrorMessage().toStdString();
        EXPECT_EQ(db.cachedStatementCount(), 0);
        EXPECT_FALSE(db.hasCachedStatement(change));
    }
    ASSERT_TRUE(db.executeQuery(all).next());
    ASSERT_TRUE(db.executeStatements("CREATE TABLE s (V); INSERT INTO s VALUES (1);"));
    EXPECT_EQ(db.cachedStatementCount(), 0);
    // A query-shaped schema statement empties it when its result set closes.
    ASSERT_TRUE(db.executeQuery(all).next());
    {
        ResultSet journal = db.executeQuery("PRAGMA journal_mode");
        ASSERT_TRUE(journal.next());
    }
    EXPECT_EQ(db.cachedStatementCount(), 0);

    // A kept statement on an attached table fails cleanly once it is
    // detached and works again once it is attached again.
    const QString attach = "ATTACH DATABASE ? AS o";
    ASSERT_TRUE(db.executeUpdate(attach, {other}));
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE o.u (V INTEGER)"));
    const QString attached = "SELECT count(*) FROM o.u";
    ASSERT_TRUE(db.executeQuery(attached).next());
    ASSERT_TRUE(db.executeUpdate("DETACH DATABASE o"));
    EXPECT_FALSE(db.executeQuery(attached).next());
    EXPECT_TRUE(db.lastErrorMessage().contains("o.u")) << db.lastErrorMessage().toStdString();
    ASSERT_TRUE(db.executeUpdate(attach, {other}));
    ResultSet rows = db.executeQuery(attached);
    ASSERT_TRUE(rows.next());
    EXPECT_EQ(rows.longLongIntForColumnIndex(0), 0);
}

TEST_F(DatabaseTest, CloseFinalisesKeptStatementsAndReopenPreparesAgain)
{
    const QString file = path("reopen.hv");
    Database db(file);
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE k (ID INTEGER PRIMARY KEY, N INTEGER)"));
    const QString insert = "INSERT INTO k (N) VALUES (?)";
    const QString byKey = "SELECT N FROM k WHERE ID = ?";
    ASSERT_TRUE(db.executeUpdate(insert, {7}));
    ASSERT_TRUE(db.executeQuery(byKey, {1}).next());
    ResultSet open = db.executeQuery("SELECT N FROM k");
    ASSERT_TRUE(open.next());
    EXPECT_GE(db.cachedStatementCount(), 3);

    db.close();
    EXPECT_EQ(db.cachedStatementCount(), 0);
    EXPECT_FALSE(open.next());
    EXPECT_FALSE(db.executeUpdate(insert, {8}));
    EXPECT_EQ(db.lastErrorCode(), 21);

    // Another connection changes the file in between; the reopened one
    // prepares the same texts again on its own handle.
    {
        Database other(file);
        ASSERT_TRUE(other.openWithOutKey());
        ASSERT_TRUE(other.executeUpdate("UPDATE k SET N = 70"));
    }
    ASSERT_TRUE(db.openWithOutKey());
    EXPECT_EQ(db.cachedStatementCount(), 0);
    ASSERT_TRUE(db.executeUpdate(insert, {8}));
    for (const auto &[id, n] : {std::pair{1, 70}, std::pair{2, 8}}) {
        ResultSet rows = db.executeQuery(byKey, {id});
        ASSERT_TRUE(rows.next());
        EXPECT_EQ(rows.longLongIntForColumnIndex(0), n);
    }
    // A keyed connection keeps its statements across removing the key the
    // same way: the rewrite closes and reopens, and the texts run again.
    Database keyed(path("keyed.hv"));
    loadTable("keyed-passphrase");
    ASSERT_TRUE(keyed.open());
    ASSERT_TRUE(keyed.executeUpdate("CREATE TABLE k (ID INTEGER PRIMARY KEY, N INTEGER)"));
    ASSERT_TRUE(keyed.executeUpdate(insert, {1}));
    ASSERT_TRUE(keyed.removeKey()) << keyed.lastErrorMessage().toStdString();
    ASSERT_TRUE(keyed.executeUpdate(insert, {2}));
    EXPECT_EQ(count(keyed, "k"), 2);
}

TEST_F(DatabaseTest, CacheKeepsAtMostItsCapacityDroppingTheLeastRecentlyUsed)
{
    Database db(path("bound.hv"));
    ASSERT_TRUE(db.openWithOutKey());
    ASSERT_TRUE(db.executeUpdate("CREATE TABLE k (ID INTEGER PRIMARY KEY)"));
    for (int id = 1; id <= 10; ++id)
        ASSERT_TRUE(db.executeUpdate("INSERT INTO k (ID) VALUES (?)", {id}));

    // IN-lists of every length, a hot text run in between each.
    const QString hot = "SELECT count(*) FROM k";
    auto inList = [](int length) {
        QStringList marks;
        for (int i = 0; i < length; ++i)
            marks << "?";
        return "SELECT count(*) FROM k WHERE ID IN (" + marks.join(", ") + ")";
    };
    const int lengths = 3 * Database::kStatementCacheCapacity;
    for (int length = 1; length <= lengths; ++length) {
        QVariantList values;
        for (int i = 1; i <= length; ++i)
            values << i;
        ResultSet rows = db.executeQuery(inList(length), values);
        ASSERT_TRUE(rows.next());
        EXPECT_EQ(rows.longLongIntForColumnIndex(0), std::min(length, 10));
        rows.close();
        ASSERT_TRUE(db.executeQuery(hot).next());
        ASSERT_LE(db.cachedStatementCount(), Database::kStatementCacheCapacity);
    }
    EXPECT_EQ(db.cachedStatementCount(), Database::kStatementCacheCapacity);
    EXPECT_TRUE(db.hasCachedStatement(hot));
    EXPECT_TRUE(db.hasCachedStatement(inList(lengths)));
    EXPECT_FALSE(db.hasCachedStatement(inList(1)));
    EXPECT_FALSE(db.hasCachedStatement(inList(lengths - Database::kStatementCacheCapacity)));

    // Statements in use are never dropped under their result sets: more open
    // at once than the cache holds all read on, and the cache shrinks back
    // once they close.
    std::vector<ResultSet> open;
    for (int i = 0; i < Database::kStatementCacheCapacity + 20; ++i) {
        open.push_back(db.executeQuery(QString("SELECT ID, %1 FROM k ORDER BY ID").arg(i)));
        ASSERT_TRUE(open.back().next());
    }
    for (size_t i = 0; i < open.size(); ++i) {
        ASSERT_TRUE(open[i].next());
        EXPECT_EQ(open[i].longLongIntForColumnIndex(0), 2);
        EXPECT_EQ(open[i].longLongIntForColumnIndex(1), qint64(i));
    }
    open.clear();
    EXPECT_EQ(statementsMidRun(db), 0);
    EXPECT_LE(db.cachedStatementCount(), Database::kStatementCacheCapacity);
}

TEST_F(DatabaseTest, QueueKeepsEveryInsertFromEightThreadsOnOneWorker)
{
    auto queue = DatabaseQueue::databaseQueueWithPath(path("queue.hv"));
    ASSERT_TRUE(queue);
    ASSERT_TRUE(queue->inDatabase([](Database &db) {
        // WAL without a sync per commit keeps 1,600 commits quick.
        ASSERT_TRUE(db.setWal());
        ASSERT_TRUE(db.executeUpdate("PRAGMA synchronous = NORMAL"));
        ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (WHO INTEGER, SEQ INTEGER)"));
    }));

    constexpr int kThreads = 8;
    constexpr int kEach = 200;
    std::set<std::thread::id> workers; // touched only inside blocks
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int who = 0; who < kThreads; ++who) {
        threads.emplace_back([&, who] {
            for (int seq = 0; seq < kEach; ++seq) {
                auto insert = [&](Database &db) {
                    workers.insert(std::this_thread::get_id());
                    if (!db.executeUpdate("INSERT INTO t VALUES (?, ?)", {who, seq}))
                        ++failures;
                };
                const bool ran = (seq % 2) ? queue->inDatabase(insert)
                                           : queue->inTransaction([&](Database &db, bool &) { insert(db); });
                if (!ran)
                    ++failures;
            }
        });
    }
    for (auto &t : threads)
        t.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(workers.size(), 1u);
    EXPECT_EQ(workers.count(std::this_thread::get_id()), 0u);
    queue->inDatabase([&](Database &db) {
        EXPECT_EQ(count(db, "t"), kThreads * kEach);
        // Each caller's rows are stored in the order it handed them over.
        ResultSet rows = db.executeQuery("SELECT WHO, SEQ FROM t ORDER BY rowid");
        std::vector<int> last(kThreads, -1);
        while (rows.next()) {
            const int who = rows.intForColumnIndex(0);
            EXPECT_EQ(rows.intForColumnIndex(1), last[who] + 1);
            last[who] = rows.intForColumnIndex(1);
        }
    });
}

TEST_F(DatabaseTest, QueueRunsNestedCallsInlineAndAsyncWorkInOrder)
{
    auto queue = DatabaseQueue::databaseQueueWithPath(path("async.hv"));
    ASSERT_TRUE(queue);
    // A synchronous call from a block on the worker runs at once.
    bool innerRan = false;
    ASSERT_TRUE(queue->inTransaction([&](Database &db, bool &) {
        EXPECT_TRUE(queue->isCurrentThread());
        ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (SEQ INTEGER)"));
        innerRan = queue->inDatabase([&](Database &inner) {
            EXPECT_EQ(&inner, &db);
            EXPECT_TRUE(inner.isInTransaction());
        });
    }));
    EXPECT_TRUE(innerRan);

    // Asynchronous blocks run in order; the completion arrives on the
    // context's thread.
    QObject receiver;
    std::atomic<int> reported{0};
    QThread *reportedOn = nullptr;
    for (int seq = 0; seq < 100; ++seq) {
        queue->inDatabaseAsync([seq](Database &db) { db.executeUpdate("INSERT INTO t VALUES (?)", {seq}); },
                               &receiver, [&](bool ran) {
                                   EXPECT_TRUE(ran);
                                   reportedOn = QThread::currentThread();
                                   ++reported;
                               });
    }
    ASSERT_TRUE(spinUntil([&] { return reported.load() == 100; }));
    EXPECT_EQ(reportedOn, QThread::currentThread());
    queue->inDatabase([](Database &db) {
        ResultSet rows = db.executeQuery("SELECT SEQ FROM t ORDER BY rowid");
        int expected = 0;
        while (rows.next())
            EXPECT_EQ(rows.intForColumnIndex(0), expected++);
        EXPECT_EQ(expected, 100);
    });

    // A context that is gone gets nothing, without harm.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> lateReport{false};
    {
        QObject shortLived;
        queue->inDatabaseAsync([released](Database &) { released.wait(); }, &shortLived,
                               [&](bool) { lateReport = true; });
    }
    release.set_value();

    // After close nothing runs and asynchronous work reports that it did not.
    queue->close();
    EXPECT_FALSE(queue->isOpen());
    EXPECT_FALSE(queue->inDatabase([](Database &) { ADD_FAILURE() << "ran after close"; }));
    bool dropped = false;
    queue->inDatabaseAsync([](Database &) {}, &receiver, [&](bool ran) { dropped = !ran; });
    EXPECT_TRUE(spinUntil([&] { return dropped; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(lateReport.load());
}

TEST_F(DatabaseTest, QueueDestroyedFromItsOwnBlockEndsCleanly)
{
    auto queue = DatabaseQueue::databaseQueueWithPath(path("self.hv"));
    ASSERT_TRUE(queue);
    std::weak_ptr<DatabaseQueue> watch = queue;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The block holds the last reference; it drops it on the worker.
    queue->inDatabaseAsync([keep = queue, released](Database &db) {
        released.wait();
        db.executeUpdate("CREATE TABLE t (x)");
    });
    queue.reset();
    release.set_value();
    EXPECT_TRUE(spinUntil([&] { return watch.expired(); }));
    Database db(path("self.hv"));
    ASSERT_TRUE(db.openWithOutKey());
    EXPECT_TRUE(db.tableExists("t"));
}

TEST_F(DatabaseTest, TransactionsAndTheStopFlag)
{
    auto queue = DatabaseQueue::databaseQueueWithPath(path("txn.hv"));
    ASSERT_TRUE(queue);
    ASSERT_TRUE(queue->inDatabase([](Database &db) { db.executeUpdate("CREATE TABLE t (NAME TEXT UNIQUE)"); }));

    // A block that asks for a rollback leaves nothing, and its error stays.
    EXPECT_FALSE(queue->inTransaction([](Database &db, bool &rollback) {
        db.executeUpdate("INSERT INTO t VALUES (?)", {"a"});
        rollback = !db.executeUpdate("INSERT INTO t VALUES (?)", {"a"});
    }));
    queue->inDatabase([](Database &db) {
        EXPECT_EQ(db.lastErrorCode(), 19);
        EXPECT_FALSE(db.isInTransaction());
        EXPECT_EQ(count(db, "t"), 0);
    });
    EXPECT_TRUE(queue->inTransaction([](Database &db, bool &) { db.executeUpdate("INSERT INTO t VALUES (?)", {"b"}); }));

    // The stop flag only marks the queue for its owner: what was handed
    // over before it was set, and what is handed over while it is set,
    // still runs, up to the close.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    queue->inDatabaseAsync([released](Database &) { released.wait(); });
    std::promise<bool> asyncRan;
    queue->inDatabaseAsync([](Database &db) { db.executeUpdate("INSERT INTO t VALUES (?)", {"queued"}); }, nullptr,
                           [&](bool r) { asyncRan.set_value(r); });
    queue->setStopOperations(true);
    EXPECT_TRUE(queue->stopOperations());
    release.set_value();
    EXPECT_TRUE(asyncRan.get_future().get());
    EXPECT_TRUE(queue->inTransaction([](Database &db, bool &) { db.executeUpdate("INSERT INTO t VALUES (?)", {"c"}); }));
    EXPECT_TRUE(queue->inDatabase([](Database &db) { EXPECT_EQ(count(db, "t"), 3); }));
    queue->close();
    EXPECT_FALSE(queue->inDatabase([](Database &) {}));
}

TEST_F(DatabaseTest, BusyRetryLetsTwoConnectionsToOneFileBothCommit)
{
    const QString file = path("busy.hv");
    {
        Database db(file);
        ASSERT_TRUE(db.openWithOutKey());
        ASSERT_TRUE(db.executeUpdate("CREATE TABLE t (WHO TEXT)"));
    }

    // First holds the write lock until second has tried, or for a while.
    auto run = [&](double secondRetry, bool waitForSecond) {
        std::promise<void> firstHolds, secondTried;
        auto holds = firstHolds.get_future();
        auto tried = secondTried.get_future();
        bool firstCommitted = false, secondBegan = false, secondCommitted = false;
        int secondError = 0;
        std::thread first([&] {
            Database db(file);
            if (!db.openWithOutKey() || !db.beginTransaction())
                return firstHolds.set_value();
            db.executeUpdate("INSERT INTO t VALUES (?)", {"first"});
            firstHolds.set_value();
            if (waitForSecond)
                tried.wait();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            firstCommitted = db.commit();
        });
        std::thread second([&] {
            Database db(file);
            db.setMaxBusyRetryTimeInterval(secondRetry);
            holds.wait();
            if (db.openWithOutKey() && (secondBegan = db.beginTransaction())) {
                db.executeUpdate("INSERT INTO t VALUES (?)", {"second"});
                secondCommitted = db.commit();
            }
            secondError = db.lastErrorCode();
            secondTried.set_value();
        });
        first.join();
        second.join();
        EXPECT_TRUE(firstCommitted);
        return std::make_tuple(secondBegan, secondCommitted, secondError);
    };

    // With the default retry the second waits for the first and commits.
    const auto [began, committed, error] = run(Database::kDefaultBusyRetryInterval, false);
    EXPECT_TRUE(began);
    EXPECT_TRUE(committed);
    EXPECT_EQ(error, 0);
    // Without it the same contention fails at once: the retry is what helps.
    const auto [beganAgain, committedAgain, errorAgain] = run(0, true);
    EXPECT_FALSE(beganAgain);
    EXPECT_FALSE(committedAgain);
    EXPECT_EQ(errorAgain, 5);

    Database db(file);
    ASSERT_TRUE(db.openWithOutKey());
    EXPECT_EQ(count(db, "t"), 3);
}

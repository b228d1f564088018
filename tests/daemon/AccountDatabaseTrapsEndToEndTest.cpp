// The account database of a deduplicating account lies below the user's
// home, in folders the user owns: whatever the user puts there in its
// place, root never opens for them what they could not open themselves.
#include "DedupBackupFixture.h"
#include "PeerConnection.h"
#include "db/SQLiteApi.h"

#include <sys/wait.h>

#include <sys/stat.h>

namespace {

#if defined(SOLVANE_DAEMON_BINARY) && defined(SVVORN_STANDIN)

// The dedup backups' fixture, under a name of this file's own.
class DatabaseTrapsEndToEnd : public DedupBackupEndToEnd {
protected:
    QString fileIndex() const { return home + "/.local/share/Solvane/Accounts/" + kUser + "/LDB/" + kUser + ".hv"; }

    // A daemon that starts now finds the databases as they are (a running
    // one keeps those it opened before).
    void restartDaemon()
    {
        socket.abort();
        daemon.stop();
        QFile::remove(daemon.portFile); // the killed daemon's
        ASSERT_TRUE(startDaemon());
        frames.clear();
        decoder = Decoder();
        socket.connectToHost(QHostAddress::LocalHost, daemon.port);
        ASSERT_TRUE(socket.waitForConnected(5000));
        send("PingMessage", QVariantMap{{"profileName", kProfile}, {"solvaneUserName", kUser}});
        ASSERT_TRUE(waitFor([&] { return !frames.isEmpty(); }, 30000));
    }

    // With the daemon stopped, a process of the user's (SQLite's default
    // layer, as the user) opens the file index, theirs as one their own
    // process made would be, and does work; the child's exit status (0
    // when work answered 0). work runs in the forked child.
    int asOwnerOnFileIndex(int (*work)(sqlite3 *))
    {
        socket.abort();
        daemon.stop();
        const QByteArray index = QFile::encodeName(fileIndex());
        // The user's process has to reach their home in the private root.
        for (const QString &folder : {root.path(), root.file("/home")})
            ::chmod(QFile::encodeName(folder).constData(), 0755);
        for (const QString &own : {QFileInfo(fileIndex()).path(), fileIndex()})
            if (::chown(QFile::encodeName(own).constData(), kOwner, kOwner) != 0)
                return -1;
        const pid_t child = ::fork();
        if (child < 0)
            return -1;
        if (child == 0) {
            sqlite3 *h = nullptr;
            if (::setresgid(kOwner, kOwner, kOwner) != 0 || ::setresuid(kOwner, kOwner, kOwner) != 0
                || sqlite3_open_v2(index.constData(), &h, SQLITE_OPEN_READWRITE, "unix") != SQLITE_OK)
                ::_exit(2);
            ::_exit(work(h));
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }
};

// After a first backup, the user swaps one of the databases the daemon
// keeps for them below their home (the account database, the file index),
// or the folder that holds it, for a link to a database of root's they
// cannot read, or the database for a FIFO. The next backup is refused with
// the reason, root's file is neither read nor changed, and another user's
// connection is still answered.
TEST_F(DatabaseTrapsEndToEnd, ADatabaseSwappedForALinkOrAFifoIsNeverOpened)
{
    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
    const QString fileIndex = this->fileIndex();
    const QString secretFolder = root.makeDir("/var/lib/solvane-secret");
    ::chmod(QFile::encodeName(secretFolder).constData(), 0700);
    // Root's own copies of both real databases, closed to everyone; and
    // the user's, to put back between the cases.
    QMap<QString, QByteArray> secretBefore;
    for (const QString &db : {accountDatabasePath(), fileIndex}) {
        const QString secret = secretFolder + "/" + QFileInfo(db).fileName();
        ASSERT_TRUE(QFile::copy(db, secret));
        ASSERT_TRUE(QFile::copy(db, secret + ".users"));
        ASSERT_EQ(::chown(QFile::encodeName(secret).constData(), 0, 0), 0);
        ::chmod(QFile::encodeName(secret).constData(), 0600);
        secretBefore.insert(secret, sha256Of(secret));
    }
    const auto asOwner = [](const QString &path) {
        return ::lchown(QFile::encodeName(path).constData(), kOwner, kOwner) == 0;
    };
    // The index file a WAL works with: the file index is put in WAL mode
    // (as the user's own process or an earlier build may leave it), its
    // "-shm" a link to root's file or a FIFO.
    enum class Trap { LinkedFile, LinkedFolder, Fifo, LinkedShm, FifoShm };
    const struct {
        const char *name;
        QString db;
        Trap trap;
        QString reason;
    } cases[] = {
        {"the account database a link to root's", accountDatabasePath(), Trap::LinkedFile, "link"},
        {"the account database's folder a link to root's", accountDatabasePath(), Trap::LinkedFolder, "link"},
        {"the account database a FIFO", accountDatabasePath(), Trap::Fifo, "it is not a regular file"},
        {"the file index a link to root's", fileIndex, Trap::LinkedFile, "link"},
        {"the file index a FIFO", fileIndex, Trap::Fifo, "it is not a regular file"},
        {"the file index's -shm a link to root's", fileIndex, Trap::LinkedShm, "-shm was refused: it is a link"},
        {"the file index's -shm a FIFO", fileIndex, Trap::FifoShm, "-shm was refused: it is not a regular file"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both databases as the user's first backup left them.
        for (const QString &db : {accountDatabasePath(), fileIndex}) {
            const QString folder = QFileInfo(db).path();
            if (QFileInfo(folder).isSymLink()) {
                ASSERT_TRUE(QFile::remove(folder));
            }
            ASSERT_TRUE(QDir().mkpath(folder) && asOwner(folder));
            for (const char *companion : {"", "-wal", "-shm", "-journal"})
                QFile::remove(db + companion);
            ASSERT_TRUE(QFile::copy(secretFolder + "/" + QFileInfo(db).fileName() + ".users", db));
            ASSERT_TRUE(asOwner(db));
        }
        const QString folder = QFileInfo(c.db).path();
        const QString secret = secretFolder + "/" + QFileInfo(c.db).fileName();
        switch (c.trap) {
        case Trap::LinkedFile:
            ASSERT_TRUE(QFile::remove(c.db) && QFile::link(secret, c.db) && asOwner(c.db));
            break;
        case Trap::LinkedFolder:
            ASSERT_TRUE(QDir(folder).removeRecursively() && QFile::link(secretFolder, folder) && asOwner(folder));
            break;
        case Trap::Fifo:
            ASSERT_TRUE(QFile::remove(c.db));
            ASSERT_EQ(::mkfifo(QFile::encodeName(c.db).constData(), 0600), 0);
            ASSERT_TRUE(asOwner(c.db));
            break;
        case Trap::LinkedShm:
        case Trap::FifoShm: {
            QFile header(c.db);
            ASSERT_TRUE(header.open(QIODevice::ReadWrite) && header.seek(18) && header.write("\2\2", 2) == 2);
            header.close();
            if (c.trap == Trap::LinkedShm)
                ASSERT_TRUE(QFile::link(secret, c.db + "-shm"));
            else
                ASSERT_EQ(::mkfifo(QFile::encodeName(c.db + "-shm").constData(), 0600), 0);
            ASSERT_TRUE(asOwner(c.db + "-shm"));
            break;
        }
        }
        write(QStringLiteral("after/a%1.txt").arg(n++), "a content written after the swap");
        restartDaemon();

        const QVariantMap done = backup();
        EXPECT_NE(done.value("completionStatus").toInt(), 0) << "a backup ran on what the user put in place";
        QFile trace(root.file("/var/log/solvane/DedupTrace.log"));
        ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
        const QString said = done.value("statsData").toMap().value("errorString").toString()
                             + QString::fromUtf8(trace.readAll());
        EXPECT_TRUE(said.contains(c.reason)) << said.right(2000).toStdString();
        for (auto it = secretBefore.cbegin(); it != secretBefore.cend(); ++it)
            EXPECT_EQ(sha256Of(it.key()), it.value()) << "root's database was written: " << it.key().toStdString();

        // Another user is answered meanwhile.
        PeerConnection other(daemon.port, 1, 1);
        ASSERT_TRUE(other.started());
        ASSERT_TRUE(other.send("PingMessage", QVariantMap{{"profileName", "daemon"}, {"solvaneUserName", "ex@example.com"}}));
        EXPECT_TRUE(waitFor([&] { return other.pump(), !other.frames.isEmpty(); }, 20000))
            << "the daemon stopped answering other users";
        EXPECT_EQ(daemon.process.state(), QProcess::Running);
    }
}

// The user's own process (SQLite's default layer, as the user) left the
// file index in WAL mode, its last write only in the "-wal". The next
// daemon opens it, folds the "-wal" back into the file and backs up,
// rather than failing to open it as it would an index it cannot read.
TEST_F(DatabaseTrapsEndToEnd, AFileIndexTheUserLeftInWalModeIsFoldedBackIn)
{
    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
    const int done = asOwnerOnFileIndex([](sqlite3 *h) {
        const int rc = sqlite3_exec(h, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                                       "CREATE TABLE kept (n INTEGER); INSERT INTO kept VALUES (7);",
                                    nullptr, nullptr, nullptr);
        return rc == SQLITE_OK ? 0 : 3; // without closing: the write stays in the "-wal"
    });
    ASSERT_EQ(done, 0);
    ASSERT_TRUE(QFileInfo(fileIndex() + "-wal").size() > 0);

    restartDaemon();
    write("after/walfile.txt", "a content written while the index was in WAL mode");
    EXPECT_EQ(backup().value("completionStatus").toInt(), 0);
    EXPECT_FALSE(QFileInfo::exists(fileIndex() + "-wal")) << "the index was left in WAL mode";

    QFile trace(root.file("/var/log/solvane/DedupTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QString said = QString::fromUtf8(trace.readAll());
    EXPECT_TRUE(said.contains(fileIndex() + " was left in WAL mode: its journal was folded back into it"))
        << said.right(3000).toStdString();
    EXPECT_FALSE(said.contains("could not be put back")) << said.right(3000).toStdString();
}

// The user writes a trigger into the file index the daemon keeps below
// their home (their own file: any process of theirs can), on every table
// the daemon writes. Root's next connection refuses the file, with the
// reason, before anything of it runs: the trigger never fired.
TEST_F(DatabaseTrapsEndToEnd, AFileIndexWithATriggerTheUserWroteIsRefusedAndTheTriggerNeverRuns)
{
    ASSERT_EQ(backup().value("completionStatus").toInt(), 0);
    const int wrote = asOwnerOnFileIndex([](sqlite3 *h) {
        // What root's connection would run: a row in a table of theirs for
        // every write of root's.
        QByteArray sql = "CREATE TABLE ran (what TEXT);";
        sqlite3_stmt *tables = nullptr;
        if (sqlite3_prepare_v2(h, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%'", -1,
                               &tables, nullptr) != SQLITE_OK)
            return 3;
        int n = 0;
        while (sqlite3_step(tables) == SQLITE_ROW) {
            const QByteArray table = reinterpret_cast<const char *>(sqlite3_column_text(tables, 0));
            for (const char *event : {"INSERT", "UPDATE", "DELETE"})
                sql += "CREATE TRIGGER t" + QByteArray::number(n++) + " AFTER " + event + " ON \"" + table
                       + "\" BEGIN INSERT INTO ran VALUES ('" + table + "'); END;";
        }
        sqlite3_finalize(tables);
        const int rc = n > 0 ? sqlite3_exec(h, sql.constData(), nullptr, nullptr, nullptr) : SQLITE_EMPTY;
        sqlite3_close(h);
        return rc == SQLITE_OK ? 0 : 4;
    });
    ASSERT_EQ(wrote, 0);

    restartDaemon();
    write("after/triggered.txt", "a content written after the trigger");
    const QVariantMap done = backup();
    EXPECT_NE(done.value("completionStatus").toInt(), 0) << "a backup ran on the user's schema";
    QFile trace(root.file("/var/log/solvane/DedupTrace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QString said = done.value("statsData").toMap().value("errorString").toString() + QString::fromUtf8(trace.readAll());
    EXPECT_TRUE(said.contains(QStringLiteral("was refused: its schema holds a trigger"))) << said.right(3000).toStdString();

    // Read here, as root, without the triggers' table being written.
    sqlite3 *h = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(fileIndex()).constData(), &h, SQLITE_OPEN_READONLY, "unix"), SQLITE_OK);
    sqlite3_stmt *rows = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT group_concat(what) FROM ran", -1, &rows, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(rows), SQLITE_ROW);
    const char *ran = reinterpret_cast<const char *>(sqlite3_column_text(rows, 0));
    EXPECT_EQ(ran, nullptr) << "the user's trigger ran in root's connection on " << ran;
    sqlite3_finalize(rows);
    sqlite3_close(h);
    EXPECT_EQ(daemon.process.state(), QProcess::Running);
}

#endif

} // namespace

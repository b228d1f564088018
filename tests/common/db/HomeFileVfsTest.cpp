// Root's connections to a database below a home share the WAL index with a
// process of the user's that opens the same file through SQLite's default
// layer, and never take a link or a FIFO for that index.
#include "db/Database.h"
#include "db/SQLiteApi.h"
#include "TestRoot.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <dirent.h>
#include <signal.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kUser = 65534;

class HomeFileVfsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "root opens databases below a home through its own layer";
        folder = root.makeDir("/home/waluser/data");
        // The user's process has to reach it.
        for (const QString &f : {root.path(), root.file("/home")})
            ::chmod(QFile::encodeName(f).constData(), 0755);
        for (const QString &f : {root.file("/home/waluser"), folder})
            ASSERT_EQ(::chown(QFile::encodeName(f).constData(), kUser, kUser), 0);
        db = folder + "/index.hv";
    }

    static qint64 count(Database &database)
    {
        ResultSet rows = database.executeQuery(QStringLiteral("SELECT COUNT(*) FROM t"));
        return rows.next() ? rows.longLongIntForColumnIndex(0) : -1;
    }

    TestRoot root;
    QString folder;
    QString db;
};

// One line from the pipe, or "" when it closed.
std::string readLine(int fd)
{
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

void say(int fd, const std::string &line)
{
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
}

qint64 userCount(sqlite3 *h)
{
    sqlite3_stmt *s = nullptr;
    qint64 n = -1;
    if (sqlite3_prepare_v2(h, "SELECT COUNT(*) FROM t", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int64(s, 0);
    sqlite3_finalize(s);
    return n;
}

// The user's process: the default layer, as that user, keeping its
// connection open; it makes a WAL database of 100 rows, then on each
// request says how many rows it sees, and at "quit" ends without closing,
// its last writes left in the "-wal".
[[noreturn]] void userProcess(const QByteArray &path, int in, int out)
{
    if (::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0)
        ::_exit(2);
    sqlite3 *h = nullptr;
    if (sqlite3_open_v2(path.constData(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        ::_exit(3);
    sqlite3_exec(h, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0; CREATE TABLE t (n INTEGER);", nullptr,
                 nullptr, nullptr);
    for (int i = 0; i < 100; ++i)
        sqlite3_exec(h, "INSERT INTO t VALUES (1)", nullptr, nullptr, nullptr);
    say(out, std::to_string(userCount(h)));
    for (std::string line = readLine(in); line == "count"; line = readLine(in)) {
        sqlite3_exec(h, "INSERT INTO t VALUES (2)", nullptr, nullptr, nullptr);
        say(out, std::to_string(userCount(h)));
    }
    ::_exit(0);
}

// How many of this process's descriptors name the file.
int descriptorsOn(const QString &path)
{
    int n = 0;
    const QByteArray wanted = QFile::encodeName(path);
    DIR *fds = ::opendir("/proc/self/fd");
    while (dirent *e = fds ? ::readdir(fds) : nullptr) {
        char target[PATH_MAX];
        const ssize_t len = ::readlinkat(::dirfd(fds), e->d_name, target, sizeof target - 1);
        if (len > 0 && QByteArray(target, int(len)) == wanted)
            ++n;
    }
    if (fds)
        ::closedir(fds);
    return n;
}

TEST_F(HomeFileVfsTest, RootAndTheUsersDefaultLayerShareOneWalIndex)
{
    int toUser[2], fromUser[2];
    ASSERT_EQ(::pipe(toUser), 0);
    ASSERT_EQ(::pipe(fromUser), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(toUser[1]);
        ::close(fromUser[0]);
        userProcess(QFile::encodeName(db), toUser[0], fromUser[1]);
    }
    ::close(toUser[0]);
    ::close(fromUser[1]);
    // A failed check ends the user's process too.
    struct Reaper {
        pid_t pid;
        int in, out;
        ~Reaper()
        {
            ::close(in);
            ::close(out);
            if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } reaper{child, toUser[1], fromUser[0]};
    ASSERT_EQ(readLine(fromUser[0]), "100");
    ASSERT_TRUE(QFile::exists(db + "-wal") && QFile::exists(db + "-shm"));

    {
        // Two connections of root's: the rows still only in the user's
        // "-wal" are seen, each one's write is seen by the other and by
        // the user, and both go through one "-shm" descriptor.
        Database first(db), second(db);
        ASSERT_TRUE(first.openWithFlags(Database::kOpenReadWrite)) << first.lastErrorMessage().toStdString();
        ASSERT_TRUE(second.openWithFlags(Database::kOpenReadWrite)) << second.lastErrorMessage().toStdString();
        EXPECT_EQ(count(first), 100);
        ASSERT_TRUE(first.executeUpdate(QStringLiteral("INSERT INTO t VALUES (3)")));
        EXPECT_EQ(count(second), 101);
        ASSERT_TRUE(second.executeUpdate(QStringLiteral("INSERT INTO t VALUES (3)")));
        EXPECT_EQ(count(first), 102);
        EXPECT_EQ(descriptorsOn(db + "-shm"), 1);
        say(toUser[1], "count");
        EXPECT_EQ(readLine(fromUser[0]), "103") << "the user's process did not see root's writes";
        EXPECT_EQ(count(second), 103) << "root did not see the user's write";
    }
    EXPECT_EQ(descriptorsOn(db + "-shm"), 0);

    // The user's process ends without closing: its last rows are only in
    // the "-wal", and the file is still in WAL mode.
    say(toUser[1], "quit");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    reaper.pid = 0;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(QFile::exists(db + "-wal"));

    Database again(db);
    ASSERT_TRUE(again.openWithFlags(Database::kOpenReadWrite)) << again.lastErrorMessage().toStdString();
    EXPECT_EQ(count(again), 103);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(db + "-shm").constData(), &st), 0);
    EXPECT_EQ(st.st_uid, kUser) << "the index changed hands";
}

// A WAL database whose "-shm" the user swapped for a link to a file of
// root's, or for a FIFO: the open fails saying why, and root's file is
// neither read into the index nor changed.
TEST_F(HomeFileVfsTest, AnIndexFileThatIsALinkOrAFifoIsRefused)
{
    {
        Database made(db);
        ASSERT_TRUE(made.openWithFlags(Database::kDefaultOpenFlags));
        ASSERT_TRUE(made.executeStatements(QStringLiteral("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1);")));
        ASSERT_TRUE(made.setWal());
    }
    ASSERT_EQ(::chown(QFile::encodeName(db).constData(), kUser, kUser), 0);
    const QString secret = root.writeFile("/var/lib/secret", QByteArray(65536, 'S'));
    ::chmod(QFile::encodeName(secret).constData(), 0600);
    const struct {
        const char *name;
        bool link;
        const char *reason;
    } cases[] = {{"a link to root's file", true, "link"}, {"a FIFO", false, "it is not a regular file"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(db + "-shm");
        if (c.link)
            ASSERT_TRUE(QFile::link(secret, db + "-shm"));
        else
            ASSERT_EQ(::mkfifo(QFile::encodeName(db + "-shm").constData(), 0600), 0);
        ASSERT_EQ(::lchown(QFile::encodeName(db + "-shm").constData(), kUser, kUser), 0);
        Database opened(db);
        EXPECT_FALSE(opened.openWithFlags(Database::kOpenReadWrite) && count(opened) >= 0);
        EXPECT_TRUE(opened.lastErrorMessage().contains(QLatin1String(c.reason))) << opened.lastErrorMessage().toStdString();
        QFile read(secret);
        ASSERT_TRUE(read.open(QIODevice::ReadOnly));
        EXPECT_EQ(read.readAll(), QByteArray(65536, 'S'));
    }
}

// Root's copy of a user's index goes beside it: when the user swaps the
// folder it goes into for a link to a folder of root's, the copy is refused
// and nothing there is written or removed.
TEST_F(HomeFileVfsTest, ACopyIntoAFolderTheUserSwappedForALinkIsRefused)
{
    Database made(db);
    ASSERT_TRUE(made.openWithFlags(Database::kDefaultOpenFlags));
    ASSERT_TRUE(made.executeStatements(QStringLiteral("CREATE TABLE t (n INTEGER); INSERT INTO t VALUES (1);")));
    const QString rootOnly = root.makeDir("/var/lib/rootonly");
    ::chmod(QFile::encodeName(rootOnly).constData(), 0700);
    // A file of root's under the copy's name, and its journal's.
    root.writeFile("/var/lib/rootonly/index.hv", "root's own");
    root.writeFile("/var/lib/rootonly/index.hv-wal", "root's own");
    ASSERT_TRUE(QFile::link(rootOnly, folder + "/prev"));
    ASSERT_EQ(::lchown(QFile::encodeName(folder + "/prev").constData(), kUser, kUser), 0);

    EXPECT_FALSE(made.backupToFile(folder + "/prev/index.hv", 0600));
    EXPECT_EQ(QDir(rootOnly).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name),
              QStringList({"index.hv", "index.hv-wal"}));
    QFile kept(rootOnly + "/index.hv");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("root's own"));

    // Beside the index, where nothing was swapped, the copy is made.
    EXPECT_TRUE(made.backupToFile(folder + "/copy.hv", 0600)) << made.lastErrorMessage().toStdString();
    Database copy(folder + "/copy.hv");
    ASSERT_TRUE(copy.openWithFlags(Database::kOpenReadWrite));
    EXPECT_EQ(count(copy), 1);
}

} // namespace

namespace {

// A user's database below the home: the schema as given, the file theirs.
bool makeUsersDatabase(const QString &path, const QByteArray &schema)
{
    QFile::remove(path);
    sqlite3 *h = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &h, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "unix")
        != SQLITE_OK)
        return false;
    const int rc = sqlite3_exec(h, schema.constData(), nullptr, nullptr, nullptr);
    sqlite3_close(h);
    return rc == SQLITE_OK && ::chown(QFile::encodeName(path).constData(), kUser, kUser) == 0;
}

} // namespace

// Root takes a database below a home only when its schema is one the system
// makes: tables and plain indexes. Anything in it that would run in root's
// connection (a trigger, a view, a virtual table, an expression) refuses
// the open, with what was found.
TEST_F(HomeFileVfsTest, ASchemaTheSystemNeverMakesIsRefused)
{
    const QByteArray ours = "CREATE TABLE hvfile (ID integer primary key, NAME char(1024) collate binary, "
                            "STATUS integer DEFAULT 0, HASH char(80) not null);"
                            "CREATE index hvfile_indx ON hvfile (NAME);"
                            "CREATE table if not exists hvfolder (NAME text primary key collate binary, SIZE integer);";
    const struct {
        const char *name;
        QByteArray added;
        const char *found; // null: the file opens
    } cases[] = {
        {"the system's own tables and indexes", "", nullptr},
        {"a trigger", "CREATE TABLE ran (n INTEGER); CREATE TRIGGER t AFTER INSERT ON hvfile BEGIN INSERT INTO ran VALUES (1); END;",
         "a trigger \"t\""},
        {"a view", "CREATE VIEW v AS SELECT NAME FROM hvfile;", "a view \"v\""},
        {"a virtual table", "CREATE VIRTUAL TABLE x USING fts4(body);", "a virtual table \"x\""},
        {"a CHECK", "CREATE TABLE c (n INTEGER CHECK (length(randomblob(n)) > 0));", "an expression in the table \"c\""},
        {"a DEFAULT expression", "CREATE TABLE d (n BLOB DEFAULT (randomblob(16)));", "an expression in the table \"d\""},
        {"an indexed expression", "CREATE INDEX e ON hvfile (lower(NAME));", "an expression in the index \"e\""},
        {"a partial index", "CREATE INDEX p ON hvfile (NAME) WHERE STATUS > 0;", "an expression in the index \"p\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(makeUsersDatabase(db, ours + c.added));
        Database opened(db);
        const bool open = opened.openWithFlags(Database::kOpenReadWrite);
        if (!c.found) {
            EXPECT_TRUE(open) << opened.lastErrorMessage().toStdString();
            continue;
        }
        EXPECT_FALSE(open);
        EXPECT_TRUE(opened.lastErrorMessage().contains(QStringLiteral("its schema holds %1").arg(QLatin1String(c.found))))
            << opened.lastErrorMessage().toStdString();
    }
}

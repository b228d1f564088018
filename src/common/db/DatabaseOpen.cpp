// Opening a Database (with or without the system's passphrase), the key
// check, removing the key, and the journal and memory pragmas.
#include "db/Database.h"

#include "db/HomeFileVfs.h"
#include "db/SQLiteApi.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const Database::kPassphraseKey = "LocalDatabasePassphrase";

namespace {

// The system's database passphrase as the bytes handed to SQLCipher; empty
// when the settings table does not carry it (the lookup then answers with
// the key's own name, which must never become a passphrase).
QByteArray databasePassphrase()
{
    const QString key = QString::fromLatin1(Database::kPassphraseKey);
    const QString value = HVLocalizedString(key);
    if (value.isEmpty() || value == key)
        return QByteArray();
    return value.toUtf8();
}

bool isFilePath(const QString &path)
{
    return !path.isEmpty() && path != QLatin1String(":memory:");
}

// Creates the missing database file with exactly the given mode, so that the
// file is never readable by others even for a moment; SQLite then opens the
// empty file as a new database and gives its companions the same mode.
bool createWithMode(const QString &path, mode_t mode)
{
    // Below a home the folders are the user's: made through the walk that
    // refuses their links.
    if (HomeFileVfs::forPath(path))
        return HomeFileVfs::createBelowHome(path, mode);
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    ::fchmod(fd, mode);
    ::close(fd);
    return true;
}

// Removes a file this open created when it is still empty.
void removeIfEmpty(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::stat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
        ::unlink(native.constData());
}

void syncFolderOf(const QString &path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

bool Database::open(mode_t mode)
{
    return openConnection(kDefaultOpenFlags, mode, true);
}

bool Database::openWithOutKey(mode_t mode)
{
    return openConnection(kDefaultOpenFlags, mode, false);
}

bool Database::openWithFlags(int flags, mode_t mode)
{
    return openConnection(flags, mode, false);
}

bool Database::openConnection(int flags, mode_t mode, bool keyed)
{
    if (mDb)
        return true;
    sqliteLibraryConfigured();
    clearError();

    QByteArray passphrase;
    if (keyed) {
        passphrase = databasePassphrase();
        if (passphrase.isEmpty()) {
            setError(SQLITE_AUTH, QStringLiteral("The database passphrase setting \"%1\" is missing")
                                      .arg(QString::fromLatin1(kPassphraseKey)));
            return false;
        }
    }

    const bool created = (flags & kOpenCreate) && isFilePath(mPath) && createWithMode(mPath, mode);
    auto fail = [&]() {
        const int code = mLastErrorCode;
        const QString message = mLastErrorMessage;
        closeConnection();
        setError(code, message);
        if (created)
            removeIfEmpty(mPath);
        passphrase.fill('\0');
        return false;
    };

    sqlite3 *db = nullptr;
    const int openFlags = mOwnedByOneThread ? (flags | SQLITE_OPEN_NOMUTEX) & ~SQLITE_OPEN_FULLMUTEX : flags;
    // Root opens a database below a home through the layer that takes only
    // the user's own regular file, never a link, FIFO or another's file.
    const char *vfs = isFilePath(mPath) ? HomeFileVfs::forPath(mPath) : nullptr;
    HomeFileVfs::takeRefusal();
    const int rc = sqlite3_open_v2(QFile::encodeName(mPath).constData(), &db, openFlags, vfs);
    mDb = db;
    if (rc != SQLITE_OK) {
        setErrorFromConnection(rc);
        if (const QString why = HomeFileVfs::takeRefusal(); !why.isEmpty())
            setError(mLastErrorCode, QStringLiteral("%1 (%2)").arg(mLastErrorMessage, why));
        return fail();
    }
    mFlags = flags;
    mMode = mode;
    if (vfs)
        sqliteDefendConnection(db);
    applyBusyRetry();

    if (keyed) {
        if (!setKey(passphrase))
            return fail();
        mKeyed = true;
    }
    passphrase.fill('\0');

    // The key call itself succeeds whatever the key; a wrong passphrase, a
    // plain file opened with one or a keyed file opened without one shows at
    // the first read. Such a connection is useless, so the open fails here.
    if (!checkReadable()) {
        // SQLite opens the file itself lazily, at the first read.
        if (const QString why = HomeFileVfs::takeRefusal(); !why.isEmpty())
            setError(mLastErrorCode, QStringLiteral("%1 (%2)").arg(mLastErrorMessage, why));
        if (keyed) {
            HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
                QStringLiteral("SetKey Value: %1 Last error Message: %2  Error Code:  %3")
                    .arg(QString::number(0), mLastErrorMessage, QString::number(mLastErrorCode)),
                true);
        }
        return fail();
    }
    if (vfs && refusesForeignSchemas() && !checkOwnSchema())
        return fail();

    // Linux names differ by case: LIKE must too.
    if (!executeStatements(QStringLiteral("PRAGMA case_sensitive_like = ON;")))
        return fail();
    clearError();
    return true;
}

bool Database::setKey(const QByteArray &passphrase)
{
    const int rc = sqlite3_key(mDb, passphrase.constData(), int(passphrase.size()));
    if (rc == SQLITE_OK)
        return true;
    setErrorFromConnection(rc);
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
        QStringLiteral("SetKey Value: %1 Last error Message: %2  Error Code:  %3")
            .arg(QString::number(0), mLastErrorMessage, QString::number(mLastErrorCode)),
        true);
    return false;
}

bool Database::checkReadable()
{
    const int rc = sqlite3_exec(mDb, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    // A file that another connection holds locked past the busy retry is not
    // unreadable: the caller's own statements meet the lock and report it.
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)
        return true;
    if (rc != SQLITE_OK) {
        setErrorFromConnection(rc);
        return false;
    }
    return true;
}

namespace {
std::atomic<bool> foreignSchemasRefused{true};
} // namespace

void Database::setRefusesForeignSchemas(bool refuses)
{
    foreignSchemasRefused = refuses;
}

bool Database::refusesForeignSchemas()
{
    return foreignSchemasRefused;
}

bool Database::checkOwnSchema()
{
    // Reading the schema's own table runs nothing the schema names.
    sqlite3_stmt *rows = nullptr;
    int rc = sqlite3_prepare_v2(mDb, "SELECT type, name, sql FROM sqlite_master;", -1, &rows, nullptr);
    if (rc != SQLITE_OK) {
        setErrorFromConnection(rc);
        return false;
    }
    // An expression is where a schema makes the connection run code: a
    // CHECK, a DEFAULT (...), a generated column, an indexed expression or
    // a partial index's WHERE; the system's tables and indexes have none.
    static const QRegularExpression expression(
        QStringLiteral("\\b(CHECK|DEFAULT|AS)\\s*\\(|\\bWHERE\\b|\\bON\\s+\\S+\\s*\\([^)]*\\("),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression virtualTable(QStringLiteral("^\\s*CREATE\\s+VIRTUAL\\b"),
                                                 QRegularExpression::CaseInsensitiveOption);
    QString foreign;
    while ((rc = sqlite3_step(rows)) == SQLITE_ROW && foreign.isEmpty()) {
        const auto text = [rows](int column) {
            return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(rows, column)));
        };
        const QString type = text(0);
        // The user's to choose: quoted at most so long.
        const QString name = text(1).left(200);
        const QString sql = text(2);
        if (type != QLatin1String("table") && type != QLatin1String("index"))
            foreign = QStringLiteral("a %1 \"%2\"").arg(type, name);
        else if (virtualTable.match(sql).hasMatch())
            foreign = QStringLiteral("a virtual table \"%1\"").arg(name);
        else if (expression.match(sql).hasMatch())
            foreign = QStringLiteral("an expression in the %1 \"%2\"").arg(type, name);
    }
    sqlite3_finalize(rows);
    if (!foreign.isEmpty()) {
        setError(SQLITE_AUTH, QStringLiteral("The database %1 was refused: its schema holds %2, which this system "
                                             "never makes")
                                  .arg(mPath, foreign));
        return false;
    }
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        setErrorFromConnection(rc);
        return false;
    }
    return true;
}

void Database::setMaxBusyRetryTimeInterval(double seconds)
{
    mBusyRetrySeconds = seconds;
    if (mDb)
        applyBusyRetry();
}

void Database::applyBusyRetry()
{
    const int ms = mBusyRetrySeconds > 0 ? int(mBusyRetrySeconds * 1000.0) : 0;
    sqlite3_busy_timeout(mDb, ms);
}

bool Database::removeKey()
{
    if (!mDb) {
        setError(SQLITE_MISUSE, QStringLiteral("The database is not open"));
        return false;
    }
    if (!mKeyed) {
        clearError();
        return true;
    }
    if (isInTransaction() || hasOpenStatements()) {
        setError(SQLITE_BUSY, QStringLiteral("The key cannot be removed while a transaction or a result set is open"));
        return false;
    }

    // SQLCipher cannot re-key a database to no key in place; it exports the
    // whole database into a plain one instead. The plain copy is written
    // beside the file and then replaces it, so a failure at any step leaves
    // the keyed file as it was.
    QString journalMode;
    qint64 userVersion = 0;
    {
        ResultSet rows = executeQuery(QStringLiteral("PRAGMA journal_mode;"));
        if (rows.next())
            journalMode = rows.stringForColumnIndex(0);
    }
    {
        ResultSet rows = executeQuery(QStringLiteral("PRAGMA user_version;"));
        if (!rows.next())
            return false;
        userVersion = rows.longLongIntForColumnIndex(0);
    }

    const QByteArray native = QFile::encodeName(mPath);
    struct stat original;
    if (::stat(native.constData(), &original) != 0) {
        setError(SQLITE_CANTOPEN, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    QByteArray plainName = native + ".plain-XXXXXX";
    const int fd = ::mkostemp(plainName.data(), O_CLOEXEC);
    if (fd < 0) {
        setError(SQLITE_CANTOPEN, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::fchmod(fd, original.st_mode & 07777);
    if (::geteuid() == 0)
        (void)::fchown(fd, original.st_uid, original.st_gid);
    ::close(fd);
    const QString plainPath = QFile::decodeName(plainName);

    bool ok = executeUpdate(QStringLiteral("ATTACH DATABASE ? AS solvane_plain KEY ''"), {plainPath});
    if (ok) {
        ok = executeUpdate(QStringLiteral("SELECT sqlcipher_export('solvane_plain')"));
        // A number read from the file itself, not outside input: PRAGMA takes
        // no bound values.
        if (ok)
            ok = executeUpdate(QStringLiteral("PRAGMA solvane_plain.user_version = %1").arg(userVersion));
        const int code = mLastErrorCode;
        const QString message = mLastErrorMessage;
        executeUpdate(QStringLiteral("DETACH DATABASE solvane_plain"));
        if (!ok)
            setError(code, message);
    }
    if (!ok) {
        ::unlink(plainName.constData());
        return false;
    }

    // Closing writes any WAL content back into the keyed file and removes its
    // companions; then the plain copy takes the file's place.
    const int flags = mFlags;
    const mode_t mode = mMode;
    closeConnection();
    if (::rename(plainName.constData(), native.constData()) != 0) {
        const QString message = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(plainName.constData());
        openConnection(flags, mode, true);
        setError(SQLITE_IOERR, message);
        return false;
    }
    // Companions left by the keyed file must never be applied to the plain one.
    ::unlink((native + "-wal").constData());
    ::unlink((native + "-shm").constData());
    syncFolderOf(mPath);

    if (!openConnection(flags, mode, false))
        return false;
    if (journalMode.compare(QLatin1String("wal"), Qt::CaseInsensitive) == 0 && !setWal())
        return false;
    clearError();
    return true;
}

bool Database::setWal()
{
    ResultSet rows = executeQuery(QStringLiteral("PRAGMA journal_mode = WAL;"));
    if (!rows.next()) {
        if (!hadError())
            setError(SQLITE_ERROR, QStringLiteral("The journal mode was not reported"));
        return false;
    }
    const QString journalMode = rows.stringForColumnIndex(0);
    rows.close();
    if (journalMode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        setError(SQLITE_ERROR, QStringLiteral("The journal mode stayed %1").arg(journalMode));
        return false;
    }
    clearError();
    return true;
}

bool Database::ShrinkMemory()
{
    // What "PRAGMA shrink_memory" does, without running a PRAGMA: that would
    // empty the statement cache, and the index writers call this after every
    // batch.
    if (!mDb) {
        setError(SQLITE_MISUSE, QStringLiteral("The database is not open"));
        return false;
    }
    const int rc = sqlite3_db_release_memory(mDb);
    if (rc != SQLITE_OK) {
        setErrorFromConnection(rc);
        return false;
    }
    clearError();
    return true;
}

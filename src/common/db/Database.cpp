// Statements, binding, errors and transactions of a Database. Opening, the
// key and the housekeeping pragmas are in DatabaseOpen.cpp.
#include "db/Database.h"

#include "db/BindRules.h"
#include "db/PreparedStatement.h"
#include "db/SQLiteApi.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/Program.h"

#include <QDateTime>

#include <QStringView>

#include <algorithm>

// The header spells these flags as plain numbers and only forward-declares sqlite3, so its users
// need no SQLite header. The build stops here if a number ever differs from SQLite's own.
static_assert(Database::kOpenReadOnly == SQLITE_OPEN_READONLY);
static_assert(Database::kOpenReadWrite == SQLITE_OPEN_READWRITE);
static_assert(Database::kOpenCreate == SQLITE_OPEN_CREATE);

Database::Database(const QString &path) : mPath(path) {}

Database::~Database()
{
    close();
}

bool Database::close()
{
    closeConnection();
    return true;
}

// Open result sets are ended first, and their cache entries stay marked busy.
// clearStatementCache() therefore drops those entries without finalising the same handles a second
// time. The connection goes last, when none of the statements known here needs it any more.
void Database::closeConnection()
{
    finalizeOpenStatements();
    clearStatementCache();
    if (mDb) {
        // close_v2 never leaves the handle half-open: a statement we do not
        // know of (through sqliteHandle()) keeps it alive until finalised.
        sqlite3_close_v2(mDb);
        mDb = nullptr;
    }
    // Reset here so that isKeyed() does not report the previous connection's state once this one
    // is gone.
    mKeyed = false;
}

bool Database::goodConnection()
{
    return mDb && checkReadable();
}

// ---- Errors -------------------------------------------------------------

void Database::setError(int code, const QString &message)
{
    mLastErrorCode = code;
    mLastErrorMessage = message;
    // A new error counts as no key conflict until setErrorFromConnection() finds otherwise. That
    // function therefore has to set the flag after calling this one, not before.
    mLastErrorIsUniqueConflict = false;
}

void Database::setErrorFromConnection(int code)
{
    // SQLCipher can leave the connection's own error state at "not an error"
    // while a call reports a failure; the code's generic text is then the
    // truthful one.
    QString message;
    if (mDb && sqlite3_errcode(mDb) == code)
        message = QString::fromUtf8(sqlite3_errmsg(mDb));
    else
        message = QString::fromUtf8(sqlite3_errstr(code));
    setError(code, message);
    if (mDb && sqlite3_errcode(mDb) == code) {
        // The primary code SQLITE_CONSTRAINT covers not-null, check and foreign-key refusals as
        // well; only the extended code singles out a unique or primary-key clash.
        const int extended = sqlite3_extended_errcode(mDb);
        mLastErrorIsUniqueConflict = extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY;
    } else {
        // The connection no longer tells which constraint refused: it may
        // have been a held key.
        mLastErrorIsUniqueConflict = code == SQLITE_CONSTRAINT;
    }
}

void Database::clearError()
{
    mLastErrorCode = SQLITE_OK;
    // This is the text SQLite itself gives for SQLITE_OK, so the message reads the same after
    // success whether it comes from here or from SQLite.
    mLastErrorMessage = QStringLiteral("not an error");
    mLastErrorIsUniqueConflict = false;
}

// ---- Statements ---------------------------------------------------------

namespace {

enum class StatementKind {
    // Kept in the cache for reuse.
    Reusable,
    // Prepared for this one run; the cache is emptied once it has run.
    ChangesSchema,
};

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'\v';
}

// The statement's first keyword, blanks and comments skipped.
QStringView firstKeyword(const QString &sql)
{
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        if (isBlank(sql.at(i))) {
            ++i;
        } else if (sql.at(i) == u'-' && i + 1 < n && sql.at(i + 1) == u'-') {
            while (i < n && sql.at(i) != u'\n')
                ++i;
        } else if (sql.at(i) == u'/' && i + 1 < n && sql.at(i + 1) == u'*') {
            const qsizetype close = sql.indexOf(QLatin1String("*/"), i + 2);
            i = close < 0 ? n : close + 2;
        } else {
            break;
        }
    }
    qsizetype j = i;
    while (j < n && sql.at(j).isLetter())
        ++j;
    return QStringView(sql).mid(i, j - i);
}

// The kind of statement by its first keyword. PRAGMAs count as schema
// changes: some build their answer when prepared (table_info), and key,
// rekey or writable_schema change what every other statement would read.
StatementKind statementKind(const QString &sql)
{
    const QStringView word = firstKeyword(sql);
    static const char *const kSchemaWords[] = {"CREATE", "DROP",    "ALTER",   "ATTACH", "DETACH",
                                               "VACUUM", "REINDEX", "ANALYZE", "PRAGMA"};
    for (const char *schemaWord : kSchemaWords) {
        // Keywords may be written in either case: this class itself sends "begin exclusive
        // transaction" in lower case. Such a text matches no word in the list, so transaction
        // statements are kept and reused like queries.
        if (word.compare(QLatin1String(schemaWord), Qt::CaseInsensitive) == 0)
            return StatementKind::ChangesSchema;
    }
    return StatementKind::Reusable;
}

} // namespace

// Reads the last error, so it must run after the failing step has set it and before another
// statement on this connection replaces it.
void Database::noteStatementFailure(const QString &sql) const
{
    if (!mLogsErrors)
        return;
    // The kind alone: the text of a statement is ours, but a reader of the
    // trace needs no more to find it, and what it was run with stays out.
    QString kind = firstKeyword(sql).toString().toUpper();
    if (kind.isEmpty())
        kind = QStringLiteral("empty");
    // The three values go in through one arg() call, which replaces all the markers at once. With
    // chained calls, a "%2" inside SQLite's message would itself be filled in.
    const QString line = QStringLiteral("DB Error: %1 \"%2\" in %3 statement")
                             .arg(QString::number(mLastErrorCode), mLastErrorMessage, kind);
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    if (Program::isDaemon())
        logger->logDaemonTrace(line, true);
    else
        logger->logAppInterfaceTrace(line, true);
}

// Returns a handle the caller has to finalise or put in the cache, or null with the last error
// set.
sqlite3_stmt *Database::prepareHandle(const QString &sql)
{
    const QByteArray text = sql.toUtf8();
    const char *const end = text.constData() + text.size();
    sqlite3_stmt *handle = nullptr;
    const char *tail = nullptr;
    int rc = sqlite3_prepare_v2(mDb, text.constData(), int(text.size()), &handle, &tail);
    if (rc != SQLITE_OK) {
        setErrorFromConnection(rc);
        sqlite3_finalize(handle);
        return nullptr;
    }
    // SQLite reports success with a null handle for a text of blanks or comments only, so this
    // case needs an error of its own.
    if (!handle) {
        setError(SQLITE_MISUSE, QStringLiteral("The statement is empty"));
        return nullptr;
    }
    // A second statement would be silently ignored: refuse it instead. Only
    // blanks, semicolons and comments may follow.
    while (tail && tail < end) {
        // Each round prepares what is left. After "SELECT 1; -- done" that yields no statement and
        // is accepted, while "SELECT 1; SELECT 2" yields one and is refused. A rest that does not
        // compile is refused with the same message, so trailing garbage does not pass either.
        sqlite3_stmt *extra = nullptr;
        const char *extraTail = nullptr;
        rc = sqlite3_prepare_v2(mDb, tail, int(end - tail), &extra, &extraTail);
        if (rc != SQLITE_OK || extra) {
            sqlite3_finalize(extra);
            sqlite3_finalize(handle);
            setError(SQLITE_MISUSE, QStringLiteral("Only one statement can be executed at a time"));
            return nullptr;
        }
        // A round that consumes nothing would repeat forever with the same tail.
        if (extraTail == tail)
            break;
        tail = extraTail;
    }
    return handle;
}

bool Database::acquire(const QString &sql, ResultSet::Statement &statement)
{
    if (!mDb) {
        setError(SQLITE_MISUSE, QStringLiteral("The database is not open"));
        return false;
    }
    const auto found = mCacheIndex.constFind(sql);
    if (found != mCacheIndex.constEnd() && !found.value()->busy) {
        const auto entry = found.value();
        entry->busy = true;
        // splice moves the list node without copying it, so the iterator held in mCacheIndex stays
        // valid and the entry becomes the most recently used.
        mCachedStatements.splice(mCachedStatements.begin(), mCachedStatements, entry);
        statement.handle = entry->handle;
        statement.connection = this;
        statement.sql = entry->sql;
        statement.cached = true;
        return true;
    }
    sqlite3_stmt *handle = prepareHandle(sql);
    if (!handle)
        return false;
    statement.handle = handle;
    statement.connection = this;
    statement.sql = sql;
    // A text whose cached statement is in use gets one of its own, finalised
    // after its run.
    if (found != mCacheIndex.constEnd())
        return true;
    if (statementKind(sql) == StatementKind::ChangesSchema) {
        statement.changesSchema = true;
        return true;
    }
    // The entry goes in already marked busy. The eviction just below could otherwise finalise the
    // very handle being handed out.
    mCachedStatements.push_front(CachedStatement{sql, handle, true});
    mCacheIndex.insert(sql, mCachedStatements.begin());
    statement.cached = true;
    evictIdleStatements();
    return true;
}

void Database::releaseStatement(ResultSet::Statement &statement)
{
    sqlite3_stmt *handle = statement.handle;
    // The handle is taken out of the statement before anything else, so the statement no longer
    // refers to one that is about to be finalised or lent to another user.
    statement.handle = nullptr;
    statement.connection = nullptr;
    bool kept = false;
    if (statement.cached) {
        const auto found = mCacheIndex.constFind(statement.sql);
        // The text alone is not enough to identify the entry. The cache may have been emptied
        // while this statement ran and the same text prepared again, so the entry found could hold
        // another handle; this one is then finalised below.
        if (found != mCacheIndex.constEnd() && found.value()->handle == handle) {
            // Reset ends the run (and any read it still held); cleared
            // bindings make every parameter the next run does not bind NULL,
            // as in a newly prepared statement.
            sqlite3_reset(handle);
            sqlite3_clear_bindings(handle);
            found.value()->busy = false;
            kept = true;
        }
    }
    if (!kept)
        sqlite3_finalize(handle);
    // The handle no longer points into the bound bytes.
    statement.boundBytes.clear();
    // Waits until the run is over, because only then has the schema change taken effect. A kept
    // statement instead triggers a trim, since the cache may have grown past its limit while
    // entries were busy.
    if (statement.changesSchema)
        clearStatementCache();
    else if (kept)
        evictIdleStatements();
}

// Walks from the least recently used end and skips busy entries. With 101 entries and an idle one
// last, that one goes and the loop stops at 100. If all 101 are busy nothing is removed, and the
// cache stays over its limit until a release calls this again.
void Database::evictIdleStatements()
{
    auto it = mCachedStatements.end();
    while (int(mCachedStatements.size()) > kStatementCacheCapacity && it != mCachedStatements.begin()) {
        --it;
        if (it->busy)
            continue;
        sqlite3_finalize(it->handle);
        // The index is cleared first because its key is read from the entry that the next line
        // destroys.
        mCacheIndex.remove(it->sql);
        it = mCachedStatements.erase(it);
    }
}

void Database::clearStatementCache()
{
    // A busy statement's handle belongs to its user, who finalises it on
    // release once it finds its entry gone.
    for (const CachedStatement &entry : mCachedStatements) {
        if (!entry.busy)
            sqlite3_finalize(entry.handle);
    }
    mCachedStatements.clear();
    mCacheIndex.clear();
}

bool Database::bindValues(ResultSet::Statement &statement, const QVariantList &values)
{
    // SQLite counts up to the highest parameter number, not the number of marks. "a = ?1 OR b =
    // ?1" takes one value, while a lone "?3" takes three.
    const int count = sqlite3_bind_parameter_count(statement.handle);
    if (count != values.size()) {
        setError(SQLITE_RANGE, QStringLiteral("The statement takes %1 values, %2 were given")
                                   .arg(QString::number(count), QString::number(values.size())));
        return false;
    }
    statement.boundBytes.reserve(statement.boundBytes.size() + size_t(count));
    for (int i = 0; i < count; ++i) {
        // SQLite numbers parameters from 1 and the list from 0, so values.at(0) goes to parameter
        // 1.
        if (!bindValue(statement, i + 1, values.at(i)))
            return false;
    }
    return true;
}

// Walks the statement's parameters rather than the map. A parameter without a value is an error
// instead of a silent NULL, while map entries the statement does not use are ignored. A name that
// occurs twice in the SQL is one parameter and is bound once.
bool Database::bindNamedValues(ResultSet::Statement &statement, const QVariantMap &values)
{
    const int count = sqlite3_bind_parameter_count(statement.handle);
    for (int i = 1; i <= count; ++i) {
        const char *name = sqlite3_bind_parameter_name(statement.handle, i);
        if (!name || !name[0] || name[0] == '?') {
            setError(SQLITE_RANGE, QStringLiteral("Parameter %1 has no name").arg(i));
            return false;
        }
        // SQLite's name includes its prefix character, so ":id" is looked up as "id".
        const QString key = QString::fromUtf8(name + 1);
        const auto it = values.constFind(key);
        if (it == values.constEnd()) {
            setError(SQLITE_RANGE, QStringLiteral("No value was given for parameter %1").arg(key));
            return false;
        }
        if (!bindValue(statement, i, it.value()))
            return false;
    }
    return true;
}

int Database::bindKeptText(ResultSet::Statement &statement, int index, QByteArray utf8)
{
    // QByteArray keeps its bytes on the heap, so moving it into the vector
    // (or the vector growing) leaves the bound pointer valid.
    statement.boundBytes.push_back(std::move(utf8));
    const QByteArray &kept = statement.boundBytes.back();
    return sqlite3_bind_text(statement.handle, index, kept.constData(), int(kept.size()), SQLITE_STATIC);
}

bool Database::bindValue(ResultSet::Statement &statement, int index, const QVariant &value)
{
    const int rc = BindRules::bindVariant(
        statement.handle, index, value,
        [&](int i, QStringView text) { return bindKeptText(statement, i, text.toUtf8()); },
        [&](int i, const QByteArray &bytes) {
            // A shared copy (no bytes copied) keeps the caller's data alive.
            statement.boundBytes.push_back(bytes);
            const QByteArray &kept = statement.boundBytes.back();
            return sqlite3_bind_blob(statement.handle, i, kept.constData(), int(kept.size()), SQLITE_STATIC);
        });
    // bindVariant() returns this code itself, without calling SQLite, so the connection has no
    // message for it and one is written here.
    if (rc == SQLITE_MISMATCH) {
        setError(SQLITE_MISMATCH,
                 QStringLiteral("A value of type %1 cannot be bound").arg(QString::fromLatin1(value.typeName())));
        return false;
    }
    if (rc != SQLITE_OK) {
        setErrorFromConnection(rc);
        return false;
    }
    return true;
}

// Rows are read and dropped, so a statement that returns some still runs to completion. Anything
// other than SQLITE_DONE after the last row is a failure.
bool Database::stepToEnd(ResultSet::Statement &statement)
{
    int rc;
    do {
        rc = sqlite3_step(statement.handle);
    } while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) {
        setErrorFromConnection(rc);
        return false;
    }
    clearError();
    return true;
}

bool Database::executeUpdate(const QString &sql, const QVariantList &values)
{
    ResultSet::Statement statement;
    // The steps run in order and stop at the first that fails. Each sets the last error, which is
    // what the trace line below reports.
    if (acquire(sql, statement) && bindValues(statement, values) && stepToEnd(statement))
        return true;
    noteStatementFailure(sql);
    return false;
}

bool Database::executeUpdate(const QString &sql, const QVariantMap &namedValues)
{
    ResultSet::Statement statement;
    if (acquire(sql, statement) && bindNamedValues(statement, namedValues) && stepToEnd(statement))
        return true;
    noteStatementFailure(sql);
    return false;
}

ResultSet Database::executeQuery(const QString &sql, const QVariantList &values)
{
    // Shared, because the result set owns the statement while mOpenStatements watches it through a
    // weak pointer. No row is stepped here, so success means only that the SQL was prepared and
    // its values bound.
    auto statement = std::make_shared<ResultSet::Statement>();
    if (!acquire(sql, *statement) || !bindValues(*statement, values)) {
        noteStatementFailure(sql);
        return ResultSet();
    }
    return track(std::move(statement));
}

ResultSet Database::executeQuery(const QString &sql, const QVariantMap &namedValues)
{
    auto statement = std::make_shared<ResultSet::Statement>();
    if (!acquire(sql, *statement) || !bindNamedValues(*statement, namedValues)) {
        noteStatementFailure(sql);
        return ResultSet();
    }
    return track(std::move(statement));
}

bool Database::executeStatements(const QString &sql)
{
    if (!mDb) {
        setError(SQLITE_MISUSE, QStringLiteral("The database is not open"));
        noteStatementFailure(sql);
        return false;
    }
    char *message = nullptr;
    // sqlite3_exec stops at the first statement that fails. What ran before it stays in effect
    // unless the script or the caller has a transaction open to roll back.
    const int rc = sqlite3_exec(mDb, sql.toUtf8().constData(), nullptr, nullptr, &message);
    // Scripts create and alter tables: what the cache holds may name tables
    // that are gone.
    clearStatementCache();
    if (rc != SQLITE_OK) {
        setError(rc, message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errstr(rc)));
        // The message was allocated by SQLite and has to be released with its own function, after
        // the text has been copied into the last error.
        sqlite3_free(message);
        noteStatementFailure(sql);
        return false;
    }
    clearError();
    return true;
}

void Database::keepOpen(const std::shared_ptr<ResultSet::Statement> &statement)
{
    statement->owner = this;
    // Expired entries are swept out on each addition, so the list does not keep growing with
    // statements that are long gone.
    mOpenStatements.erase(std::remove_if(mOpenStatements.begin(), mOpenStatements.end(),
                                         [](const std::weak_ptr<ResultSet::Statement> &w) { return w.expired(); }),
                          mOpenStatements.end());
    mOpenStatements.push_back(statement);
    clearError();
}

ResultSet Database::track(std::shared_ptr<ResultSet::Statement> statement)
{
    keepOpen(statement);
    return ResultSet(std::move(statement));
}

PreparedStatement Database::prepare(const QString &sql)
{
    auto statement = std::make_shared<ResultSet::Statement>();
    if (!acquire(sql, *statement)) {
        noteStatementFailure(sql);
        return PreparedStatement();
    }
    const int parameters = sqlite3_bind_parameter_count(statement->handle);
    // Registered before the caller gets it, so close() also ends a prepared statement that is
    // still held.
    keepOpen(statement);
    return PreparedStatement(std::move(statement), parameters);
}

void Database::forgetStatement(const ResultSet::Statement *statement)
{
    mOpenStatements.erase(std::remove_if(mOpenStatements.begin(), mOpenStatements.end(),
                                         [statement](const std::weak_ptr<ResultSet::Statement> &w) {
                                             // lock() gives null for a statement whose last owner
                                             // has gone, so such entries are dropped along with
                                             // the one asked for.
                                             auto live = w.lock();
                                             return !live || live.get() == statement;
                                         }),
                          mOpenStatements.end());
}

void Database::finalizeOpenStatements()
{
    // The list is swapped out first, so whatever touches mOpenStatements while the statements are
    // finalised cannot disturb this loop.
    std::vector<std::weak_ptr<ResultSet::Statement>> open;
    open.swap(mOpenStatements);
    for (const auto &weak : open) {
        if (auto statement = weak.lock()) {
            // Both pointers back to this object are cleared before finalising. A result set that
            // outlives the connection is then left with no way to reach it.
            statement->owner = nullptr;
            statement->connection = nullptr;
            statement->finalize();
        }
    }
}

bool Database::hasOpenStatements()
{
    return std::any_of(mOpenStatements.begin(), mOpenStatements.end(), [](const std::weak_ptr<ResultSet::Statement> &w) {
        auto live = w.lock();
        // A statement object can outlive its run; only one that still has a handle counts as open.
        return live && live->handle;
    });
}

qint64 Database::lastInsertRowId() const
{
    return mDb ? sqlite3_last_insert_rowid(mDb) : 0;
}

int Database::changes() const
{
    // SELECT and schema statements leave SQLite's count alone, so it has to be read right after
    // the change it is meant for.
    return mDb ? sqlite3_changes(mDb) : 0;
}

bool Database::tableExists(const QString &tableName)
{
    // sqlite_master lists the main database only, so temporary and attached tables are not found.
    // SQLite's built-in lower() folds ASCII letters alone.
    ResultSet rows = executeQuery(
        QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND lower(name) = lower(?)"), {tableName});
    return rows.next();
}

bool Database::columnExists(const QString &columnName, const QString &tableName)
{
    ResultSet rows = executeQuery(QStringLiteral("PRAGMA table_info(%1)").arg(quoteIdentifier(tableName)));
    while (rows.next()) {
        if (rows.stringForColumn(QStringLiteral("name")).compare(columnName, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// ---- Transactions -------------------------------------------------------

bool Database::beginTransaction()
{
    // SQLite does not nest transactions: a second begin on the same connection fails and leaves
    // the first one open.
    return executeUpdate(QStringLiteral("begin exclusive transaction"));
}

bool Database::beginDeferredTransaction()
{
    // Takes no lock yet. The first read or write does, so a busy database can still show up at a
    // later statement.
    return executeUpdate(QStringLiteral("begin deferred transaction"));
}

bool Database::commit()
{
    // A commit refused as busy leaves the transaction open, so the caller can try again or roll
    // back.
    return executeUpdate(QStringLiteral("commit transaction"));
}

bool Database::rollback()
{
    // Fails when no transaction is open. SQLite ends one by itself after some errors, such as a
    // full disk; isInTransaction() tells whether there is still something to roll back.
    return executeUpdate(QStringLiteral("rollback transaction"));
}

bool Database::isInTransaction() const
{
    // Autocommit is off exactly between a begin and its commit or rollback, hence the negation.
    return mDb && !sqlite3_get_autocommit(mDb);
}

// ---- Helpers ------------------------------------------------------------

QString Database::escapeLikePattern(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        // The backslash is escaped too, since it would otherwise act on the character after it.
        // "50%_a" becomes "50\%\_a".
        if (c == u'\\' || c == u'%' || c == u'_')
            escaped.append(u'\\');
        escaped.append(c);
    }
    return escaped;
}

QString Database::quoteIdentifier(const QString &identifier)
{
    QString quoted = identifier;
    // Inner quotes are doubled before the outer pair is added, so that pair stays single: a"b
    // becomes "a""b".
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

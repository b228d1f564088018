#pragma once
// Database: one connection to one SQLite file through SQLCipher. Every local
// database of the system, keyed or not, is reached through this class (most
// of them through a DatabaseQueue, which owns one connection on a worker
// thread of its own).
//
// Opening:
//   open()            keyed with the system's database passphrase (settings
//                     key "LocalDatabasePassphrase"); the local-destination
//                     catalogues.
//   openWithOutKey()  no key; plain files.
//   openWithFlags()   no key, explicit SQLite open flags.
// An open succeeds only when the file can really be read with the key it was
// given: a key call that fails, a wrong or missing passphrase, or a plain
// file opened with a key (and a keyed file opened without one) all fail the
// open, close the connection and leave the reason in lastErrorMessage() /
// lastErrorCode() (26, "file is encrypted or is not a database", for the
// key cases). When the open creates the file, the file gets the given mode
// (0600 by default; SQLite gives its -wal, -shm and -journal companions the
// same mode as the main file).
//
// Every connection compares case-sensitively: LIKE is switched to
// case-sensitive matching (PRAGMA case_sensitive_like) and no column of ours
// uses NOCASE. Values never become SQL text: every statement takes its
// values as bound parameters, and a LIKE pattern built from a value goes
// through escapeLikePattern() and is used with "LIKE ? ESCAPE '\'".
//
// Binding (QVariant -> SQLite): an invalid QVariant, nullptr, a null QString
// and a null QByteArray bind NULL; bool and the integer types bind INTEGER
// (quint64 keeps its bits); double and float REAL; QString TEXT (UTF-8); a
// non-null QByteArray a BLOB (an empty one a zero-length BLOB); QDateTime
// REAL seconds since 1970; anything else its QVariant::toString() text.
// Texts are converted once and the statement keeps the UTF-8 bytes until its
// run is over, so SQLite binds them without a copy of its own.
//
// Threads: a connection is used by one thread at a time, the one that owns
// it. Through a DatabaseQueue that is the queue's worker; a Database used on
// its own belongs to the thread that opened it. A queue's connection is
// opened without SQLite's own per-call mutex (SQLITE_OPEN_NOMUTEX): only the
// worker ever calls into it, so the lock would only cost time. Its result sets belong to
// the same thread and must not outlive the connection's close (close()
// finalises any that are still open; they then read as exhausted).
//
// Prepared statements: each connection keeps the statements it prepared, keyed
// by their SQL text, and runs the same text again on the kept statement
// (reset, bindings cleared, the new values bound) instead of preparing it
// anew. A statement that an open result set is still reading is never
// reused under it: the same text meanwhile gets a statement of its own. The
// cache holds at most kStatementCacheCapacity statements, the least recently
// used going first, so SQL built with varying IN-lists cannot grow it without
// bound. PRAGMAs and statements that change the schema (CREATE, DROP, ALTER,
// ATTACH, DETACH, VACUUM, REINDEX, ANALYZE) are not kept, and once one of
// them or executeStatements() has run the cache is emptied; closing
// finalises everything it holds.
//
// Below a home (root's connections through HomeFileVfs): the file's schema
// is the user's to write, so the connection is opened in SQLite's defensive
// mode and without trusting the schema (where the library knows the two
// settings), and an open is refused when the schema holds anything the
// system never makes: a trigger, a view, a virtual table, or a table or
// index with an expression in it (CHECK, DEFAULT (...), an indexed
// expression, a partial index). Nothing the user wrote runs in root's
// connection; the reason is the open's error.
//
// Failures are reported by false / an invalid ResultSet and the last error;
// nothing here throws, and the passphrase is never logged.
#include "db/PreparedStatement.h"
#include "db/ResultSet.h"

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <list>
#include <memory>
#include <vector>

#include <sys/types.h>

struct sqlite3;

class Database {
public:
    // SQLite's read-write (2) and create (4) open flags, SQLite's default
    // open and the flags the queue initialisers pass.
    static constexpr int kOpenReadOnly = 0x00000001;
    static constexpr int kOpenReadWrite = 0x00000002;
    static constexpr int kOpenCreate = 0x00000004;
    static constexpr int kDefaultOpenFlags = kOpenReadWrite | kOpenCreate;
    // The mode of a database file this layer creates.
    static constexpr mode_t kDefaultFileMode = 0600;
    // Default busy retry: a locked database is retried for up to 2 seconds.
    static constexpr double kDefaultBusyRetryInterval = 2.0;
    // The settings key of the system's database passphrase.
    static const char *const kPassphraseKey;
    // The most prepared statements one connection keeps for reuse.
    static constexpr int kStatementCacheCapacity = 100;

    // A database object for the file at path; nothing is opened yet.
    explicit Database(const QString &path);
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    QString databasePath() const { return mPath; }

    // ---- Opening and closing ------------------------------------------------
    // Keyed open (read-write, create). True at once when already open, without
    // opening again or applying the key again.
    bool open(mode_t mode = kDefaultFileMode);
    // The same without a key, for plain files.
    bool openWithOutKey(mode_t mode = kDefaultFileMode);
    // Plain open with explicit SQLite open flags.
    bool openWithFlags(int flags, mode_t mode = kDefaultFileMode);
    // Finalises any open result sets and closes the connection. True when
    // there is no connection afterwards (also when there was none).
    bool close();
    bool isOpen() const { return mDb != nullptr; }
    // True when the connection is open and can read the file.
    bool goodConnection();
    // True when the connection was opened with the passphrase.
    bool isKeyed() const { return mKeyed; }
    int openFlags() const { return mFlags; }

    // ---- Encryption and housekeeping ----------------------------------------
    // Rewrites the open keyed database as a plain SQLite file at the same
    // path (tables, indexes, rows and user_version; the WAL journal mode is
    // kept) and leaves this connection open on the plain file. Needs to be
    // the only connection to the file, outside a transaction and with no
    // result set open. True at once for a connection opened without a key.
    bool removeKey();
    // "PRAGMA journal_mode = WAL;": true when the database is in WAL mode
    // afterwards.
    bool setWal();
    // Releases the connection's spare cache memory, as "PRAGMA shrink_memory;"
    // does, and keeps its prepared statements.
    bool ShrinkMemory();
    // A consistent copy of this (plain, open) database as a new plain file
    // at path with the given mode, made with SQLite's online backup: pages
    // are read through this connection, so a transaction of another
    // connection is either wholly in the copy or not at all. An existing
    // file at path is replaced, with any companions ("-wal", "-shm",
    // "-journal") it had; the copy is in rollback-journal mode whatever the
    // source's. Runs on the connection's own thread.
    bool backupToFile(const QString &path, mode_t mode = kDefaultFileMode);

    // How long a statement keeps retrying a locked database, in seconds; 0 or
    // less turns the retry off. Applied at open and at once when open.
    void setMaxBusyRetryTimeInterval(double seconds);
    double maxBusyRetryTimeInterval() const { return mBusyRetrySeconds; }

    // ---- Statements ---------------------------------------------------------
    // One statement with its values bound to the "?" (or "?NNN") parameters
    // in order. The number of values must equal the statement's parameter
    // count. A statement that returns rows is stepped to its end. Text after
    // the first statement, other than blanks and ";", is refused.
    bool executeUpdate(const QString &sql, const QVariantList &values = {});
    // The same with ":name", "@name" or "$name" parameters, the map's keys
    // being the names without their prefix.
    bool executeUpdate(const QString &sql, const QVariantMap &namedValues);
    // A query; an invalid result set when the statement cannot be prepared
    // or bound.
    ResultSet executeQuery(const QString &sql, const QVariantList &values = {});
    ResultSet executeQuery(const QString &sql, const QVariantMap &namedValues);
    // One statement held for many runs with values bound one by one
    // (PreparedStatement.h), for writers of many rows; an invalid one, with
    // the error set, when it cannot be prepared.
    PreparedStatement prepare(const QString &sql);
    // Several statements of constant SQL (schema scripts) in one call. It
    // binds nothing: never build its text from values.
    bool executeStatements(const QString &sql);

    // How many statements are kept for reuse (those in use included), and
    // whether one is kept for exactly this text.
    int cachedStatementCount() const { return int(mCachedStatements.size()); }
    bool hasCachedStatement(const QString &sql) const { return mCacheIndex.contains(sql); }
    // Finalises every kept statement that is not in use. Needed only after
    // changing the schema through sqliteHandle().
    void clearStatementCache();

    qint64 lastInsertRowId() const;
    // Rows changed by the last INSERT, UPDATE or DELETE.
    int changes() const;

    // True when a table of that name exists (names compare as SQLite does,
    // regardless of case).
    bool tableExists(const QString &tableName);
    // True when the table has a column of that name.
    bool columnExists(const QString &columnName, const QString &tableName);

    // ---- Transactions -------------------------------------------------------
    // "begin exclusive transaction": takes the write lock at once, so a busy
    // database is retried here rather than failing at the commit.
    bool beginTransaction();
    // "begin deferred transaction".
    bool beginDeferredTransaction();
    bool commit();
    bool rollback();
    bool isInTransaction() const;

    // ---- Errors -------------------------------------------------------------
    // SQLite's result code of the last statement or open (0 after success;
    // 5 busy, 6 locked, 14 cannot open, 19 constraint, 26 not a database).
    int lastErrorCode() const { return mLastErrorCode; }
    QString lastErrorMessage() const { return mLastErrorMessage; }
    bool hadError() const { return mLastErrorCode != 0; }
    // Whether the last failure was a row refused because another row holds
    // its key or unique columns already, and not some other refusal (a
    // check, a not-null column, a trigger that raised). Also true for a
    // constraint failure whose kind SQLite no longer tells: a caller that
    // then takes the held row over checks that it found one.
    bool lastErrorIsUniqueConflict() const { return mLastErrorIsUniqueConflict; }

    // Error logging, off on every new connection: when on, each statement
    // that fails also writes one line to the program's own trace (the
    // daemon's trace in the daemon, the application-interface trace in the
    // other programs): the statement's kind (its first keyword), SQLite's
    // code and message. The values bound to it (a user's paths, secrets)
    // are never written. The failure is reported as always besides.
    void setLogsErrors(bool logs) { mLogsErrors = logs; }
    bool logsErrors() const { return mLogsErrors; }

    // ---- Helpers ------------------------------------------------------------
    // The text with "\", "%" and "_" escaped by "\", for "LIKE ? ESCAPE '\'":
    // the pattern then matches the text literally. Add the wildcards after
    // escaping (escapeLikePattern(folder + "/") + "%" for "under folder").
    static QString escapeLikePattern(const QString &text);
    // An identifier in double quotes with inner quotes doubled, for the few
    // places SQL cannot take a bound value (PRAGMA arguments).
    static QString quoteIdentifier(const QString &identifier);
    // Whether a database below a home whose schema holds what the system
    // never makes is refused (the default). Tests that instrument an index
    // with triggers of their own, to count or slow its writes, turn it off
    // for their process; no program does.
    static void setRefusesForeignSchemas(bool refuses);
    static bool refusesForeignSchemas();

    // The raw SQLite handle (null when closed), for the owning thread only.
    sqlite3 *sqliteHandle() const { return mDb; }

private:
    friend class ResultSet;
    friend class DatabaseQueue;
    friend class PreparedStatement;

    // The one open path: file creation with mode, SQLite open, busy retry,
    // the key when keyed, the check that the file reads, the connection's
    // settings.
    bool openConnection(int flags, mode_t mode, bool keyed);
    // Applies the passphrase to the newly opened connection (before any
    // read). False, with the trace line written, when the key call fails.
    bool setKey(const QByteArray &passphrase);
    // Reads the schema once: false when the file cannot be read as a
    // database with the key (or lack of one) given.
    bool checkReadable();
    // Below a home: false, with the reason as the error, when the schema
    // holds an entry the system never makes (see above).
    bool checkOwnSchema();
    void closeConnection();

    // Fills statement with a statement for sql: the cached one when it is
    // there and idle, else a newly prepared one (cached when the kind of
    // statement allows and the text is not cached yet).
    bool acquire(const QString &sql, ResultSet::Statement &statement);
    sqlite3_stmt *prepareHandle(const QString &sql);
    // Takes the handle back from a statement that is done: into the cache
    // when it holds the cache entry, else finalised.
    void releaseStatement(ResultSet::Statement &statement);
    void evictIdleStatements();
    bool bindValues(ResultSet::Statement &statement, const QVariantList &values);
    bool bindNamedValues(ResultSet::Statement &statement, const QVariantMap &values);
    bool bindValue(ResultSet::Statement &statement, int index, const QVariant &value);
    // Binds the text in place and keeps its bytes with the statement.
    static int bindKeptText(ResultSet::Statement &statement, int index, QByteArray utf8);
    bool stepToEnd(ResultSet::Statement &statement);
    ResultSet track(std::shared_ptr<ResultSet::Statement> statement);
    // Counts the statement among the open ones, which close() finalises.
    void keepOpen(const std::shared_ptr<ResultSet::Statement> &statement);
    void forgetStatement(const ResultSet::Statement *statement);
    void finalizeOpenStatements();
    bool hasOpenStatements();

    // With error logging on, the trace line of the statement that just
    // failed, from the last error.
    void noteStatementFailure(const QString &sql) const;
    void setError(int code, const QString &message);
    void setErrorFromConnection(int code);
    void clearError();
    void applyBusyRetry();

    QString mPath;
    sqlite3 *mDb = nullptr;
    // Set by a DatabaseQueue before it opens: the connection is the worker's
    // alone and is opened without SQLite's per-call mutex.
    bool mOwnedByOneThread = false;
    bool mKeyed = false;
    int mFlags = 0;
    mode_t mMode = kDefaultFileMode;
    double mBusyRetrySeconds = kDefaultBusyRetryInterval;
    int mLastErrorCode = 0;
    bool mLastErrorIsUniqueConflict = false;
    QString mLastErrorMessage;
    bool mLogsErrors = false;
    std::vector<std::weak_ptr<ResultSet::Statement>> mOpenStatements;

    // The statement cache, most recently used first. A busy entry's handle
    // belongs to the statement using it until it is released.
    struct CachedStatement {
        QString sql;
        sqlite3_stmt *handle = nullptr;
        bool busy = false;
    };
    std::list<CachedStatement> mCachedStatements;
    QHash<QString, std::list<CachedStatement>::iterator> mCacheIndex;
};

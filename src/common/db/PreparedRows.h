#pragma once
// PreparedRows: one statement prepared once on a Database's connection and
// run many times with values bound by type, for writers that put many rows
// of the same shape (the index's batch inserts). Database::executeUpdate
// takes each value as a QVariant, converts every text to UTF-8 and keeps a
// copy for the run; a writer of thousands of rows a second spends more in
// that than SQLite spends stepping. Here the caller binds integers and
// UTF-8 bytes it already holds: a text is bound in place (SQLITE_STATIC),
// so its bytes must stay as they are until run() returns.
//
// The statement belongs to the connection's owning thread and must be
// destroyed before the connection closes (it is not in the Database's
// statement cache, which never sees it). It runs inside whatever
// transaction the connection is in. Binding and running report SQLite's
// result code; a failed run changes nothing (the statement is one INSERT,
// UPDATE or DELETE) and leaves its code and message here, not in the
// Database's last error.
#include <QByteArray>
#include <QString>

struct sqlite3_stmt;
class Database;

class PreparedRows {
public:
    // Prepares sql (one statement) on db's open connection.
    PreparedRows(Database &db, const QString &sql);
    ~PreparedRows();
    PreparedRows(const PreparedRows &) = delete;
    PreparedRows &operator=(const PreparedRows &) = delete;

    bool isValid() const { return mStatement != nullptr; }
    int parameterCount() const;

    // Parameters count from 1. A null QByteArray binds NULL, an empty one
    // the empty text (as Database binds an empty QString).
    void bindText(int index, const QByteArray &utf8);
    void bindInt(int index, qint64 value);
    void bindNull(int index);

    // Steps the statement to its end, then resets it and clears its
    // bindings. True when every bind and the step succeeded.
    bool run();
    // SQLite's primary result code of the last failure (19 a constraint),
    // 0 after a success, and its message.
    int lastErrorCode() const { return mErrorCode; }
    QString lastErrorMessage() const { return mErrorMessage; }

private:
    void fail(int code);

    Database &mDb;
    sqlite3_stmt *mStatement = nullptr;
    int mErrorCode = 0;
    int mBindError = 0;
    QString mErrorMessage;
};

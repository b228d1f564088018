/*
 * Compiles one SQL statement, then takes values and steps it once per run. A failed bind is
 * remembered rather than returned: later binds do nothing, and the next run() reports it without
 * stepping. Each run on a prepared statement ends with the bindings and the bind error cleared, so
 * parameters must be bound again for every row.
 */
#include "db/PreparedRows.h"

#include "db/Database.h"
#include "db/SQLiteApi.h"

PreparedRows::PreparedRows(Database &db, const QString &sql) : mDb(db)
{
    sqlite3 *handle = db.sqliteHandle();
    if (!handle) {
        fail(SQLITE_MISUSE);
        return;
    }
    const QByteArray text = sql.toUtf8();
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(handle, text.constData(), int(text.size()), &mStatement, &tail);
    // Text that holds only blanks or a comment prepares without an error but yields no statement,
    // so it is reported as misuse.
    if (rc != SQLITE_OK || !mStatement) {
        fail(rc != SQLITE_OK ? rc : SQLITE_MISUSE);
        sqlite3_finalize(mStatement);
        mStatement = nullptr;
    }
}

PreparedRows::~PreparedRows()
{
    sqlite3_finalize(mStatement);
}

int PreparedRows::parameterCount() const
{
    return mStatement ? sqlite3_bind_parameter_count(mStatement) : 0;
}

void PreparedRows::bindText(int index, const QByteArray &utf8)
{
    if (!mStatement || mBindError)
        return;
    int rc;
    // A null pointer would bind NULL, so an empty text passes a literal to stay distinct from it.
    if (utf8.isNull())
        rc = sqlite3_bind_null(mStatement, index);
    else
        rc = sqlite3_bind_text(mStatement, index, utf8.isEmpty() ? "" : utf8.constData(), int(utf8.size()),
                               SQLITE_STATIC);
    if (rc != SQLITE_OK)
        mBindError = rc;
}

void PreparedRows::bindInt(int index, qint64 value)
{
    if (!mStatement || mBindError)
        return;
    if (const int rc = sqlite3_bind_int64(mStatement, index, sqlite3_int64(value)); rc != SQLITE_OK)
        mBindError = rc;
}

void PreparedRows::bindNull(int index)
{
    if (!mStatement || mBindError)
        return;
    if (const int rc = sqlite3_bind_null(mStatement, index); rc != SQLITE_OK)
        mBindError = rc;
}

bool PreparedRows::run()
{
    if (!mStatement) {
        fail(SQLITE_MISUSE);
        return false;
    }
    bool ok = false;
    if (mBindError) {
        fail(mBindError);
    } else {
        int rc;
        while ((rc = sqlite3_step(mStatement)) == SQLITE_ROW) {
        }
        if (rc == SQLITE_DONE) {
            ok = true;
            mErrorCode = 0;
            mErrorMessage.clear();
        } else {
            fail(rc);
        }
    }
    // A failed step reports its code again from reset: it is already kept.
    sqlite3_reset(mStatement);
    // Drops SQLite's pointers into the caller's bytes, which may go once run() returns.
    sqlite3_clear_bindings(mStatement);
    mBindError = 0;
    return ok;
}

void PreparedRows::fail(int code)
{
    // The low byte is the primary code: an extended 2067 becomes 19.
    mErrorCode = code & 0xff;
    sqlite3 *handle = mDb.sqliteHandle();
    // The connection's message is used only when its code matches; otherwise it may describe
    // another call, and the general text for the code is taken.
    if (handle && (sqlite3_errcode(handle) & 0xff) == mErrorCode)
        mErrorMessage = QString::fromUtf8(sqlite3_errmsg(handle));
    else
        mErrorMessage = QString::fromUtf8(sqlite3_errstr(code));
}

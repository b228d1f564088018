/*
 * Steps a prepared query row by row and converts the current row's columns to Qt types. next()
 * moves the statement on and closes it at the end or on a failure; the column readers go through
 * current(), which yields the handle only while a row is current. The statement is shared with its
 * connection, so either side may finalise it first, and the methods here check the handle before
 * they use it.
 */
#include "db/ResultSet.h"

#include "db/Database.h"
#include "db/SQLiteApi.h"

ResultSet::Statement::~Statement()
{
    finalize();
}

void ResultSet::Statement::finalize()
{
    // Handle and owner are each cleared once dealt with, so a second call, such as the
    // destructor's after close(), does nothing.
    if (handle) {
        if (connection)
            connection->releaseStatement(*this);
        else
            sqlite3_finalize(handle);
        handle = nullptr;
    }
    if (owner) {
        Database *db = owner;
        // Cleared before the call, so that a finalize() reached from forgetStatement() would find
        // nothing left to do.
        owner = nullptr;
        db->forgetStatement(this);
    }
}

// Validity is fixed here and close() leaves it alone: a query read to its end still counts as
// valid.
ResultSet::ResultSet(std::shared_ptr<Statement> statement)
    : mStatement(std::move(statement)), mValid(mStatement != nullptr)
{
}

ResultSet::~ResultSet()
{
    close();
}

ResultSet::ResultSet(ResultSet &&other) noexcept
    : mStatement(std::move(other.mStatement)), mValid(other.mValid), mHasRow(other.mHasRow)
{
    // Moving the pointer empties it, but plain flags are only copied and must be reset by hand.
    other.mValid = false;
    other.mHasRow = false;
}

ResultSet &ResultSet::operator=(ResultSet &&other) noexcept
{
    if (this != &other) {
        // Releases the statement held so far before its pointer is overwritten.
        close();
        mStatement = std::move(other.mStatement);
        mValid = other.mValid;
        mHasRow = other.mHasRow;
        other.mValid = false;
        other.mHasRow = false;
    }
    return *this;
}

bool ResultSet::next()
{
    mHasRow = false;
    // After the end the statement is gone, so further calls keep returning false; stepping a
    // finished statement again could restart the query.
    if (!mStatement || !mStatement->handle)
        return false;
    const int rc = sqlite3_step(mStatement->handle);
    if (rc == SQLITE_ROW) {
        mHasRow = true;
        return true;
    }
    // The end, or a failure: either way the statement is done, and
    // finalising it now releases its read lock.
    if (rc != SQLITE_DONE && mStatement->owner) {
        // The error is taken before close(), because later SQLite calls on the connection may
        // replace it.
        mStatement->owner->setErrorFromConnection(rc);
        mStatement->owner->noteStatementFailure(mStatement->sql);
    }
    close();
    return false;
}

void ResultSet::close()
{
    mHasRow = false;
    if (mStatement) {
        mStatement->finalize();
        mStatement.reset();
    }
}

int ResultSet::columnCount() const
{
    return (mStatement && mStatement->handle) ? sqlite3_column_count(mStatement->handle) : 0;
}

QString ResultSet::columnNameForIndex(int index) const
{
    if (index < 0 || index >= columnCount())
        return QString();
    return QString::fromUtf8(sqlite3_column_name(mStatement->handle, index));
}

int ResultSet::columnIndexForName(const QString &name) const
{
    const int count = columnCount();
    for (int i = 0; i < count; ++i) {
        // The first match wins when names repeat. The search runs on each call, so a long loop
        // does better to look the index up once.
        if (columnNameForIndex(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

sqlite3_stmt *ResultSet::current(int index) const
{
    if (!mHasRow || !mStatement || !mStatement->handle)
        return nullptr;
    // The -1 that columnIndexForName() gives for an unknown name stops here, and the readers then
    // return their NULL value.
    if (index < 0 || index >= sqlite3_column_count(mStatement->handle))
        return nullptr;
    return mStatement->handle;
}

bool ResultSet::columnIndexIsNull(int index) const
{
    sqlite3_stmt *s = current(index);
    return !s || sqlite3_column_type(s, index) == SQLITE_NULL;
}

QString ResultSet::stringForColumnIndex(int index) const
{
    sqlite3_stmt *s = current(index);
    if (!s || sqlite3_column_type(s, index) == SQLITE_NULL)
        return QString();
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s, index));
    // The length is asked for after the text, since fetching the text may convert the value: an
    // integer 42 becomes two bytes.
    const int bytes = sqlite3_column_bytes(s, index);
    if (!text || bytes == 0)
        return QStringLiteral("");
    return QString::fromUtf8(text, bytes);
}

int ResultSet::intForColumnIndex(int index) const
{
    sqlite3_stmt *s = current(index);
    return s ? sqlite3_column_int(s, index) : 0;
}

qint64 ResultSet::longLongIntForColumnIndex(int index) const
{
    sqlite3_stmt *s = current(index);
    return s ? sqlite3_column_int64(s, index) : 0;
}

quint64 ResultSet::unsignedLongLongIntForColumnIndex(int index) const
{
    // Same 64 bits, read unsigned: a stored -1 gives 18446744073709551615.
    return static_cast<quint64>(longLongIntForColumnIndex(index));
}

double ResultSet::doubleForColumnIndex(int index) const
{
    sqlite3_stmt *s = current(index);
    return s ? sqlite3_column_double(s, index) : 0.0;
}

QByteArray ResultSet::dataForColumnIndex(int index) const
{
    sqlite3_stmt *s = current(index);
    if (!s || sqlite3_column_type(s, index) == SQLITE_NULL)
        return QByteArray();
    const auto *bytes = static_cast<const char *>(sqlite3_column_blob(s, index));
    const int size = sqlite3_column_bytes(s, index);
    // SQLite returns a null pointer for a blob of no bytes; the result is made empty but not null,
    // to differ from NULL.
    if (!bytes || size == 0)
        return QByteArray("");
    return QByteArray(bytes, size);
}

QVariant ResultSet::objectForColumnIndex(int index) const
{
    sqlite3_stmt *s = current(index);
    if (!s)
        return QVariant();
    // The type is read before any value, because a conversion can leave it undefined.
    switch (sqlite3_column_type(s, index)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qint64>(sqlite3_column_int64(s, index)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(s, index));
    case SQLITE_TEXT:
        return QVariant(stringForColumnIndex(index));
    case SQLITE_BLOB:
        return QVariant(dataForColumnIndex(index));
    default:
        return QVariant();
    }
}

QVariantMap ResultSet::resultDictionary() const
{
    QVariantMap row;
    if (!mHasRow)
        return row;
    const int count = columnCount();
    for (int i = 0; i < count; ++i)
        row.insert(columnNameForIndex(i), objectForColumnIndex(i));
    return row;
}

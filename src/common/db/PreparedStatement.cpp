#include "db/PreparedStatement.h"

#include "db/BindRules.h"
#include "db/Database.h"
#include "db/SQLiteApi.h"

namespace {

// QString::toUtf8()'s bytes, written to out (room for three bytes a code
// unit): a surrogate pair is one four-byte character, a lone surrogate
// becomes "?". Written out here because the library's encoder that writes
// into a buffer of ours goes code unit by code unit through its state, at
// several times the cost of this loop for the short texts of index rows.
char *encodeUtf8(QStringView text, char *out)
{
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    while (p < end) {
        const char16_t c = *p++;
        if (c < 0x80) {
            *out++ = char(c);
        } else if (c < 0x800) {
            *out++ = char(0xc0 | (c >> 6));
            *out++ = char(0x80 | (c & 0x3f));
        } else if (c >= 0xd800 && c <= 0xdfff) {
            if (c <= 0xdbff && p < end && *p >= 0xdc00 && *p <= 0xdfff) {
                const char32_t u = 0x10000 + ((char32_t(c) - 0xd800) << 10) + (char32_t(*p++) - 0xdc00);
                *out++ = char(0xf0 | (u >> 18));
                *out++ = char(0x80 | ((u >> 12) & 0x3f));
                *out++ = char(0x80 | ((u >> 6) & 0x3f));
                *out++ = char(0x80 | (u & 0x3f));
            } else {
                *out++ = '?';
            }
        } else {
            *out++ = char(0xe0 | (c >> 12));
            *out++ = char(0x80 | ((c >> 6) & 0x3f));
            *out++ = char(0x80 | (c & 0x3f));
        }
    }
    return out;
}

} // namespace

PreparedStatement::PreparedStatement(std::shared_ptr<ResultSet::Statement> statement, int parameters)
    : mStatement(std::move(statement)), mText(size_t(std::max(parameters, 0))), mBlob(size_t(std::max(parameters, 0)))
{
}

PreparedStatement::~PreparedStatement()
{
    release();
}

PreparedStatement::PreparedStatement(PreparedStatement &&other) noexcept
    : mStatement(std::move(other.mStatement)), mText(std::move(other.mText)), mBlob(std::move(other.mBlob)),
      mBindFailure(other.mBindFailure)
{
    other.mBindFailure = 0;
}

PreparedStatement &PreparedStatement::operator=(PreparedStatement &&other) noexcept
{
    if (this != &other) {
        release();
        mStatement = std::move(other.mStatement);
        mText = std::move(other.mText);
        mBlob = std::move(other.mBlob);
        mBindFailure = other.mBindFailure;
        other.mBindFailure = 0;
    }
    return *this;
}

void PreparedStatement::release()
{
    if (mStatement) {
        // The handle goes back to the cache (reset, bindings cleared) before
        // the bytes it points into are let go.
        mStatement->finalize();
        mStatement.reset();
    }
    mText.clear();
    mBlob.clear();
    mBindFailure = 0;
}

Database *PreparedStatement::connection() const
{
    return mStatement ? mStatement->owner : nullptr;
}

int PreparedStatement::parameterCount() const
{
    return isValid() ? sqlite3_bind_parameter_count(mStatement->handle) : 0;
}

bool PreparedStatement::checked(int rc)
{
    if (rc == SQLITE_OK)
        return true;
    if (!mBindFailure)
        mBindFailure = rc;
    if (Database *db = connection()) {
        if (rc == SQLITE_MISMATCH)
            db->setError(rc, QStringLiteral("A value of this type cannot be bound"));
        else
            db->setErrorFromConnection(rc);
        db->noteStatementFailure(mStatement->sql);
    }
    return false;
}

bool PreparedStatement::bindNull(int index)
{
    if (!isValid())
        return checked(SQLITE_MISUSE);
    return checked(sqlite3_bind_null(mStatement->handle, index));
}

bool PreparedStatement::bindInt64(int index, qint64 value)
{
    if (!isValid())
        return checked(SQLITE_MISUSE);
    return checked(sqlite3_bind_int64(mStatement->handle, index, value));
}

bool PreparedStatement::bindText(int index, QStringView text)
{
    if (!isValid())
        return checked(SQLITE_MISUSE);
    sqlite3_stmt *s = mStatement->handle;
    if (text.isNull())
        return checked(sqlite3_bind_null(s, index));
    if (text.isEmpty())
        return checked(sqlite3_bind_text(s, index, "", 0, SQLITE_STATIC));
    if (index < 1 || size_t(index) > mText.size())
        return checked(SQLITE_RANGE);
    // Rebinding first, so that SQLite never points into bytes being rewritten.
    sqlite3_bind_null(s, index);
    QByteArray &bytes = mText[size_t(index - 1)];
    // Resizing never gives the capacity back: after the first long text a
    // run allocates nothing.
    bytes.resize(text.size() * 3);
    bytes.resize(encodeUtf8(text, bytes.data()) - bytes.constData());
    return checked(sqlite3_bind_text(s, index, bytes.constData(), int(bytes.size()), SQLITE_STATIC));
}

bool PreparedStatement::bindUtf8(int index, const QByteArray &utf8)
{
    if (!isValid())
        return checked(SQLITE_MISUSE);
    sqlite3_stmt *s = mStatement->handle;
    if (utf8.isNull())
        return checked(sqlite3_bind_null(s, index));
    if (utf8.isEmpty())
        return checked(sqlite3_bind_text(s, index, "", 0, SQLITE_STATIC));
    if (index < 1 || size_t(index) > mText.size())
        return checked(SQLITE_RANGE);
    sqlite3_bind_null(s, index);
    QByteArray &kept = mText[size_t(index - 1)];
    kept = utf8;
    return checked(sqlite3_bind_text(s, index, kept.constData(), int(kept.size()), SQLITE_STATIC));
}

bool PreparedStatement::bindValue(int index, const QVariant &value)
{
    if (!isValid())
        return checked(SQLITE_MISUSE);
    sqlite3_stmt *s = mStatement->handle;
    const int rc = BindRules::bindVariant(
        s, index, value, [&](int i, QStringView text) { return bindText(i, text) ? SQLITE_OK : mBindFailure; },
        [&](int i, const QByteArray &bytes) {
            if (i < 1 || size_t(i) > mBlob.size())
                return SQLITE_RANGE;
            sqlite3_bind_null(s, i);
            // A shared copy: no bytes are copied, the caller's stay alive.
            QByteArray &kept = mBlob[size_t(i - 1)];
            kept = bytes;
            return sqlite3_bind_blob(s, i, kept.constData(), int(kept.size()), SQLITE_STATIC);
        });
    if (rc != SQLITE_OK) {
        // A failed bind leaves the parameter without the last run's value.
        sqlite3_bind_null(s, index);
        return checked(rc);
    }
    return true;
}

void PreparedStatement::clearBindings()
{
    if (isValid())
        sqlite3_clear_bindings(mStatement->handle);
}

bool PreparedStatement::execute()
{
    Database *db = connection();
    if (!isValid() || !db) {
        mBindFailure = 0;
        return checked(SQLITE_MISUSE);
    }
    if (mBindFailure) {
        // The failure was reported when it happened; this run is refused
        // so that no row goes in with a parameter left unbound.
        mBindFailure = 0;
        return false;
    }
    sqlite3_stmt *s = mStatement->handle;
    int rc;
    do {
        rc = sqlite3_step(s);
    } while (rc == SQLITE_ROW);
    sqlite3_reset(s);
    if (rc != SQLITE_DONE) {
        db->setErrorFromConnection(rc);
        db->noteStatementFailure(mStatement->sql);
        return false;
    }
    db->clearError();
    return true;
}

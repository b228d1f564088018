#pragma once
// ResultSet: the rows of one query of a Database, read one at a time.
//
//   ResultSet rows = db.executeQuery("SELECT NAME, SIZE FROM hvfile WHERE DIRID = ?", {dirId});
//   while (rows.next())
//       use(rows.stringForColumnIndex(0), rows.longLongIntForColumn("SIZE"));
//
// An invalid result set (the query failed) has no rows: next() is false at
// once. The statement is released (back to its connection's statement
// cache, or finalised) when next() reaches the end or fails,
// when close() is called, when the result set is destroyed, and when its
// connection closes. A result set is moved, never copied, and is read on
// its connection's thread.
//
// Reading a column: NULL reads as a null QString / null QByteArray / 0 /
// invalid QVariant; an empty text reads as an empty, non-null QString.
// Column names compare regardless of case, as SQL names do; an unknown name
// or index reads as NULL.
#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <vector>

class Database;
struct sqlite3_stmt;

class ResultSet {
public:
    ResultSet() = default;
    ~ResultSet();
    ResultSet(ResultSet &&other) noexcept;
    ResultSet &operator=(ResultSet &&other) noexcept;
    ResultSet(const ResultSet &) = delete;
    ResultSet &operator=(const ResultSet &) = delete;

    // True when the query was prepared (it may still have no rows).
    bool isValid() const { return mValid; }
    explicit operator bool() const { return mValid; }

    // Moves to the next row; false at the end or on an error (the error is
    // then the connection's last error).
    bool next();
    // True while a row is current.
    bool hasRow() const { return mHasRow; }
    void close();

    int columnCount() const;
    QString columnNameForIndex(int index) const;
    // -1 when no column has that name.
    int columnIndexForName(const QString &name) const;

    bool columnIndexIsNull(int index) const;
    bool columnIsNull(const QString &name) const { return columnIndexIsNull(columnIndexForName(name)); }
    QString stringForColumnIndex(int index) const;
    QString stringForColumn(const QString &name) const { return stringForColumnIndex(columnIndexForName(name)); }
    int intForColumnIndex(int index) const;
    int intForColumn(const QString &name) const { return intForColumnIndex(columnIndexForName(name)); }
    qint64 longLongIntForColumnIndex(int index) const;
    qint64 longLongIntForColumn(const QString &name) const
    {
        return longLongIntForColumnIndex(columnIndexForName(name));
    }
    quint64 unsignedLongLongIntForColumnIndex(int index) const;
    quint64 unsignedLongLongIntForColumn(const QString &name) const
    {
        return unsignedLongLongIntForColumnIndex(columnIndexForName(name));
    }
    double doubleForColumnIndex(int index) const;
    double doubleForColumn(const QString &name) const { return doubleForColumnIndex(columnIndexForName(name)); }
    bool boolForColumnIndex(int index) const { return longLongIntForColumnIndex(index) != 0; }
    bool boolForColumn(const QString &name) const { return boolForColumnIndex(columnIndexForName(name)); }
    QByteArray dataForColumnIndex(int index) const;
    QByteArray dataForColumn(const QString &name) const { return dataForColumnIndex(columnIndexForName(name)); }
    // The value in its stored type: qint64, double, QString, QByteArray, or an
    // invalid QVariant for NULL.
    QVariant objectForColumnIndex(int index) const;
    QVariant objectForColumn(const QString &name) const { return objectForColumnIndex(columnIndexForName(name)); }
    // The current row as column name -> objectForColumnIndex.
    QVariantMap resultDictionary() const;

    // A prepared statement shared between its result set and its connection,
    // so that closing either side releases it exactly once. Releasing hands
    // the handle back to the connection's statement cache (reset, bindings
    // cleared) when it came from there, and finalises it otherwise.
    struct Statement {
        sqlite3_stmt *handle = nullptr;
        // Set while a result set of this statement is open.
        Database *owner = nullptr;
        // The connection the handle goes back to; null once that
        // connection has closed (the handle is then finalised).
        Database *connection = nullptr;
        // The SQL text the cache keeps the handle under; only a statement
        // that holds its cache entry goes back there.
        QString sql;
        bool cached = false;
        // A statement that changes the schema (or the attached databases,
        // or the key) empties the cache once it has run.
        bool changesSchema = false;
        // The bytes of the texts and blobs bound to this run: SQLite reads
        // them in place (SQLITE_STATIC), so they live until the run ends.
        std::vector<QByteArray> boundBytes;
        Statement() = default;
        Statement(const Statement &) = delete;
        Statement &operator=(const Statement &) = delete;
        ~Statement();
        void finalize();
    };

private:
    friend class Database;
    explicit ResultSet(std::shared_ptr<Statement> statement);
    sqlite3_stmt *current(int index) const;

    std::shared_ptr<Statement> mStatement;
    bool mValid = false;
    bool mHasRow = false;
};

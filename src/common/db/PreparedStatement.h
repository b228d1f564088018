#pragma once
// PreparedStatement: one statement of a Database, held for many runs with
// values bound one by one, for a writer that runs the same UPDATE or INSERT
// for thousands of rows:
//
//   PreparedStatement update = db.prepare("UPDATE t SET V = ? WHERE NAME = ? AND SET_NAME = ?");
//   update.bindText(3, set);                 // stays bound for every run
//   for (const Row &row : rows) {
//       update.bindInt64(1, row.value);
//       update.bindText(2, row.name);
//       if (!update.execute()) ...           // db.lastErrorMessage()
//   }
//
// Against executeUpdate() a run makes no QVariantList, looks nothing up in
// the statement cache and allocates nothing once its buffers have grown: a
// text is encoded into a buffer of its parameter's own, kept from run to
// run, and bound in place. Numbers are bound as they are.
//
// Values: bindValue() follows executeUpdate()'s rules (Database.h,
// "Binding") exactly, so a row bound either way is stored the same; a null
// text binds NULL, an empty one an empty text, and a text keeps every code
// unit (NUL included) in the same UTF-8 bytes as QString::toUtf8().
// A value stays bound until the same parameter is bound again or
// clearBindings() (every parameter NULL, as in a newly prepared statement),
// so a value common to all runs is bound once. A failed bind leaves that
// parameter NULL and makes the next execute() fail, so a row is never
// written with another row's value.
//
// execute() steps the statement to its end and resets it at once: between
// runs it holds no read or write of the file. The statement comes from its
// connection's statement cache (and goes back there when released), so a
// statement prepared again for the next batch is not compiled again; while
// it is held, executeUpdate() of the same text gets a statement of its own.
// It belongs to the connection's thread, is moved, never copied, and is
// finalised by the connection's close() (it then fails with SQLITE_MISUSE).
#include "db/ResultSet.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <memory>
#include <vector>

class Database;

class PreparedStatement {
public:
    PreparedStatement() = default;
    ~PreparedStatement();
    PreparedStatement(PreparedStatement &&other) noexcept;
    PreparedStatement &operator=(PreparedStatement &&other) noexcept;
    PreparedStatement(const PreparedStatement &) = delete;
    PreparedStatement &operator=(const PreparedStatement &) = delete;

    // True while the statement is prepared and its connection open.
    bool isValid() const { return mStatement && mStatement->handle; }
    explicit operator bool() const { return isValid(); }
    int parameterCount() const;

    // Parameters count from 1, as in the SQL ("?" or "?NNN").
    bool bindNull(int index);
    bool bindInt64(int index, qint64 value);
    // A null view binds NULL.
    bool bindText(int index, QStringView text);
    // A text already encoded as UTF-8 (a null array binds NULL, an empty
    // one the empty text), bound in place: the statement keeps a shared
    // copy until the parameter is bound again, so no bytes are copied and
    // the caller's may go. For a text bound to many rows, encoded once.
    bool bindUtf8(int index, const QByteArray &utf8);
    // The same rules as executeUpdate().
    bool bindValue(int index, const QVariant &value);
    void clearBindings();

    // Runs the statement to its end (rows it returns are passed over) and
    // resets it for the next run; false with the connection's last error
    // set when the run, or a bind since the last run, failed.
    bool execute();

    // Gives the statement back to its connection.
    void release();

private:
    friend class Database;
    PreparedStatement(std::shared_ptr<ResultSet::Statement> statement, int parameters);
    bool checked(int rc);
    Database *connection() const;

    std::shared_ptr<ResultSet::Statement> mStatement;
    // The UTF-8 bytes bound to each parameter, reused by the next run.
    std::vector<QByteArray> mText;
    std::vector<QByteArray> mBlob;
    int mBindFailure = 0;
};

#pragma once
// How a QVariant becomes an SQLite value (Database.h, "Binding"), for the
// two ways of binding the layer has: a run of executeUpdate/executeQuery,
// which keeps each text's UTF-8 bytes with its statement, and a
// PreparedStatement, which encodes into buffers of its own that it reuses
// from run to run. Only the keeping of the bytes differs, so the rules are
// written once, here. Only the database layer includes this.
#include "db/SQLiteApi.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QVariant>

namespace BindRules {

// Binds value to parameter index of s. keepText(index, QStringView) binds a
// non-empty text and keepBlob(index, const QByteArray &) a non-empty blob,
// each keeping the bytes until the run ends; both return SQLite's code.
// SQLITE_MISMATCH (and nothing bound) for a value of a type that has no
// text form.
template <class KeepText, class KeepBlob>
int bindVariant(sqlite3_stmt *s, int index, const QVariant &value, KeepText &&keepText, KeepBlob &&keepBlob)
{
    if (!value.isValid())
        return sqlite3_bind_null(s, index);
    switch (value.metaType().id()) {
    case QMetaType::Nullptr:
        return sqlite3_bind_null(s, index);
    case QMetaType::QString: {
        const QString &text = *static_cast<const QString *>(value.constData());
        if (text.isNull())
            return sqlite3_bind_null(s, index);
        if (text.isEmpty())
            return sqlite3_bind_text(s, index, "", 0, SQLITE_STATIC);
        return keepText(index, QStringView(text));
    }
    case QMetaType::QByteArray: {
        const QByteArray &bytes = *static_cast<const QByteArray *>(value.constData());
        if (bytes.isNull())
            return sqlite3_bind_null(s, index);
        if (bytes.isEmpty())
            return sqlite3_bind_zeroblob(s, index, 0);
        return keepBlob(index, bytes);
    }
    case QMetaType::Bool:
        return sqlite3_bind_int64(s, index, value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return sqlite3_bind_int64(s, index, value.toLongLong());
    case QMetaType::ULongLong:
        return sqlite3_bind_int64(s, index, static_cast<sqlite3_int64>(value.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(s, index, value.toDouble());
    case QMetaType::QDateTime: {
        const QDateTime when = value.toDateTime();
        if (!when.isValid())
            return sqlite3_bind_null(s, index);
        return sqlite3_bind_double(s, index, double(when.toMSecsSinceEpoch()) / 1000.0);
    }
    default: {
        if (!value.canConvert<QString>())
            return SQLITE_MISMATCH;
        const QString text = value.toString();
        // An empty text form binds an empty text, as it always did.
        if (text.isEmpty())
            return sqlite3_bind_text(s, index, "", 0, SQLITE_STATIC);
        return keepText(index, QStringView(text));
    }
    }
}

} // namespace BindRules

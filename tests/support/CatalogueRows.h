#pragma once
// The file rows a destination's catalogue holds, as tests of local drives
// count them.
#include "db/Database.h"

#include <QString>

// -1 when the catalogue cannot be read.
inline qint64 catalogueFileRows(const QString &catalogue)
{
    Database db(catalogue);
    if (!db.open())
        return -1;
    ResultSet rows = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile"));
    const qint64 n = rows.next() ? rows.longLongIntForColumnIndex(0) : -1;
    rows.close();
    return n;
}

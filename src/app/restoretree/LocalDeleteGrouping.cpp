/*
 * Walks the rows once, collecting names while the parent folder stays the same and writing a file
 * set when it changes.
 */
#include "LocalDeleteGrouping.h"

#include <QVariantMap>

LocalDeleteSets LocalDeleteSets::group(const QList<LocalDeleteRow> &rows)
{
    LocalDeleteSets out;
    QString folder;
    QStringList names;
    const auto flush = [&] {
        if (!names.isEmpty())
            out.fileSets.append(QVariantMap{{folder, names}});
        names.clear();
    };
    for (const LocalDeleteRow &row : rows) {
        QString path = row.fullPath.startsWith(u'/') ? row.fullPath.mid(1) : row.fullPath;
        if (!row.isFile) {
            while (path.endsWith(u'/'))
                path.chop(1);
            out.folders.append(path);
            out.chosen.append(path);
            // The open run is not flushed, so files of one folder on both sides of a folder row
            // share a set.
            continue;
        }
        const qsizetype slash = path.lastIndexOf(u'/');
        const QString parent = slash < 0 ? QString() : path.left(slash);
        if (!names.isEmpty() && parent != folder)
            flush();
        folder = parent;
        names.append(path.mid(slash + 1));
        out.chosen.append(path);
    }
    // The last run has no following row to close it.
    flush();
    return out;
}

#pragma once
// What Debian's rsync prints, turned into the lines the callers of the
// rsync-protocol utility read: transfer records from its itemised
// "%i %l %n" output, item records from a listing, and per-file error
// lines. Shared by the utility stand-in's classic form and the rsync shim.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace Svvorn {

// The options only the classic form carries (rsync's own).
bool isClassicFlag(const QString &name);
bool isClassicValuedOption(const QString &name);

// Complete lines split off a buffer (a final CR dropped), the rest kept.
QList<QByteArray> takeLines(QByteArray &buffer);

// A run's figures carried from one record to the next.
struct ClassicTotals {
    qint64 sent = 0;    // bytes of the files sent so far
    qint64 skipped = 0; // bytes of the files found in sync so far
    qint64 total = 0;   // bytes of every file reported so far
    qint64 lastMs = 0;  // monotonic time of the previous record
};

// One line of rsync's "%i %l %n" output as a transfer record line; empty
// for lines that are no regular file (folders, links, notes).
// listLines are a restore's "--files-from" lines, so that its record names
// the entry as the list gave it (empty for a backup). With totals, the
// record carries the run's figures so far (and updates them); without,
// each record counts its own file only.
QString classicRecordLine(const QString &rsyncLine, const QStringList &listLines, ClassicTotals *totals = nullptr);

// One line of a listing as an item record (perm, size, mod_time, fname);
// empty for any other line.
QString classicListingLine(const QString &rsyncLine);

// One line of rsync's error output as the error line the callers read.
QString classicErrorLine(const QString &rsyncLine);

} // namespace Svvorn

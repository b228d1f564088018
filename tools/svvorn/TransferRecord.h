#pragma once
// The transfer record every transfer run writes, one per file step, and
// the per-file error line; shared by the utility stand-in and the rsync
// shim, whose callers parse the same columns.
#include "Output.h"
#include "Transfer.h"

#include <QString>

namespace Svvorn {

// One transfer record.
struct TransferFigures {
    qint64 offset = 0;      // bytes of this file stored or sent so far
    qint64 size = 0;        // the file's size
    qint64 runBytes = 0;    // bytes this run sent, this file included
    qint64 runTotal = 0;    // bytes of every file in the list
    qint64 skipped = 0;     // bytes of files found in sync so far
    qint64 elapsedMs = 0;   // time spent on this file
    int percent = 0;
    QString type;           // "FULL", "INCREMENTAL", "FILE IN SYNC"
    QString name;
    int version = 0;
};
Record transferRecord(const TransferFigures &figures, const TransferControl &control, bool throttled);

// "IOERROR: [<path>], :Reason: <reason>" and its "SFERROR" twin, the forms
// the callers cut into path and reason.
QString fileError(const char *kind, const QString &path, const QString &reason);

} // namespace Svvorn

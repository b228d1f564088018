/*
 * Turns the figures of one file step into the output record, working out speed and remaining time
 * from the bytes done and the time spent. The throttle percentage comes from the transfer control
 * and is added only for a throttled run.
 */
#include "TransferRecord.h"

namespace Svvorn {

namespace {

QString hms(qint64 seconds)
{
    // Hours are not wrapped into days: 90061 seconds give "25:01:01".
    seconds = qMax<qint64>(0, seconds);
    return QString::asprintf("%02lld:%02lld:%02lld", seconds / 3600, (seconds % 3600) / 60, seconds % 60);
}

} // namespace

Record transferRecord(const TransferFigures &f, const TransferControl &control, bool throttled)
{
    // Counting at least 1 ms avoids a division by zero for very quick files.
    const double seconds = qMax<qint64>(1, f.elapsedMs) / 1000.0;
    const double bytesPerSecond = f.type == QLatin1String("FILE IN SYNC") ? 0.0 : double(f.offset) / seconds;
    // With 1 MiB of 3 MiB done in 2000 ms, the rate is 512.00kB/s and the remaining 2 MiB take 4
    // seconds. A zero rate gives zero time left.
    const qint64 remaining = bytesPerSecond > 0 ? qint64(double(f.size - f.offset) / bytesPerSecond) : 0;
    Record record;
    record.add(QStringLiteral("offset"), f.offset)
        .add(QStringLiteral("size"), f.size)
        .add(QStringLiteral("tottrf_sz"), f.runBytes)
        .add(QStringLiteral("tot_sz"), f.runTotal)
        .add(QStringLiteral("cum_size"), f.skipped)
        .add(QStringLiteral("per"), qint64(f.percent))
        .add(QStringLiteral("rate_trf"), QString::asprintf("%.2fkB/s", bytesPerSecond / 1024.0))
        .add(QStringLiteral("remain_time"), hms(remaining))
        .add(QStringLiteral("trf_type"), f.type)
        .add(QStringLiteral("fname"), f.name)
        .add(QStringLiteral("file_ver"), qint64(f.version));
    if (throttled)
        record.add(QStringLiteral("bw_per"), qint64(control.percentage()));
    return record;
}

QString fileError(const char *kind, const QString &path, const QString &reason)
{
    // One arg() call fills all three places together, so a "%1" inside a path is not replaced in
    // turn.
    return QStringLiteral("%1: [%2], :Reason: %3").arg(QLatin1String(kind), path, reason);
}

} // namespace Svvorn

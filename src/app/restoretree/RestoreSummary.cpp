/*
 * Builds the report text of a restore from named counters, taken either from a JSON statistics
 * object or from an older job record. Nothing is kept between calls. A missing counter reads as 0,
 * so partial statistics still give a full text. fromStatistics uses outcome for its closing
 * sentence when files failed but no error text came with them.
 */
#include "RestoreSummary.h"

#include "platform/Paths.h"
#include "utility/HVUtility.h"

#include <QDir>

#include <sys/stat.h>

namespace {
// Going through QVariant accepts a counter sent as a number or as numeric text. A missing key or
// other text gives 0.
qint64 count(const QJsonObject &s, const char *key)
{
    return s.value(QLatin1String(key)).toVariant().toLongLong();
}

} // namespace

QString RestoreSummary::fromStatistics(const QJsonObject &s)
{
    QString t = QStringLiteral("Start Time: %1 \n").arg(s.value(QStringLiteral("startTime")).toString().toUpper());
    t += QStringLiteral("End  Time: %1 \n\n").arg(s.value(QStringLiteral("endTime")).toString().toUpper());
    t += QStringLiteral("Files considered for restore: %1 \n").arg(count(s, "fileCountConsideredForEngine"));
    t += QStringLiteral("Files already present in the restore location: %1 \n").arg(count(s, "fileCountSyncForEngine"));
    t += QStringLiteral("Files restored now: %1, Size: %2")
             .arg(count(s, "fileCountSuccessForEngine"))
             .arg(HVUtility::formatedFileSizeAsString(count(s, "totalBackedUpFileSizeForEngine")));
    t += QStringLiteral("\n");
    if (count(s, "fileCountFailureForEngine") != 0)
        t += QStringLiteral("Files failed to restore: %1").arg(count(s, "fileCountFailureForEngine"));
    // The failure line above ends without a line break, so this one brings its own when that line
    // was written. With 0 failures it follows directly on the break added after the size.
    if (const qint64 left = count(s, "fileCountNotAttempted"); left != 0)
        t += QStringLiteral("%1Files not attempted (the restore stopped before them): %2")
                 .arg(count(s, "fileCountFailureForEngine") != 0 ? QStringLiteral("\n") : QString())
                 .arg(left);
    const QString error = s.value(QStringLiteral("errorString")).toString();
    // An error text that already starts with a line break gets no second one.
    if (!error.isEmpty())
        t += (error.startsWith(QLatin1Char('\n')) ? QString() : QStringLiteral("\n")) + error;
    else if (count(s, "fileCountFailureForEngine") != 0)
        // A run that succeeded although some files failed says how many.
        t += QStringLiteral("\n") + outcome(OperationCompletionStatus::Success, s);
    return t;
}

// With 3 failures among 10 files, a success reads "Restore operation has been completed, but 3 of
// 10 files could not be restored." A cancelled run gives no count, and every status other than
// success and cancelled is worded as a failure.
QString RestoreSummary::outcome(OperationCompletionStatus completionStatus, const QJsonObject &s)
{
    const qint64 failed = count(s, "fileCountFailureForEngine");
    const QString share = QStringLiteral("%1 of %2 files could not be restored.")
                              .arg(failed)
                              .arg(count(s, "fileCountConsideredForEngine"));
    if (completionStatus == OperationCompletionStatus::Success)
        return failed == 0 ? QStringLiteral("Restore operation has been completed successfully.")
                           : QStringLiteral("Restore operation has been completed, but ") + share;
    if (completionStatus == OperationCompletionStatus::Cancelled)
        return QStringLiteral("Restore operation has been cancelled.");
    return failed == 0 ? QStringLiteral("Restore operation failed.") : QStringLiteral("Restore operation failed: ") + share;
}

// total and endTime come from the caller, not from the record. The failure line ends with its own
// line break here, so extra starts on a new line whether or not files failed.
QString RestoreSummary::fromRecord(const QVariantMap &r, qint64 total, const QString &endTime, const QString &extra)
{
    const auto n = [&](const char *key) { return r.value(QLatin1String(key)).toLongLong(); };
    QString t = QStringLiteral("Start Time: %1 \n").arg(r.value(QStringLiteral("StartTime")).toString().toUpper());
    t += QStringLiteral("End  Time: %1 \n").arg(endTime.toUpper());
    t += QStringLiteral("Files considered for restore: %1 \n").arg(total);
    t += QStringLiteral("Files already present in the restore location: %1 \n").arg(n("incSuccessFileCount"));
    // "succesFileCount" is the record's own spelling; a corrected key would read as 0.
    t += QStringLiteral("Files restored now: %1, Size: %2")
             .arg(n("succesFileCount"))
             .arg(HVUtility::formatedFileSizeAsString(n("restoreSize")));
    t += QStringLiteral("\n");
    if (n("failureFileCount") != 0)
        t += QStringLiteral("Files failed to Restore: %1").arg(n("failureFileCount")) + QStringLiteral("\n");
    return t + extra;
}

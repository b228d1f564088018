/*
 * Writes the outcome of a checksum pass into the file index and later reads the rows still to be
 * sent back out as upload slices. The two halves share no state in memory: the marking calls turn
 * each file into a row of named columns and store them through the database controller, while
 * list() only assembles a paging object from the caller's callbacks and passes it to the
 * operations link, which drives the paging. Files must therefore be marked before the paging can
 * find them.
 */
#include "older/PendingUploadPages.h"

#include "filestate/DataBaseController.h"
#include "logging/HVBackupProgressLogger.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <algorithm>

namespace PendingUploadPages {

bool markPending(DataBaseController &db, const QString &profile, const QString &backupType,
                 const QList<OlderDedupLinks::File> &files)
{
    // Status comes first and the considered mark second; both are plain ints, so the compiler
    // would not notice a swap in a call with differing values.
    return markStatus(db, profile, backupType, files, 1, 1);
}

bool markStatus(DataBaseController &db, const QString &profile, const QString &backupType,
                const QList<OlderDedupLinks::File> &files, int backupStatus, int considered)
{
    // An empty list succeeds without a call to the index, so true does not prove that a row was
    // written.
    if (files.isEmpty())
        return true;
    QVariantList records;
    records.reserve(files.size());
    for (const OlderDedupLinks::File &f : files) {
        // The date the sort's read found (as the set's user, never a stat of
        // the path by root), so the row reads as unchanged.
        const qint64 modified = std::max<qint64>(0, f.modified);
        // The date is formatted in local time with the C locale, month first, so the text does not
        // vary with the user's language. A negative time is clamped beforehand: -5 becomes 0,
        // which in a UTC zone gives "01-01-1970 00:00:00".
        records << QVariantMap{
            {QStringLiteral("CHECKSUM_FILENAME"), f.path},
            {QStringLiteral("CHECKSUM_VALUE"), f.checksum.isEmpty() ? QStringLiteral("NA") : f.checksum},
            {QStringLiteral("CHECKSUM_FILELMD"),
             QLocale::c().toString(QDateTime::fromSecsSinceEpoch(modified), QStringLiteral("MM-dd-yyyy HH:mm:ss"))},
            {QStringLiteral("CHECKSUM_FILESIZE"), f.size},
            {QStringLiteral("CHECKSUM_FILESEEKID"), QString("")},
            {QStringLiteral("CHECKSUM_FULLPATHSEEKID"), QString("")},
            {QStringLiteral("CHECKSUM_FOLDERSEEKID"), QString("")},
            {QStringLiteral("CONSIDERED"), considered},
            {QStringLiteral("BACKUP_STATUS"), backupStatus},
        };
    }
    // All rows go down in a single call, and its result is the caller's only sign of failure.
    return db.updateChecksumConsideredAndBackupstatusInHvfile(records, profile, backupType);
}

OlderUploadPaging::Outcome list(std::shared_ptr<DataBaseController> db, const QString &profile, const QString &backupType,
                                std::function<bool()> stop, std::function<void(QList<OlderDedupLinks::File> slice)> take,
                                std::function<void(qint64 ms)> sleep, std::function<OlderUploadPaging::StopState()> stopState,
                                std::function<bool()> paused, bool runnerRun)
{
    // Paging what is pending has no check of its own: a hand-over never fails.
    OlderUploadPaging paging{.handOverFailure = [] { return QString(); }};
    paging.stop = std::move(stop);
    paging.stopState = std::move(stopState);
    paging.paused = std::move(paused);
    paging.sleep = std::move(sleep);
    paging.trace = [](const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, false); };
    paging.flow = QStringLiteral("fetchRecordsFromDBAndUploadForNonDedupUser");
    paging.runnerRun = runnerRun;
    paging.scheduleTrace = [](const QString &text) { HVBackupProgressLogger::progressLogger()->logScheduleTrace(text, true); };
    // A runner run lists each pending row with its checksum where the row
    // has one; the older controller lists bare paths.
    paging.handOver = [take = std::move(take), runnerRun](const QList<OlderUploadPaging::File> &slice) {
        // Each slice is rebuilt in the type the caller takes, keeping its order. With runnerRun
        // set, a line "ab12" travels on as the last field; otherwise that field stays empty.
        QList<OlderDedupLinks::File> files;
        files.reserve(slice.size());
        for (const OlderUploadPaging::File &f : slice)
            files.append({f.path, f.size, QString(), runnerRun ? f.line : QString()});
        // Called without a check, so take must be set: an empty std::function throws here.
        take(std::move(files));
    };
    return OlderOperationsLink::link().pagePendingUploads(db, profile, backupType, paging);
}

} // namespace PendingUploadPages

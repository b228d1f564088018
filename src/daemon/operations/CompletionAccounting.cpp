#include "operations/CompletionAccounting.h"

#include <QVariantMap>

#include <algorithm>

namespace CompletionAccounting {

namespace {

quint64 clampedSum(quint64 value, qint64 delta)
{
    const qint64 sum = qint64(value) + delta;
    return sum > 0 ? quint64(sum) : 0;
}

void trace(QStringList *traces, const QString &text)
{
    if (traces)
        traces->append(text);
}

} // namespace

QStringList applyMissingItems(SolvaneCoreOperationStatsModel &stats, const MissingItems &items, QStringList *traces)
{
    QStringList remaining = items.missingFiles;
    if (items.notifySpecialFailureState) {
        // Files missing now that the database knew as in sync were counted
        // in sync by the lists; they move to the failures.
        qint64 added = qint64(items.missingFiles.size()) - qint64(items.missingSyncRecords.size());
        for (const QVariant &entry : items.missingSyncRecords) {
            const QVariantMap record = entry.toMap();
            if (record.value(QStringLiteral("BACKUP_STATUS")).toLongLong() != 0) {
                remaining.removeAll(record.value(QStringLiteral("FILE_PATH")).toString());
                continue;
            }
            if (stats.fileCountSyncForEngine() > 0)
                stats.setFileCountSyncForEngine(stats.fileCountSyncForEngine() - 1);
            else
                trace(traces, QStringLiteral("Sync count already 0, cannot reduce further."));
            stats.setFileCountFailureForEngine(stats.fileCountFailureForEngine() + 1);
            stats.setFileCountSpecialErrorForEngine(stats.fileCountSpecialErrorForEngine() + 1);
            if (stats.fileCountSyncFetchedFromDB() > 0)
                stats.setFileCountSyncFetchedFromDB(stats.fileCountSyncFetchedFromDB() - 1);
        }
        if (!items.missingSyncRecords.isEmpty())
            trace(traces, QStringLiteral("Completed first stage of adjusting file counts after considereing MISSING files "
                                         "which had backup status  = 0 (only for dedup) ; i.e not considered for ruz "
                                         "operation fileCountSyncForEngine %1 fileCountFailureForEngine %2 "
                                         "fileCountSpecialErrorForEngine(missing) %3 fileCountSyncFetchedFromDB %4")
                              .arg(stats.fileCountSyncForEngine())
                              .arg(stats.fileCountFailureForEngine())
                              .arg(stats.fileCountSpecialErrorForEngine())
                              .arg(stats.fileCountSyncFetchedFromDB()));
        if (items.serverType == AccountServerType::Storage)
            added = items.missingFiles.size();
        // More database records than missing files would otherwise take
        // the difference round to a huge count.
        added = std::max<qint64>(added, 0);
        stats.setFileCountConsideredForEngine(stats.fileCountConsideredForEngine() + quint64(added));
        stats.setFileCountFailureForEngine(stats.fileCountFailureForEngine() + quint64(added));
        stats.setFileCountSpecialErrorForEngine(stats.fileCountSpecialErrorForEngine() + quint64(added));
        if (added != 0)
            trace(traces, QStringLiteral("Completed second stage of adjusting file counts for missing backupset files "
                                         "counts missingFilesCountTobeAddedToConsider %1 fileCountConsideredForEngine %2 "
                                         "fileCountFailureForEngine %3 fileCountSpecialErrorForEngine(missing) %4 ")
                              .arg(added)
                              .arg(stats.fileCountConsideredForEngine())
                              .arg(stats.fileCountFailureForEngine())
                              .arg(stats.fileCountSpecialErrorForEngine()));
    }
    QStringList records = items.serverType == AccountServerType::Storage ? items.missingFiles : remaining;
    records += items.missingFolders;
    return records;
}

bool settleFailuresUndoneByRetries(SolvaneCoreOperationStatsModel &stats)
{
    const quint64 considered = stats.fileCountConsideredForEngine();
    const quint64 done = stats.fileCountSuccessForEngine() + stats.fileCountSyncForEngine();
    // With nothing counted as considered there is no file a retry could
    // have brought back: the failures stand.
    if (considered == 0 || done > considered || stats.fileCountFailureForEngine() <= considered - done)
        return false;
    stats.setFileCountFailureForEngine(considered - done);
    return true;
}

MismatchOutcome checkForFailureCountMismatch(SolvaneCoreOperationStatsModel &stats, const QStringList &newlineFiles,
                                             QStringList *traces)
{
    MismatchOutcome outcome;
    const qint64 considered = qint64(stats.fileCountConsideredForEngine());
    const qint64 total = qint64(stats.fileCountFailureForEngine() + stats.fileCountSuccessForEngine()
                                + stats.fileCountSyncForEngine());
    qint64 remainder = 0;
    if (considered > total) {
        remainder = considered - total;
    } else if (considered < total) {
        stats.setDidFailureCountMismatchOccur(true);
        trace(traces, QStringLiteral("While checking failure count for unexpected error ,negative failure count observed,so "
                                     "adding unexpected error in logs but not considering the difference for failure count "
                                     "| fileCountConsideredForEngine= %1, fileCountFailureForEngine= %2 "
                                     ",fileCountSuccessForEngine=%3 ,  fileCountSyncForEngine=%4")
                          .arg(considered)
                          .arg(stats.fileCountFailureForEngine())
                          .arg(stats.fileCountSuccessForEngine())
                          .arg(stats.fileCountSyncForEngine()));
    }

    const qint64 newline = newlineFiles.size();
    if (newline > 0) {
        stats.setFileCountFailureForEngine(stats.fileCountFailureForEngine() + quint64(newline));
        outcome.newlineRecords = newlineFiles;
        if (remainder == 0) {
            trace(traces, QStringLiteral("===== CheckForFailureCountMismatch : else condition for (remainingFilesCount > 0)  ======="));
            // The counts matched without them: they are files of the set
            // the run considered too, each counted once as failed.
            stats.setFileCountConsideredForEngine(stats.fileCountConsideredForEngine() + quint64(newline));
            return outcome;
        }
        trace(traces, QStringLiteral("ERROR  : [Increasing Failure count due to filename/filenames has new line characters : "
                                     "%1  , fileCount : %2]")
                          .arg(newlineFiles.join(QStringLiteral(", ")))
                          .arg(newline));
        remainder -= newline;
    }
    if (remainder != 0) {
        // A negative remainder takes back what the newline names charged
        // beyond the gap: failure ends at considered − success − sync.
        stats.setFileCountFailureForEngine(clampedSum(stats.fileCountFailureForEngine(), remainder));
        stats.setDidFailureCountMismatchOccur(true);
        trace(traces, QStringLiteral("Setting unexpected error and increasing Failure count due to difference in considered "
                                     "count :%1  and total operation count(success %2 + sync %3  + failure) Adjust count : "
                                     "%4 Final Failure count %5")
                          .arg(considered)
                          .arg(stats.fileCountSuccessForEngine())
                          .arg(stats.fileCountSyncForEngine())
                          .arg(remainder)
                          .arg(stats.fileCountFailureForEngine()));
    }
    return outcome;
}

QString newlineListKey(CoreOperationType operationType, CoreOperationDetailedType detailedType,
                       CoreOperationStartType startType)
{
    using D = CoreOperationDetailedType;
    // Local backups keep their names under the local list whatever their
    // detailed type: that is where the live walk records them.
    if (operationType == CoreOperationType::LocalBackup || detailedType == D::LocalBackupOp
        || detailedType == D::LocalBackupWifiOp)
        return QStringLiteral("LocalNewlineFilesList");
    if (detailedType == D::OnlineBackupNetworkDriveOp)
        return QStringLiteral("NetworkDriveNewlineFilesList");
    if (detailedType == D::OnlineBackupOp)
        return startType == CoreOperationStartType::VornCDPStartType ? QStringLiteral("CDPBackupeNewlineFilesList")
                                                                      : QStringLiteral("OnlineNewlineFilesList");
    return QString();
}

QStringList clearedNewlineListKeys()
{
    return {QStringLiteral("LocalNewlineFilesList"), QStringLiteral("NetworkDriveNewlineFilesList"),
            QStringLiteral("CDPBackupeNewlineFilesList")};
}

} // namespace CompletionAccounting

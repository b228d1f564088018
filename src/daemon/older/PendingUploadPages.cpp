#include "older/PendingUploadPages.h"

#include "filestate/DataBaseController.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>

#include <sys/stat.h>

namespace PendingUploadPages {

std::function<std::optional<DatabaseUploadLists::Counts>()> counts(std::shared_ptr<DataBaseController> db, const QString &profile,
                                                                   const QString &backupType, bool nonSync)
{
    return [db, profile, backupType, nonSync]() -> std::optional<DatabaseUploadLists::Counts> {
        bool ok = false;
        const QVariantMap all = db->getFileCountAndFileSizeForProfile(profile, backupType, &ok);
        if (!ok)
            return std::nullopt;
        DatabaseUploadLists::Counts counts{all.value(QStringLiteral("fileCount")).toLongLong(),
                                           all.value(QStringLiteral("fileSize")).toLongLong()};
        if (nonSync) {
            // The files in sync are never listed: the bytes to move are
            // those of the rest.
            const QVariantMap pending = db->getNonSyncCountAndFileSizeForProfile(profile, backupType, &ok);
            if (!ok)
                return std::nullopt;
            counts.fileSize = pending.value(QStringLiteral("fileSize")).toLongLong();
        }
        return counts;
    };
}

DatabaseUploadLists::Source source(std::shared_ptr<DataBaseController> db, const QString &profile, const QString &backupType,
                                   bool nonSync, std::function<bool()> walkRunning, std::function<bool()> checksumsDone)
{
    DatabaseUploadLists::Source source;
    source.page = DatabaseUploadLists::consideredPages(db, profile, backupType, nonSync);
    source.walkRunning = std::move(walkRunning);
    // Rows become pages only once their checksums are in: until the pass
    // is done, an empty page is no end.
    source.endReached = std::move(checksumsDone);
    source.counts = counts(db, profile, backupType, nonSync);
    return source;
}

bool markPending(DataBaseController &db, const QString &profile, const QString &backupType,
                 const QList<OlderDedupLinks::File> &files)
{
    if (files.isEmpty())
        return true;
    QVariantList records;
    records.reserve(files.size());
    for (const OlderDedupLinks::File &f : files) {
        struct stat st;
        // The date as the walk wrote it, so the row reads as unchanged.
        const qint64 modified = ::lstat(QFile::encodeName(f.path).constData(), &st) == 0 ? qint64(st.st_mtime) : 0;
        records << QVariantMap{
            {QStringLiteral("CHECKSUM_FILENAME"), f.path},
            {QStringLiteral("CHECKSUM_VALUE"), f.checksum.isEmpty() ? QStringLiteral("NA") : f.checksum},
            {QStringLiteral("CHECKSUM_FILELMD"),
             QLocale::c().toString(QDateTime::fromSecsSinceEpoch(modified), QStringLiteral("MM-dd-yyyy HH:mm:ss"))},
            {QStringLiteral("CHECKSUM_FILESIZE"), f.size},
            {QStringLiteral("CHECKSUM_FILESEEKID"), QString("")},
            {QStringLiteral("CHECKSUM_FULLPATHSEEKID"), QString("")},
            {QStringLiteral("CHECKSUM_FOLDERSEEKID"), QString("")},
            {QStringLiteral("CONSIDERED"), 1},
            {QStringLiteral("BACKUP_STATUS"), 1},
        };
    }
    return db.updateChecksumConsideredAndBackupstatusInHvfile(records, profile, backupType);
}

DatabaseUploadLists::Outcome list(std::shared_ptr<DataBaseController> db, const QString &profile, const QString &backupType,
                                  std::function<bool()> stop, QList<OlderDedupLinks::File> *uploads,
                                  std::function<void(qint64 ms)> sleep)
{
    // Only the rows still to send are paged when there are any.
    bool ok = false;
    const bool nonSync = db->getNonSyncCountAndFileSizeForProfile(profile, backupType, &ok).value(QStringLiteral("fileCount")).toLongLong() != 0;
    // Paging what is pending has no check of its own: a hand-over never fails.
    DatabaseUploadLists::Hooks hooks{.handOverFailure = [] { return QString(); }};
    hooks.stop = std::move(stop);
    hooks.sleep = std::move(sleep);
    hooks.handOver = [uploads](const QList<DatabaseUploadLists::File> &slice) {
        for (const DatabaseUploadLists::File &f : slice)
            uploads->append({f.path, f.size});
    };
    // The walk and the checksum pass are over when this runs.
    return DatabaseUploadLists(source(db, profile, backupType, nonSync, [] { return false; }, [] { return true; }), hooks).run();
}

} // namespace PendingUploadPages

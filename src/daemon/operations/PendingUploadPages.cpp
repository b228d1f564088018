#include "operations/PendingUploadPages.h"

#include "filestate/DataBaseController.h"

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

} // namespace PendingUploadPages

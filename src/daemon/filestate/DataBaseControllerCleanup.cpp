// The cleanup table: the files of the backup set known to be on the
// server, kept in the cleanup database (never in the index itself).
#include "filestate/DataBaseController.h"

#include "platform/Timing.h"
#include "utility/HVUtility.h"

namespace {

// Inserts between two pauses of the new-style layout.
constexpr qsizetype kCleanupSlice = 500;

} // namespace

bool DataBaseController::addEntriesToCleanupTableWithFilePaths(const QStringList &paths, const QString &profile,
                                                               Database &db, const QString &backupType,
                                                               QHash<QString, QString> &cache)
{
    if (paths.isEmpty())
        return true;
    const bool production = mAccountType == UserAccountType::Storage;
    const QString mpc = production ? UserDS::userDsObject()->currentMPCNameForUser(mUserName) : QString();
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    const QString insert = QStringLiteral(
        "INSERT OR IGNORE INTO hvfile_cleanup (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, "
        "BACKUP_STATUS, BKSET_NAME, HASH_VALUE, THUMB, SEEK_ID, FULLPATHSEEK_ID, EXCLUDED, SYNC_DATE) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)");
    const QString empty(QLatin1String(""));
    bool last = true;
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        // New-style folder rows made here leave SEEK_ID unset; the
        // production ones carry the computer folder name.
        const QString dirid = folderIdFor(db, parentPathOf(path), production, mpc, true, cache, production);
        if (dirid.isEmpty())
            continue;
        last = db.executeUpdate(insert, {dirid, quotedName(path), empty, empty, empty,
                                         production ? empty : QStringLiteral("NA"), 0, set, empty,
                                         HVUtility::isSupportedImage(path) ? QStringLiteral("1") : QStringLiteral("0"),
                                         empty, empty, empty, QStringLiteral("NA")});
    }
    return last;
}

void DataBaseController::updateCleanupTableWithFilePaths(const QStringList &paths, const QString &profile,
                                                         const QString &backupType)
{
    auto queue = cleanupDbQ();
    if (!queue || paths.isEmpty())
        return;
    // Transactions of 500 paths with the new-style layout's pause between
    // them, never inside one, so that other cleanup work goes on meanwhile.
    const bool pauses = mAccountType != UserAccountType::Storage;
    QHash<QString, QString> cache;
    for (qsizetype from = 0; from < paths.size(); from += kCleanupSlice) {
        if (from > 0 && pauses)
            Timing::sleepMs(50);
        const QStringList slice = paths.mid(from, kCleanupSlice);
        const bool committed = queue->inTransaction([&](Database &db, bool &) {
            addEntriesToCleanupTableWithFilePaths(slice, profile, db, backupType, cache);
            db.ShrinkMemory();
        });
        if (!committed) {
            // Folder ids of a rolled-back slice are gone with it.
            cache.clear();
            traceDedup(QStringLiteral("updateCleanupTableWithFilePaths error for path %1").arg(queue->path()));
        }
    }
}

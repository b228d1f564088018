// The cleanup table: the files of the backup set known to be on the
// server, kept in the cleanup database (never in the index itself).
#include "filestate/DataBaseController.h"
#include "filestate/DeletedPathRemoval.h"
#include "filestate/FileStateSchema.h"

#include "platform/Timing.h"
#include "utility/HVUtility.h"

namespace {

// Inserts between two pauses of the new-style layout.
constexpr qsizetype kCleanupSlice = 500;

} // namespace

// Adds rows inside whatever transaction the caller holds open, so it commits nothing itself. The
// cache belongs to the caller and carries folder ids from one path, and one call, to the next.
// Empty paths and paths without a folder id are passed over. The result is that of the last insert
// tried, and true when none was tried, which is why updateCleanupTableForSyncFilePaths also asks
// db.hadError().
bool DataBaseController::addEntriesToCleanupTableWithFilePaths(const QStringList &paths, const QString &profile,
                                                               Database &db, const QString &backupType,
                                                               QHash<QString, QString> &cache, const QString &table)
{
    if (paths.isEmpty())
        return true;
    const bool production = mAccountType == UserAccountType::Storage;
    // The computer folder name matters to the production layout alone; for other accounts an empty
    // name is handed to folderIdFor.
    const QString mpc = production ? UserDS::userDsObject()->currentMPCNameForUser(mUserName) : QString();
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    // OR IGNORE drops a row that would break a unique key without raising an error, so adding a
    // known path again keeps the first row as it was. The table name is put into the text because
    // SQL cannot bind an identifier; this lets the same statement fill the live table or the
    // rebuild table.
    const QString insert = QStringLiteral(
        "INSERT OR IGNORE INTO %1 (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, "
        "BACKUP_STATUS, BKSET_NAME, HASH_VALUE, THUMB, SEEK_ID, FULLPATHSEEK_ID, EXCLUDED, SYNC_DATE) "
        "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)").arg(table);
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
        // The values bind by position and must stay in the order of the column list above. Rows
        // made here start with BACKUP_STATUS 0 and SYNC_DATE 'NA', while
        // insertRecordsToProductionCleanupTableWithFilePathDetails writes 1.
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
    writeCleanupPaths(paths, profile, backupType, QStringLiteral("hvfile_cleanup"));
}

// Hands the whole list over as one call, without the slices and pauses of writeCleanupPaths. The
// lambda copies its arguments, so it does not depend on the caller's variables still being alive
// when it runs.
void DataBaseController::updateCleanupTableForSyncFilePaths(const QStringList &paths, const QString &profile,
                                                            const QString &backupType)
{
    if (paths.isEmpty())
        return;
    // The queue is tested before its path is read; the path serves only the log line.
    auto queue = cleanupDbQ();
    const QString path = queue ? queue->path() : QString();
    detachedCall(queue, true, [this, paths, profile, backupType, path](Database &db) {
        QHash<QString, QString> cache;
        const bool added = addEntriesToCleanupTableWithFilePaths(paths, profile, db, backupType, cache);
        if (!added || db.hadError())
            traceDedup(QStringLiteral("UpdateCleanupTableForSyncFilePaths  error %1 for path %2").arg(db.lastErrorMessage(), path));
        db.ShrinkMemory();
        return true;
    });
}

// Shared by the live table and the rebuild table. A list of 1200 paths becomes slices starting at
// 0, 500 and 1000, holding 500, 500 and 200 paths. A slice that does not commit is logged and the
// next one is still tried; the caller gets no result, so the log is the only trace of it.
void DataBaseController::writeCleanupPaths(const QStringList &paths, const QString &profile, const QString &backupType,
                                           const QString &table)
{
    auto queue = cleanupDbQ();
    if (!queue || paths.isEmpty())
        return;
    // Transactions of 500 paths with the new-style layout's pause between
    // them, never inside one, so that other cleanup work goes on meanwhile.
    const bool pauses = mAccountType != UserAccountType::Storage;
    // Lives across the slices so that a folder shared by many files is resolved once, not once per
    // transaction.
    QHash<QString, QString> cache;
    for (qsizetype from = 0; from < paths.size(); from += kCleanupSlice) {
        // The sleep comes before a slice, not after it, so a list of up to 500 paths never waits
        // and 1200 paths wait twice.
        if (from > 0 && pauses)
            Timing::sleepMs(50);
        const QStringList slice = paths.mid(from, kCleanupSlice);
        const bool committed = queue->inTransaction([&](Database &db, bool &) {
            // The insert result is not turned into a rollback: the flag parameter has no name
            // here, so one refused row does not undo the rest of its slice.
            addEntriesToCleanupTableWithFilePaths(slice, profile, db, backupType, cache, table);
            db.ShrinkMemory();
        });
        if (!committed) {
            // Folder ids of a rolled-back slice are gone with it.
            cache.clear();
            traceDedup(QStringLiteral("updateCleanupTableWithFilePaths error for path %1").arg(queue->path()));
        }
    }
}

// Uses a plain INSERT, unlike addEntriesToCleanupTableWithFilePaths, so a duplicate comes back as
// an error and has to be told apart from real failures by its code. Each path is inserted on its
// own, and a failure moves on to the next path.
void DataBaseController::insertRecordsToProductionCleanupTableWithFilePathDetails(const QStringList &paths,
                                                                                  const QString &profile,
                                                                                  const QString &backupType)
{
    if (paths.isEmpty())
        return;
    // A continuous run stores its files without the index's status
    // hand-off, so they join the table here, always with the production
    // layout's folder rows (the caller asks for storage-service accounts).
    const bool storage = mAccountType == UserAccountType::Storage;
    // Fetched whatever the account type, because the folder rows below are always made in the
    // production layout and need the name.
    const QString mpc = UserDS::userDsObject()->currentMPCNameForUser(mUserName);
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    detachedCall(cleanupDbQ(), true, [this, paths, set, mpc, storage](Database &db) {
        const QString empty(QLatin1String(""));
        // Fills both BKSET_LMD and SYNC_DATE, which stand next to each other in this statement's
        // column list; in the other insert SYNC_DATE comes last. The two value lists are therefore
        // not interchangeable.
        const QString dated = storage ? empty : QStringLiteral("NA");
        QHash<QString, QString> cache;
        for (const QString &path : paths) {
            if (path.isEmpty())
                continue;
            const QString dirid = folderIdFor(db, parentPathOf(path), true, mpc, true, cache, true);
            if (dirid.isEmpty())
                continue;
            const QVariantList values{dirid, quotedName(path), empty, empty, empty, dated, dated, 1, set, empty,
                                      HVUtility::isSupportedImage(path) ? QStringLiteral("1") : QStringLiteral("0"),
                                      empty, empty, QStringLiteral("0")};
            if (db.executeUpdate(QStringLiteral("INSERT INTO hvfile_cleanup (DIRID, NAME, FILE_LMD, FILE_SIZE, "
                                                "FILE_OR_FOLDER, BKSET_LMD, SYNC_DATE, BACKUP_STATUS, BKSET_NAME, "
                                                "HASH_VALUE, THUMB, SEEK_ID, FULLPATHSEEK_ID, EXCLUDED) "
                                                "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
                                 values))
                continue;
            // A path already remembered fails on the unique key: no fault.
            const int code = db.lastErrorCode() & 0xff;
            // 19 is SQLite's constraint error. An extended code keeps the primary code in its low
            // byte, so the unique-key code 2067 (8 * 256 + 19) also becomes 19 after the mask.
            // Other constraint failures share that byte and are passed over as well.
            if (code == 19)
                continue;
            QStringList shown;
            for (const QVariant &value : values)
                shown << value.toString();
            traceDedup(QStringLiteral("Cleanup DB InsertRecords Error code - %1 ").arg(code));
            traceDedup(QStringLiteral("Record values: (%1) ").arg(shown.join(QStringLiteral(", "))));
        }
        return true;
    });
}

namespace {

// The scratch table of a rebuild. The begin, add and finish steps find one another's work only
// through this name.
const QString kRebuildTable = QStringLiteral("hvfile_cleanup_rebuild");

} // namespace

// First step of a rebuild: begin, then any number of addCleanupTableRebuildPaths calls, then
// finishCleanupTableRebuild. The live table keeps its rows until the last step. Dropping a
// leftover scratch table first keeps rows of an interrupted run out of the new one.
bool DataBaseController::beginCleanupTableRebuild()
{
    auto queue = cleanupDbQ();
    if (!queue)
        return false;
    QString create = FileStateSchema::kCreateFileCleanup;
    // Derives the scratch table from the live table's schema so that both have the same columns.
    // It relies on the schema text writing the name with exactly one space before the bracket;
    // with other spacing nothing would be replaced and the statement would still name the live
    // table.
    create.replace(QStringLiteral("hvfile_cleanup ("), kRebuildTable + QStringLiteral(" ("));
    bool ok = false;
    queue->inTransaction([&](Database &db, bool &) {
        ok = db.executeUpdate(QStringLiteral("DROP TABLE IF EXISTS %1").arg(kRebuildTable)) && db.executeUpdate(create);
    });
    return ok;
}

void DataBaseController::addCleanupTableRebuildPaths(const QStringList &paths, const QString &profile,
                                                     const QString &backupType)
{
    writeCleanupPaths(paths, profile, backupType, kRebuildTable);
}

// Swaps one backup set in a single transaction: its old rows go, the collected rows come in and
// the scratch table is dropped, or none of this happens. Rows of other sets stay. With keep false
// only the scratch table is dropped.
bool DataBaseController::finishCleanupTableRebuild(bool keep, const QString &profile, const QString &backupType)
{
    auto queue = cleanupDbQ();
    if (!queue)
        return false;
    // Stays false if the lambda never runs; the lambda sets it to true before its first statement.
    bool ok = false;
    const bool committed = queue->inTransaction([&](Database &db, bool &rollback) {
        ok = true;
        if (keep) {
            // Copying DIRID unchanged works because the scratch rows were filed against folder
            // rows of this same database. A column added to the table must be added to both lists
            // here, or the swap loses its values.
            ok = db.executeUpdate(QStringLiteral("DELETE FROM hvfile_cleanup WHERE BKSET_NAME = ?"),
                                  {getBackupsetStringWithBackupType(backupType, profile)})
                 && db.executeUpdate(QStringLiteral(
                        "INSERT OR IGNORE INTO hvfile_cleanup (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, "
                        "BKSET_LMD, SYNC_DATE, BACKUP_STATUS, BKSET_NAME, HASH_VALUE, THUMB, EXCLUDED, CONSIDERED, "
                        "SEEK_ID, FULLPATHSEEK_ID) SELECT DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, "
                        "SYNC_DATE, BACKUP_STATUS, BKSET_NAME, HASH_VALUE, THUMB, EXCLUDED, CONSIDERED, SEEK_ID, "
                        "FULLPATHSEEK_ID FROM %1").arg(kRebuildTable));
        }
        // The drop stands left of && so that it runs even after a failed copy, while ok on the
        // right keeps the earlier failure from being forgotten.
        ok = db.executeUpdate(QStringLiteral("DROP TABLE IF EXISTS %1").arg(kRebuildTable)) && ok;
        if (!ok)
            rollback = true;
    });
    // Both are needed: the statements may succeed and the commit still fail.
    return committed && ok;
}

namespace {

QMutex gAccountRemovalLock;
// Returns a reference to the one callback shared by all controllers. Hold gAccountRemovalLock for
// as long as the reference is used.
DataBaseController::AccountDatabaseRemoval &accountRemoval()
{
    static DataBaseController::AccountDatabaseRemoval removal;
    return removal;
}

} // namespace

// Replaces any earlier callback; an empty one makes hasAccountDatabaseRemoval answer false again.
void DataBaseController::setAccountDatabaseRemoval(AccountDatabaseRemoval removal)
{
    QMutexLocker lock(&gAccountRemovalLock);
    accountRemoval() = std::move(removal);
}

bool DataBaseController::hasAccountDatabaseRemoval()
{
    QMutexLocker lock(&gAccountRemovalLock);
    return bool(accountRemoval());
}

// Removes the paths from the cleanup table and then passes the same paths to the registered
// callback, if there is one. The callback runs whatever became of the table's rows, since the
// result of the first call is not looked at.
void DataBaseController::removeDeletedFilesFromHvfile_cleanup(const QStringList &paths, const QString &profile,
                                                              const QString &backupType, const QString &mpcName)
{
    const bool production = mAccountType == UserAccountType::Storage;
    // A name given by the caller wins over the current computer name, but only for storage
    // accounts; for others mpcName is ignored and mpc stays empty.
    const QString mpc = !production ? QString()
                        : mpcName.isEmpty() ? UserDS::userDsObject()->currentMPCNameForUser(mUserName)
                                            : mpcName;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    detachedCall(cleanupDbQ(), true, [this, paths, set, mpc](Database &db) {
        return DeletedPathRemoval::remove(
            db, QStringLiteral("hvfile_cleanup"), paths, set,
            [this](const QString &message) {
                traceDedup(QStringLiteral("deleteFilesFromFileTableWithFilePaths 1 error %1 ").arg(message));
            },
            {}, mpc);
    });
    // The callback is copied under the lock and called after its release. QMutex is not recursive,
    // so a callback that registered another one while the lock was held would block itself.
    AccountDatabaseRemoval removal;
    {
        QMutexLocker lock(&gAccountRemovalLock);
        removal = accountRemoval();
    }
    if (removal)
        removal(mUserName, profile, paths, mpc);
    if (production)
        traceDedup(QStringLiteral("removeDeletedFilesFromProductionHvfile_cleanup for file count: %1").arg(paths.size()));
}

// Works on the index, not on the cleanup table. BACKUP_STATUS 1 moves the files from the
// getSyncCount figures to the getNonSyncCount ones.
bool DataBaseController::markDeletedOnServerPending(const QStringList &paths, const QString &profile,
                                                    const QString &backupType)
{
    const bool production = mAccountType == UserAccountType::Storage;
    const QString mpc = production ? UserDS::userDsObject()->currentMPCNameForUser(mUserName) : QString();
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    // As a changed file: a deduplicating account by its settings takes its
    // checksum and its link check again.
    const QString assignments = mAccountType == UserAccountType::DedupBySettings
                                    ? QStringLiteral("BACKUP_STATUS = 1, CONSIDERED = 0, LINK_CONSIDERED = 0")
                                    : QStringLiteral("BACKUP_STATUS = 1");
    // Capturing by reference is allowed here because the result is returned to the caller, so the
    // lambda has finished by then; the detachedCall lambdas copy instead.
    return queuedCall(dbq(), false, [&](Database &db) {
        return DeletedPathRemoval::update(
            db, QStringLiteral("hvfile"), assignments, paths, set,
            [this](const QString &message) { traceDedup(QStringLiteral("markDeletedOnServerPending error %1 ").arg(message)); },
            mpc);
    });
}

// Each entry is a map with the keys fileName and syncStatus; an entry without a file name is
// skipped. A failed update is logged and the loop goes on.
void DataBaseController::updateSyncDateInHvfilescleanupForFiles(const QVariantList &entries, const QString &profile,
                                                                const QString &backupType)
{
    const bool production = mAccountType == UserAccountType::Storage;
    const QString mpc = production ? UserDS::userDsObject()->currentMPCNameForUser(mUserName) : QString();
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    detachedCall(cleanupDbQ(), true, [this, entries, set, production, mpc](Database &db) {
        QHash<QString, QString> cache;
        for (const QVariant &value : entries) {
            const QVariantMap entry = value.toMap();
            const QString path = entry.value(QStringLiteral("fileName")).toString();
            if (path.isEmpty())
                continue;
            const QString dirid = folderIdFor(db, parentPathOf(path), production, mpc, true, cache, production);
            if (dirid.isEmpty())
                continue;
            // An UPDATE that matches no row is not an error, so a file absent from the table
            // passes without a log line. The name is compared in its quoted form, as the inserts
            // store it.
            if (!db.executeUpdate(QStringLiteral("UPDATE hvfile_cleanup SET SYNC_DATE = ?  WHERE NAME = ? AND "
                                                 "BKSET_NAME = ? AND DIRID = ?"),
                                  {entry.value(QStringLiteral("syncStatus")).toString(), quotedName(path), set, dirid}))
                traceDedup(QStringLiteral("deleteFilesFromFileTableWithFilePaths 1 error %1 ").arg(db.lastErrorMessage()));
        }
        return true;
    });
}

// COUNT(*) gives one row even for a set without files, so a missing row means the read failed. The
// count is 0 in both cases; only ok tells them apart.
qint64 DataBaseController::fetchTotalFileCountFromHvfiles_cleanupforProfile(const QString &profile,
                                                                            const QString &backupType, bool *ok)
{
    qint64 count = 0;
    bool read = false;
    directRead(cleanupDbQ(), [&](Database &db) {
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT COUNT(*) FROM hvfile_cleanup WHERE BKSET_NAME = ?"),
                                         {getBackupsetStringWithBackupType(backupType, profile)});
        if (rows.next()) {
            count = rows.longLongIntForColumnIndex(0);
            read = true;
        }
    });
    if (ok)
        *ok = read;
    return count;
}

// Emptying, the cache copy and the recreate steps of the file-state
// databases.
#include "filestate/DataBaseController.h"
#include "filestate/DataBaseControllerPrivate.h"
#include "filestate/FileStateSchema.h"

#include "db/Database.h"
#include "db/ResultSet.h"

#include "platform/Paths.h"

#include <QFileInfo>
#include <QRegularExpression>

using namespace DataBaseControllerPrivate;

// ---- Emptying ---------------------------------------------------------------------

void DataBaseController::cancelOperationQueue(const QString &, const QString &)
{
    // The shared pointer is copied under mFieldLock and used after the lock is released. The queue
    // therefore stays alive even if another thread swaps mBackgroundQueue in between, and
    // cancelling never runs with the lock held.
    std::shared_ptr<OneWideQueue> ops;
    {
        QMutexLocker l(&mFieldLock);
        ops = mBackgroundQueue;
    }
    if (ops && ops->operationCount() > 0)
        ops->cancelAllOperations();
}

// Empties hvfile without deleting rows: the whole table is renamed to hvfile_old plus a number and
// a new hvfile is created in its place. The arguments do not narrow what is emptied, they only key
// the mark that isPendingDelete reads while the call runs. The renamed table keeps its rows until
// sweepOldTables drops it.
bool DataBaseController::deleteAllRecordsforProfileName(const QString &profile, const QString &backupType)
{
    {
        QMutexLocker l(&mRegistryLock);
        // The list may hold the same type twice. Two overlapping calls for one pair append two
        // entries, and each removes one at its end, so the pair stays pending until the later call
        // is done.
        mToDeleteProfileBackupSetType[profile].append(backupType);
    }
    const QString path = dbPath();
    const bool result = queuedCall(
        dbq(), false,
        [&](Database &db) {
            // fetch_add returns the value from before the increment: with the counter at 3 this
            // table becomes hvfile_old3 and the next call gets 4, so two calls in one run never
            // pick the same name.
            const int index = mOldtableCount.fetch_add(1);
            traceDedup(QStringLiteral("Alter file table starts profile name %1 with newIndex %2").arg(profile).arg(index));
            // The new name is made from our own counter, never from outside text.
            bool ok = db.executeUpdate(QStringLiteral("ALTER TABLE hvfile RENAME TO hvfile_old%1").arg(index));
            traceDedup(QStringLiteral("Alter file table stops"));
            if (db.hadError())
                traceDedup(QStringLiteral("deleteAllRecordsforProfileName  error %1 for path %2").arg(db.lastErrorMessage(), path));
            // If the rename failed, hvfile is still there, the create is skipped and ok keeps the
            // failed result. Otherwise the create's own result replaces it.
            if (db.tableExists(QStringLiteral("hvfolder")) && !db.tableExists(QStringLiteral("hvfile"))) {
                traceDedup(QStringLiteral("kCreateHvfileQuery starts"));
                ok = db.executeUpdate(FileStateSchema::kCreateFile);
                traceDedup(QStringLiteral("kCreateHvfileQuery stops"));
            } else {
                traceDedup(QStringLiteral("New file table create unsuccessful"));
            }
            return ok;
        },
        false);
    {
        QMutexLocker l(&mRegistryLock);
        QStringList &types = mToDeleteProfileBackupSetType[profile];
        types.removeOne(backupType);
        // A profile with nothing pending loses its key, so the map holds only profiles with a
        // delete in progress.
        if (types.isEmpty())
            mToDeleteProfileBackupSetType.remove(profile);
    }
    return result;
}

bool DataBaseController::isPendingDelete(const QString &profile, const QString &backupType) const
{
    QMutexLocker l(&mRegistryLock);
    // value() gives an empty list for an unknown profile and, unlike operator[], adds no entry to
    // the map, which a const method could not do.
    return mToDeleteProfileBackupSetType.value(profile).contains(backupType);
}

namespace {
// Only tables this controller made by renaming are dropped: a name read
// back from the file must be exactly hvfile_old followed by digits.
bool sweepOldTables(Database &db)
{
    // For example hvfile_old12 matches, while hvfile, hvfile_old and hvfile_old1x do not and are
    // left alone.
    static const QRegularExpression kOldTable(QStringLiteral("^hvfile_old[0-9]+$"));
    // The names are gathered before the first drop, because SQLite refuses to drop a table while a
    // read on the same connection is still in progress.
    QStringList names;
    ResultSet rows = db.executeQuery(QStringLiteral("SELECT name FROM sqlite_master where type='table'"));
    while (rows.next())
        names << rows.stringForColumnIndex(0);
    // The drop stands to the left of the && below, so each matching table is tried even after an
    // earlier one failed, and one failure is enough to make the result false.
    bool ok = true;
    for (const QString &name : names)
        if (kOldTable.match(name).hasMatch())
            ok = db.executeUpdate(QStringLiteral("DROP TABLE %1").arg(Database::quoteIdentifier(name))) && ok;
    return ok;
}
} // namespace

// Nothing about the outcome comes back to the caller here; deleteOldTablesAndWait runs the same
// sweep and returns its result.
void DataBaseController::deleteOldTables() { detachedCall(dbq(), false, sweepOldTables); }

bool DataBaseController::deleteOldTablesAndWait() { return queuedCall(dbq(), false, sweepOldTables, false); }

// The flags choose what is rebuilt while the main file exists: (false, false) the main file,
// (true, false) main and cleanup, (true, true) cleanup alone, (false, true) neither. Without a
// main file both are left as they are and the result stays true. The result speaks for the main
// file only.
bool DataBaseController::stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(
    bool newBucketOrAdoption, bool shouldSkipDBRemovable)
{
    bool result = true;
    const QString main = dbPath();
    const QString cleanup = cleanupDBPath();
    // Records the account database refused wait in this file for a later
    // run; the rebuilt file takes them over, or the files they describe,
    // already stored and now counted as backed up, would never reach the
    // account database. A new bucket or an adopted account starts from
    // another account database, which they do not belong to.
    QVariantList kept;
    // This has to come before dropQueue, which takes away the connection the records are read
    // through. The -1 becomes SQLite's LIMIT -1, meaning no limit.
    if (!newBucketOrAdoption && !shouldSkipDBRemovable && fileExists(main))
        kept = keptAccountRecords(-1);
    if (fileExists(main)) {
        // The order matters. The flag goes up first so that loops polling it end early, then both
        // pointers are moved out so that other threads find null. Waiting operations are cancelled
        // and the running one is waited for, and only then is the database closed, since that
        // operation may still be using it.
        auto dropQueue = [this](std::atomic<bool> &stop, std::shared_ptr<OneWideQueue> &ops,
                                std::shared_ptr<DatabaseQueue> &dbQueue) {
            stop = true;
            std::shared_ptr<OneWideQueue> oldOps;
            std::shared_ptr<DatabaseQueue> oldDb;
            {
                QMutexLocker l(&mFieldLock);
                oldOps = std::move(ops);
                oldDb = std::move(dbQueue);
            }
            if (oldOps)
                oldOps->cancelAllOperations();
            oldOps.reset();   // waits for a running operation
            if (oldDb) {
                oldDb->setStopOperations(true);
                oldDb->close();
            }
        };
        if (!shouldSkipDBRemovable)
            dropQueue(mShouldStopDBOperation, mBackgroundQueue, mDbq);
        if (newBucketOrAdoption)
            dropQueue(mShouldStopCleanupDBOperation, mCleanupBackgroundQueue, mCleanupDbQ);
        QString deleteError;
        if (!shouldSkipDBRemovable)
            removeFile(mProfileName, main, &deleteError);
        if (newBucketOrAdoption) {
            QString ignored;
            removeFile(mProfileName, cleanup, &ignored);
            QMutexLocker l(&mFieldLock);
            mCleanupBackgroundQueue = std::make_shared<OneWideQueue>();
        }
        {
            // dropQueue leaves this pointer null after moving the queue out. When the main file
            // was skipped, a queue already in place is kept.
            QMutexLocker l(&mFieldLock);
            if (!mBackgroundQueue)
                mBackgroundQueue = std::make_shared<OneWideQueue>();
        }
        if (!shouldSkipDBRemovable) {
            // A file that could not be removed is opened again and its hvfile renamed away, which
            // leaves its other tables as they were. A file that is gone is built anew with all its
            // tables.
            if (fileExists(main)) {
                traceDedup(QStringLiteral("Deleting DB at : %1 error : %2").arg(main, deleteError));
                traceDedup(QStringLiteral("Starting renaming the main table in DB: %1").arg(main));
                QString error;
                auto q = openQueue(main, &error);
                {
                    QMutexLocker l(&mFieldLock);
                    mDbq = q;
                }
                // dropQueue raised this flag. It has to come down again, or a loop that polls it,
                // such as the one in setConsideredInHvchecksumAsValue, would stop at its first
                // check.
                mShouldStopDBOperation = false;
                result = deleteAllRecordsforProfileName(mProfileName, QStringLiteral("Online"));
            } else {
                traceDedup(QStringLiteral("Recreating DB at : %1").arg(main));
                recreateMainDB();
                // recreateMainDB returns nothing, so the connection it leaves behind is the sign
                // that the file could be opened.
                result = dbq() != nullptr;
            }
            // After a rename the file still holds its old hvchecksum_account rows. Writing the
            // records again does no harm, as each one replaces the row with the same FILE_PATH.
            if (!kept.isEmpty() && !keepAccountRecordsInChecksumTable(kept))
                traceDedup(QStringLiteral("Keeping %1 account records in the rebuilt DB failed: %2").arg(kept.size()).arg(main));
        }
        if (newBucketOrAdoption) {
            traceDedup(QStringLiteral("Recreating cleanup table on new bucket or adopting user : %1").arg(mUserName));
            recreateCleanupDB();
        }
    }
    // This step depends on neither flag nor on the main file: an existing change queue file is
    // rebuilt on each call.
    if (fileExists(cdpDbPath()))
        recreateTempCDPDB();
    return result;
}

// ---- Cache copy ---------------------------------------------------------------------

bool DataBaseController::isCacheDBExists() const { return fileExists(dbPath_Prev()); }

// The connection is taken out of the field under the lock and closed before the file goes, so no
// other thread can pick up a connection to a file that is about to be removed.
void DataBaseController::removeCacheDB()
{
    const QString prev = dbPath_Prev();
    if (prev.isEmpty())
        return;
    std::shared_ptr<DatabaseQueue> old;
    {
        QMutexLocker l(&mFieldLock);
        old = std::move(mDbqPrev);
    }
    if (old)
        old->close();
    if (QFileInfo::exists(prev)) {
        QString error;
        const bool removed = removeFile(mProfileName, prev, &error);
        traceDedup(QStringLiteral("Removing Cache DB : State %1 Error: %2").arg(int(removed)).arg(error));
    }
}

// Only the two deduplicating account types keep a cache copy; for the others a copy left behind is
// removed. Once the old connection has been moved out, mDbqPrev is set again only at the very end,
// so a failed copy leaves it null.
void DataBaseController::copyMainDBToCacheDB()
{
    const QString main = dbPath();
    const QString prev = dbPath_Prev();
    const bool dedup = mAccountType == UserAccountType::DedupBySettings || mAccountType == UserAccountType::Dedup;
    if (!dedup) {
        QString error;
        if (!prev.isEmpty() && !removeFile(mProfileName, prev, &error))
            traceDedup(QStringLiteral("[NONDEDUP] Error removing previous DB file at path: %1").arg(error));
        return;
    }
    if (!fileExists(main) || prev.isEmpty())
        return;
    std::shared_ptr<DatabaseQueue> old;
    {
        QMutexLocker l(&mFieldLock);
        old = std::move(mDbqPrev);
    }
    if (old)
        old->close();
    QString error;
    // A failed removal is only logged, and the copy is still attempted.
    if (!removeFile(mProfileName, prev, &error))
        traceDedup(QStringLiteral("Error removing file at path: %1").arg(error));

    // The copy is read through the index's own connection, on its thread,
    // so it holds whole transactions only. Before the index is open (the
    // first step of opening) a connection of our own reads the file.
    bool copied = false;
    if (auto q = dbq(); q && q->isOpen()) {
        // copied and error are captured by reference and read right below, so this relies on
        // inDatabase returning only after the block has run.
        q->inDatabase([&](Database &db) {
            copied = db.backupToFile(prev, kFileMode);
            if (!copied)
                error = db.lastErrorMessage();
        });
    } else {
        Database source(main);
        if (source.openWithFlags(Database::kOpenReadWrite, kFileMode)) {
            copied = source.backupToFile(prev, kFileMode);
            if (!copied)
                error = source.lastErrorMessage();
            source.close();
        } else {
            error = source.lastErrorMessage();
        }
    }
    if (!copied) {
        traceDedup(QStringLiteral("Error while copying file at path: %1").arg(error));
        return;
    }
    QString openError;
    auto q = openQueue(prev, &openError);
    QMutexLocker l(&mFieldLock);
    mDbqPrev = q;
}

// ---- Recreate steps --------------------------------------------------------------------

void DataBaseController::recreateMainDB()
{
    const QString main = dbPath();
    setMode(mProfileName, main, kFileMode);
    mShouldStopDBOperation = false;
    QString error;
    auto q = openQueue(main, &error);
    {
        QMutexLocker l(&mFieldLock);
        mDbq = q;
        if (!q)
            mOpenError = error;
    }
    if (!q)
        return;
    const bool newStyle = mAccountType != UserAccountType::Storage;
    // Only the account type is filled in here. The places %1 to %3 stay open in the texts handed
    // to runSchemaStep.
    const SchemaTexts texts{QStringLiteral("recreateMainDB DB Path : %1 ForUserType : ") + QString::number(int(mAccountType)),
                            QStringLiteral("recreateMainDB hvfolder error %1 path-%2"),
                            QStringLiteral("recreateMainDB hvfile error %1 path-%2"),
                            QStringLiteral("recreateMainDB hvchecksum error %1 path-%2"),
                            QStringLiteral("recreateMainDB hvfile error %1 path-%2"),
                            QStringLiteral("recreateMainDB  error %1 path-%2"),
                            QStringLiteral("recreateMainDB at Path : %1 hvfile creation : %2 hvfolder creation : %3"),
                            true};
    runSchemaStep(q, texts, newStyle, false);
}

// Unlike recreateMainDB this makes sure of the folder first. If that fails, mOpenError is set and
// mCleanupDbQ and the stop flag stay as they were.
void DataBaseController::recreateCleanupDB()
{
    const bool newStyle = mAccountType != UserAccountType::Storage;
    QString folderError;
    if (!ensureFolder(databaseFolder(mProfileName, mUserName, newStyle), &folderError)) {
        QMutexLocker l(&mFieldLock);
        mOpenError = folderError;
        return;
    }
    const QString cleanup = cleanupDBPath();
    setMode(mProfileName, cleanup, kFileMode);
    mShouldStopCleanupDBOperation = false;
    QString error;
    auto q = openQueue(cleanup, &error);
    {
        QMutexLocker l(&mFieldLock);
        mCleanupDbQ = q;
        if (!q)
            mOpenError = error;
    }
    if (!q)
        return;
    const SchemaTexts texts{QStringLiteral("initializeMainDataBase create hvfolder path-%1"),
                            QStringLiteral("recreateCleanupDB hvfolder error %1 path-%2"),
                            QStringLiteral("recreateCleanupDB hvfile error %1 path-%2"),
                            QStringLiteral("recreateCleanupDB hvchecksum error %1 path-%2"),
                            QStringLiteral("recreateCleanupDB hvfile error %1 path-%2"),
                            QStringLiteral("recreateCleanupDB  error %1 path-%2"),
                            QStringLiteral("recreateCleanupDB at Path : %1 hvfile creation : %2 hvfolder creation : %3"),
                            false};
    runSchemaStep(q, texts, newStyle, true);
}

// Storage accounts leave at once and keep whatever is there. For the others the old connection is
// stopped and closed before its file is removed.
void DataBaseController::recreateTempCDPDB()
{
    if (mAccountType == UserAccountType::Storage)
        return;
    std::shared_ptr<DatabaseQueue> old;
    {
        QMutexLocker l(&mFieldLock);
        old = std::move(mCdpDbQ);
    }
    if (old) {
        old->setStopOperations(true);
        old->close();
    }
    QString ignored;
    removeFile(mProfileName, cdpDbPath(), &ignored);
    const QString folder = databaseFolder(mProfileName, mUserName, true);
    // For a user name of ann the file is cdptemp_ann.hv in the database folder.
    const QString cdp = Paths::standardize(folder + QStringLiteral("/cdptemp_") + mUserName + QStringLiteral(".hv"));
    QString error;
    // Stays null when the folder cannot be made or the file cannot be opened, and that null then
    // goes into mCdpDbQ.
    std::shared_ptr<DatabaseQueue> q;
    if (ensureFolder(folder, &error))
        q = openQueue(cdp, &error);
    {
        // Path and connection change under one lock, so a reader holding it never sees the new
        // path with the old connection.
        QMutexLocker l(&mFieldLock);
        mCdpDbPath = cdp;
        mCdpDbQ = q;
    }
    // The step takes no arguments, so the fields above have to be set before it is called.
    runChangeQueueSchemaStep();
}

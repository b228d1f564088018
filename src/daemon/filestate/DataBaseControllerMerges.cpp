// The merges of continuous protection's changes into the index: files made,
// changed, moved or renamed and deleted, and folders moved with their rows.
#include "filestate/DataBaseController.h"
#include "filestate/DataBaseControllerPrivate.h"

#include <QMutexLocker>

namespace {

using DataBaseControllerPrivate::folderAndBelowPattern;
using DataBaseControllerPrivate::stripQuotes;

const QString kEmpty = QStringLiteral("");

// The LIKE pattern of every folder strictly below path ("_" insists on one
// character after its "/"), the path's own characters matching only
// themselves.
QString subfolderPattern(const QString &path)
{
    return u'\'' + Database::escapeLikePattern(path + u'/') + QStringLiteral("_%'");
}

struct Statement {
    QString sql;
    QVariantList values;
};

// The update that moves a file's row: a new name in the same folder, the
// same name in another folder, or another folder and another name.
Statement fileMoveStatement(bool renameInFolder, bool sameName, bool dedup, const QString &oldName,
                            const QString &newName, const QString &oldId, const QString &newId, int excluded,
                            const QString &set)
{
    if (renameInFolder) {
        // A new name in the same folder: a deduplicating account
        // keeps the checksum, the content being the same.
        return dedup ? Statement{QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = ?, NAME = ?, EXCLUDED = ?, "
                                                "CDP_CONSIDERED = ? WHERE NAME = ? AND DIRID = ? AND BKSET_NAME = ?"),
                                 {1, newName, excluded, 1, oldName, oldId, set}}
                     : Statement{QStringLiteral("UPDATE hvfile SET HASH_VALUE = ?, BACKUP_STATUS = ?, NAME = ?, "
                                                "EXCLUDED = ? WHERE NAME = ? AND DIRID = ? AND BKSET_NAME = ?"),
                                 {kEmpty, 1, newName, excluded, oldName, oldId, set}};
    }
    if (sameName) {
        // The same name in another folder.
        return dedup ? Statement{QStringLiteral("UPDATE hvfile SET CONSIDERED = ?, BACKUP_STATUS = ?, DIRID = ?, "
                                                "EXCLUDED = ?, CDP_CONSIDERED = ? WHERE DIRID = ? AND "
                                                "BKSET_NAME = ? AND NAME = ?"),
                                 {0, 1, newId, excluded, 1, oldId, set, oldName}}
                     : Statement{QStringLiteral("UPDATE hvfile SET HASH_VALUE = ?, CONSIDERED = ?, BACKUP_STATUS = ?, "
                                                "DIRID = ?, EXCLUDED = ?  WHERE DIRID = ? AND BKSET_NAME = ? AND "
                                                "NAME = ?"),
                                 {kEmpty, 0, 1, newId, excluded, oldId, set, oldName}};
    }
    // Another folder and another name: the row follows the file
    // there, pending, so that continuous protection keeps it
    // without waiting for the next walk.
    return dedup ? Statement{QStringLiteral("UPDATE hvfile SET CONSIDERED = ?, BACKUP_STATUS = ?, DIRID = ?, "
                                            "NAME = ?, EXCLUDED = ?, CDP_CONSIDERED = ? WHERE NAME = ? AND "
                                            "DIRID = ? AND BKSET_NAME = ?"),
                             {0, 1, newId, newName, excluded, 1, oldName, oldId, set}}
                 : Statement{QStringLiteral("UPDATE hvfile SET HASH_VALUE = ?, CONSIDERED = ?, BACKUP_STATUS = ?, "
                                            "DIRID = ?, NAME = ?, EXCLUDED = ? WHERE NAME = ? AND DIRID = ? "
                                            "AND BKSET_NAME = ?"),
                             {kEmpty, 0, 1, newId, newName, excluded, oldName, oldId, set}};
}

} // namespace

bool DataBaseController::moveFolderRows(Database &db, const QString &oldPath, const QString &newPath, const QString &set,
                                        bool dedup, bool rename, bool excluded, QHash<QString, QString> &cache)
{
    const QString oldId = folderIdFor(db, oldPath, false, QString(), true, cache);
    const QString newId = folderIdFor(db, newPath, false, QString(), true, cache);
    if (oldId.isEmpty() || newId.isEmpty())
        return false;
    // The folder's own files and those of its subfolders move by DIRID,
    // pending again. A deduplicating account keeps the checksums and marks
    // the rows for the continuous run; a folder's new name also carries
    // its exclusion to every row it moves.
    auto moveDirect = [&](const QString &from, const QString &to) {
        if (rename)
            return dedup ? db.executeUpdate(QStringLiteral("UPDATE hvfile SET CONSIDERED = ?, BACKUP_STATUS = ?, DIRID = ?, "
                                                           "EXCLUDED = ?, CDP_CONSIDERED = ? WHERE DIRID = ?"),
                                            {0, 1, to, excluded ? 1 : 0, 1, from})
                         : db.executeUpdate(QStringLiteral("UPDATE hvfile SET HASH_VALUE = ?, CONSIDERED = ?, BACKUP_STATUS = ?, "
                                                           "DIRID = ? WHERE DIRID = ?"),
                                            {kEmpty, 0, 1, to, from});
        return dedup ? db.executeUpdate(QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = ?, DIRID = ?, CDP_CONSIDERED = ? "
                                                       "WHERE DIRID = ? AND BKSET_NAME = ?"),
                                        {1, to, 1, from, set})
                     : db.executeUpdate(QStringLiteral("UPDATE hvfile SET HASH_VALUE = ?, BACKUP_STATUS = ?, DIRID = ? "
                                                       "WHERE DIRID = ? AND BKSET_NAME = ?"),
                                        {kEmpty, 1, to, from, set});
    };
    auto moveSubfolder = [&](const QString &from, const QString &to) {
        if (rename)
            return moveDirect(from, to);
        return dedup ? db.executeUpdate(QStringLiteral("UPDATE hvfile SET CONSIDERED = ?, BACKUP_STATUS = ?, CDP_CONSIDERED = ?, "
                                                       "DIRID = ? WHERE DIRID = ?"),
                                        {0, 1, 1, to, from})
                     : db.executeUpdate(QStringLiteral("UPDATE hvfile SET HASH_VALUE = ?, CONSIDERED = ?, BACKUP_STATUS = ?, "
                                                       "DIRID = ? WHERE DIRID = ?"),
                                        {kEmpty, 0, 1, to, from});
    };
    bool ok = moveDirect(oldId, newId);
    // Subfolders: read first, then moved, so that the new rows the moves
    // insert are never taken for old ones.
    QList<QPair<QString, QString>> subfolders;
    {
        ResultSet r = db.executeQuery(QStringLiteral("SELECT DIRID, NAME FROM hvfolder WHERE NAME LIKE ? ESCAPE '\\'"),
                                      {subfolderPattern(oldPath)});
        while (r.next())
            subfolders.append({r.stringForColumnIndex(0), r.stringForColumnIndex(1)});
    }
    for (const auto &[subId, subName] : subfolders) {
        if (mShouldStopDBOperation)
            return ok;
        QString subPath = stripQuotes(subName);
        if (subPath.endsWith(u'/'))
            subPath.chop(1);
        // Only the leading old path is replaced: /a/x/a/y under /a -> /b/x/a/y.
        const QString target = newPath + subPath.mid(oldPath.size());
        const QString targetId = folderIdFor(db, target, false, QString(), true, cache);
        if (targetId.isEmpty())
            continue;
        ok = moveSubfolder(subId, targetId);
    }
    return ok;
}

// New content at a path (a file made there, or moved there from a path the
// index has no row for). Where the index already has a row of that name (a
// file written elsewhere and moved over a backed-up one, as editors and
// downloads save) the row's checksum is of the old content: it is read
// again, as for a change, whatever the file's date. Kept, the row would say
// the old content is in the account and the new one would never go up.
bool DataBaseController::mergeNewContentAt(MergeContext &m, const QString &path, const ChangeDetails &c)
{
    if (isPendingDelete(m.profile, m.backupType))
        return true;
    const QString dirid = folderIdFor(m.db, parentPathOf(path), false, QString(), false, m.cache);
    if (!dirid.isEmpty()) {
        const bool ok = m.db.executeUpdate(QStringLiteral("UPDATE hvfile SET HASH_VALUE = ?, BACKUP_STATUS = ?, FILE_LMD = ?, "
                                                          "FILE_SIZE = ?  WHERE NAME = ? AND DIRID = ? AND BKSET_NAME = ?"),
                                           {kEmpty, 1, c.LMD, c.fileSize, quotedName(path), dirid, m.set});
        if (ok && m.db.changes() > 0)
            return true;
    }
    EnumeratedFileRecord record{path, c.LMD, c.fileSize, c.isExcluded};
    return insertWorker(m.db, {record}, m.profile, m.backupType, false, QString());
}

std::optional<bool> DataBaseController::mergeContentChange(MergeContext &m, const ChangeDetails &c)
{
    if (c.isFolder)
        return std::nullopt;
    const QString dirid = folderIdFor(m.db, parentPathOf(c.filePath), false, QString(), true, m.cache);
    if (dirid.isEmpty())
        return std::nullopt;
    return m.db.executeUpdate(QStringLiteral("UPDATE hvfile SET HASH_VALUE = ?, BACKUP_STATUS = ?, FILE_LMD = ?, "
                                             "FILE_SIZE = ?  WHERE NAME = ? AND DIRID = ? AND BKSET_NAME = ?"),
                              {kEmpty, 1, c.LMD, c.fileSize, quotedName(c.filePath), dirid, m.set});
}

std::optional<bool> DataBaseController::mergeFileMove(MergeContext &m, CdpUpdateType type, const ChangeDetails &c)
{
    Database &db = m.db;
    const QString &set = m.set;
    const QString oldId = folderIdFor(db, parentPathOf(c.filePath), false, QString(), true, m.cache);
    const QString newId = folderIdFor(db, parentPathOf(c.newPath), false, QString(), true, m.cache);
    if (oldId.isEmpty() || newId.isEmpty())
        return std::nullopt;
    const QString oldName = quotedName(c.filePath), newName = quotedName(c.newPath);
    const int excluded = c.isExcluded ? 1 : 0;
    const Statement move = fileMoveStatement(oldId == newId && type == CdpUpdateType::Rename, oldName == newName, m.dedup,
                                             oldName, newName, oldId, newId, excluded, set);
    bool result = db.executeUpdate(move.sql, move.values);
    if (!result && m.dedup && db.lastErrorCode() == 19 && db.lastErrorIsUniqueConflict()) {
        // Moved over another file: the moved file's row, whose
        // checksum is of the content now at the new place, takes the
        // place of the replaced file's row (kept, it would say the
        // old content is there and the new one would never go up).
        db.executeUpdate(QStringLiteral("DELETE FROM hvfile WHERE NAME = ? AND DIRID= ? AND BKSET_NAME = ?"),
                         {newName, newId, set});
        result = db.executeUpdate(move.sql, move.values);
        if (!result)
            traceDedup(QStringLiteral("Rename of %1 to %2 could not be merged into the file-state database: %3")
                           .arg(c.filePath, c.newPath, db.lastErrorMessage()));
    } else if (!result && db.lastErrorCode() == 19 && db.lastErrorIsUniqueConflict()) {
        // The new place already has a row of that name: it stays, pending.
        // Any other refusal (a trigger, a check) keeps the old row:
        // deleting it would leave the file with no row at all.
        db.executeUpdate(QStringLiteral("DELETE FROM hvfile WHERE NAME = ? AND DIRID= ? AND BKSET_NAME = ?"),
                         {oldName, oldId, set});
        result = m.dedup ? db.executeUpdate(QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = ?, FILE_LMD = ?, FILE_SIZE = ?, "
                                                           "CDP_CONSIDERED = ? WHERE NAME = ? AND DIRID = ? AND BKSET_NAME = ?"),
                                            {1, c.LMD, c.fileSize, 1, newName, newId, set})
                         : db.executeUpdate(QStringLiteral("UPDATE hvfile SET HASH_VALUE = ?, BACKUP_STATUS = ?, FILE_LMD = ?, "
                                                           "FILE_SIZE = ?  WHERE NAME = ? AND DIRID = ? AND BKSET_NAME = ?"),
                                            {kEmpty, 1, c.LMD, c.fileSize, newName, newId, set});
    } else if (!result) {
        traceDedup(QStringLiteral("Rename of %1 to %2 could not be merged into the file-state database: %3")
                       .arg(c.filePath, c.newPath, db.lastErrorMessage()));
    } else if (result && db.changes() == 0) {
        // No row to follow (never enumerated, or left out until
        // now): the content at the new path is new to the index.
        result = mergeNewContentAt(m, c.newPath, c);
    }
    return result;
}

std::optional<bool> DataBaseController::mergeDelete(MergeContext &m, const ChangeDetails &c)
{
    std::optional<bool> result;
    // A deleted item cannot be asked whether it was a folder: a
    // folder row of its name makes it one.
    const bool folder = c.isFolder || !fetchDirid(m.db, c.filePath, false, QString()).isEmpty();
    if (folder) {
        // Resolved as every merge resolves its folder: one without a
        // row gets it (and its ancestors) first.
        if (folderIdFor(m.db, c.filePath, false, QString(), true, m.cache).isEmpty())
            return result;
        result = m.db.executeUpdate(QStringLiteral("DELETE FROM hvfile WHERE DIRID IN (SELECT DIRID FROM hvfolder WHERE "
                                                   "NAME LIKE ? ESCAPE '\\') AND BKSET_NAME = ?"),
                                    {folderAndBelowPattern(c.filePath), m.set});
        if (c.isFolder)
            return result;
    }
    const QString dirid = folderIdFor(m.db, parentPathOf(c.filePath), false, QString(), true, m.cache);
    if (dirid.isEmpty())
        return result;
    return m.db.executeUpdate(QStringLiteral("DELETE FROM hvfile WHERE NAME = ? AND DIRID= ? AND BKSET_NAME = ?"),
                              {quotedName(c.filePath), dirid, m.set});
}

bool DataBaseController::mergeWorker(Database &db, CdpUpdateType type, const QList<ChangeDetails> &changes,
                                     const QString &profile, const QString &backupType, bool dedup)
{
    MergeContext m{db, profile, backupType, getBackupsetStringWithBackupType(backupType, profile), dedup, {}};
    bool result = true;
    for (const ChangeDetails &c : changes) {
        if (mShouldStopDBOperation)
            return result;
        if (c.filePath.isEmpty())
            continue;
        std::optional<bool> merged;
        switch (type) {
        case CdpUpdateType::Creation:
            if (!c.isFolder)
                merged = mergeNewContentAt(m, c.filePath, c);
            break;
        case CdpUpdateType::ContentModified:
            merged = mergeContentChange(m, c);
            break;
        case CdpUpdateType::Rename:
        case CdpUpdateType::ParentRename:
            if (c.newPath.isEmpty())
                break;
            // A folder under a new name or in a new place: its rows move
            // with it, nothing inside is deleted.
            merged = c.isFolder ? moveFolderRows(db, c.filePath, c.newPath, m.set, dedup, type == CdpUpdateType::Rename,
                                                 c.isExcluded, m.cache)
                                : mergeFileMove(m, type, c);
            break;
        case CdpUpdateType::Delete:
            merged = mergeDelete(m, c);
            break;
        }
        if (merged)
            result = *merged;
    }
    return result;
}

void DataBaseController::mergeCdpChangesIntoDbWithUpdateType(CdpUpdateType type, const QList<ChangeDetails> &changes,
                                                             const QString &profile, const QString &backupType,
                                                             const QList<QueuedChangeRow> &fetchedRows, bool dedup)
{
    std::shared_ptr<OneWideQueue> ops;
    {
        QMutexLocker l(&mFieldLock);
        ops = mBackgroundQueue;
    }
    const auto queue = dbq();
    if (!ops || !queue)
        return;
    ops->addOperation([this, queue, type, changes, profile, backupType, fetchedRows, dedup](bool run) {
        if (!run || mShouldStopDBOperation)
            return;
        bool merged = false;
        const bool committed = queue->inTransaction([&](Database &db, bool &) {
            mergeWorker(db, type, changes, profile, backupType, dedup);
            merged = !mShouldStopDBOperation;
        });
        // The queue rows go only once their changes are in the index.
        if (committed && merged)
            removeCdpTempRecords(fetchedRows);
    });
}

void DataBaseController::mergeCdpChangesIntoMainDbForFileDetails(const QList<TypedChange> &changes,
                                                                 const QString &profile, const QString &backupType,
                                                                 bool dedup)
{
    detachedCall(dbq(), false, [this, changes, profile, backupType, dedup](Database &db) {
        for (const TypedChange &c : changes) {
            if (mShouldStopDBOperation)
                return false;
            mergeWorker(db, c.type, {c.data}, profile, backupType, dedup);
        }
        return true;
    });
}

bool DataBaseController::mergeDedupCDPRenamingChangesforFileDetails(const QList<ChangeDetails> &changes,
                                                                    const QString &profile, const QString &backupType)
{
    return queuedCall(dbq(), false, [&](Database &db) {
        return mergeWorker(db, CdpUpdateType::Rename, changes, profile, backupType, true);
    });
}

bool DataBaseController::mergeDedupCdpParentRenamingChangesforFileDetails(const QList<ChangeDetails> &changes,
                                                                          const QString &profile,
                                                                          const QString &backupType)
{
    return queuedCall(dbq(), false, [&](Database &db) {
        return mergeWorker(db, CdpUpdateType::ParentRename, changes, profile, backupType, true);
    });
}

bool DataBaseController::mergeDedupCDPDeleteChangesforFileDetails(const QList<ChangeDetails> &changes,
                                                                  const QString &profile, const QString &backupType)
{
    return queuedCall(dbq(), false, [&](Database &db) {
        return mergeWorker(db, CdpUpdateType::Delete, changes, profile, backupType, true);
    });
}

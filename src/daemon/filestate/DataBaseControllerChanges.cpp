// Continuous protection in the index: the change queue, the merges of
// changes into the index, the small checks on single files and the
// exclusion flags that are re-evaluated after a folder got a new name.
#include "filestate/DataBaseController.h"
#include "filestate/FileStateSchema.h"

#include <QFile>
#include <QMutexLocker>

#include <sys/stat.h>

namespace {

const QString kEmpty = QStringLiteral("");

QString stripQuotes(const QString &text)
{
    if (text.size() >= 2 && text.startsWith(u'\'') && text.endsWith(u'\''))
        return text.mid(1, text.size() - 2);
    return text;
}

QString folderForm(const QString &path) { return u'\'' + path + QStringLiteral("/'"); }
QString fileForm(const QString &path) { return u'\'' + path + u'\''; }
QString lastComponent(const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// The stored name of a folder path: "'/'" for the root, else the folder form.
QString folderName(const QString &path)
{
    return path == QLatin1String("/") ? FileStateSchema::kRootName : folderForm(path);
}

// The LIKE pattern of every folder strictly below path ("_" insists on one
// character after its "/"), the path's own characters matching only
// themselves.
QString subfolderPattern(const QString &path)
{
    return u'\'' + Database::escapeLikePattern(path + u'/') + QStringLiteral("_%'");
}

// The folder itself and every folder below it.
QString folderAndBelowPattern(const QString &path)
{
    return u'\'' + Database::escapeLikePattern(path + u'/') + QStringLiteral("%'");
}

} // namespace

// ---- Records -----------------------------------------------------------------

QVariantMap ChangeDetails::toMap() const
{
    QVariantMap m{{"filePath", filePath}, {"LMD", LMD}, {"fileSize", fileSize}, {"isFolder", isFolder},
                  {"isExcluded", isExcluded}};
    if (!newPath.isEmpty())
        m.insert("newPath", newPath);
    if (!Type.isEmpty())
        m.insert("Type", Type);
    return m;
}

ChangeDetails ChangeDetails::fromMap(const QVariantMap &m)
{
    ChangeDetails d;
    d.filePath = m.value("filePath").toString();
    d.newPath = m.value("newPath").toString();
    d.LMD = m.value("LMD").toString();
    d.fileSize = m.value("fileSize").toLongLong();
    d.isFolder = m.value("isFolder").toBool();
    d.isExcluded = m.value("isExcluded").toBool();
    d.Type = m.value("Type").toString();
    return d;
}

QString ChangeDetails::typeText(CdpUpdateType type)
{
    switch (type) {
    case CdpUpdateType::Creation: return QStringLiteral("Creation");
    case CdpUpdateType::Rename: return QStringLiteral("Rename");
    case CdpUpdateType::ParentRename: return QStringLiteral("Parent_Rename");
    case CdpUpdateType::ContentModified: return QStringLiteral("Content_Modified");
    case CdpUpdateType::Delete: return QStringLiteral("Delete");
    }
    return {};
}

std::optional<CdpUpdateType> ChangeDetails::typeOfText(const QString &text)
{
    for (CdpUpdateType t : {CdpUpdateType::Creation, CdpUpdateType::Rename, CdpUpdateType::ParentRename,
                            CdpUpdateType::ContentModified, CdpUpdateType::Delete})
        if (typeText(t) == text)
            return t;
    return std::nullopt;
}

// ---- The change queue --------------------------------------------------------

bool DataBaseController::updateCDPChangesDuringBackupWithDetails(const QList<ChangeDetails> &changes,
                                                                 const QString &profile, const QString &backupType)
{
    const auto queue = cdpDbQ();
    if (!queue)
        return false;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    bool result = false;
    directTransaction(queue, [&](Database &db) {
        for (const ChangeDetails &c : changes) {
            // The index is being emptied: its next walk finds what changed.
            if (mShouldStopDBOperation)
                break;
            const std::optional<CdpUpdateType> kind = ChangeDetails::typeOfText(c.Type);
            if (!kind || c.filePath.isEmpty()) {
                result = false;
                continue;
            }
            const bool move = *kind == CdpUpdateType::Rename || *kind == CdpUpdateType::ParentRename;
            // Creations and content changes carry the file's time and size.
            const bool content = *kind == CdpUpdateType::Creation || *kind == CdpUpdateType::ContentModified;
            // The stored column keeps the kind's number.
            const int type = int(*kind);
            if (content && c.isFolder) {
                result = true;  // a folder's content is its files' business
                continue;
            }
            const QString path = c.isFolder ? folderForm(c.filePath) : fileForm(c.filePath);
            const QString updated = move ? (c.isFolder ? folderForm(c.newPath) : fileForm(c.newPath)) : kEmpty;
            const QVariant lmd = content ? QVariant(c.LMD) : QVariant(kEmpty);
            const QVariant size = content ? QVariant(c.fileSize) : QVariant(kEmpty);
            result = db.executeUpdate(QStringLiteral("INSERT INTO  cdp_temp (FILE_PATH,FILE_LMD,FILE_SIZE,BKSET_NAME,THUMB,"
                                                     "UPDATED_NAME,UPDATE_TYPE) VALUES(?,?,?,?,?,?,?)"),
                                      {path, lmd, size, set, 0, updated, type});
            if (result)
                continue;
            if (move)
                result = db.executeUpdate(QStringLiteral("UPDATE cdp_temp SET UPDATE_TYPE = ?, FILE_LMD = ? , UPDATED_NAME = ? "
                                                         "WHERE FILE_PATH = ? AND BKSET_NAME = ?"),
                                          {type, c.isFolder ? kEmpty : c.LMD, updated, path, set});
            else
                result = db.executeUpdate(QStringLiteral("UPDATE cdp_temp SET UPDATE_TYPE = ?, FILE_LMD = ?, FILE_SIZE = ?  "
                                                         "WHERE FILE_PATH = ? AND BKSET_NAME = ?"),
                                          {type, lmd, size, path, set});
        }
        return true;
    });
    return result;
}

QList<QueuedChangeRow> DataBaseController::fetchCdp_tempDataForUpdateType(CdpUpdateType type, const QString &profile,
                                                                          const QString &backupType)
{
    QList<QueuedChangeRow> rows;
    const auto queue = cdpDbQ();
    if (!queue)
        return rows;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    directRead(queue, [&](Database &db) {
        ResultSet r = db.executeQuery(QStringLiteral("SELECT rowid, FILE_PATH, FILE_LMD, FILE_SIZE, THUMB, UPDATED_NAME "
                                                     "FROM cdp_temp WHERE UPDATE_TYPE = ? AND BKSET_NAME = ? ORDER BY rowid"),
                                      {int(type), set});
        while (r.next()) {
            QueuedChangeRow row;
            row.rowId = r.longLongIntForColumnIndex(0);
            row.PATH = stripQuotes(r.stringForColumnIndex(1));
            row.storedLmd = r.stringForColumnIndex(2);
            row.LMD = row.storedLmd;
            row.SIZE = r.longLongIntForColumnIndex(3);
            row.THUMB = r.intForColumnIndex(4);
            row.storedUpdatedName = r.stringForColumnIndex(5);
            row.UPDATED_NAME = stripQuotes(row.storedUpdatedName);
            row.updateType = int(type);
            rows << row;
        }
    });
    return rows;
}

bool DataBaseController::removeCdpTempRecords(const QList<QueuedChangeRow> &rows)
{
    const auto queue = cdpDbQ();
    if (!queue)
        return false;
    if (rows.isEmpty())
        return true;
    return directTransaction(queue, [&](Database &db) {
        bool ok = true;
        for (const QueuedChangeRow &row : rows)
            ok = db.executeUpdate(QStringLiteral("DELETE FROM cdp_temp WHERE rowid = ? AND UPDATE_TYPE = ? AND "
                                                 "IFNULL(FILE_LMD, '') = ? AND IFNULL(UPDATED_NAME, '') = ?"),
                                  {row.rowId, row.updateType, row.storedLmd, row.storedUpdatedName}) &&
                 ok;
        return ok;
    });
}

bool DataBaseController::removeCdpTempRecordsForUpdateType(CdpUpdateType type, const QString &profile,
                                                           const QString &backupType)
{
    const auto queue = cdpDbQ();
    if (!queue)
        return false;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    return directTransaction(queue, [&](Database &db) {
        return db.executeUpdate(QStringLiteral("DELETE FROM cdp_temp WHERE UPDATE_TYPE = ? AND BKSET_NAME = ?"),
                                {int(type), set});
    });
}

bool DataBaseController::removeCdpAllTempRecordsForProfileName(const QString &, const QString &)
{
    const auto queue = cdpDbQ();
    if (!queue)
        return false;
    return directTransaction(queue, [&](Database &db) {
        traceDedup(QStringLiteral("kDropTableCdp_tempQuery starts"));
        bool ok = db.executeUpdate(QStringLiteral("DROP TABLE cdp_temp"));
        QString error = ok ? QString() : db.lastErrorMessage();
        traceDedup(QStringLiteral("kDropTableCdp_tempQuery stop"));
        // A drop that failed leaves the queue as it was: nothing to re-create.
        if (!db.tableExists(QStringLiteral("cdp_temp"))) {
            traceDedup(QStringLiteral("kCreateCdpTempQuery starts"));
            ok = db.executeUpdate(FileStateSchema::kCreateCdpTemp);
            error = ok ? QString() : db.lastErrorMessage();
            traceDedup(QStringLiteral("kCreateCdpTempQuery stops"));
        }
        if (!ok)
            traceDedup(QStringLiteral("removeCdpAllTempRecordsForProfileName  error %1 ").arg(error));
        return ok;
    });
}

QString DataBaseController::fetchDiridForParentFolderName(Database &db, const QString &folder)
{
    return fetchDirid(db, folder, false, QString());
}

qint64 DataBaseController::fetchDiridForParentFolderName(const QString &folder)
{
    if (mShouldStopDBOperation)
        return -1;
    QString id;
    directTransaction(dbq(), [&](Database &db) {
        id = fetchDiridForParentFolderName(db, folder);
        return true;
    });
    return id.isEmpty() ? -1 : id.toLongLong();
}

void DataBaseController::waitForQueuedWork()
{
    queuedCall(dbq(), false, [](Database &) { return true; }, false);
}

// ---- Merges --------------------------------------------------------------------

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

bool DataBaseController::mergeWorker(Database &db, CdpUpdateType type, const QList<ChangeDetails> &changes,
                                     const QString &profile, const QString &backupType, bool dedup)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    QHash<QString, QString> cache;
    // New content at a path (a file made there, or moved there from a path
    // the index has no row for). Where the index already has a row of that
    // name (a file written elsewhere and moved over a backed-up one, as
    // editors and downloads save) the row's checksum is of the old content:
    // it is read again, as for a change, whatever the file's date. Kept, the
    // row would say the old content is in the account and the new one would
    // never go up.
    auto newContentAt = [&](const QString &path, const ChangeDetails &c) {
        if (isPendingDelete(profile, backupType))
            return true;
        const QString dirid = folderIdFor(db, parentPathOf(path), false, QString(), false, cache);
        if (!dirid.isEmpty()) {
            const bool ok = db.executeUpdate(QStringLiteral("UPDATE hvfile SET HASH_VALUE = ?, BACKUP_STATUS = ?, FILE_LMD = ?, "
                                                            "FILE_SIZE = ?  WHERE NAME = ? AND DIRID = ? AND BKSET_NAME = ?"),
                                             {kEmpty, 1, c.LMD, c.fileSize, quotedName(path), dirid, set});
            if (ok && db.changes() > 0)
                return true;
        }
        EnumeratedFileRecord record{path, c.LMD, c.fileSize, c.isExcluded};
        return insertWorker(db, {record}, profile, backupType, false, QString());
    };
    bool result = true;
    for (const ChangeDetails &c : changes) {
        if (mShouldStopDBOperation)
            return result;
        if (c.filePath.isEmpty())
            continue;
        switch (type) {
        case CdpUpdateType::Creation: {
            if (c.isFolder)
                break;
            result = newContentAt(c.filePath, c);
            break;
        }
        case CdpUpdateType::ContentModified: {
            if (c.isFolder)
                break;
            const QString dirid = folderIdFor(db, parentPathOf(c.filePath), false, QString(), true, cache);
            if (dirid.isEmpty())
                break;
            result = db.executeUpdate(QStringLiteral("UPDATE hvfile SET HASH_VALUE = ?, BACKUP_STATUS = ?, FILE_LMD = ?, "
                                                     "FILE_SIZE = ?  WHERE NAME = ? AND DIRID = ? AND BKSET_NAME = ?"),
                                      {kEmpty, 1, c.LMD, c.fileSize, quotedName(c.filePath), dirid, set});
            break;
        }
        case CdpUpdateType::Rename:
        case CdpUpdateType::ParentRename: {
            if (c.newPath.isEmpty())
                break;
            if (c.isFolder) {
                // A folder under a new name or in a new place: its rows move
                // with it, nothing inside is deleted.
                result = moveFolderRows(db, c.filePath, c.newPath, set, dedup, type == CdpUpdateType::Rename,
                                        c.isExcluded, cache);
                break;
            }
            const QString oldId = folderIdFor(db, parentPathOf(c.filePath), false, QString(), true, cache);
            const QString newId = folderIdFor(db, parentPathOf(c.newPath), false, QString(), true, cache);
            if (oldId.isEmpty() || newId.isEmpty())
                break;
            const QString oldName = quotedName(c.filePath), newName = quotedName(c.newPath);
            const int excluded = c.isExcluded ? 1 : 0;
            struct Statement {
                QString sql;
                QVariantList values;
            };
            Statement move;
            if (oldId == newId && type == CdpUpdateType::Rename) {
                // A new name in the same folder: a deduplicating account
                // keeps the checksum, the content being the same.
                move = dedup ? Statement{QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = ?, NAME = ?, EXCLUDED = ?, "
                                                                 "CDP_CONSIDERED = ? WHERE NAME = ? AND DIRID = ? AND BKSET_NAME = ?"),
                                                  {1, newName, excluded, 1, oldName, oldId, set}}
                               : Statement{QStringLiteral("UPDATE hvfile SET HASH_VALUE = ?, BACKUP_STATUS = ?, NAME = ?, "
                                                                 "EXCLUDED = ? WHERE NAME = ? AND DIRID = ? AND BKSET_NAME = ?"),
                                                  {kEmpty, 1, newName, excluded, oldName, oldId, set}};
            } else if (oldName == newName) {
                // The same name in another folder.
                move = dedup ? Statement{QStringLiteral("UPDATE hvfile SET CONSIDERED = ?, BACKUP_STATUS = ?, DIRID = ?, "
                                                                 "EXCLUDED = ?, CDP_CONSIDERED = ? WHERE DIRID = ? AND "
                                                                 "BKSET_NAME = ? AND NAME = ?"),
                                                  {0, 1, newId, excluded, 1, oldId, set, oldName}}
                               : Statement{QStringLiteral("UPDATE hvfile SET HASH_VALUE = ?, CONSIDERED = ?, BACKUP_STATUS = ?, "
                                                                 "DIRID = ?, EXCLUDED = ?  WHERE DIRID = ? AND BKSET_NAME = ? AND "
                                                                 "NAME = ?"),
                                                  {kEmpty, 0, 1, newId, excluded, oldId, set, oldName}};
            } else {
                // Another folder and another name: the row follows the file
                // there, pending, so that continuous protection keeps it
                // without waiting for the next walk.
                move = dedup ? Statement{QStringLiteral("UPDATE hvfile SET CONSIDERED = ?, BACKUP_STATUS = ?, DIRID = ?, "
                                                                 "NAME = ?, EXCLUDED = ?, CDP_CONSIDERED = ? WHERE NAME = ? AND "
                                                                 "DIRID = ? AND BKSET_NAME = ?"),
                                                  {0, 1, newId, newName, excluded, 1, oldName, oldId, set}}
                               : Statement{QStringLiteral("UPDATE hvfile SET HASH_VALUE = ?, CONSIDERED = ?, BACKUP_STATUS = ?, "
                                                                 "DIRID = ?, NAME = ?, EXCLUDED = ? WHERE NAME = ? AND DIRID = ? "
                                                                 "AND BKSET_NAME = ?"),
                                                  {kEmpty, 0, 1, newId, newName, excluded, oldName, oldId, set}};
            }
            result = db.executeUpdate(move.sql, move.values);
            if (!result && dedup && db.lastErrorCode() == 19 && db.lastErrorIsUniqueConflict()) {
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
                result = dedup ? db.executeUpdate(QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = ?, FILE_LMD = ?, FILE_SIZE = ?, "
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
                result = newContentAt(c.newPath, c);
            }
            break;
        }
        case CdpUpdateType::Delete: {
            // A deleted item cannot be asked whether it was a folder: a
            // folder row of its name makes it one.
            const bool folder = c.isFolder || !fetchDirid(db, c.filePath, false, QString()).isEmpty();
            if (folder) {
                // Resolved as every merge resolves its folder: one without a
                // row gets it (and its ancestors) first.
                if (folderIdFor(db, c.filePath, false, QString(), true, cache).isEmpty())
                    break;
                result = db.executeUpdate(QStringLiteral("DELETE FROM hvfile WHERE DIRID IN (SELECT DIRID FROM hvfolder WHERE "
                                                         "NAME LIKE ? ESCAPE '\\') AND BKSET_NAME = ?"),
                                          {folderAndBelowPattern(c.filePath), set});
                if (c.isFolder)
                    break;
            }
            const QString dirid = folderIdFor(db, parentPathOf(c.filePath), false, QString(), true, cache);
            if (dirid.isEmpty())
                break;
            result = db.executeUpdate(QStringLiteral("DELETE FROM hvfile WHERE NAME = ? AND DIRID= ? AND BKSET_NAME = ?"),
                                      {quotedName(c.filePath), dirid, set});
            break;
        }
        }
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

// ---- Checks on single files ------------------------------------------------

bool DataBaseController::checkIfFileExistsByName(const QString &path, const QString &profile,
                                                 const QString &backupType)
{
    if (path.isEmpty())
        return false;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    bool found = false;
    queuedCall(dbq(), false, [&](Database &db) {
        const QString dirid = fetchDirid(db, parentPathOf(path), false, QString());
        if (dirid.isEmpty())
            return true;
        ResultSet r = db.executeQuery(QStringLiteral("SELECT COUNT(NAME) from hvfile WHERE DIRID = ? AND NAME = ? AND BKSET_NAME = ?"),
                                      {dirid, quotedName(path), set});
        found = r.next() && r.longLongIntForColumnIndex(0) > 0;
        return true;
    });
    return found;
}

bool DataBaseController::checkIfFileExists(const QVariantMap &record, const QString &profile, const QString &backupType)
{
    return checkIfFileExistsByName(record.value("CHECKSUM_FILENAME").toString(), profile, backupType);
}

bool DataBaseController::checkIfFileWithSameDataExists(const QVariantMap &record, const QString &profile,
                                                       const QString &backupType)
{
    const QString path = record.value("CHECKSUM_FILENAME").toString();
    if (path.isEmpty())
        return false;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    bool found = false;
    queuedCall(dbq(), false, [&](Database &db) {
        const QString dirid = fetchDirid(db, parentPathOf(path), false, QString());
        if (dirid.isEmpty())
            return true;
        QVariantList values{dirid, quotedName(path), record.value("CHECKSUM_VALUE").toString(), set,
                            record.value("CHECKSUM_FILESEEKID").toString(),
                            record.value("CHECKSUM_FULLPATHSEEKID").toString()};
        QString sql = QStringLiteral("SELECT COUNT(NAME) from hvfile WHERE DIRID = ? AND NAME = ? AND HASH_VALUE = ? AND "
                                     "BKSET_NAME = ? AND SEEK_ID = ? AND FULLPATHSEEK_ID = ?");
        // Small files must also keep their date and size to count as the same.
        if (record.value("CHECKSUM_FILESIZE").toLongLong() <= 1048576) {
            sql += QStringLiteral(" AND hvfile.FILE_LMD = ? AND hvfile.FILE_SIZE = ?");
            values << record.value("CHECKSUM_FILELMD").toString() << record.value("CHECKSUM_FILESIZE").toLongLong();
        }
        ResultSet r = db.executeQuery(sql, values);
        found = r.next() && r.longLongIntForColumnIndex(0) > 0;
        return true;
    });
    return found;
}

std::optional<QVariantMap> DataBaseController::checkIfFileWithSameLMDAndSizeExists(const QVariantMap &record,
                                                                                   const QString &profile,
                                                                                   const QString &backupType)
{
    // No copy's file, no answer, even while a queue on the removed file is
    // still open.
    struct stat st;
    const QString copy = dbPath_Prev();
    if (copy.isEmpty() || ::lstat(QFile::encodeName(copy).constData(), &st) != 0)
        return std::nullopt;
    const auto cache = openCacheQueue();
    const QString path = record.value("CHECKSUM_FILENAME").toString();
    if (!cache || path.isEmpty())
        return std::nullopt;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    std::optional<QVariantMap> result;
    queuedCall(cache, false, [&](Database &db) {
        ResultSet r = db.executeQuery(
            QStringLiteral("SELECT COUNT(*), hvfile.HASH_VALUE, hvfile.EXCLUDED, hvfile.CONSIDERED, hvfile.SEEK_ID, "
                           "hvfile.FULLPATHSEEK_ID, hvfile.LINK_CONSIDERED, hvfile.CDP_CONSIDERED, hvfile.BACKUP_STATUS, "
                           "hvfolder.SEEK_ID from hvfile INNER JOIN hvfolder ON hvfile.DIRID = hvfolder.DIRID WHERE "
                           "hvfolder.NAME = ? AND hvfile.NAME = ? AND hvfile.FILE_LMD = ? AND hvfile.FILE_SIZE = ? AND "
                           "hvfile.BKSET_NAME = ?"),
            {folderName(parentPathOf(path)), quotedName(path), record.value("CHECKSUM_FILELMD").toString(),
             record.value("CHECKSUM_FILESIZE").toLongLong(), set});
        if (!r.next() || r.longLongIntForColumnIndex(0) <= 0)
            return true;
        const QString hash = r.stringForColumnIndex(1);
        if (hash.size() < 5 || hash.compare(QLatin1String("NA"), Qt::CaseInsensitive) == 0)
            return true;
        result = QVariantMap{{"CHECKSUM_FILENAME", path},
                             {"CHECKSUM_FILELMD", record.value("CHECKSUM_FILELMD")},
                             {"CHECKSUM_FILESIZE", record.value("CHECKSUM_FILESIZE")},
                             {"CHECKSUM_VALUE", hash},
                             {"IS_EXCLUDED", r.stringForColumnIndex(2)},
                             {"CONSIDERED", r.stringForColumnIndex(3)},
                             {"CHECKSUM_FILESEEKID", r.stringForColumnIndex(4)},
                             {"CHECKSUM_FULLPATHSEEKID", r.stringForColumnIndex(5)},
                             {"LINK_CONSIDERED", r.stringForColumnIndex(6)},
                             {"CDP_CONSIDERED", r.stringForColumnIndex(7)},
                             {"CHECKSUM_FOLDERSEEKID", r.stringForColumnIndex(9)},
                             {"BACKUP_STATUS", QStringLiteral("1")}};
        return true;
    });
    return result;
}

bool DataBaseController::checkCDPChangesAvailablity(const QString &profile, const QString &backupType)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    bool any = false;
    queuedCall(dbq(), false, [&](Database &db) {
        ResultSet r = db.executeQuery(QStringLiteral("SELECT COUNT(*) from hvfile WHERE CDP_CONSIDERED = 1 AND EXCLUDED = 0 AND "
                                                     "BKSET_NAME = ?"),
                                      {set});
        any = r.next() && r.longLongIntForColumnIndex(0) > 0;
        return true;
    });
    return any;
}

bool DataBaseController::resetCDPConsideredState(const QString &profile, const QString &backupType)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    return queuedCall(dbq(), false, [&](Database &db) {
        return db.executeUpdate(QStringLiteral("UPDATE hvfile SET CDP_CONSIDERED = 0 WHERE (BACKUP_STATUS = 0 OR HASH_VALUE = ?) "
                                               "AND CDP_CONSIDERED = 1 AND BKSET_NAME = ?"),
                                {kEmpty, set});
    });
}

bool DataBaseController::deleteFileWithDetails(const QString &path, const QString &profile, const QString &backupType)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    return queuedCall(dbq(), false, [&](Database &db) {
        return db.executeUpdate(QStringLiteral("DELETE FROM hvfile WHERE NAME = ? AND DIRID = (select DIRID  from hvfolder "
                                               "where NAME = ?) AND BKSET_NAME = ?"),
                                {quotedName(path), folderName(parentPathOf(path)), set});
    });
}

bool DataBaseController::isFileExistsInHVFile(const QString &path, const QString &profile, Database &db,
                                              const QString &backupType)
{
    if (shouldStopDBOperation())
        return false;
    const QString dirid = fetchDirid(db, parentPathOf(path), false, QString());
    if (dirid.isEmpty())
        return false;
    return db.executeUpdate(QStringLiteral("DELETE FROM hvfile WHERE NAME = ? AND DIRID= ? AND BKSET_NAME = ?"),
                            {quotedName(path), dirid, getBackupsetStringWithBackupType(backupType, profile)});
}

// ---- Exclusion flags -------------------------------------------------------

QVariantMap DataBaseController::excludePage(Database &db, const QString &sql, const QVariantList &values)
{
    QVariantMap page;
    ResultSet r = db.executeQuery(sql, values);
    while (r.next()) {
        QString folder = stripQuotes(r.stringForColumnIndex(0));
        const QString name = stripQuotes(r.stringForColumnIndex(1));
        if (!folder.endsWith(u'/'))
            folder += u'/';
        page.insert(folder + name, r.intForColumnIndex(2));
    }
    return page;
}

QVariantMap DataBaseController::fetchFilesFromDBwithOffSetForExclude(quint64 offset, const QString &profile,
                                                                     const QString &backupType)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    QVariantMap page;
    directRead(dbq(), [&](Database &db) {
        page = excludePage(db,
                           QStringLiteral("SELECT hvfolder.NAME,hvfile.NAME ,hvfile.EXCLUDED FROM hvfile INNER JOIN hvfolder ON "
                                          "hvfile.DIRID = hvfolder.DIRID AND hvfile.BKSET_NAME = ? ORDER BY hvfile.FILEID "
                                          "LIMIT ? OFFSET ? "),
                           {set, kExcludePageSize, offset});
    });
    return page;
}

QVariantMap DataBaseController::fetchFilesFromDBForCDPExclude(quint64 offset, const QString &profile,
                                                              const QString &backupType, const QString &folder)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    QVariantMap page;
    queuedCall(dbq(), false, [&](Database &db) {
        page = excludePage(db,
                           QStringLiteral("SELECT hvfolder.NAME,hvfile.NAME ,hvfile.EXCLUDED FROM hvfile INNER JOIN hvfolder ON "
                                          "hvfile.DIRID = hvfolder.DIRID AND hvfile.BKSET_NAME = ? AND hvfolder.NAME LIKE ? "
                                          "ESCAPE '\\' ORDER BY hvfile.FILEID LIMIT ? OFFSET ? "),
                           {set, folderAndBelowPattern(folder), kExcludePageSize, offset});
        return true;
    });
    return page;
}

bool DataBaseController::updateExcludeOfFilePaths(Database &db, const QVariantMap &update, const QString &set)
{
    bool result = true;
    for (auto it = update.constBegin(); it != update.constEnd(); ++it) {
        if (mShouldStopDBOperation)
            return result;
        const QString &path = it.key();
        if (path.isEmpty())
            continue;
        result = db.executeUpdate(QStringLiteral("UPDATE hvfile SET EXCLUDED = ? WHERE NAME = ? AND BKSET_NAME = ? AND DIRID IN "
                                                 "(SELECT DIRID FROM hvfolder WHERE NAME = ?)"),
                                  {it.value().toInt(), quotedName(path), set, folderName(parentPathOf(path))});
        if (!result) {
            {
                QMutexLocker l(&mFieldLock);
                mFilesFailToUpdate << quotedName(path);
            }
            const int code = db.lastErrorCode();
            if (code == 5 || code == 6 || code == 14)
                return false;
        }
    }
    return result;
}

void DataBaseController::updateExcludeStateinDBForFilePaths(const QVariantMap &update, const QString &profile,
                                                            const QString &backupType)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    detachedCall(dbq(), false, [this, update, set](Database &db) { return updateExcludeOfFilePaths(db, update, set); });
}

quint64 DataBaseController::getExcludedFileCountForProfile(const QString &profile, const QString &backupType)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    quint64 count = 0;
    directRead(dbq(), [&](Database &db) {
        ResultSet r = db.executeQuery(QStringLiteral("SELECT COUNT(NAME) FROM hvfile WHERE BKSET_NAME = ? AND EXCLUDED = 1"),
                                      {set});
        if (r.next())
            count = r.unsignedLongLongIntForColumnIndex(0);
    });
    return count;
}

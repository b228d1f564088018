// Continuous protection in the index: the change queue, the small checks on
// single files and the exclusion flags that are re-evaluated after a folder
// got a new name (the merges of changes are in DataBaseControllerMerges.cpp).
#include "filestate/DataBaseController.h"
#include "filestate/DataBaseControllerPrivate.h"
#include "filestate/FileStateSchema.h"

#include <QFile>
#include <QMutexLocker>

#include <sys/stat.h>

namespace {

using DataBaseControllerPrivate::folderAndBelowPattern;
using DataBaseControllerPrivate::stripQuotes;

const QString kEmpty = QStringLiteral("");

// Stored paths carry single quotes as part of the text, and a folder also ends with a slash:
// /home/a becomes '/home/a/' as a folder and '/home/a' as a file. The input must come without a
// trailing slash, or the folder form would get two.
QString folderForm(const QString &path) { return u'\'' + path + QStringLiteral("/'"); }
QString fileForm(const QString &path) { return u'\'' + path + u'\''; }
QString lastComponent(const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1); }

// The stored name of a folder path: "'/'" for the root, else the folder form.
QString folderName(const QString &path)
{
    // The root needs its own case because folderForm would turn "/" into '//', a name that no
    // parent lookup would find.
    return path == QLatin1String("/") ? FileStateSchema::kRootName : folderForm(path);
}

} // namespace

// ---- Records -----------------------------------------------------------------

QVariantMap ChangeDetails::toMap() const
{
    // newPath and Type are left out when empty. fromMap reads a missing key as an empty string, so
    // a record survives the trip through the map unchanged.
    QVariantMap m{{"filePath", filePath}, {"LMD", LMD}, {"fileSize", fileSize}, {"isFolder", isFolder},
                  {"isExcluded", isExcluded}};
    if (!newPath.isEmpty())
        m.insert("newPath", newPath);
    if (!Type.isEmpty())
        m.insert("Type", Type);
    return m;
}

// Missing keys do not fail: texts become empty, the size 0 and the flags false. An unknown Type is
// kept as it is and is only refused when the change is queued.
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

// These texts are the form a kind has inside a record, and typeOfText finds a kind by comparing
// against them. A changed spelling makes records that still hold the old one unreadable as a kind.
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

// The inverse of typeText, found by trying each listed kind. A new kind has to be added to this
// list as well as to the switch, otherwise its text is not recognised. The comparison is
// case-sensitive, and an empty text gives no value.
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
    // Each change is first tried as an insert, and when that is refused the row with the same path
    // and set is updated instead. The later change thereby replaces the kind of the earlier one.
    directTransaction(queue, [&](Database &db) {
        for (const ChangeDetails &c : changes) {
            // The index is being emptied: its next walk finds what changed.
            if (mShouldStopDBOperation)
                break;
            const std::optional<CdpUpdateType> kind = ChangeDetails::typeOfText(c.Type);
            // A record without a known kind or without a path cannot be stored, so it is passed
            // over and the rest of the list still gets its turn.
            if (!kind || c.filePath.isEmpty()) {
                result = false;
                continue;
            }
            // Both kinds of rename need two paths. For a folder renamed from /a to /b the row gets
            // '/a/' as FILE_PATH and '/b/' as UPDATED_NAME, while the other kinds store an empty
            // UPDATED_NAME.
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
            // A move or a delete says nothing about the content, so its new row gets empty text
            // for time and size instead of the record's values.
            const QVariant lmd = content ? QVariant(c.LMD) : QVariant(kEmpty);
            const QVariant size = content ? QVariant(c.fileSize) : QVariant(kEmpty);
            result = db.executeUpdate(QStringLiteral("INSERT INTO  cdp_temp (FILE_PATH,FILE_LMD,FILE_SIZE,BKSET_NAME,THUMB,"
                                                     "UPDATED_NAME,UPDATE_TYPE) VALUES(?,?,?,?,?,?,?)"),
                                      {path, lmd, size, set, 0, updated, type});
            if (result)
                continue;
            // The two updates touch different columns. A move sets the new name and leaves the
            // stored size alone. The other branch sets time and size and leaves UPDATED_NAME
            // alone, and since deletes go through it too, they blank an earlier time and size.
            if (move)
                result = db.executeUpdate(QStringLiteral("UPDATE cdp_temp SET UPDATE_TYPE = ?, FILE_LMD = ? , UPDATED_NAME = ? "
                                                         "WHERE FILE_PATH = ? AND BKSET_NAME = ?"),
                                          {type, c.isFolder ? kEmpty : c.LMD, updated, path, set});
            else
                result = db.executeUpdate(QStringLiteral("UPDATE cdp_temp SET UPDATE_TYPE = ?, FILE_LMD = ?, FILE_SIZE = ?  "
                                                         "WHERE FILE_PATH = ? AND BKSET_NAME = ?"),
                                          {type, lmd, size, path, set});
        }
        // The job reports true even when a statement failed, so a single bad change does not make
        // the whole transaction count as failed. The outcome of the statements travels in result.
        return true;
    });
    return result;
}

// Returns the queued changes of one kind in rowid order. The rows are only read here. They stay in
// the queue until removeCdpTempRecords is called with them, so work that stops halfway can fetch
// them again.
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
            // The time and the new name are also kept exactly as stored, quotes included, because
            // removeCdpTempRecords compares them with the columns. The stripped UPDATED_NAME would
            // not equal the stored text.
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

// Deletes a row only if its kind, time and new name are still those that were fetched. If a file
// was fetched with one time and then changed again, the queue row holds the newer time, the DELETE
// matches nothing and the newer change stays queued. That counts as success, since the statement
// itself ran.
bool DataBaseController::removeCdpTempRecords(const QList<QueuedChangeRow> &rows)
{
    const auto queue = cdpDbQ();
    if (!queue)
        return false;
    if (rows.isEmpty())
        return true;
    return directTransaction(queue, [&](Database &db) {
        bool ok = true;
        // ok stands last in the condition so that the DELETE runs for every row. With ok in front,
        // one failure would skip all the rows after it.
        for (const QueuedChangeRow &row : rows)
            ok = db.executeUpdate(QStringLiteral("DELETE FROM cdp_temp WHERE rowid = ? AND UPDATE_TYPE = ? AND "
                                                 "IFNULL(FILE_LMD, '') = ? AND IFNULL(UPDATED_NAME, '') = ?"),
                                  {row.rowId, row.updateType, row.storedLmd, row.storedUpdatedName}) &&
                 ok;
        return ok;
    });
}

// Deletes by kind and set without comparing what was fetched, so changes queued in the meantime go
// too. Where those must survive, removeCdpTempRecords is the call to use.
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

// The two parameters have no effect: the table is dropped and created anew, which empties the
// queue for all sets and not just for one.
bool DataBaseController::removeCdpAllTempRecordsForProfileName(const QString &, const QString &)
{
    const auto queue = cdpDbQ();
    if (!queue)
        return false;
    return directTransaction(queue, [&](Database &db) {
        traceDedup(QStringLiteral("kDropTableCdp_tempQuery starts"));
        bool ok = db.executeUpdate(QStringLiteral("DROP TABLE cdp_temp"));
        // The message is taken at once because it belongs to the connection's last statement, and
        // the tableExists check that follows may replace it.
        QString error = ok ? QString() : db.lastErrorMessage();
        traceDedup(QStringLiteral("kDropTableCdp_tempQuery stop"));
        // A drop that failed leaves the queue as it was: nothing to re-create.
        if (!db.tableExists(QStringLiteral("cdp_temp"))) {
            traceDedup(QStringLiteral("kCreateCdpTempQuery starts"));
            ok = db.executeUpdate(FileStateSchema::kCreateCdpTemp);
            error = ok ? QString() : db.lastErrorMessage();
            traceDedup(QStringLiteral("kCreateCdpTempQuery stops"));
        }
        // Covers both outcomes. After a failed drop ok is still false from the DROP, and after a
        // successful one it holds the result of the CREATE.
        if (!ok)
            traceDedup(QStringLiteral("removeCdpAllTempRecordsForProfileName  error %1 ").arg(error));
        return ok;
    });
}

// For code that already runs inside a job and has the connection in hand. The overload without a
// connection opens a transaction of its own on the index queue.
QString DataBaseController::fetchDiridForParentFolderName(Database &db, const QString &folder)
{
    return fetchDirid(db, folder, false, QString());
}

// Gives -1 both when the folder has no id and when database work is being stopped, so -1 alone
// does not prove that the folder is absent from the index.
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
    // The job does nothing. The waiting comes from its taking a turn in the queue behind the work
    // put there before it.
    queuedCall(dbq(), false, [](Database &) { return true; }, false);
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
        // The folder is resolved to its DIRID first, since file rows hold only their own name and
        // that id. An unknown folder means the file cannot be there, so the job ends as a success
        // with found still false.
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
    // CHECKSUM_FILENAME holds the full path and not just the name, and the parent folder is
    // derived from it.
    return checkIfFileExistsByName(record.value("CHECKSUM_FILENAME").toString(), profile, backupType);
}

// Stricter than checkIfFileExistsByName: checksum, file seek id and full-path seek id must agree
// as well. A false result therefore covers both a file that is new and one that is known with
// other data.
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
            // Appended in the order of the two conditions just added, as the placeholders are
            // filled by position.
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
        // COUNT(*) without GROUP BY yields one row even when nothing matches, with 0 and NULL
        // columns. That is why the count is tested and not only next().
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
        // A checksum under five characters or "NA" is no usable value. The result stays without a
        // value, just as if the copy did not know the file.
        if (hash.size() < 5 || hash.compare(QLatin1String("NA"), Qt::CaseInsensitive) == 0)
            return true;
        // Time and size are taken from the request, as the WHERE clause has already proved them
        // equal to the row's. BACKUP_STATUS is reported as "1" whatever the copy holds, so the
        // status column that was read does not appear in the result.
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
        // Excluded files do not count, so a set whose flagged files are all excluded reports no
        // pending changes.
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
        // Clears the flag only where BACKUP_STATUS is 0 or the checksum is empty. A file with
        // status 1 and a checksum keeps it, and checkCDPChangesAvailablity goes on reporting it
        // unless it is excluded.
        return db.executeUpdate(QStringLiteral("UPDATE hvfile SET CDP_CONSIDERED = 0 WHERE (BACKUP_STATUS = 0 OR HASH_VALUE = ?) "
                                               "AND CDP_CONSIDERED = 1 AND BKSET_NAME = ?"),
                                {kEmpty, set});
    });
}

// Needs no separate lookup of the folder id. If the folder is unknown, the subquery gives NULL, no
// row matches and the call still succeeds, so true does not prove that a row was removed.
bool DataBaseController::deleteFileWithDetails(const QString &path, const QString &profile, const QString &backupType)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    return queuedCall(dbq(), false, [&](Database &db) {
        return db.executeUpdate(QStringLiteral("DELETE FROM hvfile WHERE NAME = ? AND DIRID = (select DIRID  from hvfolder "
                                               "where NAME = ?) AND BKSET_NAME = ?"),
                                {quotedName(path), folderName(parentPathOf(path)), set});
    });
}

// Removes the path's row from the set, using the connection of the job it is called from. True
// means the DELETE ran, even if it matched no row. False comes from a stop request, an unknown
// folder or a failed statement.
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
        // Folder names stored with their slash, the root among them, pass unchanged. The slash is
        // added only where it is missing, so that folder and name do not run together.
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
        // OFFSET needs a fixed order to cut pages that neither overlap nor leave gaps, and FILEID
        // provides it. Changing EXCLUDED between two pages does not move any row, as the flag is
        // not part of the condition.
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
        // The ESCAPE clause lets the pattern mark a percent sign or underscore in a folder name as
        // literal. Unescaped, an underscore would match any character, so a folder a_b would also
        // take in the files of axb.
        page = excludePage(db,
                           QStringLiteral("SELECT hvfolder.NAME,hvfile.NAME ,hvfile.EXCLUDED FROM hvfile INNER JOIN hvfolder ON "
                                          "hvfile.DIRID = hvfolder.DIRID AND hvfile.BKSET_NAME = ? AND hvfolder.NAME LIKE ? "
                                          "ESCAPE '\\' ORDER BY hvfile.FILEID LIMIT ? OFFSET ? "),
                           {set, folderAndBelowPattern(folder), kExcludePageSize, offset});
        return true;
    });
    return page;
}

// Writes the flags path by path in the form that excludePage returns, full path to flag. It
// expects to run inside a job and takes the finished set string instead of profile and type.
bool DataBaseController::updateExcludeOfFilePaths(Database &db, const QVariantMap &update, const QString &set)
{
    bool result = true;
    for (auto it = update.constBegin(); it != update.constEnd(); ++it) {
        // Checked before each path so that a long update gives way quickly. The flags written so
        // far are not undone here, and the return value is that of the last statement.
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
            // These codes end the run at once, and the paths after this one are neither tried nor
            // added to mFilesFailToUpdate. With other errors only the failing path is recorded and
            // the loop goes on to the next.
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
    // The map and the set string are captured by value because a detached job may run after this
    // method has returned, when references to them would be dangling. The object itself is
    // captured as a pointer and has to outlive the job.
    detachedCall(dbq(), false, [this, update, set](Database &db) { return updateExcludeOfFilePaths(db, update, set); });
}

quint64 DataBaseController::getExcludedFileCountForProfile(const QString &profile, const QString &backupType)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    quint64 count = 0;
    directRead(dbq(), [&](Database &db) {
        ResultSet r = db.executeQuery(QStringLiteral("SELECT COUNT(NAME) FROM hvfile WHERE BKSET_NAME = ? AND EXCLUDED = 1"),
                                      {set});
        // If the read gives no row, count keeps its 0, so a failed query looks the same as a set
        // without excluded files.
        if (r.next())
            count = r.unsignedLongLongIntForColumnIndex(0);
    });
    return count;
}

// The checksum stage of the index: pages of files without a checksum,
// CONSIDERED marks, the checksum table and the backup-status marks of
// folders; the writers of checksum and server-index results are in
// DataBaseControllerChecksumWriters.cpp.
#include "filestate/DataBaseController.h"
#include "filestate/DataBaseControllerPrivate.h"
#include "filestate/FileStateSchema.h"

#include "db/PreparedStatement.h"

#include "utility/HavrelExtension.h"
#include "platform/BeneathWalk.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"

#include <algorithm>
#include <QFile>
#include <QLocale>
#include <QTimeZone>

#include <sched.h>
#include <sys/stat.h>

using DataBaseControllerPrivate::isBusyCode;

namespace {

QString placeholders(qsizetype n) { return DataBaseController::placeholderList(n); }

// Lists bound as IN parameters go in slices that stay below SQLite's limit.
constexpr qsizetype kInSlice = 500;

// Names are stored wrapped in single quotes, so both parts lose their first and last character
// before they are joined. The folder name keeps its final "/" inside the quotes, which is why no
// separator is added: '/a/b/' and 'c.txt' give /a/b/c.txt.
QString fullPathOf(const QString &folderName, const QString &fileName)
{
    return HavrelExtension::trimFirstLastCharacters(folderName) + HavrelExtension::trimFirstLastCharacters(fileName);
}

} // namespace

// Builds the text for an IN list: 3 gives "?,?,?" and 0 gives an empty string. The caller must
// bind exactly n values at that place in the statement.
QString DataBaseController::placeholderList(qsizetype n)
{
    QStringList marks;
    marks.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        marks << QStringLiteral("?");
    return marks.join(u',');
}

// ---- Pages and marks ---------------------------------------------------------------

namespace {
// Runs one page query and collects its rows. The statement must select file name, folder name and
// rowid in that order, sorted by rowid, because the columns are read by index. If the statement
// yields no valid result set, the page comes back without rows and ok is not set here.
DataBaseController::RowIdPage readPage(DataBaseController &c, const QString &sql, const QVariantList &values)
{
    DataBaseController::RowIdPage page;
    c.directRead(c.dbq(), [&](Database &db) {
        ResultSet rows = db.executeQuery(sql, values);
        if (!rows.isValid())
            return;
        int n = 0;
        while (rows.next()) {
            page.paths << fullPathOf(rows.stringForColumnIndex(1), rows.stringForColumnIndex(0));
            // Overwritten on every row, so after the loop it holds the highest rowid of the page.
            // That is the value to pass as rowId when asking for the next page.
            page.lastRowId = rows.unsignedLongLongIntForColumnIndex(2);
            page.rowIds << page.lastRowId;
            // Gives up the processor after every 500 rows so that a long page does not crowd out
            // other threads.
            if (++n % 500 == 0)
                sched_yield();
        }
        // Asked after the loop, so an error while stepping through the rows marks the page as not
        // ok. The rows read before it remain in the page.
        page.ok = !db.hadError();
    });
    return page;
}
} // namespace

// Pages by rowid instead of by a row count. Files that receive a checksum between two calls drop
// out of the result, which would shift a counted offset and skip rows; "rowid greater than the
// last one seen" is not affected. If a page ends at rowid 840, the next call passes 840 and
// continues with the first matching row above it.
DataBaseController::RowIdPage DataBaseController::fetchFilesFromDBForCheckSumCalculationWithOffSet(
    quint64 rowId, const QString &profile, const QString &backupType, bool pendingOnly, bool leaveExcludedOut)
{
    // The helper takes the backup type first and the profile second, the reverse of the order used
    // by the methods here. Both are strings, so the compiler will not notice a swap.
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    QString sql = QStringLiteral("SELECT hvfile.NAME, hvfolder.NAME, hvfile.rowid FROM hvfile INNER JOIN hvfolder ON "
                                 "hvfile.DIRID = hvfolder.DIRID WHERE hvfile.BKSET_NAME = ? AND hvfile.HASH_VALUE = ? ");
    // The optional conditions carry no placeholders, so the same list of four bound values fits
    // every combination of the two flags.
    if (pendingOnly)
        sql += QStringLiteral("AND hvfile.BACKUP_STATUS = 1 ");
    if (leaveExcludedOut)
        sql += QStringLiteral("AND hvfile.EXCLUDED = 0 ");
    sql += QStringLiteral("AND hvfile.rowid > ? ORDER BY hvfile.rowid LIMIT ?");
    return readPage(*this, sql, {set, QString(""), rowId, kChecksumPageSize});
}

// Same paging as the method above, but the files are chosen by CDP_CONSIDERED = 1 alone. Files
// that already have a checksum and excluded files are therefore returned too.
DataBaseController::RowIdPage DataBaseController::fetchFilesFromDBForCheckSumCalculationWithOffSetForDedup(
    quint64 rowId, const QString &profile, const QString &backupType)
{
    return readPage(*this,
                    QStringLiteral("SELECT hvfile.NAME, hvfolder.NAME, hvfile.rowid FROM hvfile INNER JOIN hvfolder ON "
                                   "hvfile.DIRID = hvfolder.DIRID WHERE hvfile.BKSET_NAME = ? AND hvfile.CDP_CONSIDERED = 1 "
                                   "AND hvfile.rowid > ? ORDER BY hvfile.rowid LIMIT ?"),
                    {getBackupsetStringWithBackupType(backupType, profile), rowId, kChecksumPageSize});
}

// Marks the files one by one, each with its own UPDATE. The result is that of the last update that
// ran, and true if none ran. A path that matches no row is not an error.
bool DataBaseController::setConsideredForFilePaths(const QStringList &paths, const QString &profile,
                                                   const QString &backupType)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    // The dictionary holds its own copy of the list.
    return polledCall(dbq(), callArguments(profile, backupType, paths), [&](const DBCallArguments &a, Database &db) {
        const QStringList copy = a.value(QStringLiteral("input_data")).toStringList();
        bool last = true;
        for (const QString &path : copy) {
            // The stop request is looked at before each path, so a long list can be abandoned
            // midway; the paths after that point are not updated by this call.
            if (mShouldStopDBOperation)
                break;
            if (path.isEmpty())
                continue;
            // The same file name can occur in many folders, so the name alone does not identify
            // the file. The subselect limits the update to the parent folder, and IN also covers
            // the case of several folder rows with that name.
            last = db.executeUpdate(QStringLiteral("UPDATE hvfile SET CONSIDERED = ? WHERE NAME = ? AND BKSET_NAME = ? AND "
                                                   "DIRID IN (SELECT DIRID FROM hvfolder WHERE NAME = ?)"),
                                    {1, quotedName(path), set, folderNameOfParent(parentPathOf(path))});
            if (!last && isBusyCode(db.lastErrorCode()))
                traceDedup(QStringLiteral("updateConsideredOfFilePaths 1 error %1 ").arg(db.lastErrorCode()));
        }
        return last;
    });
}

// The not-yet-considered files of the set carrying one of the checksums
// (one per checksum when singlePerChecksum), as IndexChecksumRecords.
static QVariantList filesWithChecksums(DataBaseController &c, const QString &set, const QStringList &checksums,
                                       bool singlePerChecksum)
{
    QVariantList out;
    c.directRead(c.dbq(), [&](Database &db) {
        // With 1200 checksums this runs three queries, for 500, 500 and 200 of them. A checksum
        // repeated within one slice has no effect, but one repeated in different slices yields its
        // files twice.
        for (qsizetype from = 0; from < checksums.size(); from += kInSlice) {
            const QStringList slice = checksums.mid(from, kInSlice);
            // The set name comes first because its placeholder stands before the IN list in the
            // statement.
            QVariantList values{set};
            for (const QString &cs : slice)
                values << cs;
            // MIN(rowid) does more than sort: SQLite takes the plain columns from the row that
            // holds the minimum, so all fields of a record belong to the same file. Grouped by
            // checksum, files with rowids 7 and 12 and the same checksum give only the one with
            // rowid 7. Grouped by rowid, every group is a single row and both are returned. A
            // column name cannot be bound, hence the text substitution.
            ResultSet rows = db.executeQuery(
                QStringLiteral("SELECT hvfile.NAME, hvfolder.NAME, hvfile.HASH_VALUE, hvfile.FILE_LMD, hvfile.FILE_SIZE, "
                               "hvfile.SEEK_ID, hvfolder.SEEK_ID, hvfile.FULLPATHSEEK_ID, MIN(hvfile.rowid) FROM hvfile INNER "
                               "JOIN hvfolder ON hvfile.DIRID = hvfolder.DIRID WHERE hvfile.BKSET_NAME = ? AND "
                               "hvfile.EXCLUDED = 0 AND hvfile.CONSIDERED = 0 AND hvfile.HASH_VALUE IN (%1) GROUP BY %2 "
                               "ORDER BY MIN(hvfile.rowid)")
                    .arg(placeholders(slice.size()),
                         singlePerChecksum ? QStringLiteral("hvfile.HASH_VALUE") : QStringLiteral("hvfile.rowid")),
                values);
            while (rows.next())
                out << QVariantMap{{QStringLiteral("FILE_PATH"), fullPathOf(rows.stringForColumnIndex(1), rows.stringForColumnIndex(0))},
                                   {QStringLiteral("CHECKSUM_VALUE"), rows.stringForColumnIndex(2)},
                                   {QStringLiteral("CHECKSUM_FILELMD"), rows.stringForColumnIndex(3)},
                                   {QStringLiteral("FILE_SIZE"), rows.longLongIntForColumnIndex(4)},
                                   {QStringLiteral("CHECKSUM_FILESEEKID"), rows.stringForColumnIndex(5)},
                                   {QStringLiteral("CHECKSUM_FOLDERSEEKID"), rows.stringForColumnIndex(6)},
                                   {QStringLiteral("CHECKSUM_FULLPATHSEEKID"), rows.stringForColumnIndex(7)}};
        }
    });
    return out;
}

static QStringList pathsOf(const QVariantList &records)
{
    QStringList paths;
    for (const QVariant &r : records)
        paths << r.toMap().value(QStringLiteral("FILE_PATH")).toString();
    return paths;
}

// Returns a map from checksum to the record of one file; checksums with no unconsidered file are
// missing from it. The returned files are then marked, so repeated calls walk through the files
// sharing a checksum: rowid 7 first, then 12, then nothing.
QVariantMap DataBaseController::fetchSingleFileWithChecksumsInfo(const QStringList &checksums, const QString &profile,
                                                                 const QString &backupType)
{
    const QVariantList records = filesWithChecksums(*this, getBackupsetStringWithBackupType(backupType, profile), checksums, true);
    QVariantMap out;
    for (const QVariant &r : records)
        out.insert(r.toMap().value(QStringLiteral("CHECKSUM_VALUE")).toString(), r);
    setConsideredForFilePaths(pathsOf(records), profile, backupType);
    return out;
}

// Hands out all matching files at once and marks them, so a later call does not return them again
// until their CONSIDERED mark is cleared.
QVariantList DataBaseController::fetchAllFilesForMultipleChecksums(const QStringList &checksums, const QString &profile,
                                                                   const QString &backupType)
{
    const QVariantList records = filesWithChecksums(*this, getBackupsetStringWithBackupType(backupType, profile), checksums, false);
    if (!records.isEmpty())
        setConsideredForFilePaths(pathsOf(records), profile, backupType);
    return records;
}

// Brings the CONSIDERED marks in line with the backup status: files with status 1 become available
// to the checksum lookups above, files with status 0 are taken out of them. Excluded files keep
// the mark they have.
bool DataBaseController::updateConsideredInHvfileBasedOnBackupStatusForProfile(const QString &profile,
                                                                              const QString &backupType)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    return polledCall(dbq(), callArguments(profile, backupType), [&](const DBCallArguments &, Database &db) {
        const QString sql = QStringLiteral("UPDATE hvfile SET CONSIDERED = ? WHERE BKSET_NAME = ? AND BACKUP_STATUS = ? AND EXCLUDED = ?");
        // The values are mark, set, status and excluded, in that order. The second update runs
        // only if the first succeeded.
        const bool ok = db.executeUpdate(sql, {0, set, 1, 0}) && db.executeUpdate(sql, {1, set, 0, 0});
        if (!ok && isBusyCode(db.lastErrorCode()))
            traceDedup(QStringLiteral("updateConsideredBasedOnBackupStatusForProfile 1 error %1 ").arg(db.lastErrorMessage()));
        return ok;
    });
}

// ---- The checksum table --------------------------------------------------------------

bool DataBaseController::insertChecksumInhvchecksumForProfileName(const QString &profile, const QString &backupType)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    QStringList checksums;
    // The checksums are collected completely before the write call begins. The join leaves out
    // files whose folder row does not exist.
    directRead(dbq(), [&](Database &db) {
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT DISTINCT hvfile.HASH_VALUE FROM hvfile INNER JOIN hvfolder ON "
                                                        "hvfile.DIRID = hvfolder.DIRID AND hvfile.BKSET_NAME = ? AND "
                                                        "hvfile.BACKUP_STATUS = ?"),
                                         {set, 1});
        // Files with status 1 that have no checksum yet add nothing to the list.
        while (rows.next())
            if (const QString c = rows.stringForColumnIndex(0); !c.isEmpty())
                checksums << c;
    });
    if (checksums.isEmpty())
        return true;
    return polledCall(dbq(), callArguments(profile, backupType, checksums), [&](const DBCallArguments &a, Database &db) {
        for (const QString &c : a.value(QStringLiteral("input_data")).toStringList()) {
            if (mShouldStopDBOperation)
                break;
            // One row per checksum with the status and full-path seek id of a
            // file that carries it; rows already there are kept.
            db.executeUpdate(QStringLiteral("INSERT OR IGNORE INTO hvchecksum (HASH_VALUE,BACKUP_STATUS,FULLPATHSEEK_ID) SELECT "
                                            "HASH_VALUE, BACKUP_STATUS, FULLPATHSEEK_ID FROM hvfile WHERE HASH_VALUE = ? AND "
                                            "BKSET_NAME = ? ORDER BY rowid LIMIT 1"),
                             {c, set});
            // This table holds the checksum per backup set, with its own CONSIDERED mark. New rows
            // start at 0 and are picked up by fetchCheckSumWithOffSet; a row that already exists
            // keeps its mark, so it is not offered again.
            db.executeUpdate(QStringLiteral("INSERT OR IGNORE INTO hvchecksum_set (HASH_VALUE, BKSET_NAME, CONSIDERED) VALUES (?,?,0)"),
                             {c, set});
        }
        return true;
    });
}

// Reads at most 1000 checksums of the set whose mark is still 0 and marks them at once, so
// fetching a page also changes the table.
QStringList DataBaseController::fetchCheckSumWithOffSet(qint64 offset, const QString &profile, const QString &backupType)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    QStringList out;
    directRead(dbq(), [&](Database &db) {
        ResultSet rows = db.executeQuery(
            QStringLiteral("SELECT HASH_VALUE FROM hvchecksum_set WHERE BKSET_NAME = ? AND CONSIDERED = ? LIMIT ? OFFSET ? "),
            {set, 0, 1000, offset});
        while (rows.next())
            out << rows.stringForColumnIndex(0);
    });
    if (!out.isEmpty())
        setConsideredForChecksums(out, profile, backupType, true);
    return out;
}

// Sets the mark to 1 when check is true and back to 0 when it is false, which makes the checksums
// available to fetchCheckSumWithOffSet again.
bool DataBaseController::setConsideredForChecksums(const QStringList &checksums, const QString &profile,
                                                   const QString &backupType, bool check)
{
    if (checksums.isEmpty())
        return true;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    DBCallArguments arguments = callArguments(profile, backupType, checksums);
    // The flag travels in the dictionary beside the list, and the worker reads both from there;
    // its local names hide the outer ones on purpose of using those copies.
    arguments.insert(QStringLiteral("additional_parameter"), check);
    return polledCall(dbq(), arguments, [&](const DBCallArguments &a, Database &db) {
        const QStringList checksums = a.value(QStringLiteral("input_data")).toStringList();
        const bool check = a.value(QStringLiteral("additional_parameter")).toBool();
        bool ok = true;
        // Stops at the first slice that fails, and that failure becomes the result.
        for (qsizetype from = 0; from < checksums.size() && ok; from += kInSlice) {
            const QStringList slice = checksums.mid(from, kInSlice);
            QVariantList values{int(check), set};
            for (const QString &c : slice)
                values << c;
            ok = db.executeUpdate(QStringLiteral("UPDATE hvchecksum_set SET CONSIDERED = ? WHERE BKSET_NAME = ? AND HASH_VALUE IN (%1)")
                                      .arg(placeholders(slice.size())),
                                  values);
            if (!ok && isBusyCode(db.lastErrorCode()))
                traceDedup(QStringLiteral("updateConsideredForChecksums 1 error %1 ").arg(db.lastErrorMessage()));
        }
        return ok;
    });
}


bool DataBaseController::updateBackupStatusInHvfileForFolderPaths(const QStringList &folderPaths, const QString &profile,
                                                                  const QString &backupType)
{
    return setBackupStatusForFolderPaths(dbq(), folderPaths, profile, backupType);
}

// Works in two steps: the folder names are turned into DIRIDs, then the files with those DIRIDs
// get status 1. Names are compared whole, so files in subfolders are touched only if the subfolder
// is listed as well.
bool DataBaseController::setBackupStatusForFolderPaths(const std::shared_ptr<DatabaseQueue> &queue,
                                                       const QStringList &folderPaths, const QString &profile,
                                                       const QString &backupType)
{
    // The folders are named exactly as stored (with their final "/"); in the
    // production layout only this computer's rows are its folders.
    const bool production = mAccountType == UserAccountType::Storage;
    // Looked up only for Storage accounts; for others it stays empty and is not bound.
    const QString mpc = production ? UserDS::userDsObject()->currentMPCNameForUser(mUserName) : QString();
    QVariantList ids;
    bool readOk = true;
    const bool ran = directRead(queue, [&](Database &db) {
        for (qsizetype from = 0; from < folderPaths.size() && readOk; from += kInSlice) {
            const QStringList slice = folderPaths.mid(from, kInSlice);
            QVariantList names;
            // The quotes are part of the stored name, not SQL syntax: /a/b/ must be bound as
            // '/a/b/' to match.
            for (const QString &p : slice)
                names << u'\'' + p + u'\'';
            QString sql = QStringLiteral("SELECT DIRID FROM hvfolder WHERE NAME IN (%1)").arg(placeholders(slice.size()));
            if (production) {
                // This placeholder follows the IN list, so its value has to be appended after the
                // names. A full slice then binds 501 values.
                sql += QStringLiteral(" AND MPC_NAME = ?");
                names << mpc;
            }
            ResultSet rows = db.executeQuery(sql, names);
            while (rows.next())
                ids << rows.longLongIntForColumnIndex(0);
            // Checked for every slice, since the next query would otherwise follow a failed one; a
            // false value ends the loop.
            readOk = !db.hadError();
        }
    });
    // An incomplete id list is never used for the update, so a failed read changes no file.
    if (!ran || !readOk)
        return false;
    // None of the folders is in the index, which counts as success with nothing to do.
    if (ids.isEmpty())
        return true;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    // For this account type the two considered marks are cleared together with the status change.
    // The checksum lookups select only files with CONSIDERED = 0, so without this a file handed
    // out earlier would not be found again.
    const bool dedup1 = mAccountType == UserAccountType::DedupBySettings;
    // The dictionary holds its own copy of the id list.
    return polledCall(queue, callArguments(profile, backupType, ids), [&](const DBCallArguments &a, Database &db) {
        const QVariantList ids = a.value(QStringLiteral("input_data")).toList();
        bool ok = true;
        for (qsizetype from = 0; from < ids.size() && ok; from += kInSlice) {
            const QVariantList slice = ids.mid(from, kInSlice);
            QVariantList values{set};
            values += slice;
            ok = db.executeUpdate((dedup1 ? QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = 1, CONSIDERED = 0, LINK_CONSIDERED = 0 WHERE "
                                                           "BKSET_NAME = ? AND DIRID IN (%1)")
                                          : QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = 1 WHERE BKSET_NAME = ? AND DIRID IN (%1)"))
                                      .arg(placeholders(slice.size())),
                                  values);
            if (!ok && isBusyCode(db.lastErrorCode()))
                traceDedup(QStringLiteral("updateBackupStatusForFilePaths 1 error %1 ").arg(db.lastErrorCode()));
        }
        return ok;
    });
}

bool DataBaseController::resetBackupStatusForAllFilesInHvfileForProfile(const QString &profile, const QString &backupType)
{
    return resetBackupStatusOfSet(dbq(), profile, backupType, false);
}

// Resetting means setting BACKUP_STATUS to 1, the value that pendingOnly selects, for every file
// of the set, excluded ones included. The polled flag only decides how the work is run; the update
// is the same.
bool DataBaseController::resetBackupStatusOfSet(const std::shared_ptr<DatabaseQueue> &queue, const QString &profile,
                                                const QString &backupType, bool polled)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    const bool dedup1 = mAccountType == UserAccountType::DedupBySettings;
    // One worker serves both ways of running, so the statement and its error trace cannot drift
    // apart.
    const Worker worker = [&](Database &db) {
        const bool ok = db.executeUpdate(dedup1 ? QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = 1, CONSIDERED = 0, LINK_CONSIDERED = 0 WHERE BKSET_NAME = ?")
                                                : QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = 1 WHERE BKSET_NAME = ?"),
                                         {set});
        if (!ok && isBusyCode(db.lastErrorCode()))
            traceDedup(QStringLiteral("resetConsideredAndBackupStatusInHvfileForProfile 1 error %1 ").arg(db.lastErrorMessage()));
        return ok;
    };
    if (!polled)
        return queuedCall(queue, false, worker);
    // The polled call passes an argument dictionary as well, which this worker does not need, so
    // the small lambda drops it.
    return polledCall(
        queue, callArguments(profile, backupType), [&](const DBCallArguments &, Database &db) { return worker(db); },
        kStatusFailureText);
}

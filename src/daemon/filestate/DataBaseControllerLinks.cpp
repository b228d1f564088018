// The checksum table's part in the link flow of a deduplicating account:
// which contents of a backup are on the server already (and where: the
// first stored copy stays the link target), and the index's link marks
// (-1 listed for upload, 1 listed for a link, 0 still a candidate).
#include "filestate/DataBaseController.h"

#include "filestate/SVServerDatabaseController.h"
#include "logging/HVBackupProgressLogger.h"

#include <QSet>

#include <algorithm>
#include <optional>

namespace {

// SQLite limits how many values one statement can bind, so longer lists are cut up: 1200 checksums
// go out as three statements with 500, 500 and 200 values.
constexpr qsizetype kInSlice = 500;

// Takes off one outer pair of single quotes and leaves quotes inside alone. The size test keeps a
// text that is just one quote character from counting as both its own opening and closing quote.
QString unquoted(const QString &text)
{
    return text.size() >= 2 && text.startsWith(u'\'') && text.endsWith(u'\'') ? text.mid(1, text.size() - 2) : text;
}

// The order is kept and nothing is dropped, so the count always fits a placeholder list made for
// the same slice.
QVariantList valuesOf(const QStringList &texts)
{
    QVariantList values;
    for (const QString &t : texts)
        values << t;
    return values;
}

void traceInteractive(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(line, true);
}

// LINK_CONSIDERED := value for the rows of the given full-path seek ids;
// the first error's message goes to *error.
bool markLinkConsidered(Database &db, const QStringList &seekIds, int value, QString *error)
{
    bool ok = true;
    // A failed slice ends the loop, but the slices before it have already been executed. Whether
    // they are undone depends on the caller: fetchAllFilesForChecksums wraps this in a
    // transaction, updateLinkConsideredForSeekIds does not ask for one.
    for (qsizetype from = 0; from < seekIds.size() && ok; from += kInSlice) {
        const QStringList slice = seekIds.mid(from, kInSlice);
        // The new mark goes in first because its placeholder stands before the IN list in the
        // statement.
        QVariantList values{value};
        values += valuesOf(slice);
        ok = db.executeUpdate(QStringLiteral("UPDATE hvfile SET LINK_CONSIDERED = ? WHERE FULLPATHSEEK_ID IN (%1)")
                                  .arg(DataBaseController::placeholderList(slice.size())),
                              values);
        if (db.lastErrorCode() != 0 && error && error->isNull())
            *error = db.lastErrorMessage();
    }
    return ok;
}

} // namespace

// Sorts the checksums into two groups: contents still waiting for upload, as a plain list, and
// contents already stored, as a map from checksum to the details of the copy. A checksum without a
// row appears in neither group. An empty group has no key in the result at all, so callers have to
// allow for a missing key.
QVariantMap DataBaseController::fetchMatchingFilesInChecksumTableForChecksums(const QStringList &checksums, bool backedUpOnly)
{
    QVariantMap backedUp;
    QStringList pending;
    directRead(dbq(), [&](Database &db) {
        for (qsizetype from = 0; from < checksums.size(); from += kInSlice) {
            const QStringList slice = checksums.mid(from, kInSlice);
            const QVariantList values = valuesOf(slice);
            // With backedUpOnly the statement itself leaves out waiting rows and rows without a
            // file name, so the two checks in the loop find nothing to skip and the pending list
            // stays empty.
            ResultSet rs = db.executeQuery(QStringLiteral("SELECT DIR_NAME, FILE_NAME, HASH_VALUE, VERSION, BACKUP_STATUS FROM "
                                                          "hvchecksum WHERE HASH_VALUE IN (%1)%2")
                                               .arg(placeholderList(slice.size()),
                                                    backedUpOnly ? QStringLiteral(" AND BACKUP_STATUS = 0 AND FILE_NAME != ''")
                                                                 : QString()),
                                           values);
            while (rs.next()) {
                const QString checksum = rs.stringForColumnIndex(2);
                const int status = rs.intForColumnIndex(4);
                // Status 1 means that the content is not stored yet, so there is no path or
                // version worth reporting and only the checksum is noted.
                if (status == 1) {
                    pending << checksum;
                    continue;
                }
                // A row the checksum pass made for a file in sync names no
                // stored copy: nothing can link to it.
                if (rs.stringForColumnIndex(1).isEmpty())
                    continue;
                // Both parts may be stored in quotes. For example '/Users/ann' and 'a.txt' become
                // /Users/ann/ and a.txt, joined to /Users/ann/a.txt. The slash is added only where
                // it is missing, so a folder stored with one does not get a second.
                QString folder = unquoted(rs.stringForColumnIndex(0));
                if (!folder.endsWith(u'/'))
                    folder += u'/';
                backedUp.insert(checksum, QVariantMap{{QStringLiteral("FILE_PATH"), folder + unquoted(rs.stringForColumnIndex(1))},
                                                      {QStringLiteral("CHECKSUM_VALUE"), checksum},
                                                      {QStringLiteral("VERSION"), rs.longLongIntForColumnIndex(3)},
                                                      {QStringLiteral("BACKUP_STATUS"), status}});
            }
            rs.close();
        }
    });
    QVariantMap out;
    if (!pending.isEmpty())
        out.insert(QStringLiteral("checksumTableNonBackedUpFiles"), pending);
    if (!backedUp.isEmpty())
        out.insert(QStringLiteral("checksumTableBackedUpFiles"), backedUp);
    return out;
}

// Tells which of the checksums have a row in hvchecksum, whatever its status. The result comes in
// the order the database delivers, not in the order of the argument, and a checksum given twice
// may appear twice if its copies fall into different slices.
QStringList DataBaseController::fetchMatchedCheckSums(const QStringList &checksums)
{
    QStringList found;
    directRead(dbq(), [&](Database &db) {
        for (qsizetype from = 0; from < checksums.size(); from += kInSlice) {
            const QStringList slice = checksums.mid(from, kInSlice);
            ResultSet rs = db.executeQuery(
                QStringLiteral("SELECT HASH_VALUE FROM hvchecksum WHERE HASH_VALUE IN (%1)").arg(placeholderList(slice.size())), valuesOf(slice));
            while (rs.next())
                found << rs.stringForColumnIndex(0);
            rs.close();
        }
    });
    return found;
}

// An empty list counts as success, since there is nothing to mark. No row filter other than the
// seek ids applies, so rows of every backup set and status that carry one of them get the new
// value.
bool DataBaseController::updateLinkConsideredForSeekIds(const QStringList &seekIds, int value)
{
    if (seekIds.isEmpty())
        return true;
    QString error;
    const bool ok = directStatements(dbq(), [&](Database &db) { return markLinkConsidered(db, seekIds, value, &error); });
    // A null string means that no error was recorded. The message is collected inside the database
    // call and logged only after it has ended.
    if (!error.isNull())
        traceInteractive(QStringLiteral("Update Link considered falg failed with %1 ").arg(error));
    return ok;
}

// Turns waiting contents into stored ones after their upload. It only changes rows that already
// exist; insertChangedChecksumIntoChekcksumTable is the one that adds a row. An update that
// matches no row is not an error in SQLite, so a content that is already stored passes without a
// trace line.
bool DataBaseController::updateBackupDetailsIntoChekcksumTable(const QVariantList &records)
{
    if (records.isEmpty())
        return false;
    return directStatements(dbq(), [&](Database &db) {
        bool ok = false;
        for (const QVariant &v : records) {
            const QVariantMap r = v.toMap();
            // The path is split for the two name columns: for /Users/ann/a.txt the part after the
            // last slash, a.txt, goes to FILE_NAME and the parent folder to DIR_NAME. Both pass
            // through the name forms of SVServerDatabaseController, and unquoted takes quotes off
            // again on reading.
            const QString path = r.value(QStringLiteral("FILE_PATH")).toString();
            // Only a content not yet stored takes the copy: the first stored
            // copy stays the one that links point to.
            ok = db.executeUpdate(QStringLiteral("UPDATE hvchecksum SET VERSION = ?,BACKUP_STATUS = ?,DIR_NAME = ?, FILE_NAME = ? "
                                                 "WHERE HASH_VALUE = ? AND BACKUP_STATUS = 1"),
                                  {r.value(QStringLiteral("VERSION")).toLongLong(), 0,
                                   SVServerDatabaseController::folderNameForm(parentPathOf(path)),
                                   SVServerDatabaseController::fileNameForm(path.section(u'/', -1)),
                                   r.value(QStringLiteral("CHECKSUM")).toString()});
            if (db.lastErrorCode() != 0)
                traceInteractive(QStringLiteral("Update hvchecksum table post backup failed with %1 ").arg(db.lastErrorMessage()));
        }
        return ok;
    });
}

// Makes every file still waiting for backup a link candidate again, in all backup sets, whether it
// was listed for upload (-1) or for a link (1). Rows with another BACKUP_STATUS keep their mark.
// Without this reset the searches that ask for unmarked rows would keep passing over these files.
bool DataBaseController::resetLinkConsideredForNonBackedUpFiles()
{
    return directStatements(dbq(), [&](Database &db) {
        const bool ok = db.executeUpdate(QStringLiteral("UPDATE hvfile SET LINK_CONSIDERED = ? WHERE BACKUP_STATUS = ?"), {0, 1});
        if (!ok)
            traceInteractive(QStringLiteral("Update Link considered falg failed with %1 ").arg(db.lastErrorMessage()));
        return ok;
    });
}

// Clears the known contents of all sets at once. The kept account records are in a table of their
// own and stay, as do the link marks in hvfile. Until hvchecksum is filled again, no checksum is
// found in it.
bool DataBaseController::deleteAllHashValuesFromHvChecksumTable()
{
    return directStatements(dbq(), [&](Database &db) {
        const bool ok = db.executeUpdate(QStringLiteral("DELETE FROM hvchecksum"));
        if (!ok)
            traceInteractive(QStringLiteral("Delete from checksum table error %1 ").arg(db.lastErrorMessage()));
        return ok;
    });
}

namespace {

// Made on first use: file-state databases made before it have none.
const QString kCreateKeptAccountRecords = QStringLiteral(
    "CREATE table if not exists hvchecksum_account (FILE_PATH text primary key collate binary, CHECKSUM char(80), "
    "VERSION integer DEFAULT 0, FULLPATHSEEK_ID char(50), SOFT_LINK char(8))");

} // namespace

// Stores account records so that keptAccountRecords can hand them out later. Creating the table
// and writing the rows share one transaction, and the first failure ends the work with false. An
// empty list is a success and does not even create the table.
bool DataBaseController::keepAccountRecordsInChecksumTable(const QVariantList &records)
{
    if (records.isEmpty())
        return true;
    return directTransaction(dbq(), [&](Database &db) {
        if (!db.executeUpdate(kCreateKeptAccountRecords)) {
            traceInteractive(QStringLiteral("Create kept account records table failed with %1 ").arg(db.lastErrorMessage()));
            return false;
        }
        for (const QVariant &v : records) {
            // The map key FULLPATH_SEEKID and the column FULLPATHSEEK_ID are spelled differently;
            // keptAccountRecords translates back in the same way. A key missing from the map is
            // written as an empty text, or as 0 for the version.
            const QVariantMap r = v.toMap();
            // FILE_PATH is the primary key, so there is one row per path and the latest record
            // wins. Replacing deletes the old row and inserts a new one with a row id at the end,
            // so a path kept again is read after the others.
            if (!db.executeUpdate(QStringLiteral("INSERT OR REPLACE INTO hvchecksum_account (FILE_PATH, CHECKSUM, VERSION, "
                                                 "FULLPATHSEEK_ID, SOFT_LINK) VALUES(?,?,?,?,?)"),
                                  {r.value(QStringLiteral("FILE_PATH")).toString(), r.value(QStringLiteral("CHECKSUM")).toString(),
                                   r.value(QStringLiteral("VERSION")).toLongLong(),
                                   r.value(QStringLiteral("FULLPATH_SEEKID")).toString(),
                                   r.value(QStringLiteral("SOFT_LINK")).toString()})) {
                traceInteractive(QStringLiteral("Keep account record failed with %1 ").arg(db.lastErrorMessage()));
                return false;
            }
        }
        return true;
    });
}

// Returns the records in the form keepAccountRecordsInChecksumTable accepts, so a list read from
// one database can be written into a rebuilt one unchanged. Reading removes nothing; that takes a
// call to removeKeptAccountRecords. A negative limit means all records.
QVariantList DataBaseController::keptAccountRecords(qsizetype limit)
{
    QVariantList records;
    directRead(dbq(), [&](Database &db) {
        // A database without this table is a normal case and simply has no kept records, so it is
        // tested first and does not end in a failed query.
        if (!db.tableExists(QStringLiteral("hvchecksum_account")))
            return;
        // Row ids grow with each insert, so a limited read gets the records that have waited
        // longest.
        ResultSet rs = db.executeQuery(
            QStringLiteral("SELECT FILE_PATH, CHECKSUM, VERSION, FULLPATHSEEK_ID, SOFT_LINK FROM hvchecksum_account ORDER BY rowid "
                           "LIMIT ?"),
            {limit});
        while (rs.next()) {
            QVariantMap r{{QStringLiteral("FILE_PATH"), rs.stringForColumnIndex(0)},
                          {QStringLiteral("CHECKSUM"), rs.stringForColumnIndex(1)},
                          {QStringLiteral("VERSION"), rs.longLongIntForColumnIndex(2)},
                          {QStringLiteral("FULLPATH_SEEKID"), rs.stringForColumnIndex(3)}};
            // The key is set only when there is a value. A record that came without SOFT_LINK was
            // stored with an empty text and so comes back without the key.
            if (const QString link = rs.stringForColumnIndex(4); !link.isEmpty())
                r.insert(QStringLiteral("SOFT_LINK"), link);
            records << r;
        }
        rs.close();
    });
    return records;
}

// Paths are compared byte for byte, because the column uses binary collation, so they have to be
// given just as keptAccountRecords returned them. A path that has no row is not an error. The
// table itself has to exist already, as it does for paths that were read from it.
bool DataBaseController::removeKeptAccountRecords(const QStringList &paths)
{
    if (paths.isEmpty())
        return true;
    return directTransaction(dbq(), [&](Database &db) {
        bool ok = true;
        // The first slice that fails ends the loop, so the message logged below belongs to that
        // slice.
        for (qsizetype from = 0; from < paths.size() && ok; from += kInSlice) {
            const QStringList slice = paths.mid(from, kInSlice);
            ok = db.executeUpdate(QStringLiteral("DELETE FROM hvchecksum_account WHERE FILE_PATH IN (%1)").arg(placeholderList(slice.size())),
                                  valuesOf(slice));
        }
        if (!ok)
            traceInteractive(QStringLiteral("Remove kept account records failed with %1 ").arg(db.lastErrorMessage()));
        return ok;
    });
}

// Adds a content to hvchecksum that is already stored, hence the fixed status 0, together with the
// place of its copy. OR IGNORE drops a row that would break a uniqueness rule of the table and
// still reports success, so a row already there keeps its copy as the link target.
bool DataBaseController::insertChangedChecksumIntoChekcksumTable(const QVariantMap &record)
{
    const QString path = record.value(QStringLiteral("FILE_PATH")).toString();
    return directStatements(dbq(), [&](Database &db) {
        const bool ok = db.executeUpdate(QStringLiteral("INSERT OR IGNORE INTO hvchecksum (HASH_VALUE,BACKUP_STATUS,FULLPATHSEEK_ID,"
                                                        "DIR_NAME,FILE_NAME,VERSION) VALUES(?,?,?,?,?,?)"),
                                         {record.value(QStringLiteral("CHECKSUM_VALUE")).toString(), 0,
                                          record.value(QStringLiteral("FULLPATH_SEEKID")).toString(),
                                          SVServerDatabaseController::folderNameForm(parentPathOf(path)),
                                          SVServerDatabaseController::fileNameForm(path.section(u'/', -1)),
                                          record.value(QStringLiteral("VERSION")).toLongLong()});
        if (db.lastErrorCode() != 0)
            traceInteractive(
                QStringLiteral("Insert hvchecksum table post backup checksum changed failed with %1 ").arg(db.lastErrorMessage()));
        return ok;
    });
}

namespace {

// Conditions added to the basic search of pendingFilesWithChecksums. The defaults narrow nothing:
// SQLite numbers rows from 1 by default, so "after row 0" takes them all.
struct PendingFileFilter {
    bool unmarkedOnly = false;
    // Exclusive lower bound: a value of 100 starts the search at row 101, so the last row already
    // handled can be passed in as it is.
    quint64 afterRowId = 0;
    // Inclusive upper bound. It is optional so that "no bound" stays distinct from a bound of 0,
    // which would match no row numbered from 1.
    std::optional<quint64> maxRowId;
    bool continuousProtectionOnly = false;
};

// CHECKSUM_FULLPATHSEEKID holds the row's FULLPATHSEEK_ID, the column that markLinkConsidered
// matches on, so the result can go straight into it.
QStringList seekIdsOfRecords(const QVariantList &records)
{
    QStringList ids;
    for (const QVariant &r : records)
        ids << r.toMap().value(QStringLiteral("CHECKSUM_FULLPATHSEEKID")).toString();
    return ids;
}

} // namespace

// The set's pending, unexcluded files carrying one of the checksums, in row
// order, with their row ids under "ROW_ID".
static QVariantList pendingFilesWithChecksums(DataBaseController &c, const QString &set, const QStringList &checksums,
                                              const PendingFileFilter &filter)
{
    QVariantList out;
    c.directRead(c.dbq(), [&](Database &db) {
        for (qsizetype from = 0; from < checksums.size(); from += kInSlice) {
            const QStringList slice = checksums.mid(from, kInSlice);
            // The values have to follow the order of the placeholders in the statement: the set,
            // the lower bound, the upper bound if there is one, then the checksums. The extra text
            // is inserted right after the lower bound to match.
            QVariantList values{set, qlonglong(filter.afterRowId)};
            QString extra;
            if (filter.maxRowId) {
                extra += QStringLiteral(" AND hvfile.rowid <= ?");
                values << qlonglong(*filter.maxRowId);
            }
            if (filter.unmarkedOnly)
                extra += QStringLiteral(" AND hvfile.LINK_CONSIDERED = 0");
            if (filter.continuousProtectionOnly)
                extra += QStringLiteral(" AND hvfile.CDP_CONSIDERED = 1");
            values += valuesOf(slice);
            // The inner join leaves out a file whose folder has no row, since its full path could
            // not be put together.
            ResultSet rs = db.executeQuery(
                QStringLiteral("SELECT hvfile.NAME, hvfolder.NAME, hvfile.HASH_VALUE, hvfile.FILE_LMD, hvfile.FILE_SIZE, "
                               "hvfile.SEEK_ID, hvfolder.SEEK_ID, hvfile.FULLPATHSEEK_ID, hvfile.BACKUP_STATUS, hvfile.rowid "
                               "FROM hvfile INNER JOIN hvfolder ON hvfile.DIRID = hvfolder.DIRID WHERE hvfile.BKSET_NAME = ? "
                               "AND hvfile.rowid > ?%1 AND hvfile.EXCLUDED = 0 AND hvfile.BACKUP_STATUS = 1 AND "
                               "hvfile.HASH_VALUE IN (%2) ORDER BY hvfile.rowid")
                    .arg(extra, DataBaseController::placeholderList(slice.size())),
                values);
            while (rs.next()) {
                // An empty folder seek id is passed on as NA, so the record never carries an empty
                // value under that key.
                const QString folderSeek = rs.stringForColumnIndex(6);
                // No slash is put between the two parts, unlike in
                // fetchMatchingFilesInChecksumTableForChecksums, so this relies on hvfolder.NAME
                // ending in one: /Users/ann/ and a.txt give /Users/ann/a.txt.
                out << QVariantMap{{QStringLiteral("FILE_PATH"), unquoted(rs.stringForColumnIndex(1)) + unquoted(rs.stringForColumnIndex(0))},
                                   {QStringLiteral("CHECKSUM_VALUE"), rs.stringForColumnIndex(2)},
                                   {QStringLiteral("CHECKSUM_FILELMD"), rs.stringForColumnIndex(3)},
                                   {QStringLiteral("FILE_SIZE"), rs.longLongIntForColumnIndex(4)},
                                   {QStringLiteral("CHECKSUM_FILESEEKID"), rs.stringForColumnIndex(5)},
                                   {QStringLiteral("CHECKSUM_FOLDERSEEKID"), folderSeek.isEmpty() ? QStringLiteral("NA") : folderSeek},
                                   {QStringLiteral("CHECKSUM_FULLPATHSEEKID"), rs.stringForColumnIndex(7)},
                                   {QStringLiteral("BACKUP_STATUS"), rs.intForColumnIndex(8)},
                                   {QStringLiteral("ROW_ID"), rs.longLongIntForColumnIndex(9)}};
            }
            rs.close();
        }
    });
    // Slices read one after another: back into row order.
    std::sort(out.begin(), out.end(), [](const QVariant &a, const QVariant &b) {
        // Each slice is ordered only within itself. If the first gives rows 4 and 90 and the
        // second row 7, sorting makes it 4, 7, 90. The callers depend on this when they take the
        // first match or cut off a page.
        return a.toMap().value(QStringLiteral("ROW_ID")).toLongLong() < b.toMap().value(QStringLiteral("ROW_ID")).toLongLong();
    });
    return out;
}

// Picks for each checksum one waiting file that has no link mark yet and is not among the excluded
// ids. The result is keyed by checksum, and one without such a file is missing from it. Nothing is
// marked here, so a repeated call can return the same file until its mark or status changes.
QVariantMap DataBaseController::fetchSecondMatchinFileFromMainDBWithChecksums(const QStringList &checksums,
                                                                              const QStringList &excludedSeekIds,
                                                                              const QString &profile, const QString &backupType,
                                                                              CoreOperationStartType opStartType)
{
    PendingFileFilter filter;
    filter.unmarkedOnly = true;
    filter.continuousProtectionOnly = opStartType == CoreOperationStartType::VornCDPStartType;
    // The failed copies can be many thousands: left out here rather than
    // bound into the statement.
    const QSet<QString> excluded(excludedSeekIds.cbegin(), excludedSeekIds.cend());
    QVariantMap out;
    for (const QVariant &v : pendingFilesWithChecksums(*this, getBackupsetStringWithBackupType(backupType, profile), checksums, filter)) {
        const QVariantMap r = v.toMap();
        const QString checksum = r.value(QStringLiteral("CHECKSUM_VALUE")).toString();
        // Records arrive in row order, so the first acceptable one wins. If rows 4 and 9 share a
        // checksum and row 4 is excluded, row 9 is taken.
        if (!out.contains(checksum) && !excluded.contains(r.value(QStringLiteral("CHECKSUM_FULLPATHSEEKID")).toString()))
            out.insert(checksum, r);
    }
    return out;
}

// Returns all waiting files of the set with these checksums, including those marked before, as the
// empty filter does not ask for unmarked rows. All of them are then marked 1, listed for a link.
// If marking fails, that is only logged and the records are still returned.
QVariantList DataBaseController::fetchAllFilesForChecksums(const QStringList &checksums, const QString &profile,
                                                           const QString &backupType)
{
    const QVariantList records =
        pendingFilesWithChecksums(*this, getBackupsetStringWithBackupType(backupType, profile), checksums, {});
    if (records.isEmpty())
        return records;
    QString error;
    const QStringList seekIds = seekIdsOfRecords(records);
    // A long list is marked in several statements, which the transaction holds together.
    const bool marked = directTransaction(dbq(), [&](Database &db) { return markLinkConsidered(db, seekIds, 1, &error); });
    if (!marked)
        traceInteractive(QStringLiteral("Update link considered failed while fetching with %1 ").arg(error));
    return records;
}

// The paged form: it takes only unmarked files after rowId and up to maxRowId, at most
// kChecksumPageSize of them, and marks those it returns. With rowId 100 and maxRowId 500 it looks
// at rows 101 to 500. A full page means that there may be more, which a further call can fetch.
QVariantList DataBaseController::fetchAllFilesForChecksums(const QStringList &checksums, quint64 rowId, quint64 maxRowId,
                                                           const QString &profile, const QString &backupType,
                                                           CoreOperationStartType opStartType)
{
    PendingFileFilter filter;
    filter.unmarkedOnly = true;
    filter.afterRowId = rowId;
    filter.maxRowId = maxRowId;
    filter.continuousProtectionOnly = opStartType == CoreOperationStartType::VornCDPStartType;
    QVariantList records = pendingFilesWithChecksums(*this, getBackupsetStringWithBackupType(backupType, profile), checksums, filter);
    // The cut comes after sorting, so the lowest rows are kept, and before marking, so the rows
    // cut off stay unmarked and a later call still finds them.
    if (records.size() > kChecksumPageSize)
        records.resize(kChecksumPageSize);
    // A failure to mark is only logged and the page is returned all the same. Its rows may then
    // still be at 0, so a caller that goes on from the same rowId could get them again.
    if (!records.isEmpty() && !updateLinkConsideredForSeekIds(seekIdsOfRecords(records), 1))
        traceInteractive(QStringLiteral("Update link considered failed while fetching records with offset  %1 ").arg(rowId));
    return records;
}

// Sets BACKUP_STATUS to -1 for files of the set whose checksum and seek id are both in the lists.
// They then no longer count as waiting, so pendingFilesWithChecksums leaves them out and
// resetLinkConsideredForNonBackedUpFiles does not touch them. If either list is empty nothing can
// match, and that is a success.
bool DataBaseController::updateMasterDBBackupStatusForFailedBackup(const QString &profile, const QString &backupType,
                                                                   const QStringList &checksums, const QStringList &seekIds)
{
    if (checksums.isEmpty() || seekIds.isEmpty())
        return true;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    // Two lists share one statement here, so each gets half a slice: 250 checksums, 250 seek ids
    // and the set make at most 501 bound values.
    constexpr qsizetype kPairSlice = kInSlice / 2;
    return queuedCall(dbq(), false, [&](Database &db) {
        bool ok = true;
        // A row's checksum and its seek id can sit in any of their slices, so each checksum slice
        // has to be tried with each id slice. With 600 checksums and 300 ids that is 3 times 2, or
        // 6 statements. The first failure ends both loops.
        for (qsizetype c = 0; c < checksums.size() && ok; c += kPairSlice) {
            const QStringList sums = checksums.mid(c, kPairSlice);
            for (qsizetype s = 0; s < seekIds.size() && ok; s += kPairSlice) {
                const QStringList ids = seekIds.mid(s, kPairSlice);
                QVariantList values{set};
                values += valuesOf(sums);
                values += valuesOf(ids);
                ok = db.executeUpdate(QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = -1 WHERE BKSET_NAME = ? AND HASH_VALUE IN "
                                                     "(%1) AND FULLPATHSEEK_ID IN (%2)")
                                          .arg(placeholderList(sums.size()), placeholderList(ids.size())),
                                      values);
                // In SQLite 5 is busy, 6 is locked and 14 is cannot open. These get a trace line,
                // while other failures show only in the returned value.
                const int code = db.lastErrorCode();
                if (code == 5 || code == 6 || code == 14)
                    traceDedup(QStringLiteral("resetBackupStatusForFailedBackedupFilesInHvfileForProfile 1 error %1 ")
                                   .arg(db.lastErrorMessage()));
            }
        }
        return ok;
    });
}

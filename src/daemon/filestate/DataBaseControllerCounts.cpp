// Counts, lists and report texts of the index. Each read runs on the
// caller's thread through the index's database queue; a read that could not
// run (database not open) or whose statement failed reports ok = false.
#include "filestate/DataBaseController.h"

#include "utility/HavrelExtension.h"

#include <sched.h>

namespace {
// The values bind in the order set, EXCLUDED. The status variants put BACKUP_STATUS between the
// two, and since all of these are plain integers, a swapped pair would give a wrong count without
// any error.
const QString kCountAndSize = QStringLiteral("SELECT COUNT(NAME), SUM(FILE_SIZE) FROM hvfile WHERE BKSET_NAME = ? AND EXCLUDED = ?");
const QString kStatusCountAndSize = QStringLiteral(
    "SELECT COUNT(NAME), SUM(FILE_SIZE) FROM hvfile WHERE BKSET_NAME = ? AND BACKUP_STATUS = ? AND EXCLUDED = ?");
const QString kCdpStatusCountAndSize = QStringLiteral("SELECT COUNT(NAME), SUM(FILE_SIZE) FROM hvfile WHERE BKSET_NAME = ? "
                                                      "AND BACKUP_STATUS = ? AND CDP_CONSIDERED = 1 AND EXCLUDED = ?");
// The brackets matter: AND binds tighter than OR, so without them the CONSIDERED test would also
// count files of other backup sets.
const QString kChecksumCount = QStringLiteral(
    "SELECT COUNT(NAME) FROM hvfile WHERE BKSET_NAME = ? AND EXCLUDED = ? AND (HASH_VALUE = ? OR CONSIDERED = ?)");

// Takes the folder first, while the queries below select the file name first; hence the calls with
// column 1 before column 0.
QString fullPath(const QString &folderName, const QString &fileName)
{
    return HavrelExtension::trimFirstLastCharacters(folderName) + HavrelExtension::trimFirstLastCharacters(fileName);
}
} // namespace

// Runs a statement whose first two columns are a count and a sum. An aggregate without GROUP BY
// gives one row even when nothing matches, so a set without files yields a map with a count of 0,
// and an empty map means the read failed.
QVariantMap DataBaseController::countAndSize(const QString &sql, const QVariantList &values, bool *ok)
{
    QVariantMap out;
    bool good = false;
    directRead(dbq(), [&](Database &db) {
        ResultSet rows = db.executeQuery(sql, values);
        if (rows.next()) {
            out.insert(QStringLiteral("fileCount"), rows.longLongIntForColumnIndex(0));
            out.insert(QStringLiteral("fileSize"), rows.longLongIntForColumnIndex(1));
            good = true;
        }
    });
    if (ok)
        *ok = good;
    return out;
}

// The single-number sibling of countAndSize. It returns 0 both for no matches and for a failed
// read, so a caller that must tell them apart has to pass ok.
int DataBaseController::plainCount(const QString &sql, const QVariantList &values, bool *ok)
{
    int count = 0;
    bool good = false;
    directRead(dbq(), [&](Database &db) {
        ResultSet rows = db.executeQuery(sql, values);
        if (rows.next()) {
            count = rows.intForColumnIndex(0);
            good = true;
        }
    });
    if (ok)
        *ok = good;
    return count;
}

// Expands in place and picks up the parameters by name, so it works only in methods whose
// parameters are called profile and backupType. It is undefined again at the end.
#define SET getBackupsetStringWithBackupType(backupType, profile)

QVariantMap DataBaseController::getFileCountAndFileSizeForProfile(const QString &profile, const QString &backupType, bool *ok)
{
    return countAndSize(kCountAndSize, {SET, 0}, ok);
}
QVariantMap DataBaseController::getFileCountAndFileSizeForProfileCDPDedup(const QString &profile,
                                                                          const QString &backupType, bool *ok)
{
    // The extra condition can simply be appended because the base statement ends inside its WHERE
    // clause; it brings no placeholder, so the values stay the same.
    return countAndSize(kCountAndSize + QStringLiteral(" AND CDP_CONSIDERED = 1"), {SET, 0}, ok);
}
QVariantMap DataBaseController::getSyncCountAndFileSizeForProfile(const QString &profile, const QString &backupType, bool *ok)
{
    // Status 0 first, then EXCLUDED 0.
    return countAndSize(kStatusCountAndSize, {SET, 0, 0}, ok);
}
QVariantMap DataBaseController::getNonSyncCountAndFileSizeForProfile(const QString &profile, const QString &backupType,
                                                                     bool *ok)
{
    // Status 1 is the waiting side, the value that markDeletedOnServerPending sets.
    return countAndSize(kStatusCountAndSize, {SET, 1, 0}, ok);
}
QVariantMap DataBaseController::getSyncCountAndFileSizeForProfileCDPDedup(const QString &profile,
                                                                          const QString &backupType, bool *ok)
{
    return countAndSize(kCdpStatusCountAndSize, {SET, 0, 0}, ok);
}
QVariantMap DataBaseController::getNonSyncCountAndFileSizeForProfileCDPDedup(const QString &profile,
                                                                             const QString &backupType, bool *ok)
{
    return countAndSize(kCdpStatusCountAndSize, {SET, 1, 0}, ok);
}
QVariantMap DataBaseController::getSyncCountAndFileSizeFromSyncModuleForProfile(const QString &profile,
                                                                                const QString &backupType, bool *ok)
{
    // Narrows getSyncCountAndFileSizeForProfile to rows with CONSIDERED 1, so its count can never
    // be the larger of the two.
    return countAndSize(kStatusCountAndSize + QStringLiteral(" AND CONSIDERED = 1"), {SET, 0, 0}, ok);
}
int DataBaseController::getChecksumTotalFileCountForProfile(const QString &profile, const QString &backupType, bool *ok)
{
    // Counts a file whose checksum is 'NA' or whose CONSIDERED is 1; a file that meets both counts
    // once.
    return plainCount(kChecksumCount, {SET, 0, QStringLiteral("NA"), 1}, ok);
}
int DataBaseController::getEmptyChecksumTotalFileCountForProfile(const QString &profile, const QString &backupType,
                                                                 bool *ok)
{
    // The same statement with other values, but not the exact opposite of the count above. A file
    // with checksum 'NA' and CONSIDERED 0 meets one half of each condition and is in both counts,
    // so the two may add up to more than getTotalFileCountForProfile.
    return plainCount(kChecksumCount, {SET, 0, QString(""), 0}, ok);
}
int DataBaseController::getEmptyChecksumTotalFileCountForDedupUserForProfile(const QString &profile,
                                                                             const QString &backupType, bool *ok)
{
    // Looks at the checksum only and leaves CONSIDERED out, unlike
    // getEmptyChecksumTotalFileCountForProfile.
    return plainCount(QStringLiteral("SELECT COUNT(NAME) FROM hvfile WHERE BKSET_NAME = ? AND EXCLUDED = ? AND HASH_VALUE = ?"),
                      {SET, 0, QString("")}, ok);
}
int DataBaseController::getTotalFileCountNotConsideredForProfile(const QString &profile, const QString &backupType,
                                                                 bool *ok)
{
    // EXCLUDED is written into the text here, so the bound 0 belongs to CONSIDERED.
    return plainCount(QStringLiteral("SELECT COUNT(NAME) FROM hvfile WHERE BKSET_NAME = ? AND CONSIDERED = ? AND EXCLUDED = 0"),
                      {SET, 0}, ok);
}
int DataBaseController::getTotalFileCountForProfile(const QString &profile, const QString &backupType, bool *ok)
{
    return plainCount(QStringLiteral("SELECT COUNT(NAME) FROM hvfile WHERE BKSET_NAME = ? AND EXCLUDED = ?"), {SET, 0}, ok);
}
int DataBaseController::getSyncCountForProfile(const QString &profile, const QString &backupType, bool *ok)
{
    return plainCount(QStringLiteral("SELECT COUNT(NAME) FROM hvfile WHERE BKSET_NAME = ? AND BACKUP_STATUS = ? AND EXCLUDED = ? "),
                      {SET, 0, 0}, ok);
}

// Runs the statement of getFileCountAndFileSizeForProfile, but through queuedCall, the way
// markDeletedOnServerPending makes its change. There is no ok parameter: an empty map is the sign
// that the read failed.
QVariantMap DataBaseController::getFileCountAfterUpdate(const QString &profile, const QString &backupType)
{
    QVariantMap out;
    const QString set = SET;
    queuedCall(dbq(), false, [&](Database &db) {
        ResultSet rows = db.executeQuery(kCountAndSize, {set, 0});
        if (!rows.next())
            return false;
        out.insert(QStringLiteral("fileCount"), rows.longLongIntForColumnIndex(0));
        out.insert(QStringLiteral("fileSize"), rows.longLongIntForColumnIndex(1));
        return true;
    });
    return out;
}

// Lists the files that getSyncCountForProfile counts, with one difference: the inner join leaves
// out a file whose folder row is missing, so the list can be shorter than the count.
QVariantList DataBaseController::getSyncFileDetailsForProfile(const QString &profile, const QString &backupType, bool *ok)
{
    QVariantList out;
    bool good = false;
    directRead(dbq(), [&](Database &db) {
        // EXCLUDED carries no table name, here and in the two lists of failed files. That works
        // only as long as hvfolder has no column of that name; otherwise SQLite rejects the
        // statement as ambiguous.
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT hvfile.NAME, hvfolder.NAME, hvfile.FILE_SIZE FROM hvfile INNER "
                                                        "JOIN hvfolder ON hvfile.DIRID = hvfolder.DIRID AND hvfile.BKSET_NAME = "
                                                        "? AND hvfile.BACKUP_STATUS = ? AND EXCLUDED = ?"),
                                         {SET, 0, 0});
        good = rows.isValid();
        while (rows.next())
            out << QVariantMap{{QStringLiteral("filePath"), fullPath(rows.stringForColumnIndex(1), rows.stringForColumnIndex(0))},
                               {QStringLiteral("fileSize"), rows.longLongIntForColumnIndex(2)}};
        // A statement can start well and break while its rows are read, so the error is asked for
        // again after the loop. The rows read until then stay in the list, with ok false.
        good = good && !db.hadError();
    });
    if (ok)
        *ok = good;
    return out;
}

// Gives one line of text per file with BACKUP_STATUS 1, meant for reading and not for use as a
// path. The set name is built with an empty backup type, since the method is not given one.
QStringList DataBaseController::fetchFilesfailedToBackupForProfile(const QString &profile, bool *ok)
{
    QStringList out;
    bool good = false;
    const QString set = getBackupsetStringWithBackupType(QString(), profile);
    directRead(dbq(), [&](Database &db) {
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT hvfile.NAME ,hvfolder.NAME ,hvfile.CONSIDERED,hvfile.HASH_VALUE "
                                                        "FROM hvfile INNER JOIN hvfolder ON hvfile.DIRID = hvfolder.DIRID AND "
                                                        "hvfile.BACKUP_STATUS = ? AND hvfile.BKSET_NAME = ? AND EXCLUDED = ? "),
                                         {1, set, 0});
        good = rows.isValid();
        int n = 0;
        while (rows.next()) {
            // All four values go into a single arg call, which replaces them in one pass; chained
            // calls would also replace a %1 that happens to be part of a file name.
            out << QStringLiteral("%1%2 Hash value %3 considered %4")
                       .arg(HavrelExtension::trimFirstLastCharacters(rows.stringForColumnIndex(1)),
                            HavrelExtension::trimFirstLastCharacters(rows.stringForColumnIndex(0)),
                            rows.stringForColumnIndex(3), rows.stringForColumnIndex(2));
            // Gives other threads a turn after rows 1000, 2000 and so on, since these lists can be
            // as long as the backup set.
            if (++n % 1000 == 0)
                sched_yield();
        }
    });
    if (ok)
        *ok = good;
    return out;
}

// Selects files by CONSIDERED or checksum whatever their BACKUP_STATUS, so a file may be in this
// list and not in that of fetchFilesfailedToBackupForProfile, or the other way round.
QStringList DataBaseController::fetchFilesfailedForConsideredFileForProfile(const QString &profile, bool *ok)
{
    QStringList out;
    bool good = false;
    const QString set = getBackupsetStringWithBackupType(QString(), profile);
    directRead(dbq(), [&](Database &db) {
        // The set is the third value here, not the first as in the counts. The brackets around the
        // OR keep both alternatives within the one set.
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT hvfile.NAME ,hvfolder.NAME FROM hvfile INNER JOIN hvfolder ON "
                                                        "hvfile.DIRID = hvfolder.DIRID AND (hvfile.CONSIDERED = ? OR "
                                                        "hvfile.HASH_VALUE = ?)AND hvfile.BKSET_NAME = ? AND EXCLUDED = ? "),
                                         {0, QString(""), set, 0});
        good = rows.isValid();
        int n = 0;
        while (rows.next()) {
            out << fullPath(rows.stringForColumnIndex(1), rows.stringForColumnIndex(0));
            if (++n % 1000 == 0)
                sched_yield();
        }
    });
    if (ok)
        *ok = good;
    return out;
}

// Reads the index in pages of up to 4000 files. Despite its name, offset is the rowid after which
// to start: pass 0 first, then the ROW_ID of the page before. With rowids 1 to 9000 and no gaps
// the pages end at 4000, 8000 and 9000, and the next one is empty. The backup type argument is
// ignored; the set name is built without one.
QVariantMap DataBaseController::fetchEnumeratedFilesFromDBwithOffSet(quint64 offset, const QString &profile,
                                                                     const QString &, bool *ok)
{
    QVariantMap page;
    bool good = false;
    const QString set = getBackupsetStringWithBackupType(QString(), profile);
    directRead(dbq(), [&](Database &db) {
        // Going by rowid instead of an SQL OFFSET keeps the place when rows are deleted between
        // two calls: a counted offset would then skip files. This needs both the ORDER BY and the
        // strict comparison, or files would be missed or repeated.
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT hvfile.NAME, hvfolder.NAME, hvfile.FILE_SIZE, hvfile.rowid FROM "
                                                        "hvfile INNER JOIN hvfolder ON hvfile.DIRID = hvfolder.DIRID WHERE "
                                                        "hvfile.BKSET_NAME = ? AND hvfile.EXCLUDED = 0 AND hvfile.rowid > ? "
                                                        "ORDER BY hvfile.rowid LIMIT ?"),
                                         {set, offset, 4000});
        good = rows.isValid();
        QVariantList files;
        // Starts from the caller's offset, so the position handed back can never lie before the
        // one given.
        quint64 total = 0, last = offset;
        int n = 0;
        while (rows.next()) {
            const qint64 size = rows.longLongIntForColumnIndex(2);
            files << QVariantMap{{QStringLiteral("FILE_PATH"), fullPath(rows.stringForColumnIndex(1), rows.stringForColumnIndex(0))},
                                 {QStringLiteral("FILE_SIZE"), size}};
            total += quint64(size);
            last = std::max(last, rows.unsignedLongLongIntForColumnIndex(3));
            if (++n % 1000 == 0)
                sched_yield();
        }
        // The files read before the error are still put into the page, so ok has to be checked
        // even when files came back.
        if (db.hadError()) {
            good = false;
            traceDedup(QStringLiteral("fetchEnumeratedFiles  error %1 ").arg(db.lastErrorMessage()));
        }
        // A page without these two keys means the end of the index if ok is true, and a failed
        // read if it is false.
        if (!files.isEmpty()) {
            page.insert(QStringLiteral("AllFiles"), files);
            page.insert(QStringLiteral("ROW_ID"), last);
        }
        // The key is missing when the sizes add up to 0, so a page holding only zero-length files
        // has AllFiles but no total.
        if (total != 0)
            page.insert(QStringLiteral("TOTAL_FILE_SIZE"), total);
    });
    if (ok)
        *ok = good;
    return page;
}

// Report text for the files counted by getEmptyChecksumTotalFileCountForDedupUserForProfile: both
// use the same condition, so change them together.
QString DataBaseController::getDetailsOfFilesForDedupUser(const QString &profile, const QString &backupType)
{
    QString text;
    directRead(dbq(), [&](Database &db) {
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT NAME ,HASH_VALUE, CONSIDERED, BACKUP_STATUS  FROM hvfile WHERE "
                                                        "BKSET_NAME = ? AND EXCLUDED = ? AND HASH_VALUE = ?"),
                                         {SET, 0, QString("")});
        while (rows.next())
            text += QStringLiteral("Name: %1 Hash_Value: %2 Consider: %3 Backup_Stasus: %4\n")
                        .arg(rows.stringForColumnIndex(0), rows.stringForColumnIndex(1))
                        .arg(rows.intForColumnIndex(2))
                        .arg(rows.intForColumnIndex(3));
    });
    // The heading is returned even when no file matches or the database could not be read; a
    // non-empty text is therefore no sign of a problem.
    return QStringLiteral("Unexpected Error For Files ::\n%1\n").arg(text);
}

// The counterpart for getEmptyChecksumTotalFileCountForProfile, whose condition it repeats: it
// also lists files with CONSIDERED 0, which getDetailsOfFilesForDedupUser leaves out unless their
// checksum matches.
QString DataBaseController::getDetailsOfFiles(const QString &profile, const QString &backupType)
{
    QString text;
    directRead(dbq(), [&](Database &db) {
        ResultSet rows = db.executeQuery(QStringLiteral("SELECT NAME ,HASH_VALUE, CONSIDERED, BACKUP_STATUS  FROM hvfile WHERE "
                                                        "BKSET_NAME = ? AND EXCLUDED = ? AND (HASH_VALUE = ? OR CONSIDERED = ?)"),
                                         {SET, 0, QString(""), 0});
        while (rows.next())
            text += QStringLiteral("Name: %1Hash_Value: %2Consider: %3Backup_Stasus: %4\n")
                        .arg(rows.stringForColumnIndex(0), rows.stringForColumnIndex(1))
                        .arg(rows.intForColumnIndex(2))
                        .arg(rows.intForColumnIndex(3));
    });
    return QStringLiteral("Unexpected Error For Files :: %1\n").arg(text);
}

// The DELETE has no WHERE clause, so it empties hvchecksum for all backup sets. The profile and
// backup type travel along only as call arguments, which the lambda does not read.
bool DataBaseController::deleteRecordsFromChecksumForProfile(const QString &profile, const QString &backupType)
{
    return polledCall(
        dbq(), callArguments(profile, backupType),
        [this](const DBCallArguments &, Database &db) {
            const bool ok = db.executeUpdate(QStringLiteral("DELETE FROM hvchecksum"));
            if (!ok)
                traceDedup(QStringLiteral("deleteRecordsFromChecksumForProfile 1 error %1 ").arg(db.lastErrorMessage()));
            return ok;
        },
        nullptr, false);
}

#undef SET

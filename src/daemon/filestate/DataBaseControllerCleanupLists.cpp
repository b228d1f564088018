// The cleanup table read for the server-side clean-ups: the archive
// cleanup's three list files and the periodic cleanup's candidates. A folder
// item selects its own files and those of every folder below it (by folder
// boundary); a file item exactly one name.
#include "filestate/CleanupSelection.h"
#include "registries/FileRegistry.h"
#include "filestate/DataBaseController.h"

#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

namespace {

// Bounds how many paths are held in memory before they are written out.
constexpr qsizetype kListBatch = 5000;

// A row's full path: the folder NAME and the file NAME without their quotes.
QString fullPath(const QString &folderName, const QString &fileName)
{
    // Drops the first and last character of each name and joins the rest: '/docs/' and 'a.txt'
    // give /docs/a.txt. Nothing is put in between, so the folder name has to bring its own closing
    // slash.
    return folderName.mid(1, folderName.size() - 2) + fileName.mid(1, fileName.size() - 2);
}

// Opens with the quote that stored names start with and leaves the closing one to the wildcard.
// For /a/b/ the pattern finds '/a/b/' and '/a/b/c/' but not '/a/bc/', because the item's trailing
// slash is part of it. The escaping goes with the ESCAPE clause of the queries, so that a % or _
// in a folder name matches only itself.
QString folderPattern(const QString &item)
{
    return u'\'' + Database::escapeLikePattern(item) + u'%';
}

} // namespace

// Returns an empty path when the profile has no home folder, which callers must check before using
// it.
QString DataBaseController::cleanupListPath(const QString &key) const
{
    const QString home = Paths::homeFolder(mProfileName);
    if (home.isEmpty())
        return {};
    return Paths::standardize(FileRegistry::fillPlaceholders(HVLocalizedString(key), {home, mUserName}));
}

// Walks the selection once and writes three lists: every file found in the table, those missing on
// this computer, and the thumbnail names of the missing ones. A missing file therefore stands in
// the first two lists. Items that overlap list their common files more than once.
bool DataBaseController::fetchAndWriteFilesForCleanupForProfile(const QString &profile, const QString &backupType,
                                                                const QStringList &selection)
{
    const QString consideredList = cleanupListPath(QStringLiteral("ArchiveCleanupFileList"));
    const QString deletedList = cleanupListPath(QStringLiteral("ArchiveCleanupNewDBDeletedFileList"));
    const QString thumbnailList = cleanupListPath(QStringLiteral("ArchiveCleanupNewDbThumbnailList"));
    // Without a home folder all three paths are empty, so testing one is enough.
    if (consideredList.isEmpty())
        return false;
    const QString home = Paths::homeFolder(mProfileName);
    // The lists are appended to batch by batch below, so lines of an earlier run have to go first.
    for (const QString &list : {deletedList, consideredList, thumbnailList})
        SafeFs::removeFile(home, list);

    const bool production = mAccountType == UserAccountType::Storage;
    // Kept apart from mpc because thumbnails of the other account types need the computer name
    // too, while their queries must not filter by it.
    const QString thisComputer = UserDS::userDsObject()->currentMPCNameForUser(mUserName);
    const QString mpc = production ? thisComputer : QString();
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    // Adds one more placeholder at the end of both statements; the matching value is appended
    // last, and only for production accounts.
    const QString computer = production ? QStringLiteral(" AND hvfolder.MPC_NAME = ?") : QString();
    const QString folderSql = QStringLiteral("SELECT hvfile_cleanup.NAME ,hvfolder.NAME FROM hvfile_cleanup INNER JOIN "
                                             "hvfolder ON hvfile_cleanup.DIRID = hvfolder.DIRID AND "
                                             "hvfile_cleanup.BKSET_NAME = ? AND hvfolder.NAME LIKE ? ESCAPE '\\'%1")
                                  .arg(computer);
    const QString fileSql = QStringLiteral("SELECT hvfile_cleanup.NAME ,hvfolder.NAME FROM hvfile_cleanup INNER JOIN "
                                           "hvfolder ON hvfile_cleanup.DIRID = hvfolder.DIRID AND "
                                           "hvfile_cleanup.BKSET_NAME = ? AND hvfolder.NAME = ? AND "
                                           "hvfile_cleanup.NAME = ?%1")
                                .arg(computer);

    return queuedCall(cleanupDbQ(), true, [&](Database &db) {
        QStringList considered, deleted, thumbnails, skipped;
        bool result = true;
        // Runs after each listed row and writes a list once it holds 5000 paths: 12000 files go
        // out as 5000, 5000 and, with last set, 2000. Thumbnails have no limit of their own and
        // are written along with the deleted paths they belong to.
        auto flush = [&](bool last) {
            if (!considered.isEmpty() && (last || considered.size() >= kListBatch)) {
                result = CleanupSelection::appendListLines(mProfileName, consideredList, considered, &skipped);
                considered.clear();
            }
            if (!deleted.isEmpty() && (last || deleted.size() >= kListBatch)) {
                CleanupSelection::appendListLines(mProfileName, deletedList, deleted, &skipped);
                CleanupSelection::appendListLines(mProfileName, thumbnailList, thumbnails, &skipped);
                deleted.clear();
                thumbnails.clear();
            }
        };
        const CleanupSelection::NetworkShares shares;
        for (const QString &item : selection) {
            if (item.isEmpty() || !CleanupSelection::isOnWalkableVolume(item))
                continue;
            // The values follow the placeholders: the set, then the pattern or the folder and file
            // name, then the computer. A trailing slash on the item is what marks a folder, here
            // and again when the statement is chosen.
            QVariantList values{set};
            if (item.endsWith(u'/'))
                values << folderPattern(item);
            else
                values << folderNameOfParent(parentPathOf(item)) << quotedName(item);
            if (production)
                values << mpc;
            ResultSet rows = db.executeQuery(item.endsWith(u'/') ? folderSql : fileSql, values);
            while (rows.next()) {
                const QString path = fullPath(rows.stringForColumnIndex(1), rows.stringForColumnIndex(0));
                // A share mounted inside a walked folder: not looked at.
                if (shares.holds(path))
                    continue;
                considered << path;
                if (CleanupSelection::isMissingHere(path)) {
                    deleted << path;
                    // The server keeps a production account's thumbnails
                    // beside the file, any other account's under this
                    // computer's folder; without its name they cannot be
                    // named.
                    if (production)
                        thumbnails << CleanupSelection::thumbnailNames(path);
                    else if (!thisComputer.isEmpty())
                        thumbnails << CleanupSelection::thumbnailNames(thisComputer + path);
                }
                flush(false);
            }
            // Checked once per item, after its rows are read; a failure is logged and the
            // remaining items are still walked.
            if (db.hadError())
                traceDedup((production ? QStringLiteral("fetchAndWriteFilesForProductionCleanupForProfile  error %1 for path %2")
                                       : QStringLiteral("fetchAndWriteFilesForCleanupForProfile  error %1 for path %2"))
                               .arg(db.lastErrorMessage(), cleanupDBPath()));
        }
        // Writes what is left below the batch size; without it a selection of fewer than 5000
        // files would produce no list at all.
        flush(true);
        for (const QString &line : skipped)
            traceDedup(QStringLiteral("Cleanup list: a path with a line break left out: %1").arg(line.toHtmlEscaped()));
        // The production layout's walk ends without a line of its own.
        if (!production)
            traceDedup(QStringLiteral("fetchAndWriteFilesForCleanup Completed"));
        return result;
    });
}

// Returns one map per row whose BKSET_LMD differs from timeStamp: with T2 given, a row stamped T1
// is a candidate and one stamped T2 is not. Rows are sorted by folder within an item, while the
// items keep the order of the selection. If one item's query fails, the rows already found are
// still returned with ok false, so check ok before acting on the list.
QVariantList DataBaseController::fetchFilesForPeriodicCleanupFromDBWithBackupset(const QStringList &selection,
                                                                                 const QString &profile,
                                                                                 const QString &backupType,
                                                                                 const QString &timeStamp, bool *ok)
{
    const bool production = mAccountType == UserAccountType::Storage;
    const QString thisComputer = UserDS::userDsObject()->currentMPCNameForUser(mUserName);
    const QString mpc = production ? thisComputer : QString();
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    const QString computer = production ? QStringLiteral(" AND MPC_NAME = ?") : QString();
    // The comparison also leaves out rows whose BKSET_LMD is NULL, since in SQL NULL <> x is not
    // true.
    const QString head = QStringLiteral("SELECT hvfolder.NAME, hvfile_cleanup.NAME, hvfile_cleanup.SYNC_DATE, "
                                        "hvfile_cleanup.BKSET_LMD  FROM hvfile_cleanup INNER JOIN hvfolder ON "
                                        "hvfile_cleanup.DIRID = hvfolder.DIRID WHERE hvfile_cleanup.BKSET_LMD <> ?  AND "
                                        "hvfile_cleanup.BKSET_NAME = ? ");
    const QString folderSql = head + QStringLiteral("AND hvfile_cleanup.DIRID IN (SELECT DIRID FROM hvfolder WHERE NAME "
                                                    "LIKE ? ESCAPE '\\'%1) order by 1")
                                         .arg(computer);
    const QString fileSql = head + QStringLiteral("AND hvfile_cleanup.NAME = ? AND hvfile_cleanup.DIRID IN (SELECT DIRID "
                                                  "FROM hvfolder WHERE NAME = ?%1) order by 1")
                                       .arg(computer);
    QVariantList out;
    bool read = true;
    const bool opened = directRead(cleanupDbQ(), [&](Database &db) {
        const CleanupSelection::NetworkShares shares;
        for (const QString &item : selection) {
            if (item.isEmpty() || !CleanupSelection::isOnWalkableVolume(item))
                continue;
            QVariantList values{timeStamp, set};
            // The single-file statement here asks for the file name before the folder name, the
            // reverse of fetchAndWriteFilesForCleanupForProfile; the values must keep that order.
            if (item.endsWith(u'/'))
                values << folderPattern(item);
            else
                values << quotedName(item) << folderNameOfParent(parentPathOf(item));
            if (production)
                values << mpc;
            ResultSet rows = db.executeQuery(item.endsWith(u'/') ? folderSql : fileSql, values);
            while (rows.next()) {
                // This query selects the folder first, so the column numbers are swapped compared
                // with the list writer.
                const QString path = fullPath(rows.stringForColumnIndex(0), rows.stringForColumnIndex(1));
                if (shares.holds(path))
                    continue;
                QVariantMap candidate{{QStringLiteral("FILEPATH"), path}};
                // A NULL SYNC_DATE leaves both keys out, BKSET_LMD included, so a reader of the
                // map has to expect FILEPATH alone.
                if (!rows.columnIndexIsNull(2)) {
                    candidate.insert(QStringLiteral("SYNC_DATE"), rows.stringForColumnIndex(2));
                    candidate.insert(QStringLiteral("BKSET_LMD"), rows.stringForColumnIndex(3));
                }
                out << candidate;
            }
            if (db.hadError())
                read = false;
        }
    });
    // True only if the database could be opened and no item's query failed; an empty list with ok
    // true means there are no candidates.
    if (ok)
        *ok = opened && read;
    return out;
}

// The index against the account database of a deduplicating account: the
// files of the set whose content and full-path seek id the account already
// holds are marked in sync, page by page, without an upload or a link.
#include "filestate/DataBaseController.h"

#include "filestate/SVServerDatabaseController.h"

#include <QFileInfo>
#include <QThread>

namespace {

// One number for two uses: the LIMIT of a page and the row count after which the reading loop
// yields. A full page of 1000 ids becomes two updates of kInSlice ids each, and each of those
// binds 501 values, the set name included.
constexpr int kSyncPageSize = 1000;
constexpr qsizetype kInSlice = 500;

} // namespace

// The returned map has three forms that the caller tells apart. It is empty when the account
// database is unusable or could not be attached, it holds ROW_ID alone when no further row
// matches, and it holds ROW_ID with the ids for a page of matches.
QVariantMap DataBaseController::fetchConsideredFilesFromDBwithOffSetForDedup(quint64 rowId, const QString &profile,
                                                                             const QString &backupType)
{
    QVariantMap page;
    const QString account = SVServerDatabaseController::accountDatabasePath(mUserName, profile);
    // The file lies in the user's folder: a link there is never followed.
    const QFileInfo info(account);
    if (account.isEmpty() || !info.exists() || info.isSymLink() || !info.isFile())
        return page;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    directRead(dbq(), [&](Database &db) {
        if (!db.executeUpdate(QStringLiteral("ATTACH DATABASE ? AS second_db KEY ''"), {account})) {
            traceDedup(QStringLiteral("Account database not attached: %1").arg(db.lastErrorMessage()));
            return;
        }
        QVariantList ids;
        // Starts at the caller's position, so a page without matches hands back the same ROW_ID
        // instead of 0.
        quint64 last = rowId;
        // Paging goes by rowid and not by OFFSET because updateMasterDB sets CONSIDERED to 1 on
        // the rows of each page. They then drop out of this result, and an offset of 1000 would
        // jump over 1000 rows not yet seen.
        ResultSet rs = db.executeQuery(
            QStringLiteral("select L.rowid from hvfile L INNER join second_db.hvfile S ON L.HASH_VALUE = S.HASH_VALUE AND "
                           "L.FULLPATHSEEK_ID = S.FULLPATHSEEK_ID Where L.CONSIDERED = 0 AND L.BKSET_NAME = ? AND "
                           "L.HASH_VALUE != ? AND L.rowid > ?  ORDER BY L.rowid LIMIT ?"),
            {set, QStringLiteral(""), qint64(rowId), kSyncPageSize});
        while (rs.next()) {
            last = quint64(rs.longLongIntForColumnIndex(0));
            ids << qint64(last);
            if (ids.size() % kSyncPageSize == 0)
                QThread::yieldCurrentThread();
        }
        // SQLite refuses to detach a database that an open statement still reads, so the result
        // set must be closed first.
        rs.close();
        // Without this the next page's ATTACH on the same connection would fail, as the name
        // second_db would still be taken.
        db.executeUpdate(QStringLiteral("DETACH DATABASE 'second_db'"));
        if (!ids.isEmpty())
            page.insert(QStringLiteral("Dedup_Sync_Row_Ids"), ids);
        page.insert(QStringLiteral("ROW_ID"), qint64(std::max(last, rowId)));
    });
    return page;
}

bool DataBaseController::updateMasterDB(const QString &profile, const QString &backupType, const QVariantList &rowIds)
{
    if (rowIds.isEmpty())
        return true;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    // One transaction; the IN lists stay below what every SQLite build binds.
    return queuedCall(dbq(), false, [&](Database &db) {
        bool ok = true;
        // The loop ends at the first slice that fails, and the false result tells the caller that
        // the page was not marked as a whole.
        for (qsizetype from = 0; from < rowIds.size() && ok; from += kInSlice) {
            const QVariantList slice = rowIds.mid(from, kInSlice);
            QVariantList values{set};
            values += slice;
            ok = db.executeUpdate(QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = 0, CONSIDERED = 1 WHERE BKSET_NAME = ? AND "
                                                 "rowid IN (%1)")
                                      .arg(placeholderList(slice.size())),
                                  values);
            const int code = db.lastErrorCode();
            if (code == 5 || code == 6 || code == 14)
                traceDedup(QStringLiteral("resetConsideredAndBackupStatusInHvfileForProfile 1 error %1 ").arg(db.lastErrorMessage()));
        }
        return ok;
    });
}

// Alternates reading and marking until a page brings no ids. With 1500 matching rows the first
// round marks 1000, the second 500, and the third finds none and returns 1500.
quint64 DataBaseController::markFilesTheAccountHoldsInSync(const QString &profile, const QString &backupType)
{
    quint64 marked = 0;
    quint64 rowId = 0;
    for (;;) {
        const QVariantMap page = fetchConsideredFilesFromDBwithOffSetForDedup(rowId, profile, backupType);
        if (!page.contains(QStringLiteral("ROW_ID")))
            return marked;
        const QVariantList ids = page.value(QStringLiteral("Dedup_Sync_Row_Ids")).toList();
        // A failed update ends the run as well, and its page is not added to the count.
        if (ids.isEmpty() || !updateMasterDB(profile, backupType, ids))
            return marked;
        marked += quint64(ids.size());
        rowId = page.value(QStringLiteral("ROW_ID")).toULongLong();
    }
}

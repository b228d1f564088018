// Files whose upload failed: the checksum table's hand-out mark of their
// contents goes back, so that the next run checks those contents again
// instead of taking them as dealt with.
#include "filestate/DataBaseController.h"

void DataBaseController::setConsideredInHvchecksumAsValue(int value, const QStringList &paths, const QString &profile,
                                                          const QString &backupType)
{
    if (paths.isEmpty())
        return;
    const QStringList copy = paths;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    detachedCall(dbq(), false, [this, value, copy, set](Database &db) {
        bool ok = true;
        for (const QString &path : copy) {
            if (mShouldStopDBOperation)
                return false;
            if (path.isEmpty() || !path.startsWith(u'/'))
                continue;
            // The content the index holds for the path, within the set.
            const bool marked = db.executeUpdate(
                QStringLiteral("UPDATE hvchecksum_set SET CONSIDERED = ? WHERE BKSET_NAME = ? AND HASH_VALUE IN "
                               "(SELECT hvfile.HASH_VALUE FROM hvfile JOIN hvfolder ON hvfile.DIRID = hvfolder.DIRID "
                               "WHERE hvfile.NAME = ? AND hvfile.BKSET_NAME = ? AND hvfolder.NAME = ?)"),
                {value, set, quotedName(path), set, folderNameOfParent(parentPathOf(path))});
            // Busy, locked or unopenable: worth a line; other failures show
            // in the result only.
            const int code = db.lastErrorCode() & 0xff;
            if (!marked && (code == 5 || code == 6 || code == 14))
                traceDedup(QStringLiteral("updateConsideredIn hvchecksum  error %1 ").arg(db.lastErrorMessage()));
            ok = marked && ok;
        }
        return ok;
    });
}

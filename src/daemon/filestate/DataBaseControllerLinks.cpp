// The checksum table's part in the link flow of a deduplicating account:
// which contents of a backup are on the server already (and where: the
// first stored copy stays the link target), and the index's link marks
// (-1 listed for upload, 1 listed for a link, 0 still a candidate).
#include "filestate/DataBaseController.h"

#include "filestate/SVServerDatabaseController.h"
#include "utility/HVBackupProgressLogger.h"

namespace {

constexpr qsizetype kInSlice = 500;

QString unquoted(const QString &text)
{
    return text.size() >= 2 && text.startsWith(u'\'') && text.endsWith(u'\'') ? text.mid(1, text.size() - 2) : text;
}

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

} // namespace

QVariantMap DataBaseController::fetchMatchingFilesInChecksumTableForChecksums(const QStringList &checksums, bool backedUpOnly)
{
    QVariantMap backedUp;
    QStringList pending;
    directRead(dbq(), [&](Database &db) {
        for (qsizetype from = 0; from < checksums.size(); from += kInSlice) {
            const QStringList slice = checksums.mid(from, kInSlice);
            const QVariantList values = valuesOf(slice);
            ResultSet rs = db.executeQuery(QStringLiteral("SELECT DIR_NAME, FILE_NAME, HASH_VALUE, VERSION, BACKUP_STATUS FROM "
                                                          "hvchecksum WHERE HASH_VALUE IN (%1)%2")
                                               .arg(placeholderList(slice.size()),
                                                    backedUpOnly ? QStringLiteral(" AND BACKUP_STATUS = 0 AND FILE_NAME != ''")
                                                                 : QString()),
                                           values);
            while (rs.next()) {
                const QString checksum = rs.stringForColumnIndex(2);
                const int status = rs.intForColumnIndex(4);
                if (status == 1) {
                    pending << checksum;
                    continue;
                }
                // A row the checksum pass made for a file in sync names no
                // stored copy: nothing can link to it.
                if (rs.stringForColumnIndex(1).isEmpty())
                    continue;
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

bool DataBaseController::updateLinkConsideredForSeekIds(const QStringList &seekIds, int value)
{
    if (seekIds.isEmpty())
        return true;
    return directTransaction(dbq(), [&](Database &db) {
        bool ok = true;
        for (qsizetype from = 0; from < seekIds.size() && ok; from += kInSlice) {
            const QStringList slice = seekIds.mid(from, kInSlice);
            QVariantList values{value};
            values += valuesOf(slice);
            ok = db.executeUpdate(QStringLiteral("UPDATE hvfile SET LINK_CONSIDERED = ? WHERE FULLPATHSEEK_ID IN (%1)")
                                      .arg(placeholderList(slice.size())),
                                  values);
            if (db.lastErrorCode() != 0)
                traceInteractive(QStringLiteral("Update Link considered falg failed with %1 ").arg(db.lastErrorMessage()));
        }
        return ok;
    });
}

bool DataBaseController::updateBackupDetailsIntoChekcksumTable(const QVariantList &records)
{
    if (records.isEmpty())
        return false;
    return directTransaction(dbq(), [&](Database &db) {
        bool ok = false;
        for (const QVariant &v : records) {
            const QVariantMap r = v.toMap();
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

bool DataBaseController::resetLinkConsideredForNonBackedUpFiles()
{
    return directTransaction(dbq(), [&](Database &db) {
        const bool ok = db.executeUpdate(QStringLiteral("UPDATE hvfile SET LINK_CONSIDERED = ? WHERE BACKUP_STATUS = ?"), {0, 1});
        if (!ok)
            traceInteractive(QStringLiteral("Update Link considered falg failed with %1 ").arg(db.lastErrorMessage()));
        return ok;
    });
}

bool DataBaseController::deleteAllHashValuesFromHvChecksumTable()
{
    return directTransaction(dbq(), [&](Database &db) {
        const bool ok = db.executeUpdate(QStringLiteral("DELETE FROM hvchecksum"));
        if (!ok)
            traceInteractive(QStringLiteral("Delete from checksum table error %1 ").arg(db.lastErrorMessage()));
        return ok;
    });
}

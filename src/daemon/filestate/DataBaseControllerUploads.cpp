// Upload batches read from the index for the database-fetch backups.
#include "filestate/DataBaseController.h"

#include "utility/HavrelExtension.h"
#include "logging/HVBackupProgressLogger.h"

namespace {

struct Row {
    QVariantMap record;
    quint64 rowId = 0;
    qint64 size = 0;
};

QVariantMap uploadRecord(const ResultSet &rows, bool folderSeekNA)
{
    const QString folderSeek = rows.columnIndexIsNull(7) && folderSeekNA ? QStringLiteral("NA") : rows.stringForColumnIndex(7);
    return QVariantMap{{QStringLiteral("FILE_PATH"), HavrelExtension::trimFirstLastCharacters(rows.stringForColumnIndex(1))
                                                         + HavrelExtension::trimFirstLastCharacters(rows.stringForColumnIndex(0))},
                       {QStringLiteral("CHECKSUM_FILELMD"), rows.stringForColumnIndex(2)},
                       {QStringLiteral("FILE_SIZE"), rows.longLongIntForColumnIndex(3)},
                       {QStringLiteral("CHECKSUM_VALUE"), rows.stringForColumnIndex(4)},
                       {QStringLiteral("BACKUP_STATUS"), rows.intForColumnIndex(5)},
                       {QStringLiteral("CHECKSUM_FILESEEKID"), rows.stringForColumnIndex(6)},
                       {QStringLiteral("CHECKSUM_FOLDERSEEKID"), folderSeek},
                       {QStringLiteral("CHECKSUM_FULLPATHSEEKID"), rows.stringForColumnIndex(8)}};
}

bool isCdpRun(CoreOperationType opType, CoreOperationStartType opStartType)
{
    return opType == CoreOperationType::OnlineBackup && opStartType == CoreOperationStartType::VornCDPStartType;
}

// The rows of one window; nothing when the read failed.
std::optional<QList<Row>> selectRows(DataBaseController &c, const QString &set, quint64 start, std::optional<quint64> max,
                                     const QString &conditions, bool folderSeekNA)
{
    QList<Row> out;
    bool ok = false;
    QString sql = QStringLiteral("SELECT hvfile.NAME, hvfolder.NAME, hvfile.FILE_LMD, hvfile.FILE_SIZE, hvfile.HASH_VALUE, "
                                 "hvfile.BACKUP_STATUS, hvfile.SEEK_ID, hvfolder.SEEK_ID, hvfile.FULLPATHSEEK_ID, hvfile.rowid FROM "
                                 "hvfile INNER JOIN hvfolder ON hvfile.DIRID = hvfolder.DIRID WHERE hvfile.BKSET_NAME = ? AND "
                                 "hvfile.EXCLUDED = 0 AND hvfile.HASH_VALUE != ? AND hvfile.rowid > ? ");
    QVariantList values{set, QString(""), start};
    if (max) {
        sql += QStringLiteral("AND hvfile.rowid <= ? ");
        values << *max;
    }
    sql += conditions + QStringLiteral(" ORDER BY hvfile.rowid LIMIT ?");
    values << 4000;
    c.directRead(c.dbq(), [&](Database &db) {
        ResultSet rows = db.executeQuery(sql, values);
        if (!rows.isValid())
            return;
        while (rows.next())
            out.append(Row{uploadRecord(rows, folderSeekNA), rows.unsignedLongLongIntForColumnIndex(9), rows.longLongIntForColumnIndex(3)});
        ok = !db.hadError();
    });
    if (!ok)
        return std::nullopt;
    return out;
}

void addTotals(QVariantMap &result, const QList<Row> &rows, quint64 start, bool withCount)
{
    quint64 last = start, total = 0;
    for (const Row &r : rows) {
        last = std::max(last, r.rowId);
        total += quint64(r.size);
    }
    if (withCount)
        result.insert(QStringLiteral("TOTAL_FILE_COUNT"), quint64(rows.size()));
    result.insert(QStringLiteral("ROW_ID"), last);
    if (total != 0)
        result.insert(QStringLiteral("TOTAL_FILE_SIZE"), total);
}

QVariantMap groupedByChecksum(const QList<Row> &rows)
{
    QVariantMap groups;
    for (const Row &r : rows) {
        const QString checksum = r.record.value(QStringLiteral("CHECKSUM_VALUE")).toString();
        QVariantList list = groups.value(checksum).toList();
        list << r.record;
        groups.insert(checksum, list);
    }
    return groups;
}

} // namespace

bool DataBaseController::containsLinkUnSupportedChars(const QString &path)
{
    return path.contains(u':') || path.contains(u'$');
}

std::optional<QVariantMap> DataBaseController::fetchRecordsFromMasterDB(quint64 startRowId, const QString &profile,
                                                                        const QString &backupType, CoreOperationType opType,
                                                                        CoreOperationStartType opStartType,
                                                                        bool isNonSync, std::optional<quint64> maxRowId)
{
    const QString conditions = isCdpRun(opType, opStartType) ? QStringLiteral("AND hvfile.CDP_CONSIDERED = 1")
                               : isNonSync                   ? QStringLiteral("AND hvfile.BACKUP_STATUS = 1")
                                                             : QString();
    const auto rows = selectRows(*this, getBackupsetStringWithBackupType(backupType, profile), startRowId, maxRowId,
                                 conditions, true);
    if (!rows)
        return std::nullopt;
    QVariantMap unique, duplicates;
    QVariantList notLinkable, inSync;
    for (const Row &r : *rows) {
        const QString checksum = r.record.value(QStringLiteral("CHECKSUM_VALUE")).toString();
        if (r.record.value(QStringLiteral("BACKUP_STATUS")).toInt() == 0)
            inSync << r.record;
        else if (checksum == QLatin1String("NA") || containsLinkUnSupportedChars(r.record.value(QStringLiteral("FILE_PATH")).toString()))
            notLinkable << r.record;
        else if (unique.contains(checksum)) {
            QVariantList list = duplicates.value(checksum).toList();
            list << r.record;
            duplicates.insert(checksum, list);
        } else
            unique.insert(checksum, r.record);
    }
    QVariantMap result;
    addTotals(result, *rows, startRowId, true);
    if (!unique.isEmpty())
        result.insert(QStringLiteral("uniqueRecords"), unique);
    if (!duplicates.isEmpty())
        result.insert(QStringLiteral("duplicaterecords"), duplicates);
    if (!notLinkable.isEmpty())
        result.insert(QStringLiteral("recordsWithNAChecksum"), notLinkable);
    if (!inSync.isEmpty())
        result.insert(QStringLiteral("SYNC_TOTAL_FILE_COUNT"), inSync);
    return result;
}

std::optional<QVariantMap> DataBaseController::fetchMissedRecordsFromMasterDB(quint64 startRowId, quint64 maxRowId,
                                                                              const QString &profile, const QString &backupType,
                                                                              CoreOperationType opType,
                                                                              CoreOperationStartType opStartType)
{
    QString conditions = QStringLiteral("AND hvfile.BACKUP_STATUS = 1 AND hvfile.LINK_CONSIDERED = 0");
    if (isCdpRun(opType, opStartType))
        conditions += QStringLiteral(" AND hvfile.CDP_CONSIDERED = 1");
    const auto rows = selectRows(*this, getBackupsetStringWithBackupType(backupType, profile), startRowId, maxRowId, conditions, true);
    if (!rows)
        return std::nullopt;
    QVariantMap result;
    addTotals(result, *rows, startRowId, true);
    if (!rows->isEmpty())
        result.insert(QStringLiteral("duplicaterecords"), groupedByChecksum(*rows));
    return result;
}

std::optional<QVariantMap> DataBaseController::fetchPendingRecordsFromMasterDB(quint64 startRowId, const QString &profile,
                                                                               const QString &backupType,
                                                                               CoreOperationType opType,
                                                                               CoreOperationStartType opStartType)
{
    QString conditions = QStringLiteral("AND hvfile.BACKUP_STATUS = 1 AND hvfile.LINK_CONSIDERED = 0");
    if (isCdpRun(opType, opStartType))
        conditions += QStringLiteral(" AND hvfile.CDP_CONSIDERED = 1");
    const auto rows = selectRows(*this, getBackupsetStringWithBackupType(backupType, profile), startRowId, std::nullopt,
                                 conditions, true);
    if (!rows)
        return std::nullopt;
    QVariantMap result;
    addTotals(result, *rows, startRowId, true);
    if (!rows->isEmpty())
        result.insert(QStringLiteral("duplicaterecords"), groupedByChecksum(*rows));
    return result;
}

std::optional<QVariantMap> DataBaseController::fetchConsideredFilesFromDBwithOffSet(quint64 startRowId, const QString &profile,
                                                                                    const QString &backupType, bool isNonSync)
{
    const QString conditions = isNonSync ? QStringLiteral("AND hvfile.CONSIDERED = 1 AND hvfile.BACKUP_STATUS = 1")
                                         : QStringLiteral("AND hvfile.CONSIDERED = 1");
    const auto rows = selectRows(*this, getBackupsetStringWithBackupType(backupType, profile), startRowId, std::nullopt,
                                 conditions, false);
    if (!rows)
        return std::nullopt;
    QVariantList upload, inSync;
    for (const Row &r : *rows)
        (r.record.value(QStringLiteral("BACKUP_STATUS")).toInt() != 0 ? upload : inSync) << r.record;
    QVariantMap result;
    addTotals(result, *rows, startRowId, false);
    if (!upload.isEmpty())
        result.insert(QStringLiteral("AllFiles"), upload);
    if (!inSync.isEmpty())
        result.insert(QStringLiteral("SYNC_TOTAL_FILE_COUNT"), inSync);
    return result;
}

bool DataBaseController::insertBackupHashValuesIntoCheckSumTable(const QStringList &checksums)
{
    bool ok = true;
    const bool ran = directRead(dbq(), [&](Database &db) {
        for (qsizetype from = 0; from < checksums.size() && ok; from += 500) {
            const QStringList slice = checksums.mid(from, 500);
            QStringList marks;
            QVariantList values;
            for (const QString &c : slice) {
                marks << QStringLiteral("?");
                values << c;
            }
            ok = db.executeUpdate(QStringLiteral("INSERT OR IGNORE INTO hvchecksum (HASH_VALUE) SELECT DISTINCT HASH_VALUE FROM "
                                                 "hvfile WHERE HASH_VALUE IN (%1)")
                                      .arg(marks.join(u',')),
                                  values);
            if (!ok)
                HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
                    QStringLiteral("Insert backup hash value failed with %1 ").arg(db.lastErrorMessage()), true);
        }
    });
    return ran && ok;
}

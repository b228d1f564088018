// The writers of the index's checksum stage: the checksum and server-index
// results into the file rows, their families and seek ids, in batches
// within one transaction.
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

QString text(const QVariantMap &r, const char *key) { return r.value(QLatin1String(key)).toString(); }

// "MM-dd-yyyy HH:mm:ss" of the index as a comparable number; -1 otherwise.
qint64 lmdOrder(const QString &t)
{
    const QDateTime d = QLocale::c().toDateTime(t, QStringLiteral("MM-dd-yyyy HH:mm:ss"));
    return d.isValid() ? d.toSecsSinceEpoch() : -1;
}

} // namespace

bool DataBaseController::checksumWriterWorker(Database &db, const QVariantList &records, const QString &set, bool newLine,
                                              QHash<QString, QString> &cache)
{
    const QString path = dbPath();
    for (const QVariant &item : records) {
        if (mShouldStopDBOperation)
            break;
        const QVariantMap r = item.toMap();
        const QString file = text(r, "CHECKSUM_FILENAME");
        const QString folder = parentPathOf(file);
        const QString folderSeek = text(r, "CHECKSUM_FOLDERSEEKID");
        QString dirid = cache.value(folder);
        if (dirid.isEmpty()) {
            if (folder == QLatin1String("/")) {
                // Only a file directly under "/" names the root's seek id.
                if (!folderSeek.isEmpty()
                    && !db.executeUpdate(QStringLiteral("UPDATE hvfolder SET SEEK_ID = ? WHERE NAME = ?"),
                                         {folderSeek, FileStateSchema::kRootName}))
                    traceDedup(QStringLiteral("Failed to root folder update SEEK_ID to HVFOLDER"));
            } else {
                for (QString g = folder; g != QLatin1String("/");) {
                    // Not through a link on the way (root reads nothing
                    // through a user's link).
                    struct statx st;
                    QDateTime when = QDateTime::currentDateTimeUtc();
                    qint64 size = 1024;
                    if (BeneathWalk::statPath(g, &st, STATX_SIZE | STATX_MTIME)) {
                        when = QDateTime::fromSecsSinceEpoch(st.stx_mtime.tv_sec, QTimeZone::utc());
                        size = st.stx_size > 0 ? qint64(st.stx_size) : 1024;
                    }
                    const QString lmd = QLocale::c().toString(when, QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
                    const QString name = u'\'' + g + QStringLiteral("/'");
                    QString seek = QString("");
                    if (g == folder && !newLine) {
                        if (folderSeek.isEmpty()) {
                            QStringList parts;
                            for (auto it = r.begin(); it != r.end(); ++it)
                                parts << it.key() + QStringLiteral(" = ") + it.value().toString();
                            traceDedup(QStringLiteral("Incorrect information received with info %1").arg(parts.join(u';')));
                            g = parentPathOf(g);
                            continue;
                        }
                        seek = folderSeek;
                        if (!db.executeUpdate(QStringLiteral("UPDATE hvfolder SET SEEK_ID = ? WHERE NAME = ?"), {seek, name})) {
                            traceDedup(QStringLiteral("Failed to update SEEK_ID to HVFOLDER"));
                            if (isBusyCode(db.lastErrorCode()))
                                traceDedup(QStringLiteral("Update HVFOLDER failed. Error -> %1 path-%2").arg(db.lastErrorCode()).arg(path));
                        }
                    }
                    if (!db.executeUpdate(QStringLiteral("INSERT INTO %1 (NAME, FILE_LMD, FILE_SIZE,LEVEL_NO,SEEK_ID) VALUES(?,?,?,?,?)")
                                              .arg(FileStateSchema::kFolderTable),
                                          {name, lmd, size, QStringLiteral("0"), seek})) {
                        if (isBusyCode(db.lastErrorCode()))
                            traceDedup(QStringLiteral("insertRecords %1 path-%2").arg(db.lastErrorCode()).arg(path));
                        break;   // it exists, and so do the folders above it
                    }
                    g = parentPathOf(g);
                }
            }
            dirid = fetchDirid(db, folder, false, QString());
            if (dirid.isEmpty())
                continue;
            cache.insert(folder, dirid);
        }

        const QString name = quotedName(file);
        const QVariantList values{dirid,
                                  name,
                                  r.value(QStringLiteral("CHECKSUM_FILELMD")),
                                  r.value(QStringLiteral("CHECKSUM_FILESIZE")),
                                  QString(""),
                                  QStringLiteral("NA"),
                                  QStringLiteral("NA"),
                                  r.value(QStringLiteral("BACKUP_STATUS")),
                                  set,
                                  r.value(QStringLiteral("CHECKSUM_VALUE")),
                                  HVUtility::isSupportedImage(file) ? QStringLiteral("1") : QStringLiteral("0"),
                                  r.value(QStringLiteral("CHECKSUM_FILESEEKID")),
                                  r.value(QStringLiteral("CHECKSUM_FULLPATHSEEKID")),
                                  r.value(QStringLiteral("IS_EXCLUDED"), 0),
                                  r.value(QStringLiteral("CONSIDERED"), 0),
                                  r.value(QStringLiteral("CDP_CONSIDERED"), 0),
                                  r.value(QStringLiteral("LINK_CONSIDERED"), 0)};
        bool ok = db.executeUpdate(QStringLiteral("INSERT INTO %1 (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, "
                                                  "SYNC_DATE, BACKUP_STATUS, BKSET_NAME, HASH_VALUE, THUMB, SEEK_ID, FULLPATHSEEK_ID, "
                                                  "EXCLUDED, CONSIDERED, CDP_CONSIDERED, LINK_CONSIDERED) VALUES(?, ?, ?, ?, ?, ?, ?, "
                                                  "?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
                                       .arg(FileStateSchema::kFileTable),
                                   values);
        if (!ok && db.lastErrorCode() == 19) {
            QVariantList update = values.mid(2, 6) + values.mid(9, 8);
            update << dirid << name << set;
            if (!db.executeUpdate(QStringLiteral("UPDATE hvfile SET FILE_LMD = ?, FILE_SIZE = ?, FILE_OR_FOLDER = ?, BKSET_LMD = ?, "
                                                 "SYNC_DATE = ?, BACKUP_STATUS = ?, HASH_VALUE = ?, THUMB = ?, SEEK_ID = ?, "
                                                 "FULLPATHSEEK_ID = ?, EXCLUDED = ?, CONSIDERED = ?, CDP_CONSIDERED = ?, "
                                                 "LINK_CONSIDERED = ? WHERE DIRID = ? AND NAME = ? AND BKSET_NAME = ?"),
                                  update)
                && db.lastErrorCode() == 19)
                traceDedup(QStringLiteral("File update failed with Error code - %1 ").arg(db.lastErrorCode()));
            QString stored;
            ResultSet rows = db.executeQuery(QStringLiteral("SELECT FILE_LMD FROM hvfile WHERE NAME = ? AND BKSET_NAME = ? AND DIRID = ?"),
                                             {name, set, dirid});
            while (rows.next())
                stored = rows.stringForColumnIndex(0);
            const qint64 then = lmdOrder(stored), now = lmdOrder(text(r, "CHECKSUM_FILELMD"));
            if (then >= 0 && now > then)
                db.executeUpdate(QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = ?,FILE_LMD = ? WHERE NAME = ? AND  BKSET_NAME = ? AND DIRID = ?"),
                                 {1, text(r, "CHECKSUM_FILELMD"), name, set, dirid});
        }
        if (db.lastErrorCode() != 0 && db.lastErrorCode() != 19) {
            traceDedup(QStringLiteral("Set Checksum:  InsertRecords Error code - %1 ").arg(db.lastErrorCode()));
            QStringList texts;
            for (const QVariant &v : values)
                texts << v.toString();
            traceDedup(QStringLiteral("Record values: %1 ").arg(texts.join(QStringLiteral(", "))));
        }
    }
    return true;
}

bool DataBaseController::insertChecksumConsideredAndBackupstatusInHvfile(const QVariantList &records, const QString &profile,
                                                                         const QString &backupType,
                                                                         bool isCallFromNewLineHandling, bool isFromCacheDB)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    DBCallArguments arguments = callArguments(profile, backupType, records);
    arguments.insert(QStringLiteral("new_line_type"), isCallFromNewLineHandling);
    arguments.insert(QStringLiteral("cachedb"), isFromCacheDB);
    // One call for the whole list: its pauses between slices of 500 are
    // taken inside the call's transaction, so they hold the index too.
    return polledCall(dbq(), arguments, [&](const DBCallArguments &a, Database &db) {
        const QVariantList records = a.value(QStringLiteral("input_data")).toList();
        const bool newLine = a.value(QStringLiteral("new_line_type")).toBool();
        const bool fromCache = a.value(QStringLiteral("cachedb")).toBool();
        if (isPendingDelete(a.value(QStringLiteral("profile")).toString(), a.value(QStringLiteral("backupType")).toString()))
            return true;
        if (fromCache)
            Timing::sleepMs(50);
        QHash<QString, QString> cache;
        qint64 naCount = 0;
        for (qsizetype from = 0; from < records.size(); from += 500) {
            if (mShouldStopDBOperation)
                break;
            const QVariantList slice = records.mid(from, 500);
            if (!checksumWriterWorker(db, slice, set, newLine, cache))
                return false;
            for (const QVariant &r : slice)
                naCount += r.toMap().value(QStringLiteral("CHECKSUM_VALUE")).toString() == QLatin1String("NA");
            if (from + 500 >= records.size())
                break;
            qint64 pauseMs = 50;
            if (!fromCache && UserDS::userDsObject()->isEnumerationInProgressForUser(mUserName, mProfileName, backupType))
                pauseMs = mAccountType == UserAccountType::Dedup || naCount % 500 == 0 ? 1000 : 100;
            Timing::sleepMs(pauseMs);
        }
        return true;
    });
}

bool DataBaseController::updateFamilyWorker(Database &db, const QVariantList &records, const QString &set, int member,
                                            QSet<QString> *foldersWritten, const std::atomic<bool> *stop, bool *stopped)
{
    // The folder's row is looked up once a write, not once a file: every
    // statement names the file by its folder's DIRID. A checksum of a
    // continuous-protection change marks the file for the continuous run in
    // the same statement.
    static const char *const kStatements[] = {
        "UPDATE hvfile SET HASH_VALUE = ?, FILE_LMD = ?, FILE_SIZE = ?, SEEK_ID = ?, FULLPATHSEEK_ID = ?, BACKUP_STATUS = ?, "
        "CDP_CONSIDERED = ?, LINK_CONSIDERED = ? WHERE NAME = ? AND BKSET_NAME = ? AND DIRID = ?",
        "UPDATE hvfile SET FILE_LMD = ?, FILE_SIZE = ?, SEEK_ID = ?, FULLPATHSEEK_ID = ?, BACKUP_STATUS = ?, CDP_CONSIDERED = ?, "
        "LINK_CONSIDERED = ? WHERE NAME = ? AND BKSET_NAME = ? AND DIRID = ?",
        "UPDATE hvfile SET HASH_VALUE = ?, FILE_LMD = ?, FILE_SIZE = ?, SEEK_ID = ?, FULLPATHSEEK_ID = ?, CONSIDERED = ?, "
        "BACKUP_STATUS = ?, CDP_CONSIDERED = CASE WHEN ? = 1 THEN 1 ELSE CDP_CONSIDERED END WHERE NAME = ? AND "
        "BKSET_NAME = ? AND DIRID = ?",
    };
    // The record keys as texts made once: a lookup by a Latin-1 key would
    // make a QString for every key of every row.
    static const QString kFile = QStringLiteral("CHECKSUM_FILENAME"), kValue = QStringLiteral("CHECKSUM_VALUE"),
                         kLmd = QStringLiteral("CHECKSUM_FILELMD"), kSize = QStringLiteral("CHECKSUM_FILESIZE"),
                         kSeek = QStringLiteral("CHECKSUM_FILESEEKID"),
                         kFullSeek = QStringLiteral("CHECKSUM_FULLPATHSEEKID"), kStatus = QStringLiteral("BACKUP_STATUS"),
                         kCdp = QStringLiteral("CDP_CONSIDERED"), kLink = QStringLiteral("LINK_CONSIDERED"),
                         kConsidered = QStringLiteral("CONSIDERED"), kFolderSeek = QStringLiteral("CHECKSUM_FOLDERSEEKID");
    static const QString kFolderRow = QStringLiteral("SELECT DIRID FROM hvfolder WHERE NAME = ?");
    const QString statement = QLatin1String(kStatements[member]);
    // Folder name -> its DIRID, or null when the index has no such folder
    // (its files then match no row, as the lookup in the statement did).
    QHash<QString, QVariant> dirids;
    bool result = true;
    for (const QVariant &item : records) {
        if (mShouldStopDBOperation || (stop && *stop)) {
            if (stopped)
                *stopped = true;
            return result;
        }
        const QVariantMap r = item.toMap();
        const QString file = r.value(kFile).toString();
        if (file.isEmpty())
            continue;
        const QString folderName = folderNameOfParent(parentPathOf(file));
        auto v = [&](const QString &key) { return r.value(key); };
        auto known = dirids.constFind(folderName);
        if (known == dirids.constEnd()) {
            QVariant id;
            ResultSet rows = db.executeQuery(kFolderRow, {folderName});
            if (rows.next())
                id = rows.longLongIntForColumnIndex(0);
            rows.close();
            known = dirids.insert(folderName, id);
        }
        if (!known->isNull()) {
            QVariantList values;
            values.reserve(11);
            if (member == 0)
                values << v(kValue) << v(kLmd) << v(kSize) << v(kSeek) << v(kFullSeek) << v(kStatus) << v(kCdp) << v(kLink);
            else if (member == 1)
                values << v(kLmd) << v(kSize) << v(kSeek) << v(kFullSeek) << v(kStatus) << v(kCdp) << v(kLink);
            else
                // A record without CONSIDERED counts as considered.
                values << v(kValue) << v(kLmd) << v(kSize) << v(kSeek) << v(kFullSeek)
                       << (r.contains(kConsidered) ? v(kConsidered) : QVariant(1)) << v(kStatus)
                       << int(v(kCdp).toInt() == 1);
            values << quotedName(file) << set << *known;
            if (!db.executeUpdate(statement, values) && isBusyCode(db.lastErrorCode()))
                traceDedup(QStringLiteral("addCheckSumWithFileDetails in hvfile  error %1 ").arg(db.lastErrorMessage()));
        }
        // All files of a folder carry the folder's one seek id: a folder
        // already written is not written again.
        if (foldersWritten && foldersWritten->contains(folderName))
            continue;
        result = db.executeUpdate(QStringLiteral("UPDATE hvfolder SET SEEK_ID = ? WHERE NAME = ?"), {v(kFolderSeek), folderName});
        if (!result && isBusyCode(db.lastErrorCode()))
            traceDedup(QStringLiteral("addCheckSumWithFileDetails in hvfolder error %1 ").arg(db.lastErrorMessage()));
        if (result && foldersWritten)
            foldersWritten->insert(folderName);
    }
    return result;
}

bool DataBaseController::updateHvfile(const QVariantList &records, const QString &profile, const QString &backupType)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    return polledCall(dbq(), callArguments(profile, backupType, records), [&](const DBCallArguments &a, Database &db) {
        return updateFamilyWorker(db, a.value(QStringLiteral("input_data")).toList(), set, 0);
    });
}

bool DataBaseController::updateSeekIDInHvfile(const QVariantList &records, const QString &profile, const QString &backupType)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    return polledCall(dbq(), callArguments(profile, backupType, records), [&](const DBCallArguments &a, Database &db) {
        return updateFamilyWorker(db, a.value(QStringLiteral("input_data")).toList(), set, 1);
    });
}

bool DataBaseController::updateChecksumConsideredAndBackupstatusInHvfile(const QVariantList &records, const QString &profile,
                                                                         const QString &backupType, QSet<QString> *foldersWritten,
                                                                         const std::atomic<bool> *stop)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    if (!foldersWritten && !stop)
        return polledCall(dbq(), callArguments(profile, backupType, records), [&](const DBCallArguments &a, Database &db) {
            return updateFamilyWorker(db, a.value(QStringLiteral("input_data")).toList(), set, 2);
        });
    // The folders of this batch join the set only once the batch is in.
    QSet<QString> written = foldersWritten ? *foldersWritten : QSet<QString>();
    bool stopped = false;
    const bool ok = polledCall(dbq(), callArguments(profile, backupType, records), [&](const DBCallArguments &, Database &db) {
        // A stop in the middle undoes the batch: the rows written so far
        // would otherwise count as done while the rest of the run is not.
        if (!db.executeUpdate(QStringLiteral("SAVEPOINT checksum_batch")))
            return false;
        const bool value = updateFamilyWorker(db, records, set, 2, &written, stop, &stopped);
        if (stopped)
            db.executeUpdate(QStringLiteral("ROLLBACK TO checksum_batch"));
        db.executeUpdate(QStringLiteral("RELEASE checksum_batch"));
        return value && !stopped;
    });
    if (ok && foldersWritten)
        *foldersWritten = std::move(written);
    return ok;
}

DataBaseController::ChecksumRow DataBaseController::checksumRowOf(const QVariantMap &r)
{
    ChecksumRow row;
    const QString file = r.value(QStringLiteral("CHECKSUM_FILENAME")).toString();
    if (file.isEmpty())
        return row;
    row.name = quotedName(file);
    row.folderName = folderNameOfParent(parentPathOf(file));
    row.hash = r.value(QStringLiteral("CHECKSUM_VALUE"));
    row.lmd = r.value(QStringLiteral("CHECKSUM_FILELMD"));
    row.size = r.value(QStringLiteral("CHECKSUM_FILESIZE"));
    row.seekId = r.value(QStringLiteral("CHECKSUM_FILESEEKID"));
    row.fullPathSeekId = r.value(QStringLiteral("CHECKSUM_FULLPATHSEEKID"));
    row.folderSeekId = r.value(QStringLiteral("CHECKSUM_FOLDERSEEKID"));
    // A record without CONSIDERED counts as considered.
    const auto considered = r.constFind(QStringLiteral("CONSIDERED"));
    row.considered = considered != r.constEnd() ? *considered : QVariant(1);
    row.backupStatus = r.value(QStringLiteral("BACKUP_STATUS"));
    row.cdp = r.value(QStringLiteral("CDP_CONSIDERED")).toInt() == 1;
    return row;
}

namespace {

void prefetchText(const QVariant &value)
{
    if (value.typeId() == QMetaType::QString)
        __builtin_prefetch(static_cast<const QString *>(value.constData())->constData());
}

void prefetchRecord(const DataBaseController::ChecksumRow &row)
{
    const char *const bytes = reinterpret_cast<const char *>(&row);
    for (size_t at = 0; at < sizeof row; at += 64)
        __builtin_prefetch(bytes + at);
}

// Asks for the bytes of a row's texts before they are bound.
void prefetchTexts(const DataBaseController::ChecksumRow &row)
{
    __builtin_prefetch(row.name.constData());
    __builtin_prefetch(row.folderName.constData());
    for (const QVariant *value : {&row.hash, &row.lmd, &row.size, &row.seekId, &row.fullPathSeekId, &row.folderSeekId})
        prefetchText(*value);
}

} // namespace

bool DataBaseController::writeChecksumRows(const std::vector<ChecksumRow> &rows, const QString &profile,
                                           const QString &backupType, QSet<QString> *foldersWritten,
                                           const std::atomic<bool> *stop)
{
    // The statement and the folder handling of updateFamilyWorker's third
    // member, the batch whole or not at all.
    static const QString kFileRow = QStringLiteral(
        "UPDATE hvfile SET HASH_VALUE = ?, FILE_LMD = ?, FILE_SIZE = ?, SEEK_ID = ?, FULLPATHSEEK_ID = ?, CONSIDERED = ?, "
        "BACKUP_STATUS = ?, CDP_CONSIDERED = CASE WHEN ? = 1 THEN 1 ELSE CDP_CONSIDERED END WHERE NAME = ? AND "
        "BKSET_NAME = ? AND DIRID = ?");
    // The same row found by the FILEID it was read from: one look-up in the
    // table instead of one in the (DIRID, NAME, BKSET_NAME) index and one in
    // the table. The name, set and folder must still match, so a row that
    // no longer is the file's is left alone and the name finds the file's.
    static const QString kFileRowById = kFileRow + QStringLiteral(" AND FILEID = ?");
    static const QString kFolderRow = QStringLiteral("SELECT DIRID FROM hvfolder WHERE NAME = ?");
    static const QString kFolderSeek = QStringLiteral("UPDATE hvfolder SET SEEK_ID = ? WHERE NAME = ?");
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    QSet<QString> written = foldersWritten ? *foldersWritten : QSet<QString>();
    bool stopped = false;
    const bool ok = queuedCall(dbq(), false, [&](Database &db) {
        if (!db.executeUpdate(QStringLiteral("SAVEPOINT checksum_batch")))
            return false;
        // Each folder's id, looked up once a batch (a missing folder's is null).
        QHash<QString, QVariant> dirids;
        struct Step {
            const ChecksumRow *row;
            QVariant dirid;
            qint64 key;
        };
        std::vector<Step> order;
        order.reserve(rows.size());
        for (const ChecksumRow &row : rows) {
            if (row.name.isEmpty())
                continue;
            auto known = dirids.constFind(row.folderName);
            if (known == dirids.constEnd()) {
                QVariant id;
                ResultSet found = db.executeQuery(kFolderRow, {row.folderName});
                if (found.next())
                    id = found.longLongIntForColumnIndex(0);
                found.close();
                known = dirids.insert(row.folderName, id);
            }
            order.push_back({&row, *known, known->isNull() ? -1 : known->toLongLong()});
        }
        // The statements find a row through the (DIRID, NAME, BKSET_NAME)
        // index: in that order each of its pages is read once a batch, not
        // once a row (in name order alone the folders' ids come scattered).
        // Rows of one file keep their order (a later record replaces an
        // earlier one).
        // When every row knows its FILEID (the pass's rows do), a folder's
        // rows go in FILEID order instead of name order: the sort then
        // compares numbers and reads none of the rows' names, and the
        // rows of one file, which share their FILEID, still keep their order.
        const bool allById = std::all_of(order.begin(), order.end(), [](const Step &s) { return s.row->rowId != 0; });
        std::stable_sort(order.begin(), order.end(), [allById](const Step &a, const Step &b) {
            if (a.key != b.key)
                return a.key < b.key;
            if (allById)
                return a.row->rowId < b.row->rowId;
            return a.row->name < b.row->name;
        });
        bool result = true;
        // One statement for the whole batch, its values bound one by one in
        // place (no list of values, no copy of a text a row); the set is the
        // same for every row.
        PreparedStatement byId = db.prepare(kFileRowById);
        PreparedStatement byName = db.prepare(kFileRow);
        byId.bindText(10, set);
        byName.bindText(10, set);
        const auto bindRow = [&](PreparedStatement &update, const Step &step) {
            const ChecksumRow &row = *step.row;
            update.bindValue(1, row.hash);
            update.bindValue(2, row.lmd);
            update.bindValue(3, row.size);
            update.bindValue(4, row.seekId);
            update.bindValue(5, row.fullPathSeekId);
            update.bindValue(6, row.considered);
            update.bindValue(7, row.backupStatus);
            update.bindInt64(8, row.cdp ? 1 : 0);
            update.bindText(9, row.name);
            update.bindInt64(11, step.key);
        };
        const QString *lastWritten = nullptr;
        for (size_t i = 0; i < order.size(); ++i) {
            const Step &step = order[i];
            const ChecksumRow &row = *step.row;
            // The rows were made on the runs' threads and are read here for
            // the first time: their texts are fetched from memory one row
            // ahead, their record two rows ahead, while this row is written.
            if (i + 2 < order.size())
                prefetchRecord(*order[i + 2].row);
            if (i + 1 < order.size())
                prefetchTexts(*order[i + 1].row);
            if (mShouldStopDBOperation || (stop && *stop)) {
                stopped = true;
                break;
            }
            if (!step.dirid.isNull()) {
                bool done = false;
                if (row.rowId != 0) {
                    bindRow(byId, step);
                    byId.bindInt64(12, qint64(row.rowId));
                    done = byId.execute() && db.changes() > 0;
                }
                if (!done) {
                    bindRow(byName, step);
                    if (!byName.execute() && isBusyCode(db.lastErrorCode()))
                        traceDedup(QStringLiteral("addCheckSumWithFileDetails in hvfile  error %1 ").arg(db.lastErrorMessage()));
                }
            }
            // All files of a folder carry the folder's one seek id. The rows
            // come folder by folder: the previous row's folder, once written,
            // needs no look-up in the set.
            if (lastWritten && row.folderName == *lastWritten)
                continue;
            if (written.contains(row.folderName)) {
                lastWritten = &row.folderName;
                continue;
            }
            result = db.executeUpdate(kFolderSeek, {row.folderSeekId, row.folderName});
            if (!result && isBusyCode(db.lastErrorCode()))
                traceDedup(QStringLiteral("addCheckSumWithFileDetails in hvfolder error %1 ").arg(db.lastErrorMessage()));
            if (result) {
                written.insert(row.folderName);
                lastWritten = &row.folderName;
            }
        }
        if (stopped)
            db.executeUpdate(QStringLiteral("ROLLBACK TO checksum_batch"));
        db.executeUpdate(QStringLiteral("RELEASE checksum_batch"));
        return result && !stopped;
    });
    if (ok && foldersWritten)
        *foldersWritten = std::move(written);
    return ok;
}

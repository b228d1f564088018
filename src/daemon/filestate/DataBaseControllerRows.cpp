// Index rows: batch insert with the folder chain, root rows, deletes,
// rename and the status flags.
#include "filestate/DataBaseController.h"
#include "filestate/DataBaseControllerPrivate.h"
#include "filestate/FileStateSchema.h"

#include "platform/BeneathWalk.h"
#include "utility/HVUtility.h"

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include <sched.h>
#include <sys/stat.h>

using DataBaseControllerPrivate::isBusyCode;

namespace {

// A folder row's date text (UTC) and size from its modification time and
// size; a size of 0 is stored as 1024.
void folderAttributesOf(qint64 mtime, qint64 statSize, QString *lmd, qint64 *size)
{
    *size = statSize > 0 ? statSize : 1024;
    const QDateTime when = QDateTime::fromSecsSinceEpoch(mtime, QTimeZone::utc());
    *lmd = QLocale::c().toString(when, QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

// The folder's modification date as the default date text and its size,
// the current date and 1024 when it cannot be read.
void folderAttributes(const QString &path, QString *lmd, qint64 *size)
{
    // Read without following a link on the way (root reads nothing through
    // a user's link).
    struct statx st;
    if (BeneathWalk::statPath(path, &st, STATX_SIZE | STATX_MTIME))
        folderAttributesOf(qint64(st.stx_mtime.tv_sec), qint64(st.stx_size), lmd, size);
    else
        folderAttributesOf(QDateTime::currentSecsSinceEpoch(), 0, lmd, size);
}

// "MM-dd-yyyy HH:mm:ss" as yyyyMMddHHmmss for comparison; -1 when the text
// has another form.
qint64 lmdKey(const QString &text)
{
    if (text.size() != 19 || text[2] != u'-' || text[5] != u'-' || text[10] != u' ' || text[13] != u':' || text[16] != u':')
        return -1;
    auto num = [&](int from, int len, bool *ok) { return QStringView(text).mid(from, len).toInt(ok); };
    bool ok[6];
    const qint64 month = num(0, 2, &ok[0]), day = num(3, 2, &ok[1]), year = num(6, 4, &ok[2]);
    const qint64 hour = num(11, 2, &ok[3]), minute = num(14, 2, &ok[4]), second = num(17, 2, &ok[5]);
    for (bool b : ok)
        if (!b)
            return -1;
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return -1;
    return ((((year * 100 + month) * 100 + day) * 100 + hour) * 100 + minute) * 100 + second;
}

// A text as Database binds it: NULL for a null text, the empty text for an
// empty one.
QByteArray boundText(const QString &text)
{
    if (text.isNull())
        return QByteArray();
    return text.isEmpty() ? QByteArray("") : text.toUtf8();
}

} // namespace

QString DataBaseController::getBackupsetStringWithBackupType(const QString &, const QString &profile)
{
    return QStringLiteral("Default Backupset_") + profile;
}

QString DataBaseController::quotedName(QStringView path)
{
    const QStringView name = path.mid(path.lastIndexOf(u'/') + 1);
    QString quoted;
    quoted.reserve(name.size() + 2);
    return quoted.append(u'\'').append(name).append(u'\'');
}

QStringView DataBaseController::parentPathIn(QStringView path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringView(u"/") : path.left(slash);
}

QString DataBaseController::parentPathOf(const QString &path)
{
    return parentPathIn(path).toString();
}

QString DataBaseController::folderNameOfParent(const QString &parentPath)
{
    if (parentPath == QLatin1String("/"))
        return FileStateSchema::kRootName;
    return u'\'' + parentPath + QStringLiteral("/'");
}

QString DataBaseController::fetchDirid(Database &db, const QString &parent, bool production, const QString &mpcName)
{
    ResultSet rows = production
                         ? db.executeQuery(QStringLiteral("SELECT DIRID FROM hvfolder WHERE NAME = ? AND MPC_NAME = ?"),
                                           {folderNameOfParent(parent), mpcName})
                         : db.executeQuery(QStringLiteral("SELECT DIRID FROM hvfolder WHERE NAME = ?"),
                                           {folderNameOfParent(parent)});
    QString id;
    while (rows.next())
        id = rows.stringForColumnIndex(0);   // the last row wins
    return id;
}

void DataBaseController::insertFolderChain(Database &db, const QString &parent, bool production,
                                           const QString &mpcName, bool withSeekId, WalkedFolders *walked)
{
    QString folder = parent;
    while (folder != QLatin1String("/") && !folder.isEmpty()) {
        // The folders above the first are mostly there already: looked up
        // by name before their attributes are read for an insert that
        // would only conflict.
        if (folder != parent && !fetchDirid(db, folder, production, mpcName).isEmpty())
            return;
        QString lmd;
        qint64 size = 0;
        // The walk's read of the folder when it gave one (a read of the
        // path again would open every folder on the way, for each folder).
        const auto it = walked ? walked->constFind(folder) : WalkedFolders::const_iterator();
        if (walked && it != walked->cend()) {
            folderAttributesOf(it->mtime, it->size, &lmd, &size);
            walked->erase(it);
        } else {
            folderAttributes(folder, &lmd, &size);
        }
        bool ok;
        const QString name = u'\'' + folder + QStringLiteral("/'");
        if (production)
            ok = db.executeUpdate(QStringLiteral("INSERT INTO %1 (NAME, FILE_LMD, FILE_SIZE,LEVEL_NO,SEEK_ID,MPC_NAME) "
                                                 "VALUES(?,?,?,?,?,?)")
                                      .arg(FileStateSchema::kFolderTable),
                                  {name, lmd, size, QStringLiteral("0"), QString(""), mpcName});
        else if (withSeekId)
            ok = db.executeUpdate(QStringLiteral("INSERT INTO %1 (NAME, FILE_LMD, FILE_SIZE,LEVEL_NO,SEEK_ID) "
                                                 "VALUES(?,?,?,?,?)")
                                      .arg(FileStateSchema::kFolderTable),
                                  {name, lmd, size, QStringLiteral("0"), QString("")});
        else
            ok = db.executeUpdate(FileStateSchema::kInsertRoot.arg(FileStateSchema::kFolderTable),
                                  {name, lmd, size, QStringLiteral("0")});
        if (!ok) {
            if (isBusyCode(db.lastErrorCode()))
                traceDedup(QStringLiteral("insertRecords   %1 path-%2").arg(db.lastErrorCode()).arg(dbPath()));
            return;   // a conflict: this folder and the ones above exist
        }
        folder = parentPathOf(folder);
    }
}

QString DataBaseController::folderIdFor(Database &db, const QString &parent, bool production, const QString &mpcName,
                                        bool createMissing, QHash<QString, QString> &cache, bool withSeekId,
                                        WalkedFolders *walked)
{
    if (auto it = cache.constFind(parent); it != cache.constEnd())
        return *it;
    QString id = fetchDirid(db, parent, production, mpcName);
    if (id.isEmpty() && createMissing) {
        insertFolderChain(db, parent, production, mpcName, withSeekId, walked);
        id = fetchDirid(db, parent, production, mpcName);
    }
    if (!id.isEmpty())
        cache.insert(parent, id);
    return id;
}

namespace {

// Whether the enumerated date is later than the stored one (a row of the
// deduplicating layout is then marked pending with the new date; its size
// stays as it is).
bool isLaterDate(const QString &enumerated, const QString &stored)
{
    if (stored == enumerated)
        return false;   // the unchanged file of a rescan: nothing to parse
    const qint64 now = lmdKey(enumerated), then = lmdKey(stored);
    return now >= 0 && then >= 0 && now > then;
}

} // namespace

QString DataBaseController::multiRowInsert(const QString &singleRow, int rows)
{
    // "INSERT ... VALUES(?,...,?)" with its value group repeated: only the
    // placeholders repeat, the values are bound.
    const qsizetype open = singleRow.lastIndexOf(QStringLiteral("VALUES("));
    const QString group = singleRow.mid(open + 6);
    QString sql;
    sql.reserve(singleRow.size() + (group.size() + 1) * (rows - 1));
    sql += singleRow;
    for (int i = 1; i < rows; ++i) {
        sql += u',';
        sql += group;
    }
    return sql;
}

namespace {

// The set's rows of one folder (name -> date), read once a batch: a file
// already in the index is compared with these and written only when its
// date is later, so an unchanged rescan writes nothing.
QHash<QString, QString> folderRows(Database &db, const QString &dirid, const QString &set)
{
    QHash<QString, QString> rows;
    ResultSet found =
        db.executeQuery(QStringLiteral("SELECT NAME, FILE_LMD FROM hvfile WHERE DIRID = ? AND BKSET_NAME = ?"), {dirid, set});
    while (found.next())
        rows.insert(found.stringForColumnIndex(0), found.stringForColumnIndex(1));
    return rows;
}

// The new file rows of one batch of a set. They wait here in the order they
// came and go in kInsertRowsPerStatement at a time through one statement
// prepared once and bound by type (the texts encoded once a row, the set's,
// the folder's and the constant ones once a batch or a folder); a statement
// that fails (it changes nothing then) is redone row by row, so a conflict
// costs only its own row.
class NewFileRows {
public:
    struct Row {
        const QString *dirid;          // the folder's id
        const QByteArray *diridText;   // the same encoded, once a folder
        QByteArray name;               // encoded, quotes included
        QString lmd;
        qint64 size;
        bool image;
        bool excluded;
    };

    NewFileRows(Database &db, const QString &set, bool storageAccount, bool production,
                std::function<void(const QString &)> trace)
        : mDb(db), mSet(set), mLmdColumns(storageAccount ? QString("") : QStringLiteral("NA")),
          mProduction(production), mTrace(std::move(trace)), mSetText(boundText(set)), mLmdText(boundText(mLmdColumns))
    {
        mPending.reserve(kRowsPerStatement);
        mDates.reserve(kRowsPerStatement);
    }

    void add(Row row)
    {
        mPending.push_back(std::move(row));
        if (int(mPending.size()) >= kRowsPerStatement)
            flush();
    }

    // A row of the index takes the later date of its file, marked pending.
    void updateDate(const QString &lmd, const QString &name, const QString &dirid)
    {
        mDb.executeUpdate(kUpdate, {1, lmd, name, mSet, dirid});
    }

    void flush()
    {
        if (mPending.empty())
            return;
        if (mPending.size() > 1) {
            const int count = int(mPending.size());
            PreparedStatement partial;
            PreparedStatement *statement;
            if (count == kRowsPerStatement) {
                if (!mFullInsert)
                    mFullInsert = mDb.prepare(DataBaseController::multiRowInsert(insertSql(), kRowsPerStatement));
                statement = &mFullInsert;
            } else {
                partial = mDb.prepare(DataBaseController::multiRowInsert(insertSql(), count));
                statement = &partial;
            }
            if (runRows(*statement)) {
                mPending.clear();
                return;
            }
            if (mDb.lastErrorCode() != 19)
                mTrace(QStringLiteral("insertRecords %1 rows in one statement: error %2 %3")
                           .arg(count)
                           .arg(mDb.lastErrorCode())
                           .arg(mDb.lastErrorMessage()));
        }
        for (const Row &row : mPending)
            insertOne(valuesOf(row));
        mPending.clear();
    }

private:
    static constexpr int kRowsPerStatement = DataBaseController::kInsertRowsPerStatement;
    static inline const QString kUpdate = QStringLiteral(
        "UPDATE hvfile SET BACKUP_STATUS = ?,FILE_LMD = ? WHERE NAME = ? AND  BKSET_NAME = ? AND DIRID = ?");

    static QString insertSql()
    {
        return QStringLiteral("INSERT INTO %1 (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, "
                              "SYNC_DATE, BACKUP_STATUS, BKSET_NAME, HASH_VALUE,THUMB,SEEK_ID,"
                              "FULLPATHSEEK_ID,EXCLUDED) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
            .arg(FileStateSchema::kFileTable);
    }

    // The values of a row as the single-row statement takes them.
    QVariantList valuesOf(const Row &row) const
    {
        const QString empty(QStringLiteral(""));
        return QVariantList{*row.dirid, QString::fromUtf8(row.name), row.lmd, row.size, empty, mLmdColumns, mLmdColumns,
                            1, mSet, empty, row.image ? QStringLiteral("1") : QStringLiteral("0"), empty, empty,
                            row.excluded ? 1 : 0};
    }

    // One new row as it stands: a conflict (a row written since its folder
    // was read) is compared by date, any other failure traced with its values.
    void insertOne(const QVariantList &values)
    {
        if (mDb.executeUpdate(mInsert, values))
            return;
        const QString name = values.at(1).toString(), dirid = values.at(0).toString();
        if (mDb.lastErrorCode() == 19) {
            if (!mProduction) {
                QString stored;
                ResultSet found = mDb.executeQuery(
                    QStringLiteral("SELECT FILE_LMD FROM hvfile WHERE NAME = ? AND BKSET_NAME = ? AND DIRID = ?"),
                    {name, mSet, dirid});
                while (found.next())
                    stored = found.stringForColumnIndex(0);
                if (isLaterDate(values.at(2).toString(), stored))
                    updateDate(values.at(2).toString(), name, dirid);
            }
        } else {
            mTrace((mProduction ? QStringLiteral("Main_DB insertRecords Error code - %1 ")
                                : QStringLiteral("Main DB InsertRecords Error code - %1 "))
                       .arg(mDb.lastErrorCode()));
            QStringList texts;
            for (const QVariant &v : values)
                texts << v.toString();
            mTrace(QStringLiteral("Record values: %1 ").arg(texts.join(QStringLiteral(", "))));
        }
    }

    // The date texts are bound in place until the run; a batch's files
    // mostly share a few dates, so a date is encoded again only when it
    // changes.
    bool runRows(PreparedStatement &statement)
    {
        static const QByteArray emptyText(""), imageText("1"), plainText("0");
        mDates.clear();
        int at = 1;
        const QString *lastDate = nullptr;
        for (const Row &row : mPending) {
            if (!lastDate || row.lmd.isNull() != lastDate->isNull() || row.lmd != *lastDate)
                mDates.push_back(boundText(row.lmd));
            lastDate = &row.lmd;
            statement.bindUtf8(at++, *row.diridText);
            statement.bindUtf8(at++, row.name);
            statement.bindUtf8(at++, mDates.back());
            statement.bindInt64(at++, row.size);
            statement.bindUtf8(at++, emptyText);
            statement.bindUtf8(at++, mLmdText);
            statement.bindUtf8(at++, mLmdText);
            statement.bindInt64(at++, 1);
            statement.bindUtf8(at++, mSetText);
            statement.bindUtf8(at++, emptyText);
            statement.bindUtf8(at++, row.image ? imageText : plainText);
            statement.bindUtf8(at++, emptyText);
            statement.bindUtf8(at++, emptyText);
            statement.bindInt64(at++, row.excluded ? 1 : 0);
        }
        return statement.execute();
    }

    Database &mDb;
    const QString mSet;
    const QString mLmdColumns;
    const bool mProduction;
    const std::function<void(const QString &)> mTrace;
    const QString mInsert = insertSql();
    const QByteArray mSetText, mLmdText;
    std::vector<Row> mPending;
    std::vector<QByteArray> mDates;
    PreparedStatement mFullInsert;
};

} // namespace

bool DataBaseController::insertWorker(Database &db, const QList<EnumeratedFileRecord> &records, const QString &profile,
                                      const QString &backupType, bool production, const QString &mpcName,
                                      WalkedFolders *walked)
{
    if (isPendingDelete(profile, backupType))
        return true;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    NewFileRows newRows(db, set, mAccountType == UserAccountType::Storage, production,
                        [this](const QString &line) { traceDedup(line); });
    QHash<QString, QString> cache;
    // The folders of the batch by path: the batch comes largest file first,
    // so the folder changes from one file to the next; each is looked up,
    // made and read once.
    struct BatchFolder {
        QString dirid;
        QByteArray diridText;
        QHash<QString, QString> rows;
        // No row of the set was in it: a name met twice in the batch is
        // left to the insert's conflict, which compares it as a row written
        // since the folder was read, so no names are kept for it.
        bool fresh = false;
    };
    // (Node-based: a folder's place stays put while others are added.)
    std::unordered_map<QString, BatchFolder> batchFolders;
    QString lastParent;
    BatchFolder *folder = nullptr;
    int reached = 0;
    for (const EnumeratedFileRecord &record : records) {
        if (mShouldStopDBOperation)
            break;
        const qsizetype slash = record.filePath.lastIndexOf(u'/');
        const QStringView parentView = slash <= 0 ? QStringView(u"/") : QStringView(record.filePath).left(slash);
        if (!folder || parentView != lastParent) {
            lastParent = parentView.toString();
            auto known = batchFolders.find(lastParent);
            if (known != batchFolders.end()) {
                folder = &known->second;
            } else {
                const QString dirid = folderIdFor(db, lastParent, production, mpcName, true, cache, true, walked);
                if (dirid.isEmpty()) {
                    folder = nullptr;   // a folder that failed is tried again with its next file
                    continue;
                }
                // Made or found: its facts are not needed again.
                if (walked)
                    walked->remove(lastParent);
                // Its rows are read before any of its new rows wait: a row
                // waiting would not be among them, nor need to be.
                QHash<QString, QString> rows = folderRows(db, dirid, set);
                const bool fresh = rows.isEmpty();
                folder = &batchFolders.emplace(lastParent, BatchFolder{dirid, boundText(dirid), std::move(rows), fresh})
                              .first->second;
            }
        }
        const QStringView base = QStringView(record.filePath).mid(slash + 1);
        if (folder->fresh) {
            QByteArray name;
            name.reserve(base.size() * 3 + 2);
            name.append('\'').append(base.toUtf8()).append('\'');
            newRows.add({&folder->dirid, &folder->diridText, std::move(name), record.LMD, record.fileSize,
                         HVUtility::isSupportedImage(record.filePath), record.isExcluded});
            if (++reached % 500 == 0)
                sched_yield();
            continue;
        }
        QString name;
        name.reserve(base.size() + 2);
        name.append(u'\'').append(base).append(u'\'');
        QHash<QString, QString> &rows = folder->rows;
        if (auto row = rows.find(name); row != rows.end()) {
            // Seen before: the production layout keeps its row as it is.
            if (!production && isLaterDate(record.LMD, *row)) {
                newRows.flush();   // the row may still be waiting
                newRows.updateDate(record.LMD, name, folder->dirid);
                *row = record.LMD;
            }
        } else {
            newRows.add({&folder->dirid, &folder->diridText, boundText(name), record.LMD, record.fileSize,
                         HVUtility::isSupportedImage(record.filePath), record.isExcluded});
            rows.insert(std::move(name), record.LMD);
        }
        if (++reached % 500 == 0)
            sched_yield();
    }
    newRows.flush();
    return true;
}

bool DataBaseController::addFilestoDBWithFilePathDetails(const QList<EnumeratedFileRecord> &records,
                                                         const QString &profile, const QString &backupType,
                                                         WalkedFolders *walked)
{
    const bool production = mAccountType == UserAccountType::Storage;
    const QString mpc = production ? UserDS::userDsObject()->currentMPCNameForUser(mUserName) : QString();
    return queuedCall(dbq(), false, [&](Database &db) {
        const bool ok = insertWorker(db, records, profile, backupType, production, mpc, walked);
        db.ShrinkMemory();
        return ok;
    });
}

void DataBaseController::addRootToVornUserFolderforProfileName(const QString &, const QString &)
{
    const QString mpc = UserDS::userDsObject()->currentMPCNameForUser(mUserName);
    auto worker = [&](Database &db) {
        if (!fetchDirid(db, QStringLiteral("/"), true, mpc).isEmpty())
            return true;
        QString lmd;
        qint64 size = 0;
        folderAttributes(QStringLiteral("/"), &lmd, &size);
        const bool ok = db.executeUpdate(QStringLiteral("INSERT INTO %1 (NAME, FILE_LMD, FILE_SIZE,LEVEL_NO,SEEK_ID,"
                                                        "MPC_NAME) VALUES(?,?,?,?,?,?)")
                                             .arg(FileStateSchema::kFolderTable),
                                         {FileStateSchema::kRootName, lmd, size, QStringLiteral("0"), QString(""), mpc});
        db.ShrinkMemory();
        return ok;
    };
    queuedCall(dbq(), false, worker);
    directTransaction(cleanupDbQ(), worker);
}

bool DataBaseController::deleteWorker(Database &db, const QStringList &paths, const QString &profile,
                                      const QString &backupType)
{
    if (paths.isEmpty())
        return false;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    bool any = false;
    for (const QString &path : paths) {
        if (mShouldStopDBOperation)
            break;
        if (HVUtility::isDirectory(path)) {
            // Every file of the folder and of the folders below it; the
            // folder's name is matched literally ("a_b" never selects "aXb").
            const QString pattern = u'\'' + Database::escapeLikePattern(path + u'/') + QStringLiteral("%'");
            if (db.executeUpdate(QStringLiteral("DELETE FROM hvfile WHERE DIRID IN (SELECT DIRID FROM hvfolder WHERE NAME "
                                                "LIKE ? ESCAPE '\\') AND BKSET_NAME = ?"),
                                 {pattern, set}))
                any = true;
            else
                traceDedup(QStringLiteral("deleteFilesFromFileTableWithFilePaths 0 error %1 ").arg(db.lastErrorMessage()));
        } else {
            if (db.executeUpdate(QStringLiteral("DELETE FROM hvfile WHERE NAME = ? AND DIRID = (select DIRID  from hvfolder "
                                                "where NAME = ?) AND BKSET_NAME = ?"),
                                 {quotedName(path), folderNameOfParent(parentPathOf(path)), set}))
                any = true;
            else
                traceDedup(QStringLiteral("deleteFilesFromFileTableWithFilePaths 1 error %1 ").arg(db.lastErrorMessage()));
        }
    }
    return any;
}

bool DataBaseController::deleteRecordswithFilePaths(const QStringList &paths, const QString &profile,
                                                    const QString &backupType)
{
    return queuedCall(dbq(), false, [&](Database &db) { return deleteWorker(db, paths, profile, backupType); });
}

bool DataBaseController::deleteMissingFilePathsBeforeBackup(const QStringList &paths, const QString &profile,
                                                            const QString &backupType)
{
    return directTransaction(dbq(), [&](Database &db) { return deleteWorker(db, paths, profile, backupType); });
}

QVariantList DataBaseController::getSyncStatusForMissingFilePaths(const QStringList &paths, const QString &profile,
                                                                  const QString &backupType, bool *ok)
{
    QVariantList out;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    const bool ran = directRead(dbq(), [&](Database &db) {
        for (const QString &path : paths) {
            ResultSet rows = db.executeQuery(QStringLiteral("SELECT BACKUP_STATUS FROM hvfile WHERE NAME = ? AND "
                                                            "DIRID=(select DIRID from hvfolder where NAME = ?) AND "
                                                            "BKSET_NAME = ?"),
                                             {quotedName(path), folderNameOfParent(parentPathOf(path)), set});
            while (rows.next())
                out << QVariantMap{{QStringLiteral("FILE_PATH"), path},
                                   {QStringLiteral("BACKUP_STATUS"), rows.intForColumnIndex(0)}};
            if (db.hadError())
                traceDedup(QStringLiteral("deleteFilesFromFileTableWithFilePaths 1 error %1 ").arg(db.lastErrorMessage()));
        }
    });
    if (ok)
        *ok = ran;
    return out;
}

bool DataBaseController::renameFilePathInDBWithPath(const QString &oldPath, const QString &newPath,
                                                    const QString &profile, const QString &backupType)
{
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    const bool production = mAccountType == UserAccountType::Storage;
    const QString mpc = production ? UserDS::userDsObject()->currentMPCNameForUser(mUserName) : QString();
    detachedCall(dbq(), false, [this, oldPath, newPath, set, production, mpc](Database &db) {
        const QString dirid = fetchDirid(db, parentPathOf(oldPath), production, mpc);
        // The row keeps its exclusion flag: nothing here re-tests the rules.
        const bool ok = db.executeUpdate(
            QStringLiteral("UPDATE hvfile SET HASH_VALUE = ?, BACKUP_STATUS = ?, NAME = ?, EXCLUDED = EXCLUDED WHERE "
                           "NAME = ? AND DIRID = ? AND BKSET_NAME = ?"),
            {QString(""), 1, quotedName(newPath), quotedName(oldPath), dirid, set});
        if (!ok)
            traceDedup(QStringLiteral("deleteFilesFromFileTableWithFilePaths 2 error %1 ").arg(db.lastErrorMessage()));
        return ok;
    });
    return false;
}

bool DataBaseController::statusWorker(Database &db, const QStringList &paths, const QString &profile,
                                      const QString &backupType, bool status, bool cdp)
{
    if (paths.isEmpty())
        return true;
    const QString set = getBackupsetStringWithBackupType(backupType, profile);
    // The production layout keeps one folder row per computer: only this
    // computer's row is the file's folder, and no row is made here (the
    // continuous-protection marks included).
    const bool production = mAccountType == UserAccountType::Storage;
    const QString mpc = production ? UserDS::userDsObject()->currentMPCNameForUser(mUserName) : QString();
    QString sql;
    if (cdp)
        sql = QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = ?, CDP_CONSIDERED = ? WHERE NAME = ? AND  BKSET_NAME = ? AND DIRID = ?");
    else if (mAccountType == UserAccountType::DedupBySettings)
        sql = QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = ?, CONSIDERED = 0, LINK_CONSIDERED = 0 WHERE NAME = ? AND  "
                             "BKSET_NAME = ? AND DIRID = ?");
    else
        sql = QStringLiteral("UPDATE hvfile SET BACKUP_STATUS = ? WHERE NAME = ? AND  BKSET_NAME = ? AND DIRID = ?");
    QHash<QString, QString> cache;
    bool last = true;
    for (const QString &path : paths) {
        if (mShouldStopDBOperation)
            break;
        if (path.isEmpty())
            continue;
        // A folder the status update makes has no seek id yet (NULL), as
        // the walk's own rows get one only from the checksum pass.
        const QString dirid = folderIdFor(db, parentPathOf(path), production, mpc, !production, cache, false);
        if (dirid.isEmpty())
            continue;
        const QString name = quotedName(path);
        last = cdp ? db.executeUpdate(sql, {int(status), int(status), name, set, dirid})
                   : db.executeUpdate(sql, {int(status), name, set, dirid});
        if (!last) {
            QMutexLocker l(&mFieldLock);
            mFilesFailToUpdate << name;
        }
    }
    return last;
}

bool DataBaseController::statusTarget(const DBCallArguments &a, Database &db, bool cdp)
{
    const bool updated = statusWorker(db, a.value(QStringLiteral("input_data")).toStringList(),
                                      a.value(QStringLiteral("profile")).toString(),
                                      a.value(QStringLiteral("backupType")).toString(),
                                      a.value(QStringLiteral("input_data1")).toBool(), cdp);
    db.ShrinkMemory();
    return updated;
}

bool DataBaseController::updateStatusAndHandOff(const QStringList &paths, const QString &profile,
                                                const QString &backupType, bool status, bool cdp)
{
    bool ran = false;
    DBCallArguments arguments = callArguments(profile, backupType, paths);
    arguments.insert(QStringLiteral("input_data1"), status);
    const bool ok = polledCall(
        dbq(), arguments,
        [&](const DBCallArguments &a, Database &db) {
            ran = true;
            return statusTarget(a, db, cdp);
        },
        cdp ? nullptr : kStatusFailureText);
    // Backed up (status 0): the files are on the server now, which is what
    // the cleanup table remembers. A call dropped before it ran hands
    // nothing on.
    if (ran && !status)
        updateCleanupTableWithFilePaths(paths, profile, backupType);
    return ok;
}

bool DataBaseController::updateStatusinDBForFilePaths(const QStringList &paths, const QString &profile,
                                                      const QString &backupType, bool status)
{
    return updateStatusAndHandOff(paths, profile, backupType, status, false);
}

std::shared_ptr<DatabaseQueue> DataBaseController::openCacheQueue() const
{
    auto cache = dbq_prev();
    return cache && cache->isOpen() ? cache : nullptr;
}

bool DataBaseController::updateStatusinCacheDBForFilePaths(const QStringList &paths, const QString &profile,
                                                           const QString &backupType, bool status)
{
    auto cache = openCacheQueue();
    if (!cache)
        return true;
    DBCallArguments arguments = callArguments(profile, backupType, paths);
    arguments.insert(QStringLiteral("input_data1"), status);
    return polledCall(
        cache, arguments,
        [&](const DBCallArguments &a, Database &db) { return statusTarget(a, db, false); },
        kStatusFailureText);
}

bool DataBaseController::updateCDPStatusinDBForFilePaths(const QStringList &paths, const QString &profile,
                                                         const QString &backupType, bool status)
{
    return updateStatusAndHandOff(paths, profile, backupType, status, true);
}

bool DataBaseController::resetBackupStatusForAllFilesInCacheDBHvfileForProfile(const QString &profile,
                                                                               const QString &backupType)
{
    auto cache = openCacheQueue();
    return !cache || resetBackupStatusOfSet(cache, profile, backupType);
}

bool DataBaseController::updateBackupStatusInCacheDBHvfileForFolderPaths(const QStringList &folderPaths,
                                                                         const QString &profile,
                                                                         const QString &backupType)
{
    auto cache = openCacheQueue();
    return !cache || setBackupStatusForFolderPaths(cache, folderPaths, profile, backupType);
}

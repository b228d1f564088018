// The write side of the local-destination catalogue: a temporary database
// of operations merged into it, direct inserts and deletes of a batch, and
// the re-index build of a new catalogue.
#include "catalogue/LocalSVDatabaseWrapper.h"

#include "catalogue/CatalogueSupport.h"
#include "catalogue/DataBaseWrapper.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace {

// Both insertFileRow and storeFile bind their values by position to this statement, so a column
// moved here has to move in both lists. The tenth of the fourteen columns is the one that varies:
// CHECKSUM with dedup, HASH_VALUE without.
QString insertFileSql(bool dedup)
{
    return QStringLiteral("INSERT INTO hvfile (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, SYNC_DATE, "
                          "BACKUP_STATUS, BKSET_NAME, %1, THUMB, FOLDER_ID, MPC, ENC_NAME) "
                          "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
        .arg(dedup ? QStringLiteral("CHECKSUM") : QStringLiteral("HASH_VALUE"));
}

// SQLite's codes for a busy database (5), a locked table (6) and a file that cannot be opened
// (14). They concern the whole catalogue rather than one row, so the loops below end on them and
// go past other failures.
bool isStopCode(int code)
{
    return code == 5 || code == 6 || code == 14;
}

// A trailing slash is dropped first, so a folder yields its parent and not itself: "/a/b/" and
// "/a/b" both give "/a". "/a", "/" and a name without a slash all give "/", which is what ends the
// walk in insertFolderChain.
QString parentOf(const QString &path)
{
    QString p = path;
    if (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : p.left(slash);
}

// "/a/b.txt" gives "b.txt" and "/a/b/" gives "b". Without a slash lastIndexOf returns -1, so
// mid(0) hands back the whole text.
QString lastComponent(const QString &path)
{
    QString p = path;
    if (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

// The trailing slash is the sole mark of a folder in the operations and batches handled here;
// nothing looks at the disk, as a deleted item could not be found there.
bool isFolderPath(const QString &path)
{
    return path.endsWith(QLatin1Char('/'));
}

} // namespace

// ---- Merge --------------------------------------------------------------------------------------

bool LocalSVDatabaseWrapper::insertFolderChain(Database &db, const QString &folder, const QString &lmd,
                                               const QString &size, const QString &level,
                                               const std::function<void()> &inserted)
{
    // The folder first, then its parents, until one exists already.
    QString current = folder;
    // The given time and size belong to the named folder alone. Parents added on the way up get an
    // empty time and a size of 1024, while the level is written unchanged on each row of the
    // chain.
    bool first = true;
    // For "/a/b/" the rows are "/a/b/" and then "/a". The root ends the walk and is not inserted,
    // so its row has to exist by other means.
    while (!current.isEmpty() && current != QLatin1String("/")) {
        const bool ok = db.executeUpdate(
            QStringLiteral("INSERT INTO hvfolder (NAME, FILE_LMD, FILE_SIZE, LEVEL_NO) VALUES(?,?,?,?)"),
            {folderName(current), first ? lmd : QString(""), first ? size : QStringLiteral("1024"), level});
        // A refused insert normally means the folder is there already, and with it its parents, so
        // the walk ends as a success. A stop code alone makes the result false.
        if (!ok)
            return !isStopCode(db.lastErrorCode());
        if (inserted)
            inserted();
        first = false;
        current = parentOf(current);
    }
    return true;
}

// Gives no value when no row matches, which callers must check before using the id as a DIRID.
// Should several rows match, the last one read wins.
std::optional<qint64> LocalSVDatabaseWrapper::folderId(Database &db, const QString &folder)
{
    ResultSet rows = db.executeQuery(QStringLiteral("SELECT DIRID FROM hvfolder WHERE NAME = ?"), {folderName(folder)});
    std::optional<qint64> id;
    while (rows.next())
        id = rows.longLongIntForColumnIndex(0);
    return id;
}

// Used by the re-index build, and a plain insert: a name already in the folder is refused, where
// storeFile would turn it into an update. The name is stored as the map gives it, without cutting
// a path down to its last component.
bool LocalSVDatabaseWrapper::insertFileRow(Database &db, qint64 dirId, const QVariantMap &row, bool dedup)
{
    const QString name = row.value(QStringLiteral("name")).toString();
    // The placeholder is bound as text for CHECKSUM and as a number for HASH_VALUE, the same split
    // that storeFile makes.
    const QVariant placeholder = dedup ? QVariant(QString::number(kHashPlaceholder)) : QVariant(kHashPlaceholder);
    const QString thumb = HVUtility::isSupportedImage(name) ? QStringLiteral("1") : QStringLiteral("0");
    return db.executeUpdate(insertFileSql(dedup),
                            {dirId, fileName(name), row.value(QStringLiteral("lmd")), row.value(QStringLiteral("size")),
                             row.value(QStringLiteral("version")), QStringLiteral("NA"), QStringLiteral("NA"),
                             QStringLiteral("1"), QStringLiteral("Default Backupset"), placeholder, thumb,
                             row.value(QStringLiteral("folderID")), row.value(QStringLiteral("mpc")),
                             row.value(QStringLiteral("encName"))});
}

// Expects the temporary database to be open in mDatabase already, as mergeDatabase arranges.
// Folder and name are joined without a separator, so the folder has to bring its trailing slash.
bool LocalSVDatabaseWrapper::updateMasterDatabase(const QString &folder, const QString &name, QString *error)
{
    if (!QFileInfo(folder).isDir() || !mDatabase || !mDatabase->isOpen())
        return false;
    Database &temp = *mDatabase;
    resolveAccountKind(name, folder);
    // Read once, after resolveAccountKind, and handed to the inserts so that all rows of one merge
    // use the same hash column.
    const bool dedup = isDedupServer();
    auto catalogue = openCatalogue(folder + name + kCatalogueExtension);
    mLastMergeErrorCode = 0;
    if (!catalogue->isOpen() || !catalogue->beginTransaction()) {
        // The code and message are copied out before close, while the connection still holds the
        // reason for the failure.
        mLastMergeErrorCode = catalogue->lastErrorCode();
        if (error)
            *error = catalogue->lastErrorMessage();
        trace(QStringLiteral("DB Error 2 %1").arg(catalogue->lastErrorCode()));
        catalogue->close();
        return false;
    }
    Database &db = *catalogue;
    // A catalogue that is not there yet is created, so that no operation
    // is consumed into an empty file.
    if (!db.tableExists(QStringLiteral("hvfolder")) && !createCatalogueTables(db, true)) {
        mLastMergeErrorCode = db.lastErrorCode();
        if (error)
            *error = db.lastErrorMessage();
        // Here a rollback is right, unlike in the stop case further down: no operation has been
        // merged yet, and a half-created set of tables must not remain.
        db.rollback();
        db.close();
        return false;
    }
    int counter = 0;
    // Slows a long merge down: after 50 counted steps it sleeps 100 ms and starts over, so 200
    // steps add about 400 ms. The transaction stays open during the pause.
    const std::function<void()> step = [&counter] {
        if (++counter >= 50) {
            Timing::sleepMs(100);
            counter = 0;
        }
    };
    // A busy, locked or unreadable catalogue stops the merge. What it did
    // so far is kept (every step leaves the catalogue consistent), and the
    // temporary database is merged again later: its inserts that meet the
    // rows kept now become updates.
    const auto stopped = [&] {
        // Taken before the commit, since a later call on the same connection can replace the last
        // error.
        mLastMergeErrorCode = db.lastErrorCode();
        if (error)
            *error = db.lastErrorMessage();
        db.commit();
        db.close();
        return false;
    };
    // The phases run by kind, not in the order the operations were recorded. A path with both an
    // insert and a delete row ends up deleted, and an update applies to what the first two phases
    // left. The first phase to return false keeps the others from running.
    if (!mergeInserts(temp, db, dedup, step) || !mergeDeletes(temp, db, step) || !mergeUpdates(temp, db))
        return stopped();

    // The result matters to cleanupDatabaseAtPath, which removes the temporary file on true. A
    // failed commit must therefore return false, or the operations would be lost with the file.
    const bool committed = db.commit();
    if (!committed) {
        mLastMergeErrorCode = db.lastErrorCode();
        if (error)
            *error = db.lastErrorMessage();
    }
    db.close();
    return committed;
}

// Returns false on a stop code alone; rows that are skipped or refused still leave the result
// true. The result set is closed before each early return, so that no read of the temporary
// database is left open.
bool LocalSVDatabaseWrapper::mergeInserts(Database &temp, Database &db, bool dedup, const std::function<void()> &step)
{
    // Inserts, in path order so that a parent's id is looked up once.
    ResultSet inserts = temp.executeQuery(QStringLiteral(
        "SELECT FILEPATH, FILE_LMD, FILE_SIZE, VERSION, FOLDER_ID, MPC, ENC_NAME FROM FILE_TABLE_TEMP "
        "WHERE OPERATION_TYPE = 'INSERT' ORDER BY FILEPATH"));
    QString lastParent;
    std::optional<qint64> parentId;
    while (inserts.next()) {
        const QString path = inserts.stringForColumnIndex(0);
        if (path.isEmpty())
            continue;
        // Every folder the walk inserts counts, and so does the row.
        if (isFolderPath(path)) {
            if (!insertFolderChain(db, path, QString(""), QStringLiteral("1024"), QStringLiteral("0"), step)) {
                inserts.close();
                return false;
            }
            step();
            continue;
        }
        const QString parent = parentOf(path);
        // The id is kept while the parent stays the same. An empty id is looked up again even for
        // the same parent, so one failed lookup does not decide for the remaining files of that
        // folder.
        if (parent != lastParent || !parentId) {
            parentId = parentFolder(db, parent, step);
            // An empty parentId can mean a missing row as well as a catalogue that cannot be
            // reached, so the last error code tells the two apart.
            if (isStopCode(db.lastErrorCode())) {
                inserts.close();
                return false;
            }
            lastParent = parent;
        }
        // A row without a parent id, time, folder id, mpc or encoded name cannot make a complete
        // hvfile row and is skipped. It still counts as a step. Size and version are not tested
        // for null.
        if (!parentId || inserts.columnIndexIsNull(1) || inserts.columnIndexIsNull(4) || inserts.columnIndexIsNull(5)
            || inserts.columnIndexIsNull(6)) {
            step();
            continue;
        }
        // The checksum is left empty because the temporary table is not asked for one; with dedup,
        // storeFile then writes the placeholder.
        CatalogueEntry entry;
        entry.path = path;
        entry.lmd = inserts.stringForColumnIndex(1);
        entry.size = inserts.longLongIntForColumnIndex(2);
        entry.version = inserts.longLongIntForColumnIndex(3);
        entry.folderId = inserts.stringForColumnIndex(4);
        entry.mpc = inserts.stringForColumnIndex(5);
        entry.encName = inserts.stringForColumnIndex(6);
        // Other failures pass the row over: the rest of the batch goes in.
        StatementFailure failure;
        if (!storeFile(db, *parentId, entry, dedup, failure) && isStopCode(failure.code)) {
            inserts.close();
            return false;
        }
        step();
    }
    return true;
}

// A path that is not in the catalogue deletes no rows and counts as done, so merging the same
// temporary database a second time does no harm to this phase.
bool LocalSVDatabaseWrapper::mergeDeletes(Database &temp, Database &db, const std::function<void()> &step)
{
    // Deletes, in table order: a folder takes exactly its own subtree.
    ResultSet deletes = temp.executeQuery(
        QStringLiteral("SELECT FILEPATH FROM FILE_TABLE_TEMP WHERE OPERATION_TYPE = 'DELETE' ORDER BY rowid"));
    while (deletes.next()) {
        const QString path = deletes.stringForColumnIndex(0);
        if (path.isEmpty())
            continue;
        if (!deleteStored(db, path) && isStopCode(db.lastErrorCode())) {
            deletes.close();
            return false;
        }
        step();
    }
    return true;
}

// Neither adds a missing file nor touches its version: an update whose name or folder is unknown
// changes no row. Folder paths are skipped, since the statement addresses hvfile alone.
bool LocalSVDatabaseWrapper::mergeUpdates(Database &temp, Database &db)
{
    // Updates carry a new time and size for a catalogued file.
    ResultSet updates = temp.executeQuery(QStringLiteral(
        "SELECT FILEPATH, FILE_LMD, FILE_SIZE FROM FILE_TABLE_TEMP WHERE OPERATION_TYPE = 'UPDATE' ORDER BY rowid"));
    while (updates.next()) {
        const QString path = updates.stringForColumnIndex(0);
        if (path.isEmpty() || isFolderPath(path))
            continue;
        // A name is unique only within its folder, so the row is found by both: "/a/b.txt" is
        // looked up as "b.txt" under the DIRID of "/a".
        db.executeUpdate(QStringLiteral("UPDATE hvfile SET FILE_LMD = ?, FILE_SIZE = ? WHERE NAME = ? AND DIRID = "
                                        "(SELECT DIRID FROM hvfolder WHERE NAME = ?)"),
                         {updates.stringForColumnIndex(1), updates.longLongIntForColumnIndex(2),
                          fileName(lastComponent(path)), folderName(parentOf(path))});
        if (isStopCode(db.lastErrorCode())) {
            updates.close();
            return false;
        }
    }
    return true;
}

// Makes sure that the folder and its parents exist, then returns the id. Callers must check the
// last error code when the result is empty, because a stop code and a missing row look alike here.
std::optional<qint64> LocalSVDatabaseWrapper::parentFolder(Database &db, const QString &parent,
                                                           const std::function<void()> &inserted)
{
    if (!insertFolderChain(db, parent, QString(""), QStringLiteral("1024"), QStringLiteral("0"), inserted))
        return std::nullopt;
    // For the root the chain above inserts nothing, and the lookup is made with an empty string
    // instead of "/", just as addFilesToDatabase does.
    return parent == QLatin1String("/") ? folderId(db, QString()) : folderId(db, parent);
}

// Tries an insert first and turns a constraint refusal into an update of the row with the same
// name and folder. Look at failure only when the result is false: after a successful update it
// still holds the insert's code 19.
bool LocalSVDatabaseWrapper::storeFile(Database &db, qint64 dirId, const CatalogueEntry &entry, bool dedup,
                                       StatementFailure &failure)
{
    const QString name = lastComponent(entry.path);
    const QString thumb = HVUtility::isSupportedImage(name) ? QStringLiteral("1") : QStringLiteral("0");
    // Three cases: a numeric placeholder without dedup, the placeholder as text with dedup but no
    // checksum, and otherwise the entry's own checksum.
    const QVariant hash = !dedup                     ? QVariant(kHashPlaceholder)
                          : entry.checksum.isEmpty() ? QVariant(QString::number(kHashPlaceholder))
                                                     : QVariant(entry.checksum);
    if (db.executeUpdate(insertFileSql(dedup),
                         {dirId, fileName(name), entry.lmd, entry.size, entry.version, QStringLiteral("NA"),
                          QStringLiteral("NA"), QStringLiteral("1"), QStringLiteral("Default Backupset"), hash, thumb,
                          entry.folderId, entry.mpc, entry.encName}))
        return true;
    failure = {db.lastErrorCode(), db.lastErrorMessage()};
    // 19 is SQLite's constraint error, the one failure that can mean the file is stored already.
    // With another code an update would not help, so the insert's failure goes back to the caller.
    if (failure.code != 19)
        return false;
    // The name is in the folder already: a new copy of it. Its checksum
    // stays; a version of 1 keeps the stored version.
    const bool keepVersion = entry.version == 1;
    // The list must follow the placeholders of the chosen statement. A version of 3 is added as
    // the third value for FILE_OR_FOLDER, the column that holds the version, making 13 values; a
    // version of 1 leaves both out, making 12.
    QVariantList values{entry.lmd, entry.size};
    if (!keepVersion)
        values << entry.version;
    values << QStringLiteral("NA") << QStringLiteral("NA") << QStringLiteral("1") << QStringLiteral("Default Backupset")
           << thumb << entry.folderId << entry.mpc << entry.encName << fileName(name) << dirId;
    const bool updated = db.executeUpdate(keepVersion
                                ? QStringLiteral("UPDATE hvfile SET FILE_LMD=?,FILE_SIZE=?,BKSET_LMD=?,SYNC_DATE=?,"
                                                 "BACKUP_STATUS=?,BKSET_NAME=?,THUMB=?,FOLDER_ID=?,MPC=?,ENC_NAME=? "
                                                 "WHERE NAME = ? AND DIRID=?")
                                : QStringLiteral("UPDATE hvfile SET FILE_LMD=?,FILE_SIZE=?,FILE_OR_FOLDER=?,BKSET_LMD=?,"
                                                 "SYNC_DATE=?,BACKUP_STATUS=?,BKSET_NAME=?,THUMB=?,FOLDER_ID=?,MPC=?,"
                                                 "ENC_NAME=? WHERE NAME = ? AND DIRID=?"),
                            values);
    if (!updated) {
        failure = {db.lastErrorCode(), db.lastErrorMessage()};
        return false;
    }
    // No row of that name: the 19 was a constraint refusing the row
    // itself (a check, a trigger), and the insert's reason stands.
    return db.changes() > 0;
}

// A trailing slash selects the whole subtree, otherwise one file goes. True means that the
// statements ran, not that something was deleted.
bool LocalSVDatabaseWrapper::deleteStored(Database &db, const QString &path)
{
    if (isFolderPath(path)) {
        const QString pattern = subtreePattern(path);
        // Files go before folders, because the inner SELECT finds their DIRIDs through the folder
        // rows. If this statement fails, the second is not run and the folders stay, so the delete
        // can be repeated.
        return db.executeUpdate(QStringLiteral("DELETE FROM hvfile WHERE DIRID IN (SELECT DIRID FROM hvfolder "
                                               "WHERE NAME LIKE ? ESCAPE '\\')"),
                                {pattern})
               && db.executeUpdate(QStringLiteral("DELETE FROM hvfolder WHERE NAME LIKE ? ESCAPE '\\' AND NAME <> '''/'''"),
                                   {pattern});
    }
    return db.executeUpdate(QStringLiteral("DELETE FROM hvfile WHERE NAME = ? AND DIRID = "
                                           "(SELECT DIRID FROM hvfolder WHERE NAME = ?)"),
                            {fileName(lastComponent(path)), folderName(parentOf(path))});
}

// Opens the catalogue, runs the change in one transaction and commits it. The callback returns
// false to stop on a catalogue-wide error and must deal with single refused entries itself.
bool LocalSVDatabaseWrapper::changeMaster(const QString &folder, const QString &name,
                                          const std::function<bool(Database &)> &change, QString *error)
{
    resolveAccountKind(name, folder);
    auto catalogue = openCatalogue(folder + name + kCatalogueExtension);
    Database &db = *catalogue;
    auto failed = [&] {
        if (error)
            *error = db.lastErrorMessage();
        trace(QStringLiteral("DB Error 2 %1").arg(db.lastErrorCode()));
    };
    if (!db.isOpen() || !db.beginTransaction()) {
        failed();
        db.close();
        return false;
    }
    // Nothing is rolled back: what went in stays, so that one entry the
    // catalogue refuses never takes the files of the others with it. A
    // busy, locked or unreadable catalogue stops the change half way; the
    // caller hands the batch again, and its inserts that meet the rows
    // kept now become updates.
    const bool ran = (db.tableExists(QStringLiteral("hvfolder")) || createCatalogueTables(db, true)) && change(db);
    // Reported before the commit, which could replace the error that stopped the change. The later
    // report is limited to ran, so a failed commit does not overwrite that first reason either.
    if (!ran)
        failed();
    const bool committed = db.commit();
    if (ran && !committed)
        failed();
    db.close();
    // Both are needed: a stopped change returns false although its rows were committed, and that
    // false tells the caller to hand the batch in again.
    return ran && committed;
}

// A passed-over entry does not make insertIntoMaster or deleteFromMaster return false. This record
// and the trace are how a refused entry can be told from a stored one.
void LocalSVDatabaseWrapper::passOver(const QString &path, const StatementFailure &failure)
{
    const QString why = QStringLiteral("DB Error 3 %1 (%2)").arg(failure.code).arg(failure.message);
    mPassedOver.insert(path, why);
    trace(QStringLiteral("%1: the catalogue passed over %2").arg(why, path));
}

bool LocalSVDatabaseWrapper::insertIntoMaster(const QString &folder, const QString &name,
                                              const QList<CatalogueEntry> &entries, QString *error)
{
    // An empty batch succeeds without opening, and so without creating, a catalogue.
    if (entries.isEmpty())
        return true;
    resolveAccountKind(name, folder);
    const bool dedup = isDedupServer();
    return changeMaster(
        folder, name,
        [&](Database &db) {
            QString lastParent;
            std::optional<qint64> parentId;
            for (const CatalogueEntry &entry : entries) {
                // Relative paths, folders and entries without folder id, mpc or encoded name are
                // skipped without a trace or an entry in mPassedOver.
                if (!entry.path.startsWith(QLatin1Char('/')) || isFolderPath(entry.path) || entry.folderId.isEmpty()
                    || entry.mpc.isEmpty() || entry.encName.isEmpty())
                    continue;
                const QString parent = parentOf(entry.path);
                // The cached id pays off when entries of one folder stand together. A mixed order
                // gives the same rows with more lookups.
                if (parent != lastParent || !parentId) {
                    parentId = parentFolder(db, parent);
                    if (isStopCode(db.lastErrorCode()))
                        return false;
                    lastParent = parent;
                }
                if (!parentId) {
                    passOver(entry.path, {db.lastErrorCode(), db.lastErrorMessage()});
                    continue;
                }
                StatementFailure failure;
                if (!storeFile(db, *parentId, entry, dedup, failure)) {
                    // Tests the code kept in failure rather than the connection's last error, so
                    // that the decision rests on the statement that refused the entry.
                    if (isStopCode(failure.code))
                        return false;
                    passOver(entry.path, failure);
                }
            }
            return true;
        },
        error);
}

bool LocalSVDatabaseWrapper::deleteFromMaster(const QString &folder, const QString &name, const QStringList &paths,
                                              QString *error)
{
    if (paths.isEmpty())
        return true;
    return changeMaster(
        folder, name,
        [&](Database &db) {
            for (const QString &path : paths) {
                // An empty path is skipped like a finished one. For the rest, a path ending in a
                // slash takes its subtree with it, by the rule in deleteStored.
                if (path.isEmpty() || deleteStored(db, path))
                    continue;
                if (isStopCode(db.lastErrorCode()))
                    return false;
                passOver(path, {db.lastErrorCode(), db.lastErrorMessage()});
            }
            return true;
        },
        error);
}

// The temporary database is put into mDatabase because updateMasterDatabase reads its operations
// from there. A database that was open before is closed, and none is open afterwards, whatever the
// result.
bool LocalSVDatabaseWrapper::mergeDatabase(const QString &tempPath, const QString &folder, const QString &name,
                                           QString *error)
{
    closeDatabase();
    mDatabase = openCatalogue(tempPath);
    if (!mDatabase->isOpen()) {
        // Only the application traces here; the daemon's caller learns it
        // from the result.
        if (!Program::isDaemon())
            trace(QStringLiteral("DB Error mergeDatabase %1 code %2").arg(mDatabase->lastErrorMessage()).arg(mDatabase->lastErrorCode()));
        mDatabase.reset();
        return false;
    }
    const bool merged = updateMasterDatabase(folder, name, error);
    mDatabase->close();
    mDatabase.reset();
    return merged;
}

// Returns whether a temporary file was found, not whether its merge worked; a file that is still
// there afterwards is the sign of a failed one.
bool LocalSVDatabaseWrapper::cleanupDatabaseAtPath(const QString &folder, const QString &name, QString *error)
{
    bool found = false;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    QStringList temps;
    while (it.hasNext()) {
        const QString path = it.next();
        // suffix() is the part after the last dot, so "x.hvt" is taken and a file still named
        // "x.hvt.progress" is not. The list is completed before merging, so files are not removed
        // while the iterator is still walking.
        if (QFileInfo(path).suffix() == QLatin1String("hvt"))
            temps << QDir::cleanPath(path);
    }
    temps.sort();
    for (const QString &path : temps) {
        found = true;
        // A merge stopped by a busy catalogue keeps its file for the next run.
        if (mergeDatabase(path, folder, name, error))
            removeDataBaseAtPath(path);
    }
    return found;
}

// ---- Re-index build -----------------------------------------------------------------------------

void LocalSVDatabaseWrapper::initializeReIndex()
{
    closeDatabase();
    mDatabase = openCatalogue(mCataloguePath);
    if (!mDatabase->isOpen()) {
        // Only the application traces here; the daemon's caller learns it
        // from concludeReIndex.
        if (!Program::isDaemon())
            trace(QStringLiteral("DB Error initializeReIndex %1 code %2").arg(mDatabase->lastErrorMessage()).arg(mDatabase->lastErrorCode()));
        mDatabase.reset();
        return;
    }
    mDatabase->beginTransaction();
    // The build meets refusals it goes past (a folder walk stops at a folder
    // that exists, a row the catalogue will not take is left out): each one
    // is traced with its reason, so that a catalogue missing rows can be
    // explained.
    mDatabase->setLogsErrors(true);
    createCatalogueTables(*mDatabase, true);
}

// Has to run for a folder before addFilesToDatabase runs for its files, which are dropped when the
// folder has no row.
void LocalSVDatabaseWrapper::addFolderToDatabase(const QVariantMap &folder)
{
    const QString path = folder.value(QStringLiteral("FilePath")).toString();
    if (!mDatabase || !mDatabase->isOpen() || path.isEmpty() || path == QLatin1String("/"))
        return;
    // The level is the number of slashes: "/a/b" splits into an empty part, "a" and "b", three
    // parts, and so gives 2.
    const QString level = QString::number(path.split(QLatin1Char('/')).size() - 1);
    insertFolderChain(*mDatabase, path, folder.value(QStringLiteral("FileModificationTime")).toString(),
                      folder.value(QStringLiteral("FileSize")).toString(), level);
}

void LocalSVDatabaseWrapper::addFilesToDatabase(const QVariantList &files, const QString &parent)
{
    if (!mDatabase || !mDatabase->isOpen())
        return;
    // Here the parent is looked up and not created, unlike in the merge.
    std::optional<qint64> dirId = parent == QLatin1String("/") || parent.isEmpty() ? folderId(*mDatabase, QString())
                                                                                  : folderId(*mDatabase, parent);
    if (!dirId)
        return;
    const bool dedup = isDedupServer();
    for (const QVariant &v : files) {
        const QVariantMap f = v.toMap();
        static const char *const kNeeded[] = {"FilePath", "FileModificationTime", "FileSize", "VersionNumber",
                                             "folderID", "mpcName", "encFilename"};
        bool complete = true;
        // A missing key converts to a null string and rules the file out, while a value that is
        // present but empty passes.
        for (const char *k : kNeeded)
            complete = complete && !f.value(QString::fromLatin1(k)).toString().isNull();
        if (!complete)
            continue;
        insertFileRow(*mDatabase, *dirId,
                      {{QStringLiteral("name"), f.value(QStringLiteral("FilePath"))},
                       {QStringLiteral("lmd"), f.value(QStringLiteral("FileModificationTime"))},
                       {QStringLiteral("size"), f.value(QStringLiteral("FileSize")).toLongLong()},
                       {QStringLiteral("version"), f.value(QStringLiteral("VersionNumber")).toLongLong()},
                       {QStringLiteral("folderID"), f.value(QStringLiteral("folderID"))},
                       {QStringLiteral("mpc"), f.value(QStringLiteral("mpcName"))},
                       {QStringLiteral("encName"), f.value(QStringLiteral("encFilename"))}},
                      dedup);
    }
}

bool LocalSVDatabaseWrapper::concludeReIndex()
{
    if (!mDatabase)
        return false;
    // Without an open transaction there is nothing left to commit, so an open database then counts
    // as success.
    const bool committed = mDatabase->isOpen() && (!mDatabase->isInTransaction() || mDatabase->commit());
    mDatabase->close();
    mDatabase.reset();
    return committed;
}

// Takes back what the build wrote since its transaction began. After this or concludeReIndex
// mDatabase is empty, so a further call returns at once.
void LocalSVDatabaseWrapper::abandonReIndex()
{
    if (!mDatabase)
        return;
    if (mDatabase->isInTransaction())
        mDatabase->rollback();
    mDatabase->close();
    mDatabase.reset();
}

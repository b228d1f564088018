#include "catalogue/LocalSVDatabaseWrapper.h"

#include "catalogue/CatalogueSupport.h"
#include "catalogue/DataBaseWrapper.h"
#include "platform/AtomicFile.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "settingskeys/Program.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <thread>

const char *const LocalSVDatabaseWrapper::kAbsentStamp = "0000/00/00 00:00:00";
const char *const LocalSVDatabaseWrapper::kCatalogueExtension = ".hvenc";
const char *const LocalSVDatabaseWrapper::kReindexSuffix = "_reindex";
const qint64 LocalSVDatabaseWrapper::kHashPlaceholder = 1234567;

namespace {

// Creation of temporary operations databases is serialised process-wide,
// so that two writers never pick the same file.
QMutex gTempDBLock;

const char *const kTempTable =
    "CREATE TABLE FILE_TABLE_TEMP(FILEPATH char(1024) primary key, FILE_LMD char(256), FILE_SIZE __int64, "
    "ENC_METHOD char(3), ENC_PSWD char(300), FILE_OR_FOLDER bool, OPERATION_TYPE char(32), BKSET_LMD char(50), "
    "SYNC_DATE char(50), VERSION integer(3), FOLDER_ID char(1024), MPC char(50), ENC_NAME char(1024))";

QString insertFileSql(bool dedup)
{
    return QStringLiteral("INSERT INTO hvfile (DIRID, NAME, FILE_LMD, FILE_SIZE, FILE_OR_FOLDER, BKSET_LMD, SYNC_DATE, "
                          "BACKUP_STATUS, BKSET_NAME, %1, THUMB, FOLDER_ID, MPC, ENC_NAME) "
                          "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
        .arg(dedup ? QStringLiteral("CHECKSUM") : QStringLiteral("HASH_VALUE"));
}

bool isStopCode(int code)
{
    return code == 5 || code == 6 || code == 14;
}

QString parentOf(const QString &path)
{
    QString p = path;
    if (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : p.left(slash);
}

QString lastComponent(const QString &path)
{
    QString p = path;
    if (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

bool isFolderPath(const QString &path)
{
    return path.endsWith(QLatin1Char('/'));
}

// The daemon and the application name the same failure in words of their
// own; support engineers search each program's trace for its own lines.
// Both forms take the database's message, then its code.
QString failureLine(const char *applicationForm, const char *daemonForm, const Database &db)
{
    return QString::fromLatin1(Program::isDaemon() ? daemonForm : applicationForm)
        .arg(db.lastErrorMessage(), QString::number(db.lastErrorCode()));
}

} // namespace

LocalSVDatabaseWrapper::LocalSVDatabaseWrapper() = default;

LocalSVDatabaseWrapper::~LocalSVDatabaseWrapper()
{
    if (mDatabase)
        mDatabase->close();
}

bool LocalSVDatabaseWrapper::isDedupServer() const
{
    if (mDedupOverride)
        return *mDedupOverride;
    // The application serves one account; the daemon serves many, and the
    // user a catalogue belongs to decides its kind there.
    if (!Program::isDaemon())
        return HVUtility::isDedupServer();
    return mResolvedDedup.value_or(mOwnDedup);
}

void LocalSVDatabaseWrapper::resolveAccountKind(const QString &name, const QString &folder)
{
    if (mDedupOverride || !Program::isDaemon())
        return;
    QString user = name;
    if (user.isEmpty()) {
        // <drive>/<ApplicationName>Local/<user>/LDBNEW/...: the user is the
        // component just before "LDBNEW".
        const QStringList pieces = folder.split(QLatin1Char('/'));
        const qsizetype at = pieces.lastIndexOf(QStringLiteral("LDBNEW"));
        if (at > 0)
            user = pieces.at(at - 1);
    }
    if (user.isEmpty())
        return;
    if (const std::optional<bool> kind = DataBaseWrapper::accountKindOf(user))
        mResolvedDedup = kind;
}

void LocalSVDatabaseWrapper::trace(const QString &message) const
{
    Catalogue::trace(message);
}

QString LocalSVDatabaseWrapper::folderName(const QString &path)
{
    QString p = path;
    while (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (p.isEmpty())
        return QStringLiteral("'/'");
    if (!p.startsWith(QLatin1Char('/')))
        p.prepend(QLatin1Char('/'));
    return QLatin1Char('\'') + p + QStringLiteral("/'");
}

QString LocalSVDatabaseWrapper::subtreePattern(const QString &path)
{
    // "'/a/b/" + "%": the folder "'/a/b/'" and everything below it, and no
    // sibling whose name merely starts the same way.
    QString stored = folderName(path);
    stored.chop(1);
    return Database::escapeLikePattern(stored) + QLatin1Char('%');
}

std::unique_ptr<Database> LocalSVDatabaseWrapper::openCatalogue(const QString &path) const
{
    auto db = std::make_unique<Database>(path);
    db->setMaxBusyRetryTimeInterval(mBusyRetrySeconds);
    if (!db->open(kFileMode))
        return db;   // closed; the caller reads the error from it
    return db;
}

bool LocalSVDatabaseWrapper::createCatalogueTables(Database &db, bool ifNotExists)
{
    const QString ine = ifNotExists ? QStringLiteral("IF NOT EXISTS ") : QString();
    const bool dedup = isDedupServer();
    if (!db.executeUpdate(QStringLiteral("CREATE TABLE %1hvfolder (DIRID integer primary key autoincrement, "
                                         "NAME char(1024) not null, FILE_LMD char(256), FILE_SIZE __int64, "
                                         "LEVEL_NO integer DEFAULT 0, UNIQUE(NAME))")
                              .arg(ine)))
        return false;
    if (!db.executeUpdate(QStringLiteral("CREATE index %1hvfolder_indx ON hvfolder (NAME)").arg(ine)))
        return false;
    const QString hashColumn = dedup ? QStringLiteral("CHECKSUM char(256)") : QStringLiteral("HASH_VALUE __int64");
    if (!db.executeUpdate(
            QStringLiteral("CREATE TABLE %1hvfile (FILEID integer primary key autoincrement, DIRID integer not null, "
                           "NAME char(1024) not null, FILE_LMD char(256), FILE_SIZE __int64, "
                           "FILE_OR_FOLDER integer DEFAULT 0, BKSET_LMD char(50), SYNC_DATE char(50), "
                           "BACKUP_STATUS integer DEFAULT 0, BKSET_NAME char(50), %2, THUMB integer DEFAULT 0, "
                           "FOLDER_ID char(1024), MPC char(50), ENC_NAME char(1024), "
                           "foreign key (DIRID) references hvfolder (DIRID), UNIQUE(dirid, name))")
                .arg(ine, hashColumn)))
        return false;
    if (!db.executeUpdate(QStringLiteral("CREATE index %1hvfile_indx ON hvfile (NAME)").arg(ine)))
        return false;
    db.executeUpdate(QStringLiteral("INSERT OR IGNORE INTO hvfolder (NAME, FILE_LMD, FILE_SIZE, LEVEL_NO) "
                                    "VALUES(?,?,?,?)"),
                     {QStringLiteral("'/'"), QString(""), QStringLiteral("1024"), QStringLiteral("0")});
    return true;
}

QString LocalSVDatabaseWrapper::uniqueTempPath(const QString &folder) const
{
    const QString date = Timing::now().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
    const QString wifi = mWifiBatchNumber != -1 ? QStringLiteral(".wifi_%1").arg(mWifiBatchNumber) : QString();
    // The date alone is unique per second only: a second writer within the
    // same second gets a counter, never the first one's file.
    for (int n = 0;; ++n) {
        const QString stem = n == 0 ? date : QStringLiteral("%1-%2").arg(date).arg(n);
        const QString path = QDir::cleanPath(folder + QLatin1Char('/') + stem + QStringLiteral(".hvt") + wifi
                                             + QStringLiteral(".progress"));
        const QString finished = path.left(path.size() - int(strlen(".progress")));
        if (!QFileInfo::exists(path) && !QFileInfo::exists(finished))
            return path;
    }
}

bool LocalSVDatabaseWrapper::initializeDatabaseAtPath(const QString &folder, const QString &name, bool catalogue)
{
    resolveAccountKind(name, folder);
    const bool dedup = isDedupServer();
    const QString appLocal = HVLocalizedString(QStringLiteral("ApplicationName")) + QStringLiteral("Local");
    if (dedup && folder.contains(appLocal)) {
        const QStringList pieces = folder.split(QLatin1Char('/'));
        if (pieces.size() < 4 || pieces.at(pieces.size() - 3) != QLatin1String("LDBNEW")
            || pieces.at(pieces.size() - 2).isEmpty())
            return false;
    }
    if (!Catalogue::makeFolder(folder))
        return false;

    // Older deduplicating catalogues carried "_Dedup" in their name.
    const QString dedupName = folder + QLatin1Char('/') + name + QStringLiteral("_Dedup") + kCatalogueExtension;
    const QString catalogueFile = QDir::cleanPath(folder + QLatin1Char('/') + name + kCatalogueExtension);
    bool migrated = false;
    if (!name.isEmpty() && QFileInfo::exists(dedupName) && !QFileInfo::exists(catalogueFile))
        migrated = QFile::rename(dedupName, catalogueFile);
    // The device paths file may still name the old catalogues after they
    // moved (an earlier run moved them, or another program did): it is
    // brought up to date on its own, whenever it names one.
    const QString dbPaths = QDir::cleanPath(folder + QStringLiteral("/../../dbpaths.xml"));
    QFile f(dbPaths);
    if (f.open(QIODevice::ReadOnly)) {
        const QString old = QString::fromUtf8(f.readAll());
        f.close();
        QString text = old;
        text.replace(QStringLiteral("_Dedup.hvenc"), QStringLiteral(".hvenc"));
        if (text != old) {
            AtomicFile::write(dbPaths, text.toUtf8(), AtomicFile::Options{});
            migrated = true;
        }
    }
    if (migrated)
        Timing::sleepMs(1000);

    if (catalogue) {
        Timing::sleepMs(1000);
        closeDatabase();
        mDatabase.reset();
        mCataloguePath = catalogueFile;
        mDatabase = openCatalogue(catalogueFile);
        // SQLite's codes for a damaged file (11) and for one that is no
        // database, or not with our key (26).
        mCatalogueDamaged = !mDatabase->isOpen() && (mDatabase->lastErrorCode() == 11 || mDatabase->lastErrorCode() == 26);
        if (!mDatabase->isOpen()) {
            trace(failureLine("DB Error 1 %1 code %2", "DB Error while Opening Main DB %1 code %2", *mDatabase));
            mOpeningError = QStringLiteral("%1 code %2").arg(mDatabase->lastErrorMessage()).arg(mDatabase->lastErrorCode());
            mDatabase.reset();
            return false;
        }
        // A Wi-Fi device's share cannot hold the shared memory of a
        // write-ahead log: its catalogue keeps the rollback journal. The
        // profile's list of such drives decides as well as the caller.
        const bool wifi = mIsWifi
                          || (Program::isDaemon() ? !name.isEmpty() && HVUtility::isWifiDiskForUser(name)
                                                  : HVUtility::isWifiDisk());
        if (!wifi && !HVUtility::isFATFileSystem(folder))
            mDatabase->setWal();
        mDatabase->beginTransaction();
        if (!mDatabase->tableExists(QStringLiteral("hvfolder")))
            createCatalogueTables(*mDatabase, false);
        if (!mDatabase->commit() && Program::isDaemon())
            trace(QStringLiteral("DB Error while commiting local database: %1 code: %2")
                      .arg(mDatabase->lastErrorMessage(), QString::number(mDatabase->lastErrorCode())));
        mDatabase->close();
        return true;
    }

    closeDatabase();
    // The daemon gives the programs writing the folder a moment before each
    // new batch file. The pause comes before the name is taken, so that
    // writers waiting here never hold the creation lock while they wait.
    if (Program::isDaemon())
        Timing::sleepMs(1000);
    QMutexLocker lock(&gTempDBLock);
    mTempFilePath = uniqueTempPath(folder);
    mDatabase = openCatalogue(mTempFilePath);
    if (!mDatabase->isOpen()) {
        trace(failureLine("DB Error while Creating temp DB %1 code %2", "DB Error While Opening Temp Table %1 %2",
                          *mDatabase));
        mDatabase.reset();
        QFile::remove(mTempFilePath);
        mTempFilePath.clear();
        return false;
    }
    mDatabase->beginTransaction();
    if (!mDatabase->executeUpdate(QString::fromLatin1(kTempTable))) {
        trace(failureLine("DB Error while Creating Temp Table %1 code %2",
                          "DB Error While Creating temp table in file %1  %2", *mDatabase));
        mDatabase->commit();
        mDatabase->close();
        mDatabase.reset();
        QFile::remove(mTempFilePath);
        mTempFilePath.clear();
        return false;
    }
    return true;
}

bool LocalSVDatabaseWrapper::openDatabaseAtPath(const QString &folder, const QString &fileName)
{
    closeDatabase();
    const QString path = fileName.isNull() ? mTempFilePath : QDir::cleanPath(folder + QLatin1Char('/') + fileName);
    mDatabase = openCatalogue(path);
    if (!mDatabase->isOpen()) {
        trace(failureLine("DB Error openDatabaseAtPath %1 code %2", "DB Error while Opening tempDatabase %1, %2",
                          *mDatabase));
        mDatabase.reset();
        return false;
    }
    return true;
}

// ---- Records ------------------------------------------------------------------------------------

bool LocalSVDatabaseWrapper::insertValues(const QVariantList &record, const QString &table, QString *error)
{
    if (record.size() != 13 || !mDatabase || !mDatabase->isOpen())
        return false;
    if (table != QLatin1String("FILE_TABLE_TEMP"))
        return false;   // the only table records go to
    const bool ok = mDatabase->executeUpdate(
        QStringLiteral("INSERT INTO FILE_TABLE_TEMP (FILEPATH, FILE_LMD, FILE_SIZE, ENC_METHOD, ENC_PSWD, FILE_OR_FOLDER, "
                       "OPERATION_TYPE, BKSET_LMD, SYNC_DATE, VERSION, FOLDER_ID, MPC, ENC_NAME) "
                       "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)"),
        record);
    if (!ok && error)
        *error = mDatabase->lastErrorMessage();
    return ok;
}

bool LocalSVDatabaseWrapper::insertRecord(const QVariantList &record, QString *error)
{
    if (record.size() != 12)
        return false;
    QVariantList full = record;
    full.insert(6, QStringLiteral("INSERT"));
    return insertValues(full, QStringLiteral("FILE_TABLE_TEMP"), error);
}

bool LocalSVDatabaseWrapper::deleteRecord(const QString &path, QString *error)
{
    const QString e;
    return insertValues({path, QStringLiteral("NA"), 0, e, e, false, QStringLiteral("DELETE"), e, e, e, e, e, e},
                        QStringLiteral("FILE_TABLE_TEMP"), error);
}

bool LocalSVDatabaseWrapper::renameRecord(const QVariantList &record, QString *error)
{
    return insertValues(record, QStringLiteral("FILE_TABLE_TEMP"), error);
}

bool LocalSVDatabaseWrapper::updateRecord(const QVariantList &record, QString *error)
{
    return insertValues(record, QStringLiteral("FILE_TABLE_TEMP"), error);
}

void LocalSVDatabaseWrapper::beginTransaction()
{
    if (mDatabase && mDatabase->isOpen())
        mDatabase->beginTransaction();
}

void LocalSVDatabaseWrapper::commitTransaction()
{
    if (mDatabase && mDatabase->isOpen() && mDatabase->isInTransaction())
        mDatabase->commit();
}

void LocalSVDatabaseWrapper::traceTempFileError(const char *step, const Database &db) const
{
    // The daemon notes a temporary database that ended on an error, so that
    // a catalogue missing some of a run's files can be traced to its batch.
    if (!Program::isDaemon() || db.lastErrorCode() == 0)
        return;
    trace(QStringLiteral("%1 %2 ext %3 \n error is %4 and code is %5")
              .arg(QLatin1String(step), mTempFilePath, QFileInfo(mTempFilePath).suffix(), db.lastErrorMessage(),
                   QString::number(db.lastErrorCode())));
}

void LocalSVDatabaseWrapper::renameHvtProgressToHvt()
{
    if (mDatabase)
        traceTempFileError("renameHvtProgressToHvt", *mDatabase);
    if (mTempFilePath.endsWith(QLatin1String(".progress"))) {
        const QString finished = mTempFilePath.left(mTempFilePath.size() - int(strlen(".progress")));
        QFile::rename(mTempFilePath, finished);
    }
    mTempFilePath.clear();
}

void LocalSVDatabaseWrapper::unInitializeDatabase()
{
    if (mDatabase) {
        if (mDatabase->isInTransaction())
            mDatabase->commit();
        traceTempFileError("unInitializeDatabase", *mDatabase);
        mDatabase->close();
        mDatabase.reset();
    }
    if (isDedupServer()) {
        // Deduplicating accounts keep the .progress name. The daemon keeps
        // the path too; the application is done with it.
        if (!Program::isDaemon())
            mTempFilePath.clear();
        return;
    }
    renameHvtProgressToHvt();
}

void LocalSVDatabaseWrapper::removeDataBaseAtPath(const QString &path)
{
    if (mDatabase) {
        mDatabase->close();
        mDatabase.reset();
    }
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-wal"));
    QFile::remove(path + QStringLiteral("-shm"));
    QFile::remove(path + QStringLiteral("-journal"));
}

void LocalSVDatabaseWrapper::closeDatabase()
{
    if (mDatabase)
        mDatabase->close();
}

// ---- Merge --------------------------------------------------------------------------------------

bool LocalSVDatabaseWrapper::insertFolderChain(Database &db, const QString &folder, const QString &lmd,
                                               const QString &size, const QString &level,
                                               const std::function<void()> &inserted)
{
    // The folder first, then its parents, until one exists already.
    QString current = folder;
    bool first = true;
    while (!current.isEmpty() && current != QLatin1String("/")) {
        const bool ok = db.executeUpdate(
            QStringLiteral("INSERT INTO hvfolder (NAME, FILE_LMD, FILE_SIZE, LEVEL_NO) VALUES(?,?,?,?)"),
            {folderName(current), first ? lmd : QString(""), first ? size : QStringLiteral("1024"), level});
        if (!ok)
            return !isStopCode(db.lastErrorCode());
        if (inserted)
            inserted();
        first = false;
        current = parentOf(current);
    }
    return true;
}

std::optional<qint64> LocalSVDatabaseWrapper::folderId(Database &db, const QString &folder)
{
    ResultSet rows = db.executeQuery(QStringLiteral("SELECT DIRID FROM hvfolder WHERE NAME = ?"), {folderName(folder)});
    std::optional<qint64> id;
    while (rows.next())
        id = rows.longLongIntForColumnIndex(0);
    return id;
}

bool LocalSVDatabaseWrapper::insertFileRow(Database &db, qint64 dirId, const QVariantMap &row, bool dedup)
{
    const QString name = row.value(QStringLiteral("name")).toString();
    const QVariant placeholder = dedup ? QVariant(QString::number(kHashPlaceholder)) : QVariant(kHashPlaceholder);
    const QString thumb = HVUtility::isSupportedImage(name) ? QStringLiteral("1") : QStringLiteral("0");
    return db.executeUpdate(insertFileSql(dedup),
                            {dirId, fileName(name), row.value(QStringLiteral("lmd")), row.value(QStringLiteral("size")),
                             row.value(QStringLiteral("version")), QStringLiteral("NA"), QStringLiteral("NA"),
                             QStringLiteral("1"), QStringLiteral("Default Backupset"), placeholder, thumb,
                             row.value(QStringLiteral("folderID")), row.value(QStringLiteral("mpc")),
                             row.value(QStringLiteral("encName"))});
}

bool LocalSVDatabaseWrapper::updateMasterDatabase(const QString &folder, const QString &name, QString *error)
{
    if (!QFileInfo(folder).isDir() || !mDatabase || !mDatabase->isOpen())
        return false;
    Database &temp = *mDatabase;
    resolveAccountKind(name, folder);
    const bool dedup = isDedupServer();
    auto catalogue = openCatalogue(folder + name + kCatalogueExtension);
    mLastMergeErrorCode = 0;
    if (!catalogue->isOpen() || !catalogue->beginTransaction()) {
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
        db.rollback();
        db.close();
        return false;
    }
    int counter = 0;
    auto step = [&counter] {
        if (++counter >= 50) {
            Timing::sleepMs(100);
            counter = 0;
        }
    };
    const auto counted = [&step] { step(); };
    // A busy, locked or unreadable catalogue stops the merge. What it did
    // so far is kept (every step leaves the catalogue consistent), and the
    // temporary database is merged again later: its inserts that meet the
    // rows kept now become updates.
    auto stop = [&](ResultSet &rows) {
        rows.close();
        mLastMergeErrorCode = db.lastErrorCode();
        if (error)
            *error = db.lastErrorMessage();
        db.commit();
        db.close();
        return false;
    };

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
            if (!insertFolderChain(db, path, QString(""), QStringLiteral("1024"), QStringLiteral("0"), counted))
                return stop(inserts);
            step();
            continue;
        }
        const QString parent = parentOf(path);
        if (parent != lastParent || !parentId) {
            parentId = parentFolder(db, parent, counted);
            if (isStopCode(db.lastErrorCode()))
                return stop(inserts);
            lastParent = parent;
        }
        if (!parentId || inserts.columnIndexIsNull(1) || inserts.columnIndexIsNull(4) || inserts.columnIndexIsNull(5)
            || inserts.columnIndexIsNull(6)) {
            step();
            continue;
        }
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
        if (!storeFile(db, *parentId, entry, dedup, failure) && isStopCode(failure.code))
            return stop(inserts);
        step();
    }

    // Deletes, in table order: a folder takes exactly its own subtree.
    ResultSet deletes = temp.executeQuery(
        QStringLiteral("SELECT FILEPATH FROM FILE_TABLE_TEMP WHERE OPERATION_TYPE = 'DELETE' ORDER BY rowid"));
    while (deletes.next()) {
        const QString path = deletes.stringForColumnIndex(0);
        if (path.isEmpty())
            continue;
        if (!deleteStored(db, path) && isStopCode(db.lastErrorCode()))
            return stop(deletes);
        step();
    }

    // Updates carry a new time and size for a catalogued file.
    ResultSet updates = temp.executeQuery(QStringLiteral(
        "SELECT FILEPATH, FILE_LMD, FILE_SIZE FROM FILE_TABLE_TEMP WHERE OPERATION_TYPE = 'UPDATE' ORDER BY rowid"));
    while (updates.next()) {
        const QString path = updates.stringForColumnIndex(0);
        if (path.isEmpty() || isFolderPath(path))
            continue;
        db.executeUpdate(QStringLiteral("UPDATE hvfile SET FILE_LMD = ?, FILE_SIZE = ? WHERE NAME = ? AND DIRID = "
                                        "(SELECT DIRID FROM hvfolder WHERE NAME = ?)"),
                         {updates.stringForColumnIndex(1), updates.longLongIntForColumnIndex(2),
                          fileName(lastComponent(path)), folderName(parentOf(path))});
        if (isStopCode(db.lastErrorCode()))
            return stop(updates);
    }

    const bool committed = db.commit();
    if (!committed) {
        mLastMergeErrorCode = db.lastErrorCode();
        if (error)
            *error = db.lastErrorMessage();
    }
    db.close();
    return committed;
}

std::optional<qint64> LocalSVDatabaseWrapper::parentFolder(Database &db, const QString &parent,
                                                           const std::function<void()> &inserted)
{
    if (!insertFolderChain(db, parent, QString(""), QStringLiteral("1024"), QStringLiteral("0"), inserted))
        return std::nullopt;
    return parent == QLatin1String("/") ? folderId(db, QString()) : folderId(db, parent);
}

bool LocalSVDatabaseWrapper::storeFile(Database &db, qint64 dirId, const CatalogueEntry &entry, bool dedup,
                                       StatementFailure &failure)
{
    const QString name = lastComponent(entry.path);
    const QString thumb = HVUtility::isSupportedImage(name) ? QStringLiteral("1") : QStringLiteral("0");
    const QVariant hash = !dedup                     ? QVariant(kHashPlaceholder)
                          : entry.checksum.isEmpty() ? QVariant(QString::number(kHashPlaceholder))
                                                     : QVariant(entry.checksum);
    if (db.executeUpdate(insertFileSql(dedup),
                         {dirId, fileName(name), entry.lmd, entry.size, entry.version, QStringLiteral("NA"),
                          QStringLiteral("NA"), QStringLiteral("1"), QStringLiteral("Default Backupset"), hash, thumb,
                          entry.folderId, entry.mpc, entry.encName}))
        return true;
    failure = {db.lastErrorCode(), db.lastErrorMessage()};
    if (failure.code != 19)
        return false;
    // The name is in the folder already: a new copy of it. Its checksum
    // stays; a version of 1 keeps the stored version.
    const bool keepVersion = entry.version == 1;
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

bool LocalSVDatabaseWrapper::deleteStored(Database &db, const QString &path)
{
    if (isFolderPath(path)) {
        const QString pattern = subtreePattern(path);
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
    if (!ran)
        failed();
    const bool committed = db.commit();
    if (ran && !committed)
        failed();
    db.close();
    return ran && committed;
}

void LocalSVDatabaseWrapper::passOver(const QString &path, const StatementFailure &failure)
{
    const QString why = QStringLiteral("DB Error 3 %1 (%2)").arg(failure.code).arg(failure.message);
    mPassedOver.insert(path, why);
    trace(QStringLiteral("%1: the catalogue passed over %2").arg(why, path));
}

bool LocalSVDatabaseWrapper::insertIntoMaster(const QString &folder, const QString &name,
                                              const QList<CatalogueEntry> &entries, QString *error)
{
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
                if (!entry.path.startsWith(QLatin1Char('/')) || isFolderPath(entry.path) || entry.folderId.isEmpty()
                    || entry.mpc.isEmpty() || entry.encName.isEmpty())
                    continue;
                const QString parent = parentOf(entry.path);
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

bool LocalSVDatabaseWrapper::cleanupDatabaseAtPath(const QString &folder, const QString &name, QString *error)
{
    bool found = false;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    QStringList temps;
    while (it.hasNext()) {
        const QString path = it.next();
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

double LocalSVDatabaseWrapper::usedQuotaForUser(const QString &folder, const QString &name, QString *error)
{
    closeDatabase();
    auto db = openCatalogue(folder + name + kCatalogueExtension);
    if (!db->isOpen()) {
        if (error)
            *error = db->lastErrorMessage();
        return 0;
    }
    ResultSet rows = db->executeQuery(QStringLiteral("SELECT TOTAL(FILE_SIZE) FROM hvfile"));
    const double total = rows.next() ? rows.doubleForColumnIndex(0) : 0;
    rows.close();
    db->close();
    return total;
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

void LocalSVDatabaseWrapper::addFolderToDatabase(const QVariantMap &folder)
{
    const QString path = folder.value(QStringLiteral("FilePath")).toString();
    if (!mDatabase || !mDatabase->isOpen() || path.isEmpty() || path == QLatin1String("/"))
        return;
    const QString level = QString::number(path.split(QLatin1Char('/')).size() - 1);
    insertFolderChain(*mDatabase, path, folder.value(QStringLiteral("FileModificationTime")).toString(),
                      folder.value(QStringLiteral("FileSize")).toString(), level);
}

void LocalSVDatabaseWrapper::addFilesToDatabase(const QVariantList &files, const QString &parent)
{
    if (!mDatabase || !mDatabase->isOpen())
        return;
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
    const bool committed = mDatabase->isOpen() && (!mDatabase->isInTransaction() || mDatabase->commit());
    mDatabase->close();
    mDatabase.reset();
    return committed;
}

void LocalSVDatabaseWrapper::abandonReIndex()
{
    if (!mDatabase)
        return;
    if (mDatabase->isInTransaction())
        mDatabase->rollback();
    mDatabase->close();
    mDatabase.reset();
}

void LocalSVDatabaseWrapper::runDetached(std::function<void()> work)
{
    std::thread(std::move(work)).detach();
}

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

void LocalSVDatabaseWrapper::runDetached(std::function<void()> work)
{
    std::thread(std::move(work)).detach();
}

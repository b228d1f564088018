// Opening, schema and the call forms of the file-state databases (the
// emptying, the cache copy and the recreate steps: DataBaseControllerEmptying.cpp).
#include "filestate/DataBaseController.h"
#include "filestate/DataBaseControllerPrivate.h"
#include "filestate/FileStateSchema.h"

#include "db/Database.h"
#include "db/ResultSet.h"

#include "platform/OwnFileReader.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "registries/FileRegistry.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

using namespace DataBaseControllerPrivate;

namespace {

// Moves a database file with its companions under the new name; false, with
// the reason, when one of them could not be moved.
bool moveWithCompanions(const QString &profile, const QString &from, const QString &to, QString *error)
{
    const QString base = trustedBase(profile);
    if (!SafeFs::rename(base, from, to, error))
        return false;
    SafeFs::setAttributes(base, to, kFileMode);
    for (const QLatin1String companion : kCompanions) {
        if (!fileExists(from + companion))
            continue;
        if (!SafeFs::rename(base, from + companion, to + companion, error))
            return false;
        SafeFs::setAttributes(base, to + companion, kFileMode);
    }
    return true;
}

// SQLite's codes for a file that is not a database, or a damaged one.
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

// Why the index file at path cannot serve: it does not open as a database,
// or SQLite's quick check finds it damaged. Empty when it is sound, when it
// is not there, and when it fails for another reason (busy, no space),
// which is no fault of the file.
QString damageOf(const QString &path)
{
    if (!fileExists(path))
        return QString();
    Database db(path);
    auto damaged = [&db] {
        const int code = db.lastErrorCode();
        return code == kSqliteCorrupt || code == kSqliteNotADatabase ? db.lastErrorMessage() : QString();
    };
    if (!db.openWithFlags(Database::kOpenReadWrite, kFileMode))
        return damaged();
    ResultSet rows = db.executeQuery(QStringLiteral("PRAGMA quick_check"));
    QStringList found;
    while (rows.next())
        found << rows.stringForColumnIndex(0);
    rows.close();
    QString why = found.isEmpty() ? damaged() : (found == QStringList{QStringLiteral("ok")} ? QString() : found.join(u' '));
    db.close();
    return why;
}

} // namespace

bool DataBaseController::setDamagedFileAside(const QString &path) const
{
    const QString why = damageOf(path);
    if (why.isEmpty())
        return false;
    // Kept for a look at what happened, with its companions, under one name.
    const QString aside = path + QStringLiteral(".damaged-")
                          + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString error;
    const bool moved = moveWithCompanions(mProfileName, path, aside, &error);
    const QString line = moved ? QStringLiteral("The file index %1 was damaged (%2): it was moved aside to %3, and the "
                                                "next walk builds a new one")
                                     .arg(path, why, aside)
                               : QStringLiteral("The file index %1 is damaged (%2) and could not be moved aside: %3")
                                     .arg(path, why, error);
    traceDedup(line);
    {
        QMutexLocker l(&mFieldLock);
        mSetAsideNotes << line;
    }
    return moved;
}

QStringList DataBaseController::takeSetAsideNotes()
{
    QMutexLocker l(&mFieldLock);
    return std::exchange(mSetAsideNotes, QStringList());
}

QVariantMap EnumeratedFileRecord::toMap() const
{
    return QVariantMap{{QStringLiteral("filePath"), filePath},
                       {QStringLiteral("LMD"), LMD},
                       {QStringLiteral("fileSize"), fileSize},
                       {QStringLiteral("isExcluded"), isExcluded}};
}

EnumeratedFileRecord EnumeratedFileRecord::fromMap(const QVariantMap &map)
{
    EnumeratedFileRecord r;
    r.filePath = map.value(QStringLiteral("filePath")).toString();
    r.LMD = map.value(QStringLiteral("LMD")).toString();
    r.fileSize = map.value(QStringLiteral("fileSize")).toLongLong();
    r.isExcluded = map.value(QStringLiteral("isExcluded")).toBool();
    return r;
}

DataBaseController::DataBaseController(const QString &userName, const QString &profileName,
                                       UserAccountType accountType)
    : mUserName(userName)
    , mProfileName(profileName)
    , mAccountType(accountType)
    , mBackgroundQueue(std::make_shared<OneWideQueue>())
    , mCleanupBackgroundQueue(std::make_shared<OneWideQueue>())
{
}

DataBaseController::~DataBaseController()
{
    std::shared_ptr<OneWideQueue> background, cleanupBackground;
    {
        QMutexLocker lock(&mFieldLock);
        background = std::move(mBackgroundQueue);
        cleanupBackground = std::move(mCleanupBackgroundQueue);
    }
    if (background)
        background->cancelAllOperations();
    if (cleanupBackground)
        cleanupBackground->cancelAllOperations();
    background.reset();
    cleanupBackground.reset();
    for (auto *q : {&mCleanupDbQ, &mCdpDbQ, &mDbqPrev, &mDbq}) {
        if (*q)
            (*q)->close();
        q->reset();
    }
}

std::shared_ptr<DataBaseController> DataBaseController::controllerForUser(const QString &user, const QString &profile)
{
    UserDS *ds = UserDS::userDsObject();
    return ds->dbControllerForUser<DataBaseController>(user, profile, [&](bool isDedup) {
        auto controller = std::make_shared<DataBaseController>(user, profile, ds->typeOfUser(user, profile));
        if (!controller->initializeMainDataBase(isDedup)) {
            HVBackupProgressLogger::progressLogger()->logDedupTrace(
                QStringLiteral("File-state database of user %1 profile %2 cannot be opened: %3")
                    .arg(user, profile, controller->openError()),
                true);
            return std::shared_ptr<DataBaseController>();
        }
        return controller;
    }, [&](const std::shared_ptr<DataBaseController> &existing) {
        // A home that moved (or a root that changed) leaves the kept
        // controller on databases that are no longer the profile's.
        const QString folder = databaseFolder(profile, user, existing->isNewStyleLayout());
        const QString path = existing->dbPath();
        return folder.isEmpty() || path.isEmpty() || !path.startsWith(Paths::standardize(folder) + u'/');
    });
}

void DataBaseController::traceDedup(const QString &line) const
{
    HVBackupProgressLogger::progressLogger()->logDedupTrace(line, true);
}

QString DataBaseController::databaseFolder(const QString &profile, const QString &user, bool newStyleLayout)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty())
        return QString();
    const FileRegistry::Entry entry{newStyleLayout ? "LDB_NEW_Folder" : "LDB_PROD_Folder",
                                    {FileRegistry::Fill::TildeOrHome, FileRegistry::Fill::User},
                                    2,
                                    true};
    return FileRegistry::formPath(entry, user, home, QString(), QString(), QString(), home);
}

QString DataBaseController::dbPath() const { QMutexLocker l(&mFieldLock); return mDbPath; }
QString DataBaseController::dbPath_Prev() const { QMutexLocker l(&mFieldLock); return mDbPathPrev; }
QString DataBaseController::cleanupDBPath() const { QMutexLocker l(&mFieldLock); return mCleanupDBPath; }
QString DataBaseController::cdpDbPath() const { QMutexLocker l(&mFieldLock); return mCdpDbPath; }
std::shared_ptr<DatabaseQueue> DataBaseController::dbq() const { QMutexLocker l(&mFieldLock); return mDbq; }
std::shared_ptr<DatabaseQueue> DataBaseController::dbq_prev() const { QMutexLocker l(&mFieldLock); return mDbqPrev; }
std::shared_ptr<DatabaseQueue> DataBaseController::cleanupDbQ() const { QMutexLocker l(&mFieldLock); return mCleanupDbQ; }
std::shared_ptr<DatabaseQueue> DataBaseController::cdpDbQ() const { QMutexLocker l(&mFieldLock); return mCdpDbQ; }
QString DataBaseController::openError() const { QMutexLocker l(&mFieldLock); return mOpenError; }
QStringList DataBaseController::filesFailToUpdate() const { QMutexLocker l(&mFieldLock); return mFilesFailToUpdate; }

bool DataBaseController::isOpen() const
{
    QMutexLocker l(&mFieldLock);
    return mDbq && mDbq->isOpen() && mCleanupDbQ && mCleanupDbQ->isOpen();
}

bool DataBaseController::ensureFolder(const QString &folder, QString *error) const
{
    // The folder is the daemon's alone, so that nobody else can put a link
    // in place of a database file after it was checked.
    SafeFs::FolderOptions options;
    options.mode = kFolderMode;
    options.owner = ::geteuid();
    QString why;
    if (SafeFs::makeFolders(trustedBase(mProfileName), folder, options, &why))
        return true;
    traceDedup(QStringLiteral("File-state database folder not made: %1").arg(why));
    if (error)
        *error = why;
    return false;
}

bool DataBaseController::refuseLinkedFiles(const QString &folder, const QStringList &paths, QString *error) const
{
    QString why;
    SafeFs::Fd dir = SafeFs::openFolder(trustedBase(mProfileName), folder, &why);
    bool ok = dir.valid();
    for (const QString &path : paths)
        ok = ok && (path.isEmpty() || SafeFs::refuseLinkAt(dir.get(), QFileInfo(path).fileName(), &why));
    if (ok)
        return true;
    why = QStringLiteral("File-state database in %1 not opened: %2").arg(folder, why);
    traceDedup(why);
    if (error)
        *error = why;
    return false;
}

std::shared_ptr<DatabaseQueue> DataBaseController::openQueue(const QString &path, QString *error) const
{
    // A link in place of the file would have root open and write whatever
    // it points at.
    if (!refuseLinkedFiles(QFileInfo(path).path(), {path}, error))
        return nullptr;
    // The index is the daemon's own record of the set: a damaged file is
    // set aside and a new one made, never left to fail every run.
    setDamagedFileAside(path);
    auto queue = DatabaseQueue::databaseQueueWithPath(path, kFileMode);
    if (!queue && error)
        *error = QStringLiteral("cannot open %1").arg(path);
    return queue;
}

// ---- Opening ------------------------------------------------------------------

bool DataBaseController::initializeMainDataBase(bool newStyleLayout)
{
    mNewStyle = newStyleLayout;
    const QString folder = databaseFolder(mProfileName, mUserName, newStyleLayout);
    if (folder.isEmpty() || !Paths::isSafeName(mUserName)) {
        QMutexLocker l(&mFieldLock);
        mOpenError = QStringLiteral("no database folder for user %1 profile %2").arg(mUserName, mProfileName);
        return false;
    }
    QString setupError;
    const QString cdpPath = Paths::standardize(folder + QStringLiteral("/cdptemp_") + mUserName + QStringLiteral(".hv"));
    if (!ensureFolder(folder, &setupError)
        || !refuseLinkedFiles(folder,
                              {folder + u'/' + mUserName + QStringLiteral(".hv"),
                               folder + u'/' + mUserName + QStringLiteral("_previous.hv"),
                               folder + u'/' + mUserName + QStringLiteral("_ac.hv"), newStyleLayout ? cdpPath : QString()},
                              &setupError)) {
        QMutexLocker l(&mFieldLock);
        mOpenError = setupError;
        return false;
    }
    {
        QMutexLocker l(&mFieldLock);
        mDbPath = Paths::standardize(folder + u'/' + mUserName + QStringLiteral(".hv"));
        mDbPathPrev = Paths::standardize(folder + u'/' + mUserName + QStringLiteral("_previous.hv"));
        mCleanupDBPath = Paths::standardize(folder + u'/' + mUserName + QStringLiteral("_ac.hv"));
    }
    // A walk killed before its end left the index in WAL mode, its last
    // batches perhaps only in the "-wal" beside it: they go into the file
    // itself before it is copied or renamed.
    for (const QString &path : {dbPath(), dbPath_Prev(), cleanupDBPath()})
        settleJournal(path);
    copyMainDBToCacheDB();

    const QString main = dbPath();
    const QString cleanup = cleanupDBPath();
    if (fileExists(main) && !fileExists(cleanup)) {
        QString why;
        if (!moveWithCompanions(mProfileName, main, cleanup, &why))
            traceDedup(QStringLiteral("Moving %1 to %2 failed: %3").arg(main, cleanup, why));
    }
    setMode(mProfileName, main, kFileMode);
    setMode(mProfileName, cleanup, kFileMode);

    QString error;
    if (newStyleLayout) {
        const QString cdp = cdpPath;
        {
            QMutexLocker l(&mFieldLock);
            mCdpDbPath = cdp;
        }
        setMode(mProfileName, cdp, kFileMode);
        auto q = openQueue(cdp, &error);
        QMutexLocker l(&mFieldLock);
        mCdpDbQ = q;
    }

    auto mainQueue = openQueue(main, &error);
    {
        QMutexLocker l(&mFieldLock);
        mDbq = mainQueue;
    }
    const SchemaTexts mainTexts{QStringLiteral("initializeMainDataBase create hvfolder path-%1"),
                                QStringLiteral("initializeMainDataBase hvfolder error %1 path-%2"),
                                QStringLiteral("initializeMainDataBase hvfile error %1 path-%2"),
                                QStringLiteral("initializeMainDataBase hvchecksum error %1 path-%2"),
                                QStringLiteral("initializeMainDataBase hvfile error %1 path-%2"),
                                QStringLiteral("initializeMainDataBase  error %1 path-%2"),
                                QStringLiteral("initializeMainDataBase at Path : %1 hvfile creation : %2 hvfolder creation : %3"),
                                true};
    if (mainQueue)
        runSchemaStep(mainQueue, mainTexts, newStyleLayout, false);

    if (newStyleLayout) {
        runChangeQueueSchemaStep();
        if (mainQueue)
            deleteOldTables();
    }

    auto cleanupQueue = openQueue(cleanup, &error);
    {
        QMutexLocker l(&mFieldLock);
        mCleanupDbQ = cleanupQueue;
    }
    const SchemaTexts cleanupTexts{QStringLiteral("initializeMainDataBase create hvfolder path-%1"),
                                   QStringLiteral("initializeMainDataBase Cleanup hvfolder error %1 path-%2"),
                                   QStringLiteral("initializeMainDataBase Cleanup hvfile error %1 path-%2"),
                                   QStringLiteral("initializeMainDataBase Cleanup hvchecksum error %1 path-%2"),
                                   QStringLiteral("initializeMainDataBase hvfile error %1 path-%2"),
                                   QStringLiteral("initializeMainDataBase  error %1 path-%2"),
                                   QStringLiteral("initializeMainDataBase Cleanup at Path : %1 hvfile creation : %2 hvfolder creation : %3"),
                                   false};
    if (cleanupQueue)
        runSchemaStep(cleanupQueue, cleanupTexts, newStyleLayout, true);

    if (!mainQueue || !cleanupQueue) {
        QMutexLocker l(&mFieldLock);
        mOpenError = error;
        return false;
    }
    return true;
}

bool DataBaseController::runSchemaStep(const std::shared_ptr<DatabaseQueue> &queue, const SchemaTexts &texts,
                                       bool newStyle, bool isCleanup)
{
    const QString mainPath = dbPath();
    const QString logPath = texts.logPathIsMain ? mainPath : queue->path();
    const bool withChecksum = newStyle && mAccountType == UserAccountType::DedupBySettings;
    bool folderFlag = false, fileFlag = false;
    bool existed = false;
    const bool ran = queue->inTransaction([&](Database &db, bool &) {
        if (db.tableExists(QStringLiteral("hvfolder"))) {
            existed = true;
            // A load killed before its end left the name indexes off.
            if (db.tableExists(QStringLiteral("hvfile")))
                for (const QString &sql : FileStateSchema::kRestoreNameIndexes)
                    if (!db.executeUpdate(sql))
                        traceDedup(texts.fileError.arg(db.lastErrorMessage(), mainPath));
            return;
        }
        traceDedup(texts.create.arg(mainPath));
        if (db.executeUpdate(newStyle ? FileStateSchema::kCreateFolderNewStyle : FileStateSchema::kCreateFolderProduction))
            folderFlag = db.executeUpdate(FileStateSchema::kCreateFolderIndex);
        else
            traceDedup(texts.folderError.arg(db.lastErrorMessage(), mainPath));
        if (db.executeUpdate(FileStateSchema::kCreateFile))
            fileFlag = db.executeUpdate(FileStateSchema::kCreateFileIndex);
        else
            traceDedup(texts.fileError.arg(db.lastErrorMessage(), mainPath));
        if (withChecksum && !(db.executeUpdate(FileStateSchema::kCreateChecksum)
                              && db.executeUpdate(FileStateSchema::kCreateChecksumSet)))
            traceDedup(texts.checksumError.arg(db.lastErrorMessage(), mainPath));
        if (!db.executeUpdate(FileStateSchema::kCreateFileCleanup))
            traceDedup(texts.cleanupError.arg(db.lastErrorMessage(), mainPath));
        if (newStyle
            && !db.executeUpdate(FileStateSchema::kInsertRoot.arg(FileStateSchema::kFolderTable),
                                 {FileStateSchema::kRootName, QString(""), QStringLiteral("1024"), QStringLiteral("0")}))
            traceDedup(texts.rootError.arg(db.lastErrorMessage(), mainPath));
    });
    Q_UNUSED(isCleanup);
    traceDedup(texts.done.arg(logPath).arg(int(fileFlag)).arg(int(folderFlag)));
    return ran && (existed || (fileFlag && folderFlag));
}

namespace {

constexpr int kSqliteBusy = 5;

// Back to the rollback journal: the switch checkpoints the whole "-wal"
// into the file (synced at the connection's level) and removes it. It needs
// the file to itself and SQLite tries that only once, so a reader that has
// it open for a moment is waited for here, up to about two seconds.
bool leaveWal(Database &db)
{
    for (int attempt = 0;; ++attempt) {
        ResultSet rows = db.executeQuery(QStringLiteral("PRAGMA journal_mode = DELETE;"));
        const QString mode = rows.next() ? rows.stringForColumnIndex(0) : QString();
        rows.close();
        if (mode.compare(QLatin1String("delete"), Qt::CaseInsensitive) == 0)
            return true;
        if (attempt >= 100 || db.lastErrorCode() != kSqliteBusy)
            return false;
        Timing::sleepMs(20);
    }
}

// Whether the index at path, below the profile's home, is in WAL mode:
// bytes 18 and 19 of its header are 2 and 2. The folder is opened from the
// home without following a link, and the file in it as what it is: never
// a link, a FIFO or a device (O_NONBLOCK), only a regular file of root's
// or the profile's user, of which only the header is read.
bool inWalMode(const QString &profile, const QString &path)
{
    SafeFs::Fd dir = SafeFs::openFolder(trustedBase(profile), QFileInfo(path).path());
    if (!dir.valid())
        return false;
    SafeFs::Fd file = SafeFs::openFileAt(dir.get(), QFileInfo(path).fileName(), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
    struct stat st {};
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (st.st_uid != 0) {
        const std::optional<OwnFileReader::Home> home = OwnFileReader::homeOfUser(profile);
        if (!home || home->uid != st.st_uid)
            return false;
    }
    char header[20];
    return ::pread(file.get(), header, sizeof header, 0) == ssize_t(sizeof header) && header[18] == 2 && header[19] == 2;
}

} // namespace

void DataBaseController::settleJournal(const QString &path) const
{
    if (!fileExists(path) || (!fileExists(path + QStringLiteral("-wal")) && !inWalMode(mProfileName, path)))
        return;
    Database db(path);
    bool settled = db.openWithFlags(Database::kOpenReadWrite, kFileMode);
    settled = settled && leaveWal(db);
    const QString why = db.lastErrorMessage();
    db.close();
    traceDedup(settled ? QStringLiteral("The file index %1 was left in WAL mode: its journal was folded back into it")
                             .arg(path)
                       : QStringLiteral("The file index %1 was left in WAL mode and could not be put back: %2")
                             .arg(path, why));
}

void DataBaseController::beginBulkLoad()
{
    mNameIndexesDeferred = queuedCall(dbq(), false, [](Database &db) {
        ResultSet any = db.executeQuery(QStringLiteral("SELECT 1 FROM hvfile LIMIT 1"));
        if (!any.isValid() || any.next())
            return false;
        any.close();
        // Made again at the end even when a drop fails part way.
        for (const QString &sql : FileStateSchema::kDropNameIndexes)
            db.executeUpdate(sql);
        return true;
    });
}

void DataBaseController::finishBulkLoad()
{
    if (mNameIndexesDeferred.exchange(false)) {
        const bool made = queuedCall(dbq(), false, [](Database &db) {
            for (const QString &sql : FileStateSchema::kRestoreNameIndexes)
                if (!db.executeUpdate(sql))
                    return false;
            return true;
        }, false);
        if (!made)
            traceDedup(QStringLiteral("finishBulkLoad: name indexes not made again in %1").arg(dbPath()));
    }
}

void DataBaseController::runChangeQueueSchemaStep()
{
    if (auto q = cdpDbQ())
        q->inTransaction([](Database &db, bool &) {
            if (!db.tableExists(QStringLiteral("cdp_temp")))
                db.executeUpdate(FileStateSchema::kCreateCdpTemp);
        });
}

// ---- Call forms -------------------------------------------------------------------

bool DataBaseController::queuedCall(const std::shared_ptr<DatabaseQueue> &queue, bool cleanup, const Worker &worker,
                                    bool readsStopFlag)
{
    std::shared_ptr<OneWideQueue> ops;
    {
        QMutexLocker l(&mFieldLock);
        ops = cleanup ? mCleanupBackgroundQueue : mBackgroundQueue;
    }
    if (!ops || !queue)
        return false;
    const std::atomic<bool> &stop = cleanup ? mShouldStopCleanupDBOperation : mShouldStopDBOperation;
    std::optional<bool> result = ops->runAndWait<bool>([&]() -> bool {
        if (readsStopFlag && stop)
            return false;
        bool value = false;
        const bool committed = queue->inTransaction([&](Database &db, bool &) { value = worker(db); });
        return committed && value;
    });
    return result.value_or(false);
}

DataBaseController::DBCallArguments DataBaseController::callArguments(const QString &profile,
                                                                     const QString &backupType,
                                                                     const QVariant &inputData)
{
    DBCallArguments arguments{{QStringLiteral("profile"), profile}, {QStringLiteral("backupType"), backupType}};
    if (inputData.isValid())
        arguments.insert(QStringLiteral("input_data"), inputData);
    return arguments;
}

bool DataBaseController::polledCall(const std::shared_ptr<DatabaseQueue> &queue, const DBCallArguments &arguments,
                                    const InvocationTarget &target, const char *failureText, bool readsStopFlag)
{
    std::shared_ptr<OneWideQueue> ops;
    {
        QMutexLocker l(&mFieldLock);
        ops = mBackgroundQueue;
    }
    // The queue's own thread would sleep forever on an operation behind it.
    if (!ops || !queue || ops->isCurrentThread())
        return false;
    enum State { Waiting, Finished, Cancelled };
    struct Operation {
        std::atomic<int> state{Waiting};
        bool result = false;
    };
    auto op = std::make_shared<Operation>();
    const std::atomic<bool> *stop = readsStopFlag ? &mShouldStopDBOperation : nullptr;
    ops->addOperation([this, op, queue, stop, arguments, target, failureText](bool run) {
        if (!run || (stop && *stop)) {
            op->state = Cancelled;
            return;
        }
        bool value = false;
        bool committed = false;
        try {
            committed = queue->inTransaction([&](Database &db, bool &) { value = target(arguments, db); });
        } catch (const std::exception &e) {
            committed = false;
            if (failureText)
                traceDedup(QString::fromLatin1(failureText) + QString::fromLocal8Bit(e.what()) + QLatin1Char(' '));
        }
        op->result = committed && value;
        op->state = Finished;
    });
    for (;;) {
        Timing::sleepMs(kPolledCallStepMs);
        const int state = op->state.load();
        if (state == Finished)
            return op->result;
        if (state == Cancelled)
            return false;
    }
}

void DataBaseController::detachedCall(const std::shared_ptr<DatabaseQueue> &queue, bool cleanup, Worker worker)
{
    std::shared_ptr<OneWideQueue> ops;
    {
        QMutexLocker l(&mFieldLock);
        ops = cleanup ? mCleanupBackgroundQueue : mBackgroundQueue;
    }
    if (!ops || !queue)
        return;
    const std::atomic<bool> *stop = cleanup ? &mShouldStopCleanupDBOperation : &mShouldStopDBOperation;
    ops->addOperation([queue, stop, worker = std::move(worker)](bool run) {
        if (!run || *stop)
            return;
        queue->inTransaction([&](Database &db, bool &) { worker(db); });
    });
}

bool DataBaseController::directRead(const std::shared_ptr<DatabaseQueue> &queue,
                                    const std::function<void(Database &)> &block) const
{
    return queue && queue->inDatabase(block);
}

bool DataBaseController::directTransaction(const std::shared_ptr<DatabaseQueue> &queue, const Worker &worker) const
{
    if (!queue)
        return false;
    bool value = false;
    const bool committed = queue->inTransaction([&](Database &db, bool &) { value = worker(db); });
    return committed && value;
}

bool DataBaseController::directStatements(const std::shared_ptr<DatabaseQueue> &queue, const Worker &worker) const
{
    if (!queue)
        return false;
    bool value = false;
    return queue->inDatabase([&](Database &db) { value = worker(db); }) && value;
}

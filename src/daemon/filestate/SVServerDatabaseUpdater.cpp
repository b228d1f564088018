/*
 * Collects the records of uploaded and linked files into batches and writes them to the account
 * database on background queues. A record goes from addRecord into one of two arrays, each under
 * its own mutex, and a full or flushed array becomes an operation on a queue. That operation ends
 * in writeIntoAccountDB or, when the database is not there yet or refuses the batch, in
 * keepInChecksumTable. queueKeptRecords later moves kept records across, page by page. A run opens
 * with startServerDBWatcher and closes with setCompletionStatus, then
 * updateMasterDBOnBackupCompletion.
 */
#include "filestate/SVServerDatabaseUpdater.h"

#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"
#include "foundation/UserDS.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"

namespace {

constexpr qint64 kDBUpdatePollMs = 3000;
// Compared with the size of the page read: a page shorter than this is the last one.
constexpr qsizetype kKeptPage = 1000;

} // namespace

// accountDatabase and isAccountDBDownloaded are called without a test, so both must be set; an
// empty std::function throws when called. Only fileStateDatabase may be empty, and then no record
// can be kept.
SVServerDatabaseUpdater::SVServerDatabaseUpdater(const QString &userName, const QString &profileName, Hooks hooks)
    : mUserName(userName)
    , mProfileName(profileName)
    , mHooks(std::move(hooks))
{
}

SVServerDatabaseUpdater::~SVServerDatabaseUpdater()
{
    // The queued operations capture this and use the hooks and the counter, so they are cancelled
    // while those members still exist.
    backupUpdateQueue.cancelAllOperations();
    linkUpdateQueue.cancelAllOperations();
    masterDBUpdates.cancelAllOperations();
}

std::shared_ptr<SVServerDatabaseUpdater> SVServerDatabaseUpdater::updaterForUser(const QString &user, const QString &profile,
                                                                                 const std::function<Hooks()> &hooks)
{
    // The maker captures its arguments by reference, so it has to run before this call returns.
    // When the registry already holds an updater, hooks is not used and that updater goes on with
    // the hooks it was made with.
    return UserDS::userDsObject()->serverAccountDatabaseUpdaterForUser<SVServerDatabaseUpdater>(
        user, profile, [&] { return std::make_shared<SVServerDatabaseUpdater>(user, profile, hooks()); });
}

void SVServerDatabaseUpdater::trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(line, true);
}

void SVServerDatabaseUpdater::startServerDBWatcher()
{
    // Reset before the kept records are queued, so that those count towards the new run.
    mUpdateCount = 0;
    mDidComplete = false;
    trace(QStringLiteral("ServerDBUpdater:Starting for user :%1 profile:%2").arg(mUserName, mProfileName));
    queueKeptRecords();
}

void SVServerDatabaseUpdater::addRecord(const QVariantMap &record)
{
    // The comparison is on text: the number 1 and the string "1" both make a link, while a boolean
    // true reads "true" and goes to the backups, as does a record without the key.
    if (record.value(QStringLiteral("SOFT_LINK")).toString() == QLatin1String("1"))
        addLinkRecords(record);
    else
        addBackupRecords(record);
}

void SVServerDatabaseUpdater::addBackupRecords(const QVariantMap &record)
{
    QMutexLocker lock(&dbUpdateLock);
    backupRecords << record;
    // The batch is taken and queued under the lock, so full batches enter the queue in the order
    // their records came. The mutex is not recursive: the isAccountDBDownloaded hook, called in
    // here, must not add backup records.
    if (backupRecords.size() >= kBatchSize)
        updateBackupRecordsIntoServerDB(std::exchange(backupRecords, {}));
}

void SVServerDatabaseUpdater::addLinkRecords(const QVariantMap &record)
{
    QMutexLocker lock(&linkUpdateLock);
    linkRecords << record;
    // Links fill their own array: 99 uploads and 99 links waiting together still make no batch.
    if (linkRecords.size() >= kBatchSize)
        updateLinkRecordsIntoServerDB(std::exchange(linkRecords, {}));
}

void SVServerDatabaseUpdater::keepInChecksumTable(const QVariantList &batch, const QString &traceForm, bool withCount)
{
    // The run's links look for the stored copies in the checksum table; the
    // records themselves wait beside it for the account database.
    const std::shared_ptr<DataBaseController> db = mHooks.fileStateDatabase ? mHooks.fileStateDatabase() : nullptr;
    if (db)
        db->updateBackupDetailsIntoChekcksumTable(batch);
    // Without a file-state database nothing is kept and the trace shows result 0. The result
    // covers the keeping alone, not the checksum table update before it.
    const bool kept = db && db->keepAccountRecordsInChecksumTable(batch);
    QString line = traceForm.arg(batch.size()).arg(int(kept));
    // withCount must agree with traceForm: true only for a form that has a %3.
    if (withCount)
        line = line.arg(mUpdateCount.load());
    trace(line);
}

bool SVServerDatabaseUpdater::writeIntoAccountDB(const QVariantList &batch)
{
    const std::shared_ptr<SVServerDatabaseController> account = mHooks.accountDatabase();
    const bool result = account && account->updateDataIntoAccountDB(batch);
    // Refused records count too, and count again when they are retried: 100 refused and then
    // written from the kept ones in the same run add 200.
    mUpdateCount += batch.size();
    return result;
}

void SVServerDatabaseUpdater::updateBackupRecordsIntoServerDB(const QVariantList &batch)
{
    // The route is chosen when the batch is queued, not when it runs; a download ending in between
    // does not move a batch already queued for keeping.
    if (mHooks.isAccountDBDownloaded()) {
        backupUpdateQueue.addOperation([this, batch](bool run) {
            if (!run || batch.isEmpty())
                return;
            const bool result = writeIntoAccountDB(batch);
            if (result) {
                trace(QStringLiteral("ServerDBUpdater:Backup:Server db update records count:%1 result:%2 updatecount:%3")
                          .arg(batch.size())
                          .arg(int(result))
                          .arg(mUpdateCount.load()));
                return;
            }
            // Not lost: the records wait for the next run that finds the
            // account database writable.
            keepInChecksumTable(batch,
                                QStringLiteral("CheckSumUpdater:Server db update failed,Insert/Update records count:%1 "
                                               "result:%2 updateCount:%3"),
                                true);
        });
        return;
    }
    // Kept until the account database is downloaded, after the run's end
    // as well: the next run writes them.
    masterDBUpdates.addOperation([this, batch](bool run) {
        if (run && !batch.isEmpty())
            keepInChecksumTable(batch, QStringLiteral("CheckSumUpdater:Insert/Update records count:%1 result:%2"), false);
    });
}

void SVServerDatabaseUpdater::updateLinkRecordsIntoServerDB(const QVariantList &batch)
{
    if (!mHooks.isAccountDBDownloaded()) {
        // The download brings the account's links itself; an account
        // database not yet downloaded takes none.
        if (!batch.isEmpty())
            trace(QStringLiteral("ServerDBUpdater:Link:Account database not downloaded, records count:%1 not written")
                      .arg(batch.size()));
        return;
    }
    linkUpdateQueue.addOperation([this, batch](bool run) {
        if (!run || batch.isEmpty())
            return;
        const bool result = writeIntoAccountDB(batch);
        trace(QStringLiteral("ServerDBUpdater:Link:Insert/Update records count:%1 updateCount:%2 result:%3")
                  .arg(batch.size())
                  .arg(mUpdateCount.load())
                  .arg(int(result)));
        // Refused links join the refused uploads, so queueKeptRecords later writes them from the
        // backup queue, not the link queue.
        if (!result)
            keepInChecksumTable(batch,
                                QStringLiteral("CheckSumUpdater:Server db update failed,Insert/Update records count:%1 "
                                               "result:%2 updateCount:%3"),
                                true);
    });
}

void SVServerDatabaseUpdater::queueKeptRecords()
{
    if (!mHooks.isAccountDBDownloaded())
        return;
    // After the batches queued before: a record kept earlier never
    // overwrites a newer one of the same file.
    backupUpdateQueue.addOperation([this](bool run) {
        const std::shared_ptr<DataBaseController> db = run && mHooks.fileStateDatabase ? mHooks.fileStateDatabase() : nullptr;
        if (!db)
            return;
        // A page at a time, each in one transaction of the account database;
        // a page it refuses stays kept, with the rest.
        for (;;) {
            const QVariantList kept = db->keptAccountRecords(kKeptPage);
            if (kept.isEmpty())
                return;
            const bool result = writeIntoAccountDB(kept);
            trace(QStringLiteral("ServerDBUpdater:Kept records count:%1 result:%2 updatecount:%3")
                      .arg(kept.size())
                      .arg(int(result))
                      .arg(mUpdateCount.load()));
            QStringList paths;
            for (const QVariant &r : kept)
                paths << r.toMap().value(QStringLiteral("FILE_PATH")).toString();
            // Removal has to succeed before the next read, or the same page would come back
            // without end. With 2500 kept records the pages are 1000, 1000 and 500, and the short
            // one ends the loop; with exactly 2000 a third, empty read ends it.
            if (!result || !db->removeKeptAccountRecords(paths) || kept.size() < kKeptPage)
                return;
        }
    });
}

void SVServerDatabaseUpdater::setCompletionStatus()
{
    mDidComplete = true;
    // Flushed first, so that on the backup queue the run's last batch is written ahead of the kept
    // records.
    flushPendingRecords();
    // A download that ended during the run takes what the run kept.
    queueKeptRecords();
}

void SVServerDatabaseUpdater::flushPendingRecords()
{
    QVariantList backups;
    {
        // The lock covers only the exchange, so threads adding records are not held up while the
        // batch is queued.
        QMutexLocker lock(&dbUpdateLock);
        backups = std::exchange(backupRecords, {});
    }
    if (!backups.isEmpty())
        updateBackupRecordsIntoServerDB(backups);
    QVariantList links;
    {
        QMutexLocker lock(&linkUpdateLock);
        links = std::exchange(linkRecords, {});
    }
    if (!links.isEmpty())
        updateLinkRecordsIntoServerDB(links);
}

void SVServerDatabaseUpdater::completePedingBackupRecordsUpdates()
{
    trace(QStringLiteral("ServerDBUpdater:completePedingBackupRecordsUpdates Insert/Update records"));
    QMutexLocker lock(&dbUpdateLock);
    // Waiting links stay in their array; only flushPendingRecords and setCompletionStatus send a
    // partial batch of those.
    if (!backupRecords.isEmpty())
        updateBackupRecordsIntoServerDB(std::exchange(backupRecords, {}));
}

void SVServerDatabaseUpdater::updateMasterDBOnBackupCompletion()
{
    masterDBUpdates.addOperation([this](bool run) {
        const std::shared_ptr<DataBaseController> db = run && mHooks.fileStateDatabase ? mHooks.fileStateDatabase() : nullptr;
        if (db)
            trace(QStringLiteral("MasterDBUpdater:Clear checksum result %1").arg(int(db->deleteAllHashValuesFromHvChecksumTable())));
    });
    // Queued second on the same serial queue, so the flags are reset after the checksum table has
    // been cleared.
    masterDBUpdates.addOperation([this](bool run) {
        const std::shared_ptr<DataBaseController> db = run && mHooks.fileStateDatabase ? mHooks.fileStateDatabase() : nullptr;
        if (db)
            trace(QStringLiteral("MasterDBUpdater:reset flag status %1").arg(int(db->resetLinkConsideredForNonBackedUpFiles())));
    });
}

bool SVServerDatabaseUpdater::isDBUpdateRunning() const
{
    // Records still waiting in the arrays are not counted, so this can be false while a partial
    // batch is unsent; flush before relying on it.
    return backupUpdateQueue.operationCount() > 0 || linkUpdateQueue.operationCount() > 0
           || masterDBUpdates.operationCount() > 0;
}

bool SVServerDatabaseUpdater::isBackupUpdatesRunning() const
{
    // Link batches are left out, so this can be false while isDBUpdateRunning is true.
    return backupUpdateQueue.operationCount() > 0 || masterDBUpdates.operationCount() > 0;
}

bool SVServerDatabaseUpdater::hasPendingBackupRecords() const
{
    QMutexLocker lock(&dbUpdateLock);
    return !backupRecords.isEmpty();
}

void SVServerDatabaseUpdater::waitForBackupUpdates()
{
    // Waits for queued operations only. Call completePedingBackupRecordsUpdates first when the
    // waiting partial batch must be in the database as well.
    backupUpdateQueue.waitUntilAllOperationsAreFinished();
    masterDBUpdates.waitUntilAllOperationsAreFinished();
}

void SVServerDatabaseUpdater::waitForAllUpdates()
{
    waitForBackupUpdates();
    linkUpdateQueue.waitUntilAllOperationsAreFinished();
}

void SVServerDatabaseUpdater::waitWhileDBUpdateRunning()
{
    // Returns at once when the queues are idle; otherwise it may notice the end up to 3 seconds
    // late. There is no time limit.
    while (isDBUpdateRunning())
        Timing::sleepMs(kDBUpdatePollMs);
}

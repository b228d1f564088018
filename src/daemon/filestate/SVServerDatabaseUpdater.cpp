#include "filestate/SVServerDatabaseUpdater.h"

#include "filestate/SVServerDatabaseController.h"
#include "utility/HVBackupProgressLogger.h"

SVServerDatabaseUpdater::SVServerDatabaseUpdater(std::shared_ptr<SVServerDatabaseController> account)
    : mAccount(std::move(account))
{
}

void SVServerDatabaseUpdater::addBackupRecord(const QVariantMap &record)
{
    QVariantList batch;
    {
        QMutexLocker lock(&mLock);
        mPending << record;
        if (mPending.size() < kBatchSize)
            return;
        batch = std::exchange(mPending, {});
    }
    store(batch);
}

bool SVServerDatabaseUpdater::hasPendingBackupRecords() const
{
    QMutexLocker lock(&mLock);
    return !mPending.isEmpty();
}

bool SVServerDatabaseUpdater::completePedingBackupRecordsUpdates()
{
    QVariantList batch;
    {
        QMutexLocker lock(&mLock);
        batch = std::exchange(mPending, {});
    }
    return batch.isEmpty() || store(batch);
}

bool SVServerDatabaseUpdater::store(const QVariantList &batch)
{
    QMutexLocker lock(&mStoreLock);
    const bool ok = mAccount && mAccount->updateDataIntoAccountDB(batch);
    if (!ok)
        HVBackupProgressLogger::progressLogger()->logDedupTrace(
            QStringLiteral("Account database update of %1 backed-up files failed").arg(batch.size()), true);
    return ok;
}

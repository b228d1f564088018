/*
 * Turns reports of stored files into index rows and writes them batch by batch. A report lands in
 * mWaiting; once that is full and no batch runs, its content moves to a worker thread, which goes
 * on while full batches gather. addFilesToDB takes the remainder and the failed batches on its
 * caller's thread. Both end in writeBatch, which also records what the index refused. mLock guards
 * the shared state but is let go during a write; mRunningBatches, 0 or 1, holds the writer's place
 * meanwhile.
 */
#include "filestate/LocalSolvaneDBManager.h"

#include "platform/Timing.h"

#include "logging/HVBackupProgressLogger.h"

#include <QDateTime>
#include <QFileInfo>

#include <thread>

namespace {

void trace(const QString &text)
{
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("[LocalIndex] %1").arg(text), false);
}

} // namespace

LocalSolvaneDBManager::LocalSolvaneDBManager(const QString &indexFolder, const QString &drive, const QString &userName,
                                             const QString &mpcName, bool dedup)
    : mIndex(indexFolder, userName, dedup, drive)
    , mMpcName(mpcName)
    , mDedup(dedup)
{
}

LocalSolvaneDBManager::~LocalSolvaneDBManager()
{
    // The batch threads use this object: they end first.
    QMutexLocker lock(&mLock);
    // Only the running batch is waited for: files still in mWaiting or mUnwritten are given up
    // here, so addFilesToDB has to come first.
    while (mRunningBatches > 0)
        mBatchEnded.wait(&mLock);
}

void LocalSolvaneDBManager::addBackedUpFile(const BackedUpFile &file)
{
    QList<BackedUpFile> batch;
    {
        QMutexLocker lock(&mLock);
        if (file.filename.isEmpty())
            return;
        mWaiting.insert(file.filename, file);
        if (mWaiting.size() < batchSize() || mRunningBatches > 0)
            return;
        batch = mWaiting.values();
        mWaiting.clear();
        // Counted under the same lock that emptied the map, so no other report can start a second
        // worker before this one runs.
        ++mRunningBatches;
    }
    startBatch(std::move(batch));
}

void LocalSolvaneDBManager::startBatch(QList<BackedUpFile> batch)
{
    std::thread([this, batch = std::move(batch)]() mutable {
        for (;;) {
            // Runs without mLock, which writeBatch takes itself and which reports need in the
            // meantime.
            const bool written = writeBatch(batch, true);
            QMutexLocker lock(&mLock);
            if (written)
                ++mBatchesWritten;
            else
                mUnwritten << batch;
            // What gathered while this batch was written is the next one.
            if (mWaiting.size() >= batchSize()) {
                batch = mWaiting.values();
                mWaiting.clear();
                continue;
            }
            // The check for more files and this decrement share one hold of the lock, so a later
            // report finds the count at 0 and can start a new worker.
            --mRunningBatches;
            mBatchEnded.wakeAll();
            return;
        }
    }).detach();
}

bool LocalSolvaneDBManager::addFilesToDB()
{
    QList<BackedUpFile> batch;
    {
        QMutexLocker lock(&mLock);
        while (mRunningBatches > 0)
            mBatchEnded.wait(&mLock);
        // Failed files go ahead of waiting ones, so a file in both lists is handled last with its
        // newer report.
        batch = mUnwritten;
        batch << mWaiting.values();
        mUnwritten.clear();
        mWaiting.clear();
        if (batch.isEmpty())
            return true;
        ++mRunningBatches;
    }
    const bool written = writeBatch(batch);
    QMutexLocker lock(&mLock);
    if (written)
        ++mBatchesWritten;
    else
        mUnwritten << batch;
    --mRunningBatches;
    mBatchEnded.wakeAll();
    return written;
}

bool LocalSolvaneDBManager::writeBatch(const QList<BackedUpFile> &batch, bool paced)
{
    QList<LocalIndexRow> rows;
    rows.reserve(batch.size());
    // The index names refused rows by stored path, while mRefused is keyed by source path; this
    // map leads back from one to the other.
    QMap<QString, QString> sourceOf;
    QMap<QString, qint64> sizeOf;
    // Files without a row count too: 1,001 paced files make 500 pauses, about one second at the
    // least.
    qsizetype looked = 0;
    for (const BackedUpFile &file : batch) {
        if (const std::optional<LocalIndexRow> row = rowForFile(file)) {
            rows << *row;
            sourceOf.insert(row->storedPath, file.filename);
            sizeOf.insert(row->storedPath, row->size);
        }
        // A batch written while the backup runs looks at the drive
        // between the engines' writes: a short pause after every second
        // file keeps it from starving them. The final write at the end
        // waits for nothing.
        if (paced && ++looked % 2 == 0)
            Timing::sleepMs(2);
    }
    QString error;
    QMap<QString, QString> refused;
    const bool written = mIndex.updateLocalDatabase(rows, &error, &refused);
    {
        // A file written again later (a batch handed twice, a file reported
        // again) counts by its last write.
        QMutexLocker lock(&mLock);
        for (auto it = sourceOf.cbegin(); it != sourceOf.cend(); ++it) {
            // A refusal is recorded even when the whole batch failed, but an older one is cleared
            // only after a successful write.
            if (refused.contains(it.key())) {
                mRefused.insert(it.value(), refused.value(it.key()));
                mRefusedSizes.insert(it.value(), sizeOf.value(it.key()));
            } else if (written) {
                mRefused.remove(it.value());
                mRefusedSizes.remove(it.value());
            }
        }
    }
    if (written)
        return true;
    trace(QStringLiteral("A batch of %1 files could not be written to %2: %3; it is written again at the end")
              .arg(rows.size())
              .arg(mIndex.indexPath(), error));
    return false;
}

int LocalSolvaneDBManager::waitingCount() const
{
    QMutexLocker lock(&mLock);
    // Files of a batch being written are in neither this count nor unwrittenCount; they turn up in
    // mUnwritten only if the write fails.
    return int(mWaiting.size());
}

int LocalSolvaneDBManager::unwrittenCount() const
{
    QMutexLocker lock(&mLock);
    return int(mUnwritten.size());
}

QString LocalSolvaneDBManager::refusalReason(const QString &why)
{
    return QStringLiteral("Reason : the destination's catalogue refused the file (%1); a restore from it cannot find "
                          "the file")
        .arg(why);
}

QMap<QString, QString> LocalSolvaneDBManager::refusedFiles() const
{
    QMutexLocker lock(&mLock);
    return mRefused;
}

qint64 LocalSolvaneDBManager::refusedFileSize(const QString &file) const
{
    QMutexLocker lock(&mLock);
    return mRefusedSizes.value(file, 0);
}

int LocalSolvaneDBManager::batchesWritten() const
{
    QMutexLocker lock(&mLock);
    return mBatchesWritten;
}

std::optional<LocalIndexRow> LocalSolvaneDBManager::rowForFile(const BackedUpFile &file) const
{
    const QFileInfo info(file.filename);
    const bool indexList = file.filename.endsWith(QLatin1String(".idxlist"));
    // The engines' own temporary files never enter the index.
    if (file.filename.startsWith(QLatin1String("/private/")))
        return std::nullopt;
    // isFile() follows a link to its target, so links have to be turned away separately.
    if (!indexList && !(info.isFile() && !info.isSymLink()))
        return std::nullopt;
    LocalIndexRow row;
    const QDateTime modified = info.exists() ? info.lastModified() : QDateTime::currentDateTime();
    row.modificationDate = (modified.isValid() ? modified : QDateTime::currentDateTime())
                               .toString(QStringLiteral("MM/dd/yyyy HH:mm:ss"));
    // A reported size of -1 becomes 0.
    row.size = indexList ? std::max<qint64>(0, file.reportedSize) : info.size();
    // Both values go in with one arg() call, so a "%2" inside a name stays as it is. With mpcName
    // "D1" and the file "/Users/a.txt" the path is "/D1/Users/a.txt".
    QString stored = mDedup ? QStringLiteral("/%1%2").arg(file.mpcName, file.filename)
                            : ldbWindowsPathWithString(file.filename, true);
    if (!stored.startsWith(u'/'))
        stored.prepend(u'/');
    row.storedPath = stored;
    row.checksum = mDedup ? file.checkSum : QString();
    row.version = file.version;
    row.folderId = file.folderID;
    row.mpcName = file.mpcName;
    row.encName = file.encFilename;
    return row;
}

QString LocalSolvaneDBManager::ldbWindowsPathWithString(const QString &path, bool forBackup) const
{
    if (path.isNull()) {
        if (mMpcName.isEmpty())
            return QString();
        QString name = mMpcName;
        name.replace(u'/', u'\\').replace(QStringLiteral("'"), QStringLiteral("''"));
        return u'\\' + name;
    }
    if (!forBackup)
        return path;
    if (mMpcName.isEmpty() || path.startsWith(mMpcName))
        return path;
    // With mMpcName "/Mac", "Mac/a.txt" becomes "/Mac/a.txt" here, while "/Users/a.txt" falls
    // through and becomes "/Mac/Users/a.txt".
    if (path.startsWith(mMpcName.mid(1)))
        return u'/' + path;
    // The computer folder, then the absolute source path.
    return mMpcName.startsWith(u'/') ? mMpcName + path : u'/' + mMpcName + path;
}

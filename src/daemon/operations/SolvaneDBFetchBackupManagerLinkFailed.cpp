// The deduplicating accounts' files whose links failed, uploaded instead:
// gathered in batches that go up while the link runs go on, the rest once
// they have ended, and the link runs' errors held until then.
#include "operations/SolvaneDBFetchBackupManager.h"

void SolvaneDBFetchBackupManager::shouldSendToCollectLinkFailedDetails(const QVariantList &records)
{
    qsizetype waiting = 0;
    {
        QMutexLocker lock(&mLockForLinkFailed);
        mLinkFailedFileEntries += records;
        waiting = mLinkFailedFileEntries.size();
    }
    // Enough for a batch: it goes up while the link runs go on. Before the
    // pool has ended its lists are still being numbered: the files wait.
    if (waiting >= kLinkFailedBatchSize && mLinkPhaseStarted.load())
        mLinkFailedQueue.addOperation([this](bool run) {
            if (run)
                startBackupforLinkFailedFiles();
        });
}

QStringList SolvaneDBFetchBackupManager::pathsNamedBy(QString name)
{
    if (name.startsWith(u'[') && name.endsWith(u']'))
        name = name.mid(1, name.size() - 2);
    QStringList paths{name};
    for (qsizetype colon = name.indexOf(u':'); colon >= 0; colon = name.indexOf(u':', colon + 1))
        paths << name.left(colon);
    return paths;
}

void SolvaneDBFetchBackupManager::startBackupforLinkFailedFiles()
{
    QVariantList batch;
    {
        QMutexLocker lock(&mLockForLinkFailed);
        const qsizetype waiting = mLinkFailedFileEntries.size();
        const qsizetype take = waiting >= kLinkFailedLargeBatchSize ? kLinkFailedLargeBatchSize
                               : waiting >= kLinkFailedBatchSize    ? kLinkFailedBatchSize
                                                                    : waiting;
        batch = mLinkFailedFileEntries.mid(0, take);
        mLinkFailedFileEntries.remove(0, take);
        if (batch.isEmpty() || !shouldContinueEngineProcessing())
            return;
        // Each file now counts once: as its upload turns out, or as a
        // failure of the list that could not be written.
        for (const QVariant &r : std::as_const(batch))
            mRetriedLinkFailedPaths.insert(r.toMap().value(QStringLiteral("FILE_PATH")).toString());
    }
    writeTraceWithString(QStringLiteral("Link-Failed-Flow:Start bakcup for link failed files count %1").arg(batch.size()), false);
    uploadRecordsAfterThePool(batch);
}

void SolvaneDBFetchBackupManager::uploadLinkFailedFiles()
{
    // What the batches during the link runs left.
    for (;;) {
        qsizetype waiting = 0;
        {
            QMutexLocker lock(&mLockForLinkFailed);
            waiting = mLinkFailedFileEntries.size();
        }
        if (waiting == 0 || !shouldContinueEngineProcessing())
            break;
        startBackupforLinkFailedFiles();
    }
    // A link engine still running may yet fail files that a later round
    // uploads: its errors stay held until then, or the run's end.
    if (enginesController().linkEnginesIdle())
        releaseHeldLinkErrors();
}

void SolvaneDBFetchBackupManager::releaseHeldLinkErrors()
{
    QSet<QString> retried;
    QList<std::pair<SolvaneOperationErrorDataModel, SolvaneEngineDetails>> held;
    {
        QMutexLocker lock(&mLockForLinkFailed);
        mHoldingLinkErrors = false;
        mLinkFailedFileEntries.clear();
        retried = std::exchange(mRetriedLinkFailedPaths, {});
        held = std::exchange(mHeldLinkErrors, {});
    }
    // The other link failures stand. The link run names a file by its list line
    // ("<path>:<checksum>$..."), or by its path.
    for (const auto &[error, details] : std::as_const(held)) {
        const QStringList paths = pathsNamedBy(error.errorFileName());
        const bool sent = std::any_of(paths.cbegin(), paths.cend(), [&](const QString &p) { return retried.contains(p); });
        if (!sent)
            SolvaneCoreOperationManager::engineDidReceiveErrorForFileData(error, details);
    }
}

bool SolvaneDBFetchBackupManager::hasPendingLinkFailedFilesOperation()
{
    if (!shouldContinueEngineProcessing())
        return false;
    // While the backup lists are still numbered, or link lists beside them
    // are being written, the files wait. Once every list is written they go
    // up before the link phase; the phase's own failures come after it.
    const bool everyListWritten =
        operationData()->engineFileCreationState() == SolvaneEnginePoolOperationData::kAllInputListsWritten
        && !mWritingLinkLists.load();
    if (!mLinkPhaseStarted.load() && !everyListWritten)
        return false;
    QMutexLocker lock(&mLockForLinkFailed);
    return !mLinkFailedFileEntries.isEmpty() || mLinkFailedQueue.operationCount() > 0;
}

void SolvaneDBFetchBackupManager::completePendingLinkFailedFilesBackupOperation()
{
    uploadsThenDecideTheEnd(mLinkFailedUploadsQueued, [this] { runLinkFailedUploads(); });
}

void SolvaneDBFetchBackupManager::runLinkFailedUploads()
{
    mLinkFailedQueue.waitUntilAllOperationsAreFinished();
    if (shouldContinueEngineProcessing())
        uploadLinkFailedFiles();
    flushAccountRecords();
}

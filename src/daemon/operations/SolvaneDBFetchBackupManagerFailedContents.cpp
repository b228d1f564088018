// The deduplicating accounts' failed uploads tried again: a content whose
// upload failed goes up with its next copy, in batches while the pool runs
// and round after round once it has ended, before the link phase starts.
#include "operations/SolvaneDBFetchBackupManager.h"

void SolvaneDBFetchBackupManager::updateAndFetchSecondMatchingFileDetailsFromMainDBWithChecksum(
    const FailedFileRecord &record)
{
    if (record.checkSum.isEmpty() || record.completeSeekId.isEmpty()) {
        writeTraceWithString(QStringLiteral("ERRORQUEUE-FLOW:backup failed info not having complete seekid or checksum for "
                                            "retrying second matched file %1")
                                 .arg(record.filename),
                             false);
        return;
    }
    if (!mCreator || !mCreator->isLinkFlow() || mLinkPhaseStarted.load() || mUploadingNextCopies.load()
        || !shouldContinueEngineProcessing())
        return;
    QStringList batch;
    QStringList seekIds;
    qsizetype left = 0;
    {
        QMutexLocker lock(&mLockForBackupFailed);
        // A list run again after a retry reports its failed files again:
        // each file's content waits for its next copy once.
        const QString file = record.completeSeekId + u'\n' + record.filename;
        if (mBackupFailedFiles.contains(file))
            return;
        mBackupFailedFiles.insert(file);
        mBackupFailedSeekIds << record.completeSeekId;
        mBackupFailedChecksums << record.checkSum;
        if (mBackupFailedChecksums.size() < kFailedContentsBatchSize)
            return;
        batch = mBackupFailedChecksums.mid(0, kFailedContentsBatchSize);
        seekIds = mBackupFailedSeekIds;
        mBackupFailedChecksums.remove(0, kFailedContentsBatchSize);
        left = mBackupFailedChecksums.size();
        // Counted before the engine that reported this ends: the pool keeps
        // waiting for the batch's lists.
        ++mFailedContentsBatches;
    }
    writeTraceWithString(
        QStringLiteral("ERRORQUEUE-FLOW:BACKUP-MANAGER:Start error queue files for backup failed files count %1").arg(left),
        false);
    mErrorQueue.addOperation([this, batch, seekIds](bool run) {
        if (run)
            runFailedContentsBatch(batch, seekIds);
        finishFailedContentsBatch();
    });
}

void SolvaneDBFetchBackupManager::runFailedContentsBatch(const QStringList &checksums, const QStringList &seekIds)
{
    if (!shouldContinueEngineProcessing() || mLinkPhaseStarted.load())
        return;
    QMutexLocker poolLists(&mPoolListsLock);
    if (mListsAfterThePool) {
        // A list of the pool's now would take a number a list after it
        // holds: the contents wait for the end with the others left over.
        poolLists.unlock();
        QMutexLocker lock(&mLockForBackupFailed);
        mBackupFailedChecksums += checksums;
        writeTraceWithString(QStringLiteral("ERRORQUEUE-FLOW:BACKUP-MANAGER:After Adding backupFailedChecksums:%1")
                                 .arg(mBackupFailedChecksums.size()),
                             false);
        return;
    }
    const QStringList found = mCreator->didCompleteBackupWithFailedFilesWithChecksums(checksums, seekIds);
    poolLists.unlock();
    // Later pages may still bring copies of the others.
    if (operationData()->engineFileCreationState() == SolvaneEnginePoolOperationData::kAllInputListsWritten)
        return;
    const QSet<QString> taken(found.cbegin(), found.cend());
    QStringList rest;
    for (const QString &c : checksums)
        if (!taken.contains(c))
            rest << c;
    if (rest.isEmpty())
        return;
    QMutexLocker lock(&mLockForBackupFailed);
    mBackupFailedChecksums += rest;
    writeTraceWithString(QStringLiteral("ERRORQUEUE-FLOW:BACKUP-MANAGER:After Adding backupFailedChecksums:%1")
                             .arg(mBackupFailedChecksums.size()),
                         false);
}

void SolvaneDBFetchBackupManager::finishFailedContentsBatch()
{
    --mFailedContentsBatches;
    // The pool may have ended its last engine while it waited for this
    // batch, which then had nothing to add: the operation ends here.
    if (mFailedContentsBatches.load() == 0
        && operationData()->engineFileCreationState() == SolvaneEnginePoolOperationData::kAllInputListsWritten
        && shouldContinueEngineProcessing() && enginesController().didAllEnginesCompletedProcessingAndWaiting()) {
        writeTraceWithString(QStringLiteral("ERRORQUEUE-FLOW:Error file list creation completed, no engine is running: "
                                            "ending the engines' work here"),
                             false);
        // The link phase is still to come: the pool decides.
        if (enginesController().isLinkFlowOperation())
            enginesController().decideLinkFlowEnd();
        else
            enginesControllerDidCompleteAllEnginesProcessing();
    }
}

void SolvaneDBFetchBackupManager::uploadNextCandidatesOfFailedContents()
{
    // A content whose upload failed is tried with its next copy, round after
    // round, until one is stored or no copy is left: one failed file must
    // not fail every other file with the same content.
    mUploadingNextCopies = true;
    while (shouldContinueEngineProcessing()) {
        const QVariantList candidates = mCreator->takeNextUploadCandidates();
        if (candidates.isEmpty())
            break;
        writeTraceWithString(QStringLiteral("ERRORQUEUE-FLOW:Start backup of the next copies of %1 contents whose upload "
                                            "failed")
                                 .arg(candidates.size()),
                             false);
        uploadRecordsAfterThePool(candidates);
    }
    mUploadingNextCopies = false;
}

bool SolvaneDBFetchBackupManager::hasPendingFailedFilesOperation()
{
    bool pending = false;
    const int state = operationData()->operationCurrentState();
    if (state == SolvaneOperationDataModel::kStopped || state == SolvaneOperationDataModel::kFailed) {
        // A stopped run sends nothing more.
        mErrorQueue.cancelAllOperations();
    } else if (mCreator && mCreator->isLinkFlow() && !mLinkPhaseStarted.load() && shouldContinueEngineProcessing()) {
        // Once the link phase has begun its links name what is stored.
        // Failed files no batch took wait for the last pass.
        bool waiting = false;
        {
            QMutexLocker lock(&mLockForBackupFailed);
            waiting = !mBackupFailedChecksums.isEmpty();
        }
        pending = waiting || mNextCopiesQueued.load() || mErrorQueue.operationCount() > 0
                  || mCreator->hasNextUploadCandidates();
    }
    writeTraceWithString(QStringLiteral("ERRORQUEUE-FLOW:BACKUP-MANAGER:Inside pending check status: %1")
                             .arg(pending ? QStringLiteral("YES") : QStringLiteral("NO")),
                         false);
    return pending;
}

void SolvaneDBFetchBackupManager::completePendingFailedFilesBackupOperations()
{
    uploadsThenDecideTheEnd(mNextCopiesQueued, [this] { runNextCopiesOfFailedContents(); });
}

void SolvaneDBFetchBackupManager::runNextCopiesOfFailedContents()
{
    // A content stored already is not sent again.
    if (settleWorkOfThePool()) {
        // The failed files no batch took: their next copies go up first,
        // then every content still without a stored copy, round by round.
        QStringList checksums;
        QStringList seekIds;
        {
            QMutexLocker lock(&mLockForBackupFailed);
            checksums = std::exchange(mBackupFailedChecksums, {});
            seekIds = mBackupFailedSeekIds;
        }
        if (shouldContinueEngineProcessing() && !mLinkPhaseStarted.load()) {
            const QVariantList copies = mCreator->completePendingFailedFileWithChecksums(checksums, seekIds);
            if (!copies.isEmpty()) {
                mUploadingNextCopies = true;
                uploadRecordsAfterThePool(copies);
                mUploadingNextCopies = false;
            }
        }
        uploadNextCandidatesOfFailedContents();
    }
    if (shouldContinueEngineProcessing())
        didCompleteErrorFilesCration();
}

void SolvaneDBFetchBackupManager::didCompleteErrorFilesCration()
{
    if (shouldStartLinkFileGeneration()) {
        if (enginesIdleNow()) {
            writeTraceWithString(QStringLiteral("LINK-FLOW:Error file list creation completed,Completing pending link operation"),
                                 false);
            startLinkFileGeneration();
        } else {
            writeTraceWithString(QStringLiteral("LINK-FLOW:Error file list creation,Waiting for error queue backup flow"), false);
        }
    } else if (operationData()->linkEngineFileCreationState() == SolvaneEnginePoolOperationData::kLinkListsBeingWritten
               && shouldContinueEngineProcessing()) {
        writeTraceWithString(QStringLiteral("LINK-FLOW:Error file list creation completed,Waiting for link file creation to be "
                                            "completed"),
                             false);
    } else {
        writeTraceWithString(QStringLiteral("LINK-FLOW:Error file list creation completed Waiting no pending operations found "
                                            "hence end task here"),
                             false);
        didCompleteLinkFileCration();
    }
}

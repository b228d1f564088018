// The DB-fetch backup's end: the pool's end, the sync queue, the checksum
// data handed back to the index, the enumeration let go and the operation
// completed.
#include "operations/SolvaneDBFetchBackupManager.h"

#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/EnumerationRequests.h"
#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseUpdater.h"
#include "foundation/ProfileFileReads.h"
#include "foundation/UserDS.h"
#include "logging/HVBackupProgressLogger.h"
#include "operations/SolvaneDBManager.h"
#include "operations/SolvaneLinkOperationHandler.h"
#include "operations/SolvaneVornCDPBackupController.h"
#include "platform/Processes.h"
#include "platform/Timing.h"

#include <QCoreApplication>
#include <QThread>

namespace {

constexpr int kRunning = SolvaneOperationDataModel::kRunning;
constexpr int kStopped = SolvaneOperationDataModel::kStopped;
constexpr int kFailed = SolvaneOperationDataModel::kFailed;
constexpr int kCompleted = SolvaneOperationDataModel::kCompleted;
constexpr int kEnginesFinished = SolvaneEnginePoolOperationData::kAllEnginesFinished;

} // namespace

void SolvaneDBFetchBackupManager::enginesControllerDidCompleteAllEnginesProcessing()
{
    operationData()->raiseEnginesProcessingState(kEnginesFinished);
    completeSyncQueueOperations();
    foldSyncCountFetchedFromDB("enginesControllerDidCompleteAllEnginesProcessing");
    if (mCreator)
        writeTraceWithString(QStringLiteral("Engines Controller Completed All Engines Processing | Number of input file %1 | "
                                            "Number of output file from engine %2 | Files fetch from DB with considered 1 %3 "
                                            "|total Files in db after fetch complete With considered 1 and backup status 1 %4 "
                                            "| total Files in db after fetch complete  With considered 0  %5 ")
                                 .arg(mCreator->totalFilesWriteIntoInputFile())
                                 .arg(enginesController().totalFilesOutputFromEngine())
                                 .arg(mCreator->totalFilesFetchFromDB())
                                 .arg(mCreator->totalFilesWithConsideredValue1())
                                 .arg(mCreator->totalFilesWithConsideredValue0()),
                             false);
    if (mCreator && (mCreator->totalLinkFilesWriteIntoInputFile() != 0 || mCreator->totalServerLinkFilesWriteIntoInputFile() != 0)) {
        quint64 linkOutput = 0;
        {
            QMutexLocker lock(&mLinkHandlerLock);
            if (mLinkHandler)
                linkOutput = mLinkHandler->totalFilesOutputFromEngine();
        }
        writeTraceWithString(QStringLiteral("Link Operation Handler Completed All Engines Processing | Number of srevr db input "
                                            "file %1 | Number of backup copy input file %2 | Number of output file from engine "
                                            "%3 ")
                                 .arg(mCreator->totalServerLinkFilesWriteIntoInputFile())
                                 .arg(mCreator->totalLinkFilesWriteIntoInputFile())
                                 .arg(linkOutput),
                             false);
    }
    completeOperation();
}

void SolvaneDBFetchBackupManager::completeSyncQueueOperations()
{
    const int state = operationData()->operationCurrentState();
    if (state == kStopped || state == kFailed)
        return;
    // Only the accounts whose pages carry files in sync fill the queue.
    const UserAccountType type = users()->typeOfUser(userObject()->userName(), profile());
    if (type == UserAccountType::DedupBySettings ? !shouldContinueEngineProcessing() : type != UserAccountType::Dedup)
        return;
    while (mSyncProgressQueue.operationCount() > 0) {
        logger()->logDaemonTrace(QStringLiteral("SYNC-PROGRESS:Waiting to complete the sync progress operation"), true);
        Timing::sleepMs(2000);
    }
}

void SolvaneDBFetchBackupManager::foldSyncCountFetchedFromDB(const char *where)
{
    updateProgressStatsModel([this, where](SolvaneCoreOperationStatsModel &stats) {
        const quint64 fetched = stats.fileCountSyncFetchedFromDB();
        if (fetched == 0)
            return;
        stats.setFileCountSyncForEngine(stats.fileCountSyncForEngine() + fetched);
        writeTraceWithString(QStringLiteral(" (%1) adding count of sync files fetched from DB: %2")
                                 .arg(QLatin1String(where))
                                 .arg(fetched),
                             false);
        stats.setFileCountSyncFetchedFromDB(0);
    });
}

void SolvaneDBFetchBackupManager::completeOperationProcessing()
{
    const quint64 considered = mTotalFilesConsidered.load();
    updateProgressStatsModel([considered](SolvaneCoreOperationStatsModel &stats) {
        stats.setFileCountConsideredForEngine(considered);
        stats.setFileCountSyncForEngine(stats.fileCountSyncFetchedFromDB());
        stats.setFileCountSyncFetchedFromDB(0);
    });
    // The link flow still has its link phase: the pool decides its end.
    SolvaneCoreOperationEnginesController &pool = enginesController();
    if (pool.isLinkFlowOperation() && shouldContinueEngineProcessing()) {
        pool.decideLinkFlowEnd();
        return;
    }
    completeOperation();
}

void SolvaneDBFetchBackupManager::updateChecksumForEnumerator()
{
    UserDS *ds = users();
    // The backup starts now: a delayed start of it has nothing left to do.
    if (std::shared_ptr<TimerData> timer = ds->GetTimerDataForProfileName(profile())) {
        timer->InvalidateTimerData();
        ds->RemoveTimerDataForProfile(profile());
    }
    const QString backupType = SolvaneDBFetchBackupProcessFileCreator::backupType();
    std::shared_ptr<DedupFileEnumeration> enumerator = EnumerationRequests::enumeratorFor(profile(), userObject()->userName(), backupType);
    if (!enumerator || enumerator->checksumCreationStatus() == 1)
        return;
    std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(userObject()->userName(), profile());
    if (!db)
        return;
    writeTraceWithString(QStringLiteral("Before getting getEmptyChecksumTotalFileCountForProfile"), false);
    const int missing = db->getEmptyChecksumTotalFileCountForProfile(profile(), backupType);
    writeTraceWithString(QStringLiteral("After getting getEmptyChecksumTotalFileCountForProfile %1 existingEnum obj %2 %3")
                             .arg(missing)
                             .arg(QStringLiteral("0x%1").arg(quintptr(enumerator.get()), 0, 16))
                             .arg(enumerator->checksumCreationStatus()),
                         false);
    if (missing <= 0)
        return;
    writeTraceWithString(QStringLiteral("Entered into wait condition untill check sum creation complete"), false);
    // The pass marks itself as one a backup waits for while it runs.
    enumerator->setIsCalForCDP(true);
    enumerator->cdpCheckSumCalculation(false);
}

bool SolvaneDBFetchBackupManager::isIndexKeptCurrent() const
{
    // A continuous run takes the files its changes marked in the index.
    if (isContinuousRunOfMarkedFiles())
        return true;
    const QString user = userObject()->userName();
    const std::shared_ptr<DedupFileEnumeration> enumerator
        = EnumerationRequests::enumeratorFor(profile(), user, SolvaneDBFetchBackupProcessFileCreator::backupType());
    if (!enumerator)
        return false;
    // The account's enumerator takes every change only while continuous
    // protection watches the set; without it the index is as old as the
    // enumerator's last walk, and files changed since would be left out.
    const SolvaneVornCDPBackupController *watch = SolvaneVornCDPBackupController::shared();
    if (!watch->isCDPRunning() || watch->userName() != user || watch->profileName() != profile())
        return false;
    // A walk under way started from the set as it is now.
    if (enumerator->isEnumerationProgress())
        return true;
    // An entry that joined the set after the last walk has no rows yet, and
    // one that left it still has its rows.
    auto entries = [](QStringList list) {
        for (QString &entry : list)
            while (entry.size() > 1 && entry.endsWith(u'/'))
                entry.chop(1);
        list.sort();
        list.removeDuplicates();
        return list;
    };
    return entries(enumerator->backupSetForEnumeration()) == entries(operationData()->operationSet());
}

bool SolvaneDBFetchBackupManager::isCheckSumCreationComplete() const
{
    return users()->isChecksumInsertionInProgressForUser(userObject()->userName(), profile(),
                                                         SolvaneDBFetchBackupProcessFileCreator::backupType())
           == 2;
}

bool SolvaneDBFetchBackupManager::processChecksumData(bool indexKept)
{
    SolvaneOperationDataModel *data = operationData();
    if (data->operationCurrentState() == kStopped)
        return true;
    const bool checked = performIndexSyncCheck();
    if (!checked || data->operationErrorCode() != 0 || data->operationCurrentState() != kRunning) {
        writeTraceWithString(QStringLiteral("Exit backup as error encountered during synch check"), false);
        return checked;
    }
    if (!indexKept && !startEnumerationAndDeleteOldDBForVorn())
        return false;
    mTotalFilesConsidered = 0;
    const QString user = userObject()->userName();
    const QString backupType = SolvaneDBFetchBackupProcessFileCreator::backupType();
    writeTraceWithString(QStringLiteral("IntBackup:Processing Checksum Data for user: %1").arg(user), false);
    // The pass this backup asked for: waited for while it runs (a pass
    // that ended without completing, or a stop, ends the wait).
    std::shared_ptr<DedupFileEnumeration> enumerator = EnumerationRequests::enumeratorFor(profile(), user, backupType);
    if (enumerator && enumerator->isBackupInitiatedChecksum()) {
        while (!isCheckSumCreationComplete() && shouldContinueEngineProcessing()
               && (enumerator->isBackupInitiatedChecksum() || enumerator->checksumCreationStatus() == 1)) {
            writeTraceWithString(QStringLiteral("Waiting for checksum to complete during process check sum data"), false);
            Timing::sleepMs(kChecksumWaitStepMs);
        }
    }
    const bool onlineBackup = data->detailedType() == CoreOperationDetailedType::OnlineBackupOp;
    if (onlineBackup && mAccountDbUpdater) {
        while (mAccountDbUpdater->isDBUpdateRunning()) {
            writeTraceWithString(QStringLiteral("Waiting for DB updates to completed"), false);
            Timing::sleepMs(kAccountDbWaitStepMs);
        }
    }
    // While the index is still being filled the list creator counts as it
    // reads.
    if (!isCheckSumCreationComplete() || mEnumerationRunning->load()
        || users()->isEnumerationInProgressForUser(user, profile(), backupType))
        return true;
    std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(user, profile());
    if (!db)
        return true;
    // A continuous run counts only the rows its changes marked.
    const bool continuous = onlineBackup && data->startType() == CoreOperationStartType::VornCDPStartType;
    const QVariantMap totals = continuous ? db->getFileCountAndFileSizeForProfileCDPDedup(profile(), backupType)
                                          : db->getFileCountAndFileSizeForProfile(profile(), backupType);
    if (totals.contains(QStringLiteral("fileCount")))
        mTotalFilesConsidered = totals.value(QStringLiteral("fileCount")).toULongLong();
    if (totals.contains(QStringLiteral("fileSize")))
        mTotalFileSizeConsidered = totals.value(QStringLiteral("fileSize")).toULongLong();
    writeTraceWithString(QStringLiteral("Total File count and Size: %1 %2")
                             .arg(totals.value(QStringLiteral("fileCount")).toLongLong())
                             .arg(totals.value(QStringLiteral("fileSize")).toLongLong()),
                         false);
    const QVariantMap synced = continuous ? db->getSyncCountAndFileSizeForProfileCDPDedup(profile(), backupType)
                                          : db->getSyncCountAndFileSizeForProfile(profile(), backupType);
    const quint64 syncCount = synced.value(QStringLiteral("fileCount")).toULongLong();
    updateProgressStatsModel([syncCount](SolvaneCoreOperationStatsModel &stats) { stats.setFileCountSyncFetchedFromDB(syncCount); });
    writeTraceWithString(QStringLiteral("Total Sync File count and Size: %1 %2")
                             .arg(syncCount)
                             .arg(synced.value(QStringLiteral("fileSize")).toULongLong()),
                         false);
    const quint64 considered = mTotalFilesConsidered.load();
    if (considered != 0 && considered == syncCount && data->operationCurrentState() != kStopped) {
        // Nothing to transfer: the run completes in set-up, without a list.
        completeOperationProcessing();
        return false;
    }
    const QVariantMap pending = continuous ? db->getNonSyncCountAndFileSizeForProfileCDPDedup(profile(), backupType)
                                           : db->getNonSyncCountAndFileSizeForProfile(profile(), backupType);
    if (pending.isEmpty())
        return true;
    mNonSyncFileCount = pending.value(QStringLiteral("fileCount")).toULongLong();
    writeTraceWithString(QStringLiteral("Total Non-Sync File count and Size: %1 %2")
                             .arg(mNonSyncFileCount)
                             .arg(pending.value(QStringLiteral("fileSize")).toULongLong()),
                         false);
    return true;
}

void SolvaneDBFetchBackupManager::removeEnumerationObject()
{
    // A deduplicating account's enumerator outlives its backups: continuous
    // protection hands it every change, and a stopped one would take none.
    // Only a plain storage-service account's walk ends with its backup.
    if (operationData()->serverType() != AccountServerType::Storage)
        return;
    UserDS *registry = users();
    const QString user = userObject()->userName();
    const QString owner = profile();
    auto stopWalk = [registry, user, owner] {
        if (registry->typeOfUser(user, owner) != UserAccountType::Storage)
            return;
        if (std::shared_ptr<DedupFileEnumeration> e =
                EnumerationRequests::enumeratorFor(owner, user, SolvaneDBFetchBackupProcessFileCreator::backupType()))
            e->stopEnumeration();
    };
    // The account's type may have to be read from the profile's files: a
    // cancel, which comes on the main thread, asks it on a thread counted
    // against the profile's user, so that a hung home holds only that.
    const QCoreApplication *application = QCoreApplication::instance();
    if (!application || QThread::currentThread() != application->thread()) {
        stopWalk();
        return;
    }
    const std::optional<uid_t> uid = Processes::uidForUserName(owner);
    if (!ProfileFileReads::detail::startCounted(uid.value_or(uid_t(-2)), stopWalk))
        writeTraceWithString(QStringLiteral("The file walk of %1 was not stopped: %2")
                                 .arg(user, ProfileFileReads::detail::refusedText(uid.value_or(uid_t(-2)))),
                             true);
}

void SolvaneDBFetchBackupManager::clearContinuousProtectionMarks(int finalState)
{
    // The files a completed backup of the set brought in sync leave the
    // continuous-protection selection, so the next tick (or real-time
    // change) finds only what changed since. A stopped or failed run keeps
    // its marks: those files are still to go.
    if (finalState != SolvaneOperationDataModel::kCompleted
        || operationData()->detailedType() != CoreOperationDetailedType::OnlineBackupOp)
        return;
    const UserAccountType type = users()->typeOfUser(userObject()->userName(), profile());
    if (type != UserAccountType::DedupBySettings && type != UserAccountType::Dedup)
        return;
    if (const std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(userObject()->userName(), profile()))
        db->resetCDPConsideredState(profile(), QStringLiteral("Online"));
}

void SolvaneDBFetchBackupManager::completeOperation()
{
    // Several end paths can meet (the lists' end against the pool's end of
    // all engines, a stop during set-up): the first one completes.
    {
        QMutexLocker lock(&mCompletionLock);
        if (mCompleted.exchange(true))
            return;
    }
    // A link phase step still under way ends first (a stop made it brief).
    if (!mLinkPhaseQueue.isCurrentThread())
        mLinkPhaseQueue.waitUntilAllOperationsAreFinished();
    releaseHeldLinkErrors();
    // The display of files in sync ends before the counts are taken.
    completeSyncQueueOperations();
    // Files left out (a line feed in the name, outside the profile's scope) were
    // counted by the enumeration but never offered to an engine.
    const quint64 outside = mCreator ? mCreator->skippedOutsideCount() : 0;
    const quint64 skipped = mCreator ? mCreator->skippedLineBreakPathCount() + outside : 0;
    if (skipped != 0) {
        logger()->logDaemonTrace(QStringLiteral("SKIP_CASE: Skip Count in completeOperation: %1").arg(skipped), true);
        const quint64 bytes = mCreator->skippedBytes();
        countSkippedOutsideScope(outside);
        updateProgressStatsModel([skipped, bytes](SolvaneCoreOperationStatsModel &stats) {
            const quint64 considered = stats.fileCountConsideredForEngine();
            stats.setFileCountConsideredForEngine(considered > skipped ? considered - skipped : 0);
            const quint64 size = stats.totalBackedUpFileSizeForEngine();
            stats.setTotalBackedUpFileSizeForEngine(size > bytes ? size - bytes : 0);
        });
    }
    if (mAccountDbUpdater) {
        // The last, partial batches, also after a stop or a failure: those
        // files are on the server. Then the run's checksum state is cleared.
        // Both are done before the index takes the run's results and before
        // the completion is sent.
        mAccountDbUpdater->setCompletionStatus();
        mAccountDbUpdater->updateMasterDBOnBackupCompletion();
        mAccountDbUpdater->waitForAllUpdates();
    }
    if (mCreator && mCreator->isLinkFlow())
        mCreator->forgetLinkFlowCopies();
    if (mDbManager) {
        mDbManager->stopDBOperation();
        mDbManager->updateDataIntoMainDB();
    }
    enginesController().clearDelegateReferenceOnComplteOperation();
    completeBackupAccounting(mCreator.get());
    const int finalState = operationData()->completeOperationState();
    // Thumbnails only for a completed backup; a stopped or failed one
    // drops those still to make.
    updateDBThumbnailCompletionWithStatus(finalState == kCompleted);
    clearContinuousProtectionMarks(finalState);
    removeEnumerationObject();
    removeBackupRunFolder();
    updateControllerWithOperationCompletion();
}

#include "operations/SolvaneDBFetchBackupManager.h"

#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/EnumerationRequests.h"
#include "filestate/DataBaseController.h"
#include "foundation/ProfileScope.h"
#include "filestate/SVServerDatabaseController.h"
#include "filestate/SVServerDatabaseUpdater.h"
#include "foundation/UserDS.h"
#include "joblists/EngineInputList.h"
#include "joblists/SolvaneCoreOperationOutputParserController.h"
#include "operations/SolvaneCoreOperationProcessLib.h"
#include "operations/SVRepoServerDownloader.h"
#include "operations/SVServerDatabaseDownloader.h"
#include "operations/ServerDatabaseDownloadScheduler.h"
#include "operations/SolvaneDBManager.h"
#include "operations/SolvaneLinkOperationHandler.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFileInfo>

#include <thread>

namespace {

constexpr int kRunning = SolvaneOperationDataModel::kRunning;
constexpr int kPaused = SolvaneOperationDataModel::kPaused;
constexpr int kStopped = SolvaneOperationDataModel::kStopped;
constexpr int kFailed = SolvaneOperationDataModel::kFailed;
constexpr int kListsWritten = SolvaneEnginePoolOperationData::kAllInputListsWritten;
constexpr int kEnginesFinished = SolvaneEnginePoolOperationData::kAllEnginesFinished;

} // namespace

SolvaneDBFetchBackupManager::SolvaneDBFetchBackupManager() = default;

SolvaneDBFetchBackupManager::~SolvaneDBFetchBackupManager()
{
    enginesController().setDelegate(nullptr);
    mLinkPhaseQueue.cancelAllOperations();
    mLinkPhaseQueue.waitUntilAllOperationsAreFinished();
    // The pool forgets the link engines before they go.
    enginesController().initializeLinkOperation(nullptr);
    mSyncProgressQueue.cancelAllOperations();
    mErrorQueue.cancelAllOperations();
    mLinkFailedQueue.cancelAllOperations();
    mLinkQueue.cancelAllOperations();
    mStoredLinksQueue.cancelAllOperations();
}

bool SolvaneDBFetchBackupManager::isDedupAccount() const
{
    return users()->typeOfUser(userObject()->userName(), profile()) == UserAccountType::DedupBySettings;
}

// ---- Start -----------------------------------------------------------------------

void SolvaneDBFetchBackupManager::startOperationExecutionWithDetails(const CoreOperationRequest &details)
{
    setOperationDataWithDetails(details);
    if (SolvaneCoreOperationManagerProtocols *delegate = controllerDelegate())
        delegate->operationDidStart();
    initializeBackupDetails();
    initializeEngineFileCreator();
    const std::shared_ptr<DataBaseController> index = DataBaseController::controllerForUser(userObject()->userName(), profile());
    reportSetAsideIndexes(index.get());
    mDbManager = std::make_unique<SolvaneDBManager>(userObject()->userName(), profile(), index, *logger());
    mDbManager->startDBOperation();
    // The identity the listing mirror of the account signs in with.
    SolvaneDBManager::setLDBDetailsPList(profile(), *userObject(), *logger());
    if (!initializeBackupOperation())
        return;
    if (shouldContinueOperation()) {
        startEngineFilesCreation();
        return;
    }
    writeTraceWithString(QStringLiteral("Engine operation complete called as exiting the backup"), false);
    enginesControllerDidCompleteAllEnginesProcessing();
}

void SolvaneDBFetchBackupManager::initializeEngineFileCreator()
{
    mCreator = std::make_unique<SolvaneDBFetchBackupProcessFileCreator>();
    mCreator->setDelegate(this);
    mCreator->setUserName(userObject()->userName());
    mCreator->setProfileName(profile());
    mCreator->setPathForOperationFolder(pathForOperationFolder());
    mCreator->setOperationSet(operationData()->operationSet());
    // Without a known home the scope admits nothing rather than everything.
    auto scope = std::make_shared<ProfileScope>(profile());
    mCreator->reportEntriesOutside(*scope);
    mCreator->setScope(std::move(scope));
    std::shared_ptr<std::atomic<bool>> running = mEnumerationRunning;
    const QString user = userObject()->userName();
    const QString prof = profile();
    mCreator->setEnumerationRunningCheck([running, user, prof, ds = users()] {
        return running->load() || ds->isEnumerationInProgressForUser(user, prof, SolvaneDBFetchBackupProcessFileCreator::backupType());
    });
    mCreator->initializeExcludeController();
    mCreator->checkForMissingBackupsetContent();
    const AccountServerType server = operationData()->serverType();
    if (isDedupServer(server))
        mCreator->fetchSyncStatusForMissingFiles();
    if (server != AccountServerType::Storage && isDedupAccount()) {
        // Asked before the controller makes the database on first use.
        mNeedsAccountDownload = !SVServerDatabaseDownloader::isAccountDBDownloadedForUser(userObject()->userName(), profile());
        mAccountDb = SVServerDatabaseController::controllerForUser(userObject()->userName(), profile());
        if (mAccountDb) {
            // The previous run's end-of-backup work on the checksum table
            // is done before this run's checksum step.
            mAccountDbUpdater = SVServerDatabaseDownloader::accountUpdaterForUser(user, profile());
            mAccountDbUpdater->waitWhileDBUpdateRunning();
            mAccountDbUpdater->startServerDBWatcher();
            mCreator->setLinkFlow(mAccountDb, SVRepoServerDownloader::isRepoDBDownloadedForUser(user, profile())
                                                  ? SVServerDatabaseController::repositoryControllerForUser(user, profile())
                                                  : nullptr);
        } else {
            writeTraceWithString(QStringLiteral("The account database cannot be opened: every file is uploaded"), true);
        }
    }
}

bool SolvaneDBFetchBackupManager::initializeBackupOperation()
{
    bool result = true;
    const AccountServerType server = operationData()->serverType();
    if (server != AccountServerType::Storage && isDedupAccount()) {
        // An account database never downloaded (or whose download did not
        // end) is filled first, so that the links find what the account
        // held before this computer backed anything up.
        // A scheduled download of it may be under way: it is waited for.
        if (mNeedsAccountDownload && mAccountDb) {
            const std::optional<SVServerDatabaseDownloader::Result> download =
                SVServerDatabaseDownloader::downloadChosenWhenNeeded(context(), userObject()->userName(), profile());
            if (download == SVServerDatabaseDownloader::Result::Failed)
                ServerDatabaseDownloadScheduler::accountDownloadFailed(userObject()->userName(), profile());
            if (download && *download != SVServerDatabaseDownloader::Result::Completed)
                writeTraceWithString(QStringLiteral("The account database download did not complete; the backup goes on "
                                                    "with what it holds"),
                                     true);
        }
        // An enumerator whose index is about to be built afresh is not asked
        // for a pass: it is stopped first.
        const bool indexKept = isIndexKeptCurrent();
        if (indexKept)
            updateChecksumForEnumerator();
        result = processChecksumData(indexKept);
    } else if (server == AccountServerType::Storage || isDedupServer(server)) {
        result = startEnumerationAndDeleteOldDBForVorn();
    }
    if (!shouldContinueEngineProcessing()) {
        // A stop during set-up, or a set-up that failed or found nothing to
        // do: either way the operation has its one report.
        if (operationData()->operationCurrentState() == kStopped)
            writeTraceWithString(QStringLiteral("Backup cancelled before completion of initialization, Completing operation"),
                                 true);
        completeOperation();
        return false;
    }
    if (!result)
        return false;
    setBackupArguments();
    installOutputParser();
    return true;
}

bool SolvaneDBFetchBackupManager::startEnumerationAndDeleteOldDBForVorn()
{
    UserDS *ds = users();
    const QString user = userObject()->userName();
    if (std::shared_ptr<DedupFileEnumeration> old = EnumerationRequests::enumeratorFor(profile(), user, SolvaneDBFetchBackupProcessFileCreator::backupType())) {
        old->stopEnumeration();
        ds->removeEnumerationControllerForProfile(profile(), SolvaneDBFetchBackupProcessFileCreator::backupType());
    }
    std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(user, profile());
    // The index as the last backup left it becomes the cache copy the walk
    // matches against: a file of the same size and date takes its checksum
    // and its backup status from there. Without it every file would wait
    // for the account database's match again, which a file the checksum
    // utility does not hash ("NA", below its lower size limit) never meets,
    // so each unchanged small file would go up at every backup. An index
    // with no rows yet has nothing to match: the walk then goes without it.
    const UserAccountType kind = ds->typeOfUser(user, profile());
    if (db && (kind == UserAccountType::DedupBySettings || kind == UserAccountType::Dedup)
        && db->getFileCountAndFileSizeForProfile(profile(), SolvaneDBFetchBackupProcessFileCreator::backupType())
                   .value(QStringLiteral("fileCount"))
                   .toLongLong()
               > 0)
        db->copyMainDBToCacheDB();
    writeTraceWithString(QStringLiteral("FetchRecordsFromDBAndUpload : Normal User : deleting all records"), false);
    if (!db || !db->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, false)) {
        failOperation(QStringLiteral("Unable to continue the backup. \nReason: the file index could not be prepared."));
        return false;
    }
    std::shared_ptr<DedupFileEnumeration> enumerator = EnumerationRequests::createFileEnumerationObject(user, profile(), SolvaneDBFetchBackupProcessFileCreator::backupType());
    enumerator->setDatabaseController(db);
    // Counted as running from now on: the enumerator says so itself only
    // once its thread got going, and an index read before that would look
    // like a finished, empty one.
    std::shared_ptr<std::atomic<bool>> running = mEnumerationRunning;
    running->store(true);
    // A continuous-protection run walks only its collected paths.
    const bool selection = operationData()->startType() == CoreOperationStartType::VornCDPStartType;
    const QStringList selected = operationData()->operationSet();
    if (selection) {
        enumerator->excludeController().initializeExcludeDictionary();
        db->addRootToVornUserFolderforProfileName(profile(), SolvaneDBFetchBackupProcessFileCreator::backupType());
    }
    std::thread([enumerator, running, selection, selected] {
        if (selection)
            enumerator->startEnumerationForSelectedFoldersOrFiles(selected);
        else
            enumerator->startEnumeration();
        running->store(false);
    }).detach();
    db->deleteOldTables();
    // The enumeration's first batch, or its end, or the 5 s.
    constexpr qint64 kStepMs = 100;
    for (qint64 waited = 0; waited < kEnumerationStartWaitMs && running->load()
                            && enumerator->fileCountUpdationForDedup() < DedupFileEnumeration::kBatchSize
                            && shouldContinueEngineProcessing();
         waited += kStepMs)
        Timing::sleepMs(kStepMs);
    return true;
}

void SolvaneDBFetchBackupManager::installOutputParser()
{
    SolvaneCoreOperationEnginesController &pool = enginesController();
    SolvaneOperationDataModel *data = operationData();
    // The link counters are the pool's: the link lists are counted where
    // their engines are started.
    pool.setOutputParserFactory([&pool, data] {
        auto parser = std::make_unique<SolvaneCoreOperationOutputParserController>();
        parser->setSlowDownCheck([&pool, data](SolvaneCoreOperationOutputParserController::SlowDownRule rule,
                                               qint64 engineNumber) {
            return SolvaneCoreOperationOutputParserController::hasCaughtUpWithListCreation(
                rule, engineNumber, data->engineFileCreationState(), pool.currentEnginefileIndex(),
                pool.totalEnginefileIndex(), pool.currentLinkEngineIndex(), pool.totalEngineLinkFileCreationIndex());
        });
        return parser;
    });
}

void SolvaneDBFetchBackupManager::startEngineFilesCreation()
{
    if (operationData()->detailedType() != CoreOperationDetailedType::OnlineBackupOp)
        return;
    operationData()->raiseEngineFileCreationState(SolvaneOperationDataModel::kListCreationUnderWay);
    if (mCreator->isLinkFlow()) {
        mCreator->resetLinkFlowBookkeeping();
        // The link pool is there before the first list: a backup engine's
        // end may start a link list, and a stop reaches its engines.
        makeLinkHandler();
    }
    mCreator->setNonSyncFileCount(mNonSyncFileCount);
    mCreator->startProcessFileCreation();
    // A creation that ended without its completion (a stop, a failure)
    // still ends the operation: through the pool, which completes once its
    // engines are gone. The creation can notice a stop seconds after the
    // stop itself completed the run; by then the operation folder may be the
    // next run's, and its cancel marker would stop that run's engines.
    const int state = operationData()->operationCurrentState();
    if (state != kStopped && state != kFailed)
        return;
    QMutexLocker lock(&mCompletionLock);
    if (mCompleted.load()) {
        writeTraceWithString(QStringLiteral("File list creation ended after the operation completed: nothing left to stop"),
                             false);
        return;
    }
    stopOperation();
}

void SolvaneDBFetchBackupManager::failOperation(const QString &description)
{
    QMutexLocker lock(&mManagerLock);
    if (!operationData()->recordFailure())
        return;
    setErrorDescription(description);
    writeTraceWithString(description, true);
}

void SolvaneDBFetchBackupManager::cancelOperation()
{
    if (!operationData()->requestStop())
        return;
    {
        // The link engines are the pool's to stop (its cancel step).
        QMutexLocker lock(&mLinkHandlerLock);
        if (mUploadHandler)
            mUploadHandler->killEngineOperations();
    }
    if (mCreator)
        mCreator->stopProcessFileCreation();
    stopOperation();
    removeEnumerationObject();
    updateDBThumbnailCompletionWithStatus(false);
}

// ---- Pool questions ----------------------------------------------------------------

bool SolvaneDBFetchBackupManager::shouldContinueEngineProcessing()
{
    const int state = operationData()->operationCurrentState();
    return state == kRunning || state == kPaused;
}

bool SolvaneDBFetchBackupManager::shouldCompleteEngineProcessing()
{
    const int state = operationData()->operationCurrentState();
    if (state == kStopped || state == kFailed)
        return true;
    // A batch of next copies may still bring lists; read before the
    // indices, which a batch raises before it ends.
    if (mFailedContentsBatches.load() > 0)
        return false;
    const SolvaneCoreOperationEnginesController &pool = enginesController();
    if (pool.currentEnginefileIndex() < pool.totalEnginefileIndex())
        return false;
    return operationData()->engineFileCreationState() == kListsWritten;
}

bool SolvaneDBFetchBackupManager::shouldSlowDownProgress() const
{
    // Only a deduplicating account's engines can run ahead of an index that
    // is still being given its checksums.
    const SolvaneOperationDataModel *data = operationData();
    return data && data->startType() != CoreOperationStartType::VornCDPStartType && mCreator && mCreator->isBackupInitiatedWhenEnumInProgress()
           && isDedupAccount();
}

// ---- List creator reports --------------------------------------------------------------

void SolvaneDBFetchBackupManager::didCreateFileWithIndex(quint64 index, const std::optional<FileListStatistics> &statistics,
                                                         const QString &name)
{
    if (!shouldContinueEngineProcessing())
        return;
    if (statistics) {
        mTotalFileSizeConsidered = statistics->totalFileSizeConsidered;
        setTotalFilesConsidered(statistics->totalFilesConsidered, statistics->totalFileSizeConsidered);
    }
    SolvaneCoreOperationEnginesController &pool = enginesController();
    if (name == EngineInputList::backupListName())
        pool.setTotalEnginefileIndex(pool.totalEnginefileIndex() + 1);
    pool.startEngineForInputFileIndex(qint64(index));
    // The pages that made this list may have found contents the account
    // holds: their links need no upload.
    queueLinksOfStoredContents();
}

void SolvaneDBFetchBackupManager::didFailFileListCreation(const SolvaneOperationErrorDataModel &error)
{
    failOperation(error.errorDescription());
}

void SolvaneDBFetchBackupManager::updateFileCountAndShowPercentage(const FileListStatistics &statistics)
{
    mTotalFilesConsidered = statistics.totalFilesConsidered;
    mTotalFileSizeConsidered = statistics.totalFileSizeConsidered;
    setTotalFilesConsidered(statistics.totalFilesConsidered, statistics.totalFileSizeConsidered);
}

void SolvaneDBFetchBackupManager::updateSyncFilesCount(const QVariantMap &record)
{
    const quint64 size = record.value(QStringLiteral("FILE_SIZE")).toULongLong();
    updateProgressStatsModel([size](SolvaneCoreOperationStatsModel &stats) {
        stats.setFileCountSyncForEngine(stats.fileCountSyncForEngine() + 1);
        stats.setTotalSyncFileSizeForEngine(stats.totalSyncFileSizeForEngine() + size);
    });
}

void SolvaneDBFetchBackupManager::showProgressUIForRecords(const QVariantList &records, const FileListStatistics &statistics)
{
    if (records.isEmpty())
        return;
    if (operationData()->engineFileCreationState() != kListsWritten) {
        const quint64 considered = mTotalFilesConsidered.load();
        updateProgressStatsModel([&](SolvaneCoreOperationStatsModel &stats) {
            if (considered != 0) {
                stats.setFileCountConsideredForEngine(considered);
            } else {
                stats.setFileCountConsideredForEngine(statistics.totalFilesConsidered);
                stats.setTotalBackedUpFileSizeForEngine(statistics.totalFileSizeConsidered);
            }
        });
    }
    // Pages are shown one after another, away from the creator's thread.
    const bool dedup = isDedupAccount();
    mSyncProgressQueue.addOperation([this, records, dedup](bool run) {
        if (!run)
            return;
        if (!dedup) {
            for (const QVariant &value : records) {
                const QVariantMap record = value.toMap();
                showSyncProgressForFile(record.value(QStringLiteral("FILE_PATH")).toString(),
                                        record.value(QStringLiteral("FILE_SIZE")).toULongLong());
            }
            return;
        }
        // While engines wait for lists the display is paced, so that it
        // does not run ahead of the backup; it gives way once the queue
        // or the written lists pile up.
        bool slowDown = shouldSlowDownProgress();
        qsizetype step = 4;
        qsizetype position = 0;
        for (const QVariant &value : records) {
            if (!shouldContinueEngineProcessing())
                return;
            ++position;
            const bool listsUnderWay = operationData()->engineFileCreationState() != kListsWritten;
            if (slowDown && listsUnderWay) {
                SolvaneCoreOperationEnginesController &pool = enginesController();
                if (mSyncProgressQueue.operationCount() > 3 || pool.currentEnginefileIndex() < pool.totalEnginefileIndex()
                    || pool.currentLinkEngineIndex() < pool.totalEngineLinkFileCreationIndex())
                    slowDown = false;
            }
            const QVariantMap record = value.toMap();
            showSyncProgressForFile(record.value(QStringLiteral("FILE_PATH")).toString(),
                                    record.value(QStringLiteral("FILE_SIZE")).toULongLong());
            if (slowDown && listsUnderWay && position % step == 0) {
                Timing::sleepMs(1000);
                step = step == 4 ? 25 : 4;
            }
        }
    });
}

void SolvaneDBFetchBackupManager::resetParserOutputReceived()
{
    if (shouldSlowDownProgress())
        clearParserOutputReceived();
}

void SolvaneDBFetchBackupManager::didCompleteFileListCreationWithDetails(const QVariantMap &)
{
    SolvaneOperationDataModel *data = operationData();
    if (!data || !shouldContinueEngineProcessing())
        return;
    data->raiseEngineFileCreationState(kListsWritten);
    if (SolvaneCoreOperationManagerProtocols *delegate = controllerDelegate())
        delegate->operationDidCompleteEngineFileGeneration();
    writeTraceWithString(QStringLiteral("TOTAL FILES FETCHED FOR OPERATION %1").arg(mTotalFilesConsidered.load()), false);

    SolvaneCoreOperationEnginesController &pool = enginesController();
    const bool listWritten = pool.totalEnginefileIndex() >= 0 || pool.totalEnginefileLessThan3mbIndex() >= 0
                             || mTotalEngineLinkFileCreationIndex > 0;
    if (!listWritten) {
        completeSyncQueueOperations();
        completeOperationProcessing();
        return;
    }
    // The pool, or a batch of next copies still to come, ends the operation.
    const bool endIsLater = mFailedContentsBatches.load() > 0 || !pool.didAllEnginesCompletedProcessingAndWaiting();
    // Files whose link failed go up now, beside engines still running:
    // nothing else they wait for is to come, and held to the engines' end
    // they would wait for the slowest list of the run.
    if (endIsLater && pool.isLinkFlowOperation() && hasPendingLinkFailedFilesOperation()) {
        writeTraceWithString(QStringLiteral("Found engines processing complete in,Complete pending link failed backup files"),
                             false);
        completePendingLinkFailedFilesBackupOperation();
        return;
    }
    if (endIsLater)
        return;
    if (pool.isLinkFlowOperation()) {
        // No engine is left: the link flow's end is decided now (pending
        // link-failed or failed files, link generation, or the end).
        pool.decideLinkFlowEnd(true);
        return;
    }
    writeTraceWithString(QStringLiteral("Found engines processing complete in didCompleteFileListCreation"), false);
    data->raiseEnginesProcessingState(kEnginesFinished);
    completeSyncQueueOperations();
    foldSyncCountFetchedFromDB("didCompleteFileListCreationWithDetails");
    completeOperation();
}

void SolvaneDBFetchBackupManager::addBackedupFileToDBManager(const OperationProgressDetails &details)
{
    if (mDbManager)
        mDbManager->addBackedUpFile(details.filename);
}

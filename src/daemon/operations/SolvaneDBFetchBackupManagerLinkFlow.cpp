// The deduplicating accounts' part of the DB-fetch backup: the index sync
// check before the enumeration, the account database fed with every file
// stored, and the link phase after the uploads.
#include "operations/SolvaneDBFetchBackupManager.h"
#include "foundation/ProfileFileReads.h"
#include "operations/CoreRunFolder.h"

#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"
#include "filestate/SVServerDatabaseUpdater.h"
#include "foundation/UserDS.h"
#include "joblists/EngineInputList.h"
#include "utility/ProxySettings.h"
#include "operations/SolvaneDedupIndexSyncCheck.h"
#include "operations/ServerDatabaseDownloadScheduler.h"
#include "operations/SolvaneLinkOperationHandler.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "registries/SecretFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

constexpr qint64 kPauseAfterLongLinkListMs = 2000;
// Between two passes of the post-backup link generation: the account
// database's updates and the link engines catch up.
constexpr qint64 kPauseBetweenLinkPassesMs = 2000;
// The upload runs of the link phase number their engines from here, and
// the link runs from the next base: both run beside the pool's engines,
// which number from 1.
constexpr qint64 kUploadEngineIdentifierBase = 1000000;
constexpr qint64 kLinkEngineIdentifierBase = 2000000;
// Stored contents between two steps of links beside the uploads.
constexpr quint64 kStoredContentsALinkStep = 500;

} // namespace

bool SolvaneDBFetchBackupManager::performIndexSyncCheck()
{
    const SolvaneUserData *u = userObject();
    SolvaneDedupIndexSyncCheck::Account account{u->userName(),    profile(),          u->deviceID(),
                                                u->encodedPwd(),    u->encodedPrivKey(), u->port(),
                                                u->vornServerIP(),  u->serverIP()};
    // The index run is root's own (it reads no file of the user's): its
    // exchange folder is root's alone, inside the run folder.
    QString made;
    const QString exchange = CoreRunFolder::makePrivate(runFolder(), QStringLiteral("IntCheckSumLink"), &made);
    if (exchange.isEmpty()) {
        failOperation(operationFolderFailedText(made));
        return false;
    }
    SolvaneDedupIndexSyncCheck check(account, exchange, *logger());
    check.setDatabaseController(DataBaseController::controllerForUser(u->userName(), profile()));
    check.setAccountDatabase(mAccountDb);
    SolvaneOperationDataModel *data = operationData();
    check.setMayContinue([data] {
        return data->operationErrorCode() == 0
               && (data->operationCurrentState() == SolvaneOperationDataModel::kRunning
                   || data->operationCurrentState() == SolvaneOperationDataModel::kPaused);
    });
    const QString user = u->userName();
    const QString prof = profile();
    check.setChecksumComplete([user, prof, ds = users()] {
        return ds->isChecksumInsertionInProgressForUser(user, prof, QStringLiteral("Online")) == 2;
    });
    check.setTrace([this](const QString &line) { writeTraceWithString(line, false); });
    // The proxy's password goes by file, for as long as the runs last.
    SecretFiles secrets;
    check.setProxyArguments(ProxySettings::utilityArguments(
        ProxySettings::utilityArgument(ProfileFileReads::readDictionaryAt(filePathManager().pathForApplicationFile(DaemonFileCode::ProxySetting))),
        [&](const QByteArray &password) { return secrets.write(QStringLiteral("proxy"), password); }));
    switch (check.performSyncCheckWithIndexCommand()) {
    case SolvaneDedupIndexSyncCheck::Result::Critical:
        failOperation(QStringLiteral("Unable to continue the backup. \nReason: %1").arg(check.errorText()));
        return false;
    case SolvaneDedupIndexSyncCheck::Result::Stopped:
        return false;
    case SolvaneDedupIndexSyncCheck::Result::Proceed:
        break;
    }
    return true;
}

void SolvaneDBFetchBackupManager::engineDidRecieveProgressForFileData(const SolvaneCoreOperationProgressModel &progress,
                                                                      const SolvaneEngineDetails &details)
{
    SolvaneCoreOperationManager::engineDidRecieveProgressForFileData(progress, details);
    // A finished file (uploaded, linked or found in sync) is one the
    // account holds now, with this content.
    if (!mAccountDbUpdater || !details.syncFile)
        return;
    // Without its content, place or version the row could neither be found
    // again nor linked to: it is left out, and said so. A link's version is
    // "NA": the version of the file it was linked to is the one recorded.
    if (progress.checkSum().isEmpty() || progress.complete_seekid().isEmpty() || progress.version().isEmpty()) {
        writeTraceWithString(QStringLiteral("LINK-FLOW:backup success info not having complete seekid or checksum or version "
                                            "details for updating server db or to proceed the link {filename = %1; checkSum = "
                                            "%2; complete_seekid = %3; version = %4; soft_link = %5}")
                                 .arg(progress.transferedFilePath(), progress.checkSum(), progress.complete_seekid(),
                                      progress.version(), progress.soft_link()),
                             false);
        return;
    }
    const QString version = progress.version() == QLatin1String("NA") ? progress.fileVersionNumber() : progress.version();
    const qint64 softLink = progress.soft_link().toLongLong();
    const QVariantMap record{{QStringLiteral("FILE_PATH"), progress.transferedFilePath()},
                             {QStringLiteral("CHECKSUM"), progress.checkSum()},
                             {QStringLiteral("VERSION"), version},
                             {QStringLiteral("FULLPATH_SEEKID"), progress.complete_seekid()},
                             {QStringLiteral("SOFT_LINK"), softLink}};
    if (softLink == 1) {
        mAccountDbUpdater->addLinkRecords(record);
    } else {
        if (mCreator) {
            // The first stored copy of a content is what later copies link to.
            mCreator->addStoredCopy(record);
            // Every so many stored contents their copies link, not only when
            // the run that stores them ends.
            if (++mStoredSinceLinkStep % kStoredContentsALinkStep == 0)
                queueLinksOfStoredContents();
        }
        mAccountDbUpdater->addBackupRecords(record);
    }
    if (softLink != 0)
        writeSoftLinkMarker(softLink);
    else if (progress.checksum_changed() == QLatin1String("1"))
        followUpChangedContent(progress, version);
}

void SolvaneDBFetchBackupManager::writeSoftLinkMarker(qint64 value)
{
    if (mIsSoftLinkPresent.exchange(true))
        return;
    const QString path = ServerDatabaseDownloadScheduler::softLinkMarkerPath(userObject()->userName(), profile());
    if (path.isEmpty())
        return;
    // The marker lies in the user's folder: its folder made and the file
    // written from the home down, without following a link.
    const QString home = Paths::homeFolder(profile());
    QString why;
    SafeFs::FolderOptions folderOptions;
    folderOptions.mode = 0755;
    folderOptions.onlyNew = true;
    AtomicFile::Options options;
    options.mode = 0600;
    options.trustedBase = home;
    if (!SafeFs::makeFolders(home, QFileInfo(path).path(), folderOptions, &why)
        || !PropertyList::writeFile(path, QVariantMap{{QStringLiteral("isSoftLinkPresent"), value}},
                                    PropertyList::Format::Xml, options))
        writeTraceWithString(QStringLiteral("LINK-FLOW:Link marker not written: %1 %2").arg(path, why), false);
}

void SolvaneDBFetchBackupManager::followUpChangedContent(const SolvaneCoreOperationProgressModel &progress,
                                                         const QString &version)
{
    if (!shouldContinueEngineProcessing() || !mCreator)
        return;
    // The content the lists named is not what went up: its other copies have
    // no stored copy to link to, so they are treated as the copies of a
    // failed upload and the next of them goes up.
    const QString initial = progress.initial_checksum();
    const QString seekId = progress.complete_seekid();
    if (!initial.isEmpty() && initial != QLatin1String("NA") && !seekId.isEmpty() && seekId != QLatin1String("NA")) {
        writeTraceWithString(QStringLiteral("ERRORQUEUE-FLOW: Starting error queue logic from checksum changed"), false);
        updateAndFetchSecondMatchingFileDetailsFromMainDBWithChecksum(
            FailedFileRecord{progress.transferedFilePath(), initial, seekId});
    }
    if (operationData()->engineFileCreationState() == SolvaneEnginePoolOperationData::kAllInputListsWritten
        || progress.checkSum() == QLatin1String("NA"))
        return;
    // Later pages with the new content link to it. Off the engine's thread,
    // one at a time; the link phase waits for the queue before it reads the
    // stored copies.
    const QVariantMap changed{{QStringLiteral("FILE_PATH"), progress.transferedFilePath()},
                              {QStringLiteral("VERSION"), version},
                              {QStringLiteral("CHECKSUM_VALUE"), progress.checkSum()},
                              {QStringLiteral("FULLPATH_SEEKID"), seekId},
                              {QStringLiteral("checksum_changed"), progress.checksum_changed()}};
    mLinkQueue.addOperation([this, changed](bool run) {
        if (run && mCreator)
            mCreator->didCompleteBackupWithInfo(changed);
    });
}

void SolvaneDBFetchBackupManager::engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &error,
                                                                   const SolvaneEngineDetails &details)
{
    const bool fileFailed = error.FailureType() == OperationFailureType::Failure && !error.errorFileName().isEmpty();
    {
        // Only the link runs' failures wait: the uploads beside them count
        // as they turn out.
        QMutexLocker lock(&mLockForLinkFailed);
        if (mHoldingLinkErrors && fileFailed && details.engineIdentifier > kLinkEngineIdentifierBase) {
            mHeldLinkErrors.append({error, details});
            return;
        }
    }
    SolvaneCoreOperationManager::engineDidReceiveErrorForFileData(error, details);
}

void SolvaneDBFetchBackupManager::uploadRecordsAfterThePool(const QVariantList &records)
{
    SolvaneCoreOperationEnginesController &pool = enginesController();
    {
        // A batch of next copies still numbering pool lists ends first.
        QMutexLocker poolLists(&mPoolListsLock);
        mListsAfterThePool = true;
    }
    qint64 nextIndex = std::max<qint64>(pool.totalEnginefileIndex(), pool.currentEnginefileIndex()) + 1;
    {
        // Lists written after the pool's own never reuse an index of an
        // earlier round.
        QMutexLocker lock(&mLinkHandlerLock);
        nextIndex = std::max(nextIndex, mNextUploadListIndex);
    }
    const QString home = operationTrustedBase();
    QList<qint64> lists;
    for (qsizetype from = 0; from < records.size(); from += EngineInputList::kLinesPerLinkList) {
        QStringList lines;
        for (const QVariant &r : records.mid(from, EngineInputList::kLinesPerLinkList))
            lines << EngineInputList::dedupChecksumLine(r.toMap());
        const qint64 index = nextIndex++;
        QString why;
        if (!EngineInputList::write(pool.inputFilePath(index), lines, &why, home)) {
            didFailToCreateFileWithIndex(quint64(index), EngineInputList::backupListName(), quint64(lines.size()),
                                         SolvaneOperationProcessesFilesCreator::listWriteError(pool.inputFilePath(index), why));
            continue;
        }
        lists << index;
    }
    {
        QMutexLocker lock(&mLinkHandlerLock);
        mNextUploadListIndex = nextIndex;
    }
    if (lists.isEmpty())
        return;
    makeUploadHandler()->runUploadLists(
        lists, [&pool](qint64 index) { return pool.argumentsWithInputFileIndex(index); },
        [&pool](qint64 index) {
            return SolvaneLinkOperationHandler::UploadPaths{pool.inputFilePath(index), pool.outputFilePath(index),
                                                            pool.errorFilePath(index)};
        });
    flushAccountRecords();
}

void SolvaneDBFetchBackupManager::flushAccountRecords()
{
    // Before the account database is read: what the engines stored so far
    // is in it.
    if (!mAccountDbUpdater)
        return;
    mAccountDbUpdater->completePedingBackupRecordsUpdates();
    mAccountDbUpdater->waitForBackupUpdates();
}

QString SolvaneDBFetchBackupManager::linkOperationPath() const
{
    // Inside the run folder: <run>/Link, its output in <run>/Link/engine.
    return runFolder().folder + QStringLiteral("Link");
}

void SolvaneDBFetchBackupManager::countFailedFiles(const QVariantList &records, const QString &reason)
{
    for (const QVariant &value : records) {
        const SolvaneOperationErrorDataModel error = SolvaneOperationProcessesFilesCreator::failedFileError(
            value.toMap().value(QStringLiteral("FILE_PATH")).toString(), reason);
        writeTraceWithString(error.errorDescription(), false);
        didFailToCreateFileWithIndex(0, QStringLiteral("File"), 1, error);
    }
}

std::pair<qint64, qint64> SolvaneDBFetchBackupManager::writeLinkLists(const QStringList &lines)
{
    const QString folder = linkOperationPath();
    const qint64 first = mLinkListsWritten;
    // Root's, inside the run folder, with an output folder of the engine
    // user's. Made once a run: the lists written beside the uploads may
    // still be run.
    QString why;
    if (!mLinkFolderMade && CoreRunFolder::makeSubRun(runFolder(), QStringLiteral("Link"), backupIdentity(), &why).isEmpty()) {
        writeTraceWithString(QStringLiteral("LINK-FLOW:Link folder not made: %1").arg(why), true);
        SolvaneOperationErrorDataModel error = SolvaneOperationProcessesFilesCreator::listWriteError(folder, why);
        didFailToCreateFileWithIndex(quint64(first), QStringLiteral("File"), quint64(lines.size()), error);
        return {first, 0};
    }
    mLinkFolderMade = true;
    for (qsizetype from = 0; from < lines.size() && shouldContinueEngineProcessing(); from += EngineInputList::kLinesPerLinkList) {
        const QStringList chunk = lines.mid(from, EngineInputList::kLinesPerLinkList);
        const qint64 index = mLinkListsWritten;
        const QString path = EngineInputList::filePath(folder, QStringLiteral("File"), quint64(index));
        writeTraceWithString(QStringLiteral("LINK-FLOW:File_%1 Write Link files number of inputFile %2").arg(index).arg(chunk.size()),
                             false);
        if (!EngineInputList::write(path, chunk, &why)) {
            // Its files are failures; the next list takes its index.
            writeTraceWithString(QStringLiteral("LINK-FLOW:Error occured while creating file list: %1 error:%2").arg(path, why), true);
            didFailToCreateFileWithIndex(quint64(index), QStringLiteral("File"), quint64(chunk.size()),
                                         SolvaneOperationProcessesFilesCreator::listWriteError(path, why));
            continue;
        }
        ++mLinkListsWritten;
        writeTraceWithString(QStringLiteral("LINK-FLOW:didCreateLinkFileWithIndex %1").arg(mLinkListsWritten), false);
        {
            QMutexLocker lock(&mLockForLinkFailed);
            mHoldingLinkErrors = true;
        }
        // The pool runs it as soon as a link engine's place is free.
        SolvaneCoreOperationEnginesController &pool = enginesController();
        pool.setTotalEngineLinkFileCreationIndex(pool.totalEngineLinkFileCreationIndex() + 1);
        pool.startLinkEngineForInputFileIndex(index);
        // A long list gives the engine time to take it up.
        if (chunk.size() > 999)
            Timing::sleepMs(kPauseAfterLongLinkListMs);
    }
    return {first, mLinkListsWritten - first};
}

bool SolvaneDBFetchBackupManager::runLinkLinesNow(const QStringList &lines)
{
    // While they are written a link engine's end waits for the rest. The
    // link phase keeps the state until its own end.
    SolvaneOperationDataModel *data = operationData();
    auto markWriting = [&](bool writing) {
        QMutexLocker lock(&mLinkStateLock);
        if (!mLinkPhaseStarted.load())
            data->setLinkEngineFileCreationState(writing ? SolvaneEnginePoolOperationData::kLinkListsBeingWritten : 0);
    };
    markWriting(true);
    mWritingLinkLists = true;
    const auto [first, lists] = writeLinkLists(lines);
    mWritingLinkLists = false;
    markWriting(false);
    // A link engine that ended while these lists were written left the end
    // of the run to them: without this nothing would decide it.
    if (!mLinkPhaseStarted.load())
        enginesController().completeLinkFlowAfterLinkFileGeneration();
    return lists > 0;
}

void SolvaneDBFetchBackupManager::queueLinksOfStoredContents()
{
    if (!mCreator || !mCreator->isLinkFlow() || mLinkPhaseStarted.load() || mStoredLinksQueued.exchange(true))
        return;
    mStoredLinksQueue.addOperation([this](bool run) {
        mStoredLinksQueued = false;
        if (run)
            linkStoredContentsBesideUploads();
    });
}

void SolvaneDBFetchBackupManager::linkStoredContentsBesideUploads()
{
    if (mLinkPhaseStarted.load() || !shouldContinueEngineProcessing())
        return;
    const QStringList lines = mCreator->takeLinkLinesOfStoredContents();
    if (lines.isEmpty())
        return;
    writeTraceWithString(QStringLiteral("LINK-FLOW:Links of %1 files whose content is stored, beside the uploads").arg(lines.size()),
                         false);
    runLinkLinesNow(lines);
}

void SolvaneDBFetchBackupManager::engineDidCompleteProcessingwithEngineDetails(const SolvaneEngineDetails &details)
{
    SolvaneCoreOperationManager::engineDidCompleteProcessingwithEngineDetails(details);
    if (details.engineIdentifier < kUploadEngineIdentifierBase)
        queueLinksOfStoredContents();
}

SolvaneLinkOperationHandler *SolvaneDBFetchBackupManager::makeUploadHandler()
{
    QMutexLocker lock(&mLinkHandlerLock);
    mUploadHandler = std::make_unique<SolvaneLinkOperationHandler>(linkOperationPath(), profile(), *userObject(),
                                                                   enginesController().engineArguments(), this,
                                                                   enginesController().context());
    mUploadHandler->setEngineIdentifierBase(kUploadEngineIdentifierBase);
    mUploadHandler->setChildIdentity(backupIdentity());
    mUploadHandler->setEnginesController(&enginesController());
    return mUploadHandler.get();
}

SolvaneLinkOperationHandler *SolvaneDBFetchBackupManager::makeLinkHandler()
{
    // One for the run: its engines number on across the link lists.
    QMutexLocker lock(&mLinkHandlerLock);
    if (!mLinkHandler) {
        mLinkHandler = std::make_unique<SolvaneLinkOperationHandler>(linkOperationPath(), profile(), *userObject(),
                                                                     enginesController().engineArguments(), this,
                                                                     enginesController().context());
        mLinkHandler->setEngineIdentifierBase(kLinkEngineIdentifierBase);
        mLinkHandler->setChildIdentity(backupIdentity());
        mLinkHandler->setOutputFolder(linkOperationPath() + u'/' + CoreRunFolder::engineFolderName());
        enginesController().initializeLinkOperation(mLinkHandler.get());
        // A stop that came before the handler was there found nothing to
        // kill: it kills the new one.
        if (!shouldContinueEngineProcessing())
            mLinkHandler->killEngineOperations();
    }
    return mLinkHandler.get();
}

void SolvaneDBFetchBackupManager::uploadsThenDecideTheEnd(std::atomic<bool> &queued, std::function<void()> uploads)
{
    if (queued.exchange(true))
        return;
    // Not on the pool's serial worker: the uploads' ends report to it.
    mLinkPhaseQueue.addOperation([this, &queued, uploads = std::move(uploads)](bool run) {
        if (run)
            uploads();
        queued = false;
        enginesController().completeLinkFlowAfterLinkFileGeneration();
    });
}

bool SolvaneDBFetchBackupManager::settleWorkOfThePool()
{
    mErrorQueue.waitUntilAllOperationsAreFinished();
    // Changed contents the creator has still to learn, and link lists
    // beside the uploads that may still be written.
    mLinkQueue.waitUntilAllOperationsAreFinished();
    mStoredLinksQueue.waitUntilAllOperationsAreFinished();
    if (!shouldContinueEngineProcessing())
        return false;
    flushAccountRecords();
    return true;
}

bool SolvaneDBFetchBackupManager::enginesIdleNow()
{
    // Read as the counters stand, not on the pool's serial worker: that
    // worker may be completing the operation, which waits for the link
    // phase's queue this runs on. The pool decides the end on its worker.
    SolvaneCoreOperationEnginesController &pool = enginesController();
    const SolvaneLinkOperationHandler *links = pool.linkOperationHandler();
    return pool.numberOfEnginesCompletedProcessing() == pool.numberOfEnginesLaunched()
           && pool.currentEnginefileIndex() == pool.totalEnginefileIndex()
           && (!links
               || (links->numberOfEnginesCompletedProcessing() == links->numberOfEnginesLaunched()
                   && pool.currentLinkEngineIndex() == pool.totalEngineLinkFileCreationIndex()));
}

void SolvaneDBFetchBackupManager::dropLinkWork()
{
    // No further lists are reported, and the changed contents still queued
    // are of no use.
    if (mCreator)
        mCreator->setDelegate(nullptr);
    mLinkQueue.cancelAllOperations();
}

bool SolvaneDBFetchBackupManager::shouldStartLinkFileGeneration()
{
    if (!mCreator || !mCreator->isLinkFlow())
        return false;
    SolvaneOperationDataModel *data = operationData();
    const int state = data->operationCurrentState();
    if (state == SolvaneOperationDataModel::kStopped || state == SolvaneOperationDataModel::kFailed || !shouldContinueEngineProcessing()) {
        dropLinkWork();
        writeTraceWithString(QStringLiteral("LINK-FLOW:Operation in cancelled state while checking for Link file list generation"),
                             false);
        return false;
    }
    // Every file considered has turned out one way or the other: none waits
    // for a link.
    if (allFilesAccounted()) {
        writeTraceWithString(QStringLiteral("LINK-FLOW:Total Considered and progress model fail,sync,success count matches hence "
                                            "assoicated link no need to check"),
                             false);
        dropLinkWork();
        return false;
    }
    // Asked for once. A run that wrote no upload list still has its links to
    // make (its files' contents are on the server): it is not refused.
    if (mLinkPhaseDone.load())
        return false;
    writeTraceWithString(QStringLiteral("LINK-FLOW:shouldStartLinkFileGeneration YES"), false);
    return true;
}

void SolvaneDBFetchBackupManager::startLinkFileGeneration()
{
    if (mLinkPhaseDone.exchange(true))
        return;
    {
        // From here the contents of failed uploads are found again as those
        // without a stored copy; no more batches go to the pool, and no more
        // links beside it. A link engine that ends from now on waits for the
        // phase's lists.
        QMutexLocker lock(&mLinkStateLock);
        mLinkPhaseStarted = true;
        operationData()->setLinkEngineFileCreationState(SolvaneEnginePoolOperationData::kLinkGenerationRequested);
    }
    mLinkPhaseQueue.addOperation([this](bool run) {
        // A generation that ended without completing lets the pool decide
        // (a completed one has told it already).
        if (!run || !runLinkPhase())
            enginesController().completeLinkFlowAfterLinkFileGeneration();
    });
}

bool SolvaneDBFetchBackupManager::allFilesAccounted()
{
    const SolvaneCoreOperationStatsModel stats = progressStatsModel();
    return stats.fileCountSuccessForEngine() + stats.fileCountFailureForEngine() + stats.fileCountSyncForEngine()
               + stats.fileCountSyncFetchedFromDB()
           == mTotalFilesConsidered.load();
}

bool SolvaneDBFetchBackupManager::writeOneLinkListFromBackupAssociated()
{
    const QStringList lines = mCreator->takeBackupAssociatedLinkLines(EngineInputList::kLinesPerLinkList);
    if (lines.isEmpty())
        return false;
    writeLinkLists(lines);
    return true;
}

bool SolvaneDBFetchBackupManager::runLinkPhase()
{
    SolvaneOperationDataModel *data = operationData();
    auto stopRequested = [this] { return mCreator->shouldStopProcessFilesCreation(); };
    auto ended = [data] {
        const int state = data->operationCurrentState();
        return state == SolvaneOperationDataModel::kStopped || state == SolvaneOperationDataModel::kFailed
               || state == SolvaneOperationDataModel::kCompleted;
    };
    writeTraceWithString(QStringLiteral("LINK-FLOW:Staring Link File generation"), false);
    const bool stoppedAtStart = stopRequested();
    if (!stoppedAtStart)
        data->setLinkEngineFileCreationState(SolvaneEnginePoolOperationData::kLinkListsBeingWritten);
    // The links look for the copies the uploads just stored (the failed
    // contents' next copies went up before the phase), and the server
    // matches gathered since the last links beside the uploads go first.
    bool settled = !stoppedAtStart && settleWorkOfThePool();
    if (settled) {
        const QStringList serverLines = mCreator->takeServerLinkLines();
        if (!serverLines.isEmpty())
            writeLinkLists(serverLines);
    }
    const std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(userObject()->userName(), profile());
    quint64 pendingRecordsOffset = 0;
    while (settled && !stopRequested()) {
        if (data->linkEngineFileCreationState() == SolvaneEnginePoolOperationData::kAllLinkListsWritten)
            break;
        if (stopRequested()) {
            writeTraceWithString(QStringLiteral("LINK-FLOW:Stop file creation %1").arg(int(shouldContinueEngineProcessing())),
                                 false);
            break;
        }
        if (ended() || !mCreator->delegate() || !db) {
            mCreator->dropBackupAssociatedLinkLines();
            writeTraceWithString(QStringLiteral("LINK-FLOW:Should not continue the file list operation %1").arg(0), false);
            break;
        }
        const bool updatesRunning = mAccountDbUpdater && mAccountDbUpdater->isBackupUpdatesRunning();
        const bool updatesQueued = mAccountDbUpdater && mAccountDbUpdater->hasPendingBackupRecords();
        const std::optional<QVariantMap> rows = db->fetchPendingRecordsFromMasterDB(
            pendingRecordsOffset, profile(), QStringLiteral("Online"), CoreOperationType::OnlineBackup, data->startType());
        if (!rows) {
            // The files still waiting are counted as failures below: a read
            // that failed never makes them look linked.
            writeTraceWithString(QStringLiteral("LINK-FLOW:Pending link records could not be read after %1").arg(pendingRecordsOffset),
                                 true);
            break;
        }
        const quint64 fetched = rows->value(QStringLiteral("TOTAL_FILE_COUNT")).toULongLong();
        const quint64 lastRowId = rows->value(QStringLiteral("ROW_ID")).toULongLong();
        const qsizetype pending =
            mCreator->getPendingLinkRecords(rows->value(QStringLiteral("duplicaterecords")).toMap(), pendingRecordsOffset, false);
        if (data->engineFileCreationState() == SolvaneEnginePoolOperationData::kAllInputListsWritten && allFilesAccounted()) {
            writeTraceWithString(QStringLiteral("LINK-FLOW:All file processing completed %1").arg(1), false);
            writeTraceWithString(QStringLiteral("LINK-FLOW:All file processing completed,stop link file generation"), false);
            break;
        }
        if (fetched > 0) {
            writeOneLinkListFromBackupAssociated();
            const QString counts = QStringLiteral("Pending hashvalues count %1 fetchedRecordsCount: %2 nextOffset:%3");
            if (pending == 0) {
                pendingRecordsOffset = lastRowId;
                writeTraceWithString(QStringLiteral("LINK-FLOW:Post backup pending hashvalues count %1 fetchedRecordsCount: %2 "
                                                    "nextOffset:%3")
                                         .arg(0)
                                         .arg(fetched)
                                         .arg(pendingRecordsOffset),
                                     false);
            } else if (updatesQueued) {
                // The same rows are read again once the account database
                // holds what the engines stored.
                writeTraceWithString(QStringLiteral("LINK-FLOW:Backup Updates not complted,")
                                         + counts.arg(pending).arg(fetched).arg(pendingRecordsOffset),
                                     false);
                mAccountDbUpdater->completePedingBackupRecordsUpdates();
            } else if (updatesRunning) {
                writeTraceWithString(QStringLiteral("LINK-FLOW:Backup Updates Running,")
                                         + counts.arg(pending).arg(fetched).arg(pendingRecordsOffset),
                                     false);
            } else {
                pendingRecordsOffset = lastRowId;
                writeTraceWithString(QStringLiteral("LINK-FLOW:Backup Updates Completed,")
                                         + counts.arg(pending).arg(fetched).arg(pendingRecordsOffset),
                                     false);
            }
            if (!stopRequested())
                Timing::sleepMs(kPauseBetweenLinkPassesMs);
            continue;
        }
        // Nothing more is pending: the rest goes out in full lists, then
        // what is left.
        while (mCreator->backupAssociatedLinkLineCount() >= EngineInputList::kLinesPerLinkList) {
            if (stopRequested() || !mCreator->delegate())
                return false;
            writeOneLinkListFromBackupAssociated();
        }
        writeOneLinkListFromBackupAssociated();
        writeTraceWithString(QStringLiteral("LINK-FLOW:Link File list creation is complete at this part"), false);
        break;
    }
    const bool mayContinue = !ended() && !stopRequested();
    if (mayContinue) {
        // A waiting file whose content no copy of holds (its uploads
        // failed) is neither linked nor sent: it counts as failed.
        countFailedFiles(mCreator->takeFilesLeftWithoutLink(),
                         QStringLiteral("Reason: the content was not stored: its upload failed"));
    }
    writeTraceWithString(QStringLiteral("================Backup Associated link Files Count %1 Should continue state :%2 "
                                        "================")
                             .arg(mCreator->totalLinkFilesWriteIntoInputFile())
                             .arg(int(mayContinue)),
                         false);
    if (mayContinue)
        didCompleteLinkFileCration();
    else if (!stoppedAtStart)
        data->setLinkEngineFileCreationState(SolvaneEnginePoolOperationData::kAllLinkListsWritten);
    mCreator->dropBackupAssociatedLinkLines();
    // The link folder goes with the run folder.
    return mayContinue;
}

void SolvaneDBFetchBackupManager::didCompleteLinkFileCration()
{
    writeTraceWithString(QStringLiteral("LINK-FLOW:didCompleteLinkFileCration set completion state"), false);
    operationData()->setLinkEngineFileCreationState(SolvaneEnginePoolOperationData::kAllLinkListsWritten);
    SolvaneCoreOperationEnginesController &pool = enginesController();
    SolvaneLinkOperationHandler *links = pool.linkOperationHandler();
    // With every engine ended the pool ends the operation now (and says so);
    // otherwise the last engine to end does.
    if (shouldContinueEngineProcessing() && !enginesIdleNow()) {
        if (pool.currentEnginefileIndex() != pool.totalEnginefileIndex()) {
            writeTraceWithString(QStringLiteral("LINK-FLOW:Link file list completed,Waiting for backup operation to be completed"),
                                 false);
        } else if (links && links->numberOfEnginesCompletedProcessing() != pool.totalEngineLinkFileCreationIndex()) {
            writeTraceWithString(QStringLiteral("LINK-FLOW:Link file list completed,Waiting for Link operation to be completed"),
                                 false);
        } else {
            writeTraceWithString(QStringLiteral("LINK-FLOW:DidComplete LinkFile Creation with Info Engineindex: %1 | total "
                                                "engine index: %2 | current link index: %3 | total link index: %4")
                                     .arg(pool.currentEnginefileIndex())
                                     .arg(pool.totalEnginefileIndex())
                                     .arg(pool.currentLinkEngineIndex())
                                     .arg(pool.totalEngineLinkFileCreationIndex()),
                                 false);
            writeTraceWithString(QStringLiteral("LINK-FLOW:Engine completion Info Engineindex: %1 | total engine index: %2 | "
                                                "current link index: %3 | total link index: %4")
                                     .arg(pool.numberOfEnginesLaunched())
                                     .arg(pool.numberOfEnginesCompletedProcessing())
                                     .arg(links ? links->numberOfEnginesLaunched() : 0)
                                     .arg(links ? links->numberOfEnginesCompletedProcessing() : 0),
                                 false);
        }
    }
    pool.completeLinkFlowAfterLinkFileGeneration();
}

void SolvaneDBFetchBackupManager::completePendingBackupRecordsUpdates()
{
    if (mAccountDbUpdater)
        mAccountDbUpdater->completePedingBackupRecordsUpdates();
}

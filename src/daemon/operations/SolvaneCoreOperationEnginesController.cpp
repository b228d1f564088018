#include "operations/SolvaneCoreOperationEnginesController.h"
#include "operations/SolvaneCoreOperationEnginesControllerPool.h"
#include "operations/SolvaneLinkOperationHandler.h"

#include "foundation/UserDS.h"
#include "protocol/CoreOperationRequest.h"

#include "model/SolvaneUserData.h"
#include "platform/Paths.h"
#include "logging/HVBackupProgressLogger.h"
#include "processes/UtilityRetry.h"

#include <QMutexLocker>

using namespace SolvaneEnginePool;

// ---------------------------------------------------------------------------

SolvaneCoreOperationEnginesController::SolvaneCoreOperationEnginesController() : d(std::make_unique<Queues>()) {}

SolvaneCoreOperationEnginesController::~SolvaneCoreOperationEnginesController()
{
    mDelegate = nullptr;
    for (const std::shared_ptr<Engine> &engine : d->engines.operations())
        engine->stopEngine();
    d->engines.cancelAllOperations();
    d->engines.waitUntilAllOperationsAreFinished();
    d->serial.shutdown();
}

QString SolvaneCoreOperationEnginesController::operationName() const
{
    const QString name = CoreOperationRequest::operationTypeName(mOperationData ? mOperationData->operationType() : -1);
    return name.isNull() ? QStringLiteral("") : name;
}

void SolvaneCoreOperationEnginesController::writeTraceWithString(const QString &text, bool shouldWriteImmediately) const
{
    const QString name = mOperationData ? mOperationData->operationNameForTrace() : QStringLiteral("");
    mContext.logger->logInteractiveTrace(QStringLiteral("[%1] %2 ").arg(name, text), shouldWriteImmediately);
}

bool SolvaneCoreOperationEnginesController::managerContinues() const
{
    SolvaneEngineControllerOperationManagerProtocol *manager = delegate();
    return manager && manager->shouldContinueEngineProcessing();
}

void SolvaneCoreOperationEnginesController::initialize()
{
    if (mOperationData)
        mOperationData->setEnginesProcessingState(SolvaneEnginePoolOperationData::kEnginesIdle);
    mTotalPerEngineRetryCount = perEngineRetryCount();
    d->engines.setMaxConcurrentOperationCount(mNumberOfEngines.load());
    d->serial.sync([this] {
        mPoolCompleted = false;
        mRelaunchedWithoutTLS = false;
        mHeldRelaunch.clear();
        mHeldRelaunchCount = 0;
    });
    writeTraceWithString(QStringLiteral("Number of engines configured for [%1] operation is :%2 | Retry threshold count "
                                        "per engine is : %3|Retry Cumulative threshold count is: %4")
                             .arg(operationName(), number(mNumberOfEngines.load()),
                                  number(mTotalPerEngineRetryCount.load()), number(kCumulativeRetryLimit)),
                         true);
}

void SolvaneCoreOperationEnginesController::setEngineArgumentArray(const std::shared_ptr<EngineArgumentArray> &array)
{
    QMutexLocker lock(&mLock);
    mEngineArgumentArray = array;
    if (mEngineArgumentArray && !mEngineArguments.isEmpty())
        mEngineArgumentArray->setEngineArguments(mEngineArguments);
}

std::shared_ptr<EngineArgumentArray> SolvaneCoreOperationEnginesController::engineArgumentArray() const
{
    QMutexLocker lock(&mLock);
    return mEngineArgumentArray;
}

void SolvaneCoreOperationEnginesController::setEngineArguments(const EngineArgumentSet &arguments)
{
    QMutexLocker lock(&mLock);
    mEngineArguments = arguments;
    if (mEngineArgumentArray)
        mEngineArgumentArray->setEngineArguments(arguments);
}

EngineArgumentSet SolvaneCoreOperationEnginesController::engineArguments() const
{
    QMutexLocker lock(&mLock);
    return mEngineArguments;
}

void SolvaneCoreOperationEnginesController::setEngineArgumentsForRsyncAccountWithDisabledSSl(
    const EngineArgumentSet &arguments)
{
    QMutexLocker lock(&mLock);
    mEngineArgumentsForRsyncAccountWithDisabledSSl = arguments;
}

EngineArgumentSet SolvaneCoreOperationEnginesController::engineArgumentsForRsyncAccountWithDisabledSSl() const
{
    QMutexLocker lock(&mLock);
    return mEngineArgumentsForRsyncAccountWithDisabledSSl;
}

qint64 SolvaneCoreOperationEnginesController::totalRetryCountofEngines() const
{
    QMutexLocker lock(&mLock);
    return mTotalRetryCountofEngines;
}

qint64 SolvaneCoreOperationEnginesController::operationCount() const
{
    return d->engines.operationCount();
}

// ---------------------------------------------------------------------------
// Starting engines

void SolvaneCoreOperationEnginesController::startEngineForInputFileIndex(qint64)
{
    if (mOperationData)
        mOperationData->setEnginesProcessingState(SolvaneEnginePoolOperationData::kEnginesProcessing);
    d->serial.post([this] { startStep(); });
}

void SolvaneCoreOperationEnginesController::startStep()
{
    if (!managerContinues())
        return;
    const qint64 queued = d->engines.operationCount();
    const qint64 width = mNumberOfEngines.load();
    // A full pool: the slice is taken up when the next engine ends.
    if (queued >= width)
        return;
    if (engineStartsHeld()) {
        writeTraceWithString(QStringLiteral("Engine start held while the bandwidth is paused"), true);
        return;
    }
    if (startHeldRelaunch(queued))
        return;
    const qint64 engineNumber = queued + 1;
    if (mCurrentEnginefileIndex.load() < mTotalEnginefileIndex.load()) {
        const qint64 index = ++mCurrentEnginefileIndex;
        createEngineOperationWithArguments(argumentsWithInputFileIndex(index), engineNumber, index);
        writeTraceWithString(QStringLiteral("Starting Engines as current Running engines count : %1 < number of max "
                                            "engines %2 currentEnginefileIndex: %3 engineCount:%4")
                                 .arg(number(queued), number(width), number(index), number(engineNumber)),
                             true);
    } else if (mOperationData
               && mOperationData->engineFileCreationState() == SolvaneEnginePoolOperationData::kAllInputListsWritten
               && mCurrentEnginefileLessThan3mbIndex.load() < mTotalEnginefileLessThan3mbIndex.load()) {
        writeTraceWithString(QStringLiteral("Starting Engines as current Running engines count : %1 < number of max engines %2")
                                 .arg(number(queued), number(width)),
                             true);
        smallFileStep(engineNumber);
    }
}

void SolvaneCoreOperationEnginesController::startWaitingEngines()
{
    // The retries go first: their engines hold their places meanwhile.
    for (const std::shared_ptr<Engine> &engine : d->engines.operations())
        engine->releaseHeldRetry();
    // Each start step fills at most one place.
    const qint64 width = mNumberOfEngines.load();
    for (qint64 i = 0; i < width; ++i)
        d->serial.post([this] { startStep(); });
}

void SolvaneCoreOperationEnginesController::proceedForWifiWebdavBackupEnginesProcessWithEngineNumer(qint64 engineNumber)
{
    if (d->serial.onQueue())
        smallFileStep(engineNumber);
    else
        d->serial.post([this, engineNumber] { smallFileStep(engineNumber); });
}

void SolvaneCoreOperationEnginesController::smallFileStep(qint64 engineNumber)
{
    mIsLessThan3MBEngineFilesStartedProcessing = true;
    const qint64 index = ++mCurrentEnginefileLessThan3mbIndex;
    // Only this slice takes the small-file name and manager: a regular list
    // reported later keeps its own.
    mBuildingSmallFileSlice = true;
    createEngineOperationWithArguments(argumentsWithInputFileIndex(index), engineNumber, index);
    mBuildingSmallFileSlice = false;
}

void SolvaneCoreOperationEnginesController::setChildIdentity(const std::optional<Processes::Identity> &identity)
{
    QMutexLocker lock(&mChildIdentityLock);
    mChildIdentity = identity;
}

std::optional<Processes::Identity> SolvaneCoreOperationEnginesController::childIdentity() const
{
    QMutexLocker lock(&mChildIdentityLock);
    return mChildIdentity;
}

void SolvaneCoreOperationEnginesController::createEngineOperationWithArguments(const QStringList &arguments,
                                                                              qint64 engineNumber, qint64 index)
{
    SolvaneEngineControllerOperationManagerProtocol *manager = delegate();
    const CoreOperationType type = mOperationData ? mOperationData->type() : CoreOperationType::OnlineBackup;
    const bool smallFileSlice = mBuildingSmallFileSlice.load();

    QStringList list = arguments;
    QString argumentFile;
    const std::optional<Processes::Identity> identity = childIdentity();
    if (isRestoreType(type) && !list.isEmpty()) {
        argumentFile = inputArgFilePath(index);
        QString why;
        std::optional<std::pair<uid_t, gid_t>> owner;
        if (identity)
            owner = std::make_pair(identity->uid, identity->gid);
        const QString home = manager ? Paths::homeHolding(manager->profile(), argumentFile) : QString();
        if (UtilityRetry::writeArgumentFile(argumentFile, list.mid(1), &why, owner, home)) {
            list = QStringList{list.first(), QStringLiteral("--utf8-cmd=%1").arg(argumentFile)};
        } else {
            // An argument that the file cannot carry whole would reach the
            // utility cut in two: the engine runs nothing instead.
            writeTraceWithString(QStringLiteral("Restore engine for file index %1 has no usable argument file: %2")
                                     .arg(number(index), why),
                                 true);
            list.clear();
        }
    }

    auto engine = std::make_shared<Engine>(engineNumber, list, mContext);
    engine->setEngineIdentifier(++mEngineSerial);
    engine->setEngineControllerDelegate(this);
    const SolvaneUserData *user = manager ? manager->userObject() : nullptr;
    if (manager) {
        engine->setNotifySpecialFailureState(manager->notifySpecialFailureState());
        engine->setManagerDelegate(smallFileSlice ? manager->webdavTransferManager()
                                                  : dynamic_cast<SolvaneEngineOperationManagerProtocol *>(manager));
        engine->setProfileName(manager->profile());
        engine->setShouldSlowDownProgress(manager->shouldSlowDownProgress());
    }
    engine->setEngineOperationType(type);
    engine->setEngineOperationDetailedType(mOperationData ? mOperationData->detailedType()
                                                         : CoreOperationDetailedType::OnlineBackupOp);
    if (user) {
        engine->setUserName(user->userName());
        engine->setIsSSL(user->isSSL());
        const bool storageAccount = manager && manager->accountType() == UserAccountType::Storage;
        engine->setServerRoot(storageAccount ? user->mpcName() : user->serverRoot());
    }
    engine->setShouldEngineRetry(shouldEngineRetry());
    engine->setInputFilePath(inputFilePath(index));
    engine->setErrorFilePath(errorFilePath(index));
    engine->setOutputFilePath(outputFilePath(index));
    engine->setTotalPerEngineRetryCount(qint32(perEngineRetryCount()));
    if (mOperationData && mOperationData->serverType() == AccountServerType::Rsync)
        engine->setEnvironment(getEnvironment());
    if (!argumentFile.isEmpty() && !list.isEmpty())
        engine->setArgumentsFilePath(argumentFile);
    engine->setChildIdentity(identity);
    if (mOutputParserFactory)
        engine->setOutputParser(makeOutputParser());

    ++mNumberOfEnginesLaunched;
    d->engines.addOperation(engine);
}

// ---------------------------------------------------------------------------
// Engine reports

void SolvaneCoreOperationEnginesController::didCompleteEngineTaskWithEngineNumber(const EngineTaskReport &report)
{
    writeTraceWithString(QStringLiteral("didCompleteEngineTaskWithEngineNumber for engineNumber %1")
                             .arg(number(report.engineNumber)),
                         true);
    d->serial.post([this, report] { completionStep(report); });
}

void SolvaneCoreOperationEnginesController::engineDidReceiveRetryWithEngineNumber(const EngineTaskReport &report)
{
    countRetry(report, false);
}

void SolvaneCoreOperationEnginesController::linkEngineDidReceiveRetryWithEngineNumber(const EngineTaskReport &report)
{
    countRetry(report, true);
}

void SolvaneCoreOperationEnginesController::countRetry(const EngineTaskReport &report, bool link)
{
    QMutexLocker lock(&mLock);
    const bool retry = report.retry;
    const qint64 engineNumber = report.engineNumber;
    if (retry)
        ++mTotalRetryCountofEngines;
    SolvaneEngineControllerOperationManagerProtocol *manager = delegate();
    if (mTotalRetryCountofEngines > kCumulativeRetryLimit && manager && manager->shouldContinueEngineProcessing()
        && manager->canStopBackupAsEngineExceededRetryLimit()) {
        writeTraceWithString((link ? QStringLiteral("Terminating all operations as total retry count: %1 has exceeded limit")
                                   : QStringLiteral("Terminating operation as total retry count: %1 has exceeded limit"))
                                 .arg(number(mTotalRetryCountofEngines)),
                             true);
        manager->stopBackupAsEngineExceededRetryLimit();
    }
    writeTraceWithString(QStringLiteral("%1RetryFlag: %2 for engineNumber :%3 and cumulative retry count  is %4")
                             .arg(link ? QStringLiteral("Link ") : QString())
                             .arg(retry ? 1 : 0)
                             .arg(number(engineNumber), number(mTotalRetryCountofEngines)),
                         true);
}

bool SolvaneCoreOperationEnginesController::linkEngineEndPassedRetryLimits(const EngineTaskReport &report)
{
    const qint64 engineRetryCount = report.engineRetryCount;
    const qint64 cumulative = totalRetryCountofEngines();
    SolvaneEngineControllerOperationManagerProtocol *manager = delegate();
    if ((engineRetryCount <= mTotalPerEngineRetryCount.load() && cumulative <= kCumulativeRetryLimit) || !manager
        || !manager->shouldContinueEngineProcessing())
        return false;
    if (manager->canStopBackupAsEngineExceededRetryLimit()) {
        writeTraceWithString(QStringLiteral("Terminating the operation as retry count: %1 or current cumulative thresold "
                                            "count: %2 has exceeded limit for engine: %3 ")
                                 .arg(number(engineRetryCount), number(cumulative), number(report.engineNumber)),
                             true);
        manager->stopBackupAsEngineExceededRetryLimit();
    } else {
        writeTraceWithString(QStringLiteral("Retry count has exceeded max limit but couldnt stop backup. "
                                            "totalRetryCountofEngines| %1 |engineRetryCount: %2|engine: %3")
                                 .arg(number(cumulative), number(engineRetryCount), number(report.engineNumber)),
                             true);
    }
    return true;
}

void SolvaneCoreOperationEnginesController::totalOutputFileFromEngine(quint64 count)
{
    mTotalFilesOutputFromEngine += count;
}

void SolvaneCoreOperationEnginesController::completionStep(const EngineTaskReport &report)
{
    const qint64 completed = ++mNumberOfEnginesCompletedProcessing;
    const qint64 engineNumber = report.engineNumber;
    const qint64 engineRetryCount = report.engineRetryCount;
    SolvaneEngineControllerOperationManagerProtocol *manager = delegate();
    mLastEndedEngineNumber = engineNumber;

    // The retry limits.
    const qint64 cumulative = totalRetryCountofEngines();
    if ((engineRetryCount > mTotalPerEngineRetryCount.load() || cumulative > kCumulativeRetryLimit) && manager
        && manager->shouldContinueEngineProcessing()) {
        if (manager->canStopBackupAsEngineExceededRetryLimit()) {
            writeTraceWithString(QStringLiteral("Terminating operation as retry count: %1 or current cumulative thresold "
                                                "count: %2 has exceeded limit for engine: %3 ")
                                     .arg(number(engineRetryCount), number(cumulative), number(engineNumber)),
                                 true);
            // The stop kills the engines; the pool completes once none runs.
            manager->stopBackupAsEngineExceededRetryLimit();
            return;
        }
        // Without a stop the pool still has to go on, or it would never end.
        writeTraceWithString(QStringLiteral("Retry count has exceeded limit but couldnt stop backup. "
                                            "totalRetryCountofEngines| %1 |engineRetryCount: %2|engine: %3")
                                 .arg(number(cumulative), number(engineRetryCount), number(engineNumber)),
                             true);
    }

    // A relaunched slice held by a pause goes before any other.
    if (managerContinues() && startHeldRelaunch(d->engines.operationCount()))
        return;
    // The next waiting slice, on the number of the engine that ended.
    if (mCurrentEnginefileIndex.load() < mTotalEnginefileIndex.load() && managerContinues()) {
        const qint64 queued = d->engines.operationCount();
        if (queued < mNumberOfEngines.load() && !engineStartsHeld()) {
            const qint64 index = ++mCurrentEnginefileIndex;
            createEngineOperationWithArguments(argumentsWithInputFileIndex(index), engineNumber, index);
            writeTraceWithString(QStringLiteral("BackupEngineDidComplete:Starting Engines as current Running engines "
                                                "count : %1 < number of max engines %2 currentEnginefileIndex: %3 with "
                                                "engineNumber:%4")
                                     .arg(number(queued), number(mNumberOfEngines.load()), number(index),
                                          number(engineNumber)),
                                 true);
        } else {
            writeTraceWithString(QStringLiteral("Skipping Creating engine as , operation count on queue %1 "
                                                "currentEnginefileIndex %2 totalEnginefileIndex %3")
                                     .arg(number(queued), number(mCurrentEnginefileIndex.load()),
                                          number(mTotalEnginefileIndex.load())),
                                 true);
        }
        return;
    }

    // Every backup slice is out: the place goes to the next link slice.
    SolvaneLinkOperationHandler *links = linkOperationHandler();
    if (links && linkSliceAtEngineEnd(QStringLiteral("BackupEngineDidComplete:")))
        return;

    // The next small-file slice.
    if (managerContinues() && mCurrentEnginefileLessThan3mbIndex.load() < mTotalEnginefileLessThan3mbIndex.load()) {
        smallFileStep(engineNumber);
        return;
    }

    if (manager && manager->shouldCompleteEngineProcessing()) {
        const qint64 launched = mNumberOfEnginesLaunched.load();
        writeTraceWithString(QStringLiteral("Operation completed task for engine: %1 | number of engines completed "
                                            "processing is: %2 | numberOfEnginesLaunched is: %3")
                                 .arg(number(engineNumber), number(completed), number(launched)),
                             true);
        // The last engine to end completes the pool; with link engines the
        // link flow decides.
        if (completed == launched) {
            if (links)
                linkFlowEndSequence(false, engineNumber);
            else
                completePool(QStringLiteral("Engine operation complete called after engine task finished"));
        }
        return;
    }
    // Links made from now on look for what the backup engines stored: their
    // records go to the account database at once.
    if (links && manager && manager->shouldContinueEngineProcessing() && completed == mNumberOfEnginesLaunched.load())
        manager->completePendingBackupRecordsUpdates();
    enterWaitCondition(QString(), engineNumber);
}

void SolvaneCoreOperationEnginesController::enterWaitCondition(const QString &prefix, qint64 engineNumber)
{
    writeTraceWithString(QStringLiteral("%1Entered into wait condition because of either backup is cancelled or file list "
                                        "creation is not complete for engine %2")
                             .arg(prefix, number(engineNumber)),
                         true);
    if (SolvaneEngineControllerOperationManagerProtocol *manager = delegate())
        manager->resetParserOutputReceived();
}

void SolvaneCoreOperationEnginesController::completePool(const QString &traceText)
{
    SolvaneEngineControllerOperationManagerProtocol *manager = delegate();
    if (!manager || mPoolCompleted)
        return;
    // The manager has completed by itself already.
    if (mOperationData && mOperationData->enginesProcessingState() == SolvaneEnginePoolOperationData::kAllEnginesFinished)
        return;
    mPoolCompleted = true;
    writeTraceWithString(traceText, true);
    manager->enginesControllerDidCompleteAllEnginesProcessing();
}

// ---------------------------------------------------------------------------
// The manager's questions and requests

bool SolvaneCoreOperationEnginesController::didAllEnginesCompletedProcessingAndWaiting()
{
    bool idle = false;
    d->serial.sync([this, &idle] {
        idle = mNumberOfEnginesCompletedProcessing.load() == mNumberOfEnginesLaunched.load()
            && mCurrentEnginefileIndex.load() == mTotalEnginefileIndex.load() && d->engines.operationCount() == 0
           && mHeldRelaunchCount.load() == 0
            && !(mOperationData
                 && mOperationData->enginesProcessingState() == SolvaneEnginePoolOperationData::kAllEnginesFinished)
            && linkPoolIdle();
    });
    return idle;
}

bool SolvaneCoreOperationEnginesController::linkPoolIdle() const
{
    SolvaneLinkOperationHandler *links = linkOperationHandler();
    return !links
           || (links->linkOperationCount() == 0 && mCurrentLinkEngineIndex.load() == mTotalEngineLinkFileCreationIndex.load()
               && links->numberOfEnginesCompletedProcessing() == links->numberOfEnginesLaunched());
}

bool SolvaneCoreOperationEnginesController::didAllLinkBackupEnginesCompletedProcessingAndWaiting()
{
    bool idle = false;
    d->serial.sync([this, &idle] { idle = bothPoolsIdle(); });
    return idle;
}

void SolvaneCoreOperationEnginesController::cancelEngineOperations()
{
    d->serial.post([this] { cancelStep(); });
}

void SolvaneCoreOperationEnginesController::cancelStep()
{
    const qint64 queued = d->engines.operationCount();
    const qint64 completed = mNumberOfEnginesCompletedProcessing.load();
    const qint64 launched = mNumberOfEnginesLaunched.load();
    const QString counts = QStringLiteral("with current engine operationCount %1  numberOfEnginesCompletedProcessing %2  "
                                          "numberOfEnginesLaunched %3")
                               .arg(number(queued), number(completed), number(launched));
    writeTraceWithString(QStringLiteral("Cancelling Engine Operations ") + counts, true);
    // Relaunched slices held by a pause never start now.
    mHeldRelaunch.clear();
    mHeldRelaunchCount = 0;
    if (queued > 0 || (launched != 0 && launched != completed)) {
        writeTraceWithString(QStringLiteral("Killing Engine Operations ") + counts, true);
        killEngineOperations();
        return;
    }
    // No backup engine left, link engines still at work: they alone are
    // stopped, and their ends complete the pool.
    if (SolvaneLinkOperationHandler *links = linkOperationHandler()) {
        const qint64 linkQueued = links->linkOperationCount();
        const qint64 linkCompleted = links->numberOfEnginesCompletedProcessing();
        const qint64 linkLaunched = links->numberOfEnginesLaunched();
        if (linkQueued > 0 || linkLaunched != linkCompleted) {
            killLinkEngines(links);
            return;
        }
    }
    if (delegate())
        completePool(QStringLiteral("Engine operation complete called from cancelEngineOperations"));
    else
        writeTraceWithString(QStringLiteral("CancelEngineOperations, initialization not completed yet"), true);
}

void SolvaneCoreOperationEnginesController::killLinkEngines(SolvaneLinkOperationHandler *links)
{
    writeTraceWithString(QStringLiteral("Killing Link Engine Operations with current engine operationCount %1  "
                                        "numberOfEnginesCompletedProcessing %2  numberOfEnginesLaunched %3")
                             .arg(number(links->linkOperationCount()), number(links->numberOfEnginesCompletedProcessing()),
                                  number(links->numberOfEnginesLaunched())),
                         true);
    links->killEngineOperations();
}

void SolvaneCoreOperationEnginesController::killEngineOperations()
{
    SolvaneLinkOperationHandler *links = linkOperationHandler();
    if (links && links->linkEngineDelegate() == this)
        killLinkEngines(links);
    for (const std::shared_ptr<Engine> &engine : d->engines.operations())
        engine->stopEngine();
    d->engines.cancelAllOperations();
    // Read on the serial worker, in order with the engines' completion
    // steps (of both pools), so that exactly one of them completes the pool.
    auto check = [this] {
        if (!delegate())
            return;
        SolvaneLinkOperationHandler *links = linkOperationHandler();
        if (mNumberOfEnginesCompletedProcessing.load() != mNumberOfEnginesLaunched.load()
            || (links && links->numberOfEnginesCompletedProcessing() != links->numberOfEnginesLaunched()))
            return;
        completePool(links ? QStringLiteral("All Engine operations complete called from killEngineOperations")
                           : QStringLiteral("Engine operation complete called from killEngineOperations"));
    };
    if (d->serial.onQueue())
        check();
    else
        d->serial.post(check);
}

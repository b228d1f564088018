#include "operations/SolvaneCoreOperationEnginesController.h"
#include "operations/SolvaneCoreOperationEnginesControllerPool.h"
#include "operations/SolvaneLinkOperationHandler.h"
#include "joblists/SolvaneCoreOperationOutputParserController.h"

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

namespace {

// Generation asked for or running: link lists are still to come.
bool linkListsAreComing(int state)
{
    return state == SolvaneEnginePoolOperationData::kLinkGenerationRequested
           || state == SolvaneEnginePoolOperationData::kLinkListsBeingWritten;
}

} // namespace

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

// ---------------------------------------------------------------------------
// The link engines

std::unique_ptr<SolvaneEngineOutputParsing> SolvaneCoreOperationEnginesController::makeOutputParser() const
{
    if (mOutputParserFactory)
        return mOutputParserFactory();
    return std::make_unique<SolvaneCoreOperationOutputParserController>();
}

void SolvaneCoreOperationEnginesController::initializeLinkOperation(SolvaneLinkOperationHandler *handler)
{
    if (handler)
        handler->setLinkEngineDelegate(this);
    // Swapped on the serial worker: no step reads a handler that is going.
    d->serial.sync([this, handler] {
        mLinkOpHandler = handler;
        mCurrentLinkEngineIndex = 0;
        mTotalEngineLinkFileCreationIndex = 0;
        mOwedEndAtLinkEnd = false;
        mLinkFlowEndOwed = false;
    });
}

void SolvaneCoreOperationEnginesController::startLinkEngineForInputFileIndex(qint64)
{
    if (mOperationData)
        mOperationData->setEnginesProcessingState(SolvaneEnginePoolOperationData::kEnginesProcessing);
    d->serial.post([this] { linkStartStep(); });
}

void SolvaneCoreOperationEnginesController::linkStartStep()
{
    SolvaneLinkOperationHandler *links = linkOperationHandler();
    if (!links)
        return;
    if (!managerContinues()) {
        writeTraceWithString(
            QStringLiteral("LINK-FLOW:Skip Start Link for index as continue processing in cancelled/terminated state"), true);
        return;
    }
    // A full link queue: the list is taken up by the next end of an engine
    // of either pool.
    const qint64 queued = links->linkOperationCount();
    if (queued >= kNumberOfLinkEngines) {
        writeTraceWithString(QStringLiteral("Cannot start Link Engines as current Running engines count : %1 < number of max "
                                            "engines %2")
                                 .arg(number(queued), number(kNumberOfLinkEngines)),
                             true);
        return;
    }
    // Its list was started already by an engine's end.
    if (mCurrentLinkEngineIndex.load() >= mTotalEngineLinkFileCreationIndex.load()) {
        writeTraceWithString(QStringLiteral("Cannot start Link Engines as current index count : %1 < total file engines %2")
                                 .arg(number(mCurrentLinkEngineIndex.load()), number(mTotalEngineLinkFileCreationIndex.load())),
                             true);
        return;
    }
    writeTraceWithString(QStringLiteral("Starting Link Engine for file index %1 as current Running engines count : %2 < "
                                        "number of max engines %3")
                             .arg(number(mCurrentLinkEngineIndex.load()), number(queued), number(kNumberOfLinkEngines)),
                         true);
    startNextLinkSlice();
}

void SolvaneCoreOperationEnginesController::startNextLinkSlice()
{
    SolvaneLinkOperationHandler *links = linkOperationHandler();
    if (!links)
        return;
    // Given out even when a kill came first: no slice is left waiting for
    // an engine that will never start.
    links->startLinkProcessForInputFile(mCurrentLinkEngineIndex.load());
    ++mCurrentLinkEngineIndex;
}

bool SolvaneCoreOperationEnginesController::linkSliceAtEngineEnd(const QString &origin)
{
    SolvaneLinkOperationHandler *links = linkOperationHandler();
    if (!links || mCurrentLinkEngineIndex.load() >= mTotalEngineLinkFileCreationIndex.load() || !managerContinues())
        return false;
    const qint64 queued = links->linkOperationCount();
    if (queued < kNumberOfLinkEngines) {
        writeTraceWithString(QStringLiteral("%1Starting Link Engine for file index %2 as current Running engines count : %3 < "
                                            "number of max engines %4")
                                 .arg(origin, number(mCurrentLinkEngineIndex.load()), number(queued),
                                      number(kNumberOfLinkEngines)),
                             true);
        startNextLinkSlice();
    } else {
        writeTraceWithString(QStringLiteral("%1skipping creating link engine with operation count %2 currentEnginefileIndex "
                                            "%3 totalEnginefileIndex %4")
                                 .arg(origin, number(queued), number(mCurrentLinkEngineIndex.load()),
                                      number(mTotalEngineLinkFileCreationIndex.load())),
                             true);
    }
    return true;
}

void SolvaneCoreOperationEnginesController::didCompleteLinkEngineTaskWithEngineNumber(const EngineTaskReport &report)
{
    writeTraceWithString(QStringLiteral("Link didCompleteEngineTaskWithEngineNumber for engineNumber %1")
                             .arg(number(report.engineNumber)),
                         true);
    d->serial.post([this, report] { linkCompletionStep(report); });
}

QString SolvaneCoreOperationEnginesController::pendingOperationLine(const QString &ended, const QString &flagName,
                                                                    bool continues) const
{
    return QStringLiteral("LINK-FLOW:%1 COMPLETED,Waiting for pending operation with info current Engineindex: %2 | total "
                          "engine index: %3 | current link index: %4 | total link index: %5 | %6 %7")
        .arg(ended, number(mCurrentEnginefileIndex.load()), number(mTotalEnginefileIndex.load()),
             number(mCurrentLinkEngineIndex.load()), number(mTotalEngineLinkFileCreationIndex.load()), flagName,
             number(continues ? 1 : 0));
}

QString SolvaneCoreOperationEnginesController::linkCountsLine(qint64 engineNumber) const
{
    SolvaneLinkOperationHandler *links = linkOperationHandler();
    return QStringLiteral("Link Operation completed task for engine: %1 | number of engines completed processing is: %2 | "
                          "numberOfEnginesLaunched is: %3")
        .arg(number(engineNumber), number(links ? links->numberOfEnginesCompletedProcessing() : 0),
             number(links ? links->numberOfEnginesLaunched() : 0));
}

void SolvaneCoreOperationEnginesController::linkCompletionStep(const EngineTaskReport &report)
{
    SolvaneLinkOperationHandler *links = linkOperationHandler();
    if (!links)
        return;
    links->noteLinkEngineCompleted();
    const qint64 engineNumber = report.engineNumber;
    SolvaneEngineControllerOperationManagerProtocol *manager = delegate();

    // The retry limits, as for the backup engines: past them the operation
    // is stopped and its kill completes the pool.
    if (linkEngineEndPassedRetryLimits(report) && manager && manager->canStopBackupAsEngineExceededRetryLimit())
        return;

    // The next link slice, on the place this engine left.
    if (linkSliceAtEngineEnd(QStringLiteral("LinkEngineDidComplete:")))
        return;

    if (!manager || !manager->shouldCompleteEngineProcessing()) {
        enterWaitCondition(QStringLiteral("Link "), engineNumber);
        return;
    }
    writeTraceWithString(linkCountsLine(engineNumber), true);
    if (links->numberOfEnginesCompletedProcessing() != links->numberOfEnginesLaunched())
        return;
    const bool continues = manager->shouldContinueEngineProcessing();
    if (continues && mOperationData
        && linkListsAreComing(mOperationData->linkEngineFileCreationState())) {
        // More link lists are coming; the end of generation decides.
        mOwedEndAtLinkEnd = true;
        mLinkFlowEndOwed = true;
        writeTraceWithString(QStringLiteral("LINK-FLOW:Link File list generation is in progress state"), true);
        return;
    }
    const bool backupEnginesDone = mNumberOfEnginesCompletedProcessing.load() == mNumberOfEnginesLaunched.load()
                                   && mCurrentEnginefileIndex.load() == mTotalEnginefileIndex.load();
    if (backupEnginesDone) {
        linkFlowEndSequence(true, engineNumber);
        return;
    }
    if (continues) {
        // A backup engine's end will decide.
        writeTraceWithString(pendingOperationLine(QStringLiteral("LINK"), QStringLiteral("shouldContinue"), continues), true);
        return;
    }
    // Stopped before every backup slice was given out: nothing more will
    // start, so no engine left in either pool ends the operation. With
    // backup engines still running, the last of them completes.
    if (mNumberOfEnginesCompletedProcessing.load() == mNumberOfEnginesLaunched.load())
        completePool(QStringLiteral("LINK-FLOW:LINK AND BACKUP COMPLETED in terminated/cancelled state"));
}

void SolvaneCoreOperationEnginesController::linkFlowEndSequence(bool atLinkEnd, qint64 engineNumber,
                                                                bool fromListCreation)
{
    SolvaneEngineControllerOperationManagerProtocol *manager = delegate();
    SolvaneLinkOperationHandler *links = linkOperationHandler();
    if (!manager || !links)
        return;
    mLinkFlowEndOwed = false;
    mOwedEndAtLinkEnd = false;
    // Link-failed files handed over while engines still ran: the end
    // comes once their uploads have ended, or it would overtake them.
    if (manager->linkFailedUploadsUnderWay()) {
        mLinkFlowEndOwed = true;
        mOwedEndAtLinkEnd = atLinkEnd;
        return;
    }
    if (manager->hasPendingLinkFailedFilesOperation()) {
        writeTraceWithString(fromListCreation
                                 ? QStringLiteral("Found engines processing complete in,Complete pending link failed backup files")
                                 : QStringLiteral("Link-Failed-Flow:Complete pending link failed files backup"),
                             true);
        // Their uploads end last.
        mLinkFlowEndOwed = true;
        manager->completePendingLinkFailedFilesBackupOperation();
        return;
    }
    if (manager->hasPendingFailedFilesOperation()) {
        if (!fromListCreation)
            writeTraceWithString(QStringLiteral("ERRORQUEUE-FLOW:Backup COMPLETED,Waiting for pending backup failed backup files"),
                                 true);
        mLinkFlowEndOwed = true;
        manager->completePendingFailedFilesBackupOperations();
        if (fromListCreation)
            writeTraceWithString(QStringLiteral("Found engines processing complete in,Complete pending failed backup files"), true);
        return;
    }
    const bool continues = manager->shouldContinueEngineProcessing();
    if (continues && manager->shouldStartLinkFileGeneration()) {
        writeTraceWithString(fromListCreation
                                 ? QStringLiteral("Found engines processing complete in didCompleteFileListCreation,Starting "
                                                  "Link file generation")
                             : atLinkEnd ? QStringLiteral("LINK-FLOW:Start Link File generation in link engine completion call")
                                         : QStringLiteral("LINK-FLOW:Start Link File generation in backup engine completion call"),
                             true);
        mLinkFlowEndOwed = true;
        mOwedEndAtLinkEnd = atLinkEnd;
        manager->startLinkFileGeneration();
        return;
    }
    const qint64 linkCompleted = links->numberOfEnginesCompletedProcessing();
    const qint64 linkLaunched = links->numberOfEnginesLaunched();
    // At a link engine's end every engine of both pools has ended and every
    // backup slice was given out: the pool is done, stopped or not (the
    // completion status tells a stop).
    if (atLinkEnd) {
        completePool(QStringLiteral("LINK-FLOW:LINK AND BACKUP COMPLETED"));
        return;
    }
    if (continues && mOperationData
        && linkListsAreComing(mOperationData->linkEngineFileCreationState())) {
        writeTraceWithString(QStringLiteral("LINK-FLOW:Backup engine completed,Link file list generation in progress"), true);
        mLinkFlowEndOwed = true;
        return;
    }
    const qint64 linkSlices = mTotalEngineLinkFileCreationIndex.load();
    if (linkCompleted == linkSlices && linkLaunched == linkCompleted) {
        if (linkSlices > 0) {
            writeTraceWithString(QStringLiteral("LINK-FLOW:BACKUP AND LINK COMPLETED"), true);
            completePool(linkCountsLine(engineNumber));
        } else {
            completePool(QStringLiteral("LINK-FLOW:BACKUP AND LINK COMPLETED"));
        }
        return;
    }
    if (continues) {
        writeTraceWithString(pendingOperationLine(QStringLiteral("Backup"), QStringLiteral("shouldcointune"), continues), true);
        return;
    }
    // Stopped with link slices that never ran: done once no link engine is
    // left.
    if (linkLaunched == linkCompleted)
        completePool(QStringLiteral("LINK-FLOW:BACKUP AND LINK COMPLETED In terminated/Cancelled state"));
}

void SolvaneCoreOperationEnginesController::decideLinkFlowEnd(bool fromListCreation)
{
    d->serial.post([this, fromListCreation] {
        if (!linkOperationHandler() || mPoolCompleted || !bothPoolsIdle())
            return;
        linkFlowEndSequence(false, mLastEndedEngineNumber, fromListCreation);
    });
}

void SolvaneCoreOperationEnginesController::completeLinkFlowAfterLinkFileGeneration()
{
    d->serial.post([this] {
        if (!linkOperationHandler() || mPoolCompleted || !mLinkFlowEndOwed || !bothPoolsIdle())
            return;
        writeTraceWithString(QStringLiteral("LINK-FLOW:Link file List completed,Checking all backup,link are completed hence "
                                            "ending task here"),
                             true);
        // The end is the one the last engine would have met: a link
        // engine's when one ended while the lists were written.
        linkFlowEndSequence(mOwedEndAtLinkEnd, mLastEndedEngineNumber);
    });
}

bool SolvaneCoreOperationEnginesController::bothPoolsIdle() const
{
    return mNumberOfEnginesCompletedProcessing.load() == mNumberOfEnginesLaunched.load()
           && mCurrentEnginefileIndex.load() == mTotalEnginefileIndex.load() && d->engines.operationCount() == 0
           && mHeldRelaunchCount.load() == 0
           && linkPoolIdle();
}

#include "operations/SolvaneCoreOperationEnginesController.h"

#include "protocol/CoreOperationRequest.h"

#include "model/SolvaneUserData.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Timing.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "processes/UtilityRetry.h"

#include <QFile>
#include <QMutexLocker>

#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Engine = SolvaneCoreOperationEngineOperation;

bool isRestoreType(int type)
{
    return CoreOperationRequest::isRestoreType(type);
}

QString number(qint64 value)
{
    return QString::number(value);
}

// Fills "%@", "%lld", "%ld" and "%d" of a settings template, left to right.
QString fillFormat(const QString &templ, const QStringList &values)
{
    static const QStringList tokens = {QStringLiteral("%@"), QStringLiteral("%lld"), QStringLiteral("%ld"),
                                       QStringLiteral("%d")};
    QString out;
    qsizetype at = 0;
    qsizetype next = 0;
    while (at < templ.size()) {
        qsizetype found = -1;
        qsizetype length = 0;
        if (next < values.size()) {
            for (const QString &token : tokens) {
                const qsizetype i = templ.indexOf(token, at);
                if (i >= 0 && (found < 0 || i < found || (i == found && token.size() > length))) {
                    found = i;
                    length = token.size();
                }
            }
        }
        if (found < 0) {
            out += templ.mid(at);
            break;
        }
        out += templ.mid(at, found - at);
        out += values.at(next++);
        at = found + length;
    }
    return out;
}

// A serial worker: tasks run one at a time, in the order they were posted.
class SerialQueue {
public:
    SerialQueue() : mThread([this] { loop(); }) { mId = mThread.get_id(); }
    ~SerialQueue() { shutdown(); }

    void post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mTasks.push_back(std::move(task));
        }
        mWake.notify_one();
    }

    // Runs the task on the worker and waits for it; inline when called
    // from the worker itself or once the worker has ended.
    void sync(const std::function<void()> &task)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mEnded) {
                task();
                return;
            }
        }
        if (onQueue()) {
            task();
            return;
        }
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        post([&task, &done] {
            task();
            done.set_value();
        });
        finished.wait();
    }

    bool onQueue() const { return std::this_thread::get_id() == mId; }

    // Runs what is queued, then ends the worker.
    void shutdown()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStopping = true;
        }
        mWake.notify_all();
        if (mThread.joinable() && !onQueue())
            mThread.join();
    }

private:
    void loop()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                mWake.wait(lock, [this] { return !mTasks.empty() || mStopping; });
                if (mTasks.empty()) {
                    mEnded = true;
                    return;
                }
                task = std::move(mTasks.front());
                mTasks.pop_front();
            }
            task();
        }
    }

    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::function<void()>> mTasks;
    bool mStopping = false;
    bool mEnded = false;
    std::thread mThread;
    std::thread::id mId;
};

// The pool's queue: engines wait here until one of at most
// maxConcurrentOperationCount places is free, and each then runs on a
// thread of its own. An engine leaves the queue when its main() returns;
// its completion action runs after that, on its thread.
class EngineQueue {
public:
    ~EngineQueue() { waitUntilAllOperationsAreFinished(); }

    void setMaxConcurrentOperationCount(qint64 count)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mMax = std::max<qint64>(1, count);
        }
        pump();
    }

    void addOperation(const std::shared_ptr<Engine> &engine)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mOperations.push_back({engine, false});
        }
        pump();
    }

    qint64 operationCount() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return qint64(mOperations.size());
    }

    std::vector<std::shared_ptr<Engine>> operations() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<std::shared_ptr<Engine>> result;
        for (const Operation &op : mOperations)
            result.push_back(op.engine);
        return result;
    }

    // Every engine is cancelled; those still waiting for a place leave the
    // queue at once and end (their main() sees the cancellation).
    void cancelAllOperations()
    {
        std::vector<std::shared_ptr<Engine>> waiting;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            for (auto it = mOperations.begin(); it != mOperations.end();) {
                it->engine->cancel();
                if (!it->started) {
                    waiting.push_back(it->engine);
                    it = mOperations.erase(it);
                } else {
                    ++it;
                }
            }
        }
        mChanged.notify_all();
        for (const std::shared_ptr<Engine> &engine : waiting) {
            engine->main();
            if (std::function<void()> block = engine->takeCompletionBlock())
                block();
        }
    }

    void waitUntilAllOperationsAreFinished()
    {
        std::map<std::thread::id, std::thread> threads;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mChanged.wait(lock, [this] { return mOperations.empty() && mExited.size() == mThreads.size(); });
            threads.swap(mThreads);
            mExited.clear();
        }
        for (auto &[id, thread] : threads) {
            if (thread.joinable())
                thread.join();
        }
    }

private:
    struct Operation {
        std::shared_ptr<Engine> engine;
        bool started = false;
    };

    void pump()
    {
        std::vector<std::thread> finished;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Threads that have returned are joined outside the lock; a
            // thread never joins one that is still running.
            for (auto it = mExited.begin(); it != mExited.end();) {
                auto thread = mThreads.find(*it);
                if (*it != std::this_thread::get_id() && thread != mThreads.end()) {
                    finished.push_back(std::move(thread->second));
                    mThreads.erase(thread);
                    it = mExited.erase(it);
                } else {
                    ++it;
                }
            }
            for (Operation &op : mOperations) {
                if (mRunning >= mMax)
                    break;
                if (op.started)
                    continue;
                op.started = true;
                ++mRunning;
                std::shared_ptr<Engine> engine = op.engine;
                std::thread thread([this, engine] { run(engine); });
                const std::thread::id id = thread.get_id();
                mThreads.emplace(id, std::move(thread));
            }
        }
        for (std::thread &thread : finished)
            thread.join();
    }

    void run(const std::shared_ptr<Engine> &engine)
    {
        engine->main();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            for (auto it = mOperations.begin(); it != mOperations.end(); ++it) {
                if (it->engine == engine) {
                    mOperations.erase(it);
                    break;
                }
            }
            --mRunning;
        }
        if (std::function<void()> block = engine->takeCompletionBlock())
            block();
        pump();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mExited.push_back(std::this_thread::get_id());
        }
        mChanged.notify_all();
    }

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Operation> mOperations;
    std::map<std::thread::id, std::thread> mThreads;
    std::vector<std::thread::id> mExited;
    qint64 mMax = 1;
    qint64 mRunning = 0;
};

} // namespace

struct SolvaneCoreOperationEnginesController::Queues {
    // Declared first, ended last: engines still ending post their reports.
    SerialQueue serial;
    EngineQueue engines;
};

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
// Files

QString SolvaneCoreOperationEnginesController::engineInputFileName() const
{
    if (mBuildingSmallFileSlice.load())
        return HVLocalizedString(QStringLiteral("EngineSmallFileInputName"));
    return mEngineInputFileName;
}

QString SolvaneCoreOperationEnginesController::sliceFilePath(const char *key, qint64 index) const
{
    return fillFormat(HVLocalizedString(QString::fromLatin1(key)), {mPathForOperationFolder, number(index)});
}

QString SolvaneCoreOperationEnginesController::inputFilePath(qint64 index) const
{
    // The array names the files its lists refer to.
    if (const std::shared_ptr<EngineArgumentArray> array = engineArgumentArray())
        return array->inputFilePath(index, mBuildingSmallFileSlice.load() ? EngineArgumentArray::SliceKind::SmallFile
                                                                          : EngineArgumentArray::SliceKind::Regular);
    return fillFormat(HVLocalizedString(QStringLiteral("EngineInputFilePath")),
                      {mPathForOperationFolder, engineInputFileName(), number(index)});
}

QString SolvaneCoreOperationEnginesController::outputFilePath(qint64 index) const
{
    if (const std::shared_ptr<EngineArgumentArray> array = engineArgumentArray())
        return array->outputFilePath(index);
    return sliceFilePath("EngineOutputFilePath", index);
}

QString SolvaneCoreOperationEnginesController::errorFilePath(qint64 index) const
{
    if (const std::shared_ptr<EngineArgumentArray> array = engineArgumentArray())
        return array->errorFilePath(index);
    return sliceFilePath("EngineErrorFilePath", index);
}

QString SolvaneCoreOperationEnginesController::inputArgFilePath(qint64 index) const
{
    if (const std::shared_ptr<EngineArgumentArray> array = engineArgumentArray())
        return array->argumentFilePath(index);
    return sliceFilePath("EngineArgumentFilePath", index);
}

QString SolvaneCoreOperationEnginesController::throttleFilePath(const QString &operationFolder)
{
    return fillFormat(HVLocalizedString(QStringLiteral("OperationThrottleFilePath")), {operationFolder});
}

QString SolvaneCoreOperationEnginesController::cancelFilePath(const QString &operationFolder)
{
    return fillFormat(HVLocalizedString(QStringLiteral("OperationCancelFilePath")), {operationFolder});
}

bool SolvaneCoreOperationEnginesController::writeOperationFile(const QString &path, const QString &value,
                                                               const QString &trustedBase)
{
    AtomicFile::Options options;
    options.mode = 0644;
    options.trustedBase = trustedBase;
    QString error;
    if (AtomicFile::write(path, value.toUtf8(), options, &error))
        return true;
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
        QStringLiteral("Could not write operation file: %1").arg(error), true);
    return false;
}

QProcessEnvironment SolvaneCoreOperationEnginesController::getEnvironment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SHELL"), HVLocalizedString(QStringLiteral("EngineShellPath")));
    // The rsync daemon's password reaches the utility in its environment,
    // which only the utility's own user and root can read; never in its
    // command line.
    environment.remove(QStringLiteral("RSYNC_PASSWORD"));
    SolvaneEngineControllerOperationManagerProtocol *manager = delegate();
    if (const SolvaneUserData *user = manager ? manager->userObject() : nullptr; user && !user->loggedPassword().isEmpty())
        environment.insert(QStringLiteral("RSYNC_PASSWORD"), user->loggedPassword());
    return environment;
}

bool SolvaneCoreOperationEnginesController::shouldEngineRetry() const
{
    if (!mOperationData)
        return false;
    const CoreOperationType type = mOperationData->type();
    return type == CoreOperationType::OnlineBackup || type == CoreOperationType::OnlineRestore;
}

qint64 SolvaneCoreOperationEnginesController::perEngineRetryCount() const
{
    if (mOperationData && mOperationData->type() == CoreOperationType::OnlineRestore)
        return kOnlineRestoreRetryCount;
    return SolvaneCoreOperationEngineOperation::ENGINE_RETRY_COUNT;
}

void SolvaneCoreOperationEnginesController::setArgumentArrayBuilder(ArgumentArrayBuilder builder)
{
    QMutexLocker lock(&mLock);
    mArgumentArrayBuilder = std::move(builder);
}

QStringList SolvaneCoreOperationEnginesController::argumentsWithInputFileIndex(qint64 index)
{
    const std::shared_ptr<EngineArgumentArray> array = engineArgumentArray();
    if (!array) {
        ArgumentArrayBuilder builder;
        {
            QMutexLocker lock(&mLock);
            builder = mArgumentArrayBuilder;
        }
        return builder ? builder(*this, index) : QStringList();
    }
    return array->argumentsWithInputFileIndex(index, mBuildingSmallFileSlice.load()
                                                         ? EngineArgumentArray::SliceKind::SmallFile
                                                         : EngineArgumentArray::SliceKind::Regular);
}

bool SolvaneCoreOperationEnginesController::engineStartsHeld() const
{
    const std::shared_ptr<EngineArgumentArray> array = engineArgumentArray();
    return array && array->shouldHoldEngineStart();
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
    const int type = mOperationData ? mOperationData->operationType() : 0;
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
    engine->setEngineOperationDetailedType(mOperationData ? mOperationData->operationDetailedType() : 0);
    if (user) {
        engine->setUserName(user->userName());
        engine->setIsSSL(user->isSSL());
        const bool storageAccount = manager && manager->accountType() == 0;
        engine->setServerRoot(storageAccount ? user->mpcName() : user->serverRoot());
    }
    engine->setShouldEngineRetry(shouldEngineRetry());
    engine->setInputFilePath(inputFilePath(index));
    engine->setErrorFilePath(errorFilePath(index));
    engine->setOutputFilePath(outputFilePath(index));
    engine->setTotalPerEngineRetryCount(qint32(perEngineRetryCount()));
    if (mOperationData && mOperationData->serverType() == 3)
        engine->setEnvironment(getEnvironment());
    if (!argumentFile.isEmpty() && !list.isEmpty())
        engine->setArgumentsFilePath(argumentFile);
    engine->setChildIdentity(identity);
    if (mOutputParserFactory)
        engine->setOutputParser(mOutputParserFactory());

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
    QMutexLocker lock(&mLock);
    const bool retry = report.retry;
    const qint64 engineNumber = report.engineNumber;
    if (retry)
        ++mTotalRetryCountofEngines;
    SolvaneEngineControllerOperationManagerProtocol *manager = delegate();
    if (mTotalRetryCountofEngines > kCumulativeRetryLimit && manager && manager->shouldContinueEngineProcessing()
        && manager->canStopBackupAsEngineExceededRetryLimit()) {
        writeTraceWithString(QStringLiteral("Terminating operation as total retry count: %1 has exceeded limit")
                                 .arg(number(mTotalRetryCountofEngines)),
                             true);
        manager->stopBackupAsEngineExceededRetryLimit();
    }
    writeTraceWithString(QStringLiteral("RetryFlag: %1 for engineNumber :%2 and cumulative retry count  is %3")
                             .arg(retry ? 1 : 0)
                             .arg(number(engineNumber), number(mTotalRetryCountofEngines)),
                         true);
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
        // The last engine to end completes the pool.
        if (completed == launched)
            completePool(QStringLiteral("Engine operation complete called after engine task finished"));
        return;
    }
    writeTraceWithString(QStringLiteral("Entered into wait condition because of either backup is cancelled or file list "
                                        "creation is not complete for engine %1")
                             .arg(number(engineNumber)),
                         true);
    if (manager)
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
            && !(mOperationData
                 && mOperationData->enginesProcessingState() == SolvaneEnginePoolOperationData::kAllEnginesFinished);
    });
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
    if (queued > 0 || (launched != 0 && launched != completed)) {
        writeTraceWithString(QStringLiteral("Killing Engine Operations ") + counts, true);
        killEngineOperations();
        return;
    }
    if (delegate())
        completePool(QStringLiteral("Engine operation complete called from cancelEngineOperations"));
    else
        writeTraceWithString(QStringLiteral("CancelEngineOperations, initialization not completed yet"), true);
}

void SolvaneCoreOperationEnginesController::killEngineOperations()
{
    for (const std::shared_ptr<Engine> &engine : d->engines.operations())
        engine->stopEngine();
    d->engines.cancelAllOperations();
    // Read on the serial worker, in order with the engines' completion
    // steps, so that exactly one of them completes the pool.
    auto check = [this] {
        if (!delegate())
            return;
        if (mNumberOfEnginesCompletedProcessing.load() == mNumberOfEnginesLaunched.load())
            completePool(QStringLiteral("Engine operation complete called from killEngineOperations"));
    };
    if (d->serial.onQueue())
        check();
    else
        d->serial.post(check);
}

// ---------------------------------------------------------------------------
// The relaunch without TLS

namespace {

// "user@server::module/folder": the server part of the new target with the
// module and folder of the old one.
QString withModuleOf(const QString &newTarget, const QString &oldTarget)
{
    const qsizetype newSeparator = newTarget.indexOf(QLatin1String("::"));
    const qsizetype oldSeparator = oldTarget.indexOf(QLatin1String("::"));
    if (newSeparator < 0 || oldSeparator < 0)
        return newTarget;
    return newTarget.left(newSeparator) + QLatin1String("::") + oldTarget.mid(oldSeparator + 2);
}

// The source of a restore engine's run: the last line but one of its
// argument file.
QString restoreSourceOf(const QString &argumentFile)
{
    QFile file(argumentFile);
    if (argumentFile.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    return lines.size() >= 2 ? lines.at(lines.size() - 2) : QString();
}

} // namespace

bool SolvaneCoreOperationEnginesController::relaunchEnginesAndDisableSSl()
{
    bool taken = false;
    d->serial.sync([this, &taken] { taken = relaunchStep(); });
    return taken;
}

bool SolvaneCoreOperationEnginesController::relaunchStep()
{
    SolvaneEngineControllerOperationManagerProtocol *manager = delegate();
    const SolvaneUserData *user = manager ? manager->userObject() : nullptr;
    if (mRelaunchedWithoutTLS || !user || !user->isSSL() || !managerContinues())
        return false;
    mRelaunchedWithoutTLS = true;
    const bool restore = isRestoreType(mOperationData ? mOperationData->operationType() : 0);

    QList<RelaunchEntry> entries;
    for (const std::shared_ptr<Engine> &engine : d->engines.operations()) {
        if (engine->isReplaced())
            continue;
        RelaunchEntry entry;
        entry.engineNumber = engine->engineNumber();
        const QString input = engine->inputFilePath();
        entry.index = input.mid(input.lastIndexOf(u'_') + 1).toLongLong();
        entry.oldTarget = restore ? restoreSourceOf(engine->argumentsFilePath())
                                  : engine->engineArguments().value(engine->engineArguments().size() - 1);
        entries << entry;
        engine->setReplaced();
        engine->stopEngine();
        ++mNumberOfEnginesCompletedProcessing;
    }
    writeTraceWithString(QStringLiteral("Relaunching %1 engines without TLS").arg(number(entries.size())), true);
    // The manager's account record goes direct (so that every engine made
    // from now on copies that), the choice is recorded and the tunnel stops.
    manager->disableSSLAndKillSSLExe();
    const EngineArgumentSet direct = engineArgumentsForRsyncAccountWithDisabledSSl();
    if (!direct.isEmpty())
        setEngineArguments(direct);
    if (const std::shared_ptr<EngineArgumentArray> array = engineArgumentArray())
        array->setUserIsSSL(false);
    // The stopped engines end meanwhile; the new ones start after the pause,
    // still on this worker, so no completion step comes in between.
    d->serial.post([this, entries] {
        Timing::sleepMs(kRelaunchPauseMs);
        relaunchEngines(entries);
    });
    return true;
}

void SolvaneCoreOperationEnginesController::relaunchEngines(const QList<RelaunchEntry> &entries)
{
    const bool restore = isRestoreType(mOperationData ? mOperationData->operationType() : 0);
    // A backup's list may come from a builder that keeps its own argument
    // set: the port and the target, last but one and last, are the direct
    // set's. (A restore's source is built by the array from the slice's
    // header lines, with the direct set and the account direct.)
    const EngineArgumentSet direct = engineArgumentsForRsyncAccountWithDisabledSSl();
    const QString directPort = direct.value(EngineArgumentTable::key(EngineArgumentTable::MPortArgument));
    const QString directTarget = direct.value(EngineArgumentTable::key(EngineArgumentTable::MUserAtServer));
    for (const RelaunchEntry &entry : entries) {
        if (!managerContinues()) {
            writeTraceWithString(QStringLiteral("Relaunch of slice %1 dropped: the operation ends").arg(number(entry.index)),
                                 true);
            continue;
        }
        QStringList arguments = argumentsWithInputFileIndex(entry.index);
        if (!restore && arguments.size() >= 3) {
            if (!directPort.isEmpty())
                arguments[arguments.size() - 2] = directPort;
            if (!directTarget.isEmpty())
                arguments.last() = directTarget;
        }
        const qsizetype at = arguments.size() - (restore ? 2 : 1);
        if (at >= 1 && !entry.oldTarget.isEmpty())
            arguments[at] = withModuleOf(arguments.at(at), entry.oldTarget);
        writeTraceWithString(QStringLiteral("Relaunching engine %1 for file index %2 without TLS")
                                 .arg(number(entry.engineNumber), number(entry.index)),
                             true);
        createEngineOperationWithArguments(arguments, entry.engineNumber, entry.index);
    }
    // Slices dropped above were counted complete already; the pool may be
    // done now.
    if (mNumberOfEnginesCompletedProcessing.load() == mNumberOfEnginesLaunched.load() && delegate()
        && delegate()->shouldCompleteEngineProcessing() && !managerContinues())
        completePool(QStringLiteral("Engine operation complete called after the relaunch without TLS"));
}

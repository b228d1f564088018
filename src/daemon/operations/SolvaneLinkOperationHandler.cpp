/*
 * Runs the engines that create links or upload files from numbered lists. Link runs go through a
 * queue and return at once, while runUploadLists blocks its caller until its worker threads are
 * done. Both build their engines in makeEngine and enter them in mRunning under mLock, where
 * killEngineOperations finds them. Ends and retries come back to this object, which passes them to
 * a pool or counts them itself. Once mKilled is set, nothing here clears it, so a killed handler
 * starts no further engine.
 */
#include "operations/SolvaneLinkOperationHandler.h"

#include "operations/SolvaneCoreOperationEnginesController.h"
#include "operations/SolvaneCoreOperationEnginesControllerPool.h"

#include "joblists/SolvaneCoreOperationOutputParserController.h"
#include "model/SolvaneUserData.h"
#include "settingskeys/HVLocalizedString.h"

#include <algorithm>
#include <thread>

namespace {

using Table = EngineArgumentTable;

} // namespace

// The account's values are copied, so the user object is not needed afterwards. The manager is
// kept as a plain pointer and must outlive the engines that report to it.
SolvaneLinkOperationHandler::SolvaneLinkOperationHandler(QString linkFolder, QString profile, const SolvaneUserData &user,
                                                         EngineArgumentSet engineArguments,
                                                         SolvaneEngineOperationManagerProtocol *manager,
                                                         const CoreOperationsContext &context)
    : mLinkFolder(std::move(linkFolder)),
      mProfile(std::move(profile)),
      mUserName(user.userName()),
      mDeviceID(user.deviceID()),
      mIsSSL(user.isSSL()),
      mServerRoot(user.serverRoot()),
      mEngineArguments(std::move(engineArguments)),
      mManager(manager),
      mContext(context),
      mLinkQueue(std::make_unique<SolvaneEnginePool::EngineQueue>())
{
    // The same limit caps the threads in runEngines, but queue and threads are counted separately.
    mLinkQueue->setMaxConcurrentOperationCount(kNumberOfEngines);
}

SolvaneLinkOperationHandler::~SolvaneLinkOperationHandler()
{
    // Engines hold this object as their delegate, so they must have ended before its members go.
    // Killing first keeps the wait from lasting until every queued list is processed.
    killEngineOperations();
    mLinkQueue->waitUntilAllOperationsAreFinished();
}

QString SolvaneLinkOperationHandler::inputFilePath(qint64 index) const
{
    // Input lists stay in the link folder even when an output folder is set; that folder affects
    // the output and error files alone. Index 3 reads File_3 and writes OutData_3.txt and
    // ErrorData_3.txt.
    return QStringLiteral("%1/File_%2").arg(mLinkFolder).arg(index);
}

QString SolvaneLinkOperationHandler::outputFilePath(qint64 index) const
{
    return QStringLiteral("%1/OutData_%2.txt").arg(mOutputFolder.isEmpty() ? mLinkFolder : mOutputFolder).arg(index);
}

QString SolvaneLinkOperationHandler::errorFilePath(qint64 index) const
{
    return QStringLiteral("%1/ErrorData_%2.txt").arg(mOutputFolder.isEmpty() ? mLinkFolder : mOutputFolder).arg(index);
}

QStringList SolvaneLinkOperationHandler::getLinkProcessArguments(qint64 index) const
{
    auto taken = [&](Table::Row row) { return mEngineArguments.value(Table::key(row)); };
    // The three paths come from the same helpers that startLinkProcessForInputFile uses for the
    // engine, so the utility writes where the engine reads.
    QStringList arguments{HVLocalizedString(QStringLiteral("ExecuterPathDedupVorn")),
            taken(Table::MEncodeArgument),
            taken(Table::MPasswordFileArgument),
            taken(Table::MPrivateKeyArgument),
            QStringLiteral("--xml-output"),
            QStringLiteral("--device-id=") + mDeviceID,
            QStringLiteral("--files-from=") + inputFilePath(index),
            QStringLiteral("--create-link"),
            QStringLiteral("--o=") + outputFilePath(index),
            QStringLiteral("--e=") + errorFilePath(index),
            taken(Table::MTimeoutArgument),
            taken(Table::MPortArgument),
            taken(Table::MUserAtServer)};
    // An option the table left out (no key file: the default key) must not
    // reach the utility as an empty argument.
    arguments.removeAll(QString());
    return arguments;
}

std::shared_ptr<SolvaneCoreOperationEngineOperation>
SolvaneLinkOperationHandler::makeEngine(const QStringList &arguments, const UploadPaths &files, bool link)
{
    // Numbers start one above the counter's old value, and the identifier adds the base: base 100
    // and number 3 give 103. Several workers may be in here at once, and the number must be unique
    // because an ended engine is found in mRunning by it.
    const qint64 number = ++mCurrentEnginefileIndex;
    auto engine = std::make_shared<SolvaneCoreOperationEngineOperation>(number, arguments, mContext);
    engine->setEngineIdentifier(mEngineIdentifierBase + number);
    engine->setEngineControllerDelegate(this);
    engine->setManagerDelegate(mManager);
    engine->setEngineOperationType(CoreOperationType::OnlineBackup);
    engine->setEngineOperationDetailedType(CoreOperationDetailedType::OnlineBackupOp);
    engine->setUserName(mUserName);
    engine->setProfileName(mProfile);
    engine->setShouldEngineRetry(true);
    // Link runs pace their progress as the backup's engines do while the
    // walk still feeds the lists.
    if (const auto *manager = dynamic_cast<const SolvaneEngineControllerOperationManagerProtocol *>(mManager))
        engine->setShouldSlowDownProgress(manager->shouldSlowDownProgress());
    if (link)
        engine->setParserType(SolvaneCoreOperationEngineOperation::ParserType::Links);
    else
        engine->setServerRoot(mServerRoot);
    // The pool's parser carries the check that pauses only an engine that
    // has caught up with the lists still being written.
    if (const SolvaneCoreOperationEnginesController *pool = mLinkEngineDelegate ? mLinkEngineDelegate : mPool)
        engine->setOutputParser(pool->makeOutputParser());
    else
        engine->setOutputParser(std::make_unique<SolvaneCoreOperationOutputParserController>());
    // The order in UploadPaths is fixed: input, output, error.
    engine->setInputFilePath(files[0]);
    engine->setOutputFilePath(files[1]);
    engine->setErrorFilePath(files[2]);
    engine->setTotalPerEngineRetryCount(kPerEngineRetryCount);
    engine->setIsSSL(mIsSSL);
    engine->setChildIdentity(mChildIdentity);
    return engine;
}

bool SolvaneLinkOperationHandler::startLinkProcessForInputFile(qint64 index)
{
    if (mKilled)
        return false;
    std::shared_ptr<SolvaneCoreOperationEngineOperation> engine = makeEngine(
        getLinkProcessArguments(index), {inputFilePath(index), outputFilePath(index), errorFilePath(index)}, true);
    {
        // The flag is tested again under the lock because a kill may arrive while the engine is
        // being built. The kill sets the flag before it takes the lock, so either it is seen here
        // or the kill finds the engine in mRunning.
        QMutexLocker lock(&mLock);
        if (mKilled)
            return false;
        mRunning.push_back(engine);
    }
    ++mNumberOfEnginesLaunched;
    mLinkQueue->addOperation(engine);
    return true;
}

qint64 SolvaneLinkOperationHandler::linkOperationCount() const
{
    // Covers link engines in the queue; those run by runEngines never enter it.
    return mLinkQueue->operationCount();
}

void SolvaneLinkOperationHandler::runUploadLists(const QList<qint64> &indices,
                                                 const std::function<QStringList(qint64)> &arguments,
                                                 const std::function<UploadPaths(qint64)> &paths)
{
    // Turns a position into a list number: for the indices 4, 7, 9, position 1 runs list 7.
    // Capturing by reference works because runEngines joins its threads before it returns.
    runEngines(indices.size(), [&](qint64 i) { return makeEngine(arguments(indices.at(i)), paths(indices.at(i)), false); });
}

void SolvaneLinkOperationHandler::runEngines(
    qint64 count, const std::function<std::shared_ptr<SolvaneCoreOperationEngineOperation>(qint64)> &make)
{
    std::atomic<qint64> next{0};
    auto worker = [&] {
        // The shared counter gives each position to one worker, and a free worker takes the next,
        // so a long list does not hold up the others.
        for (qint64 index = next++; index < count && !mKilled; index = next++) {
            std::shared_ptr<SolvaneCoreOperationEngineOperation> engine = make(index);
            {
                QMutexLocker lock(&mLock);
                if (mKilled)
                    return;
                mRunning.push_back(engine);
            }
            ++mNumberOfEnginesLaunched;
            // Runs on the worker itself, so the number of threads is the number of engines at
            // work. The lock is not held here, since the engine's end report takes it.
            engine->main();
            if (std::function<void()> block = engine->takeCompletionBlock())
                block();
            // The end report may have removed the engine already; erasing it a second time changes
            // nothing.
            QMutexLocker lock(&mLock);
            mRunning.erase(std::remove(mRunning.begin(), mRunning.end(), engine), mRunning.end());
        }
    };
    std::vector<std::thread> threads;
    // With fewer lists than allowed engines there is one thread per list, and with none the call
    // returns at once.
    for (qint64 i = 0; i < std::min(kNumberOfEngines, count); ++i)
        threads.emplace_back(worker);
    for (std::thread &t : threads)
        t.join();
}

void SolvaneLinkOperationHandler::killEngineOperations()
{
    mKilled = true;
    {
        // The lock is released before the queue is cancelled, because waiting engines then report
        // their end and didCompleteEngineTaskWithEngineNumber takes the same lock.
        QMutexLocker lock(&mLock);
        for (const auto &engine : mRunning) {
            engine->cancel();
            engine->stopEngine();
        }
    }
    // Link engines still waiting for a place end at once, with their report.
    mLinkQueue->cancelAllOperations();
}

void SolvaneLinkOperationHandler::didCompleteEngineTaskWithEngineNumber(const EngineTaskReport &report)
{
    {
        QMutexLocker lock(&mLock);
        mRunning.erase(std::remove_if(mRunning.begin(), mRunning.end(),
                                      [&](const auto &engine) { return engine->engineNumber() == report.engineNumber; }),
                       mRunning.end());
    }
    // A link engine's end is the pool's to decide on.
    if (mLinkEngineDelegate) {
        // The handler's own count of completed engines is not raised in this case.
        mLinkEngineDelegate->didCompleteLinkEngineTaskWithEngineNumber(report);
        return;
    }
    // The flag set below keeps new lists from starting, but engines already at work are not
    // cancelled and may finish theirs.
    ++mNumberOfEnginesCompletedProcessing;
    // An upload engine that gave up after its retries, or one more retry
    // past the operation's limit, stops the operation: no list after it is
    // started.
    if (mPool && mPool->linkEngineEndPassedRetryLimits(report))
        mKilled = true;
}

void SolvaneLinkOperationHandler::engineDidReceiveRetryWithEngineNumber(const EngineTaskReport &report)
{
    // The link delegate comes before the pool, as in makeEngine. The handler's own retry count is
    // used when neither is set.
    if (SolvaneCoreOperationEnginesController *pool = mLinkEngineDelegate ? mLinkEngineDelegate : mPool) {
        pool->linkEngineDidReceiveRetryWithEngineNumber(report);
        return;
    }
    if (report.retry)
        ++mTotalRetryCount;
}

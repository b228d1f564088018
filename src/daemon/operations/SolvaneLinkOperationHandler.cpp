#include "operations/SolvaneLinkOperationHandler.h"

#include "operations/SolvaneCoreOperationEnginesController.h"

#include "joblists/SolvaneCoreOperationOutputParserController.h"
#include "model/SolvaneUserData.h"
#include "settingskeys/HVLocalizedString.h"

#include <algorithm>
#include <thread>

namespace {

using Table = EngineArgumentTable;

} // namespace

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
      mContext(context)
{
}

SolvaneLinkOperationHandler::~SolvaneLinkOperationHandler()
{
    killEngineOperations();
}

QString SolvaneLinkOperationHandler::inputFilePath(qint64 index) const
{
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
    if (link)
        engine->setParserType(SolvaneCoreOperationEngineOperation::ParserType::Links);
    else
        engine->setServerRoot(mServerRoot);
    engine->setOutputParser(std::make_unique<SolvaneCoreOperationOutputParserController>());
    engine->setInputFilePath(files[0]);
    engine->setOutputFilePath(files[1]);
    engine->setErrorFilePath(files[2]);
    engine->setTotalPerEngineRetryCount(kPerEngineRetryCount);
    engine->setIsSSL(mIsSSL);
    engine->setChildIdentity(mChildIdentity);
    return engine;
}

void SolvaneLinkOperationHandler::runLinkLists(qint64 count, qint64 first, const QString &origin)
{
    runEngines(
        count,
        [this, first](qint64 i) {
            const qint64 index = first + i;
            return makeEngine(getLinkProcessArguments(index), {inputFilePath(index), outputFilePath(index), errorFilePath(index)},
                              true);
        },
        origin);
}

void SolvaneLinkOperationHandler::runUploadLists(const QList<qint64> &indices,
                                                 const std::function<QStringList(qint64)> &arguments,
                                                 const std::function<UploadPaths(qint64)> &paths)
{
    runEngines(indices.size(), [&](qint64 i) { return makeEngine(arguments(indices.at(i)), paths(indices.at(i)), false); });
}

void SolvaneLinkOperationHandler::runEngines(
    qint64 count, const std::function<std::shared_ptr<SolvaneCoreOperationEngineOperation>(qint64)> &make,
    const QString &origin)
{
    std::atomic<qint64> next{0};
    const qint64 firstList = mLinkListsTotal.load();
    if (mLinkTrace) {
        mLinkListsTotal += count;
        // The lists beyond the engines' width wait for an engine's end.
        for (qint64 i = kNumberOfEngines; i < count; ++i)
            mLinkTrace(QStringLiteral("Cannot start Link Engines as current Running engines count : %1 < number of max engines %2")
                           .arg(kNumberOfEngines)
                           .arg(kNumberOfEngines));
    }
    auto worker = [&] {
        for (qint64 index = next++; index < count && !mKilled; index = next++) {
            std::shared_ptr<SolvaneCoreOperationEngineOperation> engine = make(index);
            {
                QMutexLocker lock(&mLock);
                if (mKilled)
                    return;
                mRunning.push_back(engine);
            }
            ++mNumberOfEnginesLaunched;
            if (mLinkTrace) {
                ++mLinkListsStarted;
                qsizetype running = 0;
                {
                    QMutexLocker lock(&mLock);
                    running = qsizetype(mRunning.size());
                }
                // The first lists start as they are handed over; each later
                // one when a link engine's end frees its place.
                const QString started = index < kNumberOfEngines ? origin : QStringLiteral("LinkEngineDidComplete:");
                mLinkTrace(QStringLiteral("%1Starting Link Engine for file index %2 as current Running engines count : %3 < "
                                          "number of max engines %4")
                               .arg(started)
                               .arg(firstList + index)
                               .arg(running - 1)
                               .arg(kNumberOfEngines));
            }
            engine->main();
            if (std::function<void()> block = engine->takeCompletionBlock())
                block();
            QMutexLocker lock(&mLock);
            mRunning.erase(std::remove(mRunning.begin(), mRunning.end(), engine), mRunning.end());
        }
    };
    std::vector<std::thread> threads;
    for (qint64 i = 0; i < std::min(kNumberOfEngines, count); ++i)
        threads.emplace_back(worker);
    for (std::thread &t : threads)
        t.join();
}

void SolvaneLinkOperationHandler::killEngineOperations()
{
    mKilled = true;
    QMutexLocker lock(&mLock);
    for (const auto &engine : mRunning) {
        engine->cancel();
        engine->stopEngine();
    }
}

void SolvaneLinkOperationHandler::didCompleteEngineTaskWithEngineNumber(const EngineTaskReport &report)
{
    if (mLinkTrace)
        mLinkTrace(QStringLiteral("Link didCompleteEngineTaskWithEngineNumber for engineNumber %1").arg(report.engineNumber));
    const qint64 completed = ++mNumberOfEnginesCompletedProcessing;
    // An engine that gave up after its retries, or one more retry past the
    // operation's limit, stops the operation: no list after it is started.
    if (mPool && mPool->linkEngineEndPassedRetryLimits(report)) {
        mKilled = true;
        return;
    }
    if (!mLinkTrace)
        return;
    SolvaneEngineControllerOperationManagerProtocol *manager = mPool ? mPool->delegate() : nullptr;
    const bool continues = !manager || manager->shouldContinueEngineProcessing();
    // A list still waiting takes this engine's place: its start tells it.
    if (continues && !mKilled && mLinkListsStarted.load() < mLinkListsTotal.load())
        return;
    if (manager && !manager->shouldCompleteEngineProcessing()) {
        mLinkTrace(QStringLiteral("Link Entered into wait condition because of either backup is cancelled or file list creation "
                                  "is not complete for engine %1")
                       .arg(report.engineNumber));
        manager->resetParserOutputReceived();
        return;
    }
    const qint64 launched = mNumberOfEnginesLaunched.load();
    mLinkTrace(QStringLiteral("Link Operation completed task for engine: %1 | number of engines completed processing is: "
                              "%2 | numberOfEnginesLaunched is: %3")
                   .arg(report.engineNumber)
                   .arg(completed)
                   .arg(launched));
    if (!mPool || completed != launched)
        return;
    // The backup engines decide the end when they are not all done; the
    // link phase, which comes after them, ends the operation otherwise.
    const bool backupEnginesDone = mPool->numberOfEnginesCompletedProcessing() == mPool->numberOfEnginesLaunched()
                                   && mPool->currentEnginefileIndex() == mPool->totalEnginefileIndex();
    if (!backupEnginesDone && continues)
        mLinkTrace(QStringLiteral("LINK-FLOW:LINK COMPLETED,Waiting for pending operation with info current Engineindex: %1 | "
                                  "total engine index: %2 | current link index: %3 | total link index: %4 | shouldContinue %5")
                       .arg(mPool->currentEnginefileIndex())
                       .arg(mPool->totalEnginefileIndex())
                       .arg(mLinkListsStarted.load())
                       .arg(mLinkListsTotal.load())
                       .arg(continues ? 1 : 0));
}

void SolvaneLinkOperationHandler::engineDidReceiveRetryWithEngineNumber(const EngineTaskReport &report)
{
    if (mPool) {
        mPool->linkEngineDidReceiveRetryWithEngineNumber(report);
        return;
    }
    const qint64 total = report.retry ? ++mTotalRetryCount : mTotalRetryCount.load();
    if (mLinkTrace)
        mLinkTrace(QStringLiteral("Link RetryFlag: %1 for engineNumber :%2 and cumulative retry count  is %3")
                       .arg(report.retry ? 1 : 0)
                       .arg(report.engineNumber)
                       .arg(total));
}

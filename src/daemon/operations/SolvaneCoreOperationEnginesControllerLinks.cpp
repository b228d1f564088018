// The engine pool's link engines: the link handler's slices started one
// after another beside the upload engines, their ends and retries, and the
// end of a link flow once both pools are idle.
#include "operations/SolvaneCoreOperationEnginesController.h"
#include "operations/SolvaneCoreOperationEnginesControllerPool.h"
#include "operations/SolvaneLinkOperationHandler.h"
#include "joblists/SolvaneCoreOperationOutputParserController.h"

using namespace SolvaneEnginePool;

namespace {

// Generation asked for or running: link lists are still to come.
bool linkListsAreComing(int state)
{
    return state == SolvaneEnginePoolOperationData::kLinkGenerationRequested
           || state == SolvaneEnginePoolOperationData::kLinkListsBeingWritten;
}

} // namespace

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

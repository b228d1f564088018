/*
 * Carries an interactive restore from the request to its final report. The begin call checks the
 * account record, builds the version model and the restore manager, and starts the manager's
 * thread. The manager's callbacks then become log entries and progress messages to the client, and
 * the completion callback writes the closing logs before it ends the operation.
 */
#include "operations/SolvaneInteractiveRestoreOperationController.h"

#include "operations/SolvaneIntercativeBackupOperationController.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"

#include "platform/Timing.h"

SolvaneInteractiveRestoreOperationController::~SolvaneInteractiveRestoreOperationController() = default;

// A refusal returns before a manager exists or the start message is sent.
void SolvaneInteractiveRestoreOperationController::beginOperationWithDetails(const CoreOperationRequest &details)
{
    initializeOperationWithDetails(details);
    if (refuseWithoutAccountRecord())
        return;
    initializeWithDetails(details);
    startManagerThread(details);
}

// The version model must be read from the request before initializeRestoreManager, which passes it
// on to the manager.
void SolvaneInteractiveRestoreOperationController::initializeWithDetails(const CoreOperationRequest &details)
{
    mStartTime = Timing::now();
    mVersionModel = SolvaneVersionRestoreModel::fromOperationData(details.data());
    sendStartTCPToClientForOperation();
    initializeRestoreManager();
}

void SolvaneInteractiveRestoreOperationController::operationDidStart()
{
    SolvaneCoreOperationMainController::operationDidStart();
    // The restore's details log, which its day-log record names: without
    // it the log viewer has nothing to show for the row.
    startWritingForAllLogFiles();
}

void SolvaneInteractiveRestoreOperationController::operationDidReceiveSuccessFileData(const OperationProgressDetails &details)
{
    updateLogsinfoWithMsg(&details, nullptr);
    sendThrottledFileProgress(details);
}

// The manager is adopted and given its model here, before beginOperationWithDetails starts the
// thread that uses it.
void SolvaneInteractiveRestoreOperationController::initializeRestoreManager()
{
    auto manager = std::make_shared<SolvaneRestoreManager>();
    adoptOperationManager(manager);
    manager->setVersionModel(mVersionModel);
}

void SolvaneInteractiveRestoreOperationController::operationDidReceiveErrorFileData(const SolvaneOperationErrorDataModel &error)
{
    writeTraceWithString(error.errorDescription(), false);
    // Into the details log, and named in the summary with its reason.
    updateLogsinfoWithMsg(nullptr, &error);
}

void SolvaneInteractiveRestoreOperationController::operationDidCompleteEngineFileGeneration()
{
    writeTraceWithString(QStringLiteral("Complete engine file generation"), false);
    sendTCPMessageWithData(opProgressDict().withProgressType(OperationProgressType::EngineListsWritten));
}

// Builds the final message first, then settles the power-off choice, writes the logs and closes
// the operation.
void SolvaneInteractiveRestoreOperationController::operationDidCompleteWithStatus(
    int status, const SolvaneCoreOperationStatsModel &statsModel,
    const std::optional<SolvaneOperationErrorDataModel> &errorModel)
{
    writeTraceWithString(QStringLiteral("Complete with status"), true);
    OperationProgressMessage message = opProgressDict().withProgressType(OperationProgressType::Completed);
    message.completionStatus = OperationProgressMessage::completionStatusForManagerStatus(status);
    const CoreOperationDetailedType detailed = detailedType();
    // The restore location is added only for a file version restored by one of these two operation
    // types, and only while a manager exists to take it from.
    if ((detailed == CoreOperationDetailedType::ERestoreVersionOp || detailed == CoreOperationDetailedType::ERestoreVersionTrashOp)
        && mVersionModel.versionRestoreType() == VersionRestoreType::FileVersion && restoreManager())
        message.restoreLocation =
            restoreManager()->opEngineArguments().value(EngineArgumentTable::key(EngineArgumentTable::MRestoreLocation));

    // Stays false for a restore that was not scheduled, whatever the power-off setting says.
    bool powerOff = false;
    if (startType() == CoreOperationStartType::ScheduleStartType) {
        powerOff = isAutomaticPowerOffOnScheduleJobCompletionSetingEnbaled();
        if (coordinator())
            coordinator()->processPreScheduleOperationCompletionWithData(QVariantMap());
    }
    // The details log says the machine goes off after this run.
    logsManager().logsDataModel().isPowerOffAfterScheduleJobCompletion = powerOff;
    taskCompleteStatusUpadateInAllLogFiles(status, message, statsModel, errorModel);
    // The coordinator hears of the shutdown choice only after the logs are written, so that a
    // shutdown it starts cannot come before them.
    if (startType() == CoreOperationStartType::ScheduleStartType && coordinator())
        coordinator()->scheduleOperationCompletedWithData({{QStringLiteral("shouldShutDown"), powerOff}});
    processOperationCompletion();
}

#include "operations/SolvaneInteractiveRestoreOperationController.h"

#include "operations/SolvaneIntercativeBackupOperationController.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"

#include "platform/Timing.h"

SolvaneInteractiveRestoreOperationController::~SolvaneInteractiveRestoreOperationController() = default;

void SolvaneInteractiveRestoreOperationController::beginOperationWithDetails(const CoreOperationRequest &details)
{
    initializeOperationWithDetails(details);
    if (refuseWithoutAccountRecord())
        return;
    initializeWithDetails(details);
    startManagerThread(details);
}

void SolvaneInteractiveRestoreOperationController::initializeWithDetails(const CoreOperationRequest &details)
{
    mStartTime = Timing::now();
    mVersionModel = SolvaneVersionRestoreModel::fromOperationData(details.operationData);
    sendStartTCPToClientForOperation();
    initializeRestoreManager();
}

void SolvaneInteractiveRestoreOperationController::initializeRestoreManager()
{
    auto manager = std::make_shared<SolvaneRestoreManager>();
    setOperationManager(manager);
    manager->setControllerDelegate(this);
    manager->setUserObject(userObject());
    manager->setProfile(profileName());
    manager->setOperationData(opModelDataPointer());
    manager->setNotifySpecialFailureState(false);
    manager->setVersionModel(mVersionModel);
}

void SolvaneInteractiveRestoreOperationController::operationDidStart()
{
    mProgressMsgTime = Timing::monotonicMs();
}

void SolvaneInteractiveRestoreOperationController::operationDidReceiveSuccessFileData(const OperationProgressDetails &details)
{
    const qint64 now = Timing::monotonicMs();
    if (now - mProgressMsgTime.load() <= kProgressIntervalMs)
        return;
    mProgressMsgTime = now;
    OperationProgressMessage message = opProgressDict().withProgressType(OperationProgressType::FileProgress);
    message.progressData = details;
    message.enumCompleted = opModelData().engineFileCreationState() == SolvaneEnginePoolOperationData::kAllInputListsWritten;
    message.pauseState = opModelData().operationCurrentState() == SolvaneOperationDataModel::kPaused;
    sendTCPMessageWithData(message);
}

void SolvaneInteractiveRestoreOperationController::operationDidReceiveErrorFileData(const SolvaneOperationErrorDataModel &error)
{
    writeTraceWithString(error.errorDescription(), false);
}

void SolvaneInteractiveRestoreOperationController::operationDidStartRetry()
{
    writeTraceWithString(QStringLiteral("Start retry"), false);
    sendTCPMessageWithData(opProgressDict().withProgressType(OperationProgressType::RetryStarted));
}

void SolvaneInteractiveRestoreOperationController::operationDidCompleteEngineFileGeneration()
{
    writeTraceWithString(QStringLiteral("Complete engine file generation"), false);
    sendTCPMessageWithData(opProgressDict().withProgressType(OperationProgressType::EngineListsWritten));
}

void SolvaneInteractiveRestoreOperationController::operationDidCompleteWithStatus(
    int status, const SolvaneCoreOperationStatsModel &statsModel,
    const std::optional<SolvaneOperationErrorDataModel> &errorModel)
{
    writeTraceWithString(QStringLiteral("Complete with status"), true);
    OperationProgressMessage message = opProgressDict().withProgressType(OperationProgressType::Completed);
    message.completionStatus = OperationProgressMessage::completionStatusForManagerStatus(status);
    const int detailed = OperationDetailedType();
    if ((detailed == 6 || detailed == 7) && mVersionModel.versionRestoreType() == 1 && restoreManager())
        message.restoreLocation =
            restoreManager()->opEngineArguments().value(EngineArgumentTable::key(EngineArgumentTable::MRestoreLocation));

    bool powerOff = false;
    if (operationStartType() == 1) {
        powerOff = isAutomaticPowerOffOnScheduleJobCompletionSetingEnbaled();
        if (coordinator())
            coordinator()->processPreScheduleOperationCompletionWithData(QVariantMap());
    }
    taskCompleteStatusUpadateInAllLogFiles(status, message, statsModel, errorModel);
    if (operationStartType() == 1 && coordinator())
        coordinator()->scheduleOperationCompletedWithData({{QStringLiteral("shouldShutDown"), powerOff}});
    processOperationCompletion();
}

#pragma once
// SolvaneInteractiveRestoreOperationController: the per-operation
// controller of every core restore (operation types 2 and 3). It makes the
// restore manager (RestoreManager.h), starts it on a thread of its own,
// turns the manager's reports into progress messages (file progress at
// most every 0.25 s) and at completion sends the completion message and
// frees the "Restore" slot.
#include "operations/SolvaneCoreOperationMainController.h"
#include "operations/SolvaneRestoreManager.h"

class SolvaneInteractiveRestoreOperationController : public SolvaneCoreOperationMainController {
public:
    using SolvaneCoreOperationMainController::SolvaneCoreOperationMainController;
    ~SolvaneInteractiveRestoreOperationController() override;

    void beginOperationWithDetails(const CoreOperationRequest &details) override;
    void initializeWithDetails(const CoreOperationRequest &details);
    void initializeRestoreManager();
    const SolvaneVersionRestoreModel &versionModel() const { return mVersionModel; }
    SolvaneRestoreManager *restoreManager() const { return static_cast<SolvaneRestoreManager *>(operationManager()); }

    // The restore's details log starts once the manager has found its
    // source (a local restore's drive); each file restored and each one
    // that failed or was skipped goes into it.
    void operationDidStart() override;
    void operationDidReceiveSuccessFileData(const OperationProgressDetails &details) override;
    void operationDidReceiveErrorFileData(const SolvaneOperationErrorDataModel &error) override;
    // Every engine list is written: the clients are told, and the trace in
    // the restore's own words.
    void operationDidCompleteEngineFileGeneration() override;
    void operationDidCompleteWithStatus(int status, const SolvaneCoreOperationStatsModel &statsModel,
                                        const std::optional<SolvaneOperationErrorDataModel> &errorModel) override;

private:
    SolvaneVersionRestoreModel mVersionModel;
    QDateTime mStartTime;
};

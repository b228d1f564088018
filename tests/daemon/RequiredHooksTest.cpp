// A failure, stop or retry callback, and a hook an operation needs to run,
// has no default: an implementor that answers every other member but
// leaves one of these out stays abstract, so it cannot be made. Each
// class below answers all but the one named and must not compile into an
// object.
#include "browse/RSyncSearchController.h"
#include "joblists/SolvaneOperationProcessesFilesCreator.h"
#include "model/HavrelEventsXMLParser.h"
#include "net/SynchronousWrapper.h"
#include "operations/SolvaneCoreOperationEngineOperation.h"
#include "operations/SolvaneCoreOperationEnginesController.h"
#include "operations/SolvaneCoreOperationMainController.h"
#include "operations/SolvaneCoreOperationManager.h"
#include "records/SolvaneUniversalErrorParserController.h"
#include "processes/Backup.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// ---- The list creators' reports ----------------------------------------------
struct CreatorReportsWithout : SolvaneOperationProcessesFilesCreatorProtocol {
    SolvaneOperationDataModel *operationData() const override { return nullptr; }
    void didCreateFileWithIndex(quint64, const std::optional<FileListStatistics> &, const QString &) override {}
    void didCompleteFileListCreationWithDetails(const QVariantMap &) override {}
};
struct WithoutListFailure : CreatorReportsWithout {
    void didFailToCreateFileWithIndex(quint64, const QString &, quint64, const SolvaneOperationErrorDataModel &) override {}
};
struct WithoutCreationFailure : CreatorReportsWithout {
    void didFailFileListCreation(const SolvaneOperationErrorDataModel &) override {}
};

// ---- The engines' reports ------------------------------------------------------
struct EngineReportsWithoutLinkFailures : SolvaneEngineOperationManagerProtocol {
    void engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &, const SolvaneEngineDetails &) override {}
    void engineDidCompleteProcessingwithEngineDetails(const SolvaneEngineDetails &) override {}
    void engineDidRecieveProgressForFileData(const SolvaneCoreOperationProgressModel &, const SolvaneEngineDetails &) override {}
    const SolvaneUserData *userObject() const override { return nullptr; }
};
struct PoolWithoutRetry : SolvaneEngineControllerProtocol {
    void didCompleteEngineTaskWithEngineNumber(const EngineTaskReport &) override {}
};
struct ManagerOfPoolWithoutRetryLimitStop : SolvaneEngineControllerOperationManagerProtocol {
    void enginesControllerDidCompleteAllEnginesProcessing() override {}
    bool shouldCompleteEngineProcessing() override { return true; }
    bool shouldContinueEngineProcessing() override { return true; }
    const SolvaneUserData *userObject() const override { return nullptr; }
    QString profile() const override { return {}; }
    int accountType() const override { return 0; }
};

// ---- A manager's start and stop, a controller's begin -----------------------
struct ManagerWithout : SolvaneCoreOperationManager {
    void enginesControllerDidCompleteAllEnginesProcessing() override {}
    bool shouldCompleteEngineProcessing() override { return true; }
    bool shouldContinueEngineProcessing() override { return true; }
};
struct ManagerWithoutStart : ManagerWithout {
    void cancelOperation() override {}
};
struct ManagerWithoutCancel : ManagerWithout {
    void startOperationExecutionWithDetails(const CoreOperationRequest &) override {}
};
struct ControllerWithoutBegin : SolvaneCoreOperationMainController {
    using SolvaneCoreOperationMainController::SolvaneCoreOperationMainController;
    void operationDidStart() override {}
    void operationDidReceiveSuccessFileData(const OperationProgressDetails &) override {}
    void operationDidReceiveErrorFileData(const SolvaneOperationErrorDataModel &) override {}
    void operationDidStartRetry() override {}
    void operationDidCompleteEngineFileGeneration() override {}
    void operationDidCompleteWithStatus(int, const SolvaneCoreOperationStatsModel &,
                                        const std::optional<SolvaneOperationErrorDataModel> &) override
    {
    }
};

// ---- Searches, parsers and utility runs --------------------------------------
struct SearchWithout : RSyncSearchControllerDelegate {
    void searchDidReceiveData(const QList<ListingEntry> &, RSyncSearchController *) override {}
    void searchDidFinishSuccessfully(RSyncSearchController *) override {}
    void searchDidFailWithError(const QString &, RSyncSearchController *) override {}
};
struct SearchWithoutCancel : SearchWithout {
    void searchDidRetry(RSyncSearchController *) override {}
};
struct SearchWithoutRetry : SearchWithout {
    void searchDidCancel(RSyncSearchController *) override {}
};
struct XmlWithoutError : HavrelEventsXMLParserDelegate {
    void parsedData(const QVariantMap &) override {}
};
struct RunWithoutErrorText : BackupStateUpdater {
    void OperationState(int) override {}
};

} // namespace

TEST(RequiredHooks, ACallbackNobodyAnswersLeavesItsImplementorAbstract)
{
    static_assert(std::is_abstract_v<WithoutListFailure>);
    static_assert(std::is_abstract_v<WithoutCreationFailure>);
    static_assert(std::is_abstract_v<EngineReportsWithoutLinkFailures>);
    static_assert(std::is_abstract_v<PoolWithoutRetry>);
    static_assert(std::is_abstract_v<ManagerOfPoolWithoutRetryLimitStop>);
    static_assert(std::is_abstract_v<ManagerWithoutStart>);
    static_assert(std::is_abstract_v<ManagerWithoutCancel>);
    static_assert(std::is_abstract_v<ControllerWithoutBegin>);
    static_assert(std::is_abstract_v<SearchWithoutCancel>);
    static_assert(std::is_abstract_v<SearchWithoutRetry>);
    static_assert(std::is_abstract_v<XmlWithoutError>);
    static_assert(std::is_abstract_v<RunWithoutErrorText>);
    static_assert(std::is_abstract_v<SynchronousWrapperDelegate>);
    static_assert(std::is_abstract_v<SolvaneUniversalErrorParserProtocol>);
    // Answering the one left out makes an object of it.
    struct FullSearch : SearchWithoutCancel {
        void searchDidCancel(RSyncSearchController *) override {}
    };
    EXPECT_FALSE(std::is_abstract_v<FullSearch>);
}

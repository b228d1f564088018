// A failure, stop or retry callback, and a hook an operation needs to run,
// has no default: an implementor that answers every other member but
// leaves one of these out stays abstract, so it cannot be made. Each
// class below answers all but the one named and must not compile into an
// object.
#include "browse/RSyncSearchController.h"
#include "core/OperationStopHelpers.h"
#include "catalogue/LocalCatalogueSearch.h"
#include "enumeration/SVSizeCalculator.h"
#include "joblists/SolvaneOperationProcessesFilesCreator.h"
#include "model/HavrelEventsXMLParser.h"
#include "net/ScriptURLConnection.h"
#include "net/SynchronousWrapper.h"
#include "older/OlderEngineDriver.h"
#include "older/OlderRestoreOperationController.h"
#include "operations/DatabaseUploadLists.h"
#include "operations/SolvaneCoreOperationEngineOperation.h"
#include "operations/SolvaneCoreOperationEnginesController.h"
#include "operations/SolvaneCoreOperationMainController.h"
#include "operations/SolvaneCoreOperationManager.h"
#include "records/SolvaneUniversalErrorParserController.h"
#include "remote/RemoteOperations.h"
#include "rsync/RSyncDeleteController.h"
#include "processes/Backup.h"
#include "processes/SVCommandExcecuter.h"
#include "runner/RunnerRun.h"
#include "vorn/QuotaControllers.h"
#include "vorn/VornBackupManager.h"
#include "vorn/VornDeleteController.h"
#include "vorn/VornItemControllers.h"
#include "vorn/VornListingController.h"
#include "vorn/VornSearchController.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// ---- The list creators' reports ----------------------------------------------
struct CreatorReportsWithout : SolvaneOperationProcessesFilesCreatorProtocol {
    // The stubs in these structs return null, empty or fixed values because nothing calls them:
    // the structs are only asked about at compile time. The override on each one matters, though.
    // If a signature in the interface changes, the stub stops compiling, instead of turning into
    // an unrelated function that leaves the struct abstract for the wrong reason.
    SolvaneOperationDataModel *operationData() const override { return nullptr; }
    void didCreateFileWithIndex(quint64, const std::optional<FileListStatistics> &, const QString &) override {}
    void didCompleteFileListCreationWithDetails(const QVariantMap &) override {}
};
// Answers the failure of one numbered file and leaves out didFailFileListCreation, which its
// sibling below answers. The two share a base so that they differ only in the failure callback
// each one gives.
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
    // A null user object is enough here, since no engine ever gets to ask for it.
    const SolvaneUserData *userObject() const override { return nullptr; }
};
// Holds only what both pool structs below have in common. A further pure function in the protocol
// that is not under test belongs here; otherwise both structs would stay abstract because of it,
// whatever happened to the callback they are meant to check.
struct PoolReportsWithout : SolvaneEngineControllerProtocol {
    void didCompleteEngineTaskWithEngineNumber(const EngineTaskReport &) override {}
};
// Leaves out engineDidReceiveRetryWithEngineNumber. It answers the start hold and the bandwidth
// argument, so neither of those can be what keeps it abstract.
struct PoolWithoutRetry : PoolReportsWithout {
    bool engineStartsHeld() const override { return false; }
    QString engineBandwidthLimitArgument() const override { return {}; }
};
// A pool that could never hold a paused run's retries.
struct PoolWithoutStartHold : PoolReportsWithout {
    // The mirror of the struct above: the retry is answered here and engineStartsHeld is the one
    // left out.
    void engineDidReceiveRetryWithEngineNumber(const EngineTaskReport &) override {}
    QString engineBandwidthLimitArgument() const override { return {}; }
};
// Says that a run may be stopped at the retry limit but leaves out
// stopBackupAsEngineExceededRetryLimit, the call that does it. PoolManagerAnswers further down
// splits the same protocol the other way round, with the stop given and the two questions left
// open.
struct ManagerOfPoolWithoutRetryLimitStop : SolvaneEngineControllerOperationManagerProtocol {
    void enginesControllerDidCompleteAllEnginesProcessing() override {}
    bool shouldCompleteEngineProcessing() override { return true; }
    bool shouldContinueEngineProcessing() override { return true; }
    const SolvaneUserData *userObject() const override { return nullptr; }
    QString profile() const override { return {}; }
    UserAccountType accountType() const override { return UserAccountType::Storage; }
    bool canStopBackupAsEngineExceededRetryLimit() const override { return true; }
    bool notifySpecialFailureState() const override { return false; }
};

// ---- A manager's start and stop, a controller's begin -----------------------
struct ManagerWithout : SolvaneCoreOperationManager {
    // Derives from the manager class itself, not from a bare protocol. The two ejected hooks are
    // answered here so that only the start and the cancel remain for the pair below.
    void enginesControllerDidCompleteAllEnginesProcessing() override {}
    bool shouldCompleteEngineProcessing() override { return true; }
    bool shouldContinueEngineProcessing() override { return true; }
    void localBackupDestinationEjectedDuringRestore() override {}
    void restoreDestinationEjectedDuringRestore() override {}
};
// Can be cancelled but leaves out startOperationExecutionWithDetails.
struct ManagerWithoutStart : ManagerWithout {
    void cancelOperation() override {}
};
// Can be started but leaves out cancelOperation.
struct ManagerWithoutCancel : ManagerWithout {
    void startOperationExecutionWithDetails(const CoreOperationRequest &) override {}
};
// A restore's drive or destination that goes away mid-run.
struct ManagerStartsAndCancels : SolvaneCoreOperationManager {
    // The reverse of ManagerWithout: start and cancel are answered and the two ejected hooks stay
    // open. One base could not serve both pairs, because a function answered in a base can no
    // longer be the one left out below it.
    void enginesControllerDidCompleteAllEnginesProcessing() override {}
    bool shouldCompleteEngineProcessing() override { return true; }
    bool shouldContinueEngineProcessing() override { return true; }
    void startOperationExecutionWithDetails(const CoreOperationRequest &) override {}
    void cancelOperation() override {}
};
// Answers the loss of the restore's destination and leaves out
// localBackupDestinationEjectedDuringRestore. Each of the two losses needs its own answer.
struct ManagerWithoutDriveEjected : ManagerStartsAndCancels {
    void restoreDestinationEjectedDuringRestore() override {}
};
struct ManagerWithoutDestinationEjected : ManagerStartsAndCancels {
    void localBackupDestinationEjectedDuringRestore() override {}
};
// Leaves open canStopBackupAsEngineExceededRetryLimit and notifySpecialFailureState. Each struct
// below answers one of them and is held abstract by the other.
struct PoolManagerAnswers : SolvaneEngineControllerOperationManagerProtocol {
    void enginesControllerDidCompleteAllEnginesProcessing() override {}
    bool shouldCompleteEngineProcessing() override { return true; }
    bool shouldContinueEngineProcessing() override { return true; }
    void stopBackupAsEngineExceededRetryLimit() override {}
    const SolvaneUserData *userObject() const override { return nullptr; }
    QString profile() const override { return {}; }
    UserAccountType accountType() const override { return UserAccountType::Storage; }
};
struct PoolManagerWithoutRetryLimitOffer : PoolManagerAnswers {
    bool notifySpecialFailureState() const override { return false; }
};
struct PoolManagerWithoutSpecialFailures : PoolManagerAnswers {
    bool canStopBackupAsEngineExceededRetryLimit() const override { return true; }
};
// Answers the six operationDid callbacks and no function that begins an operation. The inherited
// constructors have no bearing on the check, which looks only at whether a pure virtual function
// is left.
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
    // Data, success and failure are answered, so a cancelled search is what remains. FullSearch in
    // the last test adds searchDidCancel and becomes concrete, which proves that nothing else was
    // open.
    void searchDidReceiveData(const QList<ListingEntry> &, RSyncSearchController *) override {}
    void searchDidFinishSuccessfully(RSyncSearchController *) override {}
    void searchDidFailWithError(const QString &, RSyncSearchController *) override {}
};
// Adds nothing on purpose: it gives the base's gap a name for the assertion and for FullSearch to
// build on.
struct SearchWithoutCancel : SearchWithout {};
struct XmlWithoutError : HavrelEventsXMLParserDelegate {
    void parsedData(const QVariantMap &) override {}
};
struct RunWithoutErrorText : BackupStateUpdater {
    void OperationState(int) override {}
};
struct CatalogueSearchAnswers : LocalCatalogueSearchDelegate {
    void searchDidReceiveData(const QVariantList &, LocalCatalogueSearch *) override {}
    void searchDidFinishSuccessfully(LocalCatalogueSearch *) override {}
    void searchDidFailWithError(const QString &, LocalCatalogueSearch *) override {}
};
// Both functions about the failed connection are answered here, so searchDidCancel is the one left
// out.
struct CatalogueSearchWithoutCancel : CatalogueSearchAnswers {
    bool answersConnectionFailed() const override { return false; }
    void setMIsDBConnectionFailed(bool) override {}
};
// The reverse: the cancel is answered, while answersConnectionFailed and setMIsDBConnectionFailed
// are both left out. The assertion holds as long as either of them is pure.
struct CatalogueSearchWithoutUnreadableCatalogue : CatalogueSearchAnswers {
    void searchDidCancel(LocalCatalogueSearch *) override {}
};
struct ParserOwnerWithoutSpecialFailures : SolvaneUniversalErrorParserProtocol {
    void errorReceivedWithErrorData(const SolvaneOperationErrorDataModel &) override {}
    void setNotifySpecialFailureState(bool) override {}
};
struct FolderSizeWithoutFailure : VornFolderSizeControllerDelegateProtocol {
    void FolderSizeCalculationDidFinishSuccessfully(VornFolderSizeController *, const QVariantMap &) override {}
};
// Being unable to fetch a file's properties is a separate callback, and answering it does not
// cover a folder size that fails.
struct PropertiesWithoutFolderSizeFailure : VornGetInfoControllerDelegateProtocol {
    void didFetchProperties(const QVariantMap &, const QString &) override {}
    void unableToFetchPropertiesforFile(const QString &, const QString &) override {}
};
// The delegates whose every failure, stop and retry was left to a default.
struct ListingWithoutCatalogueFailure : VornListingControllerDelegateProtocol {
    void fileListingDidFailWithError(const QString &, QObject *) override {}
};
// Three kinds of error are answered and the cancel is not: a delete that was stopped must not pass
// for one that failed.
struct DeleteWithoutCancel : VornDeleteControllerDelegate {
    void deleteDidReceiveErrors(const QString &) override {}
    void deleteDidReceiveErrorWithReason(const QString &, const QString &) override {}
    void deleteDidFailWithError(const QString &, VornDeleteController *) override {}
};
struct RestoreRunWithoutOverQuota : VornBackupRestoreHandler {
    void operationDidReceiveErrors(const QString &, const QString &) override {}
    void operationDidFailWithError(const QString &) override {}
    void operationDidCancel() override {}
    void operationStartedRetrying() override {}
};
// The two overloads are separate virtual functions, so answering one would leave the other open.
// Both are given here so that neither of them keeps the struct abstract.
struct RenameWithoutItemFailure : SVRenameControllerDelegate {
    void renameDidFailWithError(const QString &, SVRenameController *) override {}
    void renameDidFailWithError(const QString &, SVRenameController *, const QString &) override {}
};
// The two failures come from different senders, a VornQuotaController and a VornQuotaCalculation,
// so they too are separate functions that both need an answer.
struct QuotaWithoutScriptFailure : QuotaControllerDelegate {
    void VornQuotaCalculationDidFailWithError(const QString &, VornQuotaController *) override {}
    void VornRestQuotaCalculationDidFailWithError(const QString &, VornQuotaCalculation *) override {}
};
struct TransferUtilityWithoutRetryLine : OlderEngineUtility {
    QStringList arguments(const OlderEngineCommandLine::Pieces &, int) override { return {}; }
    void adjustEnvironment(QProcessEnvironment &) const override {}
    OlderEngineErrors::Finding readErrors(OlderEngineRun &, const QString &, int, int) override { return {}; }
};
// Leaves both stops open. Each struct below answers one of them, so stopping a user's background
// work cannot stand in for stopping all of that user's operations, nor the other way round.
struct RemoteAnswers : RemoteOperations {
    QStringList profiles() override { return {}; }
    bool isNetworkRechable() override { return true; }
    bool validateUser(const QVariantMap &) override { return false; }
    void receivedCoreOperationMessageWithDetails(const CoreOperationRequest &) override {}
};
struct RemoteWithoutStopAll : RemoteAnswers {
    void stopBackgroundWorkForUser(const QString &, const QString &) override {}
};
struct RemoteWithoutBackgroundStop : RemoteAnswers {
    void stopAllOperationsForUser(const QString &, const QString &) override {}
};

// ---- A list creator's stop, a restore's failure of a successful run ----------
struct CreatorWithoutStop : SolvaneOperationProcessesFilesCreator {
};
// Overrides nothing, so it is abstract only because its base is. The last test pairs it with
// OlderFilesRestoreController, which must be concrete.
struct RestoreWithoutRunFailure : OlderRestoreOperationController {
    using OlderRestoreOperationController::OlderRestoreOperationController;
};

// Callbacks nobody sends or asks are gone, not left with a default.
template <class T>
concept AsksForAnErrorFilePath = requires(T &delegate) { delegate.errorFilePath(); };
// The call depends on the template parameter, so a type without the function makes the concept
// false instead of breaking the build. The name must stay spelled exactly as here, since any other
// spelling would make the check pass for every class that lacks it.
template <class T>
concept HearsErrorFilesCreated = requires(T &reports) { reports.didCompleteErrorFilesCration(); };

} // namespace

// The first half is settled while compiling, the second when the test runs. Designated
// initialisers work only on aggregates, which have no constructors of their own, so for the two
// structs filled in below the refusal of a default must come from one of their members.
TEST(RequiredHooks, AStopOrFailureHookCannotBeLeftOutWhereItsOwnerIsBuilt)
{
    // A hooks struct without its required member cannot be made.
    static_assert(!std::is_default_constructible_v<RunnerRun::Hooks>);
    static_assert(!std::is_default_constructible_v<DatabaseUploadLists::Hooks>);
    static_assert(!std::is_default_constructible_v<OperationStopHelpers::AdoptionHooks>);
    // Given, it is one.
    const RunnerRun::Hooks run{.stopEngines = [] {}};
    // Converting the hook to bool asks whether one is set and does not run it.
    EXPECT_TRUE(bool(run.stopEngines));
    EXPECT_FALSE(bool(run.pauseEngines)) << "the others keep their defaults";
    // The hook is called on the next line to show that the required member passes on what it was
    // given, text included.
    const DatabaseUploadLists::Hooks lists{.handOverFailure = [] { return QStringLiteral("no answer"); }};
    EXPECT_EQ(lists.handOverFailure(), QStringLiteral("no answer"));
}

// Nearly all of this test is static_assert: giving one of these callbacks a default stops the test
// program from building, so the fault shows before any test runs. Only the two expectations at the
// end are evaluated at run time.
TEST(RequiredHooks, ACallbackNobodyAnswersLeavesItsImplementorAbstract)
{
    static_assert(std::is_abstract_v<WithoutListFailure>);
    static_assert(std::is_abstract_v<WithoutCreationFailure>);
    static_assert(std::is_abstract_v<EngineReportsWithoutLinkFailures>);
    static_assert(std::is_abstract_v<PoolWithoutRetry>);
    static_assert(std::is_abstract_v<PoolWithoutStartHold>);
    static_assert(std::is_abstract_v<ManagerOfPoolWithoutRetryLimitStop>);
    static_assert(std::is_abstract_v<ManagerWithoutStart>);
    static_assert(std::is_abstract_v<ManagerWithoutCancel>);
    static_assert(std::is_abstract_v<ControllerWithoutBegin>);
    static_assert(std::is_abstract_v<SearchWithoutCancel>);
    static_assert(std::is_abstract_v<XmlWithoutError>);
    static_assert(std::is_abstract_v<RunWithoutErrorText>);
    // Asked of the interface directly, with no partial implementor, so this and the next line say
    // only that at least one function is pure, not which one.
    static_assert(std::is_abstract_v<SynchronousWrapperDelegate>);
    static_assert(std::is_abstract_v<SolvaneUniversalErrorParserProtocol>);
    static_assert(std::is_abstract_v<ManagerWithoutDriveEjected>);
    static_assert(std::is_abstract_v<ManagerWithoutDestinationEjected>);
    static_assert(std::is_abstract_v<PoolManagerWithoutRetryLimitOffer>);
    static_assert(std::is_abstract_v<PoolManagerWithoutSpecialFailures>);
    static_assert(std::is_abstract_v<CatalogueSearchWithoutCancel>);
    static_assert(std::is_abstract_v<CatalogueSearchWithoutUnreadableCatalogue>);
    static_assert(std::is_abstract_v<ParserOwnerWithoutSpecialFailures>);
    static_assert(std::is_abstract_v<FolderSizeWithoutFailure>);
    static_assert(std::is_abstract_v<PropertiesWithoutFolderSizeFailure>);
    static_assert(std::is_abstract_v<ListingWithoutCatalogueFailure>);
    static_assert(std::is_abstract_v<DeleteWithoutCancel>);
    static_assert(std::is_abstract_v<RestoreRunWithoutOverQuota>);
    static_assert(std::is_abstract_v<RenameWithoutItemFailure>);
    static_assert(std::is_abstract_v<QuotaWithoutScriptFailure>);
    static_assert(std::is_abstract_v<TransferUtilityWithoutRetryLine>);
    static_assert(std::is_abstract_v<RemoteWithoutStopAll>);
    static_assert(std::is_abstract_v<RemoteWithoutBackgroundStop>);
    // Interfaces made only of such callbacks (and defaults of other kinds).
    static_assert(std::is_abstract_v<VornSearchControllerDelegateProtocol>);
    static_assert(std::is_abstract_v<ScriptURLConnectionDelegate>);
    static_assert(std::is_abstract_v<RSyncDeleteControllerDelegate>);
    static_assert(std::is_abstract_v<SVSizeCalculator::Delegate>);
    // A creator's stop and a restore's judgement of a successful run.
    static_assert(std::is_abstract_v<CreatorWithoutStop>);
    static_assert(std::is_abstract_v<RestoreWithoutRunFailure>);
    // The counterpart to the two lines above: a concrete class of each family must exist, or those
    // would also hold for a base that nobody could ever complete.
    static_assert(!std::is_abstract_v<SolvaneHandedListsCreator>);
    static_assert(!std::is_abstract_v<OlderFilesRestoreController>);
    // These are negative checks: they fail as soon as someone adds the callback back to the
    // interface, even with a default.
    static_assert(!AsksForAnErrorFilePath<SVCommandDelegate>);
    static_assert(!HearsErrorFilesCreated<SolvaneOperationProcessesFilesCreatorProtocol>);
    // Answering the one left out makes an object of it.
    struct FullSearch : SearchWithoutCancel {
        void searchDidCancel(RSyncSearchController *) override {}
    };
    // If the delegate gains another pure function, this is the line that fails, while the
    // assertion on SearchWithoutCancel goes on holding. Answer the new function in SearchWithout
    // then, so that the cancel is again the only one open.
    EXPECT_FALSE(std::is_abstract_v<FullSearch>);
    // Traced through: RemoteAnswers gives four functions, RemoteWithoutStopAll adds the background
    // stop, and this adds the stop of all operations. With those six answered, nothing pure is
    // left.
    struct FullRemote : RemoteWithoutStopAll {
        void stopAllOperationsForUser(const QString &, const QString &) override {}
    };
    EXPECT_FALSE(std::is_abstract_v<FullRemote>);
}

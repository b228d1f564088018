// The window's failure, stop and cancel callbacks have no default: a hooks
// class or delegate that answers the rest but leaves one of these out stays
// abstract, so it cannot be made. Each class below answers all but the one
// its name gives.
#include "backup/ArchiveCleanupDeletion.h"
#include "backup/BackupViewController.h"
#include "backup/BackupsetEditing.h"
#include "WindowCloseRules.h"
#include "localbackup/DestinationWindow.h"
#include "restore/FolderSizeRuns.h"
#include "restoretree/ServerItemDelete.h"
#include "interface/ProgressViewController.h"
#include "login/LoginViewController.h"
#include "signin/LoginValidator.h"
#include "restoretree/RemoteViewController.h"
#include "shared/SelectionTreeSource.h"
#include "shared/TreeViewController.h"
#include "trash/TrashViewController.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

// std::is_abstract_v tells only that some pure virtual remains, not which one. The struct
// therefore has to answer the base's other pure hooks: if a new one were added to the base and not
// answered here, the assertion would go on holding even after sendErrorReport was given a default.
// The override keywords stop the build when an answered hook is renamed or its parameters change.
struct BackupPaneWithoutErrorReport : BackupPaneHooks {
    void showEncryptionVerificationFailed() override {}
    void setComputerNameEnabled(bool) override {}
};
struct BackupPaneWithoutKeyFailure : BackupPaneHooks {
    void sendErrorReport() override {}
    void setComputerNameEnabled(bool) override {}
};
// Between this struct and the two before it, sendErrorReport, showEncryptionVerificationFailed and
// setComputerNameEnabled are each left out once and answered twice, so the three assertions
// together cover each of them.
struct BackupPaneWithoutComputerName : BackupPaneHooks {
    void sendErrorReport() override {}
    void showEncryptionVerificationFailed() override {}
};
struct RestoreTabWithoutKeyFailure : RestoreTabHooks {
    void logOutOnAccountCancel() override {}
};
struct RestoreTabWithoutAccountCancel : RestoreTabHooks {
    void showEncryptionVerificationFailed() override {}
};
struct TrashWithoutKeyFailure : TrashViewHooks {
    void logOutOnAccountCancel() override {}
};
struct TrashWithoutAccountCancel : TrashViewHooks {
    void showEncryptionVerificationFailed() override {}
};
struct CleanupWithoutKeyFailure : ArchiveCleanupDeletionHooks {
    void logOutOnAccountCancel(const QString &) override {}
};
// In this base logOutOnAccountCancel takes a QString, unlike its namesakes in the restore and
// trash hooks, so an override copied from those would not compile here.
struct CleanupWithoutAccountCancel : ArchiveCleanupDeletionHooks {
    void showEncryptionVerificationFailed() override {}
    void sendArchiveCleanup(const ArchiveCleanupMessage &) override {}
};
struct CleanupWithoutDaemonMessage : ArchiveCleanupDeletionHooks {
    void showEncryptionVerificationFailed() override {}
    void logOutOnAccountCancel(const QString &) override {}
};

// Leaves out loginFailed. The second test derives from this struct and adds that one override, so
// a hook newly made pure in LoginViewDelegate has to be answered here as well.
struct SignInAnswers : LoginViewDelegate {
    void loginSuccessfulWithDetails(const QVariantMap &, const QVariantMap &) override {}
    void stopOngoingOperationsforUser(const QString &) override {}
    void deleteScheduledJobsForUser(const QString &) override {}
    void setUserData(const QVariantMap &, const QVariantMap &) override {}
    void checkForDevicesAndShowAdoptWindow(bool) override {}
};
struct ValidationWithoutSetUpFailure : LoginValidatorDelegate {
    void loginValidationFailedWithError(const QString &) override {}
    void loginFoundAssociatedAccounts(const QStringList &, const QString &) override {}
    void setUserDetailsForVerificationCode(const QVariantMap &) override {}
    void loginValidationSuccessful(const QVariantMap &) override {}
    void loginPostCodeVerification() override {}
    void showTwoFactorAuthView() override {}
};

struct TreeSourceWithoutCancelState : SelectionTreeSource {
    // Null is enough, because an abstract type has no objects of its own on which this could be
    // called.
    TreeViewController *mController() override { return nullptr; }
    void fetchchildrenForItem(TreeViewNode *) override {}
};
struct TreeDelegateWithoutCancel : TreeViewControllerDelegate {
    void reloadData() override {}
};
// The progress panel's owners: none may leave a button unanswered.
struct PanelOwnerWithoutResume : ProgressViewDelegate {
    void pauseProcess() override {}
    void stopProcess() override {}
    void toggleProgressView(bool) override {}
};
struct PanelOwnerWithoutHide : ProgressViewDelegate {
    void pauseProcess() override {}
    void resumeProcess() override {}
    void stopProcess() override {}
};
// Answers the four calls that the two owners above cover between them, and setIsCustomBtnTap
// besides, so what keeps it abstract is a further hook of the backup panel's delegate.
struct BackupPanelOwnerWithoutBandwidth : BackupProgressViewDelegate {
    void pauseProcess() override {}
    void resumeProcess() override {}
    void stopProcess() override {}
    void toggleProgressView(bool) override {}
    void setIsCustomBtnTap(bool) override {}
};

} // namespace

// The static_asserts are settled while compiling: a hook that becomes optional stops the build of
// the test program instead of failing a run. Only the part with the counter executes.
TEST(AppRequiredHooks, AStopOrFailureHookCannotBeLeftOutWhereItsOwnerIsBuilt)
{
    // The window's close, the folder-size and delete routes, the device
    // search and the login view's stops: no struct without them.
    static_assert(!std::is_default_constructible_v<WindowCloseRules::Host>);
    // The trait asks whether the struct can be made from no arguments at all. A single member that
    // cannot be default-built is enough to make the answer no.
    static_assert(!std::is_default_constructible_v<FolderSizeRuns::Routes>);
    static_assert(!std::is_default_constructible_v<ServerItemDelete::Routes>);
    static_assert(!std::is_default_constructible_v<DestinationWindowModel::Hooks>);
    static_assert(!std::is_default_constructible_v<LoginViewController::StopHooks>);
    // The set's editing is built with its countdown's stop.
    static_assert(!std::is_constructible_v<BackupsetEditing, FileSystemController *, BackupsetViewController *>);
    // Needed beside the refusal above, which would also hold if the first two parameters changed
    // type. With both, the hook is shown to be what makes the difference.
    static_assert(std::is_constructible_v<BackupsetEditing, FileSystemController *, BackupsetViewController *,
                                          RequiredHook<void()>>);
    // Given, each is called as it was given.
    int stops = 0;
    // Designated initialisers must follow the order in which the members are declared, so
    // reordering them in Routes breaks this line. The lambdas hold stops by reference, which works
    // because routes lives in the same scope.
    const FolderSizeRuns::Routes routes{.logOutOnAccountCancel = [&] { ++stops; },
                                        .encryptionVerificationFailed = [&] { stops += 10; }};
    routes.logOutOnAccountCancel();
    routes.encryptionVerificationFailed();
    // The unequal steps tell the calls apart: one of each gives 1 + 10 = 11, while one hook run
    // twice and the other not at all would give 2 or 20.
    EXPECT_EQ(stops, 11);
}

TEST(AppRequiredHooks, ACallbackNobodyAnswersLeavesItsImplementorAbstract)
{
    static_assert(std::is_abstract_v<BackupPaneWithoutErrorReport>);
    static_assert(std::is_abstract_v<BackupPaneWithoutKeyFailure>);
    static_assert(std::is_abstract_v<BackupPaneWithoutComputerName>);
    static_assert(std::is_abstract_v<RestoreTabWithoutKeyFailure>);
    static_assert(std::is_abstract_v<RestoreTabWithoutAccountCancel>);
    static_assert(std::is_abstract_v<TrashWithoutKeyFailure>);
    static_assert(std::is_abstract_v<TrashWithoutAccountCancel>);
    static_assert(std::is_abstract_v<CleanupWithoutKeyFailure>);
    static_assert(std::is_abstract_v<CleanupWithoutAccountCancel>);
    static_assert(std::is_abstract_v<CleanupWithoutDaemonMessage>);
    static_assert(std::is_abstract_v<SignInAnswers>);
    static_assert(std::is_abstract_v<ValidationWithoutSetUpFailure>);
    static_assert(std::is_abstract_v<TreeSourceWithoutCancelState>);
    static_assert(std::is_abstract_v<TreeDelegateWithoutCancel>);
    // The base is checked by itself too, apart from the owners that answer part of it.
    static_assert(std::is_abstract_v<ProgressViewDelegate>);
    static_assert(std::is_abstract_v<PanelOwnerWithoutResume>);
    static_assert(std::is_abstract_v<PanelOwnerWithoutHide>);
    static_assert(std::is_abstract_v<BackupPanelOwnerWithoutBandwidth>);
    // Answering the one left out makes an object of it.
    struct FullSignIn : SignInAnswers {
        // The counterpart of the SignInAnswers assertion: since this single override completes the
        // type, loginFailed was the only pure hook still open there.
        void loginFailed() override {}
    };
    // An ordinary expectation, so a mismatch shows as a failed test and the build still succeeds.
    EXPECT_FALSE(std::is_abstract_v<FullSignIn>);
}

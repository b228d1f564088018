/*
 * Walks a composed application and records, for each tie it knows, a name, the place that should
 * install it and whether it is there. Six survey functions append rows to one Survey, in a fixed
 * order. Some answers are settled by the compiler from the types, others are read from the live
 * objects at the moment of the call. survey() returns the rows, missing() keeps the names of the
 * failed ones and trace() logs those with totals. The result describes a working application
 * between the end of compose() and the start of tearDown(), which clears some of these ties.
 */
#include "wiring/AppHookCensus.h"

#include "wiring/AppComposition.h"

#include "login/LoginView.h"
#include "SignInPage.h"
#include "AccountMenu.h"
#include "login/LoginHandOver.h"
#include "WindowCloseRules.h"
#include "localbackup/DestinationWindow.h"
#include "restore/FolderSizeRuns.h"
#include "restoretree/ServerItemDelete.h"
#include "utility/HookRequired.h"
#include "logging/HVBackupProgressLogger.h"

#include <type_traits>

namespace {

// True when Class declares its own member: the name then belongs to Class,
// not to the interface that holds the do-nothing default.
#define SOLVANE_CLASS_OVERRIDES(Class, Interface, member) \
    (!std::is_same_v<decltype(&Class::member), decltype(&Interface::member)>)

// Keeps the rows in the order they are added and does not look for duplicates. Two checks on the
// same member of different objects therefore need different names, as the trash and search rows
// have.
class Survey {
public:
    // The installer is text for the trace and is not compared with the code, so it has to be
    // changed by hand when a hook moves to another function.
    void add(const QString &name, const char *installer, bool installed)
    {
        mHooks << AppHookCensus::Hook{name, QString::fromLatin1(installer), installed};
    }
    // Accepts whatever can be tested as a bool, such as a std::function or a plain function
    // pointer. An empty one gives a row marked not installed. The function is tested and not
    // called, so the survey does not set off the action behind it.
    template <class Function>
    void set(const QString &name, const char *installer, const Function &function)
    {
        // The conversion is written out because std::function converts to bool explicitly and
        // would not pass as a plain bool argument.
        add(name, installer, bool(function));
    }
    // Returns the list by value. QList shares its data until one side changes it, so the copy
    // costs little.
    QList<AppHookCensus::Hook> hooks() const { return mHooks; }

private:
    QList<AppHookCensus::Hook> mHooks;
};

} // namespace

// The expansion calls s.add(), so a Survey named s must be in scope where it is used. The row
// carries the interface's name: BackupPaneHooks and upgrade give "BackupPaneHooks::upgrade". A
// member merely inherited has the interface in its pointer type, one declared by the class has the
// class, and that difference is the answer. An overloaded member would be ambiguous here and would
// not compile.
#define SOLVANE_OVERRIDE(Class, Interface, member, installer) \
    s.add(QStringLiteral(#Interface "::" #member), installer, SOLVANE_CLASS_OVERRIDES(Class, Interface, member))
// The owner has to be a string literal, because it is joined to "::" and the member's name at
// compile time. The parentheses around object matter: *c.backupHooks must be dereferenced before
// its member is taken, while without them the dot would bind first.
#define SOLVANE_FUNCTION(object, owner, member, installer) \
    s.set(QStringLiteral(owner "::" #member), installer, (object).member)

namespace {

// The tab each hook is installed by.
constexpr const char *backupWiring = "wireBackup";
// These labels repeat the names of the steps in compose(), so a row reported as missing leads to
// the function to read. wireShell() and openWindow() have no label, as no row names them.
constexpr const char *localWiring = "wireLocalBackup";
constexpr const char *restoreWiring = "wireRestore";
constexpr const char *schedulerWiring = "wireScheduler";
constexpr const char *settingsWiring = "wireSettings";
constexpr const char *shellHooksWiring = "wireShellHooks";
constexpr const char *loginWiring = "wireLogin";
constexpr const char *windowWiring = "wireWindow";
constexpr const char *trashWiring = "wireTrash";
constexpr const char *accountMenuWiring = "wireAccountMenu";
constexpr const char *syncWiring = "wireSync";

// Joins two answers: whether the type makes the hook required, known when compiling, and whether
// the built object has it set, known at run time. A caller that cannot reach the object passes
// true, and the row then rests on the type alone. The parentheses keep a condition with && in one
// piece.
#define SOLVANE_REQUIRED(Owner, member, installer, built) \
    s.add(QStringLiteral(#Owner "::" #member), installer, SOLVANE_REQUIRED_HOOK(Owner, member) && (built))

// Checks ties made by handing over a pointer. Each row compares the pointer the receiver holds
// with the address of the object in the composition, so a hook object of the right type but from
// elsewhere counts as not installed.
void surveyObjects(Survey &s, AppComposition &c)
{
    // A null pointer stands for a controller not yet made. The rows below are still added in that
    // case, against a default ShellViews.
    SVMainController *controller = c.controller ? &*c.controller : nullptr;

    // ---- The views the shell's controller reaches --------------------------
    const ShellViews views = controller ? controller->views() : ShellViews();
    // The test of c.backup comes first because an empty std::optional must not be dereferenced. A
    // tab that was not made thus gives a row marked not installed instead of dropping the row.
    s.add(QStringLiteral("ShellViews::backup"), backupWiring, c.backup && views.backup == c.backup->pane());
    // The label is wireBackup although the view belongs to the local tab: compose() runs
    // wireLocalBackup first, and this tie is credited to the step after it.
    s.add(QStringLiteral("ShellViews::localBackup"), backupWiring, c.local && views.localBackup == c.local->pane());
    s.add(QStringLiteral("ShellViews::restore"), restoreWiring, c.restore && views.restore == c.restore->controller());
    // The scheduler is held by a unique_ptr, not an optional, which lets tearDown() reset it
    // early. A survey made after that reports this row as missing.
    s.add(QStringLiteral("ShellViews::scheduler"), schedulerWiring, c.scheduler && views.scheduler == c.scheduler.get());
    s.add(QStringLiteral("ShellViews::settings"), settingsWiring,
          c.settingsTab && views.settings == c.settingsTab->controller());
    // &* turns the optional into the address of the object inside it. That address stays the same
    // while the object lives, so it can be compared with the stored pointer.
    s.add(QStringLiteral("ShellViews::hooks"), shellHooksWiring, c.shellHooks && views.hooks == &*c.shellHooks);
    LoginPage *loginPage = controller ? controller->loginPage() : nullptr;
    // flowView() is tested for null before the comparison. Without that test, a page with no flow
    // view and an unset views.login would compare equal, null with null, and pass as installed.
    s.add(QStringLiteral("ShellViews::login"), "SVMainController::awakeFromNib",
          loginPage && loginPage->flowView() && views.login == loginPage->flowView());

    // ---- Interface objects ---------------------------------------------------
    s.add(QStringLiteral("BackupViewController::setHooks"), backupWiring,
          c.backup && c.backupHooks && c.backup->pane()->hooks() == &*c.backupHooks);
    // The cleanup flow is reached through the backup tab but has a hook object of its own, so it
    // can fail while the row for the pane passes.
    s.add(QStringLiteral("ArchiveCleanupFlow::setHooks"), backupWiring,
          c.backup && c.cleanupHooks && c.backup->cleanup()->hooks() == &*c.cleanupHooks);
    s.add(QStringLiteral("RemoteViewController::setHooks"), restoreWiring,
          c.restore && c.restoreHooks && c.restore->controller()->hooks() == &*c.restoreHooks);
    // This tie is apart from setHooks on the same controller and credited to a later step,
    // wireScheduler. tearDown() clears it before it resets the scheduler.
    s.add(QStringLiteral("RemoteViewController::setRestoreScheduler"), schedulerWiring,
          c.restore && c.restoreScheduler && c.restore->controller()->restoreScheduler() == &*c.restoreScheduler);
    s.add(QStringLiteral("TrashViewController::setHooks (trash)"), trashWiring,
          c.trash && c.trashHooks && c.trash->controller()->hooks() == &*c.trashHooks);
    // Search and trash are two TrashTab objects that share one trashHooks. Each controller must be
    // given the pointer separately, hence a row for each, told apart by the suffix in the name.
    s.add(QStringLiteral("TrashViewController::setHooks (search)"), trashWiring,
          c.search && c.trashHooks && c.search->controller()->hooks() == &*c.trashHooks);
    s.add(QStringLiteral("TrashDeduplicationViewController::setHooks"), trashWiring,
          c.dedupTrash && c.dedupTrashHooks && c.dedupTrash->controller()->hooks() == &*c.dedupTrashHooks);

    // ---- The request senders (the shell's router) ---------------------------
    s.add(QStringLiteral("BackupViewController::setSender"), backupWiring, c.backup && c.backup->pane()->hasSender());
    // For senders only their presence is asked, through hasSender(). A pass here does not tell
    // which sender was installed, unlike the pointer comparisons above.
    s.add(QStringLiteral("LocalBackupViewController::setSender"), localWiring, c.local && c.local->pane()->hasSender());
    s.add(QStringLiteral("RemoteViewController::setSender"), restoreWiring,
          c.restore && c.restore->controller()->hasSender());
}

// Needs no composition: the rows depend on the types alone and are the same at each run, even when
// no tab has been made. The list is kept by hand, so a new default in one of the interfaces is
// noticed only once a line for it is added here. The six groups give 21, 16, 13, 13, 9 and 9 rows,
// 81 in all.
void surveyDefaults(Survey &s)
{
    // ---- Do-nothing defaults the shell's hook classes must answer ------------
    // (checked when this file is compiled: the class declares its own).
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, isLocalBackupRunning, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, upgrade, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, displaySchedulerView, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, displayNetworkDriveSchedule, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, displayOnlineSchedule, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, displaySchedulerViewWithBackButton, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, displaySettingView, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, viewLogs, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, openExcludeSettings, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, openBandwidthSettings, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, sendErrorReport, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, addDefaultBackupset, backupWiring);
    // ArchiveCleanupFlowHooks has a member of this name too. The interface's name in the row keeps
    // the two apart, since each class has to answer its own.
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, setBackupOrDeleteInProgress, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, setBackupOrRestoreOperationIsActive, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, setDisplayRefreshGuide, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, updateUserInfoWithAccountStatus, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, showEncryptionVerificationFailed, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, checkForDevicesAndShowAdoptWindow, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, refreshRestoreOnlineView, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, removeJob, backupWiring);
    SOLVANE_OVERRIDE(ShellBackupPaneHooks, BackupPaneHooks, selectedSidebarRow, backupWiring);
    // (BackupPaneHooks::updateDetailsServer is not needed: the pane never
    // calls it; its editing goes through the local pane's hooks.)

    SOLVANE_OVERRIDE(ShellLocalPaneHooks, LocalPaneHooks, isOnlineBackupRunning, localWiring);
    // A pass means that the class declares the member, not that its body reaches a target. The
    // function members that the same class holds are checked separately in surveyForwarding().
    SOLVANE_OVERRIDE(ShellLocalPaneHooks, LocalPaneHooks, isReIndexing, localWiring);
    SOLVANE_OVERRIDE(ShellLocalPaneHooks, LocalPaneHooks, scheduleLocalBackup, localWiring);
    SOLVANE_OVERRIDE(ShellLocalPaneHooks, LocalPaneHooks, removeJob, localWiring);
    SOLVANE_OVERRIDE(ShellLocalPaneHooks, LocalPaneHooks, viewLogs, localWiring);
    SOLVANE_OVERRIDE(ShellLocalPaneHooks, LocalPaneHooks, showEncryptionVerificationFailed, localWiring);
    SOLVANE_OVERRIDE(ShellLocalPaneHooks, LocalPaneHooks, showRestoreRefreshGuide, localWiring);
    SOLVANE_OVERRIDE(ShellLocalPaneHooks, LocalPaneHooks, refreshRestoreList, localWiring);
    SOLVANE_OVERRIDE(ShellLocalPaneHooks, LocalPaneHooks, isDisconnected, localWiring);
    SOLVANE_OVERRIDE(ShellLocalPaneHooks, LocalPaneHooks, reloadExcludeLists, localWiring);
    SOLVANE_OVERRIDE(ShellLocalPaneHooks, LocalPaneHooks, showScheduler, localWiring);
    SOLVANE_OVERRIDE(ShellLocalPaneHooks, LocalPaneHooks, showRestore, localWiring);
    SOLVANE_OVERRIDE(ShellLocalPaneHooks, LocalPaneHooks, showSettings, localWiring);
    SOLVANE_OVERRIDE(ShellLocalPaneHooks, LocalPaneHooks, sendErrorReport, localWiring);
    SOLVANE_OVERRIDE(ShellLocalPaneHooks, LocalPaneHooks, openUrl, localWiring);
    SOLVANE_OVERRIDE(ShellLocalPaneHooks, LocalPaneHooks, showExclusions, localWiring);

    // These rows are credited to wireBackup, like those of the pane, because the cleanup flow
    // belongs to the backup tab and receives its hooks in the same step.
    SOLVANE_OVERRIDE(ShellArchiveCleanupHooks, ArchiveCleanupFlowHooks, sendArchiveCleanup, backupWiring);
    SOLVANE_OVERRIDE(ShellArchiveCleanupHooks, ArchiveCleanupFlowHooks, notifyDaemonBackup, backupWiring);
    SOLVANE_OVERRIDE(ShellArchiveCleanupHooks, ArchiveCleanupFlowHooks, sendDeleteFilesFromDB, backupWiring);
    SOLVANE_OVERRIDE(ShellArchiveCleanupHooks, ArchiveCleanupFlowHooks, setBackupOrDeleteInProgress, backupWiring);
    SOLVANE_OVERRIDE(ShellArchiveCleanupHooks, ArchiveCleanupFlowHooks, logOutOnAccountCancel, backupWiring);
    SOLVANE_OVERRIDE(ShellArchiveCleanupHooks, ArchiveCleanupFlowHooks, logoutOnMachineAdopt, backupWiring);
    SOLVANE_OVERRIDE(ShellArchiveCleanupHooks, ArchiveCleanupFlowHooks, logoutOnComputerDelete, backupWiring);
    SOLVANE_OVERRIDE(ShellArchiveCleanupHooks, ArchiveCleanupFlowHooks, showEncryptionVerificationFailed, backupWiring);
    SOLVANE_OVERRIDE(ShellArchiveCleanupHooks, ArchiveCleanupFlowHooks, sessionLogsUpload, backupWiring);
    SOLVANE_OVERRIDE(ShellArchiveCleanupHooks, ArchiveCleanupFlowHooks, isBackupUnderway, backupWiring);
    SOLVANE_OVERRIDE(ShellArchiveCleanupHooks, ArchiveCleanupFlowHooks, isMappedDriveBackupRunning, backupWiring);
    SOLVANE_OVERRIDE(ShellArchiveCleanupHooks, ArchiveCleanupFlowHooks, settingsChanged, backupWiring);
    SOLVANE_OVERRIDE(ShellArchiveCleanupHooks, ArchiveCleanupFlowHooks, applyBackupSetLocks, backupWiring);

    // Several of these members also appear in other groups, such as notifyDaemonBackup for cleanup
    // and trash. Answering one interface does nothing for the others, so each is listed under its
    // own.
    SOLVANE_OVERRIDE(ShellRestoreTabHooks, RestoreTabHooks, sendMessage, restoreWiring);
    SOLVANE_OVERRIDE(ShellRestoreTabHooks, RestoreTabHooks, sendLogReport, restoreWiring);
    SOLVANE_OVERRIDE(ShellRestoreTabHooks, RestoreTabHooks, removeJob, restoreWiring);
    SOLVANE_OVERRIDE(ShellRestoreTabHooks, RestoreTabHooks, showEncryptionVerificationFailed, restoreWiring);
    SOLVANE_OVERRIDE(ShellRestoreTabHooks, RestoreTabHooks, showEncryptionKeyView, restoreWiring);
    SOLVANE_OVERRIDE(ShellRestoreTabHooks, RestoreTabHooks, onSuccessfulLogin, restoreWiring);
    SOLVANE_OVERRIDE(ShellRestoreTabHooks, RestoreTabHooks, setDisplayGuide, restoreWiring);
    SOLVANE_OVERRIDE(ShellRestoreTabHooks, RestoreTabHooks, logOutOnAccountCancel, restoreWiring);
    SOLVANE_OVERRIDE(ShellRestoreTabHooks, RestoreTabHooks, logoutOnComputerDelete, restoreWiring);
    SOLVANE_OVERRIDE(ShellRestoreTabHooks, RestoreTabHooks, notifyDaemonBackup, restoreWiring);
    SOLVANE_OVERRIDE(ShellRestoreTabHooks, RestoreTabHooks, updateLocalBackupUsedSpace, restoreWiring);
    SOLVANE_OVERRIDE(ShellRestoreTabHooks, RestoreTabHooks, setBackupOrRestoreOperationIsActive, restoreWiring);
    SOLVANE_OVERRIDE(ShellRestoreTabHooks, RestoreTabHooks, backupOrRestoreOperationIsActive, restoreWiring);
    // (RestoreTabHooks::checkForDevicesAndShowAdoptWindow is not needed:
    // the tab's controller runs its own device check, installed by
    // wireLogin below.)

    SOLVANE_OVERRIDE(ShellTrashViewHooks, TrashViewHooks, logOutOnAccountCancel, trashWiring);
    SOLVANE_OVERRIDE(ShellTrashViewHooks, TrashViewHooks, checkForDevicesAndShowAdoptWindow, trashWiring);
    SOLVANE_OVERRIDE(ShellTrashViewHooks, TrashViewHooks, showEncryptionVerificationFailed, trashWiring);
    SOLVANE_OVERRIDE(ShellTrashViewHooks, TrashViewHooks, displayRemoteView, trashWiring);
    SOLVANE_OVERRIDE(ShellTrashViewHooks, TrashViewHooks, setTrashSearchInProgress, trashWiring);
    SOLVANE_OVERRIDE(ShellTrashViewHooks, TrashViewHooks, sendLogReport, trashWiring);
    SOLVANE_OVERRIDE(ShellTrashViewHooks, TrashViewHooks, performLogoutOnComputerDelete, trashWiring);
    SOLVANE_OVERRIDE(ShellTrashViewHooks, TrashViewHooks, notifyDaemonBackup, trashWiring);
    SOLVANE_OVERRIDE(ShellTrashViewHooks, TrashViewHooks, sendToDaemon, trashWiring);

    // The deduplicated trash has an interface and a hook class of its own, but shares the
    // wireTrash label with the ordinary trash, so both lead to the same step.
    SOLVANE_OVERRIDE(ShellDedupTrashHooks, DedupTrashHooks, setRestoreMenusEnabled, trashWiring);
    SOLVANE_OVERRIDE(ShellDedupTrashHooks, DedupTrashHooks, setDisplayGuide, trashWiring);
    SOLVANE_OVERRIDE(ShellDedupTrashHooks, DedupTrashHooks, showEncryptionVerificationAlert, trashWiring);
    SOLVANE_OVERRIDE(ShellDedupTrashHooks, DedupTrashHooks, displayRemoteView, trashWiring);
    SOLVANE_OVERRIDE(ShellDedupTrashHooks, DedupTrashHooks, sendLogReport, trashWiring);
    SOLVANE_OVERRIDE(ShellDedupTrashHooks, DedupTrashHooks, performLogoutOnComputerDelete, trashWiring);
    SOLVANE_OVERRIDE(ShellDedupTrashHooks, DedupTrashHooks, logoutOnMachineAdopt, trashWiring);
    SOLVANE_OVERRIDE(ShellDedupTrashHooks, DedupTrashHooks, reIndexInProgress, trashWiring);
    SOLVANE_OVERRIDE(ShellDedupTrashHooks, DedupTrashHooks, setTrashTreeRestoreProgress, trashWiring);
}

// Looks at functions stored in the shell's hook objects, which can stay empty until the tab they
// lead to exists. A holder that was not made adds no rows at all, so the total in the trace can
// differ between a complete and a partial composition.
void surveyForwarding(Survey &s, AppComposition &c)
{
    // ---- The shell's forwarding functions, set once their target exists ------
    if (c.backupHooks) {
        // The labels name steps that compose() runs after wireBackup, so these members are filled
        // in stages. If backupHooks itself is absent, its 7 rows drop out of the total and the
        // failure shows in the BackupViewController::setHooks row instead.
        SOLVANE_FUNCTION(*c.backupHooks, "ShellBackupPaneHooks", restoreRefreshGuide, restoreWiring);
        SOLVANE_FUNCTION(*c.backupHooks, "ShellBackupPaneHooks", deviceCheck, restoreWiring);
        SOLVANE_FUNCTION(*c.backupHooks, "ShellBackupPaneHooks", selectNetworkDriveSchedule, schedulerWiring);
        SOLVANE_FUNCTION(*c.backupHooks, "ShellBackupPaneHooks", selectOnlineSchedule, schedulerWiring);
        SOLVANE_FUNCTION(*c.backupHooks, "ShellBackupPaneHooks", showSchedulerBackButton, schedulerWiring);
        SOLVANE_FUNCTION(*c.backupHooks, "ShellBackupPaneHooks", showSettingsSection, accountMenuWiring);
        SOLVANE_FUNCTION(*c.backupHooks, "ShellBackupPaneHooks", errorReport, accountMenuWiring);
    }
    if (c.restoreHooks) {
        SOLVANE_FUNCTION(*c.restoreHooks, "ShellRestoreTabHooks", backupRequest, restoreWiring);
        SOLVANE_FUNCTION(*c.restoreHooks, "ShellRestoreTabHooks", usedSpace, restoreWiring);
        // Credited to wireLogin, which compose() runs after openWindow(). Until then the object
        // may exist with this function still empty, so surveying earlier would report it.
        SOLVANE_FUNCTION(*c.restoreHooks, "ShellRestoreTabHooks", logOut, loginWiring);
        SOLVANE_FUNCTION(*c.restoreHooks, "ShellRestoreTabHooks", keyError, loginWiring);
    }
    if (c.cleanupHooks) {
        SOLVANE_FUNCTION(*c.cleanupHooks, "ShellArchiveCleanupHooks", logOut, loginWiring);
        // This one holder depends on three steps: wireLogin for the sign-out, wireScheduler for
        // the scheduled backup and wireShellHooks for the locks. Moving one of them in compose()
        // affects this object as well.
        SOLVANE_FUNCTION(*c.cleanupHooks, "ShellArchiveCleanupHooks", scheduledOnlineBackupUnderway, schedulerWiring);
        SOLVANE_FUNCTION(*c.cleanupHooks, "ShellArchiveCleanupHooks", applyLocks, shellHooksWiring);
    }
    if (c.trashHooks) {
        // wireTrash runs after wireLogin and wireRestore, so these three functions are credited to
        // the step of the trash itself and not to a later one.
        SOLVANE_FUNCTION(*c.trashHooks, "ShellTrashViewHooks", logOut, trashWiring);
        SOLVANE_FUNCTION(*c.trashHooks, "ShellTrashViewHooks", deviceCheck, trashWiring);
        SOLVANE_FUNCTION(*c.trashHooks, "ShellTrashViewHooks", backupRequest, trashWiring);
    }
    if (c.localHooks) {
        // The label is wireWindow although wireScheduler runs earlier, so the function is not
        // expected to be there as soon as the scheduler tab is.
        SOLVANE_FUNCTION(*c.localHooks, "ShellLocalPaneHooks", scheduleLocal, windowWiring);
        SOLVANE_FUNCTION(*c.localHooks, "ShellLocalPaneHooks", restoreRefreshGuide, restoreWiring);
        SOLVANE_FUNCTION(*c.localHooks, "ShellLocalPaneHooks", restoreListRefresh, restoreWiring);
        SOLVANE_FUNCTION(*c.localHooks, "ShellLocalPaneHooks", schedulerBackButton, windowWiring);
        SOLVANE_FUNCTION(*c.localHooks, "ShellLocalPaneHooks", restoreFromDrive, restoreWiring);
        SOLVANE_FUNCTION(*c.localHooks, "ShellLocalPaneHooks", excludeReload, settingsWiring);
        SOLVANE_FUNCTION(*c.localHooks, "ShellLocalPaneHooks", errorReport, localWiring);
        SOLVANE_FUNCTION(*c.localHooks, "ShellLocalPaneHooks", exclusions, localWiring);
    }
}

// Covers functions kept in the tabs themselves or in the objects they own. As with the forwarding
// functions, a tab that was not made contributes no rows here.
void surveyTabFunctions(Survey &s, AppComposition &c)
{
    SVMainController *controller = c.controller ? &*c.controller : nullptr;
    // ---- Function members of the tabs ----------------------------------------
    if (c.backup) {
        SOLVANE_FUNCTION(*c.backup, "BackupTab", networkDriveSetSeparated, schedulerWiring);
        // tree(), editing(), pane() and enumeration() are dereferenced without a test, so a built
        // BackupTab must be able to return all four. The arrows bind before the star, which is why
        // *c.backup->tree() gives the tree and not the tab.
        SOLVANE_FUNCTION(*c.backup->tree(), "FileSystemController", profileName, backupWiring);
        SOLVANE_FUNCTION(*c.backup->tree(), "FileSystemController", sendExcludeChanged, settingsWiring);
        SOLVANE_FUNCTION(*c.backup->editing(), "BackupsetEditing", sendMessage, backupWiring);
        SOLVANE_FUNCTION(*c.backup->editing(), "BackupsetEditing", updateDetailsServer, backupWiring);
        SOLVANE_FUNCTION(*c.backup->pane()->enumeration(), "BackupEnumeration", localBackupRunning, backupWiring);
        SOLVANE_FUNCTION(*c.backup->pane()->enumeration(), "BackupEnumeration", shouldShowScanningUI, backupWiring);
    }
    if (c.defaultSet) {
        SOLVANE_FUNCTION(*c.defaultSet, "DefaultSetStarter", currentUser, backupWiring);
        SOLVANE_FUNCTION(*c.defaultSet, "DefaultSetStarter", homeFolder, backupWiring);
        SOLVANE_FUNCTION(*c.defaultSet, "DefaultSetStarter", tickOnline, backupWiring);
    }
    if (c.driveChange) {
        // The reference is held once for the five rows, so they all read the same Hooks object,
        // the one the drive change holds through its own accessor.
        const DestinationDriveChange::Hooks &drive = c.driveChange->hooks();
        SOLVANE_FUNCTION(drive, "DestinationDriveChange::Hooks", chosenMountPoint, backupWiring);
        SOLVANE_FUNCTION(drive, "DestinationDriveChange::Hooks", localBackupRunning, backupWiring);
        SOLVANE_FUNCTION(drive, "DestinationDriveChange::Hooks", stopLocalBackup, backupWiring);
        SOLVANE_FUNCTION(drive, "DestinationDriveChange::Hooks", removeLastSelectedFromMenu, backupWiring);
        SOLVANE_FUNCTION(drive, "DestinationDriveChange::Hooks", setPathLabel, backupWiring);
    }
    if (c.scheduler) {
        SOLVANE_FUNCTION(*c.scheduler, "SchedulerTab", sender, schedulerWiring);
        SOLVANE_FUNCTION(*c.scheduler, "SchedulerTab", monitorLauncher, schedulerWiring);
        SOLVANE_FUNCTION(*c.scheduler, "SchedulerTab", backupViewOpener, schedulerWiring);
        SOLVANE_FUNCTION(*c.scheduler, "SchedulerTab", lineClicked, schedulerWiring);
        SOLVANE_FUNCTION(*c.scheduler, "SchedulerTab", lineTooltip, schedulerWiring);
        // The last three functions are credited to wireWindow, the five before them to
        // wireScheduler. A scheduler tab is therefore complete only after both steps, with
        // openWindow() and wireLogin() in between.
        SOLVANE_FUNCTION(*c.scheduler, "SchedulerTab", nonInteractiveBackupRunning, windowWiring);
        SOLVANE_FUNCTION(*c.scheduler, "SchedulerTab", nonInteractiveRestoreRunning, windowWiring);
        SOLVANE_FUNCTION(*c.scheduler, "SchedulerTab", superAccount, windowWiring);
    }
    if (c.settingsTab) {
        // The hooks belong to the controller inside the tab, not to the tab. A built SettingsTab
        // must have its controller, as the pointer is not tested here.
        const SettingsViewController::Hooks &settings = c.settingsTab->controller()->hooks();
        SOLVANE_FUNCTION(settings, "SettingsViewController::Hooks", send, settingsWiring);
        SOLVANE_FUNCTION(settings, "SettingsViewController::Hooks", anyBackupRunning, settingsWiring);
        SOLVANE_FUNCTION(settings, "SettingsViewController::Hooks", isCDPOfDedup, settingsWiring);
        SOLVANE_FUNCTION(settings, "SettingsViewController::Hooks", isCDPOfNonDedup, settingsWiring);
        SOLVANE_FUNCTION(settings, "SettingsViewController::Hooks", post, settingsWiring);
        SOLVANE_FUNCTION(settings, "SettingsViewController::Hooks", runNickUpdate, settingsWiring);
        SOLVANE_FUNCTION(settings, "SettingsViewController::Hooks", cleanupCalled, settingsWiring);
    }
    if (c.languageSwitch) {
        // post and profileName also occur under other owners, so the owner's text in the row is
        // what tells a reader of the trace which one is empty.
        const LanguageSwitch::Hooks &language = c.languageSwitch->hooks();
        SOLVANE_FUNCTION(language, "LanguageSwitch::Hooks", userName, settingsWiring);
        SOLVANE_FUNCTION(language, "LanguageSwitch::Hooks", profileName, settingsWiring);
        SOLVANE_FUNCTION(language, "LanguageSwitch::Hooks", post, settingsWiring);
        SOLVANE_FUNCTION(language, "LanguageSwitch::Hooks", relaunch, settingsWiring);
    }
    if (c.shellHooks) {
        // The receivers are the functions held by shellHooks, whose own tie to the controller is
        // the ShellViews::hooks row. That row can pass while functions here are still empty, so
        // both checks are needed.
        const ShellAppHooks::Receivers &r = c.shellHooks->receivers();
        SOLVANE_FUNCTION(r, "ShellAppHooks::Receivers", startMonitor, shellHooksWiring);
        SOLVANE_FUNCTION(r, "ShellAppHooks::Receivers", ownUser, shellHooksWiring);
        SOLVANE_FUNCTION(r, "ShellAppHooks::Receivers", applyLocks, shellHooksWiring);
        SOLVANE_FUNCTION(r, "ShellAppHooks::Receivers", send, shellHooksWiring);
        SOLVANE_FUNCTION(r, "ShellAppHooks::Receivers", greeting, shellHooksWiring);
        SOLVANE_FUNCTION(r, "ShellAppHooks::Receivers", powerOff, shellHooksWiring);
        SOLVANE_FUNCTION(r, "ShellAppHooks::Receivers", encryptionAlert, shellHooksWiring);
        SOLVANE_FUNCTION(r, "ShellAppHooks::Receivers", reloadSettings, shellHooksWiring);
        SOLVANE_FUNCTION(r, "ShellAppHooks::Receivers", reloadScheduler, shellHooksWiring);
        SOLVANE_FUNCTION(r, "ShellAppHooks::Receivers", reloadLocalDestination, shellHooksWiring);
        SOLVANE_FUNCTION(r, "ShellAppHooks::Receivers", reloadRestoreDestination, shellHooksWiring);
        SOLVANE_FUNCTION(r, "ShellAppHooks::Receivers", refreshRestoreTree, shellHooksWiring);
        SOLVANE_FUNCTION(r, "ShellAppHooks::Receivers", trashTreeRestoreProgress, shellHooksWiring);
        SOLVANE_FUNCTION(r, "ShellAppHooks::Receivers", hideBackupMini, shellHooksWiring);
        // Credited to wireSync, the last step before the census. tearDown() clears this member
        // first, so a survey made after it would list the hook as missing.
        SOLVANE_FUNCTION(r, "ShellAppHooks::Receivers", syncOff, syncWiring);
    }
    // The macro expands to a single call, so it can follow an if without braces. tearDown() also
    // resets viewHelp, which makes this row fail from then on.
    if (controller)
        SOLVANE_FUNCTION(*controller, "SVMainController", viewHelp, syncWiring);
}

// Differs from the other groups in that a type can settle the matter: the row fails if the member
// is no longer of the required kind, even when a function is set.
void surveyRequired(Survey &s, AppComposition &c)
{
    // ---- Stops and failures whose builder must answer them -------------------
    // (a required hook: its owner cannot be built without it, checked when
    // this file is compiled; where the census reaches the built owner, it
    // is also set).
    SOLVANE_REQUIRED(WindowCloseRules::Host, stopJobs, "SVMainController::windowShouldClose", true);
    // Passes true because the composition offers no way to the Routes object here. The installer
    // text names the place that builds it, where a maintainer can look.
    SOLVANE_REQUIRED(FolderSizeRuns::Routes, logOutOnAccountCancel, "RestorePage::folderSizes", true);
    SOLVANE_REQUIRED(FolderSizeRuns::Routes, encryptionVerificationFailed, "RestorePage::folderSizes", true);
    // One row stands for two builders, both named in the label. It speaks of the type they share,
    // not of either object.
    SOLVANE_REQUIRED(ServerItemDelete::Routes, logOutOnAccountCancel, "RestorePage::serverDelete, TrashViewOperations",
                     true);
    SOLVANE_REQUIRED(ServerItemDelete::Routes, encryptionVerificationFailed,
                     "RestorePage::serverDelete, TrashViewOperations", true);
    // When the backup tab is absent the condition is false, so the row stays in the list and is
    // reported, where a function row under if (c.backup) would be left out.
    SOLVANE_REQUIRED(BackupsetEditing, stopCountdown, "BackupTab", c.backup && bool(c.backup->editing()->stopCountdown));
    {
        // The window, its hooks and the function are tested in that order, since each is reached
        // through the one before. If the local tab, its window or the hooks are absent, the row is
        // marked not installed and nothing is dereferenced.
        const DestinationWindowModel *window = c.local ? c.local->destinationWindow() : nullptr;
        SOLVANE_REQUIRED(DestinationWindowModel::Hooks, stopDeviceSearch, "WifiDestinations",
                         window && window->hooks() && bool(window->hooks()->stopDeviceSearch));
    }
}

// Follows the chain from the controller to its login page, then to the hand-over, the login
// controller and the account menu. Each link may be absent, so each is tested before the next is
// used.
void surveySignIn(Survey &s, AppComposition &c)
{
    SVMainController *controller = c.controller ? &*c.controller : nullptr;
    LoginPage *loginPage = controller ? controller->loginPage() : nullptr;

    // ---- The sign-in page's ties to the tabs ---------------------------------
    if (c.restore) {
        // The device check belongs to the restore tab's controller, but its functions are credited
        // to wireLogin, since signing in and out needs the login page. wireRestore alone leaves
        // this group incomplete.
        const DeviceCheckHooks &devices = c.restore->controller()->devices()->hooks();
        SOLVANE_FUNCTION(devices, "DeviceCheckHooks", send, loginWiring);
        SOLVANE_FUNCTION(devices, "DeviceCheckHooks", isAutoLogin, loginWiring);
        SOLVANE_FUNCTION(devices, "DeviceCheckHooks", finishSignIn, loginWiring);
        SOLVANE_FUNCTION(devices, "DeviceCheckHooks", signOut, loginWiring);
        SOLVANE_FUNCTION(devices, "DeviceCheckHooks", loginFailed, loginWiring);
        SOLVANE_FUNCTION(devices, "DeviceCheckHooks", connectFailed, loginWiring);
        SOLVANE_FUNCTION(devices, "DeviceCheckHooks", askForKey, loginWiring);
        SOLVANE_FUNCTION(devices, "DeviceCheckHooks", resetLoginFields, loginWiring);
    }
    // dynamic_cast gives null both for a null page and for a page that is not a SignInPage, so one
    // test of signIn covers the two cases.
    auto *signIn = dynamic_cast<SignInPage *>(loginPage);
    // This row records that the page is there with its view and hand-over. It is needed because
    // the hand-over rows below are skipped when either the page or the hand-over is absent, and
    // the gap would otherwise not show.
    s.add(QStringLiteral("SignInPage"), "SVMainController::awakeFromNib", signIn && signIn->view() && signIn->handOver());
    if (signIn && signIn->handOver()) {
        const LoginHandOver &handOver = *signIn->handOver();
        SOLVANE_FUNCTION(handOver, "LoginHandOver", guide, loginWiring);
        SOLVANE_FUNCTION(handOver, "LoginHandOver", firstSignIn, loginWiring);
        SOLVANE_FUNCTION(handOver, "LoginHandOver", deviceCheck, loginWiring);
        // From here the installers are constructors, not wiring steps. An empty function in this
        // part points to the making of the page, while the three above point to wireLogin.
        SOLVANE_FUNCTION(handOver, "LoginHandOver", signInFailed, "SignInPage::SignInPage");
        SOLVANE_FUNCTION(handOver, "LoginHandOver", stopOperations, "SignInPage::SignInPage");
        SOLVANE_FUNCTION(handOver, "LoginHandOver", deleteScheduledJobs, "SignInPage::SignInPage");
        SOLVANE_FUNCTION(handOver, "LoginHandOver", monitorLauncher, "LoginHandOver::LoginHandOver");
    }
    const LoginViewController *login = signIn && signIn->view() ? signIn->view()->controller() : nullptr;
    // The second arm is a temporary, so the whole expression yields a temporary optional, not a
    // reference into the controller. Binding it to a const reference keeps it alive to the end of
    // the function, where the two rows below read it.
    const auto &stops = login ? login->stopHooks() : std::optional<LoginViewController::StopHooks>();
    SOLVANE_REQUIRED(LoginViewController::StopHooks, stopInteractiveJobs, "SignInPage::SignInPage",
                     stops && bool(stops->stopInteractiveJobs));
    SOLVANE_REQUIRED(LoginViewController::StopHooks, stopSyncOnMachineAdopt, "SignInPage::SignInPage",
                     stops && bool(stops->stopSyncOnMachineAdopt));
    // Stands for the menu itself. If it is absent, its own functions and the ten DisconnectViews
    // rows are not added, and this is the row that reports it.
    s.add(QStringLiteral("AccountMenu"), "SignInPage::SignInPage", signIn && signIn->accountMenu());
    if (signIn && signIn->accountMenu()) {
        const AccountMenu &menu = *signIn->accountMenu();
        SOLVANE_FUNCTION(menu, "AccountMenu", onDisconnect, "SignInPage::SignInPage");
        SOLVANE_FUNCTION(menu, "AccountMenu", openUrl, "AccountMenu::AccountMenu");
        // This name hides the optional called stops above. Within this block it means the menu's
        // DisconnectViews, which tearDown() replaces with an empty one.
        const DisconnectViews &stops = menu.views;
        SOLVANE_FUNCTION(stops, "DisconnectViews", titleAccountButton, accountMenuWiring);
        SOLVANE_FUNCTION(stops, "DisconnectViews", showBackupView, accountMenuWiring);
        SOLVANE_FUNCTION(stops, "DisconnectViews", stopRestoreWork, accountMenuWiring);
        SOLVANE_FUNCTION(stops, "DisconnectViews", stopTrashWork, accountMenuWiring);
        SOLVANE_FUNCTION(stops, "DisconnectViews", stopTreeWork, accountMenuWiring);
        SOLVANE_FUNCTION(stops, "DisconnectViews", clearSearchField, accountMenuWiring);
        SOLVANE_FUNCTION(stops, "DisconnectViews", stopBackupTimers, accountMenuWiring);
        SOLVANE_FUNCTION(stops, "DisconnectViews", collapseLocalProgress, accountMenuWiring);
        // The one member here credited to the page's constructor; the other nine belong to
        // wireAccountMenu. That step must keep this function when it fills in the rest of views.
        SOLVANE_FUNCTION(stops, "DisconnectViews", showSignedOutView, "SignInPage::SignInPage");
        SOLVANE_FUNCTION(stops, "DisconnectViews", collapseSettings, accountMenuWiring);
    }
}

#undef SOLVANE_REQUIRED

} // namespace

// Builds a new list on each call, so the answer follows the present state of the composition. The
// order of the calls is the order of the rows, and so that of the lines in the trace. Repeating a
// call would add its rows twice and falsify the totals.
QList<AppHookCensus::Hook> AppHookCensus::survey(AppComposition &c)
{
    Survey s;
    surveyObjects(s, c);
    surveyDefaults(s);
    surveyForwarding(s, c);
    surveyTabFunctions(s, c);
    surveyRequired(s, c);
    surveySignIn(s, c);
    return s.hooks();
}

// Names returned here get one trace line each but do not enter missing() or the totals. With the
// empty list the loop in trace() does not run.
QStringList AppHookCensus::open()
{
    // Do-nothing defaults the tabs call that nothing answers yet, and for
    // which the shell has no obvious answer: listed, not counted.
    return {};
}

// Gives names only, in survey order, so an empty list means that each surveyed row passed. To
// learn the installer as well, use survey() or the trace.
QStringList AppHookCensus::missing(AppComposition &c)
{
    QStringList out;
    // The list returned by survey() lives until the loop ends, so the reference to each row stays
    // valid.
    for (const Hook &hook : survey(c))
        if (!hook.installed)
            out << hook.name;
    return out;
}

// Reports without stopping anything: a missing hook is logged and compose() still finishes.
void AppHookCensus::trace(AppComposition &c)
{
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    // The survey is taken once and kept, so that the failures listed and the two totals come from
    // the same state.
    const QList<Hook> hooks = survey(c);
    int missingCount = 0;
    for (const Hook &hook : hooks) {
        if (hook.installed)
            continue;
        ++missingCount;
        // Both values go to arg() in one call, which replaces %1 and %2 together. With
        // "AccountMenu::openUrl" the line reads "Hook not installed: AccountMenu::openUrl
        // (installed by AccountMenu::AccountMenu)".
        logger->logAppInterfaceTrace(
            QStringLiteral("Hook not installed: %1 (installed by %2)").arg(hook.name, hook.installer), true);
    }
    if (missingCount == 0)
        logger->logAppInterfaceTrace(QStringLiteral("All application hooks are installed (%1)").arg(hooks.size()), true);
    for (const QString &name : open())
        logger->logAppInterfaceTrace(QStringLiteral("Hook without an installer: %1").arg(name), true);
    // Logged in each case, after the details. With 200 rows and 3 failures it reads "Hook census:
    // 197 of 200 installed"; with no failure it repeats the full number, 200 of 200, after the
    // line that says all are installed.
    logger->logAppInterfaceTrace(
        QStringLiteral("Hook census: %1 of %2 installed").arg(hooks.size() - missingCount).arg(hooks.size()), true);
}

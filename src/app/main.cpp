// The windowed application Solvane.
#include "BackupPage.h"
#include "FileSystemController.h"
#include "SelectionTreeModel.h"
#include "DefaultBackupSet.h"
#include "RestorePage.h"
#include "AdoptAnotherComputerWindow.h"
#include "TrashPage.h"
#include "ShellDedupTrashHooks.h"
#include "LocalBackupPage.h"
#include "BackupSetLocks.h"
#include "ShellAppHooks.h"
#include "DestinationDriveChange.h"
#include "RestoreSource.h"
#include "platform/MountWatcher.h"
#include "ShellSchedulerLine.h"
#include "ShellArchiveCleanupHooks.h"
#include "ShellLocalPaneHooks.h"
#include "platform/Timing.h"
#include "DaemonMessageDispatcher.h"
#include "SVMainController.h"
#include "SVMainWindow.h"
#include "SidebarAccountLine.h"
#include "VisualHelpOverlay.h"
#include "CoreOperationRouter.h"
#include "SignInPage.h"
#include "AccountMenu.h"
#include "interface/SingleInstance.h"
#include "shared/OnlineLogController.h"
#include "login/LoginHandOver.h"
#include "login/LoginView.h"
#include "SVTabViewController.h"
#include "interface/SolvaneStyle.h"
#include "interface/AlertPaneWindowController.h"
#include "login/PostLoginStart.h"
#include "scheduler/SchedulerTab.h"
#include "settings/LanguageSwitch.h"
#include "settings/SettingsTab.h"
#include "sync/SyncTab.h"
#include "channel/DaemonChannel.h"
#include "platform/SessionEvents.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "utility/Program.h"
#include "utility/HVUtility.h"
#include "utility/User.h"
#include "UserInfoFile.h"
#include "platform/NotificationBus.h"
#include "utility/SVSupportFileManager.h"
#include "platform/Paths.h"
#include "utility/FileCodes.h"

#include <QApplication>
#include <QTimer>
#include <QLineEdit>
#include <QListView>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRadioButton>
#include <QToolButton>

namespace {

// The Backup tab's ties to the shell: a finished backup leaves the router's
// list of running operations, so that the next backup the daemon reports
// (from any client) readies the pane again.
class ShellBackupPaneHooks : public BackupPaneHooks {
public:
    ShellBackupPaneHooks(SVMainController *controller, BackupTab *tab)
        : mController(controller)
        , mTab(tab)
    {
    }
    // The automatic selection asked for at a backup with nothing selected.
    bool addDefaultBackupset() override
    {
        const QStringList items = DefaultBackupSet::itemsIn(Paths::homeFolder(Paths::currentUserName()));
        mTab->tree()->addDefaultBackupset(items);
        return !items.isEmpty();
    }
    void removeJob(const QString &name) override
    {
        if (CoreOperationRouter *router = mController->router())
            router->removeJob(name);
    }
    // The plan alert's "Upgrade", and the quota line held still while a
    // backup or delete runs.
    void upgrade() override { mController->views().hooks->upgrade(); }
    void setBackupOrDeleteInProgress(bool on) override { mController->setBackupOrDeleteInProgress(on); }
    void displaySchedulerView() override
    {
        if (SVTabViewController *tabs = mController->tabViewController())
            tabs->displaySchedulerView();
    }
    void displaySettingView() override
    {
        if (SVTabViewController *tabs = mController->tabViewController())
            tabs->displaySettingView();
    }
    // A finished backup points the Restore tab at its Refresh button (set
    // once the tab exists).
    std::function<void(bool)> restoreRefreshGuide;
    void setDisplayRefreshGuide(bool on) override
    {
        if (restoreRefreshGuide)
            restoreRefreshGuide(on);
    }
    // The network-drive pane's Schedule: the scheduler tab on its
    // network-drive type (set once the scheduler exists).
    std::function<void()> selectNetworkDriveSchedule;
    // The scheduler's back button to the Backup tab (set once the
    // scheduler exists).
    std::function<void()> showSchedulerBackButton;
    void displaySchedulerViewWithBackButton() override
    {
        displaySchedulerView();
        if (showSchedulerBackButton)
            showSchedulerBackButton();
    }
    // The settings tab's exclusion and bandwidth sections, and the error
    // report of the account menu (set once those exist).
    std::function<void(int section)> showSettingsSection;
    std::function<void()> errorReport;
    void openExcludeSettings() override { settingsSection(1); }
    void openBandwidthSettings() override { settingsSection(3); }
    void sendErrorReport() override
    {
        if (errorReport)
            errorReport();
    }
    void settingsSection(int section)
    {
        displaySettingView();
        if (showSettingsSection)
            showSettingsSection(section);
    }
    void displayNetworkDriveSchedule() override
    {
        displaySchedulerView();
        if (selectNetworkDriveSchedule)
            selectNetworkDriveSchedule();
        if (showSchedulerBackButton)
            showSchedulerBackButton();
    }
    // The one way to the monitor's log viewer (the shell's hooks).
    void viewLogs() override { mController->views().hooks->openLogViewer(); }
    void showEncryptionVerificationFailed() override { mController->showAlertForEncryptionVerification(); }
    bool isLocalBackupRunning() const override
    {
        const ShellViews views = mController->views();
        return views.localBackup && views.localBackup->backupRunning();
    }
    int selectedSidebarRow() const override
    {
        const SVTabViewController *tabs = mController->tabViewController();
        return tabs ? tabs->selectedRow() : 0;
    }
    // A cancelled account is remembered as such for the next start.
    void updateUserInfoWithAccountStatus(const QString &status) override
    {
        UserInfoFile::updateKey(QStringLiteral("accstat"), status);
    }
    // A finished backup changed what the account holds: the Restore tab
    // lists the account again the next time it is shown.
    void refreshRestoreOnlineView() override { mRestoreRefreshPending = true; }
    bool takeRestoreRefresh()
    {
        const bool pending = mRestoreRefreshPending;
        mRestoreRefreshPending = false;
        return pending;
    }

private:
    SVMainController *mController;
    BackupTab *mTab;
    bool mRestoreRefreshPending = false;
};

// The Restore tab's ties to the shell: the older channel messages (pause
// and resume) and the list of running operations.
class ShellRestoreTabHooks : public RestoreTabHooks {
public:
    explicit ShellRestoreTabHooks(SVMainController *controller)
        : mController(controller)
    {
    }
    bool sendMessage(const QString &type, const QVariantMap &data) override
    {
        DaemonChannel *channel = mController->channel();
        return channel && channel->send(QJsonObject{{QStringLiteral("type"), type},
                                                    {QStringLiteral("data"), QJsonObject::fromVariantMap(data)}});
    }
    void sendLogReport(const QVariantMap &report) override
    {
        if (DaemonMessageDispatcher *d = mController->dispatcher())
            d->sendLogReportDetailsToDaemonWithDetails(report);
    }
    void removeJob(const QString &name) override
    {
        if (CoreOperationRouter *router = mController->router())
            router->removeJob(name);
    }
    void logOutOnAccountCancel() override
    {
        if (logOut)
            logOut();
    }
    void showEncryptionVerificationFailed() override { mController->showAlertForEncryptionVerification(); }
    void showEncryptionKeyView(const QString &error) override
    {
        if (keyError)
            keyError(error);
    }
    void notifyDaemonBackup() override
    {
        if (backupRequest)
            backupRequest();
    }
    void updateLocalBackupUsedSpace() override
    {
        if (usedSpace)
            usedSpace();
    }
    // The login view's forced sign-out and key text (set once it exists).
    std::function<void()> logOut;
    std::function<void(const QString &)> keyError;
    // The daemon's listing request with the backup set; the local pane's
    // used-space measurement.
    std::function<void()> backupRequest, usedSpace;

private:
    SVMainController *mController;
};

// The trash browser's ties to the shell: back to the Restore tab through
// the tab bar, its search field emptied.
class ShellTrashViewHooks : public TrashViewHooks {
public:
    explicit ShellTrashViewHooks(SVMainController *controller)
        : mController(controller)
    {
    }
    void displayRemoteView() override { ShellTrashRoutes::displayRemoteView(mController); }
    void sendLogReport(const QVariantMap &report) override { ShellTrashRoutes::sendLogReport(mController, report); }
    void performLogoutOnComputerDelete() override { ShellTrashRoutes::performLogoutOnComputerDelete(mController); }
    void logOutOnAccountCancel() override
    {
        if (logOut)
            logOut();
    }
    bool sendToDaemon(const QString &type, const QVariantMap &data) override
    {
        return mController->sendToDaemon(type, data);
    }
    void showEncryptionVerificationFailed() override { mController->showAlertForEncryptionVerification(); }
    void setTrashSearchInProgress(bool on) override
    {
        Q_UNUSED(on);
        ShellTrashRoutes::followRestore(mController);
    }
    // The server no longer knows this computer's device: the device check.
    void checkForDevicesAndShowAdoptWindow(bool atLogin) override
    {
        if (deviceCheck)
            deviceCheck(atLogin);
    }
    void notifyDaemonBackup() override
    {
        if (backupRequest)
            backupRequest();
    }
    std::function<void()> logOut;
    std::function<void(bool)> deviceCheck;
    std::function<void()> backupRequest;

private:
    SVMainController *mController;
};

// The Restore tab's schedule button: the Scheduler tab in restore mode.
class ShellRestoreScheduler : public RestoreScheduler {
public:
    ShellRestoreScheduler(SVMainController *controller, SchedulerTab *scheduler)
        : mController(controller)
        , mScheduler(scheduler)
    {
    }
    bool hasRestoreSchedule() const override
    {
        const QList<SolvaneScheduleItem> schedules = mScheduler->controller()->solvaneSchedulerDetailsForCurrentUser();
        return std::any_of(schedules.begin(), schedules.end(),
                           [](const SolvaneScheduleItem &s) { return s.scheduleType() != ScheduleType::Backup; });
    }
    void openRestoreScheduler() override
    {
        mScheduler->controller()->setIsRestoreTab(true);
        if (SVTabViewController *tabs = mController->tabViewController())
            tabs->displaySchedulerView();
    }

private:
    SVMainController *mController;
    SchedulerTab *mScheduler;
};

// What the device check asks of the shell and the login view.
void installDeviceCheck(DeviceCheck *devices, SVMainController *controller, LoginViewController *login)
{
    DeviceCheckHooks hooks;
    hooks.profileName = controller->loggedInProfileName();
    hooks.send = [controller](const QString &type, const QVariantMap &data) {
        DaemonChannel *channel = controller->channel();
        return channel && channel->send(QJsonObject{{QStringLiteral("type"), type},
                                                    {QStringLiteral("data"), QJsonObject::fromVariantMap(data)}});
    };
    hooks.isAutoLogin = [login] { return login->isAutoLogin(); };
    hooks.finishSignIn = [login] { login->performLoginOnAdoptSuccessful(); };
    hooks.signOut = [controller, login](const QString &text) {
        controller->signOut();
        if (!text.isEmpty())
            login->showSignOutReason(text);
    };
    hooks.loginFailed = [controller, login](const QString &text) {
        controller->signOut();
        login->loginValidationFailedWithError(text);
    };
    // A sign-in still under way asks for the key again in its key view;
    // later the account signs out with the text.
    hooks.askForKey = [controller, login](const QString &text) {
        if (login->askForKeyAgain(text))
            return;
        controller->signOut();
        login->showSignOutReason(text);
    };
    hooks.resetLoginFields = [login] { login->resetUserNameAndPasswordField(); };
    devices->setHooks(std::move(hooks));
}

} // namespace

int main(int argc, char **argv)
{
    Program::setKind(ProgramKind::Application);
    SVMainController::prepareTraceFolder();
    // Root gets no window: the daemon does root's work.
    if (SVMainController::refuseRoot())
        return 0;
    QApplication app(argc, argv);
    // Our style over the platform's: it draws only what asks for it, so
    // every other widget keeps the platform's look.
    QApplication::setStyle(new SolvaneStyle);
    QApplication::setApplicationName(HVLocalizedString(QStringLiteral("ApplicationName")));
    QApplication::setDesktopFileName(QStringLiteral("solvane"));

    SingleInstance instance(SingleInstance::application());
    if (instance.claim() == SingleInstance::Claim::AlreadyRunning)
        return 0;

    AlertPaneWindowController alertPanel;
    AlertAsker::install(&alertPanel);
    // The online session log of the server operations run here, and its
    // uploads to the account.
    OnlineLogController::installForProgram(OnlineLogController::SharedOnlineLogController());

    // The Backup tab: its pane follows the daemon's backups, its requests go
    // through the shell's router.
    BackupTab backup;
    SVMainController controller;
    // Found by its name below the application (the test driver hands it
    // frames as the daemon would).
    controller.setObjectName(QStringLiteral("SVMainController"));
    controller.setParent(&app);
    // The local backup pane, behind the Backup tab's online/local switch.
    ShellLocalPaneHooks localHooks(&controller, backup.pane());
    LocalBackupTab local(&localHooks, DestinationVolumes::Files::forSignedInUser(), LocalSetFiles::forSignedInUser(),
                         QDir::homePath());
    local.pane()->setAsker(&alertPanel);
    // The local selection window's tree: the online tree's rules, files
    // written by the window (list 22 and its size tables) only.
    FileSystemController localTree;
    localTree.setSelectionOnly(true);
    localTree.setVolumeNames(TreeVolumeNames::current(), Paths::homeFolder(Paths::currentUserName()));
    SelectionTreeModel localTreeModel(&localTree);
    local.selectionDialog()->setSelectionTree(
        {&localTreeModel,
         [&localTree] {
             const QStringList chosen = localTree.selection();
             HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
                 QStringLiteral("Local selection window chose: %1").arg(chosen.join(QStringLiteral(", "))), true);
             return chosen;
         },
         [&localTree, &localTreeModel](const QStringList &stored) {
             // A sign-out dropped its listings: it starts from its top rows.
             localTree.reloadIfCancelled();
             localTree.setUserName(User::sharedUser()->UserName());
             localTree.loadSelection(stored);
             localTreeModel.fetchMore(QModelIndex());
         }});
    local.actions()->setAsker(&alertPanel);
    local.pane()->setSender([&controller](const QVariantMap &request) {
        return controller.router() && controller.router()->sendDataToDaemonForCoreOperationWithDetails(request);
    });
    auto *backupContainer = new BackupContainer(backup.page(), local.page());
    // The shell follows the pane's destination: the registry, the local
    // restore set of a drive left behind, the path label, and a local
    // backup stopped when its drive goes away.
    DestinationDriveChange driveChange(DestinationDriveChange::Hooks{
        .chosenMountPoint = [&local] { return local.volumes()->chosenMountPoint(); },
        .localBackupRunning = [&local] { return local.pane()->backupRunning(); },
        .stopLocalBackup = [&local] { local.pane()->stop(); },
        .removeLastSelectedFromMenu = [&local] { local.volumes()->removeLastSelectedFromMenu(); },
        .setPathLabel = [&local](const QString &path) {
            if (local.page())
                local.page()->setBackupPathLabel(path);
        },
    });
    QObject::connect(local.volumes(), &DestinationVolumes::destinationDriveSelected, &driveChange,
                     &DestinationDriveChange::destinationSelected);
    QObject::connect(local.volumes(), &DestinationVolumes::chosenEjected, &driveChange, &DestinationDriveChange::chosenEjected);
    QObject::connect(&controller, &SVMainController::signedOut, &driveChange, &DestinationDriveChange::signedOut);
    // The backup-type switch: only accounts that may back up to a local
    // drive see it; a sign-out brings it back for the next account.
    QObject::connect(controller.postLoginStart(), &PostLoginStart::hookReached, backupContainer,
                     [backupContainer](const QString &step) {
                         if (step == QLatin1String("setTabViewControllerItems"))
                             backupContainer->loadBackupType(User::sharedUser()->isVornUser() &&
                                                             !HVUtility::isPrivateCloud());
                     });
    QObject::connect(&controller, &SVMainController::signedOut, backupContainer, &BackupContainer::resetBackupViewFrame);
    // The account's last summaries leave with it: none stays over the
    // sign-in view.
    QObject::connect(&controller, &SVMainController::signedOut, backup.page(), [&backup, &local] {
        for (QDialog *summary : {backup.page()->summaryPanel(), local.page()->summaryPanel()})
            if (summary && summary->isVisible())
                summary->reject();
    });
    // After each sign-in the pane takes up the account's destination and lock.
    QObject::connect(controller.postLoginStart(), &PostLoginStart::hookReached, &local,
                     [&local, &backup, &driveChange](const QString &step) {
                         if (step == QLatin1String("setTabViewControllerItems")) {
                             // The recorded drive is no change of destination.
                             driveChange.adoptRecorded(SVSupportFileManager::svFileManager()->pathForApplicationFile(
                                 AppFileCode::DestinationDrivePath));
                             local.accountSignedIn();
                             backup.accountSignedIn();
                         }
                     });
    // A new account's default set, in both trees, a few seconds after its
    // first sign-in.
    DefaultSetStarter defaultSet;
    defaultSet.currentUser = [] { return SVSupportFileManager::svFileManager()->solvaneUserName(); };
    defaultSet.homeFolder = [] { return Paths::homeFolder(Paths::currentUserName()); };
    defaultSet.tickOnline = [&backup](const QStringList &items) {
        // The set does not change under a running backup (the user started
        // one on a set of their own in the first seconds).
        if (backup.pane()->backupRunning()) {
            HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
                QStringLiteral("Default backup set not ticked: an online backup runs"), true);
            return;
        }
        backup.tree()->addDefaultBackupset(items);
        // A deduplicating account's daemon walks the new set at once.
        backup.pane()->enumeration()->startEnumerationForFiles({QStringLiteral("FirstTimeLogin")});
    };
    backup.pane()->enumeration()->localBackupRunning = [&local] { return local.pane()->backupRunning(); };
    defaultSet.tickLocal = [&local](const QStringList &items) { local.addDefaultBackupset(items); };
    QObject::connect(controller.postLoginStart(), &PostLoginStart::hookReached, &defaultSet,
                     &DefaultSetStarter::loginStep);
    controller.setViews(ShellViews{.backup = backup.pane(), .localBackup = local.pane()});
    ShellBackupPaneHooks backupHooks(&controller, &backup);
    backup.tree()->profileName = [&backupHooks] { return backupHooks.consoleUserName(); };
    backup.editing()->sendMessage = [&localHooks](const QString &type, const QVariantMap &data) {
        localHooks.sendMessage(type, data);
    };
    backup.editing()->updateDetailsServer = [&localHooks](const QString &what) { localHooks.updateDetailsServer(what); };
    backup.editing()->setAsker(&alertPanel);
    backup.networkEditing()->setAsker(&alertPanel);
    backup.networkList()->setAsker(&alertPanel);
    backup.pane()->setHooks(&backupHooks);
    ShellArchiveCleanupHooks cleanupHooks(&controller, backup.pane(), &backupHooks);
    backup.cleanup()->setHooks(&cleanupHooks);
    backup.pane()->setSender([&controller](const QVariantMap &request) {
        return controller.router() && controller.router()->sendDataToDaemonForCoreOperationWithDetails(request);
    });
    // The Restore tab: its tree lists the account, its requests go through
    // the shell's router, and restores started elsewhere take it over.
    RestoreTab restore;
    {
        ShellViews views = controller.views();
        views.restore = restore.controller();
        controller.setViews(views);
    }
    ShellRestoreTabHooks restoreHooks(&controller);
    restoreHooks.backupRequest = [&cleanupHooks] { cleanupHooks.notifyDaemonBackup({}); };
    restoreHooks.usedSpace = [&local] { local.usedSpace()->refresh(); };
    restore.controller()->setHooks(&restoreHooks);
    restore.controller()->setSender([&controller](const QVariantMap &request) {
        return controller.router() && controller.router()->sendDataToDaemonForCoreOperationWithDetails(request);
    });
    // The tab's source: the account or the local backup drive the local pane
    // writes to. The search field follows it; a new destination drive starts
    // the tab afresh; a sign-out leaves the account chosen.
    restore.source()->setAsker(&alertPanel);
    backupHooks.restoreRefreshGuide = [&restore](bool on) { restore.controller()->displayRefreshGuide(on); };
    restore.source()->setDriveList([&local] {
        QList<RestoreSource::Drive> drives;
        for (const DestinationVolumes::Record &r : local.volumes()->records())
            drives << RestoreSource::Drive{r.name, r.mountPoint};
        return drives;
    });
    QObject::connect(restore.source(), &RestoreSource::placeholderChanged, &controller, [&controller](const QString &text) {
        controller.tabViewController()->setMLocalizablePlaceHolder(text);
    });
    QObject::connect(&driveChange, &DestinationDriveChange::destinationChanged, restore.source(),
                     &RestoreSource::destinationDriveChanged);
    QObject::connect(&controller, &SVMainController::signedOut, restore.source(), &RestoreSource::signedOut);
    QObject::connect(&instance, &SingleInstance::raiseRequested, &controller, &SVMainController::raiseMainWindow);

    // The Scheduler tab: the shell's scheduler calls, frames through the
    // shell's channel; once an account has signed in its page and the
    // next-run line are in the window and it shows the account's schedules
    // (with its evening schedule at its first sign-in).
    auto scheduler = std::make_unique<SchedulerTab>();
    {
        ShellViews views = controller.views();
        views.scheduler = scheduler.get();
        controller.setViews(views);
        scheduler->sender = [&controller](const QJsonObject &frame) {
            return controller.channel() && controller.channel()->send(frame);
        };
        scheduler->monitorLauncher = [] { PostLoginStart::launchMonitor(SchedulerController::ownUser()); };
        // Network-drive paths put apart from the online set take copies of
        // the online schedules.
        backup.networkDriveSetSeparated = [tab = scheduler.get()] {
            tab->controller()->setNetworkDriveScheduleDuringOverInstallation();
        };
        backupHooks.showSchedulerBackButton = [tab = scheduler.get()] { tab->controller()->showBackupButton(); };
        scheduler->backupViewOpener = [&controller] {
            if (SVTabViewController *tabs = controller.tabViewController())
                tabs->displayBackupView();
        };
        backupHooks.selectNetworkDriveSchedule = [tab = scheduler.get()] {
            if (tab->selectedBackupTypeTag() != 2)
                tab->controller()->backupSetSelection(2, QStringLiteral("NetworkAndExternal Drive Backup"));
        };
        auto *line = new ShellSchedulerLine(
            [&controller] { return controller.tabViewController(); },
            {[tab = scheduler.get()] { return tab->selectedBackupTypeTag(); },
             [&controller] {
                 // The run the line shows is the scheduler's when no view runs one by hand.
                 const ShellViews v = controller.views();
                 return !(v.backup && v.backup->backupRunning()) && !(v.restore && v.restore->restoreRunning())
                        && !(v.localBackup && v.localBackup->backupRunning());
             },
             [tab = scheduler.get()] { return tab->controller()->getRunningSchedule(); },
             [tab = scheduler.get()](int type) {
                 static const QStringList titles{QStringLiteral("Online Backup"), QStringLiteral("Local Backup"),
                                                 QStringLiteral("NetworkAndExternal Drive Backup")};
                 if (tab->selectedBackupTypeTag() != type)
                     tab->controller()->backupSetSelection(type, titles.value(type));
             }},
            &controller);
        // A saved schedule shows the tab bar's changes-saved note for as
        // long as the tab shows its own.
        QObject::connect(scheduler->controller(), &SchedulerController::saved, &controller, [&controller] {
            if (SVTabViewController *tabs = controller.tabViewController())
                tabs->setSaveChangesBoxHidden(false);
        });
        QObject::connect(scheduler->controller(), &SchedulerController::savedNoteEnded, &controller, [&controller] {
            if (SVTabViewController *tabs = controller.tabViewController())
                tabs->setSaveChangesBoxHidden(true);
        });
        scheduler->lineClicked = [line](QWidget *w, const QString &h, const QString &t) { line->clicked(w, h, t); };
        scheduler->lineTooltip = [line](const QString &h, const QString &t) { return line->tooltip(h, t); };
        QObject::connect(controller.postLoginStart(), &PostLoginStart::hookReached, scheduler->controller(),
                         [tab = scheduler.get(), &controller, line, placed = false](const QString &step) mutable {
                             if (step == QLatin1String("setTabViewControllerItems")) {
                                 if (!placed && controller.mainWindow()) {
                                     controller.mainWindow()->setPage(2, tab->page());
                                     tab->attachLineBelow(controller.mainWindow()->sidebar());
                                     controller.mainWindow()->addPressHook([line](const QMouseEvent &press) {
                                         line->hideEnableAllScheduleJobsButton(press.globalPosition());
                                     });
                                     placed = true;
                                 }
                                 tab->controller()->onLoginSuccessForUser();
                             } else if (step == QLatin1String("didLoginForFirstTime")) {
                                 tab->controller()->createDefaultSchedule();
                                 tab->showGuideAtNextShow();
                             }
                         });
    }

    // The Settings tab: the shell's unsaved-changes prompts reach its
    // controller, its messages go through the shell's channel, and at every
    // sign-in its page takes the settings row and the account's preferences
    // load and are saved back whole.
    SettingsTab settingsTab;
    {
        ShellViews views = controller.views();
        views.settings = settingsTab.controller();
        controller.setViews(views);
        settingsTab.controller()->setAsker(&alertPanel);
        SettingsViewController::Hooks hooks;
        hooks.runNickUpdate = &SettingsTab::runNickUpdate;
        hooks.send = [&controller, &settingsTab](const QString &type, const QVariantMap &data) {
            settingsTab.send(controller.channel(), QJsonObject{{QStringLiteral("type"), type},
                                                               {QStringLiteral("data"), QJsonObject::fromVariantMap(data)}});
            return controller.channel() != nullptr;
        };
        hooks.anyBackupRunning = [&backup] { return backup.pane()->isAnyBackupRinning(); };
        // Continuous protection of the account, from the current-jobs file.
        hooks.isCDPOfDedup = [&backup] { return backup.pane()->isCDPOfDedup(); };
        hooks.isCDPOfNonDedup = [&backup] { return backup.pane()->isCDPOfNonDedup(); };
        hooks.post = [](const QString &name) {
            NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")), name);
        };
        // "Cleanup Now" of the archive section runs the Backup tab's cleanup
        // of the whole set; its refusals and its list stop the spinner.
        hooks.cleanupCalled = [&backup] {
            backup.cleanup()->setMTotalPercentageOfFiles(100);
            backup.cleanup()->continueSync();
        };
        QObject::connect(backup.cleanup(), &ArchiveCleanupFlow::stopIndicator, settingsTab.controller(),
                         &SettingsViewController::stopCleanupProgressInd);
        // "Save Settings" leaves the changes-saved note under the list.
        QObject::connect(settingsTab.controller(), &SettingsViewController::saved, &controller, [&controller] {
            if (SVTabViewController *tabs = controller.tabViewController())
                tabs->setSaveChangesBoxHidden(false);
        });
        settingsTab.controller()->setHooks(std::move(hooks));
        // An exclusion chosen in the Backup tab's tree is stored by the tree:
        // the pane reads its full-path lists again, so that its next save
        // keeps it.
        backup.tree()->sendExcludeChanged = [&controller, &settingsTab](const QVariantMap &data) {
            settingsTab.controller()->exclude()->reloadFullPathLists();
            if (controller.channel())
                controller.channel()->send(QJsonObject{{QStringLiteral("type"), QStringLiteral("ExcludeChanged")},
                                                       {QStringLiteral("data"), QJsonObject::fromVariantMap(data)}});
        };
        // The exclusion pane's changes mark the rows of both backup-set
        // trees (the online one and the network drives') at once.
        for (FileSystemController *tree : {backup.tree(), backup.networkTree()}) {
            QObject::connect(settingsTab.controller()->exclude(), &ExcludeViewController::pathsExcluded, tree,
                             &FileSystemController::exclusionsAddedElsewhere);
            QObject::connect(settingsTab.controller()->exclude(), &ExcludeViewController::pathIncluded, tree,
                             &FileSystemController::exclusionRemovedElsewhere);
            QObject::connect(settingsTab.controller()->exclude(), &ExcludeViewController::partialNamesSaved, tree,
                             &FileSystemController::setPartialExclusions);
        }
        // Changed exclusions: the daemon walks a deduplicating account's set
        // again at once (the request itself checks the account's kind).
        QObject::connect(settingsTab.controller()->exclude(), &ExcludeViewController::exclusionsSaved, &controller, [&backup] {
            BackupEnumeration *walk = backup.pane()->enumeration();
            walk->enumNow = true;
            walk->isCallFromSetting = true;
            if (!walk->startEnumerationForFiles({QStringLiteral("ExcludeSettings")})) {
                walk->enumNow = false;
                walk->isCallFromSetting = false;
            }
        });
        QObject::connect(controller.postLoginStart(), &PostLoginStart::hookReached, settingsTab.controller(),
                         [&settingsTab, &controller](const QString &step) {
                             if (step != QLatin1String("setTabViewControllerItems") || !controller.mainWindow())
                                 return;
                             controller.mainWindow()->setPage(controller.tabViewController()->table().settingsRow,
                                                              settingsTab.page());
                             settingsTab.holdUntilConnected();
                             settingsTab.controller()->reloadPreferences();
                         });
    }
    // The language switch: a classic account signed in under another
    // language than English restarts the program in English.
    LanguageSwitch languageSwitch;
    languageSwitch.setHooks(LanguageSwitch::Hooks{
        .userName = [] { return User::sharedUser()->UserName(); },
        .profileName = [] { return HVUtility::ownUserName(); },
        .post = [](const QString &name, const QVariantMap &info) {
            NotificationBus::post(HVLocalizedString(QStringLiteral("NotificationBusFolder")), name, info);
        },
        .relaunch = [&instance] {
            instance.release();
            QProcess::startDetached(QCoreApplication::applicationFilePath(), {});
            // At once: quit() would first ask the windows, and the main
            // window's close rules may keep it open.
            QCoreApplication::exit(0);
        },
    });
    QObject::connect(controller.postLoginStart(), &PostLoginStart::hookReached, &languageSwitch,
                     [&languageSwitch](const QString &step) {
                         if (step == QLatin1String("CheckLocalizedLanguageForRSyncAccount"))
                             languageSwitch.checkLocalizedLanguageForRSyncAccount();
                     });
    // The shell's own hooks: the monitor for a scheduled job's first frame,
    // the locks into the local pane, and the session notices.
    ShellAppHooks shellHooks(ShellAppHooks::Receivers{
        .startMonitor = [](const QString &user) { return PostLoginStart::launchMonitor(user); },
        .ownUser = [] { return SchedulerController::ownUser(); },
        .applyLocks =
            [&local, &backup] {
                const SVSupportFileManager *files = SVSupportFileManager::svFileManager();
                const QString path = files->solvaneUserName().isEmpty() ? QString()
                                                                        : files->pathForApplicationFile(AppFileCode::lockDetailsPath);
                backup.pane()->setChangeButtonLocked(BackupSetLocks::read(path).online);
                local.applyLock();
            },
        .send = [&controller](const QJsonObject &frame) { return controller.channel() && controller.channel()->send(frame); },
        .greeting = [&controller] { return controller.pingMessage(); },
        .powerOff = [&controller] { controller.profileLogout(); },
        .encryptionAlert = [&controller] { controller.showAlertForEncryptionVerification(); },
        // The console's changes, already in the user's files, reach the views
        // showing them; a later save from a view would otherwise write its
        // stale values over them.
        .reloadSettings =
            [&controller, &settingsTab](bool consoleDefaults) {
                if (consoleDefaults)
                    controller.reloadRemoteDetailsClient();
                settingsTab.controller()->loadPrefrences();
            },
        .reloadScheduler = [&scheduler] { scheduler->reloadSchedule(); },
        .reloadLocalDestination = [&local] { local.volumes()->restoreRecorded(); },
        .reloadRestoreDestination = [&restore] { restore.controller()->setRestoreDestinationUI(); },
        .refreshRestoreTree =
            [&restore](const QString &deviceId) {
                // A deduplicating account's listing follows the device the
                // console restores from (the first one when it is not listed).
                DeviceCheck *devices = restore.controller()->devices();
                if (!deviceId.isEmpty() && HVUtility::isDedupServer() && !devices->onlineDevices().isEmpty()) {
                    int index = 0;
                    for (qsizetype i = 0; i < devices->onlineDevices().size(); ++i)
                        if (devices->onlineDevices().at(i).first == deviceId) {
                            index = int(i);
                            break;
                        }
                    devices->chooseDevice(index);
                    emit devices->changed();
                }
                restore.controller()->refresh();
            },
        .trashTreeRestoreProgress =
            [&controller](bool on) {
                if (SVTabViewController *tabs = controller.tabViewController())
                    tabs->setMIsTrashTreeViewRestoreProgress(on);
            },
        .hideBackupMini =
            [&controller] {
                if (SVTabViewController *tabs = controller.tabViewController())
                    tabs->setBackupMini(false, tabs->backupMiniPercentage());
            },
    });
    {
        ShellViews views = controller.views();
        views.hooks = &shellHooks;
        controller.setViews(views);
    }
    // The login session in front again, left, or the machine switching off.
    SessionEvents *session = SessionEvents::shared();
    QObject::connect(session, &SessionEvents::becameActive, &controller, [&shellHooks, &controller] {
        if (controller.isLoginCompleted())
            shellHooks.sessionDidBecomeActive();
    });
    QObject::connect(session, &SessionEvents::resignedActive, &controller, [&shellHooks] { shellHooks.sessionDidResignActive(); });
    QObject::connect(session, &SessionEvents::willPowerOff, &controller, [&shellHooks] { shellHooks.willPowerOff(); });
    if (QString reason; !session->start(&reason))
        HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(QStringLiteral("No session notices: %1").arg(reason), true);
    // A mounted volume that holds backed-up paths: the daemon sizes the sets again.
    auto *mounts = new MountWatcher(&controller);
    QObject::connect(mounts, &MountWatcher::volumeMounted, &controller,
                     [&shellHooks, &controller, &backup, &localTree](const QString &point) {
        // The selection trees show the new volume at once.
        const QStringList volumes = HVUtility::listMountedVolumesPaths();
        for (FileSystemController *tree : {backup.tree(), backup.networkTree(), &localTree})
            tree->addMountedVolumes(volumes);
        if (controller.isLoginCompleted()) {
            shellHooks.volumeDidMount(point);
            backup.volumesChanged(point);
        }
    });
    if (QString reason; !mounts->start(&reason))
        HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(QStringLiteral("No mount notices: %1").arg(reason), true);

    ShellRestoreScheduler restoreScheduler(&controller, scheduler.get());
    restore.controller()->setRestoreScheduler(&restoreScheduler);

    controller.awakeFromNib();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller, [&controller] { controller.applicationWillTerminate(); });
    // The device check of deduplicating accounts: the sign-in hands over to
    // it, it ends the sign-in or signs the account out.
    if (auto *signIn = dynamic_cast<SignInPage *>(controller.loginPage()); signIn && signIn->view()) {
        LoginViewController *login = signIn->view()->controller();
        installDeviceCheck(restore.controller()->devices(), &controller, login);
        // A cancelled account signs out; a wrong key shows at the key view.
        restoreHooks.logOut = [&controller, login] {
            controller.signOut();
            login->performLogOutOnAccountCancel();
        };
        restoreHooks.keyError = [login](const QString &error) { login->setKeyvalidateError(error); };
        // The first-use guide over the Backup tab; it goes 10 s after the
        // account is in.
        signIn->handOver()->guide = [&backup](bool show) {
            if (show != (backup.page()->guide() && backup.page()->guide()->isVisibleTo(backup.page())))
                HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
                    show ? QStringLiteral("Backup guide shown") : QStringLiteral("Backup guide hidden"), true);
            backup.page()->displayGuide(show);
        };
        signIn->handOver()->guide(signIn->handOver()->guideWanted());
        // A new name signs in: the Scheduler's and the Restore tab's guides
        // may show again, and the Restore tab and the local pane explain
        // themselves the first time they are shown; an account known here
        // after all takes those notes back.
        signIn->handOver()->firstSignIn = [&controller, &scheduler, page = QPointer<RestorePage>(restore.page())](bool first) {
            if (first && scheduler)
                scheduler->controller()->setSchedulerGuideCalledOnce(false);
            if (first && page)
                page->guide()->setRemoteGuideCalledOnce(false);
            if (SVTabViewController *tabs = controller.tabViewController())
                tabs->setFirstLoginGuidesPending(first);
        };
        QObject::connect(controller.postLoginStart(), &PostLoginStart::hookReached, backup.page(),
                         [handOver = signIn->handOver(), page = backup.page()](const QString &step) {
                             if (step == QLatin1String("setTabViewControllerItems"))
                                 QTimer::singleShot(10000, page, [handOver] { handOver->displayGuide(false); });
                         });
        signIn->handOver()->deviceCheck = [&restore](bool atLogin) {
            restore.controller()->checkForDevicesAndShowAdoptWindow(atLogin);
        };
        // The adopt window: one for the program, over the main window.
        QObject::connect(restore.controller()->devices(), &DeviceCheck::adoptWindowRequested, &controller,
                         [&controller, &restore](bool, const QString &message) {
                             static QPointer<AdoptAnotherComputerWindow> window;
                             if (!window)
                                 window = new AdoptAnotherComputerWindow(restore.controller()->devices(),
                                                                         controller.mainWindow());
                             window->showChoice(message);
                             window->open();
                         });
    }
    // The scheduler line gives way to a scheduled run another view follows,
    // and a super account's alerts are registered like a sub-account's.
    scheduler->nonInteractiveBackupRunning = [&controller] {
        const ShellViews v = controller.views();
        return (v.backup && v.backup->backupRunning() && !v.backup->interactiveOperation())
               || (v.localBackup && v.localBackup->backupRunning() && !v.localBackup->interactiveOperation());
    };
    scheduler->nonInteractiveRestoreRunning = [&controller] {
        const ShellViews v = controller.views();
        return v.restore && v.restore->restoreRunning() && !v.restore->interactiveRestore();
    };
    scheduler->superAccount = [] { return User::sharedUser()->isSuperAccount(); };
    localHooks.scheduleLocal = [&controller, tab = scheduler.get()] {
        if (SVTabViewController *tabs = controller.tabViewController())
            tabs->displaySchedulerView();
        if (tab->selectedBackupTypeTag() != 1)
            tab->controller()->backupSetSelection(1, QStringLiteral("Local Backup"));
        tab->controller()->showBackupButton();
    };
    // After a backup the Restore tab lists the account again when it is
    // next shown (not while it restores or shows the local drive).
    QObject::connect(controller.tabViewController(), &SVTabViewController::rowSelected, restore.controller(),
                     [&backupHooks, &restore](int row) {
                         if (row != 1 || restore.controller()->restoreRunning() || restore.controller()->localSource())
                             return;
                         if (backupHooks.takeRestoreRefresh())
                             restore.controller()->refresh();
                     });
    // The Scheduler opened from the tab list: no back button, the online
    // type (a backup pane's Schedule shows the button after this).
    QObject::connect(controller.tabViewController(), &SVTabViewController::tabItemSelected, scheduler->controller(),
                     [tab = scheduler.get()](int item) {
                         if (item == 2)
                             tab->controller()->hideBackButton();
                     });
    // Another tab than the Scheduler's ends its restore mode.
    QObject::connect(controller.tabViewController(), &SVTabViewController::rowSelected, scheduler->controller(),
                     [tab = scheduler.get()](int row) {
                         if (row != 2 && tab->controller()->controls().isRestoreTab)
                             tab->controller()->setIsRestoreTab(false);
                     });
    // The Backup tab's controls follow the shell's (off while no account
    // is signed in or its key failed).
    backup.page()->setControlsStatus(controller.tabViewController()->controlsEnabled());
    QObject::connect(controller.tabViewController(), &SVTabViewController::controlsStatusChanged, backup.page(),
                     &BackupPage::setControlsStatus);
    controller.mainWindow()->setPage(0, backupContainer);
    // The backup's progress asked for from the sidebar: the online pane; the
    // mini box follows the pane (the user may put its progress aside).
    QObject::connect(controller.tabViewController(), &SVTabViewController::onlinePaneRequested, backupContainer,
                     [backupContainer] { backupContainer->showLocal(false); });
    QObject::connect(backup.pane(), &BackupViewController::changed, &controller, [&controller] { controller.updateMiniBoxes(); });
    // Each sign-in opens the Backup tab on its online pane, tells the pane
    // whether a mapped drive is in the set, and loads the account's restore
    // destination.
    QObject::connect(controller.postLoginStart(), &PostLoginStart::hookReached, backupContainer,
                     [backupContainer, &backup, &restore](const QString &step) {
                         if (step != QLatin1String("setTabViewControllerItems"))
                             return;
                         backupContainer->showLocal(false);
                         backup.pane()->enumeration()->mappedDriveAdded();
                         restore.controller()->setRestoreDestinationUI();
                     });
    // A deduplicating account's network-drive paths move out of the online
    // set (with their schedules); after an automatic sign-in the daemon
    // walks the set again 12 s later.
    QObject::connect(controller.postLoginStart(), &PostLoginStart::hookReached, &backup,
                     [&backup, &controller](const QString &step) {
                         if (step != QLatin1String("seprateNetworkDriveData"))
                             return;
                         const QString user = User::sharedUser()->UserName();
                         const bool moved = backup.seprateNetworkDriveData();
                         HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
                             QStringLiteral("Network-drive paths moved out of the online set: %1").arg(moved ? "yes" : "no"), true);
                         if (!moved || !controller.postLoginStart()->signInDetails().isAutoLogin)
                             return;
                         Timing::singleShot(12000, &backup, [&backup, &controller, user] {
                             if (controller.isLoginCompleted() && User::sharedUser()->UserName() == user)
                                 backup.pane()->enumeration()->startEnumerationForFiles();
                         });
                     });
    controller.mainWindow()->setPage(1, restore.page());
    // Visual help: notes drawn over the Backup and Restore tabs, the
    // scheduler's own guide on its tab; any press outside the toggle ends it.
    // The Backup tab's notes are those of the pane in front (the other
    // pane's controls are hidden, so they get none).
    auto *backupHelp = new VisualHelpOverlay(backupContainer,
                                             VisualHelpOverlay::backupNotes() + VisualHelpOverlay::localBackupNotes());
    // The Restore tab's help is its own guide: pictures over the page that
    // let every click through.
    if (SVTabViewController *tabs = controller.tabViewController()) {
        // Tied to the page: nothing reaches it once it is gone.
        QObject::connect(tabs, &SVTabViewController::visualHelpChanged, restore.page(),
                         [page = restore.page()](int row, bool shown) {
                             if (row != 1)
                                 return;
                             page->guide()->setRemoteGuideCalledOnce(!shown);
                             page->displayGuide(shown);
                         });
        QObject::connect(tabs, &SVTabViewController::visualHelpChanged, &controller,
                         [backupHelp, &scheduler](int row, bool shown) {
                             VisualHelpOverlay *overlay = row == 0 ? backupHelp : nullptr;
                             if (overlay && shown)
                                 overlay->showOverPage();
                             else if (overlay)
                                 overlay->hide();
                             else if (row == 2 && scheduler && shown) {
                                 scheduler->controller()->setSchedulerGuideCalledOnce(false);
                                 scheduler->controller()->displaySchedulerGuide(true);
                             } else if (row == 2 && scheduler) {
                                 scheduler->controller()->hideSchedulerGuide();
                             }
                         });
        // Queued: the choice is ticked before the container brings the pane
        // in front.
        QObject::connect(
            backupContainer->localChoice(), &QRadioButton::toggled, tabs,
            [tabs](bool on) {
                if (on)
                    tabs->localPaneShown();
            },
            Qt::QueuedConnection);
        controller.mainWindow()->addPressHook([tabs, &controller](const QMouseEvent &press) {
            QWidget *toggle = controller.mainWindow()->accountLine()->visualHelpButton();
            if (tabs->isDisplayingVisualHelp()
                && !toggle->rect().contains(toggle->mapFromGlobal(press.globalPosition().toPoint())))
                tabs->hideVisualHelp();
        });
    }

    // The trash browser: reached from the Restore tab's trash button and
    // from the search field while it searches the trash; its restores go
    // through the Restore tab's start path. Its page takes the trash item
    // of the account's table at every sign-in.
    TrashTab trash;
    ShellTrashViewHooks trashHooks(&controller);
    trash.controller()->setHooks(&trashHooks);
    trashHooks.logOut = restoreHooks.logOut;
    trashHooks.deviceCheck = [&restore](bool atLogin) { restore.controller()->checkForDevicesAndShowAdoptWindow(atLogin); };
    trashHooks.backupRequest = restoreHooks.backupRequest;
    trash.controller()->setAsker(&alertPanel);
    trash.controller()->setRestoreBrowser(restore.controller());
    // Deduplicating accounts have a trash per computer, listed as a tree;
    // so do accounts on the newer server database, once the server says so.
    DedupTrashTab dedupTrash;
    QObject::connect(controller.tabViewController(), &SVTabViewController::searchRequested, trash.controller(),
                     [&trash, &dedupTrash, &controller, &restore](const QString &text, const QString &root, bool inTrash) {
                         if (!inTrash)
                             return;
                         if (ShellDedupTrashHooks::usesDedupTrash())
                             searchDedupTrash(controller, dedupTrash, restore.controller(), text);
                         else
                             trash.controller()->searchforPath(text, root);
                     });
    ShellDedupTrashHooks dedupTrashHooks(&controller);
    dedupTrash.controller()->setHooks(&dedupTrashHooks);
    dedupTrash.controller()->setAsker(&alertPanel);
    dedupTrash.controller()->setRestoreBrowser(restore.controller());
    dedupTrashHooks.setDestinationButton(restore.page()->findChild<QWidget *>(QStringLiteral("mrRestoreDestinationButton")));
    QObject::connect(restore.page(), &RestorePage::trashRequested, trash.controller(), [&controller, &trash, &dedupTrash,
                                                                                         &restore] {
        if (ShellDedupTrashHooks::usesDedupTrash()) {
            displayDedupTrash(controller, dedupTrash, restore.controller());
            return;
        }
        // The paged browser takes the trash item back from the tree.
        controller.mainWindow()->setPage(controller.tabViewController()->table().trashItem, trash.page());
        controller.tabViewController()->displayTrashView(controller.mainWindow()->searchField()->text());
    });
    QObject::connect(controller.postLoginStart(), &PostLoginStart::hookReached, trash.controller(),
                     [&trash, &dedupTrash, &controller](const QString &step) {
                         const bool items = step == QLatin1String("setTabViewControllerItems");
                         if ((!items && step != QLatin1String("resetTrashviewBasedOnAccountType")) || !controller.mainWindow())
                             return;
                         // The trash item is the tree for accounts that use it.
                         const bool tree = ShellDedupTrashHooks::usesDedupTrash();
                         controller.mainWindow()->setPage(controller.tabViewController()->table().trashItem,
                                                          tree ? static_cast<QWidget *>(dedupTrash.page()) : trash.page());
                         if (!items) {
                             HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
                                 tree ? QStringLiteral("Trash view: the computers' tree")
                                      : QStringLiteral("Trash view: the paged browser"),
                                 true);
                             return;
                         }
                         trash.controller()->initializers();
                         dedupTrash.controller()->initializers();
                     });
    // The search field's results over the account's current files: the same
    // paged browser as the trash, at the table's search item.
    TrashTab search(nullptr, true);
    search.controller()->setHooks(&trashHooks);
    search.controller()->setAsker(&alertPanel);
    search.controller()->setRestoreBrowser(restore.controller());
    // No status line of the account signed out stays for the next one.
    QObject::connect(&controller, &SVMainController::signedOut, &controller, [&restore, &trash, &search, &dedupTrash] {
        restore.page()->clearStatusLines();
        if (QDialog *summary = restore.page()->summaryPanel(); summary && summary->isVisible())
            summary->reject();
        // The trash pages' count and operation lines go with their results.
        trash.controller()->initializers();
        search.controller()->initializers();
        trash.page()->clearStatusLines();
        search.page()->clearStatusLines();
        dedupTrash.page()->clearStatusLines();
    });
    QObject::connect(controller.tabViewController(), &SVTabViewController::searchRequested, search.controller(),
                     [&search, &restore](const QString &text, const QString &root, bool inTrash) {
                         // The local drive must be there to be searched.
                         if (!inTrash && root.isEmpty() && !restore.source()->refreshAllowed())
                             return;
                         if (!inTrash)
                             search.controller()->searchforPath(text, root);
                     });
    // The Restore tab's row menu searches below a folder: the search field
    // shows the key and the results' page takes the search.
    QObject::connect(restore.page(), &RestorePage::folderSearchRequested, search.controller(),
                     [&search, &controller](const QString &key, const QString &root, bool local) {
                         if (controller.mainWindow())
                             controller.mainWindow()->searchField()->setText(local ? key : root);
                         controller.tabViewController()->displaySearchViewForMenu();
                         search.controller()->setContextualMenuLocalSearch(local);
                         search.controller()->searchforPath(key, root);
                     });
    // Results found on the drive left behind are not the new drive's.
    QObject::connect(&driveChange, &DestinationDriveChange::destinationChanged, search.controller(),
                     [&search] { search.controller()->initializers(); });
    QObject::connect(controller.postLoginStart(), &PostLoginStart::hookReached, search.controller(),
                     [&search, &controller](const QString &step) {
                         if (step != QLatin1String("setTabViewControllerItems") || !controller.mainWindow())
                             return;
                         controller.mainWindow()->setPage(controller.tabViewController()->table().searchItem, search.page());
                         search.controller()->initializers();
                     });
    // What a disconnect stops in the views before the sign-out.
    auto *signInPage = dynamic_cast<SignInPage *>(controller.loginPage());
    // The Backup tab's links to the settings sections and the error report.
    backupHooks.showSettingsSection = [&settingsTab](int section) { settingsTab.page()->showSection(section); };
    if (signInPage && signInPage->accountMenu())
        backupHooks.errorReport = [menu = signInPage->accountMenu()] { menu->sendErrorReport(); };
    if (signInPage && signInPage->accountMenu()) {
        DisconnectViews &stops = signInPage->accountMenu()->views;
        stops.titleAccountButton = [&controller](const QString &title) { controller.tabViewController()->setAccountName(title); };
        stops.showBackupView = [&controller] { controller.tabViewController()->displayBackupView(); };
        stops.stopRestoreWork = [&restore] {
            // Back from a snapshot first: its restore set goes with it, and
            // the listing that brings the device back is cancelled below.
            restore.controller()->backButtonAction();
            restore.controller()->cancelListings();
            restore.controller()->setMIsLocalDiskRestore(false);
            // No folder of the account signed out stays on show; the next
            // showing loads the next account's.
            restore.controller()->setRestoreDestination(QString());
        };
        stops.stopTreeWork = [&backup, &localTree] {
            backup.tree()->cancelPendingWork();
            localTree.cancelPendingWork();
        };
        stops.collapseLocalProgress = [&local] {
            if (!local.pane()->backupRunning())
                local.pane()->resetView();
        };
        stops.stopTrashWork = [&trash, &search] {
            for (TrashViewController *page : {trash.controller(), search.controller()}) {
                page->cancelSearch();
                page->removeVersionView();
                if (VornDeleteController *deletion = page->deleteFromTrashController(); deletion && deletion->isRunning())
                    deletion->cancelDelete();
            }
        };
        // The settings tab goes back to its start-up state for the next
        // sign-in: the general section.
        stops.collapseSettings = [&settingsTab] {
            settingsTab.page()->showSection(0);
            settingsTab.page()->setShouldExpandTab(false);
            settingsTab.page()->updateExpandedHeaders();
        };
        stops.stopBackupTimers = [&backup, &local] {
            backup.list()->stopTimer();
            local.stopTimer();
        };
        stops.clearSearchField = [&controller] {
            if (controller.mainWindow())
                controller.mainWindow()->searchField()->clear();
            // The next account's kind decides its rows again.
            if (controller.tabViewController()->showLocalBackupTab())
                controller.tabViewController()->setShowLocalBackupTab(false);
        };
    }
    // The "Cirrane" tab of storage-service accounts outside a private cloud:
    // its page takes the sync row, the sign-in runs the sync login, and
    // each selection of the row lays it out from the sync files.
    SyncTab sync;
    sync.controller()->setAsker(&alertPanel);
    QObject::connect(controller.postLoginStart(), &PostLoginStart::hookReached, sync.controller(),
                     [&sync, &controller](const QString &step) {
                         const bool syncAccount = User::sharedUser()->isVornUser() && !HVUtility::isPrivateCloud();
                         if (step == QLatin1String("setTabViewControllerItems") && syncAccount && controller.mainWindow())
                             controller.mainWindow()->setPage(3, sync.page());
                         else if (step == QLatin1String("performSyncLogin") && syncAccount)
                             sync.setup()->startAfterSignIn();
                     });
    // The daemon turns the account's sync off (its sign-out, a deleted or
    // replaced computer).
    shellHooks.receivers().syncOff = [&sync] { sync.controller()->setSyncStatus(false); };
    // The tab list's help on the sync row is the sync tab's own help page.
    controller.viewHelp = [&sync](const QString &row) {
        if (row != QLatin1String("Cirrane") || !User::sharedUser()->isVornUser() || HVUtility::isPrivateCloud())
            return false;
        sync.controller()->onlineHelp();
        return true;
    };
    QObject::connect(controller.tabViewController(), &SVTabViewController::rowSelected, sync.controller(),
                     [&sync, &controller](int row) {
                         if (controller.tabViewController()->table().titles.value(row) == QLatin1String("Cirrane"))
                             sync.controller()->syncClicked();
                     });
    const int status = app.exec();
    shellHooks.receivers().syncOff = nullptr;
    if (signInPage && signInPage->accountMenu())
        signInPage->accountMenu()->views = DisconnectViews();
    restore.controller()->setRestoreScheduler(nullptr);
    {
        ShellViews views = controller.views();
        views.scheduler = nullptr;
        views.settings = nullptr;
        views.hooks = nullptr;
        controller.setViews(views);
        scheduler.reset();
    }
    backup.pane()->setHooks(nullptr);
    backup.cleanup()->setHooks(nullptr);
    restore.controller()->setHooks(nullptr);
    trash.controller()->setHooks(nullptr);
    trash.controller()->setRestoreBrowser(nullptr);
    search.controller()->setHooks(nullptr);
    search.controller()->setRestoreBrowser(nullptr);
    controller.viewHelp = nullptr;
    // A session log on its way to the account is given up to 30 s to
    // arrive.
    OnlineLogController::SharedOnlineLogController()->waitForUploads(30000);
    OnlineLogController::installForProgram(nullptr);
    AlertAsker::install(nullptr);
    return status;
}

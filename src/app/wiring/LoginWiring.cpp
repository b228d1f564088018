// The sign-in page's wiring: the device check, the hand-over's ties to
// the tabs, and what a disconnect stops in the views.
#include "wiring/AppWiring.h"

#include "BackupPage.h"
#include "FileSystemController.h"
#include "RestorePage.h"
#include "AdoptAnotherComputerWindow.h"
#include "TrashPage.h"
#include "LocalBackupPage.h"
#include "SVMainController.h"
#include "SVMainWindow.h"
#include "SignInPage.h"
#include "AccountMenu.h"
#include "login/LoginHandOver.h"
#include "protocol/ClientRecordFrames.h"
#include "login/LoginView.h"
#include "SVTabViewController.h"
#include "login/LoginRecords.h"
#include "login/PostLoginStart.h"
#include "scheduler/SchedulerTab.h"
#include "settings/SettingsTab.h"
#include "channel/DaemonChannel.h"
#include "logging/HVBackupProgressLogger.h"

#include "signin/LoginFiles.h"
#include "login/WifiUplinkWindow.h"
#include <QPointer>
#include <memory>
#include <QTimer>
#include <QLineEdit>
namespace {

// What the device check asks of the shell and the login view.
void installDeviceCheck(DeviceCheck *devices, SVMainController *controller, LoginViewController *login)
{
    DeviceCheckHooks hooks;
    hooks.profileName = controller->loggedInProfileName();
    hooks.send = [controller](const ChannelRecord &record) {
        DaemonChannel *channel = controller->channel();
        return channel && channel->send(clientRecordFrame(record));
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
    // The device list could not reach the server: the failure names the
    // proxy settings as the place to look, so their button comes with it
    // (a single sign-on user goes back to that view instead).
    hooks.connectFailed = [controller, login](const QString &text) {
        login->hideFloatingWindow(QStringLiteral("the device list could not reach the server"));
        controller->signOut();
        if (!login->isSSOUser())
            login->setShouldShowProxySetting(true);
        login->loginValidationFailedWithError(text);
        login->keepLoginWindow();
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
    hooks.rewriteSignInRecords = [controller, login] {
        const QVariantMap details = login->loggedInUserDetails();
        if (details.isEmpty())
            return;
        LoginRecords::writeLoginDetails(details);
        if (PostLoginStart *start = controller->postLoginStart())
            start->writeEncryptionDetails(details);
    };
    devices->setHooks(std::move(hooks));
}

} // namespace

void wireLogin(AppComposition &c)
{
    BackupTab &backup = *c.backup;
    SVMainController &controller = *c.controller;
    RestoreTab &restore = *c.restore;
    ShellRestoreTabHooks &restoreHooks = *c.restoreHooks;
    std::unique_ptr<SchedulerTab> &scheduler = c.scheduler;
    // The device check of deduplicating accounts: the sign-in hands over to
    // it, it ends the sign-in or signs the account out.
    if (auto *signIn = dynamic_cast<SignInPage *>(controller.loginPage()); signIn && signIn->view()) {
        LoginViewController *login = signIn->view()->controller();
        installDeviceCheck(restore.controller()->devices(), &controller, login);
        // Another account about to sign in: the Backup tab leaves the
        // network-drive set the previous account was shown with.
        QObject::connect(login, &LoginViewController::differentUserChosen, backup.pane(), [pane = backup.pane()] {
            if (pane->isNetworkDriveBackup) {
                LoginFiles::trace(QStringLiteral("Login:different user, the Backup tab leaves network-drive mode"));
                pane->setIsNetworkDriveBackup(false);
            }
        });
        // A cancelled account signs out; a wrong key shows at the key view.
        // The views then stop their work as a disconnect stops it (listings,
        // searches, tree work, timers, the search field). The caller is
        // usually a listing's own failure handler: the stops run on the
        // next turn of the event loop so that listing is not cancelled
        // inside its own callback.
        restoreHooks.logOut = [&controller, login, menu = QPointer<AccountMenu>(signIn->accountMenu())] {
            controller.signOut();
            login->performLogOutOnAccountCancel();
            QTimer::singleShot(0, &controller, [menu] {
                if (!menu)
                    return;
                LoginFiles::trace(QStringLiteral("Login:cancelled account, work of the other views stopped"));
                menu->stopViews();
            });
        };
        if (c.cleanupHooks)
            c.cleanupHooks->logOut = restoreHooks.logOut;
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
        QObject::connect(login, &LoginViewController::loginContainerKept, &controller,
                         [&controller] { controller.setLoginWindow(); });
        // The adopt window: one for the program, over the main window.
        auto adoptWindow = std::make_shared<QPointer<AdoptAnotherComputerWindow>>();
        QObject::connect(restore.controller()->devices(), &DeviceCheck::adoptWindowRequested, &controller,
                         [&controller, &restore, login, adoptWindow](bool atLogin, const QString &message) {
                             if (atLogin)
                                 login->keepLoginWindow();
                             QPointer<AdoptAnotherComputerWindow> &window = *adoptWindow;
                             if (!window)
                                 window = new AdoptAnotherComputerWindow(restore.controller()->devices(),
                                                                         controller.mainWindow());
                             window->showChoice(message);
                             window->open();
                         });
        QObject::connect(restore.controller()->devices(), &DeviceCheck::createFailureToShow, &controller,
                         [&controller, &restore, adoptWindow](const QString &message) {
                             QPointer<AdoptAnotherComputerWindow> &window = *adoptWindow;
                             if (!window) {
                                 window = new AdoptAnotherComputerWindow(restore.controller()->devices(),
                                                                         controller.mainWindow());
                                 window->showCreateFailure(message);
                             }
                             if (!window->isVisible())
                                 window->open();
                         });
        controller.closeDeviceCreatedNote = [adoptWindow] {
            if (*adoptWindow)
                (*adoptWindow)->closeCreatedNote();
        };
    }
}

void wireAccountMenu(AppComposition &c)
{
    BackupTab &backup = *c.backup;
    SVMainController &controller = *c.controller;
    LocalBackupTab &local = *c.local;
    FileSystemController &localTree = *c.localTree;
    ShellBackupPaneHooks &backupHooks = *c.backupHooks;
    RestoreTab &restore = *c.restore;
    SettingsTab &settingsTab = *c.settingsTab;
    TrashTab &trash = *c.trash;
    TrashTab &search = *c.search;
    // What a disconnect stops in the views before the sign-out.
    auto *signInPage = c.signInPage = dynamic_cast<SignInPage *>(controller.loginPage());
    // The Backup tab's links to the settings sections and the error report.
    backupHooks.showSettingsSection = [&settingsTab](int section) { settingsTab.page()->showSection(section); };
    if (signInPage && signInPage->accountMenu())
        backupHooks.errorReport = [menu = signInPage->accountMenu()] { menu->sendErrorReport(); };
    if (signInPage && signInPage->accountMenu()) {
        // Closing the Wi-Fi drive's network window disconnects, as the
        // account menu's Disconnect does.
        WifiUplinkFlow::setClosedAction([menu = QPointer<AccountMenu>(signInPage->accountMenu())] {
            if (menu)
                menu->DisconnectAccount();
        });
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
        stops.showNoScheduledJob = [&scheduler = c.scheduler] {
            if (scheduler)
                scheduler->setSchedulerLine(QString(), QStringLiteral("No scheduled job"), false);
        };
        stops.clearSearchField = [&controller] {
            if (controller.mainWindow())
                controller.mainWindow()->searchField()->clear();
            // The next account's kind decides its rows again.
            if (controller.tabViewController()->showLocalBackupTab())
                controller.tabViewController()->setShowLocalBackupTab(false);
        };
    }
}

// The Backup tab's wiring.
#include "wiring/AppWiring.h"

#include "BackupPage.h"
#include "DefaultBackupSet.h"
#include "LocalBackupPage.h"
#include "DestinationDriveChange.h"
#include "ShellArchiveCleanupHooks.h"
#include "ShellLocalPaneHooks.h"
#include "SVMainController.h"
#include "SVTabViewController.h"
#include "CoreOperationRouter.h"
#include "interface/AlertPaneWindowController.h"
#include "login/PostLoginStart.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "user/User.h"
#include "registries/SVSupportFileManager.h"
#include "platform/Paths.h"
#include "registries/FileCodes.h"

void wireBackup(AppComposition &c)
{
    AlertPaneWindowController &alertPanel = c.alertPanel;
    BackupTab &backup = *c.backup;
    SVMainController &controller = *c.controller;
    ShellLocalPaneHooks &localHooks = *c.localHooks;
    LocalBackupTab &local = *c.local;
    auto *backupContainer = c.backupContainer = new BackupContainer(backup.page(), local.page());
    // The shell follows the pane's destination: the registry, the local
    // restore set of a drive left behind, the path label, and a local
    // backup stopped when its drive goes away.
    DestinationDriveChange &driveChange = c.driveChange.emplace(DestinationDriveChange::Hooks{
        .chosenMountPoint = [&local] { return local.volumes()->chosenMountPoint(); },
        .localBackupRunning = [&local] { return local.pane()->backupRunning(); },
        .stopLocalBackup = [&local] { local.pane()->stopLocalBackup(QStringLiteral("DestinationDriveChange::chosenEjected")); },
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
    QObject::connect(&local, &LocalBackupTab::onlineExpanded, backupContainer, [backupContainer] {
        backupContainer->showLocal(false);
    });
    QObject::connect(backupContainer, &BackupContainer::typeShown, &controller, &SVMainController::setBackupTypeShown);
    QObject::connect(backupContainer, &BackupContainer::typeShown, &controller, [&controller](bool local) {
        if (SVTabViewController *tabs = controller.tabViewController()) {
            tabs->setLocalSearchPlaceholder(local);
            tabs->setSaveChangesBoxHidden(true);
        }
    });
    // Either pane's selection window opening takes a saved-changes note away.
    const auto dismissSaveChanges = [&controller] {
        if (SVTabViewController *tabs = controller.tabViewController())
            tabs->setSaveChangesBoxHidden(true);
    };
    QObject::connect(backup.page(), &BackupPage::saveChangesDismissed, &controller, dismissSaveChanges);
    QObject::connect(local.page(), &LocalBackupPage::saveChangesDismissed, &controller, dismissSaveChanges);
    QObject::connect(backupContainer, &BackupContainer::typeClicked, &controller, dismissSaveChanges);
    // The account's last summaries leave with it: none stays over the
    // sign-in view.
    QObject::connect(&controller, &SVMainController::signedOut, backup.page(), [&backup, &local] {
        for (QDialog *summary : {backup.page()->summaryPanel(), local.page()->summaryPanel()})
            if (summary && summary->isVisible())
                summary->reject();
    });
    // A new account's default set in the online tree, a few seconds after
    // its first sign-in. Connected before the trees load the account's
    // set, which writes their lists.
    DefaultSetStarter &defaultSet = c.defaultSet.emplace();
    // Both lists show what the first sign-in's default set left in the
    // files, a few seconds later.
    QObject::connect(&defaultSet, &DefaultSetStarter::ticked, backup.page(), [&backup] {
        backup.list()->readBackupSetFromFile();
        backup.networkList()->updateNetworkDriveSize();
    });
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
    // The scanning and initializing lines belong to the Backup row's online
    // pane: shown only while that pane is in sight.
    backup.pane()->enumeration()->shouldShowScanningUI = [&controller, backupContainer] {
        const SVTabViewController *tabs = controller.tabViewController();
        return tabs && tabs->selectedRow() == 0 && !backupContainer->isLocalShown();
    };
    QObject::connect(controller.postLoginStart(), &PostLoginStart::hookReached, &defaultSet,
                     &DefaultSetStarter::loginStep);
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
    controller.setViews(ShellViews{.backup = backup.pane(), .localBackup = local.pane()});
    ShellBackupPaneHooks &backupHooks = c.backupHooks.emplace(&controller, &backup);
    backup.tree()->profileName = [&backupHooks] { return backupHooks.consoleUserName(); };
    backup.editing()->sendMessage = [&localHooks](const ChannelRecord &record) { localHooks.sendMessage(record); };
    backup.editing()->updateDetailsServer = [&localHooks](const QString &what) { localHooks.updateDetailsServer(what); };
    backup.editing()->setAsker(&alertPanel);
    backup.networkEditing()->setAsker(&alertPanel);
    backup.networkList()->setAsker(&alertPanel);
    backup.pane()->setHooks(&backupHooks);
    ShellArchiveCleanupHooks &cleanupHooks = c.cleanupHooks.emplace(&controller, backup.pane(), &backupHooks);
    backup.cleanup()->setHooks(&cleanupHooks);
    backup.pane()->setSender([&controller](const CoreOperationRequest &request) {
        return controller.router() && controller.router()->sendCoreOperationRequest(request);
    });
}

// The Restore tab's wiring.
#include "wiring/AppWiring.h"

#include "BackupPage.h"
#include "RestorePage.h"
#include "LocalBackupPage.h"
#include "DestinationDriveChange.h"
#include "RestoreSource.h"
#include "ShellArchiveCleanupHooks.h"
#include "ShellLocalPaneHooks.h"
#include "SVMainController.h"
#include "CoreOperationRouter.h"
#include "SVTabViewController.h"
#include "interface/AlertPaneWindowController.h"

void wireRestore(AppComposition &c)
{
    AlertPaneWindowController &alertPanel = c.alertPanel;
    SVMainController &controller = *c.controller;
    LocalBackupTab &local = *c.local;
    DestinationDriveChange &driveChange = *c.driveChange;
    ShellBackupPaneHooks &backupHooks = *c.backupHooks;
    ShellArchiveCleanupHooks &cleanupHooks = *c.cleanupHooks;
    // The Restore tab: its tree lists the account, its requests go through
    // the shell's router, and restores started elsewhere take it over.
    RestoreTab &restore = c.restore.emplace();
    {
        ShellViews views = controller.views();
        views.restore = restore.controller();
        controller.setViews(views);
    }
    ShellRestoreTabHooks &restoreHooks = c.restoreHooks.emplace(&controller);
    restoreHooks.backupRequest = [&cleanupHooks] { cleanupHooks.notifyDaemonBackup({}); };
    restoreHooks.usedSpace = [&local] { local.usedSpace()->refresh(); };
    restore.controller()->setHooks(&restoreHooks);
    restore.controller()->setSender([&controller](const CoreOperationRequest &request) {
        return controller.router() && controller.router()->sendCoreOperationRequest(request);
    });
    // The tab's source: the account or the local backup drive the local pane
    // writes to. The search field follows it; a new destination drive starts
    // the tab afresh; a sign-out leaves the account chosen.
    restore.source()->setAsker(&alertPanel);
    backupHooks.restoreRefreshGuide = [&restore](bool on) { restore.controller()->displayRefreshGuide(on); };
    // A finished local backup: the guide, and the list when the tab shows
    // the drive (the online account's list did not change).
    ShellLocalPaneHooks &localHooks = *c.localHooks;
    localHooks.restoreRefreshGuide = [&restore] { restore.controller()->displayRefreshGuide(true); };
    localHooks.restoreFromDrive = [&restore] { restore.source()->choose(true); };
    localHooks.restoreListRefresh = [&restore] {
        if (restore.source()->isLocal())
            restore.controller()->refresh();
    };
    // A backup that finds this computer's device gone runs the Restore tab's
    // device check, as the trash pages do.
    backupHooks.deviceCheck = [&restore](bool atLogin) { restore.controller()->checkForDevicesAndShowAdoptWindow(atLogin); };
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
}

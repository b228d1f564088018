// The shell's wiring: its controller, its own hooks, the window and the
// ties that need the window.
#include "wiring/AppWiring.h"

#include "BackupPage.h"
#include "FileSystemController.h"
#include "RestorePage.h"
#include "LocalBackupPage.h"
#include "BackupSetLocks.h"
#include "ShellAppHooks.h"
#include "platform/MountWatcher.h"
#include "ShellLocalPaneHooks.h"
#include "platform/Timing.h"
#include "SVMainController.h"
#include "SVMainWindow.h"
#include "SidebarAccountLine.h"
#include "VisualHelpOverlay.h"
#include "interface/SingleInstance.h"
#include "SVTabViewController.h"
#include "login/PostLoginStart.h"
#include "scheduler/SchedulerTab.h"
#include "settings/SettingsTab.h"
#include "channel/DaemonChannel.h"
#include "platform/SessionEvents.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "user/User.h"
#include "registries/SVSupportFileManager.h"
#include "registries/FileCodes.h"

#include <QApplication>
#include <QRadioButton>
#include <QToolButton>

// The shell's controller, which every tab's hooks reach; a second start
// raises its window.
void wireShell(AppComposition &c)
{
    QApplication &app = c.app;
    SingleInstance &instance = c.instance;
    SVMainController &controller = c.controller.emplace();
    // Found by its name below the application (the test driver hands it
    // frames as the daemon would).
    controller.setObjectName(QStringLiteral("SVMainController"));
    controller.setParent(&app);
    QObject::connect(&instance, &SingleInstance::raiseRequested, &controller, &SVMainController::raiseMainWindow);
}

// The shell's own hooks and the session and mount notices.
void wireShellHooks(AppComposition &c)
{
    BackupTab &backup = *c.backup;
    SVMainController &controller = *c.controller;
    LocalBackupTab &local = *c.local;
    FileSystemController &localTree = *c.localTree;
    RestoreTab &restore = *c.restore;
    std::unique_ptr<SchedulerTab> &scheduler = c.scheduler;
    SettingsTab &settingsTab = *c.settingsTab;
    // The shell's own hooks: the monitor for a scheduled job's first frame,
    // the locks into the local pane, and the session notices.
    ShellAppHooks &shellHooks = c.shellHooks.emplace(ShellAppHooks::Receivers{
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
    // The archive-cleanup panel puts the locks on again after loading.
    if (c.cleanupHooks)
        c.cleanupHooks->applyLocks = [&shellHooks] { shellHooks.applyBackupSetLocks(); };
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
    auto *mounts = c.mounts = new MountWatcher(&controller);
    // The advanced settings list the stores of the volumes mounted now.
    if (c.settingsTab) {
        AdvanceViewController *advance = c.settingsTab->controller()->advance();
        QObject::connect(mounts, &MountWatcher::volumeMounted, advance, &AdvanceViewController::loadTimeMachineBackupSet);
        QObject::connect(mounts, &MountWatcher::volumeUnmounted, advance, &AdvanceViewController::loadTimeMachineBackupSet);
    }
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
}

// The window is built and shown; the sign-in page starts.
void openWindow(AppComposition &c)
{
    QApplication &app = c.app;
    SVMainController &controller = *c.controller;
    controller.awakeFromNib();
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &controller, [&controller] { controller.applicationWillTerminate(); });
}

// What needs the window, its tab bar and the sign-in page: the scheduler's
// questions to the views, the tab bar's ties to the Restore, Scheduler and
// Backup tabs, their pages in the window, and visual help.
void wireWindow(AppComposition &c)
{
    BackupTab &backup = *c.backup;
    SVMainController &controller = *c.controller;
    ShellLocalPaneHooks &localHooks = *c.localHooks;
    BackupContainer *backupContainer = c.backupContainer;
    ShellBackupPaneHooks &backupHooks = *c.backupHooks;
    RestoreTab &restore = *c.restore;
    std::unique_ptr<SchedulerTab> &scheduler = c.scheduler;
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
        if (tab->selectedBackupTypeTag() != ScheduleBackupType::Local)
            tab->controller()->backupSetSelection(ScheduleBackupType::Local, QStringLiteral("Local Backup"));
        tab->controller()->showBackupButton();
    };
    localHooks.schedulerBackButton = [tab = scheduler.get()] { tab->controller()->showBackupButton(); };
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
    QObject::connect(controller.tabViewController(), &SVTabViewController::localPaneRequested, backupContainer,
                     [backupContainer] { backupContainer->showLocal(true); });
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
    auto *backupHelp = c.backupHelp = new VisualHelpOverlay(backupContainer,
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

}

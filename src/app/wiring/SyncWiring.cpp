// The sync tab's wiring.
#include "wiring/AppWiring.h"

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

void wireSync(AppComposition &c)
{
    AlertPaneWindowController &alertPanel = c.alertPanel;
    SVMainController &controller = *c.controller;
    ShellAppHooks &shellHooks = *c.shellHooks;
    // The "Cirrane" tab of storage-service accounts outside a private cloud:
    // its page takes the sync row, the sign-in runs the sync login, and
    // each selection of the row lays it out from the sync files.
    SyncTab &sync = c.sync.emplace();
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
}

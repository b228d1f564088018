// The local backup pane's wiring.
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

void wireLocalBackup(AppComposition &c)
{
    AlertPaneWindowController &alertPanel = c.alertPanel;
    BackupTab &backup = *c.backup;
    SVMainController &controller = *c.controller;
    // The local backup pane, behind the Backup tab's online/local switch.
    ShellLocalPaneHooks &localHooks = c.localHooks.emplace(&controller, backup.pane());
    LocalBackupTab &local = c.local.emplace(&localHooks, DestinationVolumes::Files::forSignedInUser(),
                                            LocalSetFiles::forSignedInUser(), QDir::homePath());
    local.pane()->setAsker(&alertPanel);
    // The local selection window's tree: the online tree's rules, files
    // written by the window (list 22 and its size tables) only.
    FileSystemController &localTree = c.localTree.emplace();
    localTree.setSelectionOnly(true);
    localTree.setVolumeNames(TreeVolumeNames::current(), Paths::homeFolder(Paths::currentUserName()));
    SelectionTreeModel &localTreeModel = c.localTreeModel.emplace(&localTree);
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
}

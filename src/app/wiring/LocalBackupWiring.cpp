// The local backup pane's wiring.
#include "wiring/AppWiring.h"

#include "BackupPage.h"
#include "FileSystemController.h"
#include "SelectionTreeModel.h"
#include "LocalBackupPage.h"
#include "ShellLocalPaneHooks.h"
#include "SVMainController.h"
#include "CoreOperationRouter.h"
#include "interface/AlertPaneWindowController.h"
#include "logging/HVBackupProgressLogger.h"
#include "user/User.h"
#include "platform/Paths.h"

#include <QDir>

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
    // The tab's error report and exclusions go where the online pane's go.
    localHooks.errorReport = [&c] {
        if (c.backupHooks)
            c.backupHooks->sendErrorReport();
    };
    localHooks.exclusions = [&c] {
        if (c.backupHooks)
            c.backupHooks->openExcludeSettings();
    };
    // The sidebar's backup box follows a running local backup too.
    QObject::connect(local.pane(), &LocalBackupViewController::changed, &controller,
                     [&controller] { controller.updateMiniBoxes(); });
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
             // Listed afresh each time the window opens: items made or
             // removed since show as they are now, and the saved set ticks
             // the rows as their folders list again.
             localTree.refreshLocalView();
             localTree.setUserName(User::sharedUser()->UserName());
             localTree.loadSelection(stored);
             localTreeModel.fetchMore(QModelIndex());
         }});
    local.actions()->setAsker(&alertPanel);
    local.pane()->setSender([&controller](const CoreOperationRequest &request) {
        return controller.router() && controller.router()->sendCoreOperationRequest(request);
    });
}

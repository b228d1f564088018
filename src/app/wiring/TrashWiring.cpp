// The trash browsers' and the search results' wiring.
#include "wiring/AppWiring.h"

#include "RestorePage.h"
#include "TrashPage.h"
#include "ShellDedupTrashHooks.h"
#include "DestinationDriveChange.h"
#include "SVMainController.h"
#include "SVMainWindow.h"
#include "SVTabViewController.h"
#include "interface/AlertPaneWindowController.h"
#include "login/PostLoginStart.h"
#include "logging/HVBackupProgressLogger.h"

#include <QLineEdit>

void wireTrash(AppComposition &c)
{
    AlertPaneWindowController &alertPanel = c.alertPanel;
    SVMainController &controller = *c.controller;
    DestinationDriveChange &driveChange = *c.driveChange;
    RestoreTab &restore = *c.restore;
    ShellRestoreTabHooks &restoreHooks = *c.restoreHooks;
    // The trash browser: reached from the Restore tab's trash button and
    // from the search field while it searches the trash; its restores go
    // through the Restore tab's start path. Its page takes the trash item
    // of the account's table at every sign-in.
    TrashTab &trash = c.trash.emplace();
    ShellTrashViewHooks &trashHooks = c.trashHooks.emplace(&controller);
    trash.controller()->setHooks(&trashHooks);
    trashHooks.logOut = restoreHooks.logOut;
    trashHooks.deviceCheck = [&restore](bool atLogin) { restore.controller()->checkForDevicesAndShowAdoptWindow(atLogin); };
    trashHooks.backupRequest = restoreHooks.backupRequest;
    trash.controller()->setAsker(&alertPanel);
    trash.controller()->setRestoreBrowser(restore.controller());
    // Deduplicating accounts have a trash per computer, listed as a tree;
    // so do accounts on the newer server database, once the server says so.
    DedupTrashTab &dedupTrash = c.dedupTrash.emplace();
    QObject::connect(controller.tabViewController(), &SVTabViewController::searchRequested, trash.controller(),
                     [&trash, &dedupTrash, &controller, &restore](const QString &text, const QString &root, bool inTrash) {
                         if (!inTrash)
                             return;
                         if (ShellDedupTrashHooks::usesDedupTrash())
                             searchDedupTrash(controller, dedupTrash, restore.controller(), text);
                         else
                             trash.controller()->searchforPath(text, root);
                     });
    ShellDedupTrashHooks &dedupTrashHooks = c.dedupTrashHooks.emplace(&controller);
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
    // A restore started from a trash page keeps the tab bar's restore box
    // on that page until the box is clicked; the click places its panel.
    SVTabViewController *tabs = controller.tabViewController();
    const auto followTrashRestore = [tabs, &trash, &dedupTrash] {
        tabs->setTrashRestoreState(trash.controller()->restoreMiniWanted() || dedupTrash.controller()->restoreMiniWanted(),
                                   trash.controller()->progressShown() || dedupTrash.controller()->progressShown());
    };
    QObject::connect(trash.controller(), &TrashViewController::changed, tabs, followTrashRestore);
    QObject::connect(dedupTrash.controller(), &TrashDeduplicationViewController::changed, tabs, followTrashRestore);
    QObject::connect(tabs, &SVTabViewController::trashRestoreProgressRequested, trash.controller(),
                     [&trash, &dedupTrash](bool tree) {
                         if (tree)
                             dedupTrash.controller()->showProgressView();
                         else
                             trash.controller()->showProgressView();
                     });
    // The box follows the restore's percentage as each record arrives, the
    // application's own runs' too (they send no frame).
    QObject::connect(restore.controller(), &RemoteViewController::changed, &controller,
                     [&controller] { controller.updateMiniBoxes(); });
    // The search field's results over the account's current files: the same
    // paged browser as the trash, at the table's search item.
    TrashTab &search = c.search.emplace(nullptr, true);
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
    // The restore summary's View Log: the monitor's viewer, as every view
    // reaches it.
    QObject::connect(restore.page(), &RestorePage::logViewerRequested, &controller,
                     [&controller] { controller.views().hooks->openLogViewer(); });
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
}

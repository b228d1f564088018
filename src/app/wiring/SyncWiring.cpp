// The sync tab's wiring.
#include "wiring/AppWiring.h"

#include "ShellAppHooks.h"
#include "SVMainController.h"
#include "SVMainWindow.h"
#include "SVTabViewController.h"
#include "interface/AlertPaneWindowController.h"
#include "login/PostLoginStart.h"
#include "sync/SyncTab.h"
#include "utility/HVUtility.h"
#include "user/User.h"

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
    // Every sign-out (the account menu's Disconnect, the web console
    // blocking the profile) closes the selective sync window: its tree and
    // unsaved clicks are the account's that left.
    QObject::connect(&controller, &SVMainController::signedOut, sync.controller(),
                     &SyncStateController::removeSSChildWindowOnDisconnect);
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
    // Every change of tab tells the sync view first ("hideDisablebutton",
    // which leaves its layout as it is).
    QObject::connect(controller.tabViewController(), &SVTabViewController::rowSelected, sync.controller(),
                     [&sync, &controller](int row) {
                         const QStringList &titles = controller.tabViewController()->table().titles;
                         if (row < 0 || row >= titles.size())
                             return;
                         sync.controller()->updateSyncViewWithState(QStringLiteral("hideDisablebutton"));
                         if (titles.value(row) == QLatin1String("Cirrane"))
                             sync.controller()->syncClicked();
                     });
}

/*
 * Builds the application by running one wiring step after another on a shared AppComposition, then
 * takes back the hooks between its objects before they are destroyed. Each step receives the whole
 * composition, so a later one can use what an earlier one made. tearDown() needs a finished
 * compose(): it dereferences shellHooks, restore, controller, backup, trash and search without
 * testing them.
 */
#include "wiring/AppComposition.h"

#include "login/LoginView.h"
#include "SignInPage.h"
#include "AccountMenu.h"
#include "wiring/AppHookCensus.h"
#include "wiring/AppWiring.h"

void AppComposition::compose()
{
    // The Backup tab: its pane follows the daemon's backups, its requests go
    // through the shell's router. It is made before the shell's controller
    // and unmade after it.
    backup.emplace();
    wireShell(*this);
    wireLocalBackup(*this);
    wireBackup(*this);
    wireRestore(*this);
    wireScheduler(*this);
    wireSettings(*this);
    wireShellHooks(*this);
    openWindow(*this);
    wireLogin(*this);
    wireWindow(*this);
    wireTrash(*this);
    wireAccountMenu(*this);
    wireSync(*this);
    AppHookCensus::trace(*this);
}

void AppComposition::tearDown()
{
    shellHooks->receivers().syncOff = nullptr;
    if (signInPage && signInPage->accountMenu())
        signInPage->accountMenu()->views = DisconnectViews();
    restore->controller()->setRestoreScheduler(nullptr);
    {
        // This is a copy, so setViews() must store it back, and before scheduler.reset() destroys
        // the tab it pointed to.
        ShellViews views = controller->views();
        views.scheduler = nullptr;
        views.settings = nullptr;
        views.hooks = nullptr;
        controller->setViews(views);
        scheduler.reset();
    }
    backup->pane()->setHooks(nullptr);
    backup->cleanup()->setHooks(nullptr);
    restore->controller()->setHooks(nullptr);
    trash->controller()->setHooks(nullptr);
    trash->controller()->setRestoreBrowser(nullptr);
    search->controller()->setHooks(nullptr);
    search->controller()->setRestoreBrowser(nullptr);
    controller->viewHelp = nullptr;
}

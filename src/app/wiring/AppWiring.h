#pragma once
// One wiring function per tab folder (and the shell's): each makes that
// part's objects in the composition and installs their hooks. The
// composition calls them in the order below; an object's hooks that reach
// another's are installed by whichever of the two is made later, and what
// needs the window waits for openWindow.
#include "wiring/AppComposition.h"

// The shell's controller (ShellWiring.cpp).
void wireShell(AppComposition &c);
// The local backup pane and its selection window's tree.
void wireLocalBackup(AppComposition &c);
// The Backup tab: its container, the local pane's destination, the default
// set, the pane's hooks and its archive cleanup.
void wireBackup(AppComposition &c);
// The Restore tab: its hooks, its sender and its source.
void wireRestore(AppComposition &c);
// The Scheduler tab, its line under the list, and the Restore tab's way to it.
void wireScheduler(AppComposition &c);
// The Settings tab and the language switch.
void wireSettings(AppComposition &c);
// The shell's own hooks; the session and mount notices (ShellWiring.cpp).
void wireShellHooks(AppComposition &c);
// The window built and shown, the sign-in page started (ShellWiring.cpp).
void openWindow(AppComposition &c);
// The sign-in page's device check and hand-over (LoginWiring.cpp).
void wireLogin(AppComposition &c);
// What needs the window and its tab bar (ShellWiring.cpp).
void wireWindow(AppComposition &c);
// The trash browsers and the search results.
void wireTrash(AppComposition &c);
// The account menu: what a disconnect stops in the views (LoginWiring.cpp).
void wireAccountMenu(AppComposition &c);
// The sync tab.
void wireSync(AppComposition &c);

#pragma once
// AppComposition: the application's objects and every hook between them,
// made in one place. main() makes the program's frame (the application,
// the single instance, the alert panel), then compose() makes each tab
// and installs its hooks through the tab's wiring function (AppWiring.h),
// in the order the objects must be made and tied: the tabs first, the
// window next, then what needs the window and the sign-in page. Once all
// are tied the hook census traces any hook left uninstalled.
//
// The members are made in the order they are declared and unmade in the
// reverse order (std::optional, emplaced by the wiring functions), so a
// new object goes where its wiring makes it.
#include "BackupPage.h"
#include "DefaultBackupSet.h"
#include "DestinationDriveChange.h"
#include "FileSystemController.h"
#include "LocalBackupPage.h"
#include "RestorePage.h"
#include "SVMainController.h"
#include "SelectionTreeModel.h"
#include "ShellAppHooks.h"
#include "ShellArchiveCleanupHooks.h"
#include "ShellDedupTrashHooks.h"
#include "ShellLocalPaneHooks.h"
#include "TrashPage.h"
#include "DedupTrashPage.h"
#include "scheduler/SchedulerTab.h"
#include "settings/LanguageSwitch.h"
#include "settings/SettingsTab.h"
#include "sync/SyncTab.h"
#include "wiring/ShellTabHooks.h"

#include <memory>
#include <optional>

class AlertPaneWindowController;
class MountWatcher;
class QApplication;
class ShellSchedulerLine;
class SignInPage;
class SingleInstance;
class VisualHelpOverlay;

struct AppComposition {
    AppComposition(QApplication &application, SingleInstance &singleInstance, AlertPaneWindowController &alerts)
        : app(application)
        , instance(singleInstance)
        , alertPanel(alerts)
    {
    }
    AppComposition(const AppComposition &) = delete;
    AppComposition &operator=(const AppComposition &) = delete;

    // Every tab made and tied, in order; then the hook census.
    void compose();
    // After the event loop: the hooks that reach objects about to go are
    // taken back.
    void tearDown();

    // The program's frame, made by main().
    QApplication &app;
    SingleInstance &instance;
    AlertPaneWindowController &alertPanel;

    // In the order of making.
    std::optional<BackupTab> backup;
    std::optional<SVMainController> controller;
    std::optional<ShellLocalPaneHooks> localHooks;
    std::optional<LocalBackupTab> local;
    std::optional<FileSystemController> localTree;
    std::optional<SelectionTreeModel> localTreeModel;
    BackupContainer *backupContainer = nullptr; // the window's page 0
    std::optional<DestinationDriveChange> driveChange;
    std::optional<DefaultSetStarter> defaultSet;
    std::optional<ShellBackupPaneHooks> backupHooks;
    std::optional<ShellArchiveCleanupHooks> cleanupHooks;
    std::optional<RestoreTab> restore;
    std::optional<ShellRestoreTabHooks> restoreHooks;
    std::unique_ptr<SchedulerTab> scheduler;
    ShellSchedulerLine *schedulerLine = nullptr; // the controller's child
    std::optional<SettingsTab> settingsTab;
    std::optional<LanguageSwitch> languageSwitch;
    std::optional<ShellAppHooks> shellHooks;
    MountWatcher *mounts = nullptr; // the controller's child
    std::optional<ShellRestoreScheduler> restoreScheduler;
    VisualHelpOverlay *backupHelp = nullptr; // the container's child
    std::optional<TrashTab> trash;
    std::optional<ShellTrashViewHooks> trashHooks;
    std::optional<DedupTrashTab> dedupTrash;
    std::optional<ShellDedupTrashHooks> dedupTrashHooks;
    std::optional<TrashTab> search;
    SignInPage *signInPage = nullptr; // the controller's login page
    std::optional<SyncTab> sync;
};

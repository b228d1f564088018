// The Scheduler tab's wiring, and the Restore tab's way to it.
#include "wiring/AppWiring.h"

#include "BackupPage.h"
#include "RestorePage.h"
#include "ShellSchedulerLine.h"
#include "SVMainController.h"
#include "SVMainWindow.h"
#include "SVTabViewController.h"
#include "CoreOperationRouter.h"
#include "login/PostLoginStart.h"
#include "scheduler/SchedulerTab.h"
#include "channel/DaemonChannel.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"

#include <QFileInfo>

#include <QListView>

// Builds the Scheduler tab and ties it to the rest of the shell through stored callbacks and
// signal connections. The composition's backup, controller, backup hooks and restore tab are
// dereferenced at once, so they must exist before this runs; the cleanup hooks may be absent.
// Little happens during the call itself: frames, stops and schedule selections flow later, when
// the tab, a pane's hook or the next-run line calls back. The page enters the window only when a
// sign-in reaches its tab-items step. The closures refer to objects the composition holds, so
// those must outlive them.
void wireScheduler(AppComposition &c)
{
    BackupTab &backup = *c.backup;
    SVMainController &controller = *c.controller;
    ShellBackupPaneHooks &backupHooks = *c.backupHooks;
    RestoreTab &restore = *c.restore;

    // The Scheduler tab: the shell's scheduler calls, frames through the
    // shell's channel; once an account has signed in its page and the
    // next-run line are in the window and it shows the account's schedules
    // (with its evening schedule at its first sign-in).
    SchedulerController::seedMonitorPreferences();
    c.scheduler = std::make_unique<SchedulerTab>();
    // A reference to the composition's own pointer, not a copy. The cleanup closure below captures
    // it by reference and so reads c.scheduler at the time it is asked, even after this function
    // has returned.
    std::unique_ptr<SchedulerTab> &scheduler = c.scheduler;
    // A scheduled backup or restore taking its tab redraws the next run.
    QObject::connect(backup.pane(), &BackupViewController::scheduledRunShown, scheduler->controller(),
                     &SchedulerController::displayNextSchedule);
    QObject::connect(restore.controller(), &RemoteViewController::scheduledRunShown, scheduler->controller(),
                     &SchedulerController::displayNextSchedule);
    // The archive cleanup waits for a scheduled online backup of this
    // account (no running schedule of this account counts as online).
    if (c.cleanupHooks)
        c.cleanupHooks->scheduledOnlineBackupUnderway = [&scheduler] {
            SchedulerController *s = scheduler->controller();
            if (!s->isScheduleBackupInProgress())
                return false;
            const std::optional<SolvaneScheduleItem> mine = s->getRunningScheduleOfCurrentUser();
            // A run whose schedule is not found for this account answers true, so the cleanup
            // waits when in doubt. With a run in progress, an Online item gives true, while a
            // Local or NetworkDrive item gives false.
            return !mine || mine->backupType() == ScheduleBackupType::Online;
        };
    {
        // The views are read, changed in one field and put back whole, which keeps the entries
        // already set for other tabs.
        ShellViews views = controller.views();
        views.scheduler = scheduler.get();
        controller.setViews(views);
        scheduler->sender = [&controller](const QJsonObject &frame) {
            // The channel is looked up at each call, so the closure holds no stale pointer.
            // Without a channel the answer is false and nothing is sent.
            return controller.channel() && controller.channel()->send(frame);
        };
        scheduler->scheduleStopper = [&controller](ScheduleBackupType type, const QString &account) {
            const QString loginDetails =
                SVSupportFileManager::svFileManager()->pathForApplicationFile(AppFileCode::LoginDetailsFilePath);
            ScheduledJobRequest::StopSession session;
            session.profile = SchedulerController::ownUser();
            session.serverType = int(CoreOperationRouter::signedInServerType());
            // True only for a non-empty path whose file is on the disk at the moment of the stop.
            session.loginDetailsKept = !loginDetails.isEmpty() && QFileInfo::exists(loginDetails);
            session.send = [&controller](const QJsonObject &frame) {
                return controller.channel() && controller.channel()->send(frame);
            };
            // Taken when the stop is asked for, so views registered after this wiring count too.
            // For each type the view's own run is stopped first and the daemon's stop for the
            // account follows; if the view is missing, neither happens.
            const ShellViews v = controller.views();
            if (type == ScheduleBackupType::Local) {
                if (v.localBackup) {
                    v.localBackup->stopScheduledRun();
                    v.localBackup->sendScheduleStopForUser(account, session);
                }
            } else if (type == ScheduleBackupType::Online || type == ScheduleBackupType::NetworkDrive) {
                // Online and network-drive runs share this one view.
                if (v.backup) {
                    v.backup->stopScheduledRun();
                    v.backup->sendScheduleStopForUser(account, session);
                }
            } else if (v.restore) {
                // Reached by every type other than Local, Online and NetworkDrive, so a newly
                // added type would be stopped as a restore unless it gets its own branch.
                v.restore->stopScheduledRun();
                v.restore->sendScheduleStopForUser(account, session);
            }
        };
        scheduler->monitorLauncher = [] { PostLoginStart::launchMonitor(SchedulerController::ownUser()); };
        // Network-drive paths put apart from the online set take copies of
        // the online schedules.
        backup.networkDriveSetSeparated = [tab = scheduler.get()] {
            tab->controller()->setNetworkDriveScheduleDuringOverInstallation();
        };
        backupHooks.showSchedulerBackButton = [tab = scheduler.get()] { tab->controller()->showBackupButton(); };
        scheduler->backupViewOpener = [&controller] {
            if (SVTabViewController *tabs = controller.tabViewController())
                tabs->displayBackupView();
        };
        backupHooks.selectOnlineSchedule = [tab = scheduler.get()] {
            if (tab->selectedBackupTypeTag() != ScheduleBackupType::Online)
                tab->controller()->backupSetSelection(ScheduleBackupType::Online, QStringLiteral("Online Backup"));
            // Outside the condition on purpose of effect: it also applies when the tab already
            // stands on the online type and no selection is made.
            tab->controller()->setStartImmediately(false);
        };
        backupHooks.selectNetworkDriveSchedule = [tab = scheduler.get()] {
            if (tab->selectedBackupTypeTag() != ScheduleBackupType::NetworkDrive)
                tab->controller()->backupSetSelection(ScheduleBackupType::NetworkDrive, QStringLiteral("NetworkAndExternal Drive Backup"));
        };
        auto *line = c.schedulerLine = new ShellSchedulerLine(
            [&controller] { return controller.tabViewController(); },
            {[tab = scheduler.get()] { return tab->selectedBackupTypeTag(); },
             [&controller] {
                 // The run the line shows is the scheduler's when no view runs one by hand.
                 const ShellViews v = controller.views();
                 // A view that is absent counts as idle, and a single running one is enough for
                 // false.
                 return !(v.backup && v.backup->backupRunning()) && !(v.restore && v.restore->restoreRunning())
                        && !(v.localBackup && v.localBackup->backupRunning());
             },
             [tab = scheduler.get()] { return tab->controller()->getRunningSchedule(); },
             [tab = scheduler.get()](ScheduleBackupType type) {
                 // Indexed by the number of the schedule type, so the order here must match the
                 // enum: 1 picks "Local Backup". A number past the end yields an empty title,
                 // since value() checks the range.
                 static const QStringList titles{QStringLiteral("Online Backup"), QStringLiteral("Local Backup"),
                                                 QStringLiteral("NetworkAndExternal Drive Backup")};
                 if (tab->selectedBackupTypeTag() != type)
                     tab->controller()->backupSetSelection(type, titles.value(int(type)));
             }},
            &controller);
        // A saved schedule shows the tab bar's changes-saved note for as
        // long as the tab shows its own.
        QObject::connect(scheduler->controller(), &SchedulerController::saved, &controller, [&controller] {
            if (SVTabViewController *tabs = controller.tabViewController())
                tabs->setSaveChangesBoxHidden(false);
        });
        QObject::connect(scheduler->controller(), &SchedulerController::savedNoteEnded, &controller, [&controller] {
            if (SVTabViewController *tabs = controller.tabViewController())
                tabs->setSaveChangesBoxHidden(true);
        });
        scheduler->lineClicked = [line](QWidget *w, const QString &h, const QString &t) { line->clicked(w, h, t); };
        scheduler->lineTooltip = [line](const QString &h, const QString &t) { return line->tooltip(h, t); };
        // The flag `placed` lives in the connection's own copy of the closure, which is why the
        // lambda is mutable, and it keeps its value from one sign-in to the next.
        QObject::connect(controller.postLoginStart(), &PostLoginStart::hookReached, scheduler->controller(),
                         [tab = scheduler.get(), &controller, line, placed = false](const QString &step) mutable {
                             if (step == QLatin1String("setTabViewControllerItems")) {
                                 // At the first sign-in with a window the page, line and press
                                 // hook are added; at a second one `placed` is true and they are
                                 // skipped, or each sign-in would add another press hook. Without
                                 // a window the flag stays false and the next sign-in tries again.
                                 if (!placed && controller.mainWindow()) {
                                     // The same row number 2 is what wireWindow tests to end
                                     // restore mode and to show the scheduler's guide, so they
                                     // must change together.
                                     controller.mainWindow()->setPage(2, tab->page());
                                     tab->attachLineBelow(controller.mainWindow()->sidebar());
                                     controller.mainWindow()->addPressHook([line](const QMouseEvent &press) {
                                         line->hideEnableAllScheduleJobsButton(press.globalPosition());
                                     });
                                     placed = true;
                                 }
                                 // Runs at each sign-in, whether or not the page was placed this
                                 // time.
                                 tab->controller()->onLoginSuccessForUser();
                             } else if (step == QLatin1String("didLoginForFirstTime")) {
                                 tab->controller()->createDefaultSchedule();
                                 tab->showGuideAtNextShow();
                             }
                         });
    }

    // The object is kept in the composition and the restore controller gets only its address. It
    // in turn holds a plain pointer to the tab, so replacing c.scheduler later would leave it
    // pointing at the old one.
    ShellRestoreScheduler &restoreScheduler = c.restoreScheduler.emplace(&controller, scheduler.get());
    restore.controller()->setRestoreScheduler(&restoreScheduler);
}

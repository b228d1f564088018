#pragma once
// DaemonComposition: where the daemon installs every hook of its
// subsystems (the interfaces the lower folders reach the daemon through,
// their function slots, the job paths' factories and the coordinator's
// completion hooks) before the first start-up step (or, for a hook that
// reaches what a step makes, from that step through an installer here),
// and every channel action and registration service, in one order, once
// start-up has opened the channel. Each subsystem keeps its own installer
// beside its actions (its wiring, in its own file); only this composition
// calls them, so that the order of the installers (several subsystems
// chain their actions on one message) is read here and nowhere else. The
// hook census lists the composition as the installer of each.
//
// It also makes the process's DaemonCoreContext, the one place that names
// the process's registry, logger, coordinator and the other services, and
// that makes what each link keeps; the controller is made with it and
// every installer is handed it.
#include "core/DaemonCoreContext.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "protocol/ChannelMessageType.h"

#include <QList>

class ChannelDispatcher;
class SolvaneDaemonController;
class SolvaneSchedulerController;

class DaemonComposition {
public:
    // The process's own services, made once (on the first call, which
    // main's start-up makes on the main thread before the controller).
    static const DaemonCoreContext &processContext();

    // Made with the controller: the link the lower folders reach it
    // through, and the account records' stored private keys.
    static void installControllerLinks(SolvaneDaemonController *controller);
    // Before the first start-up step: the account kind the catalogue
    // merges ask for, the controller as the enumerators' reports, remote
    // management's operations and the dashboard's logs, the account
    // databases' download scheduler, the job runner's account helpers
    // (when it takes over), the core operations' and the job paths' hooks
    // (below), the coordinator's completion hooks, and the
    // channel actions' installation once start-up has finished (the first
    // to wait for that end). Nothing a start-up step does waits for one of
    // them to be absent.
    static void installHooks(SolvaneDaemonController *controller);
    // Part of installHooks: whether a stopped engine's operation is still
    // held, the enumeration's stop and restart of a backup, continuous
    // protection's timer tick of deduplicating accounts and the daily
    // cleanup's pass.
    static void installCoreOperationHooks(SolvaneDaemonController *controller);
    // Part of installHooks: the older path's job factories and, when the
    // job runner takes over, the runner's hooks among the core operations
    // and the older path (its hold on core backups, its end with an
    // older-path job, its window's frames and retry marks, its pause,
    // resume and stop, its restores).
    static void installJobPathHooks(SolvaneDaemonController *controller);
    // Every subsystem's part of the coordinator's completion hooks, set once.
    static void installCompletionHooks(const DaemonCoreContext &context);

    // ---- Installed at the start-up step that makes what they reach --------
    // (the step calls them where it made it, so that what start-up does
    // keeps its order.) The scheduler's step, with its scheduler: the job
    // logs' schedule time, the coordinator's questions around a sleep, the
    // removal of an account's schedules when its work stops, and (when the
    // job runner takes over) the runner's reminder of failure days.
    static void installSchedulerHooks(SolvaneDaemonController *controller, SolvaneSchedulerController *scheduler);
    // The account databases' step: what the server no longer holds leaves
    // a deduplicating account's database, and a rebuilt index downloads it
    // anew.
    static void installAccountDatabaseHooks(const DaemonCoreContext &context);

    // Installs everything below on dispatcher, in this order: core
    // operations, the controller's own actions (with remote management and
    // machine deletion), operation stops, the older job path, the job
    // runner (when it takes over), archive cleanup, size calculation, the
    // local drive's usage, enumeration, continuous protection (when the
    // runner does not take over), the uninstall watch and the account
    // databases.
    static void installChannelActions(SolvaneDaemonController *controller, ChannelDispatcher &dispatcher);
    // installChannelActions once the controller's start-up has finished,
    // on the controller's channel. Call once, before the other links wait
    // for that end.
    static void installOnceChannelOpens(SolvaneDaemonController *controller);

    // The message types whose action the composition installs in this
    // daemon (the job runner's or continuous protection's, as the runner
    // takes over or not), in number order.
    static QList<ChannelMessageType> channelActionTypes();
};

// ---- Installers kept in the controller's start-up file ---------------------
// (SolvaneDaemonControllerHooks.cpp, beside the subsystems they start.)
// "clientCoreOperation", "bandwidthThrottleChanged" and the registration's
// progress of a running core operation.
void installCoreOperationChannelActions(ChannelDispatcher &dispatcher, const DaemonCoreContext &context);
// "Enumeration", "DeleteOperation" and the registration's enumeration and
// file-state services.
void installEnumerationChannelActions(ChannelDispatcher &dispatcher, const DaemonCoreContext &context);
// "LocalDriveUsedSpace".
void installLocalDriveUsageAction(ChannelDispatcher *dispatcher, const DaemonCoreContext &context);
// The registration's application start, told to the uninstall watch.
void installUninstallWatchServices(ChannelDispatcher &dispatcher, SolvaneDaemonController *controller);
// Remote management's operations and the dashboard's logs (made once).
// (SolvaneDaemonControllerRemoteAccess.cpp)
void installRemoteOperations(const DaemonCoreContext &context);
// The completion hooks of the scheduler (SolvaneDaemonControllerScheduler.cpp),
// the listing mirror and the local drive's usage.
void addSchedulerCompletionHooks(SolvaneCoreOperationsCoordinator::CompletionHooks &hooks,
                                 const DaemonCoreContext &context);
void addListingMirrorCompletionHooks(SolvaneCoreOperationsCoordinator::CompletionHooks &hooks);
// Asks for an update of the account's listing mirror after a backup ran
// (SolvaneDaemonControllerHooks.cpp).
void askListingMirrorAfterBackup(const QString &user, const QString &profile, const QStringList &set);
// A backup's end measures its set again (after the hooks before it).
void addSetSizeCompletionHooks(SolvaneCoreOperationsCoordinator::CompletionHooks &hooks);
void addLocalBackupUsageCompletionHooks(SolvaneCoreOperationsCoordinator::CompletionHooks &hooks,
                                        const DaemonCoreContext &context);
// What a run's end does when the server says this computer was replaced,
// is no longer trusted or was deleted from the account
// (SolvaneDaemonControllerRemoteAccess.cpp).
void addDeviceCompletionHooks(SolvaneCoreOperationsCoordinator::CompletionHooks &hooks, const DaemonCoreContext &context);

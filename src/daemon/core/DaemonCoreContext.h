#pragma once
// DaemonCoreContext: the services the daemon's own classes work with: the
// session registry (every client's channel and every running operation),
// the progress logger, the core operations' coordinator and entry, the
// run-end observers, the older job path, the job runner's run and its
// window, remote management, the account layer, the signed-in account's
// record, the machine's power events and the continuous-protection
// controller; and what each of the daemon's links keeps between its
// installation and its use (one object of the link's own type for each).
//
// The composition makes the process's one (DaemonComposition::processContext)
// and hands it to the controller and to every installer it calls; the
// classes here keep what they were given, so that one of them can be built
// with a registry, a logger or a job path of its own, and the process's
// services are named only where the daemon is wired.
#include "operations/CoreOperationsContext.h"

class DaemonAccountLayer;
class HVBackupProgressLogger;
class OlderJobPath;
class PowerEvents;
class RemoteAccess;
class RunEndObservers;
class RunnerProgressModel;
class RunnerRun;
class SolvaneCoreOperationEntry;
class SolvaneCoreOperationsCoordinator;
class SolvaneVornCDPBackupController;
class User;
class UserDS;
namespace JobRunnerLink {
struct State;
}
namespace OperationStopHelpers {
class InstalledHooks;
}
namespace DaemonHousekeeping {
class DailyCleanupPass;
}
struct AccountDatabaseLinkState;
struct SchedulerLinkState;
struct SizeCalculationLinkState;
namespace LoginIndexCheck {
class RunningChecks;
}
namespace LegacyUnlimitedCleanup {
struct Runs;
}

struct DaemonCoreContext {
    UserDS *users = nullptr;
    HVBackupProgressLogger *logger = nullptr;
    SolvaneCoreOperationsCoordinator *coordinator = nullptr;
    SolvaneCoreOperationEntry *entry = nullptr;
    RunEndObservers *runEnds = nullptr;
    OlderJobPath *olderJobs = nullptr;
    RunnerRun *runnerRun = nullptr;
    RunnerProgressModel *runnerWindow = nullptr;
    RemoteAccess *remote = nullptr;
    DaemonAccountLayer *accounts = nullptr;
    User *account = nullptr;
    PowerEvents *power = nullptr;
    SolvaneVornCDPBackupController *protection = nullptr;

    // ---- What the links keep -----------------------------------------------
    JobRunnerLink::State *runnerLink = nullptr;
    OperationStopHelpers::InstalledHooks *stops = nullptr;
    DaemonHousekeeping::DailyCleanupPass *periodicCleanup = nullptr;
    AccountDatabaseLinkState *accountDatabases = nullptr;
    SchedulerLinkState *scheduler = nullptr;
    SizeCalculationLinkState *sizeCalculation = nullptr;
    LoginIndexCheck::RunningChecks *loginChecks = nullptr;
    LegacyUnlimitedCleanup::Runs *legacyCleanup = nullptr;

    // What the core operations take of it.
    CoreOperationsContext operations() const { return CoreOperationsContext{users, logger}; }
};

#include "core/DaemonComposition.h"

#include "foundation/ProfileFileReads.h"
#include "core/AccountDatabaseLink.h"
#include "core/ArchiveCleanupLink.h"
#include "core/ChannelDispatcher.h"
#include "core/ChannelServer.h"
#include "core/ContinuousProtectionBridge.h"
#include "core/ContinuousProtectionLink.h"
#include "core/DaemonAccountLayer.h"
#include "core/DaemonHousekeeping.h"
#include "core/DaemonSchedulerOperations.h"
#include "core/JobRunnerLink.h"
#include "core/LegacyUnlimitedCleanup.h"
#include "core/LoginIndexCheck.h"
#include "core/OlderJobPath.h"
#include "core/OlderOperationsLinkImpl.h"
#include "core/OperationStopHelpers.h"
#include "core/SchedulerProgressFlagAction.h"
#include "cleanup/PeriodicCleanup.h"
#include "enumeration/DedupFileEnumerationOperationsLookup.h"
#include "enumeration/EnumerationRequests.h"
#include "filestate/DataBaseController.h"
#include "scheduler/SolvaneOperationLogsController.h"
#include "scheduler/SolvaneSchedulerController.h"
#include "core/SizeCalculationLink.h"
#include "accountkeys/DaemonAccountKeys.h"
#include "core/SolvaneDaemonController.h"
#include "enumeration/DedupFileEnumerationMainController.h"
#include "foundation/AccountKind.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/DaemonControllerLink.h"
#include "foundation/UserDS.h"
#include "operations/SolvaneCoreOperationEngineOperation.h"
#include "operations/SolvaneCoreOperationEntry.h"
#include "operations/SolvaneVornCDPBackupController.h"
#include "logging/HVBackupProgressLogger.h"
#include "platform/ProcessStarts.h"
#include "platform/PowerEvents.h"
#include "protocol/RunOutcome.h"
#include "remote/RemoteAccess.h"
#include "runner/RunnerProgressModel.h"
#include "runner/RunnerRun.h"
#include "user/User.h"

#include <algorithm>

const DaemonCoreContext &DaemonComposition::processContext()
{
    static const DaemonCoreContext context = [] {
        DaemonCoreContext made;
        made.users = UserDS::userDsObject();
        made.logger = HVBackupProgressLogger::progressLogger();
        made.coordinator = SolvaneCoreOperationsCoordinator::sharedCoordinator();
        made.entry = SolvaneCoreOperationEntry::sharedEntry();
        made.runEnds = &RunEndObservers::shared();
        made.runnerRun = &RunnerRun::shared();
        made.runnerWindow = &RunnerProgressModel::forTheRun();
        made.remote = RemoteAccess::shared();
        static DaemonAccountLayer accounts(made.logger);
        made.accounts = &accounts;
        made.account = User::sharedUser();
        made.power = PowerEvents::shared();
        made.protection = SolvaneVornCDPBackupController::shared();
        // What the links keep, as long as the process.
        static JobRunnerLink::State runnerLink;
        made.runnerLink = &runnerLink;
        static OperationStopHelpers::InstalledHooks stops;
        made.stops = &stops;
        static DaemonHousekeeping::DailyCleanupPass periodicCleanup;
        made.periodicCleanup = &periodicCleanup;
        static AccountDatabaseLinkState accountDatabases;
        made.accountDatabases = &accountDatabases;
        static SchedulerLinkState scheduler;
        made.scheduler = &scheduler;
        static SizeCalculationLinkState sizeCalculation;
        made.sizeCalculation = &sizeCalculation;
        static LoginIndexCheck::RunningChecks loginChecks;
        made.loginChecks = &loginChecks;
        static LegacyUnlimitedCleanup::Runs legacyCleanup;
        made.legacyCleanup = &legacyCleanup;
        // The older job path works with the services above; it lives as
        // long as the process.
        static OlderJobPath olderJobs(made);
        made.olderJobs = &olderJobs;
        return made;
    }();
    return context;
}

void DaemonComposition::installControllerLinks(SolvaneDaemonController *controller)
{
    DaemonControllerLink::install(controller);
    static OlderOperationsLinkImpl olderOperations(controller->context().operations(), controller->context().coordinator);
    OlderOperationsLink::install(&olderOperations);
    // The account record of a folder-watch run falls back on the account's
    // stored private key, which only the controller's layer reads.
    AccountLoginDetails::setPrivateKeyLookup([](const QString &user, const QString &profile) {
        return DaemonAccountKeys::privateKeyValueForUser(user, profile);
    });
}

void DaemonComposition::installHooks(SolvaneDaemonController *controller)
{
    // First, so that the channel's actions are in place before any other
    // link hears that start-up has finished.
    installOnceChannelOpens(controller);
    // Every read below a home that the main thread makes from here on is
    // named in the trace.
    ProfileFileReads::watchMainThreadReads();
    // A start as root refused for a path a user can change is named in the
    // trace (the caller reports the failure itself).
    ProcessStarts::setTrace([](const QString &line) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(line, true); });
    // The enumeration asks the coordinator which operations run.
    const DaemonCoreContext &context = controller->context();
    DedupFileEnumerationOperationsLookup::install(context.coordinator);
    // A merge of an account's temporary databases writes the catalogue in
    // that account's layout.
    AccountKind::install();
    // The delayed backup start that a finished walk arms, and the sizes the
    // enumerators report.
    DedupFileEnumerationMainController::install(controller);
    installRemoteOperations(context);
    installAccountDatabaseScheduler(controller);
    // What an adoption of this computer's backup stops: the account's
    // channels and its database downloads.
    OperationStopHelpers::setAdoptionHooks(context, OperationStopHelpers::daemonAdoptionHooks(context));
    if (JobRunnerLink::takesOver())
        JobRunnerLink::installAccountHelpers(context);
    installCoreOperationHooks(controller);
    installJobPathHooks(controller);
    installCompletionHooks(context);
}

void DaemonComposition::installCoreOperationHooks(SolvaneDaemonController *controller)
{
    SolvaneCoreOperationsCoordinator *coordinator = controller->context().coordinator;
    // A stopped engine reports only while the coordinator still holds its
    // operation.
    SolvaneCoreOperationEngineOperation::setOperationExistsCheck(
        [coordinator](const QString &user, qint32 type, const QString &profile) {
            return coordinator->doesOperationExistForUser(user, type, profile);
        });
    // Made here, on the main thread, so that its timers run there. A new
    // index of the backup set stops the running backup and starts it again.
    SolvaneCoreOperationEntry *entry = controller->context().entry;
    EnumerationRequests::setStopBackupAndRestartHandler(
        [entry](const QVariantMap &details) { entry->stopBackupAndRestartEnumerationAndBackupWithDetails(details); });
    // A backup stopped because the account's deduplication state changed:
    // every profile of the account enumerates again, and its continuous
    // protection takes the account's new kind.
    SolvaneCoreOperationEntry::EnumerationHooks enumeration;
    enumeration.reStartEnumerationForUser = [controller, protection = controller->context().protection](const QString &user) {
        const QMap<QString, QString> homes = controller->homeDirProfile();
        EnumerationRequests::reStartEnumerationForUser(user, homes);
        if (protection)
            reloadContinuousProtectionForAccount(*protection, user, homes.values());
    };
    entry->setEnumerationHooks(std::move(enumeration));
    // A deduplicating account's continuous-protection timer asks the
    // bridge whether its run starts.
    ContinuousProtectionBridge::installTimerTick(controller->context());
    // The daily cleanup pass covers the local users of the time it runs.
    DaemonHousekeeping::setPeriodicCleanupOperation(controller->context(), [controller] {
        PeriodicCleanup::performPeriodicCleanupOperation(controller->homeDirProfile(), [controller] {
            DaemonHousekeeping::cleanupLogFiles(controller->context().logger);
        });
    });
}

void DaemonComposition::installJobPathHooks(SolvaneDaemonController *controller)
{
    controller->context().olderJobs->installFactories();
    // The runner wraps the older path's restore factory: after it.
    if (JobRunnerLink::takesOver())
        JobRunnerLink::installRunHooks(controller);
}

void DaemonComposition::installCompletionHooks(const DaemonCoreContext &context)
{
    SolvaneCoreOperationsCoordinator *coordinator = context.coordinator;
    SolvaneCoreOperationsCoordinator::CompletionHooks hooks = coordinator->completionHooks();
    addSchedulerCompletionHooks(hooks, context);
    addListingMirrorCompletionHooks(hooks);
    addLocalBackupUsageCompletionHooks(hooks, context);
    addSetSizeCompletionHooks(hooks);
    addAccountDatabaseCompletionHooks(hooks, context);
    addDeviceCompletionHooks(hooks, context);
    coordinator->setCompletionHooks(std::move(hooks));
}

void DaemonComposition::installSchedulerHooks(SolvaneDaemonController *controller, SolvaneSchedulerController *scheduler)
{
    // A scheduled job's logs count its failure days from this schedule.
    SolvaneOperationLogsController::setScheduleTimeSource(
        [controller] { return controller->getCurrentConsideredScheduleTime(); });
    // Around a sleep the coordinator asks the scheduler (on the thread the
    // notice came on; the answers read the scheduler's state under its lock).
    controller->context().coordinator->setSchedulerSleepHooks(
        {[scheduler] { return scheduler->shouldPreventSystemSleepForOngoingScheduleOperation(); },
         [scheduler] { scheduler->wakeSystemForUpcomingScheduleOperation(); },
         [scheduler] { scheduler->resetScheduledSleep(); }});
    // When all work of an account in a profile stops, its schedules go too
    // (on the watcher's thread, like every change of the archives); without
    // a profile, those of every profile.
    OperationStopHelpers::setScheduleRemover(controller->context(), [scheduler](const QString &user, const QString &profile) {
        scheduler->postToWatcherThread([scheduler, user, profile] {
            if (profile.isEmpty())
                scheduler->removeAllSchJobsOfAccountFromEveryProfile(user);
            else
                scheduler->removeAllSchJobFromAllProfileForAUserFromPlist(user, profile);
        });
    });
    // The job runner's poll, when it takes the schedules, reminds of an
    // account's failure days through the scheduler.
    if (JobRunnerLink::takesOver())
        JobRunnerLink::setFailureDayReminder(controller->context(), [scheduler](const SolvaneScheduleItem &item,
                                                                               const QString &home, const QString &profile) {
            scheduler->remindOfFailureDays(item, home, profile);
        });
}

void DaemonComposition::installAccountDatabaseHooks(const DaemonCoreContext &context)
{
    DataBaseController::setAccountDatabaseRemoval(
        [users = context.users](const QString &user, const QString &profile, const QStringList &paths, const QString &mpcName) {
            removeFromAccountDatabase(*users, user, profile, paths, mpcName);
        });
    EnumerationRequests::setAccountDatabaseRebuildHandler(
        [context](const QString &user, const QString &profile) { downloadRebuiltAccountDatabase(context, user, profile); });
}

void DaemonComposition::installChannelActions(SolvaneDaemonController *controller, ChannelDispatcher &dispatcher)
{
    // The order matters where two subsystems hear one message: an appended
    // action runs after the one installed before it ("Enumeration",
    // "DeleteOperation" and "BackupSetChanged" reach enumeration or size
    // calculation first, then continuous protection).
    const DaemonCoreContext &context = controller->context();
    installCoreOperationChannelActions(dispatcher, context);
    controller->registerControllerChannelActions(dispatcher);
    OperationStopHelpers::installChannelActions(&dispatcher, controller);
    context.olderJobs->installChannelActions(&dispatcher);
    const bool runnerTakesOver = JobRunnerLink::takesOver();
    if (runnerTakesOver)
        JobRunnerLink::installChannelActions(&dispatcher, context);
    installArchiveCleanupChannelActions(dispatcher, context);
    installSizeCalculationChannelActions(dispatcher, controller);
    installLocalDriveUsageAction(&dispatcher, context);
    SchedulerProgressFlagAction::install(&dispatcher, controller->applicationFilePathSchedulerProgress(), context);
    installEnumerationChannelActions(dispatcher, context);
    // The job runner, when it is on, watches folders itself.
    if (!runnerTakesOver)
        installContinuousProtectionChannelActions(dispatcher, context);
    installUninstallWatchServices(dispatcher, controller);
    installAccountDatabaseChannelActions(dispatcher, context);
}

void DaemonComposition::installOnceChannelOpens(SolvaneDaemonController *controller)
{
    QObject::connect(controller, &SolvaneDaemonController::startupFinished, controller, [controller] {
        if (ChannelServer *server = controller->channelServer())
            if (ChannelDispatcher *dispatcher = server->dispatcher())
                installChannelActions(controller, *dispatcher);
    });
}

QList<ChannelMessageType> DaemonComposition::channelActionTypes()
{
    using T = ChannelMessageType;
    QList<T> types{
        T::clientCoreOperation, T::bandwidthThrottleChanged,
        T::ScThrottlechanged, T::SaveRootDeviceInfo, T::ResetBackupStatus, T::FireBackupTimer, T::SetPermisson,
        T::RemoteManage, T::MachineDelete,
        T::StopSync, T::LocalReIndexing, T::StopAllChannel,
        T::BackupRestore, T::StopLocalBackupAndRestartOnlineBackup,
        T::ArchiveCleanup, T::DeleteFilesFromDB, T::RecreateArchiveCleanupDB,
        T::CalculateSize, T::StopSizeCalculation, T::BackupSetChanged,
        T::LocalDriveUsedSpace,
        T::Enumeration, T::DeleteOperation,
        T::DeduplicationState, T::SchedulerProgressFlag, T::SyncPauseChanged,
    };
    if (JobRunnerLink::takesOver())
        types << T::ShowProgressForScheduledJob << T::PingFromMonitor;
    else
        types << T::CDPTimer << T::ExcludeChanged;
    std::sort(types.begin(), types.end());
    return types;
}

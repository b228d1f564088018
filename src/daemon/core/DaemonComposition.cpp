#include "core/DaemonComposition.h"

#include "core/AccountDatabaseLink.h"
#include "core/ArchiveCleanupLink.h"
#include "core/ChannelDispatcher.h"
#include "core/ChannelServer.h"
#include "core/ContinuousProtectionLink.h"
#include "core/JobRunnerLink.h"
#include "core/OlderJobPath.h"
#include "core/OlderOperationsLinkImpl.h"
#include "core/OperationStopHelpers.h"
#include "core/SizeCalculationLink.h"
#include "core/DaemonAccountKeys.h"
#include "core/SolvaneDaemonController.h"
#include "enumeration/DedupFileEnumerationMainController.h"
#include "foundation/AccountKind.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/DaemonControllerLink.h"
#include "foundation/UserDS.h"
#include "utility/HVBackupProgressLogger.h"

#include <algorithm>

void DaemonComposition::installControllerLinks(SolvaneDaemonController *controller)
{
    DaemonControllerLink::install(controller);
    static OlderOperationsLinkImpl olderOperations(
        CoreOperationsContext{UserDS::userDsObject(), HVBackupProgressLogger::progressLogger()});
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
    // A merge of an account's temporary databases writes the catalogue in
    // that account's layout.
    AccountKind::install();
    // The delayed backup start that a finished walk arms, and the sizes the
    // enumerators report.
    DedupFileEnumerationMainController::install(controller);
    installRemoteOperations();
    installAccountDatabaseScheduler(controller);
    if (JobRunnerLink::takesOver())
        JobRunnerLink::installAccountHelpers();
    installCompletionHooks();
}

void DaemonComposition::installCompletionHooks()
{
    SolvaneCoreOperationsCoordinator *coordinator = SolvaneCoreOperationsCoordinator::sharedCoordinator();
    SolvaneCoreOperationsCoordinator::CompletionHooks hooks = coordinator->completionHooks();
    addSchedulerCompletionHooks(hooks);
    addListingMirrorCompletionHooks(hooks);
    addLocalBackupUsageCompletionHooks(hooks);
    addAccountDatabaseCompletionHooks(hooks);
    coordinator->setCompletionHooks(std::move(hooks));
}

void DaemonComposition::installChannelActions(SolvaneDaemonController *controller, ChannelDispatcher &dispatcher)
{
    // The order matters where two subsystems hear one message: an appended
    // action runs after the one installed before it ("Enumeration",
    // "DeleteOperation" and "BackupSetChanged" reach enumeration or size
    // calculation first, then continuous protection).
    installCoreOperationChannelActions(dispatcher);
    controller->registerControllerChannelActions(dispatcher);
    OperationStopHelpers::installChannelActions(&dispatcher, controller);
    OlderJobPath::installChannelActions(&dispatcher);
    const bool runnerTakesOver = JobRunnerLink::takesOver();
    if (runnerTakesOver)
        JobRunnerLink::installChannelActions(&dispatcher);
    installArchiveCleanupChannelActions(dispatcher);
    installSizeCalculationChannelActions(dispatcher, controller);
    installLocalDriveUsageAction(&dispatcher);
    installEnumerationChannelActions(dispatcher);
    // The job runner, when it is on, watches folders itself.
    if (!runnerTakesOver)
        installContinuousProtectionChannelActions(dispatcher);
    installUninstallWatchServices(dispatcher);
    installAccountDatabaseChannelActions(dispatcher);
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
        T::DeduplicationState,
    };
    if (JobRunnerLink::takesOver())
        types << T::ShowProgressForScheduledJob << T::PingFromMonitor;
    else
        types << T::CDPTimer << T::ExcludeChanged;
    std::sort(types.begin(), types.end());
    return types;
}

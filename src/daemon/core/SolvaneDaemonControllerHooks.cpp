// The start-up steps of subsystems that this program does not contain yet.
// Each hook is called from its place in awakeFromNib and does nothing until
// its subsystem arrives; the comment says what it will start.
#include "core/SolvaneDaemonController.h"
#include "enumeration/EnumerationRequests.h"
#include "operations/CoreOperationEntry.h"

// Operations coordinator: setDaemonController on the shared coordinator.
// The controller's own channel actions ("SaveRootDeviceInfo",
// "ResetBackupStatus", "SetPermisson") are linked here too.
void SolvaneDaemonController::startSubsystemCoordinatorLink()
{
    linkCoreOperationsToDaemonController(this);
    linkControllerChannelActions();
}

// Housekeeping: cleanupLogFiles and truncateSessionLogs.
void SolvaneDaemonController::startSubsystemHousekeepingLogCleanup() {}
// Housekeeping: writeReatinOperationFile (the retention defaults file).
void SolvaneDaemonController::startSubsystemHousekeepingRetentionDefaults() {}
// Housekeeping: deleteAPICallInfoFile for every local user.
void SolvaneDaemonController::startSubsystemHousekeepingGroupCallInfo() {}
// Housekeeping: killPreviousHavrelSchRsyncExcutables (checked kills only).
void SolvaneDaemonController::startSubsystemHousekeepingTunnelKill() {}
// Housekeeping: clearSchedulerBackupStatus and cleanExecutables.
void SolvaneDaemonController::startSubsystemHousekeepingExecutables() {}
// Housekeeping: deleteTempFolders.
void SolvaneDaemonController::startSubsystemHousekeepingTempFolders() {}
// Housekeeping: the update-check thread with its 30-second timer.
void SolvaneDaemonController::startSubsystemHousekeepingUpdateCheckThread() {}
// Housekeeping: the stop-transfer thread with its 5-second timer.
void SolvaneDaemonController::startSubsystemHousekeepingStopTransferThread() {}
// Periodic cleanup: the 86,400-second thread and the one-off pass after 60 s.
void SolvaneDaemonController::startSubsystemHousekeepingPeriodicCleanup() {}
// Reachability: a background probe that corrects the assumed reachability.
void SolvaneDaemonController::startSubsystemBackgroundReachabilityCheck() {}

// Change watching and thumbnails: the file-system watcher and the thumbnail queue.
void SolvaneDaemonController::startSubsystemWatcherAndThumbnails() {}
// Older job runner: the two engine runners mEngineOne and mEngineTwo.
void SolvaneDaemonController::startSubsystemOlderRunnerEngines() {}
// Older job runner: releaseRequiredDictionaryForBackup.
void SolvaneDaemonController::startSubsystemOlderRunnerReset() {}
// Older job runner: deleteProcessFilesForAllAccounts.
void SolvaneDaemonController::startSubsystemOlderRunnerProcessFiles() {}

// Scheduler: SolvaneDaemonControllerScheduler.cpp.
// Operation logs: the session-log writer's continuous-backup flag off.
void SolvaneDaemonController::startSubsystemSessionLogWriter() {}

// System events: monitorVolumes (mount, unmount and session switch).
void SolvaneDaemonController::startSubsystemSystemEventsVolumes() {}
// System events: the 60-second idle timer.
void SolvaneDaemonController::startSubsystemSystemEventsIdleTimer() {}
// System events: the console-user watcher thread.
void SolvaneDaemonController::startSubsystemSystemEventsConsoleWatcher() {}
// System events: constructNWReachablityObject.
void SolvaneDaemonController::startSubsystemSystemEventsReachability() {}
// System events: updateSchedularPauseState.
void SolvaneDaemonController::startSubsystemSystemEventsSchedulerPause() {}

// File-state database: commonDatabaseHandler.
void SolvaneDaemonController::startSubsystemCommonDatabase() {}
// Listing mirror: initLDB.
void SolvaneDaemonController::startSubsystemListingDatabase() {}

// Enumeration: the three size calculators and reStartSizeCalacualtion for both sets.
void SolvaneDaemonController::startSubsystemSizeCalculators() {}
// Enumeration: the daily uploadLocalBackupQuota timer and its date file.
void SolvaneDaemonController::startSubsystemLocalQuotaUpload() {}
// Enumeration: the channel's enumeration requests (StartEnumerationForDedupAccounts
// and the last-index fetch are still to come).
void SolvaneDaemonController::startSubsystemDedupEnumeration()
{
    EnumerationRequests::linkToDaemonController(this);
    // The delayed backup start that a finished walk arms.
    linkDelayedBackupStart();
}
// Enumeration: the "FileSizeDidEndCalculationNotification" observer.
void SolvaneDaemonController::startSubsystemSizeNotifications() {}
// Continuous protection: the CDP controller for the account and the console user.
void SolvaneDaemonController::startSubsystemContinuousProtection() {}

// Remote management: the settings store's controller link and the fallback queue.
void SolvaneDaemonController::startSubsystemRemoteManagementStore() {}
// Remote management: startRemoteManage, its sleep/wake and reachability
// observers, startAdminChannel and the removal of the admin-console log.
void SolvaneDaemonController::startSubsystemRemoteManagement() {}

// Automatic uninstall: the uninstall watch and moveSolvaneAppUninstaller.
void SolvaneDaemonController::startSubsystemUninstallWatch() {}

// Account databases: startAsyncServerDBDownload and the 1,800-second timer.
void SolvaneDaemonController::startSubsystemAccountDatabases() {}

#include "registries/SVSupportFileManager.h"

#include "user/User.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"

using FileRegistry::Entry;
using FileRegistry::Fill;
using namespace FileRegistry;

namespace {

constexpr Entry RDU(const char *k) { return {k, {Fill::RestoreDrive, Fill::User}, 2, false}; }
constexpr Entry SIS(const char *k) { return {k, {Fill::SignedInUser, Fill::User}, 1, true}; }

// The codes in order; the runs both numberings share are kept once in
// FileRegistry.h.
constexpr auto kTable = FileRegistry::joinRuns(
    std::array{
        US("RestoresetPathTS"),                // 0
        US("RestoresetPathSnapShot"),
        US("RestoreSetSizePathTS"),
        US("RestoreSetSizePathSnapShot"),
        US("DestinationDrivePermissionCheck"),
        US("UserStatusForDedup"),              // 5
        US("DestinationDrivePath"),
        US("LocalRestoreDestinationDrivePath"),
        V("DeduplicationTraceFilePath"),
        S("WifrAruzoPath"),
        V("ApplicationRootFolderPath"),        // 10
        S("ApplicationUserFolderPath"),
    },
    FileRegistry::kEngineFileRun,
    std::array{
        US("BackupsetPath"),                   // 20
        US("networkDriveBackupSetPath"),
        US("LocalBackupsetPath"),
        US("TempLocalBackupsetPath"),
        V("ApplicationStatusPath"),
        V("MultiplePCStateFilePath"),          // 25
        V("InteractiveTraceFilePath"),
        V("OperationTraceFilePath"),
        V("AppInterfaceTraceFilePath"),
        V("MonitorTraceFilePath"),
        V("DaemonTraceFilePath"),              // 30
        V("ScheduleTraceFilePath"),
        V("InteractiveSessionLog"),
        V("ScheduledBackupLog"),
        U("UserDetailsPath"),
        U("UserInfoPath"),                     // 35
        US("LoginDetailsFilePath"),
        V("ThinClientFilePath"),
        US("SyncDetailsFilePath"),
        US("InProcessState"),
        V("LogsFolderPath"),                   // 40
        S("SessionLogsFolderPath"),
        S("SessionLogsNewFolderPath"),
        US("InteractiveBackupFolderPath"),
    },
    FileRegistry::kInteractiveFileRun,
    std::array{
        S("LastSyncUserLoginDetailsFilePath"),
        S("SyncFolderReference"),
        S("SyncUnlinkFilePath"),               // 55
        S("SyncEnableStateFilePath"),
        US("UserFolder"),
        U("RootUserFolder"),
        S("LoginInfo"),
        V("STunnelRelativePath"),              // 60
        S("STunnelPath"),
        S("STunnelConfName"),
        S("STunnelPIDName"),
        US("BandwidthThrottleFilePath"),
        US("BandwidthThrottleFilePathForVorn"), // 65
        V("SchedulerSettingsFile"),
        V("SchedulerState"),
        U("MachineAdoptStatus"),
    },
    FileRegistry::kLocalDatabaseFileRun,
    std::array{
        RDU("LDBLocalFolder"),                 // 75
        DU("WifiLDBLocalFolder"),
        U("LDBDetailsLocalFilePath"),
        U("LDBTempLocalFolderPath"),
        S("BGLocalFilePath"),
        US("BackupsetSizePath"),               // 80
        US("networkDriveSizePath"),
        US("DedupBackupsetSize"),
        US("DedupBackupsetOrder"),
        US("OldBackupsetSize"),
        US("OldBackupsetOrder"),               // 85
        US("LocalBackupsetSizePath"),
        US("RestoreSetSizePath"),
        US("BackupsetSizeFlagPath"),
        US("LocalBackupsetSizeFlagPath"),
        V("DrivePermissions"),                 // 90
        U("LocalDriveUsedSpace"),
    },
    FileRegistry::kAccountFileRun,
    std::array{
        S("MonitorPreferenceFile"),
        US("RestoresetPath"),
        US("LocalRestoresetPath"),             // 115
        US("LocalRestoreSetSizePath"),
        V("DatabaseReIndexingStatusPath"),
        S("AppDefaultSettings"),
        US("lockDetailsPath"),
        SIS("EnumerationVerifySelectionSettings"), // 120
        SIS("ExpendCollapse"),
        U("DeviceInfoPath"),
        V("RootDeviceInfoPath"),
        US("ArchiveCleanupRecreateDBDetails"),
        US("PermissionDeniedFilePath"),        // 125
        US("SyncFirstTimeUsageDetails"),
        US("NewOnlineBackupsetSizePath"),
        US("NewLocalBackupsetSizePath"),       // 128
    });
static_assert(kTable.size() == 129, "codes 0 to 128");


} // namespace

SVSupportFileManager *SVSupportFileManager::svFileManager()
{
    static SVSupportFileManager instance;
    return &instance;
}

QString SVSupportFileManager::restoreDestinationDrive() const
{
    QReadLocker lock(&mLock);
    return gLocalRestoreDestinationDrive;
}

void SVSupportFileManager::setLocalRestoreDestinationDrive(const QString &drive, bool *isChanged)
{
    setField(mLock, gLocalRestoreDestinationDrive, drive, isChanged);
}

const Entry *SVSupportFileManager::entryForCode(int code)
{
    return FileRegistry::entryFor(kTable, code);
}

QString SVSupportFileManager::formEntryPath(const Entry &entry) const
{
    QString user, drive, restoreDrive;
    {
        QReadLocker lock(&mLock);
        user = gSolvaneUserName;   // isSolvaneApplication() is always true
        drive = gDestinationDrive;
        restoreDrive = gLocalRestoreDestinationDrive;
    }
    const QString signedIn = (entry.fillCount && entry.fills[0] == Fill::SignedInUser)
                                 ? User::sharedUser()->UserName()
                                 : QString();
    return FileRegistry::formPath(entry, user, QString(), drive, restoreDrive, signedIn,
                                  FileRegistry::runningUserHome());
}

void SVSupportFileManager::resetForTesting()
{
    QWriteLocker lock(&mLock);
    gSolvaneUserName.clear();
    guserName.clear();
    gDestinationDrive.clear();
    gLocalRestoreDestinationDrive.clear();
}

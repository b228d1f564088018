#include "foundation/DaemonSupportFileManager.h"

#include "platform/Paths.h"
#include "registries/FileRegistry.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

using FileRegistry::Entry;
using FileRegistry::Fill;
using namespace FileRegistry;

namespace {

constexpr Entry H(const char *k) { return {k, {Fill::Home, Fill::User}, 1, false}; }
constexpr Entry HS(const char *k) { return {k, {Fill::Home, Fill::User}, 1, true}; }
constexpr Entry HU(const char *k) { return {k, {Fill::Home, Fill::User}, 2, false}; }
constexpr Entry HUS(const char *k) { return {k, {Fill::Home, Fill::User}, 2, true}; }
constexpr Entry HAS(const char *k) { return {k, {Fill::Home, Fill::LiteralAt}, 2, true}; }
constexpr Entry AU(const char *k) { return {k, {Fill::LiteralAt, Fill::User}, 2, false}; }

// The codes in order; the runs both numberings share are kept once in
// FileRegistry.h.
constexpr auto kTable = FileRegistry::joinRuns(
    std::array{
        H("ApplicationUserDefault"),           // 0
        HUS("RestoreSetSizePathTS"),
        HUS("RestoresetPathTS"),
        HUS("RestoresetPathSnapShot"),
        H("ApplicationPreferenceFile"),
        HS("MonitorUserDefaultsFile"),         // 5
        HUS("DestinationDrivePermissionCheck"),
        HUS("DestinationDrivePath"),
        S("WifrAruzoPath"),
        V("ApplicationRootFolderPath"),
        S("ApplicationUserFolderPath"),        // 10
        HUS("UserStatusForDedup"),
    },
    FileRegistry::kEngineFileRun,
    std::array{
        HUS("BackupsetPath"),                  // 20
        HUS("LocalBackupsetPath"),
        US("TempLocalBackupsetPath"),
        V("ApplicationStatusPath"),
        V("ApplicationFolderName"),
        V("MultiplePCStateFilePath"),          // 25
        V("InteractiveTraceFilePath"),
        V("AppInterfaceTraceFilePath"),
        V("MonitorTraceFilePath"),
        V("DaemonTraceFilePath"),
        V("DeduplicationTraceFilePath"),       // 30
        V("RemoteTraceFile"),
        V("ScheduleTraceFilePath"),
        V("OperationTraceFilePath"),
        V("InteractiveSessionLog"),
        V("ScheduledBackupLog"),               // 35
        U("UserDetailsPath"),
        U("UserInfoPath"),
        HAS("LoginDetailsFilePath"),
        US("SyncDetailsFilePath"),
        V("LogsFolderPath"),                   // 40
        HS("SessionLogsFolderPath"),
        HS("SessionLogsNewFolderPath"),
        HUS("InteractiveBackupFolderPath"),
    },
    FileRegistry::kInteractiveFileRun,
    std::array{
        V("ThinClientFilePath"),
        S("LastSyncUserLoginDetailsFilePath"),
        S("SyncFolderReference"),              // 55
        S("SyncUnlinkFilePath"),
        S("SyncEnableStateFilePath"),
        HUS("UserFolder"),
        U("RootUserFolder"),
        S("LoginInfo"),                        // 60
        V("STunnelRelativePath"),
        S("STunnelPath"),
        HS("STunnelConfName"),
        V("SchedulerSTunnelPath"),
        HS("STunnelPIDName"),                  // 65
        US("BandwidthThrottleFilePath"),
        US("BandwidthThrottleFilePathForVorn"),
        V("SchedulerSettingsFile"),
        V("SchedulerState"),
        V("SchedulerSTunnelConfName"),         // 70
        V("SchedulerSTunnelPIDName"),
    },
    FileRegistry::kLocalDatabaseFileRun,
    std::array{
        DU("WifiLDBLocalFolder"),
        U("LDBDetailsLocalFilePath"),
        U("LDBTempLocalFolderPath"),           // 80
        S("BGLocalFilePath"),
        HUS("BackupsetSizePath"),
        HUS("LocalBackupsetSizePath"),
        HUS("RestoreSetSizePath"),
        HUS("RestoresetSizePathSnapShot"),     // 85
        US("BackupsetSizeFlagPath"),
        US("LocalBackupsetSizeFlagPath"),
    },
    FileRegistry::kAccountFileRun,
    std::array{
        HU("LocalDriveUsedSpace"),
        H("MonitorPreferenceFile"),            // 110
        HUS("RestoresetPath"),
        HUS("LocalRestoresetPath"),
        HUS("DrivePermissions"),
        HUS("LocalRestoreSetSizePath"),
        V("DatabaseReIndexingStatusPath"),     // 115
        U("BackupFailCountFilePath"),
        U("DeviceInfoPath"),
        V("RootDeviceInfoPath"),
        AU("DBPathXMLFilePath"),
        HUS("NetworkBackupsetPath"),           // 120
        DU("LocalFolderForDestinationDrive"),  // 121
    });
static_assert(kTable.size() == 122, "codes 0 to 121");


} // namespace

namespace Daemon {

void DaemonSupportFileManager::setProfileName(const QString &name)
{
    if (name.isNull())
        return;
    setProfileWithHome(name, Paths::homeFolder(name));
}

void DaemonSupportFileManager::setProfileWithHome(const QString &name, QString home)
{
    if (name.isNull())
        return;
    if (home.isEmpty()) {
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("Could not fetch home directory for profile %1").arg(name), true);
        // No home is known, so no home path is formed: the bare name in its
        // place would be a folder relative to wherever the root daemon runs.
        home = QString();
    }
    QWriteLocker lock(&mLock);
    profile = name;
    homeDirectory_ = home;
}

QString DaemonSupportFileManager::profileName() const
{
    QReadLocker lock(&mLock);
    return profile;
}

QString DaemonSupportFileManager::homeDirectory() const
{
    QReadLocker lock(&mLock);
    return homeDirectory_;
}

const Entry *DaemonSupportFileManager::entryForCode(int code)
{
    return FileRegistry::entryFor(kTable, code);
}

QString DaemonSupportFileManager::formEntryPath(const Entry &entry) const
{
    QReadLocker lock(&mLock);
    // A "~" in the daemon's templates means the profile's home, never root's.
    return FileRegistry::formPath(entry, gSolvaneUserName, homeDirectory_, gDestinationDrive, QString(),
                                  QString(), homeDirectory_);
}

} // namespace Daemon

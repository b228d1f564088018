/*
 * Maps numeric file codes to paths through a fixed table and the account and drive values held by
 * one shared registry object. A code selects a table row, the row names a settings key and the
 * values to fill in, and FileRegistry::formPath() builds the path from them. The setters and the
 * path lookup share mLock, so lookups can run while another thread changes a drive or account. A
 * path reflects the values at the moment of the call, so the account and drives have to be set
 * before the paths that depend on them are asked for.
 */
#include "utility/SVSupportFileManager.h"

#include "utility/User.h"
#include "utility/FileRegistry.h"
#include "utility/HVLocalizedString.h"

using FileRegistry::Entry;
using FileRegistry::Fill;
using namespace FileRegistry;

namespace {

// Fills in the local-restore drive first and the user second. Code 75 uses it with the same key as
// code 74, "LDBLocalFolder", so the two rows differ in their fills and not in their key.
constexpr Entry RDU(const char *k) { return {k, {Fill::RestoreDrive, Fill::User}, 2, false}; }
// The count of 1 means that only SignedInUser is filled in; the User behind it lies outside the
// count. pathForApplicationFile() looks at this first fill to decide whether to ask User for the
// name.
constexpr Entry SIS(const char *k) { return {k, {Fill::SignedInUser, Fill::User}, 1, true}; }

// The position of a row is its file code, so a row can't be moved, removed or inserted in the
// middle without shifting the codes after it. The NONE() rows at 96 and 97 hold their places for
// that reason: without them "ProxySetting" would slip from 98 to 96. New kinds go at the end,
// together with the number in the assertion below.
constexpr Entry kTable[] = {
    US("RestoresetPathTS"),                    // 0
    US("RestoresetPathSnapShot"),
    US("RestoreSetSizePathTS"),
    US("RestoreSetSizePathSnapShot"),
    US("DestinationDrivePermissionCheck"),
    US("UserStatusForDedup"),                  // 5
    US("DestinationDrivePath"),
    US("LocalRestoreDestinationDrivePath"),
    V("DeduplicationTraceFilePath"),
    S("WifrAruzoPath"),
    V("ApplicationRootFolderPath"),            // 10
    S("ApplicationUserFolderPath"),
    V("DeamonPreferencePath"),
    S("ShortcutPreferencePath"),
    S("ShortcutPath"),
    US("SourceAFilePath"),                     // 15
    US("SourceBFilePath"),
    US("Engine1ErrorPath"),
    US("Engine2ErrorPath"),
    U("NodeChecklistPath"),
    US("BackupsetPath"),                       // 20
    US("networkDriveBackupSetPath"),
    US("LocalBackupsetPath"),
    US("TempLocalBackupsetPath"),
    V("ApplicationStatusPath"),
    V("MultiplePCStateFilePath"),              // 25
    V("InteractiveTraceFilePath"),
    V("OperationTraceFilePath"),
    V("AppInterfaceTraceFilePath"),
    V("MonitorTraceFilePath"),
    V("DaemonTraceFilePath"),                  // 30
    V("ScheduleTraceFilePath"),
    V("InteractiveSessionLog"),
    V("ScheduledBackupLog"),
    U("UserDetailsPath"),
    U("UserInfoPath"),                         // 35
    US("LoginDetailsFilePath"),
    V("ThinClientFilePath"),
    US("SyncDetailsFilePath"),
    US("InProcessState"),
    V("LogsFolderPath"),                       // 40
    S("SessionLogsFolderPath"),
    S("SessionLogsNewFolderPath"),
    US("InteractiveBackupFolderPath"),
    UDS("InteractiveBackupProgressFilePath"),
    US("InteractiveBackupRequestListA"),       // 45
    US("InteractiveBackupRequestListB"),
    US("InteractiveBackupRequestIncrementListA"),
    US("InteractiveBackupRequestIncrementListB"),
    US("InteractiveBackupRequestSizeA"),
    US("InteractiveBackupRequestSizeB"),       // 50
    US("LoginCheckilePath"),
    S("LastUserLoginDetailsFilePath"),
    S("LastSyncUserLoginDetailsFilePath"),
    S("SyncFolderReference"),
    S("SyncUnlinkFilePath"),                   // 55
    S("SyncEnableStateFilePath"),
    US("UserFolder"),
    U("RootUserFolder"),
    S("LoginInfo"),
    V("STunnelRelativePath"),                  // 60
    S("STunnelPath"),
    S("STunnelConfName"),
    S("STunnelPIDName"),
    US("BandwidthThrottleFilePath"),
    US("BandwidthThrottleFilePathForVorn"),    // 65
    V("SchedulerSettingsFile"),
    V("SchedulerState"),
    U("MachineAdoptStatus"),
    S("RemoteEnumerationFileListPath"),
    U("LDBFolder"),                            // 70
    U("LDBDetailsFilePath"),
    U("LDBTempFolderPath"),
    S("BGFilePath"),
    DU("LDBLocalFolder"),
    RDU("LDBLocalFolder"),                     // 75
    DU("WifiLDBLocalFolder"),
    U("LDBDetailsLocalFilePath"),
    U("LDBTempLocalFolderPath"),
    S("BGLocalFilePath"),
    US("BackupsetSizePath"),                   // 80
    US("networkDriveSizePath"),
    US("DedupBackupsetSize"),
    US("DedupBackupsetOrder"),
    US("OldBackupsetSize"),
    US("OldBackupsetOrder"),                   // 85
    US("LocalBackupsetSizePath"),
    US("RestoreSetSizePath"),
    US("BackupsetSizeFlagPath"),
    US("LocalBackupsetSizeFlagPath"),
    V("DrivePermissions"),                     // 90
    U("LocalDriveUsedSpace"),
    US("SyncErrorFile"),
    US("SyncCommandOutput"),
    US("TempFile"),
    US("TempFileOne"),                         // 95
    NONE(),
    NONE(),
    S("ProxySetting"),
    V("LoggedInUserNamesListPath"),
    US("EncryptionKeyPath"),                   // 100
    US("DefaultKeyPath"),
    US("TempEncryptionKeyPath"),
    US("DecryptionKeyPath"),
    US("VornUserDetails"),
    S("RSyncCancelFilePath"),                  // 105
    V("WebManagementLogFilePath"),
    US("SelectiveSyncFilePath"),
    V("SyncDaemonTraceLogFilePath"),
    U("ApplicationBandwidthThrottleForRestore"),
    S("EncPrefKeyPath"),                       // 110
    US("EncKeyPath"),
    U("CDPFilePath"),
    S("MonitorPreferenceFile"),
    US("RestoresetPath"),
    US("LocalRestoresetPath"),                 // 115
    US("LocalRestoreSetSizePath"),
    V("DatabaseReIndexingStatusPath"),
    S("AppDefaultSettings"),
    US("lockDetailsPath"),
    SIS("EnumerationVerifySelectionSettings"), // 120
    SIS("ExpendCollapse"),
    U("DeviceInfoPath"),
    V("RootDeviceInfoPath"),
    US("ArchiveCleanupRecreateDBDetails"),
    US("PermissionDeniedFilePath"),            // 125
    US("SyncFirstTimeUsageDetails"),
    US("NewOnlineBackupsetSizePath"),
    US("NewLocalBackupsetSizePath"),           // 128
};
// Catches a row added or lost, but not two rows that changed places, since the count stays the
// same.
static_assert(sizeof(kTable) / sizeof(kTable[0]) == 129, "codes 0 to 128");


} // namespace

SVSupportFileManager *SVSupportFileManager::svFileManager()
{
    // Built on the first call, which the language makes safe across threads, and kept until the
    // process ends; callers must not delete the pointer.
    static SVSupportFileManager instance;
    return &instance;
}

QString SVSupportFileManager::restoreDestinationDrive() const
{
    // The text is copied out while the lock is held, so the caller's copy is unaffected by a later
    // setter.
    QReadLocker lock(&mLock);
    return gLocalRestoreDestinationDrive;
}

void SVSupportFileManager::setLocalRestoreDestinationDrive(const QString &drive, bool *isChanged)
{
    // The lock is handed over together with the field, not taken here first; QReadWriteLock is not
    // recursive by default, so holding it around the call could block.
    setField(mLock, gLocalRestoreDestinationDrive, drive, isChanged);
}

QString SVSupportFileManager::loginDetailForKey(const QString &key) const
{
    return detailForKey(pathForApplicationFile(AppFileCode::LastUserLoginDetailsFilePath), key);
}

QString SVSupportFileManager::pathForApplicationFile(AppFileCode code) const
{
    // The enumerators' values serve directly as table positions, so AppFileCode and kTable have to
    // keep the same order.
    return pathForApplicationFile(int(code));
}

QString SVSupportFileManager::pathForApplicationFile(int code) const
{
    const Entry *entry = FileRegistry::entryFor(kTable, code);
    // The answer is empty but not null, unlike settingsKeyForCode(), which gives a null text when
    // there is no key.
    if (!entry)
        return QString(QLatin1String(""));
    QString user, drive, restoreDrive;
    {
        // Takes the account and both drives under one read lock, so they belong to the same
        // moment. The block ends before User is asked and the path is formed, which keeps that
        // work outside the lock.
        QReadLocker lock(&mLock);
        user = gSolvaneUserName;   // isSolvaneApplication() is always true
        drive = gDestinationDrive;
        restoreDrive = gLocalRestoreDestinationDrive;
    }
    // Code 120 starts with SignedInUser, so the shared user's name is fetched. Code 75 starts with
    // RestoreDrive, so the text stays null and User is not touched.
    const QString signedIn = (entry->fillCount && entry->fills[0] == Fill::SignedInUser)
                                 ? User::sharedUser()->UserName()
                                 : QString();
    return FileRegistry::formPath(*entry, user, QString(), drive, restoreDrive, signedIn,
                                  FileRegistry::runningUserHome());
}

QString SVSupportFileManager::settingsKeyForCode(int code)
{
    const Entry *entry = FileRegistry::entryFor(kTable, code);
    // Both the row and its key are tested, because a row may exist without naming a key.
    return entry && entry->key ? QString::fromLatin1(entry->key) : QString();
}

void SVSupportFileManager::resetForTesting()
{
    // One write lock covers all four fields, so a concurrent path lookup sees either the old
    // values or the cleared ones, not a mixture. The shared instance outlives a single test, which
    // would otherwise pass its account and drives on to the next.
    QWriteLocker lock(&mLock);
    gSolvaneUserName.clear();
    guserName.clear();
    gDestinationDrive.clear();
    gLocalRestoreDestinationDrive.clear();
}

// The daemon controller's own file-code table: a small integer names one
// of the daemon's files by a settings key and the way its template is
// filled. The numbering is this table's own (the session registry and the
// applications number their files differently), but a settings key means
// the same file everywhere.
//
// The home folder is the console user's of the moment, looked up on every
// call; it fills a template's home placeholder or, when the template starts
// with "~", stands for the "~". The account user name is gSolvaneUserName.
#include "core/SolvaneDaemonController.h"

#include "platform/Paths.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"

using FileRegistry::Entry;
using FileRegistry::Fill;

namespace {

// The table's forms. P plain; H home; HM home and a literal "%@"; HU home
// and user; HUN home and user, normalised; U user; UN user, normalised; UC
// user and a literal "%ld"; M a literal "%@".
constexpr Entry P(const char *k) { return {k, {Fill::User, Fill::User}, 0, false}; }
constexpr Entry H(const char *k) { return {k, {Fill::TildeOrHome, Fill::User}, 1, false}; }
constexpr Entry HM(const char *k) { return {k, {Fill::TildeOrHome, Fill::LiteralAt}, 2, false}; }
constexpr Entry HU(const char *k) { return {k, {Fill::TildeOrHome, Fill::User}, 2, false}; }
constexpr Entry HUN(const char *k) { return {k, {Fill::TildeOrHome, Fill::User}, 2, true}; }
constexpr Entry U(const char *k) { return {k, {Fill::User, Fill::User}, 1, false}; }
constexpr Entry UN(const char *k) { return {k, {Fill::User, Fill::User}, 1, true}; }
constexpr Entry UC(const char *k) { return {k, {Fill::User, Fill::LiteralLd}, 2, false}; }
constexpr Entry M(const char *k) { return {k, {Fill::LiteralAt, Fill::User}, 1, false}; }
constexpr Entry NONE() { return FileRegistry::NONE(); }

constexpr Entry kTable[] = {
    P("RemoteTraceFile"),                      // 0
    H("ApplicationUserDefault"),
    P("ApplicationRootFolderPath"),
    H("ApplicationUserFolderPath"),
    P("DeamonPreferencePath"),
    H("ApplicationPreferenceFile"),            // 5
    H("ShortcutPreferencePath"),
    H("ShortcutPath"),
    HUN("UserStatusForDedup"),
    HU("SourceAFilePath"),
    HU("SourceBFilePath"),                     // 10
    HU("Engine1ErrorPath"),
    HU("Engine2ErrorPath"),
    U("SchedulerSourceAFilePath"),
    U("SchedulerSourceBFilePath"),
    U("SchedulerEngine1ErrorPath"),            // 15
    U("SchedulerEngine2ErrorPath"),
    HU("NodeChecklistPath"),
    HU("BackupsetPath"),
    HU("RestoresetPath"),
    P("ApplicationStatusPath"),                // 20
    P("MultiplePCStateFilePath"),
    P("InteractiveTraceFilePath"),
    P("OperationTraceFilePath"),
    P("AppInterfaceTraceFilePath"),
    P("ScheduleTraceFilePath"),                // 25
    P("MonitorTraceFilePath"),
    P("DaemonTraceFilePath"),
    P("DeduplicationTraceFilePath"),
    P("OldDeduplicationTraceFilePath"),
    P("InteractiveSessionLog"),                // 30
    P("ScheduledBackupLog"),
    M("UserDetailsPath"),
    HM("LoginDetailsFilePath"),
    H("LastUserLoginDetailsFilePath"),
    P("ThinClientFilePath"),                   // 35
    // The settings file of the verify selection is kept per account on
    // this system, so the account user name completes it.
    HU("EnumerationVerifySelectionSettings"),
    U("BandwidthThrottleFilePath"),
    UN("BandwidthThrottleFilePathForVorn"),
    U("SchedulerBandwidthThrottleFilePath"),
    P("LogsFolderPath"),                       // 40
    H("SessionLogsFolderPath"),
    H("SessionLogsNewFolderPath"),
    // The interactive backup folder lies in the account folder under the
    // home: the user name alone would land in the home's place.
    HU("InteractiveBackupFolderPath"),
    U("InteractiveBackupProgressFilePath"),    // keeps its counter "%@" for the caller
    U("InteractiveBackupRequestListA"),        // 45
    U("InteractiveBackupRequestListB"),
    U("InteractiveBackupRequestIncrementListA"),
    U("InteractiveBackupRequestIncrementListB"),
    U("InteractiveBackupRequestSizeA"),
    U("InteractiveBackupRequestSizeB"),        // 50
    U("ScheduleBackupRequestListA"),
    U("ScheduleBackupRequestListB"),
    U("ScheduleBackupRequestIncrementListA"),
    U("ScheduleBackupRequestIncrementListB"),
    U("ScheduleBackupRequestSizeA"),           // 55
    U("ScheduleBackupRequestSizeB"),
    HU("LoginCheckilePath"),
    NONE(),
    HUN("UserFolder"),
    U("RootUserFolder"),                       // 60
    H("LoginInfo"),
    P("SchedulerLoginInfo"),
    P("SchedulerProgress"),
    P("UninstallPath"),
    P("STunnelRelativePath"),                  // 65
    H("STunnelPath"),
    H("STunnelConfName"),
    H("STunnelPIDName"),
    P("SchedulerSTunnelRelativePath"),
    P("SchedulerSTunnelPath"),                 // 70
    P("SchedulerSTunnelConfName"),
    P("SchedulerSTunnelPIDName"),
    U("ScheduleBackupFolderPath"),
    UC("ScheduleBackupProgressFilePath"),
    UC("ScheduleBackupProgressFilePath_ForLessThan3MB"), // 75
    P("SchedulerSettingsFile"),
    P("SchedulerState"),
    P("LDBFolder"),                            // a template: the listing code fills the account
    P("LDBLocalFolder"),                       // a template: drive and account
    M("LDBDetailsFilePath"),                   // 80
    U("LDBTempFolderPath"),
    P("BGFilePath"),
    P("BGLocalFilePath"),
    P("LDBMergeFolderPath"),
    P("LDBListingFolder"),                     // 85
    P("LDBSearchMergeFolder"),
    HU("SyncErrorFile"),
    P("LogoutStatePath"),
    M("BackupFailCountFilePath"),
    P("MonitorExecPath"),                      // 90
    P("MonitorExecName"),
    P("LogoutCommandOutputFilePath"),
    U("TempdFile"),
    U("TempdFileOne"),
    P("ApplicationStatus"),                    // 95
    P("ApplicationFolderName"),
    P("ProxySetting"),
    P("RSyncCancelFilePath"),
    M("LDBError"),
    M("LDBSource"),                            // 100
    M("LDBDestination"),
    P("LDBRSyncCancelPath"),
    P("LDBListingSSLConfFile"),
    P("LDBListingSSLPIDFile"),
    P("LoggedInUserNamesListPath"),            // 105
    UN("EncryptionKeyPath"),
    UN("DefaultKeyPath"),
    UN("TempEncryptionKeyPath"),
    UN("DecryptionKeyPath"),
    UN("VornUserDetails"),                     // 110
    UN("EncKeyPath"),
    U("CDPTempFile"),
    U("CDPFilePath"),
    H("LastSyncUserLoginDetailsFilePath"),
    U("UserInfoPath"),                         // 115
    U("DeviceInfoPath"),
    P("RootDeviceInfoPath"),                   // 117
};
static_assert(sizeof(kTable) / sizeof(kTable[0]) == 118, "codes 0 to 117");

constexpr int kApplicationUserDefaultCode = 1;

} // namespace

QString SolvaneDaemonController::pathForApplicationFile(int code) const
{
    const Entry *entry = FileRegistry::entryFor(kTable, code);
    if (!entry || !entry->key)
        return QString(QLatin1String(""));
    const QString home = consoleUserHome();
    return FileRegistry::formPath(*entry, gSolvaneUserName(), home, QString(), QString(), QString(), home);
}

QString SolvaneDaemonController::pathForApplicationFile(int code, const QString &consoleUser) const
{
    if (code != kApplicationUserDefaultCode)
        return QString();
    const QString home = Paths::homeFolder(consoleUser);
    return FileRegistry::formPath(kTable[kApplicationUserDefaultCode], gSolvaneUserName(), home, QString(), QString(),
                                  QString(), home);
}

QString SolvaneDaemonController::applicationName() const
{
    return HVLocalizedString(QStringLiteral("ApplicationName"));
}

QString SolvaneDaemonController::settingsKeyForCode(int code)
{
    const Entry *entry = FileRegistry::entryFor(kTable, code);
    return entry && entry->key ? QString::fromLatin1(entry->key) : QString();
}

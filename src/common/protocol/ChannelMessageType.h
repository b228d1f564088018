#pragma once
// ChannelMessageType: the names and numbers of the local channel's message
// types, one table for the daemon, the application and the monitor. Only
// the name travels in a frame ("type"); each program turns it into its
// number here and switches on the enum. What a type may carry and who may
// send it is the daemon's dispatcher's business, not this table's.
#include <QList>
#include <QString>

enum class ChannelMessageType : int {
    OpenDesktopNotification = 0,
    ShowDesktopNotification = 1,
    SetToolTip = 2,
    PingMessage = 3,
    ScheduledBackupStatus = 4,
    OpenWindowforUpgrade = 5,
    OpenWindowToViewFile = 6,
    SetPauseState = 7,
    SetResumeState = 8,
    SetPermisson = 9,
    InProgressLog = 10,
    BackupRestore = 11,
    StopLocalBackupAndRestartOnlineBackup = 12,
    ScThrottlechanged = 13,
    PingFromMonitor = 14,
    Logout = 15,
    ResetProfileUser = 16,
    RemoteManage = 19,
    AutoLogin = 20,
    NormalLogin = 21,
    FullDiskAccess = 22,
    LogReports = 23,
    RegisterAlerts = 24,
    Enumeration = 25,
    FileEnumeration = 26,
    DeleteOperation = 27,
    DeleteFilesFromDB = 28,
    ExcludeChanged = 29,
    EnumerationNow = 30,
    SaveRootDeviceInfo = 31,
    ArchiveCleanup = 32,
    FireBackupTimer = 33,
    BackupSetChanged = 34,
    ResetBackupStatus = 35,
    clientCoreOperation = 37,
    bandwidthThrottleChanged = 38,
    CDPTimer = 39,
    StopSizeCalculation = 40,
    CalculateSize = 41,
    RecreateArchiveCleanupDB = 42,
    LocalReIndexing = 43,
    StopAllChannel = 44,
    logoutOnMachineDelete = 45,
    UpdateLoginItem = 46,
    DeduplicationState = 47,
    FDAMessage = 48,
    MachineDelete = 49,
    StopSync = 50,
    // How much the account's local backups take on the destination drive:
    // the daemon measures from the drive's index (root's), writes the
    // profile's usage file and answers with the same type.
    LocalDriveUsedSpace = 51,
    // A monitor asks that the progress of scheduled jobs be shown from now
    // on ("show" true: an active runner run's progress comes to the front)
    // or no more ("show" false).
    ShowProgressForScheduledJob = 52,
    // The daemon asks the monitor of a runner run's profile to open its
    // schedule progress window.
    ShowSchedulerProgress = 53,
    // A monitor's Show Progress raises the scheduler-progress flag, which
    // lies in the daemon's own folder: the daemon writes it for the
    // monitor's user while a job of that user's account runs, and answers
    // with the same type saying whether it was written.
    SchedulerProgressFlag = 54,
    // A window that has not signed in yet keeps its link: it says so with
    // its own profile, and the daemon does not close the connection for
    // not registering.
    AwaitingSignIn = 55,
    // The monitor's sync Pause or Resume was chosen: the daemon shows the
    // sync pause button of its job runner's progress as "Sync.plist" now
    // says. Its name is the number itself, "6000"; its data is "".
    SyncPauseChanged = 6000,
};

namespace ChannelMessageTable {

// The type's name as it travels ("clientCoreOperation"); null for a
// number that is not in the table.
QString name(ChannelMessageType type);
// The number of a name, compared exactly; 0 for a name not in the table.
int number(const QString &name);
// Whether the name is one of the table's.
bool contains(const QString &name);
// Every type, in number order.
QList<ChannelMessageType> all();

} // namespace ChannelMessageTable

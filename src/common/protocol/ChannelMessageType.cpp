/*
 * Maps message types to their wire names and back through one constant table. name searches it by
 * type; number and contains share find, which searches by name; all lists the types in table
 * order. No state is kept between calls, so they may come in any order. A type added to the enum
 * needs its row here as well: without it name gives a null text and number does not know it.
 */
#include "protocol/ChannelMessageType.h"

#include <iterator>

namespace {

using T = ChannelMessageType;

struct Entry {
    ChannelMessageType type;
    const char *name;
};

// The rows stand in ascending order of their numbers, which all passes on to its callers. The
// numbers have gaps (16 is followed by 19, 35 by 37), so a row's position is not its number. No
// type or name occurs twice, so the first match is the only one.
constexpr Entry kEntries[] = {
    {T::OpenDesktopNotification, "OpenDesktopNotification"},
    {T::ShowDesktopNotification, "ShowDesktopNotification"},
    {T::SetToolTip, "SetToolTip"},
    {T::PingMessage, "PingMessage"},
    {T::ScheduledBackupStatus, "ScheduledBackupStatus"},
    {T::OpenWindowforUpgrade, "OpenWindowforUpgrade"},
    {T::OpenWindowToViewFile, "OpenWindowToViewFile"},
    {T::SetPauseState, "SetPauseState"},
    {T::SetResumeState, "SetResumeState"},
    {T::SetPermisson, "SetPermisson"},
    {T::InProgressLog, "InProgressLog"},
    {T::BackupRestore, "BackupRestore"},
    {T::StopLocalBackupAndRestartOnlineBackup, "StopLocalBackupAndRestartOnlineBackup"},
    {T::ScThrottlechanged, "ScThrottlechanged"},
    {T::PingFromMonitor, "PingFromMonitor"},
    {T::Logout, "Logout"},
    {T::ResetProfileUser, "ResetProfileUser"},
    {T::RemoteManage, "RemoteManage"},
    {T::AutoLogin, "AutoLogin"},
    {T::NormalLogin, "NormalLogin"},
    {T::FullDiskAccess, "FullDiskAccess"},
    {T::LogReports, "LogReports"},
    {T::RegisterAlerts, "RegisterAlerts"},
    {T::Enumeration, "Enumeration"},
    {T::FileEnumeration, "FileEnumeration"},
    {T::DeleteOperation, "DeleteOperation"},
    {T::DeleteFilesFromDB, "DeleteFilesFromDB"},
    {T::ExcludeChanged, "ExcludeChanged"},
    {T::EnumerationNow, "EnumerationNow"},
    {T::SaveRootDeviceInfo, "SaveRootDeviceInfo"},
    {T::ArchiveCleanup, "ArchiveCleanup"},
    {T::FireBackupTimer, "FireBackupTimer"},
    {T::BackupSetChanged, "BackupSetChanged"},
    {T::ResetBackupStatus, "ResetBackupStatus"},
    {T::clientCoreOperation, "clientCoreOperation"},
    {T::bandwidthThrottleChanged, "bandwidthThrottleChanged"},
    {T::CDPTimer, "CDPTimer"},
    {T::StopSizeCalculation, "StopSizeCalculation"},
    {T::CalculateSize, "CalculateSize"},
    {T::RecreateArchiveCleanupDB, "RecreateArchiveCleanupDB"},
    {T::LocalReIndexing, "LocalReIndexing"},
    {T::StopAllChannel, "StopAllChannel"},
    {T::logoutOnMachineDelete, "logoutOnMachineDelete"},
    {T::UpdateLoginItem, "UpdateLoginItem"},
    {T::DeduplicationState, "DeduplicationState"},
    {T::FDAMessage, "FDAMessage"},
    {T::MachineDelete, "MachineDelete"},
    {T::StopSync, "StopSync"},
    {T::LocalDriveUsedSpace, "LocalDriveUsedSpace"},
    {T::ShowProgressForScheduledJob, "ShowProgressForScheduledJob"},
    {T::ShowSchedulerProgress, "ShowSchedulerProgress"},
    {T::SchedulerProgressFlag, "SchedulerProgressFlag"},
    {T::AwaitingSignIn, "AwaitingSignIn"},
    {T::SyncPauseChanged, "6000"},
};

// The comparison is exact, case included: "logout" does not find "Logout". The result points into
// the constant table and stays valid for the whole run.
const Entry *find(const QString &name)
{
    for (const Entry &e : kEntries)
        if (name == QLatin1String(e.name))
            return &e;
    return nullptr;
}

} // namespace

namespace ChannelMessageTable {

QString name(ChannelMessageType type)
{
    for (const Entry &e : kEntries)
        if (e.type == type)
            return QString::fromLatin1(e.name);
    return QString();
}

// The answer 0 is ambiguous: it is the number of "OpenDesktopNotification" and also stands for an
// unknown name, so a caller that must tell them apart asks contains. Digits are not parsed: "6000"
// gives 6000 because the table holds that name, while "11" gives 0.
int number(const QString &name)
{
    const Entry *e = find(name);
    return e ? int(e->type) : 0;
}

bool contains(const QString &name)
{
    return find(name) != nullptr;
}

QList<ChannelMessageType> all()
{
    QList<ChannelMessageType> out;
    for (const Entry &e : kEntries)
        out << e.type;
    return out;
}

} // namespace ChannelMessageTable

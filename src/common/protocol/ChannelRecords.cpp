/*
 * Turns the data of a channel frame into one typed value, chosen by the message type the caller
 * passes in. decodeChannelRecord's switch picks the record type, decodeAs runs that record's
 * fromData and moves the result into the ChannelRecord variant, and a refusal comes back as
 * nullopt. No state is kept between calls, so a result depends only on the arguments. The caller
 * has to resolve the frame's type and take out its data first, since the frame itself is not seen
 * here.
 */
#include "protocol/ChannelRecords.h"

namespace {

// Wraps a record's fromData for the variant.
template <class Record>
[[maybe_unused]] std::optional<ChannelRecord> decodeAs(const QVariant &data, QString *why)
{
    // The optional is tested and unwrapped in one step, then moved, so the record's strings and
    // maps need not be copied. The variant picks its alternative from the static type Record,
    // which must therefore occur exactly once in ChannelRecord. If two message types shared one
    // record type, this conversion would not compile; templates such as ChannelValueRecord avoid
    // that because the message type is a template argument.
    if (std::optional<Record> record = Record::fromData(data, why))
        return ChannelRecord(std::move(*record));
    // Nothing is written to why here: the reason is whatever fromData put there before it refused.
    return std::nullopt;
}

} // namespace

// There are three outcomes to tell apart: a filled record, std::monostate for a type with no case,
// and nullopt for data the record refuses. For example, where the record is a ChannelTextRecord,
// the number 5 as data gives nullopt and "its data is not a text", while the text "5" gives a
// record holding "5".
std::optional<ChannelRecord> decodeChannelRecord(ChannelMessageType type, const QVariant &data, QString *why)
{
    Q_UNUSED(data);
    Q_UNUSED(why);
    // The pairing of type and record rests on these cases alone. fromData gets only the data, so
    // the type name check in ChannelRecordFrame::fromFrame does not run on this path, and a case
    // naming the wrong record would still decode whenever the data happened to fit.
    switch (type) {
    case ChannelMessageType::OpenDesktopNotification:
        return decodeAs<OpenDesktopNotificationMessage>(data, why);
    case ChannelMessageType::ShowDesktopNotification:
        return decodeAs<ShowDesktopNotificationMessage>(data, why);
    case ChannelMessageType::SetToolTip:
        return decodeAs<SetToolTipMessage>(data, why);
    // Here the enumerator and the record share one name; the ChannelMessageType:: qualifier keeps
    // them apart.
    case ChannelMessageType::PingMessage:
        return decodeAs<PingMessage>(data, why);
    case ChannelMessageType::ScheduledBackupStatus:
        return decodeAs<ScheduledBackupStatusMessage>(data, why);
    case ChannelMessageType::OpenWindowforUpgrade:
        return decodeAs<OpenWindowforUpgradeMessage>(data, why);
    case ChannelMessageType::OpenWindowToViewFile:
        return decodeAs<OpenWindowToViewFileMessage>(data, why);
    case ChannelMessageType::SetPauseState:
        return decodeAs<SetPauseStateMessage>(data, why);
    case ChannelMessageType::SetResumeState:
        return decodeAs<SetResumeStateMessage>(data, why);
    case ChannelMessageType::SetPermisson:
        return decodeAs<SetPermissonMessage>(data, why);
    case ChannelMessageType::InProgressLog:
        return decodeAs<InProgressLogMessage>(data, why);
    case ChannelMessageType::StopLocalBackupAndRestartOnlineBackup:
        return decodeAs<StopLocalBackupAndRestartOnlineBackupMessage>(data, why);
    case ChannelMessageType::ScThrottlechanged:
        return decodeAs<ScThrottlechangedMessage>(data, why);
    case ChannelMessageType::PingFromMonitor:
        return decodeAs<PingFromMonitorMessage>(data, why);
    case ChannelMessageType::Logout:
        return decodeAs<LogoutMessage>(data, why);
    case ChannelMessageType::ResetProfileUser:
        return decodeAs<ResetProfileUserMessage>(data, why);
    case ChannelMessageType::RemoteManage:
        return decodeAs<RemoteManageMessage>(data, why);
    case ChannelMessageType::AutoLogin:
        return decodeAs<AutoLoginMessage>(data, why);
    case ChannelMessageType::NormalLogin:
        return decodeAs<NormalLoginMessage>(data, why);
    case ChannelMessageType::FullDiskAccess:
        return decodeAs<FullDiskAccessMessage>(data, why);
    case ChannelMessageType::LogReports:
        return decodeAs<LogReportsMessage>(data, why);
    case ChannelMessageType::RegisterAlerts:
        return decodeAs<RegisterAlertsMessage>(data, why);
    case ChannelMessageType::Enumeration:
        return decodeAs<EnumerationMessage>(data, why);
    case ChannelMessageType::FileEnumeration:
        return decodeAs<FileEnumerationMessage>(data, why);
    case ChannelMessageType::DeleteOperation:
        return decodeAs<DeleteOperationMessage>(data, why);
    case ChannelMessageType::DeleteFilesFromDB:
        return decodeAs<DeleteFilesFromDBMessage>(data, why);
    case ChannelMessageType::ExcludeChanged:
        return decodeAs<ExcludeChangedMessage>(data, why);
    case ChannelMessageType::EnumerationNow:
        return decodeAs<EnumerationNowMessage>(data, why);
    case ChannelMessageType::SaveRootDeviceInfo:
        return decodeAs<SaveRootDeviceInfoMessage>(data, why);
    case ChannelMessageType::BackupRestore:
        return decodeAs<BackupRestoreMessage>(data, why);
    // This record's name does not follow its enumerator's, so search for CoreOperationRequest to
    // find the code that reads it.
    case ChannelMessageType::clientCoreOperation:
        return decodeAs<CoreOperationRequest>(data, why);
    case ChannelMessageType::ArchiveCleanup:
        return decodeAs<ArchiveCleanupMessage>(data, why);
    case ChannelMessageType::FireBackupTimer:
        return decodeAs<FireBackupTimerMessage>(data, why);
    case ChannelMessageType::BackupSetChanged:
        return decodeAs<BackupSetChangedMessage>(data, why);
    case ChannelMessageType::ResetBackupStatus:
        return decodeAs<ResetBackupStatusMessage>(data, why);
    case ChannelMessageType::bandwidthThrottleChanged:
        return decodeAs<BandwidthThrottleChangedMessage>(data, why);
    case ChannelMessageType::CDPTimer:
        return decodeAs<CDPTimerMessage>(data, why);
    case ChannelMessageType::StopSizeCalculation:
        return decodeAs<StopSizeCalculationMessage>(data, why);
    case ChannelMessageType::CalculateSize:
        return decodeAs<CalculateSizeMessage>(data, why);
    case ChannelMessageType::RecreateArchiveCleanupDB:
        return decodeAs<RecreateArchiveCleanupDBMessage>(data, why);
    case ChannelMessageType::LocalReIndexing:
        return decodeAs<LocalReIndexingMessage>(data, why);
    case ChannelMessageType::StopAllChannel:
        return decodeAs<StopAllChannelMessage>(data, why);
    case ChannelMessageType::logoutOnMachineDelete:
        return decodeAs<LogoutOnMachineDeleteMessage>(data, why);
    case ChannelMessageType::UpdateLoginItem:
        return decodeAs<UpdateLoginItemMessage>(data, why);
    case ChannelMessageType::DeduplicationState:
        return decodeAs<DeduplicationStateMessage>(data, why);
    // The doubled word is intended by the pattern: the enumerator already ends in Message and the
    // record adds its own suffix.
    case ChannelMessageType::FDAMessage:
        return decodeAs<FDAMessageMessage>(data, why);
    case ChannelMessageType::MachineDelete:
        return decodeAs<MachineDeleteMessage>(data, why);
    case ChannelMessageType::StopSync:
        return decodeAs<StopSyncMessage>(data, why);
    case ChannelMessageType::LocalDriveUsedSpace:
        return decodeAs<LocalDriveUsedSpaceMessage>(data, why);
    case ChannelMessageType::ShowProgressForScheduledJob:
        return decodeAs<ShowProgressForScheduledJobMessage>(data, why);
    case ChannelMessageType::ShowSchedulerProgress:
        return decodeAs<ShowSchedulerProgressMessage>(data, why);
    case ChannelMessageType::SchedulerProgressFlag:
        return decodeAs<SchedulerProgressFlagMessage>(data, why);
    case ChannelMessageType::AwaitingSignIn:
        return decodeAs<AwaitingSignInMessage>(data, why);
    case ChannelMessageType::SyncPauseChanged:
        return decodeAs<SyncPauseChangedMessage>(data, why);
    // Because of this default, compilers that warn about unhandled enumerators stay quiet under
    // their usual switch warning, so a type without a case shows up only at run time, as
    // std::monostate.
    default:
        break;
    }
    // This counts as success: the optional holds a value, the data has not been looked at and why
    // is left as it was. A caller that tests only for nullopt will take this path as decoded, so
    // it must also check which alternative is held before reading a record.
    return ChannelRecord(std::monostate());
}

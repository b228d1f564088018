#include "protocol/ChannelRecords.h"

namespace {

// Wraps a record's fromData for the variant.
template <class Record>
[[maybe_unused]] std::optional<ChannelRecord> decodeAs(const QVariant &data, QString *why)
{
    if (std::optional<Record> record = Record::fromData(data, why))
        return ChannelRecord(std::move(*record));
    return std::nullopt;
}

} // namespace

std::optional<ChannelRecord> decodeChannelRecord(ChannelMessageType type, const QVariant &data, QString *why)
{
    Q_UNUSED(data);
    Q_UNUSED(why);
    switch (type) {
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
    default:
        break;
    }
    return ChannelRecord(std::monostate());
}

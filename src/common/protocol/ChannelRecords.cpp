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
    case ChannelMessageType::BackupRestore:
        return decodeAs<BackupRestoreMessage>(data, why);
    case ChannelMessageType::clientCoreOperation:
        return decodeAs<CoreOperationRequest>(data, why);
    default:
        break;
    }
    return ChannelRecord(std::monostate());
}

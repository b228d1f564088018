#include "protocol/RemoteManageMessage.h"

#include "protocol/ChannelRecordFields.h"

using namespace ChannelRecordKeys;

namespace {

using Notice = RemoteManageMessage;
const ChannelRecordFields<Notice> kFields{
    {QStringLiteral("ChannelType"), &Notice::ChannelType},
    {QStringLiteral("Profile"), &Notice::Profile},
    {QStringLiteral("profile"), &Notice::profile},
    {QStringLiteral("UserName"), &Notice::UserName},
    {QStringLiteral("BackupType"), &Notice::BackupType},
    {QStringLiteral("tabType"), &Notice::tabType},
    {QStringLiteral("block"), &Notice::block},
    {QStringLiteral("OnLogin"), &Notice::OnLogin},
    {QStringLiteral("remoteStatus"), &Notice::remoteStatus},
};

} // namespace

std::optional<RemoteManageMessage> RemoteManageMessage::fromData(const QVariant &data, QString *why)
{
    return readRecord(kFields, data, why);
}

QVariant RemoteManageMessage::toData() const { return writeFields(*this, kFields); }

/*
 * Converts the remote management notice to and from channel data. One record serves all kinds of
 * notice, so its named keys are all read as optional and ChannelType is not checked against a list
 * here. Unset fields are left to putIf on the way out, which writes over a copy of extra.
 */
#include "protocol/RemoteManageMessage.h"

using namespace ChannelRecordKeys;

std::optional<RemoteManageMessage> RemoteManageMessage::fromData(const QVariant &data, QString *why)
{
    if (!isObject(data, why))
        return std::nullopt;
    ChannelDataReader r(data);
    RemoteManageMessage m;
    m.ChannelType = optionalText(r, QStringLiteral("ChannelType"));
    m.Profile = optionalText(r, QStringLiteral("Profile"));
    // "Profile" and "profile" are two separate keys, as map lookup is case-sensitive; merging them
    // would lose one.
    m.profile = optionalText(r, QStringLiteral("profile"));
    m.UserName = optionalText(r, QStringLiteral("UserName"));
    m.BackupType = optionalText(r, QStringLiteral("BackupType"));
    m.tabType = optionalText(r, QStringLiteral("tabType"));
    // Held as a raw QVariant because senders and the daemon treat it as different types; a typed
    // read would have to pick one.
    m.block = optionalValue(r, QStringLiteral("block"));
    m.OnLogin = optionalValue(r, QStringLiteral("OnLogin"));
    m.remoteStatus = optionalBoolean(r, QStringLiteral("remoteStatus"));
    return finished(std::move(m), r, why);
}

QVariant RemoteManageMessage::toData() const
{
    QVariantMap data = extra;
    putIf(data, QStringLiteral("ChannelType"), ChannelType);
    putIf(data, QStringLiteral("Profile"), Profile);
    putIf(data, QStringLiteral("profile"), profile);
    putIf(data, QStringLiteral("UserName"), UserName);
    putIf(data, QStringLiteral("BackupType"), BackupType);
    putIf(data, QStringLiteral("tabType"), tabType);
    putIf(data, QStringLiteral("block"), block);
    putIf(data, QStringLiteral("OnLogin"), OnLogin);
    putIf(data, QStringLiteral("remoteStatus"), remoteStatus);
    return data;
}

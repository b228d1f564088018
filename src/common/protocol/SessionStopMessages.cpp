#include "protocol/SessionStopMessages.h"

#include "protocol/ChannelRecordKeys.h"

using namespace ChannelRecordKeys;

std::optional<LocalReIndexingMessage> LocalReIndexingMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    LocalReIndexingMessage m;
    m.profile = r.text(QStringLiteral("Profile"));
    m.mpcName = r.text(QStringLiteral("mpcName"));
    m.userName = r.text(QStringLiteral("UserName"));
    m.dbPath = r.text(QStringLiteral("DBPath"));
    return finished(std::move(m), r, why);
}

QVariant LocalReIndexingMessage::toData() const
{
    QVariantMap data = extra;
    data.insert(QStringLiteral("Profile"), profile);
    data.insert(QStringLiteral("mpcName"), mpcName);
    data.insert(QStringLiteral("UserName"), userName);
    data.insert(QStringLiteral("DBPath"), dbPath);
    return data;
}

std::optional<MachineDeleteMessage> MachineDeleteMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    MachineDeleteMessage m;
    m.solvaneUserName = r.text(QStringLiteral("solvaneUserName"));
    return finished(std::move(m), r, why);
}

QVariant MachineDeleteMessage::toData() const
{
    QVariantMap data = extra;
    data.insert(QStringLiteral("solvaneUserName"), solvaneUserName);
    return data;
}

std::optional<StopSyncMessage> StopSyncMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    StopSyncMessage m;
    m.solvaneUserName = r.text(QStringLiteral("solvaneUserName"));
    m.profileName = r.text(QStringLiteral("profileName"));
    return finished(std::move(m), r, why);
}

QVariant StopSyncMessage::toData() const
{
    QVariantMap data = extra;
    data.insert(QStringLiteral("solvaneUserName"), solvaneUserName);
    data.insert(QStringLiteral("profileName"), profileName);
    return data;
}

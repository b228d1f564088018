#include "protocol/BackupRestoreMessage.h"

using namespace ChannelRecordKeys;

std::optional<BackupRestoreMessage> BackupRestoreMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    BackupRestoreMessage m;
    m.JobType = optionalText(r, QStringLiteral("JobType"));
    m.State = optionalText(r, QStringLiteral("State"));
    m.UserName = optionalText(r, QStringLiteral("UserName"));
    m.Profile = optionalText(r, QStringLiteral("Profile"));
    m.mpcName = optionalText(r, QStringLiteral("mpcName"));
    return finished(std::move(m), r, why);
}

QVariant BackupRestoreMessage::toData() const
{
    QVariantMap data = extra;
    putIf(data, QStringLiteral("JobType"), JobType);
    putIf(data, QStringLiteral("State"), State);
    putIf(data, QStringLiteral("UserName"), UserName);
    putIf(data, QStringLiteral("Profile"), Profile);
    putIf(data, QStringLiteral("mpcName"), mpcName);
    return data;
}

BackupRestoreMessage BackupRestoreMessage::request(const QString &jobType, const QString &state, const QString &userName,
                                                   const QString &profile)
{
    BackupRestoreMessage message;
    message.JobType = jobType;
    message.State = state;
    message.UserName = userName;
    message.Profile = profile;
    return message;
}

BackupRestoreMessage BackupRestoreMessage::clientRequest(const QString &jobType, const QString &state,
                                                         const QString &userName, const QString &profile,
                                                         const QString &mpcName)
{
    BackupRestoreMessage message = request(jobType, state, userName, profile);
    message.mpcName = mpcName;
    return message;
}

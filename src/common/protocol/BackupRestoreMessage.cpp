/*
 * Reads and writes the job request's record and builds new ones. fromData works in two stages: the
 * reader and finished settle the types of the keys, then the bandwidth rules are applied to the
 * finished record. toData starts from extra and lays the named fields over it. request fills the
 * routing keys, and clientRequest adds the computer name to its result.
 */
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
    m.Bandwidthvalue = optionalInteger(r, QStringLiteral("Bandwidthvalue"));
    std::optional<BackupRestoreMessage> read = finished(std::move(m), r, why);
    if (!read)
        return read;
    QString problem;
    // The range holds for every state, so a stray 101 is refused even in a "Stop" request; 0 and
    // 100 pass.
    if (read->Bandwidthvalue && (*read->Bandwidthvalue < 0 || *read->Bandwidthvalue > 100))
        problem = QStringLiteral("\"Bandwidthvalue\" %1 is not a percentage from 0 to 100").arg(*read->Bandwidthvalue);
    else if (!read->Bandwidthvalue && read->state() == QLatin1String("BandwidthChanged"))
        problem = QStringLiteral("the bandwidth change names no \"Bandwidthvalue\"");
    if (problem.isEmpty())
        return read;
    if (why)
        *why = problem;
    return std::nullopt;
}

QVariant BackupRestoreMessage::toData() const
{
    QVariantMap data = extra;
    putIf(data, QStringLiteral("JobType"), JobType);
    putIf(data, QStringLiteral("State"), State);
    putIf(data, QStringLiteral("UserName"), UserName);
    putIf(data, QStringLiteral("Profile"), Profile);
    putIf(data, QStringLiteral("mpcName"), mpcName);
    putIf(data, QStringLiteral("Bandwidthvalue"), Bandwidthvalue);
    return data;
}

// The fields are set even when an argument is empty, so they count as present. Bandwidthvalue
// stays unset: for the state "BandwidthChanged" the caller has to fill it in, or fromData refuses
// the record when it is read.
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

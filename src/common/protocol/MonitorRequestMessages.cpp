/*
 * Turns the channel data of three monitor notices into typed records and back. Each fromData reads
 * its keys through one ChannelDataReader and hands record and reader to finished(), which yields
 * the result; each toData starts from the record's extra keys and lays the typed fields over them.
 * A key added in one direction has to be added in the other, under the same spelling.
 */
#include "protocol/MonitorRequestMessages.h"

#include "protocol/ChannelRecordKeys.h"

using namespace ChannelRecordKeys;

std::optional<FDAMessageMessage> FDAMessageMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    FDAMessageMessage m;
    // All three are optional because one record serves both directions: a client's notice has the
    // two names, the daemon's answer has the flag.
    m.profileName = optionalText(r, QStringLiteral("profileName"));
    m.solvaneUserName = optionalText(r, QStringLiteral("solvaneUserName"));
    m.isDaemonFullDiskAccess = optionalText(r, QStringLiteral("IsDaemonFullDiskAccess"));
    return finished(std::move(m), r, why);
}

QVariant FDAMessageMessage::toData() const
{
    QVariantMap data = extra;
    putIf(data, QStringLiteral("profileName"), profileName);
    putIf(data, QStringLiteral("solvaneUserName"), solvaneUserName);
    putIf(data, QStringLiteral("IsDaemonFullDiskAccess"), isDaemonFullDiskAccess);
    return data;
}

std::optional<ShowProgressForScheduledJobMessage> ShowProgressForScheduledJobMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    ShowProgressForScheduledJobMessage m;
    m.profileName = r.text(QStringLiteral("profileName"));
    m.solvaneUserName = r.text(QStringLiteral("solvaneUserName"));
    // Only a true boolean is a choice; anything else stays unread, so that
    // the daemon can say it ignored the request.
    if (const QVariant show = r.value(QStringLiteral("show")); show.typeId() == QMetaType::Bool)
        m.show = r.boolean(QStringLiteral("show"));
    return finished(std::move(m), r, why);
}

QVariant ShowProgressForScheduledJobMessage::toData() const
{
    QVariantMap data = extra;
    // The two names go out even when they are empty; only "show" depends on having been set.
    data.insert(QStringLiteral("profileName"), profileName);
    data.insert(QStringLiteral("solvaneUserName"), solvaneUserName);
    putIf(data, QStringLiteral("show"), show);
    return data;
}


std::optional<SchedulerProgressFlagMessage> SchedulerProgressFlagMessage::fromData(const QVariant &data, QString *why)
{
    ChannelDataReader r(data);
    SchedulerProgressFlagMessage m;
    m.profileName = r.text(QStringLiteral("profileName"));
    m.solvaneUserName = r.text(QStringLiteral("solvaneUserName"));
    // Stays empty in the monitor's own notice, so "no answer yet" can be told from an answer of
    // false.
    m.written = optionalBoolean(r, QStringLiteral("written"));
    return finished(std::move(m), r, why);
}

QVariant SchedulerProgressFlagMessage::toData() const
{
    QVariantMap data = extra;
    data.insert(QStringLiteral("profileName"), profileName);
    data.insert(QStringLiteral("solvaneUserName"), solvaneUserName);
    putIf(data, QStringLiteral("written"), written);
    return data;
}

#include "remote/AdoptedMachineStorePull.h"

#include "remote/ChannelParams.h"
#include "remote/ChannelReadWriteOperation.h"
#include "remote/ConnectedChannels.h"
#include "remote/ConsolePropagationFilter.h"
#include "remote/ConsoleWebSocketDispatcher.h"
#include "remote/ServerStoreClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantList>

namespace AdoptedMachineStorePull {

namespace {

QString textOf(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toString();
}

QVariantList recordsOf(const QVariantMap &content, const char *kind)
{
    return content.value(QLatin1String(kind)).toList();
}

qsizetype jsonTextSize(const QJsonValue &value)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact)).size() - 2;
}

bool isEmptyValue(const QJsonValue &value)
{
    return value.isNull() || value.isUndefined() || (value.isArray() && value.toArray().isEmpty())
           || (value.isObject() && value.toObject().isEmpty()) || (value.isString() && value.toString().isEmpty());
}

} // namespace

bool pull(ConnectedChannels &session, const QString &adoptedProfile, const QString &machineId)
{
    const QString user = session.userName();
    const QString profile = session.profileName();
    RemoteTrace::line(QStringLiteral("Pull AllSettingsOnBucketAdoption started for User:%1  : Profile  %2").arg(user, profile));
    ServerStoreClient client = ServerStoreClient::forSession(session);
    client.setMachine(adoptedProfile, machineId);
    const std::optional<QJsonValue> reply = client.read(QStringLiteral("all"), QStringLiteral("custom"));
    // The records are the adopted machine's settings and paths: the trace
    // gets their size only.
    RemoteTrace::line(QStringLiteral("Pulled AllSettingsOnBucketAdoption for User:%1  : Profile  %2 data:%3 characters")
                          .arg(user, profile)
                          .arg(reply ? jsonTextSize(*reply) : 0));
    const QJsonValue content = reply && reply->isObject() ? reply->toObject().value(QStringLiteral("content")) : QJsonValue();
    if (isEmptyValue(content))
        return false;
    if (content.isArray()) {
        const QString output = content.toArray().first().toObject().value(QStringLiteral("output")).toString();
        if (output == QLatin1String("db record not found") || output == QLatin1String("websock database open error")
            || output == QLatin1String("websock database open error - db records not found"))
            RemoteTrace::line(QStringLiteral("DB record not found for pullAllSettings On device Adoption from DB  "
                                             "User:%1  : Profile  %2 output %3")
                                  .arg(user, profile, output));
        return false;
    }
    if (!content.isObject())
        return false;
    apply(session, content.toObject().toVariantMap());
    return true;
}

void apply(ConnectedChannels &session, const QVariantMap &content)
{
    const QString user = session.userName();
    const QString profile = session.profileName();
    // The console's appliers, as for a message on this profile's socket;
    // each applied kind is pushed back to this machine's own records.
    ChannelParams params = ChannelParams::forBrowser(user, profile, session.serverIP(), session.portNo(), session.macID(),
                                                     session.machineName(), QString(), session.serverIP());
    params.context = &session.context();
    ChannelReadWriteOperation channel(params);
    channel.setConnectedChannelDelegates(&session);
    ConsoleWebSocketDispatcher dispatcher(channel, [](const QString &) {});
    auto dispatch = [&](const QString &kind, const QVariant &record) {
        dispatcher.parseData(QVariantMap{{QStringLiteral("channeltype"), kind}, {QStringLiteral("content"), record}});
    };

    for (const QVariant &item : recordsOf(content, "backupset")) {
        const QVariantMap record = item.toMap();
        const QString name = textOf(record, "bkpsetname");
        const bool online = name.contains(QStringLiteral("Default BackupSet_"));
        if (!online && !name.contains(QStringLiteral("LocalBackupSet_")))
            continue;
        const QString kind = online ? QStringLiteral("OnlineBackupSet") : QStringLiteral("LocalBackupSet");
        dispatch(online ? QStringLiteral("defaultbackupset") : QStringLiteral("localbackupset"),
                 ConsolePropagationFilter::mergeBackupSetChanges(record.value(QStringLiteral("bkpcontent")), kind,
                                                                 profile, user));
    }

    if (const QVariantList settings = recordsOf(content, "settings"); !settings.isEmpty()) {
        QVariantMap record = settings.first().toMap();
        // The nickname names the adopted machine, not this one.
        record.remove(QStringLiteral("txt_mpc"));
        if (record.contains(QStringLiteral("lst_partexclude")))
            record.insert(QStringLiteral("lst_partexclude"),
                          ConsolePropagationFilter::mergePartialExclusions(record.value(QStringLiteral("lst_partexclude")),
                                                                           profile, user));
        if (record.contains(QStringLiteral("lst_fullexclude")))
            record.insert(QStringLiteral("lst_fullexclude"),
                          ConsolePropagationFilter::mergeFullExclusions(
                              textOf(record, "lst_fullexclude").split(QStringLiteral("\r\n"), Qt::SkipEmptyParts),
                              profile, user)
                              .join(QStringLiteral("\r\n")));
        dispatch(QStringLiteral("settings"), record);
    }

    for (const QVariant &item : recordsOf(content, "scheduler")) {
        QVariantMap record = item.toMap();
        // The notification switches stay this machine's own, under either
        // of the names a schedule record gives them.
        for (const char *own : {"desknoti_mac", "misssch_mac", "missch_mac", "desknoti", "misssch"})
            record.remove(QLatin1String(own));
        record.insert(QStringLiteral("bksetname"), textOf(record, "bksetname").section(u'_', 0, 0) + u'_' + profile);
        dispatch(QStringLiteral("scheduler"), record);
    }

    for (const QVariant &item : recordsOf(content, "config"))
        dispatch(QStringLiteral("archivecleanup"), item.toMap());
}

} // namespace AdoptedMachineStorePull

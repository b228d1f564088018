#include "remote/ConsoleWebSocketDispatcher.h"

#include "foundation/ProfileFileReads.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "remote/ChannelReadWriteOperation.h"
#include "remote/ConnectedChannels.h"
#include "remote/LongPollProtocol.h"
#include "remote/BackupSetRecord.h"
#include "remote/BackupSetReportRows.h"
#include "remote/ConsolePropagationFilter.h"
#include "remote/DeviceInformation.h"
#include "remote/GroupCallLimit.h"
#include "remote/MachineDeletion.h"
#include "remote/PeriodicCleanupRecord.h"
#include "remote/RemoteOperations.h"
#include "remote/SchedulerRecord.h"
#include "remote/SettingsRecord.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QHash>
#include <QThreadPool>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>

namespace {

QString textOf(const QVariantMap &map, const char *key)
{
    return map.value(QLatin1String(key)).toString();
}

// Each get request and the channel type of its answer (and of the
// daemon's own pushes of the same data).
const QHash<QString, QString> &answerTypes()
{
    static const QHash<QString, QString> types{{QStringLiteral("getdefaultbkpset"), QStringLiteral("defaultbackupset")},
                                               {QStringLiteral("getlocalbkpset"), QStringLiteral("localbackupset")},
                                               {QStringLiteral("getscheduler"), QStringLiteral("scheduler")},
                                               {QStringLiteral("getsettings"), QStringLiteral("settings")},
                                               {QStringLiteral("getlog"), QStringLiteral("log")},
                                               {QStringLiteral("getarchivecleanup"), QStringLiteral("archivecleanup")}};
    return types;
}

bool isGetRequest(const QString &kind)
{
    return answerTypes().contains(kind);
}

QStringList commaList(const QString &text)
{
    QStringList out;
    for (const QString &item : text.split(u','))
        if (!item.trimmed().isEmpty())
            out << item.trimmed();
    return out;
}

// No data at all; an empty list or record is an answer (nothing stored).
bool isMissing(const QVariant &data)
{
    return !data.isValid() || data.isNull();
}

} // namespace

ConsoleWebSocketDispatcher::ConsoleWebSocketDispatcher(ChannelReadWriteOperation &channel, FrameSender send)
    : mChannel(channel), mSend(std::move(send))
{
    usePropagation(WebsockPropagation::Appliers::daemon(mChannel.context()));
}

void ConsoleWebSocketDispatcher::usePropagation(const WebsockPropagation::Appliers &appliers)
{
    mFilter = [this, appliers](const QVariantMap &message) {
        return ConsolePropagationFilter::reduce(
            message, ConsolePropagationFilter::Channel{mChannel.userName(), mChannel.profileName(), mChannel.groupNames(),
                                                                    isSubAccount(mChannel.parentName(), mChannel.userName())},
            appliers);
    };
    // The store keeps this machine's view of what it applied.
    mPushBack = [this](const QString &channelType) {
        const QString type = ConsolePropagationFilter::storeTypeFor(channelType);
        if (ConnectedChannels *s = session(); s && !type.isEmpty())
            s->pushDataToDBForChannelType(type);
    };
}

ConnectedChannels *ConsoleWebSocketDispatcher::session() const
{
    return mChannel.connectedChannelDelegates();
}

void ConsoleWebSocketDispatcher::trace(const QString &text) const
{
    RemoteTrace::line(text);
}

QString ConsoleWebSocketDispatcher::who() const
{
    return QStringLiteral(" for   User: %1 Profile: %2").arg(mChannel.userName(), mChannel.profileName());
}

QString ConsoleWebSocketDispatcher::frameText(const QString &bid, const QString &channelType, const QVariant &content)
{
    const QJsonObject message{{QStringLiteral("bid"), bid},
                              {QStringLiteral("channeltype"), channelType},
                              {QStringLiteral("content"), QJsonValue::fromVariant(content)}};
    return QString::fromLatin1(QJsonDocument(message).toJson(QJsonDocument::Compact).toBase64());
}

void ConsoleWebSocketDispatcher::send(const QString &bid, const QString &channelType, const QVariant &content)
{
    if (mSend)
        mSend(frameText(bid, channelType, content));
}

void ConsoleWebSocketDispatcher::handleFrame(const QString &frame)
{
    const auto bytes = QByteArray::fromBase64Encoding(frame.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes || frame.isEmpty()) {
        trace(QStringLiteral("Error parsing websock string(memory calls) : %1%2").arg(frame, who()));
        return;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    const QVariantMap message = document.object().toVariantMap();
    if (textOf(message, "channeltype") == QLatin1String("heartbeat"))
        return;
    // The message is the account's settings: its kind and size stand for it.
    trace(QStringLiteral("Websocket Data (parseWebsocketResponse): %1 \n%2")
              .arg(error.error == QJsonParseError::NoError
                       ? RemoteTrace::outline(textOf(message, "channeltype"), QString::fromUtf8(*bytes).size())
                       : QString(),
                   who()));
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return;

    const bool propagated = message.contains(QStringLiteral("grp")) || message.contains(QStringLiteral("cname"));
    std::optional<QVariantMap> toApply = message;
    if (propagated) {
        // Nothing of another group or account may apply here unchecked.
        if (!mFilter) {
            trace(QStringLiteral("Propagated message dropped, no filter%1").arg(who()));
            return;
        }
        toApply = mFilter(message);
    }
    if (!toApply || toApply->isEmpty())
        return;
    parseData(*toApply);
    // A delete-computer notice comes back without its groups and accounts:
    // it changes no record of the store's.
    if (propagated && mPushBack && (toApply->contains(QStringLiteral("grp")) || toApply->contains(QStringLiteral("cname"))))
        mPushBack(textOf(*toApply, "channeltype"));
}

void ConsoleWebSocketDispatcher::answer(const QVariantMap &message, const QString &channelType, const QVariant &content)
{
    if (!content.isValid() || channelType.isEmpty())
        return;
    if (!message.contains(QStringLiteral("bid"))) {
        trace(QStringLiteral("Websocket request without bid not answered: %1%2").arg(channelType, who()));
        return;
    }
    send(textOf(message, "bid"), channelType, content);
}

void ConsoleWebSocketDispatcher::parseData(const QVariant &data)
{
    if (data.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap message = data.toMap();
    const QString kind = textOf(message, "channeltype");
    const QVariant content = message.value(QStringLiteral("content"));
    const QVariantMap record = content.toMap();

    if (kind == QLatin1String("timeout")) {
        timeoutReceived(content);
    } else if (kind == QLatin1String("list") || kind == QLatin1String("connected") || kind == QLatin1String("closed")) {
        browsersChanged(kind, content);
    } else if (QStringList{"backupset", "settings", "scheduler", "startstop", "archivecleanup"}.contains(kind)) {
        mChannel.parseData(content, kind);
    } else if (kind == QLatin1String("info") || kind == QLatin1String("treeview")) {
        answer(message, kind, mChannel.parseWebSockData(content, kind));
        if (kind == QLatin1String("info") && record.value(QStringLiteral("firstcall")).toString().trimmed() == QLatin1String("1"))
            pushDataForChannel(QStringLiteral("defaultbackupset"));
    } else if (kind == QLatin1String("progress") || kind == QLatin1String("backup")) {
        parseProgressChannelData(record);
    } else if (isGetRequest(kind)) {
        const QVariant found = getDataForChannel(kind);
        if (!isMissing(found))
            answer(message, getChannelTypeFor(kind), found);
    } else if (kind == QLatin1String("errorreport")) {
        mChannel.sendErrorReportClient(record);
        answer(message, kind, QStringLiteral("success"));
    } else if (kind == QLatin1String("logdelete")) {
        mChannel.deleteLog(textOf(record, "filename"), textOf(record, "operation"));
        answer(message, kind, QStringLiteral("success"));
    } else if (kind == QLatin1String("logdetail")) {
        answer(message, kind, mChannel.sendLogDetailsOfFile(textOf(record, "filename"), textOf(record, "operation")));
    } else if (kind == QLatin1String("getpath")) {
        answer(message, kind, mChannel.getRemoteDestinationPath());
    } else if (kind == QLatin1String("setpath")) {
        mChannel.setRestoreLocation(textOf(record, "path"));
    } else if (kind == QLatin1String("restore")) {
        mChannel.startOnlineRestoreWithInfo(record, QVariant());
    } else if (kind == QLatin1String("localrestore")) {
        mChannel.startLocalRestoreWithInfo(record, QVariant());
    } else if (kind == QLatin1String("bkplocsize")) {
        const QString used = mChannel.localDriveUsedSpaceText();
        answer(message, kind, used.isEmpty() ? QStringLiteral("0") : used);
    } else if (kind == QLatin1String("setdrive")) {
        mChannel.setLocalBackupDrive(textOf(record, "drive"));
    } else if (kind == QLatin1String("restorestop")) {
        mChannel.stopOperationForProgressType(record.value(QStringLiteral("prgtype")));
    } else if (kind == QLatin1String("localbackupset") || kind == QLatin1String("defaultbackupset")) {
        parseBackupSetData(content, kind);
    } else if (kind == QLatin1String("adopt") || kind == QLatin1String("adoption")) {
        parseAdoptData(content);
    } else if (kind == QLatin1String("update_groups") || kind == QLatin1String("rename_group")
               || kind == QLatin1String("delete_group")) {
        groupsChanged(kind, record);
    } else if (kind == QLatin1String("deletecomputer")) {
        parseDeleteComputerData(content);
    }
    // "heartbeat" and every other channel type: nothing.
}

void ConsoleWebSocketDispatcher::timeoutReceived(const QVariant &content)
{
    const QString text = content.toString().trimmed();
    if (!content.isValid() || content.isNull() || text.isEmpty())
        return;
    const double timeout = text.toDouble();
    // Two seconds inside the server's idle time-out, so that a ping always
    // comes before it.
    const double interval = timeout > 2 ? timeout - 2 : 3;
    mPingInterval = interval;
    trace(QStringLiteral("(memory calls) Ping interval recieved from server:%1 :%2").arg(interval, 0, 'f', 6).arg(who()));
    if (mPingHandler)
        mPingHandler(interval);

    const QString loginPath =
        Paths::standardize(HVLocalizedString(QStringLiteral("LastUserLoginDetailsFilePath")), mChannel.profileName());
    const QVariantMap login = ProfileFileReads::readDictionary(mChannel.profileName(), loginPath);
    RemoteOperations *operations = RemoteOperations::installed();
    if (login.isEmpty() || !operations || !operations->validateUser(login))
        return;
    refreshGroupsHourly();
}

void ConsoleWebSocketDispatcher::refreshGroupsHourly()
{
    const QString profile = mChannel.profileName();
    const QString user = mChannel.userName();
    if (!GroupCallLimit::isDue(profile, user, Timing::now())) {
        trace(QStringLiteral("Group names asked within the hour, not asked again%1").arg(who()));
        return;
    }
    // Only an answer counts: after a failure the next message asks again.
    if (mChannel.refreshGroupNames())
        GroupCallLimit::record(profile, user, Timing::now());
}

void ConsoleWebSocketDispatcher::browsersChanged(const QString &kind, const QVariant &content)
{
    if (content.typeId() != QMetaType::QVariantList)
        return;
    for (const QVariant &element : content.toList()) {
        if (element.toMap().value(QStringLiteral("gid")).toString() != QLatin1String("gid_web"))
            continue;
        if (kind == QLatin1String("closed")) {
            qint64 count = mBrowsers.load();
            while (count > 0 && !mBrowsers.compare_exchange_weak(count, count - 1)) {
            }
            if (count > 0)
                trace(QStringLiteral("Browser disconnected count :%1%2").arg(count - 1).arg(who()));
        } else {
            const qint64 count = ++mBrowsers;
            trace(kind == QLatin1String("list")
                      ? QStringLiteral("Browser connected with list chanel count :%1%2").arg(count).arg(who())
                      : QStringLiteral("Browser connected with connected chanel coount: %1 %2").arg(count).arg(who()));
        }
    }
}

void ConsoleWebSocketDispatcher::groupsChanged(const QString &kind, const QVariantMap &content)
{
    QStringList groups = mChannel.groupNames();
    if (kind == QLatin1String("update_groups")) {
        const QStringList users = commaList(textOf(content, "users"));
        if (!users.contains(mChannel.userName(), Qt::CaseInsensitive))
            return;
        groups = commaList(textOf(content, "newGroups"));
        groups.removeDuplicates();
    } else if (kind == QLatin1String("rename_group")) {
        if (!groups.contains(textOf(content, "groupname")))
            return;
        groups.removeAll(textOf(content, "groupname"));
        if (!groups.contains(textOf(content, "groupnewname")))
            groups << textOf(content, "groupnewname");
    } else {
        groups.removeAll(textOf(content, "deleted_group"));
    }
    mChannel.setGroupNames(groups);
}

QVariant ConsoleWebSocketDispatcher::getDataForChannel(const QString &request) const
{
    const QString profile = mChannel.profileName();
    const QString user = mChannel.userName();
    if (request == QLatin1String("getdefaultbkpset"))
        return BackupSetReportRows::existing(mChannel.context(), QStringLiteral("OnlineBackupSet"), profile, user);
    if (request == QLatin1String("getlocalbkpset"))
        return BackupSetReportRows::existing(mChannel.context(), QStringLiteral("LocalBackupSet"), profile, user);
    if (request == QLatin1String("getscheduler"))
        return SchedulerRecord::dictionaries(profile, user, QStringLiteral("online"));
    if (request == QLatin1String("getsettings"))
        return SettingsRecord::dictionary(mChannel.context(), profile, user);
    if (request == QLatin1String("getarchivecleanup"))
        return PeriodicCleanupRecord::dictionary(profile, user);
    if (request == QLatin1String("getlog"))
        return session() ? session()->fetchLogsAndSendForProfile() : QVariant();
    return QVariant();
}

QString ConsoleWebSocketDispatcher::getChannelTypeFor(const QString &request)
{
    return answerTypes().value(request);
}

void ConsoleWebSocketDispatcher::pushDataForChannel(const QString &channelType, const QVariant &content)
{
    if (channelType == QLatin1String("progress") && mBrowsers.load() < 1) {
        trace(QStringLiteral("Push progress failed as connected browsers not found"));
        return;
    }
    QVariant data = content;
    if (const QString request = answerTypes().key(channelType); !request.isEmpty()) {
        const QVariant fetched = getDataForChannel(request);
        if (isMissing(data))
            data = fetched;
    }
    if (isMissing(data))
        return;
    send(QStringLiteral("dummy"), channelType, data);
}

void ConsoleWebSocketDispatcher::parseProgressChannelData(const QVariantMap &content)
{
    const QString name = textOf(content, "backupsetname");
    if (content.isEmpty() || name.isEmpty())
        return;
    mChannel.startBackupForSet(name);
}

QStringList ConsoleWebSocketDispatcher::backupSetPaths(const QVariant &content)
{
    QStringList paths;
    for (const QVariant &item : content.toList()) {
        QString path = item.toMap().value(QStringLiteral("path")).toString();
        if (path.isEmpty())
            continue;
        // The console puts the device's name before an absolute path; a
        // path that starts with "/" has none.
        if (const qsizetype slash = path.indexOf(u'/'); slash > 0)
            path = path.mid(slash);
        path = QDir::cleanPath(path);
        if (!paths.contains(path))
            paths << path;
    }
    return paths;
}

void ConsoleWebSocketDispatcher::parseBackupSetData(const QVariant &content, const QString &channelType)
{
    const QString kind =
        channelType == QLatin1String("localbackupset") ? QStringLiteral("LocalBackupSet") : QStringLiteral("OnlineBackupSet");
    // Anything but a list is no set: the stored one stays.
    if (content.typeId() != QMetaType::QVariantList) {
        trace(QStringLiteral("Websocket %1 message without a list of paths ignored%2").arg(channelType, who()));
        return;
    }
    QString failure;
    switch (BackupSetRecord::replace(mChannel.context(), kind, mChannel.profileName(), mChannel.userName(),
                                     backupSetPaths(content), &failure)) {
    case BackupSetRecord::Replaced::Stored:
        break;
    case BackupSetRecord::Replaced::NothingAdmitted:
        trace(QStringLiteral("Websocket %1 message without admissible paths ignored%2").arg(channelType, who()));
        break;
    case BackupSetRecord::Replaced::Failed:
        trace(QStringLiteral("Websocket %1 not stored: %2%3").arg(channelType, failure, who()));
        break;
    }
}

void ConsoleWebSocketDispatcher::parseAdoptData(const QVariant &content)
{
    if (!content.isValid() || content.isNull())
        return;
    trace(QStringLiteral("Found device Info list  \t\t\tdevice Info: %1 ")
              .arg(QString::fromUtf8(QJsonDocument::fromVariant(content).toJson(QJsonDocument::Compact))));
    const QVariantMap record =
        content.typeId() == QMetaType::QVariantList ? content.toList().value(0).toMap() : content.toMap();
    const QString own = DeviceInformation::deviceIdForUser(mChannel.userName(), mChannel.profileName());
    trace(QStringLiteral("Current Machine device ID is :%1 ").arg(own));
    const QString did = textOf(record, "did");
    if (own.isEmpty() || (did != own && did != DeviceInformation::decorated(own)))
        return;
    trace(QStringLiteral("Found deviceID:%1 matches current deviceId :%2").arg(did, own));
    if (RemoteOperations *operations = RemoteOperations::installed())
        operations->machineAdopted(mChannel.userName(), own);
}

void ConsoleWebSocketDispatcher::parseDeleteComputerData(const QVariant &content)
{
    const QVariantMap record =
        content.typeId() == QMetaType::QVariantList ? content.toList().value(0).toMap() : content.toMap();
    if (record.isEmpty())
        return;
    trace(QStringLiteral("Delete computer request recieved :%1")
              .arg(QString::fromUtf8(QJsonDocument::fromVariant(record).toJson(QJsonDocument::Compact))));
    trace(QStringLiteral("Current computer user:%1 profile:%2 mid:%3 hname:%4 ")
              .arg(mChannel.userName(), mChannel.profileName(), mChannel.macId(), mChannel.machineName()));
    const QString user = mChannel.userName();
    const QString profile = mChannel.profileName();
    const bool matches = textOf(record, "cname") == user && textOf(record, "pname") == profile
                         && textOf(record, "mid") == mChannel.macId() && textOf(record, "hname") == mChannel.machineName()
                         && !mChannel.macId().isEmpty() && !mChannel.machineName().isEmpty();
    if (!matches) {
        trace(QStringLiteral("Delete computer request for another machine ignored%1").arg(who()));
        return;
    }
    // The clean-up ends this channel's session, so it runs off the
    // channel's own thread.
    QThreadPool::globalInstance()->start([context = mChannel.context(), user, profile, record] {
        MachineDeletion::deleteForProfile(context, user, profile, record);
    });
}

// The account status and server time of a session's start: the remote
// login with its rate rule for the WebSocket flow, and the long-poll
// flow's status channel that tells the profile's monitor whether remote
// management is switched on.
#include "remote/RemoteAccess.h"

#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "logging/HVBackupProgressLogger.h"
#include "model/HVXMLParserController.h"
#include "net/DomainResponseHandler.h"
#include "platform/Timing.h"
#include "remote/LongPollProtocol.h"
#include "remote/RemoteManageNotices.h"
#include "remote/RemoteOperations.h"
#include "user/urlEncode.h"
#include "utility/HavrelExtension.h"

#include <QJsonDocument>
#include <QJsonObject>

std::optional<QJsonValue> RemoteAccess::fetchServerTimeForRemoteAccessForUser(const QString &user, const QString &profile)
{
    if (!HVDaemonUtility::shouldFollowPollingFlowForUser(user, profile)) {
        // Requests of one user and profile come at most every 120 seconds;
        // several threads ask, so the record is guarded.
        const QString key = user + u'_' + profile;
        QMutexLocker lock(&mTokenLock);
        const QDateTime now = Timing::now();
        const auto it = mFetchTokenTimeDetails.constFind(key);
        if (it != mFetchTokenTimeDetails.constEnd() && it->secsTo(now) <= kTokenRateSeconds) {
            RemoteTrace::line(QStringLiteral("fetch Server timecalled in  less than 120 seconds found for user %1 profile %2\n")
                                  .arg(user, profile));
            return std::nullopt;
        }
        mFetchTokenTimeDetails.insert(key, now);
    }
    const QVariantMap details = loginDetailsForProfile(profile);
    if (details.isEmpty())
        return std::nullopt;
    if (!DomainResponseHandler::isValidResponse()) {
        mContext.trace(QStringLiteral("Proxy Failure:Fetching ST failed"));
        return std::nullopt;
    }
    HttpError error;
    const std::optional<QJsonValue> reply =
        RemoteLogin::fetch(details.value(QStringLiteral("Username")).toString(),
                           HavrelExtension::decryptedString(details.value(QStringLiteral("Password")).toString()), &error);
    RemoteTrace::line(QStringLiteral("Fetching ST data for remote access :  \t\t\tUser: %1 Profile: %2 ::: %3 | error while "
                                     "fetching from server : %4 | error while parsing :  %5")
                          .arg(user, profile,
                               reply ? urlEncode::encodePerRequirement(
                                           QString::fromUtf8(QJsonDocument::fromVariant(reply->toVariant()).toJson()))
                                     : QString())
                          .arg(error.code)
                          .arg(error.description));
    return reply;
}

QVariantMap RemoteAccess::fetchTokenTimeDetails() const
{
    QMutexLocker lock(&mTokenLock);
    QVariantMap out;
    for (auto it = mFetchTokenTimeDetails.constBegin(); it != mFetchTokenTimeDetails.constEnd(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

void RemoteAccess::clearFetchTokenTimeDetails()
{
    QMutexLocker lock(&mTokenLock);
    mFetchTokenTimeDetails.clear();
}

std::optional<QJsonValue> RemoteAccess::fetchServerTimeForRemoteAccessForUserWithRetry(const QString &user,
                                                                                       const QString &profile)
{
    std::optional<QJsonValue> reply;
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) {
            RemoteTrace::line(QStringLiteral("Fetch ST with retry time for remote access Username:%1 profile:%2 retryCount:%3")
                                  .arg(user, profile)
                                  .arg(attempt));
            Timing::sleepMs(mRetryPauseMs);
        }
        reply = fetchServerTimeForRemoteAccessForUser(user, profile);
        if (!reply)
            continue;
        if (!reply->isObject())
            return reply;
        const QJsonValue token = reply->toObject().value(QStringLiteral("token"));
        if (token.isUndefined() || (token.isString() && token.toString().isEmpty()))
            continue;
        return reply;
    }
    return reply;
}

std::optional<ChannelPollReply> RemoteAccess::readAccountStatus(const QString &serverTime, const QString &user,
                                                               const QString &profile, const QString &macID,
                                                               const QString &server, bool traced, HttpError *out)
{
    if (serverTime.isEmpty())
        return std::nullopt;
    const QString local = urlEncode::encryptServerTime(urlEncode::decrtyptServerTime(serverTime));
    if (traced)
        RemoteTrace::line(QStringLiteral("Checking AccStatus for remote acces localserverTime: %1 \t\t\tUser: %2 Profile:%3")
                              .arg(local, user, profile));
    if (local.isEmpty() || server.isEmpty())
        return std::nullopt;
    const QString channel = HVDaemonUtility::modifyHavrelUserName(user) + macID + profile + QStringLiteral("_accstatus");
    HttpError own;
    HttpError &error = out ? *out : own;
    return ChannelPollReply::from(
        LongPoll::httpsCall(LongPoll::url(server, LongPoll::port(), QStringLiteral("sub")),
                            LongPoll::body({{QStringLiteral("cname"), channel},
                                            {QStringLiteral("seq"), QStringLiteral("1")},
                                            {QStringLiteral("ps"), QStringLiteral("1")},
                                            {QStringLiteral("st"), local}}),
                            &error, true));
}

QVariantMap RemoteAccess::accountStatusRecord(const ChannelPollReply &reply)
{
    HVXMLParserController parser(reply.decodedContent().toUtf8());
    parser.parseXML();
    return parser.iTemArray().value(0);
}

bool RemoteAccess::checkAccStatus(const QString &serverTime, const QString &user, const QString &profile,
                                  const QString &macID, const QString &server, HttpError *error)
{
    RemoteTrace::line(QStringLiteral("Checking AccStatus for remote acces serverTime: %1 \t\t\tUser: %2 Profile:%3")
                          .arg(serverTime, user, profile));
    const std::optional<ChannelPollReply> reply = readAccountStatus(serverTime, user, profile, macID, server, true, error);
    if (!reply)
        return false;
    RemoteTrace::line(QStringLiteral("Data received from server for Check accstatus: %1  \t\t\tUser: %2 Profile: %3")
                          .arg(reply->object.keys().join(QStringLiteral(", ")), user, profile));
    if (reply->kind != ChannelPollReply::Kind::File)
        return reply->kind == ChannelPollReply::Kind::Noop;
    const QVariantMap status = accountStatusRecord(*reply);
    const QString disable = status.value(QStringLiteral("disable")).toString();
    const RemoteManageMessage startStop = RemoteManageNotices::startStop(
        profile, disable != QLatin1String("0"), status.value(QStringLiteral("block")).toString() != QLatin1String("0"));
    tellMonitor(user, profile, startStop);
    return disable == QLatin1String("0");
}

void RemoteAccess::tellMonitor(const QString &user, const QString &profile, const RemoteManageMessage &startStop)
{
    if (RemoteOperations *operations = RemoteOperations::installed())
        operations->rememberMonitorStatus(profile, startStop);
    mContext.users->sendData(RemoteManageNotices::frameOf(startStop), 1, profile);
    RemoteTrace::line(QStringLiteral("Updating Accounting status. sending msg to monitor: %1 \t\t\t User: %2 Profile: %3")
                          .arg(QString::fromUtf8(QJsonDocument::fromVariant(RemoteManageNotices::frameOf(startStop)).toJson(
                                   QJsonDocument::Compact)),
                               user, profile));
}

bool RemoteAccess::getAccStatusForParameter(const QString &parameter, const QString &serverTime, const QString &user,
                                            const QString &profile, const QString &macID, const QString &server)
{
    const std::optional<ChannelPollReply> reply = readAccountStatus(serverTime, user, profile, macID, server);
    if (!reply || reply->kind != ChannelPollReply::Kind::File)
        return false;
    const QVariantMap status = accountStatusRecord(*reply);
    const QString key = parameter == QLatin1String("hidden") ? QStringLiteral("hiddenFlag") : parameter;
    if (key != QLatin1String("hiddenFlag") && key != QLatin1String("disable") && key != QLatin1String("block"))
        return false;
    return status.value(key).toString() == QLatin1String("1");
}

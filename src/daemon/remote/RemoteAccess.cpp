#include "remote/RemoteAccess.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "foundation/ProfileFileReads.h"
#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "model/HVXMLParserController.h"
#include "remote/RemoteManageNotices.h"
#include "utility/HavrelExtension.h"
#include "net/DomainResponseHandler.h"
#include "utility/ProxySettings.h"
#include "net/URLConnection.h"
#include "platform/Paths.h"
#include "remote/AccountPropagation.h"
#include "remote/AdminConsoleChannel.h"
#include "remote/ProfileOperationStatus.h"
#include "remote/PropagationChannel.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "remote/ConnectedChannels.h"
#include "remote/LongPollProtocol.h"
#include "remote/RemoteOperations.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "user/urlEncode.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThreadPool>
#include <QUrl>

#include <mutex>
#include <thread>

namespace {

void daemonTrace(const QString &text)
{
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(text, true);
}

QString formattedForUser(const QString &key, const QString &user, const QString &profile)
{
    QString templ = HVLocalizedString(key);
    templ.replace(QStringLiteral("%@"), user);
    return Paths::standardize(templ, profile);
}

} // namespace

// ---- Remote login ----------------------------------------------------------------

namespace RemoteLogin {

QUrl address()
{
    const QString host = HVLocalizedString(QStringLiteral("AccountWebHost")).trimmed();
    QUrl url(QStringLiteral("https://") + host, QUrl::StrictMode);
    if (host.isEmpty() || !url.isValid() || url.host().isEmpty() || !url.path().isEmpty() || !url.userInfo().isEmpty())
        return QUrl();
    url.setPath(QStringLiteral("/solvane/viewjsp/RemoteLogin.jsp"));
    return url;
}

namespace {

// The form of a token request ("uid", "pwd"[, "parent"]), each value
// escaped on its own, to a path of the account web host.
std::optional<QJsonValue> postTokenRequest(const QString &path, const QString &user, const QString &password,
                                           const QString &parent, HttpError *error)
{
    QUrl url = address();
    if (url.isValid())
        url.setPath(path);
    if (!url.isValid()) {
        if (error) {
            error->domain = QStringLiteral("Settings");
            error->description = QStringLiteral("no valid account web host");
        }
        return std::nullopt;
    }
    HttpRequest request(url, "POST");
    request.setHeader("User-Agent", HVUtility::getUserAgent().toUtf8());
    request.setHeader("Content-Type", "application/x-www-form-urlencoded");
    request.body = (QStringLiteral("uid=") + HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(user)
                    + QStringLiteral("&pwd=") + HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(password)
                    + (parent.isNull() ? QString()
                                       : QStringLiteral("&parent=")
                                             + HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(parent)))
                       .toUtf8();
    request.timeoutMs = 60000;
    // A failed attempt is made once more.
    URLConnection connection(request);
    ProxySettings::throughList(connection, ProxySettings::current());
    HttpResponse response;
    const std::optional<QByteArray> data = connection.sendSynchronousRequest(request, &response, error);
    request.body.fill('\0');
    if (!data || data->isEmpty())
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(*data);
    if (document.isObject())
        return QJsonValue(document.object());
    if (document.isArray())
        return QJsonValue(document.array());
    return std::nullopt;
}

} // namespace

std::optional<QJsonValue> fetch(const QString &user, const QString &password, HttpError *error)
{
    return postTokenRequest(QStringLiteral("/solvane/viewjsp/RemoteLogin.jsp"), user, password, QString(), error);
}

std::optional<QJsonValue> fetchBusinessToken(const QString &user, const QString &password, const QString &parent,
                                             HttpError *error)
{
    return postTokenRequest(QStringLiteral("/solvaneent/api/token/getNSToken"), user, password,
                            parent.isNull() ? QStringLiteral("") : parent, error);
}

QString tokenOf(const std::optional<QJsonValue> &reply)
{
    if (!reply || !reply->isObject())
        return QString();
    const QJsonValue token = reply->toObject().value(QStringLiteral("token"));
    return token.isString() ? token.toString() : QString();
}

} // namespace RemoteLogin

// ---- Bootstrap -------------------------------------------------------------------

RemoteAccess *RemoteAccess::shared()
{
    static RemoteAccess *instance = new RemoteAccess();
    return instance;
}

QVariantMap RemoteAccess::loginDetailsForProfile(const QString &profile)
{
    if (!Paths::isSafeName(profile))
        return {};
    return ProfileFileReads::readDictionaryAt(
        Paths::standardize(HVLocalizedString(QStringLiteral("LastUserLoginDetailsFilePath")), profile));
}

void RemoteAccess::startRemoteManage()
{
    observeLogStatus();
    mQuickRestart = false;
    const QString record = Paths::standardize(HVLocalizedString(QStringLiteral("RemoteLoginCount")));
    const QDateTime last = ProfileFileReads::readDictionaryAt(record).value(QStringLiteral("lastTimeDaemonStarted")).toDateTime();
    const QDateTime now = Timing::now();
    // A start in the future counts as a quick restart too.
    if (last.isValid() && last.secsTo(now) < kQuickRestartSeconds) {
        mQuickRestart = true;
        RemoteTrace::line(QStringLiteral("Daemon restarted within  2 mins."));
        RemoteTrace::line(QStringLiteral("Skipping Remote Manage due to Daemon Quit within  2 mins."));
        // A timer of the calling (main) thread, so that the flag holds for
        // the whole pause on whatever clock is in force; the walk itself
        // blocks and runs on a thread of its own.
        Timing::singleShot(kDeferredStartMs, nullptr, [this] {
            RemoteTrace::line(mQuickRestart.load()
                                  ? QStringLiteral("Resetting isDaemonStartedWithin5mins to NO for login script call ")
                                  : QStringLiteral("Restarting all remote and admin channel after notifiaction fallback mechanism"));
            mQuickRestart = false;
            RemoteTrace::line(QStringLiteral("Resetting isDaemonStartedWithin5mins to NO for login script call "));
            std::thread([this] { walkProfiles(true); }).detach();
        });
        return;
    }
    PropertyList::writeFile(record, QVariantMap{{QStringLiteral("lastTimeDaemonStarted"), now}});
    std::thread([this] { walkProfiles(false); }).detach();
    // The administrators' channels start beside the sessions: a remote
    // login that fails holds a session's start for minutes, and the
    // administrator's channel does not need it.
    if (RemoteOperations *operations = RemoteOperations::installed())
        std::thread([profiles = operations->profiles()] { AdminConsoleChannels::startAtDaemonStart(profiles); }).detach();
}

void RemoteAccess::walkProfiles(bool deferred)
{
    RemoteOperations *operations = RemoteOperations::installed();
    if (!operations)
        return;
    for (const QString &profile : operations->profiles()) {
        const QVariantMap details = loginDetailsForProfile(profile);
        if (details.isEmpty() || !details.value(QStringLiteral("isZOZ")).toBool())
            continue;
        // A sign-in meanwhile leaves this start to it, and one that comes
        // while this start runs leaves the session to this start.
        if (!mStarting.claim(profile))
            continue;
        const QString user = details.value(QStringLiteral("Username")).toString();
        if (deferred && QFileInfo::exists(formattedForUser(QStringLiteral("MachineAdoptStatus"), user, profile)))
            daemonTrace(QStringLiteral("Machine adopted. Hence, not started Remote manage Admin post skip  for user : %1 ").arg(user));
        else if (deferred)
            resetRemoteForUser(user, profile);
        else
            startForProfile(profile, StartVariant::Start);
        releaseStart(profile);
    }
}

void RemoteAccess::resetRemoteForUser(const QString &user, const QString &profile)
{
    QMutexLocker lock(&mResetLock);
    UserDS *registry = UserDS::userDsObject();
    registry->setRemoteLoginScriptDictForUser(user, profile, Timing::now());
    QStringList groups;
    {
        // The old session ends (its threads are joined) before the pause.
        std::shared_ptr<RemoteChannelSession> old = registry->connChannelForProfile(profile);
        // The console's groups of the same account and profile carry over:
        // the new socket is addressed by them before the console sends
        // them again.
        if (auto channels = std::dynamic_pointer_cast<ConnectedChannels>(old);
            channels && channels->userName() == user && channels->profileName() == profile)
            groups = channels->webSocketGroupNames();
        if (old) {
            RemoteTrace::line(QStringLiteral("resetRemoteForUser stopping and removing previous connected channel"));
            old->setStopOperation(true);
            registry->removeConnChannelsforProfile(profile);
        }
    }
    Timing::sleepMs(10000);
    startForProfile(profile, StartVariant::Reset, groups);
}

void RemoteAccess::enableRemoteForUser(const QString &user, const QString &profile)
{
    UserDS *registry = UserDS::userDsObject();
    if (std::shared_ptr<RemoteChannelSession> old = registry->connChannelForProfile(profile)) {
        old->setStopOperation(true);
        registry->removeConnChannelsforProfile(profile);
    }
    Timing::sleepMs(10000);
    // The login details name the account that starts; user only asked.
    Q_UNUSED(user);
    startForProfile(profile, StartVariant::Enable);
}

void RemoteAccess::resetRemoteOnLoginForUser(const QString &user, const QString &profile)
{
    // The login details lie below the profile's home: read off the thread
    // sign-ins are heard on, and decided back on it.
    QCoreApplication *application = QCoreApplication::instance();
    if (!application)
        return;
    std::thread([this, application, user, profile] {
        const QVariantMap details = loginDetailsForProfile(profile);
        QMetaObject::invokeMethod(
            application, [this, user, profile, details] { resetRemoteOnLoginForUser(user, profile, details); },
            Qt::QueuedConnection);
    }).detach();
}

void RemoteAccess::resetRemoteOnLoginForUser(const QString &user, const QString &profile, const QVariantMap &details)
{
    const std::shared_ptr<ConnectedChannels> session = sessionOfProfile(profile);
    const bool sameAccount = session && !session->stopOperation() && session->userName() == user;
    if (sameAccount && details.value(QStringLiteral("remote_manage_server_https")).toString() == session->serverIP()) {
        session->pushDeviceInfoAndPullAllSettingsOnBucketAdoption();
        return;
    }
    // Without a session to end, an account that is not remotely managed
    // has nothing to start.
    if (!session && !details.value(QStringLiteral("isZOZ")).toBool())
        return;
    if (!mStarting.claim(profile)) {
        // Looked at again when the running start is over.
        QMutexLocker guard(&mSignInLock);
        mSignInWhileStarting.insert(profile, user);
        return;
    }
    if (sameAccount)
        RemoteTrace::line(QStringLiteral("resetRemoteOnLoginForUser %1 profile %2\n").arg(user, profile));
    else
        RemoteTrace::line(QStringLiteral("resetRemoteOnLoginForUser (Different User Case On normal login) %1 profile %2\n")
                              .arg(user, profile));
    replaceSessionLater(user, profile, sameAccount);
}

void RemoteAccess::replaceSessionLater(const QString &user, const QString &profile, bool stopPropagation)
{
    // Stopping the polling joins its threads and the reset pauses: neither
    // may hold up the thread that reported the sign-in or the change.
    std::thread([this, user, profile, stopPropagation] {
        if (stopPropagation)
            stopPropagationChannelForUser(user, profile);
        resetRemoteForUser(user, profile);
        releaseStart(profile);
    }).detach();
}

void RemoteAccess::releaseStart(const QString &profile)
{
    mStarting.release(profile);
    QString user;
    {
        QMutexLocker guard(&mSignInLock);
        const auto asked = mSignInWhileStarting.constFind(profile);
        if (asked == mSignInWhileStarting.constEnd())
            return;
        user = *asked;
        mSignInWhileStarting.erase(asked);
    }
    // As the sign-in would have, on the thread sign-ins are heard on: a
    // session already on the details' server is kept, another is replaced.
    if (QCoreApplication *application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, [this, user, profile] { resetRemoteOnLoginForUser(user, profile); },
                                  Qt::QueuedConnection);
}

void RemoteAccess::checkForRemoteManageIpChangeWithUserInfo(const QVariantMap &info, const QString &profile)
{
    const QString user = info.value(QStringLiteral("SolvaneUsername")).toString();
    if (user.isEmpty() || !Paths::isSafeName(profile))
        return;
    const std::shared_ptr<ConnectedChannels> session = sessionOfProfile(profile);
    const bool moved = session && session->userName() == user
                       && session->serverIP() != info.value(QStringLiteral("remote_manage_server_https")).toString();
    // One start of the profile's session at a time (see the sign-in).
    if ((moved || !session) && mStarting.claim(profile)) {
        if (moved)
            RemoteTrace::line(QStringLiteral("resetPropagationAndRemoteManageChannelsForUser %1 Profile %2").arg(user, profile));
        else
            RemoteTrace::line(QStringLiteral("Creating connected channel from Reset Method for user %1 profile %2 \n").arg(user, profile));
        replaceSessionLater(user, profile, moved);
    }

    // The administrator's channel of a business account: it follows a move
    // of the administrator's server, and starts when none runs (off this
    // thread: both join threads or wait on the network).
    RemoteOperations *operations = RemoteOperations::installed();
    if (!operations || !operations->validateUser(info))
        return;
    const QString parentAccount = info.value(QStringLiteral("ParentAccount")).toString();
    const QString parent = parentAccount.isEmpty() ? user : parentAccount;
    if (const std::shared_ptr<AdminConsoleChannel> channel = AdminConsoleChannels::channelFor(parent);
        channel && !channel->stopOperation()) {
        const QString server = info.contains(QStringLiteral("parent_remote_manage_server_https"))
                                   ? info.value(QStringLiteral("parent_remote_manage_server_https")).toString()
                                   : info.value(QStringLiteral("remote_manage_server_https")).toString();
        if (channel->serverIP() != server)
            std::thread([parent, user, profile] { AdminConsoleChannels::resetForAdmin(parent, user, profile); }).detach();
        return;
    }
    // Traced only when a channel is made: a call that finds no session of
    // the account, or one that may not start a channel, makes none.
    const QString creating = QStringLiteral("Creating Admin channel from Reset Method for user %1 profile %2 parentAccount %3\n")
                                 .arg(user, profile, parentAccount);
    std::thread([user, profile, creating] { AdminConsoleChannels::startForUser(user, profile, creating); }).detach();
}

std::shared_ptr<ConnectedChannels> RemoteAccess::sessionOfProfile(const QString &profile)
{
    return std::dynamic_pointer_cast<ConnectedChannels>(UserDS::userDsObject()->connChannelForProfile(profile));
}

QString RemoteAccess::connChannelUserForProfile(const QString &profile)
{
    const std::shared_ptr<ConnectedChannels> session = sessionOfProfile(profile);
    return session ? session->userName() : QString();
}

void RemoteAccess::stopPropagationChannelForUser(const QString &user, const QString &profile)
{
    const std::shared_ptr<ConnectedChannels> session = sessionOfProfile(profile);
    // The profile's own session of that account no longer counts as one
    // that needs the polling.
    const ConnectedChannels *leaving = session && session->userName() == user ? session.get() : nullptr;
    PropagationChannels::stop(user, leaving);
    AdminConsoleChannels::stop(user, leaving);
}

void RemoteAccess::startForProfile(const QString &profile, StartVariant variant, const QStringList &groups)
{
    const bool reset = variant == StartVariant::Reset;
    const bool enable = variant == StartVariant::Enable;
    const QVariantMap details = loginDetailsForProfile(profile);
    if (details.isEmpty() || !details.value(QStringLiteral("isZOZ")).toBool())
        return;
    const QString user = details.value(QStringLiteral("Username")).toString();
    if (QFileInfo::exists(formattedForUser(QStringLiteral("MachineAdoptStatus"), user, profile))) {
        daemonTrace((reset    ? QStringLiteral("Machine adopted. Hence, not reset the  remote manage for user : %1 ")
                     : enable ? QStringLiteral("Machine adopted. Hence, not enabled the remote manage for user : %1 ")
                              : QStringLiteral("Machine adopted. Hence, not started remote manage for user : %1 "))
                        .arg(user));
        return;
    }
    const bool polling = HVDaemonUtility::shouldFollowPollingFlowForUser(user, profile);
    if (variant == StartVariant::Start && mQuickRestart.load())
        return;
    if (variant == StartVariant::Start)
        UserDS::userDsObject()->setRemoteLoginScriptDictForUser(user, profile, Timing::now());
    const std::optional<QJsonValue> reply = fetchServerTimeForRemoteAccessForUserWithRetry(user, profile);
    const QString token = RemoteLogin::tokenOf(reply);
    const QString server = details.value(QStringLiteral("remote_manage_server_https")).toString();
    if (server.isEmpty()) {
        RemoteTrace::line((reset ? QStringLiteral("Remote Manage server  not found (is new flow ) for user %1 profile %2")
                                 : QStringLiteral("Remote Manage server not found (is new flow ) for user %1 profile %2"))
                              .arg(user, profile));
        return;
    }
    QString parent;
    if (RemoteOperations *operations = RemoteOperations::installed(); operations && operations->validateUser(details)) {
        parent = details.value(QStringLiteral("ParentAccount")).toString();
        if (parent.isEmpty())
            parent = user;
    }
    // A WebSocket-flow machine whose status cannot be read starts
    // switched on; a long-poll one starts switched off.
    // An enable starts switched on whatever the status says.
    bool enabled = false;
    if (polling) {
        enabled = enable || checkAccStatus(token, user, profile, HVUtility::machineIDForRemoteMange(), server);
        RemoteTrace::line((reset ? QStringLiteral("Computer is not deleted for User:%1  Profile: %2 dic: ")
                                 : QStringLiteral("Computer is not deleted for User:%1  Profile: %2 dic:"))
                              .arg(user, profile));
    } else {
        const std::optional<MachineRegistrationStatus> status =
            checkAccStatusUsingWebSocketConnection(token, user, profile, HVUtility::machineIDForRemoteMange(), server, parent);
        enabled = enable || !(status && status->disabled);
        if (deletedOnDashboard(status, user, profile, variant))
            return;
    }
    if (variant == StartVariant::Start) {
        const auto existing = sessionOfProfile(profile);
        if (existing && existing->userName() == user) {
            // This profile keeps its session; the walk goes on with the
            // next profile.
            RemoteTrace::line(QStringLiteral("ConnectedChannel already created for user %1 profile %2").arg(user, profile));
            if (!parent.isEmpty())
                sendAlertStatusOnOverInstallation(user, profile);
            emit UserDS::userDsObject()->logOperationStatus(OperationStatusNotice::lastActivity(user, profile));
            return;
        }
    }
    QVariantMap params{{QStringLiteral("userName"), user},
                       {QStringLiteral("profileName"), profile},
                       {QStringLiteral("remote_manage_server_https"), server},
                       {QStringLiteral("passwd"), details.value(QStringLiteral("Password")).toString()},
                       {QStringLiteral("disableState"), !enabled},
                       {QStringLiteral("parentName"), parent.toLower()}};
    if (!token.isEmpty())
        params.insert(QStringLiteral("RemoteServerTime"), token);
    if (!groups.isEmpty())
        params.insert(QStringLiteral("currentgroups"), groups);
    createConnectedChannelWithInfo(params, variant == StartVariant::Start);
}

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
        daemonTrace(QStringLiteral("Proxy Failure:Fetching ST failed"));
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
    if (RemoteOperations *operations = RemoteOperations::installed())
        operations->rememberMonitorStatus(profile, startStop);
    UserDS::userDsObject()->sendData(RemoteManageNotices::frameOf(startStop), 1, profile);
    RemoteTrace::line(QStringLiteral("Updating Accounting status. sending msg to monitor: %1 \t\t\t User: %2 Profile: %3")
                          .arg(QString::fromUtf8(QJsonDocument::fromVariant(RemoteManageNotices::frameOf(startStop)).toJson(
                                   QJsonDocument::Compact)),
                               user, profile));
    return disable == QLatin1String("0");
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

void RemoteAccess::createConnectedChannelWithInfo(const QVariantMap &params, bool daemonStart)
{
    auto session = std::make_shared<ConnectedChannels>();
    UserDS::userDsObject()->addConnChannel(session, params.value(QStringLiteral("profileName")).toString());
    session->setParams(params);
    PropagationChannels::pullAccountText(*session);
    // A business account's administrator (its parent, or itself) keeps
    // an admin channel; a sub-account's login names its parent. At the
    // daemon's start the channels have their own walk.
    if (!daemonStart) {
        const QVariantMap details = loginDetailsForProfile(session->profileName());
        AdminConsoleChannels::startForSession(*session, AdminConsoleChannels::parentOfSignIn(details),
                                              AdminConsoleChannels::StartOrigin::OneUser);
    }
    if (!params.value(QStringLiteral("parentName")).toString().isEmpty())
        sendAlertStatusOnOverInstallation(session->userName(), session->profileName());
}

void RemoteAccess::sendAlertStatusOnOverInstallation(const QString &user, const QString &profile)
{
    const QVariantList alerts = ProfileOperationStatus::firstSessionAlerts(profile, user);
    if (alerts.isEmpty())
        return;
    OperationStatusNotice notice;
    notice.kind = OperationStatusNotice::Kind::RegisterAlerts;
    notice.userName = user;
    notice.profileName = profile;
    notice.data = alerts;
    emit UserDS::userDsObject()->logOperationStatus(notice);
}

void RemoteAccess::networkReachability(bool reachable)
{
    // Reachable until the first notice said otherwise.
    RemoteTrace::line(QStringLiteral("networkReachability:%1  self.isNetworkRechable:%2 ")
                          .arg(reachable ? 1 : 0)
                          .arg(mReachable.load() == 0 ? 0 : 1));
    const int before = mReachable.exchange(reachable ? 1 : 0);
    // Every channel of the daemon, not only those of a session: the
    // administrators' and the accounts' propagation channels poll too.
    ChannelReadWriteOperation::networkReachabilityForAll(reachable);
    if (reachable && before == 0)
        pullPropagatedData(true, false);
    for (const auto &session : UserDS::userDsObject()->allConnectedChannels())
        if (auto channels = std::dynamic_pointer_cast<ConnectedChannels>(session))
            channels->networkReachability(reachable);
}

bool RemoteAccess::machineSleepWake(bool willSleep)
{
    // The names of the platform layer's two notices.
    RemoteTrace::line(willSleep ? QStringLiteral("Recieved sleep notification:%1 ").arg(QStringLiteral("willSleep"))
                                : QStringLiteral("Recieved wake notification:%1 ").arg(QStringLiteral("didWake")));
    const bool wasAwake = mAwake.exchange(!willSleep);
    const bool refreshed = !willSleep && !wasAwake && pullPropagatedData(false, true);
    for (const auto &session : UserDS::userDsObject()->allConnectedChannels())
        if (auto channels = std::dynamic_pointer_cast<ConnectedChannels>(session))
            channels->recievedSleepMachineWakeNotification(willSleep);
    return refreshed;
}

bool RemoteAccess::pullPropagatedData(bool networkReturned, bool awake)
{
    if ((networkReturned && awake) || mReachable.load() == 0)
        return false;
    QThreadPool::globalInstance()->start([this] {
        Timing::sleepMs(1000);
        // The machine's state as it is now, whichever event asked.
        RemoteTrace::line(QStringLiteral("PULL PERSISTENCE DATA ON NETWORK RECHABILITY:%1 OR Machine Awake:%2")
                              .arg(mReachable.load() == 0 ? 0 : 1)
                              .arg(mAwake.load() ? 1 : 0));
        pullPropagatedDataNow();
    });
    return true;
}

void RemoteAccess::pullPropagatedDataNow()
{
    QList<std::shared_ptr<ConnectedChannels>> live;
    QStringList profiles;
    for (const auto &s : UserDS::userDsObject()->allConnectedChannels()) {
        const auto session = std::dynamic_pointer_cast<ConnectedChannels>(s);
        if (!session || session->stopOperation())
            continue;
        live << session;
        profiles << session->profileName();
    }
    RemoteTrace::line(QStringLiteral("Fetching accounts to pull account propagated data after network connectivity for accounts "
                                     "on profiles %1")
                          .arg(profiles.join(QStringLiteral(", "))));
    // One read per account: its first session with a server and a server
    // time reads it, for every profile the account has a session at.
    struct AccountRead {
        std::shared_ptr<ConnectedChannels> session;
        QStringList profiles;
    };
    QList<AccountRead> reads;
    auto readOf = [&reads](const QString &user) -> AccountRead * {
        for (AccountRead &read : reads)
            if (read.session->userName() == user)
                return &read;
        return nullptr;
    };
    for (const auto &session : std::as_const(live)) {
        // A WebSocket-flow session reads the store's records when its
        // start comes again after the return; only the long-poll accounts
        // are read here.
        if (!session->shouldFollowPollingFlow())
            continue;
        if (AccountRead *read = readOf(session->userName())) {
            read->profiles << session->profileName();
            continue;
        }
        if (session->serverIP().isEmpty() || session->serverTime().isEmpty()) {
            RemoteTrace::line(QStringLiteral("Fetching accounts to pull account propagated data after network connectivity "
                                             "failed as ST/Ip not available for account %1 on profile %2 ST %3")
                                  .arg(session->userName(), session->profileName(), session->serverTime()));
            continue;
        }
        reads.append(AccountRead{session, {session->profileName()}});
    }
    for (const AccountRead &read : std::as_const(reads)) {
        RemoteTrace::line(QStringLiteral("Pulling account propagated data after network connectivity for user %1")
                              .arg(read.session->userName()));
        PropagationChannels::pullAccountTextForProfiles(*read.session, read.profiles);
    }
    AdminConsoleChannels::pullForEveryParent();
    if (const auto repush = AccountPropagation::Appliers::daemon().repush; repush && !profiles.isEmpty())
        repush(profiles);
}

void RemoteAccess::invokeConnectedChannels(const QString &profile, const RemoteManageMessage &data)
{
    auto session = sessionOfProfile(profile);
    if (!session)
        return;
    const QString type = data.channelType();
    const QString user = data.UserName.value_or(QString());
    if (!user.isEmpty() && user != session->userName() && type != QLatin1String("EnableDisable")) {
        RemoteTrace::line(QStringLiteral("Username mismatch found in invokeConnectedChannels channel username %1 dict "
                                         "username %2 channel type %3 profile:%4")
                              .arg(session->userName(), user, type, profile));
        return;
    }
    if (type == QLatin1String("EnableDisable")) {
        QThreadPool::globalInstance()->start([this, profile, data] { enableDisable(profile, data); });
        return;
    }
    static const QStringList records{QStringLiteral("OnlineBackupSet"), QStringLiteral("LocalBackupSet"),
                                     QStringLiteral("Settings"), QStringLiteral("Scheduler"),
                                     QStringLiteral("archivecleanup"), QStringLiteral("LogChanged")};
    if (!records.contains(type))
        return;
    if (type == QLatin1String("Settings") && !user.isEmpty()) {
        // A new nickname registers the machine again, in every session of
        // the account on this machine.
        for (const auto &other : UserDS::userDsObject()->allConnectedChannels())
            if (auto channels = std::dynamic_pointer_cast<ConnectedChannels>(other); channels && channels->userName() == user)
                QThreadPool::globalInstance()->start([channels] { channels->settingsChanged(); });
    }
    // The session lives on in the worker while the push runs.
    QThreadPool::globalInstance()->start([session, type] {
        // A console watching this machine sees the changed record at once.
        static const QHash<QString, QString> notices{{QStringLiteral("OnlineBackupSet"), QStringLiteral("defaultbackupset")},
                                                     {QStringLiteral("LocalBackupSet"), QStringLiteral("localbackupset")},
                                                     {QStringLiteral("Settings"), QStringLiteral("settings")},
                                                     {QStringLiteral("Scheduler"), QStringLiteral("scheduler")},
                                                     {QStringLiteral("archivecleanup"), QStringLiteral("archivecleanup")}};
        if (!session->shouldFollowPollingFlow() && notices.contains(type))
            session->pushToWebSocket(notices.value(type));
        if (type == QLatin1String("LogChanged")) {
            session->addLogChangesToPersistentQueue();
            session->updatePersistentStorage(false);
        } else {
            session->pushDataToDBForChannelType(type);
        }
    });
}

void RemoteAccess::updateBackupSetSizeDetailsForBackupType(bool isOnline, const QString &user, const QString &profile,
                                                           const QVariantMap &details, bool shouldUpdateDB)
{
    const std::shared_ptr<ConnectedChannels> session = sessionOfProfile(profile);
    if (!session || session->stopOperation() || session->userName() != user)
        return;
    // The session lives on in the worker while the drain runs.
    QThreadPool::globalInstance()->start([session, isOnline, user, profile, details, shouldUpdateDB] {
        const QString kind = isOnline ? QStringLiteral("online") : QStringLiteral("local");
        const bool polling = session->shouldFollowPollingFlow();
        if (HVUtility::isThinClient() || (shouldUpdateDB && !polling))
            session->addBackupSetDetailsToPersistentQueue(kind);
        if (shouldUpdateDB)
            session->updatePersistentStorage(false);
        if (polling)
            return;
        session->pushToWebSocket(isOnline ? QStringLiteral("defaultbackupset") : QStringLiteral("localbackupset"));
        RemoteTrace::line(QStringLiteral("Push Size CalCulation details for user:%1 profile:%2 info %3")
                              .arg(user, profile,
                                   QString::fromUtf8(QJsonDocument::fromVariant(details).toJson(QJsonDocument::Compact))));
    });
}

void RemoteAccess::observeLogStatus()
{
    static std::once_flag once;
    std::call_once(once, [] {
        UserDS *registry = UserDS::userDsObject();
        QObject::connect(registry, &UserDS::logOperationStatus, registry, [](const OperationStatusNotice &notice) {
            forwardNoticeToWebSocketFlow(notice);
            if (notice.kind != OperationStatusNotice::Kind::BackupStatus)
                return;
            auto session = std::dynamic_pointer_cast<ConnectedChannels>(
                UserDS::userDsObject()->connChannelForProfile(notice.profileName));
            if (!session || session->userName() != notice.userName)
                return;
            QThreadPool::globalInstance()->start([session] {
                // The console's open log view learns of the new log at once.
                if (!session->shouldFollowPollingFlow())
                    session->pushToWebSocket(QStringLiteral("log"));
                session->addLogChangesToPersistentQueue();
                session->updatePersistentStorage(false);
            });
        }, Qt::DirectConnection);
    });
}

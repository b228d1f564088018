// The WebSocket flow of a session: the machine's registration and its
// dashboard status in the server store, the store drain, and the
// notification socket.
#include "remote/ConnectedChannels.h"
#include "remote/RemoteOperations.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/HVDaemonUtility.h"
#include "utility/HVUtility.h"
#include "remote/AccountDetails.h"
#include "remote/LogRecord.h"
#include "remote/ProfileOperationStatus.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/ServerStoreClient.h"
#include "remote/WebSocketChannel.h"
#include "settingskeys/HVLocalizedString.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <sys/stat.h>

namespace {

const QString kVersion = QStringLiteral("vorn006");

QString appName()
{
    const QString name = HVLocalizedString(QStringLiteral("ApplicationName"));
    if (name.isEmpty() || name == QLatin1String("Solvane"))
        return QString();
    QString full = HVLocalizedString(QStringLiteral("ApplicationFullName"));
    full.remove(u' ');
    return full + QStringLiteral("forMac");
}

QString jsonText(const QVariant &value)
{
    const QJsonValue json = QJsonValue::fromVariant(value);
    if (json.isArray())
        return QString::fromUtf8(QJsonDocument(json.toArray()).toJson(QJsonDocument::Compact));
    if (json.isObject())
        return QString::fromUtf8(QJsonDocument(json.toObject()).toJson(QJsonDocument::Compact));
    return value.toString();
}

bool onMainThread()
{
    QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Runs work on the main thread and waits for it.
void onMainThreadAndWait(const std::function<void()> &work)
{
    if (onMainThread()) {
        work();
        return;
    }
    QSemaphore done;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
            work();
            done.release();
        },
        Qt::QueuedConnection);
    done.acquire();
}

} // namespace

QString ConnectedChannels::getAname() const
{
    return mParentName.isEmpty() ? mUserName : mParentName;
}

// ---- Start ----------------------------------------------------------------------

void ConnectedChannels::startWebSocketFlow()
{
    if (mDisableState.load()) {
        RemoteTrace::line(QStringLiteral("Remote access not started as disable state is YES \t\t\tUser: %1 Profile: %2")
                              .arg(mUserName, mProfileName));
        return;
    }
    // The daemon's own network state: the session's flag was set by set-up
    // a moment ago and says nothing of the network.
    RemoteOperations *operations = RemoteOperations::installed();
    {
        QMutexLocker lock(&mStartAskLock);
        mStartAsking = true;
        mBackDuringStartAsk = false;
    }
    bool reachable = operations && operations->isNetworkRechable();
    {
        QMutexLocker lock(&mStartAskLock);
        mStartAsking = false;
        reachable = reachable || mBackDuringStartAsk;
        // Started: a later "network is back" notice keeps this session
        // rather than building a new one.
        if (reachable)
            mIsRemoteAccessStarted = true;
    }
    if (!reachable) {
        // Away: the session holds what it would send, and the network's
        // return starts it.
        mIsNetworkReachability = false;
        RemoteTrace::line(QStringLiteral("NO internet available \t\t\tUser: %1 Profile: %2").arg(mUserName, mProfileName));
        return;
    }
    registerMacUsingWebSocketConnectionWithDictionary({});
    startWebsocketChannel();
    updateLastBackupStatusInDashboard();
    pushDeviceInfoAndPullAllSettingsOnBucketAdoption();
    initializePersistence();
    const QStringList groups = mChannelParams.value(QStringLiteral("currentgroups")).toStringList();
    if (!groups.isEmpty())
        onMainThreadAndWait([this, groups] {
            QMutexLocker lock(&mSocketLock);
            if (mWebSocket)
                mWebSocket->setGroupNames(groups);
        });
}

// ---- Registration and account status ---------------------------------------------

// The registration's fields in the order they go out: the store's reader
// takes them as they come. The store socket's completion follows.
static const QStringList &registrationKeyOrder()
{
    static const QStringList order{
        QStringLiteral("cname"), QStringLiteral("aname"),  QStringLiteral("pname"),     QStringLiteral("mid"),
        QStringLiteral("ver"),   QStringLiteral("hname"),  QStringLiteral("nname"),     QStringLiteral("os"),
        QStringLiteral("ct"),    QStringLiteral("alert"),  QStringLiteral("la"),        QStringLiteral("sf"),
        QStringLiteral("status"), QStringLiteral("dk"),    QStringLiteral("blc"),       QStringLiteral("AddField4"),
        QStringLiteral("appname"), QStringLiteral("appver"), QStringLiteral("lip"),     QStringLiteral("hip"),
        QStringLiteral("dedup")};
    return order;
}

QVariantMap ConnectedChannels::registrationRecord() const
{
    // A map orders its keys by name; registrationKeyOrder() gives the
    // order on the wire.
    return QVariantMap{{QStringLiteral("cname"), lowerUser()},
                       {QStringLiteral("aname"), HVDaemonUtility::modifyHavrelUserName(getAname())},
                       {QStringLiteral("pname"), mProfileName},
                       {QStringLiteral("mid"), mMacID},
                       {QStringLiteral("ver"), kVersion},
                       {QStringLiteral("hname"), machineName()},
                       {QStringLiteral("nname"), mpcName()},
                       {QStringLiteral("os"), QStringLiteral("mac")},
                       {QStringLiteral("ct"), QStringLiteral("0")},
                       {QStringLiteral("alert"), QString()},
                       {QStringLiteral("la"), QString()},
                       {QStringLiteral("sf"), QString()},
                       {QStringLiteral("status"), QStringLiteral("1")},
                       {QStringLiteral("dk"), QString()},
                       {QStringLiteral("blc"), QString()},
                       {QStringLiteral("AddField4"), QStringLiteral("0")},
                       {QStringLiteral("appname"), appName()}};
}

void ConnectedChannels::registerMacUsingWebSocketConnectionWithDictionary(const QVariantMap &registration)
{
    QVariantMap record = registrationRecord();
    for (auto it = registration.cbegin(); it != registration.cend(); ++it)
        record.insert(it.key(), it.value());
    // The names the store files records under are always this session's.
    record.insert(QStringLiteral("cname"), lowerUser());
    record.insert(QStringLiteral("pname"), mProfileName);
    record.insert(QStringLiteral("mid"), mMacID);
    RemoteTrace::line(QStringLiteral("Register MAC with Appname: %1").arg(record.value(QStringLiteral("appname")).toString()));
    ServerStoreClient client = ServerStoreClient::forSession(*this);
    // Over the store socket the console also learns the program's
    // version, the machine's address and whether the account deduplicates.
    if (client.transport() == ServerStoreClient::Transport::StoreSocket && !record.contains(QStringLiteral("appver"))) {
        record.insert(QStringLiteral("appver"), HVUtility::bundleVersion() + u'_'
                                                    + HVLocalizedString(QStringLiteral("ApplicationReleaseDate")));
        record.insert(QStringLiteral("lip"), HVDaemonUtility::getIPAddress());
        record.insert(QStringLiteral("hip"), QString());
        record.insert(QStringLiteral("AddField4"), QStringLiteral("0"));
        record.insert(QStringLiteral("dedup"), HVDaemonUtility::isRealDedupUser(mUserName, mProfileName)
                                                   ? QStringLiteral("yes")
                                                   : QStringLiteral("no"));
        record.insert(QStringLiteral("appname"), appName());
    }
    client.write(QStringLiteral("userinformation"), QJsonArray{QJsonObject::fromVariantMap(record)},
                 registrationKeyOrder());
    HVDaemonUtility::removeMachineDeleteEntryForUser(mUserName, mProfileName);
    getAccountStatusUsingWebSocketConnection();
}

std::optional<QJsonValue> ConnectedChannels::getAccountStatusUsingWebSocketConnection()
{
    const std::optional<QJsonValue> content = ServerStoreClient::contentOf(
        ServerStoreClient::forSession(*this).read(QStringLiteral("userinformation"), QStringLiteral("pkey")));
    RemoteTrace::line(QStringLiteral("read from userinformation table %1 \t\t\tUser: %2 Profile: %3")
                          .arg(content ? QStringLiteral("found") : QStringLiteral("none"), mUserName, mProfileName));
    return content;
}

// ---- The notification socket ------------------------------------------------------

WebSocketChannel *ConnectedChannels::webSocketChannel() const
{
    QMutexLocker lock(&mSocketLock);
    return mWebSocket;
}

QStringList ConnectedChannels::webSocketGroupNames() const
{
    // Under the socket's lock: the socket may be replaced meanwhile.
    QMutexLocker lock(&mSocketLock);
    return mWebSocket ? mWebSocket->groupNames() : QStringList();
}

bool ConnectedChannels::pushToWebSocket(const QString &channelType, const QVariant &content)
{
    // Under the lock the socket cannot go: it is deleted only after it was
    // taken out under the lock.
    QMutexLocker lock(&mSocketLock);
    if (!mWebSocket)
        return false;
    mWebSocket->dispatcher().pushDataForChannel(channelType, content);
    return true;
}

void ConnectedChannels::startWebsocketChannel()
{
    RemoteTrace::line(QStringLiteral("Start Websocket channel for  User: %1 Profile: %2").arg(mUserName, mProfileName));
    if (mStop.load())
        return;
    // Without an event loop (a session driven by hand) no socket could run;
    // the notices still count.
    if (!mStartThreads || !QCoreApplication::instance()) {
        mObservesOperationStatus = true;
        return;
    }
    ChannelParams params = ChannelParams::withPassword(mUserName, mPasswd, mProfileName, mServerIP, mPortNo, mMacID,
                                                       machineName(), mParentName, mHttpsServerDomainName);
    params.context = &mContext;
    {
        QMutexLocker lock(&mSocketLock);
        if (!mStop.load())
            mSocketStopped = false;
    }
    onMainThreadAndWait([this, params] {
        QMutexLocker lock(&mSocketLock);
        if (mSocketStopped.load())
            return;
        if (mWebSocket && !mWebSocket->isSocketConnected()) {
            mWebSocket->clearWebsocketConnection();
            delete mWebSocket;
            mWebSocket = nullptr;
        }
        if (mWebSocket)
            return;
        mWebSocket = new WebSocketChannel(params);
        mWebSocket->setConnectedChannelDelegates(this);
        mWebSocket->open();
    });
    if (!mSocketStopped.load())
        mObservesOperationStatus = true;
}

void ConnectedChannels::stopWebsocketChannel()
{
    // The socket's end ends the notices first: none reaches the dashboard
    // after it.
    mObservesOperationStatus = false;
    RemoteTrace::line(QStringLiteral("Stop Websocket channel for  User: %1 Profile: %2").arg(mUserName, mProfileName));
    WebSocketChannel *channel = nullptr;
    {
        QMutexLocker lock(&mSocketLock);
        mSocketStopped = true;
        channel = mWebSocket;
        mWebSocket = nullptr;
    }
    if (!channel)
        return;
    RemoteTrace::line(QStringLiteral("Stopping websocket channel for user %1 profile %2\n").arg(mUserName, mProfileName));
    channel->setStopOperation(true);
    // The channel and its socket belong to the main thread. This may run on
    // the channel's own frame worker (a console command that switches
    // remote management off), which the channel's end waits for: so the
    // end is left to the main thread, and the session's end waits for it.
    auto end = [channel] {
        channel->clearWebsocketConnection();
        delete channel;
    };
    if (onMainThread()) {
        end();
        return;
    }
    ++mSocketsEnding;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, end] {
            end();
            mSocketsGone.release();
        },
        Qt::QueuedConnection);
}

void ConnectedChannels::disableWebSocketFlow()
{
    mDisableState = true;
    stopWebsocketChannel();
}

void ConnectedChannels::stopWebSocketFlowOnce()
{
    if (!mShouldFollowPollingFlow)
        stopWebsocketChannel();
}

void ConnectedChannels::waitForWebSocketsGone()
{
    const int ending = mSocketsEnding.exchange(0);
    if (ending == 0)
        return;
    // On the main thread the ends wait in its queue: they run here.
    if (onMainThread())
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    mSocketsGone.acquire(ending);
}

// ---- The store drain ----------------------------------------------------------------

QString ConnectedChannels::storeTableFor(const QString &type) const
{
    static const QHash<QString, QString> tables{
        {QStringLiteral("OnlineBackupSetSizeDetails"), QStringLiteral("backupset")},
        {QStringLiteral("LocalBackupSetSizeDetails"), QStringLiteral("backupset")},
        {QStringLiteral("Settings"), QStringLiteral("settings")},
        {QStringLiteral("Scheduler"), QStringLiteral("scheduler")},
        {QStringLiteral("Log"), QStringLiteral("logs")},
        {QStringLiteral("ArchiveCleanup"), QStringLiteral("config")},
    };
    return tables.value(type);
}

QJsonArray ConnectedChannels::storeContentFor(const StoreUpdate &update) const
{
    const QString &type = update.type;
    if (type == QLatin1String("OnlineBackupSetSizeDetails") || type == QLatin1String("LocalBackupSetSizeDetails")) {
        const QString name = (type.startsWith(QLatin1String("Online")) ? QStringLiteral("Default BackupSet_")
                                                                       : QStringLiteral("LocalBackupSet_"))
                             + mProfileName;
        return QJsonArray{QJsonObject{{QStringLiteral("bkpsetname"), name},
                                      {QStringLiteral("bkpcontent"), jsonText(update.data)}}};
    }
    if (type == QLatin1String("Log"))
        return QJsonArray{QJsonObject{{QStringLiteral("logdata"), jsonText(update.data)}}};
    const QJsonValue json = QJsonValue::fromVariant(update.data);
    if (json.isArray())
        return json.toArray();
    if (json.isObject())
        return QJsonArray{json.toObject()};
    return {};
}

void ConnectedChannels::updatePersistentStorageForWebSocketFlow()
{
    // Switched off or not, the store keeps this machine's configuration
    // current: a machine that adopts this one's backup takes its settings
    // from there. Only the console's hold on the machine ends.
    // A drain with a write out goes on with whatever is queued.
    if (mStoreWriteInFlight.exchange(true))
        return;
    sendNextStoreUpdate();
}

void ConnectedChannels::sendNextStoreUpdate()
{
    for (;;) {
        const std::optional<StoreUpdate> update = mRequestQueue.front();
        // Ending: the rest stays queued.
        const bool halted = mStop.load();
        if (!update || halted) {
            mStoreWriteInFlight = false;
            // An update queued just before the flag went down found the
            // drain still running: it goes now.
            if (!update || halted || mRequestQueue.isEmpty() || mStoreWriteInFlight.exchange(true))
                return;
            continue;
        }
        const QString table = storeTableFor(update->type);
        if (table.isEmpty()) {
            mRequestQueue.dropFront();
            continue;
        }
        if (update->type == QLatin1String("OnlineBackupSetSizeDetails"))
            RemoteTrace::line(QStringLiteral("Updating DB with Online backupset Changes for  user %1 profile %2\n")
                                  .arg(mUserName, mProfileName));
        const bool handedOver = ServerStoreClient::forSession(*this).writeWithoutWaiting(
            table, storeContentFor(*update), [this, table](const std::optional<QJsonValue> &reply) {
                if (!reply) {
                    // Kept for the next drain, as in the long-poll flow:
                    // dropping it would leave the console showing old
                    // settings until the next change.
                    RemoteTrace::line(QStringLiteral("Store write of %1 failed, kept for later. User: %2 Profile: %3")
                                          .arg(table, mUserName, mProfileName));
                    mStoreWriteInFlight = false;
                    return;
                }
                mRequestQueue.dropFront();
                sendNextStoreUpdate();
            });
        if (!handedOver)
            mStoreWriteInFlight = false;
        return;
    }
}

// ---- The dashboard status -----------------------------------------------------------

QString ConnectedChannels::getAccountStatusOfProfile(const QString &decodedTime) const
{
    const QString path = ProfileSettingsFiles::pathForKey(QStringLiteral("KeepAlive"), mProfileName);
    struct stat st {};
    const bool switchedOn = !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    const bool blocked = mContext.users->profileBlockStatus().contains(mProfileName);
    const int state = switchedOn ? (blocked ? 2 : 0) : (blocked ? 3 : 1);
    return decodedTime + u'_' + QString::number(state);
}

QString ConnectedChannels::getAlertsForProfile() const
{
    QJsonArray alerts;
    for (int code : ProfileOperationStatus::alertCodes(mProfileName))
        alerts.append(QJsonObject{{QStringLiteral("type"), code / 100}, {QStringLiteral("errcode"), code}});
    if (alerts.isEmpty())
        return QString();
    return QString::fromLatin1(QJsonDocument(alerts).toJson(QJsonDocument::Compact).toBase64());
}

QVariantMap ConnectedChannels::dashboardStatusRecord(const QString &status, bool lastActivity) const
{
    const QString decoded = decodedServerTime();
    const QString alerts = getAlertsForProfile();
    QVariantMap record{{QStringLiteral("cname"), lowerUser()},
                       {QStringLiteral("aname"), HVDaemonUtility::modifyHavrelUserName(getAname())},
                       {QStringLiteral("pname"), mProfileName},
                       {QStringLiteral("mid"), mMacID},
                       {QStringLiteral("ver"), kVersion},
                       {QStringLiteral("hname"), machineName()},
                       {QStringLiteral("nname"), mpcName()},
                       {QStringLiteral("os"), QStringLiteral("mac")},
                       {QStringLiteral("ct"), QStringLiteral("0")},
                       {QStringLiteral("at"), getAccountStatusOfProfile(decoded)},
                       {QStringLiteral("lbs"), status},
                       {QStringLiteral("st"), serverTime()},
                       {QStringLiteral("alert"), alerts.isEmpty() ? QStringLiteral(" ") : alerts}};
    if (lastActivity)
        record.insert(QStringLiteral("la"), decoded);
    return record;
}

bool ConnectedChannels::updateBackupStatusInDashboard(const QString &status, int progress, bool lastActivity)
{
    RemoteTrace::line(QStringLiteral("Update backup status in Admin Dashboard for User:%1  : Profile  %2").arg(lowerUser(), mProfileName));
    // With the network known away nothing goes out, as on the channels: a
    // finished backup's status is kept and goes out when it is back.
    if (!mIsNetworkReachability.load()) {
        if (progress != 1 && progress != 1001) {
            saveLastBackupStatus(mUserName, status);
            RemoteTrace::line(QStringLiteral("Could not update Interactive backup status for remote manage"));
        }
        return false;
    }
    const std::optional<QJsonValue> reply = ServerStoreClient::forSession(*this).write(
        QStringLiteral("userinformation"), QJsonArray{QJsonObject::fromVariantMap(dashboardStatusRecord(status, lastActivity))});
    if (reply && reply->isObject()) {
        if (progress == 1001)
            RemoteTrace::line(QStringLiteral("SuccessFully updated last backup status for user : %1").arg(mUserName));
        return true;
    }
    if (progress == 1001)
        RemoteTrace::line(QStringLiteral("error while updating last backup for user : %1").arg(mUserName));
    else if (progress != 1) {
        saveLastBackupStatus(mUserName, status);
        RemoteTrace::line(QStringLiteral("Could not update Interactive backup status for remote manage"));
    }
    return false;
}

void ConnectedChannels::updateLastBackupStatusInDashboard()
{
    const QString path = lastBackupStatusPath(mUserName);
    const std::optional<QByteArray> bytes = ProfileFileReads::readBytesAt(path);
    if (!bytes)
        return;
    const QString status = QString::fromUtf8(*bytes);
    runThread([this, status, path] {
        if (updateBackupStatusInDashboard(status, 1001, false))
            QFile::remove(path);
    });
}

bool ConnectedChannels::logOperationStatus(const OperationStatusNotice &notice)
{
    const std::optional<bool> lastActivity = recordOperationStatus(notice);
    if (!lastActivity)
        return false;
    updateBackupStatusInDashboard(QString(), 1001, *lastActivity);
    return true;
}

std::optional<bool> ConnectedChannels::recordOperationStatus(const OperationStatusNotice &notice)
{
    // The notices feed the administrator's dashboard entry of a business
    // sub-account's machine: an account without a parent has none. A notice
    // of another account or of another profile says nothing of this
    // machine's entry.
    if (mParentName.isEmpty())
        return std::nullopt;
    if (notice.userName != mUserName || notice.profileName != mProfileName)
        return std::nullopt;
    if (!mObservesOperationStatus.load() || !mIsNetworkReachability.load() || mStop.load())
        return std::nullopt;
    bool lastActivity = false;
    if (notice.kind == OperationStatusNotice::Kind::BackupStatus) {
        ProfileOperationStatus::recordBackupStatus(mProfileName, decodedServerTime(), notice.backupStatusCode(),
                                                   notice.backupAlert());
        lastActivity = true;
    } else if (notice.kind == OperationStatusNotice::Kind::RegisterAlerts) {
        for (const QVariant &entry : notice.alerts()) {
            const QVariantMap alert = entry.toMap();
            ProfileOperationStatus::registerAlert(mProfileName, alert.value(QStringLiteral("AlertString")).toString(),
                                                  ProfileSettingsFiles::integer(alert.value(QStringLiteral("AlertOperation"))) != 0);
        }
    } else if (notice.kind == OperationStatusNotice::Kind::LastActivity) {
        lastActivity = true;
    }
    return lastActivity;
}

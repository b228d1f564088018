// What the sessions hear once they run: the network's and the machine's
// power events, the pulls of propagated data that follow them, the
// applications' "RemoteManage" notices, new backup-set sizes and the
// daemon's operation notices.
#include "remote/RemoteAccess.h"

#include "foundation/UserDS.h"
#include "platform/Timing.h"
#include "remote/AccountPropagation.h"
#include "remote/AdminConsoleChannel.h"
#include "remote/ConnectedChannels.h"
#include "remote/LongPollProtocol.h"
#include "remote/PropagationChannel.h"
#include "utility/HVUtility.h"

#include <QJsonDocument>
#include <QThreadPool>

#include <mutex>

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
    for (const auto &session : mContext.users->allConnectedChannels())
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
    for (const auto &session : mContext.users->allConnectedChannels())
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
    for (const auto &s : mContext.users->allConnectedChannels()) {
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
    if (const auto repush = AccountPropagation::Appliers::daemon(mContext).repush; repush && !profiles.isEmpty())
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
        for (const auto &other : mContext.users->allConnectedChannels())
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
    // The bootstrap lives as long as the process.
    std::call_once(once, [this] {
        UserDS *registry = mContext.users;
        QObject::connect(registry, &UserDS::logOperationStatus, registry, [this](const OperationStatusNotice &notice) {
            forwardNoticeToWebSocketFlow(notice);
            if (notice.kind != OperationStatusNotice::Kind::BackupStatus)
                return;
            auto session = sessionOfProfile(notice.profileName);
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

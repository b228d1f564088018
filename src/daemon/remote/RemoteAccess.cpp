#include "remote/RemoteAccess.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "foundation/ProfileFileReads.h"
#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "platform/Paths.h"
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

#include <QFileInfo>

#include <thread>

namespace {

QString formattedForUser(const QString &key, const QString &user, const QString &profile)
{
    QString templ = HVLocalizedString(key);
    templ.replace(QStringLiteral("%@"), user);
    return Paths::standardize(templ, profile);
}

} // namespace

// ---- Bootstrap -------------------------------------------------------------------

RemoteAccess *RemoteAccess::shared()
{
    static RemoteAccess *instance =
        new RemoteAccess(RemoteContext{UserDS::userDsObject(), HVBackupProgressLogger::progressLogger(), nullptr});
    return instance;
}

RemoteAccess::RemoteAccess(const RemoteContext &context)
    : mContext(context)
{
    mContext.remote = this;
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
        std::thread([context = mContext, profiles = operations->profiles()] {
            AdminConsoleChannels::startAtDaemonStart(context, profiles);
        }).detach();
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
            mContext.trace(
                QStringLiteral("Machine adopted. Hence, not started Remote manage Admin post skip  for user : %1 ").arg(user));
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
    UserDS *registry = mContext.users;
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
    UserDS *registry = mContext.users;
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
            std::thread([context = mContext, parent, user, profile] {
                AdminConsoleChannels::resetForAdmin(context, parent, user, profile);
            }).detach();
        return;
    }
    // Traced only when a channel is made: a call that finds no session of
    // the account, or one that may not start a channel, makes none.
    const QString creating = QStringLiteral("Creating Admin channel from Reset Method for user %1 profile %2 parentAccount %3\n")
                                 .arg(user, profile, parentAccount);
    std::thread([context = mContext, user, profile, creating] {
        AdminConsoleChannels::startForUser(context, user, profile, creating);
    }).detach();
}

std::shared_ptr<ConnectedChannels> RemoteAccess::sessionOfProfile(const QString &profile) const
{
    return std::dynamic_pointer_cast<ConnectedChannels>(mContext.users->connChannelForProfile(profile));
}

QString RemoteAccess::connChannelUserForProfile(const QString &profile) const
{
    const std::shared_ptr<ConnectedChannels> session = sessionOfProfile(profile);
    return session ? session->userName() : QString();
}

void RemoteAccess::stopPropagationChannelForUser(const QString &user, const QString &profile) const
{
    const std::shared_ptr<ConnectedChannels> session = sessionOfProfile(profile);
    // The profile's own session of that account no longer counts as one
    // that needs the polling.
    const ConnectedChannels *leaving = session && session->userName() == user ? session.get() : nullptr;
    PropagationChannels::stop(mContext, user, leaving);
    AdminConsoleChannels::stop(mContext, user, leaving);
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
        mContext.trace((reset    ? QStringLiteral("Machine adopted. Hence, not reset the  remote manage for user : %1 ")
                        : enable ? QStringLiteral("Machine adopted. Hence, not enabled the remote manage for user : %1 ")
                                 : QStringLiteral("Machine adopted. Hence, not started remote manage for user : %1 "))
                           .arg(user));
        return;
    }
    const bool polling = HVDaemonUtility::shouldFollowPollingFlowForUser(user, profile);
    if (variant == StartVariant::Start && mQuickRestart.load())
        return;
    if (variant == StartVariant::Start)
        mContext.users->setRemoteLoginScriptDictForUser(user, profile, Timing::now());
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
            emit mContext.users->logOperationStatus(OperationStatusNotice::lastActivity(user, profile));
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

void RemoteAccess::createConnectedChannelWithInfo(const QVariantMap &params, bool daemonStart)
{
    auto session = std::make_shared<ConnectedChannels>(mContext);
    mContext.users->addConnChannel(session, params.value(QStringLiteral("profileName")).toString());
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

void RemoteAccess::sendAlertStatusOnOverInstallation(const QString &user, const QString &profile) const
{
    const QVariantList alerts = ProfileOperationStatus::firstSessionAlerts(profile, user);
    if (alerts.isEmpty())
        return;
    OperationStatusNotice notice;
    notice.kind = OperationStatusNotice::Kind::RegisterAlerts;
    notice.userName = user;
    notice.profileName = profile;
    notice.data = alerts;
    emit mContext.users->logOperationStatus(notice);
}

#include "remote/PropagationChannel.h"

#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "remote/AccountPropagation.h"
#include "remote/AdminConsoleChannel.h"
#include "remote/ChannelPoll.h"
#include "remote/ConnectedChannels.h"
#include "remote/LongPollProtocol.h"
#include "remote/PropagationStorePull.h"


PropagationChannel::PropagationChannel(const ChannelParams &params) : ChannelReadWriteOperation(params)
{
    mApply = [context = mContext](const QString &text, const QString &user, const QStringList &profiles) {
        AccountPropagation::applyText(text, user, profiles, false, false, AccountPropagation::Appliers::daemon(context));
    };
}

PropagationChannel::~PropagationChannel()
{
    setStopOperation(true);
    // The poll uses this object's members: it ends before they go.
    join();
    mClock.join();
}

void PropagationChannel::propagationServerTime(const QString &token)
{
    mClock.set(token, mStop);
}

QString PropagationChannel::serverTime() const
{
    return mClock.token();
}

QString PropagationChannel::channelName() const
{
    return HVDaemonUtility::modifyHavrelUserName(mUserName) + QStringLiteral("_prop");
}

QStringList PropagationChannel::targetProfiles() const
{
    QStringList out;
    const auto sessions = mContext.users->profileConnChannels();
    QStringList names = sessions.keys();
    names.sort();
    for (const QString &profile : names) {
        const auto session = std::dynamic_pointer_cast<ConnectedChannels>(sessions.value(profile));
        if (session && !session->stopOperation() && session->userName() == mUserName)
            out << profile;
    }
    return out;
}

void PropagationChannel::main()
{
    trace(QStringLiteral("Propagation channel Start.") + traceTail());
    while (!stopOperation()) {
        if (isRemoteReachability())
            pollOnce();
        waitUnlessStopped(kIntervalMs);
    }
    trace(QStringLiteral("stop Propagation Channel. \t\t\tUser: %1 Profile: %2").arg(mUserName, mProfileName));
}

void PropagationChannel::pollOnce()
{
    const int code = ChannelPoll::once(mServerIP, mPortNo, channelName(), serverTime(), mSequence, [this](const QString &text) {
        // The text is the account's change: its length stands for it.
        trace(QStringLiteral("Data received by account to account propagation : %1. \t\t\tUser: %2 Profile: %3")
                  .arg(RemoteTrace::outline(QString(), text.size()), mUserName, mProfileName));
        mApply(text, mUserName, targetProfiles());
    });
    if (code != 0)
        trace(QStringLiteral("Error code : %1  while polling propagation channel User: %2 Profile: %3 ")
                  .arg(code)
                  .arg(mUserName, mProfileName));
}

namespace PropagationChannels {

namespace {

ChannelRegistry<PropagationChannel> &registry()
{
    static auto *channels = new ChannelRegistry<PropagationChannel>;
    return *channels;
}

} // namespace

void start(const RemoteContext &context, const QString &user, const QString &profile, const QString &serverIP,
           const QString &machineID, const QString &machineName, const QString &browserID, const QString &serverTime,
           const QString &serverDomainName)
{
    // Sessions of one user see their browsers on their own threads: one
    // start at a time, so the user gets one channel.
    static QMutex startLock;
    QMutexLocker lock(&startLock);
    if (registry().running(user))
        return;
    ChannelParams params =
        ChannelParams::forBrowser(user, profile, serverIP, LongPoll::port(), machineID, machineName, browserID, serverDomainName);
    params.context = &context;
    auto channel = std::make_shared<PropagationChannel>(params);
    channel->propagationServerTime(serverTime);
    channel->start();
    registry().replace(user, channel);
    context.users->addUserForPropagation(user);
}

void stop(const RemoteContext &context, const QString &user, const ConnectedChannels *leaving)
{
    if (!registry().value(user))
        return;
    for (const auto &s : context.users->allConnectedChannels())
        if (const auto session = std::dynamic_pointer_cast<ConnectedChannels>(s); session && session.get() != leaving
            && !session->stopOperation() && session->userName() == user)
            return;
    context.users->removeUserForPropagation(user);
    // The registry held the last reference: its destructor joins the
    // channel's threads.
    registry().stop(user);
}

std::shared_ptr<PropagationChannel> channelFor(const QString &user)
{
    return registry().value(user);
}

namespace {

QMutex &storePullLock()
{
    static QMutex lock;
    return lock;
}

StorePull &storePull()
{
    static StorePull pull = &PropagationStorePull::pull;
    return pull;
}

} // namespace

void setStorePull(StorePull pull)
{
    QMutexLocker lock(&storePullLock());
    storePull() = std::move(pull);
}

void pullAccountText(ConnectedChannels &session)
{
    if (!session.shouldFollowPollingFlow()) {
        StorePull pull;
        {
            QMutexLocker lock(&storePullLock());
            pull = storePull();
        }
        if (pull)
            pull(session);
        else
            RemoteTrace::line(QStringLiteral("Pull propagation data from DB not available User:%1  : Profile  %2")
                                  .arg(session.userName(), session.profileName()));
        return;
    }
    pullAccountTextForProfiles(session, {session.profileName()});
}

void pullAccountTextForProfiles(ConnectedChannels &session, const QStringList &profiles)
{
    if (session.serverTime().isEmpty())
        return;
    HttpError error;
    const std::optional<QJsonValue> value = session.httpsCall(
        QStringLiteral("sub"),
        {{QStringLiteral("cname"), session.lowerUser() + QStringLiteral("_prop_serv")},
         {QStringLiteral("seq"), QStringLiteral("1")},
         {QStringLiteral("ps"), QStringLiteral("1")},
         {QStringLiteral("st"), session.serverTime()}},
        &error);
    const std::optional<ChannelPollReply> reply = ChannelPollReply::from(value);
    if (!reply || reply->kind != ChannelPollReply::Kind::File || !reply->hasContent)
        return;
    for (const QString &profile : profiles)
        AccountPropagation::applyFullPull(reply->decodedContent(), session.userName(), profile, false,
                                          AccountPropagation::Appliers::daemon(session.context()));
}

} // namespace PropagationChannels

void ConnectedChannels::startPropagationChannel(const QString &browserId)
{
    if (stopOperation() || !shouldFollowPollingFlow() || serverTime().isEmpty())
        return;
    PropagationChannels::start(mContext, userName(), profileName(), serverIP(), macID(), machineName(), browserId, serverTime(),
                               httpsServerDomainName());
}

void ConnectedChannels::stopPropagationPollingOnly()
{
    PropagationChannels::stop(mContext, userName(), this);
}

void ConnectedChannels::stopPropagationChannel()
{
    stopPropagationPollingOnly();
    // An administrator's channel serves its sub-accounts' sessions: it ends
    // with the last of them too.
    AdminConsoleChannels::stop(mContext, userName(), this);
}

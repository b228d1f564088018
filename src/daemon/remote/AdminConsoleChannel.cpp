#include "remote/AdminConsoleChannel.h"

#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "model/HavrelExtension.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "remote/AdminPropagation.h"
#include "remote/ChannelPoll.h"
#include "remote/ConnectedChannels.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/RemoteAccess.h"
#include "remote/SessionWait.h"
#include "utility/HVLocalizedString.h"
#include "utility/urlEncode.h"

#include <QFileInfo>
#include <QMutex>

AdminConsoleChannel::AdminConsoleChannel(const ChannelParams &params, const QString &parent)
    : ChannelReadWriteOperation(params), mParent(parent)
{
    const AdminPropagation::SubAccounts registry = AdminPropagation::SubAccounts::registry();
    subAccounts = registry.of;
    profilesOf = registry.profiles;
}

AdminConsoleChannel::~AdminConsoleChannel()
{
    setStopOperation(true);
    join();
    if (mRegister.joinable())
        mRegister.join();
    mClock.join();
}

void AdminConsoleChannel::adminPropagationServerTime(const QString &token)
{
    mClock.set(token, mStop);
    registerAdminUsers();
    if (!mRegister.joinable())
        mRegister = std::thread([this] {
            while (!SessionWait::waitUnlessStopped(mStop, kRegisterMs))
                registerAdminUsers();
        });
}

QString AdminConsoleChannel::accountStatus(const QString &profile, const QString &seconds) const
{
    const QString keepAlive = ProfileSettingsFiles::pathForKey(QStringLiteral("AdminKeepAlive"), profile);
    const bool alive = !keepAlive.isEmpty() && QFileInfo::exists(keepAlive);
    // Each profile's own state: one blocked profile must not mark the others.
    const bool blocked = UserDS::userDsObject()->isProfileBlocked(profile);
    return seconds + u'_' + QString::number((alive ? 0 : 1) + (blocked ? 2 : 0));
}

LongPoll::Fields AdminConsoleChannel::registrationFields(const QString &user, const QString &profile) const
{
    const QString seconds = mClock.seconds();
    const QString status = ProfileSettingsFiles::read(profile, ProfileSettingsFiles::pathForKey(QStringLiteral("lastOperationStatus"), profile))
                               .value(QStringLiteral("LastBackupStatus"))
                               .toString();
    const QString nick = PropertyList::readDictionary(
                             Paths::standardize(HVLocalizedString(QStringLiteral("MultiplePCStateFilePath")), profile))
                             .value(user)
                             .toMap()
                             .value(QStringLiteral("MultipleMacFolderName"))
                             .toString();
    // Every value is escaped on its own by the body: a nickname with "&"
    // or "=" cannot add fields.
    return {{QStringLiteral("cname"), HVDaemonUtility::modifyHavrelUserName(user)},
            {QStringLiteral("aname"), mParent.toLower()},
            {QStringLiteral("pname"), profile},
            {QStringLiteral("hname"), mMachineName},
            {QStringLiteral("nname"), nick.isEmpty() ? mMachineName : nick},
            {QStringLiteral("mid"), mMacId},
            {QStringLiteral("at"), accountStatus(profile, seconds)},
            {QStringLiteral("lbs"), status.isEmpty() ? QStringLiteral(" ") : status},
            {QStringLiteral("st"), mClock.token()},
            {QStringLiteral("type"), QStringLiteral("mac")},
            {QStringLiteral("as"), QStringLiteral(" ")},
            {QStringLiteral("ver"), QStringLiteral("vorn004")},
            {QStringLiteral("ct"), QStringLiteral("0")}};
}

void AdminConsoleChannel::registerAdminUsers()
{
    if (stopOperation() || !isRemoteReachability())
        return;
    for (const QString &user : subAccounts(mParent))
        for (const QString &profile : profilesOf(user)) {
            HttpError error;
            LongPoll::httpsCall(LongPoll::url(mServerIP, mPortNo, QStringLiteral("cdpush")),
                                LongPoll::body(registrationFields(user, profile)), &error);
            if (!error.isNull())
                trace(QStringLiteral("Error code %1 Register to AdminConsole \t\t User: %2 Profile: %3")
                          .arg(error.code)
                          .arg(user, profile));
        }
}

void AdminConsoleChannel::main()
{
    trace(QStringLiteral("AdminConsole channel Start. \t\t\tParentAccount: %1 ").arg(mParent));
    while (!stopOperation()) {
        if (isRemoteReachability())
            pollOnce();
        waitUnlessStopped(kPollMs);
    }
    trace(QStringLiteral("Stop AdminConsole Channel. \t\t\tParentAccount: %1").arg(mParent));
}

void AdminConsoleChannel::pollOnce()
{
    const int code = ChannelPoll::once(mServerIP, mPortNo, mParent + QStringLiteral("_master_prop_grp"), mClock.token(),
                                       mSequence, [this](const QString &text) { AdminPropagation::applyMessage(text, mParent); });
    if (code != 0)
        trace(QStringLiteral("Error code : %1  while polling admin server User: %2 Profile: %3 ")
                  .arg(code)
                  .arg(mUserName, mProfileName));
}

namespace AdminConsoleChannels {

namespace {

ChannelRegistry<AdminConsoleChannel> &registry()
{
    static auto *channels = new ChannelRegistry<AdminConsoleChannel>;
    return *channels;
}

} // namespace

QString businessToken(const QString &user, const QString &password, const QString &parent)
{
    HttpError error;
    return RemoteLogin::tokenOf(RemoteLogin::fetchBusinessToken(user, password, parent, &error));
}

void startForSession(ConnectedChannels &session, const QString &parent)
{
    if (parent.isEmpty() || !session.shouldFollowPollingFlow())
        return;
    UserDS::userDsObject()->addSubaccountName(session.userName(), session.profileName(), parent);
    // One start at a time, so the parent gets one channel.
    static QMutex startLock;
    QMutexLocker lock(&startLock);
    const std::shared_ptr<AdminConsoleChannel> running = registry().running(parent);
    QString token;
    if (running) {
        token = running->serverTime();
    } else {
        const QVariantMap details = RemoteAccess::loginDetailsForProfile(session.profileName());
        token = businessToken(session.userName(),
                              HavrelExtension::decryptedString(details.value(QStringLiteral("Password")).toString()), parent);
    }
    if (token.isEmpty()) {
        RemoteTrace::line(QStringLiteral("Business token not received for parent account %1").arg(parent));
        return;
    }
    // The administrator's current settings for this sub-account and profile.
    HttpError error;
    const std::optional<ChannelPollReply> pulled = ChannelPollReply::from(LongPoll::httpsCall(
        LongPoll::url(session.serverIP(), session.portNo(), QStringLiteral("sub")),
        LongPoll::body({{QStringLiteral("cname"), parent + QStringLiteral("_master_prop_serv_grp")},
                        {QStringLiteral("seq"), QStringLiteral("1")},
                        {QStringLiteral("st"), token},
                        {QStringLiteral("ps"), QStringLiteral("1")}}),
        &error));
    if (pulled && pulled->kind == ChannelPollReply::Kind::File && pulled->hasContent)
        AdminPropagation::applyFullPull(pulled->decodedContent(), parent, session.userName(), session.profileName());
    if (running) {
        running->registerAdminUsers();
        return;
    }
    auto channel = std::make_shared<AdminConsoleChannel>(
        ChannelParams::forBrowser(session.userName(), session.profileName(), session.serverIP(), session.portNo(),
                                  session.macID(), session.machineName(), QString(), session.httpsServerDomainName()),
        parent);
    channel->adminPropagationServerTime(token);
    channel->start();
    registry().replace(parent, channel);
}

std::shared_ptr<AdminConsoleChannel> channelFor(const QString &parent)
{
    return registry().value(parent);
}

void stop(const QString &user, const ConnectedChannels *leaving)
{
    const auto sessions = UserDS::userDsObject()->allConnectedChannels();
    for (const QString &parent : registry().keys()) {
        const std::optional<QSet<QString>> subs = UserDS::userDsObject()->addedSubAccountsForParentAccount(parent);
        if (!subs || !subs->contains(user))
            continue;
        bool live = false;
        for (const auto &s : sessions)
            if (const auto session = std::dynamic_pointer_cast<ConnectedChannels>(s); session && session.get() != leaving
                && !session->stopOperation() && subs->contains(session->userName())) {
                live = true;
                break;
            }
        if (!live)
            registry().stop(parent);
    }
}

} // namespace AdminConsoleChannels

#include "core/ChannelDispatcher.h"

#include "notices/ChannelMessages.h"
#include "core/ClientRegistration.h"
#include "core/ChannelRefusalTraces.h"
#include "foundation/ProfileFileReads.h"
#include "foundation/UserDS.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "records/AccountSignInProof.h"

#include "channel/ClientChannelMessage.h"
#include "protocol/ChannelRefusal.h"

#include "platform/Paths.h"
#include "platform/Processes.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include <QTcpSocket>

#include <array>

namespace {

using Origin = ChannelDispatcher::Origin;
using Scope = ChannelDispatcher::Scope;
using T = ChannelMessageType;

// The whole table of the channel's types. "needsProfile" and the scope are
// what the peer check applies to an unprivileged peer (see the header).
// Data keys the clients send, for the record:
//   PingMessage, PingFromMonitor, Logout, AutoLogin, NormalLogin,
//   FullDiskAccess, FDAMessage, StopSizeCalculation, StopSync,
//   LocalDriveUsedSpace:
//       "profileName", "solvaneUserName"
//   BackupRestore, Enumeration, DeleteOperation, DeleteFilesFromDB,
//   ExcludeChanged, ArchiveCleanup, BackupSetChanged, LocalReIndexing,
//   DeduplicationState, RemoteManage, StopLocalBackupAndRestartOnlineBackup,
//   ResetBackupStatus: "Profile", "UserName"
//   clientCoreOperation, bandwidthThrottleChanged, CDPTimer, LogReports:
//       "profileName", "userName"
//   RecreateArchiveCleanupDB, RegisterAlerts: "ProfileName", "UserName"
//   CalculateSize, MachineDelete: "solvaneUserName" only
//   StopAllChannel: "UserName" only
//   SaveRootDeviceInfo: accounts as the keys of "DeviceInfo"
constexpr ChannelDispatcher::TypeInfo kTypes[] = {
    {T::OpenDesktopNotification, Origin::Client, Scope::Request, false, true},
    {T::ShowDesktopNotification, Origin::DaemonOnly, Scope::Request, false, true},
    {T::SetToolTip, Origin::DaemonOnly, Scope::Request, false, true},
    {T::PingMessage, Origin::Client, Scope::Registration, true, true},
    {T::ScheduledBackupStatus, Origin::DaemonOnly, Scope::Request, false, true},
    {T::OpenWindowforUpgrade, Origin::DaemonOnly, Scope::Request, false, true},
    {T::OpenWindowToViewFile, Origin::DaemonOnly, Scope::Request, false, true},
    {T::SetPauseState, Origin::DaemonOnly, Scope::Request, false, true},
    {T::SetResumeState, Origin::Client, Scope::Request, false, true},
    {T::SetPermisson, Origin::Internal, Scope::Request, false, true},
    {T::InProgressLog, Origin::DaemonOnly, Scope::Request, false, true},
    {T::BackupRestore, Origin::Client, Scope::Request, false, true},
    {T::StopLocalBackupAndRestartOnlineBackup, Origin::Internal,
     Scope::Request, false, true},
    {T::ScThrottlechanged, Origin::Internal, Scope::Request, false, true},
    {T::PingFromMonitor, Origin::Client, Scope::Registration, true, true},
    {T::Logout, Origin::Client, Scope::Request, true, true},
    {T::ResetProfileUser, Origin::DaemonOnly, Scope::Request, false, false},
    {T::RemoteManage, Origin::Client, Scope::Request, false, true},
    {T::AutoLogin, Origin::Client, Scope::Registration, true, true},
    {T::NormalLogin, Origin::Client, Scope::Registration, true, true},
    {T::FullDiskAccess, Origin::Client, Scope::Request, false, true},
    {T::LogReports, Origin::Client, Scope::Request, true, true},
    {T::RegisterAlerts, Origin::Client, Scope::Request, true, true},
    {T::Enumeration, Origin::Client, Scope::Request, false, true},
    {T::FileEnumeration, Origin::DaemonOnly, Scope::Request, false, true},
    {T::DeleteOperation, Origin::Client, Scope::Request, false, true},
    {T::DeleteFilesFromDB, Origin::Client, Scope::Request, false, true},
    {T::ExcludeChanged, Origin::Client, Scope::Request, false, true},
    {T::EnumerationNow, Origin::DaemonOnly, Scope::Request, false, true},
    {T::SaveRootDeviceInfo, Origin::Client, Scope::Request, false, true},
    {T::ArchiveCleanup, Origin::Client, Scope::Request, false, true},
    {T::FireBackupTimer, Origin::Internal, Scope::Request, false, true},
    {T::BackupSetChanged, Origin::Client, Scope::Request, false, true},
    {T::ResetBackupStatus, Origin::Internal, Scope::Request, false, true},
    {T::clientCoreOperation, Origin::Client, Scope::Request, false, true},
    {T::bandwidthThrottleChanged, Origin::Client, Scope::Request, false, true},
    {T::CDPTimer, Origin::Client, Scope::Request, false, true},
    {T::StopSizeCalculation, Origin::Client, Scope::Request, false, true},
    {T::CalculateSize, Origin::Client, Scope::Request, false, true},
    {T::RecreateArchiveCleanupDB, Origin::Client, Scope::Request, false, true},
    {T::LocalReIndexing, Origin::Client, Scope::Request, false, true},
    {T::StopAllChannel, Origin::Client, Scope::Request, false, true},
    {T::logoutOnMachineDelete, Origin::DaemonOnly, Scope::Request, false, true},
    {T::UpdateLoginItem, Origin::DaemonOnly, Scope::Request, false, false},
    {T::DeduplicationState, Origin::Client, Scope::Request, false, true},
    {T::FDAMessage, Origin::Client, Scope::Request, false, true},
    {T::MachineDelete, Origin::Client, Scope::Request, false, true},
    {T::StopSync, Origin::Client, Scope::Request, false, true},
    {T::LocalDriveUsedSpace, Origin::Client, Scope::Request, true, true},
    // "profileName", "solvaneUserName", "show" (a boolean)
    {T::ShowProgressForScheduledJob, Origin::Client, Scope::Request, true, true},
    {T::ShowSchedulerProgress, Origin::DaemonOnly, Scope::Request, false, true},
    // "profileName", "solvaneUserName"
    {T::SchedulerProgressFlag, Origin::Client, Scope::Request, true, true},
    // "profileName"
    {T::AwaitingSignIn, Origin::Client, Scope::Request, true, true},
    // "" (nothing is read: the button follows the console user's file)
    {T::SyncPauseChanged, Origin::Client, Scope::Request, false, true},
};

const std::array<QString, 4> kProfileKeys = {QStringLiteral("profileName"), QStringLiteral("Profile"),
                                             QStringLiteral("ProfileName"), QStringLiteral("profile")};
const std::array<QString, 3> kAccountKeys = {QStringLiteral("solvaneUserName"), QStringLiteral("UserName"),
                                             QStringLiteral("userName")};

const char *const kPeerUidProperty = "solvaneChannelPeerUid";
const char *const kPeerNameProperty = "solvaneChannelPeerName";
const char *const kPeerHomeProperty = "solvaneChannelPeerHome";
const char *const kAwaitingSignInProperty = "solvaneChannelAwaitingSignIn";

// The types whose action this build serves itself.
bool builtInServed(int number)
{
    switch (ChannelMessageType(number)) {
    case T::PingMessage:
    case T::PingFromMonitor:
    case T::Logout:
    case T::AutoLogin:
    case T::NormalLogin:
    case T::FullDiskAccess:
    case T::FDAMessage:
    case T::LogReports:
    case T::RegisterAlerts:
    case T::AwaitingSignIn:
        return true;
    default:
        return false;
    }
}

// The refusal goes back on the connection the frame came in on: the
// sending program hears it, and no other.
void answerRefusal(QTcpSocket *socket, const QString &type, const QString &reason)
{
    if (!socket)
        return;
    const QVariantMap frame = ChannelRefusal{type, reason, {}}.toFrame().toVariantMap();
    if (const std::optional<QByteArray> bytes = ClientChannelMessage::encode(frame))
        ClientChannelMessage::writeFrame(QPointer<QTcpSocket>(socket), *bytes);
}

QString describe(const ChannelPeer &peer)
{
    if (!peer.uid)
        return QStringLiteral("an unknown peer");
    return QStringLiteral("uid %1 (%2)").arg(*peer.uid).arg(peer.userName.isNull() ? QStringLiteral("no user")
                                                                                    : peer.userName);
}

// A refused frame is traced and answered to its sender.
void refuseFrame(HVBackupProgressLogger *logger, const QString &longType, const ChannelPeer &peer, QTcpSocket *socket,
                 const QString &longReason)
{
    const QString type = ChannelDispatcher::quotedValue(longType);
    const QString reason = ChannelDispatcher::quotedValue(longReason, ChannelDispatcher::kReasonChars);
    // Any user can send refusals as fast as the channel takes them: past
    // the first few a minute they are counted, not traced one by one.
    ChannelRefusalTraces::instance().trace(logger, peer.uid, describe(peer),
                                           QStringLiteral("Refused channel message %1 from %2 on port %3: %4")
                                               .arg(type, describe(peer))
                                               .arg(socket ? socket->peerPort() : 0)
                                               .arg(reason));
    answerRefusal(socket, type, reason);
}

} // namespace

ChannelDispatcher::ChannelDispatcher(const DaemonCoreContext &context, QObject *parent)
    : QObject(parent)
    , mContext(context)
    , mRegistration(new ClientRegistration(context, this))
{
}

ChannelDispatcher::~ChannelDispatcher() = default;

QString ChannelDispatcher::quotedValue(const QString &value, qsizetype limit)
{
    if (value.size() <= limit)
        return value;
    qsizetype cut = limit;
    // Never half of a surrogate pair.
    if (cut > 0 && value.at(cut - 1).isHighSurrogate())
        --cut;
    return value.left(cut) + QStringLiteral("[... cut: %1 characters in all]").arg(value.size());
}

int ChannelDispatcher::messageEnum(const QString &type)
{
    const int number = ChannelMessageTable::number(type);
    const TypeInfo *info = typeInfo(number);
    return info && info->mapped ? number : 0;
}

const ChannelDispatcher::TypeInfo *ChannelDispatcher::typeInfo(int number)
{
    for (const TypeInfo &info : kTypes)
        if (int(info.number) == number)
            return &info;
    return nullptr;
}

QList<ChannelDispatcher::TypeInfo> ChannelDispatcher::typeTable()
{
    return QList<TypeInfo>(std::begin(kTypes), std::end(kTypes));
}

QList<int> ChannelDispatcher::servedNumbers() const
{
    QList<int> numbers;
    for (const TypeInfo &info : kTypes) {
        const int n = int(info.number);
        if (info.origin != Origin::DaemonOnly && (builtInServed(n) || mActions.contains(n)))
            numbers << n;
    }
    return numbers;
}

void ChannelDispatcher::setAction(ChannelMessageType type, Action action)
{
    if (action)
        mActions.insert(int(type), std::move(action));
    else
        mActions.remove(int(type));
}

void ChannelDispatcher::appendAction(ChannelMessageType type, Action after)
{
    Action before = action(type);
    setAction(type, [before, after](const ChannelFrame &frame) {
        if (before)
            before(frame);
        after(frame);
    });
}

QString ChannelFrame::ownProfile() const
{
    if (!peer.isRoot())
        return peer.userName.isNull() ? QStringLiteral("") : peer.userName;
    const QVariantMap map = dataMap();
    for (const QString &key : kProfileKeys)
        if (const QVariant value = map.value(key); value.typeId() == QMetaType::QString && !value.toString().isEmpty())
            return value.toString();
    return QStringLiteral("");
}

// ---- Peers -----------------------------------------------------------------------

void ChannelDispatcher::setPeerUid(QTcpSocket *socket, std::optional<uid_t> uid)
{
    if (!socket)
        return;
    socket->setProperty(kPeerUidProperty, uid ? QVariant(qlonglong(*uid)) : QVariant(qlonglong(-1)));
    // The user database is searched once for the connection, not for every
    // frame: the uid owning a connection never changes, and a name
    // changing under a running session is not something to follow.
    const ChannelPeer peer = peerForUid(uid);
    socket->setProperty(kPeerNameProperty, uid ? QVariant(peer.userName) : QVariant());
    socket->setProperty(kPeerHomeProperty, peer.home);
}

ChannelPeer ChannelDispatcher::peerForUid(std::optional<uid_t> uid)
{
    ChannelPeer peer;
    peer.uid = uid;
    if (uid) {
        const QString name = Processes::userNameForUid(*uid);
        if (!name.isEmpty()) {
            peer.userName = name;
            peer.home = Paths::homeFolder(name);
        }
    }
    return peer;
}

ChannelPeer ChannelDispatcher::peerOf(const QTcpSocket *socket)
{
    if (!socket)
        return ChannelPeer();
    bool ok = false;
    const qlonglong value = socket->property(kPeerUidProperty).toLongLong(&ok);
    if (!ok || value < 0)
        return ChannelPeer();
    const QVariant name = socket->property(kPeerNameProperty);
    if (!name.isValid())
        return peerForUid(uid_t(value));
    ChannelPeer peer;
    peer.uid = uid_t(value);
    peer.userName = name.toString(); // null when the uid has no user
    peer.home = socket->property(kPeerHomeProperty).toString();
    return peer;
}

QString ChannelDispatcher::refusalReason(int number, const QVariant &data, const ChannelPeer &peer,
                                         QList<AccountClaim> *claims) const
{
    if (peer.isRoot())
        return QString();
    const TypeInfo *info = typeInfo(number);
    if (!info || info->origin == Origin::DaemonOnly)
        return QString(); // nothing happens for these anyway
    if (info->origin == Origin::Internal)
        return QStringLiteral("only root may send it");

    const QVariantMap map = data.toMap();
    const bool isObject = data.typeId() == QMetaType::QVariantMap;
    bool namesProfile = false;
    for (const QString &key : kProfileKeys) {
        if (!isObject || !map.contains(key))
            continue;
        const QVariant value = map.value(key);
        if (value.typeId() != QMetaType::QString || peer.userName.isNull() || value.toString() != peer.userName)
            return QStringLiteral("%1 \"%2\" is not the peer's own profile").arg(key, quotedValue(value.toString()));
        namesProfile = true;
    }
    if (info->needsProfile && !namesProfile)
        return QStringLiteral("it names no profile");

    // An account is the peer's own only when its profile's own login
    // details hold it: a name the peer merely announces proves nothing.
    // With claims, the read is left to the caller: it may never answer.
    auto isOwn = [&](const QString &account, const QString &refusal) {
        if (!peer.uid || peer.userName.isNull())
            return false;
        if (claims) {
            claims->append(AccountClaim{account, refusal});
            return true;
        }
        return ClientRegistration::loginDetailsHoldAccount(peer.userName, *peer.uid, account, nullptr, peer.home);
    };

    for (const QString &key : kAccountKeys) {
        if (!isObject || !map.contains(key))
            continue;
        const QVariant value = map.value(key);
        if (value.typeId() != QMetaType::QString)
            return QStringLiteral("%1 is not a text").arg(key);
        const QString account = value.toString();
        if (!account.isEmpty() && !Paths::isSafeName(account))
            return QStringLiteral("%1 \"%2\" is not a usable account name").arg(key, quotedValue(account));
        // A registration may name no account yet.
        if (info->scope == Scope::Registration && account.isEmpty())
            continue;
        const QString refusal =
            QStringLiteral("%1 \"%2\" is not an account of the peer's profile").arg(key, quotedValue(account));
        if (!isOwn(account, refusal))
            return refusal;
    }

    if (ChannelMessageType(number) == T::SaveRootDeviceInfo && isObject) {
        const QVariantMap devices = map.value(QStringLiteral("DeviceInfo")).toMap();
        for (auto it = devices.constBegin(); it != devices.constEnd(); ++it) {
            const QString refusal = QStringLiteral("DeviceInfo names account \"%1\"").arg(quotedValue(it.key()));
            if (!isOwn(it.key(), refusal))
                return refusal;
        }
    }
    return QString();
}

// ---- Dispatch --------------------------------------------------------------------

void ChannelDispatcher::didReceiveIPCMessage(const QString &type, const QVariant &data, QTcpSocket *socket)
{
    if (socket) {
        if (auto waiting = mWaiting.find(socket); waiting != mWaiting.end()) {
            if (waiting->socket == socket) {
                // What one connection may pile up behind a check that does
                // not answer is bounded too.
                if (waiting->frames.size() >= kMaxWaitingFrames) {
                    refuseFrame(mContext.logger, type, peerOf(socket), socket,
                                QStringLiteral("%1 frames of the connection wait already").arg(kMaxWaitingFrames));
                    return;
                }
                waiting->frames.append({type, data});
                return;
            }
            mWaiting.erase(waiting); // a socket gone before its proof answered
        }
    }
    ChannelFrame frame;
    frame.number = messageEnum(type);
    frame.type = type;
    frame.data = data;
    frame.socket = socket;
    frame.peer = peerOf(socket);
    frame.peer.isDaemon = socket == nullptr;

    // A type of the channel's table without a row here would be read as
    // type 0 and vanish; it is a fault of this build, said so in the trace.
    if (const int tableNumber = ChannelMessageTable::number(type); tableNumber != 0 && !typeInfo(tableNumber)) {
        mContext.logger->logDaemonTrace(
            QStringLiteral("Channel message %1 (%2) has no row in the dispatcher's table; ignored")
                .arg(quotedValue(type))
                .arg(tableNumber),
            true);
        return;
    }

    const TypeInfo *info = typeInfo(frame.number);
    // The types only the daemon sends do nothing.
    if (!info || info->origin == Origin::DaemonOnly)
        return;

    QList<AccountClaim> claims;
    const QString refusal = refusalReason(frame.number, data, frame.peer, &claims);
    if (!refusal.isNull()) {
        refuseFrame(mContext.logger, type, frame.peer, socket, refusal);
        return;
    }
    if (!claims.isEmpty() && frame.peer.uid) {
        proveThenDispatch(std::move(frame), claims);
        return;
    }
    dispatchAccepted(std::move(frame));
}

ChannelDispatcher::Waiting ChannelDispatcher::takeWaiting(QTcpSocket *socket, const QPointer<QTcpSocket> &alive)
{
    Waiting held;
    if (auto waiting = mWaiting.find(socket); waiting != mWaiting.end() && waiting->socket == alive) {
        held = *waiting;
        mWaiting.erase(waiting);
    }
    return held;
}

void ChannelDispatcher::replay(const Waiting &held, QTcpSocket *socket, const QPointer<QTcpSocket> &alive)
{
    // In order; one that must wait in its turn queues the rest behind it
    // again, and what was to follow them with them.
    for (qsizetype i = 0; i < held.frames.size(); ++i) {
        if (!alive)
            return; // the connection went, and its frames with it
        const auto &[type, data] = held.frames.at(i);
        didReceiveIPCMessage(type, data, socket);
    }
    for (const std::function<void()> &action : held.after) {
        if (!alive)
            return;
        afterHeldFrames(socket, action);
    }
}

std::function<void()> ChannelDispatcher::holdFrames(QTcpSocket *socket)
{
    if (!socket)
        return [] {};
    if (auto waiting = mWaiting.find(socket); waiting == mWaiting.end() || waiting->socket != socket)
        mWaiting.insert(socket, Waiting{QPointer<QTcpSocket>(socket), {}, {}});
    return [self = QPointer<ChannelDispatcher>(this), socket, alive = QPointer<QTcpSocket>(socket)] {
        if (self)
            self->replay(self->takeWaiting(socket, alive), socket, alive);
    };
}

void ChannelDispatcher::afterHeldFrames(QTcpSocket *socket, std::function<void()> action)
{
    if (socket) {
        if (auto waiting = mWaiting.find(socket); waiting != mWaiting.end() && waiting->socket == socket) {
            waiting->after.append(std::move(action));
            return;
        }
    }
    action();
}

void ChannelDispatcher::proveThenDispatch(ChannelFrame frame, const QList<AccountClaim> &claims)
{
    QTcpSocket *const socket = frame.socket;
    if (socket)
        mWaiting.insert(socket, Waiting{QPointer<QTcpSocket>(socket), {}, {}});
    const ChannelPeer peer = frame.peer;
    const QPointer<QTcpSocket> alive(socket);
    // A sign-in, or a notice that the exclusions changed, acts on the
    // account's per-computer machinery (its watch, its database, its
    // remote session): from a newcomer to an account another profile
    // holds, unproven, it is not the sender's own.
    const bool holderOnly = frame.number == int(T::AutoLogin) || frame.number == int(T::NormalLogin)
                            || frame.number == int(T::ExcludeChanged);
    ProfileFileReads::later(
        *peer.uid, this,
        [peer, claims, holderOnly] {
            for (const AccountClaim &claim : claims) {
                if (!ClientRegistration::loginDetailsHoldAccount(peer.userName, *peer.uid, claim.account, nullptr, peer.home))
                    return claim.refusal;
                if (holderOnly && AccountSignInProof::heldByAnother(claim.account, peer.userName))
                    return QStringLiteral("account \"%1\" is held by another profile of this computer")
                        .arg(quotedValue(claim.account));
            }
            return QString();
        },
        std::function<void(std::optional<QString>)>([this, frame = std::move(frame), socket, alive](
                                                         const std::optional<QString> &refusal) mutable {
            Waiting later;
            if (socket) {
                later = takeWaiting(socket, alive);
                if (!alive)
                    return; // the connection went, and its frames with it
            }
            if (!refusal)
                refuseFrame(mContext.logger, frame.type, frame.peer, socket,
                            QStringLiteral("the login details of the profile did not answer"));
            else if (!refusal->isEmpty())
                refuseFrame(mContext.logger, frame.type, frame.peer, socket, *refusal);
            else
                dispatchAccepted(std::move(frame));
            // An action that waits in its turn (holdFrames) has the
            // connection held again; these then queue behind it.
            replay(later, socket, alive);
        }));
}

void ChannelDispatcher::dispatchAccepted(ChannelFrame frame)
{
    const QString &type = frame.type;
    const QVariant &data = frame.data;
    QTcpSocket *const socket = frame.socket;

    // The frame becomes its record here, once; a frame that cannot be read
    // as its record is refused like one the peer check refused.
    QString unreadable;
    std::optional<ChannelRecord> record = decodeChannelRecord(ChannelMessageType(frame.number), data, &unreadable);
    if (!record) {
        if (frame.number == int(ChannelMessageType::clientCoreOperation))
            refuseCoreOperationRequest(frame, unreadable, mContext.logger);
        else
            refuseFrame(mContext.logger, type, frame.peer, socket, unreadable);
        return;
    }
    frame.record = std::move(*record);

    if (const auto action = mActions.constFind(frame.number); action != mActions.constEnd()) {
        (*action)(frame);
        return;
    }
    runBuiltIn(frame);
}

std::optional<CoreOperationRequest> ChannelDispatcher::coreOperationRequestOf(const ChannelFrame &frame,
                                                                           HVBackupProgressLogger *logger)
{
    if (const CoreOperationRequest *request = std::get_if<CoreOperationRequest>(&frame.record))
        return *request;
    // A frame that did not come through the dispatcher's decoding.
    QString why;
    if (std::optional<CoreOperationRequest> request = CoreOperationRequest::fromFrameData(frame.data, &why))
        return request;
    refuseCoreOperationRequest(frame, why, logger);
    return std::nullopt;
}

void ChannelDispatcher::refuseCoreOperationRequest(const ChannelFrame &frame, const QString &why,
                                                   HVBackupProgressLogger *logger)
{
    refuseFrame(logger, frame.type, frame.peer, frame.socket, why);
    // A start the application waits on hears why; answerRefusedStart sends
    // only to a start of a readable account and profile.
    const QVariantMap map = frame.dataMap();
    const QVariant user = map.value(QStringLiteral("userName"));
    const QVariant profile = map.value(QStringLiteral("profileName"));
    if (user.typeId() == QMetaType::QString && profile.typeId() == QMetaType::QString) {
        // Read leniently, for the answer only.
        CoreOperationRequest answer = CoreOperationRequest::fromMap(map);
        answer.asker = QPointer<QObject>(frame.socket.data());
        if (answer.action() == CoreOperationActionType::EStartAction)
            SolvaneCoreOperationsCoordinator::answerRefusedStart(
                answer, QStringLiteral("Unable to start the operation. \nReason: the request is malformed (%1).")
                    .arg(quotedValue(why, kReasonChars)));
    }
}

void ChannelDispatcher::postLogOperationStatus(const ChannelFrame &frame)
{
    OperationStatusNotice notice;
    if (frame.number == int(T::LogReports)) {
        const LogReportsMessage &report = frame.as<LogReportsMessage>();
        notice = OperationStatusNotice::lastActivity(report.userName.value_or(QString()), report.profileName.value_or(QString()));
    } else {
        // The console takes the alerts as the scheduler wrote them.
        const RegisterAlertsMessage &alerts = frame.as<RegisterAlertsMessage>();
        notice.kind = OperationStatusNotice::Kind::RegisterAlerts;
        notice.userName = alerts.UserName.value_or(QString());
        notice.profileName = alerts.ProfileName.value_or(QString());
        notice.data = alerts.Data;
        notice.extra = alerts.extra;
    }
    emit mContext.users->logOperationStatus(notice);
}

bool ChannelDispatcher::isAwaitingSignIn(const QTcpSocket *socket)
{
    return socket && socket->property(kAwaitingSignInProperty).toBool();
}

void ChannelDispatcher::runBuiltIn(const ChannelFrame &frame)
{
    switch (ChannelMessageType(frame.number)) {
    case T::PingMessage:
        mRegistration->pingMessage(frame.as<PingMessage>(), frame.socket);
        return;
    case T::PingFromMonitor:
        mRegistration->pingFromMonitor(frame.as<PingFromMonitorMessage>(), frame.socket);
        return;
    case T::Logout:
        mRegistration->logout(frame.as<LogoutMessage>(), frame.socket);
        return;
    case T::AutoLogin:
        mRegistration->autoLogin(frame.as<AutoLoginMessage>());
        return;
    case T::NormalLogin:
        mRegistration->normalLogin(frame.as<NormalLoginMessage>(), frame.socket);
        return;
    case T::FullDiskAccess:
    case T::FDAMessage:
        // Full-disk access is a permission this platform does not have: the
        // check runs only where it exists, and without it there is no reply.
        if (!HVUtility::isMojaveOrLaterOS())
            return;
        break;
    case T::LogReports:
    case T::RegisterAlerts:
        postLogOperationStatus(frame);
        return;
    case T::AwaitingSignIn:
        // The peer check has made sure it names the peer's own profile: its
        // window waits for its user, and the link is kept for it. The cap
        // on the uid's connections still holds.
        if (frame.socket && !isAwaitingSignIn(frame.socket)) {
            frame.socket->setProperty(kAwaitingSignInProperty, true);
            mContext.logger->logDaemonTrace(
                QStringLiteral("Channel connection from port %1 waits for its user's sign-in (profile %2); it is kept")
                    .arg(frame.socket->peerPort())
                    .arg(quotedValue(frame.as<AwaitingSignInMessage>().profileName)),
                false);
        }
        return;
    case T::OpenDesktopNotification: // also every name not in the table
    case T::SetResumeState:
        // The daemon does nothing with these.
        return;
    default:
        break;
    }
    mContext.logger->logDaemonTrace(
        QStringLiteral("Channel message %1 (%2) is not served by this daemon; ignored").arg(quotedValue(frame.type)).arg(frame.number), false);
}

// ---- Messages to the applications -------------------------------------------------

void ChannelDispatcher::sendScanningStatus(const DaemonCoreContext &context, const QString &backupType,
                                           const QString &profile, const QString &user, bool shouldStop,
                                           bool isDBUpdate)
{
    QString state = shouldStop ? QStringLiteral("stop") : QStringLiteral("start");
    if (isDBUpdate)
        state = QStringLiteral("dbCleaning");
    context.users->sendData(ChannelMessages::scanningStatus(profile, user, backupType, state), 0, profile, user);
    context.logger->logDedupTrace(
        QStringLiteral("Send scanning status : %1 User : %2 Profile : %3").arg(state, user, profile), false);
}

void ChannelDispatcher::changeScanningLabel(const QString &label, const QString &user)
{
    Q_UNUSED(label);
    Q_UNUSED(user);
}

void ChannelDispatcher::updateUI(const DaemonCoreContext &context, const EnumerationRequest &request)
{
    const QString profile = request.profileName.value_or(QString());
    const QString user = request.solvaneUserName.value_or(QString());
    const QString backupType = request.BackupsetType.value_or(QString());
    context.users->sendData(ChannelMessages::updateFileCountZero(profile, user, backupType), 0, profile, user);
}

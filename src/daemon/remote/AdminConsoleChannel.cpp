/*
 * Runs one channel per administrator account. The channel polls the admin server for propagated
 * changes and applies them, while a second thread registers the sub-accounts and their profiles
 * there. Status notices go through Pending: a per-profile queue edits the status file first and
 * then leaves a registration for that second thread to send. The AdminConsoleChannels functions
 * keep the channels by parent account. A start fetches a token, pulls the parent's current text,
 * then joins the running channel or creates one, whose clock must be set before it starts. The
 * stop functions end a channel when its sub-accounts no longer need it.
 */
#include "remote/AdminConsoleChannel.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "logging/HVBackupProgressLogger.h"
#include "net/DomainResponseHandler.h"
#include "utility/HavrelExtension.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "remote/AdminPropagation.h"
#include "remote/ChannelPoll.h"
#include "remote/ConnectedChannels.h"
#include "remote/ProfileOperationStatus.h"
#include "remote/ProfileSettingsFiles.h"
#include "remote/LockDetails.h"
#include "remote/RemoteAccess.h"
#include "remote/RemoteOperations.h"
#include "remote/SessionWait.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "user/urlEncode.h"

#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QThreadPool>

#include <chrono>
#include <condition_variable>
#include <deque>

// The status file lies below the profile's home, which may never answer (a
// hung mount of the user's), and notices come on the thread that serves
// every user: each profile's edits run in turn on a thread counted against
// its user, and its registration follows its edit.
struct AdminConsoleChannel::Pending : std::enable_shared_from_this<AdminConsoleChannel::Pending> {
    // One queued change to a profile's status file. The key is the user, a line feed and the
    // profile; activity tells whether the registration that follows reports the user as active.
    struct Edit {
        QString key;
        bool activity = false;
        std::function<void()> run;
    };
    // Guards registrations and edits, and is never held while an edit runs, since that may take
    // very long.
    std::mutex lock;
    // Signalled when a profile's queue goes away; waitForStatusEdits waits on it.
    std::condition_variable idle;
    // Registrations due, one per user and profile however many notices came in.
    QMap<QString, bool> registrations;
    // A profile has an entry just as long as a worker serves it. The front edit is the one being
    // run.
    QHash<QString, std::deque<Edit>> edits;
    // Where a refused edit is told.
    HVBackupProgressLogger *logger = nullptr;

    explicit Pending(HVBackupProgressLogger *trace)
        : logger(trace)
    {
    }

    void registered(const QString &key, bool activity)
    {
        // The caller holds the lock. Activity sticks until the entry is sent: an alert, a backup
        // and another alert leave one entry with true.
        bool &pending = registrations[key];
        pending = pending || activity;
    }

    void add(const QString &profile, const QString &key, bool activity, std::function<void()> run)
    {
        std::lock_guard<std::mutex> guard(lock);
        // An edit already in the queue means a worker is running, because the worker removes an
        // edit only after it has run.
        std::deque<Edit> &queue = edits[profile];
        queue.push_back(Edit{key, activity, std::move(run)});
        if (queue.size() > 1)
            return; // the profile's worker takes it in turn
        const std::optional<uid_t> uid = Processes::uidForUserName(profile);
        // The worker holds this object alive, so an edit that hangs may outlast the channel that
        // queued it.
        auto self = shared_from_this();
        // A profile whose user id is not found is counted under uid_t(-2). The new thread must not
        // be this one: the lock is held here and drain takes it.
        if (!ProfileFileReads::detail::startCounted(uid.value_or(uid_t(-2)), [self, profile] { self->drain(profile); })) {
            logger->logDaemonTrace(
                QStringLiteral("The status of %1 was not recorded: %2")
                    .arg(profile, ProfileFileReads::detail::refusedText(uid.value_or(uid_t(-2)))),
                true);
            // The status change is lost, but its registration is still noted, so the server hears
            // from the profile anyway.
            for (const Edit &edit : queue)
                registered(edit.key, edit.activity);
            edits.remove(profile);
            // Wakes a waiter here too, as no worker will do it for this queue.
            idle.notify_all();
        }
    }

    void drain(const QString &profile)
    {
        for (;;) {
            Edit edit;
            {
                std::lock_guard<std::mutex> guard(lock);
                // Copied, and left at the front while it runs, so that add sees a queue in service
                // and starts no second worker for the profile.
                edit = edits[profile].front();
            }
            edit.run();
            std::lock_guard<std::mutex> guard(lock);
            // Comes after the edit: a registration sent earlier would read the old status from the
            // file.
            registered(edit.key, edit.activity);
            // Looked up again, because edits added for other profiles may have moved the entries
            // of the hash in the meantime.
            std::deque<Edit> &queue = edits[profile];
            queue.pop_front();
            // Tested under the same lock as the removal. Otherwise add could put an edit behind a
            // worker that is just leaving, and nobody would run it.
            if (queue.empty()) {
                edits.remove(profile);
                idle.notify_all();
                return;
            }
        }
    }
};

namespace {

ChannelParams withContext(ChannelParams params, const RemoteContext &context)
{
    // Stores the address and no copy, so the context has to outlive whoever reads it through the
    // parameters.
    params.context = &context;
    return params;
}

} // namespace

AdminConsoleChannel::AdminConsoleChannel(const ChannelParams &params, const QString &parent)
    : AdminConsoleChannel(RemoteContext::process(), params, parent)
{
}

AdminConsoleChannel::AdminConsoleChannel(const RemoteContext &context, const ChannelParams &params, const QString &parent)
    : ChannelReadWriteOperation(withContext(params, context)), mParent(parent),
      mPending(std::make_shared<Pending>(context.logger))
{
    // The look-ups and the reaction to a new machine name are function members, so they can be
    // replaced after construction.
    const AdminPropagation::SubAccounts registry = AdminPropagation::SubAccounts::registry(context);
    subAccounts = registry.of;
    profilesOf = registry.profiles;
    // Captures the registry and not the channel, so the delayed job may run after the channel is
    // gone. It goes to the thread pool because it sleeps five seconds, which would hold up a
    // registration.
    machineNameChanged = [users = mContext.users] {
        QThreadPool::globalInstance()->start([users] {
            Timing::sleepMs(5000);
            RemoteTrace::line(QStringLiteral("Machine name changed, updating machine name in account dashboard from admin timer"));
            // Sessions that are stopping are left out.
            for (const auto &s : users->allConnectedChannels())
                if (const auto session = std::dynamic_pointer_cast<ConnectedChannels>(s); session && !session->stopOperation())
                    session->registerMac();
        });
    };
}

void AdminConsoleChannel::followMachineName()
{
    const QString now = HVUtility::machineName();
    // An empty answer keeps the last known name, so a failed look-up is not taken for a change.
    if (now.isEmpty() || now == mMachineName)
        return;
    // Stored before the callback, so one change is reported once.
    mMachineName = now;
    if (machineNameChanged)
        machineNameChanged();
}

AdminConsoleChannel::~AdminConsoleChannel()
{
    {
        // Taking the lock waits for a notice that is being handled. Dropping the context object
        // then ends the connection, so no later notice reaches a half-destroyed channel.
        std::lock_guard<std::mutex> lock(mNoticeLock);
        mNoticeContext.reset();
    }
    // The stop must be set before the joins, as the polling and registration loops run until they
    // see it.
    setStopOperation(true);
    join();
    if (mRegister.joinable())
        mRegister.join();
    mClock.join();
}

void AdminConsoleChannel::adminPropagationServerTime(const QString &token)
{
    // Set first: the registrations below carry the clock's token and time. A later call renews the
    // token and registers again, but neither connects nor starts a thread a second time.
    mClock.set(token, mStop);
    {
        std::lock_guard<std::mutex> lock(mNoticeLock);
        if (!mNoticeContext) {
            mNoticeContext = std::make_unique<QObject>();
            // A direct connection runs the handler on the thread that emits the notice, which is
            // why the context object is guarded by a lock.
            QObject::connect(mContext.users, &UserDS::logOperationStatus, mNoticeContext.get(),
                             [this](const OperationStatusNotice &notice) {
                                 std::unique_lock<std::mutex> lock(mNoticeLock, std::try_to_lock);
                                 // Not taken: the channel is going away.
                                 if (lock.owns_lock() && mNoticeContext)
                                     logOperationStatus(notice);
                             }, Qt::DirectConnection);
        }
    }
    // The first registration runs on the caller's thread, so it is attempted before this method
    // returns.
    registerAdminUsers();
    if (!mRegister.joinable())
        mRegister = std::thread([this] {
            // One thread keeps two rhythms: due registrations go out after each short wait, and
            // all users are registered once the waits add up to kRegisterMs. The time spent
            // sending is not counted. A stop ends the wait and with it the loop.
            qint64 sinceAll = 0;
            while (!SessionWait::waitUnlessStopped(mStop, kPendingCheckMs)) {
                sendPendingRegistrations();
                sinceAll += kPendingCheckMs;
                if (sinceAll >= kRegisterMs) {
                    sinceAll = 0;
                    registerAdminUsers();
                }
            }
        });
}

QString AdminConsoleChannel::accountStatus(const QString &profile, const QString &seconds) const
{
    const QString keepAlive = ProfileSettingsFiles::pathForKey(QStringLiteral("AdminKeepAlive"), profile);
    // A profile without a path for the keep-alive file counts as not alive.
    const bool alive = !keepAlive.isEmpty() && QFileInfo::exists(keepAlive);
    // Each profile's own state: one blocked profile must not mark the others.
    const bool blocked = mContext.users->isProfileBlocked(profile);
    // The number adds 1 for a missing keep-alive file and 2 for a blocked profile. At second 1000,
    // a blocked profile with the file gives "1000_2"; with neither file nor block it is "1000_1".
    return seconds + u'_' + QString::number((alive ? 0 : 1) + (blocked ? 2 : 0));
}

LongPoll::Fields AdminConsoleChannel::registrationFields(const QString &user, const QString &profile,
                                                        bool lastActivity) const
{
    // Taken once, so "at" and "la" carry the same second.
    const QString seconds = mClock.seconds();
    const QString status = ProfileOperationStatus::lastBackupStatus(profile);
    const QString alerts = ProfileOperationStatus::alertItems(profile);
    // The nickname is stored per user in the profile's own file; without one the machine name
    // takes its place below.
    const QString nick = ProfileFileReads::readDictionaryAt(
                             Paths::standardize(HVLocalizedString(QStringLiteral("MultiplePCStateFilePath")), profile))
                             .value(user)
                             .toMap()
                             .value(QStringLiteral("MultipleMacFolderName"))
                             .toString();
    // Every value is escaped on its own by the body: a nickname with "&"
    // or "=" cannot add fields.
    LongPoll::Fields fields{{QStringLiteral("cname"), HVDaemonUtility::modifyHavrelUserName(user)},
            {QStringLiteral("aname"), mParent.toLower()},
            {QStringLiteral("pname"), profile},
            {QStringLiteral("hname"), mMachineName},
            {QStringLiteral("nname"), nick.isEmpty() ? mMachineName : nick},
            {QStringLiteral("mid"), mMacId},
            {QStringLiteral("at"), accountStatus(profile, seconds)},
            {QStringLiteral("lbs"), status.isEmpty() ? QStringLiteral(" ") : status},
            {QStringLiteral("st"), mClock.token()},
            {QStringLiteral("type"), QStringLiteral("mac")},
            {QStringLiteral("as"), alerts.isEmpty() ? QStringLiteral(" ") : urlEncode::encodePerRequirement(alerts)}};
    // Present when the registration stands for something the user did; the regular registrations
    // leave it out.
    if (lastActivity)
        fields.append({QStringLiteral("la"), seconds});
    fields.append({QStringLiteral("ver"), QStringLiteral("vorn004")});
    fields.append({QStringLiteral("ct"), QStringLiteral("0")});
    return fields;
}

void AdminConsoleChannel::registerAdminUsers()
{
    // Without a connection the round is skipped; the registration thread tries again after its
    // next full interval.
    if (stopOperation() || !isRemoteReachability())
        return;
    // Done before the fields are built, so they carry the current name.
    followMachineName();
    for (const QString &user : subAccounts(mParent))
        for (const QString &profile : profilesOf(user)) {
            // Fresh for each pair, so one failure is not reported for the next. An error is traced
            // and the walk goes on.
            HttpError error;
            LongPoll::httpsCall(LongPoll::url(mServerIP, mPortNo, QStringLiteral("cdpush")),
                                LongPoll::body(registrationFields(user, profile)), &error);
            trace(QStringLiteral("Register to AdminConsole \t\t User: %1 Profile: %2 AliveTime: %3 BackupStatus: %4 machinename: %5")
                      .arg(user, profile, accountStatus(profile, mClock.seconds()),
                           ProfileOperationStatus::lastBackupStatus(profile), mMachineName));
            if (!error.isNull())
                trace(QStringLiteral("Error code %1 Register to AdminConsole \t\t User: %2 Profile: %3")
                          .arg(error.code)
                          .arg(user, profile));
        }
}

// Registers one pair as registerAdminUsers does, and can also report the user as active.
void AdminConsoleChannel::registerAdminForUser(const QString &user, const QString &profile, bool lastActivity)
{
    if (stopOperation() || !isRemoteReachability())
        return;
    followMachineName();
    HttpError error;
    LongPoll::httpsCall(LongPoll::url(mServerIP, mPortNo, QStringLiteral("cdpush")),
                        LongPoll::body(registrationFields(user, profile, lastActivity)), &error);
    trace(QStringLiteral("Update admin dashboard for Event Occurred/Registration . \t\t User: %1 Profile: %2 AliveTime: %3 "
                         "BackupStatus: %4 alertString: %5 isUserActivity %6")
              .arg(user, profile, accountStatus(profile, mClock.seconds()), ProfileOperationStatus::lastBackupStatus(profile),
                   ProfileOperationStatus::alertItems(profile))
              .arg(lastActivity ? 1 : 0));
    if (!error.isNull())
        trace(QStringLiteral("Error code %1 Register to AdminConsole \t\t User: %2 Profile: %3").arg(error.code).arg(user, profile));
}

void AdminConsoleChannel::logOperationStatus(const OperationStatusNotice &notice)
{
    const QString &user = notice.userName;
    const QString &profile = notice.profileName;
    // A notice without a user or profile cannot be registered. One that comes in while the server
    // cannot be reached is dropped, and its status edit with it.
    if (stopOperation() || user.isEmpty() || profile.isEmpty() || !isRemoteReachability())
        return;
    // The signal is shared by all channels, so each takes just the notices of its parent account
    // and that account's sub-accounts.
    if (user != mParent && !subAccounts(mParent).contains(user))
        return;
    // Backups and explicit activity notices count as use of the account; alert notices do not.
    const bool activity = notice.kind == OperationStatusNotice::Kind::BackupStatus
                          || notice.kind == OperationStatusNotice::Kind::LastActivity;
    // Taken now and not inside the edit, so a wait in the queue does not shift the time of the
    // backup.
    const QString seconds = mClock.seconds();
    // The edit captures copies and not the channel, as it may run after the channel's end. An
    // activity notice changes no file, yet passes through the queue so that its registration
    // follows earlier edits of the profile.
    mPending->add(profile, user + u'\n' + profile, activity, [notice, profile, seconds] {
        if (notice.kind == OperationStatusNotice::Kind::BackupStatus) {
            ProfileOperationStatus::recordBackupStatus(profile, seconds, notice.backupStatusCode(), notice.backupAlert());
        } else if (notice.kind == OperationStatusNotice::Kind::RegisterAlerts) {
            // One notice may carry several alerts; a non-zero "AlertOperation" is passed on as
            // true.
            for (const QVariant &entry : notice.alerts()) {
                const QVariantMap alert = entry.toMap();
                ProfileOperationStatus::registerAlert(
                    profile, alert.value(QStringLiteral("AlertString")).toString(),
                    ProfileSettingsFiles::integer(alert.value(QStringLiteral("AlertOperation"))) != 0);
            }
        }
    });
}

bool AdminConsoleChannel::waitForStatusEdits(int timeoutMs) const
{
    std::unique_lock<std::mutex> guard(mPending->lock);
    // Waits for the queues of all profiles. The result is false when the time runs out with edits
    // still open.
    return mPending->idle.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return mPending->edits.isEmpty(); });
}

void AdminConsoleChannel::sendPendingRegistrations()
{
    QMap<QString, bool> pending;
    {
        std::lock_guard<std::mutex> lock(mPending->lock);
        // Takes all due entries at once, so the lock is free during the network calls and new
        // notices gather in an empty map.
        pending.swap(mPending->registrations);
    }
    // Splits the key again: "u1", a line feed and "p1" give user "u1" and profile "p1".
    for (auto it = pending.cbegin(); it != pending.cend(); ++it)
        registerAdminForUser(it.key().section(u'\n', 0, 0), it.key().section(u'\n', 1), it.value());
}

void AdminConsoleChannel::main()
{
    trace(QStringLiteral("AdminConsole channel Start. \t\t\tbrowser: %1 ParentAccount: %2 ").arg(mBrowserId, mParent));
    // The wait follows a poll whether it worked or not, so a failing server is not asked in a
    // tight loop. A stop cuts the wait short.
    while (!stopOperation()) {
        if (isRemoteReachability())
            pollOnce();
        waitUnlessStopped(kPollMs);
    }
    trace(QStringLiteral("Stop AdminConsole Channel. \t\t\tParentAccount: %1").arg(mParent));
}

void AdminConsoleChannel::pollOnce()
{
    bool authFailed = false;
    // The appliers and the sub-account look-up are built for each message, over this channel's
    // context.
    const auto apply = [this](const QString &text) {
        AdminPropagation::applyMessage(text, mParent, AccountPropagation::Appliers::daemon(mContext),
                                       AdminPropagation::SubAccounts::registry(mContext));
    };
    const int code = ChannelPoll::once(mServerIP, mPortNo, mParent + QStringLiteral("_master_prop_grp"), mClock.token(),
                                       mSequence, apply, &authFailed);
    if (code != 0)
        trace(QStringLiteral("Error code : %1  while polling admin server User: %2 Profile: %3 ")
                  .arg(code)
                  .arg(mUserName, mProfileName));
    // Other errors need nothing more here: main polls again after its pause.
    if (!authFailed)
        return;
    const int failures = ++mAuthFailures;
    trace(QStringLiteral("Admin channel User authentication failed error occurred for parent account : %1, retry count %2")
              .arg(mParent)
              .arg(failures));
    // The first refusal renews the token at once; from the second on, a pause of kAuthRetryMs
    // comes first. A stop during the pause leaves without asking for a token.
    if (failures != 1 && waitUnlessStopped(kAuthRetryMs))
        return;
    resetServerTime();
}

bool AdminConsoleChannel::resetServerTime()
{
    trace(QStringLiteral("Admin Channel Reset Server time called due to user Auth failed for parent account %1").arg(mParent));
    // With a failing proxy the token service is not asked. The short pause delays the next
    // attempt.
    if (!DomainResponseHandler::isValidResponse()) {
        mContext.trace(QStringLiteral("Prxoy Failure:Admin console reset ST failed"));
        waitUnlessStopped(2000);
        return false;
    }
    // The parent's own login may not be on this machine, so the token is asked for with the login
    // of the first profile of the first sub-account.
    const QStringList subs = subAccounts(mParent);
    const QStringList profiles = subs.isEmpty() ? QStringList() : profilesOf(subs.first());
    QString token;
    if (!profiles.isEmpty()) {
        const QVariantMap details = RemoteAccess::loginDetailsForProfile(profiles.first());
        const QString user = details.value(QStringLiteral("Username")).toString();
        const QString password = HavrelExtension::decryptedString(details.value(QStringLiteral("Password")).toString());
        if (!user.isEmpty()) {
            trace(QStringLiteral("Reset server time for admin channel : %1 User: %2 ")
                      .arg(AdminConsoleChannels::administersItself(user, mParent) ? QStringLiteral("RemoteLogin")
                                                                                  : QStringLiteral("getNSToken"),
                           user));
            token = AdminConsoleChannels::businessToken(user, password, mParent);
        }
    }
    // Reached as well when no sub-account, profile or user name was found.
    if (token.isEmpty()) {
        // The old clock runs on; the next refusal asks again.
        waitUnlessStopped(2000);
        return false;
    }
    // The polls and registrations take the token from the clock, so they go on with the new one
    // without a restart.
    mClock.set(token, mStop);
    return true;
}

namespace AdminConsoleChannels {

namespace {

ChannelRegistry<AdminConsoleChannel> &registry()
{
    // Allocated once and not destroyed, so no channel is torn down by static destructors at exit.
    static auto *channels = new ChannelRegistry<AdminConsoleChannel>;
    return *channels;
}

} // namespace

bool administersItself(const QString &user, const QString &parent)
{
    // The names as the sign-in gives them: a parent spelt otherwise is
    // another account to the token service, which is asked with "parent".
    return !user.isEmpty() && user == parent;
}

QString businessToken(const QString &user, const QString &password, const QString &parent)
{
    // For callers that need neither the reply text nor the error.
    QString reply;
    HttpError error;
    return businessToken(user, password, parent, &reply, &error);
}

QString businessToken(const QString &user, const QString &password, const QString &parent, QString *reply,
                      HttpError *error)
{
    // An administrator is no sub-account of itself: its own channel starts
    // with the token of its remote login.
    const std::optional<QJsonValue> answer = administersItself(user, parent)
                                                 ? RemoteLogin::fetch(user, password, error)
                                                 : RemoteLogin::fetchBusinessToken(user, password, parent, error);
    *reply = answer ? QString::fromUtf8(QJsonDocument::fromVariant(answer->toVariant()).toJson(QJsonDocument::Compact))
                    : QString();
    // Gives the token from either kind of answer; callers take an empty one as a failure.
    return RemoteLogin::tokenOf(answer);
}

// The parent's whole current text ("<parent>_master_prop_serv_grp").
std::optional<QString> pullParentText(const QString &server, const QString &port, const QString &parent,
                                      const QString &token)
{
    // Not passed on: for the callers a failed request and a reply without content are the same, no
    // text.
    HttpError error;
    const std::optional<ChannelPollReply> pulled = ChannelPollReply::from(LongPoll::httpsCall(
        LongPoll::url(server, port, QStringLiteral("sub")),
        LongPoll::body({{QStringLiteral("cname"), parent + QStringLiteral("_master_prop_serv_grp")},
                        {QStringLiteral("seq"), QStringLiteral("1")},
                        {QStringLiteral("st"), token},
                        {QStringLiteral("ps"), QStringLiteral("1")}}),
        &error));
    // Other kinds of reply carry no settings. With no value the callers apply nothing, which
    // differs from applying an empty text.
    if (pulled && pulled->kind == ChannelPollReply::Kind::File && pulled->hasContent)
        return pulled->decodedContent();
    return std::nullopt;
}

void pullForEveryParent()
{
    for (const QString &parent : registry().keys()) {
        const std::shared_ptr<AdminConsoleChannel> channel = registry().running(parent);
        // A channel may have stopped since the keys were read.
        if (!channel)
            continue;
        const QString token = channel->serverTime();
        RemoteTrace::line(QStringLiteral("Attempting to pull admin data after network connectivity for parent account %1 ST %2")
                              .arg(parent, token));
        // The pull is made with the channel's token, so this parent is left out and the others
        // still get their turn.
        if (token.isEmpty()) {
            RemoteTrace::line(
                QStringLiteral("Pulling admin data after network connectivity failed ad ST not available for parent account %1")
                    .arg(parent));
            continue;
        }
        const std::optional<QString> text = pullParentText(channel->serverIP(), channel->portNo(), parent, token);
        if (!text)
            continue;
        // One download serves all sub-accounts and profiles of the parent; each pair is then
        // judged by itself in applyFullPull.
        for (const QString &sub : channel->subAccounts(parent))
            for (const QString &profile : channel->profilesOf(sub))
                AdminPropagation::applyFullPull(*text, parent, sub, profile,
                                                AccountPropagation::Appliers::daemon(channel->context()));
    }
}

QString adminServer(const QVariantMap &loginDetails)
{
    // The parent's server goes before the account's own, which serves when no parent server is
    // named.
    const QString parentServer = loginDetails.value(QStringLiteral("parent_remote_manage_server_https")).toString();
    return parentServer.isEmpty() ? loginDetails.value(QStringLiteral("remote_manage_server_https")).toString()
                                  : parentServer;
}

QString parentOfSignIn(const QVariantMap &loginDetails)
{
    // Only a business account has an administrator; one that names none
    // administers itself.
    RemoteOperations *operations = RemoteOperations::installed();
    // Without installed operations the account cannot be checked, and the empty result keeps a
    // channel from starting.
    if (!operations || !operations->validateUser(loginDetails))
        return QString();
    const QString parent = loginDetails.value(QStringLiteral("ParentAccount")).toString();
    return parent.isEmpty() ? loginDetails.value(QStringLiteral("Username")).toString() : parent;
}

namespace {

// Who asks for the channel, as the session or the sign-in gives it.
struct StartArgs {
    QString user;
    QString profile;
    QString port;
    QString macID;
    QString machineName;
    // The channel's domain name; the admin server when null.
    QString domain;
    // False keeps the channel off for this account; startFor then traces the skip.
    bool polling = true;
    // The registry and trace of the channel.
    const RemoteContext *context = nullptr;
};

bool proxyFails()
{
    // Returns true when the start must be given up, after tracing the reason.
    if (DomainResponseHandler::isValidResponse())
        return false;
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(QStringLiteral("Proxy Failure:start admin chanel failed"), true);
    return true;
}

// The caller of a start at the daemon's start has checked the proxy once
// for every profile.
void startFor(const StartArgs &args, const QString &parent, StartOrigin origin, const QString &creatingLine)
{
    const bool atStart = origin == StartOrigin::DaemonStart;
    const QString &user = args.user;
    const QString &profile = args.profile;
    // True means skip. The trace names the start for one user with a prefix, and the daemon's
    // start without.
    const auto newFlow = [&] {
        if (args.polling)
            return false;
        RemoteTrace::line(QStringLiteral("%1Skipping admin channel for user %2 profile %3 (new flow)")
                              .arg(atStart ? QString() : QStringLiteral("(startAdminChannelforUser) "), user, profile));
        return true;
    };
    const auto adopted = [&] {
        // The marker is a file per user below the profile's home: "%@" in its path template is
        // replaced by the user's name, and its mere existence counts.
        QString marker = HVLocalizedString(QStringLiteral("MachineAdoptStatus"));
        marker.replace(QStringLiteral("%@"), user);
        if (!QFileInfo::exists(Paths::standardize(marker, profile)))
            return false;
        args.context->trace(QStringLiteral("Machine adopted. Hence, not started Admin channel  for user : %1 ").arg(user));
        return true;
    };
    // Either answer keeps the channel off; the order decides which trace
    // says why: the walk at the daemon's start sorts the profiles by flow
    // first, a start for one user tells first that the machine was adopted.
    if (atStart ? newFlow() || adopted() : adopted() || newFlow())
        return;
    // A later start checks the proxy before it asks whether the account is
    // a business one: a failing proxy is traced for every account.
    if (!atStart && proxyFails())
        return;
    // No administrator, so there is nothing to follow.
    if (parent.isEmpty())
        return;
    const QVariantMap details = RemoteAccess::loginDetailsForProfile(profile);
    // One start at a time, so the parent gets one channel.
    static QMutex startLock;
    // Held to the end, through the token request and the pull. Two sign-ins under one parent thus
    // run in turn, and the second finds the channel of the first.
    QMutexLocker lock(&startLock);
    const std::shared_ptr<AdminConsoleChannel> running = registry().running(parent);
    QString server = adminServer(details);
    QString token;
    // A running channel lends its token and server, so a joining profile needs no request to the
    // token service and stays on the server in use.
    if (running) {
        token = running->serverTime();
        server = running->serverIP();
    } else {
        QString reply;
        HttpError error;
        token = businessToken(user, HavrelExtension::decryptedString(details.value(QStringLiteral("Password")).toString()),
                              parent, &reply, &error);
        RemoteTrace::line(QStringLiteral("Fetching ST data for admin access on %1:  \t\t\tUser: %2 Profile: %3 ::: %4 | "
                                         "error while fetching from server : %5 | %6error while parsing : %7")
                              .arg(atStart ? QStringLiteral("daemon start") : QStringLiteral("login,etc.."), user, profile,
                                   reply)
                              .arg(error.code)
                              .arg(atStart ? QStringLiteral("| ") : QString(), error.description));
        // Matters for a new channel only, as a running one has brought its server along. The token
        // reply is traced before this test.
        if (server.isEmpty()) {
            RemoteTrace::line(QStringLiteral("No admin ip observed for enterprise account on %1 subAccount %2, Parent "
                                             "Account %3, profile %4")
                                  .arg(atStart ? QStringLiteral("daemon start,") : QStringLiteral("login,etc..,  "), user,
                                       parent, profile));
            return;
        }
    }
    if (token.isEmpty()) {
        RemoteTrace::line(QStringLiteral("Business token not received for parent account %1").arg(parent));
        return;
    }
    // Must come before the registrations below. stopForProfile, stopForUser and resetForAdmin also
    // find the account through this entry.
    args.context->users->addSubaccountName(user, profile, parent);
    // The administrator's current settings for this sub-account and profile.
    if (const std::optional<QString> text = pullParentText(server, args.port, parent, token))
        AdminPropagation::applyFullPull(*text, parent, user, profile, AccountPropagation::Appliers::daemon(*args.context));
    if (running) {
        // The profile joins the running channel: its registration carries
        // the user's activity, as a profile that starts is one in use.
        if (atStart)
            args.context->remote->sendAlertStatusOnOverInstallation(user, profile);
        // Reaches the channels through the shared signal; the one of this parent queues the
        // registration.
        emit args.context->users->logOperationStatus(OperationStatusNotice::lastActivity(user, profile));
        running->registerAdminUsers();
        return;
    }
    if (!creatingLine.isEmpty())
        RemoteTrace::line(creatingLine);
    RemoteTrace::line(QStringLiteral("AdminConsoleChannel started with new HTTPS flow with https ip %1 for admin account %2")
                          .arg(server, parent));
    auto channel = std::make_shared<AdminConsoleChannel>(
        *args.context,
        ChannelParams::forBrowser(user, profile, server, args.port, args.macID, args.machineName, QString(),
                                  args.domain.isNull() ? server : args.domain),
        parent);
    RemoteTrace::line(QStringLiteral("\n\n\n AdminConsole channel initializeObervers <AdminConsoleChannel: 0x%1>")
                          .arg(quintptr(channel.get()), 0, 16));
    // The clock comes first, because polling sends its token from the first request on.
    channel->adminPropagationServerTime(token);
    channel->start();
    // Entered after the start, but still under the start lock, so no other start can miss the
    // channel in between.
    registry().replace(parent, channel);
    if (atStart)
        args.context->remote->sendAlertStatusOnOverInstallation(user, profile);
}

} // namespace

void startForSession(ConnectedChannels &session, const QString &parent, StartOrigin origin, const QString &creatingLine)
{
    // startFor leaves this check to its callers at the daemon's start, but makes it itself for a
    // later start. Here it is made for the one session.
    if (origin == StartOrigin::DaemonStart && proxyFails())
        return;
    startFor(StartArgs{session.userName(), session.profileName(), session.portNo(), session.macID(), session.machineName(),
                       session.httpsServerDomainName(), session.shouldFollowPollingFlow(), &session.context()},
             parent, origin, creatingLine);
}

void startAtDaemonStart(const RemoteContext &context, const QStringList &profiles)
{
    // One check for the whole walk, so a failing proxy is traced once and not per profile.
    if (proxyFails())
        return;
    for (const QString &profile : profiles) {
        const QVariantMap details = RemoteAccess::loginDetailsForProfile(profile);
        // Profiles without login details or without this flag are passed over before anything is
        // asked of the network.
        if (details.isEmpty() || !details.value(QStringLiteral("isZOZ")).toBool())
            continue;
        const QString user = details.value(QStringLiteral("Username")).toString();
        if (user.isEmpty())
            continue;
        // Each profile of a running channel is registered under it and the
        // walk goes on: a later profile of another administrator would
        // otherwise get no channel until its next sign-in.
        startFor(StartArgs{user, profile, LongPoll::port(), HVUtility::machineID(), HVUtility::machineName(), QString(),
                           HVDaemonUtility::shouldFollowPollingFlowForUser(user, profile), &context},
                 parentOfSignIn(details), StartOrigin::DaemonStart, QString());
    }
}

std::shared_ptr<AdminConsoleChannel> channelFor(const QString &parent)
{
    return registry().value(parent);
}

bool runsOnOtherServer(const QString &parent, const QString &server)
{
    const std::shared_ptr<AdminConsoleChannel> channel = registry().running(parent);
    // False when no channel is running: with nothing to move, the caller has no reason to reset.
    return channel && channel->serverIP() != server;
}

namespace {

// The parent whose registry holds the account (the first one), "" for none.
QString registeredParentOf(const RemoteContext &context, const QString &user)
{
    // The hash has no fixed order, so for a user found under two parents either one may come back.
    const QHash<QString, QSet<QString>> parents = context.users->adminUsers();
    for (auto it = parents.cbegin(); it != parents.cend(); ++it)
        if (it.value().contains(user))
            return it.key();
    return QString();
}

// The parent's channel stops once no sub-account of it is registered.
void stopUnlessRegistered(const RemoteContext &context, const QString &parent, const QString &why)
{
    // A parent the registry does not know counts as one without sub-accounts, so its channel stops
    // too.
    if (parent.isEmpty() || !context.users->addedSubAccountsForParentAccount(parent).value_or(QSet<QString>()).isEmpty())
        return;
    // Asked for the trace alone; the stop below is called in either case.
    if (registry().value(parent))
        RemoteTrace::line(why);
    registry().stop(parent);
}

} // namespace

void startForUser(const RemoteContext &context, const QString &user, const QString &profile, const QString &creatingLine)
{
    const std::shared_ptr<ConnectedChannels> session =
        std::dynamic_pointer_cast<ConnectedChannels>(context.users->connChannelForProfile(profile));
    // The start needs the profile's live session for the same user. After a change of account, a
    // request for the former user ends here.
    if (!session || session->stopOperation() || session->userName() != user)
        return;
    startForSession(*session, parentOfSignIn(RemoteAccess::loginDetailsForProfile(profile)), StartOrigin::OneUser,
                    creatingLine);
}

void stopForProfile(const RemoteContext &context, const QString &user, const QString &profile)
{
    // Looked up before the removal, which may erase the entry that leads to the parent.
    const QString parent = registeredParentOf(context, user);
    if (parent.isEmpty())
        return;
    // Removes this one profile; the channel goes on while the parent has another sub-account
    // registered.
    context.users->removeSubaccountName(user, profile, parent);
    stopUnlessRegistered(context, parent, QStringLiteral("Stopping Admin channel of %1: no sub-account left").arg(parent));
}

void stopForUser(const RemoteContext &context, const QString &user)
{
    const QString parent = registeredParentOf(context, user);
    if (parent.isEmpty())
        return;
    // Removes the user with all its profiles, unlike stopForProfile.
    context.users->removeSubaccountName(user, parent);
    stopUnlessRegistered(context, parent, QStringLiteral("Machine adopted :stopping and removing Admin channel for User:%1 ").arg(user));
}

void stopAndStart(const RemoteContext &context, const QString &user, const QString &profile, const QString &previous)
{
    // Blocks the calling thread for the pause, so this does not belong on a thread that serves
    // others.
    Timing::sleepMs(kStopAndStartPauseMs);
    // The former account leaves first. If it was the last under its parent, that channel stops
    // before the new start. With the same user as before nothing is removed, and the start joins
    // the running channel.
    if (!previous.isEmpty() && previous != user)
        stopForProfile(context, previous, profile);
    startForUser(context, user, profile);
}

void resetForAdmin(const RemoteContext &context, const QString &parent, const QString &subAccount, const QString &profile)
{
    RemoteTrace::line(
        QStringLiteral("resetAdminChannelForAdmin %1 SubAccount = %2 Profile %3").arg(parent, subAccount, profile));
    UserDS *ds = context.users;
    // Every registered profile of every sub-account starts again, on the
    // server its sign-in names now; the one that asked first.
    QList<std::pair<QString, QString>> pairs{{subAccount, profile}};
    // Collected before the registry entry is removed below, since afterwards the sub-accounts can
    // no longer be listed. The asking pair is in the list already and is not added twice.
    for (const QString &sub : ds->addedSubAccountsForParentAccount(parent).value_or(QSet<QString>()))
        for (const QString &p : ds->profilesForSubAccount(sub).value_or(QSet<QString>()))
            if (!pairs.contains(std::pair{sub, p}))
                pairs.append({sub, p});
    ds->removeAdminUser(parent);
    // The old channel has to be gone before the starts: startFor would otherwise join it and keep
    // its server.
    registry().stop(parent);
    // The asking profile's sign-in names the new server; every other
    // profile's login files take it too, or its next sign-in would move
    // the channel back.
    const QString server = adminServer(RemoteAccess::loginDetailsForProfile(profile));
    RemoteOperations *operations = RemoteOperations::installed();
    for (const auto &[sub, p] : pairs) {
        // Written before the start, which reads the server from the login details. Without a
        // server name the files stay as they are.
        if (operations && !server.isEmpty())
            operations->updateLoginDetailsForUser(sub, p, server);
        // The first pair with a live session normally creates the channel and the later ones join
        // it. With "a" on "p1" asking and "b" on "p2" registered, "a" is started first.
        startForUser(context, sub, p);
    }
}

void pullLockDetails(const RemoteContext &context, const QString &user, const QString &profile)
{
    // Known locks stay until the channel changes them.
    if (QFileInfo::exists(LockDetails::path(profile, user)))
        return;
    const QVariantMap details = RemoteAccess::loginDetailsForProfile(profile);
    // Only a business account has an administrator whose locks hold.
    RemoteOperations *operations = RemoteOperations::installed();
    // Checked in this order so that operations is not used when null.
    if (!details.value(QStringLiteral("isZOZ")).toBool() || !operations || !operations->validateUser(details))
        return;
    const QString parent = registeredParentOf(context, user);
    const std::shared_ptr<AdminConsoleChannel> channel = parent.isEmpty() ? nullptr : registry().running(parent);
    // The pull borrows the token of a running channel; without one nothing is fetched here.
    if (!channel)
        return;
    // Read from this profile's sign-in and not from the channel, whereas the port and token below
    // are the channel's.
    const QString server = adminServer(details);
    const QString token = channel->serverTime();
    if (server.isEmpty()) {
        RemoteTrace::line(QStringLiteral("No admin ip 3rd"));
        return;
    }
    if (token.isEmpty())
        return;
    if (const std::optional<QString> text = pullParentText(server, channel->portNo(), parent, token))
        AdminPropagation::applyFullPull(*text, parent, user, profile, AccountPropagation::Appliers::daemon(context));
}

void stop(const RemoteContext &context, const QString &user, const ConnectedChannels *leaving)
{
    // One snapshot of the sessions is used for all parents.
    const auto sessions = context.users->allConnectedChannels();
    for (const QString &parent : registry().keys()) {
        const std::optional<QSet<QString>> subs = context.users->addedSubAccountsForParentAccount(parent);
        // Parents the user does not belong to are not touched.
        if (!subs || !subs->contains(user))
            continue;
        bool live = false;
        // Looks for another session that still needs the channel. The leaving one does not count
        // even if it is not marked as stopping yet; with a null pointer no session is left out.
        for (const auto &s : sessions)
            if (const auto session = std::dynamic_pointer_cast<ConnectedChannels>(s); session && session.get() != leaving
                && !session->stopOperation() && subs->contains(session->userName())) {
                live = true;
                break;
            }
        // Decided by live sessions, not by registered names as in stopUnlessRegistered. The
        // registered sub-accounts stay, so a later start finds them again.
        if (!live)
            registry().stop(parent);
    }
}

} // namespace AdminConsoleChannels

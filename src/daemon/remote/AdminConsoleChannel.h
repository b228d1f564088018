#pragma once
// AdminConsoleChannel: one per administrator (parent) account with
// sub-accounts signed in on this computer. It long-polls the parent's
// channel "<parent>_master_prop_grp" every 20 seconds and applies each
// new message to the sub-accounts, and registers every profile of every
// sub-account on the administrator's dashboard (cdpush) at start and
// every 120 seconds. Each registration carries that profile's own status:
// its blocked state, whether remote management is kept alive there, its
// last backup status and its alert codes. The daemon's status notices of
// the sub-accounts (a backup's end, registered alerts, the user's last
// activity) update the profile's status file and register it again.
//
// The channel keeps its own server time; its ticker and its registration
// thread end with the channel.
#include "foundation/UserDSStatusNotice.h"
#include "remote/ChannelReadWriteOperation.h"
#include "net/HttpTypes.h"
#include "remote/ServerTimeClock.h"

#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class ConnectedChannels;

class AdminConsoleChannel : public ChannelReadWriteOperation {
public:
    static constexpr qint64 kPollMs = 20000;
    static constexpr qint64 kRegisterMs = 120000;
    static constexpr qint64 kPendingCheckMs = 1000;
    // After the first refused server time, each new one is asked for only
    // after this pause.
    static constexpr qint64 kAuthRetryMs = 120000;

    // A channel over context's registry and trace.
    AdminConsoleChannel(const RemoteContext &context, const ChannelParams &params, const QString &parent);
    // The same over the process's bootstrap's.
    AdminConsoleChannel(const ChannelParams &params, const QString &parent);
    ~AdminConsoleChannel() override;

    QString parentAccountName() const { return mParent; }
    // Sets the clock, registers every profile once and starts the ticker
    // and the registration thread.
    void adminPropagationServerTime(const QString &token);
    QString serverTime() const { return mClock.token(); }
    void main() override;
    void pollOnce();
    // The channel takes up a changed computer name (and says so once).
    void followMachineName();
    // A new server time for the channel, from the sign-in of the first
    // sub-account's first profile (the remote login when that is the
    // parent itself, else the business token). False when none came.
    bool resetServerTime();
    int authFailures() const { return mAuthFailures.load(); }
    qint64 sequence() const { return mSequence.load(); }

    // Registration of every profile of every sub-account.
    void registerAdminUsers();
    // One profile's registration; lastActivity adds the user's activity
    // time ("la").
    void registerAdminForUser(const QString &user, const QString &profile, bool lastActivity);
    LongPoll::Fields registrationFields(const QString &user, const QString &profile, bool lastActivity = false) const;
    // A "logOperationStatus" notice: "UserName", "ProfileName", "Type"
    // ("BackupStatus", "RegisterAlerts", "LastActivity", ...), "Data".
    // Only the parent's own and its sub-accounts' notices count. The status
    // file changes at once; the profile's registration waits for the
    // registration thread (within a second), so that no poster waits on
    // the network.
    void logOperationStatus(const OperationStatusNotice &notice);
    // Sends the registrations the notices asked for.
    void sendPendingRegistrations();
    // "<seconds>_<digit>": 0 kept alive, 1 not; 2 and 3 the same when the
    // profile is blocked.
    QString accountStatus(const QString &profile, const QString &seconds) const;

    // The sub-accounts and profiles registered (the registry by default).
    std::function<QStringList(const QString &parent)> subAccounts;
    std::function<QStringList(const QString &subAccount)> profilesOf;
    // Told once when the computer's name differs from the channel's at a
    // registration; by default every session registers the machine again
    // on the account dashboard, 5 seconds later, on a worker.
    std::function<void()> machineNameChanged;
    // Waits, up to timeoutMs, until the status file edits of the notices
    // handled so far are done (they run on workers); false if not by then.
    bool waitForStatusEdits(int timeoutMs) const;

private:
    QString mParent;
    ServerTimeClock mClock;
    std::thread mRegister;
    std::atomic<qint64> mSequence{0};
    std::atomic<int> mAuthFailures{0};
    // The notices' connection; its lock keeps a notice being handled on
    // another thread from outliving the channel.
    std::unique_ptr<QObject> mNoticeContext;
    std::mutex mNoticeLock;
    // What notices leave to do: each profile's status file edits, in the
    // order the notices came, then "<user>\n<profile>" to its activity
    // flag for the next registration. Shared with the workers that edit,
    // which may outlive the channel.
    struct Pending;
    std::shared_ptr<Pending> mPending;
};

namespace AdminConsoleChannels {
// Which start asks: the one that follows the daemon's own start, or a
// later one for one account (a sign-in, a reset); they trace apart.
enum class StartOrigin { DaemonStart, OneUser };
// For a session of a sub-account: registers the sub-account and its
// profile for the parent and starts the parent's channel unless one runs.
// A WebSocket-flow session, an adopted machine, a proxy that fails the
// domain check, a sign-in without an admin server and a missing token
// start nothing (each traced); an empty parent (no business account) too.
// creatingLine, when given, goes to the remote trace only when a channel
// is made (not when one runs already or none may start).
void startForSession(ConnectedChannels &session, const QString &parent, StartOrigin origin = StartOrigin::OneUser,
                     const QString &creatingLine = QString());
// The daemon's start, at once and beside the sessions' starts (which wait
// on their remote logins): every signed-in profile of a business account
// of the long-poll flow joins its parent's channel, which starts with the
// first of them. The proxy is checked once for all.
// The channels get context's registry and trace.
void startAtDaemonStart(const RemoteContext &context, const QStringList &profiles);
std::shared_ptr<AdminConsoleChannel> channelFor(const QString &parent);
// The server of a sub-account's admin channel: its sign-in's
// "parent_remote_manage_server_https", else "remote_manage_server_https".
QString adminServer(const QVariantMap &loginDetails);
// The administrator of a business account's sign-in: its "ParentAccount",
// else the account itself ("Username"); "" for an account that is not a
// business account.
QString parentOfSignIn(const QVariantMap &loginDetails);
// Whether the parent is the account itself (the names exactly equal).
bool administersItself(const QString &user, const QString &parent);
// Whether the parent's channel runs, on a server other than server.
bool runsOnOtherServer(const QString &parent, const QString &server);

// What a sign-in changes, over context's registry and trace. Each may wait
// on the network or join a channel's threads: never called on the
// channel's thread.
// The account's session at the profile joins its parent's channel (and
// starts it unless it runs); nothing without a live session of the account.
void startForUser(const RemoteContext &context, const QString &user, const QString &profile,
                  const QString &creatingLine = QString());
// The account leaves its parent's registry at the profile (every profile:
// stopForUser); the parent's channel stops once no sub-account is left.
void stopForProfile(const RemoteContext &context, const QString &user, const QString &profile);
void stopForUser(const RemoteContext &context, const QString &user);
// A new account signed in at the profile: after a pause, the previous
// account leaves the parent's registry there and the new one joins.
constexpr qint64 kStopAndStartPauseMs = 10000;
void stopAndStart(const RemoteContext &context, const QString &user, const QString &profile, const QString &previous);
// The administrator's server changed: the parent is forgotten, its channel
// stops and starts again, on the new server, through each registered
// profile of its sub-accounts (subAccount at profile first).
void resetForAdmin(const RemoteContext &context, const QString &parent, const QString &subAccount, const QString &profile);
// A sign-in of a sub-account without a lock file yet reads the
// administrator's current settings (its locks) through the running
// channel of its parent.
void pullLockDetails(const RemoteContext &context, const QString &user, const QString &profile);
// Stops the channel of every parent of the user unless a live session of
// one of that parent's sub-accounts other than leaving remains; returns
// once the stopped channels' threads have ended.
void stop(const RemoteContext &context, const QString &user, const ConnectedChannels *leaving);
// The administrator's current settings again for every sub-account and
// profile of each running channel (after the network returns or a wake).
void pullForEveryParent();
// The token an admin channel starts with: the business token of a
// sub-account, the remote login's token when the account administers
// itself; "" on failure.
QString businessToken(const QString &user, const QString &password, const QString &parent);
// The same, with the reply as received (compact JSON, "" for none) and
// the transport error.
QString businessToken(const QString &user, const QString &password, const QString &parent, QString *reply,
                      HttpError *error);
} // namespace AdminConsoleChannels

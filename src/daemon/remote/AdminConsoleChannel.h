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
#include "remote/ChannelReadWriteOperation.h"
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
    void logOperationStatus(const QVariantMap &notice);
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
    // "<user>\n<profile>" to its activity flag.
    QMap<QString, bool> mPending;
    std::mutex mPendingLock;
};

namespace AdminConsoleChannels {
// For a session of a sub-account: registers the sub-account and its
// profile for the parent and starts the parent's channel unless one runs.
void startForSession(ConnectedChannels &session, const QString &parent);
std::shared_ptr<AdminConsoleChannel> channelFor(const QString &parent);
// Stops the channel of every parent of the user unless a live session of
// one of that parent's sub-accounts other than leaving remains; returns
// once the stopped channels' threads have ended.
void stop(const QString &user, const ConnectedChannels *leaving);
// The administrator's current settings again for every sub-account and
// profile of each running channel (after the network returns or a wake).
void pullForEveryParent();
// The business token of a sub-account: the server-time token, "" on failure.
QString businessToken(const QString &user, const QString &password, const QString &parent);
} // namespace AdminConsoleChannels

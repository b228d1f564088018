#pragma once
// AdminConsoleChannel: one per administrator (parent) account with
// sub-accounts signed in on this computer. It long-polls the parent's
// channel "<parent>_master_prop_grp" every 20 seconds and applies each
// new message to the sub-accounts, and registers every profile of every
// sub-account on the administrator's dashboard (cdpush) at start and
// every 120 seconds. Each registration carries that profile's own status:
// its blocked state and whether remote management is kept alive there.
//
// The channel keeps its own server time; its ticker and its registration
// thread end with the channel.
#include "remote/ChannelReadWriteOperation.h"
#include "remote/ServerTimeClock.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <thread>

class ConnectedChannels;

class AdminConsoleChannel : public ChannelReadWriteOperation {
public:
    static constexpr qint64 kPollMs = 20000;
    static constexpr qint64 kRegisterMs = 120000;

    AdminConsoleChannel(const ChannelParams &params, const QString &parent);
    ~AdminConsoleChannel() override;

    QString parentAccountName() const { return mParent; }
    // Sets the clock, registers every profile once and starts the ticker
    // and the registration thread.
    void adminPropagationServerTime(const QString &token);
    QString serverTime() const { return mClock.token(); }
    void main() override;
    void pollOnce();
    qint64 sequence() const { return mSequence.load(); }

    // Registration of every profile of every sub-account.
    void registerAdminUsers();
    LongPoll::Fields registrationFields(const QString &user, const QString &profile) const;
    // "<seconds>_<digit>": 0 kept alive, 1 not; 2 and 3 the same when the
    // profile is blocked.
    QString accountStatus(const QString &profile, const QString &seconds) const;

    // The sub-accounts and profiles registered (the registry by default).
    std::function<QStringList(const QString &parent)> subAccounts;
    std::function<QStringList(const QString &subAccount)> profilesOf;

private:
    QString mParent;
    ServerTimeClock mClock;
    std::thread mRegister;
    std::atomic<qint64> mSequence{0};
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
// The business token of a sub-account: the server-time token, "" on failure.
QString businessToken(const QString &user, const QString &password, const QString &parent);
} // namespace AdminConsoleChannels

#pragma once
// PropagationChannel: the long poll of an account's propagation channel
// "<user lower-cased>_prop", where the servers put the changes made for
// the whole account. Each new text goes through the apply pass for every
// profile of this computer with a live session of that account. One
// channel runs per account user; it starts when a session of the user
// sees a console browser and stops when the user's last session goes.
//
// The channel keeps its own server time, advanced by 10 seconds every 10
// seconds on its own ticker thread; the ticker ends with the channel.
#include "remote/ChannelReadWriteOperation.h"
#include "remote/ServerTimeClock.h"

#include <QMutex>
#include <QStringList>

#include <functional>
#include <memory>
#include <thread>

class ConnectedChannels;

class PropagationChannel : public ChannelReadWriteOperation {
public:
    static constexpr qint64 kIntervalMs = 5000;

    explicit PropagationChannel(const ChannelParams &params);
    ~PropagationChannel() override;

    // Starts the ticker at the token's time.
    void propagationServerTime(const QString &token);
    QString serverTime() const;
    void main() override;
    // One poll without its wait.
    void pollOnce();
    qint64 sequence() const { return mSequence.load(); }
    QString channelName() const;

    // The profiles with a live session of this user, in the registry's order.
    QStringList targetProfiles() const;

    // What a new text is handed to (tests replace it).
    using Apply = std::function<void(const QString &text, const QString &user, const QStringList &profiles)>;
    void setApply(Apply apply) { mApply = std::move(apply); }

private:
    ServerTimeClock mClock;
    std::atomic<qint64> mSequence{0};
    Apply mApply;
};

namespace PropagationChannels {
// Starts the user's channel for a session unless one runs, over context's
// registry and trace.
void start(const RemoteContext &context, const QString &user, const QString &profile, const QString &serverIP,
           const QString &machineID, const QString &machineName, const QString &browserID, const QString &serverTime,
           const QString &serverDomainName);
// Stops the user's channel unless a live session of the user other than
// leaving remains; returns once the channel's threads have ended.
void stop(const RemoteContext &context, const QString &user, const ConnectedChannels *leaving);
std::shared_ptr<PropagationChannel> channelFor(const QString &user);
// The full pull at a session's start: the account's current propagation
// text from "<user lower-cased>_prop_serv" for the session's profile (a
// first pull only adopts its ids).
void pullAccountText(ConnectedChannels &session);
// A long-poll session's read of the same text, once, handed to every
// profile of the account given (the refresh after the network returns
// reads each account once, however many profiles it is signed in at).
void pullAccountTextForProfiles(ConnectedChannels &session, const QStringList &profiles);
// The WebSocket flow reads the account's records from the server store
// instead (PropagationStorePull::pull unless a test puts its own here).
using StorePull = std::function<void(ConnectedChannels &session)>;
void setStorePull(StorePull pull);
} // namespace PropagationChannels

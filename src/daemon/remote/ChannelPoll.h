#pragma once
// What the channels that outlive a session (the propagation and
// administrator channels) share: one long poll of a channel with its
// sequence rule, and their registry by account name.
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace ChannelPoll {

// One "sub" request for the channel. Data whose sequence differs from the
// last one taken goes to onData (decoded), then becomes the last one; an
// "ok" or "noop" reply sets it too. Returns the request's error code (0
// when none); authFailed tells a reply that refused the server time.
int once(const QString &server, const QString &port, const QString &cname, const QString &serverTime,
         std::atomic<qint64> &sequence, const std::function<void(const QString &text)> &onData,
         bool *authFailed = nullptr);

} // namespace ChannelPoll

// The running channel per account. Kept to the end of the process: the
// channels' threads may still run while it exits.
template <class Channel>
class ChannelRegistry {
public:
    // The key's channel unless it was stopped.
    std::shared_ptr<Channel> running(const QString &key) const
    {
        QMutexLocker lock(&mLock);
        std::shared_ptr<Channel> channel = mChannels.value(key);
        return channel && !channel->stopOperation() ? channel : nullptr;
    }
    std::shared_ptr<Channel> value(const QString &key) const
    {
        QMutexLocker lock(&mLock);
        return mChannels.value(key);
    }
    QStringList keys() const
    {
        QMutexLocker lock(&mLock);
        return mChannels.keys();
    }
    // Puts the channel in place; the one it replaces is told to stop.
    void replace(const QString &key, std::shared_ptr<Channel> channel)
    {
        std::shared_ptr<Channel> old;
        {
            QMutexLocker lock(&mLock);
            old = mChannels.take(key);
            mChannels.insert(key, std::move(channel));
        }
        if (old)
            old->setStopOperation(true);
    }
    // Tells the key's channel to stop and forgets it; the channel's
    // threads have ended when this returns, unless it is called from the
    // channel's own poll, which then ends on its own.
    void stop(const QString &key)
    {
        std::shared_ptr<Channel> old;
        {
            QMutexLocker lock(&mLock);
            old = mChannels.take(key);
        }
        if (!old)
            return;
        old->setStopOperation(true);
        if (old->runsOnThisThread())
            // The last reference goes on another thread, which joins the poll.
            std::thread([channel = std::move(old)] {}).detach();
    }

private:
    mutable QMutex mLock;
    QHash<QString, std::shared_ptr<Channel>> mChannels;
};

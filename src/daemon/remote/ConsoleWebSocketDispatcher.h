#pragma once
// ConsoleWebSocketDispatcher: the console's messages on a profile's
// notification socket. Every text frame is one console message, the
// Base64 text of a JSON object {"bid", "channeltype", "content", ...}; the
// dispatcher decodes it, routes it by "channeltype" to the console command
// handlers of its channel operation (the same handlers the long-poll flow
// uses, in their WebSocket dialect), and sends the answers of requests,
// each with the request's "bid", through the sender it was given. It owns
// no socket: the socket hands it frames and gets frames back.
//
// A frame that is not Base64, not JSON, or not an object is traced and
// dropped; an unknown "channeltype" gets nothing; no error answer is ever
// sent. A request without "bid" is served but not answered (an answer
// must carry every field, and there is no browser to give it to).
//
// Messages that carry "grp" or "cname" are propagated settings: they go
// through the propagation filter first (the daemon's own unless another
// is set), and what it keeps is applied and pushed back to the store.
//
// Threads: handleFrame() is called for one profile's frames one at a time,
// in order; pushDataForChannel() may be called from any thread, so the
// sender must take frames from any thread (the socket serialises them).
#include "remote/WebsockPropagation.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <optional>

class ChannelReadWriteOperation;
class ConnectedChannels;

class ConsoleWebSocketDispatcher {
public:
    // One frame's text to send on the socket.
    using FrameSender = std::function<void(const QString &frame)>;
    // The ping interval the server's "timeout" asked for, in seconds.
    using PingIntervalHandler = std::function<void(double seconds)>;
    // A propagated message to apply, or none to drop it.
    using PropagationFilter = std::function<std::optional<QVariantMap>(const QVariantMap &message)>;
    // After a propagated message was applied: its "channeltype".
    using PropagationPushBack = std::function<void(const QString &channelType)>;

    // channel: the profile's channel operation, whose session must be of
    // the WebSocket flow; not owned, outlives the dispatcher.
    ConsoleWebSocketDispatcher(ChannelReadWriteOperation &channel, FrameSender send);
    virtual ~ConsoleWebSocketDispatcher() = default;
    ConsoleWebSocketDispatcher(const ConsoleWebSocketDispatcher &) = delete;
    ConsoleWebSocketDispatcher &operator=(const ConsoleWebSocketDispatcher &) = delete;

    // The daemon's propagation filter, with these appliers.
    void usePropagation(const WebsockPropagation::Appliers &appliers);
    void setPingIntervalHandler(PingIntervalHandler handler) { mPingHandler = std::move(handler); }
    void setPropagation(PropagationFilter filter, PropagationPushBack pushBack)
    {
        mFilter = std::move(filter);
        mPushBack = std::move(pushBack);
    }

    // One received text frame.
    void handleFrame(const QString &frame);
    // One decoded message.
    void parseData(const QVariant &message);

    // The data answering a get request ("getsettings", ...); invalid for
    // any other name or when there is none.
    QVariant getDataForChannel(const QString &request) const;
    // The answer's channel type of a get request; "" for any other name.
    static QString getChannelTypeFor(const QString &request);
    // Sends a message of the daemon's own ("bid" "dummy"): content, else the
    // data of the matching get request; nothing when both are missing.
    // "progress" goes only while a console browser watches.
    void pushDataForChannel(const QString &channelType, const QVariant &content = QVariant());
    // The console's backup start: {"backupsetname": "Default BackupSet_<profile>"}
    // (online) or "LocalBackupSet_<profile>" (local); any other name starts
    // nothing.
    void parseProgressChannelData(const QVariantMap &content);

    // A console message's frame text.
    static QString frameText(const QString &bid, const QString &channelType, const QVariant &content);

    qint64 connectedBrowsersCount() const { return mBrowsers.load(); }
    // 0 until the server sent a "timeout".
    double pingInterval() const { return mPingInterval.load(); }

protected:
    // A backup set the console sent ("localbackupset" or
    // "defaultbackupset": a list of {"path"}, each path after the device's
    // name) replaces the set, with only the paths the profile's user may
    // back up; content that is no list, or no admissible path, leaves it.
    virtual void parseBackupSetData(const QVariant &content, const QString &channelType);
    // Another computer adopted the device ("did") this computer is for the
    // account: the account's work here stops.
    virtual void parseAdoptData(const QVariant &content);
    // This computer was deleted from the account: only a record whose
    // "cname", "pname", "mid" and "hname" are this channel's account,
    // profile, machine id and machine name cleans the profile up (on a
    // worker thread).
    virtual void parseDeleteComputerData(const QVariant &content);

public:
    // The local paths of a backup set's list, without the device names.
    static QStringList backupSetPaths(const QVariant &content);

private:
    void answer(const QVariantMap &message, const QString &channelType, const QVariant &content);
    void timeoutReceived(const QVariant &content);
    // Asks for the account's console groups unless a request completed
    // within the hour (GroupCallLimit).
    void refreshGroupsHourly();
    void browsersChanged(const QString &kind, const QVariant &content);
    void groupsChanged(const QString &kind, const QVariantMap &content);
    void send(const QString &bid, const QString &channelType, const QVariant &content);
    void trace(const QString &text) const;
    QString who() const;
    ConnectedChannels *session() const;

    ChannelReadWriteOperation &mChannel;
    FrameSender mSend;
    PingIntervalHandler mPingHandler;
    PropagationFilter mFilter;
    PropagationPushBack mPushBack;
    std::atomic<qint64> mBrowsers{0};
    std::atomic<double> mPingInterval{0};
};

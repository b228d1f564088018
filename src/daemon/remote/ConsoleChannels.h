#pragma once
// The three channel operations that serve one console browser in the
// long-poll flow:
//   - RequestChannel reads the browser's request channel "<...>_req" every
//     5 seconds and runs each new request (configuration commands);
//   - WebSockChannel emulates a two-way socket on "<...>_websock": it
//     fetches a command, runs it and sends the answer with its next request
//     ("websock" with the answer, "websockr" without); after a failed call
//     it backs off from 1 second, doubling up to 30 seconds, and goes back
//     to asking at once after the next call that worked;
//   - ProgressChannel reads "<...>_progress", where the console asks for a
//     backup ("backupsetname"), and pushes one queued progress record per
//     pass (5 seconds).
// A reply whose sequence number was already taken is a repeat and is
// dropped.
#include "remote/ChannelReadWriteOperation.h"

#include <QMutex>
#include <QStringList>

class RequestChannel : public ChannelReadWriteOperation {
public:
    static constexpr qint64 kIntervalMs = 5000;
    using ChannelReadWriteOperation::ChannelReadWriteOperation;
    void main() override;
    // One cycle without its wait.
    void pollOnce();
    qint64 sequence() const { return mSequence.load(); }

private:
    std::atomic<qint64> mSequence{0};
};

class WebSockChannel : public ChannelReadWriteOperation {
public:
    static constexpr qint64 kUnreachableWaitMs = 30000;
    static constexpr qint64 kFirstBackoffMs = 1000;
    static constexpr qint64 kMaxBackoffMs = 30000;
    explicit WebSockChannel(const ChannelParams &params);
    void main() override;
    // One cycle; the wait it asks for before the next (0: at once).
    qint64 pollOnce();
    QString operationType() const;
    QString responseString() const;
    qint64 sequence() const { return mSequence.load(); }
    // The body of the next request without the server time.
    LongPoll::Fields nextFields() const;

private:
    mutable QMutex mLock;
    QString mOperationType = QStringLiteral("sub");
    QString mChannelName;
    LongPoll::Fields mFields;
    QString mResponse;
    std::atomic<qint64> mSequence{0};
    qint64 mBackoffMs = 0;
};

class ProgressChannel : public ChannelReadWriteOperation {
public:
    static constexpr qint64 kIntervalMs = 5000;
    explicit ProgressChannel(const ChannelParams &params);
    void main() override;
    void pollOnce();

    // A console request: starts the named backup set's backup.
    void parseData(const QString &text);

    // The queue of progress records (shared with the operation logs).
    void appendRecord(const QString &record);
    void clearQueue();
    QStringList queuedRecords() const;
    QString operationType() const;
    QString backUpSetName() const;
    qint64 sequence() const { return mSequence.load(); }

private:
    mutable QMutex mLock;
    QStringList mQueue;
    QString mOperationType = QStringLiteral("sub");
    QString mChannelName;
    QString mBackUpSetName;
    std::atomic<qint64> mSequence{0};
};

#pragma once
// The session's queue of configuration updates on their way to the server
// store: first in, first out, filled from many threads (set-up, the browser
// monitor, notification handlers, console commands). Adding and taking are
// each one step under the queue's lock, so a drain never sees half an
// update; a whole drain runs under the drain lock, one at a time.
#include <QMutex>
#include <QString>
#include <QVariant>

#include <deque>
#include <optional>

struct StoreUpdate {
    QString type;   // "Settings", "Scheduler", "Log", "OnlineBackupSet", ...
    QVariant data;
};

class StoreQueue {
public:
    void add(StoreUpdate update);
    // Puts an update back at the front, for a push that failed.
    void putBack(StoreUpdate update);
    std::optional<StoreUpdate> take();
    // The oldest update, left in place, and its removal once it went out:
    // a write that waits for its answer elsewhere keeps its update queued
    // until it is delivered, so nothing is lost when it never completes.
    // Only one consumer may use these at a time.
    std::optional<StoreUpdate> front() const;
    void dropFront();
    bool isEmpty() const;
    qsizetype size() const;

    QMutex &drainLock() { return mDrainLock; }

private:
    mutable QMutex mLock;
    QMutex mDrainLock;
    std::deque<StoreUpdate> mUpdates;
};

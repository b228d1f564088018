#pragma once
// OneWideQueue: an operation queue that runs one operation at a time, in
// the order they were added, on a worker thread of its own. Cancelling
// drops the operations that have not started yet; each dropped operation
// is told so, so that a caller waiting on it is released at once.
//
// A caller that must wait for the result uses runAndWait(): it returns the
// operation's result, or nothing when the operation was cancelled before
// it ran or the queue is shutting down. runAndWait() from the queue's own
// worker would wait on itself forever; it is refused (nothing is run).
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class OneWideQueue {
public:
    // run(true) runs the operation; run(false) tells it that it was dropped.
    using Operation = std::function<void(bool run)>;

    explicit OneWideQueue(const QString &name = QString());
    // Cancels what has not started, waits for the running operation, ends
    // the worker.
    ~OneWideQueue();
    OneWideQueue(const OneWideQueue &) = delete;
    OneWideQueue &operator=(const OneWideQueue &) = delete;

    // Ends a queue also from its own worker (an operation whose work
    // releases the queue's owner): the end is then left to a thread of its
    // own, which waits for that operation to return.
    static void retire(std::unique_ptr<OneWideQueue> &queue);

    void addOperation(Operation operation);
    // Drops every operation that has not started.
    void cancelAllOperations();
    // Operations waiting or running.
    int operationCount() const;
    bool isCurrentThread() const;
    // Blocks until every operation added so far has run or been dropped.
    void waitUntilAllOperationsAreFinished();
    // Blocks until fewer than count operations are waiting or running: a
    // producer that keeps a few operations ahead of the worker (the worker
    // never runs dry while the producer makes the next one).
    void waitUntilFewerThan(int count);

    template <class R>
    std::optional<R> runAndWait(std::function<R()> work)
    {
        if (isCurrentThread())
            return std::nullopt;
        auto promise = std::make_shared<std::promise<std::optional<R>>>();
        std::future<std::optional<R>> future = promise->get_future();
        addOperation([promise, work = std::move(work)](bool run) {
            if (run)
                promise->set_value(work());
            else
                promise->set_value(std::nullopt);
        });
        return future.get();
    }

private:
    void loop();

    mutable std::mutex mLock;
    std::condition_variable mWake;
    std::condition_variable mIdle;
    std::deque<Operation> mPending;
    bool mRunning = false;
    bool mShutdown = false;
    std::thread mThread;
    std::thread::id mThreadId;
};

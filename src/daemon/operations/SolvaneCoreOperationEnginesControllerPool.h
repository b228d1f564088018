#pragma once
// The engine pool's two queues: the serial worker that runs the pool's
// steps in order, and the queue that gives each engine a thread once one
// of its places is free. Only the pool's own files and the link handler,
// whose link queue is one, include this.
#include "operations/SolvaneCoreOperationEnginesController.h"
#include "protocol/CoreOperationRequest.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace SolvaneEnginePool {

using Engine = SolvaneCoreOperationEngineOperation;

inline bool isRestoreType(CoreOperationType type)
{
    return CoreOperationRequest::isRestoreType(type);
}

inline QString number(qint64 value)
{
    return QString::number(value);
}

// A serial worker: tasks run one at a time, in the order they were posted.
class SerialQueue {
public:
    SerialQueue() : mThread([this] { loop(); }) { mId = mThread.get_id(); }
    ~SerialQueue() { shutdown(); }

    void post(std::function<void()> task)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mTasks.push_back(std::move(task));
        }
        mWake.notify_one();
    }

    // Runs the task on the worker and waits for it; inline when called
    // from the worker itself or once the worker has ended.
    void sync(const std::function<void()> &task)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mEnded) {
                task();
                return;
            }
        }
        if (onQueue()) {
            task();
            return;
        }
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        post([&task, &done] {
            task();
            done.set_value();
        });
        finished.wait();
    }

    bool onQueue() const { return std::this_thread::get_id() == mId; }

    // Runs what is queued, then ends the worker.
    void shutdown()
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStopping = true;
        }
        mWake.notify_all();
        if (mThread.joinable() && !onQueue())
            mThread.join();
    }

private:
    void loop()
    {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mMutex);
                mWake.wait(lock, [this] { return !mTasks.empty() || mStopping; });
                if (mTasks.empty()) {
                    mEnded = true;
                    return;
                }
                task = std::move(mTasks.front());
                mTasks.pop_front();
            }
            task();
        }
    }

    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::function<void()>> mTasks;
    bool mStopping = false;
    bool mEnded = false;
    std::thread mThread;
    std::thread::id mId;
};

// The pool's queue: engines wait here until one of at most
// maxConcurrentOperationCount places is free, and each then runs on a
// thread of its own. An engine leaves the queue when its main() returns;
// its completion action runs after that, on its thread.
class EngineQueue {
public:
    ~EngineQueue() { waitUntilAllOperationsAreFinished(); }

    void setMaxConcurrentOperationCount(qint64 count)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mMax = std::max<qint64>(1, count);
        }
        pump();
    }

    void addOperation(const std::shared_ptr<Engine> &engine)
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mOperations.push_back({engine, false});
        }
        pump();
    }

    qint64 operationCount() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return qint64(mOperations.size());
    }

    std::vector<std::shared_ptr<Engine>> operations() const
    {
        std::lock_guard<std::mutex> lock(mMutex);
        std::vector<std::shared_ptr<Engine>> result;
        for (const Operation &op : mOperations)
            result.push_back(op.engine);
        return result;
    }

    // Every engine is cancelled; those still waiting for a place leave the
    // queue at once and end (their main() sees the cancellation).
    void cancelAllOperations()
    {
        std::vector<std::shared_ptr<Engine>> waiting;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            for (auto it = mOperations.begin(); it != mOperations.end();) {
                it->engine->cancel();
                if (!it->started) {
                    waiting.push_back(it->engine);
                    it = mOperations.erase(it);
                } else {
                    ++it;
                }
            }
        }
        mChanged.notify_all();
        for (const std::shared_ptr<Engine> &engine : waiting) {
            engine->main();
            if (std::function<void()> block = engine->takeCompletionBlock())
                block();
        }
    }

    void waitUntilAllOperationsAreFinished()
    {
        std::map<std::thread::id, std::thread> threads;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mChanged.wait(lock, [this] { return mOperations.empty() && mExited.size() == mThreads.size(); });
            threads.swap(mThreads);
            mExited.clear();
        }
        for (auto &[id, thread] : threads) {
            if (thread.joinable())
                thread.join();
        }
    }

private:
    struct Operation {
        std::shared_ptr<Engine> engine;
        bool started = false;
    };

    void pump()
    {
        std::vector<std::thread> finished;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Threads that have returned are joined outside the lock; a
            // thread never joins one that is still running.
            for (auto it = mExited.begin(); it != mExited.end();) {
                auto thread = mThreads.find(*it);
                if (*it != std::this_thread::get_id() && thread != mThreads.end()) {
                    finished.push_back(std::move(thread->second));
                    mThreads.erase(thread);
                    it = mExited.erase(it);
                } else {
                    ++it;
                }
            }
            for (Operation &op : mOperations) {
                if (mRunning >= mMax)
                    break;
                if (op.started)
                    continue;
                op.started = true;
                ++mRunning;
                std::shared_ptr<Engine> engine = op.engine;
                std::thread thread([this, engine] { run(engine); });
                const std::thread::id id = thread.get_id();
                mThreads.emplace(id, std::move(thread));
            }
        }
        for (std::thread &thread : finished)
            thread.join();
    }

    void run(const std::shared_ptr<Engine> &engine)
    {
        engine->main();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            for (auto it = mOperations.begin(); it != mOperations.end(); ++it) {
                if (it->engine == engine) {
                    mOperations.erase(it);
                    break;
                }
            }
            --mRunning;
        }
        if (std::function<void()> block = engine->takeCompletionBlock())
            block();
        pump();
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mExited.push_back(std::this_thread::get_id());
        }
        mChanged.notify_all();
    }

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<Operation> mOperations;
    std::map<std::thread::id, std::thread> mThreads;
    std::vector<std::thread::id> mExited;
    qint64 mMax = 1;
    qint64 mRunning = 0;
};

} // namespace SolvaneEnginePool

struct SolvaneCoreOperationEnginesController::Queues {
    // Declared first, ended last: engines still ending post their reports.
    SolvaneEnginePool::SerialQueue serial;
    SolvaneEnginePool::EngineQueue engines;
};

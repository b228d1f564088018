#pragma once
// StoreWorker: one thread that runs a session's store requests one after
// the other, so that callers which must not wait for the store (a console
// command's frame worker, a push-back after a policy) can hand a request
// over and go on. Jobs run in the order they were posted.
//
// stop() refuses new jobs, drops those not started, and joins the thread
// (a running job ends on its own: the store client's stop flag cuts its
// pauses short). The owner stops it before anything a job reaches goes.
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class StoreWorker {
public:
    StoreWorker() = default;
    StoreWorker(const StoreWorker &) = delete;
    StoreWorker &operator=(const StoreWorker &) = delete;
    ~StoreWorker() { stop(); }

    // False once stopped: the job will never run.
    bool post(std::function<void()> job);
    void stop();
    // True while a job runs or waits (for tests and traces).
    bool isBusy() const;

private:
    // Shared with the thread, so that a job that ends the worker's owner
    // leaves the thread something to return to.
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        std::deque<std::function<void()>> jobs;
        bool stopped = false;
        bool running = false;
    };
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> mState = std::make_shared<State>();
    std::mutex mThreadLock;
    std::thread mThread;
};

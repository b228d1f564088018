#include "remote/StoreWorker.h"

bool StoreWorker::post(std::function<void()> job)
{
    std::lock_guard threadLock(mThreadLock);
    {
        std::lock_guard lock(mState->lock);
        if (mState->stopped)
            return false;
        mState->jobs.push_back(std::move(job));
        mState->wake.notify_one();
    }
    // The thread starts with the first job: most sessions never need it.
    if (!mThread.joinable())
        mThread = std::thread(&StoreWorker::run, mState);
    return true;
}

void StoreWorker::stop()
{
    std::thread thread;
    {
        std::lock_guard threadLock(mThreadLock);
        std::lock_guard lock(mState->lock);
        mState->stopped = true;
        mState->jobs.clear();
        mState->wake.notify_one();
        thread.swap(mThread);
    }
    if (!thread.joinable())
        return;
    // A job may end its own session, and so this worker.
    if (thread.get_id() == std::this_thread::get_id())
        thread.detach();
    else
        thread.join();
}

bool StoreWorker::isBusy() const
{
    std::lock_guard lock(mState->lock);
    return mState->running || !mState->jobs.empty();
}

void StoreWorker::run(std::shared_ptr<State> state)
{
    std::unique_lock lock(state->lock);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopped || !state->jobs.empty(); });
        if (state->stopped)
            return;
        std::function<void()> job = std::move(state->jobs.front());
        state->jobs.pop_front();
        state->running = true;
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        state->running = false;
    }
}

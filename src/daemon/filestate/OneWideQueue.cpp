/*
 * Runs operations one after another on a single thread, in the order they were added. An operation
 * is called with true when its turn comes, or with false when a cancel or the shutdown drops it.
 * mLock guards the list and the flags but is not held during a call, so an operation may add
 * others. mWake rouses the thread, mIdle those who wait for progress.
 */
#include "filestate/OneWideQueue.h"

OneWideQueue::OneWideQueue(const QString &name)
{
    Q_UNUSED(name);
    mThread = std::thread([this] { loop(); });
    std::unique_lock lock(mLock);
    mIdle.wait(lock, [this] { return mThreadId != std::thread::id(); });
}

OneWideQueue::~OneWideQueue()
{
    std::deque<Operation> dropped;
    {
        std::lock_guard lock(mLock);
        mShutdown = true;
        dropped.swap(mPending);
    }
    mWake.notify_all();
    for (Operation &op : dropped)
        op(false);
    if (mThread.joinable()) {
        if (std::this_thread::get_id() == mThread.get_id())
            mThread.detach();
        else
            mThread.join();
    }
}

void OneWideQueue::retire(std::unique_ptr<OneWideQueue> &queue)
{
    // A thread cannot join itself, so a call from inside an operation leaves the deletion to a
    // helper thread; release() then makes the reset below do nothing.
    if (queue && queue->isCurrentThread())
        std::thread([q = queue.release()] { delete q; }).detach();
    queue.reset();
}

void OneWideQueue::addOperation(Operation operation)
{
    {
        std::lock_guard lock(mLock);
        if (!mShutdown) {
            mPending.push_back(std::move(operation));
            mWake.notify_one();
            return;
        }
    }
    operation(false);
}

void OneWideQueue::cancelAllOperations()
{
    std::deque<Operation> dropped;
    {
        std::lock_guard lock(mLock);
        dropped.swap(mPending);
    }
    for (Operation &op : dropped)
        op(false);
    mIdle.notify_all();
}

int OneWideQueue::operationCount() const
{
    std::lock_guard lock(mLock);
    return int(mPending.size()) + (mRunning ? 1 : 0);
}

bool OneWideQueue::isCurrentThread() const { return std::this_thread::get_id() == mThreadId; }

void OneWideQueue::waitUntilAllOperationsAreFinished()
{
    // Called from an operation, the wait would never end, since mRunning stays true until that
    // operation returns.
    if (isCurrentThread())
        return;
    std::unique_lock lock(mLock);
    mIdle.wait(lock, [this] { return mPending.empty() && !mRunning; });
}

void OneWideQueue::waitUntilFewerThan(int count)
{
    if (isCurrentThread())
        return;
    std::unique_lock lock(mLock);
    // The running operation counts too: with count 3, one running and two pending still wait.
    mIdle.wait(lock, [this, count] { return int(mPending.size()) + (mRunning ? 1 : 0) < count; });
}

void OneWideQueue::loop()
{
    {
        std::lock_guard lock(mLock);
        mThreadId = std::this_thread::get_id();
    }
    mIdle.notify_all();
    for (;;) {
        Operation op;
        {
            std::unique_lock lock(mLock);
            mWake.wait(lock, [this] { return mShutdown || !mPending.empty(); });
            if (mPending.empty())
                return;
            op = std::move(mPending.front());
            mPending.pop_front();
            // Set under the same lock as the removal, so waiters never see the operation missing
            // from both.
            mRunning = true;
        }
        op(true);
        {
            std::lock_guard lock(mLock);
            mRunning = false;
        }
        mIdle.notify_all();
    }
}

#include "remote/StoreQueue.h"

void StoreQueue::add(StoreUpdate update)
{
    QMutexLocker lock(&mLock);
    mUpdates.push_back(std::move(update));
}

void StoreQueue::putBack(StoreUpdate update)
{
    QMutexLocker lock(&mLock);
    mUpdates.push_front(std::move(update));
}

std::optional<StoreUpdate> StoreQueue::take()
{
    QMutexLocker lock(&mLock);
    if (mUpdates.empty())
        return std::nullopt;
    StoreUpdate front = std::move(mUpdates.front());
    mUpdates.pop_front();
    return front;
}

std::optional<StoreUpdate> StoreQueue::front() const
{
    QMutexLocker lock(&mLock);
    if (mUpdates.empty())
        return std::nullopt;
    return mUpdates.front();
}

void StoreQueue::dropFront()
{
    QMutexLocker lock(&mLock);
    if (!mUpdates.empty())
        mUpdates.pop_front();
}

bool StoreQueue::isEmpty() const
{
    QMutexLocker lock(&mLock);
    return mUpdates.empty();
}

qsizetype StoreQueue::size() const
{
    QMutexLocker lock(&mLock);
    return qsizetype(mUpdates.size());
}

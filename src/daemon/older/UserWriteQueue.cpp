/*
 * Runs jobs one at a time: add appends a job and starts a worker if none is running, and that
 * worker takes jobs from the front until none is left.
 */
#include "older/UserWriteQueue.h"

#include "foundation/ProfileFileReads.h"
#include "logging/HVBackupProgressLogger.h"

UserWriteQueue::UserWriteQueue(uid_t uid) : mState(std::make_shared<State>())
{
    mState->uid = uid;
}

void UserWriteQueue::add(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> guard(mState->lock);
        mState->jobs.push_back(std::move(job));
        if (mState->running)
            return;
        mState->running = true;
    }
    start(mState);
}

void UserWriteQueue::start(const std::shared_ptr<State> &state)
{
    // The lambda shares ownership of the state, so waiting jobs outlive the queue object.
    const bool started = ProfileFileReads::detail::startCounted(state->uid, [state] {
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard<std::mutex> guard(state->lock);
                if (state->jobs.empty()) {
                    // Cleared under the same lock that found the queue empty, so a job added just
                    // afterwards starts a new worker.
                    state->running = false;
                    return;
                }
                next = std::move(state->jobs.front());
                state->jobs.pop_front();
            }
            // Called without the lock, so a job may itself call add.
            next();
        }
    });
    if (!started) {
        std::lock_guard<std::mutex> guard(state->lock);
        state->running = false;
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("A run's records wait to be written: %1").arg(ProfileFileReads::detail::refusedText(state->uid)), true);
    }
}

// Writes of one run into a user's folders, made in the order they were
// handed over, on a worker counted against the user's uid.
#pragma once

#include <sys/types.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class UserWriteQueue {
public:
    explicit UserWriteQueue(uid_t uid);
    // job runs after every job handed over before it. While the user's
    // workers are all taken the jobs wait, none dropped: the next add
    // starts them again.
    void add(std::function<void()> job);

private:
    struct State {
        uid_t uid;
        std::mutex lock;
        std::deque<std::function<void()>> jobs;
        bool running = false;
    };
    static void start(const std::shared_ptr<State> &state);
    std::shared_ptr<State> mState;
};

#pragma once
// A WebSocket-flow session drains its store queue on its own worker: tests
// that look at the store after a drain wait for it to end first.
#include "remote/ConnectedChannels.h"

#include <QDeadlineTimer>

#include <chrono>
#include <thread>

inline bool waitForStoreDrain(const ConnectedChannels &session, int ms = 60000)
{
    const QDeadlineTimer deadline(ms);
    while (session.isStoreWriteInFlight() && !deadline.hasExpired())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !session.isStoreWriteInFlight();
}

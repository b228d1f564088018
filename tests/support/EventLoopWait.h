#pragma once
// Waiting in a test without blocking the event loop: queued calls, timers
// and sockets go on while the test waits for a condition.
#include <QCoreApplication>
#include <QElapsedTimer>

// Turns the event loop until done() holds or the time is up.
template <class Pred>
bool waitFor(Pred done, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

/*
 * Keeps one observer for the whole process, created on first use, and passes it both engines'
 * marks; with none installed, publish does nothing.
 */
#include "older/OlderEngineRetryState.h"

namespace OlderEngineRetryState {

namespace {

Observer &observer()
{
    static Observer o;
    return o;
}

} // namespace

void setObserver(Observer o) { observer() = std::move(o); }
bool hasObserver() { return bool(observer()); }

void publish(const std::array<bool, 2> &marks)
{
    if (const Observer &o = observer())
        o(marks[0], marks[1]);
}

} // namespace OlderEngineRetryState

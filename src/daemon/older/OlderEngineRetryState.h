#pragma once
// The retry marks of a job runner run's engines, as its driver decides on
// them: an engine that failed in a way that is retried stays marked while
// it waits and after its restart until it writes a record again. The
// runner's window shows exactly these marks as its retry labels, so the
// labels and the decisions read one state.
//
// The driver publishes after every read of its engines and after a
// cancel, on its own thread; the observer is installed once at start-up.
#include <array>
#include <functional>

namespace OlderEngineRetryState {

using Observer = std::function<void(bool engineOne, bool engineTwo)>;

void setObserver(Observer observer);
bool hasObserver();
void publish(const std::array<bool, 2> &marks);

} // namespace OlderEngineRetryState

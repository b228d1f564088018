#pragma once
// Runs a piece of file-system work with a local user's rights instead of
// root's. The work runs on a thread of its own whose file-system ids and
// supplementary groups are the user's (per-thread credentials: the raw
// setgroups, setfsgid and setfsuid calls change only the calling thread,
// and a file-system uid other than 0 drops root's file capabilities), so
// every open, stat and listing on that thread is judged as the user's.
// The thread ends with the work; no other thread ever sees those ids.
#include "platform/Processes.h"

#include <functional>

namespace ProfileUserRights {

// Runs work with identity's rights and waits for it. False (work not run)
// when the ids could not be taken on.
bool run(const Processes::Identity &identity, const std::function<void()> &work);

} // namespace ProfileUserRights

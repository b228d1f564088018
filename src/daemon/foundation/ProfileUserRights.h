#pragma once
// Runs a piece of file-system work with a local user's rights instead of
// root's. The work runs on a thread of its own whose file-system ids and
// supplementary groups are the user's (per-thread credentials: the raw
// setgroups, setfsgid and setfsuid calls change only the calling thread,
// and a file-system uid other than 0 drops root's file capabilities), so
// every open, stat and listing on that thread is judged as the user's.
// The thread ends with the work; no other thread ever sees those ids.
#include "platform/Processes.h"

#include <QString>

#include <functional>

namespace ProfileUserRights {

// Runs work with identity's rights and waits for it. False (work not run)
// when the ids could not be taken on.
bool run(const Processes::Identity &identity, const std::function<void()> &work);

// True when the local user profile may read and write the folder or file at
// path, judged with that user's ids (root's own view passes on any
// read-write mount). False when there is no such user.
bool mayReadAndWrite(const QString &profile, const QString &path);

} // namespace ProfileUserRights

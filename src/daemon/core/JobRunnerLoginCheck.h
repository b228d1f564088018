#pragma once
// The login check of a due schedule's account before the job runner starts
// its job: an online job (a backup or a restore) of a classic account runs
// the rsync login dry run first (the run's own check: its tries, tunnel and
// server look-ups), without holding the daemon's thread. A local job, and
// a storage-service account (whose servers the daily account call keeps),
// start without it. An account that passed starts its job; one that did
// not is refused with why the daemon's login output gives (see
// RunnerLoginRefusal): the logs, the session log and its reports, the
// account's notice and, for most reasons, the account's failure day.
#include "model/SolvaneScheduleItem.h"

#include <QString>

#include <functional>

class SolvaneDaemonController;

namespace JobRunnerLoginCheck {

// Whether the record's job waits for its account's login check.
bool checks(const SolvaneScheduleItem &item);

// Runs the check of the record's account (main thread); passed() or, once
// the refusal is recorded and told, refused() runs on the main thread.
void check(SolvaneDaemonController *controller, const SolvaneScheduleItem &item, const QString &home,
           std::function<void()> passed, std::function<void()> refused);

} // namespace JobRunnerLoginCheck

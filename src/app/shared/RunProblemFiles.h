#pragma once
// The lines a run's summary opens with when files failed or were skipped,
// the same for the online and the local-drive summaries.
#include "protocol/RunOutcome.h"

#include <QString>

namespace RunProblemFiles {

// How many failed or were skipped, then each file the daemon named
// ("problemFiles") with its reason, and how many more the log names; empty
// when the run had none.
QString text(const RunOutcome &outcome);

} // namespace RunProblemFiles

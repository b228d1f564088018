#pragma once
// The daemon's half of a bandwidth change: the preference file is root's,
// so the application sends its values and the daemon stores them as the
// sender's entry (the channel has already checked that the account is the
// peer's own), under the file's lock, keeping every other entry.
#include "protocol/SettingsChangeMessages.h"

class HVBackupProgressLogger;

namespace BandwidthThrottleFile {

// Stores the values of a "bandwidthThrottleChanged" message; false when it
// carried none (an older client's or remote management's bare notice) or
// the write failed (which the logger's daemon trace says).
bool storeSenderEntry(const BandwidthThrottleChangedMessage &message, HVBackupProgressLogger &logger);

// Moves the account's setting in force (the single throttle, or the idle
// or in-use value while auto-pause is on) to percent, in the account's
// entry, every other value kept: what the progress panel's bandwidth
// control asks. False when the write failed (which the logger's daemon
// trace says).
bool storePercentInForce(const QString &user, const QString &profile, int percent, bool computerIdle,
                         HVBackupProgressLogger &logger);

} // namespace BandwidthThrottleFile

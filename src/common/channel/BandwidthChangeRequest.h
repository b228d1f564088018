#pragma once
// The application's and the monitor's "bandwidthThrottleChanged" after a
// save of the throttle: "profileName", "userName", the four values as they
// are to be and, when the auto-pause switch changed,
// "IsBandwidthThrottleChanged" "Changed" (utility/BandwidthSettings.h
// decides the values; the daemon stores them as the sender's entry).
#include "protocol/SettingsChangeMessages.h"
#include "usersettings/BandwidthSettings.h"

namespace BandwidthChangeRequest {

// *changed tells whether anything differs from stored; only then is the
// message sent.
BandwidthThrottleChangedMessage message(const QString &profile, const QString &account, const QVariantMap &stored,
                                        const BandwidthSettings::Values &wanted, bool *changed);

} // namespace BandwidthChangeRequest

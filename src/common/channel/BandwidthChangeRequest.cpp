/*
 * Compares the stored throttle settings with the wanted ones and fills a message from the result;
 * sending is left to the caller.
 */
#include "channel/BandwidthChangeRequest.h"

namespace BandwidthChangeRequest {

BandwidthThrottleChangedMessage message(const QString &profile, const QString &account, const QVariantMap &stored,
                                        const BandwidthSettings::Values &wanted, bool *changed)
{
    const BandwidthSettings::Change change = BandwidthSettings::change(stored, wanted);
    BandwidthThrottleChangedMessage m;
    m.profileName = profile;
    m.userName = account;
    if (change.switchChanged)
        m.isBandwidthThrottleChanged = QStringLiteral("Changed");
    // The names cross here: autoPause fills enableBandwidthThrottle, while inUse fills
    // bandwidthThrottleAutoPause.
    m.enableBandwidthThrottle = change.next.autoPause;
    m.bandwidthThrottle = change.next.throttle;
    m.bandwidthThrottleAutoPause = change.next.inUse;
    m.bandwidthThrottleForIdle = change.next.idle;
    // A null pointer is allowed; the message is filled in whether or not change.send is set.
    if (changed)
        *changed = change.send;
    return m;
}

} // namespace BandwidthChangeRequest

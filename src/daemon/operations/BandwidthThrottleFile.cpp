/*
 * Writes one account's bandwidth throttle entry into the daemon's preference file. A client's
 * message and a change of the percentage in force both end in storeEntry, which reads, alters and
 * writes the file as one locked update. Each caller hands it a function that builds the entry from
 * the content just read.
 */
#include "operations/BandwidthThrottleFile.h"

#include "foundation/AccountKind.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "platform/FileLock.h"
#include "usersettings/BandwidthSettings.h"
#include "logging/HVBackupProgressLogger.h"

#include <functional>

namespace BandwidthThrottleFile {

namespace {

// Puts the account's entry, as sentFor gives it from the file as it is,
// into the daemon's preference file under the file's lock; every other
// entry kept. what names the change in the trace of a failed write.
bool storeEntry(const QString &user, const QString &profile,
                const std::function<BandwidthSettings::Sent(const QVariantMap &file, bool storage)> &sentFor,
                const char *what, HVBackupProgressLogger &logger)
{
    // Every type but Rsync counts as storage; the same flag goes to the entry's reading and its
    // writing, so both address the same form.
    const bool storage = AccountKind::of(profile, user) != UserAccountType::Rsync;
    const QString path =
        Daemon::DaemonSupportFileManager().pathForApplicationFile(DaemonFileCode::DeamonPreferencePath);
    const bool written = updatePropertyList(
        path,
        [&](QVariant &value) {
            // A value that is no map reads as an empty one, so the account's entry is then put
            // into a fresh map.
            QVariantMap file = value.toMap();
            BandwidthSettings::applySent(file, user, sentFor(file, storage), storage);
            value = file;
            return true;
        },
        PropertyList::Format::Xml, 0644);
    if (!written)
        logger.logDaemonTrace(
            QStringLiteral("The bandwidth %1 of %2 could not be stored").arg(QLatin1String(what), user), true);
    return written;
}

} // namespace

bool storeSenderEntry(const BandwidthThrottleChangedMessage &message, HVBackupProgressLogger &logger)
{
    // The flag is optional and dereferenced below, so a message without it must stop here; this
    // false leaves no trace, unlike a failed write.
    if (message.userName.isEmpty() || !message.enableBandwidthThrottle)
        return false;
    BandwidthSettings::Sent sent;
    sent.autoPause = *message.enableBandwidthThrottle;
    sent.throttle = message.bandwidthThrottle;
    sent.inUse = message.bandwidthThrottleAutoPause;
    sent.idle = message.bandwidthThrottleForIdle;
    return storeEntry(
        message.userName, message.profileName, [&](const QVariantMap &, bool) { return sent; }, "settings", logger);
}

bool storePercentInForce(const QString &user, const QString &profile, int percent, bool computerIdle,
                         HVBackupProgressLogger &logger)
{
    if (user.isEmpty())
        return false;
    // The entry is worked out inside the locked update: read earlier, it could put back values
    // that another writer has since replaced.
    return storeEntry(
        user, profile,
        [&](const QVariantMap &file, bool storage) {
            const BandwidthSettings::Values next = BandwidthSettings::withPercentInForce(
                BandwidthSettings::entryOf(file, user, storage), computerIdle, percent);
            BandwidthSettings::Sent sent;
            sent.autoPause = next.autoPause;
            sent.throttle = next.throttle;
            sent.inUse = next.inUse;
            sent.idle = next.idle;
            return sent;
        },
        "value", logger);
}

} // namespace BandwidthThrottleFile

#include "operations/BandwidthThrottleFile.h"

#include "foundation/AccountKind.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "platform/FileLock.h"
#include "usersettings/BandwidthSettings.h"
#include "logging/HVBackupProgressLogger.h"

namespace BandwidthThrottleFile {

bool storeSenderEntry(const BandwidthThrottleChangedMessage &message, HVBackupProgressLogger &logger)
{
    const QString &user = message.userName;
    const QString &profile = message.profileName;
    if (user.isEmpty() || !message.enableBandwidthThrottle)
        return false;
    BandwidthSettings::Sent sent;
    sent.autoPause = *message.enableBandwidthThrottle;
    sent.throttle = message.bandwidthThrottle;
    sent.inUse = message.bandwidthThrottleAutoPause;
    sent.idle = message.bandwidthThrottleForIdle;
    const bool storage = AccountKind::of(profile, user) != UserAccountType::Rsync;
    const QString path =
        Daemon::DaemonSupportFileManager().pathForApplicationFile(DaemonFileCode::DeamonPreferencePath);
    const bool written = updatePropertyList(
        path,
        [&](QVariant &value) {
            QVariantMap file = value.toMap();
            BandwidthSettings::applySent(file, user, sent, storage);
            value = file;
            return true;
        },
        PropertyList::Format::Xml, 0644);
    if (!written)
        logger.logDaemonTrace(
            QStringLiteral("The bandwidth settings of %1 could not be stored").arg(user), true);
    return written;
}

} // namespace BandwidthThrottleFile

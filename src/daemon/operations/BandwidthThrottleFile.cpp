#include "operations/BandwidthThrottleFile.h"

#include "foundation/AccountKind.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "platform/FileLock.h"
#include "utility/BandwidthSettings.h"
#include "utility/HVBackupProgressLogger.h"

namespace BandwidthThrottleFile {

bool storeSenderEntry(const QVariantMap &details)
{
    const QString user = details.value(QStringLiteral("userName")).toString();
    const QString profile = details.value(QStringLiteral("profileName")).toString();
    if (user.isEmpty() || !details.contains(QStringLiteral("EnableBandwidthThrottleKey")))
        return false;
    const bool storage = AccountKind::of(profile, user) != UserAccountType::Rsync;
    const QString path =
        Daemon::DaemonSupportFileManager().pathForApplicationFile(DaemonFileCode::DeamonPreferencePath);
    const bool written = updatePropertyList(
        path,
        [&](QVariant &value) {
            QVariantMap file = value.toMap();
            if (!BandwidthSettings::applyMessage(file, details, storage))
                return false;
            value = file;
            return true;
        },
        PropertyList::Format::Xml, 0644);
    if (!written)
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("The bandwidth settings of %1 could not be stored").arg(user), true);
    return written;
}

} // namespace BandwidthThrottleFile

/*
 * Picks the throttle entry in force from the account's daemon preferences, reads its value as text
 * and builds the message that changes it. Nothing is cached: each call reads the preference file
 * again, so a changed file or idle marker shows at the next call.
 */
#include "BackupBandwidth.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFileInfo>

namespace BackupBandwidth {

Files Files::standard()
{
    return {Paths::standardize(HVLocalizedString(QStringLiteral("DeamonPreferencePath"))),
            Paths::standardize(HVLocalizedString(QStringLiteral("SystemIdleStateFilePath")))};
}

QString currentKey(const Files &files, const QString &user)
{
    // With separate values off, the single key applies and the marker is not looked at. With them
    // on, an existing marker file selects the idle key; an empty marker path counts as not idle.
    const QVariantMap entry = PropertyList::readDictionary(files.preferences).value(user).toMap();
    if (!entry.value(QStringLiteral("EnableBandwidthThrottleKey")).toBool())
        return QStringLiteral("BandwidthThrottleKey");
    return !files.idleMarker.isEmpty() && QFileInfo::exists(files.idleMarker) ? QStringLiteral("BandwidthThrottleForIdleKey")
                                                                             : QStringLiteral("BandwidthThrottleAutoPauseKey");
}

QString currentValue(const Files &files, const QString &user)
{
    const QVariantMap entry = PropertyList::readDictionary(files.preferences).value(user).toMap();
    const QVariant value = entry.value(currentKey(files, user));
    if (!value.isValid())
        return QStringLiteral("100");
    // Doubles are formatted with six significant digits, so 66.66666667 becomes "66.6667".
    return value.typeId() == QMetaType::Double ? QString::number(value.toDouble()) : value.toString();
}

BackupRestoreMessage changeRequest(const QString &profile, const QString &mpcName, const QString &user, int value)
{
    BackupRestoreMessage request = BackupRestoreMessage::clientRequest(
        QStringLiteral("IntBackup"), QStringLiteral("BandwidthChanged"), user, profile, mpcName);
    request.Bandwidthvalue = value;
    return request;
}

} // namespace BackupBandwidth

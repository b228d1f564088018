#include "BackupBandwidth.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "utility/HVLocalizedString.h"

#include <QFileInfo>

namespace BackupBandwidth {

Files Files::standard()
{
    return {Paths::standardize(HVLocalizedString(QStringLiteral("DeamonPreferencePath"))),
            Paths::standardize(HVLocalizedString(QStringLiteral("SystemIdleStateFilePath")))};
}

QString currentKey(const Files &files, const QString &user)
{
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
    return value.typeId() == QMetaType::Double ? QString::number(value.toDouble()) : value.toString();
}

QVariantMap changeRequest(const QString &profile, const QString &mpcName, const QString &user, int value)
{
    return {{QStringLiteral("Profile"), profile},        {QStringLiteral("mpcName"), mpcName},
            {QStringLiteral("UserName"), user},          {QStringLiteral("JobType"), QStringLiteral("IntBackup")},
            {QStringLiteral("State"), QStringLiteral("BandwidthChanged")}, {QStringLiteral("Bandwidthvalue"), value}};
}

} // namespace BackupBandwidth

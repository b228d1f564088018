// What the online pane's source files share: the trace line, the over-quota
// text and the progress frames' loose values.
#pragma once

#include "interface/ProgressViewController.h"
#include "logging/HVBackupProgressLogger.h"

#include <QJsonValue>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace BackupViewControllerPrivate {

inline void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

inline const QString kQuotaText =
    QStringLiteral("You have utilized the allocated storage space. For further backups, upgrade your account.");

inline bool truthy(const QJsonValue &v)
{
    if (v.isString())
        return v.toString() == QLatin1String("1") || v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return v.toBool() || v.toInt() != 0;
}

} // namespace BackupViewControllerPrivate

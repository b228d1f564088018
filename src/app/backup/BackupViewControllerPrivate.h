// What the online pane's source files share: the trace line and the
// over-quota text.
#pragma once

#include "interface/ProgressViewController.h"
#include "logging/HVBackupProgressLogger.h"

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

} // namespace BackupViewControllerPrivate

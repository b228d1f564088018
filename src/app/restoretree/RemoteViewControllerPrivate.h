// What the restore tree browser's source files share: the trace line, the
// frames' loose truth values and the texts and limits two of them use.
#pragma once

#include "logging/HVBackupProgressLogger.h"

#include <QJsonValue>
#include <QString>

namespace RemoteViewControllerPrivate {

inline void trace(const QString &line)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(line, true);
}

inline const QString kAnotherRestore = QStringLiteral("Unable to proceed as another instance of the restore operation is underway.");
inline const QString kNoWritePermission = QStringLiteral("The destination folder selected does not have write permission");
// The listing's wrong-key failures before the key window asks the user to
// wait, and how long it waits.
inline constexpr int kKeyAttempts = 11;
inline constexpr qint64 kKeyAttemptsResetMs = 600 * 1000;

} // namespace RemoteViewControllerPrivate

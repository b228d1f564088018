// File-local helpers shared by the files of OlderRestoreOperationController.
#pragma once

#include "logging/HVBackupProgressLogger.h"

#include <QString>

namespace OlderRestoreOperationControllerPrivate {

inline void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, false); }

} // namespace OlderRestoreOperationControllerPrivate

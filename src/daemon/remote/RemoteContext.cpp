#include "remote/RemoteContext.h"

#include "logging/HVBackupProgressLogger.h"

void RemoteContext::trace(const QString &text) const
{
    logger->logDaemonTrace(text, true);
}

#include "remote/RemoteContext.h"

#include "logging/HVBackupProgressLogger.h"
#include "remote/RemoteAccess.h"

void RemoteContext::trace(const QString &text) const
{
    logger->logDaemonTrace(text, true);
}

const RemoteContext &RemoteContext::process()
{
    return RemoteAccess::shared()->context();
}

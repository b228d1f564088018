#include "older/RunnerOperationType.h"

#include "older/OlderEngineDriver.h"
#include "protocol/BackupRestoreMessage.h"

QString RunnerOperationType::ofScheduledJob(const QString &jobType)
{
    return jobType == QLatin1String("IntLocalBackup") ? QStringLiteral("SchLocalBackup") : QStringLiteral("SchOnlineBackup");
}

QString RunnerOperationType::ofRequest(const BackupRestoreMessage &request, const QString &jobType)
{
    const bool backup = jobType == QLatin1String("IntBackup") || jobType == QLatin1String("IntLocalBackup");
    if (!backup || !OlderEngineDriver::isJobRunnerRequest(request)
        || request.extra.value(QStringLiteral("RunnerOrigin")).toString() != QLatin1String("Scheduled"))
        return jobType;
    return ofScheduledJob(jobType);
}

#include "older/RunnerOperationType.h"

#include "older/OlderEngineDriver.h"
#include "protocol/BackupRestoreMessage.h"

QString RunnerOperationType::ofScheduledJob(const QString &jobType)
{
    if (jobType == QLatin1String("IntRestore"))
        return QStringLiteral("SchRestore");
    return jobType == QLatin1String("IntLocalBackup") ? QStringLiteral("SchLocalBackup") : QStringLiteral("SchOnlineBackup");
}

QString RunnerOperationType::ofRequest(const BackupRestoreMessage &request, const QString &jobType)
{
    // Only a restore from the account's storage runs on a schedule; a local
    // disk's restore and a version restore are always the user's own.
    const bool scheduledKind = jobType == QLatin1String("IntBackup") || jobType == QLatin1String("IntLocalBackup")
                               || jobType == QLatin1String("IntRestore");
    if (!scheduledKind || !OlderEngineDriver::isJobRunnerRequest(request)
        || request.extra.value(QStringLiteral("RunnerOrigin")).toString() != QLatin1String("Scheduled"))
        return jobType;
    return ofScheduledJob(jobType);
}

#pragma once
// The operation a job runner's run names in its frames: a scheduled run is
// "SchOnlineBackup", "SchLocalBackup" or "SchRestore", whatever job of the
// older path carries it out, so that the monitors and the application tell
// it from a run the user started.
#include <QString>

struct BackupRestoreMessage;

namespace RunnerOperationType {

// The scheduled name of a job type: "SchLocalBackup" for a local backup,
// "SchRestore" for a restore, "SchOnlineBackup" for any other backup.
QString ofScheduledJob(const QString &jobType);

// The operation the frames of request's job name: the scheduled name for a
// scheduled backup or restore of the job runner, the job's own (jobType)
// otherwise.
QString ofRequest(const BackupRestoreMessage &request, const QString &jobType);

} // namespace RunnerOperationType

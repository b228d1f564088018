#pragma once
// The "clientCoreOperation" frame that pauses, resumes or stops an
// account's scheduled job in the daemon. The daemon finds the job by the
// account, the profile it runs for and the kind of operation, so the frame
// names those and none of the job's own settings. The monitor sends it
// from its menu; the application sends the stop when an edit in its
// Scheduler tab interrupts the running job.
#include <QJsonObject>
#include <QString>

namespace ScheduledJobRequest {

enum Action { Pause = 1, Resume = 2, Stop = 3 };

// Operation types of the daemon's jobs.
enum OperationType { OnlineBackup = 0, LocalBackup = 1, Restore = 2 };

// profileName, userName, "operationStartType" 1 (a scheduled job),
// actionType, operationType and serverType, in their frame.
QJsonObject frame(const QString &profile, const QString &account, int operationType, int action, int serverType);

} // namespace ScheduledJobRequest

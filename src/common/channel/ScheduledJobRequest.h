#pragma once
// The "clientCoreOperation" frame that pauses, resumes or stops an
// account's scheduled job in the daemon. The daemon finds the job by the
// account, the profile it runs for and the kind of operation, so the frame
// names those and none of the job's own settings. The monitor sends it
// from its menu; the application sends the stop when an edit in its
// Scheduler tab interrupts the running job.
#include <QJsonObject>
#include <QString>
#include <QVariantMap>

#include <functional>

namespace ScheduledJobRequest {

enum Action { Pause = 1, Resume = 2, Stop = 3 };

// Operation types of the daemon's jobs.
enum OperationType { OnlineBackup = 0, LocalBackup = 1, Restore = 2 };

// profileName, userName, "operationStartType" 1 (a scheduled job),
// actionType, operationType and serverType, in their frame.
QJsonObject frame(const QString &profile, const QString &account, int operationType, int action, int serverType);

// What a view needs to stop a schedule's running job itself: the console
// user, the session's server type (3 a classic account, 1 a deduplicating
// one, 0 another storage account), whether the login details are kept
// (the restore and local views send nothing without them) and the
// channel's sender of a whole frame.
struct StopSession {
    QString profile;
    int serverType = 0;
    bool loginDetailsKept = false;
    std::function<bool(const QJsonObject &)> send;
};

// The stop a view sends for the running job of a schedule: start type 0,
// the view's operation and detailed type, its operation data.
QJsonObject scheduleStop(const StopSession &session, const QString &account, int operationType, int detailedType,
                         const QVariantMap &data, int serverType);

} // namespace ScheduledJobRequest

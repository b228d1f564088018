// File-local helpers of the job runner's link, shared by JobRunnerLink.cpp
// (the link's entry points) and the rooms beside it: the run's hooks and
// end (JobRunnerLinkRunEnd.cpp), the run among the core operations and the
// restores routed through it (JobRunnerLinkCore.cpp), the starts of the
// runner's runs (JobRunnerLinkStarts.cpp), the folder watches
// (JobRunnerLinkFolderWatch.cpp), the schedule poll
// (JobRunnerLinkSchedulePoll.cpp), and the progress window and the
// channel actions (JobRunnerLinkChannel.cpp).
#pragma once

#include "core/JobRunnerLink.h"
#include "protocol/BackupRestoreMessage.h"
#include "runner/RunnerRun.h"
#include "runner/RunnerSchedulePoll.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

class RemoteAccess;
class SolvaneDaemonController;
struct DaemonCoreContext;

namespace JobRunnerLinkPrivate {

using JobRunnerLink::State;

inline const QString kIntBackup = QStringLiteral("IntBackup");
inline const QString kIntRestore = QStringLiteral("IntRestore");
inline const QString kIntLocalRestore = QStringLiteral("IntLocalRestore");
inline const QString kIntLocalBackup = QStringLiteral("IntLocalBackup");
// The due time of the record a scheduled restore's request was made for.
inline const QString kRunnerScheduleTime = QStringLiteral("RunnerScheduleTime");
inline const QString kRunnerScheduleFrequency = QStringLiteral("RunnerScheduleFrequency");
// What the session log and summary of a backup stopped on a low battery say.
inline const QString kLowBatteryCancel = QStringLiteral("Backup operation has been cancelled due to low battery.\n");

// The name a scheduled run's frames give its job.
QString scheduledOperation(const QString &jobType);
// The operation a run's frames will name, for a client that asks before
// its job's first frame: a scheduled run by its scheduled name.
QString operationBeforeFrames(const RunnerRun::Job &job);
BackupRestoreMessage olderRequest(const QString &state, const QString &user, const QString &profile,
                                  const QString &jobType = kIntBackup);
// home folder -> profile of the local users and of the console user (who
// may be one the user list leaves out).
QMap<QString, QString> profilesNow(SolvaneDaemonController *controller);
// The console hears that the account's schedules moved on, a little after
// the move, as the daemon's scheduler tells it.
void tellConsoleLater(RemoteAccess *remote, const QString &profile, const QString &user);

// What a run of the older path's job of jobType does outside the runner
// (JobRunnerLinkRunEnd.cpp).
RunnerRun::Hooks runHooks(const DaemonCoreContext &c, const QString &user, const QString &profile, const QString &jobType);

// Starts the account's backup as the runner's run; selected, when given,
// is its set (the folder watch's changes) in place of the backup set
// (JobRunnerLinkStarts.cpp).
RunnerSchedulePoll::StartResult startRunnerBackup(SolvaneDaemonController *controller, const QString &user,
                                                  const QString &profile, const QString &origin,
                                                  const QDateTime &scheduleTime = QDateTime(),
                                                  const QStringList &selected = QStringList());
// Starts the run of a due record: its own kind of job, its backup online
// or to the local drive, or its restore (JobRunnerLinkStarts.cpp).
RunnerSchedulePoll::StartResult startScheduledRun(SolvaneDaemonController *controller, const SolvaneScheduleItem &item);

// The folder watches of the profiles' signed-in accounts, read again every
// minute (JobRunnerLinkFolderWatch.cpp).
void startFolderWatches(SolvaneDaemonController *controller);

// Once start-up is over: the poll of the schedules archives and the
// folder watches (JobRunnerLinkSchedulePoll.cpp).
void linkSchedulePoll(SolvaneDaemonController *controller);

// The runner's progress in the monitors' windows, and the request that
// shows or hides it (JobRunnerLinkChannel.cpp).
void linkShowProgress(SolvaneDaemonController *controller);

} // namespace JobRunnerLinkPrivate

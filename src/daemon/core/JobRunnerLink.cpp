#include "core/JobRunnerLink.h"
#include "core/JobRunnerLinkPrivate.h"
#include "core/ClientRegistration.h"
#include "remote/RemoteAccess.h"
#include "core/SolvaneDaemonController.h"
#include "platform/Paths.h"
#include "platform/PowerEvents.h"
#include "platform/Timing.h"
#include "foundation/AccountLoginDetails.h"
#include "core/DaemonAccountLayer.h"
#include "core/DaemonSchedulerOperations.h"
#include "runner/RunnerCriticalErrors.h"
#include "runner/RunnerLoginServers.h"
#include "older/RunnerOperationType.h"
#include "runner/RunnerRun.h"
#include "runner/RunnerShowProgress.h"
#include "logging/HVBackupProgressLogger.h"

#include <QCoreApplication>

namespace JobRunnerLinkPrivate {

// The name a scheduled run's frames give its job.
QString scheduledOperation(const QString &jobType)
{
    return RunnerOperationType::ofScheduledJob(jobType);
}

// The operation a run's frames will name, for a client that asks before
// its job's first frame: a scheduled run by its scheduled name.
QString operationBeforeFrames(const RunnerRun::Job &job)
{
    const QString jobType = job.kind == RunnerRun::Kind::Restore ? kIntRestore
                            : job.localBackup                     ? kIntLocalBackup
                                                                  : kIntBackup;
    return job.origin == QLatin1String("Scheduled") ? scheduledOperation(jobType) : jobType;
}

BackupRestoreMessage olderRequest(const QString &state, const QString &user, const QString &profile,
                                  const QString &jobType)
{
    return BackupRestoreMessage::request(jobType, state, user, profile);
}

// home folder -> profile of the local users and of the console user (who
// may be one the user list leaves out).
QMap<QString, QString> profilesNow(SolvaneDaemonController *controller)
{
    QMap<QString, QString> profiles = controller->homeDirProfile();
    if (const QString console = controller->getConsoleUserName(); !console.isEmpty())
        if (const QString home = Paths::homeFolder(console); !home.isEmpty())
            profiles.insert(home, console);
    return profiles;
}

// The console hears that the account's schedules moved on, a little after
// the move, as the daemon's scheduler tells it.
void tellConsoleLater(RemoteAccess *remote, const QString &profile, const QString &user)
{
    Timing::singleShot(5000, QCoreApplication::instance(),
                       [remote, profile, user] { DaemonSchedulerOperations::tellConsoleSchedulesChanged(remote, profile, user); });
}

} // namespace JobRunnerLinkPrivate

namespace JobRunnerLink {

bool takesOver() { return RunnerRun::settingOn(); }

void setFailureDayReminder(const DaemonCoreContext &context, FailureDayReminder reminder)
{
    context.runnerLink->reminder = std::move(reminder);
}
bool hasFailureDayReminder(const DaemonCoreContext &context) { return bool(context.runnerLink->reminder); }

RunnerShowProgress *showProgress(const DaemonCoreContext &context) { return context.runnerLink->showProgress; }

LegacyRunState legacyRunState(const State &link, const RunnerRun &run)
{
    LegacyRunState state;
    const std::optional<RunnerRun::Job> job = run.job();
    if (!job)
        return state;
    state.mIsRunning = true;
    // The folder watch's runs are the runner's continuous protection.
    state.mISCDPBackupRunning = job->origin == QLatin1String("FolderWatch");
    state.progressStarted = !link.runFrames.lastProgress.isEmpty();
    state.isPause = run.isPaused();
    if (state.isPause)
        state.scPausestatedata = link.runFrames.lastProgress;
    state.ScheduleOpType = !link.runFrames.operation.isEmpty() ? link.runFrames.operation : JobRunnerLinkPrivate::operationBeforeFrames(*job);
    state.CurrentSchedulerUser = job->account;
    return state;
}

void link(SolvaneDaemonController *controller)
{
    const DaemonCoreContext &c = controller->context();
    if (c.power)
        QObject::connect(c.power, &PowerEvents::didWake, controller, [link = c.runnerLink] { link->lastWake = Timing::now(); });
    JobRunnerLinkPrivate::linkShowProgress(controller);
    JobRunnerLinkPrivate::linkSchedulePoll(controller);
}

} // namespace JobRunnerLink

// The helpers of runner runs on behalf of accounts: classic login servers,
// account-level errors, metadata checks.
void JobRunnerLink::installAccountHelpers(const DaemonCoreContext &context)
{
    // A classic account's failed login asks its server names again (made
    // once; it lives as long as the daemon).
    static RunnerLoginServers *servers = new RunnerLoginServers(
        [accounts = context.accounts](const QString &account,
                                      const QString &profile) -> std::optional<RunnerLoginServers::Servers> {
            const std::optional<SolvaneUserData> record = AccountLoginDetails::accountRecord(profile, account);
            if (!record || record->password().isEmpty())
                return std::nullopt;
            // The account and its own password go in the form (not the
            // signed-in account's).
            DaemonAccountLayer &layer = *accounts;
            if (!layer.getHavrelDetailsForUser(account, record->password(), profile, true))
                return std::nullopt;
            const DaemonAccountLayer::Fields fields = layer.fields();
            return RunnerLoginServers::Servers{fields.serverName, fields.quotaServerName};
        },
        Timing::now());
    ClassicLoginServers::install(servers);
    // Account-level errors of a runner run's index check end it with the
    // runner's own messages.
    static RunnerCriticalErrorReporter criticalErrors;
    RunnerAccountErrors::install(&criticalErrors);
}

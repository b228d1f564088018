#include "core/JobRunnerLinkPrivate.h"
#include "foundation/ProfileFileReads.h"
#include "core/OlderJobPath.h"
#include "runner/RunnerEndNotice.h"
#include "runner/RunnerEndReport.h"
#include "runner/RunnerFailureDays.h"
#include "notices/ChannelMessages.h"
#include "core/SolvaneDaemonController.h"
#include "foundation/UserDS.h"
#include "older/OlderRunOutcome.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/Timing.h"
#include "runner/RunnerCriticalErrors.h"
#include "runner/RunnerProgressModel.h"
#include "runner/RunnerRun.h"
#include "runner/RunnerShowProgress.h"
#include "scheduler/SolvaneSchedulerController.h"
#include "logging/HVBackupProgressLogger.h"

#include <QCoreApplication>
#include <thread>

namespace JobRunnerLinkPrivate {

namespace {

void endRun(const DaemonCoreContext &c, bool local, const RunnerRun::Job &job, const QVariantMap &finalFrame,
            const std::optional<SolvaneScheduleItem> &record);

// A scheduled run's end rewrites two of the profile's own files: its
// failure days and its schedule archive, each under a lock file in the
// user's folder that the user can hold. They are written on a worker
// counted against the profile's uid, so that a held lock or a home that
// does not answer holds no other user's frames; then() runs on the
// daemon's thread once they are written (or, past the read bound, without
// waiting for them longer).
void writeEndRecords(const RunnerRun::Job &job, const QVariantMap &finalFrame,
                     const std::optional<SolvaneScheduleItem> &record, std::function<void()> then)
{
    // A scheduled backup's outcome counts in the account's failure days (a
    // cut-off stop has counted already).
    QString failure;
    std::optional<bool> succeeded;
    // A run stopped on an account-level error counts as a plain failed
    // backup: the error itself went to the account's clients and the
    // run's records.
    RunnerAccountErrors *accountErrors = RunnerAccountErrors::installed();
    const bool engineStop = accountErrors && accountErrors->takeAccountStop(job.account, job.profile);
    if (job.kind == RunnerRun::Kind::Backup && job.origin == QLatin1String("Scheduled") && job.cutOffTime.isEmpty()) {
        succeeded = RunnerFailureDays::outcome(finalFrame, &failure);
        if (succeeded == false && engineStop)
            failure = RunnerFailureDays::accountStopMessage();
    }
    // The run's own record, claimed for it, moves on past the run's end.
    const bool advance = record && SolvaneSchedulerController::accountUserOf(*record) == job.account
                         && record->profileName() == job.profile;
    const std::optional<uid_t> owner = Processes::uidForUserName(job.profile);
    if ((!succeeded && !advance) || !owner) {
        then();
        return;
    }
    const QDateTime now = Timing::now();
    ProfileFileReads::later(
        *owner, QCoreApplication::instance(),
        [job, failure, succeeded, advance, record, now] {
            if (succeeded)
                RunnerFailureDays::record(job.account, job.profile, *succeeded, failure, job.scheduleTime);
            if (advance)
                if (const QString home = Paths::homeFolder(job.profile); !home.isEmpty()) {
                    // A deduplicating account's backup stopped because its
                    // set changed runs again with the new set.
                    const bool restart =
                        job.kind == RunnerRun::Kind::Backup && job.end.backupSetChanged
                        && UserDS::userDsObject()->typeOfUser(job.account, job.profile) != UserAccountType::Storage;
                    if (!restart || !RunnerSchedule::releaseForRestart(home, job.profile, *record))
                        RunnerSchedule::advanceAfterRun(home, job.profile, *record, now);
                }
            return true;
        },
        std::function<void(std::optional<bool>)>([profile = job.profile, then = std::move(then)](std::optional<bool> written) {
            if (!written)
                HVBackupProgressLogger::progressLogger()->logScheduleTrace(
                    QStringLiteral("The end records of %1's run not written in time: its home did not answer").arg(profile),
                    true);
            then();
        }));
}

} // namespace

// What a run of the older path's job of jobType does outside the runner.
RunnerRun::Hooks runHooks(const DaemonCoreContext &c, const QString &user, const QString &profile, const QString &jobType)
{
    RunnerRun::Hooks hooks{.stopEngines = [c, user, profile, jobType] {
        BackupRestoreMessage stop = olderRequest(QStringLiteral("Stop"), user, profile, jobType);
        // A stop at the cut-off time is told as one, so that the job's
        // session record says so.
        const std::optional<RunnerRun::Job> job = c.runnerRun->job();
        if (job && !job->cutOffTime.isEmpty())
            stop.extra.insert(QStringLiteral("CutOffTime"), job->cutOffTime);
        // So is a stop for another reason (a low battery).
        else if (job && !job->cancelReason.isEmpty())
            stop.extra.insert(QStringLiteral("CancelReason"), job->cancelReason);
        // A stop by the daemon's end is told as one (a restore's records
        // then say it was stopped, not cancelled by the user).
        if (job && job->daemonEnding)
            stop.extra.insert(QStringLiteral("DaemonEnding"), true);
        c.olderJobs->checkForBackup(stop);
    }};
    hooks.pauseEngines = [c, user, profile, jobType](bool paused) {
        c.olderJobs->checkForBackup(
            olderRequest(paused ? QStringLiteral("Pause") : QStringLiteral("Resume"), user, profile, jobType));
    };
    // The run's pause and resume states concern only the monitor of the
    // profile that owns it: another profile's user never hears of them.
    hooks.sendToMonitors = [users = c.users, profile](const QVariantMap &frame) { users->sendData(frame, 0, profile); };
    hooks.ended = [c, local = jobType == kIntLocalBackup](const RunnerRun::Job &job, const QVariantMap &finalFrame) {
        State &link = *c.runnerLink;
        link.runFrames = State::RunFrames();
        link.battery.end();
        // The monitors hear that the run is over, however it ended (done,
        // failed or stopped), before they leave the scheduled state: the
        // monitors its start reached, every monitor for a scheduled
        // restore, else the monitor of the profile that owns the run (it
        // names the account). A folder-watch run comes and goes without it.
        if (job.origin != QLatin1String("FolderWatch")) {
            const bool everyMonitor = job.kind == RunnerRun::Kind::Restore && job.origin == QLatin1String("Scheduled");
            c.users->sendData(ChannelMessages::legacyProgress(operationBeforeFrames(job), QStringLiteral("Success"), job.account),
                              100, everyMonitor ? QString() : job.profile);
        }
        // The record claimed for a scheduled run moves on past the run's
        // end.
        std::optional<SolvaneScheduleItem> record = std::exchange(link.scheduledRecord, std::nullopt);
        // The end's records read the account's files (its failure days, its
        // set, its login and proxy): read ahead off the daemon's thread,
        // with no poll starting another run till they are written.
        ++link.endsUnderWay;
        writeEndRecords(job, finalFrame, record, [c, local, job, finalFrame, record] {
            ProfileFileReads::runOnFilesReadAhead(QCoreApplication::instance(), job.profile, job.account,
                                                  [c, local, job, finalFrame, record] {
                                                      endRun(c, local, job, finalFrame, record);
                                                      --c.runnerLink->endsUnderWay;
                                                  });
        });
    };
    return hooks;
}

namespace {

// What a runner run's end records and tells, once the account's files are
// read.
void endRun(const DaemonCoreContext &c, bool local, const RunnerRun::Job &job, const QVariantMap &finalFrame,
            const std::optional<SolvaneScheduleItem> &record)
{
    {
        State &link = *c.runnerLink;
        c.logger->logScheduleTrace(QStringLiteral("%1 run of %2 through the job runner ended: %3")
                                       .arg(job.origin, job.account, finalFrame.value(QStringLiteral("State")).toString()),
                                   true);
        const RunnerProgressModel &window = *c.runnerWindow;
        c.logger->logScheduleTrace(QStringLiteral("The runner's window at the end: %1 (%2)").arg(window.endText, window.endState),
                                   true);
        QVariantMap frame = finalFrame;
        if (!job.cutOffTime.isEmpty()) {
            QVariantMap record = frame.value(QStringLiteral("data")).toMap();
            record.insert(QStringLiteral("ErrorString"), RunnerRun::cutOffText(job.cutOffTime) + u'.');
            frame.insert(QStringLiteral("data"), record);
        }
        // A scheduled run's end resets the scheduler's states and tells the
        // console its schedules moved on; one that logs its counts after
        // its reports resets them between its counts and its sign-off.
        if (job.origin == QLatin1String("Scheduled")) {
            if (!job.afterReports)
                SolvaneSchedulerController::resetStatesAfterScheduledJob(job.profile, job.account);
            tellConsoleLater(c.remote, job.profile, job.account);
        }
        // The end's reports, as the daemon's trace follows them.
        const QString message = job.end.recorded ? job.end.message
                                                 : finalFrame.value(QStringLiteral("data")).toMap().value(QStringLiteral("ErrorString")).toString();
        c.logger->logDaemonTrace(QStringLiteral("SendNotificationReports status : %1 CleanUpCalledOnce 0").arg(message), true);
        c.logger->logDaemonTrace(QStringLiteral("Details of Scheduled data: Scheduled Date and time : %1 Scheduled frequency : %2")
                                     .arg(job.scheduleTime.isValid() ? job.scheduleTime.toLocalTime().toString(Qt::ISODate) : QString(),
                                          record ? QString::number(int(record->frequency())) : job.scheduleFrequency),
                                 true);
        c.logger->logDaemonTrace(QStringLiteral("Start of sendNotificationReports SolvaneDaemonController"), true);
        if (job.end.recorded && job.end.failure != 0)
            c.logger->logDaemonTrace(QStringLiteral("Failure Count: %1, Message: %2").arg(job.end.failure).arg(job.end.operationStatus == 2 ? 1 : 0),
                                     true);
        if (link.showProgress)
            link.showProgress->runEnded();
        const bool restore = job.kind == RunnerRun::Kind::Restore;
        // Every run end of a deduplicating account lets its online
        // enumerator merge what continuous protection queued meanwhile, on
        // a thread of its own: the account's type is read from its files
        // and the merge works in its database; the end's reports do not
        // wait for either.
        std::thread([users = c.users, account = job.account, profile = job.profile] {
            if (users->isDedupServerForUserName(account, profile))
                if (const std::shared_ptr<EnumerationStatus> enumerator =
                        users->getEnumerationControllerForProfile(profile, account, QStringLiteral("Online")))
                    enumerator->performCDPOperationOnBackupOrEnumerationCompletion();
        }).detach();
        // The monitors leave the scheduled state its start put them in,
        // after a scheduled restore as after a backup.
        if (job.origin == QLatin1String("Scheduled")) {
            ScheduledBackupStatusMessage terminate;
            terminate.message = QStringLiteral("Terminate");
            c.users->sendData(ChannelMessages::frameOf(terminate), 4, QString());
        }
        RunnerEndNotice::Facts facts;
        facts.recorded = job.end.recorded;
        facts.message = job.end.message;
        facts.total = job.end.total;
        facts.inSync = job.end.inSync;
        facts.success = job.end.success;
        facts.failure = job.end.failure;
        facts.unauthorized = job.end.unauthorized;
        facts.quotaLimited = job.end.quotaLimited;
        facts.backupSetChanged = job.end.backupSetChanged;
        facts.lowBattery = job.cancelReason == kLowBatteryCancel;
        RunnerEndNotice::send(job.account, job.profile,
                              restore ? RunnerEndNotice::Kind::Restore
                              : local ? RunnerEndNotice::Kind::LocalBackup
                                      : RunnerEndNotice::Kind::Backup,
                              frame, job.endedSessionLog, facts);
        if (!job.noticeTrace.isEmpty())
            c.logger->logScheduleTrace(job.noticeTrace, true);
        if (job.afterNotice)
            job.afterNotice();
        RunnerEndReport::Run report{job.account, job.profile, restore, local && !restore, job.origin, frame, job.endedSessionLog,
                                    job.end, job.scheduleTime, job.wokeForRun};
        // A job that left its counts and sign-off to its reports' end has
        // them written once its e-mail is out (the e-mail's line in its
        // session log before what it logged after reporting), and its
        // clean-up's closing line after them.
        const bool closedAfterReports = bool(job.afterReports);
        if (closedAfterReports) {
            report.sessionTail = job.sessionTail;
            const bool scheduled = job.origin == QLatin1String("Scheduled");
            report.afterSent = [then = job.afterReports, exit = job.exitTrace, scheduled, profile = job.profile, account = job.account] {
                then(
                    [&] {
                        if (scheduled)
                            SolvaneSchedulerController::resetStatesAfterScheduledJob(profile, account);
                    },
                    [&] {
                        if (!exit.isEmpty())
                            HVBackupProgressLogger::progressLogger()->logDaemonTrace(exit, true);
                    });
            };
        }
        RunnerEndReport::sendInBackground(report);
        // The clean-up's closing line, when it waited for the reports.
        if (!closedAfterReports && !job.exitTrace.isEmpty())
            c.logger->logDaemonTrace(job.exitTrace, true);
        if (job.end.recorded && job.end.message == OlderRunOutcome::keyRefusedReport())
            c.logger->logScheduleTrace(QStringLiteral("sendNotificationReports 16911"), true);
    }
}

} // namespace

} // namespace JobRunnerLinkPrivate

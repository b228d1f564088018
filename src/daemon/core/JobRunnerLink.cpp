#include "core/JobRunnerLink.h"
#include "core/JobRunnerLoginCheck.h"

#include "foundation/ProfileFileReads.h"
#include "mirror/ListingMirror.h"
#include "core/OlderJobPath.h"
#include "runner/RunnerBatteryWatch.h"
#include "runner/RunnerCutOff.h"
#include "runner/RunnerEndNotice.h"
#include "runner/RunnerEndReport.h"
#include "runner/RunnerFailureDays.h"
#include "core/ChannelDispatcher.h"
#include "core/ChannelServer.h"
#include "core/ClientRegistration.h"
#include "notices/ChannelMessages.h"
#include "protocol/MonitorNoticeMessages.h"
#include "runner/RunnerNoScheduleNotice.h"
#include "runner/RunnerPollRefusal.h"
#include "remote/ConsoleUserFiles.h"
#include "remote/RemoteAccess.h"
#include "foundation/DaemonSupportFileManager.h"
#include "registries/FileCodes.h"
#include "utility/HVUtility.h"
#include "core/SolvaneDaemonController.h"
#include "foundation/UserDS.h"
#include "operations/SolvaneCoreOperationEntry.h"
#include "older/OlderBatterySkip.h"
#include "older/OlderRefusalLog.h"
#include "older/OlderEngineDriver.h"
#include "older/OlderEngineRetryState.h"
#include "older/OlderProgressController.h"
#include "older/OlderRunOutcome.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "platform/Paths.h"
#include "platform/PowerEvents.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "foundation/AccountLoginDetails.h"
#include "core/DaemonAccountLayer.h"
#include "core/DaemonHousekeeping.h"
#include "core/DaemonSchedulerOperations.h"
#include "enumeration/DedupFileEnumeration.h"
#include "runner/RunnerCriticalErrors.h"
#include "runner/RunnerFolderWatch.h"
#include "runner/RunnerFolderWatchStart.h"
#include "runner/RunnerLoginServers.h"
#include "older/RunnerOperationType.h"
#include "runner/RunnerProgressModel.h"
#include "runner/RunnerQuota.h"
#include "runner/RunnerRootListing.h"
#include "runner/RunnerRun.h"
#include "runner/RunnerShowProgress.h"
#include "runner/RunnerSchedulePoll.h"
#include "foundation/SchedulerFiles.h"
#include "scheduler/SolvaneSchedulerController.h"
#include "registries/FileRegistry.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QTcpSocket>

#include <thread>

namespace JobRunnerLink {

namespace {

const QString kIntBackup = QStringLiteral("IntBackup");
const QString kIntRestore = QStringLiteral("IntRestore");
const QString kIntLocalRestore = QStringLiteral("IntLocalRestore");
const QString kIntLocalBackup = QStringLiteral("IntLocalBackup");
// The due time of the record a scheduled restore's request was made for.
const QString kRunnerScheduleTime = QStringLiteral("RunnerScheduleTime");
const QString kRunnerScheduleFrequency = QStringLiteral("RunnerScheduleFrequency");
// What the session log and summary of a backup stopped on a low battery say.
const QString kLowBatteryCancel = QStringLiteral("Backup operation has been cancelled due to low battery.\n");

// A scheduled backup whose battery runs down to the account's threshold
// while it transfers is cancelled, once, with the low-battery text; the
// rule is the one that skips such a run at its start.
void watchTheBattery(SolvaneDaemonController *controller, const SolvaneScheduleItem &item)
{
    const DaemonCoreContext &c = controller->context();
    const std::optional<RunnerRun::Job> job = c.runnerRun->job();
    if (!job || job->kind != RunnerRun::Kind::Backup || job->origin != QLatin1String("Scheduled"))
        return;
    const QString home = Paths::homeFolder(job->profile);
    if (home.isEmpty())
        return;
    const QString account = job->account;
    c.runnerLink->battery.begin({item, home, job->profile, account}, [controller, account] {
        QMetaObject::invokeMethod(controller, [controller, account] {
            const DaemonCoreContext &c = controller->context();
            const std::optional<RunnerRun::Job> now = c.runnerRun->job();
            if (!now || now->account != account || now->kind != RunnerRun::Kind::Backup)
                return;
            c.logger->logScheduleTrace(
                QStringLiteral("The battery is at or below the threshold of %1: the backup stops").arg(account), true);
            c.runnerRun->cancel(kLowBatteryCancel);
        }, Qt::QueuedConnection);
    });
}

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
                                  const QString &jobType = kIntBackup)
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
        // console its schedules moved on.
        if (job.origin == QLatin1String("Scheduled")) {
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
        RunnerEndReport::Run report{job.account, job.profile, restore, local && !restore, job.origin, frame, job.endedSessionLog,
                                    job.end, job.scheduleTime, job.wokeForRun};
        RunnerEndReport::sendInBackground(report);
        if (job.end.recorded && job.end.message == OlderRunOutcome::keyRefusedReport())
            c.logger->logScheduleTrace(QStringLiteral("sendNotificationReports 16911"), true);
    }
}

// A scheduled restore's start reaches every monitor: the start itself,
// named as the run's later frames name it (its size notice, the start a
// client registering meanwhile is told), then the scheduled state and its
// tool tip, as a scheduled backup's does.
void tellMonitorsScheduledRestoreStarted(const DaemonCoreContext &c, const QString &user)
{
    c.users->sendData(ChannelMessages::legacyProgress(scheduledOperation(kIntRestore), QStringLiteral("Start"), user), 100,
                      QString());
    c.users->sendData(ChannelMessages::scheduledBackupStatusStart(), 4, QString());
    c.users->sendData(ChannelMessages::scheduledRestoreToolTip(), 2, QString());
}

// Restores of the account's folders and files go through the runner as
// its restore runs: the older path's "IntRestore" job (run as the
// profile's user, into a destination judged first) inside a runner run,
// so that it is one run at a time with the runner's backups, ends with the
// runner's notice and is cancelled by the runner's cancel.
void routeRestores(const DaemonCoreContext &c)
{
    const OlderJobPath::Factory restore = c.olderJobs->factory(kIntRestore);
    if (!restore)
        return;
    c.olderJobs->setFactory(kIntRestore, [c, restore](const BackupRestoreMessage &request) -> std::shared_ptr<OlderJobController> {
        const QString user = request.userName();
        const QString profile = request.profile();
        RunnerRun &run = *c.runnerRun;
        // A restore record that fell due is a scheduled run with its
        // record's time: its report says when it was due and when it ran.
        const bool scheduled = request.extra.value(QStringLiteral("RunnerOrigin")).toString() == QLatin1String("Scheduled");
        const QDateTime due = scheduled ? request.extra.value(kRunnerScheduleTime).toDateTime() : QDateTime();
        RunnerRun::Job runJob{RunnerRun::Kind::Restore, user, profile, QString(),
                              scheduled ? QStringLiteral("Scheduled") : QStringLiteral("Restore"), QString(), due};
        if (scheduled)
            runJob.scheduleFrequency = request.extra.value(kRunnerScheduleFrequency).toString();
        if (!run.begin(runJob, runHooks(c, user, profile, kIntRestore))) {
            c.logger->logInteractiveTrace(QStringLiteral("Restore of %1 refused: the job runner has a run active").arg(user), true);
            c.users->sendData(
                OlderJob::progressMessage(scheduled ? scheduledOperation(kIntRestore) : kIntRestore,
                                          QStringLiteral("FailWithError"), user,
                                          QVariantMap{{QStringLiteral("ErrorString"),
                                                       QStringLiteral("Another backup or restore is in progress. Please try again later.")},
                                                      {QStringLiteral("Profile"), profile}}),
                100, profile, user);
            return nullptr;
        }
        c.runnerLink->dailyCall.jobStarted();
        BackupRestoreMessage runnerRequest = request;
        runnerRequest.extra.insert(OlderEngineDriver::jobRunnerKey(), true);
        std::shared_ptr<OlderJobController> job = restore(runnerRequest);
        if (!job) {
            run.finish();
            return job;
        }
        c.logger->logScheduleTrace(QStringLiteral("Restore of %1 started through the job runner").arg(user), true);
        if (scheduled)
            tellMonitorsScheduledRestoreStarted(c, user);
        return job;
    });
}

// The mirror update after an online run reads from the listing details
// whether the run was scheduled, whether automatic sync is on and which
// computer folder the account's paths sit under; it clears them again.
// Written at the start, so they describe this run and not the settings
// at its end.
void markListingDetails(const QString &user, const QString &profile, bool scheduled)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    const auto entry = [&](DaemonFileCode code) {
        return PropertyList::fromData(ConsoleUserFiles::read(profile, files.pathForApplicationFile(code))).toMap().value(user).toMap();
    };
    const QVariantMap state = entry(DaemonFileCode::MultiplePCStateFilePath);
    const bool ownFolder = state.value(QStringLiteral("EnableMultipleMacBackupKey")).toString() == QLatin1String("1");
    ListingMirror::setDetail(profile, user, QStringLiteral("ISMultiplePCEnabled"), ownFolder);
    ListingMirror::setDetail(profile, user, QStringLiteral("MultiplePCName"),
                             ownFolder ? state.value(QStringLiteral("MultipleMacFolderName")) : QVariant());
    ListingMirror::setDetail(profile, user, QStringLiteral("IsScheduleBackupRun"), scheduled);
    ListingMirror::setDetail(profile, user, QStringLiteral("ISAutosyncEnabled"),
                             entry(DaemonFileCode::ApplicationUserDefault).value(QStringLiteral("AutomaticSync")).toBool());
}

// Whether the runner's backup run of the account is still there to start;
// a run cancelled meanwhile ends here without starting.
bool runnerBackupStillWanted(const DaemonCoreContext &c, const QString &user, const QString &profile, const QString &jobType)
{
    RunnerRun &run = *c.runnerRun;
    if (!run.isActiveFor(user) || run.job()->kind != RunnerRun::Kind::Backup)
        return false;
    if (run.isCancelled()) {
        run.finish(OlderJob::progressMessage(jobType, QStringLiteral("Cancel"), user,
                                             QVariantMap{{QStringLiteral("Profile"), profile}}));
        return false;
    }
    return true;
}

bool startRunnerEngines(const DaemonCoreContext &c, const QString &user, const QString &profile, const QString &origin,
                        const QString &jobType, const QVariantMap &extra);

// Starts the engines of the runner's backup run of the account, begun
// already; the run backs up into the server folder the profile's recorded
// choice names. A run cancelled meanwhile ends without starting; false
// (and the run ended) when the older path does not start it. An online
// backup first marks its listing details, which lie below the profile's
// home: on a worker counted against the profile's user, the engines
// starting on this thread once they are written (true then: the run goes
// on from there).
bool launchRunnerBackup(const DaemonCoreContext &c, const QString &user, const QString &profile, const QString &origin,
                        const QString &jobType = kIntBackup, const QVariantMap &extra = QVariantMap())
{
    if (!runnerBackupStillWanted(c, user, profile, jobType))
        return false;
    c.logger->logScheduleTrace(QStringLiteral("ExecuteBackup : Schedule start"), true);
    c.logger->logScheduleTrace(QStringLiteral("ExecuteBackup : Reset of Flags/Logs completed"), true);
    // A leftover classic tunnel is stopped by the engines' own start; the
    // logs grown past their limits since start-up go before the run adds to
    // them.
    c.logger->logScheduleTrace(QStringLiteral("ExecuteBackup : killPrevious Havrel Rsync Executables"), true);
    DaemonHousekeeping::cleanupLogFiles(c.logger);
    c.logger->logScheduleTrace(QStringLiteral("ExecuteBackup : cleanupLogFiles before start"), true);
    if (jobType != kIntBackup)
        return startRunnerEngines(c, user, profile, origin, jobType, extra);
    const bool scheduled = origin == QLatin1String("Scheduled");
    const std::optional<uid_t> owner = Processes::uidForUserName(profile);
    if (!owner) {
        // No user of this computer: no home of a user's to wait on.
        markListingDetails(user, profile, scheduled);
        return startRunnerEngines(c, user, profile, origin, jobType, extra);
    }
    ProfileFileReads::later(
        *owner, QCoreApplication::instance(),
        [user, profile, scheduled] {
            markListingDetails(user, profile, scheduled);
            return true;
        },
        std::function<void(std::optional<bool>)>([c, user, profile, origin, jobType, extra](std::optional<bool> marked) {
            if (!marked)
                c.logger->logDaemonTrace(
                    QStringLiteral("The listing details of %1 not marked before its run: its home did not answer").arg(user), true);
            if (runnerBackupStillWanted(c, user, profile, jobType))
                startRunnerEngines(c, user, profile, origin, jobType, extra);
        }));
    return true;
}

// The engines' start of a launch, its details marked.
bool startRunnerEngines(const DaemonCoreContext &c, const QString &user, const QString &profile, const QString &origin,
                        const QString &jobType, const QVariantMap &extra)
{
    RunnerRun &run = *c.runnerRun;
    BackupRestoreMessage start = olderRequest(QStringLiteral("Start"), user, profile, jobType);
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        start.extra.insert(it.key(), it.value());
    // A deduplicating account's run fails on a dedup check that does not
    // answer; its files are not sent up unchecked.
    start.extra.insert(QStringLiteral("FailOnDedupCheck"), true);
    start.extra.insert(OlderEngineDriver::jobRunnerKey(), true);
    start.extra.insert(QStringLiteral("RunnerOrigin"), origin);
    if (c.olderJobs->checkForBackup(start) != OlderJobPath::Result::Started) {
        run.finish();
        return false;
    }
    // Paused while its server folder was being asked: the engines hold.
    if (run.isPaused())
        c.olderJobs->checkForBackup(olderRequest(QStringLiteral("Pause"), user, profile, jobType));
    c.logger->logScheduleTrace(QStringLiteral("%1 backup of %2 started through the job runner").arg(origin, user), true);
    // A scheduled run's start reaches the monitors by its scheduled name:
    // the start itself the monitor of its profile (it names the account),
    // the scheduled state and its tool tip every monitor. A folder-watch
    // run comes and goes without them.
    if (origin == QLatin1String("Scheduled")) {
        const QString operation = scheduledOperation(jobType);
        c.users->sendData(ChannelMessages::legacyProgress(operation, QStringLiteral("Start"), user), 100, profile);
        // With users' logout states kept, a monitor that comes back from a
        // session switch may have missed the first: the start goes once more.
        if (SchedulerFiles::logoutStateKept())
            c.users->sendData(ChannelMessages::legacyProgress(operation, QStringLiteral("Start"), user), 100, profile);
        c.users->sendData(ChannelMessages::scheduledBackupStatusStart(), 4, QString());
        c.users->sendData(ChannelMessages::scheduledBackupToolTip(), 2, QString());
    }
    if (RunnerShowProgress *show = c.runnerLink->showProgress)
        show->runBegan();
    return true;
}

// The home of the profile when the account's login details lie there;
// empty when the account cannot run in that profile.
QString homeOfAccount(SolvaneDaemonController *controller, const QString &user, const QString &profile)
{
    const QString home = profilesNow(controller).key(profile);
    if (home.isEmpty() || !Paths::isSafeName(user))
        return QString();
    const QString login =
        FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("LoginDetailsFilePath")), {home, user});
    return QFileInfo(login).isFile() ? home : QString();
}

// A start that failed for a reason of its own: traced with that reason
// (the schedule trace and the session log), never told as a busy account.
RunnerSchedulePoll::StartResult startFailed(const DaemonCoreContext &c, const QString &origin, const QString &user,
                                            const QString &why)
{
    const QString line = QStringLiteral("%1 job of %2 did not start: %3").arg(origin, user, why);
    c.logger->logScheduleTrace(line, true);
    c.logger->logDaemonSession(line, true);
    return RunnerSchedulePoll::StartResult::Failed;
}

// Starts the account's backup to its local drive as the runner's run: the
// drive the account's destination file names (read without following a
// link in the home).
RunnerSchedulePoll::StartResult startRunnerLocalBackup(SolvaneDaemonController *controller, const QString &user,
                                                       const QString &profile, const QDateTime &scheduleTime)
{
    const QString home = homeOfAccount(controller, user, profile);
    if (home.isEmpty())
        return RunnerSchedulePoll::StartResult::InvalidAccount;
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    const QString drive =
        ConsoleUserFiles::readText(profile, files.pathForApplicationFile(DaemonFileCode::DestinationDrivePath)).trimmed();
    // A drive the profile's Wi-Fi drives list names is a Wi-Fi storage
    // device: its small files go in batches over the device's own interface.
    const QString wifiList = HVLocalizedString(QStringLiteral("WifrAruzoPath"));
    const bool wifi = wifiList.startsWith(QLatin1String("~/"))
                      && HVUtility::wifiListNamesVolume(
                          PropertyList::fromData(ConsoleUserFiles::read(profile, Paths::standardize(home + wifiList.mid(1)))),
                          drive);
    const DaemonCoreContext &c = controller->context();
    const QString origin = QStringLiteral("Scheduled");
    // An interactive backup of the account holds the start.
    if (c.olderJobs->slotHeld(kIntLocalBackup, user, profile))
        return RunnerSchedulePoll::StartResult::Busy;
    RunnerRun &run = *c.runnerRun;
    RunnerRun::Job job{RunnerRun::Kind::Backup, user, profile, QString(), origin, QString(), scheduleTime};
    job.localBackup = true;
    if (!run.begin(job, runHooks(c, user, profile, kIntLocalBackup)))
        return startFailed(c, origin, user, QStringLiteral("the job runner could not take the run"));
    c.runnerLink->dailyCall.jobStarted();
    // An ejected or unknown drive ends the run with the older path's own
    // failure, told to the account's clients.
    return launchRunnerBackup(c, user, profile, origin, kIntLocalBackup,
                              QVariantMap{{QStringLiteral("DriveName"), drive}, {QStringLiteral("isWifiDevice"), wifi}})
               ? RunnerSchedulePoll::StartResult::Started
               : startFailed(c, origin, user, QStringLiteral("the local backup could not be launched"));
}

// Starts the restore of the account's saved restore set into its saved
// restore location, as the runner's restore run.
RunnerSchedulePoll::StartResult startRunnerRestore(SolvaneDaemonController *controller, const QString &user,
                                                   const QString &profile, const QDateTime &scheduleTime,
                                                   int frequency)
{
    if (homeOfAccount(controller, user, profile).isEmpty())
        return RunnerSchedulePoll::StartResult::InvalidAccount;
    const DaemonCoreContext &c = controller->context();
    const QString origin = QStringLiteral("Scheduled");
    // An interactive restore of the account holds the start.
    if (c.olderJobs->slotHeld(kIntRestore, user, profile) || c.olderJobs->slotHeld(kIntLocalRestore, user, profile))
        return RunnerSchedulePoll::StartResult::Busy;
    if (c.runnerRun->isActive())
        return startFailed(c, origin, user, QStringLiteral("the job runner has a run already"));
    BackupRestoreMessage start = olderRequest(QStringLiteral("Start"), user, profile, kIntRestore);
    start.extra.insert(QStringLiteral("RunnerOrigin"), QStringLiteral("Scheduled"));
    start.extra.insert(kRunnerScheduleTime, scheduleTime);
    start.extra.insert(kRunnerScheduleFrequency, QString::number(frequency));
    // The restore's own routing makes it the runner's run.
    return c.olderJobs->checkForBackup(start) == OlderJobPath::Result::Started
               ? RunnerSchedulePoll::StartResult::Started
               : startFailed(c, origin, user, QStringLiteral("the restore could not be started"));
}

// Starts the account's backup as the runner's run; selected, when given,
// is its set (the folder watch's changes) in place of the backup set.
RunnerSchedulePoll::StartResult startRunnerBackup(SolvaneDaemonController *controller, const QString &user,
                                                  const QString &profile, const QString &origin,
                                                  const QDateTime &scheduleTime = QDateTime(),
                                                  const QStringList &selected = QStringList())
{
    const QVariantMap extra =
        selected.isEmpty() ? QVariantMap() : QVariantMap{{QStringLiteral("SelectedPaths"), selected}};
    // An account whose login details the profile does not hold cannot run.
    const QString home = homeOfAccount(controller, user, profile);
    if (home.isEmpty())
        return RunnerSchedulePoll::StartResult::InvalidAccount;

    const DaemonCoreContext &c = controller->context();
    const RunnerRun::Hooks hooks = runHooks(c, user, profile, kIntBackup);
    // An interactive backup of the account holds the start.
    if (c.olderJobs->slotHeld(kIntBackup, user, profile))
        return RunnerSchedulePoll::StartResult::Busy;
    RunnerRun &run = *c.runnerRun;
    if (!run.begin({RunnerRun::Kind::Backup, user, profile, QString(), origin, QString(), scheduleTime}, hooks))
        return startFailed(c, origin, user, QStringLiteral("the job runner could not take the run"));
    c.runnerLink->dailyCall.jobStarted();
    if (origin == QLatin1String("Scheduled")) {
        // A scheduled run stops at the account's cut-off time and brings
        // its quota record up to date (a network call: off the main thread),
        // unless the same account's start did within the last 31 minutes.
        RunnerCutOff::watch(controller, home, user, profile, scheduleTime);
        // Without a stored password the total is asked of the
        // recalculation script instead of the credential lookup.
        const std::optional<SolvaneUserData> account = AccountLoginDetails::accountRecord(profile, user);
        if (c.runnerLink->lastQuotaRefresh.take(user, Timing::now())) {
            std::thread([accounts = c.accounts, home, user, profile, password = account ? account->password() : QString()] {
                const QString path = AccountLoginDetails::homePath(QStringLiteral("UserDetailsPath"), home, {user});
                if (path.isEmpty() || !accounts)
                    return;
                const RunnerQuota::CredentialLookup lookup{
                    [&] { return accounts->getHavrelUsernamePasswordFromSolvaneUsername(user, password, profile); },
                    [&](QString *error, HttpError *failure) {
                        return DaemonAccountLayer::credentialLookupReply(user, password, profile, error, failure);
                    }};
                RunnerQuota::refresh(path, home, user, password, lookup);
            }).detach();
        }
    }
    // A classic account's root listing says which server folder this run
    // backs up into, so it is asked before the engines start. It waits on
    // the network (off the main thread, within the script call's own time
    // limit); a listing that does not answer leaves the stored choice.
    if (const std::optional<SolvaneUserData> account = AccountLoginDetails::accountRecord(profile, user);
        account && account->serverType() == AccountServerType::Rsync && !account->password().isEmpty()) {
        const QString state = Paths::standardize(HVLocalizedString(QStringLiteral("MultiplePCStateFilePath")), profile);
        RunnerRootListing::refreshInBackground(controller, state, home, user, account->password(),
                                               [c, user, profile, origin, extra](const std::optional<QString> &) {
                                                   launchRunnerBackup(c, user, profile, origin, kIntBackup, extra);
                                               });
        return RunnerSchedulePoll::StartResult::Started;
    }
    return launchRunnerBackup(c, user, profile, origin, kIntBackup, extra)
               ? RunnerSchedulePoll::StartResult::Started
               : startFailed(c, origin, user, QStringLiteral("the backup could not be launched"));
}

// Before a scheduled job of a storage-service account: at most once a day
// per account and once per job, the account-details script is asked for
// the account's current server names, which go into its schedule records
// and login file. The call runs off the main thread and the job does not wait for
// it (the names serve the next jobs): a script that is down or slow holds
// no job back. Not right after a quick restart, as the scheduler's own
// call; a failed call is tried again before the next job.
void dailyAccountDetails(SolvaneDaemonController *controller, const QString &user, const QString &profile)
{
    const DaemonCoreContext &c = controller->context();
    const std::optional<SolvaneUserData> account = AccountLoginDetails::accountRecord(profile, user);
    if (user.isEmpty() || !c.accounts || !account || account->serverType() == AccountServerType::Rsync
        || account->password().isEmpty())
        return;
    const QString key = profile + u'/' + user;
    // This daemon looks no account's servers up by location before a job:
    // the script is what names them.
    if (!c.runnerLink->dailyCall.take({key, user, Timing::now(), c.remote && c.remote->isDaemonStartedWithin5mins(), false},
                                      *c.logger))
        return;
    const QString home = homeOfAccount(controller, user, profile);
    if (home.isEmpty()) {
        c.runnerLink->dailyCall.callFailed(key);
        return;
    }
    c.logger->logDaemonTrace(QStringLiteral("Calling login script before schedule backup from makeScriptCallPerDay %1").arg(user),
                             true);
    std::thread([accounts = c.accounts, logger = c.logger, link = c.runnerLink, home, user, profile, key,
                 password = account->password()] {
        const bool answered = accounts->getHavrelDetailsForUser(user, password, profile, true);
        const DaemonAccountLayer::Fields fields = accounts->fields();
        if (!answered) {
            logger->logDaemonTrace(QStringLiteral("getHavrelDetailsForUser is NO "), true);
            QMetaObject::invokeMethod(QCoreApplication::instance(), [link, key] { link->dailyCall.callFailed(key); },
                                      Qt::QueuedConnection);
            return;
        }
        logger->logDaemonTrace(QStringLiteral("makeScriptCallPerDay"), true);
        RunnerLoginServers::spread(home, profile, user, {fields.serverName, fields.quotaServerName}, fields.userAtServer);
    }).detach();
}

// Starts the run of a due record: its own kind of job, its backup online
// or to the local drive, or its restore.
RunnerSchedulePoll::StartResult startScheduledRun(SolvaneDaemonController *controller, const SolvaneScheduleItem &item)
{
    const QString user = SolvaneSchedulerController::accountUserOf(item);
    // The run's server: the account's login details name it, else the
    // record does.
    const QString home = profilesNow(controller).key(item.profileName());
    const QString login = home.isEmpty() || !Paths::isSafeName(item.solvaneUserName())
                              ? QString()
                              : FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("LoginDetailsFilePath")),
                                                               {home, item.solvaneUserName()});
    const QVariantMap details = login.isEmpty() ? QVariantMap() : ProfileFileReads::readDictionaryAt(login);
    const QString server = details.isEmpty() ? item.serverName() : details.value(QStringLiteral("serverName")).toString();
    controller->context().logger->logScheduleTrace(
        QStringLiteral(">>>>>userFilePath(%1)\n gServerName:%2\n").arg(login, server), true);
    controller->context().logger->logDaemonSession(QStringLiteral("**********"), true);
    dailyAccountDetails(controller, user, item.profileName());
    if (item.scheduleType() == ScheduleType::Restore)
        return startRunnerRestore(controller, user, item.profileName(), item.scheduleTime(), int(item.frequency()));
    switch (item.backupType()) {
    case ScheduleBackupType::Online:
        return startRunnerBackup(controller, user, item.profileName(), QStringLiteral("Scheduled"),
                                 item.scheduleTime());
    case ScheduleBackupType::Local:
        return startRunnerLocalBackup(controller, user, item.profileName(), item.scheduleTime());
    default:
        controller->context().logger->logScheduleTrace(
            QStringLiteral("Schedule of %1 moved on without a run: the job runner does not run backups of type %2")
                .arg(user)
                .arg(int(item.backupType())),
            true);
        return RunnerSchedulePoll::StartResult::InvalidAccount;
    }
}

// The folder watch of each profile's signed-in account, when its
// continuous protection is on: each profile's files are read again every
// minute, and the watch starts, starts again or stops as they say
// (RunnerFolderWatchStart). The state, set and sign-in lie below the home,
// which may never answer: they are read on a worker counted against the
// profile's user, and the watch changes on this thread once they are read.
RunnerFolderWatch *makeFolderWatch(SolvaneDaemonController *controller, const RunnerFolderWatch::Account &account);

void initializeFolderWatches(SolvaneDaemonController *controller)
{
    struct Profile {
        std::shared_ptr<RunnerFolderWatchStart> start;
        bool readUnderWay = false;
    };
    static QMap<QString, Profile> profiles;
    const QMap<QString, QString> now = profilesNow(controller);
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const QString home = it.key();
        const QString profile = it.value();
        const std::optional<uid_t> uid = Processes::uidForUserName(profile);
        if (!uid)
            continue;
        Profile &entry = profiles[profile];
        if (entry.readUnderWay)
            continue;
        if (!entry.start)
            entry.start = std::make_shared<RunnerFolderWatchStart>(RunnerFolderWatchStart::Hooks{
                [controller](const RunnerFolderWatch::Account &account) { return makeFolderWatch(controller, account); },
                [run = controller->context().runnerRun, profile] {
                    const std::optional<RunnerRun::Job> job = run->job();
                    if (job && job->origin == QLatin1String("FolderWatch") && job->profile == profile)
                        run->cancel();
                }});
        entry.readUnderWay = true;
        using Read = std::pair<QString, std::optional<RunnerFolderWatch::Account>>;
        ProfileFileReads::later(
            *uid, controller,
            [home, profile] {
                const QString user = RunnerFolderWatch::signedInAccount(home);
                return Read{user, user.isEmpty() ? std::nullopt : RunnerFolderWatch::watchedAccount(home, profile, user)};
            },
            std::function<void(std::optional<Read>)>([controller, profile](std::optional<Read> read) {
                Profile &entry = profiles[profile];
                entry.readUnderWay = false;
                if (!read) {
                    controller->context().logger->logDaemonTrace(
                        QStringLiteral("The folder watch of %1 was not read: its home did not answer").arg(profile), true);
                    return;
                }
                entry.start->initialize(read->first, read->second);
            }));
    }
}

void startFolderWatches(SolvaneDaemonController *controller)
{
    initializeFolderWatches(controller);
    auto *timer = new Timing::Timer(controller);
    timer->setInterval(60000);
    QObject::connect(timer, &Timing::Timer::timeout, controller, [controller] { initializeFolderWatches(controller); });
    timer->start();
}

RunnerFolderWatch *makeFolderWatch(SolvaneDaemonController *controller, const RunnerFolderWatch::Account &account)
{
    return new RunnerFolderWatch(
        account,
        [controller](const QString &u, const QString &p, const QStringList &paths, RunnerFolderWatch::Started started) {
            // A scheduled job of the profile (of any kind: a restore or a
            // local backup holds the runner too) that runs or is due
            // within minutes goes first; the changes wait till then. The
            // schedules lie below the home: read on a worker counted
            // against its owner, so that a home that does not answer holds
            // only this start, whose changes then wait.
            auto near = std::make_shared<bool>(false);
            ProfileFileReads::onWorkerBelowHome(
                controller, p, [near, p] { *near = DedupFileEnumeration::isBackupScheduleNear(p, QString(), 4, false); },
                [controller, u, p, paths, near, started = std::move(started)](bool answered) {
                    if (!answered) {
                        controller->context().logger->logDaemonTrace(
                            QStringLiteral("Folder watch backup of %1 waits: the schedules of %2 did not answer within %3 s")
                                .arg(u, p)
                                .arg(ProfileFileReads::kReadWaitMs / 1000),
                            true);
                        started(RunnerFolderWatch::Start::Wait);
                        return;
                    }
                    if (*near) {
                        controller->context().logger->logDaemonTrace(
                            QStringLiteral("Folder watch backup of %1 waits: a scheduled backup runs or is about to start").arg(u),
                            true);
                        started(RunnerFolderWatch::Start::Wait);
                        return;
                    }
                    controller->context().logger->logDaemonTrace(QStringLiteral("---gSolvaneUserName:%1").arg(u), true);
                    if (const std::optional<SolvaneUserData> record = AccountLoginDetails::accountRecord(p, u);
                        record && record->serverType() != AccountServerType::Rsync) {
                        const RunnerFolderWatch::ServerCheck server = RunnerFolderWatch::checkServer(
                            record->vornServerIP(), record->userName(), UserDS::userDsObject()->getVornSrvPort(p));
                        controller->setPortNumber(server.portArgument);
                        if (!server.quotaServerName.isEmpty())
                            controller->setGQuotaServerName(server.quotaServerName);
                        if (server.userAtServer.isEmpty()) {
                            started(RunnerFolderWatch::refuseWithoutServer(u, p));
                            return;
                        }
                        RunnerFolderWatch::serverKnown();
                    }
                    controller->context().logger->logDaemonTrace(QStringLiteral("From startCDPBackup - ExecuteBackup"), true);
                    started(startRunnerBackup(controller, u, p, QStringLiteral("FolderWatch"), QDateTime(), paths)
                                    == RunnerSchedulePoll::StartResult::Started
                                ? RunnerFolderWatch::Start::Started
                                : RunnerFolderWatch::Start::Wait);
                });
        },
        // A scheduled record that stopped a continuous run, or whose
        // account's login is being checked, starts first.
        [run = controller->context().runnerRun, link = controller->context().runnerLink] {
            return run->isActive() || link->loginsUnderWay > 0 || (link->poll && link->poll->holdsContinuous());
        },
        controller);
}

} // namespace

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
    state.ScheduleOpType = !link.runFrames.operation.isEmpty() ? link.runFrames.operation : operationBeforeFrames(*job);
    state.CurrentSchedulerUser = job->account;
    return state;
}

namespace {


// The runner's progress in the monitors' windows, and the request that
// shows or hides it.
void linkShowProgress(SolvaneDaemonController *controller)
{
    // The runner's progress shows in the monitors' progress windows.
    RunnerRun *run = controller->context().runnerRun;
    UserDS *users = controller->context().users;
    controller->context().runnerLink->showProgress = new RunnerShowProgress(controller->applicationFilePathDaemonPreference(),
                                           {[run] { return run->isActive(); }, [run, users] {
                                                // Only the monitor of the run's profile: another
                                                // user's monitor never opens on this run.
                                                const std::optional<RunnerRun::Job> job = run->job();
                                                if (job && !job->profile.isEmpty())
                                                    users->sendData(RunnerShowProgress::request(), 0, job->profile);
                                            }});
}

// A monitor asks to show the progress of scheduled jobs, or no more.
void installShowProgressAction(ChannelDispatcher *dispatcher, const DaemonCoreContext &context)
{
    if (dispatcher)
        dispatcher->setAction(ChannelMessageType::ShowProgressForScheduledJob, [logger = context.logger,
                                                                                link = context.runnerLink](const ChannelFrame &frame) {
            const std::optional<bool> show = frame.as<ShowProgressForScheduledJobMessage>().show;
            RunnerShowProgress *const showProgress = link->showProgress;
            if (!show || !showProgress) {
                logger->logDaemonTrace(QStringLiteral("ShowProgressForScheduledJob ignored: no boolean \"show\""), false);
                return;
            }
            if (*show)
                showProgress->show();
            else
                showProgress->hide();
        });
}

// The run among the core operations and the older path: holds, ends,
// frames, retries, pause, resume and stop.
void linkRunToCore(SolvaneDaemonController *controller)
{
    const DaemonCoreContext &c = controller->context();
    // A core backup waits while the runner's engines run.
    c.coordinator->setBackupHoldCheck([] { return RunnerRun::anyActive(); });
    // The run ends with its older-path job (ended on any thread).
    c.runEnds->add([controller, run = c.runnerRun](const RunOutcome &ended) {
        if (ended.path != RunPath::Older || !ended.insideRunnerRun)
            return;
        const QString user = ended.user;
        const QVariantMap finalFrame = ended.finalFrame;
        const RunnerRun::Kind kind = ended.job == kIntRestore ? RunnerRun::Kind::Restore : RunnerRun::Kind::Backup;
        QMetaObject::invokeMethod(controller, [run, user, kind, finalFrame] {
            if (run->isActiveFor(user) && run->job()->kind == kind)
                run->finish(finalFrame);
        }, Qt::QueuedConnection);
    });
    routeRestores(c);
    // The runner's window, without a display: its labels follow the run's
    // frames on the main thread.
    OlderProgressController::setRunnerFrameObserver([controller, c](const QVariantMap &frame) {
        QMetaObject::invokeMethod(controller, [c, frame] {
            c.runnerWindow->take(frame);
            if (!c.runnerRun->isActive() || frame.value(QStringLiteral("type")).toString() != QLatin1String("Progress"))
                return;
            const QString state = frame.value(QStringLiteral("State")).toString();
            State::RunFrames &frames = c.runnerLink->runFrames;
            if (state == QLatin1String("Start"))
                frames = State::RunFrames{frame.value(QStringLiteral("operation")).toString(), QVariantMap()};
            else if (state == QLatin1String("InProgress"))
                frames.lastProgress = frame;
            if (frames.operation.isEmpty())
                frames.operation = frame.value(QStringLiteral("operation")).toString();
        }, Qt::QueuedConnection);
    });
    // A scheduled backup's progress stays off the monitor while its battery
    // is low.
    OlderProgressController::setRunnerMonitorGate([battery = &c.runnerLink->battery] { return battery->low(); });
    // Its retry labels are the engines' retry marks, queued in the same
    // order as the frames.
    // The observer outlives nothing: a controller gone hears no more marks.
    OlderEngineRetryState::setObserver(
        [controller = QPointer<SolvaneDaemonController>(controller), window = c.runnerWindow](bool engineOne, bool engineTwo) {
            if (!controller)
                return;
            QMetaObject::invokeMethod(
                controller.data(), [window, engineOne, engineTwo] { window->retryMarks(engineOne, engineTwo); },
                Qt::QueuedConnection);
        });
    // A client's pause, resume or stop of the account's backup or restore
    // acts on the runner's run when one of that kind runs for the account in
    // that profile: a local backup's only on the runner's local backup (the
    // application names that run so); anything else is the core's.
    c.entry->setRunControl([runner = c.runnerRun](const CoreOperationRequest &r) {
        RunnerRun &run = *runner;
        const std::optional<RunnerRun::Job> job = run.job();
        if (!job || job->account != r.user() || job->profile != r.profile())
            return false;
        const RunnerRun::Kind kind = r.isRestore() ? RunnerRun::Kind::Restore : RunnerRun::Kind::Backup;
        if (job->kind != kind || (r.type() == CoreOperationType::LocalBackup && !job->localBackup))
            return false;
        switch (r.action()) {
        case CoreOperationActionType::EPauseAction:
            run.pause();
            break;
        case CoreOperationActionType::EResumeAction:
            run.resume();
            break;
        case CoreOperationActionType::EStopAction:
            run.cancel();
            break;
        default:
            return false;
        }
        return true;
    });
}

// Starts the run of a due record the poll claimed.
RunnerSchedulePoll::StartResult startScheduled(SolvaneDaemonController *controller, const SolvaneScheduleItem &item)
{
    // The run's end moves its claimed record on: also the end of a
    // run that ends within its start, or of a restore whose run
    // begins once its request has been judged.
    controller->context().runnerLink->scheduledRecord = item;
    const RunnerSchedulePoll::StartResult result = startScheduledRun(controller, item);
    if (result != RunnerSchedulePoll::StartResult::Started)
        controller->context().runnerLink->scheduledRecord.reset();
    if (result == RunnerSchedulePoll::StartResult::Started && controller->context().runnerRun->isActive()) {
        if (RunnerEndReport::wokeFor(item, controller->context().runnerLink->lastWake, Timing::now())) {
            controller->context().runnerRun->setWokeForRun();
            controller->context().logger->logScheduleTrace(
                QStringLiteral("The machine woke for the scheduled run of %1").arg(item.solvaneUserName()), true);
        }
        if (item.scheduleType() != ScheduleType::Restore)
            SolvaneSchedulerController::markBackupInProgressInLogoutState(item.profileName());
        watchTheBattery(controller, item);
    }
    return result;
}

// A due record of a classic account starts once its account's login
// check passed; the poll hears how the start went.
RunnerSchedulePoll::StartResult checkLoginThenStart(SolvaneDaemonController *controller, const SolvaneScheduleItem &item)
{
    const QString home = profilesNow(controller).key(item.profileName());
    JobRunnerLink::State *link = controller->context().runnerLink;
    ++link->loginsUnderWay;
    auto ended = [controller, link, item, home](RunnerSchedulePoll::StartResult result) {
        --link->loginsUnderWay;
        if (link->poll)
            link->poll->startEnded(item, home, item.profileName(), result);
    };
    JobRunnerLoginCheck::check(
        controller, item, home, [controller, item, ended] { ended(startScheduled(controller, item)); },
        [ended] { ended(RunnerSchedulePoll::StartResult::LoginRefused); });
    return RunnerSchedulePoll::StartResult::Pending;
}

// Once start-up is over: the poll of the schedules archives and the
// folder watches.
void linkSchedulePoll(SolvaneDaemonController *controller)
{
    QObject::connect(controller, &SolvaneDaemonController::startupFinished, controller, [controller] {
        RunnerSchedulePoll::Hooks hooks;
        hooks.profiles = [controller] { return profilesNow(controller); };
        hooks.runActive = [run = controller->context().runnerRun, link = controller->context().runnerLink] {
            return run->isActive() || link->endsUnderWay > 0 || link->loginsUnderWay > 0;
        };
        hooks.startMissed = [](const QString &home, const QString &account) {
            const QString path = SchedulerFiles::pathForKey(QStringLiteral("NotificationDetailsFilePath"), home, {account});
            return !path.isEmpty() && ProfileFileReads::readDictionaryAt(path).value(QStringLiteral("startMissedJobState")).toBool();
        };
        hooks.startRun = [controller](const SolvaneScheduleItem &item) {
            return JobRunnerLoginCheck::checks(item) ? checkLoginThenStart(controller, item) : startScheduled(controller, item);
        };
        hooks.refusal = [logger = controller->context().logger](const SolvaneScheduleItem &item, const QString &home,
                                                                 const QString &profile) {
            const RunnerPollRefusal::Refusal refusal = RunnerPollRefusal::refuse(item, home, profile);
            const QString refused = refusal.text;
            const QString account = SolvaneSchedulerController::accountUserOf(item);
            // A skip on low battery ends the job as a cancelled one, with its records.
            if (refusal.reason == RunnerPollRefusal::Reason::LowBattery)
                OlderBatterySkip::record(item, account, profile);
            // No one at a root daemon answers support mode's question: its
            // default answer skips the job, and the account's records go.
            // The archive is written on a worker: its lock is one the user
            // can hold.
            if (const std::optional<uid_t> owner = Processes::uidForUserName(profile);
                owner && refusal.reason == RunnerPollRefusal::Reason::SupportMode)
                ProfileFileReads::later(
                    *owner, QCoreApplication::instance(),
                    [home, profile, account] {
                        return RunnerPollRefusal::removeRecordsOf(home, profile, account).has_value();
                    },
                    std::function<void(std::optional<bool>)>([logger, profile](std::optional<bool> done) {
                        if (!done)
                            logger->logScheduleTrace(
                                QStringLiteral("Support mode: the schedule records of %1 not removed: its home did not answer")
                                    .arg(profile),
                                true);
                    }));
            // The plan's, the re-indexing's and the destination's refusals
            // leave a session log and, but for a read-only plan, the
            // reports of a job that ended on them.
            if (RunnerPollRefusal::hasSessionLog(refusal.reason)) {
                const bool reported = RunnerPollRefusal::isReported(refusal.reason);
                OlderRefusalLog::record(item, account, profile,
                                        {refused, RunnerPollRefusal::summaryOf(refusal.reason, account), reported});
                if (reported) {
                    logger->logScheduleTrace(refused, true);
                    if (refusal.reason == RunnerPollRefusal::Reason::ReIndexing)
                        logger->logScheduleTrace(QStringLiteral("sendNotificationReports LocalBakcup"), true);
                }
                if (refusal.reason == RunnerPollRefusal::Reason::DestinationUnavailable) {
                    logger->logScheduleTrace(QStringLiteral("sendNotificationReports LocalBakcup 1"), true);
                    logger->logScheduleTrace(QStringLiteral("END file doesnot exitst %1").arg(refusal.destinationPathFile),
                                             true);
                }
            }
            // A backup timed at its own cut-off moves on unrun and unlogged.
            if (refused.isEmpty() && RunnerCutOff::startsAtCutOff(home, item)) {
                logger->logScheduleTrace(QStringLiteral("ExecuteBackup : Cutoff time before start, return"), true);
                return QStringLiteral("its time is its cut-off time");
            }
            return refused;
        };
        // A job the account's own interactive job kept back is reported
        // as one that did not run.
        hooks.busy = [logger = controller->context().logger](const SolvaneScheduleItem &item, const QString &home,
                                                              const QString &profile, const QString &text) {
            RunnerPollRefusal::tellMonitor(item, home, profile, text);
            RunnerEndReport::sendInBackground(
                RunnerEndReport::refusedRun(item, SolvaneSchedulerController::accountUserOf(item), profile, text));
            logger->logScheduleTrace(QStringLiteral("sendNotificationReports 2"), true);
        };
        hooks.movedOn = [remote = controller->context().remote](const SolvaneScheduleItem &item, const QString &profile) {
            tellConsoleLater(remote, profile, SolvaneSchedulerController::accountUserOf(item));
        };
        // The reminder reads the account's failure days and defaults below
        // the home and, when a notice is due, rewrites the failure days
        // under a lock file the user can hold and writes the skip's session
        // records: on a worker counted against the profile's uid, so that
        // neither a held lock nor a home that does not answer holds another
        // user's frames. One check per record at a time: the poll comes
        // back every half second, a held lock for longer.
        hooks.waitingBackup = [reminder = controller->context().runnerLink->reminder,
                               underWay = std::make_shared<QSet<QString>>()](const SolvaneScheduleItem &item,
                                                                             const QString &home, const QString &profile) {
            const std::optional<uid_t> owner = Processes::uidForUserName(profile);
            if (!reminder || !owner)
                return;
            const QString key = profile + QLatin1Char('\n') + SolvaneSchedulerController::accountUserOf(item)
                                + QLatin1Char('\n') + item.scheduleTime().toString(Qt::ISODateWithMs);
            if (underWay->contains(key))
                return;
            underWay->insert(key);
            ProfileFileReads::later(
                *owner, QCoreApplication::instance(),
                [reminder, item, home, profile] {
                    reminder(item, home, profile);
                    return true;
                },
                std::function<void(std::optional<bool>)>([underWay, key, profile](std::optional<bool> checked) {
                    underWay->remove(key);
                    if (!checked)
                        HVBackupProgressLogger::progressLogger()->logScheduleTrace(
                            QStringLiteral("The failure days of %1 not checked in time: its home did not answer").arg(profile),
                            true);
                }));
        };
        hooks.records = [](const QString &home, const QString &profile, const QList<SolvaneScheduleItem> &records) {
            RunnerNoScheduleNotice::checkForNoScheduledJobs(home, profile, records);
        };
        hooks.consoleUser = [controller] { return controller->getConsoleUserName(); };
        hooks.continuousRun = [run = controller->context().runnerRun] {
            const std::optional<RunnerRun::Job> job = run->job();
            return job && job->origin == QLatin1String("FolderWatch");
        };
        hooks.cancelContinuous = [run = controller->context().runnerRun] { run->cancel(); };
        auto *poll = new RunnerSchedulePoll(std::move(hooks), controller);
        controller->context().runnerLink->poll = poll;
        poll->start();
        controller->context().logger->logDaemonTrace(QStringLiteral("The job runner polls the schedules archives"), false);
        startFolderWatches(controller);
    });
}

// A monitor that registers signs its account in at its profile: the
// schedule polls warn it when it has no scheduled backup.
void installNoScheduleNotice(ChannelDispatcher *dispatcher)
{
    if (dispatcher) {
        const ChannelDispatcher::Action before = dispatcher->action(ChannelMessageType::PingFromMonitor);
        ClientRegistration *registration = dispatcher->registration();
        dispatcher->setAction(ChannelMessageType::PingFromMonitor, [before, registration](const ChannelFrame &frame) {
            if (before)
                before(frame);
            const PingFromMonitorMessage &ping = frame.as<PingFromMonitorMessage>();
            if (!before && registration)
                registration->pingFromMonitor(ping, frame.socket);
            RunnerNoScheduleNotice::signedIn(ping.profileName.value_or(QString()),
                                             ping.solvaneUserName.value_or(QString()));
        });
    }
}

} // namespace

void installChannelActions(ChannelDispatcher *dispatcher, const DaemonCoreContext &context)
{
    installShowProgressAction(dispatcher, context);
    installNoScheduleNotice(dispatcher);
}

void installRunHooks(SolvaneDaemonController *controller) { linkRunToCore(controller); }

void link(SolvaneDaemonController *controller)
{
    const DaemonCoreContext &c = controller->context();
    if (c.power)
        QObject::connect(c.power, &PowerEvents::didWake, controller, [link = c.runnerLink] { link->lastWake = Timing::now(); });
    linkShowProgress(controller);
    linkSchedulePoll(controller);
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

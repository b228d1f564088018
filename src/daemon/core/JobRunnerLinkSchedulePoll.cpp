#include "core/JobRunnerLinkPrivate.h"
#include "core/JobRunnerLink.h"
#include "core/JobRunnerLoginCheck.h"
#include "foundation/ProfileFileReads.h"
#include "runner/RunnerCutOff.h"
#include "runner/RunnerEndReport.h"
#include "runner/RunnerNoScheduleNotice.h"
#include "runner/RunnerPollRefusal.h"
#include "core/SolvaneDaemonController.h"
#include "older/OlderBatterySkip.h"
#include "older/OlderRefusalLog.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/Timing.h"
#include "runner/RunnerRun.h"
#include "runner/RunnerSchedulePoll.h"
#include "foundation/SchedulerFiles.h"
#include "scheduler/SolvaneSchedulerController.h"
#include "logging/HVBackupProgressLogger.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSet>

namespace JobRunnerLinkPrivate {

namespace {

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

// What the poll answers for a due record it may not start (empty: it
// starts), with the refusal's records and traces.
QString refuseDue(HVBackupProgressLogger *logger, const SolvaneScheduleItem &item, const QString &home, const QString &profile)
{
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
}

// The reminder reads the account's failure days and defaults below
// the home and, when a notice is due, rewrites the failure days
// under a lock file the user can hold and writes the skip's session
// records: on a worker counted against the profile's uid, so that
// neither a held lock nor a home that does not answer holds another
// user's frames. One check per record at a time: the poll comes
// back every half second, a held lock for longer.
std::function<void(const SolvaneScheduleItem &item, const QString &home, const QString &profile)>
remindWaitingBackup(const JobRunnerLink::FailureDayReminder &reminder)
{
    return [reminder, underWay = std::make_shared<QSet<QString>>()](const SolvaneScheduleItem &item, const QString &home,
                                                                    const QString &profile) {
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
}

} // namespace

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
            return refuseDue(logger, item, home, profile);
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
        hooks.waitingBackup = remindWaitingBackup(controller->context().runnerLink->reminder);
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

} // namespace JobRunnerLinkPrivate

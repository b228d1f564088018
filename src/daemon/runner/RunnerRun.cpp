/*
 * Holds at most one backup or restore run at a time and steers it from begin to finish. begin
 * fills the slot and keeps the hooks; pause, resume, cancel and stopAtCutOff act on the engines
 * and monitors through those hooks. A cancel only marks the run and asks the engines to stop: the
 * slot stays taken until finish empties it, calls the ended hook and publishes the outcome. The
 * static askers read copies of the run's state kept in atomics and lock-guarded globals, which
 * begin and finish must update together with the members.
 */
#include "runner/RunnerRun.h"

#include "runner/RunnerAppStatus.h"
#include "runner/RunnerProcessFiles.h"

#include "protocol/MonitorNoticeMessages.h"
#include "protocol/RunOutcome.h"

#include "platform/Timing.h"

#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QMutex>

#include <atomic>
#include <utility>

namespace {

std::atomic<bool> gActive{false};
std::atomic<bool> gLocalBackup{false};

// The active run's account and kind, for the askers on other threads.
QMutex gHeldLock;
// Empty while no run is held, which is why holds tests it before comparing.
QString gHeldAccount;
bool gHeldRestore = false;

// Sets both values under one lock, so that holds never pairs a new account with the previous run's
// kind.
void setHeld(const QString &account, bool restore)
{
    QMutexLocker lock(&gHeldLock);
    gHeldAccount = account;
    gHeldRestore = restore;
}

// The scheduled run's set entries and the volumes gone under them.
QMutex gEjectedLock;
QStringList gScheduledSetPaths;
// A set, so a volume reported twice is kept once.
QSet<QString> gEjectedVolumes;

HVBackupProgressLogger *logger() { return HVBackupProgressLogger::progressLogger(); }

// {"message": ""}: the monitors resume their schedule.
QVariantMap resumeFrame()
{
    SetResumeStateMessage resume;
    resume.message = QStringLiteral("");
    return resume.toFrame().toVariantMap();
}

} // namespace

RunnerRun &RunnerRun::shared()
{
    static RunnerRun run;
    return run;
}

// "1", or "YES" and "true" in either case, turn it on; another value, an empty one included,
// leaves it off.
bool RunnerRun::settingOn()
{
    const QString value = HVLocalizedString(QStringLiteral("LegacyJobRunner")).trimmed();
    return value == QLatin1String("1") || value.compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
           || value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

bool RunnerRun::anyActive() { return gActive.load(); }
bool RunnerRun::localBackupActive() { return gLocalBackup.load(); }

// Account and kind must both match: a restore of an account does not count as holding its backup.
bool RunnerRun::holds(const QString &account, bool restore)
{
    QMutexLocker lock(&gHeldLock);
    return !gHeldAccount.isEmpty() && gHeldAccount == account && gHeldRestore == restore;
}

void RunnerRun::setScheduledSetPaths(const QStringList &paths)
{
    QMutexLocker lock(&gEjectedLock);
    gScheduledSetPaths = paths;
}

// Notes the volume and answers true when a scheduled set entry is the volume itself or lies below
// it.
bool RunnerRun::volumeUnmountedDuringBackup(const QString &volumePath)
{
    if (volumePath.isEmpty())
        return false;
    // The closing slash keeps the match to whole names: "/media/usb" covers "/media/usb/docs" but
    // not "/media/usb2/docs".
    const QString folder = volumePath.endsWith(u'/') ? volumePath : volumePath + u'/';
    QMutexLocker lock(&gEjectedLock);
    for (const QString &path : std::as_const(gScheduledSetPaths))
        if (path == volumePath || path.startsWith(folder)) {
            gEjectedVolumes.insert(volumePath);
            return true;
        }
    return false;
}

// Notes the volume without comparing it with the set entries, unlike volumeUnmountedDuringBackup.
void RunnerRun::addEjectedVolume(const QString &volumePath)
{
    QMutexLocker lock(&gEjectedLock);
    gEjectedVolumes.insert(volumePath);
}

QSet<QString> RunnerRun::ejectedVolumes()
{
    QMutexLocker lock(&gEjectedLock);
    return gEjectedVolumes;
}

// Drops the set entries as well. begin calls this, so setScheduledSetPaths has to come after begin
// or its paths are lost; finish does not, so the volumes can still be read after the run.
void RunnerRun::clearEjectedVolumes()
{
    QMutexLocker lock(&gEjectedLock);
    gEjectedVolumes.clear();
    gScheduledSetPaths.clear();
}

// Refuses while another run is held or when the account has no process folder, and then changes
// nothing. mJob and mHooks are filled together here and emptied together in finish, so the other
// methods test mJob alone before using mHooks.
bool RunnerRun::begin(const Job &job, const Hooks &hooks)
{
    if (mJob || RunnerProcessFiles::folderFor(job.account).isEmpty())
        return false;
    clearEjectedVolumes();
    mJob = job;
    // Replaces whatever start time the caller's job carried; outcomeOf reports this one.
    mJob->startedAt = Timing::now();
    mHooks = hooks;
    mCancelled = false;
    mPaused = false;
    gActive = true;
    gLocalBackup = job.localBackup;
    setHeld(job.account, job.kind == Kind::Restore);
    // Whose run it is, for the monitor: from the run's start to its end.
    RunnerAppStatus::set(job.account, job.profile, job.origin == QLatin1String("FolderWatch"));
    return true;
}

// A second call finds no job and does nothing, so one run is reported once.
void RunnerRun::finish(const QVariantMap &finalFrame)
{
    if (!mJob)
        return;
    // Job and hooks are moved to locals first: the ended hook may call begin, which fills the
    // members anew, and the outcome below must still describe the run that ended.
    const Job job = *mJob;
    const Hooks hooks = *std::exchange(mHooks, std::nullopt);
    mJob.reset();
    mCancelled = false;
    mPaused = false;
    gActive = false;
    gLocalBackup = false;
    setHeld(QString(), false);
    RunnerAppStatus::clear();
    // Idle before the hook, so that what it starts may begin a new run.
    if (hooks.ended)
        hooks.ended(job, finalFrame);
    // Published after the hook, so observers may hear of this run while the next one is already
    // active.
    RunEndObservers::shared().publish(outcomeOf(job, finalFrame));
}

RunOutcome RunnerRun::outcomeOf(const Job &job, const QVariantMap &finalFrame)
{
    // A final frame that cannot be read as an outcome counts as a failure of kind Other.
    RunOutcome outcome = RunOutcome::fromOlderFrame(finalFrame).value_or(RunOutcome{
        .status = RunStatus::Failure, .failureKind = FailureKind::Other});
    outcome.path = RunPath::Runner;
    outcome.user = job.account;
    outcome.profile = job.profile;
    // A job name from the frame wins; the kind only fills an empty one.
    if (outcome.job.isEmpty())
        outcome.job = job.kind == Kind::Restore ? QStringLiteral("IntRestore") : QStringLiteral("IntBackup");
    outcome.startedAt = job.startedAt;
    // A stop at the cut-off time is told as that, not as a cancel by the
    // user.
    if (!job.cutOffTime.isEmpty())
        outcome.reason = cutOffText(job.cutOffTime) + u'.';
    return outcome;
}

// Writes to two files: a session log "x" gets the session text and "x.summary" the summary.
// Without a run or a log path nothing is written.
void RunnerRun::appendToLogs(const QString &sessionText, const QString &summaryText) const
{
    if (!mJob || mJob->sessionLog.isEmpty())
        return;
    logger()->writeSessionLog(sessionText, mJob->sessionLog, true);
    logger()->writeSessionLog(summaryText, mJob->sessionLog + QStringLiteral(".summary"), true);
}

// Sets endedSessionLog, not the sessionLog that appendToLogs writes to. A path for another account
// than the run's is ignored.
void RunnerRun::setSessionLog(const QString &account, const QString &path)
{
    if (mJob && mJob->account == account)
        mJob->endedSessionLog = path;
}

// Only keeps the callback: it reaches the ended hook inside the job that finish hands over. False
// means it was not taken, and a later call replaces an earlier one.
bool RunnerRun::setAfterNotice(const QString &account, std::function<void()> then)
{
    if (!mJob || mJob->account != account)
        return false;
    mJob->afterNotice = std::move(then);
    return true;
}

// Also refused once the daemon is ending.
bool RunnerRun::setAfterReports(const QString &account, decltype(Job::afterReports) then, const QString &sessionTail)
{
    if (!mJob || mJob->account != account || mJob->daemonEnding)
        return false;
    mJob->afterReports = std::move(then);
    mJob->sessionTail = sessionTail;
    return true;
}

bool RunnerRun::setExitTrace(const QString &line)
{
    if (!mJob || mJob->daemonEnding)
        return false;
    mJob->exitTrace = line;
    return true;
}

void RunnerRun::setEndRecord(const QString &account, const Job::End &end)
{
    if (mJob && mJob->account == account) {
        mJob->end = end;
        // Set after the copy, so the record counts as given whatever the caller's flag held.
        mJob->end.recorded = true;
    }
}

bool RunnerRun::cancelForDaemonEnd()
{
    if (!mJob || mCancelled)
        return false;
    // Must precede cancel, which picks a restore's log text by this flag. A run already cancelled
    // returns above and keeps its first reason.
    mJob->daemonEnding = true;
    return cancel(QLatin1String(mJob->kind == Kind::Restore ? kDaemonEndedRestore : kDaemonEndedBackup));
}

// The part shared by cancel and stoppedByClient; both have checked that a run is held. The mark is
// set before the hook is called, so a cancel made from within it is refused.
void RunnerRun::startCancel()
{
    mCancelled = true;
    // A cancelled run is no longer paused; its engines are told to stop,
    // not to go on.
    mPaused = false;
    // Sent whether or not the run was paused, while stopAtCutOff sends it for a paused run only.
    if (mHooks->sendToMonitors)
        mHooks->sendToMonitors(resumeFrame());
    if (mJob->kind == Kind::Restore) {
        logger()->logScheduleTrace(QStringLiteral("Start of cancelRestores  "), false);
        logger()->logDaemonSession(QStringLiteral("\nRestore cancelled"), true);
    } else {
        logger()->logScheduleTrace(QStringLiteral("Start of cancelBackups  "), false);
        logger()->logDaemonSession(QStringLiteral("\n Backup cancelled"), true);
    }
}

// Marks the run cancelled when account, profile and kind all match. Unlike cancel it neither calls
// stopEngines nor writes to the run's session log.
bool RunnerRun::stoppedByClient(const QString &account, const QString &profile, bool restore)
{
    if (!mJob || mCancelled || mJob->account != account || mJob->profile != profile
        || (mJob->kind == Kind::Restore) != restore)
        return false;
    startCancel();
    logger()->logScheduleTrace(restore ? QStringLiteral("End of CancelRestoreProcess  ") : QStringLiteral("End of CancelBackupProcess  "),
                               true);
    return true;
}

bool RunnerRun::cancel(const QString &reason)
{
    if (!mJob || mCancelled)
        return false;
    startCancel();
    if (mJob->kind == Kind::Restore) {
        // A restore logs the user's cancel whatever stopped it, except the
        // daemon's own end, which is never the user's.
        const QString text = mJob->daemonEnding && !reason.isEmpty() ? reason.trimmed()
                                                                      : QStringLiteral("Restore operation cancelled by the user");
        if (mJob->daemonEnding)
            mJob->cancelReason = text;
        appendToLogs(u'\n' + text, u'\n' + text + u'\n');
    } else {
        // A reason is kept for the job; an empty one stands for the user's own cancel and gets the
        // fixed text below.
        if (!reason.isEmpty() && mJob->cutOffTime.isEmpty())
            mJob->cancelReason = reason;
        if (!reason.isEmpty())
            appendToLogs(reason, reason);
        else
            appendToLogs(QStringLiteral("\nBackup operation cancelled by the user"),
                         QStringLiteral("Backup operation cancelled by the user\n"));
    }
    // Called after the logs are written, since appendToLogs needs the job. The hook may end the
    // run through finish, which is why mJob is tested again below. It is called without a test, so
    // begin needs a job with this hook set.
    mHooks->stopEngines();
    logger()->logScheduleTrace(mJob && mJob->kind == Kind::Restore ? QStringLiteral("End of CancelRestoreProcess  ")
                                                                    : QStringLiteral("End of CancelBackupProcess  "),
                               true);
    return true;
}

// Used for both the log and the outcome's reason, so the two tell the same; "22:00" gives "Backup
// stopped due to cut-off time (22:00) set by you".
QString RunnerRun::cutOffText(const QString &at)
{
    return QStringLiteral("Backup stopped due to cut-off time (%1) set by you").arg(at);
}

bool RunnerRun::stopAtCutOff(const QString &at)
{
    if (!mJob || mJob->kind != Kind::Backup || mJob->origin != QLatin1String("Scheduled") || mCancelled)
        return false;
    logger()->logDaemonTrace(QStringLiteral("Start of stopBackupDueToCutoff  "), false);
    logger()->logDaemonSession(QStringLiteral("Backup stopped due to cut off"), true);
    // Set before the engines stop, because outcomeOf takes the reason from it when the run
    // finishes.
    mJob->cutOffTime = at;
    // A stop at the cut-off is no cancel: the logs tell the cut-off only.
    // A paused run's monitors hear it go on, as it ends.
    mCancelled = true;
    if (std::exchange(mPaused, false) && mHooks->sendToMonitors)
        mHooks->sendToMonitors(resumeFrame());
    const QString text = u' ' + cutOffText(at);
    appendToLogs(text, text);
    mHooks->stopEngines();
    logger()->logDaemonTrace(QStringLiteral("End of stopBackupDueToCutoff  "), true);
    return true;
}

// Backups only. The mark is set before the hooks run, so a second pause from within them is
// refused.
bool RunnerRun::pause()
{
    if (!mJob || mJob->kind != Kind::Backup || mPaused || mCancelled)
        return false;
    logger()->logScheduleTrace(QStringLiteral("Reset Pause states"), false);
    mPaused = true;
    if (mHooks->pauseEngines)
        mHooks->pauseEngines(true);
    if (mHooks->sendToMonitors)
        mHooks->sendToMonitors(SetPauseStateMessage().toFrame().toVariantMap());
    return true;
}

// Needs no test for a cancel: startCancel and stopAtCutOff both clear mPaused.
bool RunnerRun::resume()
{
    if (!mJob || !mPaused)
        return false;
    logger()->logScheduleTrace(QStringLiteral("Reset Pause states"), false);
    mPaused = false;
    if (mHooks->pauseEngines)
        mHooks->pauseEngines(false);
    if (mHooks->sendToMonitors)
        mHooks->sendToMonitors(resumeFrame());
    return true;
}

// Drops the run without calling the ended hook or publishing an outcome; the ejected volumes and
// set entries stay.
void RunnerRun::resetForTests()
{
    gActive = false;
    gLocalBackup = false;
    setHeld(QString(), false);
    mJob.reset();
    mHooks.reset();
    mCancelled = false;
    mPaused = false;
}

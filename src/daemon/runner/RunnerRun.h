#pragma once
// The one run of the in-daemon job runner at a time: a scheduled or
// folder-watch backup, or a restore, of one account in one profile.
//
// The controls act on a runner run only. With no run active, cancel,
// pause and resume change nothing: no log is written, no engine is told,
// no frame is sent and no schedule is touched, whoever asks (the cancel of
// the core path's jobs is its own). A run is cancelled once: a second
// cancel while the first is ending does nothing.
//
// Pause and resume go to the run's engines, whose driver holds them on
// its own throttle file ("-1" while paused, what it held before on
// resume): the engines read that one file, so the runner keeps none of
// its own.
//
// Everything here runs on the daemon's main thread.
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include "protocol/RunOutcome.h"
#include "utility/HookRequired.h"

#include <functional>
#include <optional>

class RunnerRun {
public:
    enum class Kind { Backup, Restore };

    struct Job {
        Kind kind = Kind::Backup;
        QString account;
        QString profile;
        // The run's session log; its summary is the same path with
        // ".summary" appended. Either may be empty (nothing is written).
        QString sessionLog;
        // How the run started: "Scheduled", "FolderWatch" or "Restore".
        QString origin;
        // Set when the run was stopped at its cut-off time: the cut-off
        // as the user reads it ("hh:mm:ss AM").
        QString cutOffTime;
        // A scheduled run: the time of the record that started it.
        QDateTime scheduleTime;
        // Why a cancelled backup was cancelled, when not by the user or at
        // its cut-off (the low battery's text).
        QString cancelReason;
        // The daemon's end stopped the run (its job hears so, and says it
        // was stopped rather than cancelled by the user).
        bool daemonEnding = false;
        // When the run began (set by begin()).
        QDateTime startedAt;
        // The machine was woken for this scheduled run: it goes back to
        // sleep after it.
        bool wokeForRun = false;
        // A backup to the local drive (not to the account's server).
        bool localBackup = false;
        // The session log its job wrote whole at its end (the run's end
        // notice names it); empty until then.
        QString endedSessionLog;
        // The schedule trace line its end writes once the run's desktop
        // notice is out; empty for none.
        QString noticeTrace;
        // What its job's end left to do once that notice is out (a run
        // that lost its connection records and uploads its day's entry
        // only after telling the user); empty for nothing.
        std::function<void()> afterNotice;
        // What its job's end left to do once its reports are out (a run
        // that ends through its clean-up reports before it logs its counts
        // and signs off); empty for nothing.
        // It is handed what goes between its counts and its sign-off, and
        // what follows its sign-off (its clean-up's closing line).
        std::function<void(const std::function<void()> &countsLogged, const std::function<void()> &signedOff)> afterReports;
        // With afterReports: the end of its session log (the throttle it
        // ran with, the dashes, how it ended) that the e-mail's line goes
        // before; empty to append that line.
        QString sessionTail;
        // The daemon trace line that closes its clean-up, which its end
        // writes once its counts are logged, it signed off and its reports
        // are out; empty when the clean-up wrote it.
        QString exitTrace;
        // How its job's records told its end (set with them): the job's
        // message, its status word ("Success", "Success*", "Failure",
        // "Cancelled" or empty), whether it succeeded (0), within the
        // user's tolerance of failed files (1) or failed (2), and its
        // counts. The e-mail report is written from them.
        struct End {
            bool recorded = false;
            QString message, word;
            int operationStatus = 2;
            qint64 total = 0, inSync = 0, success = 0, failure = 0;
            quint64 bytes = 0;
            bool volumesEjected = false;
            // Its lists were cut to the account's free quota.
            bool quotaLimited = false;
            // The service refused the account's user.
            bool unauthorized = false;
            // It was stopped because its backup set changed.
            bool backupSetChanged = false;
        } end;
        // A scheduled restore: the frequency of the record that started it,
        // for the trace of its end (a backup's record is held by the link).
        QString scheduleFrequency;
    };

    // What a run does outside itself, installed by its owner.
    struct Hooks {
        // Asks the engines of the run to stop (the run ends on its own);
        // every run's owner answers it.
        RequiredHook<void()> stopEngines;
        // Tells the engines to hold (true) or go on (false).
        std::function<void(bool paused)> pauseEngines;
        // One frame to the monitors of the run's profile.
        std::function<void(const QVariantMap &frame)> sendToMonitors;
        // The run's end with its job's final "Progress" frame (empty when
        // the job sent none); called once per run.
        std::function<void(const Job &job, const QVariantMap &finalFrame)> ended;
    };

    static RunnerRun &shared();

    // The daemon setting "LegacyJobRunner": "1", "YES" or "true" turns the
    // runner's scheduler and folder watch on at start-up; off when unset.
    static bool settingOn();
    // Whether a run is active, asked from any thread.
    static bool anyActive();
    // Whether the active run backs up to the local drive, from any thread.
    static bool localBackupActive();
    // Whether the active run is a restore (restore) or a backup of this
    // account, asked from any thread: the older job of that kind is the
    // run's own.
    static bool holds(const QString &account, bool restore);

    // Starts a run; false (and nothing changes) while one is active or for
    // an account name that cannot be part of a path.
    bool begin(const Job &job, const Hooks &hooks);
    // The run's end: the state goes idle and the pause marker is cleared,
    // the ended hook hears the final frame, then the daemon's
    // RunEndObservers hear the run's RunOutcome (RunPath::Runner; a run
    // without a final frame ends as a failure without a reason). Nothing
    // while idle.
    void finish(const QVariantMap &finalFrame = QVariantMap());

    bool isActive() const { return mJob.has_value(); }
    // True while a run of this account is active.
    bool isActiveFor(const QString &account) const { return mJob && mJob->account == account; }
    std::optional<Job> job() const { return mJob; }
    bool isCancelled() const { return mCancelled; }
    // The session log the account's active run ended with, so that the
    // run's end notice can point the user at it (endedSessionLog). Nothing
    // for another account or with no run active.
    void setSessionLog(const QString &account, const QString &path);
    // The machine was woken for the active run.
    void setWokeForRun() { if (mJob) mJob->wokeForRun = true; }
    // The line the active run's end traces after its desktop notice.
    void setNoticeTrace(const QString &line) { if (mJob) mJob->noticeTrace = line; }
    // Leaves then to the end of the account's active run, after its
    // desktop notice; false (then is not kept) with no such run.
    bool setAfterNotice(const QString &account, std::function<void()> then);
    // Leaves then to the end of the account's active run, once its reports
    // (its e-mail too) are out; false (then is not kept) with no such run,
    // or one the daemon's end stopped (its reports may never go out).
    // sessionTail: as Job::sessionTail.
    bool setAfterReports(const QString &account, decltype(Job::afterReports) then, const QString &sessionTail = QString());
    // Leaves the clean-up's closing trace line to the active run's end,
    // after its reports' trace and whatever waited for them; false with no
    // run active or one the daemon's end stopped.
    bool setExitTrace(const QString &line);
    // How the account's active run's job ended, as its records told it.
    void setEndRecord(const QString &account, const Job::End &end);
    bool isPaused() const { return mPaused; }

    // Cancels the active run. reason, when not empty, is what the run's
    // session log and summary say instead of "cancelled by the user".
    // False when no run is active or it is already being cancelled.
    bool cancel(const QString &reason = QString());
    // A client's stop that reaches the run's job itself (a stop because
    // the backup set changed, or the job's own stop message): the run is
    // cancelled and logged as by cancel(), but the job is stopped by the
    // caller and writes its own reason. False when no run of that kind is
    // active for the account in that profile, or it is already cancelled.
    bool stoppedByClient(const QString &account, const QString &profile, bool restore);
    // Cancels the active run because the daemon ends: its records say it
    // was stopped as the backup service ended.
    bool cancelForDaemonEnd();
    static constexpr const char *kDaemonEndedBackup = "Backup operation stopped as the backup service ended.\n";
    static constexpr const char *kDaemonEndedRestore = "Restore operation stopped as the backup service ended.";
    // Stops a scheduled backup at its cut-off time (at, as the user reads
    // it): a cancel that the run's end reports as the cut-off. False, and
    // nothing changes, for any other run or one already being cancelled.
    bool stopAtCutOff(const QString &at);
    // What a run stopped at its cut-off says.
    static QString cutOffText(const QString &at);

    // False when no run is active, a restore runs, or the run already is
    // in the asked state.
    bool pause();
    bool resume();

    // The volumes that went away during a scheduled run, from any thread:
    // the run's job names its set entries (scheduledSetPaths), and a
    // volume unmounted under one of them, or found missing when the set
    // is walked, is remembered until the next run begins, so that the
    // run's logs say its drives were disconnected.
    static void setScheduledSetPaths(const QStringList &paths);
    // True (and the volume is remembered) when an entry of the scheduled
    // run's set begins with volumePath.
    static bool volumeUnmountedDuringBackup(const QString &volumePath);
    static void addEjectedVolume(const QString &volumePath);
    static QSet<QString> ejectedVolumes();
    static void clearEjectedVolumes();

    // Test seam: forgets any run.
    void resetForTests();

private:
    static RunOutcome outcomeOf(const Job &job, const QVariantMap &finalFrame);
    void appendToLogs(const QString &sessionText, const QString &summaryText) const;
    // The start every cancel shares: the run leaves its pause, the
    // monitors hear it go on, and the logs say it is being cancelled.
    void startCancel();

    std::optional<Job> mJob;
    // Held while a run is active (with mJob).
    std::optional<Hooks> mHooks;
    bool mCancelled = false;
    bool mPaused = false;
};

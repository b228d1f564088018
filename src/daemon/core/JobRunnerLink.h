#pragma once
// Start-up link of the in-daemon job runner. With the daemon setting
// "LegacyJobRunner" on, the runner's own scheduler polls the profiles'
// schedules archives and runs each due backup of a storage-service or
// classic account as the account's older-path backup ("IntBackup", its two
// engines, frames and session record), one run at a time, its failed
// engines retried on the runner's own timing; a core backup start
// meanwhile is answered as busy. Restores of folders and files
// ("IntRestore") become the runner's restore runs; every run ends with one
// desktop notice, and a client's pause, resume or stop of the account's
// job acts on the runner's run while one runs. The daemon's schedule
// watcher and the continuous-protection watcher do not run then (see
// SolvaneDaemonController's start-up).
#include "runner/RunnerBatteryWatch.h"
#include "runner/RunnerQuota.h"
#include "runner/RunnerDailyAccountCall.h"

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

class ChannelDispatcher;
class RunnerRun;
class SolvaneDaemonController;
struct DaemonCoreContext;
class RunnerShowProgress;
class RunnerSchedulePoll;
struct LegacyRunState;

namespace JobRunnerLink {

// The failure-day reminder of a backup record that waits for its time
// (home folder and profile of its archive).
using FailureDayReminder = std::function<void(const SolvaneScheduleItem &item, const QString &home, const QString &profile)>;

// What the link keeps of the runner's run while the daemon runs. The
// process has one (made with its DaemonCoreContext, whose runnerLink it
// is); the link's hooks and actions reach it through the context they
// were installed with.
struct State {
    FailureDayReminder reminder;
    // The schedule record (as it was due) whose run is the runner's run now.
    std::optional<SolvaneScheduleItem> scheduledRecord;
    // Runs that ended and whose end records wait for the account's files
    // (main thread): the schedule poll starts nothing meanwhile.
    int endsUnderWay = 0;
    // Due schedules whose account's login is being checked before their
    // start (main thread): the schedule poll starts nothing meanwhile.
    int loginsUnderWay = 0;
    // The runner's progress in the monitors' windows (made by link()).
    RunnerShowProgress *showProgress = nullptr;
    // The frames of the runner's run so far, as a late client is told them:
    // the operation it names and its last in-progress frame. Main thread.
    struct RunFrames {
        QString operation;
        QVariantMap lastProgress;
    };
    RunFrames runFrames;
    // The battery of the scheduled backup that runs now.
    RunnerBatteryWatch battery;
    // When the machine last woke (main thread): a scheduled run that
    // begins soon after, for a user who has the machine woken for his
    // schedules, is a run the machine woke for.
    QDateTime lastWake;
    // The storage-service accounts' once-a-day account-details calls.
    RunnerDailyAccountCall dailyCall;
    // The runner's scheduler (made once start-up has finished).
    RunnerSchedulePoll *poll = nullptr;
    // The scheduled starts that brought an account's quota up to date.
    RunnerQuota::LastRefresh lastQuotaRefresh;
};

// Whether the runner takes the place of the schedule and
// continuous-protection watchers in this daemon.
bool takesOver();

// The helpers of the runner's runs on behalf of accounts (classic login
// servers, account-level errors, metadata checks), made once; the daemon's
// composition installs them before the first start-up step, when
// takesOver().
void installAccountHelpers(const DaemonCoreContext &context);
// The runner's run among the core operations and the older path: the
// hold on core backups while it runs, its end with its older-path job, its
// window's frames and retry marks, a client's pause, resume or stop of the
// account's job, and restores routed through its runs (over the older
// path's restore factory, so after OlderJobPath::installFactories). The
// daemon's composition installs them before the first start-up step, when
// takesOver().
void installRunHooks(SolvaneDaemonController *controller);
// Makes the runner's progress window and, once start-up has finished,
// starts its scheduler. Call only when takesOver().
void link(SolvaneDaemonController *controller);
// The runner's "ShowProgressForScheduledJob" action and its notice after a
// monitor's "PingFromMonitor"; the daemon's composition installs them once
// the channel is open, when takesOver().
void installChannelActions(ChannelDispatcher *dispatcher, const DaemonCoreContext &context);

// The reminder is asked at every poll that starts nothing, as the schedule
// watcher asks it. Set before link().
void setFailureDayReminder(const DaemonCoreContext &context, FailureDayReminder reminder);
bool hasFailureDayReminder(const DaemonCoreContext &context);

// The show-progress calls of the runner's runs (after link(); null before):
// a command that asks to show or hide the runner's progress calls them.
RunnerShowProgress *showProgress(const DaemonCoreContext &context);

// The runner's run as a client that registers late is told of it: idle
// while no run is active (always, when the runner does not take over).
// Main thread.
LegacyRunState legacyRunState(const State &link, const RunnerRun &run);

} // namespace JobRunnerLink

#pragma once
// The older way of running jobs: the client message "BackupRestore", whose
// data names a job type ("IntBackup", "IntLocalBackup", "IntRestore",
// "LocalIntRestore", "VersionRestore") and a state ("Start", "Stop",
// "Pause", "Resume", "BandwidthChanged").
//
// Start rules: a backup starts only when no "IntBackup" and no
// "IntLocalBackup" job of the account runs (either kind blocks the other)
// and the current-jobs file lists no core online backup of the account; a
// restore starts only when no job of its type runs ("VersionRestore" is
// kept under "IntRestore"). A refused start is traced and otherwise
// ignored. Job types whose controller this build does not have are traced
// as not served and record no job.
//
// Where another local user's sign-in names the same account, an online
// job ("IntBackup", "IntRestore", "VersionRestore") takes the account's
// slot only once the storage service has accepted the profile's own
// credentials (AccountSignInProof). For every such start, whether the
// check applies is asked off the main thread (even a look into another
// user's home may never answer there), before the slot is looked at: the
// start is answered Started at once; a refused sign-in ends
// it as a failure to the requesting profile, never holding the
// slot and saying nothing of the account's runs; a start that may go ahead
// then meets the start rules above, and one refused there reaches the
// run-end observers.
//
// A job belongs to its (profile, account): "Stop", "Pause", "Resume" and
// "BandwidthChanged" find only the jobs of the request's own profile, so
// that the same account named under another profile reaches none of them
// (the start rules above still hold for the account at every profile).
//
// A started job is recorded in the current-jobs file as
// user -> {job type -> profile} and in the session registry under its type;
// its controller ends it with finishJob, which removes both. "Stop",
// "Pause", "Resume" and "BandwidthChanged" go to the running controller;
// for a job that does not run they do nothing, except that an "IntBackup"
// "BandwidthChanged" reaches the account's backup on the core-operation
// path when that is the one running (the progress panel sends this request
// whichever path runs the backup).
//
// Everything here runs on the daemon's main thread except finishJob, which
// a controller may call from any thread (the current-jobs file is changed
// under its lock and the daemon controller's job lock).
// This file stays in core/ rather than older/: it wires the older controllers
// into the daemon's channel and controller, which sit in core/.
#include "core/DaemonCoreContext.h"
#include "older/OlderJobController.h"
#include "protocol/RunOutcome.h"

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class ChannelDispatcher;
class SolvaneDaemonController;

class OlderJobPath {
public:
    // Makes the controller of a job type from the whole start request; null
    // refuses the start (the factory has told the client why). The job is
    // recorded and registered before begin() is called on the controller.
    using Factory = std::function<std::shared_ptr<OlderJobController>(const BackupRestoreMessage &request)>;

    enum class Result { Started, Refused, NotServed, Routed, Ignored };

    // Works with the context's session registry, logger and run-end
    // observers; the daemon's one is made with the process's context.
    explicit OlderJobPath(const DaemonCoreContext &context);
    OlderJobPath(const OlderJobPath &) = delete;
    OlderJobPath &operator=(const OlderJobPath &) = delete;

    void setFactory(const QString &jobType, Factory factory);
    // The factory of a job type; null when none is set.
    Factory factory(const QString &jobType) const { return mFactories.value(jobType); }

    // The action of one "BackupRestore" request.
    Result checkForBackup(const BackupRestoreMessage &request);
    // Whether a job of the account holds slot (a job type) now, in any
    // profile: for a backup slot, any backup of the account.
    bool slotHeld(const QString &slot, const QString &user, const QString &profile) const;

    // The job's end: its current-jobs entry and its registry entry go.
    void startChecksumsForBackup(const QString &user, const QString &profile) const;
    void mergeQueuedChangesAfterBackup(const QString &user, const QString &profile) const;
    void finishJob(const QString &user, const QString &jobType, const QString &profile);

    // Every job's end, after its entries went, is published to the
    // daemon's RunEndObservers (on the thread that ended it) as a RunOutcome
    // of RunPath::Older with the job's final "Progress" frame; a job that
    // sent none ends as a failure without a reason and an empty frame.

    // Records user -> jobType -> profile in the current-jobs file. A user
    // whose entry holds core jobs (an array) is left as it is.
    bool writeDaemonJob(const QString &user, const QString &jobType, const QString &profile);

    // Replays to an account's applications the "Progress" frames of its
    // paused jobs (with "Pause" = "pause" in their data) and of its
    // retrying jobs ("Start" then "Retry").
    // What the paused or retrying jobs of (profile, user) tell the
    // application that has registered there.
    void userPauseState(const QString &user, const QString &profile);
    void userRetryState(const QString &user, const QString &profile);

    // Gives up a local backup for an online one: the account's recorded
    // "IntLocalBackup" in the profile is stopped, the account's schedules of
    // the profile are removed from its schedules archive, and an "IntBackup"
    // start for the profile follows kRestartOnlineDelayMs later.
    static constexpr qint64 kRestartOnlineDelayMs = 20000;
    void stopLocalBackupAndStartOnlineBackup(const QString &user, const QString &profile);

    // The daemon's notice that a volume left the mount table: every running
    // job hears it (a restore from that drive stops as ejected).
    void volumeUnmounted(const QString &mountPoint) const;
    // The daemon's end: every running job is asked to stop (each ends as a
    // stopped one, with its records); answers how many are still
    // registered, so that the caller waits for their ends. reason is the
    // stop's text in the jobs' records: the user did not stop them.
    int stopAllForExit(const QString &reason) const;

    // Sets the job factories (the older runner's engines); the daemon's
    // composition calls it before the first start-up step.
    void installFactories();
    // The "BackupRestore" and "StopLocalBackupAndRestartOnlineBackup"
    // actions and the registration's pause, retry and run-state answers;
    // the daemon's composition installs them once the channel is open.
    void installChannelActions(ChannelDispatcher *dispatcher);
    // The factories of "IntRestore", "LocalIntRestore" and "VersionRestore".
    void linkRestores();

private:
    // Whether a job of the account holds the start's slot (traced when so).
    bool slotTaken(const QString &jobType, const QString &slot, const QString &user, const QString &profile) const;
    // A start the daemon's end refuses: traced, and answered to the window
    // that asked with the ending refusal.
    void refuseForEnd(const BackupRestoreMessage &request, const QString &jobType, const QString &slot) const;
    Result startJob(const BackupRestoreMessage &request, const QString &slot, const Factory &factory);
    // The account's sign-in check off the main thread, then the start (or
    // the sign-in error, to the requesting profile and the run-end observers)
    // on it.
    void proveAndStart(const BackupRestoreMessage &request, const QString &jobType, const QString &slot);
    void startWithFilesReadAhead(const BackupRestoreMessage &request, const QString &jobType, const QString &slot,
                                 const QString &key);

    static RunOutcome endWithoutFrame(const QString &user, const QString &jobType, const QString &profile);
    // Marks a job that the job runner runs, then tells the observers.
    void publishEnd(RunOutcome outcome) const;
    void trace(const QString &text) const;
    std::shared_ptr<OlderJobController> running(const QString &jobType, const QString &user, const QString &profile) const;
    bool runs(const QString &jobType, const QString &user, const QString &profile) const;
    // Every job in the registry now.
    QList<std::shared_ptr<OlderJobController>> registeredJobs() const;

    UserDS *const mUsers;
    HVBackupProgressLogger *const mLogger;
    RunEndObservers *const mRunEnds;
    RunnerRun *const mRunnerRun;
    JobRunnerLink::State *const mRunnerLink;
    OperationStopHelpers::InstalledHooks *const mStops;
    SolvaneCoreOperationEntry *const mCoreEntry;
    QHash<QString, Factory> mFactories;
    // What a start whose sign-in is being checked is asked meanwhile, as
    // its job would have been: given to the job once it starts. Keyed by
    // slot, account and profile.
    struct PendingStart {
        bool paused = false;
        std::optional<BackupRestoreMessage> stop;
    };
    QHash<QString, PendingStart> mPendingStarts;
    // Set by the exit's stop: no job starts after it.
    mutable bool mEnding = false;
};

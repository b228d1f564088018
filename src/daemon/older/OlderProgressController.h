#pragma once
// OlderProgressController: what the job controllers of the older path
// share in talking to the account's applications. Every frame is a
// "Progress" frame of the job's operation; the one final frame (sendEnd:
// the job's RunOutcome written into its end record) is remembered for the
// job's end. "InProgress" reports are kept and sent at most every 0.25 s,
// the first at once, those in between dropped; the last one kept describes
// the job to a client that registers while it is paused.
#include "model/SolvaneUserData.h"
#include "older/OlderContext.h"
#include "older/OlderJobController.h"
#include "older/OlderOperationsLink.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

class OlderEngineDriver;
struct OlderEngineRun;

// The counts a job reports when it ends: its driver's run's, with those of
// an earlier stage of the job added (the larger files' run before the small
// files of a Wi-Fi drive or of the Wi-Fi storage device).
struct OlderRunCounts {
    qint64 considered = 0;  // files considered
    qint64 succeeded = 0;   // transferred now
    qint64 incremental = 0; // found in sync, not transferred
    qint64 failed = 0;
    quint64 bytes = 0;      // of the files transferred now

    static OlderRunCounts of(const OlderEngineRun &run);
    OlderRunCounts &operator+=(const OlderRunCounts &other);
    // Into a job runner's end record (OlderOnlineSessionLog::RunnerEnd),
    // as every controller that ends a runner job hands its counts over.
    template <class End>
    void into(End &end) const
    {
        end.total = considered;
        end.inSync = incremental;
        end.success = succeeded;
        end.failure = failed;
        end.bytes = bytes;
    }
};

class OlderProgressController : public QObject, public OlderJobController {
public:
    static constexpr int kProgressIntervalMs = 250;

    // The last progress, or before any the run's start, named as the run's
    // frames name it.
    QVariantMap pauseStateInfo() const override;

    // Every frame of a job runner's run is also handed here (the runner's
    // progress model), on the thread that sends it; installed at start-up.
    static void setRunnerFrameObserver(std::function<void(const QVariantMap &frame)> observer);
    static bool hasRunnerFrameObserver();
    // Asked, on the sending thread, before a runner run's "InProgress"
    // frame goes to the profile's monitor: true keeps it from the monitor
    // (the application still hears it). Installed at start-up.
    static void setRunnerMonitorGate(std::function<bool()> withhold);
    static bool hasRunnerMonitorGate();

    // The registry, the trace and the job runner's run this job works
    // with; the job path hands its own before the job begins (without one
    // the job takes the process's).
    void setContext(const OlderContext &context) { mOlder = context; }

protected:
    // tag: the channel tag of the job's frames.
    OlderProgressController(QString operation, QString user, int tag);

    // A frame to the application of the run's own profile (a run of the
    // in-daemon job runner tells its "SizeCalculated" to that profile's
    // monitor as well).
    void sendFrame(const QString &state, const QVariant &data = QVariant());
    // The job's one final frame, sent as sendFrame sends any: record with
    // end's reason and failure kind written in, under end's state
    // (OlderJob::endMessage).
    void sendEnd(const RunOutcome &end, const QVariantMap &record);
    // How the job ends (OlderJob::endOutcome), of this job's operation and
    // account; a failure's kind, unless known, is the one the job noted.
    RunOutcome endOutcome(RunStatus status, const QString &reason = QString(),
                          FailureKind known = FailureKind::None) const;
    // The run belongs to (profile, account): its frames go only to the
    // application signed in with the account at profile, never to the same
    // account signed in at another profile (a request without a profile
    // has no application to tell). request says whether the in-daemon job
    // runner runs it (its key).
    void keepFramesToProfile(const BackupRestoreMessage &request, const QString &profile);
    // As keepFramesToProfile, for a controller that follows the job runner's
    // runs in frames of its own: only the profile is kept.
    void keepFramesToOwnProfile(const QString &profile) { mFrameProfile = profile.isNull() ? QStringLiteral("") : profile; }
    // The set a job runner's run was given, as its session log and the
    // daemon's tell it (the paths one a line after the heading, ending in
    // a line feed).
    static QString runnerSetContents(const QStringList &set);

    // The data of a "Retry" frame for engine (0 or 1): a runner run's
    // names the engine ("Engine" 1 or 2), the older path's carries none.
    QVariant retryData(int engine) const;
    // Keeps an "InProgress" report (data) for the next sendPendingProgress().
    void holdProgress(const QVariant &data);
    // data as a job runner's run's progress carries it.
    QVariant runnerProgressData(const QVariant &data) const;
    // Sends the kept report unless it went already or the last one went
    // less than the interval ago. lowBatteryStops: a runner run whose
    // battery is down to its threshold sends it to nobody (it is being
    // cancelled).
    void sendPendingProgress(bool lowBatteryStops = false);
    // A job runner's run whose battery is down to its threshold: the
    // runner's stop of it is on its way (or has come).
    bool runnerStopComing() const;

    // The login details of the account at profile (in *account, whatever
    // they hold). False, with "Unable to start the <job>: the account's
    // login details could not be read." (job: "backup", "restore"), when
    // there are none or they name no account.
    static bool readLoginDetails(const QString &profile, const QString &user, const QString &job,
                                 std::optional<SolvaneUserData> *account, QString *why);
    // What every job's end record carries besides its sizes: the run's
    // counts, its start, the profile and whether the console started it.
    static QVariantMap endFigures(qint64 incremental, qint64 succeeded, qint64 failed, const QString &startTime,
                                  const QString &profile, const BackupRestoreMessage &request);
    // Prepares a piece of the run (its prepare(QString *)): false, with the
    // text of an operation folder that could not be made, when it is not
    // ready.
    template <class Piece>
    static bool preparePiece(Piece &piece, QString *why)
    {
        QString error;
        if (piece.prepare(&error))
            return true;
        *why = OlderOperationsLink::link().operationFolderFailedText(error);
        return false;
    }
    // Lets a piece of the run go (a driver, a search): none of its signals
    // reach this controller any more, and the event loop deletes it.
    template <class Piece>
    void releasePiece(Piece *&piece)
    {
        if (!piece)
            return;
        piece->disconnect(this);
        piece->deleteLater();
        piece = nullptr;
    }

    OlderContext mOlder = OlderContext::process();
    QString mFrameOperation;
    QString mFrameUser;
    int mFrameTag = 0;
    // Every frame goes only to this profile's application.
    QString mFrameProfile;
    // A run of the in-daemon job runner.
    bool mRunnerRun = false;
    // A run of the job runner (whatever its frames' routing): its progress
    // names the account ("UserName") and, once its set is sized (its
    // "SizeCalculated" went), shows the percentage ("showPercentage").
    bool mRunnerProgress = false;
    bool mSizeTold = false;
    // A scheduled backup of the job runner: its frames reach the
    // application only once the account signed in at the console user's
    // profile was seen to be the run's (then for the rest of the run).
    bool mScheduledRunnerRun = false;
    bool mConsoleFollowsRun = false;
    // A run of the job runner's folder watch: it shows no progress.
    bool mFolderWatchRun = false;
    bool applicationHears(const QString &state);
    // Sends a built frame of state to those who hear it.
    void route(const QString &state, const QVariantMap &message);
    // A scheduled backup's start told a second time while logout states are kept.
    bool startGoesTwice(const QString &state) const;
    QVariantMap mLastProgress;
    QElapsedTimer mSinceProgress;
    bool mProgressSent = true;
};

// The older jobs that run on an engine driver and can be paused (the
// backups; a restore cannot be paused). A pause holds the current driver;
// a resume lets it go on and tells the application "Resume".
class OlderPausableController : public OlderProgressController {
public:
    void pauseProcess() override;
    void resumeProcess() override;
    bool isPaused() const override { return mPaused; }

protected:
    // request: the job's request ("UserName", "Profile"); finished: called
    // once the job has ended.
    OlderPausableController(QString operation, const BackupRestoreMessage &request, std::function<void()> finished);

    // A frame of the job, with what the job adds to each.
    virtual void send(const QString &state, const QVariant &data = QVariant()) = 0;
    // A pause empties the console's queues of the job's records.
    virtual void consolePaused() = 0;
    // A deduplicating account of the first kind keeps in its file-state
    // database which files it holds: the files the engines reported failed
    // are marked not held (backupType "Online" or "Local"), whatever the
    // run's outcome, so the next run sends them again.
    void markFailedFilesNotHeld(const QString &backupType) const;
    // A stopped backup of an account that does not deduplicate also stops
    // the profile's online walk of its set.
    void stopOnlineEnumeration() const;
    // The account's kind as the job's start read it: a stop (a low
    // battery's, any) answers from it, reading nothing below the home.
    std::optional<UserAccountType> mAccountType;
    // For a start or an end on the daemon's main thread that writes or
    // opens the profile's files below its home (listing details, the file
    // index, the listing mirror's catalogue): ProfileFileReads'
    // onWorkerBelowHome for this job. Until done() returns, a stop is held
    // (holdsStop()).
    void onWorkerBelowHome(std::function<void()> work, std::function<void(bool answered)> done);
    // Whether a stop that came meanwhile is held: the job takes it once
    // done() has started the run.
    bool holdsStop(const BackupRestoreMessage &request);
    std::optional<BackupRestoreMessage> mHeldStop;
    bool mHoldingStops = false;

    // A drive unmounted while the run goes that holds an item of the set:
    // noted in volumes and traced, for the run's end to tell of it.
    void noteUnmountedSetVolume(const QStringList &set, const QString &mountPoint, QSet<QString> &volumes) const;

    BackupRestoreMessage mRequest;
    QString mUser, mProfile;
    std::function<void()> mFinished;
    // The driver of the run going on (none between runs).
    OlderEngineDriver *mDriver = nullptr;
    bool mPaused = false;
    // The job has sent its final frame.
    bool mEnded = false;
};

#pragma once
// RunOutcome: how one backup or restore run ended, whichever path ran it
// (the core operations, the older "BackupRestore" jobs, the daemon's job
// runner, or the application's own transfer). Each of the daemon's paths
// makes one where its run ends and hands it to the run-end observers
// (RunEndObservers below), so that a step that belongs at the end of every
// run is written once. The application has no such list: a window reads an
// end once, as this record, in its one end handling (the application's own
// transfer hands its record to the Backup pane's).
//
// On the wire the record travels in the keys the final frames have always
// carried, and one added key, the failure kind:
//   core completion ("operationProgress", progress type 6):
//       "completionStatus"                 0 success, 1 failure, 2 cancelled
//       "statsData"."errorString"          the reason
//       "statsData"."failureKind"          the kind's word (a failure only)
//       "statsData"."fileCountConsideredForEngine", "fileCountSuccessForEngine",
//       "fileCountFailureForEngine"        the counts, as decimal texts
//   older final "Progress" frame:
//       "State"                            "Success", "FailWithError", "Cancel",
//                                          "FailWithOverQuota"
//       "data"."ErrorString"               the reason
//       "data"."failureKind"               the kind's word (a failure only)
//       "data"."filesConsideredForBackup", "succesFileCount",
//       "failureFileCount"                 the counts (read only: each job
//                                          writes them in its own form)
//
// The failure kind is what a window acts on (the device window, the
// encryption-key prompt, the quota offer). The daemon decides it where the
// failure is known (an error code, a run's flags) and writes its word; the
// decoders here take the word, and only a frame without one (from an older
// daemon) has its kind read from the reason text, by the rules each frame
// kind has always been read with.
#include "protocol/FailureKind.h"
#include "protocol/OperationProgressMessage.h"
#include "protocol/RunSummary.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <vector>

enum class RunPath { Core, Older, Runner, Application };

enum class RunStatus { Success, Failure, Cancelled };

struct RunCounts {
    std::optional<qint64> considered;
    std::optional<qint64> succeeded;
    std::optional<qint64> failed;
    bool operator==(const RunCounts &) const = default;
};

struct RunOutcome {
    RunPath path = RunPath::Core;
    RunStatus status = RunStatus::Success;
    FailureKind failureKind = FailureKind::None;
    // The text the run ended with; null when it said none.
    QString reason;
    RunCounts counts;
    // What a window's summary of the run shows beside the counts; the
    // decoders below read it from the final frame.
    RunSummary summary;
    // Whose run: the account, its profile and the job's name on its path
    // (the core slot "Backup"/"Restore", the older job type "IntBackup"...).
    QString user;
    QString profile;
    QString job;
    // When the run started (invalid when the path did not say).
    QDateTime startedAt;
    // The older and the runner paths: the final "Progress" frame as it was
    // sent (empty when the job sent none), for the steps that pass it on.
    QVariantMap finalFrame;
    // An older job that the daemon's job runner ran: the runner's own end
    // (RunPath::Runner) follows it, so a step taken once per run skips it.
    bool insideRunnerRun = false;

    bool failed() const { return status == RunStatus::Failure; }
    bool operator==(const RunOutcome &) const = default;

    // ---- The core completion ------------------------------------------------
    // The outcome a completion frame carries; none for a frame that is not
    // a completion with a status.
    static std::optional<RunOutcome> fromCompletion(const OperationProgressMessage &message);
    // Writes the status, the reason (when not null), a failure's kind and
    // the counts that are set into a completion; every other key of its
    // "statsData" stays.
    static void writeCompletion(const RunOutcome &outcome, OperationProgressMessage &message);
    static OperationCompletionStatus completionStatusFor(RunStatus status);
    // A failed completion whose "statsData" names no kind yet gets one:
    // known when the daemon knew it, else as its reason reads. Any other
    // message is left as it is.
    static void writeCompletionFailureKind(OperationProgressMessage &message, FailureKind known = FailureKind::None);

    // ---- The older final frame ----------------------------------------------
    // The outcome of a final "Progress" state and its data; none for a state
    // that does not end a job.
    static std::optional<RunOutcome> fromOlderEnd(const QString &state, const QVariant &data);
    // The same, from the whole frame {"type", "operation", "State", "UserName", "data"}.
    static std::optional<RunOutcome> fromOlderFrame(const QVariantMap &frame);
    // The final state word of an outcome.
    static QString olderState(const RunOutcome &outcome);
    // Writes the reason (when not null) as "ErrorString" and a failure's
    // kind into a job's end record; every other key stays.
    static void writeOlderEnd(const RunOutcome &outcome, QVariantMap &record);
    // The data of a final "Progress" frame with its failure kind: for a
    // failed state and a record that names none yet, known when the job
    // knew it, else the kind its state and reason read as. Any other data
    // is returned as it is.
    static QVariant withOlderFailureKind(const QString &state, const QVariant &data,
                                         FailureKind known = FailureKind::None);

    // ---- The failure kind's key ---------------------------------------------
    // Writes kind's word as "failureKind" (nothing for None).
    static void writeFailureKind(FailureKind kind, QVariantMap &record);
    // The kind a record's "failureKind" names; none when it names none.
    static std::optional<FailureKind> failureKindIn(const QVariantMap &record);

    // ---- Failure kinds from a reason text -----------------------------------
    // For a frame without a kind's word: the readings of FailureKinds::ofText.
    // As a core completion's "errorString" has always been read.
    static FailureKind completionFailureKind(const QString &reason);
    // The kind a reason gives besides a cancelled account: a cancelled
    // account is marked, and the device, key or quota reaction still follows.
    static FailureKind failureKindBesidesCancel(const QString &reason);
    // As an older job's "ErrorString" has always been read (a text shorter
    // than six characters names no reason).
    static FailureKind olderFailureKind(const QString &reason);
};

// The one list that hears every run's end in a program. Observers are added
// at start-up, before any run; publish() calls each in the order added, on
// the thread that ended the run. Each run is heard once, except that a job
// runner's run is heard as its older job's end too (insideRunnerRun).
class RunEndObservers {
public:
    using Observer = std::function<void(const RunOutcome &)>;

    static RunEndObservers &shared();

    void add(Observer observer);
    void publish(const RunOutcome &outcome) const;
    // How many observers listen (for the hook census).
    std::size_t size() const;
    // Test seam: forgets every observer.
    void clearForTests();

private:
    mutable QMutex mLock;
    std::vector<Observer> mObservers;
};

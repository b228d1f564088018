#pragma once
// What the older job path ("BackupRestore") asks of a running job's
// controller. The controllers live in higher folders; the job path finds
// them in the session registry (UserDS) under the job's type and talks to
// them only through this interface.
//
// "Progress" frames of these jobs share one envelope, built here so that
// every controller and the replays send the same shape.
#include "protocol/BackupRestoreMessage.h"
#include "protocol/DaemonNoticeMessages.h"
#include "protocol/RunOutcome.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class OlderJobController {
public:
    virtual ~OlderJobController() = default;
    // Starts the job; called once, after the job is recorded and
    // registered, so that a job that ends at once unregisters cleanly.
    virtual void begin() = 0;
    // "Stop": request is the whole "BackupRestore" data, for the stop's
    // reasons ("isDiskEjectedWhileBackupIsInProgress", ...).
    virtual void stopProcess(const BackupRestoreMessage &request) = 0;
    virtual void pauseProcess() = 0;
    virtual void resumeProcess() = 0;
    // "BandwidthChanged" with "Bandwidthvalue", a percentage from 0 to 100
    // (the request's record takes nothing else); jobs without a throttle
    // ignore it.
    virtual void bandwidthThrottleChange(qint64) {}
    // A volume left the mount table (the daemon's unmount notice); only a
    // job that reads or writes a drive has anything to do with it.
    virtual void volumeUnmounted(const QString &) {}
    virtual bool isPaused() const = 0;
    virtual bool isRetry() const = 0;
    // The "Progress" frame that describes the job now (sent again to an
    // application that registers while it is paused or retrying).
    virtual QVariantMap pauseStateInfo() const = 0;
    // The job's one final "Progress" frame once it is sent (its state one
    // of RunOutcome::olderState's words); empty before.
    QVariantMap finalFrame() const { return mFinalFrame; }
    // The job's outcome as its final frame tells it (none before the frame),
    // with the failure kind the job decided where it knew it, when it did.
    std::optional<RunOutcome> outcome() const
    {
        std::optional<RunOutcome> outcome = RunOutcome::fromOlderFrame(mFinalFrame);
        if (outcome && mFailureKind && outcome->failed())
            outcome->failureKind = *mFailureKind;
        if (outcome)
            outcome->startedAt = mStartedAt;
        return outcome;
    }
    // Set by the job path as the job starts.
    void setStartedAt(const QDateTime &at) { mStartedAt = at; }
    QDateTime startedAt() const { return mStartedAt; }

protected:
    // Remembers message when it is a final frame.
    void noteFinal(const QVariantMap &message)
    {
        if (RunOutcome::fromOlderEnd(message.value(QStringLiteral("State")).toString(), QVariant()))
            mFinalFrame = message;
    }
    // What a failure is, from what the job knew of it (a flag, a code)
    // rather than from its words.
    // None (a run that did not say) leaves the frame's words to tell it.
    void noteFailureKind(FailureKind kind)
    {
        if (kind != FailureKind::None)
            mFailureKind = kind;
    }
    // The kind noted, None when none was.
    FailureKind notedFailureKind() const { return mFailureKind.value_or(FailureKind::None); }

private:
    QVariantMap mFinalFrame;
    std::optional<FailureKind> mFailureKind;
    QDateTime mStartedAt;
};

namespace OlderJob {
// {"type": "Progress", "operation", "State", "UserName", "data"}; data is
// an empty string when none is given. A failed end's record carries its
// "failureKind": known when the job knew it, else as its reason reads.
inline QVariantMap progressMessage(const QString &operation, const QString &state, const QString &user,
                                   const QVariant &data = QVariant(), FailureKind known = FailureKind::None)
{
    OlderProgressMessage progress;
    progress.operation = operation;
    progress.state = state;
    progress.userName = user;
    if (data.isValid())
        progress.data = RunOutcome::withOlderFailureKind(state, data, known);
    return progress.toMessage();
}

// How a job ended, for its final frame (endMessage): its status and
// reason, and a failure's kind: known when the job knew it, else as the
// reason reads. The frame's state follows from them (RunOutcome::olderState):
// a failure of the kind QuotaExceeded is the account over its quota.
inline RunOutcome endOutcome(RunStatus status, const QString &reason = QString(), FailureKind known = FailureKind::None)
{
    RunOutcome outcome;
    outcome.path = RunPath::Older;
    outcome.status = status;
    outcome.reason = reason;
    if (outcome.failed())
        outcome.failureKind = known != FailureKind::None ? known : RunOutcome::olderFailureKind(reason);
    return outcome;
}

// A job's one final "Progress" frame: record with the outcome's reason and
// failure kind written in (RunOutcome::writeOlderEnd), under the outcome's
// state. A failure's record names its reason always, empty when the job
// gave none: the windows have always found the key there.
inline QVariantMap endMessage(const QString &operation, const QString &user, const RunOutcome &outcome,
                              QVariantMap record)
{
    RunOutcome written = outcome;
    if (written.failed() && written.reason.isNull())
        written.reason = QStringLiteral("");
    RunOutcome::writeOlderEnd(written, record);
    return progressMessage(operation, RunOutcome::olderState(outcome), user, record, outcome.failureKind);
}
} // namespace OlderJob

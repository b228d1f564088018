/*
 * Translates a run's end between RunOutcome and the two kinds of final frame, and passes finished
 * outcomes to the observers. Decoding sets the status first, then the reason and counts, and for a
 * failure takes the kind from the record's own word before falling back to the reason text. The
 * writers put the same facts back and leave unrelated keys alone. RunEndObservers keeps its list
 * under a mutex, but runs the callbacks without holding it.
 */
#include "protocol/RunOutcome.h"

#include <QMutexLocker>

namespace {

const QString kErrorString = QStringLiteral("errorString");
const QString kConsidered = QStringLiteral("fileCountConsideredForEngine");
const QString kSucceeded = QStringLiteral("fileCountSuccessForEngine");
const QString kFailed = QStringLiteral("fileCountFailureForEngine");

// Differs from the core key "errorString" only in its first letter, and map keys are
// case-sensitive, so the two constants are not interchangeable.
const QString kOlderError = QStringLiteral("ErrorString");
const QString kSuccess = QStringLiteral("Success");
const QString kFailWithError = QStringLiteral("FailWithError");
const QString kCancel = QStringLiteral("Cancel");
const QString kFailWithOverQuota = QStringLiteral("FailWithOverQuota");

// A count as the frames carry it: a decimal text or a number; none when
// the key is absent.
std::optional<qint64> countAt(const QVariantMap &map, const QString &key)
{
    if (!map.contains(key))
        return std::nullopt;
    // A text "42" and a number 42 both give 42. A value that is present but does not parse gives
    // 0, not none, because toLongLong returns 0 on failure.
    return map.value(key).toLongLong();
}

const QString kFailureKind = QStringLiteral("failureKind");

} // namespace

// ---- The core completion ----------------------------------------------------

OperationCompletionStatus RunOutcome::completionStatusFor(RunStatus status)
{
    switch (status) {
    case RunStatus::Success:
        return OperationCompletionStatus::Success;
    case RunStatus::Failure:
        return OperationCompletionStatus::Failure;
    case RunStatus::Cancelled:
        return OperationCompletionStatus::Cancelled;
    }
    // Reached only by a value outside the enumerators, which is then reported as a failure and not
    // as a success.
    return OperationCompletionStatus::Failure;
}

std::optional<RunOutcome> RunOutcome::fromCompletion(const OperationProgressMessage &message)
{
    // The status must be present as well as the type: a Completed message without one yields no
    // outcome, so callers have to handle nullopt.
    if (message.progressType != OperationProgressType::Completed || !message.completionStatus)
        return std::nullopt;
    RunOutcome outcome;
    outcome.path = RunPath::Core;
    switch (*message.completionStatus) {
    case OperationCompletionStatus::Success:
        outcome.status = RunStatus::Success;
        break;
    case OperationCompletionStatus::Failure:
        outcome.status = RunStatus::Failure;
        break;
    case OperationCompletionStatus::Cancelled:
        outcome.status = RunStatus::Cancelled;
        break;
    }
    // Without "statsData" this is an empty map, so the reason stays null and the three counts stay
    // unset instead of becoming 0.
    const QVariantMap stats = message.statsData.value_or(QVariantMap());
    if (stats.contains(kErrorString))
        outcome.reason = stats.value(kErrorString).toString();
    outcome.counts = {countAt(stats, kConsidered), countAt(stats, kSucceeded), countAt(stats, kFailed)};
    // Success and cancellation keep FailureKind::None, even if the stats hold a kind's word. For a
    // failure the word wins over what the reason text reads as.
    if (outcome.failed())
        outcome.failureKind = failureKindIn(stats).value_or(completionFailureKind(outcome.reason));
    outcome.summary = RunSummary::fromCompletion(message);
    outcome.user = message.userName;
    outcome.profile = message.profileName;
    outcome.job = CoreOperationRequest::slotName(int(message.operationType));
    return outcome;
}

void RunOutcome::writeCompletion(const RunOutcome &outcome, OperationProgressMessage &message)
{
    // Set before the early return below, so the status is written even when there is nothing to
    // add to the stats. The progress type is not touched; fromCompletion reads the message back
    // only if it is already Completed.
    message.completionStatus = completionStatusFor(outcome.status);
    // Tests whether the counts are set, not their size: a count of 0 is still written, as "0".
    const bool anyCount = outcome.counts.considered || outcome.counts.succeeded || outcome.counts.failed;
    const bool anyKind = outcome.failed() && outcome.failureKind != FailureKind::None;
    // Returning here keeps an absent "statsData" absent instead of turning it into an empty
    // dictionary.
    if (outcome.reason.isNull() && !anyCount && !anyKind)
        return;
    QVariantMap stats = message.statsData.value_or(QVariantMap());
    const auto put = [&stats](const QString &key, const std::optional<qint64> &n) {
        if (n)
            stats.insert(key, QString::number(*n));
    };
    put(kConsidered, outcome.counts.considered);
    put(kSucceeded, outcome.counts.succeeded);
    put(kFailed, outcome.counts.failed);
    // Only a null reason is skipped. An empty but non-null one is written and replaces an earlier
    // "errorString".
    if (!outcome.reason.isNull())
        stats.insert(kErrorString, outcome.reason);
    if (outcome.failed())
        writeFailureKind(outcome.failureKind, stats);
    message.statsData = stats;
}

void RunOutcome::writeCompletionFailureKind(OperationProgressMessage &message, FailureKind known)
{
    // An unset status also compares unequal to Failure, so a completion without a status is left
    // alone too.
    if (message.progressType != OperationProgressType::Completed
        || message.completionStatus != OperationCompletionStatus::Failure)
        return;
    QVariantMap stats = message.statsData.value_or(QVariantMap());
    // A kind already in the record comes before known, so calling this a second time does not
    // change the first decision.
    if (failureKindIn(stats))
        return;
    if (known == FailureKind::None)
        known = completionFailureKind(stats.value(kErrorString).toString());
    writeFailureKind(known, stats);
    message.statsData = stats;
}

FailureKind RunOutcome::completionFailureKind(const QString &reason)
{
    return FailureKinds::ofText(reason, FailureKinds::Reading::Completion);
}

FailureKind RunOutcome::failureKindBesidesCancel(const QString &reason)
{
    return FailureKinds::ofText(reason, FailureKinds::Reading::CompletionBesidesCancel);
}

// ---- The older final frame --------------------------------------------------

std::optional<RunOutcome> RunOutcome::fromOlderEnd(const QString &state, const QVariant &data)
{
    // User and job stay empty here because they stand outside data; fromOlderFrame fills them from
    // the frame.
    RunOutcome outcome;
    outcome.path = RunPath::Older;
    // States are matched exactly, including case. A state that is none of the four gives no
    // outcome, which is how a frame of a job still running is told from its end.
    if (state == kSuccess)
        outcome.status = RunStatus::Success;
    else if (state == kCancel)
        outcome.status = RunStatus::Cancelled;
    else if (state == kFailWithError || state == kFailWithOverQuota)
        outcome.status = RunStatus::Failure;
    else
        return std::nullopt;
    // Data that is not a map converts to an empty one, so the state alone still gives an outcome,
    // with no reason and no counts.
    const QVariantMap record = data.toMap();
    if (record.contains(kOlderError))
        outcome.reason = record.value(kOlderError).toString();
    outcome.counts = {countAt(record, QStringLiteral("filesConsideredForBackup")),
                      countAt(record, QStringLiteral("succesFileCount")),
                      countAt(record, QStringLiteral("failureFileCount"))};
    // The order is the record's word, then the quota state, then the reason text.
    // "FailWithOverQuota" without a word therefore gives QuotaExceeded whatever its reason says.
    if (outcome.failed())
        outcome.failureKind = failureKindIn(record).value_or(
            state == kFailWithOverQuota ? FailureKind::QuotaExceeded : olderFailureKind(outcome.reason));
    outcome.profile = record.value(QStringLiteral("Profile")).toString();
    outcome.summary = RunSummary::fromOlderData(data);
    return outcome;
}

std::optional<RunOutcome> RunOutcome::fromOlderFrame(const QVariantMap &frame)
{
    std::optional<RunOutcome> outcome =
        fromOlderEnd(frame.value(QStringLiteral("State")).toString(), frame.value(QStringLiteral("data")));
    if (outcome) {
        outcome->user = frame.value(QStringLiteral("UserName")).toString();
        outcome->job = frame.value(QStringLiteral("operation")).toString();
        outcome->finalFrame = frame;
    }
    return outcome;
}

QString RunOutcome::olderState(const RunOutcome &outcome)
{
    switch (outcome.status) {
    case RunStatus::Success:
        return kSuccess;
    case RunStatus::Cancelled:
        return kCancel;
    case RunStatus::Failure:
        // Quota is the one failure kind with a state of its own, so it survives a trip through
        // fromOlderEnd even without the kind's word.
        return outcome.failureKind == FailureKind::QuotaExceeded ? kFailWithOverQuota : kFailWithError;
    }
    return kFailWithError;
}

void RunOutcome::writeOlderEnd(const RunOutcome &outcome, QVariantMap &record)
{
    if (!outcome.reason.isNull())
        record.insert(kOlderError, outcome.reason);
    if (outcome.failed())
        writeFailureKind(outcome.failureKind, record);
}

FailureKind RunOutcome::olderFailureKind(const QString &reason)
{
    return FailureKinds::ofText(reason, FailureKinds::Reading::Older);
}

QVariant RunOutcome::withOlderFailureKind(const QString &state, const QVariant &data, FailureKind known)
{
    // Data must hold a QVariantMap exactly; an empty text or another type goes back unchanged
    // instead of being replaced by a new map.
    if ((state != kFailWithError && state != kFailWithOverQuota) || data.typeId() != QMetaType::QVariantMap)
        return data;
    QVariantMap record = data.toMap();
    if (failureKindIn(record))
        return record;
    if (known == FailureKind::None) {
        // Uses the decoder itself, so the word written matches what a reader would have worked out
        // from this state and reason. Both states admitted above are ones it accepts; Other covers
        // the empty result.
        const std::optional<RunOutcome> read = fromOlderEnd(state, record);
        known = read ? read->failureKind : FailureKind::Other;
    }
    writeFailureKind(known, record);
    return record;
}

// ---- The failure kind's key -------------------------------------------------

void RunOutcome::writeFailureKind(FailureKind kind, QVariantMap &record)
{
    // A kind with an empty word inserts nothing, and it does not remove a word that is already
    // there.
    if (const QString word = FailureKinds::word(kind); !word.isEmpty())
        record.insert(kFailureKind, word);
}

std::optional<FailureKind> RunOutcome::failureKindIn(const QVariantMap &record)
{
    return FailureKinds::fromWord(record.value(kFailureKind).toString());
}

// ---- The run-end observers --------------------------------------------------

RunEndObservers &RunEndObservers::shared()
{
    static RunEndObservers observers;
    return observers;
}

void RunEndObservers::add(Observer observer)
{
    // Calling an empty std::function throws, so one is dropped here and publish() need not check.
    if (!observer)
        return;
    QMutexLocker lock(&mLock);
    mObservers.push_back(std::move(observer));
}

void RunEndObservers::publish(const RunOutcome &outcome) const
{
    // The list is copied under the lock and called after its release. QMutex is not recursive by
    // default, so an observer that called add() or size() would otherwise deadlock. One added
    // during a publish is first heard at the next, and two threads publishing at once can run the
    // same observer concurrently.
    std::vector<Observer> observers;
    {
        QMutexLocker lock(&mLock);
        observers = mObservers;
    }
    for (const Observer &observer : observers)
        observer(outcome);
}

std::size_t RunEndObservers::size() const
{
    QMutexLocker lock(&mLock);
    return mObservers.size();
}

void RunEndObservers::clearForTests()
{
    // A publish() that has already taken its copy still calls the forgotten observers.
    QMutexLocker lock(&mLock);
    mObservers.clear();
}

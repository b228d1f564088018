#include "protocol/RunOutcome.h"

#include <QMutexLocker>

namespace {

const QString kErrorString = QStringLiteral("errorString");
const QString kConsidered = QStringLiteral("fileCountConsideredForEngine");
const QString kSucceeded = QStringLiteral("fileCountSuccessForEngine");
const QString kFailed = QStringLiteral("fileCountFailureForEngine");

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
    return map.value(key).toLongLong();
}

bool has(const QString &text, const char *part, Qt::CaseSensitivity cs = Qt::CaseSensitive)
{
    return text.contains(QLatin1String(part), cs);
}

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
    return OperationCompletionStatus::Failure;
}

std::optional<RunOutcome> RunOutcome::fromCompletion(const OperationProgressMessage &message)
{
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
    const QVariantMap stats = message.statsData.value_or(QVariantMap());
    if (stats.contains(kErrorString))
        outcome.reason = stats.value(kErrorString).toString();
    outcome.counts = {countAt(stats, kConsidered), countAt(stats, kSucceeded), countAt(stats, kFailed)};
    outcome.failureKind = outcome.failed() ? completionFailureKind(outcome.reason) : RunFailureKind::None;
    outcome.user = message.userName;
    outcome.profile = message.profileName;
    outcome.job = CoreOperationRequest::slotName(int(message.operationType));
    return outcome;
}

void RunOutcome::writeCompletion(const RunOutcome &outcome, OperationProgressMessage &message)
{
    message.completionStatus = completionStatusFor(outcome.status);
    const bool anyCount = outcome.counts.considered || outcome.counts.succeeded || outcome.counts.failed;
    if (outcome.reason.isNull() && !anyCount)
        return;
    QVariantMap stats = message.statsData.value_or(QVariantMap());
    const auto put = [&stats](const QString &key, const std::optional<qint64> &n) {
        if (n)
            stats.insert(key, QString::number(*n));
    };
    put(kConsidered, outcome.counts.considered);
    put(kSucceeded, outcome.counts.succeeded);
    put(kFailed, outcome.counts.failed);
    if (!outcome.reason.isNull())
        stats.insert(kErrorString, outcome.reason);
    message.statsData = stats;
}

RunFailureKind RunOutcome::completionFailureKind(const QString &reason)
{
    if (has(reason, "Account has been cancelled"))
        return RunFailureKind::AccountCancelled;
    return failureKindBesidesCancel(reason);
}

RunFailureKind RunOutcome::failureKindBesidesCancel(const QString &reason)
{
    if (has(reason, "failed to get the device information", Qt::CaseInsensitive)
        || has(reason, "invalid device id", Qt::CaseInsensitive))
        return RunFailureKind::DeviceMissing;
    if (has(reason, "encryption verification failed", Qt::CaseInsensitive))
        return RunFailureKind::EncryptionVerification;
    if (has(reason, "quota exceeded", Qt::CaseInsensitive))
        return RunFailureKind::QuotaExceeded;
    // The daemon words a pulled drive more than one way.
    if (has(reason, "selected disk for local backup was ejected", Qt::CaseInsensitive) || has(reason, "target disk was ejected"))
        return RunFailureKind::DestinationEjected;
    return RunFailureKind::Other;
}

// ---- The older final frame --------------------------------------------------

std::optional<RunOutcome> RunOutcome::fromOlderEnd(const QString &state, const QVariant &data)
{
    RunOutcome outcome;
    outcome.path = RunPath::Older;
    if (state == kSuccess)
        outcome.status = RunStatus::Success;
    else if (state == kCancel)
        outcome.status = RunStatus::Cancelled;
    else if (state == kFailWithError || state == kFailWithOverQuota)
        outcome.status = RunStatus::Failure;
    else
        return std::nullopt;
    const QVariantMap record = data.toMap();
    if (record.contains(kOlderError))
        outcome.reason = record.value(kOlderError).toString();
    outcome.counts = {countAt(record, QStringLiteral("filesConsideredForBackup")),
                      countAt(record, QStringLiteral("succesFileCount")),
                      countAt(record, QStringLiteral("failureFileCount"))};
    if (state == kFailWithOverQuota)
        outcome.failureKind = RunFailureKind::QuotaExceeded;
    else if (state == kFailWithError)
        outcome.failureKind = olderFailureKind(outcome.reason);
    outcome.profile = record.value(QStringLiteral("Profile")).toString();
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
        return outcome.failureKind == RunFailureKind::QuotaExceeded ? kFailWithOverQuota : kFailWithError;
    }
    return kFailWithError;
}

void RunOutcome::writeOlderEnd(const RunOutcome &outcome, QVariantMap &record)
{
    if (!outcome.reason.isNull())
        record.insert(kOlderError, outcome.reason);
}

RunFailureKind RunOutcome::olderFailureKind(const QString &reason)
{
    if (reason.size() < 6)
        return RunFailureKind::Other;
    if (has(reason, "Account has been cancelled"))
        return RunFailureKind::AccountCancelled;
    if (has(reason, "failed to get the device information", Qt::CaseInsensitive)
        || has(reason, "invalid device id", Qt::CaseInsensitive) || has(reason, "device is deleted/removed.", Qt::CaseInsensitive))
        return RunFailureKind::DeviceMissing;
    if (has(reason, "encryption verification failed"))
        return RunFailureKind::EncryptionVerification;
    return RunFailureKind::Other;
}

// ---- The run-end observers --------------------------------------------------

RunEndObservers &RunEndObservers::shared()
{
    static RunEndObservers observers;
    return observers;
}

void RunEndObservers::add(Observer observer)
{
    if (!observer)
        return;
    QMutexLocker lock(&mLock);
    mObservers.push_back(std::move(observer));
}

void RunEndObservers::publish(const RunOutcome &outcome) const
{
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
    QMutexLocker lock(&mLock);
    mObservers.clear();
}

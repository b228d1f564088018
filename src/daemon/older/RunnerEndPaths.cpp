#include "older/RunnerEndPaths.h"

namespace RunnerEndPaths {

namespace {

OlderRunOutcome fail(const QString &text) { return {OlderRunOutcome::Kind::FailWithError, text}; }

bool filesLeft(const Facts &f) { return f.completion.considered != f.completion.accountedFor; }

} // namespace

QString name(Path path)
{
    switch (path) {
    case Path::EncryptionFailure:
        return QStringLiteral("encryption failure");
    case Path::CutOff:
        return QStringLiteral("cut-off");
    case Path::Cancel:
        return QStringLiteral("cancel");
    case Path::RetriesSpent:
        return QStringLiteral("retries spent");
    case Path::EnginesStopped:
        return QStringLiteral("engines stopped");
    case Path::ConnectionLost:
        return QStringLiteral("connection lost");
    case Path::Completion:
        break;
    }
    return QStringLiteral("completion");
}

QString connectionFailedText(bool restore)
{
    return QStringLiteral("Unable to continue %1 operation. Reason: Connection to the server failed. Try later.")
        .arg(restore ? QStringLiteral("restore") : QStringLiteral("backup"));
}

QString listMissingText(bool restore)
{
    return QStringLiteral("Unable to continue %1 operation. Verify the log information above for more details.")
        .arg(restore ? QStringLiteral("restore") : QStringLiteral("backup"));
}

Path choose(const Facts &f)
{
    if (f.encryptionFailed)
        return Path::EncryptionFailure;
    // A stop at the cut-off time is a cancel that says why.
    if (!f.cutOffAt.isEmpty() && !f.restore)
        return Path::CutOff;
    if (f.cancelled || f.underMaintenance)
        return Path::Cancel;
    // Cleaned up for one engine's spent retries, the run failed for its
    // connection unless every file is accounted for.
    if (f.cleanedUpForSpentRetries)
        return (f.retries[0] >= f.retryLimit || f.retries[1] >= f.retryLimit) && filesLeft(f) ? Path::ConnectionLost
                                                                                               : Path::Completion;
    if (f.retries[0] >= f.retryLimit && f.retries[1] >= f.retryLimit && filesLeft(f))
        return Path::RetriesSpent;
    // A run whose every file is accounted for completed, however its last
    // engine ended.
    if (f.retryPending && (f.retries[0] > f.retryLimit || f.retries[1] > f.retryLimit) && filesLeft(f))
        return Path::EnginesStopped;
    return Path::Completion;
}

End encryptionFailure(const Facts &)
{
    return {Path::EncryptionFailure,
            fail(QStringLiteral("[Unable to continue the backup operation. Reason : encryption verification failed]"))};
}

End cutOff(const Facts &f)
{
    return {Path::CutOff,
            {OlderRunOutcome::Kind::Cancel, QStringLiteral("Backup stopped due to cut-off time (%1) set by you").arg(f.cutOffAt)}};
}

End cancel(const Facts &f)
{
    if (f.underMaintenance && !f.cancelled)
        return {Path::Cancel, fail(f.restore ? QStringLiteral("Restore operation stopped. Reason: Account is under maintenance")
                                             : QStringLiteral("Backup operation stopped. Reason: Account is under maintenance"))};
    return {Path::Cancel, {OlderRunOutcome::Kind::Cancel, f.restore ? QStringLiteral(" The scheduled restore has been cancelled.")
                                                                    : QStringLiteral(" The scheduled backup has been cancelled.")}};
}

End retriesSpent(const Facts &f) { return {Path::RetriesSpent, fail(connectionFailedText(f.restore))}; }

End enginesStopped(const Facts &f) { return {Path::EnginesStopped, fail(connectionFailedText(f.restore))}; }

End connectionLost(const Facts &f) { return {Path::ConnectionLost, fail(connectionFailedText(f.restore))}; }

End completion(const Facts &f)
{
    // Files of a list that was gone were never sent: no success.
    if (f.listMissing)
        return {Path::Completion, fail(listMissingText(f.restore))};
    OlderRunOutcome::Run r = f.completion;
    // Spent retries are the two paths above; here they decide nothing.
    r.retriesEngine1 = r.retriesEngine2 = 0;
    OlderRunOutcome outcome = OlderRunOutcome::decide(r);
    // Files were listed and not one was sent or found stored: the backup
    // did nothing, whatever its utility said.
    if (!r.restore && outcome.kind == OlderRunOutcome::Kind::Success && r.considered > 0 && r.accountedFor == 0)
        outcome = fail(QStringLiteral("Backup failed"));
    // A backup the service refused the account's user for ends, in its
    // frame, its logs and its reports, with the runner's own sentence.
    if (!r.restore && outcome.kind == OlderRunOutcome::Kind::FailWithError && outcome.text == OlderRunOutcome::unauthorisedText())
        outcome.text = OlderRunOutcome::unauthorisedReport();
    return {Path::Completion, outcome};
}

End decide(const Facts &f)
{
    switch (choose(f)) {
    case Path::EncryptionFailure:
        return encryptionFailure(f);
    case Path::CutOff:
        return cutOff(f);
    case Path::Cancel:
        return cancel(f);
    case Path::RetriesSpent:
        return retriesSpent(f);
    case Path::EnginesStopped:
        return enginesStopped(f);
    case Path::ConnectionLost:
        return connectionLost(f);
    case Path::Completion:
        break;
    }
    return completion(f);
}

} // namespace RunnerEndPaths

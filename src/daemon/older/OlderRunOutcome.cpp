#include "older/OlderRunOutcome.h"

namespace {

OlderRunOutcome fail(const QString &text, FailureKind kind = FailureKind::Other)
{
    return {OlderRunOutcome::Kind::FailWithError, text, kind};
}

// A critical stop says what it is in the utility's own message.
OlderRunOutcome critical(const QString &text) { return fail(text, RunOutcome::olderFailureKind(text)); }

} // namespace

QString OlderRunOutcome::emptySetText() { return QStringLiteral("No files to back up."); }

QString OlderRunOutcome::noServerRootText()
{
    return QStringLiteral("The backup could not start: the device information of this computer is missing.");
}

QString OlderRunOutcome::connectionFailedText()
{
    return QStringLiteral("Connection Failed. Unable to connect to the server. Try later");
}

QString OlderRunOutcome::keyRefusedReport() { return QStringLiteral("encryption verification failed"); }

QString OlderRunOutcome::unauthorisedText() { return QStringLiteral("Unexpected error"); }

// Its closing blank is part of the text the account's logs and reports
// have always carried.
QString OlderRunOutcome::unauthorisedReport()
{
    return QStringLiteral("Unable to continue the backup operation. Reason : Unexpected error. ");
}

OlderRunOutcome OlderRunOutcome::decide(const Run &r)
{
    const bool retriesExhausted = r.retriesEngine1 > r.retryLimit || r.retriesEngine2 > r.retryLimit;
    const QString spent = r.spentText.isEmpty()          ? connectionFailedText()
                          : !r.spentText.contains(u"%1") ? r.spentText
                                                         : r.spentText.arg(r.restore ? QStringLiteral("restore") : QStringLiteral("backup"));
    const OlderRunOutcome maintenance = fail(QStringLiteral("Account is under maintenance"));
    const OlderRunOutcome noSpace = fail(QStringLiteral("No space left on device"));
    const OlderRunOutcome blocked = fail(QStringLiteral("Account has been blocked"));
    const OlderRunOutcome encryption =
        fail(QStringLiteral("[Unable to continue the backup operation. Reason : encryption verification failed]"),
             FailureKind::EncryptionVerification);
    const OlderRunOutcome unauthorised = fail(unauthorisedText());
    const OlderRunOutcome cancelled{Kind::Cancel, QString()};
    const OlderRunOutcome filesFailed = fail(QString());

    if (r.restore) {
        if (!r.criticalText.isEmpty())
            return critical(r.criticalText);
        if (r.underMaintenance)
            return maintenance;
        if (r.noSpace)
            return noSpace;
        if (r.blocked)
            return blocked;
        if (r.encryptionFailed)
            return encryption;
        if (r.unauthorised)
            return unauthorised;
        if (retriesExhausted)
            return fail(spent);
        if (r.cancelled)
            return cancelled;
        if (r.wrongPassword)
            return fail(QStringLiteral("Incorrect password"));
        if (r.failureCount != 0)
            return filesFailed;
        // A utility that ended with an error before it fetched every file
        // did not restore them, whatever text it left.
        if (r.errorCode != 0 && r.accountedFor < r.considered)
            return fail(QStringLiteral("The restore utility ended with error code %1.").arg(r.errorCode));
        return {};
    }

    if (!r.notStarted.isEmpty())
        return fail(r.notStarted);
    if (!r.criticalText.isEmpty())
        return critical(r.criticalText);
    // Exhausted retries with every considered file accounted for fall
    // through to the other checks.
    if (retriesExhausted && r.considered != r.accountedFor)
        return fail(spent);
    if (r.cancelled)
        return cancelled;
    if (r.noSpace)
        return noSpace;
    if (r.blocked)
        return blocked;
    if (r.quotaExceeded)
        return {Kind::FailWithOverQuota, QStringLiteral("Quota Exceeded"), FailureKind::QuotaExceeded};
    if (r.underMaintenance)
        return maintenance;
    if (r.encryptionFailed)
        return encryption;
    if (r.unauthorised)
        return unauthorised;
    if (r.failureCount != 0)
        return filesFailed;
    // The utility named what went wrong (a protocol mismatch...) even when
    // it ended with 0 or a bare status: the user reads that, not a success.
    if (!r.errorText.isEmpty())
        return fail(r.errorText);
    if (r.errorCode != 0)
        return fail(QStringLiteral("The backup utility ended with error code %1.").arg(r.errorCode));
    return {};
}

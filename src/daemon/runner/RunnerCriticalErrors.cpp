#include "runner/RunnerCriticalErrors.h"

#include "foundation/UserDS.h"
#include "utility/HVBackupProgressLogger.h"

#include <QVariantMap>

namespace RunnerCriticalErrors {

namespace {

bool has(const QString &text, const char *marker) { return !text.isEmpty() && text.contains(QLatin1String(marker)); }

} // namespace

std::optional<Finding> classify(const QString &text, const Run &run)
{
    static const char *const markers[] = {
        "account has been cancelled",   "account has been expired",      "password mismatch",
        "account has been blocked",     "Invalid device id",             "failed to get the device information",
        "encryption verification failed", "account is under maintenance", "device is deleted/removed.",
        "protocol version mismatch",
    };
    bool any = false;
    for (const char *marker : markers)
        any = any || has(text, marker);
    if (!any)
        return std::nullopt;

    Finding f;
    // The first of these markers names the message.
    if (has(text, "account has been cancelled")) {
        f.message = QStringLiteral("Unable to connect to the server.\nReason: Account '%1' has been canceled.").arg(run.account);
    } else if (has(text, "account has been expired")) {
        f.message = QStringLiteral("Unable to connect to the server.\nReason: Account has been expired.");
    } else if (has(text, "account is under maintenance")) {
        f.message = QStringLiteral("Unable to perform backup operation.\nReason: Account is under maintenance.");
        f.underMaintenance = true;
    } else if (has(text, "account has been blocked")) {
        f.message = run.continuousProtection
                        ? QStringLiteral("The Continuous Backup has failed. Reason: Your account has been blocked. Contact your "
                                         "Administrator.")
                        : QStringLiteral("The scheduled backup has failed. Reason: Your account has been blocked. Contact your "
                                         "Administrator.");
    } else if (has(text, "password mismatch")) {
        f.message = QStringLiteral("Unable to login to account '%1'.\nReason: Password mismatch.").arg(run.account);
        f.passwordMismatch = true;
        f.passwordNotice = run.restore ? QStringLiteral("Unable to perform the restore operation. Reason: Password mismatch.")
                           : run.local ? QStringLiteral("Unable to perform the local backup operation. Reason: Password mismatch.")
                                       : QStringLiteral("Unable to perform the backup operation. Reason: Password mismatch.");
    } else if (has(text, "protocol version mismatch")) {
        f.message = QStringLiteral("Unable to perform backup operation.\nReason: Protocol version mismatch.");
    }
    // A refused device or key says so instead, with its notice.
    if (has(text, "Invalid device id") || has(text, "failed to get the device information")) {
        f.message = QStringLiteral("Unable to perform backup operation.Please Re-Login.\nReason: Failed to get the device information");
        f.notices << QStringLiteral("InvalidDeviceId");
    }
    if (has(text, "encryption verification failed")) {
        f.message = QStringLiteral("Unable to perform backup operation.\nReason: encryption verification failed");
        f.notices.prepend(QStringLiteral("IncorrectEncryptionKey"));
    }
    if (has(text, "device is deleted/removed.")) {
        f.message = QStringLiteral("Unable to perform backup operation.Please Re-Login.\nReason: Device is deleted/removed");
        f.notices << QStringLiteral("DeviceIsDeleted");
    }
    return f;
}

} // namespace RunnerCriticalErrors

std::optional<QString> RunnerCriticalErrorReporter::endsRun(const QString &errorText, const QString &account,
                                                            const QString &profile, bool continuous)
{
    const std::optional<RunnerCriticalErrors::Finding> f = RunnerCriticalErrors::classify(errorText, {account, continuous});
    if (!f)
        return std::nullopt;
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    logger->logDaemonTrace(f->message, true);
    logger->logDaemonSession(f->message, true);
    for (const QString &notice : f->notices)
        UserDS::userDsObject()->sendData(QVariantMap{{QStringLiteral("type"), notice}}, 100, profile, account);
    return f->message;
}

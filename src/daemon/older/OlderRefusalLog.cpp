#include "older/OlderRefusalLog.h"

#include "foundation/AccountLoginDetails.h"
#include "foundation/UserDS.h"
#include "logging/HVBackupProgressLogger.h"
#include "runner/RunnerEndReport.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

namespace OlderRefusalLog {

QString header(const SolvaneScheduleItem &item, const QString &account, const QString &startTime)
{
    const bool restore = item.scheduleType() == ScheduleType::Restore;
    return QStringLiteral("%1 Version: %2\n%3\nUsername: %4\nStart Time: %5\n")
        .arg(HVLocalizedString(QStringLiteral("ApplicationName")), HVUtility::bundleVersion(),
             restore ? QStringLiteral("Scheduled Restore") : QStringLiteral("Scheduled Backup"), account, startTime);
}

OlderOnlineSessionLog::Setup setupFor(const SolvaneScheduleItem &item, const QString &account, const QString &profile,
                                      const OlderContext &context)
{
    const bool restore = item.scheduleType() == ScheduleType::Restore;
    OlderOnlineSessionLog::Setup setup;
    setup.context = context;
    setup.operation = restore ? QStringLiteral("Restore") : QStringLiteral("Backup");
    setup.user = account;
    setup.profile = profile;
    setup.local = !restore && item.backupType() == ScheduleBackupType::Local;
    // Named as a scheduled run's session log is, by the daemon's clock.
    setup.scheduledRun = true;
    setup.type = context.users->typeOfUser(account, profile);
    // Without readable login details the job is still recorded; only the
    // upload, which needs them, is left out.
    if (const std::optional<SolvaneUserData> login = AccountLoginDetails::accountRecord(profile, account);
        !setup.local && login && !login->userName().isEmpty()) {
        setup.account = login;
        setup.computer = login->mpcName();
    }
    return setup;
}

QString record(const SolvaneScheduleItem &item, const QString &account, const QString &profile, const Refusal &refusal,
               const OlderContext &context)
{
    const OlderOnlineSessionLog::Setup setup = setupFor(item, account, profile, context);
    OlderOnlineSessionLog log(setup);
    if (!log.open()) {
        context.logger->logScheduleTrace(
            QStringLiteral("The refused schedule of %1 could not be recorded: no session-log folder").arg(account), true);
        return QString();
    }
    const QString head = header(item, account, log.startTime());
    // The header closes with a blank line.
    log.addLine(head);
    log.addLine(QString());
    for (const QString &line : refusal.lines)
        log.addLine(line);
    log.addSummary(refusal.summary);
    if (refusal.reported) {
        log.addUploadMessage(head + refusal.message);
        // Ended before the log is written: a refusal ran nothing, so the
        // end adds no counts to the session log or its summary.
        OlderOnlineSessionLog::RunnerEnd end;
        end.message = refusal.message;
        end.operationStatus = 2;
        end.scheduleStart = item.scheduleTime();
        log.endRunnerJob(end);
    }
    log.write();
    if (refusal.reported)
        RunnerEndReport::sendInBackground(RunnerEndReport::refusedRun(item, account, profile, refusal.message, log.sessionPath()));
    return log.sessionPath();
}

} // namespace OlderRefusalLog

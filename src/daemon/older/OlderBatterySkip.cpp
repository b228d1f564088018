#include "older/OlderBatterySkip.h"

#include "logging/HVBackupProgressLogger.h"
#include "older/OlderOnlineSessionLog.h"
#include "older/OlderRefusalLog.h"

namespace OlderBatterySkip {

QString message() { return QStringLiteral("Backup has been skipped due to low battery"); }

bool record(const SolvaneScheduleItem &item, const QString &account, const QString &profile)
{
    const OlderOnlineSessionLog::Setup setup = OlderRefusalLog::setupFor(item, account, profile);
    OlderOnlineSessionLog log(setup);
    if (!log.open()) {
        HVBackupProgressLogger::progressLogger()->logScheduleTrace(
            QStringLiteral("The low-battery skip of %1 could not be recorded: no session-log folder").arg(account), true);
        return false;
    }
    log.addLine(message() + QStringLiteral("\nStart Time: %1").arg(log.startTime())
                + QStringLiteral("\nFiles considered for backup: 0 \nFiles already present in your account: 0 "
                                 "\nFiles backed up now: 0, Size: 0 "));
    log.write();
    OlderOnlineSessionLog::RunnerEnd end;
    end.message = message();
    end.cancelled = true;
    end.scheduleStart = item.scheduleTime();
    log.endRunnerJob(end);
    return true;
}

} // namespace OlderBatterySkip

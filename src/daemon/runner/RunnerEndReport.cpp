#include "runner/RunnerEndReport.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/DaemonSupportFileManager.h"
#include "platform/PowerEvents.h"
#include "platform/PropertyList.h"
#include "records/SolvaneOperationDataModel.h"
#include "scheduler/SolvaneLogsDataModel.h"
#include "scheduler/SolvaneScheduleLogsController.h"
#include "logging/HVBackupProgressLogger.h"

#include <memory>
#include <thread>

namespace RunnerEndReport {

namespace {

constexpr int kScheduledStart = 1;
constexpr int kBackupDetailed = 0, kRestoreDetailed = 2;
constexpr int kBackupType = 0, kRestoreType = 2;

HVBackupProgressLogger *logger() { return HVBackupProgressLogger::progressLogger(); }

QString logStatus(const QString &state)
{
    if (state == QLatin1String("Success"))
        return QStringLiteral("Success");
    if (state == QLatin1String("Cancel"))
        return QStringLiteral("Cancelled");
    return QStringLiteral("Failure");
}

quint64 count(const QVariantMap &record, const char *key) { return record.value(QLatin1String(key)).toString().toULongLong(); }

} // namespace

bool powerOffWanted(const Run &run)
{
    if (run.restore || run.origin != QLatin1String("Scheduled"))
        return false;
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(run.profile);
    const QVariantMap defaults = ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::ApplicationUserDefault));
    return defaults.value(run.account).toMap().value(QStringLiteral("PowerAfterScheduledJob ")).toBool();
}

bool sendEmail(const Run &run)
{
    const QVariantMap record = run.finalFrame.value(QStringLiteral("data")).toMap();
    SolvaneScheduleLogsController reports;
    SolvaneUserData user;
    user.setUserName(run.account);
    reports.setUserObject(user);
    SolvaneLogsDataModel logs;
    logs.profile = run.profile;
    logs.status = logStatus(run.finalFrame.value(QStringLiteral("State")).toString());
    logs.statusCode = logs.status == QLatin1String("Success") ? 0 : logs.status == QLatin1String("Cancelled") ? 2 : 1;
    logs.operationDetailName = run.restore ? QStringLiteral("Restore") : QStringLiteral("Backup");
    logs.operationTypeName = logs.operationDetailName;
    logs.isIntOrSchForBackupStr = run.restore ? QStringLiteral("Restore") : QStringLiteral("Scheduled backup");
    logs.startTime = record.value(QStringLiteral("StartTime")).toString();
    logs.errorStr = record.value(QStringLiteral("ErrorString")).toString();
    logs.isPowerOffAfterScheduleJobCompletion = powerOffWanted(run);
    reports.setLogsDataModel(&logs);
    auto op = std::make_shared<SolvaneOperationDataModel>();
    op->setOperationType(run.restore ? kRestoreType : kBackupType);
    op->setOperationDetailedType(run.restore ? kRestoreDetailed : kBackupDetailed);
    op->setOperationStartType(kScheduledStart);
    reports.setOpDataModel(op);
    SolvaneCoreOperationStatsModel stats;
    stats.setFileCountConsideredForEngine(count(record, "filesConsideredForBackup"));
    stats.setFileCountSuccessForEngine(count(record, "succesFileCount"));
    stats.setFileCountSyncForEngine(count(record, "incSuccessFileCount"));
    stats.setFileCountFailureForEngine(count(record, "failureFileCount"));
    reports.setOperationStatsModel(stats);
    const bool sent = reports.checkForEmailNotification();
    if (!logs.scheduleEmailLogString.isEmpty())
        logger()->logDaemonSession(logs.scheduleEmailLogString, true);
    return sent;
}

void sendInBackground(const Run &run)
{
    std::thread([run] {
        sendEmail(run);
        if (!powerOffWanted(run))
            return;
        logger()->logDaemonTrace(QStringLiteral("You have selected full power shutdown option, now the machine is shutting down."), true);
        logger()->logDaemonSession(QStringLiteral("You have selected full power shutdown option, now the machine is shutting down."), true);
        QString reason;
        if (!PowerEvents::requestPowerOff(&reason))
            logger()->logDaemonTrace(QStringLiteral("The machine could not be switched off: %1").arg(reason), true);
    }).detach();
}

} // namespace RunnerEndReport

#include "runner/RunnerEndReport.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/DaemonSupportFileManager.h"
#include "platform/Paths.h"
#include "platform/PowerEvents.h"
#include "platform/SafeFs.h"
#include "platform/PropertyList.h"
#include "records/SolvaneOperationDataModel.h"
#include "scheduler/SolvaneLogsDataModel.h"
#include "scheduler/SolvaneScheduleLogsController.h"
#include "logging/HVBackupProgressLogger.h"

#include <QFileInfo>

#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RunnerEndReport {

namespace {

constexpr CoreOperationStartType kScheduledStart = CoreOperationStartType::ScheduleStartType;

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

// One line at the end of the run's session log, which lies in the
// profile's home: opened below the home without following a link, and
// only when it is there already.
void appendToSessionLog(const Run &run, const QString &line)
{
    const QString home = Paths::homeFolder(run.profile);
    if (run.sessionLog.isEmpty() || home.isEmpty() || !run.sessionLog.startsWith(home + u'/'))
        return;
    const QFileInfo file(run.sessionLog);
    QString error;
    const SafeFs::Fd folder = SafeFs::openFolder(home, file.path(), &error);
    // Not blocking on a pipe put in its place; a regular file only.
    const SafeFs::Fd log =
        folder ? SafeFs::openFileAt(folder.get(), file.fileName(), O_WRONLY | O_APPEND | O_NONBLOCK, 0, &error) : SafeFs::Fd();
    struct stat st {};
    const bool regular = log && ::fstat(log.get(), &st) == 0 && S_ISREG(st.st_mode);
    const QByteArray bytes = (line + u'\n').toUtf8();
    if (!regular || ::write(log.get(), bytes.constData(), size_t(bytes.size())) != bytes.size())
        logger()->logDaemonTrace(QStringLiteral("The session log %1 was not told of the power-off: %2").arg(run.sessionLog, error), true);
}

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
    op->setOperationType(run.restore ? CoreOperationType::OnlineRestore
                         : run.local ? CoreOperationType::LocalBackup
                                     : CoreOperationType::OnlineBackup);
    op->setOperationDetailedType(run.restore ? CoreOperationDetailedType::OnlineRestoreOp
                                 : run.local ? CoreOperationDetailedType::LocalBackupOp
                                             : CoreOperationDetailedType::OnlineBackupOp);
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
        const QString line = QStringLiteral("You have selected full power shutdown option, now the machine is shutting down.");
        logger()->logDaemonTrace(line, true);
        logger()->logDaemonSession(line, true);
        // The user reads why the machine went off in the run's own log.
        appendToSessionLog(run, line);
        QString reason;
        if (!PowerEvents::requestPowerOff(&reason))
            logger()->logDaemonTrace(QStringLiteral("The machine could not be switched off: %1").arg(reason), true);
    }).detach();
}

} // namespace RunnerEndReport

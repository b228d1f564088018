#include "runner/RunnerEndNotice.h"

#include "records/SolvaneOperationDataModel.h"
#include "scheduler/SolvaneLogsDataModel.h"
#include "scheduler/SolvaneScheduleLogsController.h"

#include <memory>

namespace RunnerEndNotice {

namespace {

// Scheduled start: the notice goes to the profile's monitor.
constexpr int kScheduledStart = 1;
constexpr int kMonitorMessage = 1;
constexpr int kBackupDetailed = 0, kRestoreDetailed = 2;

QString endText(const QString &state, bool restore, const QString &error)
{
    const QString what = restore ? QStringLiteral("Restore") : QStringLiteral("Backup");
    if (state == QLatin1String("Success"))
        return QString();
    if (state == QLatin1String("Cancel"))
        return error.isEmpty() ? QStringLiteral("%1 operation cancelled").arg(what) : error;
    if (state == QLatin1String("FailWithOverQuota"))
        return QStringLiteral("You have exceeded your quota limit. %1").arg(error).trimmed();
    return error.isEmpty() ? QStringLiteral("%1 operation failed").arg(what) : error;
}

} // namespace

std::optional<ShowDesktopNotificationMessage> data(const QString &account, const QString &profile, bool restore, const QVariantMap &finalFrame)
{
    SolvaneScheduleLogsController notices;
    SolvaneUserData user;
    user.setUserName(account);
    notices.setUserObject(user);
    SolvaneLogsDataModel logs;
    logs.profile = profile;
    notices.setLogsDataModel(&logs);
    auto op = std::make_shared<SolvaneOperationDataModel>();
    op->setOperationDetailedType(restore ? kRestoreDetailed : kBackupDetailed);
    op->setOperationStartType(kScheduledStart);
    notices.setOpDataModel(op);
    if (!notices.shouldShowDesktopNotification())
        return std::nullopt;

    const QVariantMap record = finalFrame.value(QStringLiteral("data")).toMap();
    ShowDesktopNotificationMessage d = notices.constructDetailsforDesktopNotificationWindowForUser(account);
    const QString succeeded = record.value(QStringLiteral("succesFileCount"), QStringLiteral("0")).toString();
    const QString inSync = record.value(QStringLiteral("incSuccessFileCount"), QStringLiteral("0")).toString();
    const QString considered = record.value(QStringLiteral("filesConsideredForBackup"), QStringLiteral("0")).toString();
    d.SuccessCount = succeeded;
    d.SyncFileCount = inSync;
    d.TotalCount = considered;
    if (const QString failed = record.value(QStringLiteral("failureFileCount")).toString(); !failed.isEmpty() && failed != u'0')
        d.FailureCount = failed;
    const QString error =
        endText(finalFrame.value(QStringLiteral("State")).toString(), restore, record.value(QStringLiteral("ErrorString")).toString());
    if (!error.isEmpty())
        d.ErrorMessage = error;
    if (restore)
        d.ScheduledType = QStringLiteral("Restore");
    else
        d.isLocalBackup = false;
    if (const std::optional<SolvaneScheduleItem> next = notices.nextScheduledItem())
        d.NextScheduledItem = SolvaneScheduleLogsController::scheduleTimeString(*next);
    d.ShowDisableOption = true;
    return d;
}

bool send(const QString &account, const QString &profile, bool restore, const QVariantMap &finalFrame)
{
    const std::optional<ShowDesktopNotificationMessage> d = data(account, profile, restore, finalFrame);
    if (!d)
        return false;
    SolvaneScheduleLogsController::sendTCPMessageWithData(
        SolvaneScheduleLogsController::desktopNotificationFrame(*d),
        kMonitorMessage, kScheduledStart, profile, account);
    return true;
}

} // namespace RunnerEndNotice

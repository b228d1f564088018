#include "runner/RunnerEndNotice.h"

#include "records/SolvaneOperationDataModel.h"
#include "scheduler/SolvaneLogsDataModel.h"
#include "scheduler/SolvaneScheduleLogsController.h"

#include <memory>

namespace RunnerEndNotice {

namespace {

// Scheduled start: the notice goes to the profile's monitor.
constexpr CoreOperationStartType kScheduledStart = CoreOperationStartType::ScheduleStartType;
constexpr int kMonitorMessage = 1;
constexpr int kBackupDetailed = 0, kRestoreDetailed = 2, kLocalBackupDetailed = 8;

bool has(const QString &text, const char *key) { return text.contains(QLatin1String(key), Qt::CaseInsensitive); }

// The notice's failure text for a run of kind that ended in state with
// the job's error text. The user reads why the run did not do its work, in
// the notice's own words, not the engine's or the log's: a cancel is told
// as one whatever text came with it, a refusal by what was refused.
QString endText(const QString &state, Kind kind, const QString &error)
{
    const bool restore = kind == Kind::Restore;
    const QString what = restore                     ? QStringLiteral("restore")
                         : kind == Kind::LocalBackup ? QStringLiteral("local backup")
                                                     : QStringLiteral("backup");
    const QString unable = QStringLiteral("Unable to perform the %1 operation. Reason: ").arg(what);
    if (state == QLatin1String("Success"))
        return QString();
    if (state == QLatin1String("FailWithOverQuota"))
        return QStringLiteral("You have exceeded your quota limit. %1").arg(error).trimmed();
    // A stop at the cut-off time is not the user's cancel: it names the
    // time the user set.
    if (const qsizetype at = error.indexOf(QLatin1String("cut-off time (")); at >= 0 && !restore) {
        const qsizetype from = at + QLatin1String("cut-off time (").size();
        const QString time = error.mid(from, error.indexOf(u')', from) - from);
        return QStringLiteral("Backup stopped! Some files selected for backup may not have been backed up as the operation "
                              "stopped due to cut-off time (%1) set by you.")
            .arg(time);
    }
    if (error == QLatin1String("The scheduled backup has failed. Reason: Your account has been blocked. Contact your Administrator."))
        return error;
    if (state == QLatin1String("Cancel"))
        return unable + QStringLiteral("Operation has been cancelled.");
    if (has(error, "restore location does not exist"))
        return QStringLiteral("Unable to perform the restore operation. Reason: Restore location does not exist.");
    if (has(error, "under maintenance"))
        return unable + QStringLiteral("Account is under maintenance.");
    // An empty set: nothing found to back up, or no restore set to restore.
    if (has(error, "there are no items found in the backup set") || has(error, "There are no files to backup")
        || has(error, "There are no files to restore"))
        return restore ? unable + QStringLiteral("There are no items in the Restore set. Check the contents of the Restore set.")
                       : unable + QStringLiteral("There are no items in the Backup set. Check the contents of the Backup set.");
    if (has(error, "encryption verification failed"))
        return QStringLiteral("Unable to perform the Backup operation. Reason : Private encryption key verification has failed.");
    if (has(error, "account has been expired"))
        return QStringLiteral("Unable to perform the backup operation. Reason: Account has been expired.");
    if (error == QLatin1String("network Error"))
        return QStringLiteral("Unable to establish connection with the server.");
    return error.isEmpty() ? QStringLiteral("%1 operation failed").arg(restore ? QStringLiteral("Restore") : QStringLiteral("Backup"))
                           : error;
}

} // namespace

std::optional<ShowDesktopNotificationMessage> data(const QString &account, const QString &profile, Kind kind,
                                                   const QVariantMap &finalFrame, const QString &sessionLog)
{
    const bool restore = kind == Kind::Restore;
    SolvaneScheduleLogsController notices;
    SolvaneUserData user;
    user.setUserName(account);
    notices.setUserObject(user);
    SolvaneLogsDataModel logs;
    logs.profile = profile;
    notices.setLogsDataModel(&logs);
    auto op = std::make_shared<SolvaneOperationDataModel>();
    op->setOperationDetailedType(restore ? kRestoreDetailed : kind == Kind::LocalBackup ? kLocalBackupDetailed : kBackupDetailed);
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
        endText(finalFrame.value(QStringLiteral("State")).toString(), kind, record.value(QStringLiteral("ErrorString")).toString());
    if (!error.isEmpty())
        d.ErrorMessage = error;
    // The user reads the counts' details in the run's session log; a
    // failure's notice tells why instead.
    else if (!sessionLog.isEmpty())
        d.SessionLogPath = sessionLog;
    d.ScheduledType = restore ? QStringLiteral("Restore") : QStringLiteral("Backup");
    if (!restore)
        d.isLocalBackup = kind == Kind::LocalBackup;
    if (const std::optional<SolvaneScheduleItem> next = notices.nextScheduledItem())
        d.NextScheduledItem = SolvaneScheduleLogsController::scheduleTimeString(*next);
    d.ShowDisableOption = true;
    return d;
}

bool send(const QString &account, const QString &profile, Kind kind, const QVariantMap &finalFrame, const QString &sessionLog)
{
    const std::optional<ShowDesktopNotificationMessage> d = data(account, profile, kind, finalFrame, sessionLog);
    if (!d)
        return false;
    SolvaneScheduleLogsController::sendTCPMessageWithData(
        SolvaneScheduleLogsController::desktopNotificationFrame(*d),
        kMonitorMessage, kScheduledStart, profile, account);
    return true;
}

} // namespace RunnerEndNotice

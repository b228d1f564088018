// The failure-day notice: "The scheduled backup has been unsuccessful for
// the past N day(s)", shown (not logged) every few days while an account's
// scheduled online backups keep failing.
#include "scheduler/SolvaneSchedulerController.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/SchedulerFiles.h"
#include "scheduler/SolvaneLogsDataModel.h"

#include "foundation/DaemonSupportFileManager.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"


namespace {

qint64 wholeDaysSince(const QVariant &when, const QDateTime &now)
{
    const QDateTime t = when.toDateTime();
    return t.isValid() ? t.secsTo(now) / 86400 : 0;
}

} // namespace

bool SolvaneSchedulerController::checkBackupFailurNotification(const SolvaneScheduleItem &item)
{
    if (item.scheduleType() != ScheduleType::Backup || item.backupType() != ScheduleBackupType::Online)
        return false;
    const QString path = registryPath(int(DaemonFileCode::BackupFailCountFilePath));
    if (path.isEmpty())
        return false;
    // Read through the safe reader only: a missing file (or a link in its
    // place) reads as no record.
    const QVariantMap record = ProfileFileReads::readDictionaryAt(path);
    if (record.isEmpty())
        return false;
    const QDateTime now = Timing::now();
    qint64 interval = applicationDefaultsForUser().value(QStringLiteral("BackupFailTextFieldValue")).toLongLong();
    if (interval <= 0)
        interval = 2;
    const qint64 sinceNotice = wholeDaysSince(record.value(QStringLiteral("PoupNotifyTime")), now);
    if (record.value(QStringLiteral("BackupFailUser")).toString() != userConsideredForSchedule() || sinceNotice <= 0
        || record.value(QStringLiteral("IsPopShown")).toBool() || sinceNotice % interval != 0)
        return false;
    const QString console = mOperations ? mOperations->consoleUserName() : QString();
    if (console.isEmpty() || console == QLatin1String("loginwindow"))
        return false;
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    if (record.contains(QStringLiteral("BackupFailTime")))
        logger->logDaemonTrace(QStringLiteral("Backup lastfailed Time:%1\n")
                                   .arg(HVUtility::dateDescription(record.value(QStringLiteral("BackupFailTime")).toDateTime())),
                               false);
    if (record.contains(QStringLiteral("BackupSuccessTime")))
        logger->logDaemonTrace(QStringLiteral("Backup lastSuccessTime:%1\n")
                                   .arg(HVUtility::dateDescription(record.value(QStringLiteral("BackupSuccessTime")).toDateTime())),
                               false);
    const qint64 days = std::min(wholeDaysSince(record.value(QStringLiteral("BackupFailTime")), now),
                                 wholeDaysSince(record.value(QStringLiteral("BackupSuccessTime")), now));
    if (days <= 0)
        return false;
    // A reminder the administrator blocked is not counted as shown: the
    // record stays as it was, so none is owed later either way.
    const QString blocked = SchedulerFiles::pathForKey(QStringLiteral("NotificationDetailsRootFilePath"), QString(),
                                                       {userConsideredForSchedule()});
    if (ProfileFileReads::readDictionaryAt(blocked).value(QStringLiteral("adminNotificationEnableState")).toBool())
        return false;
    // A notice not recorded as shown would be shown again at every look
    // (a user holding the record's lock would have one each few seconds):
    // it waits for a look that can record it.
    if (!SchedulerFiles::updateUserPropertyList(path, SchedulerFiles::ownerForProfile(profileConsideredForSchedule()),
                                                [&](QVariantMap &r) {
                                                    r.insert(QStringLiteral("IsPopShown"), true);
                                                    r.insert(QStringLiteral("PoupNotifyTime"), now);
                                                    return true;
                                                }))
        return false;
    mLogsUpdateType = SolvaneLogsDataModel::UpdateType::FailureDayNotice;
    mShouldAddViewLogsWithDetail = false;
    mErrorMsg = initializeBackupFailuerWindowDetails(item, days, record.value(QStringLiteral("BackupFailureMsg")).toString());
    writeLogsForScheduleOperationSkip(item);
    return true;
}

QString SolvaneSchedulerController::initializeBackupFailuerWindowDetails(const SolvaneScheduleItem &item, qint64 days,
                                                                         const QString &backupFailureMsg) const
{
    (void)item;
    HVBackupProgressLogger::progressLogger()->logDaemonTrace(QStringLiteral("Send Show Desktop Notification for %1 days \n").arg(days),
                                                             false);
    const QString notice = QStringLiteral("The scheduled backup has been unsuccessful for the past %1 day(s) for the "
                                          "account '%2'.")
                               .arg(days)
                               .arg(userConsideredForSchedule());
    if (backupFailureMsg == QLatin1String("Login Failure"))
        return QStringLiteral("\n\n") + notice;
    if (backupFailureMsg.isEmpty())
        return notice;
    const QString cancelled =
        SchedulerFiles::pathForKey(QStringLiteral("AccountCanceledFilePath"), mHomeConsideredForSchedule,
                                   {userConsideredForSchedule()});
    if (!cancelled.isEmpty() && ProfileFileReads::existsAt(cancelled))
        return QStringLiteral("Your account has been cancelled");
    return notice + QStringLiteral("\n\n") + backupFailureMsg;
}

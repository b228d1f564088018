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

const QString kBlocked =
    QStringLiteral("The scheduled backup has failed. Reason: Your account has been blocked. Contact your Administrator.");
const QString kEjected =
    QStringLiteral("Local backup failed as the target disk was ejected. Load the disk to continue with backup.");
const QString kNoConnection = QStringLiteral("Unable to establish connection with the server.");

bool diskEjected(const QString &m)
{
    return m.contains(QLatin1String("destination volume has been ejected")) || m.contains(QLatin1String("target disk was ejected"));
}

// What a notice says about the run's end: its failure text (none for the
// notice of the run's counts) and whether the counts go with it.
struct Said {
    QString error;
    bool counts = false;
    bool noUpgrade = false;
    // The run was stopped at its cut-off time.
    bool cutOff = false;
};

// The notice's failure text for a run of kind that ended in state with
// the job's message m. The user reads why the run did not do its work, in
// the notice's own words, not the engine's or the log's: a cancel is told
// as one whatever text came with it, a refusal by what was refused; the
// first rule that fits wins.
Said endText(const QString &state, Kind kind, const QString &m, const Facts &facts)
{
    const bool restore = kind == Kind::Restore;
    const bool local = kind == Kind::LocalBackup;
    const QString what = restore ? QStringLiteral("restore") : local ? QStringLiteral("local backup") : QStringLiteral("backup");
    const QString unable = QStringLiteral("Unable to perform the %1 operation. Reason: ").arg(what);
    // A stop at the cut-off time is not the user's cancel: it names the
    // time the user set.
    const qsizetype cutOffAt = restore ? -1 : m.indexOf(QLatin1String("cut-off time ("));
    if (state == QLatin1String("Cancel") && cutOffAt < 0) {
        if (!restore && m == kBlocked)
            return {m};
        if (restore)
            return {unable + QStringLiteral("Operation has been cancelled.")};
        // The battery ran down to the account's threshold during a
        // scheduled backup.
        if (facts.lowBattery)
            return {unable + QStringLiteral("Operation has been cancelled due to low battery")};
        if (local && diskEjected(m))
            return {kEjected};
        return {unable + QStringLiteral("Operation has been cancelled.")};
    }
    if (has(m, "restore location does not exist"))
        return {QStringLiteral("Unable to perform the restore operation. Reason: Restore location does not exist.")};
    if (m == kBlocked)
        return {m};
    if (has(m, "under maintenance"))
        return {unable + QStringLiteral("Account is under maintenance.")};
    if (cutOffAt >= 0) {
        const qsizetype from = cutOffAt + QLatin1String("cut-off time (").size();
        const QString time = m.mid(from, m.indexOf(u')', from) - from);
        return {QStringLiteral("Backup stopped! Some files selected for backup may not have been backed up as the operation "
                               "stopped due to cut-off time (%1) set by you.")
                    .arg(time),
                false, false, true};
    }
    // An empty set: nothing found to back up, or no restore set to restore.
    if (has(m, "there are no items found in the backup set") || has(m, "There are no files to backup")
        || has(m, "there are no items found in the Restore set") || has(m, "There are no files to restore"))
        return {restore ? unable + QStringLiteral("There are no items in the Restore set. Check the contents of the Restore set.")
                        : unable + QStringLiteral("There are no items in the Backup set. Check the contents of the Backup set.")};
    if (m.contains(QLatin1String("Password mismatch")))
        return {unable + QStringLiteral("Password mismatch")};
    // A cancelled account is offered no upgrade.
    if (m == QStringLiteral("Unable to connect to the server.\nReason: Account '%1' has been canceled.").arg(facts.account)
        || m == QStringLiteral("Unable to perform the local backup operation.\nReason: Account '%1' has been canceled.").arg(facts.account))
        return {m, false, true};
    if (has(m, "encryption verification failed"))
        return {QStringLiteral("Unable to perform the Backup operation. Reason : Private encryption key verification has failed.")};
    if (facts.unauthorized)
        return {QStringLiteral("Unable to continue the backup operation. Reason : Unexpected error.")};
    if (has(m, "account has been expired"))
        return {QStringLiteral("Unable to perform the backup operation. Reason: Account has been expired.")};
    // The run's counts; a connection failure is told after them.
    if (state == QLatin1String("Success") || m == QLatin1String("network Error"))
        return {QString(), true};
    // Any other failure is told by its own text, never as a success.
    if (m.isEmpty() && state == QLatin1String("FailWithOverQuota"))
        return {QStringLiteral("You have exceeded the allocated quota limit. For further backups you have to upgrade your account.")};
    return {m.isEmpty() ? QStringLiteral("%1 operation failed").arg(restore ? QStringLiteral("Restore") : QStringLiteral("Backup")) : m};
}

} // namespace

QList<ShowDesktopNotificationMessage> all(const QString &account, const QString &profile, Kind kind, const QVariantMap &finalFrame,
                                        const QString &sessionLog, const Facts &given)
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
        return {};

    Facts facts = given;
    facts.account = account;
    const QVariantMap record = finalFrame.value(QStringLiteral("data")).toMap();
    const QString state = finalFrame.value(QStringLiteral("State")).toString();
    // The job's message as its records told it, else the frame's text.
    const QString m = facts.recorded ? facts.message : record.value(QStringLiteral("ErrorString")).toString();
    const Said said = endText(state, kind, m, facts);

    ShowDesktopNotificationMessage d = notices.constructDetailsforDesktopNotificationWindowForUser(account);
    d.ScheduledType = restore ? QStringLiteral("Restore") : QStringLiteral("Backup");
    if (!restore)
        d.isLocalBackup = kind == Kind::LocalBackup;
    d.ShowDisableOption = true;
    // The counts as the job's records told them (the files already present
    // are those in sync now), else as its final frame did.
    const auto number = [&](qint64 recorded, const char *key) {
        return facts.recorded ? QString::number(std::max<qint64>(recorded, 0))
                              : record.value(QLatin1String(key), QStringLiteral("0")).toString();
    };
    const auto putCounts = [&] {
        d.SuccessCount = number(facts.success, "succesFileCount");
        d.SyncFileCount = number(facts.inSync, "incSuccessFileCount");
        d.TotalCount = number(facts.total, "filesConsideredForBackup");
        if (const QString failed = number(facts.failure, "failureFileCount"); !failed.isEmpty() && failed.toLongLong() > 0)
            d.FailureCount = failed;
        if (!sessionLog.isEmpty())
            d.SessionLogPath = sessionLog;
    };
    // A run cut to the free quota tells only why it stopped short (a
    // cancel, maintenance, a refused user, or its cut-off: that one as its
    // status with what it did back up, since its work is not a failure);
    // nothing else, not even its counts, but a lost connection still is.
    if (facts.quotaLimited) {
        if (said.cutOff) {
            d.StatusMessage = said.error;
            putCounts();
            return {d};
        }
        const bool told = state == QLatin1String("Cancel") || has(m, "under maintenance") || facts.unauthorized;
        if (!told) {
            if (m != QLatin1String("network Error"))
                return {};
            d.ErrorMessage = kNoConnection;
            return {d};
        }
    }
    // A backup stopped because its set changed tells nothing of its cancel;
    // a blocked account's is still told, once.
    if (!facts.quotaLimited && facts.backupSetChanged && state == QLatin1String("Cancel") && !said.cutOff && !restore
        && m != kBlocked)
        return {};
    if (!said.counts) {
        d.ErrorMessage = said.error;
        if (said.noUpgrade)
            d.shouldDisplayUpgrade = 0;
        return {d};
    }
    putCounts();
    if (const std::optional<SolvaneScheduleItem> next = notices.nextScheduledItem())
        d.NextScheduledItem = SolvaneScheduleLogsController::scheduleTimeString(*next);
    QList<ShowDesktopNotificationMessage> out{d};
    if (m == QLatin1String("network Error")) {
        d.ErrorMessage = kNoConnection;
        out << d;
    }
    return out;
}

std::optional<ShowDesktopNotificationMessage> data(const QString &account, const QString &profile, Kind kind,
                                                   const QVariantMap &finalFrame, const QString &sessionLog, const Facts &facts)
{
    const QList<ShowDesktopNotificationMessage> found = all(account, profile, kind, finalFrame, sessionLog, facts);
    return found.isEmpty() ? std::nullopt : std::optional(found.first());
}

bool send(const QString &account, const QString &profile, Kind kind, const QVariantMap &finalFrame, const QString &sessionLog,
          const Facts &facts)
{
    const QList<ShowDesktopNotificationMessage> found = all(account, profile, kind, finalFrame, sessionLog, facts);
    for (const ShowDesktopNotificationMessage &d : found)
        SolvaneScheduleLogsController::sendTCPMessageWithData(SolvaneScheduleLogsController::desktopNotificationFrame(d),
                                                              kMonitorMessage, kScheduledStart, profile, account);
    return !found.isEmpty();
}

} // namespace RunnerEndNotice

/*
 * Turns the last progress frame of a backup into a verdict for the failure-day record, and writes
 * such a verdict through the logs controller. The fixed messages double as keys: outcome()
 * compares the frame's error with them for exact equality, so a changed word in one of them also
 * changes which failure text is recorded. No state is kept here between calls.
 */
#include "runner/RunnerFailureDays.h"

#include "model/SolvaneScheduleItem.h"
#include "model/SolvaneUserData.h"
#include "scheduler/SolvaneOperationLogsController.h"

namespace RunnerFailureDays {

std::optional<bool> outcome(const QVariantMap &finalFrame, QString *message)
{
    // Anything but the two words tested below, a missing State included, ends as a failure.
    const QString state = finalFrame.value(QStringLiteral("State")).toString();
    if (state == QLatin1String("Success"))
        return true;
    if (state == QLatin1String("Cancel"))
        return std::nullopt;
    if (message) {
        // A frame without "data" or "ErrorString" gives an empty error here and goes on to
        // failureDayText().
        const QString error = finalFrame.value(QStringLiteral("data")).toMap().value(QStringLiteral("ErrorString")).toString();
        *message = error == noFilesToBackupMessage() ? QString()
                   : error == emptyBackupSetMessage() || error == emptyLocalBackupSetMessage()
                       ? QStringLiteral("Reason : There are no items found in the Backup set. Check the contents of the Backup set.")
                       : SolvaneOperationLogsController::failureDayText(error);
    }
    return false;
}

QString emptyBackupSetMessage()
{
    return QStringLiteral("Unable to perform the Backup operation, as there are no items found in the Backup set. "
                          "Check the contents of the Backup set.");
}

QString emptyLocalBackupSetMessage()
{
    return QStringLiteral("Unable to perform the local Backup operation, as there are no items found in the Backup set. "
                          "Check the contents of the Backup set.");
}

QString noFilesToBackupMessage()
{
    return QStringLiteral("\nUnable to perform the Backup operation. \nReason : There are no files to backup");
}

QString accountStopMessage() { return QStringLiteral("Backup failed"); }

void record(const QString &account, const QString &profile, bool succeeded, const QString &message,
            const QDateTime &scheduleTime)
{
    SolvaneOperationLogsController logs;
    SolvaneUserData user;
    user.setUserName(account);
    logs.initializeLogsInfoWithUserData(
        user, profile, logs.setOperationForSch(ScheduleType::Backup, ScheduleBackupType::Online, profile, account));
    // The status is 0 for a success and 1 for a failure; an invalid time is passed as no time at
    // all.
    logs.updateScheduleBackupStatusAndTimeForFailedDaysDesktopNotificationWithStatus(
        succeeded ? 0 : 1, message, scheduleTime.isValid() ? std::optional<QDateTime>(scheduleTime) : std::nullopt);
}

} // namespace RunnerFailureDays

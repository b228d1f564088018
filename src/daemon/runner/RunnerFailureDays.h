#pragma once
// The failure-day record of the job runner's scheduled backups: each run's
// outcome goes into the account's record ("BackupFailCountFilePath") through
// the same code as the scheduled jobs' own, so that the reminder ("The
// scheduled backup has been unsuccessful for the past N day(s)") counts the
// runner's failures and a success resets them. A cancelled run counts
// neither way; a run stopped at its cut-off time counts failed with its own
// text.
#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace RunnerFailureDays {

// What a run's final "Progress" frame means for the record: true for a
// success, false for a failure (with its text in *message, as one line),
// nothing for a cancel.
std::optional<bool> outcome(const QVariantMap &finalFrame, QString *message);

// The job's message of a backup whose set names nothing; its failure day
// keeps the reason alone.
QString emptyBackupSetMessage();
// The same of a local-drive backup.
QString emptyLocalBackupSetMessage();
// The job's message of a backup whose set gave no file to list; its
// failure day keeps no message.
QString noFilesToBackupMessage();
// The failure day of a run an account-level error stopped.
QString accountStopMessage();

// Records one scheduled run of account in profile (scheduleTime: the
// record's time, invalid when unknown).
void record(const QString &account, const QString &profile, bool succeeded, const QString &message,
            const QDateTime &scheduleTime);

} // namespace RunnerFailureDays

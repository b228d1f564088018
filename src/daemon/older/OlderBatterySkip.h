#pragma once
// The records of a scheduled backup that the job runner skipped because the
// battery ran low: it never ran, yet the user finds it where every ended
// job is, as a cancelled one. Its session log reads
//   Backup has been skipped due to low battery
//   Start Time: <session-log time>
//   Files considered for backup: 0
//   Files already present in your account: 0
//   Files backed up now: 0, Size: 0
// and it leaves the runner's day-log record and, for an online backup, the
// account's upload, as any scheduled job's end does.
#include "model/SolvaneScheduleItem.h"

#include <QString>

namespace OlderBatterySkip {

// The message the skip is recorded with.
QString message();

// Writes the skip's records for item's account at profile; false when the
// profile has no session-log folder.
bool record(const SolvaneScheduleItem &item, const QString &account, const QString &profile);

} // namespace OlderBatterySkip

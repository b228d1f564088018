#pragma once
// The job runner's warning to an account that has no scheduled backup: a
// desktop notice ("ShowDesktopNotification") to the profile's monitor, the
// daemon showing no window of its own. Each poll of the schedules asks it
// for every account signed in at the profile (its monitor registered)
// whose archive holds no backup schedule of it. The first such poll leaves
// a marker, "NoScheduledJobs.txt" in the account's folder of the daemon's
// root folder (root's alone), holding the time it was seen; once the
// account's reminder interval ("BackupFailTextFieldValue", 2 days when 0
// or unset) has passed since that time and the account's
// "ScheduleBackupFailAlert" setting is on, the notice goes out and the
// marker goes, so that the next poll starts the count again. The notice
// says that no backup is scheduled; for an account whose cancelled marker
// exists it says the account has been cancelled, unless the administrator
// blocked the account's desktop notices.
#include "model/SolvaneScheduleItem.h"
#include "protocol/MonitorNoticeMessages.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace RunnerNoScheduleNotice {

// Whether the profile's schedules archive (trusted as the scheduler trusts
// it) holds a backup schedule of the account.
bool hasBackupSchedule(const QString &home, const QString &profile, const QString &account);

// The notice's data for the account.
ShowDesktopNotificationMessage data(const QString &home, const QString &account);

// The account is signed in at the profile (its monitor registered).
void signedIn(const QString &profile, const QString &account);

// A poll's check of the profile's records (as just read) for each account
// signed in there.
void checkForNoScheduledJobs(const QString &home, const QString &profile, const QList<SolvaneScheduleItem> &records);

// The rule for one account (its marker, its interval, its setting); true
// when the notice was sent.
bool warn(const QString &home, const QString &profile, const QString &account, const QDateTime &now);

// The account's marker; "" for a name that cannot be a folder.
QString markerPath(const QString &account);

// Removes the account's marker (a job of the account initiated).
void removeMarker(const QString &account);

// Test seam: forgets who signed in.
void resetForTests();

} // namespace RunnerNoScheduleNotice

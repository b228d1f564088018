#pragma once
// The job runner's reminder for an account that has no scheduled backup:
// a desktop notice ("ShowDesktopNotification") to the profile's monitor,
// once per daemon run and account, when that monitor registers. It says
// that no backup is scheduled; for an account whose cancelled marker
// exists it says the account has been cancelled instead. The daemon shows
// no window of its own: the monitor presents the notice.
#include "protocol/MonitorNoticeMessages.h"

#include <QString>
#include <QVariantMap>

namespace RunnerNoScheduleNotice {

// Whether the profile's schedules archive (trusted as the scheduler trusts
// it) holds a backup schedule of the account.
bool hasBackupSchedule(const QString &home, const QString &profile, const QString &account);

// The notice's data for the account.
ShowDesktopNotificationMessage data(const QString &home, const QString &account);

// Sends the notice when the account (signed in at the profile) has no
// backup schedule and has not been reminded in this daemon run. True when
// it was sent.
bool sendOnce(const QString &profile, const QString &account);

// Test seam: forgets who was reminded.
void resetForTests();

} // namespace RunnerNoScheduleNotice

#pragma once
// A profile's operation status as the administrator's dashboard shows it:
// the last backup's status and the alert codes the scheduler and the
// notification settings registered, kept in the profile's status file
// ("lastOperationStatus" in its home). The file is the profile user's,
// 0600; the application reads it to know which alerts are registered.
#include <QList>
#include <QVariantList>
#include <QString>

namespace ProfileOperationStatus {

// "LastBackupStatus": "<server seconds>_<status>"; empty when missing.
QString lastBackupStatus(const QString &profile);
// The union of "AlertsArray" and "BackupAlerts", without repeats.
QList<int> alertCodes(const QString &profile);
// One `<item type="T" errcode="C"/>` per code (T is C / 100), joined
// without a separator; empty without codes.
QString alertItems(const QString &profile);

// A backup's end: records "<seconds>_<status>". A status whose first digit
// is 0 or 2 (success, success with warnings) clears the backup alert;
// any other with an alert text makes that text's code the backup alert.
bool recordBackupStatus(const QString &profile, const QString &seconds, const QString &status,
                        const QString &alertText);
// What a sub-account's dashboard entry must show of a computer that has
// no status yet: {"AlertString", "AlertOperation" true} for a desktop
// notification switched off, missed backups not started when the computer
// is on, and no schedule, in that order. Empty once the status file exists.
QVariantList firstSessionAlerts(const QString &profile, const QString &user);
// Adds (add true) or removes the code of an alert text in "AlertsArray".
bool registerAlert(const QString &profile, const QString &alertText, bool add);

} // namespace ProfileOperationStatus

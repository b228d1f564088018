#pragma once
// A waiting daily online backup of alice's at the console user nobody, due
// at the whole minute after `after` plus `leadSeconds`, over the given
// backup-set file: what the end-to-end cases hand the daemon's scheduler.
#include "model/SolvaneScheduleItem.h"

#include <QDateTime>

inline SolvaneScheduleItem dailyOnlineBackupForNobody(const QDateTime &after, int leadSeconds, const QString &backupSet)
{
    SolvaneScheduleItem item;
    item.setFrequency(ScheduleFrequency::Daily);
    item.setScheduleTime(QDateTime(after.date(), QTime(after.time().hour(), after.time().minute())).addSecs(leadSeconds));
    item.setBackupType(ScheduleBackupType::Online);
    item.setScheduleType(ScheduleType::Backup);
    item.setStatus(ScheduleStatus::Waiting);
    item.setProfileName(QStringLiteral("nobody"));
    item.setSolvaneUserName(QStringLiteral("alice"));
    item.setUsername(QStringLiteral("alice: nobody"));
    item.setProcessReferenceFile(backupSet);
    return item;
}

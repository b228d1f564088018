#pragma once
// The log notification of the Backup tab: what the monitor's log view
// shows of an operation of this pane that is running or has ended (the
// archive cleanup's failed paths, among others), posted as
// "logNotification" on the notification bus.
//
// Its information, all text: "opType" and "Status" as given,
// "TotalFileCount", "SyncFileCount" "0", "logFilePath" (the backup's
// session log, or the archive cleanup's when no backup ran since the
// pane was set up), "logfile" (the day of that log: the first three
// "-"-separated parts of its name), "StartTime", "duration" (when the
// program's session-log writer has an operation start time: from that
// time to endTime), "username" (when signed in) and "object" (when given).
#include <QString>
#include <QVariantMap>

struct BackupLogNotice {
    QString opType;
    QString object;
    QString status;
    QString startTime;
    QString endTime;
    qint64 totalFileCount = 0;
    QString backupSessionFile;
    QString archiveCleanupSessionFile;
    QString userName;

    // The day of a session log: "MM-dd-yyyy" of "MM-dd-yyyy-HH-mm-ss".
    static QString dayOfLog(const QString &logFilePath);
    QVariantMap info() const;
    // Posts it to the bus folder; how many listeners took it.
    int post(const QString &busFolder) const;
};

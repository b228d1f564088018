#pragma once
// The records the web console and the dashboard read: progress records of
// a running operation (ProgressRecord), the dashboard's backup status and
// the alive time. Each is one XML element "item" whose values are escaped,
// so that a file name with a quote or an ampersand cannot break the
// console's parse.
#include "records/SolvaneCoreOperationProgressModel.h"

#include "protocol/CoreOperationRequest.h"
#include "protocol/OperationProgressMessage.h"

#include <QString>
#include <QVariantMap>

namespace DashboardRecords {

// What a progress record says of its operation.
struct OperationFacts {
    CoreOperationType operationType = CoreOperationType::OnlineBackup;
    QString userName;
    QString profileName;
    // The older job path's records carry exactly fourteen attributes,
    // ending with "prgtype".
    bool olderPath = false;
    // "prgtype" when not the operation type's own (progressType()).
    QString progressType;
    // The stop record's "prgtype" when not the one above (a job runner's
    // run ends as a scheduled one).
    QString stopProgressType;
    // The file progress records' "prgtype" when not the one above (a job
    // runner's backup reports as a scheduled one).
    QString dataProgressType;
};

// "Restore" for the restores, else "Backup".
QString opTypeName(CoreOperationType operationType);
// "3" for the restores, else "1".
QString progressType(CoreOperationType operationType);
// "Default BackupSet_<profile>" for an online backup, else
// "LocalBackupSet_<profile>".
QString backupSetName(CoreOperationType operationType, const QString &profile);
// "1" full, "2" incremental, "4" sync, "" for any other transfer mode.
QString transferModeType(const QString &mode);

QString dataRecord(const OperationFacts &facts, const OperationProgressDetails &progress);
// The dictionary the notification socket carries: the attributes of a
// record, each as its text.
QVariantMap webSocketForm(const QString &record);
// The socket's data record differs from the long-poll one in two values:
// "fsize" is the file's size in bytes (a number; empty when unknown), and
// "totpers" stays "0" until every file is listed (enumCompleted), since a
// percentage of a partial list would run ahead of the real one.
QVariantMap webSocketDataRecord(const OperationFacts &facts, const OperationProgressDetails &progress,
                                bool enumCompleted);
QString preparingRecord(const OperationFacts &facts);
QString stopRecord(const OperationFacts &facts);
// Stops a browser's progress view: operation "Backup" or "Restore",
// progress type "1" or "3".
QString fullStopRecord(const QString &operation, const QString &userName, const QString &progressType);

QString backupStatusRecord(int inProgress, int status, const QString &seconds);
QString aliveTimeRecord(const QString &seconds);

} // namespace DashboardRecords

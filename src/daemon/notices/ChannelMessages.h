#pragma once
// The messages the daemon itself builds for the applications and the
// monitors on the local channel, as message maps ready for UserDS's
// sendData or ClientChannelMessage::encode. Keys and texts are the wire's;
// the clients compare them exactly.
#include <QMap>
#include <QString>
#include <QVariant>
#include <QVariantMap>

struct InProgressLogMessage;

namespace ChannelMessages {

// {"type": type, "data": data}
QVariantMap message(const QString &type, const QVariant &data = QVariant(QStringLiteral("")));

// A record's frame, as UserDS::sendData takes it. Built as the map itself:
// the way through the record's JSON object (a tree of every value, then
// read back) was the largest single cost of a registration's fan-out. The
// encoder writes the same bytes from either (a value the direct writer does
// not know sends the whole message through the JSON object, as before).
template <class Record>
QVariantMap frameOf(const Record &record)
{
    return QVariantMap{{QStringLiteral("type"), Record::messageType()}, {QStringLiteral("data"), record.toData()}};
}

// ---- Registration ------------------------------------------------------------
// To every monitor when an application registers: "PingMessage" with "".
QVariantMap pingNotice();
// To every monitor while an older scheduled run is in progress.
QVariantMap scheduledBackupStatusStart();
QVariantMap scheduledBackupToolTip();
QVariantMap scheduledRestoreToolTip();
// The whole profile -> account map.
QVariantMap resetProfileUser(const QMap<QString, QString> &profileUsers);
// To the applications of an account: ask them to refresh their lock details.
QVariantMap lockDetailsRequest(const QString &consoleUser, const QString &user);
// The older job path's progress envelope: "operation", "State" and
// "UserName" beside "data".
QVariantMap legacyProgress(const QString &operation, const QString &state, const QString &user,
                           const QVariant &data = QVariant(QStringLiteral("")));

// ---- Replies and notices of the dispatcher -------------------------------------
QVariantMap setPermisson();
QVariantMap fullDiskAccessCheck(bool hasAccess);
QVariantMap fdaMessage(bool hasAccess);
// "state" is "start", "stop" or "dbCleaning".
QVariantMap scanningStatus(const QString &profile, const QString &user, const QString &backupType,
                           const QString &state);
// Zero counts for a profile, user and backup-set type.
QVariantMap updateFileCountZero(const QString &profile, const QString &user, const QString &backupType);
QVariantMap archiveCleanupFetchStart(const QString &profile, const QString &user);
// The same message with another state ("FetchComplete", "Error").
QVariantMap archiveCleanupState(const QString &profile, const QString &user, const QString &state);
QVariantMap archiveCleanupDBRecreationComplete(bool success);
// "InProgressLog" carrying a LogProgressNotice record.
QVariantMap inProgressLog(const InProgressLogMessage &notice);
// The answer to "LocalDriveUsedSpace": "Status" "Success" (the usage file
// holds the figure), "Failure" with "ErrorMssg", or "Unchanged" (nothing
// new was measured).
QVariantMap localDriveUsedSpace(const QString &profile, const QString &user, const QString &status,
                                const QString &error = QString());

} // namespace ChannelMessages

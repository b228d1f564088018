/*
 * Builds the description of a backup pane operation as a map of texts and posts it to the
 * notification bus. post() calls info() at the moment of sending, so the fields must be filled in
 * before; only the duration also draws on the program's session-log writer.
 */
#include "BackupLogNotice.h"

#include "OnlineLogController.h"
#include "platform/NotificationBus.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QFileInfo>
#include <QStringList>

QString BackupLogNotice::dayOfLog(const QString &logFilePath)
{
    // Only the file name is split, so dashes in folder names do not matter. A name with fewer than
    // three parts is returned whole, extension included.
    const QStringList parts = QFileInfo(logFilePath).fileName().split(u'-');
    QStringList day;
    for (int i = 0; i < parts.size() && i < 3; ++i)
        day << parts.at(i).trimmed();
    return day.join(u'-');
}

QVariantMap BackupLogNotice::info() const
{
    const QString log = backupSessionFile.isEmpty() ? archiveCleanupSessionFile : backupSessionFile;
    QVariantMap out{{QStringLiteral("opType"), opType},
                    {QStringLiteral("Status"), status},
                    {QStringLiteral("TotalFileCount"), QString::number(totalFileCount)},
                    {QStringLiteral("SyncFileCount"), QStringLiteral("0")},
                    {QStringLiteral("logFilePath"), log},
                    {QStringLiteral("logfile"), dayOfLog(log)},
                    {QStringLiteral("StartTime"), startTime}};
    // The running operation's length as the session-log writer timed it
    // (from its own start), when it times one.
    const OnlineLogController *writer = OnlineLogController::programLog();
    // Without a writer the start stays empty, and the key is left out instead of being sent blank.
    const QString since = writer ? writer->operationStartTime() : QString();
    if (!since.isEmpty())
        out.insert(QStringLiteral("duration"), HVUtility::getSessionDurationWithStartDate(since, endTime));
    if (!userName.isEmpty())
        out.insert(QStringLiteral("username"), userName);
    if (!object.isEmpty())
        out.insert(QStringLiteral("object"), object);
    return out;
}

int BackupLogNotice::post(const QString &busFolder) const
{
    // With no folder nothing is built or sent, and the result reads like a post that no listener
    // took.
    if (busFolder.isEmpty())
        return 0;
    return NotificationBus::post(busFolder, HVLocalizedString(QStringLiteral("logNotification")), info());
}

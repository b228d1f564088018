// The console's log pane: the list of the logs of the last days, the text
// of one log and its removal. The log files lie in the profile's home, and
// the console names them by an operation and a file name: the operation
// must be one of the known log folders and the name a plain file name, and
// nothing is followed through a link below the home.
#include "remote/ChannelReadWriteOperation.h"

#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "remote/ConsoleTreeView.h"
#include "remote/ConsoleErrorReport.h"
#include "remote/ConsoleUserFiles.h"
#include "remote/LogRecord.h"
#include "remote/RemoteManageNotices.h"
#include "remote/RemoteOperations.h"


namespace {

constexpr int kMaxLogText = 4096;

// The log folder of an operation's name; none for a name that is no
// operation of ours.
std::optional<QString> logFolderFor(const QString &operation)
{
    static const QHash<QString, QString> folders{
        {QStringLiteral("Backup"), QStringLiteral("Backup")},
        {QStringLiteral("Scheduled Backup"), QStringLiteral("Backup")},
        {QStringLiteral("Local Scheduled Backup"), QStringLiteral("Backup")},
        {QStringLiteral("Local Backup"), QStringLiteral("Backup")},
        {QStringLiteral("Continuous Data Protection"), QStringLiteral("Backup")},
        {QStringLiteral("Continuous Backup"), QStringLiteral("Backup")},
        {QStringLiteral("Restore"), QStringLiteral("Restore")},
        {QStringLiteral("Scheduled Restore"), QStringLiteral("Restore")},
        {QStringLiteral("Schedule Restore"), QStringLiteral("Restore")},
        {QStringLiteral("Local Scheduled Restore"), QStringLiteral("Restore")},
        {QStringLiteral("Local Restore"), QStringLiteral("Restore")},
        {QStringLiteral("Periodic Cleanup"), QStringLiteral("Archive Cleanup")},
        {QStringLiteral("Archive Cleanup"), QStringLiteral("Archive Cleanup")},
        {QStringLiteral("Local Delete"), QStringLiteral("Delete")},
        {QStringLiteral("Delete"), QStringLiteral("Delete")},
        {QStringLiteral("Search"), QStringLiteral("Search")},
        {QStringLiteral("Rename"), QStringLiteral("Rename")},
        {QStringLiteral("PutBack"), QStringLiteral("PutBack")},
        {QStringLiteral("Sync"), QStringLiteral("Sync")},
    };
    const auto it = folders.constFind(operation);
    if (it == folders.constEnd())
        return std::nullopt;
    return *it;
}

// The log file the console names, or a null text when the names are not
// those of a log.
QString logFilePath(const QString &user, const QString &profile, const QString &file, const QString &operation)
{
    const std::optional<QString> folder = logFolderFor(operation);
    if (!folder || !Paths::isSafeName(file))
        return QString();
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    const QString logs = files.pathForApplicationFile(DaemonFileCode::SessionLogsNewFolderPath);
    if (logs.isEmpty() || Paths::homeHolding(profile, logs).isEmpty())
        return QString();
    return logs + QLatin1Char('/') + *folder + QLatin1Char('/') + file;
}

} // namespace

QVariant ChannelReadWriteOperation::sendLogDetailsOfFile(const QString &file, const QString &operation)
{
    trace(QStringLiteral("Log channel. send log details for \t\t\tfile: %1. browser: %2 User: %3 Profile: %4")
              .arg(file, mBrowserId, mUserName, mProfileName));
    const QString path = logFilePath(mUserName, mProfileName, file, operation);
    QString text = path.isEmpty() ? QString() : ConsoleUserFiles::readText(mProfileName, path, kMaxLogText * 4);
    text.truncate(kMaxLogText);
    if (text.isEmpty())
        return QStringLiteral("\r\n");
    text.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    return text;
}

void ChannelReadWriteOperation::deleteLog(const QString &file, const QString &operation)
{
    trace(QStringLiteral("Log channel. Delete log: %1.%2").arg(file, traceTail()));
    const QString path = logFilePath(mUserName, mProfileName, file, operation);
    if (path.isEmpty()) {
        trace(QStringLiteral("Log channel. not a log of this profile: %1 %2%3").arg(operation, file, traceTail()));
        return;
    }
    // The profile's monitor removes the log, as the user, with its own
    // record of it; without a monitor the log stays.
    mContext.users->sendData(RemoteManageNotices::frameOf(RemoteManageNotices::deleteLog(file, operation)), 1,
                                     mProfileName);
}

QVariant ChannelReadWriteOperation::fetchLogsAndSend(int days)
{
    trace(QStringLiteral("Log channel. fetch and send logs. period: %1.%2").arg(days).arg(traceTail()));
    const QDateTime start = Timing::now().toLocalTime().addDays(-days);
    const bool polling = shouldFollowPollingFlow();
    QString text;
    QVariantList list;
    RemoteOperations *operations = RemoteOperations::installed();
    const QList<QVariantMap> records = operations ? operations->dayLogRecords(mProfileName, mUserName) : QList<QVariantMap>();
    static const char *const keys[] = {"optype", "datetime", "duration", "status", "files", "type", "filename"};
    for (const QVariantMap &record : records) {
        const QDateTime when = LogRecord::recordDate(record);
        if (!when.isValid() || !LogRecord::shouldfetchLogsFrom(start, when))
            continue;
        if (record.value(QStringLiteral("uname")).toString().compare(mUserName, Qt::CaseInsensitive) != 0)
            continue;
        if (!polling) {
            QVariantMap entry;
            for (const char *key : keys)
                entry.insert(QLatin1String(key), record.value(QLatin1String(key)));
            list << entry;
            continue;
        }
        text += QStringLiteral("<item");
        for (const char *key : keys)
            text += QStringLiteral(" %1=\"%2\"").arg(QLatin1String(key),
                                                    ConsoleTreeView::xmlEscape(record.value(QLatin1String(key)).toString()));
        text += QStringLiteral("/>\r\n");
    }
    if (!polling)
        return list;
    return text.isEmpty() ? QStringLiteral("\r\n") : text;
}

void ChannelReadWriteOperation::sendErrorReportClient(const QVariantMap &record)
{
    trace(QStringLiteral("Log channel. send error report. \t\t\tbrowser: %1 User: %2 Profile: %3")
              .arg(mBrowserId, mUserName, mProfileName));
    QVariantMap form = record;
    form.insert(QStringLiteral("profile"), mProfileName);
    form.insert(QStringLiteral("userName"), mUserName);
    ConsoleErrorReport::send(mContext, form);
}

/*
 * Follows one put back, delete or rename from its start to its end and leaves its trail in several
 * places at once. start fixes the folder, the file name and the start time and writes the header;
 * write and writeItem add lines while the items go; finish adds the end lines, uploads, writes the
 * day-log record and sends the report. These calls share the members set by start, so a recorder
 * serves one operation at a time and start has to come first. An empty folder or file name turns
 * off only the local files: the report and, where they apply, the online lines and notices still
 * go out.
 */
#include "TrashOpRecorder.h"

#include "OnlineLogController.h"

#include "platform/NotificationBus.h"
#include "platform/Timing.h"
#include "settingskeys/HVLocalizedString.h"
#include "logging/HVBackupProgressLogger.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "utility/HavrelExtension.h"
#include "logs/LogNode.h"
#include "registries/SVSupportFileManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

TrashOpRecorder::Files TrashOpRecorder::Files::forSignedInUser()
{
    const SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    Files out;
    out.userName = files->solvaneUserName();
    // Without a user name the folder stays empty, which start and finish take as the sign to write
    // no session file and no day-log record.
    out.sessionLogs = out.userName.isEmpty() ? QString() : files->pathForApplicationFile(42);
    out.notificationFolder = HVLocalizedString(QStringLiteral("NotificationBusFolder"));
    return out;
}

TrashOpRecorder::TrashOpRecorder(std::function<Files()> files)
    : mFilesOf(std::move(files))
{
}

QString TrashOpRecorder::pathList(const QStringList &paths)
{
    // An empty list still gives both brackets, with one blank line between them.
    QStringList quoted;
    // Each path is taken by value because replace changes it in place. Backslashes are doubled
    // before the quotes are escaped: a"b becomes a\"b, while the other order would double the new
    // backslash too and give a\\"b.
    for (QString p : paths)
        quoted << QStringLiteral("    \"%1\"").arg(p.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\"")));
    return QStringLiteral("(\n") + quoted.join(QStringLiteral(",\n")) + QStringLiteral("\n)");
}

// Files are named by the second their run started; a second run within
// that second gets its own file ("_2", "_3", ...) instead of writing into
// the first one's.
static QString freshFile(const QString &stamped)
{
    // The first run of a second keeps the plain name and the count begins at 2. Nothing is created
    // here; the file comes into being with the first write.
    QString name = stamped;
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = stamped + QStringLiteral("_%1").arg(n);
    return name;
}

bool TrashOpRecorder::start(Kind kind, const QStringList &paths, const QString &content)
{
    // The files are asked for again at every start, so a recorder that outlives a sign-in follows
    // the user of the moment.
    mFiles = mFilesOf ? mFilesOf() : Files();
    mKind = kind;
    mTotal = paths.size();
    mStartTime = HVUtility::getSessionLogTime();
    const QString folder = mFiles.sessionLogs + u'/' + operationName(kind);
    // Cleared first, so that a run whose folder can't be made doesn't append to the file of the
    // run before it.
    mFile.clear();
    // An operation right after the first sign-in may come before anything
    // else made the session-log folder: it is made here, the user's own.
    if (!mFiles.sessionLogs.isEmpty() && !QFileInfo(mFiles.sessionLogs).isDir() && QDir().mkpath(mFiles.sessionLogs))
        QFile::setPermissions(mFiles.sessionLogs, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The folder is tested again because mkpath may have failed, and mkdir makes only the last
    // level. When either is missing, mFile stays empty and the run goes on without a session file.
    if (!mFiles.sessionLogs.isEmpty() && QFileInfo(mFiles.sessionLogs).isDir() && (QFileInfo(folder).isDir() || QDir().mkdir(folder)))
        mFile = freshFile(folder + u'/' + HVUtility::getLogTime());
    // A delete uses up the drive, so the delete after it is an ordinary one unless setLocalDrive
    // is called again. A put back or rename leaves it waiting. mLocal has to be set before the
    // first onlineLog call below, which depends on it.
    const QString drive = kind == Kind::Delete ? std::exchange(mLocalDrive, QString()) : QString();
    mLocal = !drive.isEmpty();
    if (OnlineLogController *online = onlineLog())
        online->beginOperation(mStartTime);
    write(QStringLiteral("%1 Version: %2").arg(HVLocalizedString(QStringLiteral("ApplicationName")),
                                                 HVUtility::bundleVersion()));
    write((drive.isEmpty() ? QString() : QStringLiteral("Local ")) + operationName(kind) + QStringLiteral(" Operation"));
    write(QStringLiteral("Username: %1").arg(mFiles.userName));
    if (!drive.isEmpty())
        write(QStringLiteral("Delete From: %1").arg(drive));
    write(QStringLiteral("Start Time: %1").arg(mStartTime));
    if (!content.isEmpty())
        write((kind == Kind::PutBack ? QStringLiteral("\nMoved Content:\n%1\n") : QStringLiteral("\nDelete Content:\n%1\n"))
                  .arg(content));
    // Sent only now because the notice carries mStartTime. The empty end time makes its duration
    // run from the start to the start.
    if (kind == Kind::PutBack)
        notify(QStringLiteral("Inprogress"), QString());
    return !mFile.isEmpty();
}

void TrashOpRecorder::write(const QString &text)
{
    // The online session log carries the same lines to the account.
    if (OnlineLogController *online = mMirrorsOnline ? onlineLog() : nullptr)
        online->AppendOperationMessage(text);
    // The online line has gone by now, so a run without a session file still reaches the online
    // log.
    if (mFile.isEmpty())
        return;
    // The user's own from its creation: the log names the account's files,
    // and a file made under the usual umask would be readable by all until
    // the mode was set.
    const QFile::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    // The file is opened and closed for each line, so no handle stays open between items or after
    // an operation that never reaches finish.
    QFile f(mFile);
    if (f.open(QIODevice::WriteOnly | QIODevice::Append, own))
        f.write((text + QStringLiteral(" \n")).toUtf8());
    // The mode given to open counts only when the file is created; this sets it on a file that was
    // already there.
    f.setPermissions(own);
}

void TrashOpRecorder::writeItem(const QString &text, bool flush)
{
    // The shared log below gets the item even when this operation has no session file of its own.
    write(text);
    HVBackupProgressLogger::progressLogger()->logSyncInteractiveSession(text, flush);
}

void TrashOpRecorder::appendOnline(const QString &text)
{
    // mMirrorsOnline isn't asked here: summaries go out also when the session file's lines are
    // kept back.
    if (OnlineLogController *online = onlineLog())
        online->AppendOperationMessage(text);
}

void TrashOpRecorder::finish(Outcome outcome, qint64 count, const QStringList &endLines)
{
    // The end lines go through write before the upload below, so the online log holds them by
    // then.
    for (const QString &line : endLines)
        write(line);
    const bool success = outcome == Outcome::Success;
    const QString endTime = HVUtility::getSessionLogTime();
    const QString status = success                          ? QStringLiteral("Success")
                           : outcome == Outcome::Cancelled ? QStringLiteral("Cancelled")
                                                           : QStringLiteral("Failure");
    // The upload goes first: the day-log record names the session file it
    // took.
    QString uploaded = QStringLiteral("No File");
    // The status is set before the upload. When uploadOperation gives an empty name nothing is
    // uploaded, but the session files are still asked for and go into the record.
    if (OnlineLogController *online = onlineLog()) {
        online->setOperationStatus(status);
        if (const QString op = uploadOperation(outcome, count); !op.isEmpty())
            online->sessionLogsUploadWithOperationsDetails({{QStringLiteral("opType"), op}});
        uploaded = online->onlineLogSessionFiles();
    }
    // Without a session-log folder there is no day-log record; the report and the notice further
    // down don't depend on it.
    if (!mFiles.sessionLogs.isEmpty()) {
        LogNode node;
        node.setDatetime(HVUtility::getSessionLogDisplayTime());
        node.setUname(mFiles.userName);
        node.setFiles(mDashCounts ? QStringLiteral("-") : QString::number(count));
        node.setFilesinsync(mDashCounts ? QStringLiteral("-") : QStringLiteral("0"));
        node.setStatus(status);
        node.setDuration(HVUtility::getSessionDurationWithStartDate(mStartTime, endTime));
        // A local-drive delete is recorded as "16" in place of the "5" that optype gives other
        // deletes.
        node.setOptype(mLocal && mKind == Kind::Delete ? QStringLiteral("16") : optype(mKind));
        // What the log viewer shows of the operation ("!!!" breaks its lines).
        const QString name = (mLocal && mKind == Kind::Delete ? QStringLiteral("Local ") : QString()) + operationName(mKind);
        const QString shownCount = mDashCounts ? QStringLiteral("-") : QString::number(count);
        // All values go into one arg call, which fills the places in a single pass. Chained calls
        // would search the values already put in, and the escaped computer name can hold sequences
        // such as %20 that look like places.
        node.setContent(
            QStringLiteral("Ref : Username - %1!!!%2 Version: %3!!!Computer Name : %4!!!%5!!!%6 Start Time : %7!!!%6 End Time : %8!!!")
                .arg(mFiles.userName, HVLocalizedString(QStringLiteral("ApplicationName")), HVUtility::bundleVersion(),
                     HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncoding(HVUtility::computerName()), status, name,
                     mStartTime, endTime)
            + QStringLiteral("Files considered for %1: %2!!!").arg(name, shownCount)
            + QStringLiteral("Files already present in the restore location: %1!!!")
                  .arg(mDashCounts ? QStringLiteral("-") : QStringLiteral("0")));
        node.setLogfile(mFile.isEmpty() ? QStringLiteral("No File") : mFile);
        node.setLpath(uploaded);
        node.setMpc(HVUtility::currentMachineName());
        const QString dayLogs = mFiles.sessionLogs + QStringLiteral("/LOGXML");
        QDir().mkpath(dayLogs);
        // The day is that of the end, in local time: a run started at 23:59 and finished at 00:01
        // is recorded in the second day's file.
        const QString dayFile = dayLogs + u'/'
                                + OperationLogDayFile::fileNameForDate(Timing::now().toLocalTime().date(),
                                                                       OperationLogDayFile::Kind::Ordinary);
        node.setLogname(QFileInfo(dayFile).completeBaseName());
        OperationLogDayFile::WriteOptions options;
        // The added slash makes this a test for a folder: with the home folder /home/a, a file
        // below /home/ab doesn't pass.
        if (dayFile.startsWith(QDir::homePath() + u'/'))
            options.trustedBase = QDir::homePath();
        // A day log that can't be written is only traced, so the report and the notice still
        // follow.
        QString error;
        if (!OperationLogDayFile::append(dayFile, node, options, &error))
            HVLogger::logInteractiveTrace(QStringLiteral("Could not write the day log %1: %2").arg(dayFile, error));
    }
    // The console takes a delete the user stopped as ended well: it was
    // asked for and ended where the user chose (the logs say "Cancelled").
    const QString reported = outcome == Outcome::Cancelled && mKind == Kind::Delete ? QStringLiteral("Success") : status;
    if (mSendReport)
        mSendReport({{QStringLiteral("operationType"), operationName(mKind)},
                     {QStringLiteral("operationStatus"), reported}});
    // The ending notice knows two statuses, so a cancelled put back is announced as "Failed"
    // although the logs say "Cancelled".
    if (mKind == Kind::PutBack)
        notify(success ? QStringLiteral("Success") : QStringLiteral("Failed"), endTime);
}

// A local drive's operations stay on this machine.
OnlineLogController *TrashOpRecorder::onlineLog() const
{
    return mLocal ? nullptr : OnlineLogController::programLog();
}

QString TrashOpRecorder::uploadOperation(Outcome outcome, qint64 count) const
{
    switch (mKind) {
    case Kind::PutBack:
        // A put back that did not go through moved nothing worth a record.
        return outcome == Outcome::Success ? QStringLiteral("Move to Original") : QString();
    case Kind::Rename:
        return QStringLiteral("Rename");
    case Kind::Delete:
        // Only a successful delete that counted nothing is left out. With a count of 0, Success
        // gives no upload, while Failure and Cancelled still give "Delete".
        if (outcome == Outcome::Success && count == 0 && !mUploadsUncounted)
            return QString();
        return QStringLiteral("Delete");
    }
    return QString();
}

void TrashOpRecorder::notify(const QString &status, const QString &endTime) const
{
    // The bus carries a notice's object as its "object" key; a put back
    // names the same object whatever its status.
    QVariantMap info{{QStringLiteral("object"), QStringLiteral("PutbackOperationDidFail")},
                     {QStringLiteral("opType"), QStringLiteral("PutBack")},
                     {QStringLiteral("Status"), status},
                     {QStringLiteral("logFilePath"), QString()},
                     {QStringLiteral("logfile"), QString()},
                     {QStringLiteral("StartTime"), mStartTime.isEmpty() ? HVUtility::getSessionLogTime() : mStartTime},
                     {QStringLiteral("duration"),
                      HVUtility::getSessionDurationWithStartDate(mStartTime, endTime.isEmpty() ? mStartTime : endTime)}};
    // The total is the number of paths given to start, not the count given to finish, so both
    // notices of a run carry the same figure.
    if (mNoticeCounts) {
        info.insert(QStringLiteral("TotalFileCount"), QString::number(mTotal));
        info.insert(QStringLiteral("SyncFileCount"), QStringLiteral("0"));
    }
    if (!mFiles.userName.isEmpty())
        info.insert(QStringLiteral("username"), mFiles.userName);
    // Without a notification folder nothing is posted, and the caller isn't told.
    if (!mFiles.notificationFolder.isEmpty())
        NotificationBus::post(mFiles.notificationFolder, HVLocalizedString(QStringLiteral("logNotification")), info);
}

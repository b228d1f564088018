#include "older/OlderRestoreLog.h"

#include "older/OlderOnlineSessionLog.h"

#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "older/OlderRestoreOperationController.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "protocol/MonitorNoticeMessages.h"
#include "logs/LogNode.h"
#include "foundation/SchedulerFiles.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QFileInfo>
#include <QLocale>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kHyphens = QString(50, u'-');

QString opName(const QString &operation)
{
    return operation == QLatin1String("IntLocalRestore") ? QStringLiteral("Local Restore") : QStringLiteral("Restore");
}

} // namespace

QString OlderRestoreLog::cancelText(const OlderRestoreOperationController &c)
{
    return c.mDaemonEnding ? QStringLiteral("Restore operation stopped as the backup service ended.")
                           : QStringLiteral("Restore operation cancelled by the user");
}

QString OlderRestoreLog::sessionLogPath(const OlderRestoreOperationController &c)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(c.mProfile);
    files.setSolvaneUserName(c.mUser);
    const QString root = files.pathForApplicationFile(DaemonFileCode::SessionLogsNewFolderPath);
    if (root.isEmpty() || !c.mStarted.isValid())
        return QString();
    return root + QStringLiteral("/Restore/") + c.mSessionName;
}

QString OlderRestoreLog::noticeName(const OlderRestoreOperationController &c)
{
    return c.runnerScheduled() ? QStringLiteral("Schedule Restore") : opName(c.mOperation);
}

void OlderRestoreLog::postLogNotification(const OlderRestoreOperationController &c, const QString &status, const QString &endTime)
{
    const QString session = sessionLogPath(c);
    InProgressLogMessage notice;
    notice.opType = noticeName(c);
    notice.Status = status;
    notice.TotalFileCount = QString::number(c.mCounts.considered);
    notice.SyncFileCount = QStringLiteral("0");
    // The time of the notice, in the form of the day log's records.
    notice.StartTime = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("MMM dd, yyyy hh:mm:ss AP"));
    notice.username = c.mUser;
    notice.logFilePath = session;
    notice.logfile = InProgressLogMessage::dayOfSessionLog(session);
    if (!c.mStartTime.isEmpty() && !endTime.isEmpty())
        notice.duration = HVUtility::getSessionDurationWithStartDate(c.mStartTime, endTime);
    const QVariantMap message = notice.toFrame().toVariantMap();
    // The run's own profile only: the account signed in elsewhere does not
    // own this run.
    UserDS::userDsObject()->sendData(message, 10, c.mProfile.isNull() ? QStringLiteral("") : c.mProfile);
}

void OlderRestoreLog::started(OlderRestoreOperationController &c)
{
    QStringList &log = c.mSessionLines;
    log << QStringLiteral("%1 Version: %2").arg(HVLocalizedString(QStringLiteral("ApplicationName")), HVUtility::bundleVersion());
    const bool version = c.isVersionRestore();
    if (version)
        log << QStringLiteral("Restore Operation");
    log << QStringLiteral("Username: %1").arg(c.mUser) << QStringLiteral("Start Time: %1").arg(c.mStartTime)
        << QStringLiteral("Restore location: '%1'").arg(c.mDestination);
    if (version) {
        // One file, shown as the user picked it, in the list form the log
        // viewer has always shown for a version restore.
        const QString shown = c.mRequest.extra.value(QStringLiteral("displayFilePath"), c.mFiles.value(0)).toString();
        log << QStringLiteral("\nRestore Content: \n(\n    \"%1\"\n)\n").arg(shown);
    } else if (c.runnerScheduled()) {
        // A scheduled run names its set on one line, in its own log and the
        // daemon's, so the two can be read side by side.
        const QString contents = QStringLiteral("Contents of the Restore set: \n%1\n").arg((c.mFolders + c.mFiles).join(QStringLiteral("; ")));
        log << QStringLiteral("\n") + contents;
        HVBackupProgressLogger::progressLogger()->logDaemonSession(contents, true);
    } else {
        log << QStringLiteral("\nRestore set content:");
        for (const QString &item : c.mFolders + c.mFiles)
            log << (item.startsWith(u'/') ? item : u'/' + item);
    }
    // The log is there from the start, with its heading.
    flush(c);
    postLogNotification(c, QStringLiteral("Inprogress"), QStringLiteral("--:--:----"));
}

void OlderRestoreLog::emptyFolder(OlderRestoreOperationController &c, const QString &folder)
{
    if (c.runnerScheduled()) {
        const QString text = QStringLiteral("Empty Folder encountered for restore: %1").arg(folder);
        HVBackupProgressLogger::progressLogger()->logDaemonSession(text, true);
        line(c, text);
        return;
    }
    line(c, QStringLiteral("Empty Folder encountered: [%1] %2").arg(HVUtility::getSessionLogTime().toUpper(), folder));
}

void OlderRestoreLog::line(OlderRestoreOperationController &c, const QString &text, bool important)
{
    c.mSessionLines << text;
    c.mUnflushedChars += text.size() + 1;
    if (important || c.mUnflushedChars > kBufferedChars)
        flush(c);
}

namespace {

// Appends bytes to the session log the run made in folder (below home),
// reached without following a link; only a plain file of owner's alone, with
// no other name, takes them.
bool appendToOwnLog(const QString &home, const QString &path, const QByteArray &bytes, const std::optional<uid_t> &owner)
{
    const SafeFs::Fd folder = SafeFs::openFolder(home, QFileInfo(path).path());
    if (!folder)
        return false;
    const SafeFs::Fd file =
        SafeFs::openFileAt(folder.get(), QFileInfo(path).fileName(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0);
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1
        || st.st_uid != (owner ? *owner : ::geteuid()))
        return false;
    return AtomicFile::writeAll(file.get(), bytes);
}

} // namespace

void OlderRestoreLog::flush(OlderRestoreOperationController &c)
{
    const QString session = sessionLogPath(c);
    if (session.isEmpty() || c.mFlushedLines >= c.mSessionLines.size())
        return;
    const std::optional<uid_t> owner = SchedulerFiles::ownerForProfile(c.mProfile);
    const QByteArray bytes = (c.mSessionLines.mid(c.mFlushedLines).join(u'\n') + u'\n').toUtf8();
    bool written = false;
    if (c.mFlushedLines == 0) {
        // The first write makes the log, a new file of the profile's user.
        const QString root = QFileInfo(QFileInfo(session).path()).path();
        written = SchedulerFiles::makeUserFolder(root, owner) && SchedulerFiles::makeUserFolder(QFileInfo(session).path(), owner)
                  && SchedulerFiles::writeUserFile(session, bytes, owner);
    } else if (const QString home = Paths::homeHolding(c.mProfile, session); !home.isEmpty()) {
        written = appendToOwnLog(home, session, bytes, owner);
    }
    // What did not go out now is in the whole log written at the end.
    if (!written)
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
            QStringLiteral("The session log %1 could not be written during the restore").arg(session), false);
    c.mFlushedLines = c.mSessionLines.size();
    c.mUnflushedChars = 0;
}

QString OlderRestoreLog::failureReason(const QString &errorText)
{
    return errorText.contains(QLatin1String("Unexpected error"))
               ? QStringLiteral("Unable to continue the restore operation. Reason : Unexpected error.")
               : errorText;
}

void OlderRestoreLog::ended(OlderRestoreOperationController &c, const QString &state, const QString &errorText, bool dayRecord,
                            QStringList *written)
{
    const std::optional<uid_t> owner = SchedulerFiles::ownerForProfile(c.mProfile);
    const QString session = sessionLogPath(c);
    if (session.isEmpty())
        return;
    const QString root = QFileInfo(QFileInfo(session).path()).path();
    if (!SchedulerFiles::makeUserFolder(root, owner) || !SchedulerFiles::makeUserFolder(QFileInfo(session).path(), owner))
        return;
    const QString end = HVUtility::getSessionLogTime().toUpper();
    const bool success = state == QLatin1String("Success");
    const bool cancelled = state == QLatin1String("Cancel");
    const bool overQuota = state == QLatin1String("FailWithOverQuota");
    const QString reason = failureReason(errorText);
    // A drive's restore counts what the user's own device already holds.
    // The runner's record writes a runner restore's counts in its own form.
    const QString counts = !dayRecord ? QString()
                                      : QStringLiteral("Files considered for restore: %1\nFiles already present in %2: %3\nFiles "
                                                       "restored now: %4\n")
                                            .arg(c.mCounts.considered)
                                            .arg(c.mLocal ? QStringLiteral("your device") : QStringLiteral("the restore location"))
                                            .arg(c.mCounts.incremental)
                                            .arg(c.mCounts.succeeded);
    QStringList log = c.mSessionLines;
    QString summary;
    QString status;
    // A job runner's restore log is closed by the runner's own end, with
    // its one line of dashes.
    // A version restore's log ends with its outcome: the dashes are its
    // upload record's.
    const QStringList hyphens = c.runnerScheduled() || (success && c.isVersionRestore()) ? QStringList() : QStringList{kHyphens};
    if (success) {
        log << QStringLiteral("\nEnd Time: %1").arg(end);
        // A runner restore says how it ended after its counts (the runner's end).
        if (!c.runnerScheduled())
            log << QStringLiteral("Restored successfully");
        log << hyphens;
        summary = counts;
        status = QStringLiteral("Success");
    } else if (cancelled) {
        // The cancel comes before the end time (a runner restore's counts
        // follow, from the runner's end), which reads as every runner job's.
        log << cancelText(c) << hyphens << (c.runnerScheduled() ? QStringLiteral("\nEnd Time: %1") : QStringLiteral("\nEnd time: %1")).arg(end);
        // A drive pulled during the run: the summary says why it stopped and
        // the day's record counts it a failure; the log reads as any cancel.
        summary = (c.mEjected ? QStringLiteral("Restore failed as the source disk was ejected. Load the disk to continue with "
                                               "restore.\n")
                              : cancelText(c) + u'\n')
                  + counts;
        status = c.mEjected ? QStringLiteral("Failure") : QStringLiteral("Cancelled");
    } else if (overQuota) {
        // A runner restore's end time reads as every runner job's.
        log << (c.runnerScheduled() ? QStringLiteral("\nEnd Time: %1") : QStringLiteral("End time: %1")).arg(end);
        summary = errorText + QStringLiteral("\nFiles considered for restore: %1\n").arg(c.mCounts.considered);
        status = QStringLiteral("Failure");
    } else {
        const QString told = !c.mRefusalLine.isEmpty() ? c.mRefusalLine : !c.mSearchRefusalLine.isEmpty() ? c.mSearchRefusalLine : reason;
        // A runner restore that gave up on its connection said why as its
        // engines stopped; its end writes the reason into its summary and
        // its end time, both after its counts.
        const bool endsAfterCounts = c.runnerScheduled() && c.mRefusalLine.isEmpty() && c.mSearchRefusalLine.isEmpty()
                                     && OlderOnlineSessionLog::endTimeAfterCounts(reason, false);
        if (!endsAfterCounts)
            log << u'\n' + told << QStringLiteral("\nEnd Time: %1").arg(end);
        summary = counts;
        if (c.mCounts.failed && dayRecord)
            summary += QStringLiteral("Files failed to restore: %1\n").arg(c.mCounts.failed);
        if (!endsAfterCounts)
            summary += (c.mSearchRefusalLine.isEmpty() ? reason : c.mSearchRefusalLine) + u'\n';
        status = QStringLiteral("Failure");
    }
    SchedulerFiles::writeUserFile(session, (log.join(u'\n') + u'\n').toUtf8(), owner);
    SchedulerFiles::writeUserFile(session + QStringLiteral(".summary"), summary.toUtf8(), owner);
    if (written)
        *written = QStringList{log.join(u'\n') + u'\n', summary};
    if (!dayRecord)
        return;

    // The day's record for the log viewers.
    const QString logXml = root + QStringLiteral("/LOGXML");
    if (SchedulerFiles::makeUserFolder(logXml, owner)) {
        const QString name = opName(c.mOperation);
        const QString dayFile =
            logXml + u'/' + OperationLogDayFile::fileNameForDate(QDate::currentDate(), OperationLogDayFile::Kind::Ordinary);
        const QString endShown = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("MM/dd/yyyy hh:mm:ss AP")).toUpper();
        LogNode node;
        // A restore's record has no alert, size or backed-up count.
        node.setReportForm(LogNode::ReportSide::Restore);
        node.setDatetime(QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("MMM dd, yyyy hh:mm:ss AP")));
        node.setUname(c.mUser);
        node.setStatus(status);
        node.setDuration(HVUtility::getSessionDurationWithStartDate(c.mStartTime, end));
        node.setFiles(QString::number(c.mCounts.considered));
        node.setFilesinsync(QString::number(overQuota ? 0 : c.mCounts.incremental));
        node.setContent(QStringLiteral("Ref : Username - %1!!!%2 Version: %3!!!Computer Name : %4!!!%5!!!%6 Start Time : %7!!!%6 End "
                                       "Time : %8!!!Files considered for %6: %9!!!")
                            .arg(c.mUser, HVLocalizedString(QStringLiteral("ApplicationName")), HVUtility::bundleVersion(),
                                 HVUtility::currentMachineName(), status, name, c.mStartTime, endShown,
                                 QString::number(c.mCounts.considered))
                        + QStringLiteral("Files already present in the restore location: %1!!!").arg(c.mCounts.incremental));
        node.setOptype(name == QLatin1String("Local Restore") ? QStringLiteral("15") : QStringLiteral("3"));
        // A restore from the account names the file its messages went up
        // in, so the log viewer finds them on the server; one that queued
        // no upload (cancelled, over quota) names none.
        if (name != QLatin1String("Local Restore")) {
            const QString uploaded = c.mUpload ? c.mUpload->uploadSessionFile() : QString();
            node.setLpath(uploaded.isEmpty() || uploaded == QLatin1String("No File") ? QStringLiteral("No File")
                                                                                     : QFileInfo(uploaded).fileName());
        }
        node.setLogfile(session);
        node.setLogname(QFileInfo(dayFile).completeBaseName());
        OperationLogDayFile::WriteOptions options;
        options.owner = owner;
        options.trustedBase = Paths::homeFolder(c.mProfile);
        QString error;
        if (!OperationLogDayFile::append(dayFile, node, options, &error))
            HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
                QStringLiteral("Could not write the day log %1: %2").arg(dayFile, error), false);
    }
    postLogNotification(c, success ? QStringLiteral("Success") : cancelled ? QStringLiteral("Cancelled") : QStringLiteral("Failed"),
                        QStringLiteral("--:--:----"));
}

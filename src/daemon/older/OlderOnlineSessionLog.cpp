/*
 * Keeps the records of one run: its session log and summary files, its day log entry, the record
 * uploaded to the account, the notices to monitors and the dashboard calls. open() fixes the start
 * time and the session path, which the files, notices and records then use. One uploader, made
 * when first needed, is shared by the messages, the final record and the thread that sends the
 * dashboard summary. With a write queue, upload messages and end notices go through it in turn. An
 * upload has to come before appendDayRecord if the day record is to name the uploaded session
 * file.
 */
#include "older/OlderOnlineSessionLog.h"
#include "older/UserWriteQueue.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/ClientOnlineLogController.h"
#include "foundation/DaemonSupportFileManager.h"
#include "utility/ProxySettings.h"
#include "platform/Paths.h"
#include "protocol/MonitorNoticeMessages.h"
#include "platform/PropertyList.h"
#include "records/RemoteDashboardLink.h"
#include "logs/LogNode.h"
#include "foundation/SchedulerFiles.h"
#include "scheduler/SolvaneOperationLogsController.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "runner/RunnerSchedulePoll.h"
#include "platform/Timing.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QLocale>

#include <thread>

namespace {

// Takes the context and not the log object, so the detached summary thread can trace after the
// object has gone.
void trace(const OlderContext &older, const QString &text) { older.logger->logInteractiveTrace(text, false); }

bool isDedup(UserAccountType type) { return type == UserAccountType::Dedup || type == UserAccountType::DedupBySettings; }

// The C locale keeps month names and AM/PM in English whatever language the system runs in, so the
// records read the same on each machine.
QString shown(const QDateTime &time, const QString &format) { return QLocale::c().toString(time, format); }

} // namespace

OlderOnlineSessionLog::OlderOnlineSessionLog(Setup setup) : mSetup(std::move(setup))
{
    mOwner = SchedulerFiles::ownerForProfile(mSetup.profile);
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mSetup.profile);
    files.setSolvaneUserName(mSetup.user);
    files.setUserName(mSetup.user);
    // Kept as the trusted base folder for the day log's writes in appendDayRecord.
    mHome = files.homeDirectory();
    mRoot = files.pathForApplicationFile(DaemonFileCode::SessionLogsNewFolderPath);
    // The queue exists only when ordered writes were asked for and the profile's owner is known.
    // Without it mWrites stays null, and messages and notices run directly in the caller.
    if (mSetup.orderedWrites && mOwner)
        mWrites = std::make_shared<UserWriteQueue>(*mOwner);
}

// A use count of 1 means this object is the last holder. Otherwise a queued message or the summary
// thread still shares the uploader, and dropping this reference leaves it alive for them.
OlderOnlineSessionLog::~OlderOnlineSessionLog()
{
    // An upload still running is waited for away from the main thread.
    if (mUploader && mUploader.use_count() == 1)
        OnlineLogUploader::releaseAway(std::move(mUploader));
}

QString OlderOnlineSessionLog::now() { return HVUtility::getSessionLogTime().toUpper(); }

bool OlderOnlineSessionLog::open()
{
    if (mRoot.isEmpty())
        return false;
    const QString folder = mRoot + u'/' + mSetup.operation;
    // The root comes first because the operation's folder lies inside it. On a failure the start
    // time and the session path stay empty, and write() takes an empty path as nothing to write.
    if (!SchedulerFiles::makeUserFolder(mRoot, mOwner) || !SchedulerFiles::makeUserFolder(folder, mOwner))
        return false;
    mStartTime = now();
    mSession = folder + u'/' + RunnerSchedule::runSessionLogName(mSetup.scheduledRun);
    return true;
}

void OlderOnlineSessionLog::addUploadMessage(const QString &text)
{
    // The first message creates the uploader; later ones reuse it, as does prepareUploader.
    if (!mUploader) {
        Daemon::DaemonSupportFileManager files;
        files.setProfileName(mSetup.profile);
        files.setSolvaneUserName(mSetup.user);
        const QString root = files.pathForApplicationFile(DaemonFileCode::RootUserFolder);
        // Without a support folder the message is dropped and no uploader is made, so the next
        // message tries again.
        if (root.isEmpty())
            return;
        mUploader = std::make_shared<ClientOnlineLogController>();
        mUploader->setProfileName(mSetup.profile);
        mUploader->setFileOwner(mOwner);
        mUploader->SetSessionPath(root + QStringLiteral("/SessionUpload/") + mSetup.uploadMessagesFolder);
        mUploader->setOperationStartTime(mStartTime);
        mUploader->setOperationStatus(QStringLiteral("InProgress"));
    }
    // The first message names the session file under the folder's lock,
    // which the user can hold.
    if (mWrites)
        mWrites->add([uploader = mUploader, text] { uploader->AppendOperationMessage(text); });
    else
        mUploader->AppendOperationMessage(text);
}

// Takes over texts that are already complete, in place of lines gathered one by one. The session
// becomes a single list entry without its last line break, which write() puts back: "a\nb\n" is
// kept as "a\nb".
void OlderOnlineSessionLog::takeWrittenLogs(const QString &session, const QString &summary)
{
    mLines = QStringList{session.endsWith(u'\n') ? session.chopped(1) : session};
    mSummary = summary;
    mWritten = true;
}

void OlderOnlineSessionLog::write() const
{
    if (mSession.isEmpty())
        return;
    // A copy, so that leaving out lines here does not change mLines and a later write() starts
    // again from the full list.
    QStringList lines = mLines;
    if (!mDroppedSentFiles.isEmpty())
        lines.removeIf([this](const QString &line) { return OnlineLogUploader::namesFile(line, mDroppedSentFiles); });
    // The file always ends in a line break: the lines a and b give "a\nb\n", and an empty list
    // gives a single break. The summary of a continuous run relies on this to begin on a line of
    // its own.
    QString log = lines.join(u'\n');
    if (!log.endsWith(u'\n'))
        log += u'\n';
    // A continuous run keeps its summary at the end of the session file; the other runs get a
    // summary file of their own, written below.
    if (mSetup.continuous)
        log += mSummary;
    SchedulerFiles::writeUserFile(mSession, log.toUtf8(), mOwner);
    if (!mSetup.continuous)
        SchedulerFiles::writeUserFile(summaryPath(), mSummary.toUtf8(), mOwner);
    mWritten = true;
    // The error file is written only if there are errors, so a run without them creates none.
    if (!mErrors.isEmpty())
        SchedulerFiles::writeUserFile(errorsPath(), mErrors.join(u'\n').toUtf8(), mOwner);
}

void OlderOnlineSessionLog::postLogNotification(const QString &status, qint64 totalFiles, const QString &endTime,
                                                const QString &opType, const QString &startShown) const
{
    InProgressLogMessage notice;
    // An empty operation type or start text falls back to the run's own, so callers pass them only
    // when the notice must show something else.
    notice.opType = opType.isEmpty() ? mSetup.operation : opType;
    notice.Status = status;
    notice.TotalFileCount = QString::number(totalFiles);
    notice.SyncFileCount = QStringLiteral("0");
    notice.StartTime = startShown.isEmpty() ? mStartTime : startShown;
    notice.username = mSetup.user;
    if (!mSession.isEmpty()) {
        notice.logFilePath = mSession;
        notice.logfile = InProgressLogMessage::dayOfSessionLog(mSession);
    }
    // Without a start time there is nothing to measure from and the duration is left unset. While
    // the run goes on there is no end time either, and a placeholder stands in for it.
    if (!mStartTime.isEmpty())
        notice.duration =
            HVUtility::getSessionDurationWithStartDate(mStartTime, endTime.isEmpty() ? QStringLiteral("--:--:----") : endTime);
    // The message is built now and not when it is sent, so a notice waiting behind writes still
    // carries the values of this moment.
    const QVariantMap message = notice.toFrame().toVariantMap();
    // The run's own profile only: the account signed in elsewhere does not
    // own this run.
    const QString profile = mSetup.profile.isNull() ? QStringLiteral("") : mSetup.profile;
    // Captures copies and not this object, because the call may run from the event loop after the
    // log has been destroyed.
    const auto send = [users = mSetup.context.users, message, profile] { users->sendData(message, 10, profile); };
    // A monitor re-reads the day log when it hears a run's end: the end is
    // told once the run's records are in the user's files.
    if (status == QLatin1String("Inprogress"))
        send();
    else
        afterWrites(send);
}

// Runs the job once the writes queued so far have had their turn. With no queue, or no application
// object to post to, it runs at once, before this method returns.
void OlderOnlineSessionLog::afterWrites(std::function<void()> job) const
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!mWrites || !app) {
        job();
        return;
    }
    // The queue entry only posts the job; the job itself runs from the application's event loop.
    // If the application has gone by then, the job is dropped. The lambda is mutable because the
    // job is moved out of it.
    mWrites->add([app = QPointer<QCoreApplication>(app), job = std::move(job)]() mutable {
        if (app)
            QMetaObject::invokeMethod(app.data(), std::move(job), Qt::QueuedConnection);
    });
}

QString OlderOnlineSessionLog::optypeCode() const
{
    // A code given in the setup wins over the number worked out from the operation's name.
    if (!mSetup.dayLogOptype.isEmpty())
        return mSetup.dayLogOptype;
    return QString::number(ClientOnlineLogController::getOperationType(mSetup.operation));
}

// Builds the head that the day record and the uploaded record share. Each field ends in "!!!", and
// the operation's name is used twice, as in "Backup Start Time" and "Backup End Time".
QString OlderOnlineSessionLog::refLine(const QString &status, const QString &endShown) const
{
    return QStringLiteral("Ref : Username - %1!!!%2 Version: %3!!!Computer Name : %4!!!%5!!!%6 Start Time : %7!!!%6 End Time : %8!!!")
        .arg(mSetup.user, HVLocalizedString(QStringLiteral("ApplicationName")), HVUtility::bundleVersion(),
             HVUtility::currentMachineName(), status, mSetup.operation, mStartTime, endShown);
}

void OlderOnlineSessionLog::appendDayRecord(const DayRecord &r) const
{
    if (mRoot.isEmpty())
        return;
    const QString logXml = mRoot + QStringLiteral("/LOGXML");
    // The folder lies below the root and may not exist yet; if it cannot be made, the record is
    // given up without a trace.
    if (!SchedulerFiles::makeUserFolder(logXml, mOwner))
        return;
    // One reading of the clock serves the file name, the end time and the record's date. With
    // separate readings, a run that ends at midnight could be filed under one day and dated the
    // next.
    const QDateTime now = QDateTime::currentDateTime();
    const QString dayFile = logXml + u'/' + OperationLogDayFile::fileNameForDate(now.date(), OperationLogDayFile::Kind::Ordinary);
    QString content = refLine(r.status, shown(now, QStringLiteral("MM/dd/yyyy hh:mm:ss AP")).toUpper());
    LogNode node;
    node.setReportForm(LogNode::ReportSide::Backup);
    node.setDatetime(shown(now, QStringLiteral("MMM dd, yyyy hh:mm:ss AP")));
    node.setUname(mSetup.user);
    node.setStatus(r.status);
    if (!r.duration.isEmpty())
        node.setDuration(r.duration);
    // Absent and zero differ: a total of 0 is written as 0, while an absent one leaves out both
    // the sentence in the content and the field of the node. The count of files in sync and the
    // backed up count work the same way.
    if (r.total) {
        content += QStringLiteral("Files considered for %1: %2!!!").arg(mSetup.operation).arg(*r.total);
        node.setFiles(QString::number(*r.total));
    }
    if (r.inSync) {
        content += (mSetup.operation == QLatin1String("Backup") ? QStringLiteral("Files already present in your account: %1!!!")
                                                                  : QStringLiteral("Files already present in the restore location: %1!!!"))
                       .arg(*r.inSync);
        node.setFilesinsync(QString::number(*r.inSync));
    }
    node.setContent(content);
    node.setOptype(optypeCode());
    // The session path is empty when open() failed or was not called; the record is still written,
    // with "No File" in its place.
    node.setLogfile(mSession.isEmpty() ? QStringLiteral("No File") : mSession);
    node.setLogname(QFileInfo(dayFile).completeBaseName());
    if (!r.size.isEmpty())
        node.setSize(r.size);
    if (!r.alert.isEmpty())
        node.setAlert(r.alert);
    if (r.backedUp)
        node.setBackedupfiles(QString::number(*r.backedUp));
    // Only the file's name is given, not its path. It is known once uploadSessionLogs or
    // uploadOwnRecord has run; before that the record says "No File".
    node.setLpath(mOnlineLogSessionFile.isEmpty() || mOnlineLogSessionFile == QLatin1String("No File")
                      ? QStringLiteral("No File")
                      : QFileInfo(mOnlineLogSessionFile).fileName());
    OperationLogDayFile::WriteOptions options;
    options.owner = mOwner;
    options.trustedBase = mHome;
    QString error;
    // A failure is traced and goes no further, so the caller does not learn of it.
    if (!OperationLogDayFile::append(dayFile, node, options, &error))
        trace(mSetup.context, QStringLiteral("Could not write the day log %1: %2").arg(dayFile, error));
}

// The content and the session file's name go in as CDATA, the other texts are escaped. All values
// are put in by a single arg call, so a "%5" inside the content stays as it is and is not taken
// for a placeholder.
QString OlderOnlineSessionLog::uploadRecord(const QDateTime &time, const QString &user, const QString &status,
                                           const QString &content, const QString &optype, const QString &lpath)
{
    using OperationLogDayFile::cdata;
    using OperationLogDayFile::escaped;
    return QStringLiteral("<record><DateTime>%1</DateTime><uname>%2</uname><status>%3</status><content>%4</content>"
                          "<optype>%5</optype><lpath>%6</lpath>        \n</record>")
        .arg(shown(time, QStringLiteral("yyyy-MM-dd HH:mm:ss")), escaped(user), escaped(status), cdata(content), escaped(optype),
             cdata(lpath));
}

// Gives the local folder for this computer's upload files, or an empty text if there is no support
// folder or the name is not fit for a path. The computer's name is handed back only on success,
// through a pointer that must not be null.
QString OlderOnlineSessionLog::stagingFolder(QString *computerOut) const
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mSetup.profile);
    files.setSolvaneUserName(mSetup.user);
    const QString root = files.pathForApplicationFile(DaemonFileCode::RootUserFolder);
    QString computer = mSetup.computer;
    // The suffix is cut before the name is checked and used: "Desk_MAC" becomes "Desk", both in
    // the local folder and in the upload path.
    if (computer.endsWith(QLatin1String("_MAC")))
        computer.chop(4);
    // The name becomes one part of a path, so a name that fails this check stops the upload rather
    // than lead to another folder.
    if (root.isEmpty() || !Paths::isSafeName(computer))
        return QString();
    *computerOut = computer;
    return root + QStringLiteral("/SessionUpload/") + computer + u'/';
}

// Makes sure there is an uploader and gives it the account's connection details. The output values
// are set only when it returns true. A caller that passes configure gets the settings as a
// function to apply later; otherwise they are applied before the return.
bool OlderOnlineSessionLog::prepareUploader(QString *computerOut, QString *folderOut,
                                            std::function<void(ClientOnlineLogController &)> *configure)
{
    if (!mSetup.account)
        return false;
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mSetup.profile);
    files.setSolvaneUserName(mSetup.user);
    const QString root = files.pathForApplicationFile(DaemonFileCode::RootUserFolder);
    QString computer;
    if (stagingFolder(&computer).isEmpty())
        return false;
    // Made here when no message came first, with the same session path as in addUploadMessage. The
    // status is not set here: both upload methods set it after this call.
    if (!mUploader) {
        mUploader = std::make_shared<ClientOnlineLogController>();
        mUploader->setProfileName(mSetup.profile);
        mUploader->setFileOwner(mOwner);
        mUploader->SetSessionPath(root + QStringLiteral("/SessionUpload/") + mSetup.uploadMessagesFolder);
        mUploader->setOperationStartTime(mStartTime);
    }
    const SolvaneUserData &a = *mSetup.account;
    // All values, the proxy setting among them, are read while the function is being made and are
    // held as copies. It can therefore run later without this object, but does not see settings
    // changed since. An Rsync account uses its plain password, the others the encoded one.
    auto apply = [user = mSetup.user, password = a.serverType() != AccountServerType::Rsync ? a.encodedPwd() : a.password(),
                  key = a.encodedPrivKey(), vornIP = a.vornServerIP(), serverIP = a.serverIP(), port = a.port(),
                  executer = Paths::standardize(HVLocalizedString(isDedup(mSetup.type) ? QStringLiteral("ExecuterPathDedupVorn")
                                                                                       : QStringLiteral("ExecuterPathVorn"))),
                  vorn = a.serverType() != AccountServerType::Rsync, defaultKey = a.isDefaultKeyAccount(), computer,
                  proxy = ProxySettings::utilityArgument(
                      ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::ProxySetting)))](
                     ClientOnlineLogController &up) {
        up.SetUserName(user);
        up.SetPassword(password);
        up.SetPrivateKeyPath(key);
        up.SetServerIP(vornIP);
        up.setNewServerIP(serverIP);
        up.SetPort(port);
        up.SetExecuterPath(executer);
        up.SetVornUser(vorn);
        up.SetDefaultKeyFlag(defaultKey);
        up.setMpcName(computer);
        up.setProxyArgument(proxy);
    };
    if (configure)
        *configure = std::move(apply);
    else
        apply(*mUploader);
    *computerOut = computer;
    *folderOut = root + QStringLiteral("/SessionUpload/") + computer + u'/';
    return true;
}

// Writes the closing record of the run and hands it to the uploader, then leaves the time and the
// counts as files in the staging folder. Only a backup gets counts in the record's content; other
// operations carry just the shared head. Without an account nothing is uploaded.
void OlderOnlineSessionLog::uploadSessionLogs(const QVariantMap &details, const QString &status)
{
    if (!mSetup.account)
        return;
    // A run that sent no message has no uploader yet; a line of 71 dashes serves as its first
    // message.
    if (!mUploader)
        addUploadMessage(QString(71, u'-'));
    QString computer, folder;
    if (!prepareUploader(&computer, &folder))
        return;
    ClientOnlineLogController &up = *mUploader;
    const SolvaneUserData &a = *mSetup.account;
    up.setOperationStatus(status);

    const QDateTime now = QDateTime::currentDateTime();
    const bool backup = mSetup.operation == QLatin1String("Backup");
    // A successful backup restarts the count of days without one.
    if (backup && status == QLatin1String("Success"))
        SolvaneOperationLogsController::recordOnlineBackupSuccessTime(mSetup.profile, mSetup.user, mOwner);
    // Taken from the same clock reading as the record's own date, so the end time in the text
    // agrees with it.
    QString content = refLine(status, shown(now, QStringLiteral("MM/dd/yyyy hh:mm:ss AP")));
    if (backup) {
        // A key that is not in the details gives an empty text, which is why most counts are
        // checked for before their line is added.
        auto value = [&](const char *key) { return details.value(QLatin1String(key)).toString(); };
        if (details.contains(QStringLiteral("FileCount")))
            content += QStringLiteral("Files considered for backup: %1!!!\n").arg(value("FileCount"));
        // This count always gets a line: a missing one is shown as 0, whereas missing considered
        // or failed counts leave their lines out. The star for a storage account points to the
        // note added at the end.
        if (details.contains(QStringLiteral("AlreadyPresent")))
            content += (mSetup.type == UserAccountType::Storage ? QStringLiteral("Files already present* in your account: %1!!!\n")
                                                                : QStringLiteral("Files already present in your account: %1!!!\n"))
                           .arg(value("AlreadyPresent"));
        else
            content += QStringLiteral("Files already present in your account: 0!!!\n");
        // The size is shown only when the details have it; the line with the count is written
        // either way.
        if (details.contains(QStringLiteral("SuccessSize")))
            content += QStringLiteral("Files backed up now: %1 Size: %2!!!\n").arg(value("SuccessCount"), value("SuccessSize"));
        else
            content += QStringLiteral("Files backed up now: %1!!! \n").arg(value("SuccessCount"));
        if (details.contains(QStringLiteral("FailureCount")))
            content += QStringLiteral("Files failed to backup: %1!!!\n").arg(value("FailureCount"));
        // The starred count above: files matched in the account's trash.
        if (details.contains(QStringLiteral("AlreadyPresent")) && mSetup.type == UserAccountType::Storage)
            content += QStringLiteral("\n\n* If files are in Trash, they may be restored directly to the account if the files "
                                      "match your backup set items during backup. These files will be included in the "
                                      "'Files already present' count.!!!\n");
    }
    // Done before the record is appended, so that the session file to be uploaded no longer holds
    // the dropped entries.
    dropSentLinesFromUpload();
    const QString sessionFile = up.OperationSessionFile();
    // Remembered for appendDayRecord, which names this file in the day log.
    mOnlineLogSessionFile = sessionFile.isEmpty() ? QStringLiteral("No File") : sessionFile;
    // "</record>" ends with a line of eight blanks, as the service's
    // readers of the uploaded records take them.
    const QString record =
        uploadRecord(now, mSetup.user, status, content,
                     backup ? QStringLiteral("Interactive Backup") : mSetup.uploadType.isEmpty() ? mSetup.operation : mSetup.uploadType,
                     sessionFile.isEmpty() ? QStringLiteral("No File") : QFileInfo(sessionFile).fileName())
        + QStringLiteral("        \n");
    // The staging folder and the folder in the account both end in the computer's name, which
    // keeps the logs of several computers apart.
    up.AppendMessageSessionUpload(record, folder, QStringLiteral("/backup_restore_logs_do_not_delete/") + computer);
    SchedulerFiles::writeUserFile(folder + QStringLiteral("BackupTime.txt"),
                                  shown(now, QStringLiteral("MM/dd/yyyy hh:mm:ss AP")).toUtf8(), mOwner);
    SchedulerFiles::writeUserFile(folder + QStringLiteral("FileCountInfo.plist"),
                                  PropertyList::toData(details, PropertyList::Format::Xml), mOwner);

    const qint64 fileCount = details.value(QStringLiteral("FileCount")).toLongLong();
    // A missing file count reads as 0, so a backup that considered no files, or does not say how
    // many, sends no summary. Neither does a restore or an Rsync account.
    if (backup && a.serverType() != AccountServerType::Rsync && fileCount != 0) {
        // Every status other than Success and Failure is sent as C.
        const QString letter = status == QLatin1String("Success") ? QStringLiteral("S")
                               : status == QLatin1String("Failure") ? QStringLiteral("F")
                                                                     : QStringLiteral("C");
        // The summary is a network call: it runs after the upload, on a
        // thread of its own, holding the uploader it belongs to.
        std::thread([older = mSetup.context, uploader = mUploader, user = mSetup.user, password = a.password(), letter,
                     type = mSetup.operation, quota = details.value(QStringLiteral("totalSize")).toString(),
                     date = shown(now, QStringLiteral("yyyy-MM-dd HH:mm:ss")), computer, fileCount,
                     success = details.value(QStringLiteral("SuccessCount")).toLongLong(),
                     failure = details.value(QStringLiteral("FailureCount")).toLongLong(),
                     existing = details.value(QStringLiteral("AlreadyPresent")).toLongLong()] {
            // The thread is detached and nothing waits for its result, so a summary that fails is
            // traced and not tried again.
            if (!uploader->sendDashboardInfoforUser(user, password, 2, letter, type, quota, date, computer, fileCount, success,
                                                    failure, existing))
                trace(older, QStringLiteral("The dashboard summary did not reach the dashboard server"));
        }).detach();
    }
}

// Takes out of the upload the entries that write() leaves out of the local log, so the two agree
// on the files named. Without an uploader or dropped files there is nothing to do.
void OlderOnlineSessionLog::dropSentLinesFromUpload()
{
    if (mUploader && !mDroppedSentFiles.isEmpty())
        mUploader->removeSuccessFileEntries(mDroppedSentFiles);
}

// Uploads a record the caller has already built. Unlike uploadSessionLogs it writes no time or
// count files, sends no dashboard summary and does not restart the count of days without a backup.
void OlderOnlineSessionLog::uploadOwnRecord(const QString &record, const QString &status)
{
    QString computer, folder;
    if (!mSetup.account || !prepareUploader(&computer, &folder))
        return;
    mUploader->setOperationStatus(status);
    dropSentLinesFromUpload();
    const QString sessionFile = mUploader->OperationSessionFile();
    // Set here too, so that a day record written afterwards names this upload's session file.
    mOnlineLogSessionFile = sessionFile.isEmpty() ? QStringLiteral("No File") : sessionFile;
    mUploader->AppendMessageSessionUpload(record, folder, QStringLiteral("/backup_restore_logs_do_not_delete/") + computer);
}

QString OlderOnlineSessionLog::pendingSessionFile() const
{
    // Empty as long as no message or upload has created the uploader.
    return mUploader ? mUploader->OperationSessionFile() : QString();
}

void OlderOnlineSessionLog::waitForUpload()
{
    if (mUploader)
        mUploader->waitForUpload();
}

QString OlderOnlineSessionLog::backupStatusCode(const QString &text, bool success)
{
    if (!success)
        return QStringLiteral("1_0");
    static const QStringList cancelled{QStringLiteral("Backup operation cancelled by the user"),
                                       QStringLiteral("Backup operation cancelled since backup set is changed during on going backup"),
                                       QStringLiteral("Backup operation cancelled force fully")};
    return cancelled.contains(text) ? QStringLiteral("2_0") : QStringLiteral("0_0");
}

void OlderOnlineSessionLog::postBackupStatus(const QString &text, bool success) const
{
    emit mSetup.context.users->logOperationStatus(OperationStatusNotice::backupStatus(
        mSetup.user, mSetup.profile, backupStatusCode(text, success), success ? QString() : text));
}

void OlderOnlineSessionLog::dashboardStarted()
{
    RemoteDashboardLink *link = RemoteDashboardLink::installed();
    // With no dashboard link installed mDashboard stays null, and the dashboard methods below then
    // do nothing. A second start is ignored while the first one's logs are held.
    if (!link || mDashboard)
        return;
    RemoteOperationFacts facts;
    facts.userName = mSetup.user;
    facts.profileName = mSetup.profile;
    facts.operationType = CoreOperationType::OnlineBackup;
    facts.olderPath = true;
    facts.stopProgressType = mSetup.runnerProgressType;
    facts.dataProgressType = mSetup.runnerProgressType;
    mDashboard = link->logsForOperation(facts);
    // The link may give no logs for this operation, so the result is checked before the start is
    // reported.
    if (mDashboard)
        mDashboard->operationStarted();
}

void OlderOnlineSessionLog::dashboardProgress(const QVariantMap &progress)
{
    if (mDashboard)
        // The older engines start once their file list is whole.
        mDashboard->operationProgress(OperationProgressDetails::fromMap(progress), true);
}

void OlderOnlineSessionLog::dashboardPaused()
{
    if (mDashboard)
        mDashboard->operationPaused();
}

void OlderOnlineSessionLog::dashboardEnded(int status)
{
    if (mDashboard)
        mDashboard->operationCompleted(status, true);
}

void OlderOnlineSessionLog::dashboardStorageFull()
{
    if (mDashboard)
        mDashboard->storageFullStatus();
}

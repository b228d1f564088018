// The end-of-job record of the job runner's scheduled and folder-watch
// backups: classified from the job's message, written to the day log in
// the runner's form and handed to the account's log upload in its upload
// form, with the file counts and the time of the upload beside it.
#include "older/OlderOnlineSessionLog.h"
#include "older/RunnerEndPaths.h"
#include "older/UserWriteQueue.h"

#include "foundation/ClientOnlineLogController.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDSStatusNotice.h"
#include "logs/LogNode.h"
#include "logging/HVBackupProgressLogger.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "runner/RunnerRun.h"
#include "foundation/SchedulerFiles.h"
#include "scheduler/SolvaneOperationLogsController.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QFileInfo>
#include <QLocale>

#include <thread>

namespace {

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(text, true); }

QString shown(const QDateTime &time, const QString &format) { return QLocale::c().toString(time, format); }

bool has(const QString &text, const char *key) { return !text.isEmpty() && text.contains(QLatin1String(key)); }

// The refusal of an empty set reads "There are no items found in the
// backup set", or for a set with nothing to list "There are no files to
// backup": their words are matched whatever their case, so that the
// refused run is told as the failure it is.
bool hasNoItems(const QString &text)
{
    return text.contains(QLatin1String("there are no items found in the backup se"), Qt::CaseInsensitive)
           || text.contains(QLatin1String("there are no files to backup"), Qt::CaseInsensitive);
}

const char *const kEjected = "Unable to perform scheduled local backup as destination volume has been ejected or lack proper "
                             "permissions. Please choose another volume.";
const char *const kLowBattery = "Backup has been skipped due to low battery";

} // namespace

// A summary written only after the day's record and its upload.
struct OlderOnlineSessionLog::LateSummary {
    QString path, text;
    std::optional<uid_t> owner;
};

QString OlderOnlineSessionLog::runnerStatusWord(const QString &m, int operationStatus, bool unauthorized)
{
    for (const char *key : {"Connection Failed", "under maintenance", "Quota Exceeded", "exceeded the allocated quota limit",
                            "Unable to establish connection", "interactive backup is in progress",
                            "Download and install the latest version"})
        if (has(m, key))
            return QStringLiteral("Failure");
    if (hasNoItems(m) || has(m, "Password mismatch"))
        return QStringLiteral("Failure");
    if (has(m, "Restore location does not exist") || has(m, kEjected)
        || m == QLatin1String("Your current plan allows data backup only from mobiles. Upgrade your account to backup unlimited "
                              "computers and devices.")
        || m == QLatin1String("The scheduled backup has failed. Reason: Your account has been blocked. Contact your Administrator.")
        || m == QLatin1String("The Continuous Backup has failed. Reason: Your account has been blocked. Contact your Administrator.")
        || (has(m, "has been canceled") && has(m, "Account")) || has(m, "Failed to get the device information")
        || has(m, "device is deleted/removed.") || has(m, "encryption verification failed") || unauthorized)
        return QStringLiteral("Failure");
    // A run the daemon's end stopped is a cancelled one, as the user's stop.
    if (has(m, "cancelled") || has(m, "Backup stopped due to cut-off time") || has(m, "stopped as the backup service ended"))
        return QStringLiteral("Cancelled");
    return operationStatus == 0 ? QStringLiteral("Success") : operationStatus == 1 ? QStringLiteral("Success*") : QStringLiteral("Failure");
}

QString OlderOnlineSessionLog::runnerStatusElement(const QString &m, qint64 total, const QString &word, bool local)
{
    if (m == QLatin1String(kLowBattery))
        return QStringLiteral("Cancelled");
    const bool shown = (local && has(m, "has been canceled")) || total != 0 || has(m, "Failed to get the device information") || has(m, "device is deleted/removed.")
           || has(m, "encryption verification failed") || has(m, kEjected) || hasNoItems(m) || has(m, "Password mismatch");
    return shown ? word : QStringLiteral("--");
}

QString OlderOnlineSessionLog::runnerFinalWord(const QString &m, qint64 total, const QString &word)
{
    if (m == QLatin1String(kLowBattery))
        return QStringLiteral("Cancelled");
    if (total == 0 && !has(m, kEjected) && !hasNoItems(m) && !has(m, "Password mismatch")
        && !has(m, "Failed to get the device information") && !has(m, kLowBattery) && !has(m, "device is deleted/removed.")
        && !has(m, "encryption verification failed"))
        return QString();
    return word;
}

QString OlderOnlineSessionLog::runnerContent(const RunnerEnd &e, const QString &start, const QString &endShown) const
{
    const QString m = e.message;
    const bool restore = isRestore();
    const QString line = m == QLatin1String("Completed Successfully")
                             ? (mSetup.continuous ? QStringLiteral("Continuous backup completed successfully")
                                                  : QStringLiteral("Scheduled job completed successfully"))
                             : m;
    const QString version =
        QStringLiteral("%1 Version: %2").arg(HVLocalizedString(QStringLiteral("ApplicationName")), HVUtility::bundleVersion());
    const QString what = restore ? QStringLiteral("Restore") : QStringLiteral("Backup");
    QString t = QStringLiteral("Ref : Username - %1!!!%2!!!Computer Name : %3!!!%4!!!%5 Start Time : %6!!!%5 End Time : %7!!!")
                    .arg(mSetup.user, version, HVUtility::currentMachineName(), line, what, start.toUpper(), endShown.toUpper());
    if (e.total >= 0)
        t += QStringLiteral("Files considered for %1: %2 !!!\n").arg(restore ? QStringLiteral("restore") : QStringLiteral("backup")).arg(e.total);
    const bool ordinary = mSetup.type == UserAccountType::Storage;
    // The asterisk and its note concern an online backup's account only.
    const bool online = !restore && !mSetup.local && !mSetup.continuous;
    if (restore)
        t += QStringLiteral("Files already present in the restore location: %1 !!!\n").arg(e.inSync);
    else
        t += (online && e.inSync != 0 && ordinary ? QStringLiteral("Files already present* in your account: %1 !!!\n")
                                                  : QStringLiteral("Files already present in your account: %1 !!!\n"))
                 .arg(e.inSync);
    if (e.success >= 0)
        t += restore ? QStringLiteral("Files restored now: %1 !!!\n").arg(e.success)
                     : QStringLiteral("Files backed up now: %1 Size: %2 !!!\n")
                           .arg(QString::number(e.success), HVUtility::formatedFileSizeAsString(double(e.bytes)));
    if (e.failure > 0)
        t += QStringLiteral("Files failed to %1: %2 !!!\n").arg(restore ? QStringLiteral("restore") : QStringLiteral("backup")).arg(e.failure);
    if (ordinary && e.inSync > 0 && online)
        t += QStringLiteral("\n\n* If files are in Trash, they may be restored directly to the account if the files match your backup "
                            "set items during backup. These files will be included in the 'Files already present' count.!!!\n");
    return t;
}

void OlderOnlineSessionLog::logTransferCounts(const RunnerEnd &e, bool scheduledCancel, QStringList *held, QStringList *afterExit)
{
    // A skip on a low battery wrote its own zero counts: it ran nothing.
    if (e.message == QLatin1String(kLowBattery))
        return;
    HVBackupProgressLogger *log = HVBackupProgressLogger::progressLogger();
    const bool restore = isRestore();
    // The job's own session log and its summary are told only when this
    // log wrote them; a folder-watch run's summary is its session log.
    const bool own = mWritten;
    auto toSession = [&](const QString &text) {
        if (own)
            mLines << text;
    };
    auto toSummary = [&](const QString &text) {
        if (!own)
            return;
        if (!mSummary.isEmpty() && !mSummary.endsWith(u'\n'))
            mSummary += u'\n';
        mSummary += text + u'\n';
    };
    // The daemon's session lines after the reason, or held for the caller.
    auto toDaemon = [&](const QString &text) { held ? void(*held << text) : log->logDaemonSession(text, true); };
    auto toBoth = [&](const QString &daemonText, const QString &summaryText) {
        toDaemon(daemonText);
        toSummary(summaryText);
    };
    const qint64 total = std::max<qint64>(e.total, 0);
    const qint64 inSync = std::max<qint64>(e.inSync, 0);
    const qint64 success = std::min(std::max<qint64>(e.success, 0), total);
    // Counts of an account under maintenance mean nothing: only what was
    // considered is told.
    const bool maintenance = e.message.contains(QLatin1String("under maintenance"), Qt::CaseInsensitive);
    // A backup the service refused the account's user for.
    const bool refused = !restore && e.message == OlderRunOutcome::unauthorisedReport();
    // Where the end writes the job's end time, the note on drives that went
    // away comes just before it.
    const QString disconnected =
        QStringLiteral("\n\nNOTE:  Files / folders may not be considered for backup if the selected drives are disconnected.");
    const auto endTime = [&](const std::function<void(const QString &)> &to) {
        if (e.volumesEjected)
            to(disconnected);
        to(QStringLiteral("\nEnd Time: %1").arg(now()));
    };
    // A run that ended for its account says why before its counts, in both
    // session logs (one that gave up on its connection said so as it
    // stopped its engines); a refused user also in the daemon's trace.
    if (maintenance || refused) {
        const QString why = maintenance ? QStringLiteral("Account is under maintenance") : e.message;
        log->logDaemonSession(why, true);
        if (refused)
            log->logDaemonTrace(why, true);
        toSession(why);
        if (!mSetup.continuous)
            toSummary(u'\n' + why);
        // A backup's end time follows that line, before its counts.
        if (!restore)
            endTime(toSession);
    }
    // What follows is what the job logs after its reports: the e-mail's
    // line goes before it.
    mTailFrom = mLines.size();
    const QString operation = restore ? QStringLiteral("Restore") : QStringLiteral("Backup");
    // An online backup of a storage account reported before its counts
    // says it went well right after its reports, before its counts.
    const bool doneFirst = held && !restore && !mSetup.local && !mSetup.continuous && mSetup.type == UserAccountType::Storage
                           && e.total >= 1 && e.message == QLatin1String("Completed Successfully") && e.failure <= 0;
    const QString done = QStringLiteral("%1 completed successfully").arg(operation);
    if (doneFirst) {
        toDaemon(done);
        toSession(u'\n' + done);
    }
    // The throttle the backup ran with, then the line that ends what the
    // job itself wrote.
    if (!restore) {
        if (e.bandwidth.value(QStringLiteral("EnableBandwidthThrottleKey")).toBool()) {
            const QString limits = QStringLiteral("\nBandwidth throttle value - When Mac is in use: %1; When Mac is not in use: %2\n")
                                       .arg(e.bandwidth.value(QStringLiteral("BandwidthThrottleAutoPauseKey")).toString(),
                                            e.bandwidth.value(QStringLiteral("BandwidthThrottleForIdleKey")).toString());
            toDaemon(limits);
            toSession(limits);
        }
        toSession(QStringLiteral("Current bandwidth throttle value: %1").arg(e.currentThrottle));
    }
    toSession(QStringLiteral("\n") + QString(50, u'-') + u'\n');
    if (e.excluded && !restore) {
        const QString excluded = QStringLiteral(
            "Some of the files/folders selected for backup may have been excluded from the operation. To view excluded files / "
            "folders, go to the \"Exclude Files / Folders from backup\" section of Settings tab in Solvane application.\n");
        toBoth(excluded, excluded);
    }
    const QString what = restore ? QStringLiteral("restore") : QStringLiteral("backup");
    const QString considered = QStringLiteral("Files considered for %1: %2 ").arg(what).arg(total);
    toBoth(considered, considered);
    // The asterisk and its note concern an online backup of an ordinary
    // account that found files present.
    const bool starred = !restore && !mSetup.local && !mSetup.continuous && mSetup.type == UserAccountType::Storage && inSync > 0;
    if (total >= inSync && !maintenance) {
        const QString present = restore ? QStringLiteral("Files already present in the restore location: %1 ").arg(inSync)
                                        : QStringLiteral("Files already present in your account: %1 ").arg(inSync);
        toBoth(present, starred ? QStringLiteral("Files already present* in your account: %1 ").arg(inSync) : present);
    }
    const QString size = HVUtility::formatedFileSizeAsString(double(e.bytes));
    if (restore && success != 0)
        toBoth(QStringLiteral("Files restored now: %1 ").arg(success), QStringLiteral("Files restored now: %1 ").arg(success));
    else if (!restore)
        toBoth(QStringLiteral("Files backed up now: %1 Size: %2").arg(QString::number(success), size),
               QStringLiteral("Files backed up now: %1, Size: %2 ").arg(QString::number(success), size));
    if (!restore && e.verificationFailed != 0) {
        const QString note = QStringLiteral("\nNote: Backup of one or more files has failed due to \"failed verification -- update "
                                            "retained\" error. This indicates that copies of these files are not present in your "
                                            "account.");
        toBoth(note, note);
    }
    // The failures are what was neither sent nor already there.
    if (e.failure > 0 && e.failure <= total && !maintenance)
        if (const qint64 failed = total - success - inSync; failed > 0)
            toBoth(QStringLiteral("Files failed to %1: %2 \n").arg(what).arg(failed),
                   QStringLiteral("Files failed to %1: %2 ").arg(what).arg(failed));
    if (starred && total >= inSync && !maintenance)
        toSummary(QStringLiteral("\n\n* If files are in Trash, they may be restored directly to the account if the files match your "
                                 "backup set items during backup. These files will be included in the 'Files already present' "
                                 "count."));
    if (e.volumesEjected)
        toSummary(disconnected);
    // After the counts, how the run ended: well, with no file failed; or
    // stopped for its account. A folder-watch run's counts end its log.
    const auto afterCounts = [&](const QString &text) {
        if (mSetup.continuous)
            toSummary(text);
        else
            toSession(text);
    };
    // A run reported before its counts tells its stop for its account or
    // its user's cancel once its clean-up closed.
    const auto toDaemonLast = [&](const QString &text) { afterExit ? void(*afterExit << text) : toDaemon(text); };
    if (e.message == QLatin1String("Completed Successfully") && e.failure <= 0) {
        if (!doneFirst) {
            toDaemon(done);
            afterCounts(u'\n' + done);
        }
    } else if (maintenance) {
        const QString stopped = QStringLiteral("%1 operation stopped. Reason: Account is under maintenance").arg(operation);
        toDaemonLast(stopped);
        afterCounts(stopped);
    } else if (e.cutOff) {
        toDaemon(u' ' + e.message);
    } else if (scheduledCancel) {
        // A cancelled scheduled job's daemon log says so after its counts;
        // its session log said it as the job stopped, before its end time.
        toDaemonLast(QStringLiteral("%1 operation cancelled by user").arg(operation));
    }
    // A run that gave up on its connection says why once more in its
    // summary, after the counts (a folder-watch run said it in its log
    // already; one that spent its retries says it after its upload); a
    // run stopped at its cut-off time or for its connection
    // then takes its end time.
    if (connectionLost(e.message) && !mSetup.continuous && !e.summaryAfterUpload)
        toSummary(e.message);
    if (endTimeAfterCounts(e.message, e.cutOff))
        endTime(afterCounts);
    if (own)
        write();
}

bool OlderOnlineSessionLog::connectionLost(const QString &message)
{
    return message == RunnerEndPaths::connectionFailedText(true) || message == RunnerEndPaths::connectionFailedText(false);
}

bool OlderOnlineSessionLog::endTimeAfterCounts(const QString &message, bool cutOff)
{
    return cutOff || connectionLost(message);
}

bool OlderOnlineSessionLog::endWritesEndTime(const QString &message, bool cutOff, bool restore)
{
    return endTimeAfterCounts(message, cutOff)
           || (!restore
               && (message.contains(QLatin1String("under maintenance"), Qt::CaseInsensitive)
                   || message == OlderRunOutcome::unauthorisedReport()));
}

OlderOnlineSessionLog::RunnerEnd OlderOnlineSessionLog::settledCounts(RunnerEnd e)
{
    // A file whose verification failed was sent but has no good copy in
    // the account: it is not one backed up now.
    e.success = std::min(std::max<qint64>(e.success, 0), std::max<qint64>(e.total, 0));
    if (e.verificationFailed > 0 && e.success >= e.verificationFailed)
        e.success -= e.verificationFailed;
    if (const qint64 total = std::max<qint64>(e.total, 0);
        e.failure > 0 && e.failure <= total && !e.message.contains(QLatin1String("under maintenance"), Qt::CaseInsensitive))
        e.failure = std::max<qint64>(total - e.success - std::max<qint64>(e.inSync, 0), 0);
    return e;
}

// What one job's end is told as, worked out once at its start and read
// by each of the steps that record and report it.
struct OlderOnlineSessionLog::RunnerJobEnd {
    RunnerEnd e;
    // A run that gave up on its connection tells the user first.
    bool afterNotice = false;
    // The message as the records tell it.
    QString m;
    QDateTime now;
    QString start, word, element, final;
    bool restore = false;
    QString endShown, content, continuousLog, name;
    QString computer, folder;
    std::function<void(ClientOnlineLogController &)> configure;
    bool uploads = false;
    QString alert;
    std::optional<LogNode> day;
    QString dayFile;
    std::shared_ptr<LateSummary> late;
};

QString OlderOnlineSessionLog::endRunnerJob(const RunnerEnd &told)
{
    if (std::exchange(mRunnerEnded, true))
        return QString();
    RunnerJobEnd j = runnerJobEnd(told);
    // The end-status push to the profile's console session.
    dashboardEnded(j.final.startsWith(QLatin1String("Cancelled")) ? 2 : j.final.startsWith(QLatin1String("Failure")) ? 1 : 0);
    runnerDayRecord(j);
    queueRunnerRecords(told, j);
    const bool scheduledCancel = handOnRunnerEnd(j);
    closeRunnerLogs(j, scheduledCancel);
    if (mSetup.continuous)
        return j.final;
    postRunnerStatus(j);
    return j.final;
}

OlderOnlineSessionLog::RunnerJobEnd OlderOnlineSessionLog::runnerJobEnd(const RunnerEnd &told)
{
    RunnerJobEnd j;
    RunnerEnd &e = j.e;
    e = settledCounts(told);
    // A run that gave up on its connection tells the user first: its day's
    // record and its upload wait for the run's desktop notice.
    j.afterNotice = connectionLost(e.message);
    if (!j.afterNotice)
        trace(QStringLiteral("uploadSessionLog SolvaneDaemonController"));
    // A run that gave up on its connection is recorded as one that could
    // not reach the server; its reports keep the reason its logs give.
    j.m = connectionLost(e.message) ? QStringLiteral("Unable to establish connection with the server.")
                                    : QString(e.message).replace(QLatin1String("network Error"),
                                                                 QLatin1String("Unable to establish connection with the server."));
    const QString &m = j.m;
    RunnerEnd recorded = e;
    recorded.message = m;
    // The daemon's clock, as the session log's own stamps.
    j.now = Timing::now().toLocalTime();
    const QDateTime &now = j.now;
    const bool scheduled = !mSetup.continuous && e.scheduleStart.isValid();
    j.start = scheduled ? shown(e.scheduleStart.toLocalTime(), QStringLiteral("MM/dd/yyyy hh:mm:ss AP")) : mStartTime;
    j.word = runnerStatusWord(m, e.operationStatus, e.unauthorized);
    j.element = runnerStatusElement(m, e.total, j.word, mSetup.local);
    j.final = runnerFinalWord(m, e.total, j.word);
    j.restore = isRestore();
    // A successful online backup restarts the count of days without one.
    if (j.final == QLatin1String("Success") && !j.restore && !mSetup.local)
        SolvaneOperationLogsController::recordOnlineBackupSuccessTime(mSetup.profile, mSetup.user, mOwner);

    j.endShown = shown(now, QStringLiteral("MM/dd/yyyy hh:mm:ss AP"));
    j.content = runnerContent(recorded, j.start, j.endShown);
    // A folder-watch run's log is merged into the day's one.
    j.continuousLog =
        mRoot.isEmpty() ? QString() : mRoot + QStringLiteral("/Backup/") + shown(now, QStringLiteral(" MM-dd-yyyy")) + QStringLiteral("-00-00-00");
    j.name = mSetup.continuous ? QStringLiteral("Continuous Backup")
             : j.restore       ? QStringLiteral("Schedule Restore")
             : mSetup.local    ? QStringLiteral("Local Backup")
                               : QStringLiteral("Schedule Backup");
    // Without a folder name of its own the computer's logs go under its name.
    if (mSetup.computer.isEmpty())
        mSetup.computer = HVUtility::getRemoteFolderName(HVUtility::machineName());
    // A local backup's record goes to no upload; its file counts are
    // written all the same, as they are when the upload cannot be set up.
    j.uploads = !mSetup.local && prepareUploader(&j.computer, &j.folder, &j.configure);
    if (!j.uploads)
        j.folder = stagingFolder(&j.computer);
    j.alert = !j.final.startsWith(QLatin1String("Success")) && !j.final.startsWith(QLatin1String("Cancelled")) ? m : QString();
    return j;
}

void OlderOnlineSessionLog::runnerDayRecord(RunnerJobEnd &j) const
{
    // The day log's record, completed with its counts; a cancelled run's
    // failure reads as the cancel it was. Its session file is named once
    // the run's messages are written.
    if (mRoot.isEmpty())
        return;
    const RunnerEnd &e = j.e;
    const QDateTime &now = j.now;
    const OperationLogDayFile::Kind kind =
        mSetup.continuous ? OperationLogDayFile::Kind::ContinuousProtection : OperationLogDayFile::Kind::Ordinary;
    j.dayFile = mRoot + QStringLiteral("/LOGXML/") + OperationLogDayFile::fileNameForDate(now.date(), kind);
    LogNode &node = j.day.emplace();
    node.setRunnerForm(true);
    node.setDatetime(shown(now, QStringLiteral("MMM dd, yyyy hh:mm:ss AP")));
    node.setUname(mSetup.user);
    QString status = j.element;
    if (!mSetup.continuous && (e.cutOff || e.cancelled) && status == QLatin1String("Failure"))
        status = QStringLiteral("Cancelled");
    if (e.total == 0 && status == QLatin1String("Success"))
        status = QStringLiteral("--");
    node.setStatus(status);
    node.setContent(j.content);
    node.setOptype(mSetup.continuous ? QStringLiteral("7")
                   : j.restore       ? QStringLiteral("11")
                   : mSetup.local    ? QStringLiteral("14")
                                     : QStringLiteral("2"));
    node.setFiles(QString::number(std::max<qint64>(e.total, 0)));
    node.setFilesinsync(QString::number(std::max<qint64>(e.inSync, 0)));
    node.setLogfile(mSetup.continuous ? j.continuousLog : mSession);
    node.setLogname(QFileInfo(j.dayFile).completeBaseName());
    node.setDuration(e.total == 0 ? QStringLiteral("--:--:--")
                                  : HVUtility::getSessionDurationWithStartDate(mStartTime, HVUtility::getSessionLogTime()));
    node.setSize(QString::number(e.bytes));
    node.setAlert(j.alert);
    node.setBackedupfiles(QString::number(std::max<qint64>(e.success + e.inSync, 0)));
}

std::function<void()> OlderOnlineSessionLog::runnerRecordWrites(RunnerJobEnd &j)
{
    const bool magic = HVDaemonUtility::isMagicFileExists();
    const bool dashboard =
        j.uploads && !mSetup.continuous && !j.restore && mSetup.account->serverType() != AccountServerType::Rsync && j.e.total != 0;
    const QString letter = j.final.startsWith(QLatin1String("Success")) ? QStringLiteral("S")
                           : j.final == QLatin1String("Failure")         ? QStringLiteral("F")
                                                                         : QStringLiteral("C");

    // What the end writes in the user's folders, after the run's messages.
    return [uploader = mUploader, configure = std::move(j.configure), uploads = j.uploads, day = std::move(j.day),
            dayFile = j.dayFile, magic, dashboard, letter, name = j.name, computer = j.computer, folder = j.folder,
            start = j.start, now = j.now, final = j.final, element = j.element, content = j.content, e = j.e,
            local = mSetup.local, continuous = mSetup.continuous, user = mSetup.user,
            password = mSetup.account ? mSetup.account->password() : QString(), root = mRoot, owner = mOwner,
            home = mHome]() mutable {
        if (uploads)
            configure(*uploader);
        if (uploads && continuous)
            uploader->setCdpcompllog(QStringLiteral("Username - %1\nBackup Start Time : %2\nBackup End Time : %3\nFiles considered for "
                                                    "Backup: %4\nFiles backed up now: %5\n")
                                         .arg(user, start, shown(now, QStringLiteral("MM/dd/yyyy hh:mm:ss AP")))
                                         .arg(e.total)
                                         .arg(e.success)
                                     + QString(92, u'_'));
        if (uploads && uploader->OperationSessionFile().isEmpty() && final == QLatin1String("Success"))
            uploader->AppendOperationMessage(QStringLiteral("Backed up  successfully,\n%1\nFiles considered for backup :%2\nFiles already "
                                                            "present in your account :%3\nFiles backed up now :%4")
                                                 .arg(QString(50, u'-'))
                                                 .arg(e.total)
                                                 .arg(e.inSync)
                                                 .arg(e.success));
        // The name of the session file the upload carries, read before the
        // upload moves it away.
        const QString sessionFile = uploader ? uploader->OperationSessionFile() : QString();
        const QString lpath = local                 ? QString()
                              : sessionFile.isEmpty() ? QStringLiteral("No File")
                                                      : QFileInfo(sessionFile).fileName();
        if (day && SchedulerFiles::makeUserFolder(root + QStringLiteral("/LOGXML"), owner)) {
            if (!local)
                day->setLpath(lpath);
            OperationLogDayFile::WriteOptions options;
            options.replace = continuous;
            options.owner = owner;
            options.trustedBase = home;
            QString error;
            if (!OperationLogDayFile::append(dayFile, *day, options, &error))
                trace(QStringLiteral("Could not write the day log %1: %2").arg(dayFile, error));
        }
        if (uploads && !magic) {
            // The upload form: the status as classified, the operation by name.
            const QString record = uploadRecord(now, user, element, content, name, lpath);
            uploader->setOperationStatus(final);
            uploader->setIsCDP(continuous);
            uploader->AppendMessageSessionUpload(record, folder, QStringLiteral("/backup_restore_logs_do_not_delete/") + computer);
            SchedulerFiles::writeUserFile(folder + QStringLiteral("BackupTime.txt"),
                                          shown(now, QStringLiteral("MM/dd/yyyy hh:mm:ss AP")).toUtf8(), owner);
        }
        if (!folder.isEmpty() && !magic && SchedulerFiles::makeUserFolder(QFileInfo(folder).path(), owner)
            && SchedulerFiles::makeUserFolder(folder, owner)) {
            QVariantMap counts;
            if (e.total >= 0)
                counts.insert(QStringLiteral("FileCount"), QString::number(e.total));
            counts.insert(QStringLiteral("AlreadyPresent"), QString::number(e.inSync));
            if (e.success >= 0)
                counts.insert(QStringLiteral("SuccessCount"), QString::number(e.success));
            if (e.failure > 0)
                counts.insert(QStringLiteral("FailureCount"), QString::number(e.failure));
            counts.insert(QStringLiteral("totalSize"), HVUtility::formatedFileSizeAsString(double(e.bytes)));
            SchedulerFiles::writeUserFile(folder + QStringLiteral("FileCountInfo.plist"),
                                          PropertyList::toData(counts, PropertyList::Format::Xml), owner);
        }
        // The dashboard summary of a storage-service online backup that had files.
        if (dashboard)
            std::thread([uploader, user, password, letter, name,
                         quota = e.bytes ? HVUtility::formatedFileSizeAsString(double(e.bytes)) : QStringLiteral("0"),
                         date = shown(now, QStringLiteral("yyyy-MM-dd HH:mm:ss")), computer, e] {
                if (!uploader->sendDashboardInfoforUser(user, password, 2, letter, name, quota, date, computer, e.total, e.success,
                                                        e.failure, e.inSync))
                    trace(QStringLiteral("The dashboard summary did not reach the dashboard server"));
            }).detach();
    };
}

void OlderOnlineSessionLog::queueRunnerRecords(const RunnerEnd &told, RunnerJobEnd &j)
{
    std::function<void()> writes = runnerRecordWrites(j);
    // A run that spent its retries and tells the user first writes its
    // reason in its summary only after its day's record and upload.
    const std::optional<RunnerRun::Job> active = RunnerRun::shared().job();
    const auto late = told.summaryAfterUpload && j.afterNotice && active && active->account == mSetup.user && !mSetup.continuous
                              && mWritten && !summaryPath().isEmpty()
                          ? std::make_shared<LateSummary>(LateSummary{summaryPath(), QString(), mOwner})
                          : nullptr;
    j.late = late;
    j.e.summaryAfterUpload = late != nullptr;
    // The daemon's end waits for these records and their upload while they
    // are queued: an exit before the writer reaches them lost both.
    auto upload = [writes = std::move(writes), queue = mWrites, traced = !j.afterNotice, late,
                   inFlight = OnlineLogUploader::InFlight()]() mutable {
        if (!traced)
            trace(QStringLiteral("uploadSessionLog SolvaneDaemonController"));
        auto run = [writes = std::move(writes), inFlight, summary = late ? *late : LateSummary{}]() mutable {
            writes();
            if (!summary.text.isEmpty())
                SchedulerFiles::writeUserFile(summary.path, summary.text.toUtf8(), summary.owner);
        };
        if (queue)
            queue->add(std::move(run));
        else
            run();
    };
    if (!j.afterNotice || !RunnerRun::shared().setAfterNotice(mSetup.user, upload))
        upload();
}

bool OlderOnlineSessionLog::handOnRunnerEnd(const RunnerJobEnd &j)
{
    const RunnerEnd &e = j.e;
    // The run's end notice points the user at the session log written.
    RunnerRun::shared().setSessionLog(mSetup.user, mSetup.continuous ? j.continuousLog : mSession);
    // Its e-mail report tells the job's end as these records do.
    RunnerRun::Job::End record;
    record.message = e.message;
    // A scheduled job the user cancelled: its logs keep the user's cancel
    // and its reports say the scheduled job was cancelled. A backup
    // stopped for another reason (cut-off, low battery, a drive gone, the
    // set changed) keeps that reason in its reports. A scheduled job the
    // user cancelled closes the daemon's session log with that cancel
    // after the counts; one the daemon stopped for a reason of its own
    // (the cut-off, a low battery) never says the user cancelled it.
    bool scheduledCancel = false;
    if (const std::optional<RunnerRun::Job> job = RunnerRun::shared().job();
        job && job->account == mSetup.user && !job->daemonEnding && e.cancelled) {
        const bool scheduled = job->origin == QLatin1String("Scheduled");
        scheduledCancel = scheduled && !e.cutOff && job->cancelReason.isEmpty();
        if (job->kind == RunnerRun::Kind::Restore) {
            if (scheduled)
                record.message = QStringLiteral(" The scheduled restore has been cancelled.");
        } else if (!e.cutOff && e.message == QLatin1String("Backup operation cancelled by the user")) {
            if (scheduled) {
                record.message = QStringLiteral(" The scheduled backup has been cancelled.");
            } else if (job->origin == QLatin1String("FolderWatch")) {
                record.message = QStringLiteral(" The continuous backup has been cancelled.");
            }
        }
    }
    // The reports tell a cut-off stop as a sentence of its own.
    if (e.cutOff && !e.message.endsWith(u'.'))
        record.message = u' ' + e.message + u'.';
    record.word = j.final;
    record.operationStatus = e.operationStatus;
    record.total = e.total;
    record.inSync = e.inSync;
    record.success = e.success;
    record.failure = e.failure;
    record.bytes = e.bytes;
    record.volumesEjected = e.volumesEjected;
    record.quotaLimited = e.quotaLimited;
    record.unauthorized = e.unauthorized;
    record.backupSetChanged = e.backupSetChanged;
    RunnerRun::shared().setEndRecord(mSetup.user, record);
    return scheduledCancel;
}

bool OlderOnlineSessionLog::reportsBeforeCounts(const RunnerJobEnd &j) const
{
    // A run that ends through its clean-up (done, failed, cancelled,
    // stopped by the quota, for its account's maintenance or its refused
    // user) is reported before it logs its counts and signs off. A run
    // stopped at its cut-off time or for a list it lost logs its counts
    // first, one that gave up on its connection tells only its notice, a
    // restore stopped for its account is reported by its cancel after its
    // counts; a folder-watch run's counts end the day's log.
    const RunnerEnd &e = j.e;
    if (mSetup.continuous || e.cutOff || j.afterNotice || e.message == QLatin1String(kLowBattery)
        || e.message == RunnerEndPaths::listMissingText(j.restore))
        return false;
    return !(j.restore && (e.message.contains(QLatin1String("under maintenance"), Qt::CaseInsensitive) || e.unauthorized));
}

void OlderOnlineSessionLog::closeRunnerLogs(const RunnerJobEnd &j, bool scheduledCancel)
{
    // The daemon's session log closes each job of the account with its
    // counts and its sign-off. A run reported before its counts has them
    // and its sign-off go to the daemon's session log once its reports
    // are out. Its own logs are written now, whole; the e-mail's line
    // goes into its session log before what it logged after reporting.
    const bool afterReports = reportsBeforeCounts(j);
    QStringList held, afterExit;
    mTailFrom = -1;
    logTransferCounts(j.e, scheduledCancel, afterReports ? &held : nullptr, afterReports ? &afterExit : nullptr);
    QString tail;
    if (afterReports && mWritten && mTailFrom >= 0 && mTailFrom < mLines.size()) {
        tail = QStringList(mLines.mid(mTailFrom)).join(u'\n');
        if (!tail.endsWith(u'\n'))
            tail += u'\n';
    }
    if (j.late) {
        if (!mSummary.isEmpty() && !mSummary.endsWith(u'\n'))
            mSummary += u'\n';
        mSummary += j.e.message + u'\n';
        j.late->text = mSummary;
    }
    const QString logout = mSetup.user.isEmpty() ? QString() : QStringLiteral("%1 has logged out").arg(mSetup.user);
    // The daemon's end waits for held lines as for the day's records.
    auto signOff = [held, logout, afterExit, inFlight = afterReports ? std::optional<OnlineLogUploader::InFlight>(std::in_place) : std::nullopt](
                       const std::function<void()> &countsLogged, const std::function<void()> &signedOff) {
        HVBackupProgressLogger *log = HVBackupProgressLogger::progressLogger();
        for (const QString &line : held)
            log->logDaemonSession(line, true);
        if (countsLogged)
            countsLogged();
        if (!logout.isEmpty())
            log->logDaemonSession(logout, true);
        if (signedOff)
            signedOff();
        for (const QString &line : afterExit)
            log->logDaemonSession(line, true);
    };
    if (!afterReports || !RunnerRun::shared().setAfterReports(mSetup.user, signOff, tail))
        signOff({}, {});
    else
        // What the run logged until its end is out now, not only once its
        // counts are.
        HVBackupProgressLogger::progressLogger()->flushDaemonSession();
}

void OlderOnlineSessionLog::postRunnerStatus(const RunnerJobEnd &j) const
{
    const QString &final = j.final;
    if (j.restore) {
        // The console hears that the account was active.
        emit UserDS::userDsObject()->logOperationStatus(OperationStatusNotice::lastActivity(mSetup.user, mSetup.profile));
    } else {
        const QChar first = final.startsWith(QLatin1String("Success"))     ? u'0'
                            : final.startsWith(QLatin1String("Cancelled")) ? u'2'
                                                                           : u'1';
        const bool success = first == u'0';
        emit UserDS::userDsObject()->logOperationStatus(
            OperationStatusNotice::backupStatus(mSetup.user, mSetup.profile, QString(first) + (mSetup.local ? QStringLiteral("_1") : QStringLiteral("_0")),
                                                success || j.m.isEmpty() ? QString() : j.m));
    }
    // The monitors' log list: the job by its scheduled name, in the slot
    // its day-log record fills.
    postLogNotification(final, j.e.total, OlderOnlineSessionLog::now(),
                        mSetup.local ? QStringLiteral("Schedule Local Backup") : j.name);
}

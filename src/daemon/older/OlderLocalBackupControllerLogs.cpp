// The log half of OlderLocalBackupController: the session log from the
// run's start to its end with its summary and errors file, the day record,
// the job runner's records of a scheduled run, the monitors' notices and
// the console's logs of the run.
#include "older/OlderLocalBackupController.h"
#include "older/OlderLocalBackupControllerPrivate.h"

#include "foundation/DaemonSupportFileManager.h"
#include "foundation/ProfileFileReads.h"
#include "foundation/SchedulerFiles.h"
#include "foundation/UserDS.h"
#include "logs/LogNode.h"
#include "older/OlderBackupVerdict.h"
#include "older/OlderOnlineSessionLog.h"
#include "older/OlderOperationsLink.h"
#include "protocol/MonitorNoticeMessages.h"
#include "records/RemoteDashboardLink.h"
#include "runner/RunnerRun.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

using namespace OlderLocalBackupControllerPrivate;

void OlderLocalBackupController::startRemoteLogs()
{
    RemoteDashboardLink *link = RemoteDashboardLink::installed();
    if (!link || mRemote)
        return;
    RemoteOperationFacts facts;
    facts.userName = mUser;
    facts.profileName = mProfile;
    facts.operationType = CoreOperationType::LocalBackup;
    facts.olderPath = true;
    // A drive the profile may not use ends the console's progress as such;
    // so does every run of the job runner.
    if (mDriveForbidden)
        facts.progressType = QStringLiteral("2");
    else if (OlderEngineDriver::isJobRunnerRequest(mRequest))
        facts.stopProgressType = facts.dataProgressType = QStringLiteral("2");
    mRemote = link->logsForOperation(facts);
}

QString OlderLocalBackupController::sessionLogPath() const
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mProfile);
    files.setSolvaneUserName(mUser);
    const QString root = files.pathForApplicationFile(DaemonFileCode::SessionLogsNewFolderPath);
    if (root.isEmpty() || !mStarted.isValid())
        return QString();
    return root + QStringLiteral("/Backup/") + mSessionName;
}

void OlderLocalBackupController::postLogNotification(const QString &status, const QString &endTime)
{
    const QString session = sessionLogPath();
    InProgressLogMessage notice;
    notice.opType = runnerScheduled() ? QStringLiteral("Schedule Local Backup") : QStringLiteral("Local Backup");
    notice.Status = status;
    notice.TotalFileCount = QString::number(mCounts.considered);
    notice.SyncFileCount = QStringLiteral("0");
    // The running row gives its start as the day records give theirs; the
    // end gives the session log's start.
    // The session log's start, read on the timing layer's clock as every
    // time of the run is.
    const QDateTime started = QLocale::c().toDateTime(mStartTime, QStringLiteral("MM-dd-yyyy HH:mm:ss"));
    notice.StartTime = endTime.isEmpty() && started.isValid()
                           ? QLocale::c().toString(started, QStringLiteral("MMM dd, yyyy hh:mm:ss AP"))
                           : mStartTime;
    notice.username = mUser;
    notice.logfile = InProgressLogMessage::dayOfSessionLog(session);
    if (!session.isEmpty())
        notice.logFilePath = session;
    if (!mStartTime.isEmpty() && !endTime.isEmpty())
        notice.duration = HVUtility::getSessionDurationWithStartDate(mStartTime, endTime);
    const QVariantMap message = notice.toFrame().toVariantMap();
    // The run's own profile only: the account signed in elsewhere does not
    // own this run.
    mOlder.users->sendData(message, 100, mProfile.isNull() ? QStringLiteral("") : mProfile);
}

QVariantMap OlderLocalBackupController::throttlePreferences() const
{
    QVariantMap all = ProfileFileReads::readDictionaryAt(HVLocalizedString(QStringLiteral("DeamonPreferencePath")));
    return all.contains(mUser) ? all.value(mUser).toMap() : all;
}

QString OlderLocalBackupController::sessionLogHeader(const QVariantMap &prefs) const
{
    // The session log: what ran, to where, from which set, at what throttle.
    QString log = QStringLiteral("%1 Version: %2\nUsername: %3\nStart Time: %4\n")
                      .arg(HVLocalizedString(QStringLiteral("ApplicationName")), HVUtility::bundleVersion(), mUser,
                           mStartTime.toUpper());
    if (!runnerScheduled() || mMultipleComputer.enabled)
        log += QStringLiteral("Backup location: '%1'\n").arg(mDrive);
    log += runnerScheduled() ? runnerSetContents(mSet) : QStringLiteral("\nBackup set content:\n") + mSet.join(u'\n') + u'\n';
    if (prefs.value(QStringLiteral("EnableBandwidthThrottleKey")).toBool())
        log += QStringLiteral("\nThrottle Value: [Mac in use: %1] [Mac not in use: %2]\n")
                   .arg(prefs.value(QStringLiteral("BandwidthThrottleAutoPauseKey")).toString(),
                        prefs.value(QStringLiteral("BandwidthThrottleForIdleKey")).toString());
    // The driver knows the value once it applied it; before that (and in a
    // run that never starts the utility) the user's setting gives it.
    QString throttle = mDriver ? mDriver->throttleValue() : QString();
    if (throttle.isEmpty())
        throttle = OlderOperationsLink::link().bandwidthThrottleValueFor(mUser);
    log += QStringLiteral("\nCurrent bandwidth throttle value: %1\n").arg(throttle);
    return log;
}

void OlderLocalBackupController::startSessionLog()
{
    // The session log is there from the start, with what the run is about:
    // the running row names it, and a run that never ends leaves it behind.
    const QString session = sessionLogPath();
    if (session.isEmpty())
        return;
    const std::optional<uid_t> owner = SchedulerFiles::ownerForProfile(mProfile);
    const bool created = SchedulerFiles::makeUserFolder(QFileInfo(session).path(), owner)
                         && SchedulerFiles::writeUserFile(session, sessionLogHeader(throttlePreferences()).toUtf8(), owner);
    mOlder.logger->logInteractiveTrace(
        QStringLiteral("mBackupSessionFilePath %1 fileCreated %2 error %3")
            .arg(session, created ? QStringLiteral("1") : QStringLiteral("0"),
                 created ? QStringLiteral("(null)") : QStringLiteral("the session log could not be written")),
        true);
}

void OlderLocalBackupController::writeLogs(const QString &state, const QString &errorText)
{
    // The profile's own files: 0700 folders, 0600 files, handed to its user.
    const std::optional<uid_t> owner = SchedulerFiles::ownerForProfile(mProfile);
    const QString session = sessionLogPath();
    if (session.isEmpty())
        return;
    if (!SchedulerFiles::makeUserFolder(QFileInfo(session).path(), owner))
        return;
    const QString end = HVUtility::getSessionLogTime();
    const bool success = state == QLatin1String("Success");
    const bool cancelled = state == QLatin1String("Cancel");
    const QVariantMap prefs = throttlePreferences();
    QString log = sessionLogHeader(prefs);
    if (!mSessionLines.isEmpty())
        log += u'\n' + mSessionLines.join(u'\n') + u'\n';

    QString summary;
    const QString status = composeEnd(state, errorText, end, log, summary);
    SchedulerFiles::writeUserFile(session, log.toUtf8(), owner);
    SchedulerFiles::writeUserFile(session + QStringLiteral(".summary"), summary.toUtf8(), owner);
    if (!mErrorLines.isEmpty())
        SchedulerFiles::writeUserFile(session + QStringLiteral("_info"), mErrorLines.join(u'\n').toUtf8(), owner);

    if (runnerScheduled()) {
        endRunnerRecord(state, mEjected ? kRunnerEjected : errorText, session, log, summary, prefs);
        return;
    }
    writeDayRecord(state, errorText, session, status, end, owner);

    // The monitors' log list and the in-process status of the run.
    postLogNotification(success ? QStringLiteral("Success") : cancelled && !mEjected ? QStringLiteral("Cancelled") : QStringLiteral("Error"),
                        end);
    const QString alert = mEjected ? kEjected : errorText;
    emit mOlder.users->logOperationStatus(OperationStatusNotice::backupStatus(
        mUser, mProfile, success ? QStringLiteral("0_1") : cancelled ? QStringLiteral("2_1") : QStringLiteral("1_1"),
        success ? QString() : alert));
}

QString OlderLocalBackupController::composeEnd(const QString &state, const QString &errorText, const QString &end,
                                               QString &log, QString &summary) const
{
    const bool success = state == QLatin1String("Success");
    const bool cancelled = state == QLatin1String("Cancel");
    const QString size = HVUtility::formatedFileSizeAsString(double(mCounts.bytes));
    // The files already present are on the drive, however the run ended.
    auto counts = [&](const QString &where) {
        return QStringLiteral("Files considered for backup: %1\nFiles already present in your %2: %3\nFiles backed up now: %4 Size: %5\n")
            .arg(QString::number(mCounts.considered), where, QString::number(mCounts.incremental),
                 QString::number(mCounts.succeeded), size);
    };
    const QString disconnected =
        QStringLiteral("\nNOTE:  Files / folders may not be considered for backup if the selected drives are disconnected.");
    const QString excludedText = QStringLiteral(
        "Some of the files/folders selected for backup may have been excluded from the operation. To view excluded files / "
        "folders, go to the \"Exclude Files / Folders from backup\" section of Settings tab in Solvane application.\n");
    QString status;
    // A runner run's summary gets its counts, exclusions and drives in the
    // runner's own form at its end (endRunnerJob).
    const bool ownSummary = !runnerScheduled();
    if (success) {
        if (!mEjectedVolumes.isEmpty())
            log += disconnected + u'\n';
        log += QStringLiteral("\nEnd Time: %1\n").arg(end.toUpper());
        // A runner run says how it ended after its counts (endRunnerJob).
        if (!mExcludedItems && ownSummary)
            log += QStringLiteral("Backed up successfully\n");
        else if (ownSummary)
            summary += excludedText;
        if (ownSummary) {
            log += QStringLiteral("--------------------------------------------------\n");
            summary += counts(QStringLiteral("device"));
            if (!mEjectedVolumes.isEmpty())
                summary += disconnected.mid(1) + u'\n';
        }
        status = mCounts.considered ? QStringLiteral("Success") : QStringLiteral("--");
    } else if (cancelled && !mEjected) {
        // A runner's stop says who or what stopped it (the user, or a
        // reason of its own such as a low battery) here, before the end
        // time: what the runner wrote into the log before is replaced now.
        log += !runnerScheduled()      ? QStringLiteral("\nBackup operation cancelled\n")
               : mStopReason.isEmpty() ? QStringLiteral("\nBackup operation cancelled by the user\n")
                                       : u'\n' + mStopReason + u'\n';
        log += QStringLiteral("\nEnd Time: %1\n").arg(end.toUpper());
        summary += mStoppedForOnline      ? QStringLiteral("Local backup cancelled due to initialization of Online backup\n")
                   : !mStopReason.isEmpty() ? mStopReason + u'\n'
                                            : QStringLiteral("Backup operation cancelled by the user\n");
        if (ownSummary)
            summary += counts(QStringLiteral("account"));
        status = QStringLiteral("Cancelled");
    } else {
        // A runner run that gave up on its connection has its end write its
        // reason into its summary and its end time, both after its counts.
        const bool endsAfterCounts = runnerScheduled() && !mEjected && OlderOnlineSessionLog::endWritesEndTime(errorText, false, false);
        if (mEjected && runnerScheduled()) {
            // The runner's session log and its summary say why, the
            // daemon's session log what happened to the drive.
            summary += u'\n' + kEjected + u'\n';
            log += u'\n' + kEjected + u'\n';
            mOlder.logger->logDaemonSession(QStringLiteral("Error : device is not conected."), false);
        } else if (mEjected) {
            summary += kEjected + u'\n';
            log += u'\n' + kEjected + u'\n';
        }
        if (mCounts.failed || errorText.size() > 1 || mEjected) {
            if (mExcludedItems && ownSummary)
                summary += excludedText;
            if (mStoppedForOnline)
                summary += QStringLiteral("Local backup cancelled due to initialization of Online backup\n");
            if (ownSummary)
                summary += counts(QStringLiteral("account"));
            if (mCounts.failed && ownSummary)
                summary += QStringLiteral("Files failed to backup: %1\n").arg(mCounts.failed);
            if (!errorText.isEmpty() && !mEjected && !endsAfterCounts)
                summary += errorText + u'\n';
        }
        if (!endsAfterCounts)
            log += QStringLiteral("\nEnd Time: %1\n").arg(end.toUpper());
        status = QStringLiteral("Failure");
    }
    return status;
}

void OlderLocalBackupController::writeDayRecord(const QString &state, const QString &errorText, const QString &session,
                                                const QString &status, const QString &end, std::optional<uid_t> owner)
{
    const bool success = state == QLatin1String("Success");
    const bool cancelled = state == QLatin1String("Cancel");
    const QString root = QFileInfo(QFileInfo(session).path()).path();
    // The day's record for the log viewers.
    const QString logXml = root + QStringLiteral("/LOGXML");
    if (SchedulerFiles::makeUserFolder(logXml, owner)) {
        const QString dayFile =
            logXml + u'/' + OperationLogDayFile::fileNameForDate(QDate::currentDate(), OperationLogDayFile::Kind::Ordinary);
        const QString endShown = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("MM/dd/yyyy hh:mm:ss AP")).toUpper();
        LogNode node;
        node.setDatetime(QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("MMM dd, yyyy hh:mm:ss AP")));
        node.setUname(mUser);
        node.setStatus(status);
        node.setDuration(HVUtility::getSessionDurationWithStartDate(mStartTime, end));
        node.setFiles(QString::number(mCounts.considered));
        node.setFilesinsync(QString::number(mCounts.incremental));
        node.setContent(QStringLiteral("Ref : Username - %1!!!%2 Version: %3!!!Computer Name : %4!!!%5!!!Local Backup Start Time : "
                                       "%6!!!Local Backup End Time : %7!!!Files considered for Local Backup: %8!!!Files already "
                                       "present in your device: %9!!!")
                            .arg(mUser, HVLocalizedString(QStringLiteral("ApplicationName")), HVUtility::bundleVersion(),
                                 HVUtility::currentMachineName(), status, mStartTime.toUpper(), endShown,
                                 QString::number(mCounts.considered), QString::number(mCounts.incremental)));
        node.setOptype(QStringLiteral("13"));
        node.setLogfile(session);
        node.setLogname(QFileInfo(dayFile).completeBaseName());
        node.setSize(QString::number(mCounts.bytes));
        if (!success && !(cancelled && !mEjected))
            node.setAlert(mEjected ? kEjected : errorText);
        node.setBackedupfiles(QString::number(mCounts.incremental + mCounts.succeeded));
        node.setReportForm(LogNode::ReportSide::LocalBackup);
        OperationLogDayFile::WriteOptions options;
        options.owner = owner;
        options.trustedBase = mHome;
        QString error;
        if (!OperationLogDayFile::append(dayFile, node, options, &error))
            trace(QStringLiteral("Could not write the day log %1: %2").arg(dayFile, error));
    }
}

void OlderLocalBackupController::endRunnerRecord(const QString &state, const QString &errorText, const QString &session,
                                                 const QString &sessionText, const QString &summaryText, const QVariantMap &bandwidth)
{
    // What the start read of the account: the end runs on the daemon's
    // thread, where the profile's files are not read again.
    const std::optional<SolvaneUserData> &account = mAccount;
    OlderOnlineSessionLog::Setup setup;
    setup.operation = QStringLiteral("Backup");
    setup.user = mUser;
    setup.profile = mProfile;
    setup.computer = account ? account->mpcName() : QString();
    setup.account = account;
    setup.type = mUserType;
    setup.local = true;
    setup.context = mOlder;
    OlderOnlineSessionLog log(setup);
    log.setStartTime(mStartTime);
    log.setSessionPath(session);
    log.takeWrittenLogs(sessionText, summaryText);
    OlderOnlineSessionLog::RunnerEnd end;
    end.bandwidth = bandwidth;
    end.currentThrottle = mDriver ? mDriver->throttleValue() : OlderOperationsLink::link().bandwidthThrottleValueFor(mUser);
    end.excluded = mExcludedItems;
    const bool success = state == QLatin1String("Success");
    const bool cancelled = state == QLatin1String("Cancel") && !mEjected;
    end.message = success     ? QStringLiteral("Completed Successfully")
                  : cancelled ? (mStopReason.isEmpty() ? QStringLiteral("Backup operation cancelled by the user") : mStopReason)
                              : errorText;
    if (success && mCounts.failed) {
        const int threshold = OlderBackupVerdict::thresholdFromSettings(mUserDefaults.value(mUser));
        end.operationStatus = OlderBackupVerdict::succeededWithFailures(mCounts.succeeded, mCounts.failed, threshold, QString()) ? 1 : 2;
    } else {
        end.operationStatus = success ? 0 : 2;
    }
    mCounts.into(end);
    end.cancelled = cancelled;
    end.volumesEjected = !mEjectedVolumes.isEmpty();
    if (const std::optional<RunnerRun::Job> job = mOlder.runnerRun->job(); job && job->account == mUser)
        end.scheduleStart = job->scheduleTime;
    log.endRunnerJob(end);
}

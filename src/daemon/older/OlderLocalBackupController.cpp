#include "older/OlderLocalBackupController.h"
#include "older/OlderLocalBackupControllerPrivate.h"
#include "runner/RunnerRootListing.h"
#include "runner/RunnerSchedulePoll.h"
#include "utility/ProxySettings.h"

#include "foundation/ProfileFileReads.h"
#include "older/OlderRunAs.h"
#include "older/OlderSetFeed.h"
#include "older/SentFileLine.h"
#include "older/OlderWifiSmallFiles.h"
#include "older/OlderOperationsLink.h"
#include "older/OlderBackupVerdict.h"
#include "older/OlderOnlineSessionLog.h"
#include "runner/RunnerAccountErrors.h"
#include "runner/RunnerFailureDays.h"
#include "runner/RunnerRun.h"

#include "catalogue/DbPathsFile.h"
#include "enumeration/SizeCalculationScheduler.h"
#include "filestate/LocalSolvaneDBManager.h"
#include "foundation/BackupSetEntries.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/UserDS.h"
#include "utility/HavrelExtension.h"
#include "older/OlderEngineDriver.h"
#include "platform/Paths.h"
#include "protocol/MonitorNoticeMessages.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "records/EngineArgumentTable.h"
#include "older/OlderEngineCommandLine.h"
#include "older/OlderRunOutcome.h"
#include "records/RemoteDashboardLink.h"
#include "remote/ConsoleUserFiles.h"
#include "logs/LogNode.h"
#include "foundation/SchedulerFiles.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTimer>

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <csignal>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using namespace OlderLocalBackupControllerPrivate;

namespace {

const QString kOperation = QStringLiteral("IntLocalBackup");

} // namespace

OlderLocalBackupController::OlderLocalBackupController(const BackupRestoreMessage &request, std::function<void()> finished)
    : OlderPausableController(kOperation, request, std::move(finished))
    , mMpc(request.mpcName.value_or(QString()))
{
    // The run's frames go to the application of its own profile only, never
    // to the same account signed in at another profile; a job runner's run
    // tells its progress to that profile's monitor too.
    keepFramesToProfile(request, mProfile);
}

OlderLocalBackupController::~OlderLocalBackupController()
{
    // The walker holds the drivers: it ends before they go.
    mWalkStop->store(true);
    if (mWalker.joinable())
        mWalker.join();
}

void OlderLocalBackupController::consolePaused()
{
    if (mRemote)
        mRemote->operationPaused();
}

void OlderLocalBackupController::send(const QString &state, const QVariant &data)
{
    sendFrame(state, data);
}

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
    UserDS::userDsObject()->sendData(message, 100, mProfile.isNull() ? QStringLiteral("") : mProfile);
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
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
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
    const QString root = QFileInfo(QFileInfo(session).path()).path();
    if (!SchedulerFiles::makeUserFolder(QFileInfo(session).path(), owner))
        return;
    const QString end = HVUtility::getSessionLogTime();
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

    const QVariantMap prefs = throttlePreferences();
    QString log = sessionLogHeader(prefs);
    if (!mSessionLines.isEmpty())
        log += u'\n' + mSessionLines.join(u'\n') + u'\n';

    QString summary;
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
        // A runner's stop for a reason of its own (a low battery) says it
        // here: what the runner wrote into the log before is replaced now.
        log += runnerScheduled() && !mStopReason.isEmpty() ? u'\n' + mStopReason + u'\n'
                                                           : QStringLiteral("\nBackup operation cancelled\n");
        log += QStringLiteral("\nEnd Time: %1\n").arg(end.toUpper());
        summary += mStoppedForOnline      ? QStringLiteral("Local backup cancelled due to initialization of Online backup\n")
                   : !mStopReason.isEmpty() ? mStopReason + u'\n'
                                            : QStringLiteral("Backup operation cancelled by the user\n");
        if (ownSummary)
            summary += counts(QStringLiteral("account"));
        status = QStringLiteral("Cancelled");
    } else {
        if (mEjected && runnerScheduled()) {
            // The runner's session log and its summary say why, the
            // daemon's session log what happened to the drive.
            summary += u'\n' + kEjected + u'\n';
            log += u'\n' + kEjected + u'\n';
            HVBackupProgressLogger::progressLogger()->logDaemonSession(QStringLiteral("Error : device is not conected."),
                                                                       false);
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
            if (!errorText.isEmpty() && !mEjected)
                summary += errorText + u'\n';
        }
        log += QStringLiteral("\nEnd Time: %1\n").arg(end.toUpper());
        status = QStringLiteral("Failure");
    }
    SchedulerFiles::writeUserFile(session, log.toUtf8(), owner);
    SchedulerFiles::writeUserFile(session + QStringLiteral(".summary"), summary.toUtf8(), owner);
    if (!mErrorLines.isEmpty())
        SchedulerFiles::writeUserFile(session + QStringLiteral("_info"), mErrorLines.join(u'\n').toUtf8(), owner);

    if (runnerScheduled()) {
        endRunnerRecord(state, mEjected ? kRunnerEjected : errorText, session, log, summary, prefs);
        return;
    }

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

    // The monitors' log list and the in-process status of the run.
    postLogNotification(success ? QStringLiteral("Success") : cancelled && !mEjected ? QStringLiteral("Cancelled") : QStringLiteral("Error"),
                        end);
    const QString alert = mEjected ? kEjected : errorText;
    emit UserDS::userDsObject()->logOperationStatus(OperationStatusNotice::backupStatus(
        mUser, mProfile, success ? QStringLiteral("0_1") : cancelled ? QStringLiteral("2_1") : QStringLiteral("1_1"),
        success ? QString() : alert));
}

bool OlderLocalBackupController::runnerScheduled() const
{
    return OlderEngineDriver::isJobRunnerRequest(mRequest)
           && mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString() == QLatin1String("Scheduled");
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
    end.total = mCounts.considered;
    end.inSync = mCounts.incremental;
    end.success = mCounts.succeeded;
    end.failure = mCounts.failed;
    end.bytes = mCounts.bytes;
    end.cancelled = cancelled;
    end.volumesEjected = !mEjectedVolumes.isEmpty();
    if (const std::optional<RunnerRun::Job> job = RunnerRun::shared().job(); job && job->account == mUser)
        end.scheduleStart = job->scheduleTime;
    log.endRunnerJob(end);
}

void OlderLocalBackupController::begin()
{
    QString why;
    if (!prepare(&why)) {
        trace(QStringLiteral("Local backup of %1 not started: %2").arg(mUser, why));
        fail(why);
        return;
    }
    // The account identity the local drive's listing signs in with lies
    // below the profile's home: written on a worker, the start going on
    // here once it is.
    onWorkerBelowHome(
        [profile = mProfile, account = *mAccount] {
            OlderOperationsLink::link().setLDBDetailsPList(profile, account, "LDBDetailsLocalFilePath");
        },
        [this](bool written) {
            if (!written)
                trace(QStringLiteral("The listing details of %1 were not written: its home did not answer").arg(mUser));
            beginRun();
        });
}

void OlderLocalBackupController::beginRun()
{
    traceExecuteStart();
    if (mWifi && !HVUtility::isSolvaneWifiDiskForProfile(mProfile)) {
        const QString line = QStringLiteral("Will not start Engine Two for Local backup");
        if (OlderEngineDriver::isJobRunnerRequest(mRequest))
            HVBackupProgressLogger::progressLogger()->logScheduleTrace(line, true);
        else
            HVBackupProgressLogger::progressLogger()->logInteractiveTrace(line, true);
    }
    mStarted = QDateTime::currentDateTime();
    mSessionName = RunnerSchedule::runSessionLogName(runnerScheduled(), mStarted);
    mStartTime = HVUtility::getSessionLogTime();
    if (runnerScheduled()) {
        if (mMultipleComputer.enabled)
            HVBackupProgressLogger::progressLogger()->logDaemonSession(
                QStringLiteral("Multiple Mac Backup option has been enabled : %1").arg(mMultipleComputer.folderName), true);
        HVBackupProgressLogger::progressLogger()->logDaemonSession(runnerSetContents(mSet), true);
    }
    if (OlderEngineDriver::isJobRunnerRequest(mRequest)) {
        daemonTrace(QStringLiteral("ExecuteBackup : writeBackupsetObjectsToFile backupsetCount %1").arg(mSet.size()));
        daemonTrace(QStringLiteral("Start of writeBackupsetObjectsToFile For Normal User "));
    }
    // The application opens the run's row now: the walk of a large set
    // takes a while, and the user may stop the run meanwhile.
    runStarted();
    walkInBackground();
}

void OlderLocalBackupController::pauseProcess()
{
    // The drivers are the walker's until the walk has ended (or, for a
    // streamed walk, until the engines start): the pause is handed on then.
    if (mWalking && !mEnginesStarted) {
        if (!mEnded && !mPaused) {
            mPaused = true;
            consolePaused();
        }
        return;
    }
    OlderPausableController::pauseProcess();
}

void OlderLocalBackupController::resumeProcess()
{
    if (mWalking && !mEnginesStarted) {
        if (!mEnded && mPaused) {
            mPaused = false;
            send(QStringLiteral("Resume"));
        }
        return;
    }
    OlderPausableController::resumeProcess();
}

void OlderLocalBackupController::traceExecuteStart()
{
    if (std::exchange(mExecuteStartTraced, true))
        return;
    trace(QStringLiteral("StartBackup : Executing Backup"));
    trace(QStringLiteral("ExecuteBackup : start"));
}

void OlderLocalBackupController::runStarted()
{
    send(QStringLiteral("Start"));
    if (!runnerScheduled())
        startSessionLog();
    postLogNotification(QStringLiteral("Inprogress"), QString());
    startRemoteLogs();
    if (mRemote)
        mRemote->operationStarted();
}

QString OlderLocalBackupController::ejectedText() const
{
    return runnerScheduled() ? kRunnerEjected : kEjected;
}

bool OlderLocalBackupController::driveGone() const
{
    // A lazily unmounted drive leaves its empty mount folder behind.
    return !HVUtility::isVolume(mDrive) || !QFileInfo(mDestination).isDir();
}

void OlderLocalBackupController::volumeUnmounted(const QString &mountPoint)
{
    if (!mEnded)
        noteUnmountedSetVolume(mSet, mountPoint, mEjectedVolumes);
}

bool OlderLocalBackupController::isRetry() const { return mDriver && !mEnded && (!mWalking || mEnginesStarted) && mDriver->isRetrying(); }

void OlderLocalBackupController::stopProcess(const BackupRestoreMessage &request)
{
    if (holdsStop(request) || mEnded || mStopped)
        return;
    mStopped = true;
    // The walk ends at its next file; its end concludes the run.
    mWalkStop->store(true);
    if (request.extra.contains(QStringLiteral("isDiskEjectedWhileBackupIsInProgress")))
        mEjected = true;
    // Stopped because an online backup of the account is starting.
    if (request.extra.contains(QStringLiteral("isBackupStoppedDueToTimer")))
        mStoppedForOnline = true;
    // Stopped by the daemon's end, which the user did not ask for.
    mStopReason = request.extra.value(QStringLiteral("CancelReason")).toString().trimmed();
    // An online backup starts in its place: the online walk goes on for it.
    if (!mStoppedForOnline)
        stopOnlineEnumeration();
    if (mWalking && !mEnginesStarted)
        return;
    if (stopWifi())
        return;
    if (mDriver && !mDriver->hasEnded()) {
        mDriver->cancel();
        return;
    }
    if (mEjected)
        fail(ejectedText());
    else
        finish(QStringLiteral("Cancel"));
}

#include "older/OlderLocalBackupController.h"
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

namespace {

const QString kOperation = QStringLiteral("IntLocalBackup");

// Why a local backup does not start, or ends when its drive goes.
const QString kDrivePermission =
    QStringLiteral("Local backup to this drive is not permitted. Allow the drive in Settings to back up to it.");
const QString kDeviceId = QStringLiteral("The backup could not start: the device id of this computer is not valid.");
const QString kCatalogueList = QStringLiteral("The backup could not start: the drive's catalogue list could not be written.");
const QString kEjected =
    QStringLiteral("Local backup failed as the target disk was ejected. Load the disk to continue with backup.");
// A run that failed on some of its files, when the utility gave no reason
// of its own (the console knows the text).
const QString kFilesFailed = QStringLiteral("Some files / folders could not be backed up due to an unexpected error.");
// A scheduled run of the job runner reports a drive gone in the words of
// its other scheduled local failures, which its records and reports know.
const QString kRunnerEjected = QStringLiteral("Unable to perform scheduled local backup as destination volume has been "
                                              "ejected or lack proper permissions. Please choose another volume.");

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, false); }
void daemonTrace(const QString &text) { HVBackupProgressLogger::progressLogger()->logDaemonTrace(text, true); }

// Under a test root, SOLVANE_TEST_LOCAL_WALK_HOLD=N holds a local backup's
// walk once it has listed N files, until the run is stopped or the file
// that SOLVANE_TEST_LOCAL_WALK_RELEASE names exists (at most two minutes),
// so that a test sees what the daemon does while a long walk goes on.
qint64 testWalkHold()
{
    if (qEnvironmentVariableIsEmpty("SOLVANE_ROOT"))
        return 0;
    return qEnvironmentVariable("SOLVANE_TEST_LOCAL_WALK_HOLD").toLongLong();
}

void holdTestWalk(const std::atomic<bool> &stop)
{
    const QString release = qEnvironmentVariable("SOLVANE_TEST_LOCAL_WALK_RELEASE");
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("The walk of the set is held"), true);
    for (int i = 0; i < 12000 && !stop.load() && (release.isEmpty() || !QFileInfo::exists(release)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

} // namespace

bool OlderLocalBackupController::driveForbidden(const QString &profile, const QString &user, const QString &driveName)
{
    // The drive-permission list lies beside the profile's account folders
    // (where the console's drive setting reads it): a drive listed with
    // 0 may not be used.
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    const QString destination = files.pathForApplicationFile(DaemonFileCode::DestinationDrivePath);
    if (destination.isEmpty())
        return false;
    const QString list = QFileInfo(QFileInfo(destination).path()).path() + QStringLiteral("/localDrivesPermissions.plist");
    const QVariantMap permissions = PropertyList::fromData(ConsoleUserFiles::readText(profile, list).toUtf8()).toMap();
    if (!permissions.contains(driveName))
        return false;
    bool ok = false;
    const int value = permissions.value(driveName).toInt(&ok);
    return ok && value == 0;
}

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

QString OlderLocalBackupController::resolveDrive(const QString &driveName)
{
    if (driveName.isEmpty())
        return QString();
    QString candidate;
    if (driveName.startsWith(u'/')) {
        // A path must already be canonical: no "..", no link on the way.
        if (QFileInfo(driveName).canonicalFilePath() != driveName || driveName == QLatin1String("/"))
            return QString();
        candidate = driveName;
    } else {
        if (driveName.contains(u'/') || driveName == QLatin1String(".") || driveName == QLatin1String("..")
            || driveName.contains(QChar(0)))
            return QString();
        // The first volume root (its "%@" any user) holding a mounted
        // volume of that name.
        for (const QString &root : HavrelExtension::volumeRoots()) {
            QStringList bases;
            if (root.contains(QLatin1String("%@"))) {
                const QString parent = root.left(root.indexOf(QLatin1String("%@")));
                for (const QString &user : QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                    bases << QString(root).replace(QLatin1String("%@"), user);
            } else {
                bases << root;
            }
            for (const QString &base : std::as_const(bases)) {
                const QString path = QDir::cleanPath(Paths::standardize(base) + u'/' + driveName);
                if (HVUtility::isVolume(path) && QFileInfo(path).canonicalFilePath() == path)
                    return path;
            }
        }
        return QString();
    }
    return HVUtility::isVolume(candidate) ? candidate : QString();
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

QVariantMap OlderLocalBackupController::endRecord(const QString &state) const
{
    QVariantMap record =
        endFigures(mCounts.incremental, mCounts.succeeded, mCounts.failed, mStartTime, mProfile, mRequest);
    record.insert(QStringLiteral("TotalBackedupSize"), QString::number(mCounts.bytes));
    // A failure tells the files the run considered; the job runner's end
    // notice counts them from every end.
    if (state == QLatin1String("FailWithError") || OlderEngineDriver::isJobRunnerRequest(mRequest))
        record.insert(QStringLiteral("filesConsideredForBackup"), QString::number(mCounts.considered));
    return record;
}

void OlderLocalBackupController::finish(const QString &givenState, const QVariantMap &givenExtra)
{
    if (mEnded)
        return;
    mEnded = true;
    if (mTimer)
        mTimer->stop();
    QString state = givenState;
    QVariantMap extra = givenExtra;
    // What reached the drive is in its catalogue whatever failed beside it:
    // a file the catalogue does not list cannot be restored from it.
    if (mIndex && (state == QLatin1String("Success") || (state == QLatin1String("FailWithError") && !mEjected))) {
        mIndex->addFilesToDB();
        // A file the catalogue refused is on the drive, yet no restore
        // from it finds the file: it is a failed file, named with why.
        const QMap<QString, QString> refused = mIndex->refusedFiles();
        // Listed as failed only: its sent line goes.
        QList<qsizetype> sentLines;
        for (auto it = refused.cbegin(); it != refused.cend(); ++it)
            if (const auto at = mSentLineAt.constFind(it.key()); at != mSentLineAt.cend())
                sentLines << *at;
        std::sort(sentLines.begin(), sentLines.end(), std::greater<>());
        for (const qsizetype at : std::as_const(sentLines))
            if (at < mSessionLines.size())
                mSessionLines.removeAt(at);
        for (auto it = refused.cbegin(); it != refused.cend(); ++it) {
            trace(QStringLiteral("%1 is stored but the drive's catalogue refused it: %2").arg(it.key(), it.value()));
            mSessionLines << QStringLiteral("Error Info: [%1] %2 %3")
                                 .arg(HVUtility::getSessionLogTime().toUpper(), it.key(),
                                      LocalSolvaneDBManager::refusalReason(it.value()));
            ++mCounts.failed;
            if (mCounts.succeeded > 0)
                --mCounts.succeeded;
            mCounts.bytes = std::max<qint64>(0, qint64(mCounts.bytes) - mIndex->refusedFileSize(it.key()));
        }
        // They made the run a failure; without another reason they are its
        // reason.
        if (!refused.isEmpty()
            && (state == QLatin1String("Success") || extra.value(QStringLiteral("ErrorString")).toString().isEmpty())) {
            state = QStringLiteral("FailWithError");
            extra.insert(QStringLiteral("ErrorString"), kFilesFailed);
        }
    }
    QVariantMap record = endRecord(state);
    record.insert(extra);
    // A stop the user did not ask for (the daemon's end) tells the window
    // its reason, as the summary does: without one a window reads a cancel
    // as the user's.
    if (state == QLatin1String("Cancel") && !mEjected && !mStoppedForOnline && !mStopReason.isEmpty()
        && !record.contains(QStringLiteral("ErrorString")))
        record.insert(QStringLiteral("ErrorString"), mStopReason);
    // A local backup given up for an online one says so, so that the
    // application starts over with the online backup's progress.
    if (mStoppedForOnline && state == QLatin1String("Cancel"))
        record.insert(QStringLiteral("IsBackupSetChange"), QStringLiteral("Progress"));
    send(state, record);
    // The console's progress ends and the dashboard shows the outcome.
    if (!mRemote)
        startRemoteLogs();
    if (mRemote) {
        mRemote->operationCompleted(state == QLatin1String("Success") ? 0 : state == QLatin1String("Cancel") ? 2 : 1, true);
        mRemote.reset();
    }
    // Every scheduled run keeps its records, one refused before it began too.
    if (mStartTime.isEmpty() && runnerScheduled()) {
        mStarted = QDateTime::currentDateTime();
        mSessionName = RunnerSchedule::runSessionLogName(true, mStarted);
        mStartTime = HVUtility::getSessionLogTime();
    }
    if (!mStartTime.isEmpty())
        writeLogs(state, extra.value(QStringLiteral("ErrorString")).toString());
    if (state == QLatin1String("Success") && !mMarker.isEmpty())
        SchedulerFiles::writeUserFile(mMarker, QByteArray(), SchedulerFiles::ownerForProfile(mProfile));
    if (state == QLatin1String("Success") && !mUserFolder.isEmpty()) {
        OlderTimeMachineSetup attributes;
        attributes.set = mSet;
        attributes.workArea = mUserFolder + QStringLiteral("/TimeMachine");
        // The user can change every folder below the home, never the home.
        attributes.workBase = mHome;
        attributes.reader = mRunAs;
        attributes.drive = mDrive;
        attributes.destination = mDestination;
        if (::geteuid() == 0)
            attributes.owner = Processes::uidForUserName(mProfile);
        QString error;
        OlderOperationsLink &operations = OlderOperationsLink::link();
        if (operations.backUpTimeMachineStores(attributes, &error) < operations.timeMachineStoreCount(mSet))
            trace(QStringLiteral("Could not save the attributes of a Time Machine store: %1").arg(error));
    }
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
        QStringLiteral("Local backup of %1 ended: %2 %3").arg(mUser, state, record.value(QStringLiteral("ErrorString")).toString()), true);
    mPasswordFile.reset();
    mKeyFile.reset();
    releasePiece(mDriver);
    // The controller may be released by finished(): nothing after it.
    if (auto finished = std::exchange(mFinished, {}))
        QTimer::singleShot(0, [finished] { finished(); });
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
        // A runner run that gave up on its connection has its end write its
        // reason into its summary and its end time, both after its counts.
        const bool endsAfterCounts = runnerScheduled() && !mEjected && OlderOnlineSessionLog::endTimeAfterCounts(errorText, false);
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
            if (!errorText.isEmpty() && !mEjected && !endsAfterCounts)
                summary += errorText + u'\n';
        }
        if (!endsAfterCounts)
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

void OlderLocalBackupController::fail(const QString &text)
{
    finish(QStringLiteral("FailWithError"), QVariantMap{{QStringLiteral("ErrorString"), text}});
}

bool OlderLocalBackupController::prepare(QString *why)
{
    mWifi = mRequest.extra.value(QStringLiteral("isWifiDevice")).toBool();
    // The account and its kind are read once, here, while the start's
    // reads of the profile's files are at hand: a refused run's end record
    // names the account too.
    QString loginWhy;
    const bool signedIn = readLoginDetails(mProfile, mUser, QStringLiteral("backup"), &mAccount, &loginWhy);
    if (!signedIn)
        mAccount.reset();
    mUserType = UserDS::userDsObject()->typeOfUser(mUser, mProfile);
    mAccountType = mUserType;
    if (driveForbidden(mProfile, mUser, mRequest.extra.value(QStringLiteral("DriveName")).toString())) {
        mDriveForbidden = true;
        *why = kDrivePermission;
        return false;
    }
    mDrive = resolveDrive(mRequest.extra.value(QStringLiteral("DriveName")).toString());
    // A scheduled run names its drive only while the computer's own folder
    // is in use.
    if (runnerScheduled())
        mMultipleComputer = RunnerRootListing::stateAtStart(mProfile, mUser);
    if (mDrive.isEmpty()) {
        *why = OlderOperationsLink::link().destinationEjectedText();
        return false;
    }
    // The utility reads the set and writes the drive as the profile's user:
    // one that is none cannot back up.
    if (!OlderRunAs::identityForBackup(mProfile, &mRunAs, why))
        return false;
    std::optional<SolvaneUserData> &account = mAccount;
    if (!signedIn) {
        *why = loginWhy;
        return false;
    }
    if (mMpc.isEmpty())
        mMpc = account->mpcName();
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mProfile);
    files.setSolvaneUserName(mUser);
    files.setUserName(mUser);
    files.setDestinationDrive(mDrive);
    mHome = files.homeDirectory();
    if (const QString folder = files.pathForApplicationFile(DaemonFileCode::UserFolder); !folder.isEmpty()) {
        mMarker = folder + QStringLiteral("/localBackup");
        mUserFolder = folder;
    }

    mSet = BackupSetEntries::readFile(files.pathForApplicationFile(DaemonFileCode::LocalBackupsetPath)).paths;
    // A scheduled run whose set names nothing says so in its own words:
    // the job's message, the session log's line and the daemon's.
    if (mSet.isEmpty() && !runnerScheduled()) {
        // Nothing chosen is no backup: the user hears why, never a success.
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
            QStringLiteral("Exit of ExecuteBackup: due to no files/folders in backupset"), true);
        *why = OlderOperationsLink::link().emptyBackupSetText();
        return false;
    }
    if (mSet.isEmpty() && runnerScheduled()) {
        HVBackupProgressLogger::progressLogger()->logScheduleTrace(QStringLiteral("ExecuteBackup : Backupset empty"), true);
        mSessionLines << QStringLiteral("Unable to perform the Backup operation, Reason : There are no items found in the Backup set. "
                                        "Please check the contents of the Backup set.");
        HVBackupProgressLogger::progressLogger()->logDaemonSession(
            QStringLiteral("Unable to perform the Backup operation, Reason : There are no items found in the Backup set . "
                           "Please check the contents of the Backup set."),
            true);
        *why = RunnerFailureDays::emptyLocalBackupSetMessage();
        return false;
    }

    // The destination, made from the drive down without following a link;
    // the profile's, as its restores run as the profile's user. A
    // deduplicating account's lies under its server root.
    const UserAccountType type = mUserType;
    // A scheduled run's end weighs its failures by the user's threshold.
    if (runnerScheduled())
        mUserDefaults = ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::ApplicationUserDefault));
    mDedup = type == UserAccountType::DedupBySettings || type == UserAccountType::Dedup;
    const QString userFolder = files.pathForApplicationFile(DaemonFileCode::LocalFolderForDestinationDrive);
    if (mDedup) {
        trace(QStringLiteral("StartBackup : fetch DeviceId And ServerRoot"));
        // The server root names a folder on the drive: one plain name.
        if (account->serverRoot().isEmpty() || !Paths::isSafeName(account->serverRoot())) {
            if (runnerScheduled()) {
                HVBackupProgressLogger::progressLogger()->logDaemonTrace(
                    QStringLiteral("ExecuteBackup : No diskid %1, return").arg(mUser), true);
            } else {
                traceExecuteStart();
                trace(QStringLiteral("ExecuteBackup : No diskid %1").arg(mUser));
            }
            *why = OlderRunOutcome::noServerRootText();
            return false;
        }
        if (!DbPathsFile::innerDeviceId(account->deviceID())) {
            *why = kDeviceId;
            return false;
        }
    }
    mDestination = QDir::cleanPath(userFolder + (mDedup ? account->serverRoot() : mMpc));

    mPasswordFile = std::make_shared<EngineSecretFile>(OlderRunAs::secretFile(mRunAs, account->password().toUtf8()));
    mKeyFile = std::make_shared<EngineSecretFile>(OlderRunAs::secretFile(mRunAs, account->privateKey().toUtf8()));
    OlderEngineDriver::Setup setup;
    setup.kind = OlderEngineRun::Kind::LocalBackup;
    setup.userType = type;
    // Before every start: the key checksums of this run, then whether the
    // stored ones match them (the default-key argument needs both).
    setup.checksumsValid = OlderEngineDriver::localChecksums(EngineArgumentTable::OperationType::LocalBackup, mProfile, mUser);
    // A job runner's run deals its lists as the runner's online runs do.
    OlderEngineDriver::takeRequest(setup, mRequest);
    setup.listSize = setup.jobRunner ? OlderEngineLists::kListSize : OlderEngineLists::kLocalListSize;
    mListSize = setup.listSize;
    setup.fat = mRequest.extra.value(QStringLiteral("isFat32")).toBool() || HVUtility::isFATFileSystem(mDrive);
    // The set's size pass of a local-drive job. The runner runs one job at
    // a time, so no continuous-protection run goes on beside this one.
    if (SizeCalculationScheduler *sizes = SizeCalculationScheduler::shared())
        sizes->calculateSizeInBackground(mSet, mUser, mProfile, setup.fat, false);
    setup.operationBase = Paths::rooted(QStringLiteral("/var/lib/solvane/older-runs"));
    setup.throttleUser = mUser;
    setup.runAs = mRunAs;
    setup.uncatalogued = [this] {
        if (!mIndex || mEjected || driveGone())
            return 0;
        mIndex->addFilesToDB();
        return int(mIndex->refusedFiles().size());
    };
    OlderEngineCommandLine::Pieces &p = setup.pieces;
    p.run = OlderEngineCommandLine::Run::LocalBackup;
    p.executable = Paths::standardize(HVLocalizedString(mDedup ? QStringLiteral("ExecuterPathDedupVorn")
                                                               : QStringLiteral("ExecuterPathVorn")));
    p.dedup = mDedup;
    p.port = account->port().startsWith(QLatin1String("--port=")) ? account->port().mid(7) : account->port();
    p.server = account->serverIP();
    p.user = mUser;
    p.defaultKey = account->isDefaultKeyAccount();
    p.passwordFile = mPasswordFile->path;
    p.privateKeyFile = mKeyFile->path;
    p.destination = mDestination;
    // The profile's proxy, as every other utility run of the account gets it.
    p.proxyArgument = ProxySettings::utilityArgument(
        ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::ProxySetting)));
    // A Wi-Fi drive other than the dedicated device gets one engine only,
    // whoever started the job: a second writer over the same wireless link
    // only slows both down.
    // (The run's start traces it.)
    if (mWifi && !HVUtility::isSolvaneWifiDiskForProfile(mProfile))
        setup.twoEngines = false;
    if (mWifi && !prepareWifi(setup, files.pathForApplicationFile(DaemonFileCode::UserFolder), why))
        return false;
    mDriver = new OlderEngineDriver(setup, this);
    if (!preparePiece(*mDriver, why))
        return false;
    connect(mDriver, &OlderEngineDriver::sessionLine, this, [this](const QString &line) { mSessionLines << line; });
    // The job runner tells the account's clients of its engines'
    // account-level errors.
    connect(mDriver, &OlderEngineDriver::accountStopped, this, [this](const QString &text) {
        if (RunnerAccountErrors *errors = RunnerAccountErrors::installed())
            errors->engineStopped(text, mUser, mProfile, false, false, true);
    });

    SafeFs::FolderOptions options;
    options.mode = 0700;
    if (::geteuid() == 0)
        options.owner = Processes::uidForUserName(mProfile);
    QString error;
    if (!SafeFs::makeFolders(mDrive, mDestination, options, &error).valid()) {
        *why = OlderOperationsLink::link().destinationEjectedText();
        trace(QStringLiteral("Could not make the destination folder: %1").arg(error));
        return false;
    }
    if (mDedup
        && !prepareDedupDestination(
            *account, DbPathsFile::pathForCatalogueFolder(files.pathForApplicationFile(DaemonFileCode::LDBLocalFolder)), why))
        return false;
    mIndex = std::make_unique<LocalSolvaneDBManager>(
        LocalDBQueueWrapper::accountIndexFolder(files.pathForApplicationFile(DaemonFileCode::LDBLocalFolder), mUser, mDedup,
                                                account->serverRoot(), mDrive, LocalDBQueueWrapper::IndexUse::Write),
        mDrive, mUser, mMpc, mDedup);
    return true;
}

bool OlderLocalBackupController::walked(const OlderSetFeed &feed, QString *why)
{
    mEjectedVolumes.unite(feed.ejectedVolumes);
    mExcludedItems = feed.excludedItems;
    if (mDriver->lists().count() == 0 && mSmallFiles.isEmpty()) {
        // A walk that found nothing to send (empty folders, everything
        // excluded) ends done without the engine; a job runner's run
        // refuses it in its own words.
        if (OlderEngineDriver::isJobRunnerRequest(mRequest)) {
            daemonTrace(QStringLiteral("Close Progress window.7"));
            daemonTrace(QStringLiteral("sendNotificationReports 9"));
            *why = RunnerFailureDays::noFilesToBackupMessage();
            return false;
        }
        mNothingToSend = true;
    }
    mCounts.considered = mDriver->run().filesConsidered + mSmallFiles.size();
    return !mWifi || prepareWifiDelivery(why);
}

bool OlderLocalBackupController::prepareDedupDestination(const SolvaneUserData &account, const QString &path,
                                                         QString *why)
{
    // The drive's catalogue path list, beside the account's catalogue
    // folder, where its dbpath entries ("/LDBNEW/<server root>/...") lead
    // and where the application looks for the drive's devices: this
    // computer's entry replaces its older one.
    trace(QStringLiteral("start create dbpaths.xml"));
    std::optional<uid_t> owner;
    if (::geteuid() == 0)
        owner = Processes::uidForUserName(mProfile);
    // The trace shows the entries kept from the drive's list, before this
    // account's own is added.
    QList<DbPathsFile::Entry> kept;
    for (const DbPathsFile::Entry &e : DbPathsFile::readOnDrive(mDrive, path))
        if (e.serverRoot != account.serverRoot())
            kept << e;
    trace(QStringLiteral("======databasePathInfo 2 %1").arg(DbPathsFile::keptEntriesText(kept)));
    QString error;
    if (!DbPathsFile::recordAccountOnDrive(mDrive, path, account.serverRoot(), *DbPathsFile::innerDeviceId(account.deviceID()),
                                           mUser, mMpc, DbPathsFile::kDriveListFolderMode, owner, nullptr, &error)) {
        trace(QStringLiteral("Could not write %1: %2").arg(path, error));
        *why = kCatalogueList;
        return false;
    }
    trace(QStringLiteral("======getDiskId disid = %1 isDiskID %2").arg(account.serverRoot(), account.deviceID()));
    return true;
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

void OlderLocalBackupController::walkInBackground()
{
    // The set's files: regular files only, no link followed. They reach
    // the driver in filtered batches of two lists' worth, and the lists are
    // written as they fill. A large set takes long to walk: the daemon's
    // thread serves every other client meanwhile. Until the walk has ended
    // only the walker touches the drivers; a stop or pause waits for it.
    mWalking = true;
    const QPointer<OlderLocalBackupController> self(this);
    auto feed = std::make_shared<OlderSetFeed>();
    feed->walkAs = mRunAs;
    feed->stop = mWalkStop;
    feed->listEmptyFolders = OlderEngineDriver::isJobRunnerRequest(mRequest);
    feed->dropRepeatedEntries = feed->listEmptyFolders;
    // A job runner's run hands its files to the driver on the daemon's
    // thread, a list's worth at a time, so that each engine starts on its
    // first full list while the rest of the set is still walked. At most
    // two slices are on their way: the walk waits rather than pile them up.
    // (A Wi-Fi drive's run still lists its whole set before its stages.)
    mStreamed = OlderEngineDriver::isJobRunnerRequest(mRequest) && !mWifi && !mSmallDriver;
    mWalker = std::thread([self, feed, stop = mWalkStop, driver = mDriver, small = mSmallDriver, smallFiles = &mSmallFiles,
                           set = mSet, user = mUser, profile = mProfile, listSize = mListSize, streamed = mStreamed] {
        const qint64 holdAfter = testWalkHold();
        qint64 found = 0;
        auto inFlight = std::make_shared<std::atomic<int>>(0);
        QList<QPair<QString, qint64>> slice;
        const auto handOn = [&] {
            while (inFlight->load() >= 2 && !stop->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ++*inFlight;
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, inFlight, files = std::exchange(slice, {})] {
                    if (self)
                        self->feedSlice(files);
                    --*inFlight;
                },
                Qt::QueuedConnection);
        };
        feed->walk(set, user, profile, 2 * listSize, [&](const QString &path, qint64 size) {
            if (stop->load())
                return;
            if (streamed) {
                slice.append({path, size});
                if (slice.size() >= listSize)
                    handOn();
            } else {
                driver->addFile(path, size);
            }
            if (holdAfter > 0 && ++found == holdAfter)
                holdTestWalk(*stop);
        });
        if (streamed && !slice.isEmpty() && !stop->load())
            handOn();
        // A streamed walk's end is dealt on the daemon's thread.
        if (!stop->load() && !streamed) {
            for (const QString &folder : std::as_const(feed->emptyFolders))
                driver->addEmptyFolder(folder);
            for (const QString &line : std::as_const(feed->skipLines))
                driver->logSkipped(line);
            driver->addUnreadableFolders(feed->permissionDeniedFolders);
            driver->finishFeeding();
            // A Wi-Fi drive's small files follow in a run of their own.
            if (small) {
                for (const auto &[path, size] : std::as_const(*smallFiles))
                    small->addFile(path, size);
                small->finishFeeding();
            }
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, feed] {
                if (self)
                    self->walkEnded(*feed);
            },
            Qt::QueuedConnection);
    });
}

void OlderLocalBackupController::feedSlice(const QList<QPair<QString, qint64>> &files)
{
    if (mEnded || mStopped) {
        // The run ended under the walk (its engines stopped it): the walk
        // has nothing left to do.
        mWalkStop->store(true);
        return;
    }
    for (const auto &[path, size] : files)
        mDriver->addFile(path, size);
    if (!mEnginesStarted && mDriver->lists().count() > 0)
        startEngines();
}

void OlderLocalBackupController::startEngines()
{
    mEnginesStarted = true;
    wireDriver(mDriver);
    mTimer = new QTimer(this);
    mTimer->setInterval(kProgressIntervalMs);
    connect(mTimer, &QTimer::timeout, this, [this] { tick(); });
    mTimer->start();
    if (mPaused)
        mDriver->pause(true);
    mDriver->start();
}

void OlderLocalBackupController::walkEnded(const OlderSetFeed &feed)
{
    if (mWalker.joinable())
        mWalker.join();
    mWalking = false;
    const bool runner = OlderEngineDriver::isJobRunnerRequest(mRequest);
    if (runner && feed.stoppedInFolder)
        traceWalkStoppedInFolder();
    // Engines under way when the run was stopped or ended: their end is
    // the run's.
    if (mEnginesStarted && (mStopped || mEnded))
        return;
    if (runner && !mStopped && !mEnded)
        daemonTrace(QStringLiteral("WriteBackupsetObjectsToFile : Enumeration Completed"));
    if (mStreamed && !mStopped && !mEnded) {
        for (const QString &folder : std::as_const(feed.emptyFolders))
            mDriver->addEmptyFolder(folder);
        for (const QString &line : std::as_const(feed.skipLines))
            mDriver->logSkipped(line);
        mDriver->addUnreadableFolders(feed.permissionDeniedFolders);
        mDriver->finishFeeding();
    }
    if (runner && !mStopped && !mEnded)
        daemonTrace(QStringLiteral("WriteBackupsetObjectsToFile : Exit"));
    if (mStopped) {
        // Stopped while no engine ran: the walk's own stop.
        if (runner) {
            daemonTrace(QStringLiteral("Close Progress window.4"));
            daemonTrace(QStringLiteral("Retry count set to zero called from write Backup set objects to file function"));
        }
        wireDriver(mDriver);
        // Stopped while the set was walked: what was still to be dealt is
        // dropped and the run ends as a cancel (or for its drive).
        mEjectedVolumes.unite(feed.ejectedVolumes);
        const bool holding = mDriver->lists().hasPending();
        if (!mSmallFiles.isEmpty()) {
            // The walk's end names what it still held: the large files, the
            // small files collected for the device, and that no engine ran.
            if (holding)
                trace(QStringLiteral("Exit backup formally from did end calculation 1 (mSelectedFilePaths has count)"));
            trace(QStringLiteral("Exit backup formally from did end calculation 2 "
                                 "(mSelectedFilePathsLessThan_3MB_ForWifiDevice has count)"));
            trace(QStringLiteral("Exit backup formally from did end calculation 3 (islessThan3mbBackupsetEmpty)"));
        } else {
            mDriver->walkStopped(holding);
        }
        mDriver->cancel();
        return;
    }
    QString why;
    if (!walked(feed, &why)) {
        trace(QStringLiteral("Local backup of %1 not started: %2").arg(mUser, why));
        fail(why);
        return;
    }
    if (mEnginesStarted) {
        // The engines started on the first lists; the set's size is known now.
        if (!mEnded && !mSizeCalculatedSent) {
            mSizeCalculatedSent = true;
            send(QStringLiteral("SizeCalculated"));
        }
        trace(QStringLiteral("Exit of ExecuteBackup"));
        return;
    }
    if (mNothingToSend) {
        // The run's first driver: the small-file run's when there is nothing large.
        wireDriver(mDriver);
        mDriver->concludeFormally();
        runEnded(OlderRunOutcome());
        return;
    }
    startEngines();
    // The set was listed and sized before the utility started: the
    // application is told so once the engine runs, and every record after it
    // may show its percentage (one that joins later learns it from the
    // record).
    if (!mEnded && !mSizeCalculatedSent) {
        mSizeCalculatedSent = true;
        send(QStringLiteral("SizeCalculated"));
    }
    trace(QStringLiteral("Exit of ExecuteBackup"));
}

void OlderLocalBackupController::traceWalkStoppedInFolder() const
{
    // A job runner's walk stopped inside a folder says with which run
    // state: the run still going unless it ended under the walk, cancelled
    // when stopped, its set not all listed, and the engines' retries.
    const std::array<int, 2> retries = mDriver ? mDriver->run().retryCount : std::array<int, 2>{};
    daemonTrace(QStringLiteral("WriteBackupsetObjectsToFile : shouldIterate return ; mIsRunning:%1  mIsBackupRunning:%2    "
                               "mIsBackupCancel:%3  mFilesEnumerationDone:0 mRetryCountEngine1:%4  mRetryCountEngine2:%5")
                    .arg(int(!mEnded))
                    .arg(int(!mEnded))
                    .arg(int(mStopped))
                    .arg(retries[0])
                    .arg(retries[1]));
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

void OlderLocalBackupController::wireDriver(OlderEngineDriver *driver)
{
    connect(driver, &OlderEngineDriver::bandwidthChanged, this, [this](const QString &value, const QString &key) {
        send(QStringLiteral("BandwidthChanged"), QVariantList{key, value});
    });
    connect(driver, &OlderEngineDriver::progress, this, [this](const QVariantMap &d) {
        // A small file of a Wi-Fi drive is only in the temporary folder yet:
        // it is shown once it is on the drive, and a part written shows
        // nothing.
        if (mInSmallPhase && mWifiFiles) {
            // A file found in sync is on the drive already: it is counted
            // and shown, no batch takes it.
            if (d.value(QStringLiteral("fileTransferedStatus")).toString() != QLatin1String("Done"))
                return;
            if (d.value(QStringLiteral("tansferMode")).toString() == QLatin1String("[Sync File]"))
                takeProgress(d);
            else
                mWifiFiles->take(d);
        } else {
            takeProgress(d);
        }
    });
    connect(driver, &OlderEngineDriver::fileError, this, [this](const QString &message, const QString &) {
        // Files that went away before their turn are the errors file's;
        // any other failure is the session's.
        if (message.contains(QLatin1String("Reason: No such file or directory")) || message.contains(QLatin1String("Reason: Path not Found")))
            mErrorLines << message;
        else
            mSessionLines << message;
    });
    connect(driver, &OlderEngineDriver::retrying, this, [this] { send(QStringLiteral("Retry")); });
    connect(driver, &OlderEngineDriver::finished, this, [this](const OlderRunOutcome &outcome) { driverEnded(outcome); });
}

void OlderLocalBackupController::takeProgress(const QVariantMap &record, bool smallFileDelivered)
{
    QVariantMap d = record;
    if (mWifi)
        // Each stage's run knows only its own files; the record counts the
        // whole set the user chose, as the totals beside it do.
        d.insert(QStringLiteral("totalFileCount"), QString::number(wifiSetFileCount()));
    if (mRemote && !mPaused) {
        // The older engines start once their file list is whole.
        if (smallFileDelivered)
            mRemote->deliveryProgress(OperationProgressDetails::fromMap(d));
        else
            mRemote->operationProgress(OperationProgressDetails::fromMap(d), true);
    }
    if (mSizeCalculatedSent)
        d.insert(QStringLiteral("showPercentage"), QStringLiteral("Yes"));
    // A file still on its way is shown as it goes; only a finished one is
    // indexed and listed.
    holdProgress(d);
    if (d.value(QStringLiteral("fileTransferedStatus")).toString() != QLatin1String("Done"))
        return;
    // The small files' stage lists only what its batches delivered.
    if (mInSmallPhase && !smallFileDelivered)
        return;
    const QString name = d.value(QStringLiteral("filename")).toString();
    if (name.isEmpty() || mIndexed.contains(name))
        return;
    mIndexed.insert(name);
    LocalSolvaneDBManager::BackedUpFile file;
    file.filename = name;
    file.version = d.value(QStringLiteral("VersionNumber"), 1).toLongLong();
    file.checkSum = d.value(QStringLiteral("checkSum")).toString();
    file.folderID = d.value(QStringLiteral("folderID")).toString();
    file.mpcName = d.value(QStringLiteral("mpcName"), mMpc).toString();
    file.encFilename = d.value(QStringLiteral("encFilename")).toString();
    if (mIndex && !mInSmallPhase) // small files of a Wi-Fi drive: their batch's catalogue piece
        mIndex->addBackedUpFile(file);
    const bool runner = OlderEngineDriver::isJobRunnerRequest(mRequest);
    // The size as the progress record shows it ("104 bytes").
    const QString size = d.value(QStringLiteral("filesize")).toString();
    const QString mode = d.value(QStringLiteral("tansferMode")).toString();
    if (runner) {
        const QString line = smallFileDelivered ? SentFileLine::batchSessionLine({mode, name, size})
                                                : SentFileLine::sessionLine(runner, {mode, name, size});
        mSentLineAt.insert(name, mSessionLines.size());
        mSessionLines << line;
        SentFileLine::logToDaemonSession(runner, line);
    } else if (mode != QLatin1String("[Sync File]")) {
        // A file already on the drive is counted, not listed; a small file
        // delivered in its batch is listed without a time.
        mSentLineAt.insert(name, mSessionLines.size());
        mSessionLines << (smallFileDelivered ? QStringLiteral(" %1 File: %2 File size: %3").arg(mode, name, size)
                                             : SentFileLine::sessionLine(false, {mode, name, size}));
    }
}

void OlderLocalBackupController::tick()
{
    if (mEnded)
        return;
    if (!mStopped && driveGone()) {
        trace(QStringLiteral("The destination drive %1 went away during the backup").arg(mDrive));
        mEjected = true;
        stopProcess({});
        return;
    }
    if (!mPaused)
        sendHeldProgress();
}

void OlderLocalBackupController::sendHeldProgress()
{
    // A delivery after the battery ran down goes to nobody: the run is
    // being cancelled.
    sendPendingProgress(mInSmallPhase);
}

void OlderLocalBackupController::runEnded(const OlderRunOutcome &outcome)
{
    if (mEnded)
        return;
    markFailedFilesNotHeld(QStringLiteral("Local"));
    mCounts = OlderRunCounts::of(mDriver->run());
    const bool ejected = mEjected || (outcome.kind != OlderRunOutcome::Kind::Success && driveGone());
    addWifiCounts(ejected || outcome.kind == OlderRunOutcome::Kind::FailWithError
                  || outcome.kind == OlderRunOutcome::Kind::FailWithOverQuota);
    // The engine is done: the job's size pass has nothing left to serve.
    if (SizeCalculationScheduler *sizes = SizeCalculationScheduler::shared())
        sizes->stopForegroundSizeCalculator();
    if (!mStopped && !ejected && runnerStopComing()) {
        // The battery ran down as the last files arrived: the runner's stop
        // is queued already, and the run ends as that stop says, after it.
        QMetaObject::invokeMethod(this, [this, outcome] { concludeRun(outcome, false); }, Qt::QueuedConnection);
        return;
    }
    if (!mStopped)
        sendHeldProgress();
    concludeRun(outcome, ejected);
}

void OlderLocalBackupController::concludeRun(const OlderRunOutcome &outcome, bool ejected)
{
    if (mEnded)
        return;
    if (ejected) {
        mEjected = true;
        fail(ejectedText());
        return;
    }
    switch (outcome.kind) {
    case OlderRunOutcome::Kind::Success:
        finish(QStringLiteral("Success"));
        return;
    case OlderRunOutcome::Kind::Cancel:
        finish(QStringLiteral("Cancel"));
        return;
    case OlderRunOutcome::Kind::FailWithError:
    case OlderRunOutcome::Kind::FailWithOverQuota:
        // A run that failed on some of its files says so: the application,
        // the day record and the notice would otherwise give no reason.
        fail(outcome.text.isEmpty() && mCounts.failed ? kFilesFailed : outcome.text);
        return;
    }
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


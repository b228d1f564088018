#include "LocalBackupViewController.h"
#include "WifiNetworkEntries.h"

#include "DestinationVolumes.h"
#include "LocalPaneHooks.h"
#include "LocalSetFiles.h"
#include "CoreOperationRouter.h"
#include "RunProblemFiles.h"
#include "interface/ProgressViewController.h"
#include "utility/AlertAsker.h"
#include "logging/HVBackupProgressLogger.h"
#include "logging/HVLogger.h"
#include "utility/HVUtility.h"
#include "registries/FileCodes.h"
#include "registries/SVSupportFileManager.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QJsonDocument>

namespace {


// A path that is the folder or lies inside it, by whole names ("/a/b" is
// not inside "/a/bc").
bool isWithin(const QString &path, const QString &folder)
{
    if (folder == QLatin1String("/"))
        return true;
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

// A completion that names no status still ends the run here, and its
// summary shows the figures it carried: they read as a record whose status
// counts for nothing.
RunOutcome figuresOf(const OperationProgressMessage &message)
{
    OperationProgressMessage withStatus = message;
    withStatus.completionStatus = OperationCompletionStatus::Success;
    return RunOutcome::fromCompletion(withStatus).value_or(RunOutcome());
}

} // namespace

LocalBackupViewController::LocalBackupViewController(DestinationVolumes *volumes, const LocalSetFiles &files,
                                                     LocalPaneHooks *hooks, QObject *parent)
    : QObject(parent)
    , mVolumes(volumes)
    , mFiles(std::make_unique<LocalSetFiles>(files))
    , mHooks(hooks)
{
    // A drive pulled during a run ends it with the ejection sentence, also
    // when the daemon's own text says it otherwise.
    connect(volumes, &DestinationVolumes::chosenEjected, this, [this] {
        if (mRunning)
            mDiskEjected = true;
    });
}

LocalBackupViewController::~LocalBackupViewController() = default;

QString LocalBackupViewController::ejectedSentence()
{
    return QStringLiteral("Backup failed since the selected disk for local backup was ejected.");
}

bool LocalBackupViewController::refuse(const QString &message)
{
    if (mAsker)
        mAsker->ask(message, QString(), QStringLiteral("OK"));
    return false;
}

bool LocalBackupViewController::backupNow()
{
    mDiskEjected = false;
    mInteractive = true;
    if (mHooks->isOnlineBackupRunning()) {
        if (mAsker) {
            QPointer<LocalBackupViewController> self(this);
            mAsker->ask(QStringLiteral("Backup is in progress. Would you like to schedule Local Backup?"), QString(),
                        QStringLiteral("Yes"), QStringLiteral("No"), QString(), [self](int answer) {
                            if (self && answer == 1)
                                self->mHooks->scheduleLocalBackup();
                        });
        }
        return false;
    }
    if (mHooks->isReIndexing())
        return refuse(QStringLiteral("Unable to proceed as database re-indexing is underway."));
    makeSessionLogsFolder();
    const QStringList set = mFiles->now().readList();
    if (set.isEmpty()) {
        if (mHooks->isLocalSetLocked())
            return false;
        return refuse(QStringLiteral("Please select file(s)/folder(s) for local backup."));
    }
    const QString drive = mVolumes->chosenMountPoint();
    if (drive.isEmpty())
        return refuse(QStringLiteral("Please select destination drive."));
    if (mVolumes->isChosenEjected() || !HVUtility::isVolume(drive))
        return refuse(QStringLiteral("Selected destination volume has been ejected. Please choose another destination volume."));
    // The daemon backs up to the drive its file names: without that file
    // the choice was never completed, and the run would go nowhere.
    const QString driveFile = mVolumes->destinationDriveFile();
    if (!driveFile.isEmpty() && !QFileInfo::exists(driveFile)) {
        if (!HVUtility::isWritableFileAtPath(drive)) {
            if (mAsker)
                mAsker->ask(QStringLiteral("You do not have sufficient access rights for this volume. Please select another volume for local backup."),
                            QStringLiteral("Permission denied!"), QStringLiteral("OK"));
            return false;
        }
        return refuse(QStringLiteral("Please select destination volume."));
    }
    if (!HVUtility::isWritableFileAtPath(drive))
        return refuse(QStringLiteral("Selected destination volume doesn't have proper permission. Please choose another destination volume."));
    const QString name = mVolumes->chosenName();
    // A drive inside the set would be backed up into itself, and so would
    // a set item stored on the drive.
    for (const QString &item : set) {
        const QString clean = QDir::cleanPath(item);
        if (isWithin(drive, clean) || isWithin(clean, drive))
            return refuse(QStringLiteral("You cannot select '%1' volume as your portable backup location.Reason: The selected volume is part of your backup set.")
                              .arg(name));
    }
    if (HVUtility::isConnectedViaUSB(drive)) {
        const QString note = HVUtility::isFATFileSystem(drive)
                                 ? QStringLiteral("\n\nNote: This is a FAT32 format drive, so it can backup files only up to 4 GB in size.")
                                 : QString();
        if (!mAsker)
            return false;
        // The run starts once the user said Yes, if the same drive is still
        // chosen and nothing started meanwhile.
        QPointer<LocalBackupViewController> self(this);
        mAsker->ask(QStringLiteral("You have selected '%1' volume for local backup. Would you like to proceed?%2").arg(name, note),
                    QString(), QStringLiteral("Yes"), QStringLiteral("No"), QString(), [self, drive](int answer) {
                        if (self && answer == 1 && !self->mRunning && self->mVolumes->chosenMountPoint() == drive)
                            self->startRun(drive);
                    });
        return false;
    }
    return startRun(drive);
}

bool LocalBackupViewController::startRun(const QString &drive)
{
    mDestination = drive;
    mPaused = false;
    mTotalFileCount = 0;
    mMiniText = QStringLiteral("0 %");
    mStatus.clear();
    mProgressShown = true;
    if (!sendAction(0)) {
        mProgressShown = false;
        emit changed();
        return false;
    }
    emit changed();
    return true;
}

bool LocalBackupViewController::sendAction(int action)
{
    const QString destination = mDestination.isEmpty() ? mVolumes->chosenMountPoint() : mDestination;
    // The pane's part of the request; the shell completes the rest.
    CoreOperationRequest request = CoreOperationRequest::withoutKeys();
    request.operationType = CoreOperationType::LocalBackup;
    request.operationDetailedType = CoreOperationDetailedType::LocalBackupOp;
    request.actionType = CoreOperationActionType(action);
    request.operationData = QVariantMap{{QStringLiteral("localBackupDestination"), destination}};
    return mSend && mSend(request);
}

void LocalBackupViewController::sendScheduleStopForUser(const QString &account, const ScheduledJobRequest::StopSession &session)
{
    if (!session.loginDetailsKept) {
        HVLogger::logAppInterfaceTrace(
            QStringLiteral("Sending Schedule Stop For User :%1 failed as log in plist is missing").arg(account));
        return;
    }
    const QString destination = mDestination.isEmpty() ? mVolumes->chosenMountPoint() : mDestination;
    const QJsonObject frame = ScheduledJobRequest::scheduleStop(
        session, account, int(CoreOperationType::LocalBackup), int(CoreOperationDetailedType::LocalBackupOp),
        QVariantMap{{QStringLiteral("localBackupDestination"), destination}}, session.serverType == 1 ? 1 : 0);
    HVLogger::logAppInterfaceTrace(QStringLiteral("Sending Schedule Stop For OOperationType = ELocalBackup For User %1").arg(account));
    if (!session.send || !session.send(frame))
        HVLogger::logAppInterfaceTrace(QStringLiteral("The schedule's stop of %1's local backup did not reach the daemon").arg(account));
}

void LocalBackupViewController::pause()
{
    mPaused = true;
    sendAction(1);
    emit changed();
}

void LocalBackupViewController::resume()
{
    mPaused = false;
    sendAction(2);
    emit changed();
}

void LocalBackupViewController::stop()
{
    HVLogger::logAppInterfaceTrace(QStringLiteral("Stop local backup process %1").arg(mHooks->userName()));
    mPaused = false;
    mStatus = QStringLiteral("Stopping local backup operation...");
    sendAction(3);
    emit changed();
}

void LocalBackupViewController::stopLocalBackup(const QString &caller)
{
    HVLogger::logAppInterfaceTrace(QStringLiteral("StopLocalBackup local backup process %1").arg(mHooks->userName()));
    HVLogger::logAppInterfaceTrace(QStringLiteral("Stop local backup process Call Stack: %1").arg(caller));
    mPaused = false;
    mStatus = QStringLiteral("Stopping local backup operation...");
    sendAction(3);
    mProgressShown = false;
    mCircularValue = 0;
    emit changed();
}

void LocalBackupViewController::customProgressBtnAction()
{
    mCustomBtnTap = true;
    if (mRunning)
        mProgressShown = true;
    emit changed();
}

void LocalBackupViewController::makeSessionLogsFolder()
{
    // The run's session logs go into "Backup" of the account's session-logs
    // folder; its parent is made with the account, never here.
    const SVSupportFileManager *files = SVSupportFileManager::svFileManager();
    if (files->solvaneUserName().isEmpty())
        return;
    const QString folder = files->pathForApplicationFile(AppFileCode::SessionLogsNewFolderPath);
    if (folder.isEmpty())
        return;
    const QString backup = QDir(folder).filePath(QStringLiteral("Backup"));
    if (!QFileInfo(backup).isDir() && !QDir().mkdir(backup))
        HVLogger::logAppInterfaceTrace(QStringLiteral("The session logs folder %1 could not be made").arg(backup));
}

void LocalBackupViewController::setRunning(bool on)
{
    if (on == mRunning)
        return;
    mRunning = on;
    mHooks->setComputerNameEnabled(!on);
}

void LocalBackupViewController::prepareForRun()
{
    setRunning(true);
    mProgressShown = true;
    mStatus = QStringLiteral("Local backup is in progress...");
    mOtherClient = false;
    mShowPercentage = false;
    mSpinner = true;
    mLevel = 0;
    mCircularValue = 0;
    mFileLine.clear();
    mSpeed.clear();
    mPercentText.clear();
    mMiniText = QStringLiteral("0 %");
    mElapsed = QStringLiteral("Elapsed Time: 00:00:00");
    mEstimated = QStringLiteral("Estimated Time: 00:00:00");
}

void LocalBackupViewController::reloadBackupSet(const QStringList &paths)
{
    HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
        QStringLiteral("The local backup set is read again from disk (%1 items)").arg(paths.size()), true);
    emit setReloaded();
}

void LocalBackupViewController::resetView()
{
    prepareForRun();
    setRunning(false);
    mProgressShown = false;
    mSpinner = false;
    mPaused = false;
    mInteractive = true;
    mStatus.clear();
    mMiniText.clear();
    // A profile blocked from the web console keeps Backup Now off.
    mDisconnected = mHooks->isDisconnected();
    emit changed();
}

void LocalBackupViewController::takeOverRunningOperation(const QString &name)
{
    if (mRunning)
        return;
    HVLogger::logAppInterfaceTrace(QStringLiteral("Local backup pane follows %1 still running at the daemon").arg(name));
    prepareForRun();
    emit changed();
}

void LocalBackupViewController::didReceiveOperationProgress(const OperationProgressMessage &message)
{
    switchOnProgressType(message);
    emit changed();
}

void LocalBackupViewController::operationStarted(const OperationProgressMessage &message)
{
    prepareForRun();
    mHooks->reloadExcludeLists();
    // A window that comes in while the run is paused, before any file is
    // done, learns of the pause only here.
    if (message.pauseState)
        mPaused = true;
}

void LocalBackupViewController::operationReceivedProgress(const OperationProgressMessage &message)
{
    // Unlike the online views the pane has no stop of its own to wait out:
    // every progress message is shown.
    if (mOtherClient) {
        prepareForRun();
        mShowPercentage = message.enumCompleted;
        mSpinner = !mShowPercentage;
    }
    applyProgress(message);
}

void LocalBackupViewController::operationEnumCompleted(const OperationProgressMessage &)
{
    if (mOtherClient)
        prepareForRun();
    mShowPercentage = true;
    mSpinner = false;
}

void LocalBackupViewController::operationRetryStarted(const OperationProgressMessage &message)
{
    // A local copy shows no retry line: the pane goes on as it was.
    HVLogger::logAppInterfaceTrace(QStringLiteral("ProgressIssue Couldn't recognize progressType %1 %2")
                                       .arg(int(message.progressType))
                                       .arg(message.compactText()));
}

void LocalBackupViewController::operationPauseChanged(bool paused)
{
    mPaused = paused;
}

void LocalBackupViewController::operationCompleted(const OperationProgressMessage &message)
{
    complete(message);
}

void LocalBackupViewController::applyProgress(const OperationProgressMessage &d)
{
    setRunning(true);
    if (d.pauseState)
        mPaused = true;
    mSpinner = false;
    // A text the record lacks is null; an empty one was sent.
    const OperationProgressDetails p = d.progressData.value_or(OperationProgressDetails());
    if (!p.elapsedtime.isNull())
        mElapsed = QStringLiteral("Elapsed Time: %1").arg(p.elapsedtime);
    if (mShowPercentage && !p.percentage.isNull()) {
        mLevel = int(p.percentage.toDouble());
        if (mLevel > 0) {
            mPercentText = QStringLiteral("%1 %").arg(p.percentage);
            mCircularValue = mLevel;
        }
        mMiniText = QStringLiteral("%1 %").arg(p.percentage);
    }
    if (!p.estimatedTime.isNull())
        mEstimated = QStringLiteral("Estimated Time: %1").arg(p.estimatedTime);
    if (!p.transferSpeed.isNull())
        mSpeed = p.transferSpeed;
    if (!p.filename.isNull()) {
        mFileLine = ProgressViewController::fileLine(p.tansferMode, p.filename, p.filesize);
        mTotalFileCount = qint64(p.totalFileCount.value_or(0));
    }
}

void LocalBackupViewController::complete(const OperationProgressMessage &message)
{
    HVLogger::logAppInterfaceTrace(
        QStringLiteral("received version local backup completion with data %1").arg(message.compactText()));
    // The completion is read once, here: the end's handling and the
    // summary read the record.
    const std::optional<RunOutcome> outcome = RunOutcome::fromCompletion(message);
    const RunOutcome end = outcome ? *outcome : figuresOf(message);
    if (outcome && outcome->status == RunStatus::Cancelled)
        mBackupSetChange = outcome->summary.backupSetChange;
    mHooks->removeJob(CoreOperationRouter::operationName(message.operationDetailedType));
    setRunning(false);
    mPaused = false;
    mProgressShown = false;
    mSpinner = false;
    mMiniText.clear();
    mHooks->reloadExcludeLists();
    const bool interactive = mInteractive;
    mInteractive = true;
    // The daemon says whether the run's summary is shown (a scheduled run
    // included); only the profile that runs it sees it.
    const bool show = end.profile == mHooks->loggedInProfileName() && end.summary.summaryWanted;
    QString reason = end.reason;
    bool answered = false;
    if (outcome && outcome->failed())
        answered = runFailed(*outcome, mDiskEjected, &reason);
    mDiskEjected = false;
    emit runEnded();
    // The drive's figure follows the run at once, the Restore tab's list
    // once the daemon has settled the drive (a deduplicating account's
    // list sooner after a success): after every success, and after a
    // failure or a cancellation of a run started here.
    const bool success = outcome && outcome->status == RunStatus::Success;
    if (success || interactive)
        scheduleEndRefreshes(success && HVUtility::isDedupServer());
    if (mBackupSetChange) {
        mBackupSetChange = false;
        emit changed();
        return;
    }
    if (show && !answered) {
        mSummaryText = summaryFor(end, reason);
        mSummaryVisible = true;
        emit summaryReady(mSummaryText);
    }
}

bool LocalBackupViewController::runFailed(const RunOutcome &outcome, bool ejected, QString *reason)
{
    // The daemon reports a pulled drive in its own words; the user gets
    // the one sentence. Only a core completion's reason is replaced: an
    // older job's summary keeps its own words.
    if (outcome.path == RunPath::Core && (ejected || outcome.failureKind == FailureKind::DestinationEjected)) {
        *reason = ejectedSentence();
        return false;
    }
    // A key that no longer verifies is asked for again instead of a
    // summary (the shell shows the alert once when the daemon's own notice
    // of the key comes too).
    if (outcome.failureKind == FailureKind::EncryptionVerification) {
        mHooks->showEncryptionVerificationFailed();
        return true;
    }
    return false;
}

QString LocalBackupViewController::summaryFor(const RunOutcome &outcome, const QString &reason) const
{
    const RunSummary &s = outcome.summary;
    const qint64 failed = outcome.counts.failed.value_or(0);
    QString t = QStringLiteral("Start Time: %1 \n").arg(s.startTime.toUpper());
    t += QStringLiteral("End  Time: %1 \n").arg(HVUtility::getSessionLogTime().toUpper());
    t += QStringLiteral("Files considered for backup: %1 \n").arg(outcome.counts.considered.value_or(0));
    t += QStringLiteral("Files already present in your device: %1 \n").arg(s.alreadyPresent.value_or(0));
    t += QStringLiteral("Files backed up now: %1, Size: %2")
             .arg(outcome.counts.succeeded.value_or(0))
             .arg(HVUtility::formatedFileSizeAsString(s.backedUpBytes));
    if (failed != 0)
        t += QStringLiteral("\nFiles failed to backup: %1").arg(failed);
    if (!reason.isNull()) {
        if (!reason.startsWith(QLatin1Char('\n')))
            t += QStringLiteral("\n");
        t += reason;
    }
    if (s.failureCountMismatch)
        t += QStringLiteral("\nSome files / folders could not be backed up due to an unexpected error.");
    // The failed or skipped files, each with its reason, after the counts:
    // a count alone leaves the user to search.
    const QString problems = RunProblemFiles::text(outcome);
    if (!problems.isEmpty())
        t += QStringLiteral("\n\n") + problems;
    return t;
}

void LocalBackupViewController::scheduleNow()
{
    mHooks->showScheduler();
}

void LocalBackupViewController::restoreNow()
{
    mHooks->showRestore();
}

void LocalBackupViewController::localBackupSetting()
{
    mHooks->showSettings();
}

void LocalBackupViewController::sendErrorReport()
{
    mHooks->sendErrorReport();
}

QUrl LocalBackupViewController::onlineHelpPage()
{
    return QUrl(HVLocalizedString(QStringLiteral("LocalBackupHelpURL")));
}

void LocalBackupViewController::onlineHelp()
{
    mHooks->openUrl(onlineHelpPage());
}

void LocalBackupViewController::openLocalBkpDirectory(const QString &linkText)
{
    const qsizetype at = linkText.indexOf(QLatin1String("Path: "));
    const QString folder = at < 0 ? linkText : linkText.mid(at + 6);
    if (folder.trimmed().isEmpty() || !QFileInfo(folder).isDir()) {
        HVLogger::logAppInterfaceTrace(QStringLiteral("Local backup folder %1 is not there; nothing opened").arg(folder));
        refuse(QStringLiteral("The folder \"%1\" is not there yet: it is made by the first local backup to this drive.").arg(folder));
        return;
    }
    mHooks->openUrl(QUrl::fromLocalFile(folder));
}

void LocalBackupViewController::viewExclude()
{
    mHooks->showExclusions();
}

void LocalBackupViewController::closeSummary()
{
    mSummaryVisible = false;
    emit changed();
}

void LocalBackupViewController::viewLogClicked()
{
    if (mHooks)
        mHooks->viewLogs();
}

void LocalBackupViewController::removeWifiDeviceFromList(const QString &name)
{
    if (mWifiNetworks)
        mWifiNetworks->removeWifiDeviceFromList(name);
}

void LocalBackupViewController::addWifiDeviceToList(const QString &name)
{
    if (mWifiNetworks)
        mWifiNetworks->addWifiDeviceToList(name);
}

// The ending half of VornOperationController: the run's outcome record,
// counts and session log, and its end as a success, a failure, a cancel or
// an account over its quota.
#include "older/VornOperationController.h"

#include "filestate/DataBaseController.h"
#include "foundation/ProfileFileReads.h"
#include "foundation/DaemonSupportFileManager.h"
#include "older/OlderBackupVerdict.h"
#include "older/OlderEngineDriver.h"
#include "older/OlderOnlineSessionLog.h"
#include "older/OlderRunOutcome.h"
#include "platform/PropertyList.h"
#include "runner/RunnerRun.h"
#include "scheduler/SolvaneLogsDataModel.h"
#include "scheduler/SolvaneScheduleLogsController.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"

#include <QPointer>
#include <QTimer>

#include <thread>

namespace {

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, false); }

const QString kDisconnected =
    QStringLiteral("NOTE:  Files / folders may not be considered for backup if the selected drives are disconnected.");
const QString kExcluded = QStringLiteral(
    "Some of the files/folders selected for backup may have been excluded from the operation. To view excluded files / "
    "folders, go to the \"Exclude Files / Folders from backup\" section of Settings tab in Solvane application.\n");
const QString kOverQuota = QStringLiteral("Backup operation failed with over quota");

} // namespace

OlderOnlineSessionLog::RunnerEnd VornOperationController::runnerCounts(const QString &message) const
{
    OlderOnlineSessionLog::RunnerEnd end;
    end.message = message;
    end.total = mConsidered;
    end.inSync = mAlreadyPresent;
    // The runner's record takes the kept copies off the sent files itself.
    end.success = mSucceeded + mVerificationUnsent;
    end.failure = mFailed;
    end.verificationFailed = mVerificationFailed;
    return end;
}

QVariantMap VornOperationController::outcomeRecord(const QString &runnerMessage) const
{
    // A runner run's windows hear the failure count its records tell.
    const qint64 failed =
        runnerRecords() ? OlderOnlineSessionLog::settledCounts(runnerCounts(runnerMessage)).failure : mFailed;
    QVariantMap record =
        endFigures(mAlreadyPresent, mSucceeded, failed, mLog ? mLog->startTime() : QString(), mProfile, mRequest);
    record.insert(QStringLiteral("TotalBackedupSize"), QString::number(mBytes));
    record.insert(QStringLiteral("filesConsideredForBackup"), QString::number(mConsidered));
    if (mReasons.backupSetChange)
        record.insert(QStringLiteral("IsBackupSetChange"), QStringLiteral("Progress"));
    return record;
}

QVariantMap VornOperationController::operationDetails() const
{
    const QString size = HVUtility::formatedFileSizeAsString(double(mBytes));
    QVariantMap details{{QStringLiteral("opType"), QStringLiteral("Backup")},
                        {QStringLiteral("FileCount"), QString::number(mConsidered)},
                        {QStringLiteral("totalSize"), size},
                        {QStringLiteral("SuccessCount"), QString::number(mSucceeded)},
                        {QStringLiteral("SuccessSize"), size}};
    if (mAlreadyPresent > 0)
        details.insert(QStringLiteral("AlreadyPresent"), QString::number(mAlreadyPresent));
    if (mFailed > 0)
        details.insert(QStringLiteral("FailureCount"), QString::number(mFailed));
    return details;
}

QString VornOperationController::countsBlock() const
{
    const bool starred = mAlreadyPresent != 0 && mType == UserAccountType::Storage;
    QString text = QStringLiteral("Files considered for backup: %1\n").arg(mConsidered);
    text += (starred ? QStringLiteral("Files already present* in your account: %1\n") : QStringLiteral("Files already present in your account: %1\n"))
                .arg(mAlreadyPresent);
    text += QStringLiteral("Files backed up now: %1, Size: %2\n").arg(QString::number(mSucceeded), HVUtility::formatedFileSizeAsString(double(mBytes)));
    if (mFailed > 0)
        text += QStringLiteral("Files failed to backup: %1\n").arg(mFailed);
    if (starred)
        text += QStringLiteral("\n\n* If files are in Trash, they may be restored directly to the account if the files match your backup "
                               "set items during backup. These files will be included in the 'Files already present' count.\n");
    return text;
}

void VornOperationController::runEnded(const OlderRunOutcome &outcome)
{
    if (mEnded)
        return;
    mEnded = true;
    if (mTimer)
        mTimer->stop();
    // A runner run of the first kind that listed uploads after reading its
    // checksum pages to the end: its uploads and links are over.
    if (mChecksumPagesDone && mFeedStarted)
        HVBackupProgressLogger::progressLogger()->logDedupTrace(
            QStringLiteral("-[SolvaneDaemonController fetchChecksumsFromDBAndUploadFiles]"), true);
    // The end's records (the session log's upload, the dashboard, the last
    // status) read the profile's own files: read ahead off the main thread,
    // so that a user's hung mount holds only this run's end.
    QPointer<VornOperationController> self(this);
    ProfileFileReads::runOnFilesReadAhead(this, mProfile, mUser, [self, outcome] {
        if (self)
            self->recordEnd(outcome);
    });
}

qint64 VornOperationController::numberOfFilesInSync() const
{
    if (!mDriver)
        return 0;
    const OlderEngineRun &run = firstStageRun();
    if (mType == UserAccountType::Storage)
        return qint64(run.syncFileList.size());
    return run.incSuccessCount + (mLinks ? mLinks->inSyncCount() : 0);
}

void VornOperationController::recordEnd(const OlderRunOutcome &outcome)
{
    noteFailureKind(outcome.failureKind);
    const OlderEngineRun &run = firstStageRun();
    mConsidered = run.filesConsidered;
    // A file whose stored copy failed its verification was sent but is not
    // backed up: it leaves the count of files backed up now.
    mSucceeded = std::max<qint64>(0, run.successCount - run.verificationFailedCount);
    mVerificationUnsent = run.successCount - mSucceeded;
    mAlreadyPresent = numberOfFilesInSync();
    if (mLinks) {
        // The copies held back from the lists: links made now, or contents
        // the account held at their paths already. A link sends no bytes:
        // its file counts as already present, not as backed up now.
        mConsidered += mLinks->linkCount() + mLinks->inSyncCount() + mLinks->checkedCount();
        mAlreadyPresent += mLinks->linkedCount() + mLinks->checkedCount();
    }
    mFailed = run.failureCount + (mLinks ? mLinks->failedCount() : 0);
    mVerificationFailed = run.verificationFailedCount;
    mQuotaLimited = run.quotaLimited;
    mUnauthorized = run.unauthorised;
    mBytes = run.totalBackedupSize;
    if (mFirstStage) {
        // The copies the server could not link went up in a run of their
        // own: they are among the copies considered already.
        const OlderEngineRun &second = mDriver->run();
        const qint64 sent = std::max<qint64>(0, second.successCount - second.verificationFailedCount);
        mSucceeded += sent;
        mVerificationUnsent += second.successCount - sent;
        mFailed += second.failureCount;
        mVerificationFailed += second.verificationFailedCount;
        mQuotaLimited = mQuotaLimited || second.quotaLimited;
        mUnauthorized = mUnauthorized || second.unauthorised;
        mBytes += second.totalBackedupSize;
    }
    if (mTotalFileCount == 0)
        mTotalFileCount = mConsidered;
    if (!mStopped && !mPaused)
        sendPendingProgress();
    // Drives of a scheduled run's set unmounted while it ran.
    if (runnerRecords())
        mEjectedVolumes.unite(RunnerRun::ejectedVolumes());
    // What the run stored goes to the listing mirror first: a catalogue
    // that does not get there is said in the session log the end writes.
    endMirrorCommits([this, outcome] { recordOutcome(outcome); });
}

void VornOperationController::recordOutcome(const OlderRunOutcome &outcome)
{
    switch (outcome.kind) {
    case OlderRunOutcome::Kind::Success:
        dropChecksumRecords();
        succeeded();
        break;
    case OlderRunOutcome::Kind::Cancel:
        cancelled();
        dropChecksumRecords();
        break;
    case OlderRunOutcome::Kind::FailWithOverQuota:
        overQuota(outcome.text);
        break;
    case OlderRunOutcome::Kind::FailWithError:
        failed(outcome.text);
        break;
    }
    release();
}

void VornOperationController::dropChecksumRecords() const
{
    // An account of the first kind builds its checksum records afresh for
    // each run: a run that finished or was cancelled leaves none behind
    // for the next to take as its own. A failed run keeps them.
    // The deletion waits its turn behind the index's queued writes: off
    // the daemon's thread, which serves every other user meanwhile.
    if (mType != UserAccountType::DedupBySettings)
        return;
    std::thread([user = mUser, profile = mProfile] {
        if (const std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(user, profile))
            db->deleteRecordsFromChecksumForProfile(profile, QStringLiteral("Online"));
    }).detach();
}

void VornOperationController::endSessionLog(const QString &status, const QString &alert, int pushStatus)
{
    const QString end = OlderOnlineSessionLog::now();
    mLog->write();
    OlderOnlineSessionLog::DayRecord day;
    day.status = status;
    day.total = mConsidered;
    day.inSync = mAlreadyPresent;
    day.duration = HVUtility::getSessionDurationWithStartDate(mLog->startTime(), end);
    day.size = QString::number(mBytes);
    day.alert = alert;
    day.backedUp = mAlreadyPresent + mSucceeded;
    mLog->appendDayRecord(day);
    mLog->dashboardEnded(pushStatus);
}

QString VornOperationController::runnerProgressType() const
{
    // The console hears a job runner's run as a scheduled backup.
    return runnerRecords() ? QStringLiteral("2") : QString();
}

bool VornOperationController::runnerRecords() const
{
    const QString origin = mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString();
    return OlderEngineDriver::isJobRunnerRequest(mRequest)
           && (origin == QLatin1String("Scheduled") || origin == QLatin1String("FolderWatch"));
}

bool VornOperationController::folderWatchRun() const
{
    return runnerRecords() && mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString() == QLatin1String("FolderWatch");
}

void VornOperationController::endRunnerRecord(const QString &message, int operationStatus)
{
    OlderOnlineSessionLog::RunnerEnd end = runnerCounts(message);
    end.operationStatus = operationStatus;
    end.unauthorized = mUnauthorized;
    end.summaryAfterUpload = mDriver && mDriver->retriesSpentEnd();
    end.bytes = mBytes;
    end.cancelled = mStopped;
    end.cutOff = !mReasons.cutOffTime.isEmpty();
    end.backupSetChanged = mStopped && mReasons.stoppedForSetChange;
    end.volumesEjected = !mEjectedVolumes.isEmpty();
    end.quotaLimited = mDriver && mDriver->run().quotaLimited;
    end.excluded = mExcludedItems;
    if (const std::optional<RunnerRun::Job> job = RunnerRun::shared().job(); job && job->account == mUser)
        end.scheduleStart = job->scheduleTime;
    QVariantMap prefs = ProfileFileReads::readDictionaryAt(preferencesPath());
    end.bandwidth = prefs.contains(mUser) ? prefs.value(mUser).toMap() : prefs;
    end.currentThrottle = mDriver && !mDriver->throttleValue().isEmpty() ? mDriver->throttleValue()
                                                                         : OlderOperationsLink::link().bandwidthThrottleValueFor(mUser);
    mLog->write();
    mLog->endRunnerJob(end);
}

void VornOperationController::succeeded()
{
    sendEnd(endOutcome(RunStatus::Success), outcomeRecord());
    if (!mEjectedVolumes.isEmpty())
        mLog->addLine(u'\n' + kDisconnected);
    mLog->addLine(QStringLiteral("\nEnd Time: %1").arg(OlderOnlineSessionLog::now()));
    // The two upload texts differ in their first count line ("backup: "
    // after an exclusion, "backup :" otherwise); readers of the account's
    // session files match each as it is.
    const QString counts = QStringLiteral("Files considered for backup%1%2\nFiles already present in your account: %3\nFiles backed up now :%4")
                               .arg(mExcludedItems ? QStringLiteral(": ") : QStringLiteral(" :"))
                               .arg(mConsidered)
                               .arg(mAlreadyPresent)
                               .arg(mSucceeded);
    // A runner run's summary gets its counts, exclusions and drives in the
    // runner's own form at its end (endRunnerJob).
    const bool ownSummary = !runnerRecords();
    if (mExcludedItems) {
        if (ownSummary)
            mLog->addSummary(kExcluded);
        mLog->addUploadMessage(QStringLiteral("Some of the files/folders selected for backup may have been excluded from the operation.\n%1\n%2")
                                   .arg(QString(50, u'-'), counts));
    } else {
        // A runner run says how it ended after its counts (endRunnerJob).
        if (ownSummary)
            mLog->addLine(QStringLiteral("Backed up successfully"));
        mLog->addUploadMessage(QStringLiteral("Backed up  successfully,\n%1\n%2").arg(QString(50, u'-'), counts));
    }
    if (ownSummary) {
        mLog->addLine(QString(50, u'-') + u'\n');
        mLog->addSummary(countsBlock());
    }
    if (!mEjectedVolumes.isEmpty()) {
        if (ownSummary)
            mLog->addSummary(QStringLiteral("\n\n") + kDisconnected);
        mLog->addUploadMessage(QStringLiteral("\n\n") + kDisconnected);
    }
    endThumbnails(true);
    const QString status = mTotalFileCount || mConsidered ? QStringLiteral("Success") : QStringLiteral("--");
    if (runnerRecords()) {
        const QString limited = quotaLimitedMessage();
        endRunnerRecord(limited.isEmpty() ? QStringLiteral("Completed Successfully") : limited, 0);
        if (folderWatchRun())
            mLog->postLogNotification(QStringLiteral("Success"), mTotalFileCount, OlderOnlineSessionLog::now());
        return;
    }
    mLog->uploadSessionLogs(operationDetails(), status);
    endSessionLog(status, QString(), 0);
    mLog->postLogNotification(QStringLiteral("Success"), mTotalFileCount, OlderOnlineSessionLog::now());
    mLog->postBackupStatus(QString(), true);
}

void VornOperationController::failed(const QString &errorText)
{
    sendEnd(endOutcome(RunStatus::Failure, errorText), outcomeRecord(errorText));
    // A runner run the service refused the account's key for ends by its
    // own path: the daemon's logs say so, the run's session log carries the
    // failure as its summary does (a folder-watch run has no summary of its
    // own), and its reports tell the key's failure in their own words.
    const bool keyRefused = runnerRecords() && mDriver && mDriver->run().wrongEncryptionKey;
    // A runner run that gave up on its connection has its end write its
    // reason into its summary and its end time, both after its counts; one
    // stopped for its account's maintenance its end time, after that line.
    const bool endsAfterCounts = runnerRecords() && OlderOnlineSessionLog::endWritesEndTime(errorText, false, false);
    if (keyRefused) {
        HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
        logger->logDaemonSession(QStringLiteral("Encryption verification failed"), true);
        logger->logScheduleTrace(QStringLiteral("Encryption verification failed"), true);
        mLog->addLine(u'\n' + errorText);
    }
    if ((!errorText.isEmpty() || mFailed != 0) && !(keyRefused && folderWatchRun())) {
        if (mExcludedItems && !runnerRecords())
            mLog->addSummary(kExcluded);
        if (!runnerRecords())
            mLog->addSummary(countsBlock());
        // A runner run's summary says it in the runner's words, at its end.
        if (errorText.contains(QLatin1String("Account is under maintenance"), Qt::CaseInsensitive))
            mLog->addSummary(runnerRecords() ? QString()
                                             : QStringLiteral("\nUnable to perform the backup operation. Reason: Account is under maintenance."));
        else if (errorText.contains(QLatin1String("Unexpected error"))) {
            // A runner's refused user is told by the runner's end, before
            // its counts.
            if (errorText != OlderRunOutcome::unauthorisedReport() || !runnerRecords())
                mLog->addSummary(QStringLiteral("\nUnable to continue the backup operation. Reason : Unexpected error."));
        }
        else if (!errorText.isEmpty() && !endsAfterCounts)
            mLog->addSummary(u'\n' + errorText);
        mLog->addUploadMessage(QStringLiteral("Some of the files are not transferred.\n%1\nFiles considered for backup :%2\nFiles already "
                                              "present in your account: %3\nFiles backed up now :%4 Size: %5")
                                   .arg(QString(50, u'-'))
                                   .arg(mConsidered)
                                   .arg(mAlreadyPresent)
                                   .arg(mSucceeded)
                                   .arg(HVUtility::formatedFileSizeAsString(double(mBytes))));
    }
    if (!mEjectedVolumes.isEmpty())
        mLog->addUploadMessage(QStringLiteral("\n\n") + kDisconnected);

    endThumbnails(true);
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mProfile);
    files.setSolvaneUserName(mUser);
    const QVariantMap defaults = ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::ApplicationUserDefault));
    const int threshold = OlderBackupVerdict::thresholdFromSettings(defaults.value(mUser));
    const bool passed = OlderBackupVerdict::succeededWithFailures(mSucceeded, mFailed, threshold, errorText);
    const QString status = passed ? QStringLiteral("Success*") : QStringLiteral("Failure");
    trace(QStringLiteral("Online backup of %1 failed: %2 (%3 of %4 files failed, counted as %5)")
              .arg(mUser, errorText)
              .arg(mFailed)
              .arg(mFailed + mSucceeded)
              .arg(status));
    if (!runnerRecords())
        mLog->uploadSessionLogs(operationDetails(), status);
    // A runner run's note on drives that went away comes just before its
    // end time (from its end when that writes it).
    if (runnerRecords() && !endsAfterCounts && !mEjectedVolumes.isEmpty())
        mLog->addLine(QStringLiteral("\n\n") + kDisconnected);
    if (!endsAfterCounts)
        mLog->addLine(QStringLiteral("\nEnd Time: %1").arg(OlderOnlineSessionLog::now()));
    if (!runnerRecords() && !mEjectedVolumes.isEmpty()) {
        mLog->addLine(QStringLiteral("\n\n") + kDisconnected);
        mLog->addSummary(QStringLiteral("\n\n") + kDisconnected);
    }
    if (runnerRecords()) {
        // Files left out for the quota are the run's only failures: its
        // message is the quota's advice.
        const QString limited = errorText.isEmpty() ? quotaLimitedMessage() : QString();
        endRunnerRecord(keyRefused         ? OlderRunOutcome::keyRefusedReport()
                        : limited.isEmpty() ? errorText
                                            : limited,
                        passed ? 1 : 2);
        if (folderWatchRun())
            mLog->postLogNotification(QStringLiteral("Error"), mTotalFileCount, OlderOnlineSessionLog::now());
        return;
    }
    const bool hasText = errorText.size() >= 6;
    const QString alert = hasText ? errorText : QStringLiteral("Some files / folders could not be backed up due to an unexpected error");
    const QString notice = hasText ? QStringLiteral("\nUnable to continue the operation. \nReason: %1.").arg(errorText)
                                   : QStringLiteral("\nUnable to continue the operation.");
    endSessionLog(status, alert, passed ? 0 : 1);
    mLog->postLogNotification(QStringLiteral("Error"), mTotalFileCount, OlderOnlineSessionLog::now());
    mLog->postBackupStatus(passed ? QString() : notice, passed);
}

void VornOperationController::cancelled()
{
    // A stop at the cut-off time is told as that, not as a cancel by the
    // user.
    // Nor is a stop for a low battery.
    const QString cutOff = !mReasons.cutOffTime.isEmpty()
                               ? QStringLiteral("Backup stopped due to cut-off time (%1) set by you").arg(mReasons.cutOffTime)
                               : mReasons.cancelText;
    // The window reads a cancel without a reason as the user's.
    const QString reason = cutOff.isEmpty() ? QString() : cutOff.endsWith(u'.') ? cutOff : cutOff + u'.';
    sendEnd(endOutcome(RunStatus::Cancelled, reason), outcomeRecord());
    endThumbnails(false);
    // A runner run's session log says who or what stopped it, as its
    // summary does (the log is written whole from what the run told it, so
    // the runner's own line would not stay).
    const bool cutOffStop = !mReasons.cutOffTime.isEmpty();
    // It says so once, here, before its end time and the counts its end
    // writes.
    mLog->addLine(cutOffStop && runnerRecords() ? u' ' + cutOff
                  : !cutOff.isEmpty()             ? u'\n' + cutOff
                  : runnerRecords()               ? u'\n' + cancelSummary(mReasons).chopped(1)
                                                  : QStringLiteral("\nBackup operation cancelled"));
    mLog->addSummary(cancelSummary(mReasons));
    mReasons.verifyNow = mReasons.excludeModified = false;
    mLog->addUploadMessage(cutOff.isEmpty() ? QStringLiteral("Backup operation cancelled") : cutOff);
    // A runner's run says its drives went away however it ended (one
    // stopped at its cut-off time with its end time, at its end).
    if (runnerRecords() && !mEjectedVolumes.isEmpty()) {
        if (!cutOffStop)
            mLog->addLine(QStringLiteral("\n\n") + kDisconnected);
        mLog->addUploadMessage(QStringLiteral("\n\n") + kDisconnected);
    }
    if (!runnerRecords())
        mLog->uploadSessionLogs(operationDetails(), QStringLiteral("Cancelled"));
    // A runner run stopped at its cut-off time takes its end time after
    // its counts, at its end.
    if (!(cutOffStop && runnerRecords()))
        mLog->addLine(QStringLiteral("\nEnd Time: %1").arg(OlderOnlineSessionLog::now()));
    if (runnerRecords()) {
        // The job's message for a stop on a low battery is the one its
        // records and reports know, without the log line's full stop.
        const QString battery = QStringLiteral("Backup operation has been cancelled due to low battery");
        endRunnerRecord(cutOff.isEmpty()                ? QStringLiteral("Backup operation cancelled by the user")
                        : cutOff.startsWith(battery)    ? battery
                                                        : cutOff,
                        2);
        if (folderWatchRun())
            mLog->postLogNotification(QStringLiteral("Cancelled"), mTotalFileCount, OlderOnlineSessionLog::now());
        return;
    }
    mLog->addSummary(countsBlock());
    endSessionLog(QStringLiteral("Cancelled"), cutOff, 2);
    mLog->postLogNotification(QStringLiteral("Cancelled"), mTotalFileCount, OlderOnlineSessionLog::now());
    mLog->postBackupStatus(QStringLiteral("Backup operation cancelled force fully"), true);
}

QString VornOperationController::quotaLimitedMessage()
{
    if (!mQuotaLimited || !runnerRecords() || businessAccount())
        return QString();
    mQuotaLimited = false;
    const QString advice =
        QStringLiteral("You have exceeded the allocated quota limit. For further backups you have to upgrade your account.");
    HVBackupProgressLogger::progressLogger()->logDaemonSession(advice, true);
    mLog->addLine(advice);
    if (!folderWatchRun())
        mLog->addSummary(advice);
    return advice;
}

bool VornOperationController::businessAccount() const
{
    SolvaneScheduleLogsController plans;
    SolvaneLogsDataModel logs;
    logs.profile = mProfile;
    plans.setLogsDataModel(&logs);
    return plans.isBusinessUser(mUser) == AccountPlanKind::Business;
}

void VornOperationController::overQuota(const QString &errorText)
{
    QVariantMap frame{{QStringLiteral("Profile"), mProfile},
                      {QStringLiteral("isRemoteStart"),
                       mRequest.extra.value(QStringLiteral("isRemoteStart")).toBool() ? QStringLiteral("1") : QStringLiteral("0")}};
    if (mReasons.backupSetChange)
        frame.insert(QStringLiteral("IsBackupSetChange"), QStringLiteral("Progress"));
    if (mReasons.timerBackup)
        frame.insert(QStringLiteral("isTimerBackup"), 1);
    sendEnd(endOutcome(RunStatus::Failure, errorText, FailureKind::QuotaExceeded), frame);
    mLog->dashboardStorageFull();
    mLog->addLine(QStringLiteral("You have utilized the allocated storage space. For further backups, upgrade your account."));
    mLog->addLine(kOverQuota);
    endThumbnails(true);
    mLog->addSummary(kOverQuota);
    mLog->addUploadMessage(kOverQuota);
    if (runnerRecords()) {
        // The service refused files for the quota: a scheduled job says so
        // and what to do about it in the daemon's session log, the job's
        // own and, but for a folder-watch run, its summary; its record
        // carries the advice. A business account's quota is its
        // administrator's to raise: its user is not told to upgrade.
        const QString advice =
            QStringLiteral("You have exceeded the allocated quota limit. For further backups you have to upgrade your account.");
        const bool business = businessAccount();
        if (!business) {
            const QString refused = QStringLiteral("\nOne or more files could not be transferred. Reason: ") + advice;
            HVBackupProgressLogger::progressLogger()->logDaemonSession(refused, true);
            mLog->addLine(refused);
            if (!folderWatchRun())
                mLog->addSummary(refused);
        }
        mLog->addLine(QStringLiteral("\nEnd Time: %1").arg(OlderOnlineSessionLog::now()));
        endRunnerRecord(business ? kOverQuota : advice, 2);
        if (folderWatchRun())
            mLog->postLogNotification(QStringLiteral("Failed"), mTotalFileCount, OlderOnlineSessionLog::now());
        return;
    }
    mLog->uploadSessionLogs(QVariantMap{{QStringLiteral("opType"), QStringLiteral("Backup")}}, QStringLiteral("Failure"));
    const QString end = OlderOnlineSessionLog::now();
    mLog->addLine(QStringLiteral("\nEnd Time: %1").arg(end));
    mLog->write();
    OlderOnlineSessionLog::DayRecord day;
    day.status = QStringLiteral("Failure");
    day.total = mTotalFileCount;
    day.inSync = 0;
    day.duration = HVUtility::getSessionDurationWithStartDate(mLog->startTime(), end);
    day.size = QStringLiteral("0");
    day.alert = kOverQuota;
    day.backedUp = 0;
    mLog->appendDayRecord(day);
    mLog->dashboardEnded(1);
    mLog->postLogNotification(QStringLiteral("Failed"), mTotalFileCount, end);
}

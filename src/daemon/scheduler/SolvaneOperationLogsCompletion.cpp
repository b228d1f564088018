// The end of an operation's logs: the final status and its sentence, the
// file-count text, the summary, the day-log record, the end of the details
// log, the completion message, the failure-day record and the hand-off of
// scheduled jobs to their notices.
#include "scheduler/SolvaneOperationLogsController.h"
#include "records/SolvaneOperationDataModel.h"

#include "foundation/ProfileFileReads.h"
#include "logs/LogNode.h"
#include "foundation/SchedulerFiles.h"

#include "foundation/AccountLoginDetails.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/HVDaemonUtility.h"
#include "utility/HavrelExtension.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QThread>

namespace {

// These texts are compared for equality throughout and are also written to the day log as the
// record's status. "Success*" is a separate value, so a test for kSuccess alone leaves mostly
// successful runs out.
const QString kSuccess = QStringLiteral("Success");
const QString kSuccessStar = QStringLiteral("Success*");
const QString kFailure = QStringLiteral("Failure");
const QString kCancelled = QStringLiteral("Cancelled");

// As decimal text a 64-bit count keeps its full value in the message's map and in the log records.
QString count(quint64 n) { return QString::number(n); }

} // namespace

// The order of the steps matters. The error is taken over first because the status rules read it;
// the status comes before the count text, which adds a note for "Success*"; both come before the
// summary and the day record, which copy them. The notices are handed mLogs before the details log
// closes, since its ending prints the e-mail text held there. displayScheduleLogs calls this with
// mLock already held, so that lock must be one the same thread can take twice.
OperationProgressMessage SolvaneOperationLogsController::updateCompleteStatusInInLogFiles(
    int completionCode, const OperationCompletionData &data)
{
    QMutexLocker lock(&mLock);
    mLogs.endTime = QLocale::c().toString(Timing::now().toLocalTime(), QStringLiteral("MM-dd-yyyy HH:mm:ss")).toUpper();
    // Without final stats the ones already held stay in use for the status and the texts, while
    // the completion message leaves its counts out.
    if (data.statsData)
        mStats = *data.statsData;
    if (data.errorData && data.errorData->errorCode() == OperationErrorCode::DeviceInformation) {
        SolvaneOperationErrorDataModel adopted = *data.errorData;
        adopted.setErrorDescription(QStringLiteral("This computer has been replaced by another computer."));
        mError = adopted;
        trace(QStringLiteral("Invalid device id content msg has been modified"), false);
    } else {
        // An empty value matters too: it clears an earlier error, whose text would otherwise turn
        // up in this run's logs.
        mError = data.errorData;
    }

    setOperationStatusAfterFinish(completionCode);
    setFileCountInfoStrForAllLogs();
    createSummaryFileForLogs();
    createViewLogsXmlFile();
    const OperationProgressMessage sent = updateClientWithCompleteStatus(data);
    showProgressInViewLogs();
    if (mRemote) {
        mRemote->operationCompleted(mLogs.statusCode, true);
        mRemote->announceEnd(mLogs.statusCode, mError ? mError->errorDescription() : QString());
    }

    // Failure days of online backups.
    using C = CoreOperationCancelType;
    using S = CoreOperationStartType;
    const bool onlineBackup = mOpData->type() == CoreOperationType::OnlineBackup;
    const S start = startType();
    // Needs the plain "Success". A run ending in "Success*" neither records a success time here
    // nor counts as a failure day below, so it leaves that record as it was. Interactive runs can
    // record a success, but their failures are not counted.
    if (onlineBackup && mLogs.status == kSuccess && (start == S::InteractiveStartType || start == S::ScheduleStartType))
        updateOnlineBackupSuccessTimeForFailedDaysDesktopNotification();
    if (onlineBackup && start == S::ScheduleStartType) {
        if (mLogs.status == kFailure && cancelType() != C::DeviceDeleted) {
            updateScheduleBackupStatusAndTimeForFailedDaysDesktopNotificationWithStatus(1, failureDayText(mLogs.errorStr),
                                                                                        mScheduleTime);
        }
    }

    // Scheduled jobs: their notices.
    if (start == S::ScheduleStartType && mLogs.LogsUpdateType != SolvaneLogsDataModel::UpdateType::SkippedForInteractiveJob
        && !SolvaneOperationDataModel::shouldRestartScheduleForCancellationType(cancelType())) {
        // Two kinds of scheduled job do not get here: one skipped because an interactive job held
        // its slot, and one whose cancellation type has the schedule restarted. A count mismatch
        // sends a fixed sentence without details; otherwise the message is empty and the details
        // are asked for.
        if (mStats.didFailureCountMismatchOccur())
            setDataAndShowSchLogs(isRestore() ? QStringLiteral("Some files / folders could not be restored due to an unexpected error.")
                                              : QStringLiteral("Some files / folders could not be backed up due to an unexpected error."),
                                  false, true);
        else
            setDataAndShowSchLogs(QString(), true, true);
    }
    // A skipped schedule closes its report too: its session log goes up and
    // the day's records name it, or the user sees nothing of the skip there.
    updateTaskCompleteStatusInDesktopBackupReport();
    updateTaskCompleteStatusInDetailsLogsFile();
    return sent;
}

// Builds only the wording and changes no state, so it can be called for the final status and again
// for the summary. The time is looked up for a cut-off alone; for other cancellations, or when no
// file holds a valid time, it is passed on empty.
QString SolvaneOperationLogsController::setReasonForCancel() const
{
    const CoreOperationCancelType cancel = cancelType();
    QString time;
    if (cancel == CoreOperationCancelType::ScheduleCutOff) {
        // The cut-off time of the kind of backup that was stopped.
        QString key;
        // A network-drive backup shares the OnlineBackup type with a plain online one, so those
        // two are told apart by the detailed type. A restore matches none of the three, keeps an
        // empty key and is worded without a time.
        if (mOpData->detailedType() == CoreOperationDetailedType::OnlineBackupOp)
            key = QStringLiteral("CutoffTimeKey");
        else if (mOpData->type() == CoreOperationType::LocalBackup)
            key = QStringLiteral("LocalCutoffTimeKey");
        else if (mOpData->detailedType() == CoreOperationDetailedType::OnlineBackupNetworkDriveOp)
            key = QStringLiteral("NetworkDriveCutoffTimeKey");
        // Root's notification details first; the profile's own file, where
        // the scheduler's stop reads its cut-off, when root's holds none.
        QDateTime when;
        for (const QString &file : {QStringLiteral("NotificationDetailsRootFilePath"), QStringLiteral("NotificationDetailsFilePath")}) {
            // An empty key leaves the loop before any file is read, and a valid time from the
            // first file keeps the second from being opened.
            if (key.isEmpty() || when.isValid())
                break;
            const QString path = SchedulerFiles::pathForKey(file, Paths::homeFolder(mLogs.profile), {mUser.userName()});
            const QVariantMap details = path.isEmpty() ? QVariantMap() : ProfileFileReads::readDictionaryAt(path);
            // A missing file or key converts to an invalid date, which is what sends the loop on
            // to the next file.
            when = details.value(key).toDateTime().toLocalTime();
        }
        // The same cut-off reads "18:30:00" on a 24-hour setting and "06:30:00 PM" otherwise; the
        // C locale keeps digits and AM/PM the same on every machine.
        if (!key.isEmpty() && when.isValid())
            time = QLocale::c().toString(when, HVDaemonUtility::is24HourFormatEnabledRoot() ? QStringLiteral("HH:mm:ss")
                                                                                           : QStringLiteral("hh:mm:ss AP"));
    }
    return SolvaneOperationDataModel::cancellationReasonText(cancel, startType(), time);
}

// The tests run in order of precedence and each one that applies returns, so the first match
// decides: cancellation, failed state, missing folders, refused folders, failed files, success,
// and failure for whatever is left. A run the user cancelled after 12 files had failed is
// therefore "Cancelled", not "Failure". Moving a test changes the outcome of runs that meet
// several conditions.
void SolvaneOperationLogsController::setOperationStatusAfterFinish(int completionCode)
{
    const QString name = mLogs.operationDetailName;
    const QVariantMap extra = extraData();
    const QString failed = QStringLiteral("%1 operation failed.").arg(name);
    const QString missingFolders = QStringLiteral("Reason(s): \nOne or more folder(s) in the backup set are missing.");
    // Linux has no privacy pane: a folder the daemon may not read is named
    // as such.
    const QString permission = QStringLiteral("Missing permission for one or more files / folders in the backup set content.");
    const QVariant denied = extra.value(QStringLiteral("EDPermissionDeniedBackupsetFolders"));
    const bool deniedFolders = denied.isValid();

    if (completionCode == 3) {
        // A deleted device makes a cancelled run a failure with code 1. The failure-day record
        // leaves such a run out by looking at the cancellation type, since its status alone would
        // count it.
        if (cancelType() == CoreOperationCancelType::DeviceDeleted)
            setOperationStatus(1, kFailure, QStringLiteral("Unable to perform the %1 operation.\nReason: %2")
                                                .arg(name.toLower(), setReasonForCancel()));
        else if (mOpData->stoppedByDaemonEnd())
            setOperationStatus(2, kCancelled, QStringLiteral("%1 operation stopped as the backup service ended.").arg(name));
        else
            setOperationStatus(2, kCancelled, QStringLiteral("%1 operation cancelled %2.").arg(name, setReasonForCancel()));
        return;
    }
    if (mOpData->operationCurrentState() == SolvaneOperationDataModel::kFailed) {
        setOperationStatus(1, kFailure, failed);
        return;
    }
    // Missing folders fail the run only while mNotifySpecialFailureState is set and the run is not
    // continuous protection. With the flag off the later rules decide, and setOperationStatus adds
    // the missing-folders sentence to whatever they choose.
    if (extra.contains(QStringLiteral("EDMissingBackupsetContent")) && startType() != CoreOperationStartType::VornCDPStartType && mNotifySpecialFailureState) {
        QString reason = missingFolders;
        // The stored value may be a number or a flag, so both readings are tried; either one adds
        // the permission line to the reason.
        if (denied.toLongLong() != 0 || denied.toBool()) {
            reason += u'\n' + permission;
            trace(QStringLiteral("Setting Status as failure as missing permission for backupset folders"), false);
        }
        trace(QStringLiteral("Setting Status as failure as backupset content is missing"), false);
        setOperationStatus(1, kFailure, QStringLiteral("%1\n%2 ").arg(failed, reason));
        return;
    }
    if (deniedFolders) {
        trace(QStringLiteral("Setting Status as failure as missing permission for backupset folders"), false);
        setOperationStatus(1, kFailure, QStringLiteral("%1 Reason: %2").arg(failed, permission));
        return;
    }
    // Backup-set items left out as outside the profile's reach count against
    // the run as failed files do: it is never a plain success. A file that
    // was gone when an engine came to it left the considered count and does
    // not. A backup with failed files is "Success*" only when few of them
    // failed; a restore that did not bring back every file it was asked for
    // failed. A run that ended on a network error has not tried the rest
    // and failed.
    const bool notBackedUp = mStats.fileCountFailureForEngine() > 0 || mStats.fileCountSkippedOutsideScope() > 0;
    // Decided before the completion code is looked at. Code 0 with one failed file is not a plain
    // success, and a backup with a nonzero code can still reach "Success*" when its failures are
    // few.
    if (notBackedUp) {
        if ((mError && mError->FailureType() == OperationFailureType::Retry) || isRestore())
            setOperationStatus(1, kFailure, failed);
        else
            successStarRule();
        return;
    }
    // Code 0 with no file considered is not a success. It falls through to the failure at the end,
    // where setOperationStatus adds that there are no files to backup, provided it is a backup and
    // no error text explains the result.
    if (completionCode == 0 && mStats.fileCountConsideredForEngine() >= 1) {
        if (mStats.didFailureCountMismatchOccur())
            setOperationStatus(1, kFailure, failed);
        else
            setOperationStatus(0, kSuccess, QStringLiteral("%1 operation completed successfully.").arg(mLogs.operationDetailName));
        return;
    }
    setOperationStatus(1, kFailure, failed);
}

// A run with failed files is still "Success*" ("mostly success") when
// few of its files failed and few of those were missing files. The shares
// are measured in floating point: 6 failures in 106 files are 5.66 %, above
// a limit of 5.
void SolvaneOperationLogsController::successStarRule()
{
    // Items outside the profile's reach go into both the failures and the total. With 95 files
    // backed up, 4 failed and 1 out of reach there are 5 failures in 100, a share of exactly 5 %.
    const double failures = double(mStats.fileCountFailureForEngine() + mStats.fileCountSkippedOutsideScope());
    const double special = double(mStats.fileCountSpecialErrorForEngine());
    const double total = double(mStats.fileCountSuccessForEngine()) + failures;
    // The caller comes here with at least one failure or left-out item, so the total is above
    // zero; the test keeps the division defined for an empty count as well.
    const double failurePercentage = total > 0 ? failures * 100.0 / total : 0.0;
    const double specialPercentage = total > 0 ? special * 100.0 / total : 0.0;
    const double allowed = notifyFailureValue();
    const double allowedSpecial = notifySpecialFailureValue();
    trace(QString::asprintf("Operation Failed With failurenotification percentage %g failed files count %llu | "
                            "\"no such file directory\" filefailurenotification percentage %g failed files count with "
                            "specific error %llu | Total count %.0f",
                            allowed, qulonglong(failures), allowedSpecial, qulonglong(special), total),
          false);
    // The limit itself still passes: 5 % with a limit of 5 is accepted. A limit of 0 accepts
    // nothing, because the share must also be above zero.
    const bool normal = failurePercentage > 0 && failurePercentage <= allowed;
    if (normal)
        trace(QStringLiteral("Considering intial success* for normal failure percentage"), false);
    // Measured against the same total as the failures, with a limit of its own. No such error
    // gives 0 %, which passes any limit that is not negative.
    const bool specialOk = specialPercentage <= allowedSpecial;
    if (specialPercentage > 0 && specialOk)
        trace(QStringLiteral("Considering intial success* \"filepath not found no such file directory\" error"), false);
    else if (!specialOk)
        trace(QString::asprintf("Not Considering intial success* for \"filepath not found no such file directory\" error "
                                "due to specialErrorpercentage %f",
                                specialPercentage),
              false);
    // All three must hold. A count mismatch rules "Success*" out even when both shares are within
    // their limits.
    if (normal && specialOk && !mStats.didFailureCountMismatchOccur()) {
        trace(specialPercentage == 0
                  ? QStringLiteral("Considering Overall success* for normal failure percentage as no file with \"filepath not found no such file directory\" error")
                  : QStringLiteral("Considering Overall success* as shouldConsiderSuccessStarForNormalFailure = YES &&shouldConsiderSuccessStarForSpecialFailure = YES"),
              false);
        // The code is 0, as for a plain success, so only the status text tells the two apart. Code
        // that needs the difference has to compare the text.
        setOperationStatus(0, kSuccessStar, QStringLiteral("%1 operation completed successfully*.").arg(mLogs.operationDetailName));
    } else {
        trace(specialPercentage == 0
                  ? QStringLiteral("Not Considering Overall success* as specialErrorpercentage = 0 and shouldConsiderSuccessStarForNormalFailure = NO")
                  : QStringLiteral("Not Considering Overall success* as shouldConsiderSuccessStarForNormalFailure = NO shouldConsiderSuccessStarForSpecialFailure = NO"),
              false);
        setOperationStatus(1, kFailure, QStringLiteral("%1 operation failed.").arg(mLogs.operationDetailName));
    }
}

// Sets code, status and sentence together so that they cannot disagree, then adds at most one note
// to the sentence. mError, mStats and the extra data must be final by now, as they choose the
// note.
void SolvaneOperationLogsController::setOperationStatus(int code, const QString &status, const QString &finalStatus)
{
    mLogs.statusCode = code;
    mLogs.status = status;
    mLogs.finalStatusStr = finalStatus;
    // When an error has a description, that text reaches the user through errorStr, so the "no
    // files" note is held back and the user does not read two explanations.
    const bool hasError = mError && !mError->errorDescription().isEmpty();
    if (status == kFailure && !hasError && mStats.fileCountConsideredForEngine() == 0 && isBackup())
        mLogs.finalStatusStr += QStringLiteral("\nThere are no files to backup.");
    else if (status != kCancelled && mOpData->operationCurrentState() != SolvaneOperationDataModel::kFailed
             && extraData().contains(QStringLiteral("EDMissingBackupsetContent"))
             && startType() != CoreOperationStartType::VornCDPStartType
             // The failure for the missing folders already gives it as its reason.
             && !mLogs.finalStatusStr.contains(QLatin1String("One or more folder(s) in the backup set are missing.")))
        mLogs.finalStatusStr += QStringLiteral("\nOne or more folder(s) in the backup set are missing.");
}

// Adds to whatever fileCountInfoStr and opExtraData already hold, so it belongs once in each
// operation's end: a second call would repeat every line and note. problemFilesText and errorStr
// are cleared and built anew. The status must be set beforehand, as the "Success*" note depends on
// it.
void SolvaneOperationLogsController::setFileCountInfoStrForAllLogs()
{
    const QString typeName = mLogs.operationTypeName.toLower();
    const bool storageBackup = mOpData->type() == CoreOperationType::OnlineBackup && mUser.serverType() == AccountServerType::Storage;
    // One flag drives both the asterisk on the "already present" line and the footnote that
    // explains it further down, so neither appears without the other.
    const bool starred = storageBackup && mStats.fileCountSyncForEngine() > 0;
    QString &text = mLogs.fileCountInfoStr;
    text += QStringLiteral("\nFiles considered for %1: %2").arg(typeName, count(mStats.fileCountConsideredForEngine()));
    text += QStringLiteral("\nFiles already present%1 in your %2: %3")
                .arg(starred ? QStringLiteral("*") : QString(), mLocationKind, count(mStats.fileCountSyncForEngine()));
    text += QStringLiteral("\nFiles %1 now: %2  Size: %3")
                .arg(mVerb.toLower(), count(mStats.fileCountSuccessForEngine()),
                     HVUtility::formatedFileSizeAsString(QVariant::fromValue(mStats.totalBackedUpSizeConsideredForEngine())));
    if (mStats.fileCountFailureForEngine() > 0)
        text += (isRestore() ? QStringLiteral("\nFiles failed to restore: %1") : QStringLiteral("\nFiles failed to backup: %1"))
                    .arg(count(mStats.fileCountFailureForEngine()));
    if (mStats.fileCountSkippedForEngine() > 0)
        text += QStringLiteral("\nFiles skipped: %1").arg(count(mStats.fileCountSkippedForEngine()));
    // A run that stopped early counted only the files it reached: the rest
    // are neither present nor failed, and are said to be left.
    if (const quint64 left = notAttemptedCount(); left > 0)
        text += QStringLiteral("\nFiles not attempted (the %1 stopped before them): %2").arg(typeName, count(left));
    mLogs.problemFilesText.clear();
    // Only with files to name: the count lines above already say how many.
    if (const QString sentence = problemSentence(); !sentence.isEmpty() && !mProblemFiles.isEmpty()) {
        QString named = sentence;
        for (const QString &line : std::as_const(mProblemFiles))
            named += u'\n' + line;
        // With 37 problem files and 10 lines kept, the text ends in "... and 27 more". The
        // comparison comes first because the counts are unsigned, and a subtraction below zero
        // would wrap to a huge number.
        if (mProblemFileCount > quint64(mProblemFiles.size()))
            named += QStringLiteral("\n... and %1 more (the details log names them all)")
                         .arg(mProblemFileCount - quint64(mProblemFiles.size()));
        mLogs.problemFilesText = named;
        text += QStringLiteral("\n\n") + named;
    }

    const QVariantMap extra = extraData();
    QString &notes = mLogs.opExtraData;
    if (mStats.fileCountSkippedOutsideScope() > 0)
        notes += QStringLiteral("Some files / folders in the backup set were skipped: only your home folder and volumes "
                                "mounted for you can be backed up. The details log names them.\n\n");
    if (mStats.didFailureCountMismatchOccur())
        notes += isRestore() ? QStringLiteral("Some files / folders could not be restored due to an unexpected error.\n\n")
                             : QStringLiteral("Some files / folders could not be backed up due to an unexpected error.\n\n");
    // Left out when whole folders were refused too: that case has its own permission reason in
    // setOperationStatusAfterFinish.
    if (extra.contains(QStringLiteral("EDPermissionDeniedBackupsetFiles"))
        && !extra.contains(QStringLiteral("EDPermissionDeniedBackupsetFolders")))
        notes += QStringLiteral("Some files / folders could not be backed up due to missing permissions.\n\n");
    if (extra.contains(QStringLiteral("EDExcludeDuringEnumeration")) && isBackup())
        notes += QStringLiteral("Some of the files/folders selected for backup may have been excluded from the operation. "
                                "To view excluded files / folders, go to the \"Exclude Files / Folders from backup\" "
                                "section of Settings tab in %1 application.")
                     .arg(HVLocalizedString(QStringLiteral("ApplicationName")));
    if (extra.contains(QStringLiteral("EDEjectedDriveDuringEnumeration")))
        notes += QStringLiteral("\n\nNOTE:  Files / folders may not be considered for %1 if the selected drives are disconnected.")
                     .arg(typeName);
    if (starred)
        notes += QStringLiteral("\n\n* If files are in Trash, they may be restored directly to the account if the files match "
                                "your backup set items during backup. These files will be included in the 'Files already "
                                "present' count.");
    // Relies on the status set earlier in the same ending; it uses the restore or backup wording
    // to match the operation.
    if (mLogs.status == kSuccessStar)
        notes += QStringLiteral("\n\nNOTE: Success* denotes 'mostly success' or 'majority of files are successfully %1'.")
                     .arg(isRestore() ? QStringLiteral("restored") : QStringLiteral("backed up"));

    // errorStr built here is reused widely: the summary, the day record's alert, the details log,
    // the completion message's error and the failure-day text all take it. Without a description
    // it is emptied, and those places fall back on the final status or say nothing.
    if (mError && !mError->errorDescription().isEmpty()) {
        trace(QStringLiteral("error string %1").arg(mError->errorDescription()), false);
        mLogs.errorStr.clear();
        // The "Unable to perform" line is for a run whose state is failed as a whole. Otherwise
        // the description stands alone, as files may have been handled before the error.
        if (mOpData->operationCurrentState() == SolvaneOperationDataModel::kFailed)
            mLogs.errorStr = QStringLiteral("Unable to perform the %1 operation.\n").arg(mLogs.operationDetailName.toLower());
        mLogs.errorStr += mError->errorDescription();
        // An online backup writes to the account's storage: that is what is
        // full, not this computer's disk.
        if (mError->errorCode() == OperationErrorCode::NoSpaceOnDevice && isBackup() && mOpData->type() == CoreOperationType::OnlineBackup)
            mLogs.errorStr += QStringLiteral(" Your account's storage on the server is full: no more files can be "
                                             "backed up until space is freed in the account or it is upgraded.");
    } else {
        mLogs.errorStr.clear();
    }
}

void SolvaneOperationLogsController::createSummaryFileForLogs()
{
    QString text = QStringLiteral("Start time: %1\nEnd time: %2\n").arg(mLogs.startTime, mLogs.endTime) + mLogs.fileCountInfoStr;
    // A cut-off is worded afresh here instead of taking finalStatusStr, because only the summary
    // carries the hint to click for editing the time. On a thin client the hint is left out and
    // the plain reason stays.
    if (mLogs.status == kCancelled && cancelType() == CoreOperationCancelType::ScheduleCutOff) {
        QString reason = setReasonForCancel();
        if (!HVUtility::isThinClient())
            reason.replace(QStringLiteral("set by you.\n"), QStringLiteral("set by you. Click here to edit the cut-off time.\n"));
        text += QStringLiteral("\n\n%1 operation cancelled %2.\n\n").arg(mLogs.operationDetailName, reason);
    } else {
        text += QStringLiteral("\n\n%1\n\n").arg(mLogs.finalStatusStr);
    }
    if (!mLogs.errorStr.isEmpty())
        text += mLogs.errorStr + u'\n';
    // A continuous-protection run's session log of the day ends with its
    // outcome: the summary up to here.
    if (startType() == CoreOperationStartType::VornCDPStartType && mDesktopReport)
        mDesktopReport->setCdpcompllog(text);
    text += QStringLiteral("\n%1\n").arg(mLogs.opExtraData);
    // With no details log there is no summary to write beside it. Leaving here also skips the copy
    // in the progress log, but the session log of a continuous-protection run has already been
    // given its text.
    if (mLogs.pathForDetailsLogFile.isEmpty())
        return;
    if (!SchedulerFiles::writeUserFile(summaryPath(), text.toUtf8(), mOwner))
        trace(QStringLiteral("Could not write the summary %1").arg(summaryPath()), false);
    // Only online backups put the whole summary into the progress log as well; local backups and
    // restores keep it in the summary file.
    if (mOpData->type() == CoreOperationType::OnlineBackup)
        HVBackupProgressLogger::progressLogger()->logOperationTrace(
            QStringLiteral("[%1] %2 ").arg(mLogs.isIntOrSchForBackupStr, text), false);
}

QString SolvaneOperationLogsController::recordContent() const
{
    // Keeps a text on one line by writing "!!!" for each line break: "Files skipped: 2" followed
    // by a break and "Files failed to backup: 1" becomes one string joined by "!!!". The lambda
    // takes a copy, so the texts in mLogs keep their breaks.
    auto lined = [](QString s) { return s.replace(u'\n', QStringLiteral("!!!")); };
    const bool rsync = mUser.serverType() == AccountServerType::Rsync;
    // The computer name is percent-escaped except for Rsync accounts, which get it as it is. The
    // user name is escaped for both.
    const QString computer = rsync ? mComputerNameLine
                                   : HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(mComputerNameLine);
    // All nine values go in through a single arg call, so a "%1" inside a user name or a location
    // is kept as text. Chained calls would take it for the next placeholder.
    QString content = QStringLiteral("Ref : Username - %1!!!%2 (%3)!!!%4!!!%5 location: %6!!!Operation type: %7_%8!!!%9!!!")
                          .arg(HavrelExtension::stringByAddingRFC3875PercentEscapesUsingEncodingForKey(mUser.userName()),
                               mVersionLine, mReleaseLine, computer, mLogs.operationDetailName, mLogs.opLocation,
                               mLogs.isIntOrSchForBackupStr, mLogs.profile, lined(mLogs.finalStatusStr));
    content += QStringLiteral("%1!!!Start time: %2!!!End time: %3!!!").arg(mLogs.errorStr, mLogs.startTime, mLogs.endTime);
    content += lined(mLogs.fileCountInfoStr);
    return content;
}

// Does nothing when there is no path for the day log. A failed write is only traced, so the
// completion message and the notices still follow.
void SolvaneOperationLogsController::createViewLogsXmlFile()
{
    const QString path = logXmlFilePath();
    if (path.isEmpty())
        return;
    const QString content = recordContent();

    LogNode node;
    node.setUname(mUser.userName());
    node.setStatus(mLogs.status);
    // Worked out from the two formatted texts, so startTime and endTime must keep the layout that
    // getSessionDurationWithStartDate reads.
    node.setDuration(HVUtility::getSessionDurationWithStartDate(mLogs.startTime, mLogs.endTime));
    node.setContent(content);
    node.setLpath(sessionTextLogName());
    node.setDatetime(QLocale::c().toString(Timing::now().toLocalTime(), QStringLiteral("MM-dd-yyyy HH:mm:ss")));
    node.setFiles(count(mStats.fileCountConsideredForEngine()));
    node.setFilesinsync(count(mStats.fileCountSyncForEngine()));
    // Written as decimal text; ConsoleLogRecords converts it back to a number to look up the
    // operation's name.
    node.setOptype(QString::number(mLogs.opCode));
    node.setLogfile(mLogs.pathForDetailsLogFile);
    node.setLogname(QFileInfo(path).completeBaseName());
    // This total is not the one shown as "Size" in the summary and sent to the client; those use
    // totalBackedUpSizeConsideredForEngine.
    node.setSize(count(mStats.totalBackedUpFileSizeForEngine()));
    node.setAlert(mLogs.errorStr);
    if (!mUser.mpcName().isEmpty())
        node.setMpc(mUser.mpcName());
    // Files already present count as backed up: 5 sent now and 95 in place give 100 here, while
    // the count text lists the two apart.
    node.setBackedupfiles(count(mStats.fileCountSuccessForEngine() + mStats.fileCountSyncForEngine()));

    OperationLogDayFile::WriteOptions options;
    // Only a continuous-protection run sets replace; each other kind of run goes in without it.
    options.replace = startType() == CoreOperationStartType::VornCDPStartType;
    options.owner = mOwner;
    // The home that holds the log's path is the base given for the write, just as the reader in
    // ConsoleLogRecords opens the folder starting from that home.
    options.trustedBase = Paths::homeHolding(mLogs.profile, path);
    QString error;
    if (!OperationLogDayFile::append(path, node, options, &error))
        trace(QStringLiteral("Could not write the day log %1: %2").arg(path, error), false);
}

void SolvaneOperationLogsController::updateTaskCompleteStatusInDetailsLogsFile()
{
    QString text = QStringLiteral("\nEnd time: %1").arg(mLogs.endTime);
    text += QStringLiteral("\n\n%1\n\n").arg(mLogs.finalStatusStr);
    if (mStats.didFailureCountMismatchOccur())
        text += QStringLiteral("\n%1\n\n").arg(mLogs.opExtraData);
    // An error text that says "unexpected error", in upper or lower case, is not repeated here.
    if (!mLogs.errorStr.isEmpty() && !mLogs.errorStr.contains(QStringLiteral("unexpected error"), Qt::CaseInsensitive))
        text += QStringLiteral("\n\n%1\n").arg(mLogs.errorStr);
    if (mOpData->type() == CoreOperationType::OnlineBackup)
        text += QStringLiteral("Bandwidth throttle value: %1").arg(mBandwidthThrottle);
    if (mLogs.isPowerOffAfterScheduleJobCompletion)
        text += QStringLiteral("\nYou have selected full power shutdown option, now Mac is shutting down.");
    if (startType() == CoreOperationStartType::VornCDPStartType)
        text += QStringLiteral("\n%1").arg(mLogs.fileCountInfoStr);
    else if (startType() == CoreOperationStartType::ScheduleStartType && !mLogs.scheduleEmailLogString.isEmpty())
        text += QStringLiteral("\n\n%1").arg(mLogs.scheduleEmailLogString);
    text += QStringLiteral("\n --------------------------------------------------\n");
    // Goes through the buffer instead of straight to the file, so lines still waiting there are
    // written before the ending and not after it.
    mDetailsBuffer += text;
    flushDetails();
}

// Ordinary lines go out first, then the retained success lines are dealt with, and errors follow
// at the end, so they stand together after the ordinary lines. Both buffers are empty afterwards,
// including an error buffer that held nothing but white space and was not written.
void SolvaneOperationLogsController::flushDetails()
{
    writeDetails(mDetailsBuffer, false);
    mDetailsBuffer.clear();
    if (!mUpdateRetainEntries.isEmpty())
        removeRetainedSuccessLines();
    if (!mErrorBuffer.trimmed().isEmpty())
        writeDetails(mErrorBuffer, true);
    mErrorBuffer.clear();
}

OperationProgressMessage SolvaneOperationLogsController::updateClientWithCompleteStatus(const OperationCompletionData &data)
{
    trace(QStringLiteral("Sending client message of operation completion with isCallFormSkipLogs = %1 operationStartType %2")
              .arg(int(mSkipLogs))
              .arg(int(startType())),
          false);
    // Starts from a copy of the engine's message, so fields not set below go out as they came. The
    // type is forced to Completed whatever it was before.
    OperationProgressMessage message = data.message;
    message.progressType = OperationProgressType::Completed;
    QVariantMap stats;
    if (data.statsData) {
        stats = QVariantMap{
            {QStringLiteral("fileCountConsideredForEngine"), count(mStats.fileCountConsideredForEngine())},
            {QStringLiteral("fileCountSuccessForEngine"), count(mStats.fileCountSuccessForEngine())},
            // The size of what this run sent: the summary's "Size" beside the
            // files backed up now, never the whole set's size.
            {QStringLiteral("totalBackedUpFileSizeForEngine"), count(mStats.totalBackedUpSizeConsideredForEngine())},
            {QStringLiteral("startTime"), mLogs.startTime},
            {QStringLiteral("endTime"), mLogs.endTime},
            {QStringLiteral("DidFailureCountMismatchOccur"), mStats.didFailureCountMismatchOccur()},
        };
        // These counts are sent only when they are not zero, so a receiver has to read a missing
        // key as none.
        if (mStats.fileCountFailureForEngine() != 0)
            stats.insert(QStringLiteral("fileCountFailureForEngine"), count(mStats.fileCountFailureForEngine()));
        if (mStats.fileCountSyncForEngine() != 0)
            stats.insert(QStringLiteral("fileCountSyncForEngine"), count(mStats.fileCountSyncForEngine()));
        if (mStats.fileCountSkippedForEngine() != 0)
            stats.insert(QStringLiteral("fileCountSkippedForEngine"), count(mStats.fileCountSkippedForEngine()));
        if (const quint64 left = notAttemptedCount(); left != 0)
            stats.insert(QStringLiteral("fileCountNotAttempted"), count(left));
        // The files named with their reasons, for the window's summary.
        if (!mLogs.problemFilesText.isEmpty()) {
            // Present only after setFileCountInfoStrForAllLogs has built problemFilesText, one
            // more reason for the order of the ending. The list holds the kept lines; the count
            // beside it can be larger.
            stats.insert(QStringLiteral("problemFiles"), QVariant(mProblemFiles));
            stats.insert(QStringLiteral("problemFileCount"), count(mProblemFileCount));
        }
    }
    QString errorString;
    if (mLogs.status == kCancelled && mOpData->stoppedByDaemonEnd() && cancelType() != CoreOperationCancelType::DeviceDeleted)
        errorString = isBackup() ? QStringLiteral("Unable to continue the operation. \nReason: Backup operation stopped as the backup service ended.")
                                 : QStringLiteral("Unable to continue the operation. \nReason: Restore operation stopped as the backup service ended.");
    else if (mLogs.status == kCancelled
        && (cancelType() == CoreOperationCancelType::User || cancelType() == CoreOperationCancelType::ForAnotherOperation))
        errorString = isBackup()
                          ? QStringLiteral("Unable to continue the operation. \nReason: Backup operation cancelled by the user.")
                          : QStringLiteral("Unable to continue the operation. \nReason: Restore operation cancelled by the user.");
    // Later assignments win. A deleted device replaces the cancellation wording, and an error
    // description replaces both. A cut-off sets no text of its own here, so without an error it
    // sends no errorString.
    if (cancelType() == CoreOperationCancelType::DeviceDeleted)
        errorString = QStringLiteral("Unable to continue the operation. \nReason: Device deleted from account.");
    if (!mLogs.errorStr.isEmpty())
        errorString = mLogs.errorStr;
    // The frame ends as the day log's record does; a failed run says how
    // many of its files failed, whatever else it says.
    message.completionStatus = completionStatusForLogs();
    // A restore's failure says one reason: where its own text already
    // gives one (nothing found to restore, the connection), the files it
    // could not restore are named in its problem lines.
    const QString failureText = errorString.isEmpty() ? mLogs.finalStatusStr : errorString;
    // With 3 of 120 files failed, the text becomes the failure sentence followed by "Reason: 3 of
    // 120 files could not be backed up." A restore whose text already contains "Reason:" is left
    // as it is.
    if (mLogs.status == kFailure && mStats.fileCountFailureForEngine() > 0
        && !(isRestore() && failureText.contains(QLatin1String("Reason:"))))
        errorString = failureText + u'\n' + failedFilesSentence();
    if (!errorString.isEmpty())
        stats.insert(QStringLiteral("errorString"), errorString);
    message.otherOperationData.remove(QStringLiteral("errorData"));
    message.statsData = stats;
    message.shouldShowDisplaySummary = OperationProgressMessage::shouldShowDisplaySummaryFor(
        startType(), mOpData->isOpStartedFromRemote(), cancelType());
    // The message is returned even when it is not sent, because mSkipLogs is set or there is no
    // sender, so the caller still gets the final state.
    if (!mSkipLogs && mSender)
        mSender(message);
    return message;
}

// "Success*" reaches the client as Success; its note is in the texts. A status that is none of the
// named ones, such as "Inprogress", counts as Failure.
OperationCompletionStatus SolvaneOperationLogsController::completionStatusForLogs() const
{
    if (mLogs.status == kCancelled)
        return OperationCompletionStatus::Cancelled;
    if (mLogs.status == kSuccess || mLogs.status == kSuccessStar)
        return OperationCompletionStatus::Success;
    return OperationCompletionStatus::Failure;
}

QString SolvaneOperationLogsController::failedFilesSentence() const
{
    return QStringLiteral("Reason: %1 of %2 files could not be %3.")
        .arg(count(mStats.fileCountFailureForEngine()), count(mStats.fileCountConsideredForEngine()),
             isRestore() ? QStringLiteral("restored") : QStringLiteral("backed up"));
}

void SolvaneOperationLogsController::updateOnlineBackupSuccessTimeForFailedDaysDesktopNotification()
{
    recordOnlineBackupSuccessTime(mLogs.profile, mUser.userName(), mOwner);
}

void SolvaneOperationLogsController::recordOnlineBackupSuccessTime(const QString &profile, const QString &user,
                                                                   std::optional<uid_t> owner)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    const QString path = files.pathForApplicationFile(DaemonFileCode::BackupFailCountFilePath);
    if (path.isEmpty())
        return;
    // Taken before any thread starts, so the recorded time is that of the run's end however late
    // the write happens.
    const QDateTime now = Timing::now();
    // Path, owner and time are captured by value because the lambda may still run on another
    // thread after this function has returned. Capturing by reference would leave it reading dead
    // locals.
    auto record = [path, owner, now] {
        // A success alone does not create the file: with no record of failure days there is
        // nothing to bring up to date.
        if (!QFileInfo::exists(path))
            return;
        SchedulerFiles::updateUserPropertyList(path, owner, [now](QVariantMap &record) {
            record.insert(QStringLiteral("BackupSuccessTime"), now);
            return true;
        });
    };
    // The file lies below the profile's home, which may never answer (a
    // hung mount of the user's): on the thread that serves every user it
    // is rewritten on a thread of its own, counted against that user.
    const QCoreApplication *application = QCoreApplication::instance();
    // Away from the application's main thread, or with no application object at all, the caller
    // may wait, so the write is done in place and finished on return.
    if (!application || QThread::currentThread() != application->thread()) {
        record();
        return;
    }
    // The count needs a user: the given owner, else the uid of the profile's name. When neither is
    // known, uid_t(-2) is used, so such writes share one count.
    const std::optional<uid_t> uid = owner ? owner : Processes::uidForUserName(profile);
    // When the start is refused, the success time of this run is not kept; the log line is the
    // only trace of it.
    if (!ProfileFileReads::detail::startCounted(uid.value_or(uid_t(-2)), record))
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("The last backup success time of %1 was not recorded: %2")
                .arg(user, ProfileFileReads::detail::refusedText(uid.value_or(uid_t(-2)))),
            false);
}

QString SolvaneOperationLogsController::failureDayText(QString errorText)
{
    // The order matters: sentence ends become spaces first, then the remaining breaks go. "A.\nB"
    // becomes "A. B"; removing all breaks first would give "A.B".
    return errorText.replace(QStringLiteral(".\n"), QStringLiteral(". ")).remove(u'\n');
}

// Keeps one record of a series of failure days for each account file. A valid ScheduleTime means a
// series is under way and its count goes on; without one the record is started or reset. Status 0
// stands for success and anything else for a failure. The lambda answers false when it has changed
// nothing.
void SolvaneOperationLogsController::updateScheduleBackupStatusAndTimeForFailedDaysDesktopNotificationWithStatus(
    int status, const QString &failureMessage, const std::optional<QDateTime> &scheduleTime)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mLogs.profile);
    files.setSolvaneUserName(mUser.userName());
    const QString path = files.pathForApplicationFile(DaemonFileCode::BackupFailCountFilePath);
    const QString user = mUser.userName();
    const QDateTime now = Timing::now();
    const bool failure = status != 0;
    QString note;
    const bool written = SchedulerFiles::updateUserPropertyList(path, mOwner, [&](QVariantMap &record) {
        const QDateTime since = record.value(QStringLiteral("ScheduleTime")).toDateTime();
        if (since.isValid()) {
            // Whole days of 24 hours: a failure the next morning is the
            // same day of failures as the one last night.
            const qint64 days = since.secsTo(now) / 86400;
            const qint64 failures = record.value(QStringLiteral("BackuoFailCount"), 0).toLongLong() + 1;
            // ScheduleTime from 23:00 last night and a failure at 08:00 are 32,400 seconds apart,
            // which is 0 days, so nothing changes. After 25 hours it is 1 and the count rises.
            // ScheduleTime is not moved here, so from then on each further failure counts. A
            // record that names another user is left alone.
            if (days < 1 || record.value(QStringLiteral("BackupFailUser")).toString() != user)
                return false;
            if (failure) {
                record.insert(QStringLiteral("BackuoFailCount"), failures);
                record.insert(QStringLiteral("BackupFailUser"), user);
                record.insert(QStringLiteral("BackupFailureMsg"), failureMessage);
                record.insert(QStringLiteral("IsPopShown"), false);
                // Set only when absent, as is the failure time below, so both keep the moment of
                // their first entry while the count and message move on. IsPopShown goes back to
                // false with every counted failure.
                if (!record.contains(QStringLiteral("PoupNotifyTime")))
                    record.insert(QStringLiteral("PoupNotifyTime"), now);
                if (!record.contains(QStringLiteral("BackupFailTime")))
                    record.insert(QStringLiteral("BackupFailTime"), now);
            } else {
                record.insert(QStringLiteral("BackupSuccessTime"), now);
            }
            note = QStringLiteral("SBFN:%1  Writen to file.\n").arg(days);
            return true;
        }
        // The first failure opens the series with a count of 1. Its start is the scheduled time if
        // there is one, otherwise now. In the second case no failure or notify time is written
        // yet; the branch above adds them with the next counted failure.
        if (failure) {
            record.insert(QStringLiteral("BackuoFailCount"), 1);
            record.insert(QStringLiteral("BackupFailUser"), user);
            record.insert(QStringLiteral("BackupFailureMsg"), failureMessage);
            if (scheduleTime) {
                record.insert(QStringLiteral("ScheduleTime"), *scheduleTime);
                record.insert(QStringLiteral("BackupFailTime"), now);
                record.insert(QStringLiteral("PoupNotifyTime"), now);
            } else {
                record.insert(QStringLiteral("ScheduleTime"), now);
            }
            record.insert(QStringLiteral("IsPopShown"), false);
            note = QStringLiteral("SBFN schedule time written to file:%1\n")
                       .arg(HVUtility::dateDescription(record.value(QStringLiteral("ScheduleTime")).toDateTime()));
        } else {
            if (scheduleTime)
                record.insert(QStringLiteral("ScheduleTime"), *scheduleTime);
            record.insert(QStringLiteral("BackupFailUser"), user);
            // A success outside a series drops the failure times and sets the count to 0, so old
            // times cannot pass for those of a new series.
            record.remove(QStringLiteral("BackupFailTime"));
            record.remove(QStringLiteral("PoupNotifyTime"));
            record.insert(QStringLiteral("BackupSuccessTime"), now);
            record.insert(QStringLiteral("IsPopShown"), false);
            record.insert(QStringLiteral("BackuoFailCount"), 0);
        }
        return true;
    });
    if (written && !note.isEmpty())
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(note, false);
}

// Hands the notices the current user, stats, operation and error before their files are made and
// shown; a call made earlier would use what a previous job left. The logs model goes in by
// address, so the notices work on mLogs itself, and it must not be replaced while they run.
void SolvaneOperationLogsController::setDataAndShowSchLogs(const QString &message, bool withDetails,
                                                           bool shouldDisplayEmailNotification)
{
    mSchLogs.setUserObject(mUser);
    mSchLogs.setOperationStatsModel(mStats);
    mSchLogs.setOpDataModel(mOpData);
    mSchLogs.setErrorDataModel(mError);
    mSchLogs.setLogsDataModel(&mLogs);
    mSchLogs.createFilesAndDataForSchedulerNotificationWithCurrentOperationData();
    mSchLogs.showScheduleLogs(message, withDetails, shouldDisplayEmailNotification);
}

std::shared_ptr<SolvaneOperationDataModel> SolvaneOperationLogsController::setOperationForSch(ScheduleType scheduleType,
                                                                                            ScheduleBackupType backupType,
                                                                                            const QString &profile,
                                                                                            const QString &user) const
{
    using T = CoreOperationType;
    using D = CoreOperationDetailedType;
    // Describes a scheduled job that may never have run, so that its skip can be logged like a
    // run. A restore is recognised first and its backup type is then ignored.
    auto data = std::make_shared<SolvaneOperationDataModel>();
    data->setOperationStartType(CoreOperationStartType::ScheduleStartType);
    if (scheduleType == ScheduleType::Restore) {
        data->setOperationType(T::OnlineRestore);
        data->setOperationDetailedType(D::OnlineRestoreOp);
    } else if (backupType == ScheduleBackupType::NetworkDrive) {
        data->setOperationType(T::OnlineBackup);
        data->setOperationDetailedType(D::OnlineBackupNetworkDriveOp);
    } else if (backupType == ScheduleBackupType::Local) {
        data->setOperationType(T::LocalBackup);
        data->setOperationDetailedType(D::LocalBackupOp);
        Daemon::DaemonSupportFileManager files;
        files.setProfileName(profile);
        files.setSolvaneUserName(user);
        // The drive comes from a file in the account's folder, trimmed because such a text may end
        // in a line break. Without the file the path is left unset.
        if (const std::optional<QByteArray> drive =
                ProfileFileReads::readBytesAt(files.pathForApplicationFile(DaemonFileCode::DestinationDrivePath)))
            data->setLocalBackupDrivePath(QString::fromUtf8(*drive).trimmed());
    } else {
        data->setOperationType(T::OnlineBackup);
        data->setOperationDetailedType(D::OnlineBackupOp);
    }
    // Indexed directly by the operation type's number, so the order of the names must follow the
    // enum: the four types set or named here have to be numbers 0 to 3. A new type needs its name
    // added at the matching place.
    static const char *const names[] = {"OnlineBackup", "LocalBackup", "OnlineRestore", "LocalRestore"};
    data->setOperationNameForTrace(QString::fromLatin1(names[data->operationType()]));
    return data;
}

void SolvaneOperationLogsController::displayScheduleLogs(const SolvaneScheduleItem &item, const QString &error,
                                                         bool shouldAddViewLogs)
{
    QMutexLocker lock(&mLock);
    if (!error.isEmpty())
        HVBackupProgressLogger::progressLogger()->logScheduleTrace(error, true);
    // Keeps what stands before the first ": ", so "user1: rest" gives "user1"; a name without that
    // mark is returned whole.
    const auto accountPart = [](const QString &name) {
        const qsizetype at = name.indexOf(QStringLiteral(": "));
        return at < 0 ? name : name.left(at);
    };
    const QString profile = item.profileName();
    QString user = accountPart(item.username());
    // The second name field wins when it is filled and differs, compared after both are cut the
    // same way.
    if (!item.solvaneUserName().isEmpty() && accountPart(item.solvaneUserName()) != user)
        user = accountPart(item.solvaneUserName());
    // An account without a record falls back on the user already held; an empty name is then
    // filled in, as the log paths need one.
    SolvaneUserData account = AccountLoginDetails::accountRecord(profile, user)
                                  .value_or(mUser);
    if (account.userName().isEmpty())
        account.setUserName(user);
    initializeLogsInfoWithUserData(account, profile,
                                   setOperationForSch(item.scheduleType(), item.backupType(), profile, user));
    // Without a log entry the user only gets the notice: no summary, day record or failure day is
    // written, and the method ends here.
    if (!shouldAddViewLogs) {
        setDataAndShowSchLogs(error, false, false);
        return;
    }
    // Keeps the completion message of a skipped job from going to the client, as no run was
    // started there. It is cleared at the end, or later runs of this controller would stay silent.
    mSkipLogs = true;
    OperationCompletionData data;
    data.message = OperationProgressMessage::initializeOpProgressDict(mOpData->type(), mOpData->detailedType(),
                                                                      CoreOperationStartType::ScheduleStartType, user, profile)
                       .withProgressType(OperationProgressType::Completed);
    if (!error.isEmpty()) {
        SolvaneOperationErrorDataModel skip;
        skip.setErrorDescription(error);
        data.errorData = skip;
    }
    // The start entries come first, so that the details log and the summary have a beginning
    // before the ending is added.
    updateTaskStartStatusInLogFiles();
    // Code 2 is neither a cancellation (3) nor a normal end (0). With no files counted it falls
    // through to "Failure", and the skip's text becomes errorStr. For an online backup that also
    // feeds the failure-day record.
    updateCompleteStatusInInLogFiles(2, data);
    mSkipLogs = false;
}

// The engines' reports to SolvaneCoreOperationManager: each file's progress,
// errors and skips, the count adjustments, an engine's completion and the
// stop once the engines have retried too often.
#include "operations/SolvaneCoreOperationManager.h"
#include "operations/ClassicTunnel.h"

#include "thumbnails/ThumbnailOperationManager.h"

#include <tuple>

// Turns what the engines report into counts in mProgressStatsModel, then hands copies of the
// details to the delegate. Progress, skip and failure reports raise counts as they come. Some
// corrections have to wait, so mSkipCount and mVerificationFailedCount carry them until
// adjustConsideredFilesCount or an engine's completion can apply them. mManagerLock guards this
// state, and methods that hold it call others that take it again, so it has to stay a recursive
// mutex. The paths that end the run first have mOperationData record the cause, and go on to set
// mErrorDataModel and terminate only if it was accepted.
void SolvaneCoreOperationManager::engineDidRecieveProgressForFileData(const SolvaneCoreOperationProgressModel &reported,
                                                                      const SolvaneEngineDetails &details)
{
    SolvaneCoreOperationProgressModel progress = reported;
    progress.setFilename(shownFileName(reported.filename()));
    QMutexLocker lock(&mManagerLock);
    // An absent or negative size counts as 0 bytes. Without the clamp, a size of -1 would become a
    // huge unsigned number and ruin the totals.
    const quint64 size = quint64(std::max<qint64>(0, progress.filesize().value_or(0)));
    // syncFile has three states: true counts the file as already in sync, false as newly sent, and
    // unset leaves the counts alone while the progress below is still shown.
    if (details.syncFile) {
        if (*details.syncFile) {
            mProgressStatsModel.setFileCountSyncForEngine(mProgressStatsModel.fileCountSyncForEngine() + 1);
            mProgressStatsModel.setTotalSyncFileSizeForEngine(mProgressStatsModel.totalSyncFileSizeForEngine() + size);
        } else {
            mProgressStatsModel.setFileCountSuccessForEngine(mProgressStatsModel.fileCountSuccessForEngine() + 1);
            mProgressStatsModel.setTotalBackedUpSizeConsideredForEngine(
                mProgressStatsModel.totalBackedUpSizeConsideredForEngine() + size);
            mProgressStatsModel.setTotalQuotaSize(mProgressStatsModel.totalQuotaSize() + progress.totalQuotaSize());
            // A report that arrives after the stop still counts as a success, but asks for no
            // thumbnail.
            if (mThumbnailManager && !details.afterStop && isSupportedFileType(progress.transferedFilePath()))
                mThumbnailManager->addToCraeteThumbnail(progress.transferedFilePath());
        }
    }
    // From here on it is display and file records. A late report has been counted above and must
    // not reach the delegate or the database.
    if (details.afterStop)
        return;

    // The percent sign and outer blanks are dropped before the comparison, so "100%" and "100 %"
    // both count as done and "99%" does not.
    const bool done = progress.percentageStr().remove(u'%').trimmed() == QLatin1String("100");
    // Limits the display to one report in three, except that a finished file gets through at any
    // time. After a shown report the counter is reset to 0 and raised to 1 below; the next two
    // reports find 1 and 2 and are held back, and the one after finds 3 and is shown.
    if (done || mBlockCount % 3 == 0) {
        // Byte counts are kept per engine run, by its unique identifier:
        // engine numbers are reused and would mix two runs' bytes.
        mProgressManager.showProgressDetailsForBackedUpData(progress, mProgressStatsModel, long(details.engineIdentifier));
        const std::optional<OperationProgressDetails> copy = mProgressManager.progressDetailsForOperation();
        if (copy) {
            // The pointer is loaded once, so the null check and the call use the same delegate
            // even if another thread replaces it in between.
            if (SolvaneCoreOperationManagerProtocols *delegate = mControllerDelegate.load())
                delegate->operationDidReceiveSuccessFileData(*copy);
            // The percentage in the built details decides this, not the reported one. Only a
            // finished file is recorded as backed up and noted for the mirror.
            if (copy->currentFilePercent == QLatin1String("100")) {
                addBackedupFileToDBManager(*copy);
                noteStoredForMirror(*copy);
            }
        }
        mBlockCount = 0;
    }
    ++mBlockCount;
}

// Counts a file found in sync without an engine's report, and shows it only while no engine output
// has been parsed. The counts come before that check, so they stay complete when nothing is shown.
void SolvaneCoreOperationManager::showSyncProgressForFile(const QString &path, quint64 size)
{
    QMutexLocker lock(&mManagerLock);
    mProgressStatsModel.setFileCountSyncFetchedFromDB(mProgressStatsModel.fileCountSyncFetchedFromDB() + 1);
    mProgressStatsModel.setTotalSyncFileSizeForEngine(mProgressStatsModel.totalSyncFileSizeForEngine() + size);
    if (mProgressManager.gotParseOutPut())
        return;
    // The name goes as it is: the channel is JSON, and the windows show
    // the text they get.
    mProgressManager.setProgressDetailsForfileName(shownFileName(path), qint64(size));
    SolvaneCoreOperationProgressModel shown = mProgressManager.progressModel();
    // No engine run stands behind this file, so 0 is passed where an engine's report passes its
    // unique identifier.
    mProgressManager.showProgressDetailsForBackedUpData(shown, mProgressStatsModel, 0);
    if (const std::optional<OperationProgressDetails> copy = mProgressManager.progressDetailsForOperation())
        if (SolvaneCoreOperationManagerProtocols *delegate = mControllerDelegate.load())
            delegate->operationDidReceiveSuccessFileData(*copy);
}

// Lets showSyncProgressForFile display files again, which it stops doing once the flag is set.
void SolvaneCoreOperationManager::clearParserOutputReceived()
{
    QMutexLocker lock(&mManagerLock);
    mProgressManager.setGotParseOutPut(false);
}

void SolvaneCoreOperationManager::updateCriticalError(const SolvaneOperationErrorDataModel &error)
{
    // The first cause wins: a later critical error, a stop or a completion
    // that got there first leaves the record as it is.
    if (!mOperationData->recordCriticalError(error.errorCode()))
        return;
    // No lock is taken here: engineDidReceiveErrorForFileData calls this with mManagerLock held,
    // and a new caller must do the same. The error is stored before the termination starts, so the
    // cause is in place by then.
    mErrorDataModel = error;
    writeTraceWithString(QStringLiteral("terminated as encountered critical error: %1").arg(error.errorDescription()), true);
    terminateAllOperation();
}

// Sorts an error by its failure type: 1 ends the run, 2 only announces a retry, 3 counts a skip
// and 4 counts a failed file. Other types change no count. Whatever the type, the checksum test at
// the end still runs.
void SolvaneCoreOperationManager::engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &reported,
                                                                   const SolvaneEngineDetails &details)
{
    Q_UNUSED(details);
    // The failed file as the user knows it, in its record and its text.
    SolvaneOperationErrorDataModel error = reported;
    if (const QString stored = reported.errorFileName(); !stored.isEmpty()) {
        const QString shown = shownFileName(stored);
        if (shown != stored) {
            error.setErrorFileName(shown);
            // The replacement works on a copy of the text, as the report is const, and changes
            // each occurrence of the stored name. The description and the record then give the
            // same name.
            error.setErrorDescription(QString(reported.errorDescription()).replace(stored, shown));
        }
    }
    QMutexLocker lock(&mManagerLock);
    const SolvaneOperationErrorDataModel &model = error;
    SolvaneCoreOperationManagerProtocols *delegate = mControllerDelegate.load();
    switch (int(error.FailureType())) {
    case 1:
        updateCriticalError(model);
        break;
    case 2:
        writeTraceWithString(QStringLiteral("failed due to retry error: %1 ").arg(error.errorDescription()), false);
        // A retry raises neither the failure nor the skip count.
        if (delegate)
            delegate->operationDidStartRetry();
        break;
    case 3:
        updateSkipErrorForFileData(model);
        break;
    case 4:
        // A folder that clashes with a file of its name is reported once
        // more for the folder itself, without a name: not a file failed.
        if (error.errorFileName().isEmpty()
            && error.errorDescription().contains(
                QLatin1String("svvorn:(Directory) A file name with the same directory name already exists"),
                Qt::CaseInsensitive)) {
            writeTraceWithString(QStringLiteral("updateFailureError not increase the failure count in (directory) A file "
                                                "name with the same directory"),
                                 true);
            break;
        }
        mProgressStatsModel.setFileCountFailureForEngine(mProgressStatsModel.fileCountFailureForEngine() + 1);
        // Remembered until an engine completes, when engineDidCompleteProcessingwithEngineDetails
        // takes the same number off the success count.
        if (error.errorCode() == OperationErrorCode::UpdateRetained)
            ++mVerificationFailedCount;
        // Missing files and paths are a subset: they raise this count on top of the failure count
        // above, so the two must not be added together.
        if (error.errorCode() == OperationErrorCode::FileMissing || error.errorCode() == OperationErrorCode::PathNotFound)
            mProgressStatsModel.setFileCountSpecialErrorForEngine(mProgressStatsModel.fileCountSpecialErrorForEngine() + 1);
        if (delegate)
            delegate->operationDidReceiveErrorFileData(model);
        break;
    default:
        break;
    }
    // A failed file whose content the utility named: the error queue looks
    // for another file with that content to send up instead.
    auto known = [](const QString &value) { return !value.isEmpty() && value != QLatin1String("NA"); };
    // Both values must be usable; an empty one or "NA" in either place rules the search out, as
    // does any other kind of account.
    if (known(error.errorChecksum()) && known(error.errorCompleteSeekID())
        && accountType() == UserAccountType::DedupBySettings) {
        writeTraceWithString(QStringLiteral("ERRORQUEUE-FLOW: Starting error queue logic from operation manager"), true);
        addBackedupFailedFileToDBManager({error.errorFileName(), error.errorChecksum(), error.errorCompleteSeekID()});
    }
}

// Passes the record on only for an online backup that is not a network drive backup. For other
// operations, or without operation data, it does nothing.
void SolvaneCoreOperationManager::addBackedupFailedFileToDBManager(const FailedFileRecord &record)
{
    const SolvaneOperationDataModel *data = mOperationData.get();
    if (data && data->type() == CoreOperationType::OnlineBackup
        && data->detailedType() != CoreOperationDetailedType::OnlineBackupNetworkDriveOp)
        updateAndFetchSecondMatchingFileDetailsFromMainDBWithChecksum(record);
}

void SolvaneCoreOperationManager::updateSkipErrorForFileData(const SolvaneOperationErrorDataModel &error)
{
    {
        QMutexLocker lock(&mManagerLock);
        // Skips outside the scope bypass mSkipCount, so they never lower the considered count.
        // Other skips do, through adjustConsideredFilesCount.
        if (error.errorCode() == OperationErrorCode::OutsideProfileScope) {
            countSkippedOutsideScope(1);
        } else {
            mProgressStatsModel.setFileCountSkippedForEngine(mProgressStatsModel.fileCountSkippedForEngine() + 1);
            ++mSkipCount;
            adjustConsideredFilesCount();
        }
    }
    if (SolvaneCoreOperationManagerProtocols *delegate = mControllerDelegate.load())
        delegate->operationDidReceiveErrorFileData(error);
}

void SolvaneCoreOperationManager::countSkippedOutsideScope(quint64 files)
{
    QMutexLocker lock(&mManagerLock);
    mProgressStatsModel.setFileCountSkippedForEngine(mProgressStatsModel.fileCountSkippedForEngine() + files);
    mProgressStatsModel.setFileCountSkippedOutsideScope(mProgressStatsModel.fileCountSkippedOutsideScope() + files);
}

// Takes the skipped files off the considered count, once all input lists are written. Until then
// the skips pile up in mSkipCount, and a later skip or an engine's completion tries again. With
// 100 considered and 3 skipped it leaves 97.
void SolvaneCoreOperationManager::adjustConsideredFilesCount()
{
    QMutexLocker lock(&mManagerLock);
    if (mSkipCount == 0 || !mOperationData
        || mOperationData->engineFileCreationState() != SolvaneEnginePoolOperationData::kAllInputListsWritten)
        return;
    const quint64 considered = mProgressStatsModel.fileCountConsideredForEngine();
    // The count is unsigned, so more skips than considered files give 0 rather than wrapping
    // round. The reset that follows keeps the next call from taking the same skips off twice.
    mProgressStatsModel.setFileCountConsideredForEngine(considered > mSkipCount ? considered - mSkipCount : 0);
    mSkipCount = 0;
}

// Reverses earlier skips and failures for files that have a new chance. With 97 considered, 3
// skipped and 5 failed, the arguments 3 and 2 give 100 considered, 0 skipped and 3 failed.
void SolvaneCoreOperationManager::reAdjustConsideredFilesCount(quint64 consideredFileCount, quint64 failureFileCount)
{
    // Reads both counts under one lock so that they belong together, and releases it before the
    // trace is written. The update below reads them afresh, as they may have changed meanwhile.
    auto counts = [this] {
        QMutexLocker lock(&mManagerLock);
        return std::pair{mProgressStatsModel.fileCountConsideredForEngine(), mProgressStatsModel.fileCountFailureForEngine()};
    };
    auto [considered, failures] = counts();
    writeTraceWithString(
        QStringLiteral("Readjusting counts due to skip error cases(cases(path not found...,no such..) in which considered "
                       "count reduced) along with Retry and Disk mount/unmount. Increasing considered counts and reducing "
                       "failure count (files skipped earlier,would have successfully backedup now)\n Before re-adjusting : "
                       "skipAdjustFileCount: %1| failureAdjustCount: %2| failure count: %3| fileCountConsideredForEngine "
                       "here: %4")
            .arg(consideredFileCount)
            .arg(failureFileCount)
            .arg(failures)
            .arg(considered),
        true);
    {
        QMutexLocker lock(&mManagerLock);
        if (consideredFileCount > 0) {
            mProgressStatsModel.setFileCountConsideredForEngine(mProgressStatsModel.fileCountConsideredForEngine()
                                                                + consideredFileCount);
            const quint64 skipped = mProgressStatsModel.fileCountSkippedForEngine();
            mProgressStatsModel.setFileCountSkippedForEngine(skipped > consideredFileCount ? skipped - consideredFileCount : 0);
        }
        const quint64 failed = mProgressStatsModel.fileCountFailureForEngine();
        // Unlike the skipped count, which stops at 0, failures are lowered in full or not at all:
        // with 2 failed and 3 to take off, the 2 remain.
        if (failureFileCount > 0 && failed >= failureFileCount)
            mProgressStatsModel.setFileCountFailureForEngine(failed - failureFileCount);
    }
    std::tie(considered, failures) = counts();
    writeTraceWithString(QStringLiteral("After re-adjusting fileCountConsideredForEngine : %1 fileCountFailureForEngine : "
                                        "%2 skipAdjustFileCount %3")
                             .arg(considered)
                             .arg(failures)
                             .arg(consideredFileCount),
                         true);
}

void SolvaneCoreOperationManager::engineDidCompleteProcessingwithEngineDetails(const SolvaneEngineDetails &details)
{
    QMutexLocker lock(&mManagerLock);
    adjustConsideredFilesCount();
    // A retained update was counted once as a success and once as a
    // failure; the success goes once there are enough to take it from.
    const quint64 success = mProgressStatsModel.fileCountSuccessForEngine();
    // With 10 successes and 2 retained updates this leaves 8 and clears the pending number. With
    // only 1 success the 2 stay pending for a later engine's completion.
    if (mVerificationFailedCount > 0 && success >= mVerificationFailedCount) {
        writeTraceWithString(QStringLiteral("Readjusting success count with %1 as error update retained found succuss count:%2")
                                 .arg(mVerificationFailedCount)
                                 .arg(success),
                             true);
        mProgressStatsModel.setFileCountSuccessForEngine(success - mVerificationFailedCount);
        mVerificationFailedCount = 0;
    }
    if (!details.engineUpdateRetainFailureList.isEmpty()) {
        // The retained files are taken out of the success entries as well, and their bytes out of
        // the backed-up size, which stops at 0.
        if (SolvaneCoreOperationManagerProtocols *delegate = mControllerDelegate.load())
            delegate->removeSuccessFileEntries(details.engineUpdateRetainFailureList);
        const quint64 bytes = mProgressStatsModel.totalBackedUpSizeConsideredForEngine();
        mProgressStatsModel.setTotalBackedUpSizeConsideredForEngine(bytes > details.backedupSize ? bytes - details.backedupSize : 0);
    }
    // The finished run's bytes join the cumulative total before its own entry goes. The entry is
    // removed by the identifier under which the progress reports stored it; an engine number would
    // not find it.
    mCumulativeBytesTransferred += double(details.engineDetails.totalBackedUpFileSizeForEngine());
    mProgressManager.setCumulativePreviousSessionTransferredSize(mCumulativeBytesTransferred);
    mProgressManager.removeBytesTransferredDetailsforEngine(long(details.engineIdentifier));
    if (details.engineDetails.permissionDeniedErrorForFiles() > 0)
        updateOperationExtraDataWithKey(QStringLiteral("EDPermissionDeniedBackupsetFiles"));
}

// Returns true while the tunnel keeps its port. Otherwise it returns false, whether this call
// ended the run or an outcome was already recorded, so the caller needs no second check.
bool SolvaneCoreOperationManager::classicTunnelHoldsItsPort(ClassicTunnel::Kind kind)
{
    QString failure;
    if (ClassicTunnel::keepHoldingItsPort(kind, *userObject(), [this](const QString &line) { writeTraceWithString(line, true); },
                                          &failure))
        return true;
    QMutexLocker lock(&mManagerLock);
    if (!mOperationData->recordFailure())
        return false;
    // Starting from an empty model keeps the file name and checksum of an earlier error out of
    // this one.
    mErrorDataModel = SolvaneOperationErrorDataModel();
    mErrorDataModel.setErrorDescription(failure);
    mErrorDataModel.setFailureType(OperationFailureType(2));
    writeTraceWithString(QStringLiteral("terminated as its tunnel is not usable"), true);
    terminateAllOperation();
    return false;
}

// Several engines may reach their limit. Only the call whose failure is accepted sets the error
// and terminates; the others return without touching either.
void SolvaneCoreOperationManager::stopBackupAsEngineExceededRetryLimit()
{
    QMutexLocker lock(&mManagerLock);
    if (!mOperationData->recordFailure())
        return;
    mErrorDataModel = SolvaneOperationErrorDataModel();
    mErrorDataModel.setErrorDescription(connectionFailedText());
    mErrorDataModel.setFailureType(OperationFailureType(2));
    writeTraceWithString(QStringLiteral("terminated as engine exceeded retry limit"), true);
    terminateAllOperation();
}

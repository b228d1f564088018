/*
 * Turns the text output of transfer and link engines into progress models, error records and
 * skipped-file notes for the operation's delegate. Each parse method walks its text line by line,
 * filters out what is no file record, fills a fresh model and hands it over before reading on.
 * Work is synchronous, including the pauses that hold an engine back while its input lists are
 * still being written. The progress model is shared state, replaced for each reported file, and a
 * stop flag is checked before each line.
 */
#include "joblists/SolvaneCoreOperationOutputParserController.h"

#include "protocol/CoreOperationRequest.h"

#include "foundation/UserDS.h"
#include "platform/Timing.h"
#include "records/SolvaneEnginePoolOperationData.h"
#include "records/SolvaneOperationErrorDataModel.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "vorn/DataHandlers.h"
#include "vorn/HVSYNCParser.h"

#include <QStringList>

namespace {

const QString kNonRegularPrefix = QStringLiteral("skipping non-regular file");
const QString kSyncMode = QStringLiteral("[Sync File]");
const QString kFullBackupMode = QStringLiteral("[Full Backup]");
const QString kInProgress = QStringLiteral("Inprogress");
const QString kDone = QStringLiteral("Done");
const QString kLinkSuccess = QStringLiteral("SUCCESS");
const QString kLinkInSync = QStringLiteral("FILE IN SYNC");

bool isRestoreEngine(CoreOperationType type)
{
    return CoreOperationRequest::isRestoreType(type);
}

bool hasName(const QString &fname)
{
    // The literal text "(null)" counts as no name; an empty but non-null name passes.
    return !fname.isNull() && fname != QLatin1String("(null)");
}

} // namespace

QString SolvaneCoreOperationOutputParserController::fileTransferMode(const QString &trfType,
                                                                    CoreOperationType engineOperationType)
{
    const bool restore = isRestoreEngine(engineOperationType);
    // The match is case-sensitive and on the start only. Text matching neither group, an empty one
    // included, falls through to the sync mode, for restores as well.
    if (trfType.startsWith(QLatin1String("FULL")) || trfType.startsWith(QLatin1String("Full Backup")))
        return restore ? QStringLiteral("[Full Restore]") : kFullBackupMode;
    if (trfType.startsWith(QLatin1String("INCREMENTAL")) || trfType.startsWith(QLatin1String("Incremental Backup")))
        return restore ? QStringLiteral("[Incremental Restore]") : QStringLiteral("[Incremental Backup]");
    return kSyncMode;
}

QString SolvaneCoreOperationOutputParserController::getFileNamePath(const QString &name,
                                                                    CoreOperationType engineOperationType)
{
    if (name.isNull())
        return QString();
    // For an online backup "docs/a.txt" becomes "/docs/a.txt". The slash is added unconditionally,
    // so the name must arrive without one.
    return engineOperationType == CoreOperationType::OnlineBackup ? u'/' + name : name;
}

bool SolvaneCoreOperationOutputParserController::hasCaughtUpWithListCreation(
    SlowDownRule rule, qint64 engineNumber, int engineFileCreationState, qint64 currentEngineFileIndex,
    qint64 totalEngineFileIndex, qint64 currentLinkEngineIndex, qint64 totalLinkFileIndex)
{
    // Once all lists are written there is nothing left to wait for, whatever the indexes say.
    if (engineFileCreationState == SolvaneEnginePoolOperationData::kAllInputListsWritten)
        return false;
    // A link engine is judged by its own number, an ordinary one by the current link index. With
    // files at 5 of 5, links at 2 of 3 and engine number 3, the link rule says caught up and the
    // ordinary rule does not.
    if (rule == SlowDownRule::Link)
        return engineNumber >= totalLinkFileIndex && currentEngineFileIndex >= totalEngineFileIndex;
    return currentEngineFileIndex >= totalEngineFileIndex && currentLinkEngineIndex >= totalLinkFileIndex;
}

SolvaneCoreOperationOutputParserController::SolvaneCoreOperationOutputParserController() = default;

void SolvaneCoreOperationOutputParserController::resetParserController()
{
    mProgressModel = SolvaneCoreOperationProgressModel();
}

CoreOperationType SolvaneCoreOperationOutputParserController::engineType() const
{
    // Without a delegate the engine is taken for an online backup.
    return mOpDelegate ? mOpDelegate->engineOperationType() : CoreOperationType::OnlineBackup;
}

bool SolvaneCoreOperationOutputParserController::isDedupUser()
{
    // Tests whether an answer is stored, not whether it is true. The first answer is kept, even a
    // false one due to a missing delegate or user name, so the delegate must be in place before
    // the first call; resetParserController does not clear it.
    if (!mIsDedupUser) {
        const QString user = mOpDelegate ? mOpDelegate->userName() : QString();
        mIsDedupUser = !user.isEmpty()
                       && UserDS::userDsObject()->typeOfUser(user, mOpDelegate->profileName())
                              == UserAccountType::DedupBySettings;
    }
    return *mIsDedupUser;
}

bool SolvaneCoreOperationOutputParserController::alreadyCounted(const QString &path) const
{
    // The flag comes first, so the delegate's lists are searched only when skipping is switched
    // on.
    return mShouldSkipAlreadyProcessedPath.load() && mOpDelegate
           && (mOpDelegate->containsFileInBackupList(path) || mOpDelegate->containsFileInSyncList(path));
}

QString SolvaneCoreOperationOutputParserController::modeFor(const QString &trfType)
{
    const QString mode = fileTransferMode(trfType, engineType());
    // This is more than a lookup: each sync line holds the calling thread for 10 ms, so 1,000 of
    // them take at least 10 seconds.
    if (mode == kSyncMode)
        Timing::sleepMs(10);
    return mode;
}

void SolvaneCoreOperationOutputParserController::trace(const QString &line) const
{
    const QString name = mOpDelegate ? mOpDelegate->operationName() : QString();
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
        QStringLiteral("[%1] parsing failed FOR = %2").arg(name, line), false);
}

void SolvaneCoreOperationOutputParserController::startFileRecord()
{
    // Each output line describes one file on its own: a value one line
    // lacks must stay empty, not be the previous file's. A drive record
    // carrying another file's encrypted name would catalogue this file as
    // that file's copy, and restoring it would bring the other file back.
    mProgressModel = SolvaneCoreOperationProgressModel();
    // The new model has lost the mark set when parsing began, so it is set again.
    mProgressModel.setGotParseOutPut(true);
}

void SolvaneCoreOperationOutputParserController::updateLocalBackupDictWithData(const FileTransferData &data)
{
    if (engineType() != CoreOperationType::LocalBackup)
        return;
    // Only values the line carries are copied, so a checksum set earlier from the same record is
    // not blanked by a null one.
    if (!data.enc_name().isNull())
        mProgressModel.setEncFilename(data.enc_name());
    if (!data.mpc().isNull())
        mProgressModel.setMpcName(data.mpc());
    if (!data.folder_id().isNull())
        mProgressModel.setFolderID(data.folder_id());
    if (!data.chk().isNull())
        mProgressModel.setCheckSum(data.chk());
}

// Blocks the calling thread when the engine has caught up. linkDivisor is read and changed only
// under the link rule; ordinary callers pass null.
void SolvaneCoreOperationOutputParserController::slowDown(SlowDownRule rule, qint64 lineCount, qint64 *linkDivisor)
{
    if (!mOpDelegate || !mSlowDownCheck || !mOpDelegate->shouldSlowDownProgress())
        return;
    if (rule == SlowDownRule::Ordinary) {
        // The cheap line test comes before the check callback, which is thus asked only at every
        // 4th and 25th line.
        if (lineCount % 4 != 0 && lineCount % 25 != 0)
            return;
        if (!mSlowDownCheck(rule, mOpDelegate->engineNumber()))
            return;
        const qint64 ms = (lineCount % 4 == 0 ? 3000 : 0) + (lineCount % 25 == 0 ? 3000 : 0);
        tracePause(rule, ms, lineCount);
        Timing::sleepMs(ms);
        return;
    }
    if (lineCount % *linkDivisor != 0 || !mSlowDownCheck(rule, mOpDelegate->engineNumber()))
        return;
    tracePause(rule, 1000, lineCount);
    Timing::sleepMs(1000);
    *linkDivisor = *linkDivisor == 4 ? 25 : 4;
}

void SolvaneCoreOperationOutputParserController::tracePause(SlowDownRule rule, qint64 ms, qint64 lineCount) const
{
    // A held engine looks like a stalled one in the progress: the trace
    // tells them apart.
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
        QStringLiteral("[%1] %2 %3 has caught up with the lists still being written: pausing %4 ms at output line %5")
            .arg(mOpDelegate->operationName(), rule == SlowDownRule::Link ? QStringLiteral("Link engine") : QStringLiteral("Engine"))
            .arg(mOpDelegate->engineNumber())
            .arg(ms)
            .arg(lineCount),
        false);
}

// No partial line is kept between calls, so the caller must pass whole lines; a record cut in two
// would be parsed as two. The line count also starts again with each call, and with it the rhythm
// of the pauses.
void SolvaneCoreOperationOutputParserController::parseOutputForEngine(const QString &lines)
{
    mProgressModel.setGotParseOutPut(true);
    if (!mOpDelegate)
        return;
    const CoreOperationType type = engineType();
    qint64 lineCount = 0;
    for (const QString &line : lines.split(u'\n')) {
        if (mShouldStopParsing.load())
            return;
        // A file the utility leaves out is kept for the engine's end
        // whatever the length of its line: its path may be short, and
        // may hold "<" and ">" that must not be read as a record.
        if (line.startsWith(kNonRegularPrefix)) {
            trace(line);
            mOpDelegate->addSkippingNonRegularFile(line);
            slowDown(SlowDownRule::Ordinary, ++lineCount, nullptr);
            continue;
        }
        // Short lines are no records and are not traced, but they still count towards the next
        // pause.
        if (line.size() <= kMaxNoteLength) {
            slowDown(SlowDownRule::Ordinary, ++lineCount, nullptr);
            continue;
        }
        FileTransferData record;
        if (HVSYNCParser::ParseLineStr(line, record, 0) != 0) {
            trace(line);
            slowDown(SlowDownRule::Ordinary, ++lineCount, nullptr);
            continue;
        }
        // Nameless and already counted records leave by a bare continue: they do not raise the
        // line count and so bring no pause nearer.
        if (!hasName(record.fname()))
            continue;
        const QString path = getFileNamePath(record.fname(), type);
        if (alreadyCounted(path))
            continue;

        // Asked only after the duplicate check, since a sync line costs a pause here.
        const QString mode = modeFor(record.trf_type());
        const bool isSync = mode == kSyncMode;
        const qint64 size = record.size().toLongLong();
        // Must come before the setters below: it replaces the whole model and would wipe what they
        // wrote.
        startFileRecord();
        mProgressModel.setTransferedFilePath(path);
        mProgressModel.setFileTransferedStatus(kInProgress);
        mProgressModel.setTansferMode(mode);
        mProgressModel.setTotalBytesTransferred(record.tottrf_sz().toDouble());
        mProgressModel.setFilesize(size);
        mProgressModel.setTransferSpeed(record.rate_trf());
        mProgressModel.setPercentageStr(record.per());
        // A restored version keeps its stored name ("…_HVVER001"): it says
        // which version came back; a local restore maps it to the user's
        // name where the manager shows it.
        mProgressModel.setFilename(path);
        mProgressModel.setFileSizeString(HVUtility::formatedFileSizeAsString(size));
        // The line's own version wins; without one, a local backup gets "1" and other engines
        // "-1".
        mProgressModel.setFileVersionNumber(!record.file_ver().isNull() ? record.file_ver()
                                            : type == CoreOperationType::LocalBackup ? QStringLiteral("1")
                                                                         : QStringLiteral("-1"));
        if (isDedupUser()) {
            mProgressModel.setCheckSum(record.chk());
            mProgressModel.setComplete_seekid(record.complete_seekid());
            mProgressModel.setVersion(record.version());
            mProgressModel.setSoft_link(QStringLiteral("0"));
            mProgressModel.setChecksum_changed(record.checksum_changed());
            mProgressModel.setInitial_checksum(record.initial_checksum());
        }

        // Three outcomes: unset while a transfer is running, true for a file in sync, false for
        // one transferred completely. A full backup at "45" stays unset and in progress, at "100"
        // it is false and done; a sync line is true and done even when its percentage is missing,
        // which reads as 0.
        std::optional<bool> syncFile;
        if (record.per().toDouble() != 100) {
            if (isSync) {
                syncFile = true;
                mProgressModel.setFileTransferedStatus(kDone);
            }
        } else {
            syncFile = isSync;
            mProgressModel.setFileTransferedStatus(kDone);
            updateLocalBackupDictWithData(record);
            // Full backups alone set the quota size, as a full restore has another mode text. A
            // negative or unreadable offset becomes 0.
            if (mode.startsWith(kFullBackupMode))
                mProgressModel.setTotalQuotaSize(qMax(0.0, record.offset().toDouble()));
        }
        mOpDelegate->parserDidReceiveProgressForFileData(mProgressModel, syncFile);
        slowDown(SlowDownRule::Ordinary, ++lineCount, nullptr);
    }
}

// A link record is reported once, already finished, so there is no running state or percentage to
// follow as with transfers.
void SolvaneCoreOperationOutputParserController::parseLinkOutputForEngine(const QString &lines)
{
    mProgressModel.setGotParseOutPut(true);
    if (!mOpDelegate)
        return;
    qint64 lineCount = 0;
    // Lives for one call and is handed to slowDown by address, which switches it between 4 and 25.
    qint64 divisor = 4;
    for (const QString &line : lines.split(u'\n')) {
        if (mShouldStopParsing.load())
            return;
        if (line.startsWith(kNonRegularPrefix)) {
            trace(line);
            mOpDelegate->addSkippingNonRegularFile(line);
            slowDown(SlowDownRule::Link, ++lineCount, &divisor);
            continue;
        }
        LinkFileTransferData record;
        // Lines that are too short or do not parse are passed over without a trace here, yet count
        // towards the next pause.
        if (line.size() < kMinLinkRecordLength || HVSYNCParser::ParseLineStr(line, record, 0) != 0) {
            slowDown(SlowDownRule::Link, ++lineCount, &divisor);
            continue;
        }
        const QString status = record.status();
        // Any status but the two good ones becomes an error for the delegate. Such a record never
        // reaches the progress models and does not raise the line count.
        if (status != kLinkSuccess && status != kLinkInSync) {
            SolvaneOperationErrorDataModel error;
            error.setFailureType(OperationFailureType::Failure);
            error.setErrorFileName(QStringLiteral("[%1]").arg(record.fname()));
            error.setErrorDescription(QStringLiteral("Error Info: [%1] [%2]").arg(status, record.fname()));
            mOpDelegate->errorParserDidReceiveErrorForFileData(error);
            continue;
        }
        const QString name = record.fname();
        // The name is used as the path unchanged; getFileNamePath and its leading slash are not
        // applied to link records.
        if (!hasName(name) || alreadyCounted(name))
            continue;

        const bool isSync = status == kLinkInSync;
        const qint64 size = record.fileSize().toLongLong();
        startFileRecord();
        mProgressModel.setTransferedFilePath(name);
        mProgressModel.setFileTransferedStatus(kInProgress);
        mProgressModel.setTansferMode(isSync ? kSyncMode : kFullBackupMode);
        // The whole file size is reported as transferred, since the record is final.
        mProgressModel.setTotalBytesTransferred(double(size));
        mProgressModel.setFilesize(size);
        mProgressModel.setTransferSpeed(QStringLiteral("1"));
        if (isDedupUser()) {
            // The soft-link mark "1" tells this entry from a transferred file, which gets "0" in
            // parseOutputForEngine.
            mProgressModel.setCheckSum(record.checksum());
            mProgressModel.setComplete_seekid(record.fullPathSeekID());
            mProgressModel.setSoft_link(QStringLiteral("1"));
            mProgressModel.setVersion(QStringLiteral("NA"));
        }
        mProgressModel.setFileTransferedStatus(kDone);
        updateLocalBackupDictWithData(record);
        // Set for a newly linked file only; a file in sync keeps the fresh model's default.
        if (!isSync)
            mProgressModel.setTotalQuotaSize(1);
        mProgressModel.setFilename(name);
        mProgressModel.setFileSizeString(HVUtility::formatedFileSizeAsString(size));
        mProgressModel.setPercentageStr(QStringLiteral("100"));
        // The flag is always set here, true or false, so the delegate never sees a link as still
        // running.
        mOpDelegate->parserDidReceiveProgressForFileData(mProgressModel, isSync);
        slowDown(SlowDownRule::Link, ++lineCount, &divisor);
    }
}

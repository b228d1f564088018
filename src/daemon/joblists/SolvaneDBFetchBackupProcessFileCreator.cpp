/*
 * Turns a profile's file index into input lists for the engines, even while the index is still
 * growing. One loop reads pages from mRowOffset, gathers their records in mBackupArray under
 * mListsLock, and deals them in blocks over up to four lists balanced by bytes. A list is written
 * when it is full or when its block ends. The loop finishes once enumeration is over and one more
 * read brings nothing new; the delegate then hears of completion if the operation has no error. A
 * stop or exit drops whatever has not been written yet.
 */
#include "joblists/SolvaneDBFetchBackupProcessFileCreator.h"

#include "joblists/EngineInputList.h"
#include "records/SolvaneEnginePoolOperationData.h"
#include "records/SolvaneOperationDataModel.h"

#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/EnumerationRequests.h"
#include "filestate/DataBaseController.h"
#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "platform/Timing.h"
#include "utility/HVUtility.h"

#include <QFileInfo>

namespace {

constexpr qint64 kPauseAfterPageMs = 2000;
// Wait between reads that bring no rows, so that a still growing index is not queried in a tight
// loop.
constexpr qint64 kPollEmptyIndexMs = 1000;
constexpr qint64 kPausedPollMs = 2000;
constexpr qint64 kPauseAfterFullListMs = 3000;

} // namespace

SolvaneDBFetchBackupProcessFileCreator::SolvaneDBFetchBackupProcessFileCreator() = default;
SolvaneDBFetchBackupProcessFileCreator::~SolvaneDBFetchBackupProcessFileCreator() = default;

// Without operation data the account is taken as Storage. The switches below still name
// DedupListed, although this method folds it into Dedup.
AccountServerType SolvaneDBFetchBackupProcessFileCreator::serverType() const
{
    const SolvaneOperationDataModel *data = operationData();
    const AccountServerType type = data ? data->serverType() : AccountServerType::Storage;
    // Listed dedup accounts keep their index as the other dedup accounts do.
    return type == AccountServerType::DedupListed ? AccountServerType::Dedup : type;
}

// Looks up the sync status of backup set entries whose files are missing and stores it for later
// use. An installed mDb is preferred to the user's shared controller; with nothing missing or no
// database, the stored details stay as they were.
void SolvaneDBFetchBackupProcessFileCreator::fetchSyncStatusForMissingFiles()
{
    const QStringList missing = missingFileBackupsetContent();
    if (missing.isEmpty())
        return;
    std::shared_ptr<DataBaseController> db = mDb ? mDb : DataBaseController::controllerForUser(userName(), profileName());
    if (!db)
        return;
    setMissingSyncFileBackupsetContentDetails(db->getSyncStatusForMissingFilePaths(missing, profileName(), backupType()));
    writeTraceWithString(QStringLiteral("Fetching sync status of missing files %1").arg(missing.join(QStringLiteral(", "))),
                         false);
}

// The whole run happens inside this call: it returns only when the lists are complete, the read
// failed or the operation is leaving.
void SolvaneDBFetchBackupProcessFileCreator::startProcessFileCreation()
{
    writeTraceWithString(QStringLiteral("Start process file creation for DB Fetch type backup Process"), false);
    fetchRecordsFromDBAndCreateFileList();
}

// Raises a flag and returns without waiting. splitFileListWithFilesArray reads the flag before
// each record and finishOpenBlock before each block, while the main loop itself leaves on
// shouldExitBackup.
void SolvaneDBFetchBackupProcessFileCreator::stopProcessFileCreation()
{
    setShouldStopProcessFilesCreation(true);
    writeTraceWithString(QStringLiteral("Stop process file creation for DB fetch backup"), false);
}

bool SolvaneDBFetchBackupProcessFileCreator::shouldExitBackup()
{
    // A missing operation model counts as an exit, so the main loop cannot go on without one.
    const SolvaneOperationDataModel *data = operationData();
    if (!data)
        return true;
    if (!data->shouldExitOperation())
        return false;
    writeTraceWithString(QStringLiteral("should Exit Backup OperationCurrentState = %1 |mErrorCode = %2 ")
                             .arg(data->operationCurrentState())
                             .arg(data->operationErrorCode()),
                         false);
    return true;
}

bool SolvaneDBFetchBackupProcessFileCreator::isEnumerationInProgress() const
{
    // An installed check replaces the registry's answer completely; the checksum checks below
    // follow the same pattern.
    if (mEnumerationRunning)
        return mEnumerationRunning();
    return UserDS::userDsObject()->isEnumerationInProgressForUser(userName(), profileName(), backupType());
}

namespace {

bool mergeRunning(const QString &profile, const QString &user, const QString &backupType)
{
    const auto status = UserDS::userDsObject()->getEnumerationControllerForProfile(profile, user, backupType);
    // The cast yields null both for no controller and for one of another kind, so either case
    // reads as no merge running.
    const auto *e = dynamic_cast<const DedupFileEnumeration *>(status.get());
    return e && e->isMergeCDPIntoMainTableIsInProgress();
}

} // namespace

bool SolvaneDBFetchBackupProcessFileCreator::isMergeCdpInProgress() const
{
    if (!mergeRunning(profileName(), userName(), backupType()))
        return false;
    writeTraceWithString(QStringLiteral("cdp merge into main table is in progress"), false);
    return true;
}

// State 2 alone means yes and state 1 alone means no. Any other state is a yes only when neither
// the enumeration nor a merge is running: state 0 during a walk gives false, and the same state
// after the walk gives true.
bool SolvaneDBFetchBackupProcessFileCreator::isCheckSumCreationComplete() const
{
    if (mChecksumComplete)
        return mChecksumComplete();
    // Done, or never to come: with no walk and no checksum pass running the
    // index gets no more checksums, and waiting for them would never end.
    const int state = UserDS::userDsObject()->isChecksumInsertionInProgressForUser(userName(), profileName(), backupType());
    return state == 2
           || (state != 1 && !isEnumerationInProgress() && !mergeRunning(profileName(), userName(), backupType()));
}

quint64 SolvaneDBFetchBackupProcessFileCreator::checksumsSettledThroughRowId() const
{
    if (mChecksumsSettled)
        return mChecksumsSettled();
    const std::shared_ptr<DedupFileEnumeration> enumerator = EnumerationRequests::enumeratorFor(profileName(), userName(), backupType());
    return enumerator ? enumerator->checksumsSettledThroughRowId() : 0;
}

// The test for whether the index can still gain rows the loop needs. The main loop asks it at the
// start to choose how totals are kept, after pages to decide when the counts can be fetched, and
// after an empty page to decide whether to end.
bool SolvaneDBFetchBackupProcessFileCreator::isEnumerationChecksumComplete() const
{
    switch (serverType()) {
    case AccountServerType::Storage:
        return !isEnumerationInProgress();
    case AccountServerType::Dedup:
    case AccountServerType::DedupListed:
        // Merged changes bring rows (and checksums) the loop has not read.
        return !isEnumerationInProgress() && isCheckSumCreationComplete() && !isMergeCdpInProgress();
    default:
        return false;
    }
}

// Reads the page that follows the given row. The ok flag keeps a failed read apart from an empty
// page, and the caller depends on that: an empty page can end the backup as complete, a failed one
// must not.
QVariantMap SolvaneDBFetchBackupProcessFileCreator::fetchFileListFromDBWithOffSet(quint64 offset, DataBaseController &db,
                                                                                  bool *ok)
{
    *ok = false;
    if (isLinkFlow())
        return linkFlowPage(offset, db, ok);
    switch (serverType()) {
    case AccountServerType::Storage:
        return db.fetchEnumeratedFilesFromDBwithOffSet(offset, profileName(), backupType(), ok);
    case AccountServerType::Dedup:
    case AccountServerType::DedupListed: {
        // An absent optional is a failed read, whereas a present but empty map is a page without
        // rows. The last argument tells the query whether a set of files not in sync is known.
        const std::optional<QVariantMap> page
            = db.fetchConsideredFilesFromDBwithOffSet(offset, profileName(), backupType(), nonSyncFileCount() != 0);
        *ok = page.has_value();
        return page.value_or(QVariantMap());
    }
    default:
        *ok = true;
        return {};
    }
}

// Picks the first open list whose bytes do not exceed those of any later list, or the last open
// list if none qualifies. With all four open and totals 10, 1, 1, 0 the first three each exceed
// the 0, so index 3 is chosen; with 10, 1, 1, 1 it is index 1. Returns -1 only when all four are
// closed.
int SolvaneDBFetchBackupProcessFileCreator::chooseList(const std::array<quint64, 4> &totals,
                                                       const std::array<bool, 4> &open)
{
    for (int i = 0; i < 4; ++i) {
        if (!open[size_t(i)])
            continue;
        // The last list has no later one to be compared with, so being open is enough.
        if (i == 3)
            return 3;
        bool higherOpen = false;
        bool notGreater = true;
        for (int j = i + 1; j < 4; ++j) {
            higherOpen = higherOpen || open[size_t(j)];
            // A list written in this call counts with 0.
            const quint64 other = open[size_t(j)] ? totals[size_t(j)] : 0;
            notGreater = notGreater && totals[size_t(i)] <= other;
        }
        // Because a closed list counts as 0, an open list before it that already holds bytes is
        // passed over as long as some later list is open. With totals 5, 0, 7, 9 and index 1
        // closed, the choice is index 2, not index 0.
        if (notGreater || !higherOpen)
            return i;
    }
    return -1;
}

// The count of lists written is also the number of the next list. It moves on only after a
// successful write, so a failed write leaves no gap in the numbering.
void SolvaneDBFetchBackupProcessFileCreator::writeList(const QStringList &lines)
{
    const quint64 index = processFilesCreatedCount();
    if (writeFileForEngineWithFileList(lines, index, EngineInputList::backupListName()))
        setProcessFilesCreatedCount(index + 1);
}

// Sends one index record to exactly one end: skipped, counted as in sync, reported for lack of a
// checksum, or added to a list. Records that return early add no bytes to the totals and so do not
// disturb the balance between the lists. The caller must hold mListsLock.
void SolvaneDBFetchBackupProcessFileCreator::dealRecord(Dealing &deal, const QVariant &value)
{
    const bool plain = serverType() == AccountServerType::Storage;
    SolvaneOperationProcessesFilesCreatorProtocol *d = delegate();
    const QVariantMap record = value.toMap();
    const QString path = record.value(QStringLiteral("FILE_PATH")).toString();
    // The size in the index wins; only a record without one costs a look at the disk, and a
    // negative result is raised to 0 before the unsigned conversion.
    const quint64 size = record.contains(QStringLiteral("FILE_SIZE"))
                             ? record.value(QStringLiteral("FILE_SIZE")).toULongLong()
                             : quint64(std::max<qint64>(0, QFileInfo(path).size()));
    // A path with a line feed would be read as two paths, whatever the
    // line form: it is reported as skipped and never listed.
    if (mScope && !mScope->admitsFile(path)) {
        ++mSkippedOutsideCount;
        mSkippedBytes += size;
        writeTraceWithString(
            QStringLiteral("Skipping backup set item outside the profile's home and mounted volumes: %1").arg(path), false);
        return;
    }
    // A refused path adds its size to the skipped bytes and, in place of a line, leaves the lists
    // and their totals unchanged.
    const bool held = !admitPath(path);
    QString line;
    if (held) {
        mSkippedBytes += size;
        if (plain)
            writeTraceWithString(QStringLiteral("==== Adding newline files in plist for Online backup ====="), false);
    } else if (plain) {
        line = path;
    } else {
        // The key must be present before its value is read: a missing value converts to 0 as well,
        // and the file would be counted as in sync and never uploaded.
        if (record.contains(QStringLiteral("BACKUP_STATUS")) && record.value(QStringLiteral("BACKUP_STATUS")).toInt() == 0) {
            if (d)
                d->updateSyncFilesCount(record);
            return;
        }
        // A dedup line is built from the checksum, so a record that has none yet is reported and
        // kept out of the lists.
        if (record.value(QStringLiteral("CHECKSUM_VALUE")).toString().isEmpty()) {
            reportFileWithoutChecksum(path);
            return;
        }
        line = EngineInputList::dedupChecksumLine(record);
    }

    const int chosen = chooseList(deal.totals, deal.open);
    if (chosen < 0) {
        writeTraceWithString(QStringLiteral("SHOULD NOT HAPPEN EVER shouldConsiderSet1 %1 shouldConsiderSet2 %2 "
                                            "shouldConsiderSet3 %3 shouldConsiderSet4 %4 | filesList1TotalSize %5 "
                                            "filesList2TotalSize %6 filesList3TotalSize %7 filesList4TotalSize %8")
                                 .arg(int(deal.open[0])).arg(int(deal.open[1])).arg(int(deal.open[2])).arg(int(deal.open[3]))
                                 .arg(deal.totals[0]).arg(deal.totals[1]).arg(deal.totals[2]).arg(deal.totals[3]),
                             false);
    } else if (!held) {
        // Balance is by bytes, not by number of files. Sizes 10, 1, 1, 1, 1 dealt into empty lists
        // go to indexes 0, 1, 2, 3 and then 1 again, since the list with 10 bytes is passed over
        // until the others catch up.
        deal.lists[size_t(chosen)] << line;
        deal.totals[size_t(chosen)] += size;
    }
    // A full list is written at once and closed for the rest of its block, so later records go to
    // the lists still open. Clearing it also keeps it from being written a second time by
    // finishBlock.
    for (size_t k = 0; k < 4; ++k) {
        if (deal.lists[k].size() < EngineInputList::kLinesPerList)
            continue;
        writeList(deal.lists[k]);
        deal.lists[k].clear();
        deal.totals[k] = 0;
        deal.open[k] = false;
    }
}

// Writes the lists that did not fill up. Each block therefore ends with nothing carried over, and
// the next one starts with four empty, open lists.
void SolvaneDBFetchBackupProcessFileCreator::finishBlock(Dealing &deal)
{
    for (const QStringList &list : deal.lists)
        if (!list.isEmpty())
            writeList(list);
    deal = Dealing();
}

void SolvaneDBFetchBackupProcessFileCreator::splitFileListWithFilesArray(const QVariantList &records)
{
    // Held for the whole block, including the writing of its lists, so other users of the lock
    // wait until the block is done.
    QMutexLocker listsLock(&mListsLock);
    Dealing deal;
    for (const QVariant &value : records) {
        // On a stop the lists still being filled are dropped without being written; lists already
        // written stay.
        if (shouldStopProcessFilesCreation())
            return;
        dealRecord(deal, value);
    }
    if (shouldStopProcessFilesCreation())
        return;
    finishBlock(deal);
}

// Adds a page to the buffer and deals as many whole blocks as it holds; a remainder smaller than
// kBlockSize waits for the next page or for finishOpenBlock. Returns false if the operation is
// leaving, which tells the caller to drop the buffer and end the run.
bool SolvaneDBFetchBackupProcessFileCreator::dealPage(const QVariantList &records)
{
    {
        QMutexLocker listsLock(&mListsLock);
        mBackupArray += records;
    }
    for (;;) {
        {
            QMutexLocker listsLock(&mListsLock);
            if (mBackupArray.size() < kBlockSize)
                return true;
        }
        if (shouldExitBackup())
            return false;
        startBackupForThresholdArray();
    }
}

// Takes up to kBlockSize records off the front of the buffer and deals them. The lock is released
// before the dealing because splitFileListWithFilesArray takes it again itself.
void SolvaneDBFetchBackupProcessFileCreator::startBackupForThresholdArray()
{
    QVariantList block;
    {
        QMutexLocker listsLock(&mListsLock);
        if (mBackupArray.isEmpty())
            return;
        block = mBackupArray.mid(0, kBlockSize);
        mBackupArray.remove(0, block.size());
    }
    splitFileListWithFilesArray(block);
}

// Deals everything left in the buffer, a short last block included. Each round removes at least
// one record, so the loop ends; after a stop the rest is discarded.
void SolvaneDBFetchBackupProcessFileCreator::finishOpenBlock()
{
    for (;;) {
        {
            QMutexLocker listsLock(&mListsLock);
            if (mBackupArray.isEmpty() || shouldStopProcessFilesCreation()) {
                mBackupArray.clear();
                return;
            }
        }
        startBackupForThresholdArray();
    }
}

std::optional<FileListStatistics> SolvaneDBFetchBackupProcessFileCreator::statisticsForWrittenList() const
{
    // Once the enumeration's own totals are in, page totals would only
    // make the display jump back.
    if (mTotalSizeCalculationUpdated.load())
        return std::nullopt;
    // Nor once every engine list is written: the totals are final then.
    if (const SolvaneOperationDataModel *data = operationData();
        data && data->engineFileCreationState() == SolvaneEnginePoolOperationData::kAllInputListsWritten)
        return std::nullopt;
    return statistics();
}

void SolvaneDBFetchBackupProcessFileCreator::didWriteList(const QStringList &lines)
{
    // Called before the list is reported: its engine starts after the
    // pause, the creator's next list waits for it too.
    if (lines.size() >= EngineInputList::kLinesPerList)
        pauseUnlessStopped(kPauseAfterFullListMs);
}

void SolvaneDBFetchBackupProcessFileCreator::pauseUnlessStopped(qint64 ms) const
{
    // The run's thread is joined on the daemon's thread when the run ends:
    // a stop that waited out this pause would hold every user's frames.
    if (const SolvaneOperationDataModel *data = operationData())
        data->pauseUnlessExitingMs(ms);
    else
        Timing::sleepMs(ms);
}

// Reports the failure to the trace and to the delegate but does not end the run, so each caller
// must return right afterwards. Otherwise completion could be reported after a failure.
void SolvaneDBFetchBackupProcessFileCreator::failRead(const QString &what)
{
    SolvaneOperationErrorDataModel error;
    error.setFailureType(OperationFailureType::Failure);
    error.setErrorDescription(QStringLiteral("Unable to continue the backup. \nReason: the file index could not be read (%1).")
                                  .arg(what));
    writeTraceWithString(error.errorDescription(), true);
    if (SolvaneOperationProcessesFilesCreatorProtocol *d = delegate())
        d->didFailFileListCreation(error);
}

// Takes count and size from the index and shows them. A failed query returns before either total
// is touched, and a key missing from the answer leaves its total as it was.
bool SolvaneDBFetchBackupProcessFileCreator::updateProgressForVorn(DataBaseController &db)
{
    bool ok = false;
    const QVariantMap counts = db.getFileCountAndFileSizeForProfile(profileName(), backupType(), &ok);
    if (!ok) {
        writeTraceWithString(QStringLiteral("The file count of the backup set could not be read"), true);
        return false;
    }
    if (counts.contains(QStringLiteral("fileCount")))
        setTotalFilesConsidered(counts.value(QStringLiteral("fileCount")).toULongLong());
    if (counts.contains(QStringLiteral("fileSize")))
        setTotalFileSizeConsidered(counts.value(QStringLiteral("fileSize")).toULongLong());
    if (SolvaneOperationProcessesFilesCreatorProtocol *d = delegate())
        d->updateFileCountAndShowPercentage(statistics());
    return true;
}

// Used for the dedup account types. The file count is that of the whole set, but the size is that
// of the files not in sync when it is known: a set of 1000 files and 50 GB with 2 GB not in sync
// shows 1000 files and 2 GB.
bool SolvaneDBFetchBackupProcessFileCreator::updateFileCountOnEnumerationCompleteForNonDedup(DataBaseController &db)
{
    bool ok = true;
    QVariantMap nonSync;
    if (nonSyncFileCount() != 0)
        nonSync = db.getNonSyncCountAndFileSizeForProfile(profileName(), backupType(), &ok);
    bool setOk = false;
    const SolvaneOperationDataModel *data = operationData();
    const QVariantMap set = data && data->startType() == CoreOperationStartType::VornCDPStartType
                                ? db.getFileCountAndFileSizeForProfileCDPDedup(profileName(), backupType(), &setOk)
                                : db.getFileCountAndFileSizeForProfile(profileName(), backupType(), &setOk);
    // Both queries must have succeeded before a total changes, so count and size are never a mix
    // of old and new values. The first flag starts as true because its query may not run at all.
    if (!ok || !setOk) {
        writeTraceWithString(QStringLiteral("The file count of the backup set could not be read"), true);
        return false;
    }
    setTotalFilesConsidered(set.value(QStringLiteral("fileCount")).toULongLong());
    if (nonSync.contains(QStringLiteral("fileSize")))
        setTotalFileSizeConsidered(nonSync.value(QStringLiteral("fileSize")).toULongLong());
    else if (set.contains(QStringLiteral("fileSize")))
        setTotalFileSizeConsidered(set.value(QStringLiteral("fileSize")).toULongLong());
    if (SolvaneOperationProcessesFilesCreatorProtocol *d = delegate())
        d->updateFileCountAndShowPercentage(statistics());
    return true;
}

bool SolvaneDBFetchBackupProcessFileCreator::updateFileCountsFetched(DataBaseController &db)
{
    switch (serverType()) {
    case AccountServerType::Storage:
        return updateProgressForVorn(db);
    case AccountServerType::Dedup:
    case AccountServerType::DedupListed:
        return updateFileCountOnEnumerationCompleteForNonDedup(db);
    default:
        return true;
    }
}

// Takes the totals from the enumerator's own counters instead of querying the index. With no
// enumerator the present totals stay.
void SolvaneDBFetchBackupProcessFileCreator::updateFileCountsFromEnumerator()
{
    const std::shared_ptr<DedupFileEnumeration> enumerator
        = EnumerationRequests::enumeratorFor(profileName(), userName(), backupType());
    if (!enumerator)
        return;
    // Negative counters become 0 first: converted directly to unsigned, -1 would turn into
    // 18446744073709551615 files.
    const quint64 files = quint64(std::max<qint64>(0, enumerator->fileCountUpdationForDedup()));
    const quint64 bytes = quint64(std::max<qint64>(0, enumerator->enumeratedBytes()));
    setTotalFilesConsidered(files);
    setTotalFileSizeConsidered(bytes);
    if (SolvaneOperationProcessesFilesCreatorProtocol *d = delegate())
        d->updateFileCountAndShowPercentage(statistics());
    writeTraceWithString(QStringLiteral("================Enumeration Completed Files Count %1 Size :%2 ================")
                             .arg(files)
                             .arg(bytes),
                         false);
}

// Records on the operation that the enumeration excluded items or met ejected volumes. It needs a
// live enumerator, since the facts are read from it and not from the index.
void SolvaneDBFetchBackupProcessFileCreator::updateExtraDataKeysDuringEnumeration()
{
    const std::shared_ptr<DedupFileEnumeration> enumerator
        = EnumerationRequests::enumeratorFor(profileName(), userName(), backupType());
    SolvaneOperationProcessesFilesCreatorProtocol *d = delegate();
    if (!enumerator || !d)
        return;
    if (enumerator->didExclude())
        d->updateOperationExtraDataWithKey(SolvaneOperationDataModel::kEDExcludeDuringEnumeration);
    if (!enumerator->ejectedVolumesSet().isEmpty())
        d->updateOperationExtraDataWithKey(SolvaneOperationDataModel::kEDEjectedDriveDuringEnumeration);
}

void SolvaneDBFetchBackupProcessFileCreator::getTotalFileCountFromDB(DataBaseController &db)
{
    setTotalFilesWithConsideredValue0(quint64(std::max(0, db.getEmptyChecksumTotalFileCountForProfile(profileName(), backupType()))));
    setTotalFilesWithConsideredValue1(quint64(std::max(0, db.getChecksumTotalFileCountForProfile(profileName(), backupType()))));
    if (HVDaemonUtility::shouldRetainCoreOperationFiles())
        writeTraceWithString(serverType() == AccountServerType::Storage ? db.getDetailsOfFiles(profileName(), backupType())
                                               : db.getDetailsOfFilesForDedupUser(profileName(), backupType()),
                             false);
}

// Runs the list creation from start to end. Completion is reported only by way of the break after
// a confirming empty page; every other way out goes through leave, which empties the buffer under
// its lock and reports nothing as complete.
void SolvaneDBFetchBackupProcessFileCreator::fetchRecordsFromDBAndCreateFileList()
{
    std::shared_ptr<DataBaseController> db = mDb ? mDb : DataBaseController::controllerForUser(userName(), profileName());
    if (!db) {
        failRead(QStringLiteral("it cannot be opened"));
        return;
    }
    setTotalFilesFetchFromDB(0);
    const quint64 nonSync = nonSyncFileCount();
    // Remembered for the whole run: it permits the one-time switch to the enumerator's totals
    // below and appears in the closing trace.
    mIsBackupInitiatedWhenEnumInProgress = !isEnumerationChecksumComplete();
    bool countsFetched = false;
    bool seenComplete = false;
    auto leave = [this] {
        QMutexLocker listsLock(&mListsLock);
        mBackupArray.clear();
    };

    for (;;) {
        if (shouldExitBackup())
            return leave();
        if (mIsBackupInitiatedWhenEnumInProgress && !isEnumerationInProgress() && !mTotalSizeCalculationUpdated) {
            // Set before the totals are fetched, so that from here on neither page sums nor
            // per-list statistics replace the enumerator's figures.
            mTotalSizeCalculationUpdated = true;
            updateFileCountsFromEnumerator();
        }
        // Relies on the exit check just above, which answers yes when there is no operation model.
        // Exit is asked again after the pause because the operation may have been ended while it
        // was paused.
        while (operationData()->operationCurrentState() == SolvaneOperationDataModel::kPaused)
            operationData()->pauseWhilePausedMs(kPausedPollMs);
        if (shouldExitBackup())
            return leave();

        bool ok = false;
        const QVariantMap page = fetchFileListFromDBWithOffSet(mRowOffset, *db, &ok);
        if (!ok) {
            // Read as "no more rows" this would end the backup as complete
            // with files left out.
            failRead(QStringLiteral("the page after row %1").arg(mRowOffset));
            return leave();
        }
        const QVariantList files = page.value(QStringLiteral("AllFiles")).toList();
        const QVariantList inSync = page.value(QStringLiteral("SYNC_TOTAL_FILE_COUNT")).toList();
        // The link flow's pages list only what goes up; their row count
        // is the page's own.
        const quint64 n = isLinkFlow() && page.contains(QStringLiteral("TOTAL_FILE_COUNT"))
                              ? page.value(QStringLiteral("TOTAL_FILE_COUNT")).toULongLong()
                              : quint64(files.size() + inSync.size());
        const quint64 pageBytes = page.value(QStringLiteral("TOTAL_FILE_SIZE")).toULongLong();
        if (nonSync == 0 && !inSync.isEmpty()) {
            // The page is added by hand because addConsidered has not run for it yet; the totals
            // passed already include this page.
            if (SolvaneOperationProcessesFilesCreatorProtocol *d = delegate())
                d->showProgressUIForRecords(inSync, {totalFilesConsidered() + n, totalFileSizeConsidered() + pageBytes});
        }
        setTotalFilesFetchFromDB(totalFilesFetchFromDB() + n);

        // A page marked LINKED_ONLY can have no rows to count and still move the position forward.
        // Treated as empty, it would leave mRowOffset in place and the same rows would be read
        // again.
        if (n != 0 || page.contains(QStringLiteral("LINKED_ONLY"))) {
            mRowOffset = page.value(QStringLiteral("ROW_ID")).toULongLong();
            if (!countsFetched) {
                // While the index is growing, totals are a running sum of pages. Once it is
                // complete they are taken from the index a single time, and later pages add
                // nothing, as the index figures already cover them.
                if (isEnumerationChecksumComplete()) {
                    updateFileCountsFetched(*db);
                    countsFetched = true;
                } else if (!mTotalSizeCalculationUpdated) {
                    addConsidered(n, pageBytes);
                }
            }
            if (!dealPage(files))
                return leave();
            pauseUnlessStopped(kPauseAfterPageMs);
            continue;
        }

        // An empty page deals what waits: its short lists are written.
        finishOpenBlock();
        // Two empty reads are needed. Rows may arrive after the empty page was read but before
        // this test finds the enumeration finished; ending at once would leave them out, so one
        // more read is made after completeness was first seen.
        if (isEnumerationChecksumComplete()) {
            if (seenComplete)
                break;
            seenComplete = true;
        }
        pauseUnlessStopped(kPollEmptyIndexMs);
    }

    // Reached when the index became complete only after the last page with rows, or when there
    // were no rows at all: the counts were then never taken inside the loop.
    if (!countsFetched) {
        if (serverType() == AccountServerType::Storage) {
            updateProgressForVorn(*db);
            // The enumerator's findings are recorded before its controller is removed from the
            // registry.
            updateExtraDataKeysDuringEnumeration();
            UserDS::userDsObject()->removeEnumerationControllerForProfile(profileName(), backupType());
        } else {
            updateFileCountsFetched(*db);
        }
    }
    writeTraceWithString(QStringLiteral("File list creation is complete at this part"), false);
    const SolvaneOperationDataModel *data = operationData();
    // An operation that already carries an error gets no completion report, even though all pages
    // were read.
    if (data && data->operationErrorCode() == 0) {
        finishOpenBlock();
        if (isLinkFlow()) {
            // Files left without a checksum are reported before completion, while the operation is
            // still taking results from this run.
            reportFilesWithoutChecksum(*db);
            writeTraceWithString(QStringLiteral("================Backup Files Count %1 Server Link file count:%2 ================")
                                     .arg(totalFilesWriteIntoInputFile())
                                     .arg(totalServerLinkFilesWriteIntoInputFile()),
                                 false);
            writeTraceWithString(QStringLiteral("----------- Fetching files and creating file list completed :syncmodule "
                                                "skipped:%1 Fetch Flow type:%2 didNonSyncSet:%3 -----------")
                                     .arg(int(UserDS::userDsObject()->didSkipSyncForUser(userName(), profileName(), backupType())))
                                     .arg(int(mIsBackupInitiatedWhenEnumInProgress.load()))
                                     .arg(int(nonSync != 0)),
                                 false);
        } else {
            writeTraceWithString(QStringLiteral("----------- Fetching files and creating file list completed.Fetch Flow type:%1 "
                                                "didNonSyncSet:%2 -----------")
                                     .arg(int(mIsBackupInitiatedWhenEnumInProgress.load()))
                                     .arg(int(nonSync != 0)),
                                 false);
        }
        // Extra data and final counts go in before the delegate is told, so they are in place when
        // it acts on completion.
        updateExtraDataKeysDuringEnumeration();
        getTotalFileCountFromDB(*db);
        if (SolvaneOperationProcessesFilesCreatorProtocol *d = delegate())
            d->didCompleteFileListCreationWithDetails(QVariantMap());
    }
    leave();
}

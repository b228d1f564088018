// Change handling of the enumerator: continuous protection's changes of a
// deduplicating account, parked while the profile is busy and merged into
// the index when it is not, and the merge of the parked changes once the
// busy work has completed.
#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/CDPController.h"
#include "enumeration/DedupFileEnumerationOperationsLookup.h"

#include "foundation/HVDaemonUtility.h"
#include "foundation/RestoreWrites.h"
#include "logging/HVBackupProgressLogger.h"
#include "platform/BeneathWalk.h"
#include "platform/Timing.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <thread>

#include <sys/stat.h>

namespace {

constexpr qint64 kFirstTickDelayMs = 5000;
constexpr int kCompletionRowThreshold = 6000;

bool isAliasPath(const QString &path)
{
    struct statx st {};
    return !path.isEmpty() && BeneathWalk::statPath(path, &st, STATX_TYPE) && S_ISLNK(st.stx_mode);
}

QString lastComponentOf(const QString &path) { return path.mid(path.lastIndexOf(u'/') + 1); }
QString parentOf(const QString &path) { return DataBaseController::parentPathOf(path); }

bool insideFolder(const QString &path, const QString &folder)
{
    return path == folder || path.startsWith(folder + u'/');
}

} // namespace

void DedupFileEnumeration::updateCDP(const CDPChangeEvent &event)
{
    QMutexLocker locker(&mCDPChangesLock);
    if (event.Type == QLatin1String("FolderMove")) {
        if (!event.data.newPath.isEmpty())
            mFolderMoveChanges << event.data.newPath;
        return;
    }
    if (mStopEnum)
        return;
    mCDPChanges << event;
}

QStringList DedupFileEnumeration::folderMoveChanges() const
{
    QMutexLocker locker(&mCDPChangesLock);
    return mFolderMoveChanges;
}

QStringList DedupFileEnumeration::cdpFolderMoveDuringBackup() const
{
    QMutexLocker locker(&mCDPChangesLock);
    return mCdpFolderMoveDuringBackup;
}

qint64 DedupFileEnumeration::cdpTickIntervalMs() const
{
    return UserDS::userDsObject()->isDedupServerForUserName(mUserName, mProfileName) ? 5000 : 30000;
}

void DedupFileEnumeration::startCDPTimer()
{
    auto self = weak_from_this().lock();
    if (!self || mCDPTimerRunning.exchange(true))
        return;
    std::weak_ptr<DedupFileEnumeration> weak = self;
    std::thread([weak] {
        // A tick holds its enumerator, so it is never dropped while a tick
        // runs; between ticks the thread holds nothing and ends once the
        // enumerator has been dropped or stopped.
        auto alive = [&weak] {
            auto e = weak.lock();
            return e && !e->mStopEnum ? e : nullptr;
        };
        auto wait = [&](qint64 ms) {
            const double scale = Timing::timeScale();
            for (qint64 waited = 0; waited < ms; waited += 100) {
                std::this_thread::sleep_for(std::chrono::microseconds(qint64(100000 / scale)));
                if (!alive())
                    return false;
            }
            return true;
        };
        qint64 interval = 0;
        if (auto e = alive())
            interval = e->cdpTickIntervalMs();
        bool going = interval > 0 && wait(kFirstTickDelayMs);
        while (going && wait(interval)) {
            auto e = alive();
            if (!e)
                break;
            e->CDP();
            going = !e->mStopEnum;
        }
        if (auto e = weak.lock())
            e->mCDPTimerRunning = false;
    }).detach();
}

bool DedupFileEnumeration::isBackupOrEnumerationInProgress()
{
    if (auto *lookup = DedupFileEnumerationOperationsLookup::installed()) {
        if (const auto running = lookup->currentOperationDetailsForUser(mUserName, 0, mProfileName)) {
            const int detailed = running->value(QStringLiteral("operationDetailedType")).toInt();
            if (detailed != 1 && detailed != 8 && detailed != 9)
                return true;
        }
    }
    if (mIsEnumerationProgress)
        return true;
    // An account whose deduplication is enabled makes its checksums in the
    // pass, which its changes must wait for. The others merge their changes
    // while a pass runs (the pass takes the new rows it meets, a changed row
    // it has passed waits for the next pass) and wait only until their
    // first walk has started.
    if (mAccountType == UserAccountType::DedupBySettings)
        return mChecksumCreationStatus == 1;
    return mChecksumCreationStatus == 0;
}

void DedupFileEnumeration::CDP()
{
    try {
        cdpTick();
    } catch (const std::exception &e) {
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("CDP timer exception : %1").arg(QString::fromLocal8Bit(e.what())), true);
    }
}

// Folder moves: walked again now, or held back while the profile is busy.
// A kind-1 account's batch of changes still on its way to its continuous
// run holds them back too: the walk would find its files before the batch
// is decided.
void DedupFileEnumeration::walkMovedFolders(bool busy)
{
    QStringList moved;
    {
        QMutexLocker locker(&mCDPChangesLock);
        if (!mFolderMoveChanges.isEmpty()) {
            if ((mAccountType == UserAccountType::DedupBySettings && mCdpChecksumStatus) || busy
                || mIsCDPEnumerationRunning) {
                mCdpFolderMoveDuringBackup += mFolderMoveChanges;
            } else {
                moved = mFolderMoveChanges;
            }
            mFolderMoveChanges.clear();
        }
    }
    if (moved.isEmpty())
        return;
    mIsCDPEnumerationRunning = true;
    traceDedup(QStringLiteral("Starting reenumeration of folders moved %1 during cdp: %2\n")
                   .arg(moved.join(QStringLiteral(", ")), mUserName));
    mShouldStartChecksumCalculationAfterCDP = true;
    rereadWalkerPauses();
    // The moved folders are walked as part of the set of the last full
    // start: its exclusions, size lists and counters stay.
    traceDedup(QStringLiteral("Restarting enumeration for folder move cases"));
    startEnumerationForSelectedFoldersOrFiles(moved);
    mIsCDPEnumerationRunning = false;
}

// The change's kind, with its exclusion and the side lists it touches
// brought up to date; none for a change of nothing of ours.
std::optional<CdpUpdateType> DedupFileEnumeration::classifyCdpChange(const QString &eventType, ChangeDetails &data,
                                                                     bool busy, QStringList &newFolderNames)
{
    if (eventType == QLatin1String("Rename")) {
        const bool sameFolder = parentOf(data.filePath) == parentOf(data.newPath);
        const bool sameName = lastComponentOf(data.filePath) == lastComponentOf(data.newPath);
        if (data.isFolder) {
            data.isExcluded = shouldExcludeFromEnumerationForFolder(data.newPath);
            newFolderNames << data.newPath;
            refreshSizeListFor(mBackupSetForEnumeration.contains(data.filePath) ? data.filePath : data.newPath);
        } else {
            data.isExcluded = isPathExcluded(data.newPath);
        }
        // The old name is reported no more; a new name holding a line
        // feed is, unless it is excluded where it went.
        removeNewlineFileInPlistForAllBackupTypes(data.filePath);
        if (!data.isFolder && !data.isExcluded && data.newPath.contains(u'\n'))
            recordNewlineFilesOfChanges({data.newPath});
        return sameFolder && !sameName ? CdpUpdateType::Rename : CdpUpdateType::ParentRename;
    }
    if (eventType == QLatin1String("Creation")) {
        data.isExcluded = isPathExcluded(data.filePath);
        if (!data.isFolder && !data.isExcluded && data.filePath.contains(u'\n')) {
            addNewLineFileInPlist(data.filePath);
            recordNewlineFilesOfChanges({data.filePath});
        }
        if (!busy)
            refreshSizeListFor(data.filePath);
        return CdpUpdateType::Creation;
    }
    if (eventType == QLatin1String("Delete")) {
        // From the continuous run's list too: that run would report a
        // file that is gone as not backed up.
        if (!(mAccountType == UserAccountType::DedupBySettings && busy))
            removeNewlineFileInPlistForAllBackupTypes(data.filePath);
        refreshSizeListFor(data.filePath);
        return CdpUpdateType::Delete;
    }
    if (eventType == QLatin1String("Content_Modified")) {
        data.isExcluded = isPathExcluded(data.filePath);
        if (!data.isFolder && !data.isExcluded && data.filePath.contains(u'\n'))
            recordNewlineFilesOfChanges({data.filePath});
        return CdpUpdateType::ContentModified;
    }
    // A move in of a file that both places' system-file rules exclude:
    // nothing of ours to change.
    return std::nullopt;
}

// The batch's changes, parked for the backup's end while the profile is
// busy, else to be merged now; false when a reset or stop came meanwhile.
bool DedupFileEnumeration::sortCdpChanges(const QList<CDPChangeEvent> &batch, bool busy, SortedCdpChanges &sorted)
{
    for (const CDPChangeEvent &event : batch) {
        if (mIsResetFileWatcher > 0 || mStopEnum)
            return false;
        ChangeDetails data = event.data;
        if (data.filePath.isEmpty() || isAliasPath(data.filePath) || isAliasPath(data.newPath))
            continue;
        // What the daemon's restore wrote is no change; one parked before
        // the restore noted it is dropped at the merge.
        if (CDPController::isRestoresOwnChange(event))
            continue;
        const std::optional<CdpUpdateType> type = classifyCdpChange(event.Type, data, busy, sorted.newFolderNames);
        if (!type)
            continue;
        if (busy) {
            data.Type = ChangeDetails::typeText(*type);
            sorted.parked << data;
        } else {
            if (*type != CdpUpdateType::Delete) {
                ++sorted.nonDeleteCount;
                if (!data.isExcluded)
                    sorted.included = true;
            }
            sorted.direct << TypedChange{*type, data};
        }
    }
    return true;
}

void DedupFileEnumeration::handOnCdpChanges(DataBaseController &db, const SortedCdpChanges &sorted, bool busy)
{
    // With the core-operation files kept for inspection, each hand-on says
    // why it went where it went.
    if (HVDaemonUtility::shouldRetainCoreOperationFiles())
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("Checksum calculation progress %1 isBackupOrEnumerationInProgress  %2")
                .arg(int(mChecksumCreationStatus))
                .arg(int(busy)),
            true);
    if (busy) {
        db.updateCDPChangesDuringBackupWithDetails(sorted.parked, mProfileName, mBackupType);
    } else if (!sorted.direct.isEmpty()) {
        mIsMergeCDPIntoMainTableIsInProgress = true;
        const bool kindOne = mAccountType == UserAccountType::DedupBySettings;
        if (kindOne && std::any_of(sorted.direct.cbegin(), sorted.direct.cend(), [](const TypedChange &c) {
                return c.type == CdpUpdateType::Rename || c.type == CdpUpdateType::ParentRename;
            }))
            mRenamesMerged = true;
        db.mergeCdpChangesIntoMainDbForFileDetails(sorted.direct, mProfileName, mBackupType, kindOne);
        mIsMergeCDPIntoMainTableIsInProgress = false;
        mShouldStartChecksumCalculationAfterCDP = true;
    }
}

void DedupFileEnumeration::cdpTick()
{
    if (mIsResetFileWatcher > 0 || mStopEnum)
        return;
    const bool busy = isBackupOrEnumerationInProgress();
    walkMovedFolders(busy);

    QList<CDPChangeEvent> batch;
    {
        QMutexLocker queue(&mCdpEventsQueue);
        QMutexLocker locker(&mCDPChangesLock);
        if (mIsResetFileWatcher <= 0 && !mStopEnum)
            batch.swap(mCDPChanges);
        mTempCDPChanges = batch;
    }
    if (batch.isEmpty())
        return;
    auto db = database();
    if (!db)
        return;

    SortedCdpChanges sorted;
    if (!sortCdpChanges(batch, busy, sorted))
        return;
    {
        // A reset after a delete that ran meanwhile queued this batch again
        // (and emptied the set-down copy): it is not handed on twice.
        // Handed on, the batch is nothing a later reset may queue again.
        QMutexLocker locker(&mCDPChangesLock);
        if (mStopEnum || mIsResetFileWatcher > 0 || mTempCDPChanges.isEmpty())
            return;
        mTempCDPChanges.clear();
    }
    handOnCdpChanges(*db, sorted, busy);
    if (mStopEnum || busy)
        return;
    if (!sorted.newFolderNames.isEmpty())
        updateExcludeFiledForNewFolderNames(sorted.newFolderNames);
    if (sorted.included && sorted.nonDeleteCount > 0) {
        if (mAccountType == UserAccountType::DedupBySettings)
            handChangesToChecksumFlow();
        else
            startBackupWhenEnumerationCompleted(true);
    }
}

void DedupFileEnumeration::refreshSizeListFor(const QString &path)
{
    if (!mBackupSetForEnumeration.contains(path))
        return;
    if (DedupFileEnumerationMainController *controller = mainController())
        controller->updateBackupSetSizeDetailsForBackupType(true, mUserName, mProfileName, QVariantMap(), true);
}

void DedupFileEnumeration::handChangesToChecksumFlow()
{
    mCdpPassWanted = true;
    auto self = weak_from_this().lock();
    if (!self || mCdpPassThread.exchange(true))
        return;
    std::thread([self] {
        for (;;) {
            while (self->mCdpPassWanted.exchange(false) && !self->mStopEnum) {
                // A pass that runs already is left to end first.
                while (self->mPassRunning && !self->mStopEnum)
                    Timing::sleepMs(100);
                // From here until its continuous run is decided the batch
                // is in progress.
                self->mCdpChecksumStatus = true;
                // The merges are queued: the pass reads what they wrote.
                if (auto db = self->database())
                    db->waitForQueuedWork();
                self->mIsCalForCDP = true;
                // Renamed and moved rows kept their checksums (the content
                // is the same), but their seek ids belong to the old path:
                // they get the new path's before anything reads them.
                if (self->mRenamesMerged.exchange(false))
                    self->reIterateRenamedFilesAndUpdateSeekID();
                self->startCheckSumCalculation();
                if (!self->mStopEnum)
                    if (DedupFileEnumerationMainController *controller = self->mainController())
                        controller->initiateCDPBackup(self->mUserName, self->mProfileName, false);
                self->mCdpChecksumStatus = false;
            }
            self->mCdpPassThread = false;
            // A request that came after the last look gets its pass too.
            if (!self->mCdpPassWanted || self->mStopEnum || self->mCdpPassThread.exchange(true))
                return;
        }
    }).detach();
}

QString DedupFileEnumeration::getNewFolderNameWithOldName(const QString &path,
                                                          const QList<QPair<QString, QString>> &renameSequence)
{
    QString result = path;
    for (const auto &[oldPath, newPath] : renameSequence) {
        if (insideFolder(result, oldPath))
            result = newPath + result.mid(oldPath.size());
    }
    return result;
}

bool DedupFileEnumeration::isRestoresOwnChange(CdpUpdateType type, QString path)
{
    if (type != CdpUpdateType::Creation && type != CdpUpdateType::ContentModified)
        return false;
    // A folder's row carries a closing "/".
    if (path.endsWith(u'/') && path.size() > 1)
        path.chop(1);
    return RestoreWrites::isUnchangedSinceRestore(path);
}

void DedupFileEnumeration::performCDPOperationOnBackupOrEnumerationCompletion()
{
    if (mStopEnum)
        return;
    auto db = database();
    if (!db)
        return;
    traceDedup(QStringLiteral("Perform CDP Operation On Enumeration/Backup Completion for user: %1\n").arg(mUserName));
    QStringList movedFolders;
    QList<QPair<QString, QString>> renameSequence;
    QStringList newFolderNames;
    int rowCount = 0;
    int nonDeleteCount = 0;
    bool included = false;
    const QStringList heldMoves = cdpFolderMoveDuringBackup();

    for (int t = 0; t <= 4 && !mStopEnum; ++t) {
        const CdpUpdateType type = CdpUpdateType(t);
        const QList<QueuedChangeRow> rows = db->fetchCdp_tempDataForUpdateType(type, mProfileName, mBackupType);
        QList<ChangeDetails> list;
        for (const QueuedChangeRow &row : rows) {
            if (mStopEnum)
                break;
            // A parked change of what the daemon's restore wrote, still as
            // the restore left it, is dropped with its row.
            if (isRestoresOwnChange(type, row.PATH))
                continue;
            if (type != CdpUpdateType::Delete)
                ++nonDeleteCount;
            ChangeDetails d;
            d.isExcluded = isPathExcluded(row.PATH);
            if (!d.isExcluded)
                included = true;
            d.filePath = row.PATH;
            d.isFolder = d.filePath.endsWith(u'/') && d.filePath.size() > 1;
            if (d.isFolder)
                d.filePath.chop(1);
            d.LMD = row.LMD;
            d.fileSize = row.SIZE;
            if (type == CdpUpdateType::Rename || type == CdpUpdateType::ParentRename) {
                d.newPath = row.UPDATED_NAME;
                if (d.isFolder && d.newPath.endsWith(u'/') && d.newPath.size() > 1)
                    d.newPath.chop(1);
                if (d.isFolder) {
                    newFolderNames << d.newPath;
                    renameSequence.append({d.filePath, d.newPath});
                }
            }
            list << d;
        }
        // Rows whose changes were all dropped still leave the queue.
        if (!rows.isEmpty() && !mStopEnum) {
            if (type == CdpUpdateType::ContentModified && !list.isEmpty())
                db->mergeCdpChangesIntoDbWithUpdateType(CdpUpdateType::Creation, list, mProfileName, mBackupType);
            if ((type == CdpUpdateType::Rename || type == CdpUpdateType::ParentRename) && !heldMoves.isEmpty())
                for (const QString &folder : heldMoves)
                    movedFolders << getNewFolderNameWithOldName(folder, renameSequence);
            // Each kind's merge removes exactly the rows fetched for it, once
            // it has committed: a row recorded meanwhile stays for the next run.
            const bool kindOne = mAccountType == UserAccountType::DedupBySettings;
            if (kindOne && (type == CdpUpdateType::Rename || type == CdpUpdateType::ParentRename))
                mRenamesMerged = true;
            db->mergeCdpChangesIntoDbWithUpdateType(type, list, mProfileName, mBackupType, rows, kindOne);
        }
        rowCount += rows.size();
        if (rowCount >= kCompletionRowThreshold) {
            mShouldStartChecksumCalculationAfterCDP = true;
            rowCount = 0;
        }
    }
    if (rowCount > 0)
        mShouldStartChecksumCalculationAfterCDP = true;
    if (!newFolderNames.isEmpty() && !mStopEnum)
        updateExcludeFiledForNewFolderNames(newFolderNames);
    if (movedFolders.isEmpty())
        movedFolders = heldMoves;
    {
        QMutexLocker locker(&mCDPChangesLock);
        if (!movedFolders.isEmpty() && !mStopEnum) {
            for (const QString &f : std::as_const(movedFolders))
                if (!mFolderMoveChanges.contains(f))
                    mFolderMoveChanges << f;
            traceDedup(QStringLiteral("Adding folders for enumeration moved during backup: %1\n for User : %2")
                           .arg(mFolderMoveChanges.join(QStringLiteral(", ")), mUserName));
        }
        mCdpFolderMoveDuringBackup.clear();
    }
    if (included && nonDeleteCount > 0) {
        if (mAccountType == UserAccountType::DedupBySettings)
            handChangesToChecksumFlow();
        else
            startBackupWhenEnumerationCompleted(true);
    }
}

void DedupFileEnumeration::updateExcludeFiledForNewFolderNames(const QStringList &folders)
{
    auto db = database();
    if (!db)
        return;
    mStopExcludeUpdate = false;
    for (const QString &folder : folders) {
        if (mStopEnum || mStopExcludeUpdate)
            return;
        updateExcludeFlags([&](quint64 offset) { return db->fetchFilesFromDBForCDPExclude(offset, mProfileName, mBackupType, folder); });
    }
}

void DedupFileEnumeration::updateExcludeFiledWithExcludeChanges()
{
    auto db = database();
    if (!db || mStopEnum)
        return;
    mStopExcludeUpdate = false;
    mExclude.initializeExcludeDictionary();
    updateExcludeFlags([&](quint64 offset) { return db->fetchFilesFromDBwithOffSetForExclude(offset, mProfileName, mBackupType); });
}

void DedupFileEnumeration::updateExcludeFlags(const std::function<QVariantMap(quint64 offset)> &fetch)
{
    auto db = database();
    if (!db)
        return;
    quint64 offset = 0;
    for (;;) {
        if (mStopEnum || mStopExcludeUpdate)
            return;
        const QVariantMap page = fetch(offset);
        if (page.isEmpty())
            break;
        const QStringList kept = getBackupSetAfterFiltration(page.keys());
        const QSet<QString> keptSet(kept.cbegin(), kept.cend());
        QVariantMap update;
        for (auto it = page.constBegin(); it != page.constEnd(); ++it) {
            const bool flaggedExcluded = it.value().toInt() != 0;
            const bool survives = keptSet.contains(it.key());
            if (survives && flaggedExcluded)
                update.insert(it.key(), 0);
            else if (!survives && !flaggedExcluded)
                update.insert(it.key(), 1);
        }
        if (!update.isEmpty())
            db->updateExcludeStateinDBForFilePaths(update, mProfileName, mBackupType);
        offset += quint64(page.size());
        if (page.size() < DataBaseController::kExcludePageSize)
            break;
        // The next page waits, so that a large set does not hold the index.
        Timing::sleepMs(1000);
    }
}

void DedupFileEnumeration::resetFileFatcher(const QStringList &set, const QStringList &deletedPaths)
{
    ++mIsResetFileWatcher;
    traceDedup(QStringLiteral("Reset of the queued changes after %1 path(s) left the set of %2 entries for user: %3")
                   .arg(deletedPaths.size())
                   .arg(set.size())
                   .arg(mUserName));
    {
        // Never beside a tick taking its batch.
        QMutexLocker queue(&mCdpEventsQueue);
        QMutexLocker locker(&mCDPChangesLock);
        // A batch that a tick set down because of this reset goes back in front.
        if (!mTempCDPChanges.isEmpty() && !mStopEnum) {
            mCDPChanges = mTempCDPChanges + mCDPChanges;
            mTempCDPChanges.clear();
        }
        for (const QString &gone : deletedPaths) {
            if (mStopEnum)
                break;
            mCDPChanges.removeIf([&](const CDPChangeEvent &event) {
                return insideFolder(event.data.filePath, gone) || (!event.data.newPath.isEmpty() && insideFolder(event.data.newPath, gone));
            });
        }
    }
    --mIsResetFileWatcher;
}

void DedupFileEnumeration::cdpCheckSumCalculation(bool fromTimer)
{
    if (mChecksumCreationStatus == 1 || !mShouldStartChecksumCalculationAfterCDP)
        return;
    if (fromTimer)
        traceDedup(QStringLiteral("Perform Checksum Calculation from 3 mins timer For CDP Files for user: %1\n").arg(mUserName));
    auto self = weak_from_this().lock();
    if (!self)
        return;
    mIsBackupInitiatedChecksum = true;
    std::thread([self] {
        self->startCheckSumCalculation();
        // Also when another pass was running already: that one is the
        // backup's to wait for through the checksum state.
        self->mIsBackupInitiatedChecksum = false;
    }).detach();
}

std::optional<ChangeDetails> DedupFileEnumeration::getFileDetails(const QString &path)
{
    struct statx st {};
    if (path.isEmpty() || !BeneathWalk::statPath(path, &st, STATX_TYPE))
        return std::nullopt;
    ChangeDetails details = CDPController::getFileDetails(path);
    details.isExcluded = isPathExcluded(path);
    return details;
}

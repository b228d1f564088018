#pragma once
// SolvaneDBFetchBackupManager: the manager of a manual or scheduled online
// backup whose engine input lists come from the file-state index.
//
// Order of a run (storage-service and deduplicating accounts; for an
// account whose deduplication is enabled the account database is
// downloaded when it never was, then the index sync check runs):
//   1. the base takes the details; the controller hears that it started;
//   2. the list creator is made (user, profile, operation folder and set,
//      exclusion rules, the check for missing backup-set items);
//   3. a storage-service account: the old enumeration of the set is
//      stopped, the index emptied and a fresh enumeration started on a
//      thread of its own; the manager waits up to 5 s for it to get going.
//      An account whose deduplication is enabled keeps its index as its
//      enumerator (and continuous protection) keeps it: files without a
//      checksum get a pass, the index sync check marks what changed on the
//      server, the run waits for the checksum pass and the account
//      database, then counts; when every file is in sync the run completes
//      here, without a list. When nothing keeps the index current (no
//      enumerator, or continuous protection is not watching the set) it is
//      built afresh after the check, as for a storage-service account;
//   4. the engine pool is set up with the utility's arguments and a parser
//      that slows an engine down while it waits for lists;
//   5. the creator reads the index as the enumeration fills it; every list
//      it writes goes to an engine at once;
//   6. for an account whose deduplication is enabled, the copies of a
//      content link as soon as the content is stored: each time an upload
//      run ends, link lists for what is stored by then (and for contents
//      the account held already) go to link engines beside the uploads
//      still running; once the uploads are over, the rest is linked; while
//      the engines run, each 4,000 contents whose upload failed send their
//      next copies to the pool, and the pool does not end before such a
//      batch has handed over its lists;
//   7. the operation completes through exactly one of: nothing was listed,
//      the lists ended after the engines, the pool's end of all engines,
//      or a stop or failure during set-up.
//
// Failures: an index that cannot be opened, emptied or read fails the
// backup (status 2), never completes it; a list that could not be written
// counts its files as failed and goes to no engine (the base); a path with a
// line feed is reported as skipped and taken out of the considered count.
//
// Threads: start-up and list creation run on the operation's own thread;
// engine and pool callbacks come from theirs. The counters the creator and
// the display of files already in sync change sit behind the manager's
// lock; the one completion is claimed atomically.
#include "operations/SolvaneCoreOperationManager.h"

#include "filestate/OneWideQueue.h"
#include "joblists/SolvaneDBFetchBackupProcessFileCreator.h"

#include <QSet>

#include <atomic>
#include <functional>
#include <memory>

class SolvaneDBFetchBackupManager : public SolvaneCoreOperationManager {
public:
    // The pause after starting a fresh enumeration, at most.
    static constexpr qint64 kEnumerationStartWaitMs = 5000;
    // Set-up's polls of a checksum pass and of account-database updates.
    static constexpr qint64 kChecksumWaitStepMs = 2000;
    static constexpr qint64 kAccountDbWaitStepMs = 3000;

    SolvaneDBFetchBackupManager();
    ~SolvaneDBFetchBackupManager() override;

    // ---- Controller -----------------------------------------------------------
    void startOperationExecutionWithDetails(const CoreOperationRequest &details) override;
    void cancelOperation() override;
    // A backup's manager: the controller hands these to restores only.
    void localBackupDestinationEjectedDuringRestore() override {}
    void restoreDestinationEjectedDuringRestore() override {}

    // ---- Pool ------------------------------------------------------------------
    void enginesControllerDidCompleteAllEnginesProcessing() override;
    bool shouldContinueEngineProcessing() override;
    bool shouldCompleteEngineProcessing() override;
    // The link flow's end questions (see SolvaneCoreOperationEnginesController).
    bool hasPendingLinkFailedFilesOperation() override;
    void completePendingLinkFailedFilesBackupOperation() override;
    bool linkFailedUploadsUnderWay() const override { return mLinkFailedUploadsQueued.load(); }
    bool hasPendingFailedFilesOperation() override;
    void completePendingFailedFilesBackupOperations() override;
    bool shouldStartLinkFileGeneration() override;
    void startLinkFileGeneration() override;
    void completePendingBackupRecordsUpdates() override;
    bool shouldSlowDownProgress() const override;
    void resetParserOutputReceived() override;

    // ---- List creator ------------------------------------------------------------
    void didCreateFileWithIndex(quint64 index, const std::optional<FileListStatistics> &statistics,
                                const QString &name) override;
    void didCompleteFileListCreationWithDetails(const QVariantMap &details) override;
    void didFailFileListCreation(const SolvaneOperationErrorDataModel &error) override;
    void updateFileCountAndShowPercentage(const FileListStatistics &statistics) override;
    void updateSyncFilesCount(const QVariantMap &record) override;
    void showProgressUIForRecords(const QVariantList &records, const FileListStatistics &statistics) override;

    // ---- Engines --------------------------------------------------------------------
    // Also feeds the account database with what an account whose
    // deduplication is enabled now holds.
    void engineDidRecieveProgressForFileData(const SolvaneCoreOperationProgressModel &progress,
                                             const SolvaneEngineDetails &details) override;

    // Each stored file is marked in sync in the index (in batches).
    void addBackedupFileToDBManager(const OperationProgressDetails &details) override;
    // Files whose link could not be made go up as ordinary uploads: in
    // batches of 2,000 or 4,000 while the link runs go on, the rest once
    // they are over. The link runs' failures are held back until then, and
    // only those of files that are not sent again count.
    void shouldSendToCollectLinkFailedDetails(const QVariantList &records) override;
    // The link runs' failures are held back (above); the others count as
    // they come.
    void engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &error,
                                          const SolvaneEngineDetails &details) override;
    // An upload run of the pool that ended has stored its contents: the
    // waiting copies of those contents link now, beside the uploads that
    // still go on.
    void engineDidCompleteProcessingwithEngineDetails(const SolvaneEngineDetails &details) override;

    SolvaneDBFetchBackupProcessFileCreator *fileCreator() const { return mCreator.get(); }
    static constexpr qsizetype kFailedContentsBatchSize = 4000;
    static constexpr qsizetype kLinkFailedBatchSize = 2000;
    static constexpr qsizetype kLinkFailedLargeBatchSize = 4000;
    quint64 totalFilesConsidered() const { return mTotalFilesConsidered.load(); }

private:
    void initializeEngineFileCreator();
    bool initializeBackupOperation();
    bool startEnumerationAndDeleteOldDBForVorn();
    void installOutputParser();
    void startEngineFilesCreation();
    void failOperation(const QString &description);
    void completeSyncQueueOperations();
    void foldSyncCountFetchedFromDB(const char *where);
    void completeOperationProcessing();
    void completeOperation();
    void clearContinuousProtectionMarks(int finalState);
    void removeEnumerationObject();
    // Files of the index still without a checksum get it before the run
    // reads the index: the profile's enumerator starts a pass, which
    // processChecksumData waits for.
    void updateChecksumForEnumerator();
    // A deduplicating account's index as its enumerator keeps it: the index
    // sync check marks what the server saw change, then the run waits for
    // the checksum pass and the account database, and counts. False when
    // set-up ends here: the check failed or stopped the run, or every file
    // is in sync already (the operation was completed).
    bool processChecksumData(bool indexKept);
    bool isCheckSumCreationComplete() const;
    // The index is read as it stands only while something keeps it current:
    // the account's enumerator with continuous protection watching, or the
    // continuous run that its changes started.
    bool isIndexKeptCurrent() const;
    bool isDedupAccount() const;
    // ---- Deduplicating accounts (DBFetchBackupManagerLinkFlow.cpp) -------------------
    // The index sync check; false when the backup cannot go on (it was
    // failed or stopped).
    bool performIndexSyncCheck();
    // After the uploads (on the link phase's own queue): the account
    // database takes them, then the index's files still waiting for a link
    // are read in pages; each pass links the groups whose content is stored
    // (the account database first, then this backup's copies), writes one
    // link list, handed to the pool at once, and pauses; a group whose
    // content the account database has still to take is read again in the
    // next pass. An empty page writes the rest. Their files count as backed
    // up, in sync or failed as the link engines report them; files no copy
    // was found for count as failed. True when it ended by telling the pool
    // the link lists are complete.
    bool runLinkPhase();
    // Every file considered has turned out (stored, in sync or failed).
    bool allFilesAccounted();
    // One link list of at most 4,000 lines off the backup-associated list.
    bool writeOneLinkListFromBackupAssociated();
    // The files whose link failed go up, then the pool decides the end.
    void runLinkFailedUploads();
    // The link runs' failures held back while their files could still go
    // up: those not sent up again count now.
    void releaseHeldLinkErrors();
    // While the pool runs: one step at a time on its own queue links what
    // is stored so far (the server matches, the copies of contents the
    // engines stored); steps asked for while one waits are one step.
    void queueLinksOfStoredContents();
    void linkStoredContentsBesideUploads();
    // Writes the lines as link lists numbered on after the ones written
    // before in this run, each handed to the pool as it is written (the
    // pool runs at most two at a time); false when no list was written.
    bool runLinkLinesNow(const QStringList &lines);
    // The waiting upload records written to the account database, waited for.
    void flushAccountRecords();
    QString linkOperationPath() const;
    // Before the links: the next copy of each content whose upload failed
    // goes up, until a copy is stored or none is left.
    void uploadNextCandidatesOfFailedContents();
    // The same, queued at the pool's end, then the pool decides again.
    void runNextCopiesOfFailedContents();
    // Before either: the error queue's and the links' steps beside the
    // uploads have ended and what the engines stored is in the account
    // database; false when the operation no longer continues.
    bool settleWorkOfThePool();
    // Queues the uploads on the link phase's queue once while queued is
    // set, then has the pool decide the end again.
    void uploadsThenDecideTheEnd(std::atomic<bool> &queued, std::function<void()> uploads);
    class SolvaneLinkOperationHandler *makeLinkHandler();
    // Writes the records as upload lists after the pool's and runs them; the
    // files of a list that cannot be written count as failed.
    void uploadRecordsAfterThePool(const QVariantList &records);
    void uploadLinkFailedFiles();
    // One batch of the files whose link failed: the first 4,000 when that
    // many wait, else the first 2,000, else all of them.
    void startBackupforLinkFailedFiles();
    // The content of an upload that failed while the pool runs: once 4,000
    // contents wait, the next copy of each goes to the pool in its place,
    // in the same run. The contents left after the pool get their next
    // copies then.
    void updateAndFetchSecondMatchingFileDetailsFromMainDBWithChecksum(const FailedFileRecord &record) override;
    void runFailedContentsBatch(const QStringList &checksums, const QStringList &seekIds);
    void finishFailedContentsBatch();
    SolvaneLinkOperationHandler *makeUploadHandler();
    // The paths a run's error may name a file by: "[...]" unwrapped, the
    // whole name and every part before one of its ":" (a list line).
    static QStringList pathsNamedBy(QString name);
    // Once per operation: the marker that this backup made links.
    void writeSoftLinkMarker(qint64 value);
    // A file whose content changed while it went up: its other copies of the
    // old content are treated as a failed upload's, and later lists link to
    // the new content where it now lies (on the link queue).
    void followUpChangedContent(const SolvaneCoreOperationProgressModel &progress, const QString &version);
    // The link lists are written: the state says so and the pool ends the
    // operation now, or at its last engine's end.
    void didCompleteLinkFileCration();
    // The last pass for failed contents found nothing more to send: the link
    // phase starts, is waited for, or the operation ends.
    void didCompleteErrorFilesCration();
    // A stopped run, or one with nothing left to link: the creator reports
    // no more and the link queue is emptied.
    void dropLinkWork();
    // Whether no engine of either pool runs or waits for a list, as the
    // counters stand (safe on the link phase's queue).
    bool enginesIdleNow();
    // The link lists' first index and how many were written.
    std::pair<qint64, qint64> writeLinkLists(const QStringList &lines);
    void countFailedFiles(const QVariantList &records, const QString &reason);

    std::unique_ptr<SolvaneDBFetchBackupProcessFileCreator> mCreator;
    quint64 mNonSyncFileCount = 0;
    std::atomic<quint64> mTotalFilesConsidered{0};
    std::atomic<quint64> mTotalFileSizeConsidered{0};
    // Set while the enumeration this manager started has not returned.
    std::shared_ptr<std::atomic<bool>> mEnumerationRunning = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> mCompleted{false};
    // Held while a stop reaches the operation folder and while the run
    // completes, so that a stop seen late never lands in the folder of the
    // run that follows this one (the same path).
    QMutex mCompletionLock;
    // No link lists without the link flow: their counters stay at "none".
    qint64 mCurrentLinkEngineIndex = -1;
    qint64 mTotalEngineLinkFileCreationIndex = -1;
    OneWideQueue mSyncProgressQueue{QStringLiteral("syncProgress")};
    std::shared_ptr<class SVServerDatabaseController> mAccountDb;
    std::shared_ptr<class SVServerDatabaseUpdater> mAccountDbUpdater;
    std::unique_ptr<class SolvaneLinkOperationHandler> mLinkHandler;
    QMutex mLinkHandlerLock;
    // The next index for lists written after the pool's (guarded by the
    // link handler's lock).
    qint64 mNextUploadListIndex = 0;
    // Lists after the pool take the numbers after the pool's last: from
    // the first of them on, the pool is given no list of its own.
    QMutex mPoolListsLock;
    bool mListsAfterThePool = false;
    std::atomic<bool> mLinkPhaseDone{false};
    // A step of links beside the uploads is waiting in its queue.
    std::atomic<bool> mStoredLinksQueued{false};
    std::atomic<quint64> mStoredSinceLinkStep{0};
    // Link lists written in this run, and whether the link folder is made
    // (both on the thread that writes link lists, one at a time).
    qint64 mLinkListsWritten = 0;
    // Link lists beside the uploads are being written (their runs follow).
    std::atomic<bool> mWritingLinkLists{false};
    bool mLinkFolderMade = false;
    bool mNeedsAccountDownload = false;
    std::atomic<bool> mIsSoftLinkPresent{false};
    QMutex mLockForLinkFailed;
    QVariantList mLinkFailedFileEntries;
    bool mHoldingLinkErrors = false;
    QList<std::pair<SolvaneOperationErrorDataModel, SolvaneEngineDetails>> mHeldLinkErrors;
    std::unique_ptr<class SolvaneDBManager> mDbManager;
    // The failed contents waiting for a batch, and the batches queued or
    // running: the pool does not end while one is.
    QMutex mLockForBackupFailed;
    QStringList mBackupFailedChecksums;
    // The files whose failure was queued (full-path seek id, a line
    // break, the path).
    QSet<QString> mBackupFailedFiles;
    // Their full-path seek ids: their own rows are never a next copy.
    QStringList mBackupFailedSeekIds;
    std::atomic<int> mFailedContentsBatches{0};
    std::atomic<bool> mLinkPhaseStarted{false};
    // Paths of link-failed files sent up again (under mLockForLinkFailed).
    QSet<QString> mRetriedLinkFailedPaths;
    std::unique_ptr<class SolvaneLinkOperationHandler> mUploadHandler;
    // Held while the link list state and mLinkPhaseStarted change together.
    QMutex mLinkStateLock;
    std::atomic<bool> mLinkFailedUploadsQueued{false};
    // The uploads of failed contents' next copies are queued or running;
    // while they run their own failures are their next round's, not the
    // error queue's.
    std::atomic<bool> mNextCopiesQueued{false};
    std::atomic<bool> mUploadingNextCopies{false};
    // Last: they are stopped before the fields their operations use go.
    OneWideQueue mLinkFailedQueue{QStringLiteral("linkFailedQueue")};
    // Changed contents handed to the creator, in the order they came.
    OneWideQueue mLinkQueue{QStringLiteral("linkQueue")};
    OneWideQueue mErrorQueue{QStringLiteral("errorQueue")};
    OneWideQueue mStoredLinksQueue{QStringLiteral("storedLinksQueue")};
    // The link phase and the uploads of link-failed files: never on the
    // pool's serial worker, whose steps start and end the link engines.
    OneWideQueue mLinkPhaseQueue{QStringLiteral("linkPhaseQueue")};
};

#pragma once
// DedupFileEnumeration: the enumerator of one backup set (profile, account
// user, "Online" or "Local"). It reads the set's top-level entries, walks
// them with FolderEnumerator, tests every folder and file against the
// exclusion rules and hands the files to the file-state index in batches
// of 4,000 (largest first, at most 3 inserts queued, one at a time). It
// keeps per-entry counts for the side lists, tells the application its
// progress ("UpdateFileCount", "enumDisplayFile", "scanningStatus") and
// notes entries whose volume is missing.
//
// Deduplicating accounts (types 1 and 2) get their checksums later: until
// the checksum flow takes their batches, the batches go into the index
// without a checksum, where the checksum pass finds them. An account whose
// deduplication is enabled (type 1) gets content checksums, its files stay
// unconsidered until the backup deals them, and those the account database
// already holds under their seek id are marked in sync (SolvaneSyncCheckDedup);
// the others (type 2) get seek ids only and count as considered.
//
// A walk that ends without a stop hands the set's size details to the
// daemon controller and, for a deduplicating account, arms the delayed
// start of a backup 5 seconds later (startBackupWhenEnumerationCompleted).
#include "enumeration/DedupFileEnumerationMainController.h"
#include "enumeration/FolderEnumerator.h"
#include "enumeration/SolvaneOperationFileExcludeController.h"
#include "filestate/DataBaseController.h"
#include "filestate/OneWideQueue.h"
#include "foundation/UserDS.h"
#include "foundation/BackupSetEntries.h"

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

// A checksum run's results: its records, and, when nothing checks them
// before they are written, the same records made ready for the index on the
// run's own thread (ready), so that the one writer only writes them.
struct ChecksumRunResult {
    QVariantList records;
    std::vector<DataBaseController::ChecksumRow> rows;
    bool ready = false;
};

class DedupFileEnumeration : public EnumerationStatus,
                             public FolderEnumeratorDelegate,
                             public std::enable_shared_from_this<DedupFileEnumeration> {
public:
    static constexpr int kBatchSize = 4000;

    DedupFileEnumeration(const QString &userName, const QString &profileName, const QString &backupType);
    ~DedupFileEnumeration() override;

    // Where messages to the application go (the profile's application by
    // default; tests record them).
    using Sender = std::function<void(const QVariantMap &message)>;
    void setSender(Sender sender) { mSender = std::move(sender); }
    // The index the batches go to (looked up through the registry when unset).
    void setDatabaseController(std::shared_ptr<DataBaseController> db) { mDb = std::move(db); }
    // The daemon controller this enumerator reports to: the one given here,
    // else the installed one (nullptr when neither). Not owned.
    void setMainController(DedupFileEnumerationMainController *controller) { mMainController = controller; }
    DedupFileEnumerationMainController *mainController() const;

    QString userName() const { return mUserName; }
    QString profileName() const { return mProfileName; }
    QString backupType() const { return mBackupType; }

    // ---- Runs ----------------------------------------------------------
    void startEnumeration();
    void startEnumerationForSelectedFoldersOrFiles(const QStringList &paths);
    void stopEnumeration();
    bool stopEnum() const { return mStopEnum; }
    bool checkDedupStatusFromPlist() const;

    // ---- Exclusions ----------------------------------------------------
    QStringList getBackupSetAfterFiltration(const QStringList &paths);
    bool isPathExcluded(const QString &path);
    SolvaneOperationFileExcludeController &excludeController() { return mExclude; }

    // ---- Walker delegate ------------------------------------------------
    void resetFileSizeCount() override;
    bool shouldExcludeFromEnumerationForFolder(const QString &path) override;
    // For another walker of the set whose own filter judged what each item
    // is (links, sockets, placeholders): whether this enumeration's rules
    // leave the file out by its path. Counts in didExclude.
    bool excludesWalkedPath(const QString &path);
    void didFoundFile(const QString &path) override;
    bool shouldExcludeWalkedFile(const QString &path, const WalkedFile &file) override;
    bool shouldExcludeWalkedFolder(const QString &path, const WalkedFile &folder) override;
    void didFoundWalkedFile(const QString &path, const WalkedFile &file) override;
    void backupsetFileFolderDoesNotExistDuringEnumeration(const QString &path) override;
    void writeSizeInPlist(const QString &path) override;
    void didEndCalculation() override;

    // ---- Progress --------------------------------------------------------
    void InsertFilesInDataBase();
    void updateUI(qint64 count, qint64 bytes);
    void sendEnumFileDetailsForFile(const QString &path);
    void sendCurrentFileCountAndSizeToClient() {}

    // ---- Delayed backup start -------------------------------------------
    // Deduplicating accounts only, with a controller, when no scheduled
    // online backup of the profile runs or is due within 1 to 15 minutes
    // and no backup other than a network-drive or local one runs: unless the
    // profile's delayed start is already pending, waits 5 seconds and asks
    // the controller to arm it with {"profileName", "userName", "isCDP"}.
    // One at a time per enumerator; blocks the calling thread meanwhile.
    void startBackupWhenEnumerationCompleted(bool isCDP);
    // Whether the profile's schedules hold an online backup of this account
    // that is in progress or due 1 to 15 whole minutes from now.
    bool isScheduleJobForTimeInterval() const;
    // Whether the profile's schedules hold an online backup (of the user;
    // of anyone when user is empty) in progress or due 1 to maxMinutes
    // whole minutes from now; with onlineBackupsOnly false, a job of any
    // kind (a restore, a local backup) counts as well.
    static bool isBackupScheduleNear(const QString &profile, const QString &user, int maxMinutes,
                                     bool onlineBackupsOnly = true);
    // Whether the changes parked while the profile was busy may go into the
    // index now: no online backup of the user runs in the profile, or only
    // one of the network drives (it reads nothing of this index).
    bool isBackupSlotFreeForQueuedChanges() const;
    // The walker's two pauses as FileEnumerationSettings now gives them.
    void rereadWalkerPauses();

    // ---- Checksum pass (DedupFileEnumerationChecksum.cpp) -----------------
    // Gives every file of the index without a checksum its checksum, size,
    // date and seek ids through the utility's checksum runs of at most
    // 4,000 paths. Runs on the caller's thread; up to checksumRunCount()
    // runs go at once on threads of the pass, each reading its own output;
    // the one writer writes the results in the order the runs end, those of
    // every run that ended while it wrote together in one transaction.
    void startCheckSumCalculation();
    // throughRowId: the last index row the batch's pages reached (0 when
    // not known); the pass counts those rows done once the batch's runs
    // are settled.
    // rowIds, when given, are the batch's paths' index rows in the same
    // order: the results are written through them.
    void invokeCheckSumCalculationCommand(QStringList batch, quint64 throughRowId = 0, QList<quint64> rowIds = {});
    // Takes the names holding a line feed out of paths (and their row ids
    // out of rowIds) and returns them.
    static QStringList takeNewlineNames(QStringList &paths, QList<quint64> &rowIds);
    // While the pass after the walk runs: the last index row through which
    // every row that had no checksum went through a checksum run that has
    // ended and whose results are written (or that failed, leaving the
    // row without one); the pass takes rows in row order. 0 at other times,
    // and while the walk or a pass over continuous-protection changes runs.
    // A backup may decide on those rows while later runs still go.
    quint64 checksumsSettledThroughRowId() const;
    // How many checksum runs go at once: "CheckSumRunCount", the number of
    // cores when it is 0, one when it is absent. With one, each run and the
    // writing of its results end before the pass reads its next page.
    static int checksumRunCount();
    // One output line as a ChecksumRecord; nothing for a malformed line.
    // The date text comes from dates when given (a run's lines share a few
    // dates; the reference form reads the zone again for every one).
    static std::optional<QVariantMap> checksumRecordFromLine(const QString &line, LocalDateTexts *dates = nullptr);
    // The rows of a run's output made straight from its lines, as
    // checksumRowOf makes them from the lines' records with CONSIDERED and
    // CDP_CONSIDERED as given: no record of a dozen keys a file, and the
    // files of one folder share its texts. A row's FILEID is that of its
    // path in run (rowIds in run's order; none when the sizes differ).
    // Stops between lines when stop is set. The lines with a ":" but too
    // few fields go to improper, when given.
    static std::vector<DataBaseController::ChecksumRow> checksumRowsOfText(const QString &content, bool considered, bool cdp,
                                                                           const QStringList &run, const QList<quint64> &rowIds,
                                                                           const std::atomic<bool> *stop = nullptr,
                                                                           QStringList *improper = nullptr);
    // The utility's arguments of one checksum run for an account type;
    // skipChecksum asks for the seek ids alone.
    static QStringList checksumRunArguments(UserAccountType type, const QString &serverRoot, const QString &input,
                                            const QString &output, const QString &errors, const QStringList &proxy,
                                            bool skipChecksum = false);
    // After renames and moves were merged (their rows keep their checksums):
    // every row marked for continuous protection gets the seek ids of its
    // path now from checksum-less runs of up to 4,000 paths. A page short of
    // 4,000 while a walk runs is left to the walk; the pages are read until
    // none is left and no walk runs. True when a run updated rows or a name
    // with a line feed was recorded.
    bool reIterateRenamedFilesAndUpdateSeekID();
    // A deduplicating account's records after the sync check against its
    // account database: one per content and path, those the account holds
    // marked in sync. An account database that cannot be read sets
    // failure: the records are then not to be written (unchecked, they
    // would all read as new).
    QVariantList syncCheckRecords(const QVariantList &records, QString *failure = nullptr);
    bool createCheckSumTempFilePaths();
    void removeCheckSumTempFilePaths();
    void updateServerRoot();
    void cleanup();
    qint64 checksumFileCount() const { return mFileCount; }
    void setIsCalForCDP(bool v) { mIsCalForCDP = v; }

    // ---- Change handling (DedupFileEnumerationChanges.cpp) ---------------
    // Continuous protection's changes for deduplicating accounts: collected
    // here, parked in the change queue while a backup, a walk or a checksum
    // pass of the profile runs, merged into the index otherwise, and merged
    // kind by kind when the busy work completes.
    void updateCDP(const CDPChangeEvent &event);
    // The tick thread: shares ownership of this enumerator until a tick
    // sees the stop. The first tick comes 5 seconds plus one interval later.
    void startCDPTimer();
    qint64 cdpTickIntervalMs() const;
    // One tick. A tick that fails is told in the daemon trace and ends;
    // the next one comes as usual.
    void CDP();
    // Kind 1: the merged changes get their checksums in a pass of their own
    // (on a thread of its own); then the continuous run may start.
    void handChangesToChecksumFlow();
    void performCDPOperationOnBackupOrEnumerationCompletion() override;
    // The path after the folder renames of the sequence (old -> new, in
    // order): only a leading old folder is replaced.
    static QString getNewFolderNameWithOldName(const QString &path, const QList<QPair<QString, QString>> &renameSequence);
    // Re-evaluates the exclusion flags of the file rows below the folders.
    void updateExcludeFiledForNewFolderNames(const QStringList &folders);
    // Re-evaluates the exclusion flags of every file row of the set, after
    // reloading the exclusion rules.
    void updateExcludeFiledWithExcludeChanges();
    // After paths left the set: the queued changes inside them are dropped
    // (a batch a tick set down meanwhile is queued again first). Ticks take
    // nothing while a reset runs.
    void resetFileFatcher(const QStringList &set, const QStringList &deletedPaths);
    // A checksum pass for the changes merged since the last full walk, on a
    // thread of its own; nothing while a pass runs or when nothing was merged.
    void cdpCheckSumCalculation(bool fromTimer);
    // A pass asked for by a backup's start has not ended yet.
    bool isBackupInitiatedChecksum() const { return mIsBackupInitiatedChecksum; }
    // An existing item's change record (with its exclusion); nothing for a
    // missing one.
    std::optional<ChangeDetails> getFileDetails(const QString &path);
    bool isBackupOrEnumerationInProgress();
    // Renamed rows waiting for their new paths' seek ids count as part of
    // the merge: a backup that read them now would link the old paths'.
    bool isMergeCDPIntoMainTableIsInProgress() const { return mIsMergeCDPIntoMainTableIsInProgress || mSeekIdPassRunning; }
    bool shouldStartChecksumCalculationAfterCDP() const { return mShouldStartChecksumCalculationAfterCDP; }
    QStringList folderMoveChanges() const;
    QStringList cdpFolderMoveDuringBackup() const;
    // The checksum pass's state (0 none yet, 1 running, 2 done); tests set it.
    void setChecksumCreationStatus(int status) { mChecksumCreationStatus = status; }

    // ---- Side lists and volumes (DedupFileEnumerationLists.cpp) ----------
    void deletePlistData();
    void setBackupSetForCleanup();
    void clearData();
    void addNewLineFileInPlist(const QString &path);
    // Online list only; the second also from the continuous run's list.
    void removeNewlineFileInPlist(const QString &path);
    void removeNewlineFileInPlistForAllBackupTypes(const QString &path);
    // Names with a line feed that continuous protection met: into the
    // online list and the continuous run's list (made when missing), each
    // once; that run reports them as not backed up.
    void recordNewlineFilesOfChanges(const QStringList &paths);
    // Index rows for names holding a line feed (no checksum, no size): a
    // continuous-protection batch marks them for the continuous run and
    // lists them for it. True when a row of a name not excluded went in.
    bool handleFileNamesWithNewline(const QStringList &paths, bool fromCDP);
    void updateMissingPermissionFoldersInPlist();
    void volumeUnmounted(const QString &devicePath);
    void volumeMounted(const QString &devicePath);
    QSet<QString> ejectedVolumesSet() const;
    // The side-list path of a settings key for this profile and user.
    QString sideListPath(const QString &key) const;

    // ---- State -----------------------------------------------------------
    bool isEnumerationProgress() const override { return mIsEnumerationProgress; }
    bool isSyncCheckDone() const override { return true; }
    // A batch of changes of a kind-1 account is between its merge and the
    // decision on its continuous run.
    bool isCdpChecksumIsInProgress() const override { return mCdpChecksumStatus; }
    // A walk of folders that continuous protection saw moved runs now.
    bool isCDPEnumerationRunning() const { return mIsCDPEnumerationRunning; }
    int checksumCreationStatus() const override { return mChecksumCreationStatus; }
    bool didSkipSyncCheck() const override { return mShouldSkipSyncCheck; }
    bool didSyncCompletedForBatch(qint64) const override { return false; }
    bool isValidBackupSet() const { return mIsValidBackupSet; }
    bool didExclude() const { return mDidExclude; }
    qint64 fileCountUpdation() const { return mFileCountUpdation; }
    qint64 fileSizeUpdation() const { return mFileSizeUpdation; }
    qint64 fileCountUpdationForDedup() const { return mFileCountUpdationForDedup; }
    // Bytes of the files the walk found (read once the walk has ended).
    qint64 enumeratedBytes() const { return mTotalBytes; }
    QStringList backupSetForEnumeration() const { return mBackupSetForEnumeration; }
    // The top-level entries as a full start reads them (tests set them).
    void setBackupSetForEnumeration(const QStringList &entries) { mBackupSetForEnumeration = entries; }
    FolderEnumerator &walker() { return mWalker; }

    static QString lmdText(qint64 secondsSinceEpoch);
    // Whether this enumerator's own walk is still going (the checksum pass
    // trails it).
    bool isWalking() const { return mIsEnumerationProgress; }
    // Another walker of the set (a run's own walk into the index) stands
    // for this enumeration: while it runs, status requests and continuous
    // protection see the enumeration as running.
    void setWalkRunning(bool running) { mIsEnumerationProgress = running; }

private:
    bool isDedupAccount() const;
    // One of the walk's notices to the application, as its record's frame.
    template <class Notice>
    void sendNotice(const Notice &notice)
    {
        if (mSender)
            mSender(notice.toFrame().toVariantMap());
    }
    QStringList readBackupSet();
    // The entries read, the refused ones traced.
    QStringList takeEntries(const BackupSetEntries::Entries &read) const;
    // The entries the profile's scope admits (the walk runs as root); the
    // others are traced and left out.
    QStringList withinScope(const QStringList &entries) const;
    void appendNewlineFiles(const QStringList &paths);
    void removeNewlineFiles(const QString &path, const QStringList &keys);
    void queueInsert(QList<EnumeratedFileRecord> records, WalkedFolders folders = {});
    std::shared_ptr<DataBaseController> database();
    void traceDedup(const QString &line) const;
    void startWalkCounts();
    // The daemon controller's size details of the set pushed again, when a
    // change touched one of its top-level entries.
    void refreshSizeListFor(const QString &path);
    void cdpTick();
    // The steps of a tick, in the order they come.
    struct SortedCdpChanges {
        QList<ChangeDetails> parked;
        QList<TypedChange> direct;
        QStringList newFolderNames;
        int nonDeleteCount = 0;
        bool included = false;
    };
    void walkMovedFolders(bool busy);
    bool sortCdpChanges(const QList<CDPChangeEvent> &batch, bool busy, SortedCdpChanges &sorted);
    std::optional<CdpUpdateType> classifyCdpChange(const QString &eventType, ChangeDetails &data, bool busy,
                                                   QStringList &newFolderNames);
    void handOnCdpChanges(DataBaseController &db, const SortedCdpChanges &sorted, bool busy);
    // A parked creation or change of an item the daemon's restore wrote and
    // nobody changed since.
    static bool isRestoresOwnChange(CdpUpdateType type, QString path);
    // One pass over index pages of {path: excluded flag} (an empty page ends
    // it), writing the flags the current rules change.
    void updateExcludeFlags(const std::function<QVariantMap(quint64 offset)> &fetch);

    struct Attributes {
        qint64 size = 0;
        qint64 mtime = 0;
        bool known = false;
    };

    const QString mUserName;
    const QString mProfileName;
    const QString mBackupType;
    UserAccountType mAccountType;
    Sender mSender;
    std::shared_ptr<DataBaseController> mDb;
    DedupFileEnumerationMainController *mMainController = nullptr;
    // Serialises the delayed backup start.
    QMutex mBackupTimerQueue;
    SolvaneOperationFileExcludeController mExclude{SolvaneOperationFileExcludeController::Variant::Enumerator};
    FolderEnumerator mWalker;
    // The walk of the set has the profile's user's rights, so that the
    // folders it is refused are the ones the user cannot read; root's own
    // work in its callbacks (the index, the side lists, the logs) pauses
    // them.
    void walkAsProfile(const QStringList &entries);
    class ThreadFsIdentity *mWalkIdentity = nullptr;
    std::unique_ptr<OneWideQueue> mDbInsertQueue;

    std::atomic<bool> mStopEnum{false};
    std::atomic<bool> mIsEnumerationProgress{false};
    std::atomic<int> mChecksumCreationStatus{0};
    bool mIsValidBackupSet = false;
    std::atomic<bool> mDidExclude{false};
    bool mIsLocalBackup = false;
    bool mIsFatFS = false;
    bool mIsCacheDBFlow = false;
    // Checksums are checked against the account database only once it is here.
    std::atomic<bool> mShouldSkipSyncCheck{false};
    qint64 mChecksumSkippedFileCount = 0;

    QMutex mLockforSelectedFile;
    QStringList mSelectedFilePaths;
    // The attributes of mSelectedFilePaths, entry for entry.
    QList<Attributes> mFileAttributes;
    // The folders the walk entered since the last batch, with what it read
    // of them (under mLockforSelectedFile), handed over with the batch.
    WalkedFolders mWalkedFolders;
    // Those handed over and not yet made rows or found in the index; only
    // the insert queue's operations touch it, one at a time.
    std::shared_ptr<WalkedFolders> mInsertFolders;
    // The date texts of this run's batches (time zone read at the run's start).
    LocalDateTexts mDateTexts;

    qint64 mTotalBytes = 0;
    std::atomic<qint64> mFileCountUpdation{0};
    std::atomic<qint64> mFileSizeUpdation{0};
    std::atomic<qint64> mFileCountUpdationForDedup{0};
    qint64 fileCountForCurrentFolder = 0;
    qint64 sizeForCurrentFolder = 0;
    int mBackupSetDetailsUpdationCount = 0;
    QVariantMap mBackupSetSizeDetails;
    QStringList mListOfFileNamesWithNewLine;
    // Deduplicating accounts: walked names holding a line feed. They never
    // go into a checksum list (one path a line); the walk's end records
    // them in the index on their own.
    QStringList mArrNewLineFilesDedup;
    QMutex mLockNewLineFile;
    // The walk's end: the names gathered apart go into the index, those of
    // a full or partial walk only when they have no row yet.
    void recordWalkedNewlineNames();
    // One batch's rows left without a checksum, in the walk's list figures.
    void countWalkChecksumList(qint64 rowsWithoutChecksum);
    QStringList mBackupSetForEnumeration;
    // Checksum pass.
    quint64 mRowOffset = 0;
    qint64 mCheckSumFileCount = 0;
    // The walk's own reckoning of its checksum lists, kept batch by batch
    // on the walking thread: a batch without a cache copy is one list; with
    // one, its misses wait and every batch that brings the waiting misses
    // to a full run's worth makes one list of them. The pass that runs
    // beside the walk takes the rows from the index at its own pace, so its
    // progress at the walk's end says nothing of these.
    qint64 mEnumerationFileCount = 0;
    qint64 mWalkMissesWaiting = 0;
    qint64 mFileCount = 0;
    // Paths handed to checksum runs; the pass adds to it.
    std::atomic<qint64> mChecksumConsideredFileCount{0};
    QString mCheckSumVornTempPath;
    QString mExecutorPath;
    QString mServerRoot;
    QString mDeviceId;
    std::atomic<bool> mIsCalForCDP{false};
    std::atomic<bool> mPassRunning{false};
    // A full walk's checksum pass, started with the walk so that its runs
    // go batch by batch while the walk still finds files; the walk's end
    // waits for it.
    std::thread mWalkChecksumPass;
    // Whether a walk's own pass was going (and is now joined).
    bool joinWalkChecksumPass();
    // Changes of a kind-1 account wait for their checksums: a pass is wanted
    // and the thread that runs such passes.
    std::atomic<bool> mCdpPassWanted{false};
    std::atomic<bool> mCdpPassThread{false};
    std::atomic<bool> mCdpChecksumStatus{false};
    // A kind-1 account's renames or moves were merged: their rows wait for
    // the seek ids of their new paths.
    std::atomic<bool> mRenamesMerged{false};
    std::atomic<bool> mIsBackupInitiatedChecksum{false};
    QMutex mRunnerLock;
    // The checksum runs going now, stopped together by a stop.
    QSet<class SVCommandExcecuter *> mChecksumRunners;
    // The renamed rows' seek-id runs: only a stop of the whole enumeration
    // ends them, never the end of a checksum pass.
    QSet<class SVCommandExcecuter *> mSeekIdRunners;
    // One checksum run on the thread that calls it; its write, or nothing
    // when the run failed or was stopped.
    // One utility run; then the reading of its output into records (which
    // gives nothing when a stop came), or nothing when the run failed;
    // *runnerFailed, when given, is set when the utility's runner failed.
    // seekIdsOnly: a checksum-less run, whose reading gives the records
    // unchecked against the account database (they carry no checksum).
    std::function<std::optional<ChecksumRunResult>()> checksumRun(const QStringList &run, const QString &n,
                                                                  const QList<quint64> &rowIds = {},
                                                                  bool *runnerFailed = nullptr,
                                                                  bool seekIdsOnly = false);
    // `forContinuousRun`: the records mark their files for the continuous
    // run (CDP_CONSIDERED 1).
    std::optional<QVariantList> checksumRecordsOfText(const QString &content, bool forContinuousRun);
    // A line of a run's output that has a ":" but too few fields.
    void traceNotProper(const QString &line) const;
    // Whether a run wrote any output (traced when it did not).
    bool hasChecksumOutput(const QString &content) const;
    // The one writer: the sync check of each run's records, then all of
    // them in one transaction.
    void writeChecksumResults(std::vector<ChecksumRunResult> &results);
    std::shared_ptr<class ChecksumWriteBehind> makeChecksumWriter(std::atomic<quint64> *settledThrough = nullptr);
    std::atomic<quint64> mChecksumsSettledThroughRowId{0};
    void stopChecksumRuns(bool seekIdRunsToo);
    // The steps of a pass: its counters and temporary lists set up (false:
    // the pass cannot start), its pages read and handed to runs (true: a
    // stop ended the reading), and its end, stopped or complete.
    bool prepareChecksumPass();
    bool readChecksumPages(DataBaseController &db);
    void endStoppedChecksumPass();
    void completeChecksumPass();
    // The runs and writes of one pass.
    std::shared_ptr<class ChecksumWriteBehind> mChecksumWriter;
    mutable QMutex mEjectedLock;
    QSet<QString> mEjectedVolumesSet;
    // Change handling.
    mutable QMutex mCDPChangesLock;
    QList<CDPChangeEvent> mCDPChanges;
    QList<CDPChangeEvent> mTempCDPChanges;
    QStringList mFolderMoveChanges;
    QStringList mCdpFolderMoveDuringBackup;
    QMutex mCdpEventsQueue;   // a tick's batch, one at a time
    std::atomic<bool> mIsMergeCDPIntoMainTableIsInProgress{false};
    std::atomic<bool> mSeekIdPassRunning{false};
    std::atomic<bool> mShouldStartChecksumCalculationAfterCDP{false};
    std::atomic<bool> mIsCDPEnumerationRunning{false};
    std::atomic<bool> mCDPTimerRunning{false};
    std::atomic<bool> mStopExcludeUpdate{false};
    std::atomic<int> mIsResetFileWatcher{0};
};

#pragma once
// SolvaneDBFetchBackupProcessFileCreator: the list creator of an online
// backup whose files come from the file-state index rather than from a walk
// of the backup set. The set's enumeration fills the index (it may still be
// running when the backup starts); the creator reads it page by page (4,000
// rows after the last row id seen), deals each block of up to 4,000 records
// into four lists of about equal bytes, writes a list as soon as it holds
// 1,000 lines and keeps the operation's file and byte totals for progress.
// Records are dealt as their pages come, so a list that is full before its
// block is complete starts its engine while the enumeration still runs; a
// block ends after 4,000 records or at an empty page, when its short lists
// are written.
//
// The fetch loop ends after two empty pages seen while the enumeration (and,
// for deduplicating accounts, the checksum insertion) is complete, the
// second at least one second after the first. Pauses keep the index and the
// engines from being flooded: 2 s after a page with records, 1 s between
// polls of an empty index, 3 s after every full list. A list goes to its
// engine as soon as it is written; the pause after a full list comes after
// the hand-over and holds what the creator does next (its next list, its
// next page), never the engine start.
//
// Failures: a page that cannot be read is not "no more rows": the creator
// reports the failure (didFailFileListCreation), which fails the operation,
// and ends without the completion report. A stop, a failure or a completion
// of the operation ends the loop silently.
//
// Server type 0 (storage-service account): a line is the path, passed
// through admitPath (a path with a line feed is reported as skipped).
// Other server types: a record already in sync goes to the delegate
// (updateSyncFilesCount), a record without checksum is a failed file (the
// backup cannot send it without one), any other becomes a dedup line.
//
// Threads: the loop runs on the manager's thread; the stop flag and the
// totals are atomics; the totals from the index are read on the loop's own
// thread.
#include "foundation/ProfileScope.h"
#include "joblists/SolvaneOperationProcessesFilesCreator.h"
#include "model/AccountServerType.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>

class DataBaseController;
class SVServerDatabaseController;

class SolvaneDBFetchBackupProcessFileCreator : public SolvaneOperationProcessesFilesCreator {
public:
    static constexpr int kBlockSize = 4000;
    static QString backupType() { return QStringLiteral("Online"); }

    SolvaneDBFetchBackupProcessFileCreator();
    ~SolvaneDBFetchBackupProcessFileCreator() override;

    // ---- Set-up by the manager ----------------------------------------------
    void setNonSyncFileCount(quint64 count) { mNonSyncFileCount = count; }
    quint64 nonSyncFileCount() const { return mNonSyncFileCount.load(); }
    // The index to read (the session registry's controller of user and
    // profile when unset).
    void setDatabaseController(std::shared_ptr<DataBaseController> db) { mDb = std::move(db); }
    // Whether the set's enumeration still runs (by default the registered
    // enumerator of the profile is asked). A manager that starts the
    // enumeration itself also counts the time before the enumerator ran.
    void setEnumerationRunningCheck(std::function<bool()> check) { mEnumerationRunning = std::move(check); }
    // Whether the set's checksums are complete (by default the registered
    // enumerator is asked).
    void setChecksumCompleteCheck(std::function<bool()> check) { mChecksumComplete = std::move(check); }
    // While they are not: the last index row through which the checksum
    // pass has settled every row (0: none yet). By default the registered
    // enumerator is asked.
    void setChecksumsSettledCheck(std::function<quint64()> check) { mChecksumsSettled = std::move(check); }
    quint64 checksumsSettledThroughRowId() const;
    // Only files the scope admits are listed (all when none is set): the
    // index is filled from a set the profile's user writes, and the daemon
    // reads as root. Others are traced and counted as skipped. The scope is
    // used under the lists' lock only.
    void setScope(std::shared_ptr<ProfileScope> scope) { mScope = std::move(scope); }
    quint64 skippedOutsideCount() const { return mSkippedOutsideCount.load(); }
    // Bytes of the files left out (a line feed in the path, outside the
    // scope): the index counted them, no engine saw them.
    quint64 skippedBytes() const { return mSkippedBytes.load(); }
    // Asks the index for the sync status of the missing files.
    void fetchSyncStatusForMissingFiles();

    void startProcessFileCreation() override;
    void stopProcessFileCreation() override;

    // ---- Read by the manager --------------------------------------------------
    bool isBackupInitiatedWhenEnumInProgress() const { return mIsBackupInitiatedWhenEnumInProgress.load(); }
    bool totalSizeCalculationUpdated() const { return mTotalSizeCalculationUpdated.load(); }
    quint64 rowOffset() const { return mRowOffset; }
    quint64 totalLinkFilesWriteIntoInputFile() const { return mTotalLinkFilesWriteIntoInputFile.load(); }
    quint64 totalServerLinkFilesWriteIntoInputFile() const { return mTotalServerLinkFilesWriteIntoInputFile.load(); }

    // ---- Link flow (DBFetchBackupProcessFileCreatorLinkFlow.cpp) ----------------
    // Accounts whose deduplication is enabled: each content goes up once.
    // A page's files whose content the account database already holds
    // become links to that copy (server-match links); of the others, the
    // first file of each content is uploaded (its checksum enters the
    // checksum table, which then names the first stored copy) and the rest
    // wait for the upload (backup-associated links). The index marks every
    // file listed for upload LINK_CONSIDERED -1 and every one listed for a
    // link 1. The pages are read once the walk has ended, and while its
    // checksum pass runs only up to the rows the pass has settled.
    // With a downloaded repository database, contents it holds under a
    // path the account database knows link to the repository's copy first.
    void setLinkFlow(std::shared_ptr<SVServerDatabaseController> account,
                     std::shared_ptr<SVServerDatabaseController> repository = nullptr);
    bool isLinkFlow() const { return mAccountDb != nullptr; }
    QVariantMap linkFlowPage(quint64 offset, DataBaseController &db, bool *ok);
    // While the uploads go on: the server matches gathered so far, and the
    // waiting files whose content the engines stored since the last call.
    // The other waiting files keep waiting.
    QStringList takeLinkLinesOfStoredContents();
    // A file the engines stored ({"FILE_PATH", "VERSION", "CHECKSUM"}): the
    // checksum table learns it (in one go, when the links are worked out).
    void addStoredCopy(const QVariantMap &record);
    // A file whose content changed while it was stored ({"FILE_PATH",
    // "VERSION", "CHECKSUM_VALUE", "FULLPATH_SEEKID"}): files of later
    // pages with its new content link to it instead of going up.
    void didCompleteBackupWithInfo(const QVariantMap &changed);
    // Before and after a backup (stopped ones included): every pending file
    // is a link candidate again and the checksum table is empty.
    void resetLinkFlowBookkeeping();
    // Only the in-memory part: the end of a backup leaves the checksum table
    // to the account-database updater's end-of-backup work.
    void forgetLinkFlowCopies();
    // After the uploads: for every content none of whose copies is stored
    // (its upload failed), the next waiting copy, taken off the waiting
    // files to be uploaded in its place. Empty when every waiting file has
    // a stored copy to link to, or none is left to try.
    QVariantList takeNextUploadCandidates();
    // Whether takeNextUploadCandidates would give any, without taking them.
    bool hasNextUploadCandidates();

    // ---- After the uploads: the links of the files that waited for them ----
    // Groups of waiting files (checksum -> records) are matched against the
    // account database (when its download ended) and then the copies this
    // backup stored (the checksum table); every file of a matched group
    // becomes a link line, in the server-match or the backup-associated
    // list, and LINK_CONSIDERED 1. Answers how many groups are left.
    qsizetype getPendingLinkRecords(const QVariantMap &groups, quint64 offset, bool intoServerMatch);
    // The first lines of the backup-associated list (at most `most`).
    QStringList takeBackupAssociatedLinkLines(qsizetype most);
    qsizetype backupAssociatedLinkLineCount();
    void dropBackupAssociatedLinkLines();
    // The server-match lines gathered so far; empties the list.
    QStringList takeServerLinkLines();
    // The waiting files no stored copy was found for; empties the list.
    QVariantList takeFilesLeftWithoutLink();

    // ---- Files whose upload failed (checksums and the failed files' full-path
    // seek ids; the manager's failed-file queue calls these) ----------------
    // For each checksum, one other file of the set with that content that
    // is still to go up and not linked (its full-path seek id not among
    // fullSeekIds): checksum -> record, taken off the waiting files.
    QVariantMap getEligibleSecondMatchinFiles(const QStringList &checksums, const QStringList &fullSeekIds);
    // While the lists are still run: writes the eligible files as upload
    // lists and answers the checksums a file was found for.
    QStringList didCompleteBackupWithFailedFilesWithChecksums(const QStringList &checksums,
                                                              const QStringList &fullSeekIds);
    // The last checksums once the pool is done: the eligible files, for the
    // caller to send up after the pool; none left ends the error queue.
    QVariantList completePendingFailedFileWithChecksums(const QStringList &checksums, const QStringList &fullSeekIds);
    // Writes records as upload lists for the running pool, numbered on
    // after the lists written so far (any thread).
    void writeUploadLists(const QVariantList &records);
    // The link line of a record and its target ({"FILE_PATH", "VERSION",
    // optional "REPO_NUMBER"}); without a target the record's own
    // "TARGET_FILEPATH" and version 1.
    static QString linkLineForRecord(const QVariantMap &source, const QVariantMap &target);
    // Files the index holds without a content checksum are failures, each
    // with its reason.
    void reportFilesWithoutChecksum(DataBaseController &db);
    void reportFileWithoutChecksum(const QString &path);

    // ---- Steps (public for the manager and for tests) --------------------------
    bool shouldExitBackup();
    bool isEnumerationInProgress() const;
    // Continuous-protection changes being merged into the index (traced).
    bool isMergeCdpInProgress() const;
    bool isCheckSumCreationComplete() const;
    bool isEnumerationChecksumComplete() const;
    // One page after offset; ok false when it could not be read.
    QVariantMap fetchFileListFromDBWithOffSet(quint64 offset, DataBaseController &db, bool *ok);
    // Deals records into four size-balanced lists (at most 4,000 at a time).
    void splitFileListWithFilesArray(const QVariantList &records);
    // The list a record goes to (0..3) for the byte totals of the four
    // lists and whether each is still open in this call; -1 when none is.
    static int chooseList(const std::array<quint64, 4> &totals, const std::array<bool, 4> &open);
    // Totals from the index (ok false when it could not be read).
    bool updateProgressForVorn(DataBaseController &db);
    bool updateFileCountOnEnumerationCompleteForNonDedup(DataBaseController &db);
    bool updateFileCountsFetched(DataBaseController &db);
    void updateFileCountsFromEnumerator();
    void updateExtraDataKeysDuringEnumeration();
    void getTotalFileCountFromDB(DataBaseController &db);

protected:
    std::optional<FileListStatistics> statisticsForWrittenList() const override;
    void didWriteList(const QStringList &lines) override;

private:
    void fetchRecordsFromDBAndCreateFileList();
    // The four lists of a block being dealt, their byte totals and which
    // are still open.
    struct Dealing {
        std::array<QStringList, 4> lists;
        std::array<quint64, 4> totals{};
        std::array<bool, 4> open{true, true, true, true};
    };
    // One record into the block's lists; a list that reaches its lines is
    // written and closed for the rest of the block.
    void dealRecord(Dealing &deal, const QVariant &record);
    // Writes the block's lists that are not empty and starts a new block.
    void finishBlock(Dealing &deal);
    // A page's records join the loop's records still to deal; every full
    // block of kBlockSize is dealt at once. False when the operation stops
    // or ends.
    bool dealPage(const QVariantList &records);
    // The first kBlockSize records still to deal, dealt.
    void startBackupForThresholdArray();
    // Deals every record still waiting (the last block may be short).
    void finishOpenBlock();
    // Writes one list under the next index; the index moves on only when
    // it was written.
    void writeList(const QStringList &lines);
    void failRead(const QString &what);
    // Waits ms, or less when the operation is stopped or fails meanwhile.
    void pauseUnlessStopped(qint64 ms) const;
    // The stored copies ({checksum: target}) of the waiting files' contents:
    // the first copy this backup stored (the checksum table), else one the
    // account holds.
    QVariantMap storedTargetsOfWaitingFiles();
    // Under the link lock: the copies stored so far go into the checksum
    // table, which then gives the stored copy ({checksum: target}) of each
    // of these contents it holds.
    QVariantMap storedCopiesInChecksumTable(const QStringList &checksums);
    // Under the link lock: the link lines of the waiting files whose content
    // is in stored ({checksum: target}), taken off the waiting files; the
    // others keep waiting.
    QStringList takeWaitingLinkLines(const QVariantMap &stored);
    std::shared_ptr<DataBaseController> indexDatabase() const;
    static QStringList seekIdsOf(const QVariantList &records);
    AccountServerType serverType() const;

    std::atomic<quint64> mNonSyncFileCount{0};
    quint64 mRowOffset = 0;
    // Records fetched and not yet dealt (under the lists' lock): a block
    // is dealt only once it is whole, or at an empty page or the end.
    QVariantList mBackupArray;
    std::atomic<bool> mIsBackupInitiatedWhenEnumInProgress{false};
    std::atomic<bool> mTotalSizeCalculationUpdated{false};
    std::shared_ptr<DataBaseController> mDb;
    std::function<bool()> mEnumerationRunning;
    std::function<bool()> mChecksumComplete;
    std::function<quint64()> mChecksumsSettled;
    std::shared_ptr<ProfileScope> mScope;
    std::atomic<quint64> mSkippedOutsideCount{0};
    std::atomic<quint64> mSkippedBytes{0};
    // Link flow.
    std::shared_ptr<SVServerDatabaseController> mAccountDb;
    std::shared_ptr<SVServerDatabaseController> mRepositoryDb;
    QMutex mLinkLock;
    QStringList mServerLinkLines;
    QStringList mBackupAssociatedLinkLines;
    QVariantList mStoredCopies;
    QVariantList mWaitingForUpload;
    // The creator's loop and the uploads of next copies write lists under
    // one numbering.
    QMutex mListsLock;
    std::atomic<quint64> mTotalLinkFilesWriteIntoInputFile{0};
    std::atomic<quint64> mTotalServerLinkFilesWriteIntoInputFile{0};
};

#pragma once
// DataBaseController: the file-state databases of one account user and one
// profile, and every operation on them.
//
// Four plain SQLite files (no key, default rollback journal) in the user's
// database folder under the profile's home:
//   <user>.hv           the index of the backup set        (dbq)
//   <user>_previous.hv  the cache copy of the index        (dbq_prev)
//   <user>_ac.hv        the cleanup database               (cleanupDbQ)
//   cdptemp_<user>.hv   the change queue (new-style only)  (cdpDbQ)
// Folders are 0700 and files 0600: the daemon trusts what the index says.
//
// Layouts: account type 0 keeps the production layout (one folder row per
// folder and computer folder name, root rows per computer); every other
// type the new-style layout (one folder row per folder, one root row).
// Names are stored in single quotes; folder names end with "/" inside the
// quotes and the root is "'/'". Path columns compare exactly (binary
// collation): on Linux "A.txt" and "a.txt" are two files.
//
// Call forms. Queued and polled calls run their worker on one of the two
// one-wide operation queues (cleanup work on its own) inside one exclusive
// transaction, and the caller waits for the result; a call that is dropped
// (stop flag, cancelled, database closed) returns false / empty at once.
// Direct calls run through the database queue on the caller's thread.
// Detached calls are queued and return at once. A polled call hands its
// arguments over as a DBCallArguments dictionary and its caller sleeps in
// 2-second steps (at least one) until the operation has finished or was
// cancelled: callers that update many paths pass them in one call.
//
// Opening failures are not hidden: initializeMainDataBase() returns false
// and openError() says why; every operation on a database that is not open
// reports failure (ok = false), never an empty index.
#include "db/DatabaseQueue.h"
#include "filestate/ChangeQueueRecords.h"
#include "filestate/OneWideQueue.h"
#include "foundation/UserDS.h"
#include "protocol/CoreOperationRequest.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <vector>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

// One enumerated file handed to the batch insert.
struct EnumeratedFileRecord {
    QString filePath;
    QString LMD;        // "MM-dd-yyyy HH:mm:ss", local time
    qint64 fileSize = 0;
    bool isExcluded = false;

    QVariantMap toMap() const;
    static EnumeratedFileRecord fromMap(const QVariantMap &map);
};

// What a walk read of the folders it entered (path without a trailing "/"
// -> modification time and size, from the statx relative to the folder
// above): a folder row made from these needs no second read of its path.
struct WalkedFolderFacts {
    qint64 mtime = 0;
    qint64 size = 0;
};
using WalkedFolders = QHash<QString, WalkedFolderFacts>;

class DataBaseController {
public:
    // A single-row INSERT statement's text with its VALUES group repeated
    // for rows rows (the values stay bound parameters).
    static QString multiRowInsert(const QString &singleRow, int rows);
    DataBaseController(const QString &userName, const QString &profileName, UserAccountType accountType);
    ~DataBaseController();
    DataBaseController(const DataBaseController &) = delete;
    DataBaseController &operator=(const DataBaseController &) = delete;

    // The controller of user and profile from the session registry, made
    // and opened on first use. Null, with the reason traced, when its
    // databases cannot be opened (a later call tries again).
    static std::shared_ptr<DataBaseController> controllerForUser(const QString &user, const QString &profile);

    // ---- Opening (the schema steps are in DataBaseControllerSchema.cpp) ---
    // Opens (creating when absent) the four databases and their schema.
    // False when the main or the cleanup database cannot be opened.
    bool initializeMainDataBase(bool newStyleLayout);
    bool isOpen() const;
    QString openError() const;
    // The lines saying which damaged files were set aside since the last
    // call, for the next run's log to say once.
    QStringList takeSetAsideNotes();

    QString userName() const { return mUserName; }
    QString profileName() const { return mProfileName; }
    UserAccountType accountType() const { return mAccountType; }
    bool isNewStyleLayout() const { return mNewStyle; }
    QString dbPath() const;
    QString dbPath_Prev() const;
    QString cleanupDBPath() const;
    QString cdpDbPath() const;
    // The database folder of a layout for the profile's home and the user.
    static QString databaseFolder(const QString &profile, const QString &user, bool newStyleLayout);

    std::shared_ptr<DatabaseQueue> dbq() const;
    std::shared_ptr<DatabaseQueue> dbq_prev() const;
    std::shared_ptr<DatabaseQueue> cleanupDbQ() const;
    std::shared_ptr<DatabaseQueue> cdpDbQ() const;

    bool shouldStopDBOperation() const { return mShouldStopDBOperation; }
    void setShouldStopDBOperation(bool v) { mShouldStopDBOperation = v; }
    bool shouldStopCleanupDBOperation() const { return mShouldStopCleanupDBOperation; }
    void setShouldStopCleanupDBOperation(bool v) { mShouldStopCleanupDBOperation = v; }
    QStringList filesFailToUpdate() const;

    // ---- Controller operations ------------------------------------------
    void cancelOperationQueue(const QString &profile, const QString &backupType);
    // Empties hvfile by renaming it to hvfile_old<n> and creating a new one.
    bool deleteAllRecordsforProfileName(const QString &profile, const QString &backupType);
    // Drops the tables named hvfile_old<digits> (detached).
    void deleteOldTables();
    // The sweep itself, waiting for it (tests and callers that must know).
    bool deleteOldTablesAndWait();
    bool stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(bool newBucketOrAdoption,
                                                                                    bool shouldSkipDBRemovable);
    bool isCacheDBExists() const;
    // A walk's load into the index: into an index without file rows the
    // name indexes of hvfile and hvfolder are left off until the load ends
    // (rows go in faster without them); finishBulkLoad() makes them again.
    // An index left without them by a killed load gets them back when it
    // is next opened.
    // The index keeps its rollback journal during the load, so every
    // committed batch is in the file itself (a WAL window measured no faster
    // on a walk of 200,000 files). A kill mid-load leaves at most a hot
    // journal, which the next opening rolls back: whole batches only. An
    // index an earlier version left in WAL mode is folded back when opened.
    void beginBulkLoad();
    void finishBulkLoad();
    void removeCacheDB();
    // Replaces the cache copy with a consistent copy of the index, taken
    // with SQLite's backup interface on the index's own thread.
    void copyMainDBToCacheDB();
    void recreateMainDB();
    void recreateCleanupDB();
    void recreateTempCDPDB();

    // ---- Index rows (DataBaseControllerRows.cpp) ------------------------
    static QString getBackupsetStringWithBackupType(const QString &backupType, const QString &profile);
    // Stored forms: "'name'", and the folder name of a parent path.
    static QString quotedName(QStringView path);
    // "?,?,...": n bound parameters of an IN list.
    static QString placeholderList(qsizetype n);
    static QString folderNameOfParent(const QString &parentPath);
    static QString parentPathOf(const QString &path);
    // parentPathOf as a view into path (or of "/"), for callers that
    // compare it before they keep it.
    static QStringView parentPathIn(QStringView path);

    // walked (optional; used on the index's thread while this call waits):
    // the facts of folders the rows may need, taken out as their rows are
    // made or found.
    bool addFilestoDBWithFilePathDetails(const QList<EnumeratedFileRecord> &records, const QString &profile,
                                         const QString &backupType, WalkedFolders *walked = nullptr);
    void addRootToVornUserFolderforProfileName(const QString &profile, const QString &backupType);
    bool deleteRecordswithFilePaths(const QStringList &paths, const QString &profile, const QString &backupType);
    bool deleteMissingFilePathsBeforeBackup(const QStringList &paths, const QString &profile,
                                            const QString &backupType);
    // {"FILE_PATH", "BACKUP_STATUS"} per path with a row.
    QVariantList getSyncStatusForMissingFilePaths(const QStringList &paths, const QString &profile,
                                                  const QString &backupType, bool *ok = nullptr);
    // Detached; returns false at once.
    bool renameFilePathInDBWithPath(const QString &oldPath, const QString &newPath, const QString &profile,
                                    const QString &backupType);
    bool updateStatusinDBForFilePaths(const QStringList &paths, const QString &profile, const QString &backupType,
                                      bool status);
    bool updateStatusinCacheDBForFilePaths(const QStringList &paths, const QString &profile,
                                           const QString &backupType, bool status);
    bool updateCDPStatusinDBForFilePaths(const QStringList &paths, const QString &profile,
                                         const QString &backupType, bool status);
    // The cache copy's twins of the set reset and the pending-again by
    // folder; true without touching anything when no cache copy is open.
    bool resetBackupStatusForAllFilesInCacheDBHvfileForProfile(const QString &profile, const QString &backupType);
    bool updateBackupStatusInCacheDBHvfileForFolderPaths(const QStringList &folderPaths, const QString &profile,
                                                         const QString &backupType);

    // ---- Against the account database (DataBaseControllerAccountMatch.cpp) -
    // One page (at most 1,000 row ids after rowId, in row order) of the
    // set's unconsidered files with a checksum whose checksum and full-path
    // seek id the account database holds: {"Dedup_Sync_Row_Ids" (when any),
    // "ROW_ID" (the last row read, at least rowId)}. Empty without an
    // account database (or with a link in its place) or when it cannot be
    // attached.
    QVariantMap fetchConsideredFilesFromDBwithOffSetForDedup(quint64 rowId, const QString &profile,
                                                             const QString &backupType);
    // BACKUP_STATUS 0 and CONSIDERED 1 for those rows of the set, in one
    // statement.
    bool updateMasterDB(const QString &profile, const QString &backupType, const QVariantList &rowIds);
    // Pages through the index and marks every file the account database
    // holds under its seek id in sync; how many were marked.
    quint64 markFilesTheAccountHoldsInSync(const QString &profile, const QString &backupType);

    // ---- The checksum table in the link flow (DataBaseControllerLinks.cpp)
    // The checksum table's rows for the checksums: a content not yet stored
    // (BACKUP_STATUS 1) under "checksumTableNonBackedUpFiles" (a list), a
    // stored one under "checksumTableBackedUpFiles" as checksum ->
    // {"FILE_PATH", "CHECKSUM_VALUE", "VERSION", "BACKUP_STATUS"} of its
    // first stored copy; each key only when not empty. backedUpOnly leaves
    // out the contents not stored.
    QVariantMap fetchMatchingFilesInChecksumTableForChecksums(const QStringList &checksums, bool backedUpOnly = false);
    // The checksums that have a row, whatever its status.
    QStringList fetchMatchedCheckSums(const QStringList &checksums);
    // LINK_CONSIDERED := value for the files with those full-path seek ids.
    bool updateLinkConsideredForSeekIds(const QStringList &seekIds, int value);
    // Stored files ({"FILE_PATH", "VERSION", "CHECKSUM"}): a content not
    // yet stored takes the file as its stored copy; one stored already
    // keeps its first copy. False for none.
    bool updateBackupDetailsIntoChekcksumTable(const QVariantList &records);
    // At the end of a backup: every pending file is a link candidate again,
    // and the checksum table is emptied.
    bool resetLinkConsideredForNonBackedUpFiles();
    bool deleteAllHashValuesFromHvChecksumTable();
    // Account-database records ("FILE_PATH", "CHECKSUM", "VERSION",
    // "FULLPATH_SEEKID", "SOFT_LINK") that could not reach the account
    // database, kept beside the checksum table, one per path (a later record
    // of a path replaces the earlier). The end-of-backup clearing of the
    // checksum table leaves them: they wait until the account database takes
    // them.
    bool keepAccountRecordsInChecksumTable(const QVariantList &records);
    // The oldest kept records, at most limit of them (a negative limit: all).
    QVariantList keptAccountRecords(qsizetype limit = 1000);
    bool removeKeptAccountRecords(const QStringList &paths);
    // A file whose content changed while it was stored
    // ({"FILE_PATH", "VERSION", "CHECKSUM_VALUE", "FULLPATH_SEEKID"}): its
    // new content is stored there. A content that has a row keeps it.
    bool insertChangedChecksumIntoChekcksumTable(const QVariantMap &record);
    // Records of pending files (IndexChecksumRecords with "BACKUP_STATUS";
    // "CHECKSUM_FOLDERSEEKID" "NA" when the folder has no seek id).
    //   - checksum -> the first pending, unexcluded file of the set that
    //     carries it and is no link or upload yet, leaving out the files
    //     with the given full-path seek ids (the failed copies); for a
    //     continuous-protection start only files marked for it.
    QVariantMap fetchSecondMatchinFileFromMainDBWithChecksums(const QStringList &checksums, const QStringList &excludedSeekIds,
                                                             const QString &profile, const QString &backupType,
                                                             CoreOperationStartType opStartType);
    //   - every pending, unexcluded file of the set with one of the
    //     checksums; they are then marked LINK_CONSIDERED 1.
    QVariantList fetchAllFilesForChecksums(const QStringList &checksums, const QString &profile, const QString &backupType);
    //   - the same, limited to files not yet marked, after rowId and up to
    //     maxRowId, marked for continuous protection on such a start, at
    //     most kChecksumPageSize in row order; marked LINK_CONSIDERED 1.
    QVariantList fetchAllFilesForChecksums(const QStringList &checksums, quint64 rowId, quint64 maxRowId,
                                           const QString &profile, const QString &backupType,
                                           CoreOperationStartType opStartType);
    // BACKUP_STATUS -1 (the last upload failed) for the set's files with one
    // of the checksums and one of the seek ids, in one transaction.
    bool updateMasterDBBackupStatusForFailedBackup(const QString &profile, const QString &backupType,
                                                   const QStringList &checksums, const QStringList &seekIds);

    // ---- Cleanup table (DataBaseControllerCleanup.cpp) ------------------
    // Remembers the files as known to be on the server: one hvfile_cleanup
    // row each in the cleanup database, with their folder rows. A path
    // already there keeps its row.
    void updateCleanupTableWithFilePaths(const QStringList &paths, const QString &profile, const QString &backupType);
    // Detached: the files the sync check found on the server already, added
    // as updateCleanupTableWithFilePaths adds them.
    void updateCleanupTableForSyncFilePaths(const QStringList &paths, const QString &profile, const QString &backupType);
    // Detached: the files a continuous run of the account has just stored,
    // as production-layout rows with BACKUP_STATUS 1; a path already there
    // keeps its row.
    void insertRecordsToProductionCleanupTableWithFilePathDetails(const QStringList &paths, const QString &profile,
                                                                  const QString &backupType);
    // A rebuild of the table from a server listing: the listed paths go to a
    // staging table first, and only a finished listing replaces the set's
    // rows with them (kept) or is dropped (not kept); until then the table
    // stays as it was.
    bool beginCleanupTableRebuild();
    void addCleanupTableRebuildPaths(const QStringList &paths, const QString &profile, const QString &backupType);
    bool finishCleanupTableRebuild(bool keep, const QString &profile, const QString &backupType);
    // Detached: removes the rows of paths the server no longer holds. A path
    // ending in "/" is a folder (its files and those of every folder below
    // it, never a sibling that merely starts with its name), any other path
    // one file, compared exactly. The production layout limits the folders
    // to mpcName (the current computer folder when empty). The same paths go
    // to the account database's removal when one is installed.
    void removeDeletedFilesFromHvfile_cleanup(const QStringList &paths, const QString &profile,
                                              const QString &backupType, const QString &mpcName = QString());
    // The main index's files of paths (the same forms) that the server no
    // longer holds become pending, so that the next backup sends them again.
    bool markDeletedOnServerPending(const QStringList &paths, const QString &profile, const QString &backupType);
    using AccountDatabaseRemoval = std::function<void(const QString &user, const QString &profile,
                                                      const QStringList &paths, const QString &mpcName)>;
    static void setAccountDatabaseRemoval(AccountDatabaseRemoval removal);
    static bool hasAccountDatabaseRemoval();
    // Detached: SYNC_DATE of each {"fileName", "syncStatus"} entry; the
    // folder rows of an entry are made when missing.
    void updateSyncDateInHvfilescleanupForFiles(const QVariantList &entries, const QString &profile,
                                                const QString &backupType);
    qint64 fetchTotalFileCountFromHvfiles_cleanupforProfile(const QString &profile, const QString &backupType,
                                                           bool *ok = nullptr);

    // ---- Cleanup lists (DataBaseControllerCleanupLists.cpp) -------------
    // The list files of the archive cleanup, for the profile's home and
    // this controller's user: every remembered file under the selection,
    // those missing here, and the server thumbnails of the missing ones.
    QString cleanupListPath(const QString &key) const;
    // Deletes the three lists, then walks the selection (folder items end
    // in "/") on the cleanup queue and writes them in appends of at most
    // 5,000 paths. False when dropped or when a write of the first list
    // failed.
    bool fetchAndWriteFilesForCleanupForProfile(const QString &profile, const QString &backupType,
                                                const QStringList &selection);
    // The remembered files under the selection as {"FILEPATH", "SYNC_DATE",
    // "BKSET_LMD"} (both dates absent when SYNC_DATE is NULL), skipping
    // rows whose BKSET_LMD equals timeStamp; items in order, each item's
    // rows by folder name.
    QVariantList fetchFilesForPeriodicCleanupFromDBWithBackupset(const QStringList &selection, const QString &profile,
                                                                 const QString &backupType, const QString &timeStamp,
                                                                 bool *ok = nullptr);

    // ---- Counts and reports (DataBaseControllerCounts.cpp) --------------
    // {"fileCount", "fileSize"}; an empty map (and ok false) when the read fails.
    QVariantMap getFileCountAndFileSizeForProfile(const QString &profile, const QString &backupType, bool *ok = nullptr);
    QVariantMap getFileCountAndFileSizeForProfileCDPDedup(const QString &profile, const QString &backupType,
                                                          bool *ok = nullptr);
    QVariantMap getSyncCountAndFileSizeForProfile(const QString &profile, const QString &backupType, bool *ok = nullptr);
    QVariantMap getNonSyncCountAndFileSizeForProfile(const QString &profile, const QString &backupType,
                                                     bool *ok = nullptr);
    QVariantMap getSyncCountAndFileSizeForProfileCDPDedup(const QString &profile, const QString &backupType,
                                                          bool *ok = nullptr);
    QVariantMap getNonSyncCountAndFileSizeForProfileCDPDedup(const QString &profile, const QString &backupType,
                                                             bool *ok = nullptr);
    QVariantMap getSyncCountAndFileSizeFromSyncModuleForProfile(const QString &profile, const QString &backupType,
                                                                bool *ok = nullptr);
    int getChecksumTotalFileCountForProfile(const QString &profile, const QString &backupType, bool *ok = nullptr);
    int getEmptyChecksumTotalFileCountForProfile(const QString &profile, const QString &backupType, bool *ok = nullptr);
    int getEmptyChecksumTotalFileCountForDedupUserForProfile(const QString &profile, const QString &backupType,
                                                             bool *ok = nullptr);
    int getTotalFileCountNotConsideredForProfile(const QString &profile, const QString &backupType, bool *ok = nullptr);
    int getTotalFileCountForProfile(const QString &profile, const QString &backupType, bool *ok = nullptr);
    int getSyncCountForProfile(const QString &profile, const QString &backupType, bool *ok = nullptr);
    QVariantMap getFileCountAfterUpdate(const QString &profile, const QString &backupType);
    // [{"filePath", "fileSize"}] of the in-sync files.
    QVariantList getSyncFileDetailsForProfile(const QString &profile, const QString &backupType, bool *ok = nullptr);
    QStringList fetchFilesfailedToBackupForProfile(const QString &profile, bool *ok = nullptr);
    QStringList fetchFilesfailedForConsideredFileForProfile(const QString &profile, bool *ok = nullptr);
    // {"AllFiles", "ROW_ID", "TOTAL_FILE_SIZE"}, each only when it applies.
    QVariantMap fetchEnumeratedFilesFromDBwithOffSet(quint64 offset, const QString &profile,
                                                     const QString &backupType, bool *ok = nullptr);
    QString getDetailsOfFilesForDedupUser(const QString &profile, const QString &backupType);
    QString getDetailsOfFiles(const QString &profile, const QString &backupType);
    bool deleteRecordsFromChecksumForProfile(const QString &profile, const QString &backupType);

    // ---- Checksum stage (DataBaseControllerChecksums.cpp) ---------------
    // One page of full paths in ascending row-id order, and the row id of
    // its last row; ok is false when the read failed (never read as "no
    // more rows").
    struct RowIdPage {
        QStringList paths;
        // Each path's row (FILEID), in the same order.
        QList<quint64> rowIds;
        quint64 lastRowId = 0;
        bool ok = false;
    };
    static constexpr int kChecksumPageSize = 4000;
    // New index rows per INSERT statement: as many as the library's limit
    // of bound values in one statement allows (999 in this SQLCipher), each
    // row binding kInsertColumns values.
    static constexpr int kMaxBoundValues = 999;
    static constexpr int kInsertColumns = 14;
    static constexpr int kInsertRowsPerStatement = kMaxBoundValues / kInsertColumns;
    // Files of the set without a checksum (pending ones only when asked,
    // and without the excluded ones when asked), after rowId.
    RowIdPage fetchFilesFromDBForCheckSumCalculationWithOffSet(quint64 rowId, const QString &profile,
                                                               const QString &backupType, bool pendingOnly,
                                                               bool leaveExcludedOut = false);
    // Files of the set waiting for a continuous-protection backup, after rowId.
    RowIdPage fetchFilesFromDBForCheckSumCalculationWithOffSetForDedup(quint64 rowId, const QString &profile,
                                                                       const QString &backupType);
    bool setConsideredForFilePaths(const QStringList &paths, const QString &profile, const QString &backupType);
    // Every not-yet-considered file carrying one of the checksums; marked
    // CONSIDERED afterwards.
    QVariantList fetchAllFilesForMultipleChecksums(const QStringList &checksums, const QString &profile,
                                                   const QString &backupType);
    // checksum -> one not-yet-considered file carrying it; those files are
    // then marked CONSIDERED.
    QVariantMap fetchSingleFileWithChecksumsInfo(const QStringList &checksums, const QString &profile,
                                                 const QString &backupType);
    bool updateConsideredInHvfileBasedOnBackupStatusForProfile(const QString &profile, const QString &backupType);
    // The checksum table of type-1 accounts, and the per-set hand-out state
    // kept beside it in hvchecksum_set.
    bool insertChecksumInhvchecksumForProfileName(const QString &profile, const QString &backupType);
    QStringList fetchCheckSumWithOffSet(qint64 offset, const QString &profile, const QString &backupType);
    // CONSIDERED := value in the set's checksum hand-out rows of the
    // contents the index holds for those paths (files whose upload failed
    // get 0: their contents are handed out again). Detached: returns before
    // the work is done, which does nothing once the stop flag is set.
    void setConsideredInHvchecksumAsValue(int value, const QStringList &paths, const QString &profile,
                                          const QString &backupType);
    bool setConsideredForChecksums(const QStringList &checksums, const QString &profile, const QString &backupType,
                                   bool check);

    // The checksum writer: inserts or updates whole rows, creating missing
    // folder rows, in one polled call whose single transaction also holds
    // the pauses after every 500 records.
    bool insertChecksumConsideredAndBackupstatusInHvfile(const QVariantList &records, const QString &profile,
                                                         const QString &backupType, bool isCallFromNewLineHandling,
                                                         bool isFromCacheDB);
    bool updateHvfile(const QVariantList &records, const QString &profile, const QString &backupType);
    bool updateSeekIDInHvfile(const QVariantList &records, const QString &profile, const QString &backupType);
    // With foldersWritten, a folder's seek id is written only when the set
    // does not hold it yet (the set grows by the folders written once the
    // batch is in); with stop, the batch is written whole or, when the stop
    // comes first, not at all.
    bool updateChecksumConsideredAndBackupstatusInHvfile(const QVariantList &records, const QString &profile,
                                                         const QString &backupType, QSet<QString> *foldersWritten = nullptr,
                                                         const std::atomic<bool> *stop = nullptr);
    // One checksum record made ready for the index before the write (the
    // checksum pass makes them on its runs' threads, so that its one writer
    // only binds and steps): the file's name and folder as the index names
    // them (quotedName, folderNameOfParent) and the values of
    // updateChecksumConsideredAndBackupstatusInHvfile.
    struct ChecksumRow {
        QString name, folderName;
        QVariant hash, lmd, size, seekId, fullPathSeekId, folderSeekId, considered, backupStatus;
        bool cdp = false;
        // The row the file's path was read from, when known (0 otherwise):
        // the write looks the row up by it first, by its name when that row
        // no longer is the file's.
        quint64 rowId = 0;
    };
    static ChecksumRow checksumRowOf(const QVariantMap &record);
    // As updateChecksumConsideredAndBackupstatusInHvfile with foldersWritten
    // and stop, for rows made ready.
    bool writeChecksumRows(const std::vector<ChecksumRow> &rows, const QString &profile, const QString &backupType,
                           QSet<QString> *foldersWritten, const std::atomic<bool> *stop);
    // Files directly in the named folders (given with their final "/")
    // become pending again.
    bool updateBackupStatusInHvfileForFolderPaths(const QStringList &folderPaths, const QString &profile,
                                                  const QString &backupType);
    bool resetBackupStatusForAllFilesInHvfileForProfile(const QString &profile, const QString &backupType);

    // ---- Cache copy matching (DataBaseControllerCacheMatch.cpp) ----------
    // The match key of a file: quoted name, its folder's stored name, size
    // and modification text.
    static QString cacheMatchKey(const QString &path, qint64 size, const QString &lmd);
    // {"matchingRecords": [ChecksumRecord], "notMatchingRecords": [paths]}
    // for a map path -> match key; nothing without a cache copy.
    std::optional<QVariantMap> searchIfFileWithSameLMDAndSizeExists(const QVariantMap &pathToKey, const QString &profile,
                                                                    const QString &backupType);
    QVariantList fetchZeroKBFilesForProfileName(const QString &profile, const QString &backupType);

    // ---- Upload batches (DataBaseControllerUploads.cpp) -----------------
    // Pages of at most 4,000 rows with a known checksum after startRowId,
    // as UploadBatchResult maps. Nothing (never an empty page)
    // when the read fails, so that a failed read cannot end a backup as
    // complete. An online backup started by continuous protection reads only
    // the files marked for it.
    // maxRowId, when given, bounds the rows read (rows after it are left
    // for a later page).
    std::optional<QVariantMap> fetchRecordsFromMasterDB(quint64 startRowId, const QString &profile, const QString &backupType,
                                                        CoreOperationType opType, CoreOperationStartType opStartType,
                                                        bool isNonSync,
                                                        std::optional<quint64> maxRowId = std::nullopt);
    std::optional<QVariantMap> fetchMissedRecordsFromMasterDB(quint64 startRowId, quint64 maxRowId, const QString &profile,
                                                              const QString &backupType, CoreOperationType opType,
                                                              CoreOperationStartType opStartType);
    std::optional<QVariantMap> fetchPendingRecordsFromMasterDB(quint64 startRowId, const QString &profile,
                                                               const QString &backupType, CoreOperationType opType,
                                                               CoreOperationStartType opStartType);
    std::optional<QVariantMap> fetchConsideredFilesFromDBwithOffSet(quint64 startRowId, const QString &profile,
                                                                    const QString &backupType, bool isNonSync);
    static bool containsLinkUnSupportedChars(const QString &path);
    bool insertBackupHashValuesIntoCheckSumTable(const QStringList &checksums);

    // ---- Change queue and merges (DataBaseControllerChanges.cpp) --------
    // The change queue (cdp_temp) holds changes that came while a backup or
    // an enumeration of the profile ran; the merges apply changes of one
    // kind to the index. The new-style layout only: without a change-queue
    // database recording and removing answer false and fetching nothing.
    bool updateCDPChangesDuringBackupWithDetails(const QList<ChangeDetails> &changes, const QString &profile,
                                                 const QString &backupType);
    QList<QueuedChangeRow> fetchCdp_tempDataForUpdateType(CdpUpdateType type, const QString &profile,
                                                          const QString &backupType);
    // Detached: merges the list as that kind and, once the merge has
    // committed, removes exactly the fetched queue rows (a row changed or
    // recorded since the fetch stays). Failed or skipped merges keep them.
    // dedup: moved and renamed rows keep their checksums, as the merges of
    // deduplicating accounts below do (their seek ids are then renewed).
    void mergeCdpChangesIntoDbWithUpdateType(CdpUpdateType type, const QList<ChangeDetails> &changes,
                                             const QString &profile, const QString &backupType,
                                             const QList<QueuedChangeRow> &fetchedRows = {}, bool dedup = false);
    // Detached: each change alone, in list order; dedup as above.
    void mergeCdpChangesIntoMainDbForFileDetails(const QList<TypedChange> &changes, const QString &profile,
                                                 const QString &backupType, bool dedup = false);
    // The merges of deduplicating accounts (checksums stay, rows marked for
    // the next continuous-protection run); queued, the caller waits.
    bool mergeDedupCDPRenamingChangesforFileDetails(const QList<ChangeDetails> &changes, const QString &profile,
                                                    const QString &backupType);
    bool mergeDedupCdpParentRenamingChangesforFileDetails(const QList<ChangeDetails> &changes, const QString &profile,
                                                          const QString &backupType);
    bool mergeDedupCDPDeleteChangesforFileDetails(const QList<ChangeDetails> &changes, const QString &profile,
                                                  const QString &backupType);
    bool removeCdpTempRecordsForUpdateType(CdpUpdateType type, const QString &profile, const QString &backupType);
    // Removes the rows as fetched: a row recorded or changed since stays.
    bool removeCdpTempRecords(const QList<QueuedChangeRow> &rows);
    bool removeCdpAllTempRecordsForProfileName(const QString &profile, const QString &backupType);
    // DIRID of a folder path as text (empty when none), and as a number
    // (-1 when none or stopped).
    QString fetchDiridForParentFolderName(Database &db, const QString &folder);
    qint64 fetchDiridForParentFolderName(const QString &folder);
    // Returns once every call queued before it has run.
    void waitForQueuedWork();

    // ---- Continuous-protection checks (DataBaseControllerChanges.cpp) ---
    bool checkIfFileExists(const QVariantMap &checksumRecord, const QString &profile, const QString &backupType);
    bool checkIfFileExistsByName(const QString &path, const QString &profile, const QString &backupType);
    bool checkIfFileWithSameDataExists(const QVariantMap &checksumRecord, const QString &profile,
                                       const QString &backupType);
    std::optional<QVariantMap> checkIfFileWithSameLMDAndSizeExists(const QVariantMap &checksumRecord,
                                                                   const QString &profile, const QString &backupType);
    bool checkCDPChangesAvailablity(const QString &profile, const QString &backupType);
    bool resetCDPConsideredState(const QString &profile, const QString &backupType);
    bool deleteFileWithDetails(const QString &path, const QString &profile, const QString &backupType);
    // Deletes the file's row on the database it is given (whatever its name
    // says); false when stopped, when the file's folder has no row, or when
    // the statement fails.
    bool isFileExistsInHVFile(const QString &path, const QString &profile, Database &db, const QString &backupType);

    // ---- Exclusion flags (DataBaseControllerChanges.cpp) ----------------
    static constexpr int kExcludePageSize = 5000;
    // Pages of {full path: EXCLUDED} in row order, from an offset.
    QVariantMap fetchFilesFromDBwithOffSetForExclude(quint64 offset, const QString &profile, const QString &backupType);
    // The same below one folder (its rows and those of every folder under
    // it, never a sibling that merely starts with its name).
    QVariantMap fetchFilesFromDBForCDPExclude(quint64 offset, const QString &profile, const QString &backupType,
                                              const QString &folder);
    // Detached: {full path: new flag}.
    void updateExcludeStateinDBForFilePaths(const QVariantMap &update, const QString &profile,
                                            const QString &backupType);
    quint64 getExcludedFileCountForProfile(const QString &profile, const QString &backupType);

    // ---- Call forms -----------------------------------------------------
    using Worker = std::function<bool(Database &db)>;
    // A polled call's arguments: "profile", "backupType", "input_data" (the
    // paths, folder ids or records) and, where the operation has one,
    // "input_data1" (the status flag) or "additional_parameter" (the check
    // flag), each flag a boolean.
    using DBCallArguments = QVariantMap;
    static DBCallArguments callArguments(const QString &profile, const QString &backupType,
                                         const QVariant &inputData = QVariant());
    // An invocation target: the worker's result from the dictionary, run
    // inside the call's transaction on the handle it is given.
    using InvocationTarget = std::function<bool(const DBCallArguments &arguments, Database &db)>;
    // The caller's sleep between two tests of a polled operation.
    static constexpr qint64 kPolledCallStepMs = 2000;
    // Polled: the target runs on backgroundQueue in one exclusive
    // transaction of queue; the caller sleeps kPolledCallStepMs (through
    // the timing layer), then tests whether the operation has finished or
    // was cancelled, and repeats until one holds. A cancelled, dropped or
    // failed operation (a target that threw included) gives false; a throw
    // is traced as failureText followed by its reason, when one is given.
    // As a queued call, the target does not run while the stop flag is set
    // (unless readsStopFlag is false): the caller gets false and nothing
    // that follows the update (the cleanup hand-off) takes place.
    bool polledCall(const std::shared_ptr<DatabaseQueue> &queue, const DBCallArguments &arguments,
                    const InvocationTarget &target, const char *failureText = nullptr, bool readsStopFlag = true);
    // The line a status update's caught failure writes, before the reason.
    static constexpr const char *kStatusFailureText = "Exception while updateStatusinDBForFilePaths ";
    // Queued: on the database's operation queue, in one exclusive
    // transaction; false when dropped. cleanup picks the cleanup database.
    bool queuedCall(const std::shared_ptr<DatabaseQueue> &queue, bool cleanup, const Worker &worker,
                    bool readsStopFlag = true);
    void detachedCall(const std::shared_ptr<DatabaseQueue> &queue, bool cleanup, Worker worker);
    // Direct: on the caller's thread through the database queue.
    bool directRead(const std::shared_ptr<DatabaseQueue> &queue, const std::function<void(Database &)> &block) const;
    bool directTransaction(const std::shared_ptr<DatabaseQueue> &queue, const Worker &worker) const;
    // Direct, outside a transaction: each statement is committed by itself.
    bool directStatements(const std::shared_ptr<DatabaseQueue> &queue, const Worker &worker) const;

private:
    struct SchemaTexts;
    void traceDedup(const QString &line) const;
    bool runSchemaStep(const std::shared_ptr<DatabaseQueue> &queue, const SchemaTexts &texts, bool newStyle,
                       bool isCleanup);
    void runChangeQueueSchemaStep();
    std::shared_ptr<DatabaseQueue> openQueue(const QString &path, QString *error) const;
    // A file at path that does not open as a database or fails SQLite's
    // quick check is renamed "<name>.damaged-<UTC time>" (0600, with its
    // companions), said once in the trace and kept for the next run's log;
    // true when it was.
    bool setDamagedFileAside(const QString &path) const;
    // A file left in WAL mode (a walk killed before its end) is checkpointed
    // and put back in rollback-journal mode, its "-wal" folded into it.
    void settleJournal(const QString &path) const;

    // Makes the database folder (0700) below the profile's home; false, with
    // the reason, when a link stands anywhere on the way.
    bool ensureFolder(const QString &folder, QString *error = nullptr) const;
    // False, with the reason, when one of the database files is a link.
    bool refuseLinkedFiles(const QString &folder, const QStringList &paths, QString *error) const;
    // Copies the database behind source (a connection on its own thread)
    // into a fresh file at target.
    static bool backupInto(Database &source, const QString &target, QString *error);

    // Rows helpers.
    bool insertWorker(Database &db, const QList<EnumeratedFileRecord> &records, const QString &profile,
                      const QString &backupType, bool production, const QString &mpcName,
                      WalkedFolders *walked = nullptr);
    QString folderIdFor(Database &db, const QString &parent, bool production, const QString &mpcName,
                        bool createMissing, QHash<QString, QString> &cache, bool withSeekId = true,
                        WalkedFolders *walked = nullptr);
    QString fetchDirid(Database &db, const QString &parent, bool production, const QString &mpcName);
    void insertFolderChain(Database &db, const QString &parent, bool production, const QString &mpcName,
                           bool withSeekId, WalkedFolders *walked = nullptr);
    bool deleteWorker(Database &db, const QStringList &paths, const QString &profile, const QString &backupType);
    bool statusWorker(Database &db, const QStringList &paths, const QString &profile, const QString &backupType,
                      bool status, bool cdp);
    // The status family's invocation target: the paths in "input_data", the
    // flag in "input_data1"; SQLite's memory is released afterwards.
    bool statusTarget(const DBCallArguments &arguments, Database &db, bool cdp);
    // A status change on the index, handing the backed-up paths on to the
    // cleanup table.
    bool updateStatusAndHandOff(const QStringList &paths, const QString &profile, const QString &backupType,
                                bool status, bool cdp);
    // The open cache copy, or null.
    std::shared_ptr<DatabaseQueue> openCacheQueue() const;
    bool resetBackupStatusOfSet(const std::shared_ptr<DatabaseQueue> &queue, const QString &profile,
                                const QString &backupType, bool polled = true);
    bool setBackupStatusForFolderPaths(const std::shared_ptr<DatabaseQueue> &queue, const QStringList &folderPaths,
                                       const QString &profile, const QString &backupType);
    bool addEntriesToCleanupTableWithFilePaths(const QStringList &paths, const QString &profile, Database &db,
                                               const QString &backupType, QHash<QString, QString> &cache,
                                               const QString &table = QStringLiteral("hvfile_cleanup"));
    void writeCleanupPaths(const QStringList &paths, const QString &profile, const QString &backupType,
                           const QString &table);
    bool isPendingDelete(const QString &profile, const QString &backupType) const;
    bool checksumWriterWorker(Database &db, const QVariantList &records, const QString &set, bool newLine,
                              QHash<QString, QString> &cache);
    bool updateFamilyWorker(Database &db, const QVariantList &records, const QString &set, int member,
                            QSet<QString> *foldersWritten = nullptr, const std::atomic<bool> *stop = nullptr,
                            bool *stopped = nullptr);
    // Change merges, one kind over a list, inside the caller's transaction.
    bool mergeWorker(Database &db, CdpUpdateType type, const QList<ChangeDetails> &changes, const QString &profile,
                     const QString &backupType, bool dedup);
    // One merge's context and its steps, one per kind of change (nothing:
    // the change leaves the merge's result as it was).
    struct MergeContext {
        Database &db;
        const QString &profile;
        const QString &backupType;
        const QString set;
        const bool dedup;
        QHash<QString, QString> cache;
    };
    bool mergeNewContentAt(MergeContext &m, const QString &path, const ChangeDetails &c);
    std::optional<bool> mergeContentChange(MergeContext &m, const ChangeDetails &c);
    std::optional<bool> mergeFileMove(MergeContext &m, CdpUpdateType type, const ChangeDetails &c);
    std::optional<bool> mergeDelete(MergeContext &m, const ChangeDetails &c);
    bool moveFolderRows(Database &db, const QString &oldPath, const QString &newPath, const QString &set, bool dedup,
                        bool rename, bool excluded, QHash<QString, QString> &cache);
    bool updateExcludeOfFilePaths(Database &db, const QVariantMap &update, const QString &set);
    QVariantMap excludePage(Database &db, const QString &sql, const QVariantList &values);
    // Count-and-size and plain-count readers.
    QVariantMap countAndSize(const QString &sql, const QVariantList &values, bool *ok);
    int plainCount(const QString &sql, const QVariantList &values, bool *ok);

    const QString mUserName;
    const QString mProfileName;
    UserAccountType mAccountType;
    bool mNewStyle = true;

    mutable QMutex mFieldLock;
    QString mDbPath;
    QString mDbPathPrev;
    QString mCleanupDBPath;
    QString mCdpDbPath;
    QString mOpenError;
    std::shared_ptr<DatabaseQueue> mDbq;
    std::shared_ptr<DatabaseQueue> mDbqPrev;
    std::shared_ptr<DatabaseQueue> mCleanupDbQ;
    std::shared_ptr<DatabaseQueue> mCdpDbQ;
    std::shared_ptr<OneWideQueue> mBackgroundQueue;
    std::shared_ptr<OneWideQueue> mCleanupBackgroundQueue;
    QStringList mFilesFailToUpdate;
    mutable QStringList mSetAsideNotes;

    mutable QMutex mRegistryLock;
    QHash<QString, QStringList> mToDeleteProfileBackupSetType;

    std::atomic<int> mOldtableCount{0};
    std::atomic<bool> mShouldStopDBOperation{false};
    std::atomic<bool> mNameIndexesDeferred{false};
    std::atomic<bool> mShouldStopCleanupDBOperation{false};
};

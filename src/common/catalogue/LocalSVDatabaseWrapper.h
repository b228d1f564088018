#pragma once
// LocalSVDatabaseWrapper: the encrypted catalogue a local, portable or Wi-Fi
// destination keeps of everything stored on it (<user>.hvenc in the
// destination's catalogue folder), the small temporary operations databases
// (<date>.hvt.progress -> <date>.hvt) in which writers record their
// operations, the merge that applies those to the catalogue, the re-index
// build, and the read-side queries (browse, search, encoded-name lookups,
// properties, renames, the structure browse).
//
// Stored forms: a folder's NAME is "'" + path + "/" + "'" (the root "'/'"),
// a file's NAME "'" + name + "'". The quotes are part of the stored text and
// every value reaches SQL as a bound parameter: an apostrophe in a name is
// stored once, never doubled. Names compare with binary collation (Linux
// paths are case-sensitive: "A" and "a" are two folders), and every prefix
// match is by folder boundary ("/Mac/a_b/" never takes "/Mac/aXb/" nor
// "/Mac/a_bc/"), with LIKE wildcards in values escaped.
//
// Every database here is opened keyed (Database::open) and created 0600;
// folders are created 0700.
//
// Threads: one wrapper is used by one thread at a time. The queries open a
// connection of their own on the thread that runs them, so a caller may run
// a query on a thread of its own (runDetached) and hand results to its
// delegate there.
#include "db/Database.h"

#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// A request of a catalogue query, and one listed row (keys as the callers
// spell them: "FileName", "FileType", "FileSize", ...).
using CatalogueQuery = QVariantMap;
using ListingEntry = QVariantMap;

// One file of a direct catalogue update: what a local backup has just
// stored on the destination.
struct CatalogueEntry {
    QString path;     // inside the destination: "/<computer folder>/<source path>"
    QString checksum; // deduplicating accounts; empty: the placeholder number
    QString lmd;      // "MM/dd/yyyy HH:mm:ss"
    qint64 size = 0;
    qint64 version = 1; // 1 keeps the version an existing entry has
    // An entry without one of these is left out (restores need them).
    QString folderId;
    QString mpc;
    QString encName;
};

// Receiver of the results of the catalogue queries. Called on the thread
// that runs the query.
class CatalogueQueryDelegate {
public:
    virtual ~CatalogueQueryDelegate() = default;
    // A list of ListingEntry (QVariantList), a result dictionary
    // (properties, renames) or an invalid QVariant (nothing to report).
    virtual void queryFinishedWithOutput(const QVariant &output) = 0;
    virtual void queryFailedWithError(const QString &error) = 0;
    // The folder-collecting lookup: each folder found below the asked one
    // (and the folder itself), stored path without quotes.
    virtual void willAddFolderToDelete(const QString &folder) { Q_UNUSED(folder); }
    // The structure browse: a part of the result, and the running flag.
    virtual void queryDidRecieveData(const QVariantList &entries) { Q_UNUSED(entries); }
    virtual void setIsListingRunning(bool running) { Q_UNUSED(running); }
};

class LocalSVDatabaseWrapper {
public:
    // The text of FILE_LMD that marks an entry every query treats as absent.
    static const char *const kAbsentStamp;
    // The catalogue file's extension and the temporary forms.
    static const char *const kCatalogueExtension;   // ".hvenc"
    // Name of the re-index build catalogue: <user> + this.
    static const char *const kReindexSuffix;        // "_reindex"
    // The placeholder every file row carries in HASH_VALUE / CHECKSUM.
    static const qint64 kHashPlaceholder;
    // The modes of what this class creates.
    static constexpr mode_t kFolderMode = 0700;
    static constexpr mode_t kFileMode = 0600;

    LocalSVDatabaseWrapper();
    ~LocalSVDatabaseWrapper();
    LocalSVDatabaseWrapper(const LocalSVDatabaseWrapper &) = delete;
    LocalSVDatabaseWrapper &operator=(const LocalSVDatabaseWrapper &) = delete;

    // Not owned; must outlive the queries it receives.
    void setDelegate(CatalogueQueryDelegate *delegate) { mDelegateObj = delegate; }
    CatalogueQueryDelegate *delegate() const { return mDelegateObj; }

    // The account kind. Unset, the application takes the process's
    // (HVUtility::isDedupServer); the daemon asks the merges' resolver
    // (DataBaseWrapper::setDedupResolver) about the user named by the
    // catalogue, or else the user in its path (the folder before "LDBNEW"),
    // and without either answer takes its own kind (setOwnDedupServer, NO).
    void setIsDedupServer(bool dedup) { mDedupOverride = dedup; }
    void setOwnDedupServer(bool dedup) { mOwnDedup = dedup; }
    bool isDedupServer() const;
    // (daemon) The Wi-Fi batch number of new temporary databases; -1 none.
    void setWifiBatchNumber(int number) { mWifiBatchNumber = number; }
    bool isCalledFromReindexing() const { return mIsCalledFromReindexing; }
    void setIsCalledFromReindexing(bool value) { mIsCalledFromReindexing = value; }
    // Whether the destination is a Wi-Fi drive (no WAL journal there).
    void setIsWifiDestination(bool wifi) { mIsWifi = wifi; }
    // The busy retry of the connections this wrapper opens, in seconds.
    void setBusyRetrySeconds(double seconds) { mBusyRetrySeconds = seconds; }

    // ---- Opening -------------------------------------------------------------
    // catalogue YES: create or open <folder>/<name>.hvenc (tables, indexes
    // and the root row on first use) and leave it bound, closed. NO: create
    // a new temporary operations database <folder>/<date>.hvt.progress and
    // keep it open inside one transaction. The folder is created (0700).
    bool initializeDatabaseAtPath(const QString &folder, const QString &name, bool catalogue);
    // Closes any bound connection and binds <folder>/<fileName> (the current
    // temporary path when fileName is null), opened.
    bool openDatabaseAtPath(const QString &folder, const QString &fileName);
    Database *dataBaseHandle() const { return mDatabase.get(); }
    // The catalogue's error code where the last merge ended (0 when it
    // went through): the merge's catalogue connection is its own.
    int lastMergeErrorCode() const { return mLastMergeErrorCode; }
    QString tempFilePath() const { return mTempFilePath; }
    // The catalogue file the wrapper was initialised for (catalogue YES).
    QString cataloguePath() const { return mCataloguePath; }
    // True when the last catalogue open found a file that is not a
    // database, or a damaged one (as opposed to one that is not there).
    bool catalogueIsDamaged() const { return mCatalogueDamaged; }
    // The database's message and code of the last opening that failed.
    QString openingError() const { return mOpeningError; }

    // ---- Records into the temporary operations database ------------------------
    // Record element order: FILEPATH, FILE_LMD, FILE_SIZE, ENC_METHOD,
    // ENC_PSWD, FILE_OR_FOLDER, OPERATION_TYPE, BKSET_LMD, SYNC_DATE,
    // VERSION, FOLDER_ID, MPC, ENC_NAME. An insert record has 12 elements
    // (no OPERATION_TYPE); rename and update records all 13.
    bool insertRecord(const QVariantList &record, QString *error = nullptr);
    bool deleteRecord(const QString &path, QString *error = nullptr);
    bool renameRecord(const QVariantList &record, QString *error = nullptr);
    bool updateRecord(const QVariantList &record, QString *error = nullptr);
    bool insertValues(const QVariantList &record, const QString &table, QString *error = nullptr);
    void beginTransaction();
    void commitTransaction();
    // Closes the temporary database and renames .hvt.progress to .hvt
    // (deduplicating accounts keep the .progress name).
    void unInitializeDatabase();
    void renameHvtProgressToHvt();
    void removeDataBaseAtPath(const QString &path);
    void closeDatabase();

    // ---- Merge -----------------------------------------------------------------
    // Merges the bound temporary database into <folder><name>.hvenc (folder
    // ends with "/"). NO when the folder is missing, the catalogue cannot be
    // opened, or the catalogue was busy (what was done is committed and the
    // temporary database must be merged again).
    bool updateMasterDatabase(const QString &folder, const QString &name, QString *error = nullptr);
    bool mergeDatabase(const QString &tempPath, const QString &folder, const QString &name, QString *error = nullptr);
    // The direct update of <folder><name>.hvenc (folder ends with "/"), in
    // one exclusive transaction: insert the entries (an existing file is
    // updated, its checksum kept), or delete stored paths (one ending in
    // "/" takes the folder and its subtree). Nothing is rolled back: an
    // entry the catalogue refuses is passed over (traced) and the others
    // are committed. A busy, locked or unreadable catalogue (and a failed
    // open) answers NO after committing what was done, so the caller can
    // write the same batch again (its inserts then meet the rows kept and
    // update them).
    bool insertIntoMaster(const QString &folder, const QString &name, const QList<CatalogueEntry> &entries,
                          QString *error = nullptr);
    bool deleteFromMaster(const QString &folder, const QString &name, const QStringList &paths,
                          QString *error = nullptr);
    // The entries the last direct updates passed over: stored path -> why
    // ("DB Error 3 <code> (<message>)"). A caller that counts the files in
    // the catalogue must count these as not there.
    const QMap<QString, QString> &passedOver() const { return mPassedOver; }
    // Merges and deletes every ".hvt" below folder; YES when one was found.
    bool cleanupDatabaseAtPath(const QString &folder, const QString &name, QString *error = nullptr);
    // SUM(FILE_SIZE) over the catalogue's files.
    double usedQuotaForUser(const QString &folder, const QString &name, QString *error = nullptr);

    // ---- Re-index build (on a wrapper initialised with catalogue YES) ---------
    // Opens the catalogue, begins the build's one transaction and turns the
    // connection's error logging on (Database::setLogsErrors) for the build.
    void initializeReIndex();
    // {FilePath, FileModificationTime, FileSize}
    void addFolderToDatabase(const QVariantMap &folder);
    // Each {FilePath (the name), FileModificationTime, FileSize,
    // VersionNumber, folderID, mpcName, encFilename}.
    void addFilesToDatabase(const QVariantList &files, const QString &parent);
    // Commits (true when the commit went through) and closes.
    bool concludeReIndex();
    // Drops the build without committing anything.
    void abandonReIndex();

    // ---- Queries (LocalSVDatabaseWrapperQueries.cpp) ----------------------------
    // Each answers through the delegate on the calling thread. A catalogue
    // that cannot be opened is reported (queryFailedWithError "unable to
    // open database", or a "Failure" status where the operation answers
    // with a dictionary), never left unanswered.
    // Browse: {"LDBFolderPath", "RootPath", "UserName"} -> folders first,
    // then the live files of the folder.
    void fetchChildrenForPath(const CatalogueQuery &query);
    // The same browse of the catalogue the wrapper was initialised for,
    // given the folder path alone ("" the root); "unable to open database"
    // when it cannot be opened.
    void fetchChildrenForPath(const QString &rootPath);
    // Key search: {"SearchKey" ("*" is the wildcard), "PathRootForSearch",
    // optional "isContextualMenuSearch" "YES"}.
    void searchForKeyInsidePath(const CatalogueQuery &query);
    // The daemon's key search for a restore: only files, and only those
    // below "PathRootForSearch" (a file named like the key, or any file of
    // a folder below it whose path holds the key), whether or not the
    // request says "isContextualMenuSearch". A restore takes stored files;
    // a folder row has nothing to fetch, and a match elsewhere on the drive
    // is not what the user asked to restore.
    void searchForKeyInsideFolder(const CatalogueQuery &query);
    // Names lookup: {folder relative to the root: [names]}, first key only.
    void searchEncryptedNameForPaths(const CatalogueQuery &query);
    // One file, path relative to the root.
    void searchEncryptedNameForPath(const QString &relativePath);
    // Files directly in the given folders (relative to the root).
    void searchEncryptedNameInsidePaths(const QStringList &relativeFolders);
    // Files in the folder and below it (absolute folder path); each folder
    // first goes to willAddFolderToDelete.
    void searchEncryptedNameInsidePath(const QString &folder);
    // {"RootPath", "folderVersionInfo"}: files below the folder whose version
    // is greater, in insertion order.
    void searchEncryptedNameInsidePathForFolderVersion(const CatalogueQuery &query);
    // {"pathForInfo", "isFolder"} -> a FolderSizeResult dictionary.
    void getProperties(const CatalogueQuery &query);
    // {"OriginalPath", "RenamedPath"} -> the request with "Status".
    void renameFile(const CatalogueQuery &query);
    void renameFolder(const CatalogueQuery &query);
    // Reads the temporary structure (see DatabaseInitializerController)
    // instead of the catalogue; {"LDBFolderPath", "RootPath"}.
    void readDataFromTempStructureAsDBConnectionFailed(const CatalogueQuery &query);

    // Synchronous lookups on the caller's thread.
    // "/" + FOLDER_ID of the first file in the folder; null when none.
    QString searchTimeMachineFolderForPath(const QString &folder);
    // Full paths of the live files below the path, then the stored paths of
    // its folders; nullopt when the catalogue cannot be opened.
    std::optional<QStringList> getAllFilesInside(const QString &path);
    bool doesFileExistOnPortable(const QString &path);

    // Runs work on a new thread of its own (the queries above), detached.
    static void runDetached(std::function<void()> work);

    // The stored forms.
    static QString folderName(const QString &path);   // "'/a/b/'" for "/a/b"; "'/'" for "" or "/"
    static QString fileName(const QString &name) { return QLatin1Char('\'') + name + QLatin1Char('\''); }
    // LIKE pattern matching the stored folder and every folder below it.
    static QString subtreePattern(const QString &path);

private:
    std::unique_ptr<Database> openCatalogue(const QString &path) const;
    // daemonBrowse: the daemon's form (the console's tree view), whose
    // trace names the listing an error cut short.
    void listChildren(Database &db, const QString &root, bool daemonBrowse);
    void searchForKey(const CatalogueQuery &query, bool daemonForm);
    void finishLookup(Database &db, const char *operation, const QVariantList &out);
    bool createCatalogueTables(Database &db, bool ifNotExists);
    // inserted: called for each folder inserted.
    bool insertFolderChain(Database &db, const QString &folder, const QString &lmd, const QString &size,
                           const QString &level, const std::function<void()> &inserted = {});
    std::optional<qint64> folderId(Database &db, const QString &folder);
    bool insertFileRow(Database &db, qint64 dirId, const QVariantMap &row, bool dedup);
    // The folder (and its missing parents) and its number.
    std::optional<qint64> parentFolder(Database &db, const QString &parent,
                                       const std::function<void()> &inserted = {});
    // The merge's stages, each over the temporary database's operations of
    // one kind (step: after each row); false when the catalogue stopped it,
    // its rows closed.
    bool mergeInserts(Database &temp, Database &db, bool dedup, const std::function<void()> &step);
    bool mergeDeletes(Database &temp, Database &db, const std::function<void()> &step);
    bool mergeUpdates(Database &temp, Database &db);
    // (daemon) The account kind of the user the catalogue is for.
    void resolveAccountKind(const QString &name, const QString &folder);
    // Why a statement failed: its code and message as the catalogue gave them.
    struct StatementFailure {
        int code = 0;
        QString message;
    };
    // Inserts the file or updates the one there (19 where the name is in
    // the folder already); false when neither went through, with why in
    // failure. A constraint that refuses a new name is the insert's own
    // refusal, not an existing name, so its code and message are kept.
    bool storeFile(Database &db, qint64 dirId, const CatalogueEntry &entry, bool dedup, StatementFailure &failure);
    // One stored path out of the catalogue; false when a statement failed.
    bool deleteStored(Database &db, const QString &path);
    bool changeMaster(const QString &folder, const QString &name, const std::function<bool(Database &)> &change,
                      QString *error);
    void trace(const QString &message) const;
    // An entry the master update passes over, with the statement's error;
    // it is kept for passedOver().
    void passOver(const QString &path, const StatementFailure &failure);
    // In the daemon: the temporary database's path and the error it ended on,
    // when it ended on one.
    void traceTempFileError(const char *step, const Database &db) const;
    QString uniqueTempPath(const QString &folder) const;

    std::unique_ptr<Database> mDatabase;
    CatalogueQueryDelegate *mDelegateObj = nullptr;
    QString mTempFilePath;
    QString mCataloguePath;
    bool mCatalogueDamaged = false;
    QString mOpeningError;
    QMutex mFetchLock;
    std::optional<bool> mDedupOverride;
    std::optional<bool> mResolvedDedup;
    bool mOwnDedup = false;
    int mLastMergeErrorCode = 0;
    QMap<QString, QString> mPassedOver;
    int mWifiBatchNumber = -1;
    bool mIsCalledFromReindexing = false;
    bool mIsWifi = false;
    double mBusyRetrySeconds = Database::kDefaultBusyRetryInterval;
};

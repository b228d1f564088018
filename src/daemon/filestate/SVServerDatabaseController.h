#pragma once
// SVServerDatabaseController: the account database of a deduplicating
// account ("<user>_account.hv" in the account's dedup folder, settings key
// "LDB_NEW_DEDUP"), the local mirror of what the account holds on the
// server: every stored file with its checksum, version, full-path seek id
// and link marker. The account-database download fills it, every backup
// keeps it current, and the dedup flow asks it which contents the server
// already holds.
//
// Tables hvfolder (one row per folder, NAME "'<folder>/'", the root "'/'")
// and hvfile (one row per file, NAME "'<name>'", unique per folder and
// set); path columns compare bytes exactly (Linux names are case-sensitive).
// The folder is 0700 and the database 0600, both owned by the profile's
// user, whose programs only test that they exist; the database is opened
// without following a link.
//
// A controller made for the repository database ("<user>_repo.hv" in the
// same folder) keeps the account's whole deduplication repository, which
// the repository download fills: its hvfile holds a row per path and
// checksum, so a path stored with several contents has several rows, and
// a record added again for the same path and checksum replaces its row.
// Lookups answer from the database of the controller asked.
//
// Calls are synchronous and serialised by the database's queue; a set stop
// flag ends pending work without changes.
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <memory>

class Database;
class DatabaseQueue;

class SVServerDatabaseController {
public:
    enum ServerDatabaseType { AccountDatabase = 0, RepositoryDatabase = 1 };

    SVServerDatabaseController(const QString &userName, const QString &profileName,
                               ServerDatabaseType type = AccountDatabase);
    ~SVServerDatabaseController();
    SVServerDatabaseController(const SVServerDatabaseController &) = delete;
    SVServerDatabaseController &operator=(const SVServerDatabaseController &) = delete;

    // The registry's controller of the account (made and opened on first
    // use); null when the database cannot be opened.
    static std::shared_ptr<SVServerDatabaseController> controllerForUser(const QString &user, const QString &profile);
    // The registry's repository-database controller of the account.
    static std::shared_ptr<SVServerDatabaseController> repositoryControllerForUser(const QString &user,
                                                                                   const QString &profile);
    // Where the account (repository) database of a user lies (empty
    // without a home).
    static QString accountDatabasePath(const QString &user, const QString &profile);
    // Whether the account database is in place and whole: it exists, and
    // no download left its "in progress" marker beside it.
    static bool isAccountDatabaseDownloaded(const QString &user, const QString &profile);
    // The same for the repository database (its own marker).
    static bool isRepositoryDatabaseDownloaded(const QString &user, const QString &profile);
    // The marker that exists while the repository download has not ended.
    static QString repositoryDownloadMarkerPath(const QString &user, const QString &profile);
    // That marker's path ("AccountDBTempTextFile" of the account).
    static QString downloadMarkerPath(const QString &user, const QString &profile);
    static QString repositoryDatabasePath(const QString &user, const QString &profile);
    static QString getBackupsetStringWithBackupType(const QString &, const QString &)
    {
        return QStringLiteral("Default Backupset");
    }

    QString userName() const { return mUserName; }
    QString profileName() const { return mProfileName; }
    QString accountDBPath() const { return mAccountDBPath; }
    bool isOpen() const;
    void setShouldStopAccountDBOperation(bool stop) { mShouldStopAccountDBOperation = stop; }

    // Makes the folder and the database and builds the schema (with false
    // only hvfile and its index). False when the database cannot be opened.
    bool initializeAccountServerDatabase(bool full);
    // The same for a repository controller (false for an account one).
    bool initializeRepoServerDatabase(bool full);
    ServerDatabaseType databaseType() const { return mType; }

    // Inserts AccountDBRecords ("FILE_PATH", "CHECKSUM", "VERSION",
    // "REPO_NUMBER", "REF_ID", "SOFT_LINK", "FULLPATH_SEEKID", optional
    // "fileSize") in one transaction; a path already held takes the
    // record's status, version, checksum and link marker (in the repository
    // database: the same path and checksum). True only when every record
    // with a path was written and the transaction committed; a record that
    // failed leaves the others written. False for an empty list or a type
    // other than the controller's.
    bool addFilesToServerDBWithFilePathDetails(const QVariantList &records, const QString &profile,
                                               const QString &backupType, int databaseType);
    bool updateDataIntoAccountDB(const QVariantList &records);

    // The checksum records of batch (keyed "<checksum>_<full-path seek
    // id>") whose pair the account holds: their paths, and those records
    // marked CONSIDERED 1 and BACKUP_STATUS 0. A record whose checksum is
    // "NA" is never matched. A read of a locked database is tried again
    // for a bounded time; a look-up that still fails sets failure (its
    // reason) and leaves the batch's records as they were: a failed read
    // is no "nothing matched".
    QStringList fetchMatchedFilesFromDBWith(const QString &profile, QVariantMap &batch, const QString &backupType,
                                            QString *failure = nullptr);
    // Checksum -> {"FILE_PATH", "CHECKSUM_VALUE", "VERSION"} of stored files
    // that are not links; a later row replaces an earlier one.
    QVariantMap fetchRecordsFromAccountDBForChecksums(const QStringList &checksums, const QString &profile,
                                                      const QString &backupType);
    // The same from a repository controller, with "REPO_NUMBER".
    QVariantMap fetchRecordsFromRepoDBForChecksums(const QStringList &checksums, const QString &profile,
                                                   const QString &backupType);
    // From a repository controller: the repository's stored files of the
    // checksums whose full-path seek id the account database holds too (the
    // contents this computer's files can link to); empty without an
    // account database.
    QVariantMap fetchMatchedRecordsFromAccountDBAndRepoDBForChecksums(const QStringList &checksums, const QString &profile,
                                                                      const QString &backupType);
    // Removes the files ({"fileName", "fullPathSeekID"}) the server no
    // longer holds under that seek id. True for an empty list.
    bool updateRecordsAccountDBForIndexingWithFiles(const QVariantList &files, const QString &profile,
                                                    const QString &backupType);
    // Removes the folders the server no longer holds, with their files.
    // False when none of them is known.
    bool updateRecordsInHvfolderAndHvfileForFolderPaths(const QStringList &folders, const QString &profile,
                                                        const QString &backupType);

    // Removes the files the server deleted: a path ending in "/" is a
    // folder, whose files and those of every folder below it go (the
    // folder rows stay); any other path is one file. Names match byte for
    // byte, and "%" or "_" in a name are plain characters. True when every
    // statement ran.
    bool removeDeletedFilesFromAccountDBHvfile_cleanup(const QStringList &paths, const QString &profile,
                                                       const QString &backupType);
    // The same for the folders of one computer of a multiple-computer
    // account (their MPC_NAME); false for an empty name.
    bool removeDeletedFilesFromProductionAccountDBHvfile_cleanup(const QStringList &paths, const QString &profile,
                                                                 const QString &backupType, const QString &mpcName);

    // Every file row as {"FILE_PATH", "CHECKSUM", "VERSION", "FULLPATH_SEEKID",
    // "SOFT_LINK"}, in row order.
    QVariantList allFiles();

    static QString folderNameForm(const QString &folder);
    static QString fileNameForm(const QString &name);

private:
    // Both removals: mpcName limits them to that computer's folders (none:
    // every folder); errorLine ("%1" the message) traces a failed statement.
    bool removeDeletedFiles(const QStringList &paths, const QString &mpcName, const QString &errorLine);
    std::shared_ptr<DatabaseQueue> queue() const;
    void trace(const QString &line) const;
    // The steps of adding records: a record's folder row, made with its
    // missing ancestors (-1: none could be had); one row written on its
    // own; a row whose path the table holds already taken over.
    qint64 folderRowFor(Database &db, const QString &folder) const;
    bool insertServerRow(Database &db, const QString &insert, const QString &set, const QVariantList &values,
                         const QVariantMap &record) const;
    bool takeOverServerRow(Database &db, const QString &set, const QVariantList &values,
                           const QVariantMap &record) const;

    const QString mUserName;
    const QString mProfileName;
    const ServerDatabaseType mType;
    QString mAccountDBPath;
    std::shared_ptr<DatabaseQueue> mAccountDatabaseQueue;
    std::atomic<bool> mShouldStopAccountDBOperation{false};
};

#pragma once
// SolvaneDBManager: turns the files an online backup reports as stored into
// file-state updates without slowing the engines. Reported paths gather on
// the engines' threads; every 3 seconds a tick moves them on, and once 2,000
// or more wait they are marked in sync (and join the cleanup table) in one
// update; the backup's completion flushes the rest.
//
// Accounts of the rsync kind keep no file-state index: their stored files
// go, on the same ticks, into a temporary database of the older listing
// catalogue in the account's LDB folder (one transaction a batch, a short
// pause every 50 files; the listing tools merge it), and the files removed
// from the server go there as deletions, after which the used quota is
// worked out again from the catalogue. A stop lets the last tick take what
// is still waiting.
//
// The account's quota record ("UserDetailsPath": TOTALQUOTASIZE and
// USEDQUOTASIZE in megabytes, scrambled "%lf" texts) is read and written
// here too. A record without a total reads as one of 5120 (the plan's
// starting size).
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

class DataBaseController;
class HVBackupProgressLogger;
class SolvaneUserData;

class SolvaneDBManager {
public:
    static constexpr int kBatchMinimum = 2000;
    static constexpr qint64 kTickMs = 3000;

    // logger: where the catalogue's failures are traced.
    SolvaneDBManager(QString userName, QString profileName, std::shared_ptr<DataBaseController> db,
                     HVBackupProgressLogger &logger);
    ~SolvaneDBManager();

    // The rsync kind: its catalogue folder, its computer name (stored paths
    // start with it) and the quota and listing files of the account. Set
    // before startDBOperation.
    struct Catalogue {
        QString ldbFolder;
        QString mpcName;
        QString ldbDetailsPath;
        QString quotaPath;
        QString trustedBase;
        // Where the listing tools build the catalogue afresh: while that
        // folder exists the quota is worked out from its catalogue.
        QString ldbTempFolder;
    };
    void setCatalogue(Catalogue catalogue);
    bool isCatalogue() const { return !mCatalogue.ldbFolder.isEmpty(); }
    // A file removed from the server (rsync kind).
    void addFileToDelete(const QString &path);
    // One tick of the rsync kind: the waiting files to the catalogue.
    void updateCatalogue();
    // The catalogue's stored form of a path: the computer name in front,
    // "\" for every "/" and a "\" before all.
    QString ldbWindowsPathWithString(const QString &path) const;
    // Works out the used quota again from the catalogue (the one in the
    // temporary listing folder when that exists) and writes it into the
    // quota record; nothing while the listing tools rebuild it, or without
    // a record.
    void updateQuotaAfterBackupUsingLDB();
    // Writes the account's listing details (model/ListingDetailsRecord.h),
    // which the listing mirror signs in with, into the profile's home: the
    // LDB folder 0700 and the file 0600, both the profile user's, made and
    // written without following a link. Other keys of the file stay.
    // detailsKey names the file: the online index's "LDBDetailsFilePath",
    // or a local drive's "LDBDetailsLocalFilePath".
    static bool setLDBDetailsPList(const QString &profileName, const SolvaneUserData &account,
                                   HVBackupProgressLogger &logger,
                                   const char *detailsKey = "LDBDetailsFilePath");
    // A value of the account's listing details; none without the file.
    QVariant backupUserDetailForKey(const QString &key) const;
    // The catalogue's files as paths: all of them, those below a path, and
    // those of this computer.
    QStringList getAllEntriesFromMainDB() const;
    QStringList getAllEntriesFromMainDBWithPathLike(const QString &path) const;
    QStringList getAllEntriesFromMainDBForMPC() const;

    // The 3-second ticks, on a thread of their own, until stopDBOperation.
    void startDBOperation();
    void stopDBOperation();
    // Also ends a running catalogue batch at its next file.
    void stopDBOperationImmediately();

    // A file the backup stored; a missing path and "/private/" paths are
    // not recorded, and a path already waiting is held once.
    void addBackedUpFile(const QString &path);
    // The same for a run that keeps no ticks (the older online backup):
    // once 2,000 distinct paths wait they are handed over at once and
    // written on a thread of their own, so the engines' callbacks never
    // wait for the index; stopDBOperation waits for those writes.
    void addBackedUpFileHandingOver(const QString &path);
    // Moves the reported paths on; 2,000 or more waiting go to the index.
    void updateDBinBackground();
    // Everything waiting goes to the index now (withReported false: only
    // what was handed over, the paths reported since stay).
    void updateDataIntoMainDB(bool withReported = true);
    qsizetype pendingCount() const;

    // {"TOTALQUOTASIZE", "USEDQUOTASIZE"} as numbers (a used figure not
    // above 0 reads 0); without a record both 0; without a stored total,
    // a total of 5120 (totalWhenNone, for a reader that must tell a
    // record without a total from one with its plan's size).
    static QVariantMap getQuotaDetails(const QString &path);
    static QVariantMap getQuotaDetails(const QString &path, double totalWhenNone);
    // Writes the figures given into the record (atomically, 0600, below the
    // profile's home without following a link); a total of 0 or below
    // writes nothing, and a record given no total keeps none.
    static bool updateQuotaDetails(const QString &path, const QVariantMap &figures, const QString &trustedBase);

private:
    void catalogueBackupBatch(const QStringList &paths);
    void catalogueDeleteBatch(const QStringList &paths);

    HVBackupProgressLogger &mLogger;
    const QString mUserName;
    const QString mProfileName;
    std::shared_ptr<DataBaseController> mDb;
    mutable QMutex mLock;
    QStringList mFilesToBackup;
    QSet<QString> mReported; // mFilesToBackup's paths
    // The writer of the handed-over batches; mHandOverRunning (under
    // mLock) while it writes.
    QMutex mHandOverLock;
    std::thread mHandOver;
    bool mHandOverRunning = false;
    QStringList mBackupFileArray;
    QMutex mUpdateLock;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mStopImmediately{false};
    Catalogue mCatalogue;
    QStringList mFilesToDelete;
    std::thread mThread;
};

#pragma once
// SVServerDatabaseUpdater: keeps the account database of a deduplicating
// account current while a backup runs. Every file the backup uploads or
// links is reported as an AccountDBRecord: uploads and links wait in two
// arrays, each cut into a batch at its 100th record, and the batches are
// applied on serial queues of their own, so the engines' callbacks only
// append and queue.
//
// Where a batch goes:
//   - the account database, once it has been downloaded;
//   - otherwise, for uploads, the file-state database: the checksum table
//     learns the stored copies (the links of this run find them there), and
//     the records are kept beside it until the account database can take
//     them; links are dropped, the downloaded database brings them;
//   - a batch the account database refused is kept the same way, never
//     dropped. Kept records go to the account database at the next start
//     or completion that finds it downloaded.
// At the run's end the last, partial batches are written
// (setCompletionStatus), then the run's checksum state is cleared
// (updateMasterDBOnBackupCompletion); the next run's checksum step waits
// while isDBUpdateRunning.
//
// One updater per account user and profile, kept by the registry for the
// life of the process (updaterForUser).
#include "filestate/OneWideQueue.h"

#include <QMutex>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

class DataBaseController;
class SVServerDatabaseController;

class SVServerDatabaseUpdater {
public:
    static constexpr int kBatchSize = 100;

    // Where the updater writes; each is asked anew for every batch (the
    // registry may have made the controller anew after a download).
    struct Hooks {
        std::function<std::shared_ptr<SVServerDatabaseController>()> accountDatabase;
        std::function<std::shared_ptr<DataBaseController>()> fileStateDatabase;
        // The account database file exists and no download of it is under
        // way.
        std::function<bool()> isAccountDBDownloaded;
    };

    SVServerDatabaseUpdater(const QString &userName, const QString &profileName, Hooks hooks);
    // Drops what the queues have not started.
    ~SVServerDatabaseUpdater();
    SVServerDatabaseUpdater(const SVServerDatabaseUpdater &) = delete;
    SVServerDatabaseUpdater &operator=(const SVServerDatabaseUpdater &) = delete;

    // The registry's updater of user and profile ("%@_%@_dBUpdater"), made
    // with hooks() on first request.
    static std::shared_ptr<SVServerDatabaseUpdater> updaterForUser(const QString &user, const QString &profile,
                                                                   const std::function<Hooks()> &hooks);

    // Opens a backup run; what an earlier run kept is tried again.
    void startServerDBWatcher();
    void addBackupRecords(const QVariantMap &record);
    void addLinkRecords(const QVariantMap &record);
    // A finished file's record, routed by its "SOFT_LINK".
    void addRecord(const QVariantMap &record);
    void updateBackupRecordsIntoServerDB(const QVariantList &batch);
    void updateLinkRecordsIntoServerDB(const QVariantList &batch);
    // Closes the run: the waiting records of both kinds go as one batch
    // each, and what was kept is tried again.
    void setCompletionStatus();
    // The waiting records of both kinds as one batch each, the run left
    // open (a path that records whole lists of files at once).
    void flushPendingRecords();
    // The waiting backup records as one batch (before a read of the
    // account database; wait with waitForBackupUpdates).
    void completePedingBackupRecordsUpdates();
    // Clears the run's checksum table and makes the files not backed up
    // link candidates again, after every batch queued before.
    void updateMasterDBOnBackupCompletion();

    bool isDBUpdateRunning() const;
    bool isBackupUpdatesRunning() const;
    bool hasPendingBackupRecords() const;
    // Blocks until the batches queued so far reached their database.
    void waitForBackupUpdates();
    void waitForAllUpdates();
    // Polls isDBUpdateRunning every 3 s, as the checksum step of a run
    // does before it touches the checksum table.
    void waitWhileDBUpdateRunning();

    QString userName() const { return mUserName; }
    QString profileName() const { return mProfileName; }
    qint64 updateCount() const { return mUpdateCount.load(); }
    bool didComplete() const { return mDidComplete.load(); }

private:
    void keepInChecksumTable(const QVariantList &batch, const QString &traceForm, bool withCount);
    void queueKeptRecords();
    // Counts the batch as handed to the account database.
    bool writeIntoAccountDB(const QVariantList &batch);
    static void trace(const QString &line);

    const QString mUserName;
    const QString mProfileName;
    const Hooks mHooks;
    mutable QMutex dbUpdateLock;
    mutable QMutex linkUpdateLock;
    QVariantList backupRecords;
    QVariantList linkRecords;
    std::atomic<bool> mDidComplete{false};
    std::atomic<qint64> mUpdateCount{0};
    OneWideQueue backupUpdateQueue{QStringLiteral("backupUpdateQueue")};
    OneWideQueue linkUpdateQueue{QStringLiteral("linkUpdateQueue")};
    OneWideQueue masterDBUpdates{QStringLiteral("masterDBUpdates")};
};

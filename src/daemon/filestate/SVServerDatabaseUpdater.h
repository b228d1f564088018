#pragma once
// SVServerDatabaseUpdater: keeps the account database of a deduplicating
// account current while a backup runs. Every file the backup uploads or
// links is reported as an AccountDBRecord; the records go into the account
// database in batches of 100, the rest when the backup asks for them
// (completePedingBackupRecordsUpdates), so that the links made after the
// uploads find the copies just stored.
#include <QMutex>
#include <QVariantList>
#include <QVariantMap>

#include <memory>

class SVServerDatabaseController;

class SVServerDatabaseUpdater {
public:
    static constexpr int kBatchSize = 100;

    explicit SVServerDatabaseUpdater(std::shared_ptr<SVServerDatabaseController> account);

    void addBackupRecord(const QVariantMap &record);
    bool hasPendingBackupRecords() const;
    // Stores what is queued now; false when a batch was not stored.
    bool completePedingBackupRecordsUpdates();

private:
    bool store(const QVariantList &batch);

    std::shared_ptr<SVServerDatabaseController> mAccount;
    mutable QMutex mLock;
    // One batch at a time reaches the database, in the order reported.
    QMutex mStoreLock;
    QVariantList mPending;
};

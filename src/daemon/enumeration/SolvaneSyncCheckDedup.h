#pragma once
// SolvaneSyncCheckDedup: tells the file-state database of a deduplicating
// account which freshly checksummed files the server already holds. One
// batch of checksum records (keyed "<checksum>_<full-path seek id>") is
// compared with the account database; the matched records are marked in
// sync (CONSIDERED 1, BACKUP_STATUS 0) in the batch itself, and their paths
// join the cleanup table as files the server holds. Files found there need
// neither an upload nor a link run.
#include <QString>
#include <QVariantMap>

#include <memory>

class DataBaseController;

class SolvaneSyncCheckDedup {
public:
    SolvaneSyncCheckDedup(const QString &userName, const QString &profileName);
    // The file-state database to mark (the registry's by default).
    void setDatabaseController(std::shared_ptr<DataBaseController> db) { mDb = std::move(db); }
    // The paths matched (none without an account database). An account
    // database that cannot be read sets failure to the reason and matches
    // nothing.
    QStringList syncCheckIfAccountDBPresentAndUpdateSyncBackupStatus(QVariantMap &batch, QString *failure = nullptr);

private:
    const QString mProfileName;
    const QString mUserName;
    std::shared_ptr<DataBaseController> mDb;
};

#pragma once
// SolvaneDBManager: turns the files an online backup reports as stored into
// file-state updates without slowing the engines. Reported paths gather on
// the engines' threads; every 3 seconds a tick moves them on, and once 2,000
// or more wait they are marked in sync (and join the cleanup table) in one
// update; the backup's completion flushes the rest.
//
// The account's quota record ("UserDetailsPath": TOTALQUOTASIZE and
// USEDQUOTASIZE in megabytes, scrambled "%lf" texts) is read and written
// here too. A record without a total stays without one: no total is made
// up for it.
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

class DataBaseController;

class SolvaneDBManager {
public:
    static constexpr int kBatchMinimum = 2000;
    static constexpr qint64 kTickMs = 3000;

    SolvaneDBManager(QString userName, QString profileName, std::shared_ptr<DataBaseController> db);
    ~SolvaneDBManager();

    // The 3-second ticks, on a thread of their own, until stopDBOperation.
    void startDBOperation();
    void stopDBOperation();

    // A file the backup stored; a missing path and "/private/" paths are
    // not recorded.
    void addBackedUpFile(const QString &path);
    // Moves the reported paths on; 2,000 or more waiting go to the index.
    void updateDBinBackground();
    // Everything waiting goes to the index now.
    void updateDataIntoMainDB();
    qsizetype pendingCount() const;

    // {"TOTALQUOTASIZE", "USEDQUOTASIZE"} as numbers (a used figure not
    // above 0 reads 0); without a record both 0; without a stored total,
    // none.
    static QVariantMap getQuotaDetails(const QString &path);
    // Writes the figures given into the record (atomically, 0600, below the
    // profile's home without following a link); a total of 0 or below
    // writes nothing, and a record given no total keeps none.
    static bool updateQuotaDetails(const QString &path, const QVariantMap &figures, const QString &trustedBase);

private:
    const QString mUserName;
    const QString mProfileName;
    std::shared_ptr<DataBaseController> mDb;
    mutable QMutex mLock;
    QStringList mFilesToBackup;
    QStringList mBackupFileArray;
    QMutex mUpdateLock;
    std::atomic<bool> mStop{false};
    std::thread mThread;
};

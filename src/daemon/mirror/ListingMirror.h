#pragma once
// The listing mirror's bookkeeping: the local copy of an account's file
// list on the server ("<account>.hv" in the account's "LDBFolder"), its
// details file and the requests for an update that finished backups leave.
//
// Files, in the profile's home (read and written from the home down without
// following links, the profile user's own, 0600):
//   details   "LDBDetailsFilePath": "Password" (stored scramble), "Account
//             Type" (true: storage service), "isLDBOperationInProgress",
//             "Login Date", "BKPTimestamp" and the per-backup keys an update
//             resets ("IsScheduleBackupRun", "ISMultiplePCEnabled",
//             "MultiplePCName", "ISAutosyncEnabled")
//   requests  "BGFilePath": {"Users": [account, oldest first], account:
//             {"OpCode": "bckp" | "dscn", "backupset": [paths]}}
//
// Every 30 seconds (on the timing layer) the poll serves the oldest waiting
// account of the first profile that has one; one update cycle runs at a
// time for the whole daemon, on a thread of its own, never on the poll's.
// An account without a stored password leaves the queue unserved.
//
// The cycle of an account marks it in progress in its details (periodic
// cleanup leaves an account's mirror alone meanwhile), merges the finished
// progress catalogues into the mirror, runs the automatic sync a scheduled
// backup asked for, resets the per-backup keys, dates the update, lets the
// listing refresh the mirror where it is due, merges again, takes the
// account off the queue and clears the mark. A deduplicating account has no mirror here:
// its cycle only marks, resets, dequeues and clears.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace ListingMirror {

// ---- Details --------------------------------------------------------------------------
QString detailsPath(const QString &profile, const QString &user);
// The key's value; none when the file or the key is missing.
std::optional<QVariant> detail(const QString &profile, const QString &user, const QString &key);
// Sets the key (an invalid value removes it) of an existing details file;
// false when there is none or it cannot be written.
bool setDetail(const QString &profile, const QString &user, const QString &key, const QVariant &value);
// Whether an update cycle of the account's mirror is under way.
bool isUpdateInProgress(const QString &profile, const QString &user);

// ---- Requests ---------------------------------------------------------------------------
QStringList waitingUsers(const QString &profile);
// Queues the account once; "bckp" and "dscn" also record the backup set.
// False when not queued; *busy then tells that another program (the user)
// held the file's lock.
bool notifyDaemonWithOpCode(const QString &code, const QString &profile, const QString &user,
                            const QStringList &backupSet, bool *busy = nullptr);
// The backup set of the account's last "bckp" or "dscn" request.
QStringList requestedBackupSet(const QString &profile, const QString &user);
// Takes every occurrence of the account off the queue (its last request
// stays for the automatic sync to read).
bool removeUser(const QString &profile, const QString &user);

// Deletes the unfinished progress catalogues ("*.progress") left below
// the daemon's own folder by an earlier run; how many went.
int deleteProgressFiles(const QString &rootFolder);

// ---- The poll and the cycle -------------------------------------------------------------
class Poll : public QObject {
public:
    static constexpr qint64 kIntervalMs = 30000;
    // The listing of an account whose mirror is due for it (none yet).
    using Listing = std::function<void(const QString &profile, const QString &user)>;

    // profiles: the profiles whose requests are served, in order.
    explicit Poll(std::function<QStringList()> profiles, QObject *parent = nullptr);
    ~Poll() override;

    void setListing(Listing listing) { mListing = std::move(listing); }
    // The used quota of a classic account, from its mirror at the end of
    // each cycle.
    void setQuota(Listing quota) { mQuota = std::move(quota); }
    // The account's system information, at the end of each cycle of an
    // account with a mirror here.
    void setSystemInfo(Listing systemInfo) { mSystemInfo = std::move(systemInfo); }
    // Automatic sync, after a scheduled backup of a classic or
    // storage-service account with the setting on (read before the cycle resets the backup's keys).
    // computer: the backup's computer folder on the server ("" for none).
    using AutoSyncRun = std::function<void(const QString &profile, const QString &user, const QString &computer)>;
    void setAutoSync(AutoSyncRun autoSync) { mAutoSync = std::move(autoSync); }
    // Run first on every tick, whatever the queue holds (the local
    // destinations' catalogue refresh).
    void setEveryTick(std::function<void()> tick) { mEveryTick = std::move(tick); }
    // The 30-second timer on the calling thread; the requests below the
    // homes are read off it.
    void start();
    // One step: the account whose cycle was started ("" for none).
    QString poll();
    bool isLDBOperationInProgress() const { return mInProgress.load(); }
    // Waits (at most timeoutMs) for the running cycle; true when none runs.
    bool waitForCycle(int timeoutMs);

    // One cycle, on the calling thread (the poll runs it on its worker).
    void updateDatabase(const QString &profile, const QString &user);

private:
    std::function<QStringList()> mProfiles;
    Listing mListing;
    Listing mQuota;
    Listing mSystemInfo;
    AutoSyncRun mAutoSync;
    std::function<void()> mEveryTick;
    // One profile's step of a poll: Next when nothing was started or
    // dropped for it, *started naming the account whose cycle began.
    enum class Step { Next, Done };
    Step step(const QString &profile, QString *started);
    // The timer's poll: each profile's step (which reads, and may rewrite,
    // its request file below the home) on a worker of the profile's uid,
    // one profile after the other.
    void pollInTurn();
    void pollNextProfile();
    bool mPolling = false;        // the timer's thread only
    QStringList mWaitingProfiles; // the timer's thread only
    std::atomic<bool> mInProgress{false};
    std::mutex mWorkerLock;
    std::thread mWorker;
};

} // namespace ListingMirror

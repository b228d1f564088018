#pragma once
// The refresh of local destinations' catalogues, started by the listing
// mirror's 30-second poll: closed Wi-Fi batch catalogues are released under
// the name the master merge takes, and the finished progress catalogues of
// the destinations of the last signed-in account and of the daemon's
// current account are merged into their master catalogue "<user>.hvenc".
//
// A Wi-Fi batch catalogue is "<name>.hvt.wifi_<n>.progress" while its batch
// runs and "<name>.hvt.wifi_<n>" once closed; the list "wifiZov" in the
// catalogue folder names the batches still to release. An entry is released
// when exactly its closed file exists (batch 1 never releases batch 10),
// dropped when nothing of it is left, and kept while its batch runs. When
// the list empties, stray closed pieces go with it, but never a ".progress"
// piece and never while a local job runs.
//
// An unmounted destination and a deduplicating account's destination
// (whose master catalogue the backup writes itself) are never merged.
//
// One worker: a tick that finds the last refresh still running starts none.
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class UserDS;

namespace LocalDestinationRefresh {

// The Wi-Fi list of the catalogue folder; how many pieces were released.
int releaseWifiPieces(const QString &folder, bool localJobRunning);

// Merges the finished progress catalogues of the catalogue folder of
// destination and user into its master catalogue. False when nothing was
// merged (unmounted, no master catalogue, dedup account, nothing waiting).
bool mergeDestination(const QString &destination, const QString &user, bool dedup);

struct Accounts {
    QString home;             // the console user's home
    QString lastUser;         // "SolvaneUsername" of its last-login details
    QString currentUser;      // the daemon's current account ("" for none)
    bool localJobRunning = false;
};

// One pass over the backup and restore-source destinations; the registry
// tells which accounts deduplicate.
void refresh(UserDS &users, const Accounts &accounts);

class Worker {
public:
    ~Worker();
    // Starts a pass on the worker's thread; false (nothing started) while
    // the last one runs.
    bool start(std::function<void()> pass);
    bool isBusy() const { return mBusy.load(); }
    void wait();

private:
    std::atomic<bool> mBusy{false};
    std::mutex mLock;
    std::thread mThread;
};

} // namespace LocalDestinationRefresh

#pragma once
// CDPController: continuous protection's watcher for one account user and
// profile. It watches the backup-set folders through its own FSWatcher and
// turns each accepted kernel event into a CDPChangeEvent ("Creation",
// "Content_Modified", "Rename", "Delete", "FolderMove") on its serial event
// queue, for its main controller.
//
// On Linux the system's temporary area (where programs save a document
// before moving it into place) is the platform's temporary folders: /tmp,
// /var/tmp and $TMPDIR. The rules for items on volumes use the volume roots
// setting, and every containment test is at folder boundaries with exact
// case.
#include "enumeration/FSWatcher.h"
#include "enumeration/SolvaneOperationFileExcludeController.h"
#include "filestate/ChangeQueueRecords.h"
#include "filestate/OneWideQueue.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

// What the watcher hands its changes to.
class CDPMainController {
public:
    virtual ~CDPMainController() = default;
    virtual void updateCDP(const CDPChangeEvent &event) = 0;
    virtual bool shouldExcludeHiddenFiles() = 0;
};

class CDPController : public FSWatcherDelegate {
public:
    CDPController(const QString &userName, const QString &profileName, const QString &bckUpType, bool fromVorn);
    ~CDPController() override;

    void setMainController(CDPMainController *controller) { mainController = controller; }
    // The backup-set list watched (read from the set's file when unset).
    void setBackupSetArray(const QStringList &set) { mBackupSetOverride = set; mHasOverride = true; }
    // Inotify only (the deployment setting "CDPWatchWithInotify", and tests).
    void setForceInotify(bool force) { mForceInotify = force; }
    // Replaces the self-filter of the watcher (tests).
    void setSelfFilter(std::function<bool(qint64)> isOwn) { mSelfFilter = std::move(isOwn); }
    // Pause before watching (2 seconds by default).
    void setStartDelayMs(qint64 ms) { mStartDelayMs = ms; }

    void startCDP();
    void stopCDP();
    bool isWatching() const { return mWatching; }
    // Events the watcher delivered since it started (the stop traces it).
    qint64 eventsSeen() const { return mEventsSeen; }
    // The watcher's sources once it watches (tests wait for it).
    bool waitUntilWatching(int timeoutMs);

    // FSWatcherDelegate: queues the event for filterEvents.
    void eventOccured(const FSData &data) override;
    // One event: the change event it makes, if any (public for the tests).
    std::optional<CDPChangeEvent> filterEvents(const FSData &data);

    // A change of what the daemon's own restore wrote, still as the restore
    // left it: no change of anyone's (the restore's copy moved into its
    // place included). Deletions are always changes.
    static bool isRestoresOwnChange(const CDPChangeEvent &event);

    static ChangeDetails getFileDetails(const QString &path);
    static QString ConvertToString(qint64 secondsSinceEpoch);
    bool checkForVolume(const QString &path) const;
    bool shouldExcludeFile(const QString &path) const;
    bool shouldExcludeFromEnumeration(const QString &path) const;
    bool shouldReenumerateForExcludedFolder(const ChangeDetails &record) const;
    static bool isCaseSenstiveFileExist(const QString &path);
    static bool isInTemporaryArea(const QString &path);
    void createFileAndFolderlist(QStringList &list);
    // The main controller's hidden-files setting, for a storage-service
    // watcher that runs; false otherwise.
    bool shouldExcludeHiddenFile() const;
    QStringList backupSetArchiveCleanup() const;

    // A settings template with its "%@" filled left to right, in one pass
    // (an account name may itself hold "%@").
    static QString fillTemplate(const QString &templ, const QStringList &args);
    // Containment at a folder boundary, exact case ("/" holds every path).
    static bool isInside(const QString &path, const QString &folder);

    const QString profileName;
    const QString userName;

private:
    void startFolderWatch(const QStringList &watchList);
    QStringList readBackupSet() const;
    void updateCDP(const CDPChangeEvent &event);
    static void traceDaemon(const QString &line);
    static void traceDedup(const QString &line);

    QString bckUpType;
    bool isCDPFromVornAccount = false;
    CDPMainController *mainController = nullptr;
    std::atomic<bool> isCDPStopped{false};
    std::atomic<qint64> mEventsSeen{0};
    std::atomic<bool> mWatching{false};
    bool mForceInotify = false;
    bool mHasOverride = false;
    QStringList mBackupSetOverride;
    std::function<bool(qint64)> mSelfFilter;
    qint64 mStartDelayMs = 2000;

    mutable std::mutex mSetLock;
    QStringList mWatchList;
    QSet<QString> mFoldersInBackupSet;
    QSet<QString> mFilesInBackupSet;
    bool mRootVolIsInBackupSet = false;
    SolvaneOperationFileExcludeController mSystemFiles;

    std::unique_ptr<FSWatcher> mWatcher;
    std::unique_ptr<OneWideQueue> filesystemEventQueue;
    std::thread mWatchThread;
};

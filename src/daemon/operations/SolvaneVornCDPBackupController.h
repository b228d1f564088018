#pragma once
// SolvaneVornCDPBackupController: continuous protection of a storage-service
// account. It reads the user's continuous-protection settings ("Enabled",
// "Frequency"), runs the watcher (CDPController) and a timer, collects the
// changed paths that the exclusion rules let through and, on every tick,
// starts a small backup of them (start type 2, "vornCDPBackupSet") through
// the core-operation entry. Deduplicating accounts also hand every change to
// their enumerator, which merges it into the index.
//
// The timer interval is 30 seconds for Frequency 1, else Frequency minutes.
// While an online backup of the user runs the changes keep collecting; from
// 1,000 waiting paths on they move to the change list file (daemon state),
// which holds NUL-terminated paths: a newline is a legal character of a
// name. A path read back from it counts only when it still lies inside the
// backup set.
//
// Nothing here sleeps on the caller's thread: resets and settings changes
// stop the old watcher (which ends its reader at once) and start a new one.
#include "enumeration/CDPController.h"
#include "enumeration/SolvaneOperationFileExcludeController.h"
#include "operations/CoreOperationsContext.h"
#include "protocol/CoreOperationRequest.h"
#include "protocol/SettingsChangeMessages.h"

#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

enum class UserAccountType : int;

class SolvaneVornCDPBackupController : public CDPMainController {
public:
    // The registry tells each account's kind and holds its enumerations; the
    // logger takes the daemon's trace.
    explicit SolvaneVornCDPBackupController(const CoreOperationsContext &context);
    ~SolvaneVornCDPBackupController() override;

    // The daemon's one controller, made with the process's registry and logger.
    static SolvaneVornCDPBackupController *shared();

    // ---- Entry points ---------------------------------------------------
    void initializeCDPControllerForUser(const QString &user, const QString &profile);
    // 20 seconds after a login: {"UserName", "Profile"}.
    void timerCallForInitilazeCDP(const QVariantMap &details);
    // "CDPTimer": {"userName", "profileName"}: the settings changed.
    void receivedCDPUpdateMessageWithDetails(const CDPTimerMessage &message);
    void excludeChanged();
    void changeBackupSetArray();
    void stopCDPController();
    bool isCDPRunning() const { return mIsCDPRunning; }
    CDPController *cdpController() const { return mCdpController.get(); }
    QString userName() const;
    QString profileName() const;
    // The set as the watcher took it (before a change of the saved set is
    // reloaded).
    QStringList backupSetArray() const;

    // CDPMainController.
    void updateCDP(const CDPChangeEvent &event) override;
    bool shouldExcludeHiddenFiles() override;

    // ---- What a test replaces -------------------------------------------
    // Starts a backup (the core-operation entry by default).
    void setBackupStarter(std::function<void(const CoreOperationRequest &)> starter) { mStarter = std::move(starter); }
    // Watches with inotify only; a self-filter for the watcher.
    void setWatcherOptions(bool forceInotify, std::function<bool(qint64)> selfFilter, qint64 startDelayMs);
    // Whether an online backup of the user runs (the coordinator by default).
    void setBackupRunningCheck(std::function<bool()> check) { mBackupRunning = std::move(check); }
    // The tick of a deduplicating account whose changes go through the
    // index (user, profile); without one the changes stay queued.
    void setDedupTimerTick(std::function<void(const QString &, const QString &)> tick);
    bool hasDedupTimerTick() const;
    // Starts a continuous run of these paths (none: the run takes the
    // changes the index marks).
    void startCDPBackup(const QStringList &paths);

    // ---- Parts (public for the tests) -----------------------------------
    // Interval in seconds for a Frequency: 30 for 1, else 60 x Frequency.
    static int intervalForFrequency(int frequency);
    void checkCDP();
    bool checkAnyScheduleJobNow() const;
    QStringList filterBackupSetForCDP(const QStringList &paths) const;
    bool shouldConsiderForBackup(const QString &path);
    bool doesExistInBackupSet(const QString &path) const;
    void writeCDPFilesToTempFileList();
    void cdpFilesFromTempFileList();
    QString cdpTempFilePath() const;
    QStringList cdpChanges() const;
    bool timerRunning() const { return mTimerRunning; }
    int interval() const { return mInterval; }
    UserAccountType kindOf(const QString &user, const QString &profile) const;

private:
    struct Settings {
        bool enabled = false;
        int frequency = 0;
    };
    Settings readSettings() const;
    void initializeCDP();
    void startCDPController();
    void removePreviousCDP();
    void resetFileFatcher();
    void startCDPTimerWithInterval(int seconds);
    void invalidateCDPTimer();
    void intitiateCDPTimerBackup();
    void updateBackupSetArray();
    bool isBackupSetChanged() const;
    QStringList readBackupSetFile(QString *lmd) const;
    void trace(const QString &line) const;
    // A watcher's restart waits a second after the old one stopped. On the
    // daemon's main thread, which serves every user's channel, the wait is
    // a timer and the rest runs after it, unless the controller was
    // stopped or reset again meanwhile; elsewhere (the tick's thread) it is
    // a plain sleep.
    void afterRestartPause(std::function<void()> rest);

    const CoreOperationsContext mContext;

    mutable QMutex mFieldLock;
    QString mUserName;
    QString mProfileName;
    QStringList mBackupSetArray;
    QString mLmdOfBackupSetFile;
    std::unique_ptr<CDPController> mCdpController;
    SolvaneOperationFileExcludeController mExcludeController;
    std::mutex mExcludeLock;

    mutable QMutex mChangesLock;
    QSet<QString> mCdpChanges;

    std::atomic<bool> mIsCDPRunning{false};
    std::atomic<unsigned> mWatcherGeneration{0};
    std::unique_ptr<QObject> mPauseContext;
    std::atomic<bool> mIsResettingWatcher{false};
    std::atomic<int> mCurrentSelectionStatus{0};
    std::atomic<int> mInterval{0};
    std::atomic<bool> mTimerRunning{false};

    std::mutex mTimerLock;
    std::condition_variable mTimerWake;
    std::thread mTimerThread;
    std::atomic<quint64> mTimerGeneration{0};

    std::function<void(const CoreOperationRequest &)> mStarter;
    std::function<bool()> mBackupRunning;
    std::function<void(const QString &, const QString &)> mDedupTimerTick;
    bool mForceInotify = false;
    bool mForceInotifySet = false;
    std::function<bool(qint64)> mSelfFilter;
    qint64 mStartDelayMs = 2000;
};

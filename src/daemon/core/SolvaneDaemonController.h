#pragma once

#include <chrono>
// SolvaneDaemonController: the daemon's one central object. It starts the
// process (awakeFromNib), keeps the state that the daemon's subsystems
// share (console user, local users, network and power flags, the locks of
// the shared files), and answers the daemon's own file-code table
// (pathForApplicationFile, in SolvaneDaemonControllerFilePaths.cpp).
//
// Exactly one instance exists per process; its constructor stores it as the
// shared controller that callbacks without a context pointer reach it by.
// It is made with the process's DaemonCoreContext (the registry, the logger,
// the coordinator and the other services it and its subsystems' start-up
// steps work with) and hands that context on to what it starts.
// It lives for the whole process. On SIGTERM the program stops the running
// operations through it before it exits (stopRunningWorkForExit); a start
// after a kill removes what the killed run left (removeLeftoversOfKilledRuns).
//
// Threads: start-up runs on the main thread. The fields that helper threads
// share are read and replaced as a whole under mFieldLock, flags through
// std::atomic, so those threads may use the accessors at any time.
#include "core/DaemonCoreContext.h"
#include "enumeration/DedupFileEnumerationMainController.h"
#include "foundation/DaemonControllerLink.h"
#include "model/ClientUser.h"
#include "model/SolvaneScheduleItem.h"
#include "protocol/BackupSetMessages.h"

#include <QDateTime>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <optional>
#include <sys/types.h>

class ChannelDispatcher;
class ChannelServer;
class SolvaneAutoUnistaller;

class SolvaneDaemonController : public QObject, public DedupFileEnumerationMainController, public DaemonControllerLink {
    Q_OBJECT
public:
    // The limit handed to size calculations.
    static constexpr quint64 kSizeCalculation = 9999999999999ULL;
    // The date pattern of the local database's time stamps.
    static constexpr const char *kLocalDBDateFormat = "MM/dd/yyyy HH:mm:ss";

    explicit SolvaneDaemonController(const DaemonCoreContext &context, QObject *parent = nullptr);
    ~SolvaneDaemonController() override;
    SolvaneDaemonController(const SolvaneDaemonController &) = delete;
    SolvaneDaemonController &operator=(const SolvaneDaemonController &) = delete;

    // The process's controller (nullptr before it is created).
    static SolvaneDaemonController *sharedController();
    // The services it was made with.
    const DaemonCoreContext &context() const { return mContext; }

    // ---- Start-up (SolvaneDaemonControllerStartup.cpp) --------------------
    // The whole start-up, once, before the event loop runs. Its steps up
    // to the channel run at once; the console user's login details are
    // then read off the main thread (a hung home must not hold the daemon),
    // and the rest runs on them, from the event loop, before the channel
    // accepts its first connection. startupFinished is emitted at its end.
    void awakeFromNib();
    // Its steps, in order.
    void awakeFromNibFilesAndFlags();
    void awakeFromNibRunState();
    void awakeFromNibChannel();
    void awakeFromNibConsoleUserAndScheduler(const std::optional<QVariantMap> &loginDetails);
    void awakeFromNibBackgroundWork();
    void awakeFromNibRemoteAndDatabases();
    // Fills the twelve cached application-file paths from the file table.
    void loadAppFilePath();
    // When the hardware serial cannot be read, makes sure the machine-info
    // file holds an identifier: reads it when there is one, else writes a
    // new one (32 upper-case letters and digits, atomically, 0644). Returns
    // the note to log, or a null text when the serial is readable.
    QString machineIdentifierRepair();
    // A current-jobs file left by a run that ended during an operation:
    // logs it when it holds entries and deletes it in every case.
    void handleLeftOverCurrentJobs();
    // What a killed run leaves in the daemon's own folders: the secret
    // folders below the runtime secrets folders and the atomic writer's
    // temporary files. Users' homes are never touched.
    void removeLeftoversOfKilledRuns();
    // The orderly end: stops every running core operation and runs events
    // until each has ended and cleaned up (at most kStopWaitMs).
    void stopRunningWorkForExit();
    // Empties the daemon's own secret folders: at start-up, and at an
    // orderly exit, when a run's thread may not have got to its clean-up
    // before the process ends.
    void removeSecretFilesOfEndedRuns() const;
    // At an orderly exit, once the runs were stopped: the classic
    // operations' tunnels still up (of runs the wait did not see end) stop
    // by their PID files, so that none outlives the daemon.
    void stopTunnelsForExit() const;
    static constexpr qint64 kStopWaitMs = 60000;
    // How long the orderly end lets session-log uploads run before it cuts
    // them short.
    static constexpr std::chrono::seconds kUploadGraceAtExit{5};
    // Creates the daemon's root and logs folders (root-owned, 0755) and the
    // console user's application folders (0700, the user's) when missing.
    void checkForApplicationSupportFolders();
    // The account names of the console user's login details.
    void setUserData(const QVariantMap &loginDetails);

    // ---- Local users and the console user (SolvaneDaemonController.cpp) ---
    // Fills homeDirProfile (home folder -> name) from the user database.
    void getMacUsers();
    // Whether a user database entry is a person's account: uid 1000 or
    // more, a home folder, and none of the system names ("root", "nobody",
    // "daemon", names starting with "_").
    static bool shouldListLocalUser(const QString &name, uid_t uid, const QString &home);
    // The console user when the system knows a home folder for the name,
    // else the last console user ("" when neither is known).
    QString getConsoleUserName() const;
    // Writes the home folder of the console user, for the application to
    // read, to "userhomePath.txt" in the daemon's root folder (0644).
    void writeUserHomePath(const QString &homePath);
    // Moves a backup-set flag file that an older layout kept in the daemon's
    // root folder (same file name) to the given per-user path, handing it to
    // the console user (0600). Nothing happens when there is no such file.
    void moveBackupSetPlistFilesToPath(const QString &path);

    // ---- System events (SolvaneDaemonControllerSystemEvents.cpp) ----------
    // A new named console user: added to homeDirProfile when unknown, shown
    // a running older scheduled job, and its home written for the programs.
    void didConsoleUserChanged(const QString &user);
    // A volume mounted or unmounted at a mount point: every enumerator
    // hears of it; an unmount also reaches every running operation.
    void volumesChangedMountedNotification(const QString &devicePath);
    void volumesChangedUnMountedNotification(const QString &devicePath);
    void observeVolumeUnmountForOngoingBackupOperationsForVolumePath(const QString &volumePath);

    // ---- Helpers other subsystems call (SolvaneDaemonController.cpp) ------
    // A fresh copy of the shared account record (isSubAccount stays NO).
    ClientUser fetchUserDetails() const;
    // Whether the path's extension (any case) is one of the image types
    // that get thumbnails.
    bool isSupportedFileType(const QString &path) const;
    // The text of a key for reports: English only, "" when the table lacks it.
    QString loadLanguageString(const QString &key) const;
    // "MM-dd-yyyy HH:mm:ss" (local time) as whole seconds since 1970.
    static QString convertDateFormatToUnix(const QString &text);
    // The schedule time of the item the scheduler considers (invalid while
    // the scheduler does not run).
    QDateTime getCurrentConsideredScheduleTime() const;
    // Operation name -> code ("Backup" -> "1", ...).
    QHash<QString, QString> mOperationTypeDictfunc() const;
    QString currentSolvaneUserName() const;
    QString currentHavrelUserName() const;
    // The console user's last-login details, absent when there are none
    // or they cannot be read. For a worker: the file lies below that
    // user's home, so it is read on a thread of its own, waited for within
    // ProfileFileReads' bound; one that does not answer reads as none.
    std::optional<QVariantMap> getActiveUserDetails() const;
    // The same for the main thread: done(details) later on this
    // controller's thread, the read made on a worker. When there is no
    // console user (nothing below a home to read), done runs at once.
    void requestActiveUserDetails(std::function<void(std::optional<QVariantMap>)> done);
    // A text of that many characters drawn uniformly from A-Z and 0-9.
    static QString randomStringOfLength(int length);

    // ---- File-path APIs (SolvaneDaemonControllerFilePaths.cpp) ------------
    // The path of a daemon file code (0 to 117); "" for 58 and any code
    // outside the table. Formed anew on every call with the console user of
    // the moment: its home folder fills the home placeholders and stands for
    // a leading "~"; the account user name is gSolvaneUserName.
    QString pathForApplicationFile(int code) const;
    // Only code 1, for the given user's home folder; null for other codes.
    QString pathForApplicationFile(int code, const QString &consoleUser) const;
    QString applicationName() const;
    bool isSolvaneApplication() const { return true; }
    // The settings key of a code (null for a code without a file).
    static QString settingsKeyForCode(int code);

    // ---- Delayed backup start (SolvaneDaemonControllerTimer.cpp) ----------
    // {"profileName", "userName", "isCDP"}: for a deduplicating account,
    // gives the profile a timer record of that account (a record of another
    // account is removed first), marks whether a continuous-protection
    // change asked for it, and runs the record's own start on a new thread.
    // Nothing without a profile or a user. Returns at once.
    void initiateBackupTimer(const QVariantMap &details) override;
    // "FireBackupTimer": traces the request and arms the start as above.
    void fireBackupTimer(const FireBackupTimerMessage &message);
    // Whether the profile's timer record holds a timer that still runs.
    bool validateBackupTimer(const QString &profile) override;
    // A deduplicating account's continuous pass has ended: its continuous
    // run starts when the account's rules let it.
    void initiateCDPBackup(const QString &user, const QString &profile, bool isFromTimer) override;
    // The enumerators' size details for the remote-management dashboard.
    void updateBackupSetSizeDetailsForBackupType(bool isOnline, const QString &user, const QString &profile,
                                                 const QVariantMap &details, bool shouldUpdateDB) override;

    // ---- The controller's own channel actions (SolvaneDaemonControllerDeviceInfo.cpp)
    // "SaveRootDeviceInfo": adds or replaces the entries of deviceInfo (a
    // dictionary of account to record; anything else is refused and traced)
    // in the root device-information file, under its lock and atomically;
    // the file stays root's, 0644. Each entry is the profile's own
    // (RootDeviceInfo::key); only root may give no profile, and its keys
    // are then taken as they stand. Whether it was written.
    bool saveDeviceInfoWithDict(const QVariant &deviceInfo, const QString &profile);
    // "ResetBackupStatus": every file of the profile's online set is to be
    // backed up again. Whether the index took it.
    bool resetBackupStatusForAllFilesForUserProfile(const QString &user, const QString &profile);
    // "SetPermisson": makes sure the console user can read the daemon's
    // state, without letting anyone but root change it: the application
    // root folder and everything below it become root's, folders 0755 and
    // files 0644, except entries that grant their group and others nothing
    // (the daemon keeps those to itself: at most 0700 and 0600). Set-id and
    // sticky bits go; links are never followed (they are traced and left as
    // they are); a file with several hard links is only narrowed. Whether
    // every entry could be set.
    bool setPermission();
    // Installs the three actions above and "FireBackupTimer" in the
    // channel's dispatcher (called by the daemon's composition).
    void registerControllerChannelActions(ChannelDispatcher &dispatcher);
    // The job runner's sync pause button as the console user's "Sync.plist"
    // says ("Pause"), read off the main thread; done() once it is set
    // (false: the file could not be read in time and the button is left).
    void setSyncPauseButtonTitle(std::function<void(bool)> done = {});
    // The applications' "RemoteManage" notices (SolvaneDaemonControllerRemoteAccess.cpp).
    void registerRemoteManageChannelAction(ChannelDispatcher &dispatcher);
    // The application's "MachineDelete": the account's files go from the
    // sending profile (SolvaneDaemonControllerRemoteAccess.cpp).
    void registerMachineDeleteChannelAction(ChannelDispatcher &dispatcher);

    // ---- Shared state ------------------------------------------------------
    QString applicationFilePathSchedulerProgress() const { return mPaths.schedulerProgress; }
    QString applicationFilePathDaemonPreference() const { return mPaths.daemonPreference; }
    QString applicationFilePathLogoutState() const { return mPaths.logoutState; }
    QString applicationFilePathRoot() const { return mPaths.root; }
    QString applicationFilePathLogsFolder() const { return mPaths.logsFolder; }
    QString applicationFilePathSchedulerState() const { return mPaths.schedulerState; }
    QString applicationFilePathUninstall() const { return mPaths.uninstall; }
    QString applicationFilePathSchedulerSettings() const { return mPaths.schedulerSettings; }
    QString applicationFilePathStatus() const { return mPaths.status; }
    QString applicationFilePathLDBFolder() const { return mPaths.ldbFolder; }
    QString applicationFilePathLDBBGFile() const { return mPaths.ldbBGFile; }
    QString applicationFilePathMultiplePCState() const { return mPaths.multiplePCState; }

    QString mConsoleUserName() const;
    void setMConsoleUserName(const QString &name);
    QMap<QString, QString> homeDirProfile() const override;
    void setHomeDirProfile(const QMap<QString, QString> &profiles);
    QString gSolvaneUserName() const;
    void setGSolvaneUserName(const QString &name);
    // The account gSolvaneUserName names is a storage-service account (its
    // details file is there), as the update check last found it.
    bool mIsVornUser() const;
    void setMIsVornUser(bool isVorn);
    QString guserName() const;
    void setGuserName(const QString &name);
    QString userDeviceId() const;
    void setUserDeviceId(const QString &value) override;
    QString userServerRoot() const;
    void setUserServerRoot(const QString &value) override;
    QString lastUser() const;
    void setLastUser(const QString &value);
    QString userNameForValidAccount() const;
    void setUserNameForValidAccount(const QString &value);
    QString currentDaemonOperationProfile() const;
    void setCurrentDaemonOperationProfile(const QString &value);
    QString gQuotaServerName() const;
    void setGQuotaServerName(const QString &value);
    QString portNumber() const;
    void setPortNumber(const QString &value);

    // Reachable only once found so; knownNetworkState() tells whether
    // anything was found yet.
    bool isNetworkRechable() const { return mNetworkState.load() == 1; }
    std::optional<bool> knownNetworkState() const
    {
        const int state = mNetworkState.load();
        return state < 0 ? std::nullopt : std::optional<bool>(state == 1);
    }
    void setIsNetworkRechable(bool v) { mNetworkState = v ? 1 : 0; }
    // The first answer only: a probe's later answer is not overwritten by
    // a slower check that started before it.
    void settleNetworkState(bool v)
    {
        int unknown = -1;
        mNetworkState.compare_exchange_strong(unknown, v ? 1 : 0);
    }
    bool isMachineAwake() const { return mIsMachineAwake; }
    void setIsMachineAwake(bool v) { mIsMachineAwake = v; }
    bool isRemoteReachable() const { return mIsRemoteReachable; }
    void setIsRemoteReachable(bool v) { mIsRemoteReachable = v; }
    bool shouldUseWebSocketConnectionForDBReadWrite() const { return mShouldUseWebSocket; }
    void setShouldUseWebSocketConnectionForDBReadWrite(bool v) { mShouldUseWebSocket = v; }
    bool mIsSystemInIdleState() const { return mIdle; }
    void setMIsSystemInIdleState(bool v) { mIdle = v; }
    bool isBatteryPresent() const { return mIsBatteryPresent; }
    void setIsBatteryPresent(bool v) { mIsBatteryPresent = v; }
    bool isBatteryBackupStopped() const { return mIsBatteryBackupStopped; }
    void setIsBatteryBackupStopped(bool v) { mIsBatteryBackupStopped = v; }
    QString currentCapacity() const;
    void setCurrentCapacity(const QString &value);
    QVariantMap batteryDetailsDictionary() const;
    void setBatteryDetailsDictionary(const QVariantMap &value);

    QString periodicCleanupUser() const;
    void setPeriodicCleanupUser(const QString &value);
    QString periodicCleanupProfile() const;
    void setPeriodicCleanupProfile(const QString &value);
    QString periodicCleanupMpcName() const;
    void setPeriodicCleanupMpcName(const QString &value);
    bool isPeriodicCleanupRunning() const { return mIsPeriodicCleanupRunning; }
    void setIsPeriodicCleanupRunning(bool v) { mIsPeriodicCleanupRunning = v; }
    QString tempPeriodicCleanupFilePath() const;
    void setTempPeriodicCleanupFilePath(const QString &value);

    QString usernameForAccountDB() const;
    void setUsernameForAccountDB(const QString &value);
    QString profileNameForAccountDB() const;
    void setProfileNameForAccountDB(const QString &value);
    bool isDedupStateChanged() const override { return mIsDedupStateChanged; }
    void setIsDedupStateChanged(bool v) override { mIsDedupStateChanged = v; }
    bool shouldUpdateUserType() const override { return mShouldUpdateUserType; }
    void setShouldUpdateUserType(bool v) override { mShouldUpdateUserType = v; }

    QVariantMap monitorEnableDisable() const;
    void setMonitorEnableDisable(const QVariantMap &value);
    QVariantMap scPausestatedata() const;
    void setScPausestatedata(const QVariantMap &value);
    QVariantMap fetchTokenTimeDetails() const;
    void setFetchTokenTimeDetails(const QVariantMap &value);
    QDateTime remoteProgressInterval() const;
    void setRemoteProgressInterval(const QDateTime &value);
    QDateTime progressMsgTime() const;
    void setProgressMsgTime(const QDateTime &value);
    bool remoteBackupStop() const { return mRemoteBackupStop; }
    void setRemoteBackupStop(bool v) { mRemoteBackupStop = v; }
    // The quick-restart flag of the remote-management start (one flag for
    // the whole daemon, kept by RemoteAccess).
    bool isDaemonStartedWithin5mins() const;

    // Volumes ejected while a scheduled backup ran.
    QSet<QString> ejectedVolumeSetForScheduleBackup() const;
    void addEjectedVolumeForScheduleBackup(const QString &volumePath);
    void clearEjectedVolumesForScheduleBackup();

    // The image extensions that get thumbnails (filled at start-up).
    QStringList mFileExtensions() const;

    // The client channel's server (nullptr until start-up opens it).
    ChannelServer *channelServer() const { return mChannelServer; }
    // The uninstall watch (nullptr until its start-up step makes it; the
    // controller owns it).
    SolvaneAutoUnistaller *uninstallWatch() const;

    // ---- What the lower folders ask (SolvaneDaemonControllerHooks.cpp) -----
    void sendScanningStatus(const QString &backupType, const QString &profile, const QString &user, bool shouldStop,
                            bool isDBUpdate) override;
    void backupSetModified(bool exclusionsModified) override;

    // The locks of the shared files and lists: jLock guards the current-jobs
    // file; the others belong to the older job runner.
    QMutex &jLock() override { return mJLock; }
    QMutex &mLocks() { return mLocksLock; }
    QMutex &fileLock() { return mFileLock; }
    QMutex &mLock() { return mMLock; }
    QMutex &mLocalBackupLock() { return mLocalBackupLockLock; }
    QMutex &mLockforSelectedFile() { return mLockforSelectedFileLock; }
    QMutex &processMutex() { return mProcessMutex; }

    // The older job runner's state; start-up gives these their first values.
    struct OlderRunnerState {
        bool mIsLocalBackup = false;
        bool mISScheduleBackup = false;
        bool isScheduleBackup = false;
        bool mIsBackupRunning = false;
        bool mIsRunning = false;
        bool mIsDiskEjectedWhileBackupIsInprogress = false;
        bool isFatFS = false;
        bool isLessThan3MBBackupStartedSchB = false;
        bool shouldStartBackupForLessThan3MBSchB = false;
        bool shouldStartEngineTwo = false;
        bool isEmailNotificationSentForSchBackup = true;
        bool isSolvaneWifiDevice = false;
        bool isBackupInProgress = false;
        bool isLinkCreationInProgress = false;
        bool queueHasElementsToProcess = false;
        bool isBackupSetModified = false;
        bool isEnumSettingCalled = false;
        bool fileExists = false;
        bool isFileReadCompleted = false;
        bool isChecksumInsertCompleted = false;
        bool isRetry = false;
        bool isConnectionError = false;
        bool isDelete = false;
        bool isTLSEnabled = false;
        bool isPendingDelete = false;
        bool willRestart = false;
        quint64 rowOffset = 0;
        QString schedulerState;
        QString mCurrentBandWidthKey;
        QString mLoadSharerParentPathFolder;
        QString mLocalBackupDestinatioPath;
        QString mPreviousCDPUser;
        QString backupDestinationpath;
        QString checkSumVornTempPath;
        QString tempDestinationPath;
        SolvaneScheduleItem resetSchBckupItem;
    };
    OlderRunnerState olderRunner;

signals:
    // Start-up has returned; the channel and the timers are in place.
    void startupFinished();

private:
    // The cached application-file paths.
    struct CachedPaths {
        QString schedulerProgress, daemonPreference, logoutState, root, logsFolder, schedulerState, uninstall,
            schedulerSettings, status, ldbFolder, ldbBGFile, multiplePCState;
    };
    // The shared texts and dictionaries, each replaced as a whole.
    struct SharedFields {
        QString mConsoleUserName;
        QMap<QString, QString> homeDirProfile;
        QString gSolvaneUserName, guserName, userDeviceId, userServerRoot, lastUser, userNameForValidAccount,
            currentDaemonOperationProfile, gQuotaServerName, portNumber;
        QString currentCapacity;
        QVariantMap batteryDetailsDictionary;
        QString periodicCleanupUser, periodicCleanupProfile, periodicCleanupMpcName, tempPeriodicCleanupFilePath;
        QString usernameForAccountDB, profileNameForAccountDB;
        QVariantMap monitorEnableDisable, scPausestatedata, fetchTokenTimeDetails;
        QDateTime remoteProgressInterval, progressMsgTime;
        QStringList mFileExtensions;
        bool mIsVornUser = false;
    };

    template <typename T>
    T read(T SharedFields::*field) const
    {
        QMutexLocker lock(&mFieldLock);
        return mShared.*field;
    }
    template <typename T>
    void write(T SharedFields::*field, const T &value)
    {
        QMutexLocker lock(&mFieldLock);
        mShared.*field = value;
    }

    // The context's logger, and a note of the daemon's written at once.
    HVBackupProgressLogger *logger() const { return mContext.logger; }
    void trace(const QString &line) const;

    // Start-up steps (SolvaneDaemonControllerStartup.cpp).
    void logToStartTraces(const QString &message);
    void logMachineIdentifierNote(const QString &note);
    void applyKeyChainUnlockStatus();
    void guessReachability();
    void initializeTCPServer();
    void writeSchedulerState(const QString &state);
    bool powerSourcesPresent() const;
    // The console user's home folder ("" when none is known).
    QString consoleUserHome() const;

    // The start-up steps of the subsystems (SolvaneDaemonControllerHooks.cpp).
    void startSubsystemCoordinatorLink();
    void startSubsystemHousekeepingLogCleanup();
    void startSubsystemHousekeepingRetentionDefaults();
    void startSubsystemHousekeepingGroupCallInfo();
    void startSubsystemHousekeepingTunnelKill();
    void startSubsystemHousekeepingExecutables();
    void startSubsystemHousekeepingTempFolders();
    void startSubsystemHousekeepingUpdateCheckThread();
    void startSubsystemHousekeepingStopTransferThread();
    void startSubsystemHousekeepingPeriodicCleanup();
    void startSubsystemOlderRunnerEngines();
    void startSubsystemOlderRunnerProcessFiles();
    void startSubsystemScheduler();
    void startSubsystemSystemEventsVolumes();
    void startSubsystemSystemEventsIdleTimer();
    void startSubsystemSystemEventsSleepWake();
    void startSubsystemSystemEventsConsoleWatcher();
    void startSubsystemSystemEventsReachability();
    void startSubsystemListingDatabase();
    void startSubsystemSizeCalculators();
    void startSubsystemLocalQuotaUpload();
    void startSubsystemDedupEnumeration();
    void startSubsystemRemoteManagement();
    void startSubsystemContinuousProtection();
    void startSubsystemUninstallWatch();
    void startSubsystemAccountDatabases();

    const DaemonCoreContext mContext;
    CachedPaths mPaths;
    SharedFields mShared;
    mutable QMutex mFieldLock;

    // -1 not known yet, 0 away, 1 reachable.
    std::atomic<int> mNetworkState{-1};
    std::atomic<bool> mIsMachineAwake{false};
    std::atomic<bool> mIsRemoteReachable{false};
    std::atomic<bool> mShouldUseWebSocket{false};
    std::atomic<bool> mIdle{false};
    std::atomic<bool> mIsBatteryPresent{false};
    std::atomic<bool> mIsBatteryBackupStopped{false};
    std::atomic<bool> mIsPeriodicCleanupRunning{false};
    std::atomic<bool> mIsDedupStateChanged{false};
    std::atomic<bool> mShouldUpdateUserType{false};
    std::atomic<bool> mRemoteBackupStop{false};

    QHash<QString, QString> mOperationTypeDict;
    ChannelServer *mChannelServer = nullptr;
    QPointer<SolvaneAutoUnistaller> mUninstallWatch;
    // The console user's login details as the start-up read them, for its
    // later steps.
    std::optional<QVariantMap> mStartupLoginDetails;

    QMutex mJLock;
    QMutex mLocksLock;
    QMutex mFileLock;
    QMutex mMLock;
    QMutex mLocalBackupLockLock;
    QMutex mLockforSelectedFileLock;
    QMutex mProcessMutex;
    // Look-up, removal and creation of a profile's backup-timer record
    // happen as one step, so that two requests for one profile cannot both
    // create a record.
    QMutex mTimerRecordLock;
};

#pragma once
// ConnectedChannels: the remote-management session of one account user and
// one profile. It keeps the server-time token "st" that every request
// carries (taken from the remote login and advanced here every 10 seconds),
// registers the machine on the channel server, pushes its alive time while
// console browsers watch it, watches the browser channel and runs each
// browser's command, request and progress channels.
//
// A profile whose login details choose the WebSocket flow gets the same
// session with the ticker, the server store and the notification socket
// instead of the channels (ConnectedChannelsWebSocket.cpp).
//
// Threads: the ticker, the browser monitor and the alive-time pusher are
// the session's own; every one of them, and every channel operation, ends
// with the session: setStopOperation(true) ends their waits within a slice
// and the destructor joins them. The browser list is changed under a lock
// (the monitor thread and a console command thread both change it).
#include "foundation/UserDS.h"
#include "remote/DeviceInformation.h"
#include "remote/LongPollProtocol.h"
#include "remote/RemoteContext.h"
#include "remote/StoreQueue.h"
#include "remote/StoreWorker.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <thread>

class ChannelReadWriteOperation;
class ProgressChannel;
class WebSocketChannel;

class ConnectedChannels : public RemoteChannelSession {
public:
    static constexpr qint64 kTickMs = 10000;
    static constexpr qint64 kResetSpacingSeconds = 120;
    static constexpr qint64 kBrowserSleepMs = 10000;
    static constexpr qint64 kAliveIntervalMs = 25000;
    static constexpr qint64 kAuthRetryMs = 120000;
    static constexpr qint64 kStaleBrowserSeconds = 300;

    // A session over context's registry, trace and bootstrap.
    explicit ConnectedChannels(const RemoteContext &context);
    // A session of the process's bootstrap.
    ConnectedChannels();
    // The registry, trace and bootstrap the session works with.
    const RemoteContext &context() const { return mContext; }
    ~ConnectedChannels() override;
    ConnectedChannels(const ConnectedChannels &) = delete;
    ConnectedChannels &operator=(const ConnectedChannels &) = delete;

    // Configures the session from the bootstrap's parameters and starts it
    // (only when they carry "RemoteServerTime"). startThreads false: nothing
    // runs on its own (tests drive the steps).
    void setParams(const QVariantMap &params, bool startThreads = true);

    void setStopOperation(bool stop) override;
    bool stopOperation() const { return mStop.load(); }
    const std::atomic<bool> &stopFlag() const { return mStop; }

    QString userName() const { return mUserName; }
    QString profileName() const { return mProfileName; }
    QString serverIP() const { return mServerIP; }
    QString portNo() const { return mPortNo; }
    QString macID() const { return mMacID; }
    QString machineName() const;
    QString parentName() const { return mParentName; }
    QString httpsServerDomainName() const { return mHttpsServerDomainName; }
    QVariantMap channelParams() const { return mChannelParams; }
    bool shouldFollowPollingFlow() const { return mShouldFollowPollingFlow; }
    bool disableState() const { return mDisableState.load(); }
    void setDisableState(bool disabled) { mDisableState = disabled; }
    bool isRemoteAccessStarted() const { return mIsRemoteAccessStarted.load(); }
    bool isNetworkReachability() const { return mIsNetworkReachability.load(); }
    bool isMachineAwake() const { return mIsMachineAwake.load(); }
    // The notification socket dropped: the session's remote access is no
    // longer started, so that the network's return or a wake restarts it.
    void remoteAccessEnded() { mIsRemoteAccessStarted = false; }
    bool timeMacActive() const { return mTimeMacActive.load(); }

    // ---- Server time -------------------------------------------------------
    QString serverTime() const;
    // The seconds the token stands for ("" without a token).
    QString decodedServerTime() const;
    // One tick of the ticker: the time moves on by 10 seconds.
    void tempServerTime();
    // A new server time from the account web host after the channel server
    // refused the token. True when a token came back. In the WebSocket flow
    // a second request within 120 seconds is not sent (false).
    bool resetServerTime();
    // The same, with the new token in use at once (the store client's next
    // attempt carries it).
    bool renewServerTimeNow();

    // ---- Network and sleep ---------------------------------------------------
    void networkReachability(bool reachable);
    // WebSocket flow: a sleep stops the session (its socket closes) and a
    // wake after it restarts remote management for the profile. The
    // long-poll flow does not act on sleep and wake.
    void recievedSleepMachineWakeNotification(bool willSleep);

    // ---- Channel names ("<user lower-cased><machine id><profile><suffix>") ---
    QString lowerUser() const;
    QString channelName(const QString &suffix) const;
    QString browserChannel() const { return lowerUser() + QStringLiteral("_browser"); }

    // ---- Registration, alive time, status (long-poll flow) -------------------
    void startRemoteAccess();
    // The cdpush fields in their order.
    LongPoll::Fields registrationFields() const;
    void registerMac();
    void startMachineChannels();
    void stoptMachineChannels();
    // One alive-time push.
    void writeActiveTimeOnce();
    // Re-pushes a backup status whose delivery failed; true when it went out.
    bool updateLastBackupStatusToServer();
    void enableRemoteManage(bool enable);
    // The saved backup status of a user whose push failed: a root-owned
    // 0600 file ("" for a user name that cannot name a file).
    static QString lastBackupStatusPath(const QString &user);
    static bool saveLastBackupStatus(const QString &user, const QString &record);
    void settingsChanged();
    // The machine's nickname for this user.
    QString mpcName() const;

    // ---- Console browsers ---------------------------------------------------
    // One poll of the browser channel; *authFailures counts refused tokens.
    void monitorPass(int *authFailures);
    void setMachineListWithJSONData(const QJsonArray &entries, const QString &decodedTime);
    void setMachineListWithJSONDataForHavrel(const QJsonObject &element, const QString &decodedTime);
    void removeInactiveBrowsers(const QList<QJsonObject> &stale);
    void removeInactiveBrowsersForHavrel(const QStringList &stale);
    void removeAllBrowsers();
    void startOperatonChannels(const QString &browserId);
    void stopProgressWeb(const QString &operation, const QString &userName, const QString &progressType,
                         const QString &browserId);
    QStringList connectedBrowsersList() const;
    QList<std::shared_ptr<ChannelReadWriteOperation>> channelOperations() const;
    QList<std::shared_ptr<ProgressChannel>> progressChannels() const;

    // One request to the channel server (the session's server and port).
    std::optional<QJsonValue> httpsCall(const QString &operation, const LongPoll::Fields &fields, HttpError *error);

    // ---- Store queue and log list (ConnectedChannelsStore.cpp) --------------
    // Queues the whole configuration the console shows and drains.
    void initializePersistence();
    // Drains the queue under its drain lock: in the long-poll flow every
    // update with a channel is pushed to it, the others are dropped; an
    // update whose push got no answer goes back to the front and the drain
    // ends, to be tried at the next one. checkStatus: the account status
    // is checked after the drain, still under the drain lock.
    void updatePersistentStorage(bool checkStatus);
    // Reads the machine's account status from its account-status channel
    // and tells the profile's monitor ("StartStop"). True when remote
    // management of this machine is enabled, also when the console never
    // wrote a status.
    bool checkAccStatus();
    // Queues one update of the named kind ("OnlineBackupSet",
    // "LocalBackupSet", "Settings", "Scheduler", "archivecleanup") when its
    // record is not empty, then drains.
    void pushDataToDBForChannelType(const QString &type);
    // Queues the size report of the online ("online"), the local ("local")
    // or both ("") backup sets when it is not empty (no drain); the report
    // exists in the WebSocket flow only.
    void addBackupSetDetailsToPersistentQueue(const QString &kind);
    // Queues the log list when the day-log folder is empty or one of its
    // logs changed in the last 10 seconds. The flag has no effect.
    void watchForLogChangesInPastHour(bool all);
    // Queues the user's log list as a "Log" update (no drain).
    void addLogChangesToPersistentQueue();
    // The capped log list of the user's profiles on this machine (every
    // session of the user), or of this session's profile only: the joined
    // long-poll text ("" when empty) or the WebSocket flow's list.
    QVariant fetchLogsAndSendForUser() const;
    QVariant fetchLogsAndSendForProfile() const;
    // The console's records of this session's profile (LogRecord texts or
    // dictionaries by flow).
    QVariantList fetchLogsForProfile() const;
    // The long-poll channel of an update kind ("" for kinds that have none).
    QString channelForUpdateType(const QString &type) const;
    StoreQueue &requestQueue() { return mRequestQueue; }
    // The record the store keeps of one kind, as it is pushed: the encoded
    // text in the long-poll flow, the dictionary (or list) in the WebSocket
    // flow; none for kinds without a record here.
    virtual QVariant storeRecord(const QString &type) const;

    // ---- Changes pulled from the server (ConnectedChannelsPulled.cpp) --------
    // A backup set of the console's ("OnlineBackupSet" or "LocalBackupSet"):
    // the plain "\r\n" form or the gzip-and-Base64 list of {"path"}; merged
    // into the profile's set with the paths its user may back up.
    void backupsetChanged(const QString &text, const QString &kind);
    // A settings record: applied without the nickname; the exclusions keep
    // this machine's own partial and default entries.
    void settingsChanged(const QString &text);
    // Schedule records ("<item .../>" one after the other); a record with
    // the shared notification switches goes to both kinds.
    void schedulerChanged(const QString &text);
    // Whether a path is one of the built-in exclusions of some home.
    static bool isDefaultExclusion(const QString &path);

    // ---- Hooks of adoption and propagation -----------------------------------
    // Acts on the adoption details the application left (see
    // BackupAdoption): on a session thread, which the session's end joins.
    virtual void pushDeviceInfoAndPullAllSettingsOnBucketAdoption();
    // A browser poll's device list (blocking: requests to the channel
    // server). Entries being handled by an earlier poll are passed over.
    virtual void checkForDeviceInfo(const QJsonArray &devices);
    // Hands a poll's device list to the session's own device worker and
    // returns at once: a removal waits on the channel server, and neither
    // this session's browser poll nor another session waits for it. While
    // a list waits for the worker, a newer one replaces it.
    void queueDeviceList(const QJsonArray &devices);
    // True while a device list is being handled or waits (tests).
    bool isDeviceListPending() const { return mDeviceWorker.isBusy(); }
    // Runs work on a thread of the session's own; the session's end waits
    // for it (nothing runs once the session stops).
    void runSessionThread(std::function<void()> body) { runThread(std::move(body)); }
    // The account's propagation channel (PropagationChannel.cpp): started
    // for the first session of the user that sees a browser, stopped with
    // the user's last session.
    virtual void startPropagationChannel(const QString &browserId);
    virtual void stopPropagationChannel();
    // Remote management switched off: the propagation polling ends, the
    // administrator's channel goes on (it is no part of the switch, and a
    // switch back on would not start it again).
    void stopPropagationPollingOnly();
    // ---- WebSocket flow (ConnectedChannelsWebSocket.cpp) ----------------------
    // The account the store files this session under: the parent account
    // of a sub-account, else the user.
    QString getAname() const;
    // The machine's registration record in "userinformation" (its keys in
    // their order; "dk" and "blc" empty).
    QVariantMap registrationRecord() const;
    // Writes the registration to the store, then reads it back. Fields
    // given (the remote-management switch gives "dk" and "blc") replace
    // those of the record; an empty map registers the plain record.
    virtual void registerMacUsingWebSocketConnectionWithDictionary(const QVariantMap &registration);
    // The machine's registration as the store holds it (its "content"),
    // none when the store has none or did not answer.
    std::optional<QJsonValue> getAccountStatusUsingWebSocketConnection();
    // Opens the notification socket on the daemon's main thread (the
    // socket's events arrive there; the call waits for that).
    // stopWebsocketChannel() closes it and returns at once; the session's
    // end waits for the socket to be gone.
    void startWebsocketChannel();
    void stopWebsocketChannel();
    // The session's socket, or none; valid while the session lives.
    WebSocketChannel *webSocketChannel() const;
    // The console groups the notification socket has joined (none without
    // a socket).
    QStringList webSocketGroupNames() const;
    // Sends a message of the daemon's own on the socket (see the
    // dispatcher's pushDataForChannel); false without a socket. Any thread.
    bool pushToWebSocket(const QString &channelType, const QVariant &content = QVariant());
    // Drains the store queue into the store's tables, in queue order,
    // without waiting: the writes run one at a time on the session's store
    // worker and this returns at once. Kinds without a table are dropped;
    // an update stays queued until its write was answered, and a write
    // that failed all its attempts ends the drain, the update kept for the
    // next one.
    void updatePersistentStorageForWebSocketFlow();
    // The thread the session's store requests run on without waiting.
    StoreWorker &storeWorker() { return mStoreWorker; }
    // The dashboard entry's writes, one after the other in the order they
    // were handed over: a backup's end hands its finished status first and
    // its outcome notice (which writes the backup's alerts before its own
    // write) after it, so the entry the console keeps shows this backup's
    // alerts whichever write would have been quicker. False once the
    // session has ended: the work will never run.
    bool postDashboardWork(std::function<void()> work) { return mDashboardWorker.post(std::move(work)); }
    // True while a drain of the WebSocket flow has a write out.
    bool isStoreWriteInFlight() const { return mStoreWriteInFlight.load(); }
    // The console switched remote management off: the notification socket
    // closes and the session sends nothing more to the store (queued
    // updates wait) until remote management is enabled again.
    void disableWebSocketFlow();
    // The table and the "content" of one queued update; table "" for a
    // kind the store has no table for.
    QString storeTableFor(const QString &type) const;
    QJsonArray storeContentFor(const StoreUpdate &update) const;
    // The dashboard's status of the machine in "userinformation": the
    // account state, the backup status text, the alerts and, for a last
    // activity, its time. progress 1: a backup runs (dropped when
    // undelivered); 0: one finished (saved for a later try when
    // undelivered); 1001: a re-sent status or a last activity. True when
    // the store answered.
    bool updateBackupStatusInDashboard(const QString &status, int progress, bool lastActivity);
    QVariantMap dashboardStatusRecord(const QString &status, bool lastActivity) const;
    // Sends the saved undelivered status, on a worker.
    void updateLastBackupStatusInDashboard();
    // "<seconds>_<0..3>": 0 switched on and not blocked, 1 switched off, 2
    // blocked, 3 switched off and blocked.
    QString getAccountStatusOfProfile(const QString &decodedTime) const;
    // The profile's alert codes as the console reads them: Base64 of the
    // JSON list of {"type", "errcode"}; "" without codes.
    QString getAlertsForProfile() const;
    // A "logOperationStatus" notice: records a backup's outcome or the
    // alerts in the profile's status file and updates the dashboard
    // (blocking: call it on a worker). Only a notice of this session's
    // account and profile counts, and only while the notification socket
    // runs; true when it was taken.
    bool logOperationStatus(const OperationStatusNotice &notice);
    // The first half of it: records what the notice says in the profile's
    // status file. Empty when the notice is not taken; else whether the
    // dashboard write that follows marks the last activity.
    std::optional<bool> recordOperationStatus(const OperationStatusNotice &notice);

    // Channel operations are made through this (tests replace it).
    using OperationFactory =
        std::function<QList<std::shared_ptr<ChannelReadWriteOperation>>(ConnectedChannels &, const QString &browserId)>;
    void setOperationFactory(OperationFactory factory) { mFactory = std::move(factory); }
    // How the session has its profile's remote management rebuilt after
    // the network's return or a wake: the daemon's reset unless a test
    // replaced it.
    void setRestartRemoteManage(std::function<void()> restart) { mRestart = std::move(restart); }

private:
    const RemoteContext mContext;
    // The WebSocket flow's spacing of server-time requests; false (and
    // traced) when the last one was 120 seconds ago or less.
    bool claimServerTimeReset();
    void runThread(std::function<void()> body);
    void tickerLoop();
    void monitorLoop();
    void aliveLoop(quint64 epoch);
    // True when no switch came since a browser pass with this generation
    // asked (and the session is on); traces the dropped reply otherwise.
    bool passIsCurrent(quint64 generation);
    void retire(const QList<std::shared_ptr<ChannelReadWriteOperation>> &operations);
    void retireOperationsOf(const QStringList &browserIds);
    // Applies a browser list; the connected browsers that went stale.
    QList<QJsonObject> applyBrowserEntries(const QJsonArray &entries, const QString &decodedTime);
    void reapRetired();
    void pushLastStatusLater();
    // Rebuilds this profile's session off the caller's thread (which may
    // be the main one).
    void restartRemoteManage() const;
    // The network came back or the machine woke (state: its flag): a
    // session whose remote access ended is rebuilt (restartTrace, with the
    // user and the profile, says so); a running one sends the status it
    // saved meanwhile.
    void cameBack(std::atomic<bool> &state, const QString &restartTrace);
    // The WebSocket flow's start: registration, socket, dashboard, store.
    void startWebSocketFlow();
    void stopWebSocketFlowOnce();
    void waitForWebSocketsGone();
    // The next queued update of a drain (mStoreWriteInFlight held).
    void sendNextStoreUpdate();

    QString mUserName, mProfileName, mPortNo, mServerIP, mMacID, mMachineName, mPasswd, mParentName,
        mHttpsServerDomainName, mMpc;
    QVariantMap mChannelParams;
    bool mShouldFollowPollingFlow = true;
    bool mStartThreads = true;

    std::atomic<bool> mStop{false};
    std::atomic<bool> mDisableState{false};
    std::atomic<bool> mIsRemoteAccessStarted{false};
    std::atomic<bool> mIsNetworkReachability{true};
    // The start asks the daemon for the network (it may probe first): the
    // probe's answer can arrive meanwhile. A return heard then belongs to
    // the start under way, not to a new one (which the server-time rule
    // would hold for two minutes).
    QMutex mStartAskLock;
    bool mStartAsking = false;
    bool mBackDuringStartAsk = false;
    // Operation notices count from the notification socket's start to its
    // stop.
    std::atomic<bool> mObservesOperationStatus{false};
    // A long-poll registration that met the network away: it goes out on
    // the network's return.
    std::atomic<bool> mRegistrationHeld{false};
    std::atomic<bool> mIsMachineAwake{true};
    std::function<void()> mRestart;
    std::atomic<bool> mTimeMacActive{false};
    // Each alive pusher serves the start that made it: a pusher still in
    // its pause when the pushes are stopped and started again ends instead
    // of pushing beside the new one.
    std::atomic<quint64> mAliveEpoch{0};
    // A browser pass applies its reply only if no switch came since it
    // asked: a reply the console gave before a switch-off must not bring
    // the browser, its channels or the alive pusher back while off. The
    // lock makes a switch wait for a pass that is applying.
    QMutex mBrowserPassLock;
    std::atomic<quint64> mSwitchGeneration{0};

    // The computer name and the nickname change at a registration while
    // other threads read them.
    mutable QMutex mNameLock;
    // The ticking server time: seconds since 1970 and their token.
    mutable QMutex mTimeLock;
    double mIncrementTimer = 0;
    QString mServerTime;
    // When the WebSocket flow last asked for a new server time, by
    // "<user>_<profile>": a refused token is renewed at most every 120
    // seconds, whatever asks.
    QMutex mResetTimeLock;
    QMap<QString, QDateTime> mResetTimerCallDetails;

    mutable QMutex mBrowserLock;
    QStringList mConnectedBrowsers;
    QList<std::shared_ptr<ChannelReadWriteOperation>> mOperations;
    QList<std::shared_ptr<ChannelReadWriteOperation>> mRetired;

    QMutex mThreadLock;
    std::list<std::thread> mThreads;
    bool mMonitorStarted = false;
    OperationFactory mFactory;
    StoreQueue mRequestQueue;
    DeviceInformation::DeviceList mDevicesHandled;
    // The newest device list not yet taken by the worker.
    QMutex mDeviceLock;
    std::optional<QJsonArray> mPendingDevices;
    StoreWorker mDeviceWorker;
    // The notification socket lives on the main thread; this is cleared
    // there when it goes.
    mutable QMutex mSocketLock;
    WebSocketChannel *mWebSocket = nullptr;
    std::atomic<bool> mSocketStopped{false};
    // Sockets whose end was handed to the main thread, and their ends.
    std::atomic<int> mSocketsEnding{0};
    QSemaphore mSocketsGone;
    // One drain's write at a time; the worker goes first when the session
    // ends (its jobs reach every member above).
    std::atomic<bool> mStoreWriteInFlight{false};
    StoreWorker mStoreWorker;
    StoreWorker mDashboardWorker;
};

#pragma once
// ChannelReadWriteOperation: the base of every console channel of a
// remote-management session. A subclass supplies the body (a long-poll
// loop) and feeds what it receives into the two dispatchers here: the
// configuration commands (parseData) and the request-and-reply commands
// (parseWebSockData). Commands arrive in the polling dialect as XML text
// whose first element's attributes form the record, or in the WebSocket
// dialect as decoded JSON; the session says which at every decision.
//
// The handlers of the console's commands are virtual, so a session (or a
// test) may replace one; the tree views, the restore destination, the
// machine summary, the logs, the settings, schedules, periodic cleanup
// and backup sets are built, start, stop, block, disable and install too.
//
// Each operation runs its body on a thread of its own (start()); it ends
// when its stop flag is set, and the destructor joins it.
#include "protocol/CoreOperationRequest.h"
#include "remote/ChannelParams.h"
#include "remote/LongPollProtocol.h"
#include "remote/RemoteContext.h"

#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <thread>

class ConnectedChannels;
enum class UserAccountType : int;

class ChannelReadWriteOperation {
public:
    explicit ChannelReadWriteOperation(const ChannelParams &params);
    virtual ~ChannelReadWriteOperation();
    ChannelReadWriteOperation(const ChannelReadWriteOperation &) = delete;
    ChannelReadWriteOperation &operator=(const ChannelReadWriteOperation &) = delete;

    // The owning session; not owned.
    void setConnectedChannelDelegates(ConnectedChannels *session) { mSession = session; }
    ConnectedChannels *connectedChannelDelegates() const { return mSession; }

    // Runs main() on the operation's own thread.
    void start();
    // Waits for the body to end (not from the body's own thread).
    void join();
    bool runsOnThisThread() const { return mThread.get_id() == std::this_thread::get_id(); }
    virtual void main() {}

    void setStopOperation(bool stop) { mStop = stop; }
    bool stopOperation() const { return mStop.load(); }
    void setIsRemoteReachability(bool reachable) { mReachable = reachable; }
    bool isRemoteReachability() const { return mReachable.load(); }
    void networkReachability(bool reachable) { setIsRemoteReachability(reachable); }
    // The network came or went: every live channel of the daemon hears it
    // (a session's, an administrator's, an account's propagation channel),
    // and a channel made later starts from the last state heard, so that
    // none polls a server while the network is known to be away.
    static void networkReachabilityForAll(bool reachable);
    static bool lastNetworkReachability();

    // The registry, trace and bootstrap the channel works with.
    const RemoteContext &context() const { return mContext; }
    QString userName() const { return mUserName; }
    QString profileName() const { return mProfileName; }
    QString serverIP() const { return mServerIP; }
    QString portNo() const { return mPortNo; }
    QString browserId() const { return mBrowserId; }
    QString macId() const { return mMacId; }
    QString machineName() const { return mMachineName; }
    // The parent account (the account itself when it has none).
    QString parentName() const { return mParentName; }
    // "<user lower-cased><machine id><profile><browser id><suffix>".
    QString browserChannelName(const QString &suffix) const;
    bool shouldFollowPollingFlow() const;

    // ---- Dispatch ------------------------------------------------------------
    void parseData(const QVariant &data, const QString &channel = QString());
    // The reply: XML text in the polling flow, a dictionary or text in the
    // WebSocket flow; none (an invalid QVariant) when the command answers
    // nothing.
    QVariant parseWebSockData(const QVariant &data, const QString &channel = QString());

    // ---- Start, stop, block, disable -----------------------------------------
    void StartStopParseData(const QVariant &data);
    // Sets "RememberDetails" 0 in the profile's last login details; false,
    // with a trace line, when the file could not be read or written safely.
    bool blockProfile();
    // Hands a console's request to the core-operation entry without
    // waiting.
    virtual void performAction(const CoreOperationRequest &request);
    // A request of this channel's account and profile as the console asks
    // it: the account kind's serverType, "isRemoteAction" true.
    CoreOperationRequest consoleRequest(CoreOperationActionType action, CoreOperationType type,
                                        CoreOperationDetailedType detailed,
                                        CoreOperationStartType start = CoreOperationStartType::InteractiveStartType) const;
    // The stop a console's "prgtype" (a number 1-4, as text or number)
    // asks for; none, with a trace line, for anything else.
    std::optional<CoreOperationRequest> stopRequestForProgressType(const QVariant &progressType) const;
    // The start of a console's "backupsetname": this profile's default set
    // is an online backup, its local set a local backup; none, with a
    // trace line, for another name.
    std::optional<CoreOperationRequest> backupStartRequestForSet(const QString &setName) const;
    // The console's stop and start commands, both dialects: the request
    // is built here, where the command enters, and handed on.
    void stopOperationForProgressType(const QVariant &progressType);
    void startBackupForSet(const QString &setName);

    // ---- The other console commands -----------------------------------------
    // Those without a body here do and answer nothing yet. The tree views,
    // the restore destination, the machine summary and the logs are
    // built (ChannelConsoleCommands.cpp, ChannelConsoleLogs.cpp).
    // The configuration commands (ChannelConsoleSettings.cpp) apply the
    // console's record to the profile's files, one record at a time, tell
    // the profile's application to reload and push this machine's record
    // of that kind to the store; a backup set is pulled from its channel.
    virtual void backupsetParseData(const QString &name);
    virtual void settingsParseData(const QVariant &data);
    virtual void schedulerParseData(const QVariant &data);
    virtual void updatePeriodicCleanupDetails(const QVariantMap &record);
    // The paths of a backup-set text the console sent ("\r\n" lines, the
    // machine's name before the first "/"), without those the profile's
    // user may not back up: only absolute paths free of "..", inside the
    // home or on a mounted volume of the profile, readable by its user.
    // Install requests go to this profile's monitor (ChannelConsoleInstall.cpp).
    virtual void processMachineInfoForInstall(const QVariantMap &record);
    virtual void executeInstallOperation();
    virtual QVariant getRemoteDestinationPath();
    virtual void setRestoreLocation(const QString &path);
    virtual void startOnlineRestoreWithInfo(const QVariantMap &record, const QVariant &data);
    virtual void startLocalRestoreWithInfo(const QVariantMap &record, const QVariant &data);
    virtual QVariant sendSettingForUser();
    virtual void deleteLog(const QString &file, const QString &type);
    virtual QVariant getLBDriveUsage();
    // The console's error report, with this channel's account and profile.
    virtual void sendErrorReportClient(const QVariantMap &record);
    virtual void setLocalBackupDrive(const QString &drive);
    virtual QVariant sendLogDetailsOfFile(const QString &file, const QString &operation);
    virtual QVariant fetchLogsAndSend(int days);
    virtual QVariant driveListing();
    virtual QVariant treeViewRequested(const QVariantMap &record);
    // The folder "name" of the local destination's catalogue: its entries,
    // or "ERROR" when the listing failed or gave no list.
    virtual QVariant localRestoreListing(const QVariantMap &record);

    // ---- Restores (ChannelConsoleRestores.cpp) ---------------------------------
    struct RestoreSet {
        QVariantMap items;     // name -> true for a file, false for a folder
        QVariantList entries;  // {"FileName", "FileType", "fileSize"[, "fileVersion"]}
    };
    // The set of a polling restore command: the raw "content" attribute.
    static std::optional<QString> restoreSetText(const QString &request);
    // The items of the set's lines; none when an item is not an absolute
    // path free of "." and "..".
    static std::optional<RestoreSet> restoreSetFromLines(const QStringList &lines, bool snapshot);
    // The request's serverType of an account kind.
    static AccountServerType serverTypeFor(UserAccountType type);
    // Stores a restore destination of the profile's own (see
    // setRestoreLocation); false, with a trace, for any other.
    bool storeRestoreDestination(const QString &path);

    // ---- Console user groups (ChannelConsoleGroups.cpp) -----------------------
    // Asks the account web server which console groups the account is in
    // and keeps them; the old groups stay when the request fails (false).
    bool getGroupNameForUser(const QString &user, const QString &scrambledPassword);
    QStringList groupNames() const;
    // The console's own group changes, and a refresh with this channel's
    // account (the WebSocket flow's messages).
    void setGroupNames(const QStringList &groups);
    bool refreshGroupNames() { return getGroupNameForUser(mUserName, mPassword); }
    // The text of the profile's local-drive usage file ("" without one).
    QString localDriveUsedSpaceText() const;

    // The restore destination the console stored; empty when none.
    QString storedRestorePath() const;
    // The machine summary ("ip", "version", "bkploc", "drive", "nxtsch",
    // with "lsize" the local drive's usage), in the flow's form.
    QVariantMap machineSummaryFields(bool withUsage) const;
    QVariant machineSummary(bool withUsage) const;

protected:
    // Waits unless the stop flag is set first (true then).
    bool waitUnlessStopped(qint64 ms) const;
    void trace(const QString &text) const;
    // "\t\t\tbrowser: %@ User: %@ Profile: %@".
    QString traceTail() const;

    ConnectedChannels *mSession = nullptr;
    const RemoteContext mContext;
    QString mUserName, mPassword, mProfileName, mPortNo, mServerIP, mBrowserId, mMachineName, mMacId, mParentName,
        mHttpsServerDomainName;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mReachable{true};

private:
    void startRestore(const QVariantMap &record, const QVariant &data, bool local);
    void restoreFromServer(const std::optional<QVariantMap> &dedup, bool local, bool snapshot);
    QString mSnapShotEndDate;
    mutable QMutex mGroupLock;
    QStringList mGroupNames;

    // The record of a command: the first element's attributes (polling) or
    // the dictionary (WebSocket).
    std::optional<QVariantMap> commandRecord(const QVariant &data, const QString &channel) const;
    std::thread mThread;
};

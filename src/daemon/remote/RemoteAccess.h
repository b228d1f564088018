#pragma once
// The remote-management bootstrap: at daemon start every profile signed in
// with a storage-service account gets its session. For each one the
// server time is fetched from the account web host (the remote login), the
// machine's account status is checked, and the session is created and
// registered in UserDS. A daemon restart within two minutes of the last
// recorded start runs none of it; the walk is repeated for every profile
// 120 seconds later.
//
// Blocking: the remote login and the status check are synchronous
// requests, and a failed login is retried twice after 120-second pauses;
// run it off the main thread (start() does).
#include "foundation/UserDSStatusNotice.h"
#include "net/HttpTypes.h"
#include "protocol/MachineRegistrationStatus.h"
#include "protocol/RemoteManageMessage.h"
#include "remote/ClaimedNames.h"
#include "remote/LongPollProtocol.h"
#include "remote/RemoteContext.h"

#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class ConnectedChannels;

namespace RemoteLogin {
// "https://<setting AccountWebHost>/solvane/viewjsp/RemoteLogin.jsp";
// invalid when the setting holds no host.
QUrl address();
// The remote-login request for a user and the clear password: the JSON
// reply, none when no data came back. One repeat after a failed attempt.
std::optional<QJsonValue> fetch(const QString &user, const QString &password, HttpError *error);
// A usable reply: a dictionary whose "token" is a non-empty text.
QString tokenOf(const std::optional<QJsonValue> &reply);
// The business token of a sub-account of parent (the same reply).
std::optional<QJsonValue> fetchBusinessToken(const QString &user, const QString &password, const QString &parent,
                                             HttpError *error);
} // namespace RemoteLogin

class RemoteAccess {
public:
    static constexpr qint64 kQuickRestartSeconds = 121;
    static constexpr qint64 kDeferredStartMs = 120000;
    static constexpr qint64 kRetryPauseMs = 120000;
    static constexpr qint64 kTokenRateSeconds = 120;

    // The process's one, with the process's registry and trace.
    static RemoteAccess *shared();
    // The bootstrap over context's registry and trace (its remote is this
    // bootstrap); the sessions it creates get the same.
    explicit RemoteAccess(const RemoteContext &context);
    const RemoteContext &context() const { return mContext; }

    // Daemon start: the quick-restart rule, then the walk (on a thread of
    // its own).
    void startRemoteManage();
    // The walk over the profiles (also after a quick restart's pause).
    void walkProfiles(bool deferred);
    // Which start of a profile's session: the daemon's start-up walk, a
    // reset replacing the session, or an enable of the applications for
    // an account other than the session's. Their traces differ; a reset
    // and an enable clean up the account the dashboard's status names
    // when it says the machine was deleted; an enable starts switched on
    // without asking a long-poll server.
    enum class StartVariant { Start, Reset, Enable };
    // One profile's start. A profile that already has a session of the
    // same user keeps it, and the walk goes on with the next profile.
    // A reset hands on the console groups of the session it replaced.
    void startForProfile(const QString &profile, StartVariant variant, const QStringList &groups = {});
    // Replaces the profile's session by a new one (network return).
    void resetRemoteForUser(const QString &user, const QString &profile);
    // An application's or monitor's enable for an account other than the
    // session's: the session ends and, 10 s later, the account's starts
    // switched on. Blocks: call it off the main thread.
    void enableRemoteForUser(const QString &user, const QString &profile);
    // An application reported a sign-in of user at profile (typed or
    // automatic). A session of that account on the server the login
    // details name stays and acts on the adoption details again; any other
    // session (another account, another server) is replaced after its
    // propagation stops, and a profile without one gets its first. The
    // replacement runs on a thread of its own (it pauses 10 s first); a
    // sign-in while one is pending for the profile, or while the start-up
    // walk starts it, adds nothing: that start reads the login details.
    void resetRemoteOnLoginForUser(const QString &user, const QString &profile);
    // The same with the profile's login details read already.
    void resetRemoteOnLoginForUser(const QString &user, const QString &profile, const QVariantMap &details);
    // The daily account call found new remote-management addresses and
    // wrote them into the profile's last-login details (info, with
    // "SolvaneUsername" and "remote_manage_server_https"): a session of
    // that account on another server is replaced after its propagation
    // stops; a profile without a session gets one (nothing starts for an
    // account that is not remotely managed). On a thread of its own; a
    // start already under way for the profile is left to finish.
    void checkForRemoteManageIpChangeWithUserInfo(const QVariantMap &info, const QString &profile);
    // The profile's session, none without one.
    std::shared_ptr<ConnectedChannels> sessionOfProfile(const QString &profile) const;
    // The account of the profile's session; empty without one.
    QString connChannelUserForProfile(const QString &profile) const;
    // Stops user's propagation and administrator polling unless a session
    // of that account at another profile still needs them.
    void stopPropagationChannelForUser(const QString &user, const QString &profile) const;

    // The remote login with the rate rule of the WebSocket flow.
    std::optional<QJsonValue> fetchServerTimeForRemoteAccessForUser(const QString &user, const QString &profile);
    std::optional<QJsonValue> fetchServerTimeForRemoteAccessForUserWithRetry(const QString &user, const QString &profile);
    // The time of each "user_profile" key's last remote login of the
    // WebSocket flow, which the rate rule above reads.
    QVariantMap fetchTokenTimeDetails() const;
    // Forgets every such time: once this computer is deleted from an
    // account, the next sign-in must not wait out the rate rule.
    void clearFetchTokenTimeDetails();
    // The account status of the long-poll flow: true when remote management
    // of this machine is enabled. error, when given, gets the request's.
    bool checkAccStatus(const QString &serverTime, const QString &user, const QString &profile, const QString &macID,
                        const QString &server, HttpError *error = nullptr);
    // The account status of the WebSocket flow: the machine's registration
    // in the store ("dk" the switched-off state), told to the profile's
    // monitor; none when the store holds none or did not answer.
    std::optional<MachineRegistrationStatus> checkAccStatusUsingWebSocketConnection(
        const QString &serverTime, const QString &user, const QString &profile, const QString &macID,
        const QString &server, const QString &parent);
    // The start of a WebSocket-flow profile reads from that status whether
    // the machine was deleted from the dashboard ("AddField4" non-zero).
    // Unless this machine already recorded that deletion, the profile's
    // clean-up runs with the status's "aname", "cname", "hname", "mid" and
    // "pname", and the answer is true: no session may start. user is the
    // signed-in account; a reset or an enable cleans up the status's
    // "cname".
    bool deletedOnDashboard(const std::optional<MachineRegistrationStatus> &status, const QString &user,
                            const QString &profile, StartVariant variant = StartVariant::Start);
    // One attribute of that status ("hidden", "disable" or "block"): true
    // when the status record sets it to "1"; false without a record.
    bool getAccStatusForParameter(const QString &parameter, const QString &serverTime, const QString &user,
                                  const QString &profile, const QString &macID, const QString &server);
    // The switch of remote management for a profile ("EnableDisable" from
    // the application at sign-in or from the monitor), decided by the
    // profile's keep-alive file ("KeepAlive"): present, the machine is
    // enabled (and unblocked unless the notice blocks it); absent, it is
    // disabled and blocked, and the session is switched off 10 seconds
    // later. The account status goes to the account-status channel.
    // Blocking (the 10-second pause): run it on a worker.
    void enableDisable(const QString &profile, const RemoteManageMessage &data);
    // daemonStart: the session comes from the walk of the daemon's start.
    void createConnectedChannelWithInfo(const QVariantMap &params, bool daemonStart = false);
    // A sub-account's computer without a dashboard status yet: the alerts
    // of its notification settings and schedules go to the dashboard.
    void sendAlertStatusOnOverInstallation(const QString &user, const QString &profile) const;

    // The network came back or went away: every session hears it.
    void networkReachability(bool reachable);
    // An application's "RemoteManage" notice of a change the console must
    // learn of, for the profile the sending connection belongs to (never a
    // profile the notice names): the matching record goes to the store
    // through that profile's session. Nothing without a session, or when
    // the notice names another account than the session's. A "Settings"
    // notice also has every session of its account register again when
    // the machine's nickname changed; "EnableDisable" goes to
    // enableDisable. Returns at once; the work runs on a worker thread.
    void invokeConnectedChannels(const QString &profile, const RemoteManageMessage &data);
    // A new size of the online (true) or local backup set of user at
    // profile: the profile's session of that account queues the set's
    // size report (on a thin client always, else when shouldUpdateDB in the
    // WebSocket flow), drains its queue when shouldUpdateDB, and in the
    // WebSocket flow tells the console on the notification socket.
    // details only go into the trace. Nothing without such a session;
    // returns at once, the work runs on a worker thread.
    void updateBackupSetSizeDetailsForBackupType(bool isOnline, const QString &user, const QString &profile,
                                                 const QVariantMap &details, bool shouldUpdateDB);
    // Follows the daemon's "logOperationStatus" notices: after a
    // "BackupStatus" notice the profile's session sends its log list again.
    // Installed once; the sending runs on a worker thread.
    void observeLogStatus();
    // Hands a "logOperationStatus" notice to the session of its profile
    // when that runs the WebSocket flow (on a worker).
    void forwardNoticeToWebSocketFlow(const OperationStatusNotice &notice) const;
    // Every session hears of a sleep or a wake; a wake after a sleep also
    // refreshes the propagated settings (a second wake in a row does not).
    // True when it started the refresh.
    bool machineSleepWake(bool willSleep);
    // After the network returns or the machine wakes: every long-poll
    // session pulls its account's propagation text again and every running
    // administrator channel its parent's, applied as full pulls. Nothing
    // while the network is away. The pulls run on a worker a second later.
    // True when the pulls were started.
    bool pullPropagatedData(bool networkReturned, bool awake);
    // The pulls themselves, on the calling thread.
    void pullPropagatedDataNow();

    // The profile's last-login details.
    static QVariantMap loginDetailsForProfile(const QString &profile);

    // Tests: the pause between remote-login attempts.
    void setRetryPauseMs(qint64 ms) { mRetryPauseMs = ms; }
    // Tests: the pause before a disabled session is switched off.
    void setSwitchOffPauseMs(qint64 ms) { mSwitchOffPauseMs = ms; }
    // The daemon's quick-restart flag: true from a start within the quick-
    // restart window of the previous one until the deferred walk (the
    // scheduler's account call waits as long).
    bool isDaemonStartedWithin5mins() const { return mQuickRestart.load(); }

private:
    static std::optional<ChannelPollReply> readAccountStatus(const QString &serverTime, const QString &user,
                                                             const QString &profile, const QString &macID,
                                                             const QString &server, bool traced = false,
                                                             HttpError *error = nullptr);
    static QVariantMap accountStatusRecord(const ChannelPollReply &reply);
    // The account status goes to the profile's monitor (and is kept for
    // the monitor's next connection).
    void tellMonitor(const QString &user, const QString &profile, const RemoteManageMessage &startStop);
    // On a thread of its own: stops the user's propagation first when
    // asked, replaces the profile's session, then releases the profile's
    // claim (which the caller holds).
    void replaceSessionLater(const QString &user, const QString &profile, bool stopPropagation);

    RemoteContext mContext;
    std::atomic<bool> mQuickRestart{false};
    // The last reachability heard; a change from away to back is a return.
    std::atomic<int> mReachable{-1};
    // The last power event heard: awake until a sleep.
    std::atomic<bool> mAwake{true};
    qint64 mRetryPauseMs = kRetryPauseMs;
    qint64 mSwitchOffPauseMs = 10000;
    mutable QMutex mTokenLock;   // guards mFetchTokenTimeDetails
    QHash<QString, QDateTime> mFetchTokenTimeDetails;
    QMutex mResetLock;   // one reset at a time
    // The profiles whose session the start-up walk or a sign-in is
    // starting: one start at a time.
    ClaimedNames mStarting;
    // A sign-in that came while its profile's start ran (profile -> user):
    // looked at again once that start is over, since the start may have
    // read the login details from before the sign-in.
    QMutex mSignInLock;
    QHash<QString, QString> mSignInWhileStarting;
    void releaseStart(const QString &profile);
};

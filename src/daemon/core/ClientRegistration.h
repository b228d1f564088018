#pragma once
// ClientRegistration: the five channel messages that change whom the daemon
// talks to and for which account. An application registers its connection
// ("PingMessage"), a monitor registers its own ("PingFromMonitor"), an
// application logs its profile out ("Logout"), and announces a sign-in
// with stored credentials ("AutoLogin") or after an interactive login
// ("NormalLogin"). A registration binds the connection to the profile in
// UserDS and replays to the new client what it missed; a login prepares
// the per-account machinery of the profile.
//
// The dispatcher has checked the peer before any of these runs: the
// profile named is the peer's own and any account named is one that
// profile's own login details hold (or the peer is root). So the account
// kind a login carries ("userType") is taken only from root or from that
// account's own profile. Here the names
// that become path components are checked again (Paths::isSafeName), and
// folders are handed to a profile only inside that profile's home folder
// as the user database knows it.
//
// Much of what a registration replays and a login starts belongs to other
// parts of the daemon (the older job runner, the core operations,
// enumeration, continuous protection, remote management). They are reached
// through RegistrationServices, which those parts install at start-up; a
// member left empty skips its step (the daemon's hook census names each
// one the real daemon leaves empty). Every service is called on the main
// thread and must not block.
#include "core/DaemonCoreContext.h"
#include "protocol/EnumerationMessages.h"
#include "protocol/RegistrationMessages.h"
#include "protocol/RemoteManageMessage.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

#include <sys/types.h>

class QTcpSocket;

// The older in-daemon job runner's state that registrations replay.
struct LegacyRunState {
    bool mIsRunning = false;
    bool mISCDPBackupRunning = false;
    bool progressStarted = false;
    bool isPause = false;
    QVariantMap scPausestatedata; // the last "Progress" message of a paused run
    QString ScheduleOpType;       // operation name of the scheduled run
    QString CurrentSchedulerUser; // its account user
};

struct RegistrationServices {
    // An application has started for the profile (its registration).
    std::function<void(const QString &profile)> applicationStarted;
    // Older job path: replay pause and retry state to an account.
    // The paused and retrying jobs of user told again to the application
    // that registered at profile.
    std::function<void(const QString &user, const QString &profile)> UserpauseState;
    std::function<void(const QString &user, const QString &profile)> UserRetryState;
    std::function<LegacyRunState()> legacyRunState;
    // Core operations: replay the progress of the account's running ones.
    std::function<void(const QString &user, const QString &profile)> sendProgressForOngoingCoreOperationToUser;
    // Enumeration and the file-state database.
    std::function<bool(const QString &user, const QString &profile)> isCDPEnumeration;
    std::function<void(const QString &profile, const QString &user, const QString &backupType, bool isCDP)>
        updateFileDetailsClient;
    std::function<void(const EnumerationRequest &request)> startEnumeration;
    std::function<void(const QString &profile, const QString &backupType)> stopEnumeration;
    std::function<void(const QString &user, const QString &profile)> getLastIndexAndUpdate;
    std::function<void(const QString &user, const QString &profile)> copyMainDBToCacheDB;
    std::function<void(const QString &user, const QString &profile)> dbControllerForUser;
    std::function<void(const EnumerationRequest &request)> callForPerformSyncCheck;
    std::function<void()> StopSizeCalculationOfUIDisplay;
    std::function<void(const QString &user, const QString &profile)> stopAllOperationsForUser;
    // Continuous protection.
    std::function<void(const QString &user)> stopCDPControllerIfServingOther;
    std::function<void(const QVariantMap &details)> timerCallForInitilazeCDP;
    // Remote management.
    std::function<QString(const QString &profile)> connChannelUserForProfile;
    std::function<void(const QString &user, const QString &profile)> resetRemoteOnLoginForUser;
    std::function<void(const QString &user, const QString &profile)> pullLockDetailsForUser;
    std::function<void(const QString &user, const QString &profile)> stopPropagationChannelforUser;
    std::function<void(const QString &user, const QString &profile, const QString &previous)>
        stopAndStartAdminChannelforUser;
    std::function<bool(const QVariantMap &lastLoginDetails)> validateUser;
    // True when the admin-console queue holds an operation for the parent
    // account whose server differs from server.
    std::function<bool(const QString &parent, const QString &server)> adminChannelOnOtherServer;
    std::function<void(const QString &parent, const QString &subAccount, const QString &profile)>
        resetAdminChannelForAdmin;
    // The last-activity notice; when empty, "logOperationStatus" is posted
    // through UserDS.
    std::function<void(const QString &error, const QString &user, const QString &profile)>
        sendLastActivityStatusNotification;
};

class ClientRegistration : public QObject {
    Q_OBJECT
public:
    // Works with the context's session registry and logger.
    explicit ClientRegistration(const DaemonCoreContext &context, QObject *parent = nullptr);
    ~ClientRegistration() override;

    RegistrationServices &services() { return mServices; }
    void setServices(const RegistrationServices &services) { mServices = services; }

    // ---- The five actions ------------------------------------------------------
    // Each reads its frame's record, decoded where the frame entered.
    void pingMessage(const PingMessage &data, QTcpSocket *socket);
    void pingFromMonitor(const PingFromMonitorMessage &data, QTcpSocket *socket);
    // The window on socket leaves the profile's registered windows (with
    // no socket, or one not registered, the account's windows there).
    void logout(const LogoutMessage &data, const QTcpSocket *socket = nullptr);
    void autoLogin(const AutoLoginMessage &data);
    // The connection's later frames (from socket) wait until the sign-in,
    // which first reads the profile's files on a worker, is done.
    void normalLogin(const NormalLoginMessage &data, QTcpSocket *socket = nullptr);

    // True when the profile's own login details for account (the
    // "LoginDetailsFilePath" file in the profile's home) name that account.
    // They are read as a root daemon reads a user's file: every folder
    // below the home opened without following links and owned by root or
    // by owner, the file a regular file of owner's that nobody else may
    // write. *why, when given, says what was wrong otherwise. The peer
    // check counts an account as an unprivileged peer's own only then.
    // knownHome, when not empty, is the profile's home folder as the caller
    // already found it; the file itself is read anew on every call, so a
    // change of the login details counts at once.
    static bool loginDetailsHoldAccount(const QString &profile, uid_t owner, const QString &account,
                                        QString *why = nullptr, const QString &knownHome = QString());

    // ---- State kept here -------------------------------------------------------
    // "<user>_<profile>" -> when its last AutoLogin was acted on.
    QHash<QString, QDateTime> autoLoginDetails() const { return mAutoLoginDetails; }
    // "<user>: <profile>" -> the in-progress list its monitor reported.
    QHash<QString, QVariantList> incompleteInprogress() const { return mIncompleteInprogress; }
    // The last account-status message for a profile's monitor, delivered
    // and removed when that monitor registers. Any thread.
    void setMonitorEnableDisable(const QString &profile, const RemoteManageMessage &status);
    std::optional<RemoteManageMessage> monitorEnableDisable(const QString &profile) const;

    // Makes folder (created when missing, owner-only) readable and
    // writable by the profile's user: the folder must lie inside that
    // user's home folder, every part below the home is opened without
    // following links, and it is handed to the user. False, traced, when
    // the profile is unknown to the system or the path is unsuitable. With
    // a connection, the profile's ids and home are looked up once for that
    // connection. A refusal is traced to logger.
    static bool grantFolderToProfile(HVBackupProgressLogger *logger, const QString &folder, const QString &profile,
                                     QTcpSocket *connection = nullptr);

private:
    HVBackupProgressLogger *logger() const { return mContext.logger; }

    const DaemonCoreContext mContext;
    // PingMessage's registration once the account's type is known: whether
    // it is a dedup account (its scan state is replayed then).
    void registerApplication(const QString &user, const QString &profile, QTcpSocket *socket, bool dedupAccount);
    void sendLockDetails(const QString &user, const QString &profile);
    void lastActivity(const QString &user, const QString &profile);
    // AutoLogin step 4 and NormalLogin step 6: the admin channel is reset
    // when the profile's last login names another server for it; otherwise
    // (when given) is called when no reset was started. The details are
    // read off the channel's thread; the decision is made back on it.
    void resetAdminChannelOnServerChange(const QString &profile, std::function<void()> otherwise);
    bool resetAdminChannelOnServerChange(const QString &profile, const QVariantMap &details);
    // The dedup scanning status and counts of a registration or AutoLogin.
    void replayDedupScanState(const QString &user, const QString &profile);
    void normalLoginAccountSwitch(const QString &user, const QString &profile, const QString &previous);
    void normalLoginEnumeration(const QString &user, const QString &profile, const NormalLoginMessage &data);
    // The sign-in itself, on the profile's files read ahead.
    void signInOnFiles(const NormalLoginMessage &data, const QString &user, const QString &profile);

    RegistrationServices mServices;
    QHash<QString, QDateTime> mAutoLoginDetails;
    QHash<QString, QVariantList> mIncompleteInprogress;
    // The profile-account frame each monitor hears at every registration,
    // by profile and account.
    QHash<QString, QByteArray> mProfileUserFrames;
    mutable QMutex mMonitorLock;
    QHash<QString, RemoteManageMessage> mMonitorEnableDisable;
};

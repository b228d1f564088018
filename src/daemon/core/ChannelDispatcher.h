#pragma once
// ChannelDispatcher: where every frame that a client sends over the local
// channel ends. It maps the message type (a text) to its number, checks
// that the sending process may say what the frame says (the peer check,
// below), and runs the type's action on the main thread, one frame at a
// time.
//
// The numbers are shared with the monitor's own table; only the type name
// travels. A name that is not in the table maps to 0 ("nothing").
//
// The peer check. Any local process can connect to a loopback port, so the
// channel server finds the uid that owns each connection's peer socket
// (PeerCredentials) and the dispatcher accepts a frame only when what it
// names belongs to that uid. Root (uid 0) may name anything. For any other
// peer, in the data object of the frame:
//   - every profile key ("profileName", "Profile", "ProfileName",
//     "profile") must be a text equal to the peer's own user name;
//   - every account key ("solvaneUserName", "UserName", "userName") must be
//     a text naming an account of the peer's own profile: one whose login
//     details, in that profile's home and owned by the peer's uid, name it
//     (ClientRegistration::loginDetailsHoldAccount). Announcing an account
//     does not make it the peer's: a registration or a login (PingMessage,
//     PingFromMonitor, AutoLogin, NormalLogin) may name no account, and any
//     account it names must pass the same test;
//   - PingMessage, PingFromMonitor, Logout, AutoLogin, NormalLogin,
//     LogReports and RegisterAlerts must carry a profile;
//   - "SaveRootDeviceInfo" names accounts as the keys of "DeviceInfo":
//     each must be an account of the peer's profile;
//   - the types no client sends (SetPermisson, ScThrottlechanged,
//     StopLocalBackupAndRestartOnlineBackup, FireBackupTimer,
//     ResetBackupStatus) are accepted from root only.
// A peer whose uid could not be found is treated as an unprivileged peer
// with no user name: only frames that name nothing pass. A refused frame
// gets no reply and is traced; the connection stays open. Paths and
// folders named in a frame are confined by the action that uses them.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <sys/types.h>

class ClientRegistration;
class QTcpSocket;

enum class ChannelMessageType : int {
    OpenDesktopNotification = 0,
    ShowDesktopNotification = 1,
    SetToolTip = 2,
    PingMessage = 3,
    ScheduledBackupStatus = 4,
    OpenWindowforUpgrade = 5,
    OpenWindowToViewFile = 6,
    SetPauseState = 7,
    SetResumeState = 8,
    SetPermisson = 9,
    InProgressLog = 10,
    BackupRestore = 11,
    StopLocalBackupAndRestartOnlineBackup = 12,
    ScThrottlechanged = 13,
    PingFromMonitor = 14,
    Logout = 15,
    ResetProfileUser = 16,
    RemoteManage = 19,
    AutoLogin = 20,
    NormalLogin = 21,
    FullDiskAccess = 22,
    LogReports = 23,
    RegisterAlerts = 24,
    Enumeration = 25,
    FileEnumeration = 26,
    DeleteOperation = 27,
    DeleteFilesFromDB = 28,
    ExcludeChanged = 29,
    EnumerationNow = 30,
    SaveRootDeviceInfo = 31,
    ArchiveCleanup = 32,
    FireBackupTimer = 33,
    BackupSetChanged = 34,
    ResetBackupStatus = 35,
    clientCoreOperation = 37,
    bandwidthThrottleChanged = 38,
    CDPTimer = 39,
    StopSizeCalculation = 40,
    CalculateSize = 41,
    RecreateArchiveCleanupDB = 42,
    LocalReIndexing = 43,
    StopAllChannel = 44,
    logoutOnMachineDelete = 45,
    UpdateLoginItem = 46,
    DeduplicationState = 47,
    FDAMessage = 48,
    MachineDelete = 49,
    StopSync = 50,
    // How much the account's local backups take on the destination drive:
    // the daemon measures from the drive's index (root's), writes the
    // profile's usage file and answers with the same type.
    LocalDriveUsedSpace = 51,
    // A monitor asks that the progress of scheduled jobs be shown from now
    // on ("show" true: an active runner run's progress comes to the front)
    // or no more ("show" false).
    ShowProgressForScheduledJob = 52,
    // The daemon asks the monitor of a runner run's profile to open its
    // schedule progress window.
    ShowSchedulerProgress = 53,
};

// Who sent a frame: the uid owning the peer socket and its user name, or
// the daemon itself (a frame handed in without a connection).
struct ChannelPeer {
    std::optional<uid_t> uid;
    QString userName; // null when the uid is unknown or has no user
    QString home = QString(); // the home folder of userName; empty when not known
    bool isDaemon = false;
    bool isRoot() const { return isDaemon || (uid && *uid == 0); }
};

// One frame as the actions see it.
struct ChannelFrame {
    int number = 0;
    QString type;
    QVariant data;
    QPointer<QTcpSocket> socket;
    ChannelPeer peer;
    QVariantMap dataMap() const { return data.toMap(); }
};

class ChannelDispatcher : public QObject {
    Q_OBJECT
public:
    // Who may send a type.
    enum class Origin {
        Client,     // an application or a monitor
        DaemonOnly, // only the daemon sends it; receiving it does nothing
        Internal,   // no client sends it; accepted from root only
    };
    // What the names in its data mean.
    enum class Scope {
        Request,      // accounts must be ones the peer's profile has
        Registration, // as Request, but the account may be left empty
    };
    struct TypeInfo {
        ChannelMessageType number;
        const char *name;
        Origin origin;
        Scope scope;
        bool needsProfile; // a non-root peer must name its profile
        bool mapped;       // false: the daemon maps the name to 0
    };

    using Action = std::function<void(const ChannelFrame &)>;

    explicit ChannelDispatcher(QObject *parent = nullptr);
    ~ChannelDispatcher() override;

    // The number of a type name; 0 for any name not in the table (names
    // are compared exactly).
    static int messageEnum(const QString &type);
    // The table entry of a number, or nullptr.
    static const TypeInfo *typeInfo(int number);
    // Every entry of the table, in number order.
    static QList<TypeInfo> typeTable();
    // The numbers whose action this daemon serves (the others are
    // recognised, traced as not served and ignored). An action set with
    // setAction counts as served.
    QList<int> servedNumbers() const;

    // Runs the action of one frame from socket and returns when the action
    // (not what it starts elsewhere) is done. A frame without a socket
    // comes from the daemon's own code and passes the peer check.
    void didReceiveIPCMessage(const QString &type, const QVariant &data, QTcpSocket *socket);

    // Installs (or, with an empty function, removes) the action of a type,
    // replacing the built-in one. The peer check runs before it.
    void setAction(ChannelMessageType type, Action action);
    // The action installed for a type (empty when none), to chain another.
    Action action(ChannelMessageType type) const { return mActions.value(int(type)); }
    // Installs an action that runs after the one installed before it, so
    // that several subsystems can hear the same message.
    void appendAction(ChannelMessageType type, Action after);

    ClientRegistration *registration() const { return mRegistration; }

    // The peer of a connection, as the channel server recorded it on
    // accept (a connection without a record has an unknown peer). The
    // user name and home of the uid are looked up once, on accept, and
    // kept with the connection.
    static void setPeerUid(QTcpSocket *socket, std::optional<uid_t> uid);
    static ChannelPeer peerOf(const QTcpSocket *socket);
    static ChannelPeer peerForUid(std::optional<uid_t> uid);

    // Why a frame from peer is refused; a null text when it is accepted.
    QString refusalReason(int number, const QVariant &data, const ChannelPeer &peer) const;

    // ---- Messages to the applications ------------------------------------
    // "scanningStatus" to the application of profile: "stop" when
    // shouldStop, else "start", or "dbCleaning" when isDBUpdate.
    static void sendScanningStatus(const QString &backupType, const QString &profile, const QString &user,
                                   bool shouldStop, bool isDBUpdate);
    // Does nothing; kept so that callers may rely on it being harmless.
    static void changeScanningLabel(const QString &label, const QString &user);
    // "UpdateFileCount" with zero counts for the request's "profileName",
    // "solvaneUserName" and "BackupsetType".
    static void updateUI(const QVariantMap &request);

    // Set by "Enumeration" when the backup set or the exclusions changed;
    // the older job path clears them.
    bool isBackupSetModified = false;
    bool isExcludeSettingsModified = false;

private:
    void runBuiltIn(const ChannelFrame &frame);
    void postLogOperationStatus(const ChannelFrame &frame);

    ClientRegistration *mRegistration;
    QHash<int, Action> mActions;
};

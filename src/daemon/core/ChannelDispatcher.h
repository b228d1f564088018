#pragma once
// ChannelDispatcher: where every frame that a client sends over the local
// channel ends. It maps the message type (a text) to its number, checks
// that the sending process may say what the frame says (the peer check,
// below), and runs the type's action on the main thread, one frame at a
// time.
//
// The names and numbers are the protocol's table (ChannelMessageType),
// shared with the application and the monitor; only the type name travels.
// A name that is not in the table maps to 0 ("nothing"); the rules below
// (who may send a type, what its names mean) are the daemon's own.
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
//     LogReports, RegisterAlerts and AwaitingSignIn must carry a profile;
//   - a sign-in (AutoLogin, NormalLogin) or an "ExcludeChanged" acts on
//     the account's machinery of this computer: its account must moreover
//     not be held by another profile (records/AccountHolders.h) unless the
//     peer's profile proved its credentials for it;
//   - "SaveRootDeviceInfo" names accounts as the keys of "DeviceInfo":
//     each must be an account of the peer's profile;
//   - the types no client sends (SetPermisson, ScThrottlechanged,
//     StopLocalBackupAndRestartOnlineBackup, FireBackupTimer,
//     ResetBackupStatus) are accepted from root only.
// A peer whose uid could not be found is treated as an unprivileged peer
// with no user name: only frames that name nothing pass. A refused frame
// (or one that cannot be read as its record) is traced and answered on its
// own connection with a "ChannelMessageRefused" frame naming its type and
// the reason (protocol/ChannelRefusal.h); the connection stays open. A value
// quoted in a reason or a trace line is cut to kQuotedValueChars characters
// (quotedValue), and a reason as a whole to kReasonChars, so that a refused
// frame never makes the daemon hold or send its value back. Paths and
// folders named in a frame are confined by the action that uses them.
#include "core/DaemonCoreContext.h"
#include "protocol/ChannelMessageType.h"
#include "protocol/ChannelRecords.h"
#include "protocol/CoreOperationRequest.h"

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
    // The frame's data as its type's record, decoded once by the
    // dispatcher before any action runs (std::monostate for a type with no
    // record). An action reads it with as<Record>().
    ChannelRecord record;
    template <class Record>
    const Record &as() const
    {
        const Record *typed = std::get_if<Record>(&record);
        Q_ASSERT(typed);
        static const Record empty{};
        return typed ? *typed : empty;
    }
    QVariantMap dataMap() const { return data.toMap(); }
    // The profile the frame acts for: a user's own profile, whatever its
    // data name (a profile it names is its own already, or the frame would
    // not have come this far); for root the profile the data name, "" when
    // they name none.
    QString ownProfile() const;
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
        Origin origin;
        Scope scope;
        bool needsProfile; // a non-root peer must name its profile
        bool mapped;       // false: the daemon maps the name to 0
    };

    using Action = std::function<void(const ChannelFrame &)>;

    // Works with the context's session registry and logger.
    explicit ChannelDispatcher(const DaemonCoreContext &context, QObject *parent = nullptr);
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
    // comes from the daemon's own code and passes the peer check. A frame
    // of a user's that names an account is first checked against that
    // user's own login details, files below the user's home that may not
    // answer: that read runs on a thread of its own, the frame's action
    // runs once it has answered (or is refused when it does not within
    // ProfileFileReads::kReadWaitMs), and the connection's later frames
    // wait behind it, in order, while every other connection is served.
    void didReceiveIPCMessage(const QString &type, const QVariant &data, QTcpSocket *socket);

    // For an action that must first wait on a read that may never answer
    // (a file below a user's home): the connection's frames that arrive
    // from now on wait, in order, until the returned function is called on
    // this thread, while every other connection is served. Frames of a
    // connection that went meanwhile are dropped with it.
    std::function<void()> holdFrames(QTcpSocket *socket);
    // Runs action once every frame the connection has held (behind a proof
    // or holdFrames) has been dispatched; at once when none are held. A
    // connection closed for a broken frame still answers the frames before
    // it, in order.
    void afterHeldFrames(QTcpSocket *socket, std::function<void()> action);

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
    // The connection's window said, naming its own profile, that it waits
    // for its user's sign-in ("AwaitingSignIn"): the channel server keeps
    // it although it has not registered.
    static bool isAwaitingSignIn(const QTcpSocket *socket);

    // The request of a "clientCoreOperation" frame: the record the
    // dispatcher decoded where the frame entered. A malformed one never
    // reaches an action (refuseCoreOperationRequest); only a frame handed
    // to an action without the dispatcher is read here.
    // A refusal is traced to logger.
    static std::optional<CoreOperationRequest> coreOperationRequestOf(const ChannelFrame &frame,
                                                                      HVBackupProgressLogger *logger);
    // The refusal of a "clientCoreOperation" frame that cannot be read as
    // its request: traced, answered on its socket, and a start whose
    // account and profile can be read gets the refusal answer the
    // application shows (SolvaneCoreOperationsCoordinator::answerRefusedStart).
    static void refuseCoreOperationRequest(const ChannelFrame &frame, const QString &why, HVBackupProgressLogger *logger);

    // A value as a reason or a trace line quotes it: whole up to
    // kQuotedValueChars characters, else its start and a mark saying it
    // was cut and how long it was.
    static constexpr qsizetype kQuotedValueChars = 200;
    static constexpr qsizetype kReasonChars = 600;
    static QString quotedValue(const QString &value, qsizetype limit = kQuotedValueChars);

    // An account a frame names, to be proven the peer's own by its login
    // details, and the refusal when it is not.
    struct AccountClaim {
        QString account;
        QString refusal;
    };
    // Why a frame from peer is refused; a null text when it is accepted.
    // With claims, the accounts it names are not read for but handed back
    // there, to be proven (a null text then means: accepted once they are).
    QString refusalReason(int number, const QVariant &data, const ChannelPeer &peer,
                          QList<AccountClaim> *claims = nullptr) const;

    // ---- Messages to the applications ------------------------------------
    // "scanningStatus" to the application of profile: "stop" when
    // shouldStop, else "start", or "dbCleaning" when isDBUpdate.
    // (Both through the context's registry.)
    static void sendScanningStatus(const DaemonCoreContext &context, const QString &backupType, const QString &profile,
                                   const QString &user, bool shouldStop, bool isDBUpdate);
    // Does nothing; kept so that callers may rely on it being harmless.
    static void changeScanningLabel(const QString &label, const QString &user);
    // "UpdateFileCount" with zero counts for the request's "profileName",
    // "solvaneUserName" and "BackupsetType".
    static void updateUI(const DaemonCoreContext &context, const EnumerationRequest &request);

    // Set by "Enumeration" when the backup set or the exclusions changed;
    // the older job path clears them.
    bool isBackupSetModified = false;
    bool isExcludeSettingsModified = false;

private:
    const DaemonCoreContext mContext;
    // The frame's action (or built-in), once the peer check accepted it.
    void dispatchAccepted(ChannelFrame frame);
    // Proves claims off the main thread, then dispatches or refuses the
    // frame, then the frames of its connection that waited behind it.
    void proveThenDispatch(ChannelFrame frame, const QList<AccountClaim> &claims);
    struct Waiting;
    Waiting takeWaiting(QTcpSocket *socket, const QPointer<QTcpSocket> &alive);
    void replay(const Waiting &held, QTcpSocket *socket, const QPointer<QTcpSocket> &alive);
    void runBuiltIn(const ChannelFrame &frame);
    void postLogOperationStatus(const ChannelFrame &frame);

    ClientRegistration *mRegistration;
    QHash<int, Action> mActions;
    // The frames of a connection that arrived while one of its frames was
    // being proven, in order. The pointer tells a reused socket address
    // from the connection that waits.
    struct Waiting {
        QPointer<QTcpSocket> socket;
        QList<std::pair<QString, QVariant>> frames;
        // What runs once those frames are dispatched (afterHeldFrames).
        QList<std::function<void()>> after;
    };
    QHash<const QTcpSocket *, Waiting> mWaiting;
    static constexpr qsizetype kMaxWaitingFrames = 256;
};

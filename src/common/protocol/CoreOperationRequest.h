#pragma once
// CoreOperationRequest: the one record that starts, pauses, resumes or
// stops a core operation (a backup or a restore of the newer framework).
// The applications send it as the data of a "clientCoreOperation" frame;
// the scheduler, the continuous-protection timer and the web console's
// commands build the same record inside the daemon.
//
// A frame's data becomes this record once, where it enters (fromFrameData,
// which refuses a malformed one); every part after takes the record.
// Integers read as 0 when missing; fromMap/toMap keep unknown keys of
// "operationData" untouched, so that the wire form stays as it is.
//
// Peers do not all send every key (the monitor's scheduled-job frame has
// no "operationDetailedType" nor "operationData"), so a decoded record
// remembers which keys its frame had and writes back just those, and a
// builder may name the keys of its own frame; a key left out is still
// written once its field is given a value other than the empty one.
#include <QFlags>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// Kind of operation; decides the coordinator slot.
enum class CoreOperationType : int {
    OnlineBackup = 0,
    LocalBackup = 1,
    OnlineRestore = 2,
    LocalRestore = 3,
};

enum class CoreOperationDetailedType : int {
    OnlineBackupOp = 0,
    OnlineBackupNetworkDriveOp = 1,
    OnlineRestoreOp = 2,
    OnlineRestoreTrashOp = 3,
    OnlineRestoreSearchOp = 4,
    OnlineRestoreSnapShotOp = 5,
    ERestoreVersionOp = 6,
    ERestoreVersionTrashOp = 7,
    LocalBackupOp = 8,
    LocalBackupWifiOp = 9, // a local backup to a Wi-Fi storage device
    LocalRestoreOp = 10,
    LocalRestoreSearchOp = 11,
};

// Who started it.
enum class CoreOperationStartType : int {
    InteractiveStartType = 0,
    ScheduleStartType = 1,
    VornCDPStartType = 2,  // clients get no progress for it
    CDPDedupStartType = 3, // queued as pending while its slot is busy
};

enum class CoreOperationActionType : int {
    EStartAction = 0,
    EPauseAction = 1,
    EResumeAction = 2,
    EStopAction = 3,
};

// Why an operation was stopped ("operationData"."cancelType").
enum class CoreOperationCancelType : int {
    User = 0,
    ScheduleCutOff = 1,
    BatteryLow = 2,
    RestartAfterReEnumeration = 3,
    ExcludeSettingsChanged = 4,
    BackupSetChanged = 5,
    ForAnotherOperation = 6,
    DeviceDeleted = 8,
    RestartAfterDedupStateChange = 9,
};

struct CoreOperationRequest {
    // The keys of the record's frame ("vornCDPBackupSet" goes by whether
    // it holds a value).
    enum Key : unsigned {
        UserNameKey = 1u << 0,
        ProfileNameKey = 1u << 1,
        OperationTypeKey = 1u << 2,
        DetailedTypeKey = 1u << 3,
        StartTypeKey = 1u << 4,
        ActionTypeKey = 1u << 5,
        ServerTypeKey = 1u << 6,
        OperationDataKey = 1u << 7,
        AllKeys = (1u << 8) - 1,
    };
    Q_DECLARE_FLAGS(Keys, Key)

    QString userName;    // "userName": the account, key of every per-user table
    QString profileName; // "profileName": the local user it runs for
    int operationType = 0;
    int operationDetailedType = 0;
    int operationStartType = 0;
    int actionType = 0;
    int serverType = 0;
    QVariantMap operationData;
    QVariant vornCDPBackupSet; // carried through untouched
    // The keys toMap and toFrame write: every one unless the record was
    // decoded from a frame without some, or built for a peer's frame
    // that has fewer. Not part of the request's meaning (operator==).
    Keys keys = AllKeys;

    // Every key is written back, present in the map or not.
    static CoreOperationRequest fromMap(const QVariantMap &map);
    // The keys of `keys`, and any other whose field is not empty (0, an
    // empty text or dictionary); "vornCDPBackupSet" only when present.
    QVariantMap toMap() const;

    // The data of a "clientCoreOperation" frame as the channel hands it
    // over. Refused (nullopt, and why in *why) when it is not an object,
    // when "userName" or "profileName" is not a text, an integer key holds
    // neither a number, a boolean nor a numeric text, or "operationData" is
    // not an object. Missing keys read as they always did, and the record
    // remembers which there were (keys).
    static std::optional<CoreOperationRequest> fromFrameData(const QVariant &data, QString *why = nullptr);
    // The whole frame, {"data": ..., "type": "clientCoreOperation"}; a
    // frame without "data" is refused like malformed data.
    static std::optional<CoreOperationRequest> fromFrame(const QJsonObject &frame, QString *why = nullptr);
    QJsonObject toFrame() const;
    // As every channel record reads and writes its frame's data (the same
    // as fromFrameData and toMap).
    static QString messageType() { return QStringLiteral("clientCoreOperation"); }
    static std::optional<CoreOperationRequest> fromData(const QVariant &data, QString *why = nullptr)
    {
        return fromFrameData(data, why);
    }
    QVariant toData() const { return toMap(); }

    // The enums of the integer fields (a value outside them is kept in the
    // field as it came, so that a refusal can name it).
    CoreOperationType type() const { return CoreOperationType(operationType); }
    CoreOperationActionType action() const { return CoreOperationActionType(actionType); }
    CoreOperationStartType startType() const { return CoreOperationStartType(operationStartType); }
    CoreOperationDetailedType detailedType() const { return CoreOperationDetailedType(operationDetailedType); }
    bool isBackup() const { return isBackupType(operationType); }
    bool isRestore() const { return isRestoreType(operationType); }

    // "operationData" values.
    int cancelType() const;
    bool isRemoteAction() const;
    QList<int> extraOperationSettings() const;

    // "Backup" for operation types 0 and 1, "Restore" for 2 and 3, null
    // for any other value.
    static QString slotName(int operationType);
    QString slotName() const { return slotName(operationType); }
    static bool isBackupType(int operationType) { return operationType == 0 || operationType == 1; }
    static bool isRestoreType(int operationType) { return operationType == 2 || operationType == 3; }
    // "OnlineBackup", "LocalBackup", "OnlineRestore", "LocalRestore"; null
    // for any other value.
    static QString operationTypeName(int operationType);
    // "OnlineBackupOp" ... "LocalRestoreSearchOp"; null outside 0-11.
    static QString detailedTypeName(int detailedType);
    // Whether a client's request may name this detailed type for this
    // operation type: backups 0, 1 (online) or 8 (local); restores 2-7
    // (online) or 10, 11 (local). 9 is the daemon's own.
    static bool isRequestableDetailedType(int operationType, int detailedType);

    // Reads an integer the way the request's readers do: a number, a
    // boolean or a numeric text; anything else (or absent) is 0.
    static int intValue(const QVariant &value);

    bool operator==(const CoreOperationRequest &other) const;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(CoreOperationRequest::Keys)

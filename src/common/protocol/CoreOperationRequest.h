#pragma once
// CoreOperationRequest: the one record that starts, pauses, resumes or
// stops a core operation (a backup or a restore of the newer framework).
// The applications send it as the data of a "clientCoreOperation" frame;
// the scheduler, the continuous-protection timer and the web console's
// commands build the same record inside the daemon.
//
// A frame's data becomes this record once, where it enters (fromFrameData,
// which refuses a malformed one); every part after takes the record and
// reads it through its accessors, where a key the frame lacked reads as 0
// or empty, as it always did.
//
// Peers do not all send every key (the monitor's scheduled-job frame has
// no "operationDetailedType" nor "operationData"), so each key is an
// optional field: a decoded record holds just the keys its frame had and
// writes back just those, keys it does not name stay in extra, and the
// frame comes out as it went in. A record built in code names every key
// at its empty value, as a sender of a whole request writes them; a
// builder of a shorter frame resets the keys its frame lacks.
#include "model/AccountServerType.h"
#include "protocol/ChannelRecordKeys.h"

#include <QJsonObject>
#include <QList>
#include <QPointer>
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
    // The keys, by their names on the wire. An enum holds the number as it
    // came, inside its range or not, so that a refusal can name it.
    std::optional<QString> userName = QString();    // the account, key of every per-user table
    std::optional<QString> profileName = QString(); // the local user it runs for
    std::optional<CoreOperationType> operationType = CoreOperationType::OnlineBackup;
    std::optional<CoreOperationDetailedType> operationDetailedType = CoreOperationDetailedType::OnlineBackupOp;
    std::optional<CoreOperationStartType> operationStartType = CoreOperationStartType::InteractiveStartType;
    std::optional<CoreOperationActionType> actionType = CoreOperationActionType::EStartAction;
    std::optional<int> serverType = 0; // an AccountServerType by its number
    std::optional<QVariantMap> operationData = QVariantMap();
    std::optional<QVariant> vornCDPBackupSet; // carried through untouched
    QVariantMap extra;                        // every other key, as sent
    // Not on the wire: the connection the request came on (none for a
    // request the program makes itself; null once that connection closed).
    // A refused start is answered there alone.
    std::optional<QPointer<QObject>> asker;

    // The request's values; a key the frame lacked reads as 0 or empty.
    QString user() const { return userName.value_or(QString()); }
    QString profile() const { return profileName.value_or(QString()); }
    CoreOperationType type() const { return operationType.value_or(CoreOperationType::OnlineBackup); }
    CoreOperationDetailedType detailedType() const
    {
        return operationDetailedType.value_or(CoreOperationDetailedType::OnlineBackupOp);
    }
    CoreOperationStartType startType() const
    {
        return operationStartType.value_or(CoreOperationStartType::InteractiveStartType);
    }
    CoreOperationActionType action() const { return actionType.value_or(CoreOperationActionType::EStartAction); }
    AccountServerType server() const { return accountServerTypeFromNumber(serverType.value_or(0)); }
    void setServer(AccountServerType type) { serverType = int(type); }
    QVariantMap data() const { return operationData.value_or(QVariantMap()); }
    // "operationData" to add to; a request whose frame had none gains it.
    QVariantMap &dataToWrite();
    bool isBackup() const { return isBackupType(type()); }
    bool isRestore() const { return isRestoreType(type()); }

    // A record naming no key yet (a window's part of a request, which the
    // program completes).
    static CoreOperationRequest withoutKeys();
    // Gives each key the record lacks its empty value, so that every one is
    // written ("vornCDPBackupSet" stays as it is).
    void fillEveryKey();

    // Read leniently from any map (a key of the wrong kind reads as 0 or
    // empty); every key is written back, present in the map or not.
    static CoreOperationRequest fromMap(const QVariantMap &map);
    // The keys the record holds, extra included.
    QVariantMap toMap() const;

    // The data of a "clientCoreOperation" frame as the channel hands it
    // over. Refused (nullopt, and why in *why) when it is not an object,
    // when "userName" or "profileName" is not a text, an integer key holds
    // neither a number, a boolean nor a numeric text, or "operationData" is
    // not an object.
    static std::optional<CoreOperationRequest> fromFrameData(const QVariant &data, QString *why = nullptr);
    // As every channel record reads and writes its frame's data (the same
    // as fromFrameData and toMap).
    static QString messageType() { return QStringLiteral("clientCoreOperation"); }
    static std::optional<CoreOperationRequest> fromData(const QVariant &data, QString *why = nullptr)
    {
        return fromFrameData(data, why);
    }
    QVariant toData() const { return toMap(); }
    // The whole frame, {"data": ..., "type": "clientCoreOperation"}; a
    // frame without "data" is refused like malformed data.
    static std::optional<CoreOperationRequest> fromFrame(const QJsonObject &frame, QString *why = nullptr);
    QJsonObject toFrame() const { return ChannelRecordFrame::toFrame(*this); }
    bool operator==(const CoreOperationRequest &) const = default;

    // "operationData" values.
    int cancelType() const;
    bool isRemoteAction() const;
    QList<int> extraOperationSettings() const;

    // "Backup" for the backups, "Restore" for the restores, null for a
    // number outside the operation types.
    static QString slotName(CoreOperationType operationType);
    QString slotName() const { return slotName(type()); }
    static bool isBackupType(CoreOperationType operationType)
    {
        return operationType == CoreOperationType::OnlineBackup || operationType == CoreOperationType::LocalBackup;
    }
    static bool isRestoreType(CoreOperationType operationType)
    {
        return operationType == CoreOperationType::OnlineRestore || operationType == CoreOperationType::LocalRestore;
    }
    // "OnlineBackup", "LocalBackup", "OnlineRestore", "LocalRestore"; null
    // for any other value.
    static QString operationTypeName(CoreOperationType operationType);
    // "OnlineBackupOp" ... "LocalRestoreSearchOp"; null outside the
    // detailed types.
    static QString detailedTypeName(CoreOperationDetailedType detailedType);
    // The same for a number read from elsewhere (a progress message, a
    // job list, a stored record).
    static QString slotName(int operationType) { return slotName(CoreOperationType(operationType)); }
    static bool isBackupType(int operationType) { return isBackupType(CoreOperationType(operationType)); }
    static bool isRestoreType(int operationType) { return isRestoreType(CoreOperationType(operationType)); }
    static QString operationTypeName(int operationType) { return operationTypeName(CoreOperationType(operationType)); }
    static QString detailedTypeName(int detailedType) { return detailedTypeName(CoreOperationDetailedType(detailedType)); }
    // Whether a client's request may name this detailed type for this
    // operation type: online backups OnlineBackupOp or its network-drive
    // kind; local backups LocalBackupOp or its Wi-Fi kind; online restores
    // OnlineRestoreOp to ERestoreVersionTrashOp; local restores
    // LocalRestoreOp, LocalRestoreSearchOp or the version restores.
    static bool isRequestableDetailedType(CoreOperationType operationType, CoreOperationDetailedType detailedType);

    // Reads an integer the way the request's readers do: a number, a
    // boolean or a numeric text; anything else (or absent) is 0.
    static int intValue(const QVariant &value);
};

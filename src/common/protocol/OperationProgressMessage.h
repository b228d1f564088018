#pragma once
// OperationProgressMessage: what the daemon tells the applications and the
// monitor while a core operation runs, as one channel frame of type
// "operationProgress". Unlike the request frames, every field stands at the
// top level beside "type"; there is no "data" member:
//
//   "type"                  "operationProgress"
//   "operationType"         number, the operation type (0-3)
//   "operationDetailedType" number, the detailed type (0-11)
//   "operationStartType"    number, the start type (0-3)
//   "userName"              the account user name
//   "profileName"           the operation's profile
//   "progressType"          number, what happened (OperationProgressType)
//   "operationData"         dictionary:
//       "versionRestoreType"       1, in every message of a version restore
//                                  of that kind
//       "progressData"             OperationProgressDetails (file progress
//                                  and replays)
//       "enumCompleted"            true once all engine lists are written
//       "pauseState"               true while paused
//       "completionStatus"         number (OperationCompletionStatus)
//       "statsData"                dictionary of the operation logs
//       "shouldShowDisplaySummary" "1" or "0"
//       "restoreLocation"          a one-file version restore's location
//
// The daemon builds these records and sends them (its records/
// OperationProgressSender.h); the application and the monitor turn each
// received frame into one with decode() where it enters and read nothing
// else of it.
#include "protocol/CoreOperationRequest.h"

#include <QJsonObject>
#include <QString>
#include <QVariantMap>
#include <QtGlobal>

#include <optional>

enum class OperationProgressType : int {
    Started = 0,
    FileProgress = 1,
    EngineListsWritten = 2, // enumeration finished
    RetryStarted = 3,
    Paused = 4,
    Resumed = 5,
    Completed = 6,
};

enum class OperationCompletionStatus : int {
    Success = 0,
    Failure = 1,
    Cancelled = 2,
};

// The "progressData" record. Texts that are null are left out; sizes are
// bytes.
struct OperationProgressDetails {
    std::optional<quint64> totalsize;       // "totalsize"
    QString cumulativetransfersize;         // formatted size text
    QString percentage;                     // "%.0f"
    QString RemoteCumulativeSize;           // "%.0f" of the bytes
    QString RemotePercentage;               // "%.0f"
    QString RemoteTotalSize;                // "%llu"
    QString transferSpeed;                  // "<done> out of <total>"
    QString speed;                          // "<n>kB/s"
    QString RemoteTransferSpeed;            // "<n>kB/s"
    QString estimatedTime;                  // "HH:MM:SS"
    QString elapsedtime;                    // "HH:MM:SS"
    QString dedupCompletedFiles;
    QString dedupRemainingFiles;
    QString encFilename;
    QString mpcName;
    QString folderID;
    QString checkSum;
    QString filename;
    QString Remotefilesize;
    QString VersionNumber;
    QString currentFilePercent;
    QString fileTransferedStatus;           // "Inprogress", "Done"
    QString tansferMode;                    // "[Full Backup]", ...
    QString filesize;                       // formatted size text
    std::optional<qint64> fileSizeInBytes;  // "fileSizeInBytes"
    std::optional<quint64> totalFileCount;  // "totalFileCount"
    QString version;
    QString complete_seekid;
    QString soft_link;
    QString checksum_changed;
    QString initial_checksum;

    QVariantMap toMap() const;
    static OperationProgressDetails fromMap(const QVariantMap &map);
    bool operator==(const OperationProgressDetails &) const = default;
};

struct OperationProgressMessage {
    static QString messageType() { return QStringLiteral("operationProgress"); }

    // The request's enums: decode() refuses a frame whose numbers are
    // none of theirs, so a switch on them sees every value.
    CoreOperationType operationType = CoreOperationType::OnlineBackup;
    CoreOperationDetailedType operationDetailedType = CoreOperationDetailedType::OnlineBackupOp;
    CoreOperationStartType operationStartType = CoreOperationStartType::InteractiveStartType;
    QString userName;
    QString profileName;
    OperationProgressType progressType = OperationProgressType::Started;

    // "operationData"
    std::optional<int> versionRestoreType;
    std::optional<OperationProgressDetails> progressData;
    bool enumCompleted = false;
    bool pauseState = false;
    std::optional<OperationCompletionStatus> completionStatus;
    std::optional<QVariantMap> statsData;
    QString shouldShowDisplaySummary;
    QString restoreLocation;
    // Further entries that a completion carries over from its status data.
    QVariantMap otherOperationData;

    QVariantMap operationData() const;
    QVariantMap toMap() const;
    static OperationProgressMessage fromMap(const QVariantMap &map);
    // A received frame as its record, or nothing when it is not a well-formed
    // "operationProgress" frame: the three operation numbers and
    // "progressType" are whole JSON numbers in their ranges, the names are
    // texts, "operationData" (and its "progressData" and "statsData") is an
    // object, and a "completionStatus" is one of the three statuses.
    // *refusal then says what is wrong.
    static std::optional<OperationProgressMessage> decode(const QJsonObject &frame, QString *refusal = nullptr);
    // The frame as one line of JSON, for the traces.
    QString compactText() const;
    // "statsData" as the summaries read it (empty when absent).
    QJsonObject statsObject() const;

    // The progress base of an operation: "progressType" 0 and only
    // "versionRestoreType" in "operationData" (for a version restore,
    // detailed type 6 or 7, whose version-restore type is 1). Every message
    // is a copy of it with the type and data changed.
    static OperationProgressMessage initializeOpProgressDict(CoreOperationType operationType,
                                                             CoreOperationDetailedType operationDetailedType,
                                                             CoreOperationStartType operationStartType, const QString &userName,
                                                             const QString &profileName, int versionRestoreType = 0);
    // A copy with another progress type and the base's operation data.
    OperationProgressMessage withProgressType(OperationProgressType type) const;

    // A manager's final status (0 completed, 2 failed, 3 stopped).
    static OperationCompletionStatus completionStatusForManagerStatus(int status);
    // "1" when the summary is to be shown: an interactive start not asked
    // from the web console and not cancelled to be started again (after a
    // re-enumeration, a change of the exclusions or of the set, or of the
    // deduplication state).
    static QString shouldShowDisplaySummaryFor(CoreOperationStartType operationStartType, bool isRemoteAction,
                                               CoreOperationCancelType cancelType);

    bool operator==(const OperationProgressMessage &) const = default;
};

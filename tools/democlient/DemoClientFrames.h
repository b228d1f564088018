#pragma once
// The frames solvane-democlient sends the daemon, built as the
// application builds them, from the channel's records: its registration
// and the start of a manual backup or of a restore of one account folder
// into a local folder.
#include "protocol/CoreOperationRequest.h"
#include "protocol/RegistrationMessages.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

// A record's {"type", "data"}, as ClientChannelMessage::encode takes it.
template <class Record>
QVariantMap demoClientFrameOf(const Record &record)
{
    return QVariantMap{{QStringLiteral("type"), Record::messageType()}, {QStringLiteral("data"), record.toData()}};
}

inline QVariantMap demoClientPingFrame(const QString &profile, const QString &user)
{
    PingMessage ping;
    ping.profileName = profile;
    ping.solvaneUserName = user;
    return demoClientFrameOf(ping);
}

// The request of an interactive start of the account's operation.
inline CoreOperationRequest demoClientStart(const QString &profile, const QString &user, CoreOperationType type,
                                            CoreOperationDetailedType detailed, int serverType)
{
    CoreOperationRequest request;
    request.userName = user;
    request.profileName = profile;
    request.operationType = type;
    request.operationDetailedType = detailed;
    request.operationStartType = CoreOperationStartType::InteractiveStartType;
    request.actionType = CoreOperationActionType::EStartAction;
    request.serverType = serverType;
    return request;
}

// A manual backup of the account's set; the frame names no operation data.
inline QVariantMap demoClientBackupFrame(const QString &profile, const QString &user, bool dedup)
{
    CoreOperationRequest request = demoClientStart(profile, user, CoreOperationType::OnlineBackup,
                                                   CoreOperationDetailedType::OnlineBackupOp, dedup ? 1 : 0);
    request.operationData.reset();
    return demoClientFrameOf(request);
}

// A restore of folder (a set of one folder) into target.
inline QVariantMap demoClientRestoreFrame(const QString &profile, const QString &user, const QString &folder,
                                          const QString &target)
{
    CoreOperationRequest request = demoClientStart(profile, user, CoreOperationType::OnlineRestore,
                                                   CoreOperationDetailedType::OnlineRestoreOp, 0);
    const QVariantList set{QVariantMap{{"FileName", folder}, {"FileType", "Folder"}, {"fileSize", 0}}};
    request.operationData = QVariantMap{{"restoreLocation", target}, {"restoreSetDictionary", QVariantMap()},
                                        {"restoreSetSize", set}};
    return demoClientFrameOf(request);
}

/*
 * Fills a CoreOperationRequest for a scheduled job and returns it as a JSON frame; sending it is
 * left to the caller.
 */
#include "ScheduledJobRequest.h"

#include "protocol/CoreOperationRequest.h"

namespace ScheduledJobRequest {

// Action and operation type are cast to the protocol's enums without a range check, so callers
// must pass values those enums know.
QJsonObject frame(const QString &profile, const QString &account, int operationType, int action, int serverType)
{
    // The frame names no detailed type and no operation data.
    CoreOperationRequest request;
    request.operationDetailedType.reset();
    request.operationData.reset();
    request.profileName = profile;
    request.userName = account;
    request.operationStartType = CoreOperationStartType::ScheduleStartType;
    request.actionType = CoreOperationActionType(action);
    request.operationType = CoreOperationType(operationType);
    request.serverType = serverType;
    return request.toFrame();
}

// Of the session this reads just the profile: the server type comes from the parameter, not from
// session.serverType, and loginDetailsKept is for the caller to check.
QJsonObject scheduleStop(const StopSession &session, const QString &account, int operationType, int detailedType,
                         const QVariantMap &data, int serverType)
{
    CoreOperationRequest request = CoreOperationRequest::withoutKeys();
    request.operationType = CoreOperationType(operationType);
    request.operationDetailedType = CoreOperationDetailedType(detailedType);
    request.actionType = CoreOperationActionType::EStopAction;
    request.operationData = data;
    request.profileName = session.profile;
    request.userName = account;
    request.operationStartType = CoreOperationStartType::InteractiveStartType;
    request.serverType = serverType;
    return request.toFrame();
}

} // namespace ScheduledJobRequest

#include "ScheduledJobRequest.h"

#include "protocol/CoreOperationRequest.h"

namespace ScheduledJobRequest {

QJsonObject frame(const QString &profile, const QString &account, int operationType, int action, int serverType)
{
    CoreOperationRequest request;
    request.keys = CoreOperationRequest::UserNameKey | CoreOperationRequest::ProfileNameKey
                   | CoreOperationRequest::OperationTypeKey | CoreOperationRequest::StartTypeKey
                   | CoreOperationRequest::ActionTypeKey | CoreOperationRequest::ServerTypeKey;
    request.profileName = profile;
    request.userName = account;
    request.operationStartType = int(CoreOperationStartType::ScheduleStartType);
    request.actionType = action;
    request.operationType = operationType;
    request.serverType = serverType;
    return request.toFrame();
}

} // namespace ScheduledJobRequest

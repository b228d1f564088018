#include "records/OperationProgressSender.h"

#include "foundation/UserDS.h"

void sendToClients(const OperationProgressMessage &message, UserDS &ds, long tag)
{
    // Continuous protection of a storage-service account runs unseen.
    if (message.operationStartType == CoreOperationStartType::VornCDPStartType)
        return;
    // Only the operation's own profile hears of it: the same account
    // signed in at another profile is another user's session.
    if (message.profileName.isEmpty())
        return;
    const QVariantMap frame = message.toMap();
    ds.sendData(frame, tag, message.profileName, message.userName);
    if (message.operationStartType == CoreOperationStartType::ScheduleStartType)
        ds.sendData(frame, tag, message.profileName);
}

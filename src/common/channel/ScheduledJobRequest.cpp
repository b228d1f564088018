#include "ScheduledJobRequest.h"

#include "protocol/ChannelMessageType.h"

namespace ScheduledJobRequest {

QJsonObject frame(const QString &profile, const QString &account, int operationType, int action, int serverType)
{
    const QJsonObject data{
        {QStringLiteral("profileName"), profile},
        {QStringLiteral("userName"), account},
        {QStringLiteral("operationStartType"), 1},
        {QStringLiteral("actionType"), action},
        {QStringLiteral("operationType"), operationType},
        {QStringLiteral("serverType"), serverType},
    };
    return QJsonObject{{QStringLiteral("type"), ChannelMessageTable::name(ChannelMessageType::clientCoreOperation)},
                       {QStringLiteral("data"), data}};
}

} // namespace ScheduledJobRequest

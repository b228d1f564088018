#include "remote/LoginItemNotice.h"

#include "foundation/UserDS.h"
#include "protocol/ChannelMessageType.h"
#include "protocol/MonitorRequestMessages.h"
#include "remote/RemoteContext.h"

namespace LoginItemNotice {

void sendToEveryMonitor(const RemoteContext &context)
{
    // A null profile reaches every monitor; the message names no account.
    context.users->sendData(UpdateLoginItemMessage().toFrame().toVariantMap(), long(ChannelMessageType::UpdateLoginItem),
                            QString());
}

} // namespace LoginItemNotice

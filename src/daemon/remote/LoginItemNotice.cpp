#include "remote/LoginItemNotice.h"

#include "foundation/UserDS.h"
#include "protocol/ChannelMessageType.h"
#include "protocol/MonitorRequestMessages.h"

namespace LoginItemNotice {

void sendToEveryMonitor()
{
    // A null profile reaches every monitor; the message names no account.
    UserDS::userDsObject()->sendData(UpdateLoginItemMessage().toFrame().toVariantMap(),
                                     long(ChannelMessageType::UpdateLoginItem), QString());
}

} // namespace LoginItemNotice

// The console's install commands: handed to the monitor of the channel's
// own profile.
#include "remote/ChannelReadWriteOperation.h"

#include "remote/RemoteInstall.h"

void ChannelReadWriteOperation::processMachineInfoForInstall(const QVariantMap &record)
{
    if (!RemoteInstall::processMachineInfoForInstall(record, mMacId + u'_' + mMachineName, mProfileName))
        trace(QStringLiteral("Prop:Software Update nothing to install.") + traceTail());
}

void ChannelReadWriteOperation::executeInstallOperation()
{
    RemoteInstall::executeInstallOperation(mProfileName);
}

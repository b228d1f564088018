// The console's install commands: handed to the monitor of the channel's
// own profile.
#include "remote/ChannelReadWriteOperation.h"

#include "remote/RemoteInstall.h"

#include <QJsonDocument>

void ChannelReadWriteOperation::processMachineInfoForInstall(const QVariantMap &record)
{
    // This machine's key in the console's list: "<machine id>_<name>".
    const QString machineKey = mMacId + u'_' + mMachineName;
    if (record.value(QStringLiteral("value")).toString().trimmed() != QLatin1String("1")) {
        trace(QStringLiteral("Softe Update value is zero"));
    } else if (!record.contains(QStringLiteral("machines"))) {
        trace(QStringLiteral("Software Update machine list not found"));
    } else {
        const QStringList machines = record.value(QStringLiteral("machines")).toString().split(u',');
        if (machines.contains(machineKey)) {
            trace(QStringLiteral("Software Update machine match found"));
            executeInstallOperation();
            return;
        }
        trace(QStringLiteral("Software Update machine list %1").arg(machines.join(u',')));
        trace(QStringLiteral("Software update unique name:%1").arg(machineKey));
    }
    trace(QStringLiteral("Software Update Info dictionary: %1")
              .arg(QString::fromUtf8(QJsonDocument::fromVariant(record).toJson(QJsonDocument::Compact))));
}

void ChannelReadWriteOperation::executeInstallOperation()
{
    RemoteInstall::executeInstallOperation(mProfileName);
}

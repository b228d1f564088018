// System events: the machine's sleep and wake reach the operations
// coordinator, which decides whether a running backup keeps the machine
// awake and lets the scheduler arrange its wake-ups.
#include "core/SolvaneDaemonController.h"

#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "platform/PowerEvents.h"
#include "logging/HVBackupProgressLogger.h"

void SolvaneDaemonController::startSubsystemSystemEventsSleepWake()
{
    PowerEvents *power = PowerEvents::shared();
    QObject::connect(power, &PowerEvents::willSleep, power, [] {
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(QStringLiteral("System will sleep"), false);
        SolvaneCoreOperationsCoordinator::sharedCoordinator()->manageSystemSleepForCoreOperations(true);
    });
    QObject::connect(power, &PowerEvents::didWake, power, [] {
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(QStringLiteral("System did wake"), false);
        SolvaneCoreOperationsCoordinator::sharedCoordinator()->manageSystemSleepForCoreOperations(false);
    });
    QString reason;
    if (!power->start(&reason))
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("Sleep and wake notices are not available: %1").arg(reason), false);
}

// System events: the machine's sleep and wake reach the operations
// coordinator, which decides whether a running backup keeps the machine
// awake and lets the scheduler arrange its wake-ups.
#include "core/SolvaneDaemonController.h"

#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "platform/PowerEvents.h"
#include "logging/HVBackupProgressLogger.h"

void SolvaneDaemonController::startSubsystemSystemEventsSleepWake()
{
    PowerEvents *power = mContext.power;
    HVBackupProgressLogger *logger = mContext.logger;
    SolvaneCoreOperationsCoordinator *coordinator = mContext.coordinator;
    QObject::connect(power, &PowerEvents::willSleep, power, [logger, coordinator] {
        logger->logDaemonTrace(QStringLiteral("System will sleep"), false);
        coordinator->manageSystemSleepForCoreOperations(true);
    });
    QObject::connect(power, &PowerEvents::didWake, power, [logger, coordinator] {
        logger->logDaemonTrace(QStringLiteral("System did wake"), false);
        coordinator->manageSystemSleepForCoreOperations(false);
    });
    QString reason;
    if (!power->start(&reason))
        logger->logDaemonTrace(
            QStringLiteral("Sleep and wake notices are not available: %1").arg(reason), false);
}

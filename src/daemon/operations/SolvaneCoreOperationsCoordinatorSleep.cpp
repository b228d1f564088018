// The coordinator's part in the machine's sleep: whether a running backup
// keeps the machine awake, and handing the rest to the scheduler.
#include "operations/SolvaneCoreOperationsCoordinator.h"

#include "foundation/ProfileFileReads.h"
#include "operations/SolvaneCoreOperationMainController.h"

#include "platform/Paths.h"
#include "platform/PowerEvents.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

void SolvaneCoreOperationsCoordinator::setSchedulerSleepHooks(SchedulerSleepHooks hooks)
{
    QMutexLocker lock(&mLock);
    mSleepHooks = std::move(hooks);
}

SolvaneCoreOperationsCoordinator::SchedulerSleepHooks SolvaneCoreOperationsCoordinator::schedulerSleepHooks() const
{
    QMutexLocker lock(&mLock);
    return mSleepHooks;
}

void SolvaneCoreOperationsCoordinator::manageSystemSleepForCoreOperations(bool goingToSleep)
{
    SchedulerSleepHooks hooks;
    {
        QMutexLocker lock(&mLock);
        hooks = mSleepHooks;
    }
    if (!goingToSleep) {
        if (hooks.resetScheduledSleep)
            hooks.resetScheduledSleep();
        return;
    }
    if (hooks.shouldPreventSystemSleepForOngoingScheduleOperation
        && hooks.shouldPreventSystemSleepForOngoingScheduleOperation())
        return;
    if (shouldPreventSleepForOngoingInteractiveOperation())
        return;
    if (hooks.wakeSystemForUpcomingScheduleOperation)
        hooks.wakeSystemForUpcomingScheduleOperation();
}

bool SolvaneCoreOperationsCoordinator::shouldPreventSleepForOngoingInteractiveOperation()
{
    // Only the first backup whose user asks for it arms the alarm: one
    // alarm wakes the machine for all of them.
    for (const auto &controller : getAllBackupOperationController()) {
        const QString home = Paths::homeFolder(controller->profileName());
        if (home.isEmpty())
            continue;
        const QString defaults = HVLocalizedString(QStringLiteral("ApplicationUserDefault")).replace(QLatin1String("%@"), home);
        const QVariantMap entry = ProfileFileReads::readDictionaryAt(defaults).value(controller->userName()).toMap();
        if (!entry.value(QStringLiteral("SleepWakeupModeKey")).toBool())
            continue;
        const bool armed = didWakeSystemOnDate(Timing::now().addSecs(kInteractiveWakeDelaySeconds));
        logger()->logInteractiveTrace(
            QStringLiteral("Waking system due to ongoing interactive backup operation %1").arg(armed ? 1 : 0), false);
        // Even when the alarm was refused the backup holds the machine, so
        // the scheduler does not arm a wake of its own over it.
        return true;
    }
    return false;
}

bool SolvaneCoreOperationsCoordinator::didWakeSystemOnDate(const QDateTime &date)
{
    QString reason;
    const bool ok = PowerEvents::scheduleWakeAt(date, &reason);
    if (!ok)
        logger()->logDaemonTrace(QStringLiteral("Wake alarm not set: %1").arg(reason), false);
    return ok;
}

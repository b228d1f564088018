// The scheduler in the daemon: made once at start-up, given the daemon's
// operations (DaemonSchedulerOperations), and told of every scheduled
// job's end by the coordinator. The coordinator's calls and refusals are
// posted to the scheduler's thread; the scheduler's starts and stops are
// posted to the coordinator's.
#include "core/SolvaneDaemonController.h"

#include "core/DaemonComposition.h"
#include "core/DaemonHookCensus.h"
#include "core/DaemonSchedulerOperations.h"
#include "core/JobRunnerLink.h"
#include "core/OperationStopHelpers.h"
#include "foundation/SystemIdleMarker.h"
#include "operations/SolvaneCoreOperationEntry.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "scheduler/SchedulerOperations.h"
#include "scheduler/SolvaneOperationLogsController.h"
#include "scheduler/SolvaneSchedulerController.h"
#include "platform/PowerEvents.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"

QDateTime SolvaneDaemonController::getCurrentConsideredScheduleTime() const
{
    const SolvaneSchedulerController *scheduler = mContext.scheduler->scheduler.load();
    const std::optional<SolvaneScheduleItem> item = scheduler ? scheduler->currentConsideredScheduleItem() : std::nullopt;
    return item ? item->scheduleTime() : QDateTime();
}

void addSchedulerCompletionHooks(SolvaneCoreOperationsCoordinator::CompletionHooks &hooks,
                                 const DaemonCoreContext &context)
{
    // A scheduled job's end reaches the scheduler on its watcher's thread
    // (there is one once the scheduler's start-up step has made it).
    SchedulerLinkState *link = context.scheduler;
    hooks.resetSchedulerPlistAfterScheduleOperation = [link](const QVariantMap &data) {
        if (SolvaneSchedulerController *scheduler = link->scheduler.load())
            scheduler->postToWatcherThread(
                [scheduler, data] { scheduler->resetSchedulerPlistAfterScheduleOperationWithDetails(data); });
    };
    hooks.scheduleOperationCompleted = [link](const QVariantMap &data) {
        if (SolvaneSchedulerController *scheduler = link->scheduler.load())
            scheduler->postToWatcherThread([scheduler, data] { scheduler->scheduleOperationCompletedWithDetails(data); });
    };
    hooks.resetSchedulerFlagOnScheduleOperationCompletion = [link] {
        if (SolvaneSchedulerController *scheduler = link->scheduler.load())
            scheduler->postToWatcherThread([scheduler] { scheduler->resetSchedulerFlagOnScheduleOperationCompletion(); });
    };
}

void SolvaneDaemonController::startSubsystemScheduler()
{
    // One scheduler for the life of the process.
    static DaemonSchedulerOperations operations(mContext);
    DaemonHookCensus::watchSchedulerOperations(mContext, &operations);
    static SolvaneSchedulerController *scheduler = new SolvaneSchedulerController(&operations);
    mContext.scheduler->scheduler = scheduler;
    // What reaches the scheduler from the job logs, the coordinator and
    // the stops, now that it is made.
    DaemonComposition::installSchedulerHooks(this, scheduler);
    SolvaneCoreOperationsCoordinator *coordinator = mContext.coordinator;
    QObject::connect(coordinator, &SolvaneCoreOperationsCoordinator::operationRefused, scheduler,
                     [](const CoreOperationRequest &request) { scheduler->scheduleOperationRefused(request); });

    // With the job runner on, its own poll takes the schedules instead,
    // and its release moves on the records an ended daemon left running.
    const bool runnerTakesOver = JobRunnerLink::takesOver();
    scheduler->inititalizeScheduler(runnerTakesOver);
    if (runnerTakesOver) {
        JobRunnerLink::link(this);
        return;
    }
    scheduler->startScheduleWatching();
}

// Every 60 s the idle marker follows logind's idle hint; without logind it
// is left alone (and said so once), so a woken machine stays awake. A
// change of the hint makes the running backups reread their throttle.
void SolvaneDaemonController::startSubsystemSystemEventsIdleTimer()
{
    static Timing::Timer *timer = nullptr;
    if (timer)
        return;
    timer = new Timing::Timer(this);
    timer->setInterval(60000);
    QObject::connect(timer, &Timing::Timer::timeout, this, [this, logger = mContext.logger] {
        static bool told = false;
        QString reason;
        const std::optional<bool> idle = PowerEvents::idleHint(&reason);
        if (!idle && !told) {
            told = true;
            logger->logDaemonTrace(
                QStringLiteral("No idle hint from logind (%1): the idle marker is not kept").arg(reason), false);
        }
        if (!SystemIdleMarker::update(idle))
            logger->logDaemonTrace(QStringLiteral("The idle marker could not be written"), false);
        // On each change, every running backup takes the throttle of the
        // new state at once, not at its next start.
        if (!idle || *idle == mIsSystemInIdleState())
            return;
        setMIsSystemInIdleState(*idle);
        if (mContext.entry)
            mContext.entry->updateBandwidthThrottleAfterSystemIdleForAllCurrentBackupOperation();
    });
    timer->start();
}

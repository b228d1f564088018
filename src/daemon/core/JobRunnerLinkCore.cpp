#include "core/JobRunnerLinkPrivate.h"
#include "core/JobRunnerLink.h"
#include "core/OlderJobPath.h"
#include "notices/ChannelMessages.h"
#include "core/SolvaneDaemonController.h"
#include "operations/SolvaneCoreOperationEntry.h"
#include "older/OlderEngineDriver.h"
#include "older/OlderEngineRetryState.h"
#include "older/OlderProgressController.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "runner/RunnerProgressModel.h"
#include "runner/RunnerRun.h"
#include "logging/HVBackupProgressLogger.h"

#include <QMetaObject>
#include <QPointer>

namespace JobRunnerLinkPrivate {

namespace {

// A scheduled restore's start reaches every monitor: the start itself,
// named as the run's later frames name it (its size notice, the start a
// client registering meanwhile is told), then the scheduled state and its
// tool tip, as a scheduled backup's does.
void tellMonitorsScheduledRestoreStarted(const DaemonCoreContext &c, const QString &user)
{
    c.users->sendData(ChannelMessages::legacyProgress(scheduledOperation(kIntRestore), QStringLiteral("Start"), user), 100,
                      QString());
    c.users->sendData(ChannelMessages::scheduledBackupStatusStart(), 4, QString());
    c.users->sendData(ChannelMessages::scheduledRestoreToolTip(), 2, QString());
}

// Restores of the account's folders and files go through the runner as
// its restore runs: the older path's "IntRestore" job (run as the
// profile's user, into a destination judged first) inside a runner run,
// so that it is one run at a time with the runner's backups, ends with the
// runner's notice and is cancelled by the runner's cancel.
void routeRestores(const DaemonCoreContext &c)
{
    const OlderJobPath::Factory restore = c.olderJobs->factory(kIntRestore);
    if (!restore)
        return;
    c.olderJobs->setFactory(kIntRestore, [c, restore](const BackupRestoreMessage &request) -> std::shared_ptr<OlderJobController> {
        const QString user = request.userName();
        const QString profile = request.profile();
        RunnerRun &run = *c.runnerRun;
        // A restore record that fell due is a scheduled run with its
        // record's time: its report says when it was due and when it ran.
        const bool scheduled = request.extra.value(QStringLiteral("RunnerOrigin")).toString() == QLatin1String("Scheduled");
        const QDateTime due = scheduled ? request.extra.value(kRunnerScheduleTime).toDateTime() : QDateTime();
        RunnerRun::Job runJob{RunnerRun::Kind::Restore, user, profile, QString(),
                              scheduled ? QStringLiteral("Scheduled") : QStringLiteral("Restore"), QString(), due};
        if (scheduled)
            runJob.scheduleFrequency = request.extra.value(kRunnerScheduleFrequency).toString();
        if (!run.begin(runJob, runHooks(c, user, profile, kIntRestore))) {
            c.logger->logInteractiveTrace(QStringLiteral("Restore of %1 refused: the job runner has a run active").arg(user), true);
            c.users->sendData(
                OlderJob::progressMessage(scheduled ? scheduledOperation(kIntRestore) : kIntRestore,
                                          QStringLiteral("FailWithError"), user,
                                          QVariantMap{{QStringLiteral("ErrorString"),
                                                       QStringLiteral("Another backup or restore is in progress. Please try again later.")},
                                                      {QStringLiteral("Profile"), profile}}),
                100, profile, user);
            return nullptr;
        }
        c.runnerLink->dailyCall.jobStarted();
        BackupRestoreMessage runnerRequest = request;
        runnerRequest.extra.insert(OlderEngineDriver::jobRunnerKey(), true);
        std::shared_ptr<OlderJobController> job = restore(runnerRequest);
        if (!job) {
            run.finish();
            return job;
        }
        c.logger->logScheduleTrace(QStringLiteral("Restore of %1 started through the job runner").arg(user), true);
        if (scheduled)
            tellMonitorsScheduledRestoreStarted(c, user);
        return job;
    });
}

// The run among the core operations and the older path: holds, ends,
// frames, retries, pause, resume and stop.
void linkRunToCore(SolvaneDaemonController *controller)
{
    const DaemonCoreContext &c = controller->context();
    // A core backup waits while the runner's engines run.
    c.coordinator->setBackupHoldCheck([] { return RunnerRun::anyActive(); });
    // The run ends with its older-path job (ended on any thread).
    c.runEnds->add([controller, run = c.runnerRun](const RunOutcome &ended) {
        if (ended.path != RunPath::Older || !ended.insideRunnerRun)
            return;
        const QString user = ended.user;
        const QVariantMap finalFrame = ended.finalFrame;
        const RunnerRun::Kind kind = ended.job == kIntRestore ? RunnerRun::Kind::Restore : RunnerRun::Kind::Backup;
        QMetaObject::invokeMethod(controller, [run, user, kind, finalFrame] {
            if (run->isActiveFor(user) && run->job()->kind == kind)
                run->finish(finalFrame);
        }, Qt::QueuedConnection);
    });
    routeRestores(c);
    // The runner's window, without a display: its labels follow the run's
    // frames on the main thread.
    OlderProgressController::setRunnerFrameObserver([controller, c](const QVariantMap &frame) {
        QMetaObject::invokeMethod(controller, [c, frame] {
            c.runnerWindow->take(frame);
            if (!c.runnerRun->isActive() || frame.value(QStringLiteral("type")).toString() != QLatin1String("Progress"))
                return;
            const QString state = frame.value(QStringLiteral("State")).toString();
            State::RunFrames &frames = c.runnerLink->runFrames;
            if (state == QLatin1String("Start"))
                frames = State::RunFrames{frame.value(QStringLiteral("operation")).toString(), QVariantMap()};
            else if (state == QLatin1String("InProgress"))
                frames.lastProgress = frame;
            if (frames.operation.isEmpty())
                frames.operation = frame.value(QStringLiteral("operation")).toString();
        }, Qt::QueuedConnection);
    });
    // A scheduled backup's progress stays off the monitor while its battery
    // is low.
    OlderProgressController::setRunnerMonitorGate([battery = &c.runnerLink->battery] { return battery->low(); });
    // Its retry labels are the engines' retry marks, queued in the same
    // order as the frames.
    // The observer outlives nothing: a controller gone hears no more marks.
    OlderEngineRetryState::setObserver(
        [controller = QPointer<SolvaneDaemonController>(controller), window = c.runnerWindow](bool engineOne, bool engineTwo) {
            if (!controller)
                return;
            QMetaObject::invokeMethod(
                controller.data(), [window, engineOne, engineTwo] { window->retryMarks(engineOne, engineTwo); },
                Qt::QueuedConnection);
        });
    // A client's pause, resume or stop of the account's backup or restore
    // acts on the runner's run when one of that kind runs for the account in
    // that profile: a local backup's only on the runner's local backup (the
    // application names that run so); anything else is the core's.
    c.entry->setRunControl([runner = c.runnerRun](const CoreOperationRequest &r) {
        RunnerRun &run = *runner;
        const std::optional<RunnerRun::Job> job = run.job();
        if (!job || job->account != r.user() || job->profile != r.profile())
            return false;
        const RunnerRun::Kind kind = r.isRestore() ? RunnerRun::Kind::Restore : RunnerRun::Kind::Backup;
        if (job->kind != kind || (r.type() == CoreOperationType::LocalBackup && !job->localBackup))
            return false;
        switch (r.action()) {
        case CoreOperationActionType::EPauseAction:
            run.pause();
            break;
        case CoreOperationActionType::EResumeAction:
            run.resume();
            break;
        case CoreOperationActionType::EStopAction:
            run.cancel();
            break;
        default:
            return false;
        }
        return true;
    });
}

} // namespace

} // namespace JobRunnerLinkPrivate

void JobRunnerLink::installRunHooks(SolvaneDaemonController *controller) { JobRunnerLinkPrivate::linkRunToCore(controller); }

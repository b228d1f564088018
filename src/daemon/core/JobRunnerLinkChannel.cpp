#include "core/JobRunnerLinkPrivate.h"
#include "core/JobRunnerLink.h"
#include "core/ChannelDispatcher.h"
#include "core/ClientRegistration.h"
#include "protocol/MonitorNoticeMessages.h"
#include "runner/RunnerNoScheduleNotice.h"
#include "core/SolvaneDaemonController.h"
#include "foundation/UserDS.h"
#include "runner/RunnerRun.h"
#include "runner/RunnerShowProgress.h"
#include "logging/HVBackupProgressLogger.h"

#include <QTcpSocket>

namespace JobRunnerLinkPrivate {

// The runner's progress in the monitors' windows, and the request that
// shows or hides it.
void linkShowProgress(SolvaneDaemonController *controller)
{
    // The runner's progress shows in the monitors' progress windows.
    RunnerRun *run = controller->context().runnerRun;
    UserDS *users = controller->context().users;
    controller->context().runnerLink->showProgress = new RunnerShowProgress(controller->applicationFilePathDaemonPreference(),
                                           {[run] { return run->isActive(); }, [run, users] {
                                                // Only the monitor of the run's profile: another
                                                // user's monitor never opens on this run.
                                                const std::optional<RunnerRun::Job> job = run->job();
                                                if (job && !job->profile.isEmpty())
                                                    users->sendData(RunnerShowProgress::request(), 0, job->profile);
                                            }});
}

namespace {

// A monitor asks to show the progress of scheduled jobs, or no more.
void installShowProgressAction(ChannelDispatcher *dispatcher, const DaemonCoreContext &context)
{
    if (dispatcher)
        dispatcher->setAction(ChannelMessageType::ShowProgressForScheduledJob, [logger = context.logger,
                                                                                link = context.runnerLink](const ChannelFrame &frame) {
            const std::optional<bool> show = frame.as<ShowProgressForScheduledJobMessage>().show;
            RunnerShowProgress *const showProgress = link->showProgress;
            if (!show || !showProgress) {
                logger->logDaemonTrace(QStringLiteral("ShowProgressForScheduledJob ignored: no boolean \"show\""), false);
                return;
            }
            if (*show)
                showProgress->show();
            else
                showProgress->hide();
        });
}

// A monitor that registers signs its account in at its profile: the
// schedule polls warn it when it has no scheduled backup.
void installNoScheduleNotice(ChannelDispatcher *dispatcher)
{
    if (dispatcher) {
        const ChannelDispatcher::Action before = dispatcher->action(ChannelMessageType::PingFromMonitor);
        ClientRegistration *registration = dispatcher->registration();
        dispatcher->setAction(ChannelMessageType::PingFromMonitor, [before, registration](const ChannelFrame &frame) {
            if (before)
                before(frame);
            const PingFromMonitorMessage &ping = frame.as<PingFromMonitorMessage>();
            if (!before && registration)
                registration->pingFromMonitor(ping, frame.socket);
            RunnerNoScheduleNotice::signedIn(ping.profileName.value_or(QString()),
                                             ping.solvaneUserName.value_or(QString()));
        });
    }
}

} // namespace

} // namespace JobRunnerLinkPrivate

void JobRunnerLink::installChannelActions(ChannelDispatcher *dispatcher, const DaemonCoreContext &context)
{
    JobRunnerLinkPrivate::installShowProgressAction(dispatcher, context);
    JobRunnerLinkPrivate::installNoScheduleNotice(dispatcher);
}

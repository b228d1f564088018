// System events: volumes mounted and unmounted (the mount table's changes),
// the console user (logind's session announcements) and the network's
// reachability (a probe). Each is set up once at start-up on the main
// thread and lives as long as the process.
#include "core/SolvaneDaemonController.h"

#include "notices/ChannelMessages.h"
#include "core/ConsoleUserWatcher.h"
#include "core/ClientRegistration.h"
#include "core/JobRunnerLink.h"
#include "core/OlderJobPath.h"
#include "core/ProfileSwitch.h"
#include "core/ReachabilityProbe.h"
#include "core/DaemonSchedulerOperations.h"
#include "runner/RunnerRun.h"
#include "scheduler/SolvaneSchedulerController.h"
#include "enumeration/DedupFileEnumeration.h"
#include "foundation/UserDS.h"
#include "operations/SolvaneCoreOperationMainController.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "platform/MountWatcher.h"
#include "platform/Paths.h"
#include "remote/RemoteAccess.h"
#include "logging/HVBackupProgressLogger.h"
#include "utility/HVUtility.h"
#include "utility/LoginSessions.h"

#include <QCoreApplication>

#include <QMetaObject>

namespace {

QList<std::shared_ptr<DedupFileEnumeration>> enumerators(UserDS *users)
{
    QList<std::shared_ptr<DedupFileEnumeration>> list;
    const auto controllers = users->fileEnumerationControllers();
    for (const UserDS::EnumerationEntry &entry : controllers)
        if (auto enumerator = std::dynamic_pointer_cast<DedupFileEnumeration>(entry.EnumerationObj))
            list << enumerator;
    return list;
}

// The scheduler's job on the core path, paused by a user who has logged
// out since: it goes on, as the monitor's resume would make it.
void resumePausedScheduledCoreJob(const DaemonCoreContext &c, const SolvaneSchedulerController &scheduler)
{
    if (!c.coordinator || !scheduler.isAnyScheduleOperationInProgress())
        return;
    const QString user = scheduler.userConsideredForSchedule();
    const QString profile = scheduler.profileConsideredForSchedule();
    for (const auto &job : c.coordinator->getAllOperationController()) {
        if (job->startType() != CoreOperationStartType::ScheduleStartType || job->userName() != user
            || job->profileName() != profile || job->opModelData().operationCurrentState() != SolvaneOperationDataModel::kPaused)
            continue;
        CoreOperationRequest request;
        request.userName = user;
        request.profileName = profile;
        request.operationType = job->type();
        request.operationDetailedType = job->detailedType();
        request.operationStartType = CoreOperationStartType::ScheduleStartType;
        request.actionType = CoreOperationActionType::EResumeAction;
        SolvaneCoreOperationsCoordinator *coordinator = c.coordinator;
        QMetaObject::invokeMethod(
            coordinator, [coordinator, request] { coordinator->pauseResumeCoreOperationWithPauseState(false, request); },
            Qt::QueuedConnection);
    }
}

// A switch of seat0's session. When it ends the daemon (the user came
// back to the seat), the running work is stopped in order and the service
// manager starts the daemon again.
void profileSwitchHandler(SolvaneDaemonController *daemon)
{
    ProfileSwitch::Services services;
    services.currentUserName = [daemon] { return daemon->mConsoleUserName(); };
    services.profileNameForConsole = [] { return HVUtility::consoleUserNameOrLoginWindow(); };
    services.hasLoginEntry = [](const QString &user) { return LoginSessions::userHasSession(user, false); };
    services.isDesktopRunning = [](const QString &user) { return LoginSessions::userHasSession(user, true); };
    // The session log of the job runner's scheduled backup, kept for a user
    // who comes back while it runs.
    services.sessionLogPath = [run = daemon->context().runnerRun] {
        const std::optional<RunnerRun::Job> job = run->job();
        return job && job->origin == QLatin1String("Scheduled") ? job->sessionLog : QString(QLatin1String(""));
    };
    services.solvaneUserName = [daemon] { return daemon->gSolvaneUserName(); };
    // The user logged out while a scheduled backup ran: nobody is left to
    // resume a pause they made, so the job's pause file says "0" and a
    // paused job goes on, the runner's or the core path's.
    services.updateSchedularPauseState = [c = daemon->context()] {
        if (const std::optional<RunnerRun::Job> job = c.runnerRun->job();
            job && job->origin == QLatin1String("Scheduled") && job->kind == RunnerRun::Kind::Backup) {
            SolvaneSchedulerController::writePauseStateFor(job->profile, job->account);
            if (c.runnerRun->isPaused())
                c.runnerRun->resume();
        }
        if (SolvaneSchedulerController *scheduler = c.scheduler ? c.scheduler->scheduler.load() : nullptr) {
            scheduler->releaseRunningJobPause();
            resumePausedScheduledCoreJob(c, *scheduler);
        }
    };
    // System events are rare: each note is written at once.
    services.trace = [logger = daemon->context().logger](const QString &text) { logger->logDaemonTrace(text, true); };
    ProfileSwitch handler(daemon->applicationFilePathLogoutState(), services);
    if (handler.profileSwitchHandler()) {
        daemon->stopRunningWorkForExit();
        QCoreApplication::exit(0);
    }
}

} // namespace

void SolvaneDaemonController::volumesChangedMountedNotification(const QString &devicePath)
{
    trace(QStringLiteral("Volume mounted: %1").arg(devicePath));
    for (const auto &enumerator : enumerators(mContext.users))
        enumerator->volumeMounted(devicePath);
}

void SolvaneDaemonController::volumesChangedUnMountedNotification(const QString &devicePath)
{
    trace(QStringLiteral("Volume unmounted: %1").arg(devicePath));
    for (const auto &enumerator : enumerators(mContext.users))
        enumerator->volumeUnmounted(devicePath);
    observeVolumeUnmountForOngoingBackupOperationsForVolumePath(devicePath);
    // The jobs of the older path hear it on this thread, where they run.
    if (mContext.olderJobs)
        mContext.olderJobs->volumeUnmounted(devicePath);
    // A drive of the runner's scheduled backup gone while it runs: the
    // run's logs will say its drives were disconnected.
    if (RunnerRun::volumeUnmountedDuringBackup(devicePath))
        trace(QStringLiteral("Volume UnMounted observed during schedule backup: %1").arg(devicePath));
}

void SolvaneDaemonController::observeVolumeUnmountForOngoingBackupOperationsForVolumePath(const QString &volumePath)
{
    // The controllers are asked on the coordinator's thread, as its stops are.
    SolvaneCoreOperationsCoordinator *coordinator = mContext.coordinator;
    QMetaObject::invokeMethod(
        coordinator,
        [coordinator, volumePath] {
            for (const auto &controller : coordinator->getAllOperationController())
                controller->volumeUnmountNotificationForVolumeName(volumePath);
        },
        Qt::QueuedConnection);
}

void SolvaneDaemonController::startSubsystemSystemEventsVolumes()
{
    static MountWatcher *watcher = nullptr;
    if (watcher)
        return;
    watcher = new MountWatcher(this);
    QObject::connect(watcher, &MountWatcher::volumeMounted, this, &SolvaneDaemonController::volumesChangedMountedNotification);
    QObject::connect(watcher, &MountWatcher::volumeUnmounted, this,
                     &SolvaneDaemonController::volumesChangedUnMountedNotification);
    QString reason;
    if (!watcher->start(&reason))
        trace(QStringLiteral("Mount and unmount notices are not available: %1").arg(reason));
    // Session switches come with the console-user watcher (logind).
}

void SolvaneDaemonController::didConsoleUserChanged(const QString &user)
{
    if (user.isEmpty() || user == QLatin1String(" ") || user == QLatin1String("loginwindow"))
        return;
    QMap<QString, QString> profiles = homeDirProfile();
    if (!profiles.values().contains(user)) {
        const QString home = Paths::homeFolder(user);
        if (!home.isEmpty()) {
            profiles.insert(home, user);
            setHomeDirProfile(profiles);
        }
    }
    // The job runner's own run is what the new user's monitor has missed;
    // its folder-watch runs show no window.
    const LegacyRunState run = mContext.runnerLink && mContext.runnerRun
                                   ? JobRunnerLink::legacyRunState(*mContext.runnerLink, *mContext.runnerRun)
                                   : LegacyRunState();
    if (run.mIsRunning && !run.mISCDPBackupRunning) {
        UserDS *ds = mContext.users;
        ds->sendData(ChannelMessages::scheduledBackupStatusStart(), 4, QString());
        ds->sendData(ChannelMessages::scheduledBackupToolTip(), 2, QString());
    }
    writeUserHomePath(consoleUserHome());
}

void SolvaneDaemonController::startSubsystemSystemEventsConsoleWatcher()
{
    static ConsoleUserWatcher *watcher = nullptr;
    if (watcher)
        return;
    watcher = new ConsoleUserWatcher(this);
    QObject::connect(watcher, &ConsoleUserWatcher::consoleUserChanged, this, [this](const QString &user) {
        setMConsoleUserName(user);
        trace(QStringLiteral("Console user changed: %1").arg(user));
        didConsoleUserChanged(user);
    });
    QObject::connect(watcher, &ConsoleUserWatcher::sessionSwitched, this, [this] { profileSwitchHandler(this); });
    QString reason;
    if (!watcher->start(&reason))
        trace(QStringLiteral("Console-user changes are not followed (%1): the console user is read when needed")
                  .arg(reason));
    if (!watcher->presentConsoleUser().isEmpty())
        setMConsoleUserName(watcher->presentConsoleUser());
}

void SolvaneDaemonController::startSubsystemSystemEventsReachability()
{
    static ReachabilityProbe *probe = nullptr;
    if (probe)
        return;
    probe = new ReachabilityProbe(this);
    QObject::connect(probe, &ReachabilityProbe::networkReachability, this, [this](bool reachable) {
        trace(QStringLiteral("NetworkReachability: %1").arg(reachable ? QStringLiteral("YES") : QStringLiteral("NO")));
        setIsNetworkRechable(reachable);
        mContext.remote->networkReachability(reachable);
    });
    probe->start();
}

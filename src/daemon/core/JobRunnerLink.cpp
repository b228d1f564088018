#include "core/JobRunnerLink.h"

#include "core/OlderJobPath.h"
#include "core/SolvaneDaemonController.h"
#include "foundation/UserDS.h"
#include "operations/OperationsCoordinator.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "runner/RunnerFolderWatch.h"
#include "runner/RunnerRun.h"
#include "runner/RunnerSchedulePoll.h"
#include "scheduler/SchedulerFiles.h"
#include "scheduler/SolvaneSchedulerController.h"
#include "utility/FileRegistry.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"

#include <QDir>
#include <QFileInfo>
#include <QMetaObject>

namespace JobRunnerLink {

namespace {

const QString kIntBackup = QStringLiteral("IntBackup");

HVBackupProgressLogger *logger() { return HVBackupProgressLogger::progressLogger(); }

QVariantMap olderRequest(const QString &state, const QString &user, const QString &profile)
{
    return QVariantMap{{QStringLiteral("JobType"), kIntBackup},
                       {QStringLiteral("State"), state},
                       {QStringLiteral("UserName"), user},
                       {QStringLiteral("Profile"), profile}};
}

// home folder -> profile of the local users and of the console user (who
// may be one the user list leaves out).
QMap<QString, QString> profilesNow(SolvaneDaemonController *controller)
{
    QMap<QString, QString> profiles = controller->homeDirProfile();
    if (const QString console = controller->getConsoleUserName(); !console.isEmpty())
        if (const QString home = Paths::homeFolder(console); !home.isEmpty())
            profiles.insert(home, console);
    return profiles;
}

// Starts the account's backup as the runner's run.
RunnerSchedulePoll::StartResult startRunnerBackup(SolvaneDaemonController *controller, const QString &user,
                                                  const QString &profile, const QString &origin)
{
    const QString home = profilesNow(controller).key(profile);
    // An account whose login details the profile does not hold cannot run.
    if (home.isEmpty() || !Paths::isSafeName(user))
        return RunnerSchedulePoll::StartResult::InvalidAccount;
    const QString login =
        FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("LoginDetailsFilePath")), {home, user});
    if (!QFileInfo(login).isFile())
        return RunnerSchedulePoll::StartResult::InvalidAccount;

    RunnerRun::Hooks hooks;
    hooks.stopEngines = [user, profile] { OlderJobPath::shared().checkForBackup(olderRequest(QStringLiteral("Stop"), user, profile)); };
    hooks.pauseEngines = [user, profile](bool paused) {
        OlderJobPath::shared().checkForBackup(olderRequest(paused ? QStringLiteral("Pause") : QStringLiteral("Resume"), user, profile));
    };
    hooks.sendToMonitors = [](const QVariantMap &frame) { UserDS::userDsObject()->sendData(frame, 0, QString()); };
    RunnerRun &run = RunnerRun::shared();
    if (!run.begin({RunnerRun::Kind::Backup, user, profile, QString(), origin}, hooks))
        return RunnerSchedulePoll::StartResult::Busy;
    if (OlderJobPath::shared().checkForBackup(olderRequest(QStringLiteral("Start"), user, profile)) != OlderJobPath::Result::Started) {
        run.finish();
        return RunnerSchedulePoll::StartResult::Busy;
    }
    logger()->logScheduleTrace(QStringLiteral("%1 backup of %2 started through the job runner").arg(origin, user), true);
    return RunnerSchedulePoll::StartResult::Started;
}

// The folder watches of the accounts whose continuous protection is on:
// each profile's accounts folder is looked through once at start-up.
void startFolderWatches(SolvaneDaemonController *controller)
{
    const QMap<QString, QString> profiles = profilesNow(controller);
    for (auto it = profiles.cbegin(); it != profiles.cend(); ++it) {
        for (const QString &user : RunnerFolderWatch::accountsOf(it.key())) {
            const std::optional<RunnerFolderWatch::Account> account =
                RunnerFolderWatch::watchedAccount(it.key(), it.value(), user);
            if (!account)
                continue;
            auto *watch = new RunnerFolderWatch(
                *account,
                [controller](const QString &u, const QString &p) {
                    return startRunnerBackup(controller, u, p, QStringLiteral("FolderWatch"))
                           == RunnerSchedulePoll::StartResult::Started;
                },
                [] { return RunnerRun::shared().isActive(); }, controller);
            watch->start();
        }
    }
}

} // namespace

bool takesOver() { return RunnerRun::settingOn(); }

void link(SolvaneDaemonController *controller)
{
    // A core backup waits while the runner's engines run.
    SolvaneCoreOperationsCoordinator::sharedCoordinator()->setBackupHoldCheck([] { return RunnerRun::anyActive(); });
    // The run ends with its older-path job (ended on any thread).
    OlderJobPath::shared().setFinishObserver([controller](const QString &user, const QString &jobType, const QString &) {
        if (jobType != kIntBackup)
            return;
        QMetaObject::invokeMethod(controller, [user] {
            if (RunnerRun::shared().isActiveFor(user))
                RunnerRun::shared().finish();
        }, Qt::QueuedConnection);
    });
    QObject::connect(controller, &SolvaneDaemonController::startupFinished, controller, [controller] {
        RunnerSchedulePoll::Hooks hooks;
        hooks.profiles = [controller] { return profilesNow(controller); };
        hooks.runActive = [] { return RunnerRun::shared().isActive(); };
        hooks.startMissed = [](const QString &home, const QString &account) {
            const QString path = SchedulerFiles::pathForKey(QStringLiteral("NotificationDetailsFilePath"), home, {account});
            return !path.isEmpty() && PropertyList::readDictionary(path).value(QStringLiteral("startMissedJobState")).toBool();
        };
        hooks.startBackup = [controller](const SolvaneScheduleItem &item) {
            return startRunnerBackup(controller, SolvaneSchedulerController::accountUserOf(item), item.profileName(),
                                     QStringLiteral("Scheduled"));
        };
        auto *poll = new RunnerSchedulePoll(std::move(hooks), controller);
        poll->start();
        logger()->logDaemonTrace(QStringLiteral("The job runner polls the schedules archives"), false);
        startFolderWatches(controller);
    });
}

} // namespace JobRunnerLink

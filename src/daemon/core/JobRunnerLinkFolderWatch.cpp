#include "core/JobRunnerLinkPrivate.h"
#include "foundation/ProfileFileReads.h"
#include "core/SolvaneDaemonController.h"
#include "foundation/UserDS.h"
#include "platform/Processes.h"
#include "platform/Timing.h"
#include "foundation/AccountLoginDetails.h"
#include "enumeration/DedupFileEnumeration.h"
#include "runner/RunnerFolderWatch.h"
#include "runner/RunnerFolderWatchStart.h"
#include "runner/RunnerRun.h"
#include "runner/RunnerSchedulePoll.h"
#include "logging/HVBackupProgressLogger.h"

namespace JobRunnerLinkPrivate {

namespace {

// The folder watch of each profile's signed-in account, when its
// continuous protection is on: each profile's files are read again every
// minute, and the watch starts, starts again or stops as they say
// (RunnerFolderWatchStart). The state, set and sign-in lie below the home,
// which may never answer: they are read on a worker counted against the
// profile's user, and the watch changes on this thread once they are read.
RunnerFolderWatch *makeFolderWatch(SolvaneDaemonController *controller, const RunnerFolderWatch::Account &account);

void initializeFolderWatches(SolvaneDaemonController *controller)
{
    struct Profile {
        std::shared_ptr<RunnerFolderWatchStart> start;
        bool readUnderWay = false;
    };
    static QMap<QString, Profile> profiles;
    const QMap<QString, QString> now = profilesNow(controller);
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const QString home = it.key();
        const QString profile = it.value();
        const std::optional<uid_t> uid = Processes::uidForUserName(profile);
        if (!uid)
            continue;
        Profile &entry = profiles[profile];
        if (entry.readUnderWay)
            continue;
        if (!entry.start)
            entry.start = std::make_shared<RunnerFolderWatchStart>(RunnerFolderWatchStart::Hooks{
                [controller](const RunnerFolderWatch::Account &account) { return makeFolderWatch(controller, account); },
                [run = controller->context().runnerRun, profile] {
                    const std::optional<RunnerRun::Job> job = run->job();
                    return job && job->origin == QLatin1String("FolderWatch") && job->profile == profile && run->cancel();
                }});
        entry.readUnderWay = true;
        using Read = std::pair<QString, std::optional<RunnerFolderWatch::Account>>;
        ProfileFileReads::later(
            *uid, controller,
            [home, profile] {
                const QString user = RunnerFolderWatch::signedInAccount(home);
                return Read{user, user.isEmpty() ? std::nullopt : RunnerFolderWatch::watchedAccount(home, profile, user)};
            },
            std::function<void(std::optional<Read>)>([controller, profile](std::optional<Read> read) {
                Profile &entry = profiles[profile];
                entry.readUnderWay = false;
                if (!read) {
                    controller->context().logger->logDaemonTrace(
                        QStringLiteral("The folder watch of %1 was not read: its home did not answer").arg(profile), true);
                    return;
                }
                entry.start->initialize(read->first, read->second);
            }));
    }
}

} // namespace

void startFolderWatches(SolvaneDaemonController *controller)
{
    initializeFolderWatches(controller);
    auto *timer = new Timing::Timer(controller);
    timer->setInterval(60000);
    QObject::connect(timer, &Timing::Timer::timeout, controller, [controller] { initializeFolderWatches(controller); });
    timer->start();
}

namespace {

RunnerFolderWatch *makeFolderWatch(SolvaneDaemonController *controller, const RunnerFolderWatch::Account &account)
{
    return new RunnerFolderWatch(
        account,
        [controller](const QString &u, const QString &p, const QStringList &paths, RunnerFolderWatch::Started started) {
            // A scheduled job of the profile (of any kind: a restore or a
            // local backup holds the runner too) that runs or is due
            // within minutes goes first; the changes wait till then. The
            // schedules lie below the home: read on a worker counted
            // against its owner, so that a home that does not answer holds
            // only this start, whose changes then wait.
            auto near = std::make_shared<bool>(false);
            ProfileFileReads::onWorkerBelowHome(
                controller, p, [near, p] { *near = DedupFileEnumeration::isBackupScheduleNear(p, QString(), 4, false); },
                [controller, u, p, paths, near, started = std::move(started)](bool answered) {
                    if (!answered) {
                        controller->context().logger->logDaemonTrace(
                            QStringLiteral("Folder watch backup of %1 waits: the schedules of %2 did not answer within %3 s")
                                .arg(u, p)
                                .arg(ProfileFileReads::kReadWaitMs / 1000),
                            true);
                        started(RunnerFolderWatch::Start::Wait);
                        return;
                    }
                    if (*near) {
                        controller->context().logger->logDaemonTrace(
                            QStringLiteral("Folder watch backup of %1 waits: a scheduled backup runs or is about to start").arg(u),
                            true);
                        started(RunnerFolderWatch::Start::Wait);
                        return;
                    }
                    controller->context().logger->logDaemonTrace(QStringLiteral("---gSolvaneUserName:%1").arg(u), true);
                    if (const std::optional<SolvaneUserData> record = AccountLoginDetails::accountRecord(p, u);
                        record && record->serverType() != AccountServerType::Rsync) {
                        const RunnerFolderWatch::ServerCheck server = RunnerFolderWatch::checkServer(
                            record->vornServerIP(), record->userName(), UserDS::userDsObject()->getVornSrvPort(p));
                        controller->setPortNumber(server.portArgument);
                        if (!server.quotaServerName.isEmpty())
                            controller->setGQuotaServerName(server.quotaServerName);
                        if (server.userAtServer.isEmpty()) {
                            started(RunnerFolderWatch::refuseWithoutServer(u, p));
                            return;
                        }
                        RunnerFolderWatch::serverKnown();
                    }
                    controller->context().logger->logDaemonTrace(QStringLiteral("From startCDPBackup - ExecuteBackup"), true);
                    started(startRunnerBackup(controller, u, p, QStringLiteral("FolderWatch"), QDateTime(), paths)
                                    == RunnerSchedulePoll::StartResult::Started
                                ? RunnerFolderWatch::Start::Started
                                : RunnerFolderWatch::Start::Wait);
                });
        },
        // A scheduled record that stopped a continuous run, or whose
        // account's login is being checked, starts first.
        [run = controller->context().runnerRun, link = controller->context().runnerLink] {
            return run->isActive() || link->loginsUnderWay > 0 || (link->poll && link->poll->holdsContinuous());
        },
        controller);
}

} // namespace

} // namespace JobRunnerLinkPrivate

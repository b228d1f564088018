#include "core/JobRunnerLinkPrivate.h"
#include "foundation/ProfileFileReads.h"
#include "mirror/ListingMirror.h"
#include "core/OlderJobPath.h"
#include "runner/RunnerCutOff.h"
#include "notices/ChannelMessages.h"
#include "remote/ConsoleUserFiles.h"
#include "remote/RemoteAccess.h"
#include "foundation/DaemonSupportFileManager.h"
#include "registries/FileCodes.h"
#include "utility/HVUtility.h"
#include "core/SolvaneDaemonController.h"
#include "older/OlderEngineDriver.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "foundation/AccountLoginDetails.h"
#include "core/DaemonAccountLayer.h"
#include "core/DaemonHousekeeping.h"
#include "runner/RunnerLoginServers.h"
#include "runner/RunnerQuota.h"
#include "runner/RunnerRootListing.h"
#include "runner/RunnerRun.h"
#include "runner/RunnerShowProgress.h"
#include "runner/RunnerSchedulePoll.h"
#include "foundation/SchedulerFiles.h"
#include "scheduler/SolvaneSchedulerController.h"
#include "registries/FileRegistry.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMetaObject>
#include <thread>

namespace JobRunnerLinkPrivate {

namespace {

// The mirror update after an online run reads from the listing details
// whether the run was scheduled, whether automatic sync is on and which
// computer folder the account's paths sit under; it clears them again.
// Written at the start, so they describe this run and not the settings
// at its end.
void markListingDetails(const QString &user, const QString &profile, bool scheduled)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    const auto entry = [&](DaemonFileCode code) {
        return PropertyList::fromData(ConsoleUserFiles::read(profile, files.pathForApplicationFile(code))).toMap().value(user).toMap();
    };
    const QVariantMap state = entry(DaemonFileCode::MultiplePCStateFilePath);
    const bool ownFolder = state.value(QStringLiteral("EnableMultipleMacBackupKey")).toString() == QLatin1String("1");
    ListingMirror::setDetail(profile, user, QStringLiteral("ISMultiplePCEnabled"), ownFolder);
    ListingMirror::setDetail(profile, user, QStringLiteral("MultiplePCName"),
                             ownFolder ? state.value(QStringLiteral("MultipleMacFolderName")) : QVariant());
    ListingMirror::setDetail(profile, user, QStringLiteral("IsScheduleBackupRun"), scheduled);
    ListingMirror::setDetail(profile, user, QStringLiteral("ISAutosyncEnabled"),
                             entry(DaemonFileCode::ApplicationUserDefault).value(QStringLiteral("AutomaticSync")).toBool());
}

// Whether the runner's backup run of the account is still there to start;
// a run cancelled meanwhile ends here without starting.
bool runnerBackupStillWanted(const DaemonCoreContext &c, const QString &user, const QString &profile, const QString &jobType)
{
    RunnerRun &run = *c.runnerRun;
    if (!run.isActiveFor(user) || run.job()->kind != RunnerRun::Kind::Backup)
        return false;
    if (run.isCancelled()) {
        run.finish(OlderJob::progressMessage(jobType, QStringLiteral("Cancel"), user,
                                             QVariantMap{{QStringLiteral("Profile"), profile}}));
        return false;
    }
    return true;
}

bool startRunnerEngines(const DaemonCoreContext &c, const QString &user, const QString &profile, const QString &origin,
                        const QString &jobType, const QVariantMap &extra);

// Starts the engines of the runner's backup run of the account, begun
// already; the run backs up into the server folder the profile's recorded
// choice names. A run cancelled meanwhile ends without starting; false
// (and the run ended) when the older path does not start it. An online
// backup first marks its listing details, which lie below the profile's
// home: on a worker counted against the profile's user, the engines
// starting on this thread once they are written (true then: the run goes
// on from there).
bool launchRunnerBackup(const DaemonCoreContext &c, const QString &user, const QString &profile, const QString &origin,
                        const QString &jobType = kIntBackup, const QVariantMap &extra = QVariantMap())
{
    if (!runnerBackupStillWanted(c, user, profile, jobType))
        return false;
    c.logger->logScheduleTrace(QStringLiteral("ExecuteBackup : Schedule start"), true);
    c.logger->logScheduleTrace(QStringLiteral("ExecuteBackup : Reset of Flags/Logs completed"), true);
    // A leftover classic tunnel is stopped by the engines' own start; the
    // logs grown past their limits since start-up go before the run adds to
    // them.
    c.logger->logScheduleTrace(QStringLiteral("ExecuteBackup : killPrevious Havrel Rsync Executables"), true);
    DaemonHousekeeping::cleanupLogFiles(c.logger);
    c.logger->logScheduleTrace(QStringLiteral("ExecuteBackup : cleanupLogFiles before start"), true);
    if (jobType != kIntBackup)
        return startRunnerEngines(c, user, profile, origin, jobType, extra);
    const bool scheduled = origin == QLatin1String("Scheduled");
    const std::optional<uid_t> owner = Processes::uidForUserName(profile);
    if (!owner) {
        // No user of this computer: no home of a user's to wait on.
        markListingDetails(user, profile, scheduled);
        return startRunnerEngines(c, user, profile, origin, jobType, extra);
    }
    ProfileFileReads::later(
        *owner, QCoreApplication::instance(),
        [user, profile, scheduled] {
            markListingDetails(user, profile, scheduled);
            return true;
        },
        std::function<void(std::optional<bool>)>([c, user, profile, origin, jobType, extra](std::optional<bool> marked) {
            if (!marked)
                c.logger->logDaemonTrace(
                    QStringLiteral("The listing details of %1 not marked before its run: its home did not answer").arg(user), true);
            if (runnerBackupStillWanted(c, user, profile, jobType))
                startRunnerEngines(c, user, profile, origin, jobType, extra);
        }));
    return true;
}

// The engines' start of a launch, its details marked.
bool startRunnerEngines(const DaemonCoreContext &c, const QString &user, const QString &profile, const QString &origin,
                        const QString &jobType, const QVariantMap &extra)
{
    RunnerRun &run = *c.runnerRun;
    BackupRestoreMessage start = olderRequest(QStringLiteral("Start"), user, profile, jobType);
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        start.extra.insert(it.key(), it.value());
    // A deduplicating account's run fails on a dedup check that does not
    // answer; its files are not sent up unchecked.
    start.extra.insert(QStringLiteral("FailOnDedupCheck"), true);
    start.extra.insert(OlderEngineDriver::jobRunnerKey(), true);
    start.extra.insert(QStringLiteral("RunnerOrigin"), origin);
    if (c.olderJobs->checkForBackup(start) != OlderJobPath::Result::Started) {
        run.finish();
        return false;
    }
    // Paused while its server folder was being asked: the engines hold.
    if (run.isPaused())
        c.olderJobs->checkForBackup(olderRequest(QStringLiteral("Pause"), user, profile, jobType));
    c.logger->logScheduleTrace(QStringLiteral("%1 backup of %2 started through the job runner").arg(origin, user), true);
    // A scheduled run's start reaches the monitors by its scheduled name:
    // the start itself the monitor of its profile (it names the account),
    // the scheduled state and its tool tip every monitor. A folder-watch
    // run comes and goes without them.
    if (origin == QLatin1String("Scheduled")) {
        const QString operation = scheduledOperation(jobType);
        c.users->sendData(ChannelMessages::legacyProgress(operation, QStringLiteral("Start"), user), 100, profile);
        // With users' logout states kept, a monitor that comes back from a
        // session switch may have missed the first: the start goes once more.
        if (SchedulerFiles::logoutStateKept())
            c.users->sendData(ChannelMessages::legacyProgress(operation, QStringLiteral("Start"), user), 100, profile);
        c.users->sendData(ChannelMessages::scheduledBackupStatusStart(), 4, QString());
        c.users->sendData(ChannelMessages::scheduledBackupToolTip(), 2, QString());
    }
    if (RunnerShowProgress *show = c.runnerLink->showProgress)
        show->runBegan();
    return true;
}

// The home of the profile when the account's login details lie there;
// empty when the account cannot run in that profile.
QString homeOfAccount(SolvaneDaemonController *controller, const QString &user, const QString &profile)
{
    const QString home = profilesNow(controller).key(profile);
    if (home.isEmpty() || !Paths::isSafeName(user))
        return QString();
    const QString login =
        FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("LoginDetailsFilePath")), {home, user});
    return QFileInfo(login).isFile() ? home : QString();
}

// A start that failed for a reason of its own: traced with that reason
// (the schedule trace and the session log), never told as a busy account.
RunnerSchedulePoll::StartResult startFailed(const DaemonCoreContext &c, const QString &origin, const QString &user,
                                            const QString &why)
{
    const QString line = QStringLiteral("%1 job of %2 did not start: %3").arg(origin, user, why);
    c.logger->logScheduleTrace(line, true);
    c.logger->logDaemonSession(line, true);
    return RunnerSchedulePoll::StartResult::Failed;
}

// Starts the account's backup to its local drive as the runner's run: the
// drive the account's destination file names (read without following a
// link in the home).
RunnerSchedulePoll::StartResult startRunnerLocalBackup(SolvaneDaemonController *controller, const QString &user,
                                                       const QString &profile, const QDateTime &scheduleTime)
{
    const QString home = homeOfAccount(controller, user, profile);
    if (home.isEmpty())
        return RunnerSchedulePoll::StartResult::InvalidAccount;
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    const QString drive =
        ConsoleUserFiles::readText(profile, files.pathForApplicationFile(DaemonFileCode::DestinationDrivePath)).trimmed();
    // A drive the profile's Wi-Fi drives list names is a Wi-Fi storage
    // device: its small files go in batches over the device's own interface.
    const QString wifiList = HVLocalizedString(QStringLiteral("WifrAruzoPath"));
    const bool wifi = wifiList.startsWith(QLatin1String("~/"))
                      && HVUtility::wifiListNamesVolume(
                          PropertyList::fromData(ConsoleUserFiles::read(profile, Paths::standardize(home + wifiList.mid(1)))),
                          drive);
    const DaemonCoreContext &c = controller->context();
    const QString origin = QStringLiteral("Scheduled");
    // An interactive backup of the account holds the start.
    if (c.olderJobs->slotHeld(kIntLocalBackup, user, profile))
        return RunnerSchedulePoll::StartResult::Busy;
    RunnerRun &run = *c.runnerRun;
    RunnerRun::Job job{RunnerRun::Kind::Backup, user, profile, QString(), origin, QString(), scheduleTime};
    job.localBackup = true;
    if (!run.begin(job, runHooks(c, user, profile, kIntLocalBackup)))
        return startFailed(c, origin, user, QStringLiteral("the job runner could not take the run"));
    c.runnerLink->dailyCall.jobStarted();
    // An ejected or unknown drive ends the run with the older path's own
    // failure, told to the account's clients.
    return launchRunnerBackup(c, user, profile, origin, kIntLocalBackup,
                              QVariantMap{{QStringLiteral("DriveName"), drive}, {QStringLiteral("isWifiDevice"), wifi}})
               ? RunnerSchedulePoll::StartResult::Started
               : startFailed(c, origin, user, QStringLiteral("the local backup could not be launched"));
}

// Starts the restore of the account's saved restore set into its saved
// restore location, as the runner's restore run.
RunnerSchedulePoll::StartResult startRunnerRestore(SolvaneDaemonController *controller, const QString &user,
                                                   const QString &profile, const QDateTime &scheduleTime,
                                                   int frequency)
{
    if (homeOfAccount(controller, user, profile).isEmpty())
        return RunnerSchedulePoll::StartResult::InvalidAccount;
    const DaemonCoreContext &c = controller->context();
    const QString origin = QStringLiteral("Scheduled");
    // An interactive restore of the account holds the start.
    if (c.olderJobs->slotHeld(kIntRestore, user, profile) || c.olderJobs->slotHeld(kIntLocalRestore, user, profile))
        return RunnerSchedulePoll::StartResult::Busy;
    if (c.runnerRun->isActive())
        return startFailed(c, origin, user, QStringLiteral("the job runner has a run already"));
    BackupRestoreMessage start = olderRequest(QStringLiteral("Start"), user, profile, kIntRestore);
    start.extra.insert(QStringLiteral("RunnerOrigin"), QStringLiteral("Scheduled"));
    start.extra.insert(kRunnerScheduleTime, scheduleTime);
    start.extra.insert(kRunnerScheduleFrequency, QString::number(frequency));
    // The restore's own routing makes it the runner's run.
    return c.olderJobs->checkForBackup(start) == OlderJobPath::Result::Started
               ? RunnerSchedulePoll::StartResult::Started
               : startFailed(c, origin, user, QStringLiteral("the restore could not be started"));
}

} // namespace

// Starts the account's backup as the runner's run; selected, when given,
// is its set (the folder watch's changes) in place of the backup set.
RunnerSchedulePoll::StartResult startRunnerBackup(SolvaneDaemonController *controller, const QString &user,
                                                  const QString &profile, const QString &origin,
                                                  const QDateTime &scheduleTime,
                                                  const QStringList &selected)
{
    const QVariantMap extra =
        selected.isEmpty() ? QVariantMap() : QVariantMap{{QStringLiteral("SelectedPaths"), selected}};
    // An account whose login details the profile does not hold cannot run.
    const QString home = homeOfAccount(controller, user, profile);
    if (home.isEmpty())
        return RunnerSchedulePoll::StartResult::InvalidAccount;

    const DaemonCoreContext &c = controller->context();
    const RunnerRun::Hooks hooks = runHooks(c, user, profile, kIntBackup);
    // An interactive backup of the account holds the start.
    if (c.olderJobs->slotHeld(kIntBackup, user, profile))
        return RunnerSchedulePoll::StartResult::Busy;
    RunnerRun &run = *c.runnerRun;
    if (!run.begin({RunnerRun::Kind::Backup, user, profile, QString(), origin, QString(), scheduleTime}, hooks))
        return startFailed(c, origin, user, QStringLiteral("the job runner could not take the run"));
    c.runnerLink->dailyCall.jobStarted();
    if (origin == QLatin1String("Scheduled")) {
        // A scheduled run stops at the account's cut-off time and brings
        // its quota record up to date (a network call: off the main thread),
        // unless the same account's start did within the last 31 minutes.
        RunnerCutOff::watch(controller, home, user, profile, scheduleTime);
        // Without a stored password the total is asked of the
        // recalculation script instead of the credential lookup.
        const std::optional<SolvaneUserData> account = AccountLoginDetails::accountRecord(profile, user);
        if (c.runnerLink->lastQuotaRefresh.take(user, Timing::now())) {
            std::thread([accounts = c.accounts, home, user, profile, password = account ? account->password() : QString()] {
                const QString path = AccountLoginDetails::homePath(QStringLiteral("UserDetailsPath"), home, {user});
                if (path.isEmpty() || !accounts)
                    return;
                const RunnerQuota::CredentialLookup lookup{
                    [&] { return accounts->getHavrelUsernamePasswordFromSolvaneUsername(user, password, profile); },
                    [&](QString *error, HttpError *failure) {
                        return DaemonAccountLayer::credentialLookupReply(user, password, profile, error, failure);
                    }};
                RunnerQuota::refresh(path, home, user, password, lookup);
            }).detach();
        }
    }
    // A classic account's root listing says which server folder this run
    // backs up into, so it is asked before the engines start. It waits on
    // the network (off the main thread, within the script call's own time
    // limit); a listing that does not answer leaves the stored choice.
    if (const std::optional<SolvaneUserData> account = AccountLoginDetails::accountRecord(profile, user);
        account && account->serverType() == AccountServerType::Rsync && !account->password().isEmpty()) {
        const QString state = Paths::standardize(HVLocalizedString(QStringLiteral("MultiplePCStateFilePath")), profile);
        RunnerRootListing::refreshInBackground(controller, state, home, user, account->password(),
                                               [c, user, profile, origin, extra](const std::optional<QString> &) {
                                                   launchRunnerBackup(c, user, profile, origin, kIntBackup, extra);
                                               });
        return RunnerSchedulePoll::StartResult::Started;
    }
    return launchRunnerBackup(c, user, profile, origin, kIntBackup, extra)
               ? RunnerSchedulePoll::StartResult::Started
               : startFailed(c, origin, user, QStringLiteral("the backup could not be launched"));
}

namespace {

// Before a scheduled job of a storage-service account: at most once a day
// per account and once per job, the account-details script is asked for
// the account's current server names, which go into its schedule records
// and login file. The call runs off the main thread and the job does not wait for
// it (the names serve the next jobs): a script that is down or slow holds
// no job back. Not right after a quick restart, as the scheduler's own
// call; a failed call is tried again before the next job.
void dailyAccountDetails(SolvaneDaemonController *controller, const QString &user, const QString &profile)
{
    const DaemonCoreContext &c = controller->context();
    const std::optional<SolvaneUserData> account = AccountLoginDetails::accountRecord(profile, user);
    if (user.isEmpty() || !c.accounts || !account || account->serverType() == AccountServerType::Rsync
        || account->password().isEmpty())
        return;
    const QString key = profile + u'/' + user;
    // This daemon looks no account's servers up by location before a job:
    // the script is what names them.
    if (!c.runnerLink->dailyCall.take({key, user, Timing::now(), c.remote && c.remote->isDaemonStartedWithin5mins(), false},
                                      *c.logger))
        return;
    const QString home = homeOfAccount(controller, user, profile);
    if (home.isEmpty()) {
        c.runnerLink->dailyCall.callFailed(key);
        return;
    }
    c.logger->logDaemonTrace(QStringLiteral("Calling login script before schedule backup from makeScriptCallPerDay %1").arg(user),
                             true);
    std::thread([accounts = c.accounts, logger = c.logger, link = c.runnerLink, home, user, profile, key,
                 password = account->password()] {
        const bool answered = accounts->getHavrelDetailsForUser(user, password, profile, true);
        const DaemonAccountLayer::Fields fields = accounts->fields();
        if (!answered) {
            logger->logDaemonTrace(QStringLiteral("getHavrelDetailsForUser is NO "), true);
            QMetaObject::invokeMethod(QCoreApplication::instance(), [link, key] { link->dailyCall.callFailed(key); },
                                      Qt::QueuedConnection);
            return;
        }
        logger->logDaemonTrace(QStringLiteral("makeScriptCallPerDay"), true);
        RunnerLoginServers::spread(home, profile, user, {fields.serverName, fields.quotaServerName}, fields.userAtServer);
    }).detach();
}

} // namespace

// Starts the run of a due record: its own kind of job, its backup online
// or to the local drive, or its restore.
RunnerSchedulePoll::StartResult startScheduledRun(SolvaneDaemonController *controller, const SolvaneScheduleItem &item)
{
    const QString user = SolvaneSchedulerController::accountUserOf(item);
    // The run's server: the account's login details name it, else the
    // record does.
    const QString home = profilesNow(controller).key(item.profileName());
    const QString login = home.isEmpty() || !Paths::isSafeName(item.solvaneUserName())
                              ? QString()
                              : FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("LoginDetailsFilePath")),
                                                               {home, item.solvaneUserName()});
    const QVariantMap details = login.isEmpty() ? QVariantMap() : ProfileFileReads::readDictionaryAt(login);
    const QString server = details.isEmpty() ? item.serverName() : details.value(QStringLiteral("serverName")).toString();
    controller->context().logger->logScheduleTrace(
        QStringLiteral(">>>>>userFilePath(%1)\n gServerName:%2\n").arg(login, server), true);
    controller->context().logger->logDaemonSession(QStringLiteral("**********"), true);
    dailyAccountDetails(controller, user, item.profileName());
    if (item.scheduleType() == ScheduleType::Restore)
        return startRunnerRestore(controller, user, item.profileName(), item.scheduleTime(), int(item.frequency()));
    switch (item.backupType()) {
    case ScheduleBackupType::Online:
        return startRunnerBackup(controller, user, item.profileName(), QStringLiteral("Scheduled"),
                                 item.scheduleTime());
    case ScheduleBackupType::Local:
        return startRunnerLocalBackup(controller, user, item.profileName(), item.scheduleTime());
    default:
        controller->context().logger->logScheduleTrace(
            QStringLiteral("Schedule of %1 moved on without a run: the job runner does not run backups of type %2")
                .arg(user)
                .arg(int(item.backupType())),
            true);
        return RunnerSchedulePoll::StartResult::InvalidAccount;
    }
}

} // namespace JobRunnerLinkPrivate

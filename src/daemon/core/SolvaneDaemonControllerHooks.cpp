// The start-up steps of the subsystems: each hook is called from its place
// in awakeFromNib and starts its subsystem, or links it to the channel and
// to the controller. The lower folders (core operations, enumeration,
// remote management) never reach those themselves; the links below install
// what they ask for. A step whose work is done elsewhere says where.
#include "core/SolvaneDaemonController.h"

#include "foundation/ProfileFileReads.h"
#include "core/AccountDatabaseLink.h"
#include "core/ChannelDispatcher.h"
#include "notices/ChannelMessages.h"
#include "core/ChannelServer.h"
#include "core/ClientRegistration.h"
#include "core/ContinuousProtectionBridge.h"
#include "core/ContinuousProtectionLink.h"
#include "core/DaemonComposition.h"
#include "core/DaemonHookCensus.h"
#include "core/DaemonHousekeeping.h"
#include "core/JobRunnerLink.h"
#include "core/LegacyUnlimitedCleanup.h"
#include "mirror/ListingMirror.h"
#include "core/LocalDestinationRefresh.h"
#include "enumeration/HVSizeCalculationDelegate.h"
#include "enumeration/SizeCalculationScheduler.h"
#include "mirror/MirrorListing.h"
#include "autosync/AutoSync.h"
#include "core/LocalBackupUsageReport.h"
#include "core/OperationStopHelpers.h"
#include "core/SolvaneAutoUnistaller.h"
#include "core/SizeCalculationLink.h"
#include "core/DaemonAccountLayer.h"
#include "core/LoginIndexCheck.h"
#include "core/SystemInfoUpload.h"
#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/EnumerationRequests.h"
#include "filestate/DataBaseController.h"
#include "foundation/UserDS.h"
#include "operations/SolvaneCoreOperationEntry.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "runner/RunnerProcessFiles.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "utility/HVUtility.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"

#include <QCoreApplication>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>

#include <chrono>
#include <optional>
#include <thread>

// Installs the channel actions of "clientCoreOperation" and
// "bandwidthThrottleChanged" on a dispatcher.
void installCoreOperationChannelActions(ChannelDispatcher &dispatcher, const DaemonCoreContext &context)
{
    SolvaneCoreOperationEntry *e = context.entry;
    // The frame's data becomes the request here, once; a malformed one is
    // refused (traced, and a start answered) and goes no further.
    dispatcher.setAction(ChannelMessageType::clientCoreOperation, [e, logger = context.logger](const ChannelFrame &frame) {
        if (std::optional<CoreOperationRequest> request = ChannelDispatcher::coreOperationRequestOf(frame, logger)) {
            request->asker = QPointer<QObject>(frame.socket.data());
            e->receivedCoreOperationMessageWithDetails(*request);
        }
    });
    dispatcher.setAction(ChannelMessageType::bandwidthThrottleChanged, [e](const ChannelFrame &frame) {
        e->receivedBandwidthThrottleChangedMessageWithDetails(frame.as<BandwidthThrottleChangedMessage>());
    });
    // A client that registers or signs in while the account's backup or
    // restore runs hears its last progress at once, not at the next step.
    if (ClientRegistration *registration = dispatcher.registration())
        registration->services().sendProgressForOngoingCoreOperationToUser = [e](const QString &user,
                                                                                  const QString &profile) {
            e->sendProgressForOngoingCoreOperationToUser(user, profile);
        };
}

// Installs the channel actions of "Enumeration" and "DeleteOperation", and
// the last-index fetch of a sign-in; the work waits in the enumeration
// requests' queue.
void installEnumerationChannelActions(ChannelDispatcher &dispatcher, const DaemonCoreContext &context)
{
    using namespace EnumerationRequests;
    dispatcher.setAction(ChannelMessageType::Enumeration, [](const ChannelFrame &frame) {
        inRequestQueue([request = frame.as<EnumerationMessage>()] { enumerationMessage(request); });
    });
    dispatcher.setAction(ChannelMessageType::DeleteOperation, [](const ChannelFrame &frame) {
        inRequestQueue([request = frame.as<DeleteOperationMessage>()] { deleteFilesDB(request); });
    });
    // A sign-in to another account fetches that account's last file index;
    // the utility run waits in the request queue, before the enumeration.
    if (ClientRegistration *registration = dispatcher.registration())
        registration->services().getLastIndexAndUpdate = [](const QString &user, const QString &profile) {
            inRequestQueue([user, profile] { getLastIndexAndUpdate(user, profile); });
        };
    // A sign-in to a deduplicating account enumerates its set; the walk
    // waits in the request queue behind the last-index fetch. Another
    // account's enumerator leaving the profile stops at once.
    if (ClientRegistration *registration = dispatcher.registration()) {
        registration->services().startEnumeration = [](const EnumerationRequest &request) {
            inRequestQueue([request] { startEnumeration(request); });
        };
        registration->services().stopEnumeration = [](const QString &profile, const QString &backupType) {
            if (auto enumerator = enumeratorFor(profile, QString(), backupType))
                enumerator->stopEnumeration();
        };
    }
    // A deduplicating account's sign-in records the server index's
    // recreate time when it is not known yet.
    if (ClientRegistration *registration = dispatcher.registration()) {
        registration->services().callForPerformSyncCheck = [context](const EnumerationRequest &request) {
            LoginIndexCheck::callForPerformSyncCheck(context, request);
        };
        // Whether remote management applies to a profile's account.
        registration->services().validateUser = DaemonAccountLayer::validateUser;
    }
    // What a registration or sign-in asks of the profile's enumeration and
    // file-state database. The database work waits in the request queue,
    // in order with the last-index fetch and the enumeration it precedes,
    // so that the channel's thread never waits on a database.
    if (ClientRegistration *registration = dispatcher.registration()) {
        RegistrationServices &services = registration->services();
        services.isCDPEnumeration = [](const QString &user, const QString &profile) {
            const auto enumerator = enumeratorFor(profile, user, QStringLiteral("Online"));
            return enumerator && enumerator->isCDPEnumerationRunning();
        };
        services.updateFileDetailsClient = [](const QString &profile, const QString &user, const QString &backupType,
                                              bool isCDP) {
            if (isCDP)
                return;
            // The counts go to every application of the profile as they are
            // when read: one read waiting serves every registration meanwhile.
            inRequestQueueOnce(QStringLiteral("counts\n%1\n%2\n%3").arg(profile, user, backupType),
                               [profile, user, backupType] { updateFileDetailsClient(profile, user, backupType, false, false); });
        };
        services.copyMainDBToCacheDB = [](const QString &user, const QString &profile) {
            inRequestQueue([user, profile] {
                if (auto db = DataBaseController::controllerForUser(user, profile))
                    db->copyMainDBToCacheDB();
            });
        };
        services.dbControllerForUser = [](const QString &user, const QString &profile) {
            inRequestQueue([user, profile] { DataBaseController::controllerForUser(user, profile); });
        };
    }
}

namespace {

// How often, and how far apart, a backup's end tries to queue its mirror
// request while the user holds the request file's lock (each try waits
// on the lock as every lock does, a few seconds).
constexpr int kMirrorRequestTries = 5;
constexpr std::chrono::seconds kMirrorRequestPause{1};

// The enumeration's start-up link: the enumeration of deduplicating
// accounts and the scheduled check every 30 seconds (its channel actions
// are the composition's).
void linkEnumerationToDaemonController(SolvaneDaemonController *controller)
{
    using namespace EnumerationRequests;
    QObject::connect(controller, &SolvaneDaemonController::startupFinished, controller, [controller] {
        inRequestQueue([profiles = controller->homeDirProfile()] { StartEnumerationForDedupAccounts(profiles); });
        {
            // The console user counts even before its watcher has named it.
            QMap<QString, QString> profiles = controller->homeDirProfile();
            const QString console = controller->getConsoleUserName();
            const QString home = console.isEmpty() ? QString() : Paths::homeFolder(console);
            if (!home.isEmpty() && !profiles.values().contains(console))
                profiles.insert(home, console);
            LoginIndexCheck::startupPass(controller->context(), profiles);
        }
        // The scheduled check every 30 seconds; its work runs in the request queue.
        auto *timer = new Timing::Timer(controller);
        timer->setInterval(30000);
        QObject::connect(timer, &Timing::Timer::timeout, controller, [controller] {
            inRequestQueue([profiles = controller->homeDirProfile()] { checkForEnumeration(profiles); });
        });
        timer->start();
    });
}

} // namespace

// Operations coordinator: setDaemonController on the shared coordinator.
// The controller's own channel actions ("SaveRootDeviceInfo",
// "ResetBackupStatus", "SetPermisson") are linked here too, and the account
// upkeep (the account kind the catalogue merges ask for, the sweep of
// legacy unlimited accounts once the start-up is done).
void SolvaneDaemonController::startSubsystemCoordinatorLink()
{
    // (The coordinator and its entry are made on the main thread by the
    // composition, with their hooks.)
    linkAccountUpkeep(this);
    // Every hook the daemon needs is checked once start-up has ended.
    DaemonHookCensus::traceAfterStartup(this);
}

// Housekeeping: cleanupLogFiles and truncateSessionLogs.
void SolvaneDaemonController::startSubsystemHousekeepingLogCleanup()
{
    DaemonHousekeeping::cleanupLogFiles(mContext.logger);
    DaemonHousekeeping::truncateSessionLogs();
}
// Housekeeping: writeReatinOperationFile (the retention defaults file).
void SolvaneDaemonController::startSubsystemHousekeepingRetentionDefaults() { DaemonHousekeeping::writeReatinOperationFile(); }
// Housekeeping: deleteAPICallInfoFile for every local user.
void SolvaneDaemonController::startSubsystemHousekeepingGroupCallInfo()
{
    DaemonHousekeeping::deleteAPICallInfoFile(mContext.logger, homeDirProfile());
}
// Housekeeping: killPreviousHavrelSchRsyncExcutables (checked kills only).
void SolvaneDaemonController::startSubsystemHousekeepingTunnelKill() { DaemonHousekeeping::killPreviousHavrelSchRsyncExcutables(mContext.logger); }
// Housekeeping: clearSchedulerBackupStatus. (The scheduler's tunnel was
// stopped by its PID file at the tunnel kill; nothing started one since.)
void SolvaneDaemonController::startSubsystemHousekeepingExecutables()
{
    DaemonHousekeeping::clearSchedulerBackupStatus(applicationFilePathStatus());
}
// Housekeeping: deleteTempFolders, the thumbnail work left for the console
// user's last account.
void SolvaneDaemonController::startSubsystemHousekeepingTempFolders()
{
    // The login details the start-up read (off the main thread) at step 21.
    if (const auto &details = mStartupLoginDetails)
        DaemonHousekeeping::deleteTempFolders(mContext.logger, getConsoleUserName(),
                                              details->value(QStringLiteral("SolvaneUsername")).toString());
}
// Housekeeping: the update-check thread with its 30-second timer.
void SolvaneDaemonController::startSubsystemHousekeepingUpdateCheckThread() { DaemonHousekeeping::startCheckForUpdateTimer(this); }
// Housekeeping: the stop-transfer check; the size calculators' 5-second tick
// runs on their scheduler's own thread (startSubsystemSizeCalculators).
void SolvaneDaemonController::startSubsystemHousekeepingStopTransferThread() {}
// Periodic cleanup: the 86,400-second thread and the one-off pass after 60 s.
// (Its pass is the composition's hook.)
void SolvaneDaemonController::startSubsystemHousekeepingPeriodicCleanup() { DaemonHousekeeping::startPeriodicCleanupTimer(mContext, this); }

// Older job runner: the two engine runners mEngineOne and mEngineTwo.
// Their job factories are the composition's (installed before the first
// step); each job makes its engines.
void SolvaneDaemonController::startSubsystemOlderRunnerEngines() {}
// Job runner: the run folders a run left behind when the daemon stopped
// part way through it.
void SolvaneDaemonController::startSubsystemOlderRunnerProcessFiles()
{
    for (const QString &account : RunnerProcessFiles::sweepAll())
        logger()->logDaemonTrace(
            QStringLiteral("Removed the run files left by an earlier run of %1").arg(account), false);
}

// Scheduler: SolvaneDaemonControllerScheduler.cpp.

// System events: volumes, the console user and reachability:
// SolvaneDaemonControllerSystemEvents.cpp; the 60-second idle timer:
// SolvaneDaemonControllerScheduler.cpp.
// Listing mirror: initLDB, the 30-second poll of the profiles' update
// requests (the console user's first), after the progress catalogues an
// earlier run left unfinished are gone.
void SolvaneDaemonController::startSubsystemListingDatabase()
{
    ListingMirror::deleteProgressFiles(applicationFilePathRoot());
    auto *poll = new ListingMirror::Poll(
        [this] {
            QStringList profiles;
            if (const QString console = getConsoleUserName(); !console.isEmpty())
                profiles << console;
            for (const QString &profile : homeDirProfile())
                if (!profiles.contains(profile))
                    profiles << profile;
            return profiles;
        },
        this);
    // The server's listing refreshes a mirror that is due; the older path's
    // finished online backups ask for an update.
    poll->setListing(&MirrorListing::listAccount);
    poll->setQuota([](const QString &profile, const QString &user) { MirrorListing::updateQuota(profile, user); });
    poll->setSystemInfo([operations = mContext.operations(), jobs = mContext.coordinator](const QString &profile,
                                                                                         const QString &user) {
        // Not while a local backup of the account runs: the machine's
        // summary goes to the account once that backup has ended, with the
        // next cycle.
        // A local backup runs on either path: the older one is the user's
        // registered "IntLocalBackup".
        const bool olderLocal = operations.users
                                && operations.users->operationsRunningForUser(user, profile)
                                       .value_or(QStringList())
                                       .contains(QStringLiteral("IntLocalBackup"));
        if (olderLocal || (jobs && jobs->doesOperationExistForUser(user, int(CoreOperationType::LocalBackup), profile))) {
            operations.logger->logDaemonTrace(
                QStringLiteral("The system information of %1 is not uploaded while a local backup runs").arg(user), false);
            return;
        }
        SystemInfoUpload::update(operations, profile, user);
    });
    // Files gone from this computer go from classic accounts after their
    // scheduled backups when the user has automatic sync on.
    poll->setAutoSync([logger = mContext.logger](const QString &profile, const QString &user, const QString &computer) {
        // The run writes to the session logs: they are capped first.
        DaemonHousekeeping::cleanupLogFiles(logger);
        AutoSync::run(profile, user, ListingMirror::requestedBackupSet(profile, user), computer);
    });
    static LocalDestinationRefresh::Worker refreshWorker;
    poll->setEveryTick([this] {
        LocalDestinationRefresh::Accounts accounts;
        const QString console = getConsoleUserName();
        accounts.home = Paths::isSafeName(console) ? Paths::homeFolder(console) : QString();
        if (accounts.home.isEmpty())
            return;
        accounts.currentUser = gSolvaneUserName();
        // The console user's last sign-in lies below that user's home: read
        // on the refresh's worker, never on this (the main) thread.
        refreshWorker.start([users = mContext.users, accounts, jobs = mContext.coordinator]() mutable {
            const QVariantMap last = ProfileFileReads::readDictionaryAt(
                SizeListFiles::userFilePath("LastUserLoginDetailsFilePath", accounts.home, QString()));
            accounts.lastUser =
                last.value(QStringLiteral("SolvaneUsername"), last.value(QStringLiteral("Username"))).toString();
            for (int type = 0; type <= 3 && !accounts.localJobRunning; ++type)
                accounts.localJobRunning = jobs->doesOperationExistForUser(accounts.lastUser, type);
            LocalDestinationRefresh::refresh(*users, accounts);
        });
    });
    poll->start();
}

void askListingMirrorAfterBackup(const QString &user, const QString &profile, const QStringList &set)
{
    // The request is queued in the profile's request file, below the home
    // and under a lock file the user can hold: on a worker of the
    // profile's uid, so that the backup's end waits on neither.
    const std::optional<uid_t> owner = Processes::uidForUserName(profile);
    // A request file whose lock the user holds is tried again a few
    // times, a pause between tries: a hold of some seconds delays the
    // request, it does not lose this backup's mirror update.
    const auto queue = [user, profile, set] {
        for (int attempt = 1;; ++attempt) {
            bool busy = false;
            if (ListingMirror::notifyDaemonWithOpCode(QStringLiteral("bckp"), profile, user, set, &busy))
                return;
            if (!busy || attempt == kMirrorRequestTries) {
                HVBackupProgressLogger::progressLogger()->logDaemonTrace(
                    QStringLiteral("The listing mirror of %1 not asked for after its backup%2")
                        .arg(user, busy ? QStringLiteral(": its request file stayed locked") : QString()),
                    false);
                return;
            }
            HVBackupProgressLogger::progressLogger()->logDaemonTrace(
                QStringLiteral("The listing mirror of %1: its request file is locked, asked again shortly").arg(user), false);
            std::this_thread::sleep_for(kMirrorRequestPause);
        }
    };
    if (!owner || !ProfileFileReads::detail::startCounted(*owner, queue))
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("The listing mirror of %1 not asked for after its backup: %2")
                .arg(user, owner ? ProfileFileReads::detail::refusedText(*owner) : QStringLiteral("no such user")),
            false);
}

void addListingMirrorCompletionHooks(SolvaneCoreOperationsCoordinator::CompletionHooks &hooks)
{
    hooks.onlineBackupEnded = askListingMirrorAfterBackup;
}

void addSetSizeCompletionHooks(SolvaneCoreOperationsCoordinator::CompletionHooks &hooks)
{
    hooks.onlineBackupEnded = [before = hooks.onlineBackupEnded](const QString &user, const QString &profile,
                                                                  const QStringList &set) {
        if (before)
            before(user, profile, set);
        if (SizeCalculationScheduler *sizes = SizeCalculationScheduler::shared())
            sizes->requestMeasureAfterRun(false, user);
    };
    hooks.localBackupCompleted = [before = hooks.localBackupCompleted](const QString &user, const QString &profile,
                                                                       bool succeeded) {
        if (before)
            before(user, profile, succeeded);
        if (SizeCalculationScheduler *sizes = SizeCalculationScheduler::shared())
            sizes->requestMeasureAfterRun(true, user);
    };
}

// Enumeration: the three size calculators and reStartSizeCalacualtion for both sets.
void SolvaneDaemonController::startSubsystemSizeCalculators() { linkSizeCalculation(this); }
// Enumeration: the daily uploadLocalBackupQuota timer and its date file.
// The end of a local-drive backup measures the drive's usage, unless the
// application is signed in at the profile (it reports then itself); the
// measurement and upload run off the coordinator's thread.
void SolvaneDaemonController::startSubsystemLocalQuotaUpload()
{
    LocalBackupUsageReport::startDailyTimer(this);
}

void addLocalBackupUsageCompletionHooks(SolvaneCoreOperationsCoordinator::CompletionHooks &hooks,
                                        const DaemonCoreContext &context)
{
    hooks.localBackupCompleted = [services = context.operations()](const QString &user, const QString &profile,
                                                                   bool succeeded) {
        // Every successful local backup leaves its marker, so that one
        // upload follows it: now, or at the daily measurement when the
        // application keeps the usage itself.
        if (succeeded && !LocalBackupUsageReport::markCompletedLocalBackup(user, profile))
            services.logger->logDaemonTrace(
                QStringLiteral("Local backup of %1 completed, but its marker could not be written").arg(user), false);
        LocalBackupUsageReport::requestUnlessApplicationRuns(services, user, profile);
    };
}

// The application shows the drive's usage but cannot read the drive's
// index (root's own): on its request the daemon measures, writes the
// profile's usage file (the user's own, no link followed) and answers
// when the file is ready. Measuring only: uploads stay with completed
// backups and the daily gate.
void installLocalDriveUsageAction(ChannelDispatcher *dispatcher, const DaemonCoreContext &context)
{
    if (dispatcher) {
        dispatcher->setAction(ChannelMessageType::LocalDriveUsedSpace, [users = context.users, logger = context.logger](
                                                                            const ChannelFrame &frame) {
            const LocalDriveUsedSpaceMessage &request = frame.as<LocalDriveUsedSpaceMessage>();
            const QString profile = request.profileName;
            const QString user = request.solvaneUserName;
            // One measurement per profile at a time. A request meanwhile
            // (the destination may have changed) runs it once more after
            // it, and the last one answers.
            static QMutex lock;
            static QHash<QString, std::optional<QString>> measuring;   // profile -> account to measure again for
            {
                QMutexLocker locked(&lock);
                if (measuring.contains(profile)) {
                    measuring[profile] = user;
                    return;
                }
                measuring.insert(profile, std::nullopt);
            }
            QThreadPool::globalInstance()->start([users, logger, profile, first = user] {
                QString user = first;
                LocalBackupUsageReport::Outcome outcome;
                for (;;) {
                    outcome = LocalBackupUsageReport::measureForUser(CoreOperationsContext{users, logger}, user, profile);
                    QMutexLocker locked(&lock);
                    const std::optional<QString> again = measuring.value(profile);
                    if (!again) {
                        measuring.remove(profile);
                        break;
                    }
                    user = *again;
                    measuring[profile] = std::nullopt;
                }
                const QString status = outcome.measured && outcome.written ? QStringLiteral("Success")
                                       : outcome.note.isEmpty()            ? QStringLiteral("Unchanged")
                                                                           : QStringLiteral("Failure");
                if (status == QLatin1String("Failure"))
                    logger->logDaemonTrace(
                        QStringLiteral("Local backup usage of %1 not measured: %2").arg(user, outcome.note), false);
                // Sent from the main thread, as every channel frame is.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [users, profile, user, status, note = outcome.note] {
                        users->sendData(
                            ChannelMessages::localDriveUsedSpace(profile, user, status, note), 0, profile, user);
                    },
                    Qt::QueuedConnection);
            });
        });
    }
}
// Enumeration: the channel's enumeration requests, the enumeration of the
// deduplicating accounts at start-up, the last-index fetch of a sign-in and
// the 30-second scheduled check.
void SolvaneDaemonController::startSubsystemDedupEnumeration()
{
    linkEnumerationToDaemonController(this);
}
// Continuous protection: the CDP controller for the account and the console user.
void SolvaneDaemonController::startSubsystemContinuousProtection()
{
    // The job runner, when it is on, watches folders itself.
    if (!JobRunnerLink::takesOver())
        linkContinuousProtection(this);
    // Support reads the start-up's course from this line onwards: watching
    // is set up, whichever path then watches.
    mContext.logger->logDaemonTrace(QStringLiteral("initializeCDPControllerForUser from awakefromnib"), false);
}

// Remote management: SolvaneDaemonControllerRemoteAccess.cpp. Each
// sub-account's session starts its administrator's channel; the sign-ins
// move it (their hooks are installed there too).

// Automatic uninstall: the uninstall watch and moveSolvaneAppUninstaller.
void SolvaneDaemonController::startSubsystemUninstallWatch()
{
    SolvaneAutoUnistaller::moveSolvaneAppUninstaller(mContext.logger);
    // Every local user's trash, the console user's among them, as the
    // user database lists them when the watch is built.
    auto homes = [this] {
        getMacUsers();
        QStringList homes = homeDirProfile().keys();
        const QString console = HVUtility::currentConsoleUserName();
        const QString home = console.isEmpty() ? QString() : Paths::homeFolder(console);
        if (!home.isEmpty() && !homes.contains(home))
            homes << home;
        return homes;
    };
    // The login screen has nobody at the console (no fallback to the last
    // user): the watch then waits for the first login.
    auto console = [] { return HVUtility::currentConsoleUserName(); };
    auto *uninstaller = new SolvaneAutoUnistaller(mContext.logger, homes, console, this);
    uninstaller->launchWather();
    mUninstallWatch = uninstaller;
}

SolvaneAutoUnistaller *SolvaneDaemonController::uninstallWatch() const { return mUninstallWatch.data(); }

// An application's start tells the uninstall watch.
void installUninstallWatchServices(ChannelDispatcher &dispatcher, SolvaneDaemonController *controller)
{
    SolvaneAutoUnistaller *uninstaller = controller->uninstallWatch();
    if (!uninstaller)
        return;
    if (ClientRegistration *registration = dispatcher.registration())
        registration->services().applicationStarted = [uninstaller](const QString &) {
            uninstaller->CheckLogedInUserChanged();
        };
}

// Account databases: startAsyncServerDBDownload, the 1,800-second timer and
// the "DeduplicationState" message.
void SolvaneDaemonController::startSubsystemAccountDatabases() { linkAccountDatabases(this); }

// ---- What the lower folders ask of the controller ---------------------------

void SolvaneDaemonController::sendScanningStatus(const QString &backupType, const QString &profile,
                                                 const QString &user, bool shouldStop, bool isDBUpdate)
{
    ChannelDispatcher::sendScanningStatus(mContext, backupType, profile, user, shouldStop, isDBUpdate);
}

void SolvaneDaemonController::backupSetModified(bool exclusionsModified)
{
    if (ChannelServer *server = channelServer())
        if (ChannelDispatcher *dispatcher = server->dispatcher())
            // The dispatcher's state belongs to its thread.
            QMetaObject::invokeMethod(dispatcher, [dispatcher, exclusionsModified] {
                dispatcher->isBackupSetModified = true;
                if (exclusionsModified)
                    dispatcher->isExcludeSettingsModified = true;
            });
}

void SolvaneDaemonController::initiateCDPBackup(const QString &user, const QString &profile, bool isFromTimer)
{
    ContinuousProtectionBridge::initiateCDPBackup(mContext, user, profile, isFromTimer);
}

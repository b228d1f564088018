// The daemon's start-up, in its fixed order. The steps of the subsystems
// call the hooks of SolvaneDaemonControllerHooks.cpp.
#include "core/SolvaneDaemonController.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/SchedulerFiles.h"
#include "core/ChannelServer.h"
#include "core/DaemonComposition.h"
#include "core/DaemonHousekeeping.h"
#include "runner/RunnerRun.h"
#include "core/JobRunnerLink.h"
#include "core/OlderJobPath.h"
#include "enumeration/ChecksumExchange.h"
#include "user/User.h"
#include "operations/ClassicRunTunnel.h"
#include "operations/ClassicTunnel.h"
#include "operations/SolvaneCoreOperationMainController.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"
#include "platform/AtomicFile.h"
#include "platform/NotificationBus.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "registries/FileRegistry.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "registries/SecretFiles.h"
#include "utility/ThumbnailNames.h"
#include "vorn/OnlineLogUploader.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <thread>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// File codes of the daemon's table used here.
enum Code : int {
    ApplicationRootFolderPath = 2,
    ApplicationUserFolderPath = 3,
    DeamonPreferencePath = 4,
    ApplicationStatusPath = 20,
    MultiplePCStateFilePath = 21,
    OldDeduplicationTraceFilePath = 29,
    ThinClientFilePath = 35,
    LogsFolderPath = 40,
    SessionLogsNewFolderPath = 42,
    SchedulerProgress = 63,
    UninstallPath = 64,
    SchedulerSettingsFile = 76,
    SchedulerState = 77,
    LDBFolder = 78,
    BGFilePath = 82,
    LogoutStatePath = 88,
};

QString settingPath(const char *key)
{
    return Paths::standardize(HVLocalizedString(QString::fromLatin1(key)));
}

// A root-owned folder of the daemon's own, readable by everybody.
void makeDaemonFolder(const QString &path)
{
    if (path.isEmpty() || QFileInfo(path).isDir())
        return;
    if (QDir().mkpath(path))
        ::chmod(QFile::encodeName(path).constData(), 0755);
}

// The notification bus's folder. Its parent is root's and closed to the
// users, so the programs of a user cannot make it themselves: made here,
// root's, sticky and writable by everybody but listable by nobody, so that
// each user can make the one folder of its own uid in it and reaches only
// its own listeners. A user's folder in it that somebody else made first
// is made anew as that user's, and the console user's is made now.
void makeNotificationBusFolder(HVBackupProgressLogger *logger, const QString &path, const QString &consoleUser)
{
    if (path.isEmpty())
        return;
    const QString folder = QDir::cleanPath(path);
    const QString parent = QFileInfo(folder).path();
    makeDaemonFolder(parent);
    SafeFs::FolderOptions options;
    options.mode = 01733;
    if (::geteuid() == 0) {
        options.owner = 0;
        options.group = 0;
    }
    QString error;
    if (!SafeFs::makeFolders(parent, folder, options, &error)) {
        logger->logDaemonTrace(QStringLiteral("Could not make the notification folder %1: %2").arg(folder, error),
                                 false);
        return;
    }
    if (::geteuid() != 0)
        return;
    if (const int remade = NotificationBus::repairUserFolders(folder))
        logger->logDaemonTrace(
            QStringLiteral("Notification folders made by another user replaced: %1").arg(remade), false);
    if (const auto uid = Processes::uidForUserName(consoleUser); uid && *uid != 0
        && !NotificationBus::prepareUserFolder(folder, *uid, &error))
        logger->logDaemonTrace(QStringLiteral("Could not make the notification folder of %1: %2").arg(consoleUser, error),
                                 false);
}

// A folder of a user's own: created only when its parent exists, 0700 and
// the user's. It lies in the user's home: made from the home down, and a
// link on the way stops it.
void makeUserFolder(HVBackupProgressLogger *logger, const QString &path, const QString &userName)
{
    if (path.isEmpty())
        return;
    const auto uid = Processes::uidForUserName(userName);
    const QString home = Paths::homeFolder(userName);
    if (!uid || home.isEmpty())
        return;
    const QString folder = QDir::cleanPath(path);
    QString error;
    SafeFs::Fd parent = SafeFs::openFolder(home, QFileInfo(folder).path(), &error);
    if (!parent) {
        if (errno != ENOENT)
            logger->logDaemonTrace(QStringLiteral("Could not make folder %1: %2").arg(path, error), false);
        return;
    }
    SafeFs::FolderOptions options;
    options.mode = 0700;
    options.onlyNew = true;
    if (::geteuid() == 0)
        options.owner = *uid;
    if (!SafeFs::makeFolders(home, folder, options, &error))
        logger->logDaemonTrace(QStringLiteral("Could not make folder %1 for %2: %3").arg(path, userName, error),
                                 false);
}

QString describe(const QVariantMap &map)
{
    return QString::fromUtf8(QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Compact));
}

} // namespace

void SolvaneDaemonController::loadAppFilePath()
{
    mPaths.schedulerProgress = pathForApplicationFile(SchedulerProgress);
    mPaths.daemonPreference = pathForApplicationFile(DeamonPreferencePath);
    // None when the settings lack the key (never a file named after it).
    mPaths.logoutState = SchedulerFiles::logoutStatePath();
    mPaths.root = pathForApplicationFile(ApplicationRootFolderPath);
    mPaths.logsFolder = pathForApplicationFile(LogsFolderPath);
    mPaths.schedulerState = pathForApplicationFile(SchedulerState);
    mPaths.uninstall = pathForApplicationFile(UninstallPath);
    mPaths.schedulerSettings = pathForApplicationFile(SchedulerSettingsFile);
    mPaths.status = pathForApplicationFile(ApplicationStatusPath);
    mPaths.ldbFolder = pathForApplicationFile(LDBFolder);
    mPaths.ldbBGFile = pathForApplicationFile(BGFilePath);
    mPaths.multiplePCState = pathForApplicationFile(MultiplePCStateFilePath);
}

QString SolvaneDaemonController::machineIdentifierRepair()
{
    if (!HVUtility::hardwareSerialNumber().isNull())
        return QString();
    logger()->logDaemonTrace(QStringLiteral("MacSerial number issue found"), false);
    const QString path = HVLocalizedString(QStringLiteral("RootMachineInfoPath"));
    const QString stored = ProfileFileReads::readDictionaryAt(path).value(QStringLiteral("machineId")).toString();
    if (!stored.isEmpty())
        return QStringLiteral("Read: %1 handling mac serial number issue").arg(stored);
    const QString identifier = randomStringOfLength(32);
    makeDaemonFolder(QFileInfo(path).absolutePath());
    QString error;
    if (!PropertyList::writeFile(path, QVariantMap{{QStringLiteral("machineId"), identifier}},
                                 PropertyList::Format::Xml, 0644, &error))
        logger()->logDaemonTrace(QStringLiteral("Could not write machine identifier to %1: %2").arg(path, error),
                                 false);
    return QStringLiteral("Write: %1 handling mac serial number issue").arg(identifier);
}

void SolvaneDaemonController::checkForApplicationSupportFolders()
{
    // The daemon's own folders are made with their parents so that a
    // private root (tests, the demo) starts from nothing.
    makeDaemonFolder(applicationFilePathRoot());
    const QString console = getConsoleUserName();
    makeUserFolder(logger(), pathForApplicationFile(ApplicationUserFolderPath), console);
    makeUserFolder(logger(), pathForApplicationFile(SessionLogsNewFolderPath), console);
    DaemonHousekeeping::makeLogsPrivate(mContext.logger, applicationFilePathLogsFolder());
    makeNotificationBusFolder(logger(), settingPath("NotificationBusFolder"), console);
}

void SolvaneDaemonController::handleLeftOverCurrentJobs()
{
    const QString path = settingPath("CurrentJobs");
    if (path.isEmpty())
        return;
    const QVariant jobs = ProfileFileReads::readPropertyListAt(path);
    if (jobs.typeId() == QMetaType::QVariantMap && !jobs.toMap().isEmpty()) {
        // The only trace an interrupted operation leaves: written at once.
        logger()->logInteractiveTrace(
            QStringLiteral("------Daemon quit during operation in progress : %1--------").arg(describe(jobs.toMap())),
            true);
    }
    QFile::remove(path);
}

void SolvaneDaemonController::stopTunnelsForExit() const
{
    ClassicRunTunnel::stopAllForExit();
    for (const ClassicTunnel::Kind kind : {ClassicTunnel::Kind::Backup, ClassicTunnel::Kind::Restore}) {
        QString error;
        if (!ClassicTunnel::stop(kind, &error))
            logger()->logDaemonTrace(QStringLiteral("A tunnel did not stop at the exit: %1").arg(error), true);
    }
}

void SolvaneDaemonController::removeSecretFilesOfEndedRuns() const
{
    // Every secret folder lives only as long as the run that reads it, and
    // nothing runs now (at start-up, or at an orderly exit once the runs
    // were stopped): what is there still holds a password. Only a folder of
    // the daemon's own that nobody else can write is emptied, never a
    // shared one such as /tmp.
    QSet<QString> secretFolders;
    for (const QString &key : {QStringLiteral("RuntimeSecretsFolder"), QStringLiteral("UtilitySecretsFolder")}) {
        const QString folder = SecretFiles::baseFolder(key);
        if (!folder.isNull())
            secretFolders.insert(QDir::cleanPath(folder));
    }
    for (const QString &folder : std::as_const(secretFolders)) {
        struct stat st {};
        if (::lstat(QFile::encodeName(folder).constData(), &st) != 0)
            continue;
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH))) {
            logger()->logDaemonTrace(QStringLiteral("Secrets folder %1 is not the daemon's own: left as it is").arg(folder),
                                     false);
            continue;
        }
        if (QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            continue;
        // Removed whole: made again below, with its mode.
        QString error;
        if (SafeFs::removeTree(QFileInfo(folder).absolutePath(), folder, &error))
            logger()->logDaemonTrace(QStringLiteral("Removed the secret files killed runs left in %1").arg(folder), false);
        else
            logger()->logDaemonTrace(QStringLiteral("Could not remove the secret files left in %1: %2").arg(folder, error),
                                     false);
    }
}

void SolvaneDaemonController::removeLeftoversOfKilledRuns()
{
    removeSecretFilesOfEndedRuns();

    // The base of the secret folders gets its mode once, now: the users'
    // restores pass through it to folders of their own (0711), and no run
    // changes it after.
    for (const QString &key : {QStringLiteral("RuntimeSecretsFolder"), QStringLiteral("UtilitySecretsFolder")})
        if (!SecretFiles::baseFolder(key).isNull() && !SecretFiles::prepareBaseFolder(key, 0711))
            logger()->logDaemonTrace(QStringLiteral("The secrets folder of %1 could not be prepared").arg(key), false);

    // The checksum runs' folders in the daemon's own base; their files are
    // the list and output of a user's run.
    QString checksumWhy;
    const int checksumRuns = ChecksumExchange::removeLeftovers(&checksumWhy);
    if (checksumRuns < 0)
        logger()->logDaemonTrace(QStringLiteral("The checksum runs' folder was not cleared: %1").arg(checksumWhy), false);
    else if (checksumRuns > 0)
        logger()->logDaemonTrace(QStringLiteral("Removed %1 folders of checksum runs a killed daemon left").arg(checksumRuns),
                                 false);

    // An atomic write cut short leaves its temporary file beside the file
    // it was to replace. Only the daemon's own folders are walked.
    const QStringList ownFolders{applicationFilePathRoot(), applicationFilePathLogsFolder(),
                                 QFileInfo(settingPath("TCPPortFile")).absolutePath()};
    for (const QString &folder : ownFolders) {
        if (folder.isEmpty())
            continue;
        const int removed = AtomicFile::removeTemporaryFiles(folder);
        if (removed > 0)
            logger()->logDaemonTrace(
                QStringLiteral("Removed %1 temporary files of cut-short writes in %2").arg(removed).arg(folder), false);
    }
}

void SolvaneDaemonController::stopRunningWorkForExit()
{
    logToStartTraces(QStringLiteral("------Daemon asked to end: stopping the running operations--------"));
    SolvaneCoreOperationsCoordinator *coordinator = mContext.coordinator;
    // A start that arrives while the running ones stop (a window that
    // starts again on the stopped run's completion) would begin a run the
    // exit then cuts: none is taken from here on.
    coordinator->refuseNewStarts();
    // A run's end waits for its session-log upload when it goes (on this
    // thread): an upload left to the network would hold every frame and
    // the exit for as long as it lasts. The uploads get a few seconds (the
    // stopped runs' own records go up in them); what still runs then is
    // cut short, its logs waiting among the failed uploads for the next
    // one. Real seconds, from a thread of its own: this thread may be the
    // one waiting.
    std::thread([] {
        std::this_thread::sleep_for(kUploadGraceAtExit);
        OnlineLogUploader::cutShortEveryUpload();
    }).detach();
    const qint64 deadline = Timing::monotonicMs() + kStopWaitMs;
    // Each operation ends as a stopped one: its utilities are ended, its
    // secret files and operation files removed and its job entry dropped.
    // The stop is asked again on every round for operations that were
    // still starting when it was first asked. An operation that has sent
    // its completion still ends its logs and its job entry: waited for.
    // The older path's jobs (the job runner's run among them) end the same
    // way: the runner's run is cancelled as a stop would be, so that its
    // summary, day record and job entry are written, and every other job
    // is asked to stop.
    // Their records say the backup was stopped, not that the user
    // cancelled it.
    static const QString kDaemonEnded = QLatin1String(RunnerRun::kDaemonEndedBackup);
    if (mContext.runnerRun && mContext.runnerRun->isActive())
        mContext.runnerRun->cancelForDaemonEnd();
    const auto olderRunning = [this] {
        const bool runnerEnding = (mContext.runnerRun && mContext.runnerRun->isActive())
                                  || (mContext.runnerLink && mContext.runnerLink->endsUnderWay > 0);
        const int jobs = mContext.olderJobs ? mContext.olderJobs->stopAllForExit(kDaemonEnded.trimmed()) : 0;
        return runnerEnding || jobs > 0;
    };
    // A stopped run's session-log upload (asked for as it ended, or still
    // queued behind its records) is waited for too: the exit would cut it
    // with its log already out of its place and not yet among the failed
    // uploads. The cut above ends the wait within the grace.
    for (;;) {
        const auto controllers = coordinator->getAllOperationController();
        const bool older = olderRunning();
        if ((controllers.isEmpty() && !coordinator->hasFinishingOperations() && !older
             && OnlineLogUploader::uploadsInFlight() == 0)
            || Timing::monotonicMs() >= deadline)
            break;
        for (const auto &controller : controllers)
            controller->cancelForDaemonEnd();
        QEventLoop round;
        Timing::singleShot(100, &round, [&round] { round.quit(); });
        round.exec();
    }
    const bool stopped = coordinator->getAllOperationController().isEmpty() && !coordinator->hasFinishingOperations()
                         && !olderRunning() && OnlineLogUploader::uploadsInFlight() == 0;
    logToStartTraces(stopped ? QStringLiteral("------Daemon end: no operation running--------")
                             : QStringLiteral("------Daemon end: operations still running after the wait--------"));
}

void SolvaneDaemonController::logToStartTraces(const QString &message)
{
    logger()->logDaemonTrace(message, true);
    logger()->logRemoteTrace(message, true);
    logger()->logInteractiveTrace(message, true);
    logger()->logDedupTrace(message, true);
}

void SolvaneDaemonController::logMachineIdentifierNote(const QString &note)
{
    logToStartTraces(note);
    logger()->logAppInterfaceTrace(note, true);
}

void SolvaneDaemonController::applyKeyChainUnlockStatus()
{
    const QString path = settingPath("UnLockStatus");
    if (!QFileInfo::exists(path))
        return;
    if (ProfileFileReads::readDictionaryAt(path).value(QStringLiteral("status")).toBool()) {
        mContext.account->setKeyChainUnlockEnabled(true);
        logger()->logAppInterfaceTrace(QStringLiteral("Daemon:KEY CHAIN UNLOCK Enabled"), false);
    }
}

void SolvaneDaemonController::guessReachability()
{
    // A restart within five minutes of the last start takes the network as
    // reachable; otherwise the live fetch answers. Start-up never waits for
    // the network (the channel must open at once): the fetch runs on a
    // thread of its own, and the reachability probe corrects either guess.
    const QString record = settingPath("RemoteLoginCount");
    const QDateTime last = record.isEmpty() ? QDateTime()
                                            : ProfileFileReads::readDictionaryAt(record)
                                                  .value(QStringLiteral("lastTimeDaemonStarted"))
                                                  .toDateTime();
    if (last.isValid() && last.secsTo(Timing::now()) < 301) {
        setIsNetworkRechable(true);
        return;
    }
    std::thread([this] { settleNetworkState(HVUtility::isActiveInternetAvailable()); }).detach();
}

void SolvaneDaemonController::initializeTCPServer()
{
    // A failed listen is traced and retried by the server itself.
    mChannelServer = new ChannelServer(mContext, this);
    mChannelServer->initializeTCPServer();
}

void SolvaneDaemonController::writeSchedulerState(const QString &state)
{
    // The scheduler-state file lies in the console user's folder: it stays
    // that user's file.
    // The user may swap any folder of that home for a link: the file is
    // written from the home down without following one, or not at all.
    const QString path = applicationFilePathSchedulerState();
    if (path.isEmpty() || !QFileInfo(QFileInfo(path).absolutePath()).isDir())
        return;
    const QString user = getConsoleUserName();
    const auto owner = Processes::uidForUserName(user);
    const QString home = Paths::homeHolding(user, path);
    if (!owner || home.isEmpty())
        return;
    AtomicFile::Options options;
    options.mode = 0600;
    options.owner = *owner;
    options.trustedBase = home;
    QString error;
    if (!AtomicFile::write(path, state.toUtf8(), options, &error))
        mContext.logger->logDaemonTrace(QStringLiteral("Could not write the scheduler state %1: %2").arg(path, error), false);
}

bool SolvaneDaemonController::powerSourcesPresent() const
{
    // Batteries and UPS units count as power sources; mains adapters do not.
    const QString folder = settingPath("PowerSupplyFolder");
    const QStringList supplies = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : supplies) {
        QFile type(folder + QLatin1Char('/') + name + QStringLiteral("/type"));
        if (!type.open(QIODevice::ReadOnly))
            continue;
        const QByteArray kind = type.readAll().trimmed();
        if (kind == "Battery" || kind == "UPS")
            return true;
    }
    return false;
}

void SolvaneDaemonController::awakeFromNib()
{
    // Every subsystem's hooks are in place before the first step.
    DaemonComposition::installHooks(this);
    awakeFromNibFilesAndFlags();
    awakeFromNibRunState();
    awakeFromNibChannel();
    // 21. The console user's login details lie below that user's home: read
    // on a worker, the steps from here on run on what it read. The channel
    // is listening but accepts nothing until the last step, so the first
    // connection meets the daemon as a start-up in one piece left it.
    requestActiveUserDetails([this](std::optional<QVariantMap> details) {
        awakeFromNibConsoleUserAndScheduler(details);
        awakeFromNibBackgroundWork();
        awakeFromNibRemoteAndDatabases();
        emit startupFinished();
        mChannelServer->holdAccepting(false);
    });
}

// Steps 1-9: the files, the identity, the start notes, the first flags.
void SolvaneDaemonController::awakeFromNibFilesAndFlags()
{
    // 1. Machine-identifier repair (its note is logged in step 6).
    const QString machineNote = machineIdentifierRepair();

    // 2. Application-file paths, what killed runs left, the thin-client
    // marker, the folders.
    loadAppFilePath();
    removeLeftoversOfKilledRuns();
    QFile::remove(pathForApplicationFile(ThinClientFilePath));
    checkForApplicationSupportFolders();

    // 3. The client-certificate identity.
    User::SaveCertificateIdentityData();

    // 4. Log cleanup.
    startSubsystemHousekeepingLogCleanup();

    // 5, 6. The start notes.
    logToStartTraces(QStringLiteral("------Start of awakeFromNib: Daemon start--------"));
    if (!machineNote.isNull())
        logMachineIdentifierNote(machineNote);

    // 7. Key-chain unlock.
    applyKeyChainUnlockStatus();

    // 8. Power and channel flags.
    setIsMachineAwake(true);
    setShouldUseWebSocketConnectionForDBReadWrite(true);

    // 9. First reachability guess.
    guessReachability();
}

// Steps 10-16: the runner state, the coordinator, the local users.
void SolvaneDaemonController::awakeFromNibRunState()
{
    // 10. The older runner's first values.
    olderRunner = OlderRunnerState();
    setLastUser(QString());
    setShouldUpdateUserType(false);

    // 11. The operations coordinator.
    startSubsystemCoordinatorLink();

    // 12. Retention defaults.
    startSubsystemHousekeepingRetentionDefaults();

    // 13. The local users.
    setHomeDirProfile({});
    getMacUsers();

    // 14. Crash marker.
    handleLeftOverCurrentJobs();

    // 15. Group-call information.
    startSubsystemHousekeepingGroupCallInfo();

    // 16. Pause state, progress time and the operation-type table.
    setScPausestatedata({});
    setProgressMsgTime(Timing::now());
    mOperationTypeDict = {
        {QStringLiteral("Backup"), QStringLiteral("1")},
        {QStringLiteral("Scheduled Backup"), QStringLiteral("2")},
        {QStringLiteral("Restore"), QStringLiteral("3")},
        {QStringLiteral("Search"), QStringLiteral("4")},
        {QStringLiteral("Delete"), QStringLiteral("5")},
        {QStringLiteral("Rename"), QStringLiteral("6")},
        {QStringLiteral("Continuous Backup"), QStringLiteral("7")},
        {QStringLiteral("Archive Cleanup"), QStringLiteral("8")},
        {QStringLiteral("PutBack"), QStringLiteral("9")},
        {QStringLiteral("Periodic Cleanup"), QStringLiteral("10")},
        {QStringLiteral("Local Backup"), QStringLiteral("13")},
        {QStringLiteral("Local Scheduled Backup"), QStringLiteral("14")},
        {QStringLiteral("Local Restore"), QStringLiteral("15")},
        {QStringLiteral("Local Delete"), QStringLiteral("16")},
    };
}

// Steps 17-20: the client channel, the older runner's engines, the
// tunnels.
void SolvaneDaemonController::awakeFromNibChannel()
{
    // 17. The client channel opens here, before the scheduler and timers;
    // it accepts once the start-up has ended.
    initializeTCPServer();
    mChannelServer->holdAccepting(true);

    // 18. (No progress windows in this daemon.) The shared controller
    // pointer is set by the constructor.

    // 19. The older runner's engines. (The change watcher belongs to
    // continuous protection, step 52, and each backup makes its own
    // thumbnail queue.)
    clearEjectedVolumesForScheduleBackup();
    startSubsystemOlderRunnerEngines();

    // 20. Left-over tunnel processes.
    startSubsystemHousekeepingTunnelKill();
    logger()->logDaemonTrace(QStringLiteral("cleanupLogFiles1"), false);
}

// Steps 21-27, on the console user's login details (read off the main
// thread): the account names, the scheduler, the volume observers.
void SolvaneDaemonController::awakeFromNibConsoleUserAndScheduler(const std::optional<QVariantMap> &loginDetails)
{
    // 21. The console user's login details.
    mStartupLoginDetails = loginDetails;
    if (loginDetails)
        setUserData(*loginDetails);

    // 22. Backup-set flag files into the console user's folder.
    {
        const QString home = consoleUserHome();
        const QString user = gSolvaneUserName();
        for (const char *key : {"BackupsetSizeFlagPath", "LocalBackupsetSizeFlagPath"}) {
            const FileRegistry::Entry entry{key, {FileRegistry::Fill::TildeOrHome, FileRegistry::Fill::User}, 2, true};
            moveBackupSetPlistFilesToPath(FileRegistry::formPath(entry, user, home, {}, {}, {}, home));
        }
    }

    // 23. The console user.
    setMConsoleUserName(getConsoleUserName());

    // 24. The scheduler.
    startSubsystemScheduler();

    // 25. Run flags and the scheduler state.
    // (Each run's session-log writer starts with its own continuous-backup
    // flag: there is no process-wide one to clear.)
    olderRunner.mIsRunning = false;
    olderRunner.schedulerState = QStringLiteral("0");
    olderRunner.rowOffset = 0;

    // 26. Volume and session observers.
    startSubsystemSystemEventsVolumes();

    // 27. The home-folder file for the application, the scheduler state.
    writeUserHomePath(consoleUserHome());
    writeSchedulerState(olderRunner.schedulerState);
}

// Steps 28-43: the housekeeping threads and timers, the size calculators,
// the enumeration.
void SolvaneDaemonController::awakeFromNibBackgroundWork()
{
    // 28, 30. Update check, stop-transfer check. (29: no shared catalogue
    // handler: each merge of a destination's catalogues opens its own.)
    startSubsystemHousekeepingUpdateCheckThread();
    startSubsystemHousekeepingStopTransferThread();

    // 31. TLS on. (The older path's jobs keep their lists in their own
    // controllers, made per job: there are no per-run dictionaries to
    // release.)
    olderRunner.isTLSEnabled = true;

    // 32. Idle timer.
    startSubsystemSystemEventsIdleTimer();

    // 33. Scheduled-backup status, executables, the listing database.
    startSubsystemHousekeepingExecutables();
    startSubsystemListingDatabase();

    // 34. Periodic cleanup.
    startSubsystemHousekeepingPeriodicCleanup();

    // 35. Sleep and wake.
    startSubsystemSystemEventsSleepWake();

    // 36, 37. Size calculators; the older runner's process files.
    startSubsystemSizeCalculators();
    startSubsystemOlderRunnerProcessFiles();

    // 38. The console-user watcher.
    startSubsystemSystemEventsConsoleWatcher();

    // 39. Temporary folders.
    startSubsystemHousekeepingTempFolders();

    // 40. The daily local-backup quota upload.
    startSubsystemLocalQuotaUpload();

    // 41. Image extensions and power sources.
    write(&SharedFields::mFileExtensions, ThumbnailNames::imageExtensions());
    setBatteryDetailsDictionary({});
    setCurrentCapacity(QStringLiteral(""));
    setIsBatteryPresent(powerSourcesPresent());

    // 42. Per-profile monitor messages. (The settings store sends its
    // frames through UserDS and needs no link to the controller.)
    setMonitorEnableDisable({});

    // 43. Enumeration of dedup accounts.
    startSubsystemDedupEnumeration();
}

// Steps 44-57: remote management, continuous protection, the account
// databases.
void SolvaneDaemonController::awakeFromNibRemoteAndDatabases()
{
    // 44-47. Remote management, whose sessions start their administrators'
    // channels; the reachability observer. (48: no admin-console log is
    // written, its trace lines go to the remote trace.)
    startSubsystemRemoteManagement();
    startSubsystemSystemEventsReachability();

    // (49. The applications read the sizes from the set's size lists, which
    // the size results' receiver writes as each result comes; the end of a
    // calculation has no message of its own.)

    // 50. Flags; the old dedup trace.
    olderRunner.isBackupSetModified = false;
    QFile::remove(pathForApplicationFile(OldDeduplicationTraceFilePath));
    setTempPeriodicCleanupFilePath(QStringLiteral(""));
    olderRunner.isPendingDelete = false;
    olderRunner.willRestart = false;

    // 51. Folders again. (No scheduled job runs yet, so there is no
    // scheduler user whose pause file to reset: the scheduler resets it at
    // each job's end.)
    checkForApplicationSupportFolders();

    // 52, 53. Continuous protection; the uninstall watch.
    startSubsystemContinuousProtection();
    startSubsystemUninstallWatch();

    // 54. The end of start-up, written at once.
    logger()->logDaemonTrace(QStringLiteral("End of awakeFromNib : Daemon"), true);

    // 55-57. Account and repository databases.
    setUsernameForAccountDB(QStringLiteral(""));
    setProfileNameForAccountDB(QStringLiteral(""));
    startSubsystemAccountDatabases();
}

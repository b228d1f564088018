/*
 * Chooses a manager for each backup request, runs it on its own thread and turns its outcome into
 * log entries, scheduler calls and completion hooks. A request passes from
 * beginOperationWithDetails through managerKind to a factory or defaultManager. The manager then
 * reports back through the operationDid... methods, and operationDidCompleteWithStatus closes the
 * run. The second half is a manager that writes the backup set's files into numbered lists, starts
 * one engine run per written list and ends in finish(). Its order matters: operation data first,
 * then the catalogue, then the lists, then the engines.
 */
#include "operations/SolvaneIntercativeBackupOperationController.h"

#include "foundation/ProfileFileReads.h"
#include "operations/SolvaneDBManager.h"
#include "enumeration/EnumerationRequests.h"

#include "foundation/ProfileScope.h"
#include "operations/SolvaneDBFetchBackupManager.h"
#include "operations/SolvaneEnumerateBackupManager.h"
#include "operations/SolvaneRsyncBackupManager.h"
#include "operations/SolvaneCoreOperationsCoordinator.h"

#include "joblists/EngineInputList.h"

#include "foundation/UserDS.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "rsync/ClassicRsyncRules.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QSaveFile>

namespace {

// Guards gFactory, which a setter and a starting backup may touch from different threads.
QMutex gFactoryLock;
SolvaneIntercativeBackupOperationController::ManagerFactory gFactory;

// Storage-service and deduplicating accounts read their lists from the
// file-state index; walked sets (local drive, network drive, online runs
// that enumerate) have the enumerate manager. The rsync kind needs its own
// manager: until then the interim manager serves it.
std::shared_ptr<SolvaneCoreOperationManager> defaultManager(BackupManagerKind kind,
                                                            const SolvaneIntercativeBackupOperationController &controller)
{
    // The tests run in order and the server type can overrule the kind. An Enumerate request of an
    // Rsync account gets the rsync manager if its type is OnlineBackup, and otherwise falls
    // through to the set list manager.
    const AccountServerType server = controller.opModelData().serverType();
    if (kind == BackupManagerKind::DBFetch && (server == AccountServerType::Storage || isDedupServer(server)))
        return std::make_shared<SolvaneDBFetchBackupManager>();
    if (kind == BackupManagerKind::Enumerate && server != AccountServerType::Rsync)
        return std::make_shared<SolvaneEnumerateBackupManager>();
    if (server == AccountServerType::Rsync && controller.opModelData().type() == CoreOperationType::OnlineBackup)
        return std::make_shared<SolvaneRsyncBackupManager>();
    return std::make_shared<SolvaneBackupSetListManager>();
}

// True when some entry of the backup set is, or holds, a file.
bool backupSetHoldsAFile(const QStringList &set)
{
    // Stops at the first file found, so a large folder is not walked to its end. Missing items and
    // empty folders count as holding nothing, and an empty set gives false.
    for (const QString &item : set) {
        const QFileInfo info(item);
        if (info.isFile())
            return true;
        if (info.isDir()
            && QDirIterator(item, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories).hasNext())
            return true;
    }
    return false;
}

} // namespace

void SolvaneIntercativeBackupOperationController::setManagerFactory(ManagerFactory factory)
{
    QMutexLocker lock(&gFactoryLock);
    // A backup that already has its manager keeps it; the new factory counts from the next
    // initializeBackupManager call.
    gFactory = std::move(factory);
}

SolvaneIntercativeBackupOperationController::~SolvaneIntercativeBackupOperationController() = default;

void SolvaneIntercativeBackupOperationController::beginOperationWithDetails(const CoreOperationRequest &details)
{
    initializeOperationWithDetails(details);
    if (refuseWithoutAccountRecord())
        return;
    // The result of initializeBackupManager is not passed on, so a missing manager shows up in the
    // operationManager() test that follows.
    initializeWithDetails(details);
    if (!operationManager()) {
        // No manager serves it: complete at once as a failure, which frees
        // the slot and the current-jobs entry the usual way.
        SolvaneOperationErrorDataModel error;
        error.setErrorDescription(QStringLiteral("Unable to continue the operation. \nReason: Unsupported backup type."));
        opModelData().recordFailure();
        // The status is already 2, so the checks for empty runs, which look at status 0, leave
        // this error text as it is.
        operationDidCompleteWithStatus(2, SolvaneCoreOperationStatsModel(), error);
        return;
    }
    startManagerThread(details);
}

void SolvaneIntercativeBackupOperationController::initializeWithDetails(const CoreOperationRequest &details)
{
    // The started message goes first, before the manager's thread exists.
    sendStartTCPToClientForOperation();
    initializeBackupManager();
    // Runs whether or not a manager was found, so a request that fails for want of one has its
    // logs started before it completes.
    startWritingForAllLogFiles();
}

void SolvaneIntercativeBackupOperationController::checkDedupStatusForOnlineBackupFromPlist()
{
    // Cleared first, so a missing file, a missing key or any value other than "0" leaves
    // enumeration off.
    opModelData().setShouldEnumerateForOnlineBackup(false);
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profileName());
    files.setSolvaneUserName(userName());
    const QString path = files.pathForApplicationFile(DaemonFileCode::UserStatusForDedup);
    if (!path.isEmpty() && QFileInfo::exists(path) && detailedType() == CoreOperationDetailedType::OnlineBackupOp
        && ProfileFileReads::readDictionaryAt(path).value(QStringLiteral("EnumerationStatus")).toString() == QLatin1String("0"))
        opModelData().setShouldEnumerateForOnlineBackup(true);
}

std::optional<BackupManagerKind> SolvaneIntercativeBackupOperationController::managerKind() const
{
    using D = CoreOperationDetailedType;
    const D detailed = detailedType();
    // Local drives and Wi-Fi devices are walked as the network drive set
    // is.
    if (detailed == D::OnlineBackupNetworkDriveOp || detailed == D::LocalBackupOp || detailed == D::LocalBackupWifiOp)
        return BackupManagerKind::Enumerate;
    // From here on only plain online backups are left; any other detailed type has no kind, which
    // ends the request as unsupported.
    if (detailed != D::OnlineBackupOp)
        return std::nullopt;
    // Tested before the start type, so an Rsync account gets this kind however the backup was
    // started.
    if (opModelData().serverType() == AccountServerType::Rsync)
        return BackupManagerKind::Rsync;
    // Continuous-protection runs ignore the enumeration flag: they read the database for a
    // DedupBySettings user and enumerate for others. For the remaining start types the flag
    // decides: false gives DBFetch, true gives Enumerate.
    const CoreOperationStartType start = startType();
    if (start == CoreOperationStartType::VornCDPStartType && users()->typeOfUser(userName(), profileName()) == UserAccountType::DedupBySettings)
        return BackupManagerKind::DBFetch;
    if (start != CoreOperationStartType::VornCDPStartType && !opModelData().shouldEnumerateForOnlineBackup())
        return BackupManagerKind::DBFetch;
    return BackupManagerKind::Enumerate;
}

bool SolvaneIntercativeBackupOperationController::initializeBackupManager()
{
    // Has to come before managerKind(), which reads the flag set here.
    checkDedupStatusForOnlineBackupFromPlist();
    const std::optional<BackupManagerKind> kind = managerKind();
    if (!kind)
        return false;
    writeTraceWithString(*kind == BackupManagerKind::DBFetch ? QStringLiteral("Initializing DB Fetch type Backup Manager")
                                                             : QStringLiteral("Initializing Enumerate type Backup Manager"),
                         false);
    ManagerFactory factory;
    {
        // The factory is copied under the lock and called after it is released. A slow factory
        // then holds up nobody, and one that calls setManagerFactory itself does not deadlock.
        QMutexLocker lock(&gFactoryLock);
        factory = gFactory;
    }
    std::shared_ptr<SolvaneCoreOperationManager> manager = factory ? factory(*kind, *this) : defaultManager(*kind, *this);
    // A factory may return null to decline; that is handled like a request without a kind.
    if (!manager)
        return false;
    adoptOperationManager(manager);
    return true;
}

void SolvaneIntercativeBackupOperationController::operationDidReceiveSuccessFileData(const OperationProgressDetails &details)
{
    // Every stored file is passed to the logs; the limit on frequency applies to the progress
    // message alone. Of the two pointers, the first carries a stored file and the second an error.
    updateLogsinfoWithMsg(&details, nullptr);
    sendThrottledFileProgress(details);
}

void SolvaneIntercativeBackupOperationController::operationDidReceiveErrorFileData(const SolvaneOperationErrorDataModel &error)
{
    writeTraceWithString(error.errorDescription(), false);
    updateLogsinfoWithMsg(nullptr, &error);
}

void SolvaneIntercativeBackupOperationController::operationDidCompleteWithStatus(
    int status, const SolvaneCoreOperationStatsModel &statsModel,
    const std::optional<SolvaneOperationErrorDataModel> &givenError)
{
    // A backup that listed nothing of a set that holds files did nothing:
    // it is never a success, whatever led to it.
    std::optional<SolvaneOperationErrorDataModel> errorModel = givenError;
    // The count is tested before the disk, so the set is searched just for successful runs that
    // listed nothing. Example: status 0 with 0 files considered and one file in the set becomes 2.
    // With an empty set, an Rsync account still gets 2 from the next branch, while other accounts
    // keep 0.
    if (status == 0 && detailedType() == CoreOperationDetailedType::OnlineBackupOp && statsModel.fileCountConsideredForEngine() == 0
        && backupSetHoldsAFile(opModelData().operationSet())) {
        status = 2;
        errorModel.emplace();
        errorModel->setErrorDescription(QStringLiteral("Unable to continue the backup. \nReason: none of the files in "
                                                       "the backup set was considered for backup."));
        writeTraceWithString(errorModel->errorDescription(), true);
    } else if (status == 0 && detailedType() == CoreOperationDetailedType::OnlineBackupOp
               && opModelData().serverType() == AccountServerType::Rsync && statsModel.fileCountConsideredForEngine() == 0) {
        // A classic account's set that gave the engines no list: the run
        // failed, and the window shows the likely causes.
        status = 2;
        errorModel.emplace();
        errorModel->setErrorDescription(ClassicRsync::noFileListText());
        writeTraceWithString(errorModel->errorDescription(), true);
    }
    writeTraceWithString(QStringLiteral("Operation Did Complete With Status %1").arg(status), true);
    const CoreOperationCancelType cancelType = opModelData().cancellationType();
    // Built after the checks above, so the message carries the corrected status and not the one
    // the manager gave.
    OperationProgressMessage message = opProgressDict().withProgressType(OperationProgressType::Completed);
    message.completionStatus = OperationProgressMessage::completionStatusForManagerStatus(status);

    // Stays false unless a scheduled run ends without a restart and the user's setting asks for
    // it. A cancellation that restarts the schedule therefore rules out switching off, as the
    // machine is still needed.
    bool powerOff = false;
    if (startType() == CoreOperationStartType::ScheduleStartType) {
        QVariantMap scheduleData;
        if (SolvaneOperationDataModel::shouldRestartScheduleForCancellationType(cancelType))
            scheduleData.insert(QStringLiteral("shouldRestartSchedule"), 1);
        else
            powerOff = isAutomaticPowerOffOnScheduleJobCompletionSetingEnbaled();
        if (coordinator())
            coordinator()->processPreScheduleOperationCompletionWithData(scheduleData);
    }
    if (type() == CoreOperationType::OnlineBackup) {
        writeTraceWithString(QStringLiteral("Added quota details with size:%1")
                                 .arg(QString::asprintf("%f", statsModel.totalQuotaSize())),
                             false);
        // The status is not looked at, so a stopped or failed online backup also hands in its
        // size.
        updateQuotaDetails(double(statsModel.totalBackedUpSizeConsideredForEngine()));
    }
    // A local backup's usage goes up before the clients hear of the end.
    if (type() == CoreOperationType::LocalBackup && coordinator())
        if (const auto hook = coordinator()->completionHooks().localBackupCompleted)
            hook(userObject().userName(), profileName(), status == 0);
    // Stored before the next call closes the logs, so that they are completed with this run's
    // choice.
    logsManager().logsDataModel().isPowerOffAfterScheduleJobCompletion = powerOff;
    taskCompleteStatusUpadateInAllLogFiles(status, message, statsModel, errorModel);
    // An online backup of the computer's own files, scheduled or started
    // by the user, asks for an update of the account's listing mirror,
    // which runs the automatic sync when the user has it on; a network
    // drive's backup does not. Asked before the scheduler hears of the end,
    // whose power-off choice may switch the machine off.
    if (type() == CoreOperationType::OnlineBackup && opModelData().detailedType() == CoreOperationDetailedType::OnlineBackupOp
        && coordinator())
        if (const auto ended = coordinator()->completionHooks().onlineBackupEnded)
            ended(userObject().userName(), profileName(), opModelData().operationSet());
    if (startType() == CoreOperationStartType::ScheduleStartType && coordinator())
        coordinator()->scheduleOperationCompletedWithData({{QStringLiteral("shouldShutDown"), powerOff}});
    // Kept last because it frees the slot, while the steps above still work with this operation's
    // data.
    processOperationCompletion();
}

// ---- SolvaneBackupSetListManager ---------------------------------------------------

QStringList SolvaneBackupSetListManager::backupSetFiles() const
{
    const ProfileScope scope(profile());
    QStringList files;
    for (const QString &item : operationData()->operationSet()) {
        const QFileInfo info(item);
        // Resolving links first means an item is judged by where it really lies: a link in the
        // home folder that points elsewhere is tested by its target. An item that does not exist
        // gives an empty path and is skipped with the same trace.
        const QString canonical = info.canonicalFilePath();
        if (canonical.isEmpty() || !scope.admits(canonical)) {
            writeTraceWithString(
                QStringLiteral("Skipping backup set item outside the profile's home and mounted volumes: %1").arg(item), false);
            continue;
        }
        if (info.isFile()) {
            files << canonical;
            continue;
        }
        // Paths with a line break stay in: the list creator reports them.
        QDirIterator it(canonical, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
    }
    // Sorting makes the dealing into lists independent of the order in which the file system
    // returns entries.
    files.sort();
    return files;
}

void SolvaneBackupSetListManager::startOperationExecutionWithDetails(const CoreOperationRequest &details)
{
    // Must be first, since the steps below read operationData().
    setOperationDataWithDetails(details);
    if (SolvaneCoreOperationManagerProtocols *delegate = controllerDelegate())
        delegate->operationDidStart();
    // A stop that came before the work began still goes through finish(), so the controller hears
    // of the end. No catalogue manager exists yet, and finish() allows for that.
    if (!shouldContinueOperation()) {
        finish();
        return;
    }
    // Arguments and catalogue are set up before any engine starts, so the first stored file
    // already finds the catalogue manager in place.
    setBackupArguments();
    startCatalogueUpdates();
    operationData()->raiseEngineFileCreationState(SolvaneOperationDataModel::kListCreationUnderWay);

    // The creator reports each list it has written to this object through didCreateFileWithIndex,
    // which fills mWrittenLists.
    SolvaneHandedListsCreator creator;
    creator.setDelegate(this);
    creator.setUserName(userObject()->userName());
    creator.setProfileName(profile());
    creator.setPathForOperationFolder(pathForOperationFolder());
    creator.setOperationSet(operationData()->operationSet());
    creator.reportEntriesOutside(ProfileScope(profile()));

    QStringList files;
    quint64 bytes = 0;
    // A path the creator does not admit is left out of the lists as well as out of the file and
    // byte totals.
    for (const QString &f : mProvider ? mProvider(*this) : backupSetFiles()) {
        if (!creator.admitPath(f))
            continue;
        files << f;
        bytes += quint64(QFileInfo(f).size());
    }
    creator.addConsidered(quint64(files.size()), bytes);
    setTotalFilesConsidered(quint64(files.size()), bytes);

    const qint64 perList = EngineInputList::kLinesPerList;
    // Takes the larger of two numbers: one list per engine, though not more lists than files, and
    // the lists needed at 1,000 lines each. With 4 engines, 2 files give 2 lists, 2,500 files give
    // max(4, 3) = 4 and 10,000 files give max(4, 10) = 10.
    const qint64 lists = files.isEmpty() ? 0
                                         : std::max(std::min<qint64>(numberOfEngines(), files.size()),
                                                    (qint64(files.size()) + perList - 1) / perList);
    // The engines take the lists by number, so a list that could not be
    // written leaves its number to the next one.
    quint64 next = 0;
    // List i takes every lists-th file starting at i. With 7 files and 3 lists, they hold files 0,
    // 3, 6, then 1, 4, then 2, 5, so their lengths differ by one at most. A stop is noticed
    // between two lists.
    for (qint64 i = 0; i < lists && shouldContinueEngineProcessing(); ++i) {
        QStringList list;
        for (qint64 j = i; j < files.size(); j += lists)
            list << files.at(j);
        if (creator.writeFileForEngineWithFileList(list, next, EngineInputList::backupListName()))
            ++next;
    }
    // Raised before the first engine starts, because shouldCompleteEngineProcessing() does not
    // accept a running operation as complete until this state is reached.
    operationData()->raiseEngineFileCreationState(SolvaneEnginePoolOperationData::kAllInputListsWritten);
    if (SolvaneCoreOperationManagerProtocols *delegate = controllerDelegate())
        delegate->operationDidCompleteEngineFileGeneration();
    // Without an engine there is nobody to report the end, so the completion is called directly.
    if (mWrittenLists.isEmpty() || !shouldContinueEngineProcessing()) {
        // Nothing for the engines (or stopped meanwhile).
        enginesControllerDidCompleteAllEnginesProcessing();
        return;
    }
    SolvaneCoreOperationEnginesController &pool = enginesController();
    // Goes through the indices that were really written, not through the planned number of lists.
    for (qint64 i : std::as_const(mWrittenLists)) {
        pool.setTotalEnginefileIndex(i);
        pool.startEngineForInputFileIndex(i);
    }
}

void SolvaneBackupSetListManager::didCreateFileWithIndex(quint64 index, const std::optional<FileListStatistics> &,
                                                         const QString &)
{
    mWrittenLists << qint64(index);
}

void SolvaneBackupSetListManager::cancelOperation()
{
    // When requestStop() returns false, the stop is not carried out from here.
    if (!operationData()->requestStop())
        return;
    stopOperation();
}

bool SolvaneBackupSetListManager::shouldCompleteEngineProcessing()
{
    // While lists are still being written, engines that have run out of work do not mean the end.
    // A stopped or failed operation may complete without waiting for the remaining lists.
    const int state = operationData()->operationCurrentState();
    return operationData()->engineFileCreationState() == SolvaneEnginePoolOperationData::kAllInputListsWritten
           || state == SolvaneOperationDataModel::kStopped || state == SolvaneOperationDataModel::kFailed;
}

bool SolvaneBackupSetListManager::shouldContinueEngineProcessing()
{
    // Paused counts as going on, so a pause during list writing does not cut the lists short.
    const int state = operationData()->operationCurrentState();
    return state == SolvaneOperationDataModel::kRunning || state == SolvaneOperationDataModel::kPaused;
}

void SolvaneBackupSetListManager::enginesControllerDidCompleteAllEnginesProcessing()
{
    SolvaneOperationDataModel &data = *operationData();
    // The states are settled before finish() notifies the controller. This is reached from the
    // pool and also directly when there was nothing to start.
    data.completeOperationState();
    data.raiseEnginesProcessingState(SolvaneEnginePoolOperationData::kAllEnginesFinished);
    finish();
}

// Both are defined here because the header merely declares SolvaneDBManager, and a unique_ptr
// needs the complete type to destroy it.
SolvaneBackupSetListManager::SolvaneBackupSetListManager() = default;
SolvaneBackupSetListManager::~SolvaneBackupSetListManager() = default;

void SolvaneBackupSetListManager::startCatalogueUpdates()
{
    // For other accounts mDbManager stays null, which is why its users test it first. The same
    // holds when no catalogue folder is known.
    if (operationData()->serverType() != AccountServerType::Rsync)
        return;
    const QString user = userObject()->userName();
    auto file = [&](const char *key) { return EnumerationRequests::userFilePath(user, profile(), QLatin1String(key)); };
    SolvaneDBManager::Catalogue catalogue{file("LDBFolder"),       userObject()->mpcName(),
                                          file("LDBDetailsFilePath"), file("UserDetailsPath"),
                                          Paths::homeFolder(profile()), file("LDBTempFolderPath")};
    if (catalogue.ldbFolder.isEmpty())
        return;
    mDbManager = std::make_unique<SolvaneDBManager>(user, profile(), nullptr, *logger());
    SolvaneDBManager::setLDBDetailsPList(profile(), *userObject(), *logger());
    // The catalogue has to be handed over before the database operation starts.
    mDbManager->setCatalogue(std::move(catalogue));
    mDbManager->startDBOperation();
}

void SolvaneBackupSetListManager::addBackedupFileToDBManager(const OperationProgressDetails &details)
{
    if (mDbManager)
        mDbManager->addBackedUpFile(details.filename);
}

void SolvaneBackupSetListManager::finish()
{
    // The files stored so far reach the catalogue, also after a stop.
    if (mDbManager)
        mDbManager->stopDBOperation();
    // Accounting comes before the run folder is removed, and the controller is told last because
    // its completion frees the slot for another backup.
    completeBackupAccounting(nullptr);
    removeBackupRunFolder();
    updateControllerWithOperationCompletion();
}

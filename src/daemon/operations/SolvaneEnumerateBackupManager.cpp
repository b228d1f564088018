/*
 * Runs a backup whose input lists are written by a live walk while engines already work on the
 * finished ones. The start call prepares the destination and launches the list creator; callbacks
 * drive the rest, each written list being handed to the engine pool. The end of the lists and the
 * end of the pool can come in either order, so states in the shared operation data tell each side
 * whether the other is done. A local backup also fills an index of stored files and flushes it on
 * completion, and a Wi-Fi backup may wait for its transfers. A stop or failure is recorded in the
 * operation state first, and then takes the same way to completion.
 */
#include "operations/SolvaneEnumerateBackupManager.h"

#include "operations/SolvaneCoreOperationProcessLib.h"
#include "operations/SolvaneDBManager.h"
#include "operations/SolvaneWifiWebDavTransferManager.h"

#include "joblists/EngineInputList.h"
#include "joblists/SolvaneEnumerationBackupProcessesFilesCreator.h"

#include "filestate/DataBaseController.h"
#include "filestate/LocalSolvaneDBManager.h"

#include "catalogue/DbPathsFile.h"
#include "foundation/UserDS.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/SafeFs.h"
#include "platform/Volumes.h"
#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Keeps at least one character, so "/" stays "/" and can still be recognised as the system root
// later, while "/Volumes/Disk//" becomes "/Volumes/Disk". An empty path stays empty.
QString withoutTrailingSlashes(QString path)
{
    while (path.size() > 1 && path.endsWith(u'/'))
        path.chop(1);
    return path;
}

} // namespace

QString SolvaneEnumerateBackupManager::wifiTransferNotPreparedText()
{
    return QStringLiteral("Unable to continue the backup. \nReason: The transfer to the Wi-Fi storage device could not be "
                          "prepared.");
}

QString SolvaneEnumerateBackupManager::localDriveEjectedText()
{
    return QStringLiteral("Local backup failed as the target disk was ejected. Load the disk to continue with backup.");
}

SolvaneEnumerateBackupManager::SolvaneEnumerateBackupManager() = default;

SolvaneEnumerateBackupManager::~SolvaneEnumerateBackupManager() = default;

// The request must be in the operation data before remembersContinuousFiles reads the type and
// start type from there. A false from initializeBackupOperation means the completion was already
// reported, so nothing more may be done here.
void SolvaneEnumerateBackupManager::startOperationExecutionWithDetails(const CoreOperationRequest &details)
{
    writeTraceWithString(QStringLiteral("Start with backup execution"), false);
    setOperationDataWithDetails(details);
    // Worked out once per run; the per-file path and completeOperation then read the atomic flag
    // instead of looking up the account type again.
    mRemembersContinuousFiles = remembersContinuousFiles();
    if (SolvaneCoreOperationManagerProtocols *delegate = controllerDelegate())
        delegate->operationDidStart();
    if (!initializeBackupOperation())
        return;
    if (shouldContinueOperation()) {
        startEngineFilesCreation(details);
        return;
    }
    // No engine has run on this way, but the engines' end is still used so that the operation
    // completes and reports like any other.
    writeTraceWithString(QStringLiteral("Engine operation complete called as exiting the enumerate backup"), false);
    enginesControllerDidCompleteAllEnginesProcessing();
}

// Returns true only if engines may start. A failed local preparation does not return at once: it
// is recorded as a failure, and the state check after the arguments are set catches it together
// with a stop that came meanwhile.
bool SolvaneEnumerateBackupManager::initializeBackupOperation()
{
    SolvaneOperationDataModel &data = *operationData();
    initializeBackupDetails();
    if (data.type() == CoreOperationType::LocalBackup && !initializeLocalBackup()) {
        // No engine starts on a drive that is not there or not usable.
        writeTraceWithString(QStringLiteral("The destination on the local drive could not be prepared"), true);
        if (data.recordFailure())
            setErrorDescription(destinationEjectedText());
    }
    setBackupArguments();
    if (!shouldContinueEngineProcessing()) {
        updateControllerWithOperationCompletion();
        return false;
    }
    return true;
}

// The steps go from harmless to writing: the paths are set, the volume is checked, and only then
// are the backup-set list, the destination folder and the index touched. A false result makes the
// caller fail the operation.
bool SolvaneEnumerateBackupManager::initializeLocalBackup()
{
    SolvaneOperationDataModel &data = *operationData();
    const QString drive = withoutTrailingSlashes(QDir::cleanPath(data.localBackupDrivePath()));
    // The cleaned drive path goes into the operation data and the path manager before the
    // destination folder is asked for, because that folder is formed from the drive.
    data.setLocalBackupDrivePath(drive);
    filePathManager().setDestinationDrive(drive);
    const bool dedup = isDedupServer(data.serverType());
    const QString folder = filePathManager().pathForApplicationFile(DaemonFileCode::LocalFolderForDestinationDrive);
    // Deduplicating accounts get a folder named by their server root, others one named by mpcName.
    // No separator is added, so the two parts must already fit together as a path.
    data.setDestinationForEngine(folder + (dedup ? userObject()->serverRoot() : userObject()->mpcName()));
    // Nothing is made on a drive that is not mounted (its empty mount
    // folder is the system disk); the pre-run check then fails the backup.
    if (drive.isEmpty() || drive == QLatin1String("/") || !HVUtility::isVolume(drive))
        return false;
    if (dedup && !initializeLocalBackupForDedupUser(drive))
        return false;
    // The destination folder, made from the drive down without following
    // a link on the drive; the utility writes only into it. It is the
    // profile's: its restores run as the profile's user.
    SafeFs::FolderOptions options;
    options.mode = 0700;
    // Only root can give a folder to another user, so the profile's uid is looked up only then;
    // otherwise the folders belong to the user the process runs as.
    if (::geteuid() == 0)
        options.owner = Processes::uidForUserName(profile());
    QString error;
    if (!SafeFs::makeFolders(drive, QDir::cleanPath(data.destinationForEngine()), options, &error).valid()) {
        writeTraceWithString(QStringLiteral("Could not make the destination folder: %1").arg(error), true);
        return false;
    }
    // Created only after the destination folder exists. A null mLocalIndex is also how
    // addBackedupFileToDBManager and completeOperation know that there is no drive index to write.
    mLocalIndex = std::make_unique<LocalSolvaneDBManager>(
        LocalDBQueueWrapper::accountIndexFolder(localIndexFolder(), userObject()->userName(), dedup,
                                                userObject()->serverRoot(), drive, LocalDBQueueWrapper::IndexUse::Write),
        drive, userObject()->userName(), userObject()->mpcName(), dedup);
    // The account identity the local drive's listing signs in with.
    SolvaneDBManager::setLDBDetailsPList(profile(), *userObject(), *logger(), "LDBDetailsLocalFilePath");
    if (data.detailedType() == CoreOperationDetailedType::LocalBackupWifiOp && !initializeWifiLocalBackup()) {
        // Recorded before the caller's own recordFailure: the first cause wins, so the Wi-Fi text
        // is kept and the caller's general ejected text is not put over it.
        if (data.recordFailure())
            setErrorDescription(wifiTransferNotPreparedText());
        return false;
    }
    return true;
}

// The transfer manager is built in a local variable and moved into the member only after it
// initialized, so a non-null mWifiTransfer always means a prepared one.
bool SolvaneEnumerateBackupManager::initializeWifiLocalBackup()
{
    auto transfer = std::make_unique<SolvaneWifiWebDavTransferManager>(*logger());
    // The callback holds a bare pointer to this manager. That works because the manager owns the
    // transfer object; handing the transfer to a longer-lived owner would leave the pointer
    // dangling.
    transfer->setMainManager(this, [this] { webDavTransferCompleted(); });
    SolvaneWifiWebDavTransferManager::Setup setup;
    // The engines write the small files into their own folder of the run.
    setup.userFolder = runFolder().engine;
    setup.owner = controlFileOwner();
    // Takes the last path component, so "/Volumes/Disk/Backup/mac1/" gives "mac1". Without
    // cleanPath the trailing slash would make fileName return an empty string, which the check
    // below treats as a failure.
    setup.destinationName = QFileInfo(QDir::cleanPath(operationData()->destinationForEngine())).fileName();
    QString error;
    if (setup.userFolder.isEmpty() || setup.destinationName.isEmpty() || !transfer->initialize(setup, &error)) {
        writeTraceWithString(QStringLiteral("The Wi-Fi transfer could not be prepared: %1").arg(error), true);
        return false;
    }
    mWifiTransfer = std::move(transfer);
    return true;
}

SolvaneEngineOperationManagerProtocol *SolvaneEnumerateBackupManager::webdavTransferManager()
{
    // Null for a backup that has no Wi-Fi transfer; ownership stays with this class.
    return mWifiTransfer.get();
}

QString SolvaneEnumerateBackupManager::wifiTransferFolder() const
{
    return mWifiTransfer ? mWifiTransfer->wifdEverizTempDestination() : QString();
}

// One half of a meeting with enginesControllerDidCompleteAllEnginesProcessing: whichever of
// transfers and engines ends last completes the operation. If both see the other as done, the
// exchange in completeOperation lets one through.
void SolvaneEnumerateBackupManager::webDavTransferCompleted()
{
    // Before the engines end, their end completes the operation instead.
    if (operationData()->enginesProcessingState() == SolvaneEnginePoolOperationData::kAllEnginesFinished)
        completeOperation();
}

// Callers record the stop or the failure before they come here, so a completion started from this
// method already reports the right state.
void SolvaneEnumerateBackupManager::stopWifiTransfer()
{
    if (!mWifiTransfer)
        return;
    mWifiTransfer->stopTransferOperation();
    // The stopped transfers' end waits behind an upload still in flight (up
    // to its time-out); engines that already ended need not wait for it.
    if (operationData()->enginesProcessingState() == SolvaneEnginePoolOperationData::kAllEnginesFinished)
        completeOperation();
}

QString SolvaneEnumerateBackupManager::localIndexFolder() const
{
    // The cast lets this const method use the non-const accessor; it only asks for a path.
    return const_cast<SolvaneEnumerateBackupManager *>(this)->filePathManager().pathForApplicationFile(
        DaemonFileCode::LDBLocalFolder);
}

// Records the account in the drive's list of backup sets. A list that cannot be written fails the
// preparation, so no engine starts.
bool SolvaneEnumerateBackupManager::initializeLocalBackupForDedupUser(const QString &drive)
{
    writeTraceWithString(QStringLiteral("start create dbpaths.xml"), false);
    const QString path =
        FileRegistry::fillPlaceholders(filePathManager().pathForApplicationFile(DaemonFileCode::DBPathXMLFilePath), {drive});
    const SolvaneUserData &user = *userObject();
    // A device ID that yields no inner ID becomes an empty string and does not stop the backup.
    const QString device = DbPathsFile::innerDeviceId(user.deviceID()).value_or(QString());
    // The trace shows the entries kept from the drive's list, before this
    // account's own is added.
    QList<DbPathsFile::Entry> kept;
    // Entries are told apart by server root: with roots A and B on the drive and B as this
    // account's, only A is kept. The filtered list serves the trace alone; recordAccountOnDrive is
    // not given it.
    for (const DbPathsFile::Entry &e : DbPathsFile::readOnDrive(drive, path))
        if (e.serverRoot != user.serverRoot())
            kept << e;
    writeTraceWithString(QStringLiteral("======databasePathInfo 2 ") + DbPathsFile::keptEntriesText(kept), false);
    QString error;
    const bool written = DbPathsFile::recordAccountOnDrive(drive, path, user.serverRoot(), device, user.userName(),
                                                           user.mpcName(), DbPathsFile::kDriveListFolderMode,
                                                           std::nullopt, nullptr, &error);
    if (!written) {
        writeTraceWithString(QStringLiteral("Could not write %1: %2").arg(path, error), true);
        return false;
    }
    return true;
}

// The creator is configured completely before it is stored in mCreator and started. Once stored, a
// cancel from another thread can reach it, and once started, its callbacks come back to this
// object.
void SolvaneEnumerateBackupManager::startEngineFilesCreation(const CoreOperationRequest &details)
{
    SolvaneOperationDataModel &data = *operationData();
    auto creator = std::make_shared<SolvaneEnumerationBackupProcessesFilesCreator>();
    creator->setDelegate(this);
    creator->setUserName(userObject()->userName());
    creator->setProfileName(profile());
    creator->setPathForOperationFolder(pathForOperationFolder());

    SolvaneEnumerationBackupProcessesFilesCreator::Context context;
    context.operationType = data.type();
    context.detailedType = data.detailedType();
    context.startType = data.startType();
    if (data.type() == CoreOperationType::LocalBackup) {
        // The drive's file system and type are looked at only for a local backup; for the other
        // types both flags keep the defaults of the context.
        context.fatDestination = data.localBackupDriveFileSystem() == 0;
        context.otherWifiDisk = data.localBackupDriveType() == 1;
    }
    const FileRegistry::Entry newlineEntry{"FilePathForNewineFilesList", {FileRegistry::Fill::User, FileRegistry::Fill::User}, 1, true};
    const QString home = Paths::homeFolder(profile());
    // Without a home folder the path stays empty instead of being formed from an empty base.
    context.newlineListFile =
        home.isEmpty() ? QString()
                       : FileRegistry::formPath(newlineEntry, userObject()->userName(), home, QString(), QString(),
                                                QString(), home);
    context.permissionDeniedListFile = accountListFilePath(permissionDeniedListKey());
    context.walkAs = backupIdentity();
    creator->setContext(context);

    // A continuous-protection run's set is already its collected paths
    // inside the backup set (setOperationDataWithDetails).
    Q_UNUSED(details);
    const QString trace = data.type() == CoreOperationType::LocalBackup || data.detailedType() == CoreOperationDetailedType::OnlineBackupNetworkDriveOp
                              ? QStringLiteral(" start engine files creation")
                              : QStringLiteral(" start engine files creation for Vorn CDP backup");
    creator->setOperationSet(data.operationSet());
    creator->initializeExcludeController();
    {
        // The lock ends with this block, before the creator starts. Its callbacks take the same
        // non-recursive mutex, so one arriving on this thread would deadlock if the lock were
        // still held.
        QMutexLocker lock(&mCreatorLock);
        mCreator = creator;
    }
    // Raised before the start, so that the end-of-lists state set by the creator's callback can
    // only come after it.
    data.raiseEngineFileCreationState(SolvaneOperationDataModel::kListCreationUnderWay);
    writeTraceWithString(trace, false);
    creator->startProcessFileCreation();
}

// Called for each list as soon as it is written. The matching total has to grow before the pool is
// asked to start an engine, since the totals are what tells the pool's state from "no list yet",
// which is a negative value.
void SolvaneEnumerateBackupManager::didCreateFileWithIndex(quint64 index, const std::optional<FileListStatistics> &statistics,
                                                           const QString &name)
{
    // After a stop or failure late lists are neither counted nor started.
    if (!shouldContinueEngineProcessing())
        return;
    if (statistics)
        setTotalFilesConsidered(statistics->totalFilesConsidered, statistics->totalFileSizeConsidered);
    SolvaneCoreOperationEnginesController &pool = enginesController();
    // The list name decides the counter: the backup list name counts as a regular list, any other
    // name as a small-file list.
    if (name == EngineInputList::backupListName())
        pool.setTotalEnginefileIndex(pool.totalEnginefileIndex() + 1);
    else
        pool.setTotalEnginefileLessThan3mbIndex(pool.totalEnginefileLessThan3mbIndex() + 1);
    pool.startEngineForInputFileIndex(qint64(index));
}

// Lists and engines can finish in either order, so this end has to look at the pool: with no list
// at all it completes at once, with small-file lists waiting it starts them, and with an idle pool
// it completes for it. Otherwise the running engines complete the operation later.
void SolvaneEnumerateBackupManager::didCompleteFileListCreationWithDetails(const QVariantMap &)
{
    SolvaneOperationDataModel *data = operationData();
    if (!data)
        return;
    std::shared_ptr<SolvaneEnumerationBackupProcessesFilesCreator> creator;
    {
        QMutexLocker lock(&mCreatorLock);
        creator = mCreator;
    }
    if (creator)
        setTotalFilesConsidered(creator->totalFilesConsidered(), creator->totalFileSizeConsidered());
    // Must come before the pool is examined. From here on shouldCompleteEngineProcessing lets an
    // ending engine finish the pool; an engine that ended earlier is caught by the last check
    // below.
    data->raiseEngineFileCreationState(SolvaneEnginePoolOperationData::kAllInputListsWritten);
    if (!shouldContinueEngineProcessing()) {
        // Stopped or failed meanwhile: the engines' end (or this, when none
        // runs) completes the operation.
        if (enginesController().didAllEnginesCompletedProcessingAndWaiting()
            || enginesController().totalEnginefileIndex() < 0)
            enginesControllerDidCompleteAllEnginesProcessing();
        return;
    }
    if (SolvaneCoreOperationManagerProtocols *delegate = controllerDelegate())
        delegate->operationDidCompleteEngineFileGeneration();
    writeTraceWithString(QStringLiteral("TOTAL FILES FETCHED FOR OPERATION %1").arg(creator ? creator->totalFilesConsidered() : 0),
                         false);
    SolvaneCoreOperationEnginesController &pool = enginesController();
    // Both totals are still negative when the walk found nothing to list. No engine will ever
    // report an end then, so the operation is completed here.
    if (pool.totalEnginefileIndex() < 0 && pool.totalEnginefileLessThan3mbIndex() < 0) {
        enginesControllerDidCompleteAllEnginesProcessing();
        return;
    }
    // Small-file slices start only once every list is written; with no
    // regular engine left to hand them out, they start here.
    if (pool.currentEnginefileLessThan3mbIndex() < pool.totalEnginefileLessThan3mbIndex()) {
        // With the current small-file index at 0 and the total at 2, for example, lists are still
        // waiting and the pool is called with 2.
        pool.startEngineForInputFileIndex(pool.totalEnginefileLessThan3mbIndex());
        return;
    }
    if (pool.didAllEnginesCompletedProcessingAndWaiting()) {
        writeTraceWithString(QStringLiteral("Found engines processing complete in didCompleteFileListCreation"), false);
        enginesControllerDidCompleteAllEnginesProcessing();
    }
}

// Reached from the pool and also from this class when no engine runs. It does not complete the
// operation unconditionally, as Wi-Fi transfers may still be under way.
void SolvaneEnumerateBackupManager::enginesControllerDidCompleteAllEnginesProcessing()
{
    std::shared_ptr<SolvaneEnumerationBackupProcessesFilesCreator> creator;
    {
        QMutexLocker lock(&mCreatorLock);
        creator = mCreator;
    }
    writeTraceWithString(QStringLiteral("Engines Controller Completed All Engines Processing | Number of input file %1 | "
                                        "Number of output file from engine %2")
                             .arg(creator ? creator->totalFilesWriteIntoInputFile() : 0)
                             .arg(enginesController().totalFilesOutputFromEngine()),
                         false);
    // Raised before the transfers are asked whether they are done. In the reverse order a transfer
    // ending between the two steps would find the engines unfinished, and each side would wait for
    // the other.
    operationData()->raiseEnginesProcessingState(SolvaneEnginePoolOperationData::kAllEnginesFinished);
    didEndAllEngines();
    // Files still on their way to the device: the transfers' end completes
    // the operation (the state raised above lets it).
    if (mWifiTransfer && enginesController().isLessThan3MBEngineFilesStartedProcessing()
        && !mWifiTransfer->didCompleteTransfer() && !mWifiTransfer->shouldStopTransfer()) {
        // Waiting applies only once small-file engines have started and the transfers are neither
        // complete nor told to stop; otherwise there is no transfer end to wait for.
        writeTraceWithString(QStringLiteral(" all engines completed processing but wifi webdav tranfer still in progress."),
                             false);
        return;
    }
    completeOperation();
}

// Only a stopped or failed state ends the work; a paused operation still counts as continuing.
bool SolvaneEnumerateBackupManager::shouldContinueEngineProcessing()
{
    const int state = operationData()->operationCurrentState();
    return state != SolvaneOperationDataModel::kStopped && state != SolvaneOperationDataModel::kFailed;
}

// Tells whether idle engines mean the end. While the walk is still writing, another list may come,
// so an idle pool has to wait; after a stop or failure it need not.
bool SolvaneEnumerateBackupManager::shouldCompleteEngineProcessing()
{
    const int state = operationData()->operationCurrentState();
    return operationData()->engineFileCreationState() == SolvaneEnginePoolOperationData::kAllInputListsWritten
           || state == SolvaneOperationDataModel::kStopped || state == SolvaneOperationDataModel::kFailed;
}

// The stop is recorded first, so callbacks arriving during the following calls already see it. A
// refused request returns without repeating the stops.
void SolvaneEnumerateBackupManager::cancelOperation()
{
    if (!operationData()->requestStop())
        return;
    // The copied pointer keeps the creator alive and lets it be stopped without holding the lock,
    // which its callbacks need as well.
    std::shared_ptr<SolvaneEnumerationBackupProcessesFilesCreator> creator;
    {
        QMutexLocker lock(&mCreatorLock);
        creator = mCreator;
    }
    if (creator)
        creator->stopProcessFileCreation();
    stopOperation();
    updateDBThumbnailCompletionWithStatus(false);
    stopWifiTransfer();
}

// Acts only on a running or paused backup. Like a cancel it stops the walk first, then the engines
// and the transfers, but the operation ends as failed.
void SolvaneEnumerateBackupManager::localBackupDestinationEjectedDuringBackup()
{
    SolvaneOperationDataModel *data = operationData();
    if (!data)
        return;
    const int state = data->operationCurrentState();
    if (state != SolvaneOperationDataModel::kRunning && state != SolvaneOperationDataModel::kPaused)
        return;
    // Set before recordFailure, so that even if a stop slips in after the state check, the index
    // on the missing drive is left alone.
    mLocalDriveEjected = true;
    // The first cause wins: a stop or failure that came first stays.
    if (!data->recordFailure())
        return;
    setErrorDescription(localDriveEjectedText());
    writeTraceWithString(localDriveEjectedText(), true);
    std::shared_ptr<SolvaneEnumerationBackupProcessesFilesCreator> creator;
    {
        QMutexLocker lock(&mCreatorLock);
        creator = mCreator;
    }
    if (creator)
        creator->stopProcessFileCreation();
    stopOperation();
    stopWifiTransfer();
}

// The account type is looked up last, so only continuous online runs pay for it.
bool SolvaneEnumerateBackupManager::remembersContinuousFiles() const
{
    const SolvaneOperationDataModel *data = operationData();
    return data && data->type() == CoreOperationType::OnlineBackup
           && data->startType() == CoreOperationStartType::VornCDPStartType
           && users()->typeOfUser(userObject()->userName(), profile()) == UserAccountType::Storage;
}

// Without "all", nothing is handed over until a full batch is there: 1999 paths wait, the 2000th
// sends them. With "all" even a single remaining path goes; an empty list returns at once.
void SolvaneEnumerateBackupManager::handContinuousFilesToCleanupTable(bool all)
{
    QStringList paths;
    {
        QMutexLocker lock(&mContinuousLock);
        if (mContinuousStored.isEmpty() || (!all && mContinuousStored.size() < kContinuousBatch))
            return;
        // The list is swapped out under the lock and the database is written after it is released,
        // so threads reporting stored files do not wait for the insert.
        paths = std::exchange(mContinuousStored, {});
    }
    // Removes repeats within this batch only; a file stored again after the batch was handed over
    // comes in a later one.
    paths.removeDuplicates();
    if (const std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(userObject()->userName(), profile()))
        db->insertRecordsToProductionCleanupTableWithFilePathDetails(paths, profile(), QStringLiteral("Online"));
}

// Feeds two separate records: the cleanup list of a continuous run and the index of a local drive.
// A backup may need either, or neither.
void SolvaneEnumerateBackupManager::addBackedupFileToDBManager(const OperationProgressDetails &details)
{
    if (mRemembersContinuousFiles && !details.filename.isEmpty() && !details.filename.startsWith(QLatin1String("/private/"))) {
        {
            QMutexLocker lock(&mContinuousLock);
            mContinuousStored << details.filename;
        }
        handContinuousFilesToCleanupTable(false);
    }
    if (!mLocalIndex || mLocalDriveEjected)
        return;
    LocalSolvaneDBManager::BackedUpFile file;
    file.filename = details.filename;
    bool ok = false;
    const qint64 version = details.VersionNumber.toLongLong(&ok);
    // A missing, unreadable or non-positive version counts as the first one: "7" gives 7, while
    // "", "abc" and "0" give 1.
    file.version = ok && version > 0 ? version : 1;
    // -1 marks a size that was not reported, which keeps it apart from a real empty file of 0
    // bytes.
    file.reportedSize = details.fileSizeInBytes.value_or(-1);
    file.checkSum = details.checkSum;
    file.folderID = details.folderID;
    file.mpcName = details.mpcName;
    file.encFilename = details.encFilename;
    mLocalIndex->addBackedUpFile(file);
}

// The order matters: remaining records are written first because they can still turn the result
// into a failure, then the state is fixed, the run folder removed, the counts settled and the
// report sent.
void SolvaneEnumerateBackupManager::completeOperation()
{
    // The lists' end and the pool's end can meet: the first completes.
    if (mCompleted.exchange(true))
        return;
    enginesController().clearDelegateReferenceOnComplteOperation();
    if (mRemembersContinuousFiles)
        handContinuousFilesToCleanupTable(true);
    if (mLocalIndex && !mLocalDriveEjected) {
        // Every stored file must be in the drive's index, or it cannot be
        // restored from the drive (a stopped backup's files too): a backup
        // whose index stays incomplete is no success.
        if (!mLocalIndex->addFilesToDB() && !mLocalDriveEjected && shouldContinueEngineProcessing()) {
            // The ejected flag was read a second time after the write, as the drive can go while
            // addFilesToDB runs; the eject text then stays the cause.
            SolvaneOperationDataModel &data = *operationData();
            if (data.recordFailure())
                setErrorDescription(QStringLiteral("Unable to complete the backup. \nReason: the index of the "
                                                   "destination drive could not be written."));
        }
        // The rest of the index went in; these files did not.
        const QMap<QString, QString> refused = mLocalIndex->refusedFiles();
        // These reports come before completeBackupAccounting, which settles the counts.
        for (auto it = refused.cbegin(); it != refused.cend(); ++it)
            reportUncataloguedFile(it.key(), it.value(), quint64(mLocalIndex->refusedFileSize(it.key())));
    }
    // Fixes the final state, so a failure of the index must be recorded before this call. The
    // thumbnail step gets true only for a completed backup, not for a stopped or failed one.
    const int finalState = operationData()->completeOperationState();
    updateDBThumbnailCompletionWithStatus(finalState == SolvaneOperationDataModel::kCompleted);
    // What the utility left for a Wi-Fi device lies in the run folder too.
    removeBackupRunFolder();
    // The counts are settled after the database step, right before the
    // report that carries them.
    {
        std::shared_ptr<SolvaneEnumerationBackupProcessesFilesCreator> creator;
        {
            QMutexLocker lock(&mCreatorLock);
            creator = mCreator;
        }
        completeBackupAccounting(creator.get(), QStringLiteral("SKIP_CASE: SkipCount in completeOperation: %1"));
    }
    updateControllerWithOperationCompletion();
}

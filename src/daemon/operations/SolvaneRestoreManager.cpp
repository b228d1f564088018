/*
 * Runs one restore from the client's request to the final report. The start settles the user the
 * utility runs as and confines the destination; then the arguments are built, the engine pool is
 * set up and the list creator starts, whose lists go to the pool as they appear. A run normally
 * ends when both the lists and the engines are done: whichever finishes last leads to
 * completeOperation, which takes effect once. The operation's current state, the list creation
 * state and the engine processing state are shared by these steps, and most callbacks read one of
 * them before acting.
 */
#include "operations/SolvaneRestoreManager.h"

#include "operations/CoreRunFolder.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/RestoreWrites.h"
#include "operations/CompletionAccounting.h"
#include "operations/SolvaneCoreOperationProcessLib.h"
#include "operations/RestoreAsUser.h"
#include "operations/RestoreDestination.h"
#include "filestate/LocalDBQueueWrapper.h"
#include "catalogue/DbPathsFile.h"

#include "utility/ProxySettings.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"

#include "registries/FileRegistry.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

namespace {

// Short names for the states of the operation itself; kStopped and kFailed are the two that
// completion must keep and that make late callbacks return early.
constexpr int kRunning = SolvaneOperationDataModel::kRunning;
constexpr int kPaused = SolvaneOperationDataModel::kPaused;
constexpr int kStopped = SolvaneOperationDataModel::kStopped;
constexpr int kFailed = SolvaneOperationDataModel::kFailed;
constexpr int kCompleted = SolvaneOperationDataModel::kCompleted;
// This one belongs to the engine processing state, not to the operation's current state: compare
// it with enginesProcessingState() and not with operationCurrentState().
constexpr int kEnginesFinished = SolvaneEnginePoolOperationData::kAllEnginesFinished;

EngineArgumentTable::ServerType serverTypeOf(AccountServerType type)
{
    return EngineArgumentTable::serverTypeFor(type);
}

} // namespace

SolvaneRestoreManager::SolvaneRestoreManager() = default;

// A list completion may still be queued for the main thread: the cleared flag, which the queued
// call shares, makes it return without touching this object. The creator is held by shared pointer
// and can outlive the manager, so its delegate is taken away too.
SolvaneRestoreManager::~SolvaneRestoreManager()
{
    *mAlive = false;
    if (mCreator)
        mCreator->setDelegate(nullptr);
}

// Hands out a copy made under the lock, so a caller can go on reading it while setRestoreArguments
// puts a new set in place.
EngineArgumentSet SolvaneRestoreManager::opEngineArguments() const
{
    QMutexLocker lock(&mArgumentsLock);
    return mOpEngineArguments;
}

EngineArgumentSet SolvaneRestoreManager::disableSSLArguments() const
{
    QMutexLocker lock(&mArgumentsLock);
    return mDisableSSLArguments;
}

// Builds rsync's daemon form of a source, with a double colon before the module "home". The user
// name is lowercased: user "Anna" on server HOST gives "anna@HOST::home".
QString SolvaneRestoreManager::getUserAtServerArgument() const
{
    return QStringLiteral("%1@%2::home").arg(userObject()->userName().toLower(), userObject()->vornServerIP());
}

// ---- Start --------------------------------------------------------------------------

namespace {

// A local restore reads the drive named in the profile's restore-drive
// file, from "<drive>/<application>Local/<user>" (where local backups
// write), and the drive's index.
void prepareLocalRestoreSource(SolvaneOperationDataModel &data, Daemon::DaemonSupportFileManager &files,
                               const SolvaneUserData &user, const QString &profile)
{
    // A drive named in the operation's data wins; the profile's stored file is read only when that
    // is empty.
    QString drive = data.localBackupDrivePath();
    if (drive.isEmpty()) {
        const QString home = Paths::homeFolder(profile);
        const FileRegistry::Entry entry{"LocalRestoreDestinationDrivePath",
                                        {FileRegistry::Fill::User, FileRegistry::Fill::User}, 1, true};
        // The stored bytes are trimmed, since a line break at the end of the file would otherwise
        // become part of the drive's path.
        if (const std::optional<QByteArray> stored = ProfileFileReads::readBytesAt(
                home.isEmpty() ? QString()
                               : FileRegistry::formPath(entry, user.userName(), home, QString(), QString(), QString(), home)))
            drive = QString::fromUtf8(*stored).trimmed();
    }
    // Cleaning drops a trailing slash, so "/Volumes/Disk/" becomes "/Volumes/Disk" and the path
    // joined below has one slash. The data, the file manager and the engine's source then all use
    // the same spelling.
    drive = QDir::cleanPath(drive);
    data.setLocalBackupDrivePath(drive);
    files.setDestinationDrive(drive);
    data.setDestinationForEngine(FileRegistry::fillPlaceholders(
        QStringLiteral("%@/%@Local/%@"), {drive, HVLocalizedString(QStringLiteral("ApplicationName")), user.userName()}));
}

} // namespace

// The order matters: the operation data must exist before anything reads it, a local source must
// be known before the arguments are built from it, and the user must be known before the
// destination is confined for that user. A refusal on the way still goes through the normal
// completion, so the controller hears of it.
void SolvaneRestoreManager::startOperationExecutionWithDetails(const CoreOperationRequest &details)
{
    // Before the destination may be made: whatever changes below it from
    // here on is this restore's.
    mStartedNs = RestoreWrites::nowNs();
    // From here on operationData() and userObject() describe this request; the steps below depend
    // on them.
    setOperationDataWithDetails(details);
    if (operationData()->type() == CoreOperationType::LocalRestore)
        prepareLocalRestoreSource(*operationData(), filePathManager(), *userObject(), profile());
    if (SolvaneCoreOperationManagerProtocols *delegate = controllerDelegate())
        delegate->operationDidStart();

    SolvaneOperationDataModel &data = *operationData();
    QString refusal;
    // The utility runs as the profile's user: one that is none cannot restore.
    if (!RestoreAsUser::identityForProfile(profile(), &mChildIdentity, &refusal)) {
        writeTraceWithString(QStringLiteral("Restore refused: the profile %1 is no local user").arg(profile()), true);
        fail(refusal);
        // No list creator was started, so the lists are marked written by hand. The call below
        // then completes the operation at once instead of waiting for a search that will not
        // report.
        data.setEngineFileCreationState(kAllListsWritten);
        enginesControllerDidCompleteAllEnginesProcessing();
        return;
    }
    // The destination is the client's: confine it before anything is written.
    const std::optional<QString> destination =
        RestoreDestination::confine(data.restoreDestinationPath(), profile(), mChildIdentity, &refusal, *logger());
    if (!destination) {
        writeTraceWithString(QStringLiteral("Restore location refused: %1").arg(data.restoreDestinationPath()), true);
        fail(refusal);
        // Ends as the refusal above does: failed with its text, lists marked written, then the
        // engines' end is reported. mDestination is still empty here, so completeOperation looks
        // for no written items.
        data.setEngineFileCreationState(kAllListsWritten);
        enginesControllerDidCompleteAllEnginesProcessing();
        return;
    }
    // The confined path replaces the client's own, so the arguments built from the data name the
    // checked folder.
    data.setRestoreDestinationPath(*destination);
    mDestination = *destination;

    // On false the completion report was already sent from there, so nothing more may be started
    // or reported here.
    if (!initializeRestoreOperation())
        return;
    if (shouldContinueOperation()) {
        startEngineFilesCreationWithDeatil(details);
        return;
    }
    // A stop may have come in while the operation was being set up. With no engine and no list
    // creator at work, the completion has to be started from here.
    writeTraceWithString(QStringLiteral("Engine operation complete called as exiting the restore"), true);
    data.setEngineFileCreationState(kAllListsWritten);
    enginesControllerDidCompleteAllEnginesProcessing();
}

// Builds the arguments, checks the connection where the account needs it and fills the pool. It
// must finish before the list creator starts, because the first list written starts an engine at
// once.
bool SolvaneRestoreManager::initializeRestoreOperation()
{
    // The set for disabled SSL is derived before checkForSSL runs.
    setArgumentsWhenSSlIsDisabled();
    // The check runs for rsync accounts only; other account types count as connected.
    const bool connected = operationData()->serverType() != AccountServerType::Rsync || checkForSSL();
    // Builds the main set afresh after the check. The copy for disabled SSL is not rebuilt and
    // keeps what it got before it.
    setRestoreArguments();
    if (!connected || !shouldContinueEngineProcessing()) {
        updateControllerWithOperationCompletion();
        return false;
    }
    // Needs the arguments set above, since the folder's path is read from them.
    if (operationData()->serverType() == AccountServerType::Rsync)
        makeClassicRestoreFolder();

    SolvaneOperationDataModel &data = *operationData();
    EngineArgumentArray::Context context;
    context.operationType = data.type();
    context.detailedType = data.detailedType();
    context.serverType = serverTypeOf(data.serverType());
    context.destinationForEngine = data.destinationForEngine();
    context.versionRestoreType = mVersionModel.versionRestoreType();
    context.user = *userObject();
    context.userAtServerArgument = getUserAtServerArgument();
    context.operationFolder = pathForOperationFolder();
    context.outputFolder = engineOutputFolder();
    context.trustedBase = operationTrustedBase();
    context.validateCheckSumsFiles = offlineChecksumValidator();
    // One copy is taken and given to both the argument array and the pool, so the two start from
    // the same values.
    const EngineArgumentSet arguments = opEngineArguments();
    auto array = std::make_shared<EngineArgumentArray>(context, arguments);
    mArgumentArray = array;

    // The pool gets its data, delegate and engine count before initialize(), and its folders,
    // arguments and identity after it. Keep the two groups on their sides of the call.
    SolvaneCoreOperationEnginesController &pool = enginesController();
    pool.setOperationData(operationData());
    pool.setDelegate(this);
    pool.setNumberOfEngines(numberOfEngines());
    pool.initialize();
    pool.setPathForOperationFolder(pathForOperationFolder());
    pool.setEngineOutputFolder(engineOutputFolder());
    pool.setEngineInputFileName(HVLocalizedString(QStringLiteral("EngineInputFileName")));
    pool.setEngineArgumentArray(array);
    pool.setEngineArguments(arguments);
    pool.setEngineArgumentsForRsyncAccountWithDisabledSSl(disableSSLArguments());
    // Must be set before the first engine starts, as it decides which user the utility runs as.
    pool.setChildIdentity(mChildIdentity);
    if (mChildIdentity)
        writeTraceWithString(QStringLiteral("The restore engines run as %1 (uid %2)").arg(mChildIdentity->name).arg(mChildIdentity->uid),
                             false);
    return true;
}

// Makes the one folder the rsync engines share, owned by the user they run as. A failure here is
// traced and does not end the restore.
void SolvaneRestoreManager::makeClassicRestoreFolder()
{
    // rsync's receiver makes its destination folder itself and fails the
    // whole run when another engine made it in the meantime ("mkdir ...
    // failed: File exists"): the folder is made once, before any engine.
    const QString location =
        QDir::cleanPath(opEngineArguments().value(EngineArgumentTable::key(EngineArgumentTable::MRestoreLocation)));
    const QString name = QFileInfo(location).fileName();
    // Only a direct child of the confined destination is made. With the destination
    // "/Users/anna/Restore", the location "/Users/anna/Restore/Mac" passes, while
    // "/Users/anna/Restore/a/b" has the parent "/Users/anna/Restore/a" and is left alone. A
    // missing identity also ends it, since the new folder would have no owner to be given.
    if (mDestination.isEmpty() || !mChildIdentity || QFileInfo(location).path() != mDestination || !Paths::isSafeName(name)) {
        writeTraceWithString(QStringLiteral("Restore folder not made before the engines: %1").arg(location), true);
        return;
    }
    QString why;
    // The owner is the engines' user: a folder left to the daemon's own user could not be written
    // by them.
    if (!RestoreDestination::makeFolder(location, RestoreDestination::Owner{mChildIdentity->uid, mChildIdentity->gid}, &why))
        writeTraceWithString(QStringLiteral("Restore folder not made before the engines: %1").arg(why), true);
}

QString SolvaneRestoreManager::proxyArgument()
{
    // The test is for null, not for empty: an empty but non-null value counts as set and is
    // returned as it is, without reading the proxy settings.
    if (!mProxyArgument.isNull())
        return mProxyArgument;
    return ProxySettings::utilityArgument(ProfileFileReads::readDictionaryAt(filePathManager().pathForApplicationFile(DaemonFileCode::ProxySetting)));
}

// Gathers the inputs from the operation's data and builds the whole set anew, so whatever changes
// the data (the local drive, the confined destination) must come before this call.
void SolvaneRestoreManager::setRestoreArguments()
{
    SolvaneOperationDataModel &data = *operationData();
    EngineArgumentTable::RestoreInputs inputs;
    inputs.user = *userObject();
    inputs.operationType = data.type();
    inputs.serverType = serverTypeOf(data.serverType());
    inputs.destinationForEngine = data.destinationForEngine();
    inputs.restoreDestinationPath = data.restoreDestinationPath();
    inputs.operationFolder = pathForOperationFolder();
    inputs.throttleFile = bandwidthThrottleEngineFilePath();
    inputs.tempFolder = engineOutputFolder();
    inputs.proxyArgument = proxyArgument();
    inputs.secretWriter = RestoreAsUser::secretWriterFor(mChildIdentity, *logger());
    const EngineArgumentSet set = EngineArgumentTable::setRestoreArguments(inputs);
    // The lock is taken only for the exchange. Building the set above happens outside it, so
    // readers of the old set do not wait for that work.
    QMutexLocker lock(&mArgumentsLock);
    mOpEngineArguments = set;
}

void SolvaneRestoreManager::setArgumentsWhenSSlIsDisabled()
{
    // Refreshes the main set first, so the copy below derives from the current data and not from
    // an older set.
    setRestoreArguments();
    const EngineArgumentSet copy = EngineArgumentTable::argumentsWhenSSLIsDisabled(opEngineArguments());
    QMutexLocker lock(&mArgumentsLock);
    mDisableSSLArguments = copy;
}

// ---- Lists ------------------------------------------------------------------------------

void SolvaneRestoreManager::startEngineFilesCreationWithDeatil(const CoreOperationRequest &details)
{
    SolvaneOperationDataModel &data = *operationData();
    // This state means that the creator was asked but has not reported its start. An end of the
    // engines in this state completes the operation without waiting for the lists.
    data.setEngineFileCreationState(SolvaneOperationDataModel::kListCreationRequested);
    const QVariantMap request = details.data();
    QVariantMap restoreSet;
    // Left without a value when the request has no sizes, which the creator can tell apart from an
    // empty list. Sizes that come without a restore set are ignored.
    std::optional<QVariantList> sizes;
    if (request.contains(QStringLiteral("restoreSetDictionary"))) {
        restoreSet = request.value(QStringLiteral("restoreSetDictionary")).toMap();
        if (request.contains(QStringLiteral("restoreSetSize")))
            sizes = request.value(QStringLiteral("restoreSetSize")).toList();
    }

    using D = CoreOperationDetailedType;
    const D detailed = data.detailedType();
    const bool dedup = isDedupServer(data.serverType());
    // Picks the file with the set's size. A local restore is decided first, whatever its detailed
    // type. A restore from the trash has a file of its own only for deduplicating accounts: on
    // another account it uses the default one.
    DaemonFileCode sizeFile = DaemonFileCode::RestoreSetSizePath;
    if (data.type() == CoreOperationType::LocalRestore)
        sizeFile = DaemonFileCode::LocalRestoreSetSizePath;
    else if (detailed == D::OnlineRestoreTrashOp && dedup)
        sizeFile = DaemonFileCode::RestoreSetSizePathTS;
    else if (detailed == D::OnlineRestoreSnapShotOp)
        sizeFile = DaemonFileCode::RestoresetSizePathSnapShot;

    SolvaneRestoreProcessesFilesCreator::Context context;
    context.operationType = data.type();
    context.operationDetailedType = detailed;
    // A DedupListed account is handed to the creator as plain Dedup. The dedup flag was computed
    // from the real type before this.
    context.serverType = data.serverType() == AccountServerType::DedupListed ? AccountServerType::Dedup
                                                                             : data.serverType();
    context.user = *userObject();
    context.versionModel = mVersionModel;
    context.proxyArgument = proxyArgument();
    context.userFolder = filePathManager().pathForApplicationFile(DaemonFileCode::UserFolder);
    context.restoreSetSizeFile = filePathManager().pathForApplicationFile(sizeFile);
    // The search's utility runs as root: its files lie in a folder of
    // root's, never below the home.
    QString searchWhy;
    context.searchFolder = CoreRunFolder::makeRootRun(profile(), context.user.userName(), QStringLiteral("RestoreSearch"), &searchWhy);
    // Remembered so that completeOperation can remove the folder after the run.
    mSearchRunFolder = context.searchFolder;
    if (context.searchFolder.isEmpty())
        writeTraceWithString(QStringLiteral("The restore search has no folder of its own: %1").arg(searchWhy), true);
    context.dedup = dedup;
    if (data.type() == CoreOperationType::LocalRestore) {
        context.localDrive = data.localBackupDrivePath();
        const QString catalogue = filePathManager().pathForApplicationFile(DaemonFileCode::LDBLocalFolder);
        // A deduplicating account's drive keeps the backups of several
        // devices: the one asked for must be a plain name the drive's list
        // holds; its catalogue and stored paths are then the ones read.
        const QString device = request.value(QStringLiteral("localDeviceServerRoot")).toString();
        // Nothing is to be checked when no device is named or when it is the account's own: the
        // context then keeps the user's server root.
        if (dedup && !device.isEmpty() && device != context.user.serverRoot()) {
            // The drive's list is read only for a device with a plain name. A name such as
            // "../other" fails that test, stays unlisted and is refused below, before it becomes
            // part of a path.
            bool listed = false;
            if (Paths::isSafeName(device))
                for (const DbPathsFile::Entry &e :
                     DbPathsFile::readOnDrive(context.localDrive, DbPathsFile::pathForCatalogueFolder(catalogue)))
                    listed = listed || e.serverRoot == device;
            if (!listed) {
                writeTraceWithString(QStringLiteral("Restore refused: the device %1 is not on the drive").arg(device), true);
                fail(QStringLiteral("The device chosen has no backups on the drive."));
                // The creator does not exist yet, so the end is reported from here in the same way
                // as the refusals at the start.
                data.setEngineFileCreationState(kAllListsWritten);
                enginesControllerDidCompleteAllEnginesProcessing();
                return;
            }
            // Changes the context's copy of the user only; the manager's own user keeps its server
            // root. It must come before the index folder is worked out below, which reads the root
            // from this copy.
            context.user.setServerRoot(device);
            writeTraceWithString(QStringLiteral("Local restore from the device %1 of the drive").arg(device), false);
        }
        context.localIndexFolder = LocalDBQueueWrapper::accountIndexFolder(
            catalogue, userObject()->userName(), dedup, context.user.serverRoot(), context.localDrive,
            LocalDBQueueWrapper::IndexUse::Read);
    }
    // The lists are written for engines that run as this user, so the creator is told whom they
    // should belong to.
    if (mChildIdentity)
        context.listOwner = std::make_pair(mChildIdentity->uid, mChildIdentity->gid);

    auto creator = std::make_shared<SolvaneRestoreProcessesFilesCreator>(context);
    creator->setDelegate(this);
    // Rsync accounts are searched under the logged user name, the others under the account's user
    // name.
    creator->setUserName(data.serverType() == AccountServerType::Rsync ? userObject()->loggedUserName() : userObject()->userName());
    creator->setProfileName(profile());
    creator->setPathForOperationFolder(pathForOperationFolder());
    // The set the creator returns, not the raw one from the request, becomes the operation's set.
    data.setOperationSet(creator->setRestorSetWithFetchedDetailsOrFiles(restoreSet, sizes));
    if (detailed == D::ERestoreVersionOp || detailed == D::ERestoreVersionTrashOp)
        creator->setVersionForRestore(mVersionModel.version());
    if (request.contains(QStringLiteral("snapShotEndDate")))
        creator->setSnapShotEndDate(request.value(QStringLiteral("snapShotEndDate")).toString());
    creator->setRuzPath(EngineArgumentTable::executorPathForServerType(serverTypeOf(data.serverType())));
    // Kept before the creation starts, because cancelOperation and shownFileName reach the creator
    // through this member and callbacks can arrive as soon as it runs.
    mCreator = creator;
    creator->startProcessFileCreation();
}

// Turns a name reported by an engine into the one to show; without a creator the name is returned
// unchanged.
QString SolvaneRestoreManager::shownFileName(const QString &reported) const
{
    // Set before any engine starts, and kept for the manager's life.
    const std::shared_ptr<SolvaneRestoreProcessesFilesCreator> creator = mCreator;
    return creator ? creator->shownName(reported) : reported;
}

// From this state on, engines that end early no longer complete the operation: they set
// mWaitingForSearchToComplete and leave the end to the list completion.
void SolvaneRestoreManager::didStartEngineFileCreation()
{
    operationData()->setEngineFileCreationState(SolvaneOperationDataModel::kListCreationUnderWay);
}

// Takes one finished list from the creator to the pool, so engines can restore the first files
// while later lists are still being written. After a stop or a failure the list is dropped.
void SolvaneRestoreManager::didCreateFileWithIndex(qint64 index, quint64 files, quint64 bytes, const QString &fileName)
{
    const int state = operationData()->operationCurrentState();
    if (state == kStopped || state == kFailed)
        return;
    // Items found not restorable are in no list, so they are added to the total: 40 listed files
    // and 2 such items give 42 considered.
    setTotalFilesConsidered(files + mItemsNotRestorable.load(), bytes);
    SolvaneCoreOperationEnginesController &pool = enginesController();
    // The two kinds of list are told apart by the exact name "File"; any other name counts for the
    // second total. The total goes up before the list starts, so the pool already knows of the
    // list when its engine runs.
    if (fileName == QLatin1String("File"))
        pool.setTotalEnginefileIndex(pool.totalEnginefileIndex() + 1);
    else
        pool.setTotalEnginefileLessThan3mbIndex(pool.totalEnginefileLessThan3mbIndex() + 1);
    pool.startEngineForInputFileIndex(index);
}

void SolvaneRestoreManager::didEncounterFileErrorFileListCreationWithDetails(const SolvaneOperationErrorDataModel &error)
{
    // An error of type Failure concerns single files: it is passed on and the creation continues.
    // Any other type ends the creation, and the error travels in the completion details, which
    // fail the operation.
    if (error.FailureType() == OperationFailureType::Failure) {
        writeTraceWithString(
            QStringLiteral("[Restore] operation encountered error during creation of file list %1").arg(error.errorDescription()),
            false);
        if (SolvaneCoreOperationManagerProtocols *delegate = controllerDelegate())
            delegate->operationDidReceiveErrorFileData(error);
        return;
    }
    cleanExecutables();
    RestoreListCompletion details;
    details.errorData = error;
    didCompleteFileListCreationWithDetails(details);
}

// Accounts for a chosen item that will reach no engine. It counts as considered and as failed, so
// that the totals still add up in reconcileCounts.
void SolvaneRestoreManager::didFindItemNotRestorable(const SolvaneOperationErrorDataModel &error)
{
    const int state = operationData()->operationCurrentState();
    if (state == kStopped || state == kFailed)
        return;
    writeTraceWithString(QStringLiteral("[Restore] not restored: %1").arg(error.errorDescription()), false);
    // Kept apart from the statistics because didCreateFileWithIndex adds it to the total it
    // reports for later lists.
    ++mItemsNotRestorable;
    const bool missing = error.errorCode() == OperationErrorCode::FileMissing;
    updateProgressStatsModel([missing](SolvaneCoreOperationStatsModel &stats) {
        stats.setFileCountConsideredForEngine(stats.fileCountConsideredForEngine() + 1);
        // As an engine's missing file is counted.
        if (missing)
            stats.setFileCountSpecialErrorForEngine(stats.fileCountSpecialErrorForEngine() + 1);
    });
    // Counted failed and handed to the logs as a list's lost files are.
    didFailToCreateFileWithIndex(0, QStringLiteral("File"), 1, error);
}

void SolvaneRestoreManager::didCompleteFileListCreationWithDetails(const RestoreListCompletion &details)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is no main thread loop to queue on, so the completion
    // runs directly on the caller's thread.
    if (!app) {
        listCompletionOnMainThread(details);
        return;
    }
    // The flag is copied into the queued call because the manager may be gone when the call runs;
    // reading the flag through the manager would then touch freed memory.
    std::shared_ptr<std::atomic<bool>> alive = mAlive;
    QMetaObject::invokeMethod(
        app,
        [this, alive, details] {
            if (*alive)
                listCompletionOnMainThread(details);
        },
        Qt::QueuedConnection);
}

// Decides whether the end of the lists also ends the operation. If engines are still at work, it
// leaves the completion to enginesControllerDidCompleteAllEnginesProcessing.
void SolvaneRestoreManager::listCompletionOnMainThread(const RestoreListCompletion &details)
{
    SolvaneOperationDataModel &data = *operationData();
    // Set before any early return: shouldCompleteEngineProcessing reads this state, and engines
    // would otherwise go on waiting for more lists.
    data.setEngineFileCreationState(kAllListsWritten);
    const int state = data.operationCurrentState();
    if (state == kStopped || state == kFailed || state == kCompleted) {
        // In an ended operation this call completes only what the engines left waiting. If they
        // have not ended yet, their own end does it.
        if (mWaitingForSearchToComplete) {
            writeTraceWithString(QStringLiteral("Found operations cancelled in didCompleteFileListCreation waitingForSearchToComplete"),
                                 false);
            data.setEnginesProcessingState(kEnginesFinished);
            completeOperation();
        }
        return;
    }
    if (SolvaneCoreOperationManagerProtocols *delegate = controllerDelegate())
        delegate->operationDidCompleteEngineFileGeneration();
    SolvaneCoreOperationEnginesController &pool = enginesController();
    writeTraceWithString(QStringLiteral("Current file Index: %1|Total file Index: %2")
                             .arg(pool.currentEnginefileIndex())
                             .arg(pool.totalEnginefileIndex()),
                         false);
    if (!details.errorString.isEmpty())
        writeTraceWithString(details.errorString, false);

    if (details.errorData) {
        // The state becomes failed first, so that completeOperation keeps it and does not turn it
        // into completed.
        fail(details.errorData->errorDescription());
        writeTraceWithString(QStringLiteral("[Restore] operation terminated as error found during creation of file list %1")
                                 .arg(details.errorData->errorDescription()),
                             false);
        // Engines still working are terminated and their end completes the operation. Otherwise no
        // further callback would come, so the other branch completes it directly.
        if (data.enginesProcessingState() == 1 && !pool.didAllEnginesCompletedProcessingAndWaiting()) {
            writeTraceWithString(QStringLiteral("Terminate all engine operations if search failed"), false);
            terminateAllOperation();
        } else {
            // No engine is left to end the run: the tunnel goes here.
            data.setEnginesProcessingState(kEnginesFinished);
            completeOperation();
            cleanExecutables();
        }
        return;
    }
    // Each list raises its total by one, and a total below zero stands for no list of that kind.
    // With both below zero there was nothing to restore, and no engine will report an end.
    if (pool.totalEnginefileIndex() < 0 && pool.totalEnginefileLessThan3mbIndex() < 0) {
        completeOperation();
    } else if (pool.didAllEnginesCompletedProcessingAndWaiting()) {
        writeTraceWithString(QStringLiteral("Found engines processing complete in didCompleteFileListCreation"), false);
        data.setEnginesProcessingState(kEnginesFinished);
        completeOperation();
    } else if (mWaitingForSearchToComplete) {
        writeTraceWithString(QStringLiteral("Found operations in didCompleteFileListCreation waitingForSearchToComplete"), false);
        data.setEnginesProcessingState(kEnginesFinished);
        completeOperation();
    }
}

// ---- Engines ------------------------------------------------------------------------------

void SolvaneRestoreManager::enginesControllerDidCompleteAllEnginesProcessing()
{
    // Runs before the state checks, so a repeated call cleans up as well.
    cleanExecutables();
    SolvaneOperationDataModel &data = *operationData();
    if (data.enginesProcessingState() == kEnginesFinished) {
        writeTraceWithString(
            QStringLiteral("Should Not Happen Ever--- Engines controller did complete all engines processing ecountered even "
                           "when enginesProcessingState = EEngineProcessingCompleted. Not processing further"),
            false);
        return;
    }
    writeTraceWithString(QStringLiteral("Engines Controller Completed All Engines Processing"), false);
    // Set before the check of the lists, so a second report of the engines' end stops at the test
    // above even while this one waits.
    data.setEnginesProcessingState(kEnginesFinished);
    const int lists = data.engineFileCreationState();
    // Only a creation under way is waited for. Lists already written, or a creation merely
    // requested, let the operation complete now.
    if (lists != kAllListsWritten && lists != SolvaneOperationDataModel::kListCreationRequested) {
        mWaitingForSearchToComplete = true;
        writeTraceWithString(
            QStringLiteral("completeOperation called but eenginefilecreation not completed , EEngineFileCreationInprogress"),
            false);
        return;
    }
    writeTraceWithString(QStringLiteral("Calling completeOperation from enginesControllerDidCompleteAllEnginesProcessing"),
                         false);
    completeOperation();
}

// Tells the pool that idle engines may finish: either no more lists will come or the operation has
// ended early.
bool SolvaneRestoreManager::shouldCompleteEngineProcessing()
{
    const int state = operationData()->operationCurrentState();
    return operationData()->engineFileCreationState() == kAllListsWritten || state == kStopped || state == kFailed;
}

// A paused operation still passes here, whereas shouldStartEngineWithEngineNumber refuses it: a
// pause holds back new engines without ending the processing.
bool SolvaneRestoreManager::shouldContinueEngineProcessing()
{
    const int state = operationData()->operationCurrentState();
    return state != kStopped && state != kFailed;
}

bool SolvaneRestoreManager::shouldStartEngineWithEngineNumber(qint64)
{
    return operationData()->operationCurrentState() == kRunning;
}

// ---- Stop and completion ------------------------------------------------------------------

void SolvaneRestoreManager::cancelOperation()
{
    const int state = operationData()->operationCurrentState();
    // Anything neither running nor paused has already ended, so a second cancel changes nothing.
    if (state != kRunning && state != kPaused)
        return;
    // The state changes before the creator and the engines are stopped: lists that arrive
    // meanwhile are then dropped in didCreateFileWithIndex, and the completion keeps kStopped.
    operationData()->setOperationCurrentState(kStopped);
    if (mCreator)
        mCreator->stopProcessFileCreation();
    stopOperation();
}

void SolvaneRestoreManager::localBackupDestinationEjectedDuringRestore()
{
    // The same order as in a cancel, state first, but the run ends as failed and carries a text
    // that names the source disk.
    operationData()->setOperationCurrentState(kFailed);
    if (mCreator)
        mCreator->stopProcessFileCreation();
    stopOperation();
    setErrorDescription(QStringLiteral("Restore failed as the source disk was ejected. Load the disk to continue with restore."));
}

void SolvaneRestoreManager::restoreDestinationEjectedDuringRestore()
{
    operationData()->setOperationCurrentState(kFailed);
    if (mCreator)
        mCreator->stopProcessFileCreation();
    stopOperation();
    setErrorDescription(restoreTargetEjectedText());
}

// Sets the state and the text and nothing else: the caller still has to bring the operation to its
// completion.
void SolvaneRestoreManager::fail(const QString &description)
{
    operationData()->setOperationCurrentState(kFailed);
    setErrorDescription(description);
}

// Makes failed, restored and unchanged files add up to the files considered. It works inside the
// statistics update, so the counts it reads and the ones it writes belong to the same model.
void SolvaneRestoreManager::reconcileCounts()
{
    updateProgressStatsModel([this](SolvaneCoreOperationStatsModel &stats) {
        const quint64 failed = stats.fileCountFailureForEngine();
        const quint64 succeeded = stats.fileCountSuccessForEngine();
        const quint64 inSync = stats.fileCountSyncForEngine();
        const quint64 total = failed + succeeded + inSync;
        const quint64 considered = stats.fileCountConsideredForEngine();
        // Files that no engine accounted for become failures. With 100 considered, 90 restored, 5
        // unchanged and 2 failed, the total is 97: the missing 3 raise the failures to 5 and the
        // mismatch is flagged. The counts are unsigned, so the comparison must come before the
        // subtraction.
        if (considered > total) {
            const quint64 missing = considered - total;
            stats.setFileCountFailureForEngine(failed + missing);
            stats.setDidFailureCountMismatchOccur(true);
            writeTraceWithString(
                QStringLiteral("Restore:Setting unexpected error and increasing Failure count due to difference in "
                               "considered count :%1  and total operation count(success %2 + sync %3  + failure) Adjust "
                               "count : %4 Final Failure count %5")
                    .arg(considered)
                    .arg(succeeded)
                    .arg(inSync)
                    .arg(missing)
                    .arg(failed + missing),
                false);
        } else if (considered < total && CompletionAccounting::settleFailuresUndoneByRetries(stats)) {
            // The counts add up again: no mismatch is left to report.
            writeTraceWithString(QStringLiteral("Restore:Failure count %1 settled to %2: the other failures were "
                                                "files restored on a retry | considered=%3, success=%4, sync=%5")
                                     .arg(failed)
                                     .arg(stats.fileCountFailureForEngine())
                                     .arg(considered)
                                     .arg(succeeded)
                                     .arg(inSync),
                                 false);
        } else if (considered < total) {
            // More results than files considered, and retries do not explain it: the mismatch is
            // flagged, while the failure count stays as it was.
            stats.setDidFailureCountMismatchOccur(true);
            writeTraceWithString(
                QStringLiteral("Restore:While checking failure count for unexpected error ,negative failure count "
                               "observed,so adding unexpected error in logs but not considering the difference for "
                               "failure count | fileCountConsideredForEngine= %1, fileCountFailureForEngine= %2 "
                               ",fileCountSuccessForEngine=%3 ,  fileCountSyncForEngine=%4")
                    .arg(considered)
                    .arg(failed)
                    .arg(succeeded)
                    .arg(inSync),
                false);
        }
    });
}

// A run that a critical error ended (a full destination, a cancelled
// account) restored some of its files: every other one failed, as a
// partial success counts its failures.
void SolvaneRestoreManager::countUnrestoredFilesAsFailed()
{
    updateProgressStatsModel([this](SolvaneCoreOperationStatsModel &stats) {
        const quint64 done = stats.fileCountSuccessForEngine() + stats.fileCountSyncForEngine();
        const quint64 considered = stats.fileCountConsideredForEngine();
        // The first test keeps the unsigned subtraction from wrapping; the second leaves a failure
        // count that is already high enough. With 100 considered, 60 done and 3 failed, the
        // failures become 40.
        if (considered <= done || stats.fileCountFailureForEngine() >= considered - done)
            return;
        stats.setFileCountFailureForEngine(considered - done);
        writeTraceWithString(QStringLiteral("Restore:ended on a critical error: %1 of %2 files restored, %3 failed")
                                 .arg(done)
                                 .arg(considered)
                                 .arg(considered - done),
                             false);
    });
}

// The single end of a restore: settles the state, removes the run folders, notes what was written,
// corrects the counts and reports last, so the report carries the final numbers.
void SolvaneRestoreManager::completeOperation()
{
    // The lists' end and the engines' end can both lead here; the exchange lets the first caller
    // through and turns the others away.
    if (mCompleted.exchange(true))
        return;
    SolvaneOperationDataModel &data = *operationData();
    // The state is read once, before it may become completed; the choice of the count correction
    // further down relies on this earlier value.
    const int state = data.operationCurrentState();
    if (state != kStopped && state != kFailed)
        data.setOperationCurrentState(kCompleted);

    // The utility wrote as the profile's user and the folders the daemon
    // made were handed over as they were made: anything of root's below the
    // destination is not the restore's, and keeps its owner.

    // The run folders are root's (the engines' and the search's); what a
    // search may have left in the user's own folder is removed without
    // following a link there.
    removeBackupRunFolder();
    // When the operation's files are to be retained, both search folders stay where they are.
    if (!SolvaneCoreOperationProcessLib::shouldRetainCoreOperationFiles()) {
        QString why;
        if (!mSearchRunFolder.isEmpty() && !CoreRunFolder::removeRootRun(mSearchRunFolder, &why))
            writeTraceWithString(QStringLiteral("Restore search run folder not removed: %1").arg(why), false);
        const QString userFolder = filePathManager().pathForApplicationFile(DaemonFileCode::UserFolder);
        const QString search =
            QDir::cleanPath(FileRegistry::fillPlaceholders(HVLocalizedString(QStringLiteral("OperationRestoreSearchFolderPath")), {userFolder}));
        QString error;
        // An empty user folder is skipped, since the filled-in path would then not lie below it.
        // The home folder is passed as the base for the removal.
        if (!userFolder.isEmpty() && !SafeFs::removeTree(Paths::homeFolder(profile()), search, &error))
            writeTraceWithString(QStringLiteral("Restore search folder not removed: %1").arg(error), false);
    }
    // The engines have ended: what they wrote is noted before the restore
    // stops counting as running, so that no continuous-protection tick in
    // between takes the restore's own changes for the user's.
    if (!mDestination.isEmpty())
        writeTraceWithString(QStringLiteral("Restore noted %1 items it wrote below %2")
                                 .arg(RestoreWrites::noteWrittenSince(mDestination, mStartedNs))
                                 .arg(mDestination),
                             false);
    // A stopped or failed run has files left over for a known reason, so reconcileCounts, which
    // would call them unexpected failures, is kept for runs without a classified error. A critical
    // error gets its own count; after other errors the counts stay as they are.
    if (errorDataModel().FailureType() == OperationFailureType::Unclassified && state != kFailed && state != kStopped)
        reconcileCounts();
    else if (errorDataModel().FailureType() == OperationFailureType::Critical)
        countUnrestoredFilesAsFailed();
    updateControllerWithOperationCompletion();
}

// Changes how a missing file is classed before the shared handling in the base class, which then
// does the counting and reporting for both cases.
void SolvaneRestoreManager::engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &error,
                                                             const SolvaneEngineDetails &details)
{
    const bool missing = error.errorCode() == OperationErrorCode::FileMissing
                         || error.errorCode() == OperationErrorCode::PathNotFound;
    // A chosen file the destination or the account has no copy of was not
    // restored: failed, as every restore counts it, not skipped.
    if (missing && error.FailureType() == OperationFailureType::Skip && operationData()
        && (operationData()->type() == CoreOperationType::LocalRestore
            || operationData()->type() == CoreOperationType::OnlineRestore)) {
        // The error comes in as const, so a copy gets the new type; its code and description stay
        // those of the missing file.
        SolvaneOperationErrorDataModel failed = error;
        failed.setFailureType(OperationFailureType::Failure);
        SolvaneCoreOperationManager::engineDidReceiveErrorForFileData(failed, details);
        return;
    }
    SolvaneCoreOperationManager::engineDidReceiveErrorForFileData(error, details);
}

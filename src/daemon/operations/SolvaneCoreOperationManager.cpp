#include "operations/SolvaneCoreOperationManager.h"

#include "foundation/ProfileFileReads.h"
#include "utility/HVUtility.h"

#include "operations/SolvaneCoreOperationsCoordinator.h"

#include "joblists/SolvaneCoreOperationOutputParserController.h"
#include "operations/RestoreAsUser.h"
#include "operations/MirrorEngineCommits.h"
#include "enumeration/EnumerationRequests.h"
#include "operations/SolvaneCoreOperationProcessLib.h"
#include "thumbnails/ThumbnailOperationManager.h"

#include "filestate/DataBaseController.h"
#include "foundation/AccountKind.h"
#include "foundation/BackupSetEntries.h"
#include "foundation/UserDS.h"
#include "utility/ProxySettings.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "platform/PropertyList.h"
#include "registries/FileRegistry.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/ThumbnailNames.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// What the index says of an online backup of the machine's own disks once
// it has ended: the files still waiting for their checksum (a deduplicating
// account uploads none of them before it has one) and, while the
// operation's files are kept for a support case, the files that did not
// go up.
void traceIndexAfterBackup(const SolvaneCoreOperationManager &manager, UserDS &users)
{
    const SolvaneOperationDataModel *data = manager.operationData();
    if (!data || data->detailedType() != CoreOperationDetailedType::OnlineBackupOp)
        return;
    const QString user = manager.userObject()->userName();
    const QString profile = manager.profile();
    const std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(user, profile);
    if (!db)
        return;
    const QString online = QStringLiteral("Online");
    const UserAccountType account = users.typeOfUser(user, profile);
    const bool dedupServer = data->serverType() == AccountServerType::Dedup;
    const bool cdp = data->startType() == CoreOperationStartType::VornCDPStartType;
    if (dedupServer && data->operationCurrentState() != SolvaneOperationDataModel::kStopped
        && (account == UserAccountType::DedupBySettings || (account == UserAccountType::Dedup && !cdp))) {
        const int empty = account == UserAccountType::DedupBySettings
                              ? db->getEmptyChecksumTotalFileCountForDedupUserForProfile(profile, online)
                              : db->getEmptyChecksumTotalFileCountForProfile(profile, online);
        manager.writeTraceWithString(
            QStringLiteral("get EmptyChecksum total file count for profile after backup %1").arg(empty), true);
    }
    if (!SolvaneCoreOperationProcessLib::shouldRetainCoreOperationFiles())
        return;
    manager.writeTraceWithString(
        QStringLiteral("Total files in DB : %1\n Files backedup count : %2\n Files failed to backup : %3\n ")
            .arg(db->getFileCountAndFileSizeForProfile(profile, online).value(QStringLiteral("fileCount")).toLongLong())
            .arg(db->getSyncCountAndFileSizeForProfile(profile, online).value(QStringLiteral("fileCount")).toLongLong())
            .arg(db->fetchFilesfailedToBackupForProfile(profile).join(QStringLiteral(", "))),
        true);
    if (account != UserAccountType::DedupBySettings && dedupServer && !cdp)
        manager.writeTraceWithString(QStringLiteral("\nConsidered failed Files %1\n")
                                         .arg(db->fetchFilesfailedForConsideredFileForProfile(profile).join(QStringLiteral(", "))),
                                     true);
}

// In one pass: the user folder holds the account name, which may hold "%@".
QString fill(const QString &templ, const QStringList &values)
{
    return FileRegistry::fillPlaceholders(templ, values);
}

} // namespace

// ---- SolvaneCoreOperationManager ---------------------------------------------

QString SolvaneCoreOperationManager::emptyBackupSetText()
{
    return QStringLiteral("There are no items found in the backup set. Please check the contents of the backup set.");
}
QString SolvaneCoreOperationManager::destinationEjectedText()
{
    return QStringLiteral("Destination volume has been ejected or lack proper permissions. Please choose another volume.");
}
QString SolvaneCoreOperationManager::restoreTargetEjectedText()
{
    return QStringLiteral("Restore failed as the target disk was ejected. Load the disk to continue with restore.");
}
QString SolvaneCoreOperationManager::restoreTargetNotWritableText()
{
    return QStringLiteral("The destination folder selected does not have write permission");
}
QString SolvaneCoreOperationManager::operationFolderFailedText(const QString &reason)
{
    return QStringLiteral("The operation could not be prepared: %1").arg(reason);
}
QString SolvaneCoreOperationManager::noLocalUserText(const QString &profile)
{
    return RestoreAsUser::noLocalUserText(profile, RestoreAsUser::Operation::Backup);
}
QString SolvaneCoreOperationManager::connectionFailedText()
{
    return QStringLiteral("Connection Failed. Unable to connect to the server. Try later");
}

const QSet<QString> &SolvaneCoreOperationManager::imageExtensionSet()
{
    static const QSet<QString> set(ThumbnailNames::imageExtensions().begin(), ThumbnailNames::imageExtensions().end());
    return set;
}

SolvaneCoreOperationManager::SolvaneCoreOperationManager()
    : mEnginesController(std::make_unique<SolvaneCoreOperationEnginesController>())
{
}

SolvaneCoreOperationManager::~SolvaneCoreOperationManager()
{
    mControllerDelegate = nullptr;
    // The pool stops its engines and waits for their threads before the
    // records they use go.
    mEnginesController->clearDelegateReferenceOnComplteOperation();
    mEnginesController.reset();
}

void SolvaneCoreOperationManager::setContext(const CoreOperationsContext &context)
{
    mContext = context;
    mEnginesController->setContext(context);
    mProgressManager.setUsers(context.users);
}

void SolvaneCoreOperationManager::setUserObject(const SolvaneUserData &user)
{
    mUserObject = user;
    mFilePathManager.setSolvaneUserName(user.userName());
    mFilePathManager.setUserName(user.userName());
}

void SolvaneCoreOperationManager::setProfile(const QString &profile)
{
    mProfile = profile;
    mFilePathManager.setProfileName(profile);
}

UserAccountType SolvaneCoreOperationManager::accountType() const
{
    return AccountKind::of(mProfile, mUserObject.userName());
}

void SolvaneCoreOperationManager::writeTraceWithString(const QString &text, bool shouldWriteImmediately) const
{
    const QString name = mOperationData ? mOperationData->operationNameForTrace() : QString();
    logger()->logInteractiveTrace(QStringLiteral("[%1] %2 ").arg(name, text), shouldWriteImmediately);
}

bool SolvaneCoreOperationManager::makeSupportFolder(const QString &path, QString *error) const
{
    // A restore's operation files: 0700 and the profile's own, never open
    // to other users (its utility runs as that user). The folders are
    // below the user's home: no link on the way is followed.
    SafeFs::FolderOptions options;
    options.mode = 0700;
    if (::geteuid() == 0)
        options.owner = Processes::uidForUserName(mProfile);
    return SafeFs::makeFolders(Paths::homeFolder(mProfile), QDir::cleanPath(path), options, error).valid();
}

void SolvaneCoreOperationManager::prepareRestoreSearchFolder(const QString &userFolder)
{
    // The search of what to restore keeps its results in the profile's own
    // folder: made without following a link there.
    if (userFolder.isEmpty())
        return;
    QString error;
    const QString searchFolder = fill(HVLocalizedString(QStringLiteral("OperationRestoreSearchFolderPath")), {userFolder});
    if (!makeSupportFolder(searchFolder, &error)) {
        mSetUpFailure = operationFolderFailedText(error);
        writeTraceWithString(QStringLiteral("Could not prepare the restore search folder: %1").arg(error), true);
    }
}

void SolvaneCoreOperationManager::prepareRunFolder(bool restore)
{
    // The engines read and write the user's files as that user: what the
    // user cannot read fails as that file's own error, never read for them
    // by root. Their lists, outputs and control files lie in root's run
    // folder, which the user can neither rename nor swap.
    const RestoreAsUser::Operation operation = restore ? RestoreAsUser::Operation::Restore : RestoreAsUser::Operation::Backup;
    if (!RestoreAsUser::identityForProfile(mProfile, &mBackupIdentity, &mSetUpFailure, operation)) {
        writeTraceWithString(QStringLiteral("%1 refused: the profile %2 is no local user")
                                 .arg(restore ? QStringLiteral("Restore") : QStringLiteral("Backup"), mProfile),
                             true);
        return;
    }
    QString error;
    if (!CoreRunFolder::prepare(mProfile, mUserObject.userName(), mBackupIdentity, &mRunFolder, &error,
                                restore ? CoreRunFolder::Run::Restore : CoreRunFolder::Run::Backup)) {
        mRunFolder = {};
        mSetUpFailure = operationFolderFailedText(error);
        writeTraceWithString(QStringLiteral("Could not prepare the run folder: %1").arg(error), true);
        return;
    }
    mPathForOperationFolder = mRunFolder.folder;
    const CoreOperationType type = mOperationData->type();
    if (type == CoreOperationType::LocalBackup || type == CoreOperationType::LocalRestore) {
        // The daemon's own checksum files lie where the user cannot write.
        const QString folder = CoreRunFolder::makePrivate(mRunFolder, QStringLiteral("OfflineLogin"), &error);
        if (folder.isEmpty())
            writeTraceWithString(QStringLiteral("Could not prepare the checksum folder: %1").arg(error), false);
        else
            mOfflineChecksums = EngineArgumentTable::offlineChecksumFiles(mFilePathManager, mUserObject.userName(), folder);
    }
    if (mBackupIdentity)
        writeTraceWithString(QStringLiteral("The %1 engines run as %2 (uid %3)")
                                 .arg(restore ? QStringLiteral("restore") : QStringLiteral("backup"), mBackupIdentity->name)
                                 .arg(mBackupIdentity->uid),
                             false);
}

QString SolvaneCoreOperationManager::engineOutputFolder() const
{
    return mRunFolder.engine.isEmpty() ? mPathForOperationFolder : mRunFolder.engine;
}

QString SolvaneCoreOperationManager::operationTrustedBase() const
{
    return mRunFolder.folder.isEmpty() ? Paths::homeHolding(mProfile, mPathForOperationFolder) : QString();
}

std::function<bool()> SolvaneCoreOperationManager::offlineChecksumValidator() const
{
    // The temporary files are written afresh right before each engine's
    // check, on the engines' own queue: the list reports that start an
    // engine may arrive on the daemon's main thread, which must not read
    // the user's key file.
    return [files = mOfflineChecksums, type = mOperationData->type()] {
        if (!files)
            return false;
        EngineArgumentTable::createTempFileForOfflineLogin(type, *files);
        return EngineArgumentTable::validateCheckSumsFiles(*files);
    };
}

std::optional<std::pair<uid_t, gid_t>> SolvaneCoreOperationManager::controlFileOwner() const
{
    if (!mBackupIdentity || mRunFolder.folder.isEmpty())
        return std::nullopt;
    return std::make_pair(mBackupIdentity->uid, mBackupIdentity->gid);
}

void SolvaneCoreOperationManager::removeBackupRunFolder()
{
    if (mRunFolder.folder.isEmpty() || SolvaneCoreOperationProcessLib::shouldRetainCoreOperationFiles())
        return;
    QString error;
    if (!CoreRunFolder::remove(mRunFolder, &error))
        writeTraceWithString(QStringLiteral("Could not remove the run folder: %1").arg(error), true);
}

void SolvaneCoreOperationManager::setOperationDataWithDetails(const CoreOperationRequest &details)
{
    const QString profile = details.profile();
    if (profile != mProfile)
        setProfile(profile);
    SolvaneOperationDataModel &data = *mOperationData;
    const int type = data.operationType();

    const QString userFolder = mFilePathManager.pathForApplicationFile(DaemonFileCode::UserFolder);
    mSetUpFailure.clear();
    mRunFolder = {};
    mOfflineChecksums.reset();
    mBackupIdentity.reset();
    const bool restore = CoreOperationRequest::isRestoreType(type);
    mPathForOperationFolder.clear();
    prepareRunFolder(restore);
    if (restore && mSetUpFailure.isEmpty())
        prepareRestoreSearchFolder(userFolder);
    writeTraceWithString(QStringLiteral("Create operation support folder at path :%1").arg(mPathForOperationFolder), true);
    {
        // Pause and resume read it from the channel's thread.
        QMutexLocker lock(&mManagerLock);
        mBandwidthThrottleEngineFilePath = SolvaneCoreOperationEnginesController::throttleFilePath(mPathForOperationFolder);
    }

    setUserSelectedNumberOfEngines();

    using D = CoreOperationDetailedType;
    const D detailed = data.detailedType();
    std::optional<DaemonFileCode> setCode;
    if (detailed == D::OnlineBackupOp)
        setCode = DaemonFileCode::BackupsetPath;
    else if (detailed == D::OnlineBackupNetworkDriveOp)
        setCode = DaemonFileCode::NetworkBackupsetPath;
    else if (detailed == D::LocalBackupOp || detailed == D::LocalBackupWifiOp)
        setCode = DaemonFileCode::LocalBackupsetPath;
    if (setCode) {
        const BackupSetEntries::Entries read = BackupSetEntries::readFile(mFilePathManager.pathForApplicationFile(*setCode));
        reportRefusedEntries(read.refused);
        QStringList set = read.paths;
        // A continuous-protection run backs up only its collected paths, and
        // of those only what lies inside the set.
        if (data.startType() == CoreOperationStartType::VornCDPStartType && detailed == D::OnlineBackupOp && !isContinuousRunOfMarkedFiles()) {
            QStringList selected;
            for (const QString &path : data.cdpBackupSet())
                for (const QString &entry : std::as_const(set))
                    if (path == entry || path.startsWith(entry + u'/') || entry == QLatin1String("/")) {
                        selected << path;
                        break;
                    }
            set = selected;
        }
        data.setOperationSet(set);
    }

    if (!mPathForOperationFolder.isEmpty() && mSetUpFailure.isEmpty()) {
        SolvaneCoreOperationEnginesController::writeOperationFile(
            *logger(), SolvaneCoreOperationEnginesController::cancelFilePath(mPathForOperationFolder),
            QStringLiteral("1"), operationTrustedBase(), controlFileOwner());
        // A pause that came before the set-up must hold from the first run.
        if (data.operationCurrentState() == SolvaneOperationDataModel::kPaused)
            SolvaneCoreOperationEnginesController::writeOperationFile(
                *logger(), mBandwidthThrottleEngineFilePath, QStringLiteral("-1"), operationTrustedBase(), controlFileOwner());
        else
            setBandwidthThrottle();
    }

    QMutexLocker lock(&mManagerLock);
    mBlockCount = 0;
    mProgressManager.setTimeElapsedSeconds(0);
    mProgressManager.setOperationStartTime(Timing::now());
    mProgressManager.setUserNameForDedup(mUserObject.userName(), mProfile);
}

void SolvaneCoreOperationManager::reportRefusedEntries(const QList<BackupSetEntries::Refused> &refused)
{
    for (const BackupSetEntries::Refused &entry : refused) {
        SolvaneOperationErrorDataModel error;
        error.setFailureType(OperationFailureType::Skip);
        error.setErrorFileName(QStringLiteral("[%1]").arg(entry.shown));
        error.setErrorDescription(QStringLiteral("Error Info: [%1] [%2] Reason: skipped, %3")
                                      .arg(HVUtility::getSessionLogTime().toUpper(), entry.shown, entry.reason));
        {
            QMutexLocker lock(&mManagerLock);
            mProgressStatsModel.setFileCountSkippedForEngine(mProgressStatsModel.fileCountSkippedForEngine() + 1);
        }
        writeTraceWithString(BackupSetEntries::refusedLine(entry), true);
        if (SolvaneCoreOperationManagerProtocols *delegate = mControllerDelegate.load())
            delegate->operationDidReceiveErrorFileData(error);
    }
}

void SolvaneCoreOperationManager::reportSetAsideIndexes(DataBaseController *db)
{
    if (!db)
        return;
    for (const QString &note : db->takeSetAsideNotes()) {
        SolvaneOperationErrorDataModel info;
        info.setFailureType(OperationFailureType::Skip);
        info.setErrorDescription(QStringLiteral("Error Info: [%1] %2").arg(HVUtility::getSessionLogTime().toUpper(), note));
        if (SolvaneCoreOperationManagerProtocols *delegate = mControllerDelegate.load())
            delegate->operationDidReceiveErrorFileData(info);
    }
}

std::optional<OperationProgressDetails> SolvaneCoreOperationManager::getLastProgressDictionary()
{
    QMutexLocker lock(&mManagerLock);
    return mProgressManager.progressDetailsForOperation();
}

bool SolvaneCoreOperationManager::isContinuousRunOfMarkedFiles() const
{
    return mOperationData && mOperationData->startType() == CoreOperationStartType::VornCDPStartType && mOperationData->detailedType() == CoreOperationDetailedType::OnlineBackupOp
           && users()->typeOfUser(mUserObject.userName(), mProfile) == UserAccountType::DedupBySettings;
}

bool SolvaneCoreOperationManager::shouldContinueOperation()
{
    SolvaneOperationDataModel &data = *mOperationData;
    const CoreOperationType type = data.type();
    QString failure = mSetUpFailure;
    if (!failure.isNull()) {
        // The set-up could not prepare the operation folder.
    } else if (CoreOperationRequest::isBackupType(int(type)) && data.operationSet().isEmpty()) {
        failure = emptyBackupSetText();
    } else if (type == CoreOperationType::LocalBackup) {
        const QString drive = data.localBackupDrivePath();
        const QFileInfo info(drive);
        // The destination must still be a mounted volume: an ejected drive
        // leaves its empty mount folder behind, and writing there would
        // fill the system disk instead.
        const bool usable = !drive.isEmpty() && HVUtility::isVolume(drive) && info.isDir() && info.isWritable()
                            && info.isReadable()
                            && QFileInfo::exists(mFilePathManager.pathForApplicationFile(
                                DaemonFileCode::DestinationDrivePermissionCheck));
        if (!usable)
            failure = destinationEjectedText();
    } else if (CoreOperationRequest::isRestoreType(int(type))) {
        const QString target = data.restoreDestinationPath();
        const QFileInfo info(target);
        if (target.isEmpty() || !info.exists())
            failure = restoreTargetEjectedText();
        else if (!info.isWritable() || !info.isReadable())
            failure = restoreTargetNotWritableText();
    }
    if (failure.isNull())
        return true;
    QMutexLocker lock(&mManagerLock);
    if (data.recordFailure())
        mErrorDataModel.setErrorDescription(failure);
    writeTraceWithString(failure, true);
    return false;
}

void SolvaneCoreOperationManager::setBackupArguments()
{
    SolvaneOperationDataModel &data = *mOperationData;
    EngineArgumentTable::BackupInputs inputs;
    inputs.user = mUserObject;
    inputs.operationType = data.type();
    inputs.startType = data.startType();
    inputs.serverType = EngineArgumentTable::serverTypeFor(data.serverType());
    inputs.accountType = users()->typeOfUser(mUserObject.userName(), mProfile);
    inputs.destinationForEngine = data.destinationForEngine();
    inputs.supportFolder = mPathForOperationFolder;
    inputs.tempFolder = engineOutputFolder();
    inputs.throttleFile = mBandwidthThrottleEngineFilePath;
    // The password and key files are the engine user's to read.
    inputs.secretWriter = RestoreAsUser::secretWriterFor(mBackupIdentity, *logger());
    inputs.proxyArgument =
        ProxySettings::utilityArgument(ProfileFileReads::readDictionaryAt(mFilePathManager.pathForApplicationFile(DaemonFileCode::ProxySetting)));
    const EngineArgumentSet set = EngineArgumentTable::setBackupArguments(inputs);

    EngineArgumentArray::Context context;
    context.operationType = inputs.operationType;
    context.detailedType = data.detailedType();
    context.serverType = inputs.serverType;
    context.shouldEnumerateForOnlineBackup = data.shouldEnumerateForOnlineBackup();
    context.destinationForEngine = data.destinationForEngine();
    context.user = mUserObject;
    context.operationFolder = mPathForOperationFolder;
    context.outputFolder = engineOutputFolder();
    context.wifiTempDestination = wifiTransferFolder();
    context.validateCheckSumsFiles = offlineChecksumValidator();
    auto array = std::make_shared<EngineArgumentArray>(context, set);

    QMutexLocker lock(&mManagerLock);
    mEngineArguments = set;
    mArgumentArray = array;
    SolvaneCoreOperationEnginesController &pool = *mEnginesController;
    pool.setOperationData(mOperationData.get());
    pool.setDelegate(this);
    pool.setNumberOfEngines(mNumberOfEngines);
    pool.initialize();
    pool.setPathForOperationFolder(mPathForOperationFolder);
    pool.setEngineOutputFolder(engineOutputFolder());
    pool.setEngineInputFileName(HVLocalizedString(QStringLiteral("EngineInputFileName")));
    pool.setEngineArguments(set);
    pool.setChildIdentity(mBackupIdentity);
    pool.setOutputParserFactory([] { return std::make_unique<SolvaneCoreOperationOutputParserController>(); });
    // A small-file slice writes where its transfer picks the files up.
    pool.setArgumentArrayBuilder([array](SolvaneCoreOperationEnginesController &pool, qint64 index) {
        return array->argumentsWithInputFileIndex(index, pool.isBuildingSmallFileSlice()
                                                             ? EngineArgumentArray::SliceKind::SmallFile
                                                             : EngineArgumentArray::SliceKind::Regular);
    });
}

void SolvaneCoreOperationManager::stopOperation()
{
    if (!mPathForOperationFolder.isEmpty())
        SolvaneCoreOperationEnginesController::writeOperationFile(
            *logger(), SolvaneCoreOperationEnginesController::cancelFilePath(mPathForOperationFolder),
            SolvaneCoreOperationEnginesController::cancelRequestValue(), operationTrustedBase(), controlFileOwner());
    if (mOperationData->enginesProcessingState() != SolvaneEnginePoolOperationData::kAllEnginesFinished)
        mEnginesController->cancelEngineOperations();
}

void SolvaneCoreOperationManager::terminateAllOperation()
{
    mEnginesController->killEngineOperations();
}

void SolvaneCoreOperationManager::updateOperationExtraDataWithKey(const QString &key)
{
    QMutexLocker lock(&mManagerLock);
    mOperationData->addOperationExtraDataKey(key);
}

void SolvaneCoreOperationManager::didCreateFileWithIndex(quint64 index, const std::optional<FileListStatistics> &,
                                                         const QString &name)
{
    writeTraceWithString(QStringLiteral("List %1_%2 written").arg(name).arg(index), false);
}

void SolvaneCoreOperationManager::didCompleteFileListCreationWithDetails(const QVariantMap &)
{
    writeTraceWithString(QStringLiteral("List creation complete"), false);
}

void SolvaneCoreOperationManager::didFailToCreateFileWithIndex(quint64 index, const QString &name, quint64 lineCount,
                                                               const SolvaneOperationErrorDataModel &error)
{
    Q_UNUSED(index);
    Q_UNUSED(name);
    QMutexLocker lock(&mManagerLock);
    mProgressStatsModel.setFileCountFailureForEngine(mProgressStatsModel.fileCountFailureForEngine() + lineCount);
    if (SolvaneCoreOperationManagerProtocols *delegate = mControllerDelegate.load())
        delegate->operationDidReceiveErrorFileData(error);
}

void SolvaneCoreOperationManager::didSkipPathWithLineBreak(const QString &path, const SolvaneOperationErrorDataModel &error)
{
    // The creator traced it; the completion check counts it as a failure
    // and gives it its one record, whether or not a newline list holds it.
    Q_UNUSED(error);
    QMutexLocker lock(&mManagerLock);
    mLineBreakPathsReported.insert(path);
}

void SolvaneCoreOperationManager::didSkipEntryOutsideScope(const QString &path, const SolvaneOperationErrorDataModel &error)
{
    Q_UNUSED(path);
    updateSkipErrorForFileData(error);
}

bool SolvaneCoreOperationManager::isSupportedFileType(const QString &path) const
{
    return imageExtensionSet().contains(QFileInfo(path).suffix().toLower());
}

SolvaneCoreOperationStatsModel SolvaneCoreOperationManager::progressStatsModel() const
{
    QMutexLocker lock(&mManagerLock);
    return mProgressStatsModel;
}

SolvaneOperationErrorDataModel SolvaneCoreOperationManager::errorDataModel() const
{
    QMutexLocker lock(&mManagerLock);
    return mErrorDataModel;
}

void SolvaneCoreOperationManager::setTotalFilesConsidered(quint64 files, quint64 bytes)
{
    QMutexLocker lock(&mManagerLock);
    mProgressStatsModel.setFileCountConsideredForEngine(files);
    mProgressStatsModel.setTotalBackedUpFileSizeForEngine(bytes);
}

void SolvaneCoreOperationManager::updateProgressStatsModel(const std::function<void(SolvaneCoreOperationStatsModel &)> &change)
{
    QMutexLocker lock(&mManagerLock);
    change(mProgressStatsModel);
}

void SolvaneCoreOperationManager::setErrorDescription(const QString &description)
{
    QMutexLocker lock(&mManagerLock);
    mErrorDataModel.setErrorDescription(description);
}

void SolvaneCoreOperationManager::noteStoredForMirror(const OperationProgressDetails &details)
{
    QMutexLocker lock(&mManagerLock);
    if (!mMirrorCommitsChecked) {
        mMirrorCommitsChecked = true;
        const QString user = mUserObject.userName();
        const QString home = Paths::homeFolder(mProfile);
        // Only a backup of the computer's own files to a storage-service
        // account without deduplication: a classic account's run writes its
        // own catalogue, a deduplicating account keeps no mirror, and a
        // network drive's files are not the computer's.
        if (mOperationData->type() == CoreOperationType::OnlineBackup
            && mOperationData->detailedType() == CoreOperationDetailedType::OnlineBackupOp
            && mOperationData->serverType() == AccountServerType::Storage && !home.isEmpty() && Paths::isSafeName(user)) {
            const QString folder = EnumerationRequests::userFilePath(user, mProfile, QStringLiteral("LDBFolder"));
            if (!folder.isEmpty())
                mMirrorCommits = std::make_unique<MirrorEngineCommits>(
                    home, folder, Processes::uidForUserName(mProfile), mUserObject.mpcName(), true,
                    MirrorEngineCommits::stampText(), *logger());
        }
    }
    if (mMirrorCommits && !details.filename.isEmpty())
        mMirrorCommits->insertRecord(details.filename, details.fileSizeInBytes.value_or(0));
}

void SolvaneCoreOperationManager::handMirrorCommitsOver()
{
    QMutexLocker lock(&mManagerLock);
    if (!mMirrorCommits)
        return;
    mMirrorCommits->flush();
    writeTraceWithString(QStringLiteral("Online backup of %1: %2 files for the listing mirror")
                             .arg(mUserObject.userName())
                             .arg(mMirrorCommits->written()),
                         false);
    mMirrorCommits.reset();
}

void SolvaneCoreOperationManager::updateControllerWithOperationCompletion()
{
    if (!mOperationData->claimOutcomeReport())
        return;
    // Before the end is reported: the report asks for the mirror update
    // that merges the catalogue.
    handMirrorCommitsOver();
    const int state = mOperationData->operationCurrentState();
    // Failed backups too: what was transferred of a store needs its
    // attributes beside it.
    if ((mOperationData->type() == CoreOperationType::OnlineBackup || mOperationData->type() == CoreOperationType::LocalBackup)
        && state != SolvaneOperationDataModel::kStopped)
        initiateTimeMachineBackup();
    int status = 0;
    std::optional<SolvaneOperationErrorDataModel> error;
    SolvaneCoreOperationStatsModel stats;
    {
        QMutexLocker lock(&mManagerLock);
        adjustConsideredFilesCount();
        stats = mProgressStatsModel;
        if (state == SolvaneOperationDataModel::kFailed) {
            status = 2;
            error = mErrorDataModel;
        } else if (state == SolvaneOperationDataModel::kStopped) {
            status = 3;
        }
    }
    traceIndexAfterBackup(*this, *users());
    if (SolvaneCoreOperationManagerProtocols *delegate = mControllerDelegate.load())
        delegate->operationDidCompleteWithStatus(status, stats, error);
}

void SolvaneCoreOperationManager::initializeBackupDetails()
{
    const SolvaneOperationDataModel *data = operationData();
    if (!data || data->type() != CoreOperationType::OnlineBackup || data->serverType() != AccountServerType::Storage
        || data->startType() == CoreOperationStartType::VornCDPStartType || mUserObject.userName().isEmpty())
        return;
    std::shared_ptr<ThumbnailOperationManager> manager = thumbnailQueueForBackup(*users(), mUserObject, mProfile);
    if (!manager)
        return;
    QMutexLocker lock(&mManagerLock);
    mThumbnailManager = std::move(manager);
}

std::shared_ptr<ThumbnailOperationManager> SolvaneCoreOperationManager::thumbnailQueueForBackup(UserDS &users,
                                                                                               const SolvaneUserData &account,
                                                                                               const QString &profile)
{
    ClientUser user;
    user.setUserName(account.userName());
    std::shared_ptr<ThumbnailOperationManager> manager = users.thumbnailCtrlForUser<ThumbnailOperationManager>(
        user, [&](const ClientUser &) { return std::make_shared<ThumbnailOperationManager>(account, profile); });
    if (manager && (manager->isCancelled() || manager->mLastUpload())) {
        // The queue of an earlier backup that is winding down: this backup
        // gets its own.
        users.thumbnailJobFinishedForUser(user.UserName());
        manager = users.thumbnailCtrlForUser<ThumbnailOperationManager>(
            user, [&](const ClientUser &) { return std::make_shared<ThumbnailOperationManager>(account, profile); });
    }
    if (manager)
        manager->setMDestinationPath(account.mpcName());
    return manager;
}

void SolvaneCoreOperationManager::updateDBThumbnailCompletionWithStatus(bool completed)
{
    std::shared_ptr<ThumbnailOperationManager> manager;
    {
        QMutexLocker lock(&mManagerLock);
        manager = std::move(mThumbnailManager);
        mThumbnailManager.reset();
    }
    if (!manager)
        return;
    if (completed)
        manager->creatAndUploadResidualThumbnail();
    else
        manager->cancelAllOperations();
}

std::shared_ptr<ThumbnailOperationManager> SolvaneCoreOperationManager::thumbnailManager() const
{
    QMutexLocker lock(&mManagerLock);
    return mThumbnailManager;
}

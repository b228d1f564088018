#include "operations/SolvaneCoreOperationManager.h"

#include "utility/HVUtility.h"

#include "operations/SolvaneCoreOperationsCoordinator.h"

#include "joblists/SolvaneCoreOperationOutputParserController.h"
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
#include "utility/FileRegistry.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "utility/ThumbnailNames.h"

#include <QDir>
#include <QFileInfo>

#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A settings value that is an absolute path after re-rooting; null when the
// table has no such path.
QString settingsPath(const char *key)
{
    const QString value = HVLocalizedString(QString::fromLatin1(key));
    if (!value.startsWith(u'/'))
        return QString();
    return Paths::standardize(value);
}

// In one pass: the user folder holds the account name, which may hold "%@".
QString fill(const QString &templ, const QStringList &values)
{
    return FileRegistry::fillPlaceholders(templ, values);
}

bool boolValue(const QVariant &v)
{
    return v.typeId() == QMetaType::QString ? (v.toString() == QLatin1String("1") || v.toString().compare(QLatin1String("YES"), Qt::CaseInsensitive) == 0
                                              || v.toString().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
                                            : v.toBool();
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

int SolvaneCoreOperationManager::accountType() const
{
    return int(AccountKind::of(mProfile, mUserObject.userName()));
}

void SolvaneCoreOperationManager::writeTraceWithString(const QString &text, bool shouldWriteImmediately) const
{
    const QString name = mOperationData ? mOperationData->operationNameForTrace() : QString();
    logger()->logInteractiveTrace(QStringLiteral("[%1] %2 ").arg(name, text), shouldWriteImmediately);
}

bool SolvaneCoreOperationManager::makeSupportFolder(const QString &path, QString *error) const
{
    // Per-user operation files: 0700 and the profile's own, never open to
    // other users (a backup's utility runs as root, a restore's as that
    // user). The folders are below the user's home: no link on the way is
    // followed.
    SafeFs::FolderOptions options;
    options.mode = 0700;
    if (::geteuid() == 0)
        options.owner = Processes::uidForUserName(mProfile);
    return SafeFs::makeFolders(Paths::homeFolder(mProfile), QDir::cleanPath(path), options, error).valid();
}

void SolvaneCoreOperationManager::setOperationDataWithDetails(const CoreOperationRequest &details)
{
    const QString profile = details.profile();
    if (profile != mProfile)
        setProfile(profile);
    SolvaneOperationDataModel &data = *mOperationData;
    const int type = data.operationType();

    const QString userFolder = mFilePathManager.pathForApplicationFile(DaemonFileCode::UserFolder);
    const QString slot = CoreOperationRequest::isRestoreType(type) ? QStringLiteral("Restore") : QStringLiteral("Backup");
    mSetUpFailure.clear();
    if (!userFolder.isEmpty()) {
        mPathForOperationFolder = fill(HVLocalizedString(QStringLiteral("OperationSupportFolderPath")), {userFolder, slot});
        if (!mPathForOperationFolder.endsWith(u'/'))
            mPathForOperationFolder += u'/';
        // The user folder above it is the profile's too. A run that was
        // killed left its lists and the utility's output in the operation
        // folder, and the utility appends to its files: they would be
        // counted again. The folder starts anew, removed without following
        // a link. Engines given a folder that is not there, or not this
        // one, would run on nothing or on stale lists: the operation stops
        // instead (shouldContinueOperation reports why).
        QString error;
        const QString searchFolder =
            fill(HVLocalizedString(QStringLiteral("OperationRestoreSearchFolderPath")), {userFolder});
        const bool ready =
            makeSupportFolder(QFileInfo(QDir::cleanPath(mPathForOperationFolder)).path(), &error)
            && SafeFs::removeTree(Paths::homeFolder(mProfile), QDir::cleanPath(mPathForOperationFolder), &error)
            && makeSupportFolder(mPathForOperationFolder, &error)
            && (!CoreOperationRequest::isRestoreType(type) || makeSupportFolder(searchFolder, &error));
        if (!ready) {
            mSetUpFailure = operationFolderFailedText(error);
            writeTraceWithString(QStringLiteral("Could not prepare the operation folder: %1").arg(error), true);
        }
    }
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
            SolvaneCoreOperationEnginesController::cancelFilePath(mPathForOperationFolder), QStringLiteral("1"),
            Paths::homeFolder(mProfile));
        // A pause that came before the set-up must hold from the first run.
        if (data.operationCurrentState() == SolvaneOperationDataModel::kPaused)
            SolvaneCoreOperationEnginesController::writeOperationFile(
                mBandwidthThrottleEngineFilePath, QStringLiteral("-1"), Paths::homeFolder(mProfile));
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

void SolvaneCoreOperationManager::setUserSelectedNumberOfEngines()
{
    const CoreOperationType type = mOperationData->type();
    if (type == CoreOperationType::LocalBackup || type == CoreOperationType::LocalRestore) {
        // Only the maker's own Wi-Fi device takes one engine; this
        // platform has no such device.
        mNumberOfEngines = 2;
        return;
    }
    const QVariantMap defaults =
        PropertyList::readDictionary(mFilePathManager.pathForApplicationFile(DaemonFileCode::ApplicationUserDefault));
    const QVariantMap entry = defaults.value(mUserObject.userName()).toMap();
    if (!boolValue(entry.value(QStringLiteral("UploadMultipleFileChunksKey")))) {
        mNumberOfEngines = 2;
        return;
    }
    mNumberOfEngines = 4;
    if (type == CoreOperationType::OnlineRestore
        && SolvaneCoreOperationsCoordinator::sharedCoordinator()->isOperationRunning(mUserObject.userName(),
                                                                                     int(CoreOperationType::OnlineBackup)))
        mNumberOfEngines = 2;
}

QString SolvaneCoreOperationManager::bandwidthThrottleKeyFor(const QString &user)
{
    const QString prefPath = settingsPath("DeamonPreferencePath");
    QVariantMap prefs = prefPath.isNull() ? QVariantMap() : PropertyList::readDictionary(prefPath);
    if (prefs.contains(user))
        prefs = prefs.value(user).toMap();
    if (!boolValue(prefs.value(QStringLiteral("EnableBandwidthThrottleKey"))))
        return QStringLiteral("BandwidthThrottleKey");
    const QString idlePath = settingsPath("SystemIdleStateFilePath");
    const bool idle = !idlePath.isNull() && QFileInfo::exists(idlePath);
    return idle ? QStringLiteral("BandwidthThrottleForIdleKey") : QStringLiteral("BandwidthThrottleAutoPauseKey");
}

QString SolvaneCoreOperationManager::bandwidthThrottleValueFor(const QString &user)
{
    const QString prefPath = settingsPath("DeamonPreferencePath");
    QVariantMap prefs = prefPath.isNull() ? QVariantMap() : PropertyList::readDictionary(prefPath);
    if (prefs.contains(user))
        prefs = prefs.value(user).toMap();
    const QVariant value = prefs.value(bandwidthThrottleKeyFor(user));
    bool ok = false;
    const qlonglong n = value.toLongLong(&ok);
    return QString::number(ok ? n : 100);
}

QString SolvaneCoreOperationManager::getCurrentBandwidthThrottleValeKey() const
{
    return bandwidthThrottleKeyFor(mUserObject.userName());
}

QString SolvaneCoreOperationManager::getBandwidthThrottleVale() const
{
    return bandwidthThrottleValueFor(mUserObject.userName());
}

void SolvaneCoreOperationManager::setBandwidthThrottle()
{
    const QString path = bandwidthThrottleEngineFilePath();
    if (!path.isEmpty())
        SolvaneCoreOperationEnginesController::writeOperationFile(path, getBandwidthThrottleVale(),
                                                                  Paths::homeFolder(mProfile));
}

QString SolvaneCoreOperationManager::bandwidthThrottleEngineFilePath() const
{
    QMutexLocker lock(&mManagerLock);
    return mBandwidthThrottleEngineFilePath;
}

void SolvaneCoreOperationManager::pauseOperation()
{
    mOperationData->pauseOperationState();
    if (mOperationData->operationCurrentState() != SolvaneOperationDataModel::kPaused)
        return;
    const QString path = bandwidthThrottleEngineFilePath();
    if (!path.isEmpty())
        SolvaneCoreOperationEnginesController::writeOperationFile(path, QStringLiteral("-1"),
                                                                  Paths::homeFolder(mProfile));
}

void SolvaneCoreOperationManager::resumeOperation()
{
    mOperationData->resumeOperationState();
    resetBandwidthThrottle();
}

void SolvaneCoreOperationManager::resetBandwidthThrottle()
{
    // A bandwidth change while paused keeps "-1" until the resume.
    if (mOperationData->operationCurrentState() == SolvaneOperationDataModel::kPaused)
        return;
    setBandwidthThrottle();
}

void SolvaneCoreOperationManager::SetLatestBandwidthThrottleValueForRsync()
{
    QMutexLocker lock(&mManagerLock);
    if (!mArgumentArray)
        return;
    EngineArgumentSet set = mArgumentArray->engineArguments();
    EngineArgumentTable::SetLatestBandwidthThrottleValueForRsync(set, mBandwidthThrottleEngineFilePath);
    mArgumentArray->setEngineArguments(set);
    mEnginesController->setEngineArguments(set);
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
    inputs.operationType = EngineArgumentTable::OperationType(data.operationType());
    inputs.startType = EngineArgumentTable::StartType(data.operationStartType());
    inputs.serverType = EngineArgumentTable::ServerType(data.serverType() == 2 ? 1 : data.serverType());
    inputs.accountType = int(users()->typeOfUser(mUserObject.userName(), mProfile));
    inputs.destinationForEngine = data.destinationForEngine();
    inputs.supportFolder = mPathForOperationFolder;
    inputs.throttleFile = mBandwidthThrottleEngineFilePath;
    inputs.proxyArgument =
        ProxySettings::utilityArgumentFromFile(mFilePathManager.pathForApplicationFile(DaemonFileCode::ProxySetting));
    const EngineArgumentSet set = EngineArgumentTable::setBackupArguments(inputs);

    EngineArgumentArray::Context context;
    context.operationType = inputs.operationType;
    context.detailedType = EngineArgumentArray::DetailedType(data.operationDetailedType());
    context.serverType = inputs.serverType;
    context.shouldEnumerateForOnlineBackup = data.shouldEnumerateForOnlineBackup();
    context.destinationForEngine = data.destinationForEngine();
    context.user = mUserObject;
    context.operationFolder = mPathForOperationFolder;
    context.wifiTempDestination = wifiTransferFolder();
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
    pool.setEngineInputFileName(HVLocalizedString(QStringLiteral("EngineInputFileName")));
    pool.setEngineArguments(set);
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
            SolvaneCoreOperationEnginesController::cancelFilePath(mPathForOperationFolder),
            SolvaneCoreOperationEnginesController::cancelRequestValue(), Paths::homeFolder(mProfile));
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
    {
        QMutexLocker lock(&mManagerLock);
        mLineBreakPathsReported.insert(path);
    }
    if (SolvaneCoreOperationManagerProtocols *delegate = mControllerDelegate.load())
        delegate->operationDidReceiveErrorFileData(error);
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

// ---- Engine callbacks ----------------------------------------------------------

void SolvaneCoreOperationManager::engineDidRecieveProgressForFileData(const SolvaneCoreOperationProgressModel &progress,
                                                                      const SolvaneEngineDetails &details)
{
    QMutexLocker lock(&mManagerLock);
    const quint64 size = quint64(std::max<qint64>(0, progress.filesize().value_or(0)));
    if (details.syncFile) {
        if (*details.syncFile) {
            mProgressStatsModel.setFileCountSyncForEngine(mProgressStatsModel.fileCountSyncForEngine() + 1);
            mProgressStatsModel.setTotalSyncFileSizeForEngine(mProgressStatsModel.totalSyncFileSizeForEngine() + size);
        } else {
            mProgressStatsModel.setFileCountSuccessForEngine(mProgressStatsModel.fileCountSuccessForEngine() + 1);
            mProgressStatsModel.setTotalBackedUpSizeConsideredForEngine(
                mProgressStatsModel.totalBackedUpSizeConsideredForEngine() + size);
            mProgressStatsModel.setTotalQuotaSize(mProgressStatsModel.totalQuotaSize() + progress.totalQuotaSize());
            if (mThumbnailManager && !details.afterStop && isSupportedFileType(progress.transferedFilePath()))
                mThumbnailManager->addToCraeteThumbnail(progress.transferedFilePath());
        }
    }
    if (details.afterStop)
        return;

    const bool done = progress.percentageStr().remove(u'%').trimmed() == QLatin1String("100");
    if (done || mBlockCount % 3 == 0) {
        // Byte counts are kept per engine run, by its unique identifier:
        // engine numbers are reused and would mix two runs' bytes.
        mProgressManager.showProgressDetailsForBackedUpData(progress, mProgressStatsModel, long(details.engineIdentifier));
        const std::optional<OperationProgressDetails> copy = mProgressManager.progressDetailsForOperation();
        if (copy) {
            if (SolvaneCoreOperationManagerProtocols *delegate = mControllerDelegate.load())
                delegate->operationDidReceiveSuccessFileData(*copy);
            if (copy->currentFilePercent == QLatin1String("100"))
                addBackedupFileToDBManager(*copy);
        }
        mBlockCount = 0;
    }
    ++mBlockCount;
}

void SolvaneCoreOperationManager::updateCriticalError(const SolvaneOperationErrorDataModel &error)
{
    // The first cause wins: a later critical error, a stop or a completion
    // that got there first leaves the record as it is.
    if (!mOperationData->recordCriticalError(error.errorCode()))
        return;
    mErrorDataModel = error;
    writeTraceWithString(QStringLiteral("terminated as encountered critical error: %1").arg(error.errorDescription()), true);
    terminateAllOperation();
}

void SolvaneCoreOperationManager::engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &error,
                                                                   const SolvaneEngineDetails &details)
{
    Q_UNUSED(details);
    QMutexLocker lock(&mManagerLock);
    const SolvaneOperationErrorDataModel &model = error;
    SolvaneCoreOperationManagerProtocols *delegate = mControllerDelegate.load();
    switch (int(error.FailureType())) {
    case 1:
        updateCriticalError(model);
        break;
    case 2:
        writeTraceWithString(QStringLiteral("failed due to retry error: %1 ").arg(error.errorDescription()), false);
        if (delegate)
            delegate->operationDidStartRetry();
        break;
    case 3:
        updateSkipErrorForFileData(model);
        break;
    case 4:
        // A folder that clashes with a file of its name is reported once
        // more for the folder itself, without a name: not a file failed.
        if (error.errorFileName().isEmpty()
            && error.errorDescription().contains(
                QLatin1String("svvorn:(Directory) A file name with the same directory name already exists"),
                Qt::CaseInsensitive)) {
            writeTraceWithString(QStringLiteral("updateFailureError not increase the failure count in (directory) A file "
                                                "name with the same directory"),
                                 true);
            break;
        }
        mProgressStatsModel.setFileCountFailureForEngine(mProgressStatsModel.fileCountFailureForEngine() + 1);
        if (error.errorCode() == OperationErrorCode::UpdateRetained)
            ++mVerificationFailedCount;
        if (error.errorCode() == OperationErrorCode::FileMissing || error.errorCode() == OperationErrorCode::PathNotFound)
            mProgressStatsModel.setFileCountSpecialErrorForEngine(mProgressStatsModel.fileCountSpecialErrorForEngine() + 1);
        if (delegate)
            delegate->operationDidReceiveErrorFileData(model);
        break;
    default:
        break;
    }
}

void SolvaneCoreOperationManager::updateSkipErrorForFileData(const SolvaneOperationErrorDataModel &error)
{
    {
        QMutexLocker lock(&mManagerLock);
        if (error.errorCode() == OperationErrorCode::OutsideProfileScope) {
            countSkippedOutsideScope(1);
        } else {
            mProgressStatsModel.setFileCountSkippedForEngine(mProgressStatsModel.fileCountSkippedForEngine() + 1);
            ++mSkipCount;
            adjustConsideredFilesCount();
        }
    }
    if (SolvaneCoreOperationManagerProtocols *delegate = mControllerDelegate.load())
        delegate->operationDidReceiveErrorFileData(error);
}

void SolvaneCoreOperationManager::countSkippedOutsideScope(quint64 files)
{
    QMutexLocker lock(&mManagerLock);
    mProgressStatsModel.setFileCountSkippedForEngine(mProgressStatsModel.fileCountSkippedForEngine() + files);
    mProgressStatsModel.setFileCountSkippedOutsideScope(mProgressStatsModel.fileCountSkippedOutsideScope() + files);
}

void SolvaneCoreOperationManager::adjustConsideredFilesCount()
{
    QMutexLocker lock(&mManagerLock);
    if (mSkipCount == 0 || !mOperationData
        || mOperationData->engineFileCreationState() != SolvaneEnginePoolOperationData::kAllInputListsWritten)
        return;
    const quint64 considered = mProgressStatsModel.fileCountConsideredForEngine();
    mProgressStatsModel.setFileCountConsideredForEngine(considered > mSkipCount ? considered - mSkipCount : 0);
    mSkipCount = 0;
}

void SolvaneCoreOperationManager::reAdjustConsideredFilesCount(quint64 consideredFileCount, quint64 failureFileCount)
{
    auto counts = [this] {
        QMutexLocker lock(&mManagerLock);
        return std::pair{mProgressStatsModel.fileCountConsideredForEngine(), mProgressStatsModel.fileCountFailureForEngine()};
    };
    auto [considered, failures] = counts();
    writeTraceWithString(
        QStringLiteral("Readjusting counts due to skip error cases(cases(path not found...,no such..) in which considered "
                       "count reduced) along with Retry and Disk mount/unmount. Increasing considered counts and reducing "
                       "failure count (files skipped earlier,would have successfully backedup now)\n Before re-adjusting : "
                       "skipAdjustFileCount: %1| failureAdjustCount: %2| failure count: %3| fileCountConsideredForEngine "
                       "here: %4")
            .arg(consideredFileCount)
            .arg(failureFileCount)
            .arg(failures)
            .arg(considered),
        true);
    {
        QMutexLocker lock(&mManagerLock);
        if (consideredFileCount > 0) {
            mProgressStatsModel.setFileCountConsideredForEngine(mProgressStatsModel.fileCountConsideredForEngine()
                                                                + consideredFileCount);
            const quint64 skipped = mProgressStatsModel.fileCountSkippedForEngine();
            mProgressStatsModel.setFileCountSkippedForEngine(skipped > consideredFileCount ? skipped - consideredFileCount : 0);
        }
        const quint64 failed = mProgressStatsModel.fileCountFailureForEngine();
        if (failureFileCount > 0 && failed >= failureFileCount)
            mProgressStatsModel.setFileCountFailureForEngine(failed - failureFileCount);
    }
    std::tie(considered, failures) = counts();
    writeTraceWithString(QStringLiteral("After re-adjusting fileCountConsideredForEngine : %1 fileCountFailureForEngine : "
                                        "%2 skipAdjustFileCount %3")
                             .arg(considered)
                             .arg(failures)
                             .arg(consideredFileCount),
                         true);
}

void SolvaneCoreOperationManager::engineDidCompleteProcessingwithEngineDetails(const SolvaneEngineDetails &details)
{
    QMutexLocker lock(&mManagerLock);
    adjustConsideredFilesCount();
    // A retained update was counted once as a success and once as a
    // failure; the success goes once there are enough to take it from.
    const quint64 success = mProgressStatsModel.fileCountSuccessForEngine();
    if (mVerificationFailedCount > 0 && success >= mVerificationFailedCount) {
        writeTraceWithString(QStringLiteral("Readjusting success count with %1 as error update retained found succuss count:%2")
                                 .arg(mVerificationFailedCount)
                                 .arg(success),
                             true);
        mProgressStatsModel.setFileCountSuccessForEngine(success - mVerificationFailedCount);
        mVerificationFailedCount = 0;
    }
    if (!details.engineUpdateRetainFailureList.isEmpty()) {
        if (SolvaneCoreOperationManagerProtocols *delegate = mControllerDelegate.load())
            delegate->removeSuccessFileEntries(details.engineUpdateRetainFailureList);
        const quint64 bytes = mProgressStatsModel.totalBackedUpSizeConsideredForEngine();
        mProgressStatsModel.setTotalBackedUpSizeConsideredForEngine(bytes > details.backedupSize ? bytes - details.backedupSize : 0);
    }
    mCumulativeBytesTransferred += double(details.engineDetails.totalBackedUpFileSizeForEngine());
    mProgressManager.setCumulativePreviousSessionTransferredSize(mCumulativeBytesTransferred);
    mProgressManager.removeBytesTransferredDetailsforEngine(long(details.engineIdentifier));
    if (details.engineDetails.permissionDeniedErrorForFiles() > 0)
        updateOperationExtraDataWithKey(QStringLiteral("EDPermissionDeniedBackupsetFiles"));
}

void SolvaneCoreOperationManager::stopBackupAsEngineExceededRetryLimit()
{
    QMutexLocker lock(&mManagerLock);
    if (!mOperationData->recordFailure())
        return;
    mErrorDataModel = SolvaneOperationErrorDataModel();
    mErrorDataModel.setErrorDescription(connectionFailedText());
    mErrorDataModel.setFailureType(OperationFailureType(2));
    writeTraceWithString(QStringLiteral("terminated as engine exceeded retry limit"), true);
    terminateAllOperation();
}

void SolvaneCoreOperationManager::updateControllerWithOperationCompletion()
{
    if (!mOperationData->claimOutcomeReport())
        return;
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
    if (SolvaneCoreOperationManagerProtocols *delegate = mControllerDelegate.load())
        delegate->operationDidCompleteWithStatus(status, stats, error);
}

void SolvaneCoreOperationManager::initializeBackupDetails()
{
    const SolvaneOperationDataModel *data = operationData();
    if (!data || data->type() != CoreOperationType::OnlineBackup || data->serverType() != 0
        || data->startType() == CoreOperationStartType::VornCDPStartType || mUserObject.userName().isEmpty())
        return;
    std::shared_ptr<ThumbnailOperationManager> manager = thumbnailQueueForBackup(*users(), mUserObject, mProfile);
    if (!manager)
        return;
    QMutexLocker lock(&mManagerLock);
    mThumbnailManager = std::move(manager);
}

std::shared_ptr<ThumbnailOperationManager> SolvaneCoreOperationManager::thumbnailQueueForBackup(const SolvaneUserData &account,
                                                                                               const QString &profile)
{
    return thumbnailQueueForBackup(*UserDS::userDsObject(), account, profile);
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

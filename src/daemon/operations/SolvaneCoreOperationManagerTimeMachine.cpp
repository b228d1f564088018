// The Time Machine pass of SolvaneCoreOperationManager: a store relies on
// extended attributes a file transfer does not carry, so after a backup
// their lists are saved and sent beside the transferred store.
#include "operations/SolvaneCoreOperationManager.h"

#include "operations/CoreRunFolder.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/UserDS.h"
#include "filestate/LocalDBQueueWrapper.h"
#include "operations/LocalUploadRecords.h"

#include "utility/HavrelExtension.h"
#include "logging/HVBackupProgressLogger.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "registries/FileCodes.h"
#include "settingskeys/HVLocalizedString.h"
#include "xattr/SVXattrBackupManager.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

namespace {

const QString kStoreName = QStringLiteral("Backups.backupdb");

} // namespace

QStringList SolvaneCoreOperationManager::timeMachineStores(const QStringList &operationSet, const QStringList &volumeRoots)
{
    QStringList stores;
    for (QString path : operationSet) {
        path = QDir::cleanPath(path);
        // A whole volume in the set: its store, when it holds one.
        const QString mountPoint = HavrelExtension::volumeMountPoint(path, volumeRoots);
        if (!mountPoint.isNull() && mountPoint == path && QFileInfo(path + u'/' + kStoreName).isDir())
            path += u'/' + kStoreName;
        if (!path.contains(kStoreName))
            continue;
        // The nearest ancestor named exactly so; a longer name holding the
        // text ("OldBackups.backupdb.zip") is no store.
        QString candidate = path;
        while (!candidate.isEmpty() && candidate != QLatin1String("/") && QFileInfo(candidate).fileName() != kStoreName)
            candidate = QFileInfo(candidate).path();
        if (QFileInfo(candidate).fileName() == kStoreName)
            stores << candidate;
    }
    return stores;
}

std::shared_ptr<ClientSVXattrBackupManager> SolvaneCoreOperationManager::attributeBackupManager() const
{
    QMutexLocker lock(&mManagerLock);
    return mAttributeBackupManager;
}

QString SolvaneCoreOperationManager::destinationPathForTimeMachineBackup(const QString &storePath) const
{
    QString destination;
    if (mOperationData && mOperationData->type() == CoreOperationType::LocalBackup)
        destination = mOperationData->destinationForEngine();
    const QString computer = mUserObject.mpcName();
    const QString computerFolder = computer.startsWith(u'/') ? computer : u'/' + computer;
    // A local backup's engine destination already ends in the computer's
    // folder: the lists go beside the store the data went to, where a
    // restore of the store finds them, not into a second computer folder.
    if (!destination.isEmpty() && QDir::cleanPath(destination).endsWith(computerFolder))
        return QDir::cleanPath(destination) + storePath;
    return destination + computerFolder + storePath;
}

void SolvaneCoreOperationManager::updateBackupManagerAttributes()
{
    std::shared_ptr<ClientSVXattrBackupManager> manager;
    {
        QMutexLocker lock(&mManagerLock);
        if (!mAttributeBackupManager)
            mAttributeBackupManager = std::make_shared<ClientSVXattrBackupManager>();
        manager = mAttributeBackupManager;
    }
    manager->SetUserName(mUserObject.userName());
    manager->SetPassword(mUserObject.encodedPwd());
    manager->SetServerIP(mUserObject.vornServerIP());
    manager->setNewServerIP(mUserObject.serverIP());
    manager->SetPortStr(mUserObject.port());
    manager->SetVornUser(true);
    manager->SetDefaultKeyFlag(mUserObject.isDefaultKeyAccount());
    const QString keyFile = Paths::isSafeName(mUserObject.userName()) && Paths::isSafeName(mProfile)
                                ? AccountLoginDetails::homePath(QStringLiteral("EncKeyPath"), Paths::homeFolder(mProfile),
                                                                {mUserObject.userName()})
                                : QString();
    manager->setEncodedKeyFile(keyFile.isEmpty() ? QString() : keyFile + QStringLiteral("ENCL"));
    manager->setMIsLocalBackup(mOperationData && mOperationData->type() == CoreOperationType::LocalBackup);
    // The account's own key, however the run started: the lists are
    // encrypted with it, or no restore of them can read them.
    manager->SetPrivateKeyPath(mUserObject.encodedPrivKey());
    // Deduplicating by the account's kind: the account record's server
    // type only ever says storage or rsync, and a deduplicating account's
    // lists must go up with the device's nickname and id, into the
    // device's folder the data went to.
    const UserAccountType kind = users() ? users()->typeOfUser(mUserObject.userName(), mProfile) : UserAccountType::Storage;
    const bool dedup = kind == UserAccountType::DedupBySettings || kind == UserAccountType::Dedup;
    manager->setIsDedupAccount(dedup);
    manager->setDeviceID(dedup ? mUserObject.deviceID() : QString());
    manager->SetExecutorPath(HVLocalizedString(dedup ? QStringLiteral("ExecuterPathDedupVorn") : QStringLiteral("ExecuterPathVorn")));
    if (!manager->isLocalBackup())
        return;
    // The lists stored on the drive go into its index beside the store.
    LocalUploadRecords::Destination destination;
    destination.drive = mOperationData->localBackupDrivePath();
    destination.user = mUserObject.userName();
    destination.mpcName = mUserObject.mpcName();
    // The same index the run's data records went to.
    destination.dedup = isDedupServer(mOperationData->serverType());
    mFilePathManager.setDestinationDrive(destination.drive);
    destination.indexFolder = LocalDBQueueWrapper::accountIndexFolder(
        mFilePathManager.pathForApplicationFile(DaemonFileCode::LDBLocalFolder), destination.user, destination.dedup,
        mUserObject.serverRoot(), destination.drive, LocalDBQueueWrapper::IndexUse::Write);
    manager->setLocalCatalogueRecorder([destination, log = logger()](const QString &output, const QString &originPath) {
        return !destination.indexFolder.isEmpty()
               && LocalUploadRecords::parseServerOutputAndUpdateDB(output, originPath, destination, *log);
    });
}

QStringList SolvaneCoreOperationManager::initiateTimeMachineBackup()
{
    QStringList made;
    if (!mOperationData)
        return made;
    const QStringList stores = timeMachineStores(mOperationData->operationSet(), HavrelExtension::volumeRoots());
    if (stores.isEmpty())
        return made;
    // Root writes the lists in a run folder the user can neither list nor
    // change, never below the user's home, where the user could swap a
    // folder on the way for a link. The upload runs as the profile's user,
    // as the data went: it stores into the user's folder on the drive.
    // Each list is handed to the user alone (0600) in root's folder, where
    // the user can read it but neither rename nor replace it, and where no
    // other member of the user's group can read it; the utility writes its
    // errors into an engine folder of the user's.
    QString error;
    const bool asUser = mBackupIdentity && mBackupIdentity->uid != ::geteuid();
    QString passFolder;
    QString errorFolder;
    if (asUser) {
        const CoreRunFolder::Layout layout = CoreRunFolder::makeUserReadRun(
            mProfile, mUserObject.userName(), QStringLiteral("TimeMachine"), *mBackupIdentity, &error);
        passFolder = QDir::cleanPath(layout.folder);
        errorFolder = QDir::cleanPath(layout.engine);
        if (layout.folder.isEmpty())
            passFolder.clear();
    } else {
        passFolder = CoreRunFolder::makeRootRun(mProfile, mUserObject.userName(), QStringLiteral("TimeMachine"), &error);
    }
    if (passFolder.isEmpty()) {
        writeTraceWithString(QStringLiteral("Unable to write the file:(TimeMachine) %1").arg(error), true);
        for (const QString &store : stores)
            reportAttributeUploadFailure(store, error);
        return made;
    }
    SafeFs::FolderOptions options;
    options.mode = asUser ? 0711 : 0700;
    updateBackupManagerAttributes();
    const std::shared_ptr<ClientSVXattrBackupManager> manager = attributeBackupManager();
    manager->setChildIdentity(asUser ? mBackupIdentity : std::nullopt);
    // Folder names grow by the sequence number: 1, 12, 123 ...
    QString base = passFolder + u'/';
    long sequence = 0;
    for (const QString &store : stores) {
        const QString folder = base + QString::number(++sequence);
        if (!SafeFs::makeFolders(passFolder, folder, options, &error))
            logger()->logDaemonTrace(QStringLiteral("Unable to write the file:(%1)").arg(folder), true);
        made << folder;
        manager->storeXattributesForTimeMachine(store, folder);
        QString shareError;
        if (asUser)
            for (const QFileInfo &list : QDir(folder).entryInfoList({QStringLiteral(".__*.idxlist")},
                                                                     QDir::Files | QDir::Hidden | QDir::System))
                if (!CoreRunFolder::handToUser(list.filePath(), *mBackupIdentity, &shareError))
                    break;
        if (!shareError.isEmpty()) {
            reportAttributeUploadFailure(store, shareError);
            base = folder;
            continue;
        }
        // Each store's errors in a folder of its own: an earlier store's
        // error files are never read for a later one.
        QString storeErrors;
        if (asUser) {
            storeErrors = errorFolder + u'/' + QString::number(sequence);
            SafeFs::FolderOptions userOptions;
            userOptions.mode = 0700;
            userOptions.owner = mBackupIdentity->uid;
            userOptions.group = mBackupIdentity->gid;
            if (!SafeFs::makeFolders(errorFolder, storeErrors, userOptions, &error).valid()) {
                reportAttributeUploadFailure(store, error);
                base = folder;
                continue;
            }
        }
        manager->setErrorFolder(storeErrors);
        manager->backupFile(folder, destinationPathForTimeMachineBackup(store));
        // The run's outcome waits for the upload: a store whose attributes
        // did not reach the destination is a failure the user must see.
        manager->waitForUpload();
        if (!manager->lastUploadSucceeded())
            reportAttributeUploadFailure(store, manager->lastError());
        base = folder;
    }
    return made;
}

void SolvaneCoreOperationManager::reportAttributeUploadFailure(const QString &store, const QString &reason)
{
    const QString why = reason.trimmed().isEmpty() ? QStringLiteral("the upload failed") : reason.trimmed();
    writeTraceWithString(QStringLiteral("The extended attributes of %1 could not be backed up: %2").arg(store, why), true);
    // The store's list is an item of the run that did not reach the
    // destination: it counts as a failed file, so that the run's outcome
    // and summary say so rather than a plain success.
    updateProgressStatsModel([](SolvaneCoreOperationStatsModel &stats) {
        stats.setFileCountConsideredForEngine(stats.fileCountConsideredForEngine() + 1);
        stats.setFileCountFailureForEngine(stats.fileCountFailureForEngine() + 1);
    });
    sendErrorRecord(store, QStringLiteral("Error Info: [%1] %2 %3"),
                    QStringLiteral("Reason : the extended attributes could not be backed up: %1").arg(why),
                    OperationErrorCode::None);
}

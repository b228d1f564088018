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
    destination += computer.startsWith(u'/') ? computer + storePath : u'/' + computer + storePath;
    return destination;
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
    const bool scheduled = mOperationData && mOperationData->startType() == CoreOperationStartType::ScheduleStartType;
    manager->SetPrivateKeyPath(scheduled ? QStringLiteral("pvtkey") : mUserObject.encodedPrivKey());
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
    // Root writes the lists and runs the utility on them itself, so they
    // lie in a run folder of root's alone, never below the user's home,
    // where the user could swap a folder on the way for a link.
    QString error;
    const QString passFolder = CoreRunFolder::makeRootRun(mProfile, mUserObject.userName(), QStringLiteral("TimeMachine"), &error);
    if (passFolder.isEmpty()) {
        writeTraceWithString(QStringLiteral("Unable to write the file:(TimeMachine) %1").arg(error), true);
        return made;
    }
    SafeFs::FolderOptions options;
    options.mode = 0700;
    const QStringList stores = timeMachineStores(mOperationData->operationSet(), HavrelExtension::volumeRoots());
    if (stores.isEmpty())
        return made;
    updateBackupManagerAttributes();
    const std::shared_ptr<ClientSVXattrBackupManager> manager = attributeBackupManager();
    // Folder names grow by the sequence number: 1, 12, 123 ...
    QString base = passFolder + u'/';
    long sequence = 0;
    for (const QString &store : stores) {
        const QString folder = base + QString::number(++sequence);
        if (!SafeFs::makeFolders(passFolder, folder, options, &error))
            logger()->logDaemonTrace(QStringLiteral("Unable to write the file:(%1)").arg(folder), true);
        made << folder;
        manager->storeXattributesForTimeMachine(store, folder);
        manager->backupFile(folder, destinationPathForTimeMachineBackup(store));
        base = folder;
    }
    return made;
}

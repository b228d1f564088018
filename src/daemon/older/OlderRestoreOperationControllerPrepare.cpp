// What a restore of OlderRestoreOperationController fetches and where it
// goes, judged before it starts: the restore set, the confined
// destination, and the engine driver's setup for the account or the drive.
#include "older/OlderRestoreOperationController.h"
#include "older/OlderRestoreOperationControllerPrivate.h"

#include "filestate/LocalDBQueueWrapper.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/ProfileFileReads.h"
#include "foundation/SchedulerFiles.h"
#include "foundation/UserDS.h"
#include "older/OlderEngineCommandLine.h"
#include "older/OlderEngineDriver.h"
#include "older/OlderLocalBackupController.h"
#include "older/OlderOperationsLink.h"
#include "older/OlderRestoreFeed.h"
#include "older/RsyncOperationManager.h"
#include "platform/Paths.h"
#include "platform/SafeFs.h"
#include "registries/FileRegistry.h"
#include "remote/ConsoleUserFiles.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"
#include "utility/ProxySettings.h"

#include <QDir>

#include <algorithm>

using OlderRestoreOperationControllerPrivate::trace;

namespace {

// Why a restore does not start.
const QString kDriveMissing = QStringLiteral("Unable to start the restore: the backup drive to restore from is not connected.");
const QString kNoLocation = QStringLiteral("Unable to start the restore: no restore location was given.");

} // namespace

bool OlderRestoreOperationController::confineDestination(const QString &requested, QString *why)
{
    OlderOperationsLink &operations = OlderOperationsLink::link();
    // No location given and none saved: the default folder of the profile's
    // home, made and then saved as the profile's location (a job runner's
    // restore always names its own).
    const QString location =
        requested.isEmpty() && !OlderEngineDriver::isJobRunnerRequest(mRequest) ? defaultRestoreLocation() : requested;
    if (location.isEmpty()) {
        *why = kNoLocation;
        return false;
    }
    // A job runner's restore goes only into a folder that is there: one that
    // is gone, or was swapped for a link, stops it before anything is made
    // or any engine starts.
    if (OlderEngineDriver::isJobRunnerRequest(mRequest) && !operations.isPresentFolder(requested)) {
        refuseRunnerRestore(QStringLiteral("Unable to perform the Restore operation, Reason: Restore location does not exist."));
        *why = operations.missingLocationText();
        return false;
    }
    // The utility writes as the profile's user: a folder that user cannot
    // write would fail item by item, so it stops here with its reason.
    if (OlderEngineDriver::isJobRunnerRequest(mRequest) && !operations.mayWriteInto(mIdentity, requested)) {
        refuseRunnerRestore(operations.unwritableLocationLogLine());
        *why = operations.unwritableLocationText();
        return false;
    }
    // The client's destination, judged before anything is written.
    const std::optional<QString> destination = operations.confineRestoreDestination(location, mProfile, mIdentity, why);
    if (!destination) {
        trace(QStringLiteral("Restore location refused: %1").arg(location));
        return false;
    }
    mDestination = *destination;
    if (requested.isEmpty())
        saveRestoreLocation(*destination);
    return true;
}

void OlderRestoreOperationController::refuseRunnerRestore(const QString &line, const QString &daemonLine)
{
    HVBackupProgressLogger *logger = HVBackupProgressLogger::progressLogger();
    logger->logScheduleTrace(QStringLiteral("Exit of saveRestoreset  "), true);
    logger->logDaemonSession(daemonLine.isEmpty() ? line : daemonLine, true);
    mRefusalLine = line;
}

QString OlderRestoreOperationController::defaultRestoreLocation() const
{
    const QString home = Paths::homeFolder(mProfile);
    return home.isEmpty() ? QString() : SchedulerFiles::pathForKey(QStringLiteral("DefaultRestoreLocation"), home, {});
}

void OlderRestoreOperationController::saveRestoreLocation(const QString &location) const
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mProfile);
    files.setSolvaneUserName(mUser);
    const QString userFolder = files.pathForApplicationFile(DaemonFileCode::UserFolder);
    const QString home = Paths::homeHolding(mProfile, userFolder);
    if (home.isEmpty())
        return;
    // A file that is there, empty or not, is the user's and stays as it is.
    const SafeFs::Fd folder = SafeFs::openFolder(home, userFolder);
    if (folder.valid() && SafeFs::existsAt(folder.get(), QStringLiteral("RestorePath")))
        return;
    QString error;
    if (!ConsoleUserFiles::write(mProfile, userFolder + QStringLiteral("/RestorePath"), location.toUtf8(), &error))
        trace(QStringLiteral("The restore location %1 was not saved: %2").arg(location, error));
}

bool OlderRestoreOperationController::collectItems(QString *why)
{
    const RestoreSet set = restoreSetOf(mRequest, mProfile, mUser);
    // A deduplicating account's drive keeps each computer's files in the
    // folder of its server root: a name given without it is one of this
    // computer's.
    const QString deviceFolder = mLocal && isDedup() && mAccount && Paths::isSafeName(mAccount->serverRoot())
                                     ? u'/' + mAccount->serverRoot()
                                     : QString();
    for (const QVariant &v : set.entries) {
        const QVariantMap entry = v.toMap();
        const QString name = entry.value(QStringLiteral("FileName")).toString();
        if (name.isEmpty() || name.contains(u'\n') || name.contains(u'\r'))
            continue;
        QString clean = QDir::cleanPath(u'/' + name);
        if (clean == QLatin1String("/"))
            continue;
        if (!deviceFolder.isEmpty() && clean != deviceFolder && !clean.startsWith(deviceFolder + u'/'))
            clean.prepend(deviceFolder);
        (entry.value(QStringLiteral("FileType")).toString() == QLatin1String("Folder") ? mFolders : mFiles) << clean;
        mSetBytes += std::max<qint64>(0, entry.value(QStringLiteral("fileSize")).toLongLong());
    }
    mFiles.removeDuplicates();
    mFolders.removeDuplicates();
    if (mFiles.isEmpty() && mFolders.isEmpty()) {
        // A runner restore tells the set it found empty.
        if (OlderEngineDriver::isJobRunnerRequest(mRequest)) {
            refuseRunnerRestore(QStringLiteral("Unable to perform the Restore operation, Reason : There are no items found in the "
                                               "Restore set. Please check the contents of the Restore set."),
                                QStringLiteral("Unable to perform the Restore operation, Reason : There are no items found in the "
                                               "Restore set . Please check the contents of the Restore set."));
            *why = QStringLiteral("Unable to perform the Restore operation, as there are no items found in the Restore set. Check "
                                  "the contents of the Restore set.");
        } else {
            *why = OlderRestoreFeed::noFilesText();
        }
        return false;
    }
    return confineDestination(set.location, why);
}

bool OlderRestoreOperationController::prepare(QString *why)
{
    // The utility runs as the profile's user: one that is none cannot restore.
    if (!OlderOperationsLink::link().identityForProfile(mProfile, false, &mIdentity, why))
        return false;
    if (!readLoginDetails(mProfile, mUser, QStringLiteral("restore"), &mAccount, why))
        return false;
    // A drive that is not there ends the restore before anything is made.
    if (mLocal) {
        mDrive = OlderLocalBackupController::resolveDrive(mRequest.extra.value(QStringLiteral("destDrive")).toString());
        if (mDrive.isEmpty()) {
            *why = kDriveMissing;
            return false;
        }
    }
    if (!collectItems(why))
        return false;

    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mProfile);
    files.setSolvaneUserName(mUser);
    const UserAccountType userType = UserDS::userDsObject()->typeOfUser(mUser, mProfile);
    const bool dedup = isDedup();

    OlderEngineDriver::Setup setup;
    setup.kind = OlderEngineRun::Kind::Restore;
    setup.userType = userType;
    setup.operationBase = Paths::rooted(QStringLiteral("/var/lib/solvane/older-restores"));
    setup.throttleUser = mUser;
    OlderEngineDriver::takeRequest(setup, mRequest);
    setup.runAs = mIdentity;
    OlderEngineCommandLine::Pieces &p = setup.pieces;
    p.run = isVersionRestore() ? OlderEngineCommandLine::Run::VersionRestore
            : dedup            ? OlderEngineCommandLine::Run::DedupOnlineRestore
                               : OlderEngineCommandLine::Run::OnlineRestore;
    p.dedup = dedup;
    p.trash = isDedupTrashRestore();
    p.searchRestore = mRequest.extra.value(QStringLiteral("isSearchTrash")).toBool();
    p.executable = executorPath();
    p.port = mAccount->port().startsWith(QLatin1String("--port=")) ? mAccount->port().mid(7) : mAccount->port();
    p.server = mAccount->vornServerIP();
    p.user = mUser;
    p.defaultKey = mAccount->isDefaultKeyAccount();
    p.proxyArgument = ProxySettings::utilityArgument(ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::ProxySetting)));
    p.restoreTarget = mDestination;
    p.deviceId = mRequest.extra.value(QStringLiteral("device_id"), mAccount->deviceID()).toString();
    p.nickName = mRequest.extra.value(QStringLiteral("nick_name"), mAccount->nickName()).toString();
    if (mLocal) {
        if (!prepareLocal(setup, why))
            return false;
        mDriver = new OlderEngineDriver(setup, this);
    } else if (mAccount->serverType() == AccountServerType::Rsync) {
        RsyncOperationManager::Setup classic =
            RsyncOperationManager::forAccount(*mAccount, RsyncOperationManager::Kind::Restore, mProfile, mUser);
        classic.restoreTarget = mDestination;
        classic.jobRunner = OlderEngineDriver::isJobRunnerRequest(mRequest);
        mDriver = makeRsyncOperationDriver(setup, classic, this);
        // A classic restore's progress is a share of the chosen items' sizes.
        mDriver->setRestoreBytes(mSetBytes);
    } else {
        mDriver = new OlderEngineDriver(setup, this);
    }
    if (!preparePiece(*mDriver, why))
        return false;
    return true;
}

bool OlderRestoreOperationController::prepareLocal(OlderEngineDriver::Setup &setup, QString *why)
{
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mProfile);
    files.setSolvaneUserName(mUser);
    files.setUserName(mUser);
    files.setDestinationDrive(mDrive);
    mIndexFolder = LocalDBQueueWrapper::accountIndexFolder(files.pathForApplicationFile(DaemonFileCode::LDBLocalFolder),
                                                           mUser, isDedup(), mAccount ? mAccount->serverRoot() : QString(),
                                                           mDrive, LocalDBQueueWrapper::IndexUse::Read);
    if (mIndexFolder.isEmpty()) {
        *why = kDriveMissing;
        return false;
    }
    setup.kind = OlderEngineRun::Kind::LocalRestore;
    setup.listSize = OlderEngineLists::kLocalListSize;
    setup.fat = HVUtility::isFATFileSystem(mDrive);
    setup.checksumsValid = OlderEngineDriver::localChecksums(EngineArgumentTable::OperationType::LocalRestore, mProfile, mUser);
    OlderEngineCommandLine::Pieces &p = setup.pieces;
    p.run = OlderEngineCommandLine::Run::LocalRestore;
    p.server = mAccount->serverIP();
    // The stored files lie in the computer folders below the account's
    // folder of the drive; the list's lines name the computer folder.
    p.localRestorePath = FileRegistry::fillPlaceholders(
        QStringLiteral("%@/%@Local/%@"), {mDrive, HVLocalizedString(QStringLiteral("ApplicationName")), mUser});
    const bool wifi = mRequest.extra.value(QStringLiteral("isWifiRestore")).toBool();
    const bool ownDevice = wifi && HVUtility::isSolvaneWifiDiskForProfile(mProfile);
    // Another maker's wireless drive gets one reader: a second over the
    // same link only slows both down.
    if (wifi && !ownDevice) {
        trace(QStringLiteral("Will not start Engine Two for Local restore"));
        setup.twoEngines = false;
    }
    if (ownDevice && !mRequest.extra.value(QStringLiteral("isFolderVersionRestore")).toBool())
        return prepareWifiRestore(setup, files.pathForApplicationFile(DaemonFileCode::UserFolder), why);
    return true;
}

// The preparing half of OlderLocalBackupController: the drive a request
// names, the account, the set and the destination read and checked, the
// engine driver set up and the drive's catalogue opened, before any utility
// runs; a deduplicating account's entry in the drive's catalogue list.
#include "older/OlderLocalBackupController.h"
#include "older/OlderLocalBackupControllerPrivate.h"

#include "catalogue/DbPathsFile.h"
#include "enumeration/SizeCalculationScheduler.h"
#include "filestate/LocalSolvaneDBManager.h"
#include "foundation/BackupSetEntries.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/ProfileFileReads.h"
#include "foundation/UserDS.h"
#include "older/OlderOperationsLink.h"
#include "older/OlderRunAs.h"
#include "older/OlderRunOutcome.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "records/EngineArgumentTable.h"
#include "remote/ConsoleUserFiles.h"
#include "runner/RunnerAccountErrors.h"
#include "runner/RunnerFailureDays.h"
#include "runner/RunnerRootListing.h"
#include "utility/HavrelExtension.h"
#include "utility/ProxySettings.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QDir>
#include <QFileInfo>

#include <unistd.h>

using namespace OlderLocalBackupControllerPrivate;

namespace {

// Why a local backup does not start.
const QString kDrivePermission =
    QStringLiteral("Local backup to this drive is not permitted. Allow the drive in Settings to back up to it.");
const QString kDeviceId = QStringLiteral("The backup could not start: the device id of this computer is not valid.");
const QString kCatalogueList = QStringLiteral("The backup could not start: the drive's catalogue list could not be written.");

} // namespace

bool OlderLocalBackupController::driveForbidden(const QString &profile, const QString &user, const QString &driveName)
{
    // The drive-permission list lies beside the profile's account folders
    // (where the console's drive setting reads it): a drive listed with
    // 0 may not be used.
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(profile);
    files.setSolvaneUserName(user);
    const QString destination = files.pathForApplicationFile(DaemonFileCode::DestinationDrivePath);
    if (destination.isEmpty())
        return false;
    const QString list = QFileInfo(QFileInfo(destination).path()).path() + QStringLiteral("/localDrivesPermissions.plist");
    const QVariantMap permissions = PropertyList::fromData(ConsoleUserFiles::readText(profile, list).toUtf8()).toMap();
    if (!permissions.contains(driveName))
        return false;
    bool ok = false;
    const int value = permissions.value(driveName).toInt(&ok);
    return ok && value == 0;
}

QString OlderLocalBackupController::resolveDrive(const QString &driveName)
{
    if (driveName.isEmpty())
        return QString();
    QString candidate;
    if (driveName.startsWith(u'/')) {
        // A path must already be canonical: no "..", no link on the way.
        if (QFileInfo(driveName).canonicalFilePath() != driveName || driveName == QLatin1String("/"))
            return QString();
        candidate = driveName;
    } else {
        if (driveName.contains(u'/') || driveName == QLatin1String(".") || driveName == QLatin1String("..")
            || driveName.contains(QChar(0)))
            return QString();
        // The first volume root (its "%@" any user) holding a mounted
        // volume of that name.
        for (const QString &root : HavrelExtension::volumeRoots()) {
            QStringList bases;
            if (root.contains(QLatin1String("%@"))) {
                const QString parent = root.left(root.indexOf(QLatin1String("%@")));
                for (const QString &user : QDir(parent).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
                    bases << QString(root).replace(QLatin1String("%@"), user);
            } else {
                bases << root;
            }
            for (const QString &base : std::as_const(bases)) {
                const QString path = QDir::cleanPath(Paths::standardize(base) + u'/' + driveName);
                if (HVUtility::isVolume(path) && QFileInfo(path).canonicalFilePath() == path)
                    return path;
            }
        }
        return QString();
    }
    return HVUtility::isVolume(candidate) ? candidate : QString();
}

bool OlderLocalBackupController::prepare(QString *why)
{
    mWifi = mRequest.extra.value(QStringLiteral("isWifiDevice")).toBool();
    QString loginWhy;
    const bool signedIn = readAccount(&loginWhy);
    if (!findDrive(why))
        return false;
    // The utility reads the set and writes the drive as the profile's user:
    // one that is none cannot back up.
    if (!OlderRunAs::identityForBackup(mProfile, &mRunAs, why))
        return false;
    if (!signedIn) {
        *why = loginWhy;
        return false;
    }
    if (mMpc.isEmpty())
        mMpc = mAccount->mpcName();
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mProfile);
    files.setSolvaneUserName(mUser);
    files.setUserName(mUser);
    files.setDestinationDrive(mDrive);
    mHome = files.homeDirectory();
    if (const QString folder = files.pathForApplicationFile(DaemonFileCode::UserFolder); !folder.isEmpty()) {
        mMarker = folder + QStringLiteral("/localBackup");
        mUserFolder = folder;
    }
    if (!readSet(files, why))
        return false;
    // A scheduled run's end weighs its failures by the user's threshold.
    if (runnerScheduled())
        mUserDefaults = ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::ApplicationUserDefault));
    if (!chooseDestination(files, why))
        return false;
    OlderEngineDriver::Setup setup = driverSetup(files);
    if (mWifi && !prepareWifi(setup, files.pathForApplicationFile(DaemonFileCode::UserFolder), why))
        return false;
    if (!makeDriver(setup, why) || !makeDestination(files, why))
        return false;
    openIndex(files);
    return true;
}

bool OlderLocalBackupController::readAccount(QString *loginWhy)
{
    // The account and its kind are read once, here, while the start's
    // reads of the profile's files are at hand: a refused run's end record
    // names the account too.
    const bool signedIn = readLoginDetails(mProfile, mUser, QStringLiteral("backup"), &mAccount, loginWhy);
    if (!signedIn)
        mAccount.reset();
    mUserType = mOlder.users->typeOfUser(mUser, mProfile);
    mAccountType = mUserType;
    return signedIn;
}

bool OlderLocalBackupController::findDrive(QString *why)
{
    if (driveForbidden(mProfile, mUser, mRequest.extra.value(QStringLiteral("DriveName")).toString())) {
        mDriveForbidden = true;
        *why = kDrivePermission;
        return false;
    }
    mDrive = resolveDrive(mRequest.extra.value(QStringLiteral("DriveName")).toString());
    // A scheduled run names its drive only while the computer's own folder
    // is in use.
    if (runnerScheduled())
        mMultipleComputer = RunnerRootListing::stateAtStart(mProfile, mUser);
    if (mDrive.isEmpty()) {
        *why = OlderOperationsLink::link().destinationEjectedText();
        return false;
    }
    return true;
}

bool OlderLocalBackupController::readSet(const Daemon::DaemonSupportFileManager &files, QString *why)
{
    mSet = BackupSetEntries::readFile(files.pathForApplicationFile(DaemonFileCode::LocalBackupsetPath)).paths;
    // A scheduled run whose set names nothing says so in its own words:
    // the job's message, the session log's line and the daemon's.
    if (mSet.isEmpty() && !runnerScheduled()) {
        // Nothing chosen is no backup: the user hears why, never a success.
        mOlder.logger->logInteractiveTrace(
            QStringLiteral("Exit of ExecuteBackup: due to no files/folders in backupset"), true);
        *why = OlderOperationsLink::link().emptyBackupSetText();
        return false;
    }
    if (mSet.isEmpty() && runnerScheduled()) {
        mOlder.logger->logScheduleTrace(QStringLiteral("ExecuteBackup : Backupset empty"), true);
        mSessionLines << QStringLiteral("Unable to perform the Backup operation, Reason : There are no items found in the Backup set. "
                                        "Please check the contents of the Backup set.");
        mOlder.logger->logDaemonSession(
            QStringLiteral("Unable to perform the Backup operation, Reason : There are no items found in the Backup set . "
                           "Please check the contents of the Backup set."),
            true);
        *why = RunnerFailureDays::emptyLocalBackupSetMessage();
        return false;
    }
    return true;
}

bool OlderLocalBackupController::chooseDestination(const Daemon::DaemonSupportFileManager &files, QString *why)
{
    // The destination lies under the computer's name, a deduplicating
    // account's under its server root.
    mDedup = mUserType == UserAccountType::DedupBySettings || mUserType == UserAccountType::Dedup;
    const QString userFolder = files.pathForApplicationFile(DaemonFileCode::LocalFolderForDestinationDrive);
    if (mDedup) {
        trace(QStringLiteral("StartBackup : fetch DeviceId And ServerRoot"));
        // The server root names a folder on the drive: one plain name.
        if (mAccount->serverRoot().isEmpty() || !Paths::isSafeName(mAccount->serverRoot())) {
            if (runnerScheduled()) {
                mOlder.logger->logDaemonTrace(
                    QStringLiteral("ExecuteBackup : No diskid %1, return").arg(mUser), true);
            } else {
                traceExecuteStart();
                trace(QStringLiteral("ExecuteBackup : No diskid %1").arg(mUser));
            }
            *why = OlderRunOutcome::noServerRootText();
            return false;
        }
        if (!DbPathsFile::innerDeviceId(mAccount->deviceID())) {
            *why = kDeviceId;
            return false;
        }
    }
    mDestination = QDir::cleanPath(userFolder + (mDedup ? mAccount->serverRoot() : mMpc));
    return true;
}

OlderEngineDriver::Setup OlderLocalBackupController::driverSetup(const Daemon::DaemonSupportFileManager &files)
{
    mPasswordFile = std::make_shared<EngineSecretFile>(OlderRunAs::secretFile(mRunAs, mAccount->password().toUtf8()));
    mKeyFile = std::make_shared<EngineSecretFile>(OlderRunAs::secretFile(mRunAs, mAccount->privateKey().toUtf8()));
    OlderEngineDriver::Setup setup;
    setup.kind = OlderEngineRun::Kind::LocalBackup;
    setup.userType = mUserType;
    // Before every start: the key checksums of this run, then whether the
    // stored ones match them (the default-key argument needs both).
    setup.checksumsValid = OlderEngineDriver::localChecksums(EngineArgumentTable::OperationType::LocalBackup, mProfile, mUser);
    // A job runner's run deals its lists as the runner's online runs do.
    OlderEngineDriver::takeRequest(setup, mRequest);
    setup.listSize = setup.jobRunner ? OlderEngineLists::kListSize : OlderEngineLists::kLocalListSize;
    mListSize = setup.listSize;
    setup.fat = mRequest.extra.value(QStringLiteral("isFat32")).toBool() || HVUtility::isFATFileSystem(mDrive);
    // The set's size pass of a local-drive job. The runner runs one job at
    // a time, so no continuous-protection run goes on beside this one.
    if (SizeCalculationScheduler *sizes = SizeCalculationScheduler::shared())
        sizes->calculateSizeInBackground(mSet, mUser, mProfile, setup.fat, false);
    setup.operationBase = Paths::rooted(QStringLiteral("/var/lib/solvane/older-runs"));
    setup.throttleUser = mUser;
    setup.runAs = mRunAs;
    setup.uncatalogued = [this] {
        if (!mIndex || mEjected || driveGone())
            return 0;
        mIndex->addFilesToDB();
        return int(mIndex->refusedFiles().size());
    };
    fillCommandLine(setup.pieces, files);
    // A Wi-Fi drive other than the dedicated device gets one engine only,
    // whoever started the job: a second writer over the same wireless link
    // only slows both down.
    // (The run's start traces it.)
    if (mWifi && !HVUtility::isSolvaneWifiDiskForProfile(mProfile))
        setup.twoEngines = false;
    return setup;
}

void OlderLocalBackupController::fillCommandLine(OlderEngineCommandLine::Pieces &p,
                                                 const Daemon::DaemonSupportFileManager &files) const
{
    p.run = OlderEngineCommandLine::Run::LocalBackup;
    p.executable = Paths::standardize(HVLocalizedString(mDedup ? QStringLiteral("ExecuterPathDedupVorn")
                                                               : QStringLiteral("ExecuterPathVorn")));
    p.dedup = mDedup;
    p.port = mAccount->port().startsWith(QLatin1String("--port=")) ? mAccount->port().mid(7) : mAccount->port();
    p.server = mAccount->serverIP();
    p.user = mUser;
    p.defaultKey = mAccount->isDefaultKeyAccount();
    p.passwordFile = mPasswordFile->path;
    p.privateKeyFile = mKeyFile->path;
    p.destination = mDestination;
    // The profile's proxy, as every other utility run of the account gets it.
    p.proxyArgument = ProxySettings::utilityArgument(
        ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::ProxySetting)));
}

bool OlderLocalBackupController::makeDriver(const OlderEngineDriver::Setup &setup, QString *why)
{
    mDriver = new OlderEngineDriver(setup, this);
    if (!preparePiece(*mDriver, why))
        return false;
    connect(mDriver, &OlderEngineDriver::sessionLine, this, [this](const QString &line) { mSessionLines << line; });
    // The job runner tells the account's clients of its engines'
    // account-level errors.
    connect(mDriver, &OlderEngineDriver::accountStopped, this, [this](const QString &text) {
        if (RunnerAccountErrors *errors = RunnerAccountErrors::installed())
            errors->engineStopped(text, mUser, mProfile, false, false, true);
    });
    return true;
}

bool OlderLocalBackupController::makeDestination(const Daemon::DaemonSupportFileManager &files, QString *why)
{
    // The destination, made from the drive down without following a link;
    // the profile's, as its restores run as the profile's user. A
    // deduplicating account's lies under its server root.
    SafeFs::FolderOptions options;
    options.mode = 0700;
    if (::geteuid() == 0)
        options.owner = Processes::uidForUserName(mProfile);
    QString error;
    if (!SafeFs::makeFolders(mDrive, mDestination, options, &error).valid()) {
        *why = OlderOperationsLink::link().destinationEjectedText();
        trace(QStringLiteral("Could not make the destination folder: %1").arg(error));
        return false;
    }
    return !mDedup
           || prepareDedupDestination(
               *mAccount, DbPathsFile::pathForCatalogueFolder(files.pathForApplicationFile(DaemonFileCode::LDBLocalFolder)), why);
}

void OlderLocalBackupController::openIndex(const Daemon::DaemonSupportFileManager &files)
{
    mIndex = std::make_unique<LocalSolvaneDBManager>(
        LocalDBQueueWrapper::accountIndexFolder(files.pathForApplicationFile(DaemonFileCode::LDBLocalFolder), mUser, mDedup,
                                                mAccount->serverRoot(), mDrive, LocalDBQueueWrapper::IndexUse::Write),
        mDrive, mUser, mMpc, mDedup);
}

bool OlderLocalBackupController::prepareDedupDestination(const SolvaneUserData &account, const QString &path,
                                                         QString *why)
{
    // The drive's catalogue path list, beside the account's catalogue
    // folder, where its dbpath entries ("/LDBNEW/<server root>/...") lead
    // and where the application looks for the drive's devices: this
    // computer's entry replaces its older one.
    trace(QStringLiteral("start create dbpaths.xml"));
    std::optional<uid_t> owner;
    if (::geteuid() == 0)
        owner = Processes::uidForUserName(mProfile);
    // The trace shows the entries kept from the drive's list, before this
    // account's own is added.
    QList<DbPathsFile::Entry> kept;
    for (const DbPathsFile::Entry &e : DbPathsFile::readOnDrive(mDrive, path))
        if (e.serverRoot != account.serverRoot())
            kept << e;
    trace(QStringLiteral("======databasePathInfo 2 %1").arg(DbPathsFile::keptEntriesText(kept)));
    QString error;
    if (!DbPathsFile::recordAccountOnDrive(mDrive, path, account.serverRoot(), *DbPathsFile::innerDeviceId(account.deviceID()),
                                           mUser, mMpc, DbPathsFile::kDriveListFolderMode, owner, nullptr, &error)) {
        trace(QStringLiteral("Could not write %1: %2").arg(path, error));
        *why = kCatalogueList;
        return false;
    }
    trace(QStringLiteral("======getDiskId disid = %1 isDiskID %2").arg(account.serverRoot(), account.deviceID()));
    return true;
}

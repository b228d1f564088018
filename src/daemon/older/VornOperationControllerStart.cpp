// The start of an online backup: the account, the set and the engine
// driver prepared, the stores below the home opened, then the walk; or the
// job refused before any utility ran.
#include "older/VornOperationController.h"
#include "older/VornOperationControllerPrivate.h"

#include "enumeration/HVSizeCalculationDelegate.h"
#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/BackupSetEntries.h"
#include "foundation/DaemonSupportFileManager.h"
#include "foundation/ProfileFileReads.h"
#include "older/OlderDedupLinks.h"
#include "older/OlderEngineCommandLine.h"
#include "older/OlderEngineDriver.h"
#include "older/OlderOnlineSessionLog.h"
#include "older/OlderOperationsLink.h"
#include "older/OlderRunAs.h"
#include "older/OlderRunOutcome.h"
#include "older/RsyncOperationManager.h"
#include "platform/Paths.h"
#include "records/EngineArgumentTable.h"
#include "runner/RunnerAccountErrors.h"
#include "runner/RunnerFailureDays.h"
#include "runner/RunnerRootListing.h"
#include "runner/RunnerRun.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/ProxySettings.h"

#include <QFileInfo>
#include <QPointer>

using namespace VornOperationControllerPrivate;

void VornOperationController::begin()
{
    QString why;
    if (!prepare(&why)) {
        refuse(why);
        return;
    }
    // The start goes on once the stores are prepared.
    prepareStores(*mStartAccount, [this] { beginRun(); });
}

bool VornOperationController::prepare(QString *why)
{
    // The utility reads the set as the profile's user: one that is none
    // cannot back up.
    if (!OlderRunAs::identityForBackup(mProfile, &mRunAs, why))
        return false;
    std::optional<SolvaneUserData> account;
    if (!readLoginDetails(mProfile, mUser, QStringLiteral("backup"), &account, why))
        return false;
    mType = UserDS::userDsObject()->typeOfUser(mUser, mProfile);
    mAccountType = mType;
    const bool storage = account->serverType() != AccountServerType::Rsync;
    if (storage) {
        if (isDedup(mType))
            trace(QStringLiteral("StartBackup : fetch DeviceId And ServerRoot"));
        trace(QStringLiteral("StartBackup : Executing Backup"));
        trace(QStringLiteral("ExecuteBackup : start"));
    }
    // A scheduled start always counts as a changed set for the cancel text;
    // a deduplicating account's scheduled start says so itself.
    if (mRequest.extra.contains(QStringLiteral("isTimerBackup"))) {
        mReasons.backupSetChange = true;
        mReasons.timerBackup = isDedup(mType);
    }
    // The recorded choice of the server folder (empty: the account's top);
    // a root listing asked before this run has recorded its answer already.
    mMpc = account->mpcName();
    if (runnerRecords())
        mMultipleComputer = RunnerRootListing::stateAtStart(mProfile, mUser);
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mProfile);
    files.setSolvaneUserName(mUser);
    files.setUserName(mUser);
    // Only "0" holds the index-driven flows back: a missing file or key
    // lets them run.
    mEnumerationStatus =
        ProfileFileReads::readDictionaryAt(files.pathForApplicationFile(DaemonFileCode::UserStatusForDedup))
            .value(QStringLiteral("EnumerationStatus"))
            .toString()
        != QLatin1String("0");
    trace(QStringLiteral("Inside backupInitialise multipleMacFolder is /%1").arg(mMpc));

    if (!readBackupSet(files, storage, why))
        return false;

    // The job runner chooses its runs' flows itself.
    const bool interactiveStorage = storage && !OlderEngineDriver::isJobRunnerRequest(mRequest);
    if (interactiveStorage && isDedup(mType) && mEnumerationStatus)
        HVBackupProgressLogger::progressLogger()->logDedupTrace(
            QStringLiteral("ExecuteBackup : check new vorn Status From Plist = 1"), false);

    // A deduplicating account's copies are kept under this computer's
    // server root: without it there is nowhere to back up to.
    if (isDedup(mType) && storage && account->serverRoot().isEmpty()
        && !OlderEngineDriver::isJobRunnerRequest(mRequest)) {
        trace(QStringLiteral("ExecuteBackup : No diskid %1").arg(mUser));
        *why = OlderRunOutcome::noServerRootText();
        return false;
    }
    if (interactiveStorage && !mEnumerationStatus)
        trace(QStringLiteral("ExecuteBackup : Follow old Backup flow"));
    mIndexFlow = interactiveStorage && !isDedup(mType) && mEnumerationStatus;

    const QString password = account->encodedPwd().isEmpty() ? account->password() : account->encodedPwd();
    const QString key = account->encodedPrivKey().isEmpty() ? account->privateKey() : account->encodedPrivKey();
    mPasswordFile = std::make_shared<EngineSecretFile>(OlderRunAs::secretFile(mRunAs, password.toUtf8()));
    mKeyFile = std::make_shared<EngineSecretFile>(OlderRunAs::secretFile(mRunAs, key.toUtf8()));
    const OlderEngineDriver::Setup setup =
        driverSetup(*account, EngineArgumentTable::offlineKeyFilePath(files),
                    files.pathForApplicationFile(DaemonFileCode::ProxySetting));
    makeDriver(account, setup);
    if (!preparePiece(*mDriver, why))
        return false;
    // A classic backup's throttle is read, written and traced before
    // anything else of the run (the client hears it just after the start:
    // its first frame of a run is the start).
    if (mClassic && !OlderEngineDriver::isJobRunnerRequest(mRequest)) {
        mDriver->initBandwidthThrottle();
        mBandwidthKey = mDriver->throttleKey();
    }
    trace(QStringLiteral("Inside backupNow multipleMacFolder is /%1").arg(mMpc));

    openSessionLog(account);
    // Held back from its index, a deduplicating account's run walks its set
    // as any other account's does: no checksum sort.
    if (isDedup(mType) && mEnumerationStatus)
        mLinks = std::make_shared<OlderDedupLinks>(dedupLinksSetup(*account, setup, password, key),
                                                   SVServerDatabaseController::controllerForUser(mUser, mProfile));
    // The links follow the uploads: the uploads' success is the backup's
    // only once the links are made.
    if (mLinks)
        mDriver->holdSuccessTrace(true);
    // A job runner run of another storage-service account hands every file
    // of its fresh walk on to its engines: the utility itself skips what the
    // server holds as it is here, and reports it in sync.
    mListSize = setup.listSize;
    mStartAccount = account;
    return true;
}

bool VornOperationController::readBackupSet(const Daemon::DaemonSupportFileManager &files, bool storage, QString *why)
{
    const BackupSetEntries::Entries read = BackupSetEntries::readFile(files.pathForApplicationFile(DaemonFileCode::BackupsetPath));
    for (const BackupSetEntries::Refused &refused : read.refused)
        trace(BackupSetEntries::refusedLine(refused));
    mSet = uniqueSet(read.paths);
    // A folder watch's run backs up what changed, as far as the set holds it.
    if (OlderEngineDriver::isJobRunnerRequest(mRequest) && mRequest.extra.contains(QStringLiteral("SelectedPaths"))) {
        QStringList selected;
        for (const QString &path : mRequest.extra.value(QStringLiteral("SelectedPaths")).toStringList())
            for (const QString &entry : std::as_const(mSet))
                if (path == entry || path.startsWith(entry.endsWith(u'/') ? entry : entry + u'/')) {
                    selected << path;
                    break;
                }
        mSet = uniqueSet(selected);
    }
    // A drive of a scheduled run's set unmounted while it runs is told in
    // its logs.
    if (runnerRecords() && mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString() == QLatin1String("Scheduled"))
        RunnerRun::setScheduledSetPaths(mSet);
    if (mSet.isEmpty()) {
        // A classic account's trace shows the start that found no set (on
        // disk at once: nothing follows it).
        if (!storage)
            trace(QStringLiteral("In ExecuteBackup"));
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
            QStringLiteral("Exit of ExecuteBackup: due to no files/folders in backupset"), true);
        mEmptySelection = true;
        *why = OlderOperationsLink::link().emptyBackupSetText();
        return false;
    }
    return true;
}

void VornOperationController::makeDriver(const std::optional<SolvaneUserData> &account, const OlderEngineDriver::Setup &setup)
{
    const OlderEngineCommandLine::Pieces &p = setup.pieces;
    mClassic = account->serverType() == AccountServerType::Rsync;
    if (mClassic) {
        RsyncOperationManager::Setup classic =
            RsyncOperationManager::forAccount(*account, RsyncOperationManager::Kind::Backup, mProfile, mUser,
                                              OlderEngineDriver::isJobRunnerRequest(mRequest));
        classic.destination = p.destination;
        // A business account's storage is not metered per run: no size check.
        classic.business = businessAccount();
        // The job runner's scheduled runs log in first.
        classic.loginCheck = mRequest.extra.value(OlderEngineDriver::jobRunnerKey()).toBool();
        classic.jobRunner = classic.loginCheck;
        mDriver = makeRsyncOperationDriver(setup, classic, this);
    } else {
        mDriver = new OlderEngineDriver(setup, this);
        mDriverSetup = setup;
    }
}

OlderEngineDriver::Setup VornOperationController::driverSetup(const SolvaneUserData &account, const QString &ownKey,
                                                              const QString &proxyFile) const
{
    OlderEngineDriver::Setup setup;
    setup.kind = OlderEngineRun::Kind::OnlineBackup;
    setup.userType = mType;
    setup.operationBase = Paths::rooted(QStringLiteral("/var/lib/solvane/older-runs"));
    setup.throttleUser = mUser;
    OlderEngineDriver::takeRequest(setup, mRequest);
    setup.runAs = mRunAs;
    OlderEngineCommandLine::Pieces &p = setup.pieces;
    p.run = OlderEngineCommandLine::Run::OnlineBackup;
    p.executable = Paths::standardize(
        HVLocalizedString(isDedup(mType) ? QStringLiteral("ExecuterPathDedupVorn") : QStringLiteral("ExecuterPathVorn")));
    p.port = account.port().startsWith(QLatin1String("--port=")) ? account.port().mid(7) : account.port();
    p.server = account.vornServerIP().isEmpty() ? account.serverIP() : account.vornServerIP();
    p.user = mUser;
    p.defaultKey = account.isDefaultKeyAccount();
    p.passwordFile = mPasswordFile->path;
    p.privateKeyFile = mKeyFile->path;
    p.destination = u'/' + mMpc;
    // The job runner's runs give the key arguments only where the
    // account's key needs them.
    if (setup.jobRunner) {
        p.runnerLine = true;
        p.ownKey = !ownKey.isEmpty() && QFileInfo::exists(ownKey);
        // The account's key list names the default key as well as its login
        // details do: such an account's runs name no key file.
        p.defaultKey = p.defaultKey || AccountLoginDetails::isDefaultKeySetForUser(mUser, mProfile);
        setup.quotaBase = Paths::homeFolder(mProfile);
        setup.quotaRecord = AccountLoginDetails::homePath(QStringLiteral("UserDetailsPath"), setup.quotaBase, {mUser});
    }
    if (isDedup(mType)) {
        // A deduplicating account's uploads name this computer's device, so
        // the account's change index tells this computer's own changes
        // from those of other devices.
        p.dedup = true;
        p.deviceId = account.deviceID();
        p.nickName = mMpc;
        // Files listed from the checksum sort carry their index ids: the
        // utility is told to read them.
        p.seekId = !setup.jobRunner && mEnumerationStatus;
    }
    p.proxyArgument = ProxySettings::utilityArgument(ProfileFileReads::readDictionaryAt(proxyFile));
    return setup;
}

void VornOperationController::openSessionLog(const std::optional<SolvaneUserData> &account)
{
    OlderOnlineSessionLog::Setup logSetup;
    logSetup.operation = QStringLiteral("Backup");
    logSetup.context = mOlder;
    logSetup.user = mUser;
    logSetup.profile = mProfile;
    logSetup.computer = mMpc;
    logSetup.account = account;
    logSetup.type = mType;
    logSetup.continuous = mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString() == QLatin1String("FolderWatch");
    // A runner run's records end in endRunnerJob, which writes them in turn
    // after its messages, off the daemon's thread.
    logSetup.orderedWrites = runnerRecords();
    logSetup.scheduledRun = runnerRecords() && mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString() == QLatin1String("Scheduled");
    logSetup.runnerProgressType = runnerProgressType();
    mLog = std::make_unique<OlderOnlineSessionLog>(logSetup);
    connect(mDriver, &OlderEngineDriver::sessionLine, this, [this](const QString &line) { mLog->addLine(line); });
    // The job runner tells the account's clients of its engines'
    // account-level errors.
    connect(mDriver, &OlderEngineDriver::accountStopped, this, [this](const QString &text) {
        if (RunnerAccountErrors *errors = RunnerAccountErrors::installed())
            errors->engineStopped(text, mUser, mProfile, false,
                                  mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString() == QLatin1String("FolderWatch"),
                                  false);
    });
}

OlderDedupLinks::Setup VornOperationController::dedupLinksSetup(const SolvaneUserData &account,
                                                                const OlderEngineDriver::Setup &setup,
                                                                const QString &password, const QString &key) const
{
    const OlderEngineCommandLine::Pieces &p = setup.pieces;
    OlderDedupLinks::Setup links;
    links.executable = p.executable;
    links.operationBase = setup.operationBase;
    links.passwordFile = p.passwordFile;
    links.privateKeyFile = p.privateKeyFile;
    links.port = p.port;
    links.deviceId = account.deviceID();
    links.context = mOlder;
    links.user = mUser;
    links.server = p.server;
    links.serverRoot = account.serverRoot();
    // The deduplicating form names files from the account's top.
    links.destination = QString();
    links.profile = mProfile;
    links.reader = mRunAs;
    links.encodedPassword = password;
    links.encodedKey = key;
    links.serverIP = account.serverIP();
    links.proxyArgument = p.proxyArgument;
    // The job runner's runs fail on a check that does not answer
    // rather than send the files it stood for up unchecked.
    links.failedCheckEndsRun = mRequest.extra.value(QStringLiteral("FailOnDedupCheck")).toBool();
    links.scheduled = mRequest.extra.value(OlderEngineDriver::jobRunnerKey()).toBool();
    links.emptyFilesGoUp = true;
    links.paceChecks = mType == UserAccountType::DedupBySettings;
    links.fileIndex = DataBaseController::controllerForUser(mUser, mProfile);
    // A failed index run waits a minute before the next: a server that
    // could not answer is given time to recover.
    links.indexRetryWaitMs = 60000;
    // The job runner's own table of account-level errors ends its runs.
    if (mRequest.extra.value(OlderEngineDriver::jobRunnerKey()).toBool() && RunnerAccountErrors::installed())
        links.criticalCheck = [user = mUser, profile = mProfile,
                               continuous = mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString()
                                            == QLatin1String("FolderWatch")](const QString &text) -> std::optional<QString> {
            RunnerAccountErrors *errors = RunnerAccountErrors::installed();
            return errors ? errors->endsRun(text, user, profile, continuous) : std::nullopt;
        };
    return links;
}

void VornOperationController::prepareStores(const SolvaneUserData &account, std::function<void()> carryOn)
{
    const bool classic = account.serverType() == AccountServerType::Rsync;
    const bool dedup = isDedup(mType);
    // The backup's time stamp goes into the listing details, where the
    // mirror update finds it, and onto every row the backup adds.
    const QString stamp = OlderOperationsLink::link().mirrorStampText();
    // The file index the worker opened.
    auto index = std::make_shared<std::shared_ptr<DataBaseController>>();
    auto work = [profile = mProfile, user = mUser, account, classic, dedup, stamp, index] {
        // The identity the listing mirror of the account signs in with.
        OlderOperationsLink::link().setLDBDetailsPList(profile, account, "LDBDetailsFilePath");
        if (!dedup)
            stampListingDetails(profile, user, stamp);
        // Classic accounts keep no file index: their files go to the
        // listing mirror.
        if (!classic)
            *index = DataBaseController::controllerForUser(user, profile);
    };
    auto done = [this, account, classic, dedup, stamp, index, carryOn = std::move(carryOn)](bool prepared) {
        if (!prepared)
            // The run goes on without them: what it sends is marked in
            // sync by the next run's walk instead.
            trace(QStringLiteral("The listing details and file index of %1 were not prepared: its home did not answer").arg(mUser));
        const QString home = Paths::homeFolder(mProfile);
        if (prepared && !dedup && !home.isEmpty() && Paths::isSafeName(mUser))
            mMirrorCommits = OlderOperationsLink::link().mirrorCommits(
                mProfile, SizeListFiles::userFilePath("LDBFolder", home, mUser), mMpc, !classic, stamp);
        // The files that reach the server are marked in sync in the
        // profile's file index in batches, off the progress path.
        if (prepared && !classic) {
            mFileStates = OlderOperationsLink::link().fileStates(mUser, mProfile, *index);
            mFileStates->startDBOperation();
        }
        // Storage-service accounts get thumbnails of the images they back up.
        if (!classic)
            mThumbnails = OlderOperationsLink::link().thumbnailQueueForBackup(account, mProfile);
        carryOn();
    };
    onWorkerBelowHome(std::move(work), std::move(done));
}

void VornOperationController::stampListingDetails(const QString &profile, const QString &user, const QString &stamp)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty() || !Paths::isSafeName(user))
        return;
    const QString details = SizeListFiles::userFilePath("LDBDetailsFilePath", home, user);
    const QVariant read = ProfileFileReads::readPropertyList(profile, details);
    if (read.typeId() != QMetaType::QVariantMap)
        return;
    QVariantMap values = read.toMap();
    values.insert(QStringLiteral("BKPTimestamp"), stamp);
    SizeListFiles::writeList(home, profile, details, values);
}

void VornOperationController::beginRun()
{
    mRan = true;
    if (!mLog->open())
        trace(QStringLiteral("The session log of %1 has no folder; the backup runs without one").arg(mUser));
    const bool runnerRun = OlderEngineDriver::isJobRunnerRequest(mRequest);
    if (runnerRun)
        HVBackupProgressLogger::progressLogger()->logDaemonTrace(
            QStringLiteral("ExecuteBackup : writeBackupsetObjectsToFile backupsetCount %1").arg(mSet.size()), true);
    // A classic run has started once its set is read: the client hears so
    // before the walk, whatever the walk then finds. An interactive one's
    // start is closed once the walk has ended (the walk runs on a thread of
    // its own, so that other clients are served meanwhile).
    if (mClassic)
        trace(QStringLiteral("In ExecuteBackup"));
    if (mClassic && !runnerRun) {
        sendStart();
        send(QStringLiteral("BandwidthChanged"), QVariantList{mDriver->throttleKey(), mDriver->throttleValue()});
    }
    sortInBackground();
    // The file-index and checksum flows hand the run to their index and
    // leave without the walk's exit line; a classic walk traces it at its
    // end.
    const bool indexedRun = mIndexFlow || (mLinks && !runnerRun && mEnumerationStatus);
    mSetWalked = !indexedRun && !runnerRun;
    if ((!mClassic || runnerRun) && !indexedRun)
        trace(QStringLiteral("Exit of ExecuteBackup"));
}

void VornOperationController::refuse(const QString &text)
{
    if (mEnded)
        return;
    mEnded = true;
    // The refusal's records (the session log's upload, the day's record)
    // read the profile's own files: a refusal at the walk's end reads them
    // ahead off the daemon's thread, as the run's other ends do; one at
    // the start runs on what the start read (answered or not).
    if (ProfileFileReads::ReadAhead::inScope()) {
        recordRefusal(text);
        return;
    }
    QPointer<VornOperationController> self(this);
    ProfileFileReads::runOnFilesReadAhead(this, mProfile, mUser, [self, text] {
        if (self)
            self->recordRefusal(text);
    });
}

void VornOperationController::recordRefusal(const QString &text)
{
    trace(QStringLiteral("Online backup of %1 not started: %2").arg(mUser, text));
    // A runner run whose set names nothing says so in the runner's words:
    // the job's message, the session log's line and the daemon's.
    const bool emptySelection = mEmptySelection && OlderEngineDriver::isJobRunnerRequest(mRequest);
    const QString message =
emptySelection ? RunnerFailureDays::emptyBackupSetMessage() : text;
    sendEnd(endOutcome(RunStatus::Failure, message),
            QVariantMap{{QStringLiteral("filesConsideredForBackup"), QString::number(mConsidered)},
                        {QStringLiteral("Profile"), mProfile}});
    // A scheduled run that ends before any transfer is still a job that
    // ended: it gets its session log and its record like every other.
    if (runnerRecords()) {
        if (!mLog) {
            std::optional<SolvaneUserData> account;
            QString why;
            if (!readLoginDetails(mProfile, mUser, QStringLiteral("backup"), &account, &why))
                account.reset();
            OlderOnlineSessionLog::Setup logSetup;
            logSetup.operation = QStringLiteral("Backup");
            logSetup.context = mOlder;
            logSetup.user = mUser;
            logSetup.profile = mProfile;
            logSetup.computer = mMpc.isEmpty() && account ? account->mpcName() : mMpc;
            logSetup.account = account;
            logSetup.type = UserDS::userDsObject()->typeOfUser(mUser, mProfile);
            logSetup.continuous = mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString() == QLatin1String("FolderWatch");
            logSetup.orderedWrites = runnerRecords();
            logSetup.scheduledRun =
                runnerRecords() && mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString() == QLatin1String("Scheduled");
            logSetup.runnerProgressType = runnerProgressType();
            mLog = std::make_unique<OlderOnlineSessionLog>(logSetup);
        }
        if (!mLog->isOpen())
            mLog->open();
        if (emptySelection) {
            HVBackupProgressLogger::progressLogger()->logScheduleTrace(QStringLiteral("ExecuteBackup : Backupset empty"), true);
            mLog->addLine(QStringLiteral("Unable to perform the Backup operation, Reason : There are no items found in the Backup "
                                         "set. Please check the contents of the Backup set."));
            HVBackupProgressLogger::progressLogger()->logDaemonSession(
                QStringLiteral("Unable to perform the Backup operation, Reason : There are no items found in the Backup set . "
                               "Please check the contents of the Backup set."),
                true);
        } else {
            mLog->addLine(text);
        }
        mLog->addLine(QStringLiteral("\nEnd Time: %1").arg(OlderOnlineSessionLog::now()));
        mConsidered = mSucceeded = mAlreadyPresent = mFailed = 0;
        mBytes = 0;
        endRunnerRecord(message, 2);
        if (emptySelection)
            HVBackupProgressLogger::progressLogger()->logScheduleTrace(QStringLiteral("ExecuteBackup : sendNotificationReports, return"),
                                                                       true);
        if (folderWatchRun())
            mLog->postLogNotification(QStringLiteral("Error"), 0, OlderOnlineSessionLog::now());
    }
    release();
}

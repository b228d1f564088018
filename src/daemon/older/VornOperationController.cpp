#include "older/VornOperationController.h"

#include "runner/RunnerRootListing.h"
#include "runner/RunnerRun.h"
#include "foundation/AccountKind.h"

#include "foundation/ProfileFileReads.h"
#include "older/OlderRunAs.h"

#include <QFileInfo>

#include "enumeration/EnumerationRequests.h"
#include "enumeration/HVSizeCalculationDelegate.h"
#include "foundation/BackupSetEntries.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/DaemonSupportFileManager.h"
#include "utility/ProxySettings.h"
#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"
#include "older/OlderOperationsLink.h"
#include "older/OlderDedupLinks.h"
#include "runner/RunnerAccountErrors.h"
#include "runner/RunnerFailureDays.h"
#include "older/OlderEngineDriver.h"
#include "older/RsyncOperationManager.h"
#include "older/OlderOnlineSessionLog.h"
#include "older/OlderSetFeed.h"
#include "older/SentFileLine.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "records/EngineArgumentTable.h"
#include "older/OlderEngineCommandLine.h"
#include "older/OlderRunOutcome.h"
#include "thumbnails/ThumbnailOperationManager.h"
#include "platform/Timing.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QPointer>
#include <QTimer>

#include <QFile>
#include <QLocale>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>

namespace {

const QString kOperation = QStringLiteral("IntBackup");

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, false); }

bool isDedup(UserAccountType type) { return type == UserAccountType::Dedup || type == UserAccountType::DedupBySettings; }


} // namespace

bool VornOperationController::isImage(const QString &path)
{
    static const QSet<QString> extensions{QStringLiteral("tif"), QStringLiteral("tiff"), QStringLiteral("bmp"), QStringLiteral("dib"),
                                          QStringLiteral("rle"), QStringLiteral("gif"),  QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                          QStringLiteral("jpe"), QStringLiteral("jfif"), QStringLiteral("png"), QStringLiteral("jp2"),
                                          QStringLiteral("psd"), QStringLiteral("tga")};
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    return dot > slash + 1 && extensions.contains(path.mid(dot + 1).toLower());
}

void VornOperationController::endThumbnails(bool completed)
{
    const std::shared_ptr<ThumbnailOperationManager> queue = std::exchange(mThumbnails, {});
    if (!queue)
        return;
    if (completed) {
        queue->creatAndUploadResidualThumbnail();
        // The attributes of the set's Time Machine stores, which the
        // file uploads do not carry, go up beside each stored store.
        OlderOperationsLink::link().uploadTimeMachineStores(mSet, isDedup(mType) ? QString() : u'/' + mMpc, queue);
    } else {
        queue->cancelAllOperations();
    }
}

QStringList VornOperationController::uniqueSet(const QStringList &set)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &path : set) {
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.insert(path);
        out << path;
    }
    return out;
}

QString VornOperationController::cancelSummary(const StopReasons &r)
{
    if (!r.cutOffTime.isEmpty())
        return QStringLiteral("Backup stopped due to cut-off time (%1) set by you. Click here to edit the cut-off time.\n")
            .arg(r.cutOffTime);
    if (!r.cancelText.isEmpty())
        return r.cancelText + u'\n';
    if (!r.backupSetChange)
        return QStringLiteral("Backup operation cancelled by the user\n");
    if (r.verifyNow)
        return QStringLiteral(
            "Unable to continue the backup operation. Reason : Backup operation cancelled since user clicked on Verify Now button .\n");
    if (r.excludeModified)
        return QStringLiteral("Unable to continue the backup operation. Reason : Backup operation cancelled since exclude settings are modified.\n");
    if (r.timerBackup)
        return QStringLiteral("Backup operation cancelled by the user\n");
    return QStringLiteral("Backup operation cancelled since backup set is changed during on going backup\n");
}

VornOperationController::VornOperationController(const BackupRestoreMessage &request, std::function<void()> finished)
    : OlderPausableController(kOperation, request, std::move(finished))
{
    keepFramesToProfile(request, mProfile);
}

VornOperationController::~VornOperationController() = default;

void VornOperationController::send(const QString &state, const QVariant &data)
{
    sendFrame(state, data);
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

void VornOperationController::refuse(const QString &text)
{
    if (mEnded)
        return;
    mEnded = true;
    trace(QStringLiteral("Online backup of %1 not started: %2").arg(mUser, text));
    // A runner run whose set names nothing says so in the runner's words:
    // the job's message, the session log's line and the daemon's.
    const bool emptySelection = mEmptySelection && OlderEngineDriver::isJobRunnerRequest(mRequest);
    const QString message =
emptySelection ? RunnerFailureDays::emptyBackupSetMessage() : text;
    send(QStringLiteral("FailWithError"), QVariantMap{{QStringLiteral("ErrorString"), message},
                                                      {QStringLiteral("filesConsideredForBackup"), QString::number(mConsidered)},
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

void VornOperationController::wireDriver(OlderEngineDriver *driver)
{
    connect(driver, &OlderEngineDriver::bandwidthChanged, this, [this](const QString &value, const QString &key) {
        mBandwidthKey = key;
        send(QStringLiteral("BandwidthChanged"), QVariantList{key, value});
    });
    connect(driver, &OlderEngineDriver::progress, this, [this](const QVariantMap &d) { takeProgress(d); });
    connect(driver, &OlderEngineDriver::fileError, this, [this](const QString &message, const QString &file) {
        // A file sent and then failed on its check has no good copy: its
        // success line goes from the logs.
        if (message.endsWith(QLatin1String(" Reason: update retained")))
            mLog->dropSentLineOf(file);
        // Files that went away before their turn are the errors file's.
        if (message.contains(QLatin1String("Reason: No such file or directory")) || message.contains(QLatin1String("Reason: Path not Found"))) {
            mLog->addErrorLine(message);
        } else {
            mLog->addLine(message);
            mLog->addUploadMessage(message);
        }
    });
    connect(driver, &OlderEngineDriver::retrying, this, [this](int engine) { send(QStringLiteral("Retry"), retryData(engine)); });
}

void VornOperationController::startRun(bool listsToCome)
{
    // The run's start (its frame, its session log's head) comes once, from
    // the first driver.
    connect(mDriver, &OlderEngineDriver::started, this, [this] {
        mEngineEnd->started = true;
        started();
    });
    wireDriver(mDriver);
    connect(mDriver, &OlderEngineDriver::finished, this, [this](const OlderRunOutcome &outcome) {
        mEngineEnd->errorCode = mDriver->errorCode();
        mEngineEnd->retriesExceeded = mDriver->retriesExhausted();
        mEngineEnd->quotaExceeded = mDriver->run().quotaExceeded;
        mEngineEnd->underMaintenance = mDriver->run().underMaintenance;
        mEngineEnd->ended = true;
        uploadsEnded(outcome);
    });
    mTimer = new QTimer(this);
    mTimer->setInterval(kProgressIntervalMs);
    connect(mTimer, &QTimer::timeout, this, [this] {
        if (!mPaused && !mEnded)
            sendPendingProgress();
    });
    mTimer->start();
    if (mDriver->lists().count() == 0 && !listsToCome) {
        // Every file is linked or already held, or none was found: no
        // upload to run.
        started();
        mDriver->concludeFormally();
        uploadsEnded(OlderRunOutcome());
        return;
    }
    mDriver->start();
}

void VornOperationController::uploadsEnded(const OlderRunOutcome &outcome)
{
    markFailedFilesNotHeld(QStringLiteral("Online"));
    if (mLinks && outcome.kind != OlderRunOutcome::Kind::Success && outcome.kind != OlderRunOutcome::Kind::Cancel && !mStopped
        && !mEnded) {
        // A failed upload run still links the copies of contents the
        // account held already; the run ends with the uploads' failure.
        trace(QStringLiteral("Online backup of %1: the uploads failed; the links to contents the account holds are made").arg(mUser));
        connect(mLinks.get(), &OlderDedupLinks::finished, this, [this, outcome](const OlderDedupLinks::Outcome &links) {
            markLinksInSync();
            showInSync(mLinks->madeLinks(), true, mConsidered, true);
            if (!links.ok && !links.cancelled && !links.reason.isEmpty())
                logLinksNotMade(links);
            runEnded(outcome);
        });
        mLinks->runAfterFailedUploads();
        return;
    }
    if (mLinks && outcome.kind != OlderRunOutcome::Kind::Success) {
        mLinks->abandon();
        markLinksInSync();
    }
    if (!mLinks || outcome.kind != OlderRunOutcome::Kind::Success || mStopped || mEnded) {
        if (outcome.kind == OlderRunOutcome::Kind::Success)
            mDriver->traceHeldSuccess();
        runEnded(outcome);
        return;
    }
    forgetFailedUploads();
    trace(QStringLiteral("Online backup of %1: %2 links to make").arg(mUser).arg(mLinks->linkCount()));
    connect(mLinks.get(), &OlderDedupLinks::finished, this, [this, outcome](const OlderDedupLinks::Outcome &links) {
        markLinksInSync();
        // Each copy linked is done without a byte sent: shown as a file in
        // sync, as those the server held already.
        showInSync(mLinks->madeLinks(), true, mConsidered, true);
        if (links.ok && !links.uploads.isEmpty() && !mStopped && mDriverSetup) {
            uploadRelisted(links.uploads);
            return;
        }
        if (links.ok) {
            mDriver->traceHeldSuccess();
            runEnded(outcome);
            return;
        }
        OlderRunOutcome ended;
        ended.kind = links.cancelled ? OlderRunOutcome::Kind::Cancel : OlderRunOutcome::Kind::FailWithError;
        ended.text = links.reason;
        if (!links.cancelled)
            logLinksNotMade(links);
        runEnded(ended);
    });
    mLinks->run();
}

void VornOperationController::logLinksNotMade(const OlderDedupLinks::Outcome &links)
{
    // Each copy left unlinked is named: it is not in the account.
    mLog->addLine(links.reason);
    for (const QString &file : links.notLinked)
        mLog->addLine(QStringLiteral("Link not made: %1").arg(file));
}

void VornOperationController::uploadRelisted(const QList<OlderDedupLinks::File> &files)
{
    trace(QStringLiteral("Online backup of %1: %2 files whose content the server no longer holds go up").arg(mUser).arg(files.size()));
    auto *second = new OlderEngineDriver(*mDriverSetup, this);
    QString why;
    if (!preparePiece(*second, &why)) {
        second->deleteLater();
        QSet<QString> all;
        for (const OlderDedupLinks::File &f : files)
            all.insert(f.path);
        mLinks->relistedUploadsEnded(all);
        OlderRunOutcome ended;
        ended.kind = OlderRunOutcome::Kind::FailWithError;
        ended.text = why;
        mLog->addLine(why);
        runEnded(ended);
        return;
    }
    // The first run's figures stay the run's own; the second run's are
    // added to them at the end, and its progress goes on from the first's.
    mFirstStage = mDriver->run();
    second->continueStage(*mFirstStage);
    // Its progress shows the rest of the set as done: only these remain.
    if (mFirstStage->dedupFilesConsidered != 0)
        second->setDedupCounts(mFirstStage->dedupFilesConsidered, mFirstStage->dedupFilesConsidered - files.size());
    for (const OlderDedupLinks::File &f : files) {
        second->addFile(f.path, f.size);
        mRelistedPaths.insert(f.path);
    }
    second->finishFeeding();
    releasePiece(mDriver);
    mDriver = second;
    connect(mDriver, &OlderEngineDriver::sessionLine, this, [this](const QString &line) { mLog->addLine(line); });
    wireDriver(mDriver);
    connect(mDriver, &OlderEngineDriver::finished, this, [this](const OlderRunOutcome &outcome) { relistedEnded(outcome); });
    mDriver->start();
}

void VornOperationController::relistedEnded(const OlderRunOutcome &outcome)
{
    mEngineEnd->errorCode = mDriver->errorCode();
    mEngineEnd->retriesExceeded = mDriver->retriesExhausted();
    mEngineEnd->quotaExceeded = mDriver->run().quotaExceeded;
    mEngineEnd->underMaintenance = mDriver->run().underMaintenance;
    markFailedFilesNotHeld(QStringLiteral("Online"));
    // After a run that did not end well none of them is taken as stored:
    // the next run sorts them again.
    mLinks->relistedUploadsEnded(outcome.kind == OlderRunOutcome::Kind::Success ? mDriver->run().failedFiles : mRelistedPaths);
    runEnded(outcome);
}

void VornOperationController::forgetFailedUploads()
{
    // A file the engines reported failed is not on the server: its content
    // is not there for the links to point at.
    const OlderEngineRun &run = mDriver->run();
    if (!run.failedFiles.isEmpty())
        mLinks->setFailedUploads(run.failedFiles);
}

void VornOperationController::markLinksInSync()
{
    // A linked copy is on the server as much as an uploaded file, so the
    // next run need not send it again; links not made stay as they were.
    if (!mFileStates || !mLinks)
        return;
    for (const QString &path : mLinks->linkedPaths())
        mFileStates->addBackedUpFile(path);
}

QString VornOperationController::preferencesPath()
{
    const QString value = HVLocalizedString(QStringLiteral("DeamonPreferencePath"));
    return value.startsWith(u'/') ? Paths::standardize(value) : QString();
}

void VornOperationController::started()
{
    sendStart();
    // The set is listed and sized by now; a runner run says so, except a
    // continuous one, whose runs come and go with the folder watch.
    // (An engine that starts while the set is still read waits for the
    // sizes: the lists' end says so then.)
    if (OlderEngineDriver::isJobRunnerRequest(mRequest) && (!mFeedStarted || mListsEnded)
        && mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString() != QLatin1String("FolderWatch")
        && !std::exchange(mSizeTold, true))
        send(QStringLiteral("SizeCalculated"));
    // A scheduled run is named as its records name it, its start written as
    // the records write theirs; a folder-watch run has no row of its own in
    // the monitors' list while it runs (its end joins the day's one).
    if (!runnerRecords())
        mLog->postLogNotification(QStringLiteral("Inprogress"), mConsidered, QString());
    else if (!folderWatchRun())
        mLog->postLogNotification(
            QStringLiteral("Inprogress"), mConsidered, QString(), QStringLiteral("Schedule Backup"),
            QLocale::c().toString(QLocale::c().toDateTime(mLog->startTime(), QStringLiteral("MM-dd-yyyy HH:mm:ss")),
                                  QStringLiteral("MMM dd, yyyy hh:mm:ss AP")));
    mLog->dashboardStarted();
    mLog->addLine(QStringLiteral("%1 Version: %2").arg(HVLocalizedString(QStringLiteral("ApplicationName")),
                                                       HVUtility::bundleVersion()));
    mLog->addLine(QStringLiteral("Username: %1").arg(mUser));
    mLog->addLine(QStringLiteral("Start Time: %1").arg(mLog->startTime()));
    if (!runnerRecords()) {
        mLog->addLine(QStringLiteral("Backup location: '/%1'").arg(mMpc));
    } else if (mMultipleComputer.enabled) {
        // A runner run names its server folder only while the computer's
        // own folder is in use.
        mLog->addLine(QStringLiteral("Backup location: '%1'").arg(mMultipleComputer.folderName));
        HVBackupProgressLogger::progressLogger()->logDaemonSession(
            QStringLiteral("Multiple Mac Backup option has been enabled : %1").arg(mMultipleComputer.folderName), true);
    }
    if (runnerRecords()) {
        HVBackupProgressLogger::progressLogger()->logDaemonSession(runnerSetContents(mSet), true);
        mLog->addLine(runnerSetContents(mSet).chopped(1));
    }
    else
        mLog->addLine(QStringLiteral("\nBackup set content:\n") + mSet.join(u'\n'));
    QVariantMap prefs = ProfileFileReads::readDictionaryAt(preferencesPath());
    if (prefs.contains(mUser))
        prefs = prefs.value(mUser).toMap();
    if (prefs.value(QStringLiteral("EnableBandwidthThrottleKey")).toBool())
        // The session file is kept by the server: the line stays as its
        // readers know it.
        mLog->addLine(QStringLiteral("\nThrottle Value: [Mac in use: %1] [Mac not in use: %2]\n")
                          .arg(prefs.value(QStringLiteral("BandwidthThrottleAutoPauseKey")).toString(),
                               prefs.value(QStringLiteral("BandwidthThrottleForIdleKey")).toString()));
    // The driver writes its first throttle value just after it reports the start.
    const QString throttle = mDriver->throttleValue().isEmpty() ? OlderOperationsLink::link().bandwidthThrottleValueFor(mUser)
                                                                : mDriver->throttleValue();
    mLog->addLine(QStringLiteral("\nCurrent bandwidth throttle value: %1\n").arg(throttle));
    mLog->addUploadMessage(QStringLiteral("Backup set content:\n%1\n%2\n").arg(mSet.join(u'\n'), QString(71, u'-')));
}

void VornOperationController::consolePaused()
{
    mEngineEnd->paused = true;
    if (mLinks)
        mLinks->setPaused(true);
    if (mLog)
        mLog->dashboardPaused();
}

void VornOperationController::resumeProcess()
{
    mEngineEnd->paused = false;
    if (mLinks)
        mLinks->setPaused(false);
    OlderPausableController::resumeProcess();
}

void VornOperationController::takeProgress(const QVariantMap &d)
{
    if (mEnded)
        return;
    holdProgress(d);
    // A file finished while paused is recorded; the console hears of the
    // run's progress again after the resume.
    if (!mPaused)
        mLog->dashboardProgress(d);
    const QString mode = d.value(QStringLiteral("tansferMode")).toString();
    if (d.value(QStringLiteral("fileTransferedStatus")).toString() == QLatin1String("Done") && mode != QLatin1String("[Sync File]")) {
        const bool runner = OlderEngineDriver::isJobRunnerRequest(mRequest);
        const SentFileLine::File sent{mode, d.value(QStringLiteral("filename")).toString(),
                                      d.value(QStringLiteral("filesize")).toString()};
        const QString line = SentFileLine::sessionLine(runner, sent);
        mLog->addLine(line);
        mLog->addUploadMessage(SentFileLine::uploadLine(runner, sent));
        SentFileLine::logToDaemonSession(runner, line);
        const QString name = d.value(QStringLiteral("filename")).toString();
        if (mThumbnails && isImage(name))
            mThumbnails->addToCraeteThumbnail(name);
    }
    // Files found already stored are on the server as well.
    if (d.value(QStringLiteral("fileTransferedStatus")).toString() == QLatin1String("Done"))
        markBackedUp(d.value(QStringLiteral("filename")).toString(), d.value(QStringLiteral("Remotefilesize")).toLongLong());
}

void VornOperationController::markBackedUp(const QString &path, qint64 size)
{
    if (mMirrorCommits)
        mMirrorCommits->insertRecord(path, size);
    if (mFileStates)
        mFileStates->addBackedUpFile(path);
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

void VornOperationController::release()
{
    // The listing mirror's catalogue is normally handed over as the end
    // began, with its failure in the session log; an end that did not
    // goes on once it is.
    if (mMirrorCommits) {
        endMirrorCommits([this] { release(); });
        return;
    }
    // The job runner files a folder-watch run's session log into the day's
    // continuous-protection log (as an account-level end of any runner
    // backup asks too).
    if (mRequest.extra.value(OlderEngineDriver::jobRunnerKey()).toBool())
        if (RunnerAccountErrors *errors = RunnerAccountErrors::installed())
            errors->runEnded(mUser, mProfile, mLog && mLog->isOpen() ? mLog->sessionPath() : QString(), folderWatchRun());
    endThumbnails(false);
    // The last files reported (fewer than a batch) are marked too.
    if (mFileStates) {
        mFileStates->stopDBOperation();
        mFileStates->updateDataIntoMainDB();
        mFileStates.reset();
    }
    // A backup that ran asks for an update of the account's listing mirror.
    // The request goes after the run's end records: the machine's summary
    // it leads to reads the backup's time and counts those records write.
    if (std::exchange(mRan, false)) {
        auto ended = [user = mUser, profile = mProfile, set = mSet] {
            OlderOperationsLink::link().onlineBackupEnded(user, profile, set);
        };
        if (mLog)
            mLog->afterWrites(std::move(ended));
        else
            ended();
    }
    // The driver has ended its engines before it reported: none is left.
    trace(QStringLiteral("OperationController : online, delete Controller Obj ; mEnumerationDone= %1 ,enginesStopped= 0 ")
              .arg(mWalkEnded->load() ? 1 : 0));
    mPasswordFile.reset();
    mKeyFile.reset();
    // The driver has ended its engines before it reported the outcome; it
    // goes with the job.
    releasePiece(mDriver);
    if (mLinks) {
        // Released by the event loop: this may run inside its own signal.
        mLinks->disconnect(this);
        QTimer::singleShot(0, [links = std::exchange(mLinks, {})] {});
    }
    // The job stays registered (a new start of it refused) until the set's
    // walk has ended: a second run must not walk into the same file index
    // beside this one's. The walk stops at the engines' end; a tick a
    // second sees it gone.
    *mStopFlag = true;
    if (!mWalkEnded->load()) {
        auto *tick = new Timing::Timer(this);
        tick->setInterval(1000);
        connect(tick, &Timing::Timer::timeout, this, [this, tick] {
            if (!mWalkEnded->load())
                return;
            tick->stop();
            releaseJob();
        });
        tick->start();
        return;
    }
    releaseJob();
}

void VornOperationController::endMirrorCommits(std::function<void()> then)
{
    if (!mMirrorCommits) {
        then();
        return;
    }
    // The catalogue goes into the user's own folder: on a worker counted
    // against the home's owner, so that a home that does not answer holds
    // only this end. Never run, it is dropped wherever it is released,
    // without a write below the home.
    struct Hand {
        std::unique_ptr<OlderMirrorCommits> commits;
        bool handed = false;
        QString why;
        int written = 0;
        ~Hand()
        {
            if (commits)
                commits->drop();
        }
    };
    auto hand = std::make_shared<Hand>();
    hand->commits = std::move(mMirrorCommits);
    auto late = std::make_shared<std::atomic<bool>>(false);
    auto work = [hand, late] {
        std::unique_ptr<OlderMirrorCommits> commits = std::move(hand->commits);
        hand->handed = commits->flush(&hand->why, [late] { return !late->load(); });
        hand->written = commits->written();
    };
    auto done = [this, hand, late, then = std::move(then)](bool answered) {
        // Unanswered, the worker may still be at it: nothing of hand is
        // read.
        QString why;
        if (!answered) {
            // Given up: a write that comes after this takes no place in
            // the mirror folder.
            late->store(true);
            why = QStringLiteral("the home of %1 did not answer within %2 s").arg(mProfile).arg(ProfileFileReads::kReadWaitMs / 1000);
        } else if (hand->handed) {
            trace(QStringLiteral("Online backup of %1: %2 files for the listing mirror").arg(mUser).arg(hand->written));
        } else {
            why = hand->why.isEmpty() ? QStringLiteral("it could not be written there") : hand->why;
        }
        if (!why.isEmpty()) {
            const QString text = QStringLiteral("The progress catalogue of the listing mirror was not handed over: %1").arg(why);
            trace(QStringLiteral("Online backup of %1: %2").arg(mUser, text));
            if (mLog)
                mLog->addLine(u'\n' + text);
        }
        then();
    };
    onWorkerBelowHome(std::move(work), std::move(done));
}

void VornOperationController::releaseJob()
{
    // The controller may be released by finished(): nothing after it.
    if (auto finished = std::exchange(mFinished, {}))
        QTimer::singleShot(0, [finished] { finished(); });
}

bool VornOperationController::isRetry() const { return mDriver && !mEnded && mDriver->isRetrying(); }

void VornOperationController::stopProcess(const BackupRestoreMessage &request)
{
    if (holdsStop(request) || mEnded || mStopped)
        return;
    if (request.extra.contains(QStringLiteral("BackupSetChanged"))) {
        // A "Verify Now" of this user since the last such stop words it.
        mReasons.backupSetChange = true;
        mReasons.stoppedForSetChange = true;
        if (EnumerationRequests::takeVerifyNowPressed(mUser))
            mReasons.verifyNow = true;
        else if (request.extra.contains(QStringLiteral("excludeSettingsModified")))
            mReasons.excludeModified = true;
    }
    if (const QString at = request.extra.value(QStringLiteral("CutOffTime")).toString(); !at.isEmpty())
        mReasons.cutOffTime = at;
    if (const QString why = request.extra.value(QStringLiteral("CancelReason")).toString().trimmed(); !why.isEmpty())
        mReasons.cancelText = why;
    mStopped = true;
    // Told before anything of the stop is done: the paging of the file
    // index that sees its walk stopped must read a cancel, not a new
    // enumeration of the set.
    mEngineEnd->runningAtCancel = mDriver && !mDriver->hasEnded() && (mDriver->isEngineRunning(0) || mDriver->isEngineRunning(1));
    mEngineEnd->cancelled = true;
    *mStopFlag = true;
    // A stop for a changed set is followed by a new walk of that set, which
    // must go on.
    if (!mReasons.stoppedForSetChange)
        stopOnlineEnumeration();
    if (mDriver && !mDriver->hasEnded())
        mDriver->cancel(mReasons.cutOffTime);
    if (mLinks)
        mLinks->cancel();
}

void VornOperationController::volumeUnmounted(const QString &mountPoint)
{
    if (!mEnded)
        noteUnmountedSetVolume(mSet, mountPoint, mEjectedVolumes);
}

void VornOperationController::bandwidthThrottleChange(qint64 percent)
{
    const QString path = preferencesPath();
    if (percent < 0 || percent > 100 || path.isEmpty())
        return;
    const int number = int(percent);
    const QString key = mBandwidthKey.isEmpty() ? OlderOperationsLink::link().bandwidthThrottleKeyFor(mUser) : mBandwidthKey;
    // Written where the throttle is read: the user's entry when the
    // preferences have one, else the top level. The driver picks the new
    // value up within a second.
    updatePropertyList(
        path,
        [&](QVariant &root) {
            QVariantMap prefs = root.toMap();
            if (prefs.contains(mUser) && prefs.value(mUser).typeId() == QMetaType::QVariantMap) {
                QVariantMap entry = prefs.value(mUser).toMap();
                entry.insert(key, number);
                prefs.insert(mUser, entry);
            } else {
                prefs.insert(key, number);
            }
            root = prefs;
            return true;
        },
        PropertyList::Format::Xml, 0644);
}

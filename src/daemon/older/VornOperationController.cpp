#include "older/VornOperationController.h"

#include <QFileInfo>

#include "enumeration/HVSizeCalculationDelegate.h"
#include "foundation/BackupSetEntries.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/DaemonSupportFileManager.h"
#include "utility/ProxySettings.h"
#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"
#include "enumeration/DedupFileEnumeration.h"
#include "older/OlderOperationsLink.h"
#include "older/OlderDedupLinks.h"
#include "runner/RunnerAccountErrors.h"
#include "runner/RunnerMetadataPages.h"
#include "older/OlderEngineDriver.h"
#include "older/RsyncOperationManager.h"
#include "older/OlderOnlineSessionLog.h"
#include "older/OlderSetFeed.h"
#include "older/PendingUploadPages.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "records/EngineArgumentTable.h"
#include "older/OlderBackupVerdict.h"
#include "older/OlderEngineCommandLine.h"
#include "older/OlderRunOutcome.h"
#include "thumbnails/ThumbnailOperationManager.h"
#include "utility/HVBackupProgressLogger.h"
#include "utility/HVLocalizedString.h"
#include "utility/HVUtility.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <QFile>
#include <QLocale>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

const QString kOperation = QStringLiteral("IntBackup");

void trace(const QString &text) { HVBackupProgressLogger::progressLogger()->logInteractiveTrace(text, false); }

// Under a test root, SOLVANE_TEST_WALK_HOLD_ROWS=N holds the index walk
// once N rows are written until the lists have ended (at most two minutes),
// so that a test can end the paging before the walk's last rows.
qint64 walkHoldRows()
{
    if (qEnvironmentVariableIsEmpty("SOLVANE_ROOT"))
        return 0;
    return qEnvironmentVariable("SOLVANE_TEST_WALK_HOLD_ROWS").toLongLong();
}

void holdWalkUntil(const std::atomic<bool> &released)
{
    for (int i = 0; i < 12000 && !released; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool isDedup(UserAccountType type) { return type == UserAccountType::Dedup || type == UserAccountType::DedupBySettings; }

QString preferencesPath()
{
    const QString value = HVLocalizedString(QStringLiteral("DeamonPreferencePath"));
    return value.startsWith(u'/') ? Paths::standardize(value) : QString();
}

const QString kDisconnected =
    QStringLiteral("NOTE:  Files / folders may not be considered for backup if the selected drives are disconnected.");
const QString kExcluded = QStringLiteral(
    "Some of the files/folders selected for backup may have been excluded from the operation. To view excluded files / "
    "folders, go to the \"Exclude Files / Folders from backup\" section of Settings tab in Solvane application.\n");
const QString kOverQuota = QStringLiteral("Backup operation failed with over quota");

} // namespace

QString VornOperationController::loginDetailsText()
{
    return QStringLiteral("Unable to start the backup: the account's login details could not be read.");
}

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
    if (completed)
        queue->creatAndUploadResidualThumbnail();
    else
        queue->cancelAllOperations();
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
    const std::optional<SolvaneUserData> account = AccountLoginDetails::accountRecord(mProfile, mUser);
    if (!account || account->userName().isEmpty()) {
        *why = loginDetailsText();
        return false;
    }
    mType = UserDS::userDsObject()->typeOfUser(mUser, mProfile);
    // A scheduled start always counts as a changed set for the cancel text;
    // a deduplicating account's scheduled start says so itself.
    if (mRequest.extra.contains(QStringLiteral("isTimerBackup"))) {
        mReasons.backupSetChange = true;
        mReasons.timerBackup = isDedup(mType);
    }
    // The recorded choice of the server folder (empty: the account's top);
    // a root listing asked before this run has recorded its answer already.
    mMpc = account->mpcName();
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mProfile);
    files.setSolvaneUserName(mUser);
    files.setUserName(mUser);
    trace(QStringLiteral("Inside backupInitialise multipleMacFolder is /%1").arg(mMpc));

    const BackupSetEntries::Entries read = BackupSetEntries::readFile(files.pathForApplicationFile(DaemonFileCode::BackupsetPath));
    for (const BackupSetEntries::Refused &refused : read.refused)
        trace(BackupSetEntries::refusedLine(refused));
    mSet = uniqueSet(read.paths);
    if (mSet.isEmpty()) {
        *why = OlderOperationsLink::emptyBackupSetText();
        return false;
    }

    const QString password = account->encodedPwd().isEmpty() ? account->password() : account->encodedPwd();
    const QString key = account->encodedPrivKey().isEmpty() ? account->privateKey() : account->encodedPrivKey();
    mPasswordFile = std::make_shared<EngineSecretFile>(EngineArgumentTable::writeSecretFile(password.toUtf8()));
    mKeyFile = std::make_shared<EngineSecretFile>(EngineArgumentTable::writeSecretFile(key.toUtf8()));
    const OlderEngineDriver::Setup setup =
        driverSetup(*account, EngineArgumentTable::offlineKeyFilePath(files),
                    files.pathForApplicationFile(DaemonFileCode::ProxySetting));
    const OlderEngineCommandLine::Pieces &p = setup.pieces;
    if (account->serverType() == 3) {
        RsyncOperationManager::Setup classic =
            RsyncOperationManager::forAccount(*account, RsyncOperationManager::Kind::Backup, mProfile, mUser);
        classic.destination = p.destination;
        // The job runner's scheduled runs log in first.
        classic.loginCheck = mRequest.extra.value(OlderEngineDriver::jobRunnerKey()).toBool();
        mDriver = makeRsyncOperationDriver(setup, classic, this);
    } else {
        mDriver = new OlderEngineDriver(setup, this);
    }
    QString error;
    if (!mDriver->prepare(&error)) {
        *why = OlderOperationsLink::operationFolderFailedText(error);
        return false;
    }

    openSessionLog(account);
    if (isDedup(mType))
        mLinks = std::make_shared<OlderDedupLinks>(dedupLinksSetup(*account, setup, password, key,
                                                                   files.pathForApplicationFile(DaemonFileCode::UserFolder)),
                                                   SVServerDatabaseController::controllerForUser(mUser, mProfile));
    // The job runner's runs of other storage-service accounts ask the
    // utility which files the server holds as they are here already.
    if (!isDedup(mType) && account->serverType() != 3 && setup.jobRunner && RunnerMetadataPages::installed()) {
        RunnerMetadataPages::Account metadata;
        metadata.account = mUser;
        metadata.profile = mProfile;
        metadata.executable = p.executable;
        metadata.user = mUser;
        metadata.server = p.server;
        metadata.serverIP = account->serverIP();
        metadata.port = QStringLiteral("--port=") + p.port;
        metadata.encodedPassword = password;
        // A default-key account's check names no key file, as its uploads.
        metadata.encodedPrivateKey = p.defaultKey ? QString() : key;
        metadata.destination = p.destination;
        mMetadata = RunnerMetadataPages::installed()->checkerFor(metadata);
    }
    mListSize = setup.listSize;
    prepareStores(*account);
    return true;
}

OlderEngineDriver::Setup VornOperationController::driverSetup(const SolvaneUserData &account, const QString &ownKey,
                                                              const QString &proxyFile) const
{
    OlderEngineDriver::Setup setup;
    setup.kind = OlderEngineRun::Kind::OnlineBackup;
    setup.userType = int(mType);
    setup.operationBase = Paths::rooted(QStringLiteral("/var/lib/solvane/older-runs"));
    setup.throttleUser = mUser;
    setup.retry = OlderEngineDriver::retryPolicyFor(mRequest);
    setup.jobRunner = OlderEngineDriver::isJobRunnerRequest(mRequest);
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
    }
    if (isDedup(mType)) {
        // A deduplicating account's uploads name this computer's device, so
        // the account's change index tells this computer's own changes
        // from those of other devices.
        p.dedup = true;
        p.deviceId = account.deviceID();
        p.nickName = mMpc;
    }
    p.proxyArgument = ProxySettings::utilityArgumentFromFile(proxyFile);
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
    mLog = std::make_unique<OlderOnlineSessionLog>(logSetup);
    connect(mDriver, &OlderEngineDriver::sessionLine, this, [this](const QString &line) { mLog->addLine(line); });
    // The job runner tells the account's clients of its engines'
    // account-level errors.
    connect(mDriver, &OlderEngineDriver::accountStopped, this, [this](const QString &text) {
        if (RunnerAccountErrors *errors = RunnerAccountErrors::installed())
            errors->engineStopped(text, mUser, mProfile, false,
                                  mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString() == QLatin1String("FolderWatch"));
    });
}

OlderDedupLinks::Setup VornOperationController::dedupLinksSetup(const SolvaneUserData &account,
                                                                const OlderEngineDriver::Setup &setup,
                                                                const QString &password, const QString &key,
                                                                const QString &userFolder) const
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
    // The deduplicating form names files from the account's top.
    links.destination = QString();
    links.profile = mProfile;
    links.encodedPassword = password;
    links.encodedKey = key;
    links.serverIP = account.serverIP();
    links.proxyArgument = p.proxyArgument;
    // The job runner's runs fail on a check that does not answer
    // rather than send the files it stood for up unchecked.
    links.failedCheckEndsRun = mRequest.extra.value(QStringLiteral("FailOnDedupCheck")).toBool();
    links.emptyFilesGoUp = OlderEngineDriver::isJobRunnerRequest(mRequest);
    links.exchangeFolder = userFolder + QStringLiteral("/Operation/IntCheckSumLink");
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

void VornOperationController::prepareStores(const SolvaneUserData &account)
{
    // The identity the listing mirror of the account signs in with.
    SolvaneDBManager::setLDBDetailsPList(mProfile, account);
    if (!isDedup(mType))
        prepareMirrorCommits(account.serverType() != 3);
    // The files that reach the server are marked in sync in the profile's
    // file index in batches, off the progress path (classic accounts keep
    // no file index: their files go to the listing mirror).
    if (account.serverType() != 3) {
        mFileStates = std::make_unique<SolvaneDBManager>(mUser, mProfile, DataBaseController::controllerForUser(mUser, mProfile));
        mFileStates->startDBOperation();
    }
    // Storage-service accounts get thumbnails of the images they back up.
    if (account.serverType() != 3)
        mThumbnails = OlderOperationsLink::thumbnailQueueForBackup(account, mProfile);
}

QString VornOperationController::walkAndSortFromIndex(const QStringList &set, const QString &user, const QString &profile,
                                                     int listSize, OlderDedupLinks *links, OlderSetFeed &feed,
                                                     const std::shared_ptr<std::atomic<bool>> &stop,
                                                     QList<OlderDedupLinks::File> *uploads, qint64 *considered,
                                                     MetadataPass *metadata, bool pendingPages)
{
    const QString backupType = QStringLiteral("Online");
    const QString unprepared = QStringLiteral("Unable to continue the backup. \nReason: the file index could not be prepared.");
    const std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(user, profile);
    if (!db || !db->stopDBOperationAndDeleteAllRecordsFromMainTableWithNewBucketOrAdoptionFlag(false, false))
        return unprepared;
    db->addRootToVornUserFolderforProfileName(profile, backupType);
    db->deleteOldTables();

    std::atomic<bool> walking{true};
    std::atomic<bool> walkFailed{false};
    // Set once the lists have ended: a failed run writes no more rows, but
    // the walk still counts every file of the set, so that the count of a
    // failed run never depends on how far the walk had got when it failed.
    std::atomic<bool> listsEnded{false};
    qint64 walkedFiles = 0; // the walker's own until it is joined
    const qint64 holdAfterRows = walkHoldRows();
    std::thread walker([&] {
        QList<EnumeratedFileRecord> batch;
        qint64 written = 0;
        bool held = false;
        auto flush = [&] {
            if (!batch.isEmpty() && !db->addFilestoDBWithFilePathDetails(batch, profile, backupType))
                walkFailed = true;
            written += batch.size();
            batch.clear();
            if (holdAfterRows > 0 && written >= holdAfterRows && !held) {
                held = true;
                holdWalkUntil(listsEnded);
            }
        };
        feed.walk(set, user, profile, 2 * listSize, [&](const QString &path, qint64 size) {
            ++walkedFiles;
            if (*stop || walkFailed || listsEnded)
                return;
            struct stat st;
            // Modification times stay 64-bit seconds all the way.
            const qint64 modified = ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_mtime) : 0;
            batch.append(EnumeratedFileRecord{
                path, QLocale::c().toString(QDateTime::fromSecsSinceEpoch(modified), QStringLiteral("MM-dd-yyyy HH:mm:ss")), size,
                false});
            if (batch.size() >= DedupFileEnumeration::kBatchSize)
                flush();
        });
        flush();
        walking = false;
    });

    DatabaseUploadLists::Source source;
    source.page = DatabaseUploadLists::enumeratedPages(db, profile, backupType);
    source.walkRunning = [&] { return walking.load(); };
    DatabaseUploadLists::Hooks hooks;
    std::atomic<bool> marksFailed{false};
    hooks.stop = [&] { return stop->load() || walkFailed.load() || marksFailed.load(); };
    hooks.handOver = [&](const QList<DatabaseUploadLists::File> &slice) {
        QList<OlderDedupLinks::File> files;
        files.reserve(slice.size());
        for (const DatabaseUploadLists::File &f : slice)
            files.append({f.path, f.size});
        if (metadata && metadata->check) {
            QList<RunnerMetadataPages::File> page;
            page.reserve(slice.size());
            for (const DatabaseUploadLists::File &f : slice) {
                struct stat st;
                page.append({f.path, f.size, ::lstat(QFile::encodeName(f.path).constData(), &st) == 0 ? qint64(st.st_mtime) : 0});
            }
            const RunnerMetadataPages::Checked checked = metadata->check(page, hooks.stop);
            metadata->endMessage = checked.endMessage;
            metadata->inSync += checked.inSync;
            for (const RunnerMetadataPages::File &f : checked.toUpload)
                uploads->append({f.path, f.size});
            return;
        }
        // Without a sort (an account that does not deduplicate) every
        // file goes up.
        if (!pendingPages || !links) {
            *uploads += links ? links->sort(files) : files;
            return;
        }
        // The sort is the checksum pass: what it leaves to send is marked
        // pending in the index, and listed from there below.
        if (!PendingUploadPages::markPending(*db, profile, backupType, links->sort(files)))
            marksFailed = true;
    };
    // A check that fails a run that asked for it ends the paging at once,
    // rather than checking every further page in vain.
    if (links)
        hooks.handOverFailure = [links] { return links->checkFailure(); };
    else if (metadata)
        hooks.handOverFailure = [metadata] { return metadata->endMessage; };
    const DatabaseUploadLists::Outcome outcome = DatabaseUploadLists(source, hooks).run();
    listsEnded = true;
    walker.join();
    if (walkFailed || marksFailed)
        return unprepared;
    if (outcome.kind == DatabaseUploadLists::Outcome::Kind::Failed) {
        // Nothing is sent: every file the walk reached counts, whether its
        // page was read or not.
        bool ok = false;
        const qint64 indexed = db->getFileCountAndFileSizeForProfile(profile, backupType, &ok).value(QStringLiteral("fileCount")).toLongLong();
        if (considered)
            *considered = std::max({walkedFiles, ok ? indexed : 0, outcome.filesRead});
        uploads->clear();
    }
    if (outcome.kind == DatabaseUploadLists::Outcome::Kind::Failed
        && ((links && !links->checkFailure().isEmpty()) || (metadata && !metadata->endMessage.isEmpty())))
        return QString();
    if (outcome.kind == DatabaseUploadLists::Outcome::Kind::Failed) {
        trace(QStringLiteral("Online backup of %1: %2").arg(user, outcome.reason));
        return QStringLiteral("Unable to continue the backup. \nReason: %1").arg(outcome.reason);
    }
    if (considered)
        *considered = outcome.handedOver;
    const auto tracePages = [&user](const QString &what, const DatabaseUploadLists::Outcome &pages) {
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
            QStringLiteral("Online backup of %1: %2 %3 from the file index in %4 pages").arg(user).arg(pages.handedOver).arg(what).arg(pages.pages),
            true);
    };
    if (pendingPages && links && links->checkFailure().isEmpty() && !*stop) {
        const DatabaseUploadLists::Outcome pending =
            PendingUploadPages::list(db, profile, backupType, [&] { return stop->load(); }, uploads);
        if (pending.kind == DatabaseUploadLists::Outcome::Kind::Failed) {
            uploads->clear();
            trace(QStringLiteral("Online backup of %1: %2").arg(user, pending.reason));
            return QStringLiteral("Unable to continue the backup. \nReason: %1").arg(pending.reason);
        }
        tracePages(QStringLiteral("pending files paged"), pending);
    }
    tracePages(QStringLiteral("files read"), outcome);
    return QString();
}

void VornOperationController::sortInBackground()
{
    // The walk, the hashing and the service's checks take long on a large
    // set: the daemon's thread goes on serving its clients meanwhile.
    const QPointer<QObject> self(this);
    // The job runner's runs of other accounts also list their set from the
    // file index, so that they too never hold the whole walk at once.
    const bool runnerRun = mRequest.extra.value(OlderEngineDriver::jobRunnerKey()).toBool();
    const bool listFromIndex = !mLinks && runnerRun;
    std::thread([self, controller = this, set = mSet, user = mUser, profile = mProfile, listSize = mListSize,
                 links = mLinks, stop = mStopFlag, listFromIndex, runnerRun, metadataCheck = mMetadata,
                 pendingPages = mType == UserAccountType::Dedup]() mutable {
        SetUp result;
        OlderSetFeed feed;
        QList<OlderDedupLinks::File> files;
        bool sorted = false;
        if (links) {
            sorted = links->prepareAccount(&result.failure);
            if (!sorted && result.failure.isEmpty() && !*stop)
                trace(QStringLiteral("The account database of %1 cannot be opened; every file goes up").arg(user));
            // A runner run that ends on its index check's account-level
            // error counts the failures that error stands for (a wrong
            // password is one), though no file was read.
            if (!sorted && runnerRun && !result.failure.isEmpty())
                if (RunnerAccountErrors *errors = RunnerAccountErrors::installed())
                    result.checkFailed = errors->failuresCounted(result.failure);
        }
        if (result.failure.isEmpty() && !*stop && sorted) {
            // The walk goes into the profile's file index and the sort takes
            // it back page by page, so a large set is never held whole.
            qint64 considered = 0;
            result.failure = walkAndSortFromIndex(set, user, profile, listSize, links.get(), feed, stop, &result.uploads,
                                                  &considered, nullptr, pendingPages);
            // A failed dedup check ends a run that asked for it, with the
            // set's files counted failed.
            if (result.failure.isEmpty() && !links->checkFailure().isEmpty()) {
                result.failure = links->checkFailure();
                result.setFiles = considered;
                result.checkFailed = std::max<qint64>(considered, links->checkFailedCount());
            } else if (runnerRun && !result.failure.isEmpty() && considered > 0) {
                // A runner run whose index page failed counts the files it
                // read as failed too: none of them was sent.
                result.setFiles = result.checkFailed = considered;
            }
            result.ejectedVolumes = feed.ejectedVolumes;
            result.excludedItems = feed.excludedItems;
            result.skipLines = feed.skipLines;
            result.sorted = true;
        } else if (result.failure.isEmpty() && !*stop && listFromIndex) {
            qint64 considered = 0;
            MetadataPass metadata{metadataCheck};
            result.failure = walkAndSortFromIndex(set, user, profile, listSize, nullptr, feed, stop, &result.uploads, &considered,
                                                  metadataCheck ? &metadata : nullptr);
            // An account-level error ends the run with its message, nothing sent.
            if (result.failure.isEmpty() && !metadata.endMessage.isEmpty()) {
                result.failure = metadata.endMessage;
                result.setFiles = considered;
                result.checkFailed = std::max<qint64>(considered, 1);
            } else if (!result.failure.isEmpty() && considered > 0) {
                result.setFiles = result.checkFailed = considered;
            }
            result.inSync = metadata.inSync;
            result.ejectedVolumes = feed.ejectedVolumes;
            result.excludedItems = feed.excludedItems;
            result.skipLines = feed.skipLines;
        } else if (result.failure.isEmpty() && !*stop) {
            feed.walk(set, user, profile, 2 * listSize, [&](const QString &path, qint64 size) {
                if (!*stop)
                    files.append({path, size});
            });
            result.ejectedVolumes = feed.ejectedVolumes;
            result.excludedItems = feed.excludedItems;
            result.skipLines = feed.skipLines;
            result.uploads = files;
        }
        // The controller's reference is the one that counts from here.
        links.reset();
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, controller, result = std::move(result)] {
                if (self)
                    controller->sortEnded(result);
            },
            Qt::QueuedConnection);
    }).detach();
}

void VornOperationController::sortEnded(const SetUp &result)
{
    if (mEnded)
        return;
    if (result.checkFailed > 0) {
        // A run that fails on its dedup check ends as a failed run: counted
        // in its session log and records, with no file sent.
        mEnded = true;
        mConsidered = result.setFiles;
        mTotalFileCount = mConsidered;
        mFailed = result.checkFailed;
        mLinks.reset();
        failed(result.failure);
        release();
        return;
    }
    if (!result.failure.isEmpty()) {
        refuse(result.failure);
        return;
    }
    if (!result.sorted)
        mLinks.reset();
    if (mStopped) {
        OlderRunOutcome stopped;
        stopped.kind = OlderRunOutcome::Kind::Cancel;
        runEnded(stopped);
        return;
    }
    for (const QString &line : result.skipLines)
        mDriver->logSkipped(line);
    mInSync = result.inSync;
    for (const OlderDedupLinks::File &f : result.uploads)
        mDriver->addFile(f.path, f.size);
    mDriver->finishFeeding();
    mEjectedVolumes = result.ejectedVolumes;
    mExcludedItems = result.excludedItems;
    const qint64 heldBack = (mLinks ? mLinks->linkCount() + mLinks->inSyncCount() + mLinks->checkedCount() : 0) + mInSync;
    if (mDriver->lists().count() == 0 && heldBack == 0) {
        refuse(OlderOperationsLink::emptyBackupSetText());
        return;
    }
    mConsidered = mDriver->run().filesConsidered + heldBack;
    // The files held back never reach the engines: a deduplicating account's
    // progress counts them as already done.
    if (isDedup(mType))
        mDriver->setDedupCounts(mConsidered, heldBack);
    startRun();
}

void VornOperationController::refuse(const QString &text)
{
    if (mEnded)
        return;
    mEnded = true;
    trace(QStringLiteral("Online backup of %1 not started: %2").arg(mUser, text));
    send(QStringLiteral("FailWithError"), QVariantMap{{QStringLiteral("ErrorString"), text},
                                                      {QStringLiteral("filesConsideredForBackup"), QString::number(mConsidered)},
                                                      {QStringLiteral("Profile"), mProfile}});
    release();
}

void VornOperationController::begin()
{
    QString why;
    if (!prepare(&why)) {
        refuse(why);
        return;
    }
    mRan = true;
    if (!mLog->open())
        trace(QStringLiteral("The session log of %1 has no folder; the backup runs without one").arg(mUser));
    sortInBackground();
}

void VornOperationController::startRun()
{
    connect(mDriver, &OlderEngineDriver::started, this, [this] { started(); });
    connect(mDriver, &OlderEngineDriver::bandwidthChanged, this, [this](const QString &value, const QString &key) {
        mBandwidthKey = key;
        send(QStringLiteral("BandwidthChanged"), QVariantList{key, value});
    });
    connect(mDriver, &OlderEngineDriver::progress, this, [this](const QVariantMap &d) { takeProgress(d); });
    connect(mDriver, &OlderEngineDriver::fileError, this, [this](const QString &message, const QString &) {
        // Files that went away before their turn are the errors file's.
        if (message.contains(QLatin1String("Reason: No such file or directory")) || message.contains(QLatin1String("Reason: Path not Found"))) {
            mLog->addErrorLine(message);
        } else {
            mLog->addLine(message);
            mLog->addUploadMessage(message);
        }
    });
    connect(mDriver, &OlderEngineDriver::retrying, this, [this](int engine) { send(QStringLiteral("Retry"), retryData(engine)); });
    connect(mDriver, &OlderEngineDriver::finished, this, [this](const OlderRunOutcome &outcome) { uploadsEnded(outcome); });
    mTimer = new QTimer(this);
    mTimer->setInterval(kProgressIntervalMs);
    connect(mTimer, &QTimer::timeout, this, [this] {
        if (!mPaused && !mEnded)
            sendPendingProgress();
    });
    mTimer->start();
    if (mDriver->lists().count() == 0) {
        // Every file is linked or already held: no upload to run.
        started();
        uploadsEnded(OlderRunOutcome());
        return;
    }
    mDriver->start();
}

void VornOperationController::uploadsEnded(const OlderRunOutcome &outcome)
{
    if (mLinks && outcome.kind != OlderRunOutcome::Kind::Success) {
        mLinks->abandon();
        markLinksInSync();
    }
    if (!mLinks || outcome.kind != OlderRunOutcome::Kind::Success || mStopped || mEnded) {
        runEnded(outcome);
        return;
    }
    forgetFailedUploads();
    trace(QStringLiteral("Online backup of %1: %2 links to make").arg(mUser).arg(mLinks->linkCount()));
    connect(mLinks.get(), &OlderDedupLinks::finished, this, [this, outcome](const OlderDedupLinks::Outcome &links) {
        markLinksInSync();
        if (links.ok) {
            runEnded(outcome);
            return;
        }
        OlderRunOutcome ended;
        ended.kind = links.cancelled ? OlderRunOutcome::Kind::Cancel : OlderRunOutcome::Kind::FailWithError;
        ended.text = links.reason;
        if (!links.cancelled)
            mLog->addLine(links.reason);
        runEnded(ended);
    });
    mLinks->run();
}

void VornOperationController::forgetFailedUploads()
{
    // A file the engines reported failed is not on the server: the account
    // database must not say it holds it, or the next run would take it as
    // already present and never send it. Deduplicating accounts of the
    // first kind also hand its content out again in the checksum table.
    const OlderEngineRun &run = mDriver->run();
    if (run.failedFiles.isEmpty())
        return;
    mLinks->setFailedUploads(run.failedFiles);
    if (run.userType != 1)
        return;
    if (const std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(mUser, mProfile))
        db->setConsideredInHvchecksumAsValue(0, QStringList(run.failedFiles.begin(), run.failedFiles.end()), mProfile,
                                             QStringLiteral("Online"));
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

void VornOperationController::started()
{
    send(QStringLiteral("Start"));
    // The set is listed and sized by now; a runner run says so, except a
    // continuous one, whose runs come and go with the folder watch.
    if (OlderEngineDriver::isJobRunnerRequest(mRequest)
        && mRequest.extra.value(QStringLiteral("RunnerOrigin")).toString() != QLatin1String("FolderWatch"))
        send(QStringLiteral("SizeCalculated"));
    mLog->postLogNotification(QStringLiteral("Inprogress"), mConsidered, QString());
    mLog->dashboardStarted();
    mLog->addLine(QStringLiteral("%1 Version: %2").arg(HVLocalizedString(QStringLiteral("ApplicationName")),
                                                       QCoreApplication::applicationVersion()));
    mLog->addLine(QStringLiteral("Username: %1").arg(mUser));
    mLog->addLine(QStringLiteral("Start Time: %1").arg(mLog->startTime()));
    mLog->addLine(QStringLiteral("Backup location: '/%1'").arg(mMpc));
    mLog->addLine(QStringLiteral("\nBackup set content:\n") + mSet.join(u'\n'));
    QVariantMap prefs = PropertyList::readDictionary(preferencesPath());
    if (prefs.contains(mUser))
        prefs = prefs.value(mUser).toMap();
    if (prefs.value(QStringLiteral("EnableBandwidthThrottleKey")).toBool())
        mLog->addLine(QStringLiteral("\nThrottle Value: [Computer in use: %1] [Computer not in use: %2]")
                          .arg(prefs.value(QStringLiteral("BandwidthThrottleAutoPauseKey")).toString(),
                               prefs.value(QStringLiteral("BandwidthThrottleForIdleKey")).toString()));
    // The driver writes its first throttle value just after it reports the start.
    const QString throttle = mDriver->throttleValue().isEmpty() ? OlderOperationsLink::bandwidthThrottleValueFor(mUser)
                                                                : mDriver->throttleValue();
    mLog->addLine(QStringLiteral("\nCurrent bandwidth throttle value: %1\n").arg(throttle));
    mLog->addUploadMessage(QStringLiteral("Backup set content:\n%1\n%2\n").arg(mSet.join(u'\n'), QString(71, u'-')));
}

void VornOperationController::takeProgress(const QVariantMap &d)
{
    if (mEnded)
        return;
    holdProgress(d);
    mLog->dashboardProgress(d);
    const QString mode = d.value(QStringLiteral("tansferMode")).toString();
    if (d.value(QStringLiteral("fileTransferedStatus")).toString() == QLatin1String("Done") && mode != QLatin1String("[Sync File]")) {
        const QString line = QStringLiteral(" %1 [%2] File: %3 File size: %4")
                                 .arg(mode, OlderOnlineSessionLog::now(), d.value(QStringLiteral("filename")).toString(),
                                      d.value(QStringLiteral("filesize")).toString());
        mLog->addLine(line);
        mLog->addUploadMessage(line);
        const QString name = d.value(QStringLiteral("filename")).toString();
        if (mThumbnails && isImage(name))
            mThumbnails->addToCraeteThumbnail(name);
    }
    // Files found already stored are on the server as well.
    if (d.value(QStringLiteral("fileTransferedStatus")).toString() == QLatin1String("Done")) {
        const QString name = d.value(QStringLiteral("filename")).toString();
        if (mMirrorCommits)
            mMirrorCommits->insertRecord(name, d.value(QStringLiteral("Remotefilesize")).toLongLong());
        if (mFileStates)
            mFileStates->addBackedUpFile(name);
    }
}

QVariantMap VornOperationController::outcomeRecord() const
{
    QVariantMap record{{QStringLiteral("TotalBackedupSize"), QString::number(mBytes)},
                       {QStringLiteral("filesConsideredForBackup"), QString::number(mConsidered)},
                       {QStringLiteral("incSuccessFileCount"), QString::number(mAlreadyPresent)},
                       {QStringLiteral("succesFileCount"), QString::number(mSucceeded)},
                       {QStringLiteral("failureFileCount"), QString::number(mFailed)},
                       {QStringLiteral("StartTime"), mLog ? mLog->startTime() : QString()},
                       {QStringLiteral("Profile"), mProfile},
                       {QStringLiteral("isRemoteStart"),
                        mRequest.extra.value(QStringLiteral("isRemoteStart")).toBool() ? QStringLiteral("1") : QStringLiteral("0")}};
    if (mReasons.backupSetChange)
        record.insert(QStringLiteral("IsBackupSetChange"), QStringLiteral("Progress"));
    return record;
}

QVariantMap VornOperationController::operationDetails() const
{
    const QString size = HVUtility::formatedFileSizeAsString(double(mBytes));
    QVariantMap details{{QStringLiteral("opType"), QStringLiteral("Backup")},
                        {QStringLiteral("FileCount"), QString::number(mConsidered)},
                        {QStringLiteral("totalSize"), size},
                        {QStringLiteral("SuccessCount"), QString::number(mSucceeded)},
                        {QStringLiteral("SuccessSize"), size}};
    if (mAlreadyPresent > 0)
        details.insert(QStringLiteral("AlreadyPresent"), QString::number(mAlreadyPresent));
    if (mFailed > 0)
        details.insert(QStringLiteral("FailureCount"), QString::number(mFailed));
    return details;
}

QString VornOperationController::countsBlock() const
{
    const bool starred = mAlreadyPresent != 0 && mType == UserAccountType::Storage;
    QString text = QStringLiteral("Files considered for backup: %1\n").arg(mConsidered);
    text += (starred ? QStringLiteral("Files already present* in your account: %1\n") : QStringLiteral("Files already present in your account: %1\n"))
                .arg(mAlreadyPresent);
    text += QStringLiteral("Files backed up now: %1, Size: %2\n").arg(QString::number(mSucceeded), HVUtility::formatedFileSizeAsString(double(mBytes)));
    if (mFailed > 0)
        text += QStringLiteral("Files failed to backup: %1\n").arg(mFailed);
    if (starred)
        text += QStringLiteral("\n\n* If files are in Trash, they may be restored directly to the account if the files match your backup "
                               "set items during backup. These files will be included in the 'Files already present' count.\n");
    return text;
}

void VornOperationController::runEnded(const OlderRunOutcome &outcome)
{
    if (mEnded)
        return;
    mEnded = true;
    if (mTimer)
        mTimer->stop();
    const OlderEngineRun &run = mDriver->run();
    mConsidered = run.filesConsidered;
    mSucceeded = run.successCount;
    mAlreadyPresent = run.incSuccessCount;
    if (mLinks) {
        // The copies held back from the lists: links made now, or contents
        // the account held at their paths already.
        mConsidered += mLinks->linkCount() + mLinks->inSyncCount() + mLinks->checkedCount();
        mSucceeded += mLinks->linkedCount() + mLinks->checkedCount();
        mAlreadyPresent += mLinks->inSyncCount();
    }
    // Files the metadata check found in sync were not sent again.
    mConsidered += mInSync;
    mAlreadyPresent += mInSync;
    mFailed = run.failureCount + (mLinks ? mLinks->failedCount() : 0);
    mBytes = run.totalBackedupSize;
    if (mTotalFileCount == 0)
        mTotalFileCount = mConsidered;
    if (!mStopped && !mPaused)
        sendPendingProgress();
    switch (outcome.kind) {
    case OlderRunOutcome::Kind::Success:
        succeeded();
        break;
    case OlderRunOutcome::Kind::Cancel:
        cancelled();
        break;
    case OlderRunOutcome::Kind::FailWithOverQuota:
        overQuota(outcome.text);
        break;
    case OlderRunOutcome::Kind::FailWithError:
        failed(outcome.text);
        break;
    }
    release();
}

void VornOperationController::endSessionLog(const QString &status, const QString &alert, int pushStatus)
{
    const QString end = OlderOnlineSessionLog::now();
    mLog->write();
    OlderOnlineSessionLog::DayRecord day;
    day.status = status;
    day.total = mConsidered;
    day.inSync = mAlreadyPresent;
    day.duration = HVUtility::getSessionDurationWithStartDate(mLog->startTime(), end);
    day.size = QString::number(mBytes);
    day.alert = alert;
    day.backedUp = mAlreadyPresent + mSucceeded;
    mLog->appendDayRecord(day);
    mLog->dashboardEnded(pushStatus);
}

void VornOperationController::succeeded()
{
    send(QStringLiteral("Success"), outcomeRecord());
    if (!mEjectedVolumes.isEmpty())
        mLog->addLine(u'\n' + kDisconnected);
    mLog->addLine(QStringLiteral("\nEnd Time: %1").arg(OlderOnlineSessionLog::now()));
    const QString counts = QStringLiteral("Files considered for backup :%1\nFiles already present in your account: %2\nFiles backed up now :%3")
                               .arg(mConsidered)
                               .arg(mAlreadyPresent)
                               .arg(mSucceeded);
    if (mExcludedItems) {
        mLog->addSummary(kExcluded);
        mLog->addUploadMessage(QStringLiteral("Some of the files/folders selected for backup may have been excluded from the operation.\n%1\n%2")
                                   .arg(QString(50, u'-'), counts));
    } else {
        mLog->addLine(QStringLiteral("Backed up successfully"));
        mLog->addUploadMessage(QStringLiteral("Backed up  successfully,\n%1\n%2").arg(QString(50, u'-'), counts));
    }
    mLog->addLine(QString(50, u'-') + u'\n');
    mLog->addSummary(countsBlock());
    if (!mEjectedVolumes.isEmpty()) {
        mLog->addSummary(QStringLiteral("\n\n") + kDisconnected);
        mLog->addUploadMessage(QStringLiteral("\n\n") + kDisconnected);
    }
    endThumbnails(true);
    const QString status = mTotalFileCount || mConsidered ? QStringLiteral("Success") : QStringLiteral("--");
    mLog->uploadSessionLogs(operationDetails(), status);
    endSessionLog(status, QString(), 0);
    mLog->postLogNotification(QStringLiteral("Success"), mTotalFileCount, OlderOnlineSessionLog::now());
    mLog->postBackupStatus(QString(), true);
}

void VornOperationController::failed(const QString &errorText)
{
    QVariantMap record = outcomeRecord();
    record.insert(QStringLiteral("ErrorString"), errorText);
    send(QStringLiteral("FailWithError"), record);
    if (!errorText.isEmpty() || mFailed != 0) {
        if (mExcludedItems)
            mLog->addSummary(kExcluded);
        mLog->addSummary(countsBlock());
        if (errorText.contains(QLatin1String("Account is under maintenance"), Qt::CaseInsensitive))
            mLog->addSummary(QStringLiteral("\nUnable to perform the backup operation. Reason: Account is under maintenance."));
        else if (errorText.contains(QLatin1String("Unexpected error")))
            mLog->addSummary(QStringLiteral("\nUnable to continue the backup operation. Reason : Unexpected error."));
        else if (!errorText.isEmpty())
            mLog->addSummary(u'\n' + errorText);
        mLog->addUploadMessage(QStringLiteral("Some of the files are not transferred.\n%1\nFiles considered for backup :%2\nFiles already "
                                              "present in your account: %3\nFiles backed up now :%4 Size: %5")
                                   .arg(QString(50, u'-'))
                                   .arg(mConsidered)
                                   .arg(mAlreadyPresent)
                                   .arg(mSucceeded)
                                   .arg(HVUtility::formatedFileSizeAsString(double(mBytes))));
    }
    if (!mEjectedVolumes.isEmpty())
        mLog->addUploadMessage(QStringLiteral("\n\n") + kDisconnected);

    endThumbnails(true);
    Daemon::DaemonSupportFileManager files;
    files.setProfileName(mProfile);
    files.setSolvaneUserName(mUser);
    const QVariantMap defaults = PropertyList::readDictionary(files.pathForApplicationFile(DaemonFileCode::ApplicationUserDefault));
    const int threshold = OlderBackupVerdict::thresholdFromSettings(defaults.value(mUser));
    const bool passed = OlderBackupVerdict::succeededWithFailures(mSucceeded, mFailed, threshold, errorText);
    const QString status = passed ? QStringLiteral("Success*") : QStringLiteral("Failure");
    trace(QStringLiteral("Online backup of %1 failed: %2 (%3 of %4 files failed, counted as %5)")
              .arg(mUser, errorText)
              .arg(mFailed)
              .arg(mFailed + mSucceeded)
              .arg(status));
    mLog->uploadSessionLogs(operationDetails(), status);
    mLog->addLine(QStringLiteral("\nEnd Time: %1").arg(OlderOnlineSessionLog::now()));
    if (!mEjectedVolumes.isEmpty()) {
        mLog->addLine(QStringLiteral("\n\n") + kDisconnected);
        mLog->addSummary(QStringLiteral("\n\n") + kDisconnected);
    }
    const bool hasText = errorText.size() >= 6;
    const QString alert = hasText ? errorText : QStringLiteral("Some files / folders could not be backed up due to an unexpected error");
    const QString notice = hasText ? QStringLiteral("\nUnable to continue the operation. \nReason: %1.").arg(errorText)
                                   : QStringLiteral("\nUnable to continue the operation.");
    endSessionLog(status, alert, passed ? 0 : 1);
    mLog->postLogNotification(QStringLiteral("Error"), mTotalFileCount, OlderOnlineSessionLog::now());
    mLog->postBackupStatus(passed ? QString() : notice, passed);
}

void VornOperationController::cancelled()
{
    // A stop at the cut-off time is told as that, not as a cancel by the
    // user.
    const QString cutOff = mReasons.cutOffTime.isEmpty()
                               ? QString()
                               : QStringLiteral("Backup stopped due to cut-off time (%1) set by you").arg(mReasons.cutOffTime);
    QVariantMap record = outcomeRecord();
    if (!cutOff.isEmpty())
        record.insert(QStringLiteral("ErrorString"), cutOff + u'.');
    send(QStringLiteral("Cancel"), record);
    endThumbnails(false);
    mLog->addLine(cutOff.isEmpty() ? QStringLiteral("\nBackup operation cancelled") : u'\n' + cutOff);
    mLog->addSummary(cancelSummary(mReasons));
    mReasons.verifyNow = mReasons.excludeModified = false;
    mLog->addUploadMessage(cutOff.isEmpty() ? QStringLiteral("Backup operation cancelled") : cutOff);
    mLog->uploadSessionLogs(operationDetails(), QStringLiteral("Cancelled"));
    mLog->addLine(QStringLiteral("\nEnd Time: %1").arg(OlderOnlineSessionLog::now()));
    mLog->addSummary(countsBlock());
    endSessionLog(QStringLiteral("Cancelled"), cutOff, 2);
    mLog->postLogNotification(QStringLiteral("Cancelled"), mTotalFileCount, OlderOnlineSessionLog::now());
    mLog->postBackupStatus(QStringLiteral("Backup operation cancelled force fully"), true);
}

void VornOperationController::overQuota(const QString &errorText)
{
    QVariantMap frame{{QStringLiteral("ErrorString"), errorText},
                      {QStringLiteral("Profile"), mProfile},
                      {QStringLiteral("isRemoteStart"),
                       mRequest.extra.value(QStringLiteral("isRemoteStart")).toBool() ? QStringLiteral("1") : QStringLiteral("0")}};
    if (mReasons.backupSetChange)
        frame.insert(QStringLiteral("IsBackupSetChange"), QStringLiteral("Progress"));
    if (mReasons.timerBackup)
        frame.insert(QStringLiteral("isTimerBackup"), 1);
    send(QStringLiteral("FailWithOverQuota"), frame);
    mLog->addLine(QStringLiteral("You have utilized the allocated storage space. For further backups, upgrade your account."));
    mLog->addLine(kOverQuota);
    endThumbnails(true);
    mLog->addSummary(kOverQuota);
    mLog->addUploadMessage(kOverQuota);
    mLog->uploadSessionLogs(QVariantMap{{QStringLiteral("opType"), QStringLiteral("Backup")}}, QStringLiteral("Failure"));
    const QString end = OlderOnlineSessionLog::now();
    mLog->addLine(QStringLiteral("\nEnd Time: %1").arg(end));
    mLog->write();
    OlderOnlineSessionLog::DayRecord day;
    day.status = QStringLiteral("Failure");
    day.total = mTotalFileCount;
    day.inSync = 0;
    day.duration = HVUtility::getSessionDurationWithStartDate(mLog->startTime(), end);
    day.size = QStringLiteral("0");
    day.alert = kOverQuota;
    day.backedUp = 0;
    mLog->appendDayRecord(day);
    mLog->dashboardEnded(1);
    mLog->postLogNotification(QStringLiteral("Failed"), mTotalFileCount, end);
}

void VornOperationController::prepareMirrorCommits(bool storageService)
{
    const QString home = Paths::homeFolder(mProfile);
    if (home.isEmpty() || !Paths::isSafeName(mUser))
        return;
    // The backup's time stamp goes into the listing details, where the
    // mirror update finds it, and onto every row the backup adds.
    const QString stamp = MirrorEngineCommits::stampText();
    const QString details = SizeListFiles::userFilePath("LDBDetailsFilePath", home, mUser);
    bool readable = false;
    QVariantMap values = SizeListFiles::readList(home, details, &readable);
    if (readable) {
        values.insert(QStringLiteral("BKPTimestamp"), stamp);
        SizeListFiles::writeList(home, mProfile, details, values);
    }
    mMirrorCommits = std::make_unique<MirrorEngineCommits>(SizeListFiles::userFilePath("LDBFolder", home, mUser), mMpc,
                                                           storageService, stamp);
}

void VornOperationController::release()
{
    // The job runner files a folder-watch run's session log where its
    // account-level end asks for it.
    if (mRequest.extra.value(OlderEngineDriver::jobRunnerKey()).toBool())
        if (RunnerAccountErrors *errors = RunnerAccountErrors::installed())
            errors->runEnded(mUser, mProfile, mLog && mLog->isOpen() ? mLog->sessionPath() : QString());
    endThumbnails(false);
    if (mMirrorCommits) {
        mMirrorCommits->flush();
        trace(QStringLiteral("Online backup of %1: %2 files for the listing mirror").arg(mUser).arg(mMirrorCommits->written()));
        mMirrorCommits.reset();
    }
    // The last files reported (fewer than a batch) are marked too.
    if (mFileStates) {
        mFileStates->stopDBOperation();
        mFileStates->updateDataIntoMainDB();
        mFileStates.reset();
    }
    // A backup that ran asks for an update of the account's listing mirror.
    if (std::exchange(mRan, false)) {
        OlderOperationsLink::onlineBackupEnded(mUser, mProfile, mSet);
    }
    trace(QStringLiteral("OperationController : online, delete Controller Obj ; user %1").arg(mUser));
    mPasswordFile.reset();
    mKeyFile.reset();
    // The driver has ended its engines before it reported the outcome; it
    // goes with the job.
    if (mDriver) {
        mDriver->disconnect(this);
        mDriver->deleteLater();
        mDriver = nullptr;
    }
    if (mLinks) {
        // Released by the event loop: this may run inside its own signal.
        mLinks->disconnect(this);
        QTimer::singleShot(0, [links = std::exchange(mLinks, {})] {});
    }
    // The controller may be released by finished(): nothing after it.
    if (auto finished = std::exchange(mFinished, {}))
        QTimer::singleShot(0, [finished] { finished(); });
}

bool VornOperationController::isRetry() const { return mDriver && !mEnded && mDriver->isRetrying(); }

void VornOperationController::stopProcess(const BackupRestoreMessage &request)
{
    if (mEnded || mStopped)
        return;
    if (request.extra.contains(QStringLiteral("BackupSetChanged"))) {
        // The daemon keeps no "Verify Now" flag yet, so a stop for it
        // reads like any other change of the set.
        mReasons.backupSetChange = true;
        if (request.extra.contains(QStringLiteral("excludeSettingsModified")))
            mReasons.excludeModified = true;
    }
    if (const QString at = request.extra.value(QStringLiteral("CutOffTime")).toString(); !at.isEmpty())
        mReasons.cutOffTime = at;
    mStopped = true;
    if (mDriver && !mDriver->hasEnded())
        mDriver->cancel(mReasons.cutOffTime);
    *mStopFlag = true;
    if (mLinks)
        mLinks->cancel();
}

void VornOperationController::bandwidthThrottleChange(const QVariant &value)
{
    bool ok = false;
    const int number = value.toString().toInt(&ok);
    const QString path = preferencesPath();
    if (!ok || path.isEmpty())
        return;
    const QString key = mBandwidthKey.isEmpty() ? OlderOperationsLink::bandwidthThrottleKeyFor(mUser) : mBandwidthKey;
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

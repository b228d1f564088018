#include "operations/ServerDatabaseDownloadScheduler.h"

#include "foundation/ProfileFileReads.h"
#include "enumeration/DedupFileEnumeration.h"
#include "enumeration/EnumerationRequests.h"
#include "filestate/DataBaseController.h"
#include "filestate/SVServerDatabaseController.h"
#include "foundation/BackupSetEntries.h"
#include "foundation/UserDS.h"
#include "operations/RepositoryDownloads.h"
#include "operations/SVRepoServerDownloader.h"
#include "operations/SVServerDatabaseDownloader.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "platform/Timing.h"
#include "registries/FileRegistry.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"
#include "utility/RootDeviceInfo.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>

namespace {

std::atomic<ServerDatabaseDownloadScheduler *> gInstalled{nullptr};

QVariantMap loginDetailsAt(const QString &home)
{
    QString path = HVLocalizedString(QStringLiteral("LastUserLoginDetailsFilePath"));
    if (path.startsWith(u'~'))
        path = home + path.mid(1);
    return home.isEmpty() ? QVariantMap() : ProfileFileReads::readDictionaryAt(path);
}

// Removes the entries of the dedup folder that keep() does not hold on to,
// without following a link; each outcome is traced.
void removeFolderEntries(HVBackupProgressLogger *logger, const QString &home, const QString &folder,
                         const std::function<bool(const QString &)> &keep, const QString &success, const QString &failure)
{
    SafeFs::Fd dir = SafeFs::openFolder(home, folder);
    QByteArrayList names;
    if (!dir || !SafeFs::entryNames(dir.get(), &names))
        return;
    for (const QByteArray &raw : names) {
        const QString name = QString::fromUtf8(raw);
        if (keep(name))
            continue;
        QString why;
        const QString path = folder + u'/' + name;
        const QFileInfo info(path);
        const bool removed = info.isDir() && !info.isSymLink() ? SafeFs::removeTree(home, path, &why)
                                                               : SafeFs::removeFile(home, path, &why);
        logger->logDaemonTrace(removed ? success : failure.arg(why), true);
    }
}

} // namespace

QString ServerDatabaseDownloadScheduler::softLinkMarkerPath(const QString &user, const QString &profile)
{
    const QString home = Paths::homeFolder(profile);
    if (home.isEmpty() || !Paths::isSafeName(user))
        return QString();
    QString rootFolder = HVLocalizedString(QStringLiteral("RootUserFolder"));
    if (rootFolder.startsWith(u'~'))
        rootFolder = home + rootFolder.mid(1);
    rootFolder = Paths::standardize(rootFolder.replace(QLatin1String("%@"), user));
    return HVLocalizedString(QStringLiteral("SoftLinkMarkerFilePath")).replace(QLatin1String("%@"), rootFolder);
}

ServerDatabaseDownloadScheduler::ServerDatabaseDownloadScheduler(CoreOperationsContext context, QObject *parent)
    : QObject(parent)
    , mContext(context)
{
    mHooks.cancelRepositoryDownloads = [logger = mContext.logger](const QString &user) {
        RepositoryDownloads::cancel(*logger, user);
    };
    mHooks.runAccountDownload = [context = mContext](const QString &user, const QString &profile) {
        // The pages, or the whole list in one run when the setting says so.
        // Only a download the service refused for the device or its key is
        // tried again 1,800 s later; one that ended short otherwise stays
        // pending for the next download to resume.
        const std::optional<SVServerDatabaseDownloader::Result> result =
            SVServerDatabaseDownloader::downloadChosenWhenNeeded(context, user, profile);
        // Files checksummed before the account's list arrived and held by it
        // under their seek id need nothing more.
        if (result == SVServerDatabaseDownloader::Result::Completed)
            if (std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(user, profile))
                db->markFilesTheAccountHoldsInSync(profile, QStringLiteral("Online"));
        return result != SVServerDatabaseDownloader::Result::Failed;
    };
}

ServerDatabaseDownloadScheduler::~ServerDatabaseDownloadScheduler()
{
    ServerDatabaseDownloadScheduler *self = this;
    gInstalled.compare_exchange_strong(self, nullptr);
    mServerDBOperationQueue.cancelAllOperations();
}

void ServerDatabaseDownloadScheduler::install(ServerDatabaseDownloadScheduler *scheduler)
{
    gInstalled = scheduler;
}

ServerDatabaseDownloadScheduler *ServerDatabaseDownloadScheduler::installed()
{
    return gInstalled.load();
}

void ServerDatabaseDownloadScheduler::accountDownloadFailed(const QString &user, const QString &profile)
{
    if (ServerDatabaseDownloadScheduler *s = installed())
        QMetaObject::invokeMethod(s, [s, user, profile] { s->startAccountDBDownlaodInFailureForUser(user, profile); });
}

void ServerDatabaseDownloadScheduler::setHooks(Hooks hooks)
{
    if (!hooks.runAccountDownload)
        hooks.runAccountDownload = mHooks.runAccountDownload;
    if (!hooks.cancelRepositoryDownloads)
        hooks.cancelRepositoryDownloads = mHooks.cancelRepositoryDownloads;
    mHooks = std::move(hooks);
}

void ServerDatabaseDownloadScheduler::trace(const QString &line) const
{
    mContext.logger->logDaemonTrace(line, true);
}

QString ServerDatabaseDownloadScheduler::dedupFolder(const QString &user, const QString &profile)
{
    const QString db = SVServerDatabaseController::accountDatabasePath(user, profile);
    return db.isEmpty() ? QString() : QFileInfo(db).path();
}

bool ServerDatabaseDownloadScheduler::isDeduplicationEnabled(const QString &user, const QString &profile)
{
    const QString path = EnumerationRequests::userFilePath(user, profile, QStringLiteral("DeduplicationSettingFilePath"));
    return !path.isEmpty() && ProfileFileReads::readDictionaryAt(path).value(QStringLiteral("deduplicationEnabled")).toBool();
}

bool ServerDatabaseDownloadScheduler::isDeviceInfoPresent(const QString &user, const QString &profile)
{
    const QString own = EnumerationRequests::userFilePath(user, profile, QStringLiteral("DeviceInfoPath"));
    // The daemon's copy counts only with an entry of this profile's.
    return (!own.isEmpty() && QFileInfo::exists(own)) || isSignedInByRootRecord(user, profile);
}

bool ServerDatabaseDownloadScheduler::isSignedInByRootRecord(const QString &user, const QString &profile)
{
    const QString root = FileRegistry::formPath(FileRegistry::S("RootDeviceInfoPath"), QString(), QString(), QString(),
                                                QString(), QString(), QString());
    return !root.isEmpty() && !RootDeviceInfo::entry(ProfileFileReads::readDictionaryAt(root), profile, user).isEmpty();
}

QString ServerDatabaseDownloadScheduler::usernameForAccountDB() const
{
    QMutexLocker lock(&mLock);
    return mUsernameForAccountDB;
}

QString ServerDatabaseDownloadScheduler::profileNameForAccountDB() const
{
    QMutexLocker lock(&mLock);
    return mProfileNameForAccountDB;
}

void ServerDatabaseDownloadScheduler::remember(const QString &user, const QString &profile)
{
    QMutexLocker lock(&mLock);
    mUsernameForAccountDB = user;
    mProfileNameForAccountDB = profile;
}

bool ServerDatabaseDownloadScheduler::isRestartTimerActive() const
{
    return mAccountDBDownloadTimer && mAccountDBDownloadTimer->isActive();
}

void ServerDatabaseDownloadScheduler::waitForDownloads()
{
    // Work below a home hands its downloads to the queue here, once done.
    while (mHomeReads > 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    mServerDBOperationQueue.waitUntilAllOperationsAreFinished();
}

// ---- Start-up -------------------------------------------------------------------

template <typename Found>
void ServerDatabaseDownloadScheduler::readHome(const QString &profile, std::function<Found()> read,
                                               std::function<void(const std::optional<Found> &)> then, qint64 waitMs)
{
    // A name the user database does not know (only under a private root)
    // shares one bound with every other such name.
    const uid_t uid = Processes::uidForUserName(profile).value_or(uid_t(-2));
    ++mHomeReads;
    ProfileFileReads::later(uid, this, std::move(read),
                            std::function<void(std::optional<Found>)>(
                                [this, then = std::move(then)](const std::optional<Found> &found) {
                                    --mHomeReads;
                                    then(found);
                                }),
                            waitMs);
}

void ServerDatabaseDownloadScheduler::inHome(const QString &profile, std::function<void()> work, std::function<void()> then,
                                             qint64 waitMs)
{
    readHome<bool>(
        profile,
        [work = std::move(work)] {
            work();
            return true;
        },
        [then = std::move(then)](const std::optional<bool> &) {
            if (then)
                then();
        },
        waitMs);
}

void ServerDatabaseDownloadScheduler::startAsyncServerDBDownload(const QMap<QString, QString> &homeDirProfile)
{
    // What each home holds is read on a thread of its own: these are every
    // user's files, and one that never answers (a hung share, a FUSE mount
    // of that user's) must hold neither start-up nor the other homes. The
    // rest goes on here, on the scheduler's thread, as each answers.
    struct Found {
        QString user;
        bool deviceInfo = false;
        bool rootRecord = false;
    };
    for (auto it = homeDirProfile.constBegin(); it != homeDirProfile.constEnd(); ++it) {
        const QString home = it.key();
        const QString profile = it.value();
        readHome<Found>(
            profile,
            [home, profile] {
                Found found;
                found.user = loginDetailsAt(home).value(QStringLiteral("Username")).toString();
                found.deviceInfo = !found.user.isEmpty() && isDeviceInfoPresent(found.user, profile);
                found.rootRecord = !found.user.isEmpty() && isSignedInByRootRecord(found.user, profile);
                return found;
            },
            [this, profile](const std::optional<Found> &found) {
                if (!found || found->user.isEmpty())
                    return;
                // Without a device identifier for the account nothing is
                // downloaded, whoever is signed in (only a line is written).
                if (!found->deviceInfo) {
                    trace(QStringLiteral("SolvaneDaemonController :  startAsyncServerDBDownload device-id is not available  "));
                    return;
                }
                // Within an hour of the service's refusal nothing starts:
                // asked again so soon, it refuses again.
                const QVariantMap last = ProfileFileReads::readDictionaryAt(SVServerDatabaseDownloader::lastDownloadPath());
                const QDateTime lastTime = last.value(QStringLiteral("lastServerDownloadTime")).toDateTime();
                if (lastTime.isValid() && !SVServerDatabaseDownloader::mayStartScheduledDownload(Timing::now())) {
                    trace(QStringLiteral(" SolvaneDaemonController : startAsyncServerDBDownload : server download can be done "
                                         "post 60 mins , last download time : %1 ")
                              .arg(lastTime.toString(Qt::ISODate)));
                    return;
                }
                // The daemon starts before any window has registered, so
                // the registry knows nobody yet: then the sign-in the
                // daemon itself recorded for the profile stands (the
                // application hands its account's device record over when
                // it signs in, and only for its own profile). The login
                // details alone are the user's file and prove nothing.
                const QString registered = users()->userLoggedInProfile(profile);
                if (registered.isEmpty() ? !found->rootRecord : registered != found->user)
                    return;
                startServerDBAsyncOperationWithProfilename(profile, found->user);
            });
    }
}

void ServerDatabaseDownloadScheduler::startServerDBAsyncOperationWithProfilename(const QString &profile,
                                                                               const QString &user)
{
    startForProfile(profile, user, {});
}

void ServerDatabaseDownloadScheduler::startForProfile(const QString &profile, const QString &user,
                                                      std::function<void()> after)
{
    trace(QStringLiteral("SolvaneDaemonController : Start of startServerDBAsyncOperation "));
    if (user.isEmpty() || !Paths::isSafeName(user)) {
        if (after)
            after();
        return;
    }
    // The stray-file walk, the settings and what of the databases is there
    // all lie below the home: done on a thread of the profile's own, the
    // rest here once it has answered, in the same order.
    struct Found {
        bool enabled = false;
        // The account's type when its settings do not make it one that
        // deduplicates (read from its files, below the home).
        UserAccountType type = UserAccountType::DedupBySettings;
        bool accountDownloaded = false;
        bool repositoryDownloaded = false;
        bool accountThere = false;
        bool repositoryThere = false;
    };
    HVBackupProgressLogger *logger = mContext.logger;
    readHome<Found>(
        profile,
        [logger, users = users(), user, profile] {
            removeStrayFiles(logger, user, profile);
            Found found;
            found.enabled = isDeduplicationEnabled(user, profile);
            if (!found.enabled)
                found.type = users->typeOfUser(user, profile);
            found.accountDownloaded = SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, profile);
            found.repositoryDownloaded = SVRepoServerDownloader::isRepoDBDownloadedForUser(user, profile);
            const QString account = SVServerDatabaseController::accountDatabasePath(user, profile);
            const QString repository = SVServerDatabaseController::repositoryDatabasePath(user, profile);
            found.accountThere = !account.isEmpty() && QFileInfo::exists(account);
            found.repositoryThere = !repository.isEmpty() && QFileInfo::exists(repository);
            return found;
        },
        [this, user, profile, after = std::move(after)](const std::optional<Found> &found) {
            if (found)
                startForProfileWith(profile, user, found->enabled, found->type, found->accountDownloaded,
                                    found->repositoryDownloaded, found->accountThere || found->repositoryThere);
            if (after)
                after();
        });
}

void ServerDatabaseDownloadScheduler::startForProfileWith(const QString &profile, const QString &user, bool enabled,
                                                          UserAccountType typeRead, bool accountDownloaded,
                                                          bool repositoryDownloaded, bool eitherThere)
{
    checkAndSetUserTypeForDedupWithUsername(user, profile, enabled);
    // Set just now when its settings say so (no file is read for it);
    // otherwise as the worker read it.
    const UserAccountType type = enabled ? users()->typeOfUser(user, profile) : typeRead;
    trace(QStringLiteral("SolvaneDaemonController : StartServerDBAsyncOperation method , Usertype : %1  ").arg(int(type)));
    if (type == UserAccountType::DedupBySettings) {
        // Each database that is missing is downloaded, both at once when
        // neither is there; one whose download never ended counts as
        // missing (its download resumes from its saved row).
        if (!accountDownloaded)
            initiateAccountServerOperationWithUsername(user, profile);
        if (!repositoryDownloaded)
            initiateRepoServerOperationWithUsername(user, profile);
        remember(user, profile);
        return;
    }
    trace(QStringLiteral("SolvaneDaemonController : StartServerDBAsyncOperation : NONDEDUP Usertype "));
    if (eitherThere) {
        // The controllers must not go on with deleted files.
        users()->setShouldRecreateAccountDB(true);
        users()->setShouldRecreateRepoDB(true);
    }
    // The deletions lie below the home, and a repository download still
    // running (it would write into the file deleted here) is waited for:
    // neither on this thread.
    inHome(
        profile,
        [cancel = mHooks.cancelRepositoryDownloads, user, profile, eitherThere] {
            if (eitherThere) {
                cancel(user);
                const QString home = Paths::homeFolder(profile);
                for (const QString &db : {SVServerDatabaseController::accountDatabasePath(user, profile),
                                          SVServerDatabaseController::repositoryDatabasePath(user, profile)})
                    if (!db.isEmpty()) {
                        SafeFs::removeFile(home, db);
                        SafeFs::removeFile(home, db + QStringLiteral("-journal"));
                    }
            }
            removeSideFiles(user, profile);
        },
        {}, kCancelWaitMs);
}

// ---- Account downloads ---------------------------------------------------------------

void ServerDatabaseDownloadScheduler::initiateAccountServerOperationWithUsername(const QString &user, const QString &profile)
{
    trace(QStringLiteral("SolvaneDaemonController : initiateAccountServerOperation method called "));
    // The stray-file walk lies below the home: off this thread, the rest
    // here once it is done.
    HVBackupProgressLogger *logger = mContext.logger;
    inHome(
        profile, [logger, user, profile] { removeStrayFiles(logger, user, profile); },
        [this, user, profile] {
            if (mExecuting.load()) {
                trace(QStringLiteral("SolvaneDaemonController : initiateAccountServerOperation -  SVServerDatabaseDownloader  is "
                                     "executing  "));
                return;
            }
            queueAccountDownload(user, profile);
        });
}

void ServerDatabaseDownloadScheduler::initiateRepoServerOperationWithUsername(const QString &user, const QString &profile)
{
    trace(QStringLiteral("------ initiateRepoServerOperation method called -------"));
    HVBackupProgressLogger *logger = mContext.logger;
    inHome(
        profile, [logger, user, profile] { removeStrayFiles(logger, user, profile); },
        [this, user, profile] {
            if (mHooks.startRepositoryDownload)
                mHooks.startRepositoryDownload(user, profile);
        });
}

void ServerDatabaseDownloadScheduler::queueAccountDownload(const QString &user, const QString &profile)
{
    mServerDBOperationQueue.addOperation([this, user, profile](bool run) {
        if (!run)
            return;
        mExecuting = true;
        const bool completed = mHooks.runAccountDownload(user, profile);
        mExecuting = false;
        if (!completed)
            QMetaObject::invokeMethod(this, [this, user, profile] { startAccountDBDownlaodInFailureForUser(user, profile); });
    });
}

void ServerDatabaseDownloadScheduler::recreateRepoDBPostBackupCompletionWithProfile(const QString &profile)
{
    trace(QStringLiteral("SolvaneDaemonController : Start of recreateRepoDBPostBackupCompletion "));
    // The login details and the repository file lie below the profile's
    // home: read on a thread of their own, so that a hung mount of that
    // user's holds neither this thread nor anyone else's work.
    struct Found {
        QString user;
        bool repository = false;
    };
    const QString home = Paths::homeFolder(profile);
    readHome<Found>(
        profile,
        [home, profile] {
            Found found;
            found.user = loginDetailsAt(home).value(QStringLiteral("Username")).toString();
            if (found.user.isEmpty() || !Paths::isSafeName(found.user))
                return found;
            const QString folder = dedupFolder(found.user, profile);
            found.repository =
                !folder.isEmpty() && QFileInfo::exists(folder + u'/' + found.user + QStringLiteral("_repo.hv"));
            return found;
        },
        [this, profile](const std::optional<Found> &found) {
            // The links made are new entries of the repository: its
            // download goes on from its saved row, and the next request
            // gets a fresh controller on the same file.
            if (!found || !found->repository)
                return;
            initiateRepoServerOperationWithUsername(found->user, profile);
            users()->setShouldRecreateRepoDB(true);
        });
}

bool ServerDatabaseDownloadScheduler::updateCacheDBSkip(UserDS &users, const QString &user, const QString &profile,
                                                        const QStringList &setBeforeChange)
{
    UserDS *ds = &users;
    if (setBeforeChange.isEmpty())
        return ds->ShouldSkipCacheDBCheck();
    const QString path = EnumerationRequests::userFilePath(user, profile, QStringLiteral("BackupsetPath"));
    const QStringList saved = path.isEmpty() ? QStringList() : BackupSetEntries::readFile(path).paths;
    const bool kept = std::any_of(saved.cbegin(), saved.cend(), [&](const QString &p) { return setBeforeChange.contains(p); });
    if (!kept) {
        ds->setShouldSkipCacheDBCheck(true);
        return true;
    }
    ds->setShouldSkipCacheDBCheck(false);
    const std::shared_ptr<DedupFileEnumeration> enumerator = EnumerationRequests::enumeratorFor(profile, user, QStringLiteral("Online"));
    if (enumerator && enumerator->checksumCreationStatus() == 2)
        if (const std::shared_ptr<DataBaseController> db = DataBaseController::controllerForUser(user, profile))
            db->copyMainDBToCacheDB();
    return false;
}

void ServerDatabaseDownloadScheduler::startAccountDBDownlaodInFailureForUser(const QString &user, const QString &profile)
{
    trace(QStringLiteral("SolvaneDaemonController : startAccountDBDownlaodInFailureForUser delegate callback"));
    Timing::singleShot(kRetryAfterFailureMs, this, [this, user, profile] { startScheduledAccountDBDownload(user, profile); });
}

bool ServerDatabaseDownloadScheduler::writeErrorTimeNow(const QString &user, const QString &profile)
{
    // Below the home: only ever on a worker.
    const QString path = SVServerDatabaseDownloader::errorTimePath(user, profile);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    AtomicFile::Options options;
    options.mode = 0600;
    options.trustedBase = Paths::homeFolder(profile);
    PropertyList::writeFile(path, QVariantMap{{QStringLiteral("lastServerDownloadTime"), Timing::now().toUTC()}},
                            PropertyList::Format::Xml, options);
    return true;
}

void ServerDatabaseDownloadScheduler::startScheduledAccountDBDownload(const QString &user, const QString &profile)
{
    trace(QStringLiteral("SolvaneDaemonController : startAccountDBDownload begin after 30 mins since download failed."));
    if (!(mHooks.isOnlineBackupRunning && mHooks.isOnlineBackupRunning(user, profile))) {
        initiateAccountServerOperationWithUsername(user, profile);
        return;
    }
    // The error-time file lies below the home.
    readHome<bool>(
        profile, [user, profile] { return writeErrorTimeNow(user, profile); },
        [this, user, profile](const std::optional<bool> &written) {
            if (written.value_or(false)) {
                trace(QStringLiteral("startScheduledAccountDBDownload : Skipped Account DB download as backup is running"));
                return;
            }
            initiateAccountServerOperationWithUsername(user, profile);
        });
}

void ServerDatabaseDownloadScheduler::startAccountDBDownloadTimer()
{
    delete mAccountDBDownloadTimer;
    mAccountDBDownloadTimer = new Timing::Timer(this);
    mAccountDBDownloadTimer->setInterval(kRestartTimerMs);
    connect(mAccountDBDownloadTimer, &Timing::Timer::timeout, this,
            &ServerDatabaseDownloadScheduler::startAccountDBDownloadForDaemonRestart);
    mAccountDBDownloadTimer->start();
    trace(QStringLiteral(" SolvaneDaemonController : startAccountDBDownloadTimer : Timer started "));
}

void ServerDatabaseDownloadScheduler::startAccountDBDownloadForDaemonRestart()
{
    const QString user = usernameForAccountDB();
    const QString profile = profileNameForAccountDB();
    if (user.isEmpty() || profile.isEmpty() || mRestartCheckPending)
        return;
    // What the checks look at lies below the home: read off this thread,
    // decided here.
    struct Found {
        bool skipped = false;
        QDateTime last;
    };
    const bool running = mHooks.isOnlineBackupRunning && mHooks.isOnlineBackupRunning(user, profile);
    mRestartCheckPending = true;
    readHome<Found>(
        profile,
        [user, profile, running] {
            Found found;
            if (running && writeErrorTimeNow(user, profile)) {
                found.skipped = true;
                return found;
            }
            const QString account = SVServerDatabaseController::accountDatabasePath(user, profile);
            const QString errorTime = SVServerDatabaseDownloader::errorTimePath(user, profile);
            if (account.isEmpty() || !QFileInfo::exists(account) || errorTime.isEmpty() || !QFileInfo::exists(errorTime))
                return found;
            // A database whose download has ended needs none: the tick
            // announces and starts nothing, and stays for a later failure.
            if (SVServerDatabaseDownloader::isAccountDBDownloadedForUser(user, profile))
                return found;
            found.last = ProfileFileReads::readDictionaryAt(errorTime).value(QStringLiteral("lastServerDownloadTime")).toDateTime();
            return found;
        },
        [this, user, profile](const std::optional<Found> &found) {
            mRestartCheckPending = false;
            if (!found)
                return;
            if (found->skipped) {
                trace(QStringLiteral("startAccountDBDownloadForDaemonRestart : Skipped Account DB download as backup is running"));
                return;
            }
            if (!found->last.isValid() || found->last.secsTo(Timing::now()) < kRestartAfterErrorSeconds || !mAccountDBDownloadTimer)
                return;
            trace(QStringLiteral(" SolvaneDaemonController : startAccountDBDownloadForDaemonRestart : account DB download started , "
                                 "last download error time : %1 ")
                      .arg(found->last.toString(Qt::ISODate)));
            initiateAccountServerOperationWithUsername(user, profile);
            // One download per daemon run from this timer.
            mAccountDBDownloadTimer->stop();
            mAccountDBDownloadTimer->deleteLater();
            mAccountDBDownloadTimer = nullptr;
        });
}

void ServerDatabaseDownloadScheduler::accountDBDowloadForLastCreateTimeOnDaemonRestartWithUser(const QString &user,
                                                                                                const QString &profile)
{
    trace(QStringLiteral(" accountDBDowloadForLastCreateTimeOnDaemonRestartWithUser method callled"));
    const QString home = Paths::homeFolder(profile);
    const QString account = SVServerDatabaseController::accountDatabasePath(user, profile);
    if (home.isEmpty() || account.isEmpty())
        return;
    users()->setShouldRecreateAccountDB(true);
    // The deletions lie below the home: off this thread, the download once
    // they are done.
    inHome(
        profile,
        [home, account, user, profile] {
            for (const QString &path : {account, account + QStringLiteral("-journal"),
                                        SVServerDatabaseDownloader::markerPath(user, profile),
                                        SVServerDatabaseDownloader::errorTimePath(user, profile),
                                        SVServerDatabaseDownloader::rowIdPath(user, profile)})
                SafeFs::removeFile(home, path);
        },
        [this, user, profile] { initiateAccountServerOperationWithUsername(user, profile); });
}

// ---- The deduplication message ------------------------------------------------------------

DeduplicationStateMessage ServerDatabaseDownloadScheduler::deduplicationStateOf(const QVariantMap &details)
{
    DeduplicationStateMessage change;
    change.userName = details.value(QStringLiteral("UserName")).toString();
    change.profile = details.value(QStringLiteral("Profile")).toString();
    if (details.contains(QStringLiteral("Deduplication")))
        change.deduplication = details.value(QStringLiteral("Deduplication")).toBool();
    if (details.contains(QStringLiteral("DeviceId")))
        change.deviceId = details.value(QStringLiteral("DeviceId")).toString();
    if (details.contains(QStringLiteral("isNewlyBucketCreated")))
        change.isNewlyBucketCreated = details.value(QStringLiteral("isNewlyBucketCreated")).toBool();
    return change;
}

void ServerDatabaseDownloadScheduler::deduplicationCheckMethodWithDetails(const QVariantMap &details)
{
    deduplicationStateChanged(deduplicationStateOf(details));
}

void ServerDatabaseDownloadScheduler::deduplicationStateChanged(const DeduplicationStateMessage &change)
{
    trace(QStringLiteral("SolvaneDaemonController : Settings TCP message recieved "));
    mIsDedupStateChanged = true;
    if (mHooks.dedupStateChanged)
        mHooks.dedupStateChanged();
    const QString &user = change.userName;
    const QString &profile = change.profile;
    if (change.isNewlyBucketCreated.value_or(false))
        cancelAllServerDBDownloadOperationForUserName(user, profile);
    if (!change.deduplication)
        return;
    if (*change.deduplication) {
        trace(QStringLiteral("SolvaneDaemonController : DEDUPLICATION message from Solvane recieved "));
        checkForDeduplicationWithUser(user, profile, change.deviceId.value_or(QString()));
        return;
    }
    mShouldUpdateUserType = true;
    if (mHooks.userTypeToBeUpdated)
        mHooks.userTypeToBeUpdated();
    trace(QStringLiteral("SolvaneDaemonController : Calling cancelAllServerDBDownloadOperation method "));
    if (mHooks.enumerationNow)
        mHooks.enumerationNow(user, profile);
    cancelAllServerDBDownloadOperationForUserName(user, profile);
}

void ServerDatabaseDownloadScheduler::checkForDeduplicationWithUser(const QString &user, const QString &profile,
                                                                    const QString &deviceId)
{
    trace(QStringLiteral("SolvaneDaemonController : checkForDeduplicationWithUser start "));
    if (deviceId.isEmpty())
        return;
    // The user's settings lie below the home: read off this thread.
    readHome<bool>(
        profile, [user, profile] { return isDeduplicationEnabled(user, profile); },
        [this, user, profile](const std::optional<bool> &enabled) {
            if (!enabled.value_or(false))
                return;
            trace(QStringLiteral("SolvaneDaemonController : checkForDeduplicationWithUser server download and enumeration start "
                                 "on DEDUPLICATION enable "));
            users()->setShouldRecreateRepoDB(true);
            users()->setShouldRecreateAccountDB(true);
            // The enumeration is asked once the per-profile start has
            // queued its downloads.
            startForProfile(profile, user, [this, user, profile] {
                if (mHooks.enumerationNow)
                    mHooks.enumerationNow(user, profile);
            });
        });
}

void ServerDatabaseDownloadScheduler::cancelAllServerDBDownloadOperationForUserName(const QString &user, const QString &profile)
{
    cancelAllThen(user, profile, {});
}

void ServerDatabaseDownloadScheduler::cancelAllThen(const QString &user, const QString &profile, std::function<void()> after)
{
    trace(QStringLiteral("SolvaneDaemonController :  CancelAllServerDBDownloadOperation method start"));
    mServerDBOperationQueue.cancelAllOperations();
    const QString folder = dedupFolder(user, profile);
    // The registry's controller must not go on with a deleted file.
    if (!folder.isEmpty())
        users()->setShouldRecreateAccountDB(true);
    // A repository download still running would write its position back
    // into the folder emptied below, and a later download would resume
    // there over an empty database: it ends first. The wait for it, the
    // pause and the deletions below the home hold a worker, never this
    // thread (which serves every user).
    inHome(
        profile,
        [logger = mContext.logger, cancel = mHooks.cancelRepositoryDownloads, user, profile, folder] {
            cancel(user);
            Timing::sleepMs(kCancelPauseMs);
            if (!folder.isEmpty())
                removeFolderEntries(logger, Paths::homeFolder(profile), folder, [](const QString &) { return false; },
                                    QStringLiteral(" SolvaneDaemonController : cancelAllServerDBDownloadOperation  Files delete success "),
                                    QStringLiteral(" SolvaneDaemonController : cancelAllServerDBDownloadOperation File Delete : Error : %1"));
            removeSideFiles(user, profile);
        },
        std::move(after), kCancelWaitMs);
}

void ServerDatabaseDownloadScheduler::redownloadAfterAdoption(const QString &user, const QString &profile)
{
    trace(QStringLiteral("SolvaneDaemonController : databases downloaded again after adoption for user %1 profile %2").arg(user, profile));
    // The downloads start once the folder is empty.
    cancelAllThen(user, profile, [this, user, profile] {
        users()->setShouldRecreateAccountDB(true);
        initiateAccountServerOperationWithUsername(user, profile);
        readHome<bool>(
            profile, [user, profile] { return SVRepoServerDownloader::isRepoDBDownloadedForUser(user, profile); },
            [this, user, profile](const std::optional<bool> &downloaded) {
                if (downloaded.value_or(false))
                    return;
                users()->setShouldRecreateRepoDB(true);
                initiateRepoServerOperationWithUsername(user, profile);
            });
    });
}

void ServerDatabaseDownloadScheduler::removeDBRelatedFilesWhenServerDBDeletedForUser(const QString &user, const QString &profile)
{
    inHome(profile, [user, profile] { removeSideFiles(user, profile); }, {});
}

void ServerDatabaseDownloadScheduler::removeSideFiles(const QString &user, const QString &profile)
{
    const QString home = Paths::homeFolder(profile);
    for (const QString &path : {SVRepoServerDownloader::rowIdPath(user, profile), SVServerDatabaseDownloader::rowIdPath(user, profile),
                                SVServerDatabaseDownloader::errorTimePath(user, profile)})
        if (!path.isEmpty())
            SafeFs::removeFile(home, path);
}

void ServerDatabaseDownloadScheduler::checkandRemoveAllTempFilesIfPresent(const QString &user, const QString &profile)
{
    removeStrayFiles(mContext.logger, user, profile);
}

void ServerDatabaseDownloadScheduler::removeStrayFiles(HVBackupProgressLogger *logger, const QString &user,
                                                       const QString &profile)
{
    logger->logDaemonTrace(QStringLiteral(" SolvaneDaemonController : checkandRemoveAllTempFilesIfPresent method start "), true);
    const QString folder = dedupFolder(user, profile);
    const QString home = Paths::homeFolder(profile);
    if (folder.isEmpty())
        return;
    // The databases, the downloads' markers and their resume state stay
    // (the row-id and error-time files lie in this folder too).
    const QStringList keep{QFileInfo(SVServerDatabaseController::accountDatabasePath(user, profile)).fileName(),
                           user + QStringLiteral("_repo.hv"),
                           QFileInfo(SVServerDatabaseDownloader::markerPath(user, profile)).fileName(),
                           QFileInfo(SVServerDatabaseDownloader::rowIdPath(user, profile)).fileName(),
                           QFileInfo(SVServerDatabaseDownloader::errorTimePath(user, profile)).fileName(),
                           QFileInfo(SVRepoServerDownloader::markerPath(user, profile)).fileName(),
                           QFileInfo(SVRepoServerDownloader::rowIdPath(user, profile)).fileName()};
    removeFolderEntries(
        logger, home, folder,
        [&keep](const QString &name) { return keep.contains(name) || name.contains(QLatin1String("journal"), Qt::CaseInsensitive); },
        QStringLiteral("SolvaneDaemonController :  checkandRemoveAllTempFilesIfPresent  Files delete success "),
        QStringLiteral("SolvaneDaemonController : checkandRemoveAllTempFilesIfPresent File Delete : Error : %1 "));
    const QString marker = softLinkMarkerPath(user, profile);
    if (!marker.isEmpty())
        SafeFs::removeFile(home, marker);
}

void ServerDatabaseDownloadScheduler::checkAndSetUserTypeForDedupWithUsername(const QString &user, const QString &profile,
                                                                             bool deduplicationEnabled)
{
    trace(QStringLiteral("SolvaneDaemonController : Start of checkAndSetUserTypeForDedupWithUsername "));
    if (!deduplicationEnabled)
        return;
    trace(QStringLiteral("SolvaneDaemonController : INSIDE IF checkAndSetUserTypeForDedupWithUsername "));
    UserDS *ds = users();
    ds->setShouldUpdateDedupType(true);
    ds->setUserType(UserAccountType::DedupBySettings, user, profile);
    ds->setShouldUpdateDedupType(false);
}

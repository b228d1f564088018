/*
 * Gathers image paths into batches and has each batch's thumbnails made in a fresh work folder and
 * then uploaded. A full batch becomes a ThumbnailOperation on mQueue; it creates the folder and
 * starts a ThumbnailController, whose upload comes back through queueUpload onto the separate
 * mUploadQueue. The pending images, queued operations and live controllers are shared between
 * threads under mILock. creatAndUploadResidualThumbnail belongs after the last image: it flushes
 * the partial batch and queues the job that reports the end. The manager must be owned by a
 * shared_ptr, because queued jobs keep it alive through shared_from_this.
 */
#include "thumbnails/ThumbnailOperationManager.h"

#include "foundation/ProfileFileReads.h"
#include "foundation/AccountLoginDetails.h"
#include "foundation/HVDaemonUtility.h"
#include "foundation/UserDS.h"
#include "utility/ProxySettings.h"
#include "platform/Processes.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/SafeFs.h"
#include "logging/HVBackupProgressLogger.h"
#include "settingskeys/HVLocalizedString.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <thread>

namespace {

void trace(const QString &text)
{
    HVBackupProgressLogger::progressLogger()->logInteractiveTrace(QStringLiteral("[Thumbnails] ") + text, false);
}

} // namespace

// ---- ThumbnailOperation ------------------------------------------------------

ThumbnailOperation::ThumbnailOperation(const QStringList &images, std::shared_ptr<ThumbnailOperationManager> controller)
    : mImgFiles(images), mController(std::move(controller))
{
}

void ThumbnailOperation::main()
{
    // Covers a cancel that arrives while the operation is still waiting; once a batch runs, it is
    // stopped through its controller instead.
    if (!mCancelled)
        createAndUploadThumbnails();
}

void ThumbnailOperation::createAndUploadThumbnails()
{
    ThumbnailOperationManager *queue = mController.get();
    if (!queue || queue->mUser().userName().isEmpty() || mImgFiles.isEmpty() || queue->isCancelled())
        return;
    const QString parent = queue->workFolderParent();
    const QString base = queue->trustedBase();
    if (parent.isEmpty() || base.isEmpty()) {
        trace(QStringLiteral("No account folder for the thumbnails of %1").arg(queue->mUser().userName()));
        return;
    }
    // The name joins the time in milliseconds with the number of controllers alive, for example
    // Thumbs_<time>_2 while two earlier batches are unfinished. The Thumbs_ prefix must stay in
    // step with the filter in takeOverStaleFolders, which finds leftovers by it.
    const QString folder = QStringLiteral("%1/Thumbs_%2_%3")
                               .arg(parent, HVDaemonUtility::getLogTimeWithMiliSeconds())
                               .arg(queue->ctrlCount());
    // The work folder is root's own and private, made afresh.
    QString error;
    SafeFs::FolderOptions parentOptions;
    parentOptions.mode = 0755;
    parentOptions.onlyNew = true;
    SafeFs::FolderOptions options;
    options.mode = 0700;
    options.owner = 0;
    options.group = 0;
    // The order matters: the parent has to exist first, then anything already at the folder's path
    // is removed, so the last step starts from nothing. The chain stops at the first failure, and
    // error then holds that step's reason for the trace.
    if (!SafeFs::makeFolders(base, parent, parentOptions, &error) || !SafeFs::removeTree(base, folder, &error)
        || !SafeFs::makeFolders(base, folder, options, &error)) {
        trace(QStringLiteral("Work folder %1 not made: %2").arg(folder, error));
        return;
    }
    auto controller = std::make_shared<ThumbnailController>(folder, queue->userDetails(), base);
    // Registered before it starts, so that the delegate and upload launcher are set when
    // generation ends and a cancel from another thread can already reach it.
    queue->addController(controller);
    controller->startThumbnailGenerationAndUploadForFiles(mImgFiles, true);
}

// ---- ThumbnailOperationManager -----------------------------------------------

ThumbnailOperationManager::ThumbnailOperationManager(const SolvaneUserData &user, const QString &profile)
    : mUserData(user), mProfile(profile), mQueue(std::make_unique<OneWideQueue>(QStringLiteral("thumbnails"))),
      mUploadQueue(std::make_unique<OneWideQueue>(QStringLiteral("thumbnailUploads")))
{
}

// Queued jobs hold a shared reference to the manager, so the last reference may be dropped by a
// job of one of these two queues, with the destructor then running from there.
ThumbnailOperationManager::~ThumbnailOperationManager()
{
    OneWideQueue::retire(mQueue);
    OneWideQueue::retire(mUploadQueue);
}

void ThumbnailOperationManager::setMDestinationPath(const QString &path)
{
    std::lock_guard lock(mILock);
    mDestination = path;
}

QString ThumbnailOperationManager::mDestinationPath() const
{
    std::lock_guard lock(mILock);
    return mDestination;
}

// The work folders live in the daemon's own folder, not the user's: the
// utility reads the thumbnails there by path as root, and in a folder the
// user can write, a renamed work folder with links in its place (or a
// planted "stale" one) would have root's files uploaded to the account.
QString ThumbnailOperationManager::trustedBase() const
{
    const QString base = HVLocalizedString(QStringLiteral("ThumbnailWorkFolderPath"));
    if (!base.startsWith(QLatin1Char('/')))
        return QString();
    // Below root's own folders only: made by path like the daemon's other state.
    if (!QDir().mkpath(base))
        return QString();
    // An empty result means there is no usable base; workFolderParent passes it on as empty, and
    // callers then make no folder.
    return base;
}

QString ThumbnailOperationManager::workFolderParent() const
{
    // Both names become components of a path that root creates and removes below, so they are
    // checked before being joined. With base /B, profile p and user u the result is /B/p/u.
    if (!Paths::isSafeName(mUserData.userName()) || !Paths::isSafeName(mProfile))
        return QString();
    const QString base = trustedBase();
    return base.isEmpty() ? QString() : base + QLatin1Char('/') + mProfile + QLatin1Char('/') + mUserData.userName();
}

// Builds a new snapshot for each controller from the account data and the profile's files, so a
// changed destination or proxy setting applies to batches started later, not to those already
// running.
ThumbnailUserDetails ThumbnailOperationManager::userDetails() const
{
    ThumbnailUserDetails d;
    d.username = mUserData.userName();
    d.password = mUserData.encodedPwd();
    d.server = mUserData.vornServerIP();
    d.port = mUserData.port();
    d.isVornUser = true;
    d.isDefaultKey = mUserData.isDefaultKeyAccount();
    d.privateKeyPath = mUserData.encodedPrivKey();
    // The account type picks the executable: both dedup types use the dedup one, every other type
    // the plain one.
    const UserAccountType type = UserDS::userDsObject()->typeOfUser(mUserData.userName(), mProfile);
    const bool dedup = type == UserAccountType::DedupBySettings || type == UserAccountType::Dedup;
    d.ExePath = HVLocalizedString(dedup ? QStringLiteral("ExecuterPathDedupVorn") : QStringLiteral("ExecuterPathVorn"));
    d.destination = mDestinationPath();
    d.SyncFolderPath = QStringLiteral("/");
    d.serverIP = mUserData.serverIP();
    const QString info = AccountLoginDetails::homePath(QStringLiteral("DeviceInfoPath"), Paths::homeFolder(mProfile), {d.username});
    if (!info.isEmpty() && QFileInfo::exists(info))
        d.deviceID = ProfileFileReads::readDictionaryAt(info).value(QStringLiteral("device_id")).toString();
    // The uploads take the profile's proxy, as the backup's own runs do.
    d.proxyArgument = ProxySettings::utilityArgument(ProfileFileReads::readDictionaryAt(
        AccountLoginDetails::homePath(QStringLiteral("ProxySetting"), Paths::homeFolder(mProfile), {})));
    const QString keyFile = AccountLoginDetails::homePath(QStringLiteral("EncKeyPath"), Paths::homeFolder(mProfile), {d.username});
    // The suffix is appended straight to the file name, with no separator: a key file /x/K gives
    // /x/KENCL. Without a key path the field stays empty rather than becoming a bare suffix.
    d.encodedKeyFile = keyFile.isEmpty() ? QString() : keyFile + QStringLiteral("ENCL");
    // The pictures are the profile's user's: read as that user, never as root.
    d.imageReader = Processes::identityOfUser(mProfile);
    return d;
}

// Drops a path already waiting in the current batch. The path that brings the count to kBatchSize
// hands the whole batch over; after that the same path can be collected again, since duplicates
// are checked only against the pending batch.
void ThumbnailOperationManager::addToCraeteThumbnail(const QString &path)
{
    QStringList batch;
    {
        std::lock_guard lock(mILock);
        if (mCancelled || imageFiles.contains(path))
            return;
        imageFiles.insert(path);
        mImageOrder << path;
        if (imageFiles.size() < kBatchSize)
            return;
        batch = mImageOrder;
        imageFiles.clear();
        mImageOrder.clear();
    }
    // Called after the lock's scope has ended, because queueOperation takes mILock itself.
    queueOperation(batch);
}

void ThumbnailOperationManager::creatAndUploadResidualThumbnail()
{
    QStringList batch;
    {
        std::lock_guard lock(mILock);
        batch = mImageOrder;
        imageFiles.clear();
        mImageOrder.clear();
    }
    if (!batch.isEmpty())
        queueOperation(batch);
    mLastUploadFlag = true;
    // After the last batch and its upload the registry forgets this queue,
    // also when there was nothing left to make.
    std::shared_ptr<ThumbnailOperationManager> self = shared_from_this();
    // Queued behind all the batches, so it runs once their operations have been handled. When it
    // is skipped by a cancel, cancelAllOperations has its own call that reports the end.
    mQueue->addOperation([self](bool run) {
        if (!run)
            return;
        // The last batches' ends are told on their generators' own threads:
        // their uploads are queued before the job's end.
        self->waitForGenerationEnds();
        // Ignores its argument on purpose: the end is reported even if the upload queue hands the
        // job back as cancelled.
        self->queueUpload([self](bool) { self->thumbnailUploadFinished(); });
    });
}

void ThumbnailOperationManager::queueOperation(const QStringList &images)
{
    std::shared_ptr<ThumbnailOperationManager> self = shared_from_this();
    auto operation = std::make_shared<ThumbnailOperation>(images, self);
    {
        std::lock_guard lock(mILock);
        // Checked under the same lock under which cancelAllOperations sets the flag and copies
        // mOperations, so an operation is either refused here or included in that copy.
        if (mCancelled)
            return;
        mQueuedBatches << int(images.size());
        mOperations << operation;
    }
    mQueue->addOperation([self, operation](bool run) {
        if (run) {
            // Done once, ahead of the first batch that really runs, so leftovers of earlier runs
            // are handled only when there is thumbnail work to do.
            if (!self->mStaleChecked) {
                self->mStaleChecked = true;
                self->takeOverStaleFolders();
            }
            operation->main();
        }
        // Reached whether or not the operation ran, so that skipped ones leave mOperations too.
        std::lock_guard lock(self->mILock);
        self->mOperations.removeOne(operation);
    });
}

// Gives each old work folder one more upload. A folder with the success or retried marker is
// deleted; otherwise it is marked as retried and uploaded again, so a second failure leads to
// deletion on a later pass.
void ThumbnailOperationManager::takeOverStaleFolders()
{
    const QString parent = workFolderParent();
    const QString base = trustedBase();
    if (parent.isEmpty())
        return;
    const QStringList names = QDir(parent).entryList({QStringLiteral("Thumbs_*")}, QDir::Dirs | QDir::NoSymLinks);
    for (const QString &name : names) {
        const QString folder = parent + QLatin1Char('/') + name;
        // Young folders are left alone, as they may still be in use. A modification time in the
        // future gives a negative age, which is also below the limit, so such a folder is skipped.
        const QDir dir(folder);
        // Measured as the file system dates it, by the wall clock.
        if (QFileInfo(folder).lastModified().secsTo(QDateTime::currentDateTime()) < kStaleFolderAgeSeconds)
            continue;
        if (dir.exists(QLatin1String(ThumbnailController::kSuccessMarker))
            || dir.exists(QLatin1String(ThumbnailController::kRetriedMarker))) {
            trace(QStringLiteral("Removing the work folder %1 of an earlier run").arg(folder));
            SafeFs::removeTree(base, folder);
            continue;
        }
        // Uploaded once more; removed when that fails as well.
        AtomicFile::Options options;
        options.trustedBase = base;
        // Written before the upload starts, so a daemon that stops halfway still finds the attempt
        // recorded.
        AtomicFile::write(folder + QLatin1Char('/') + QLatin1String(ThumbnailController::kRetriedMarker), QByteArray(),
                          options);
        trace(QStringLiteral("Uploading the work folder %1 of an earlier run again").arg(folder));
        auto controller = ThumbnailController::initWithDestinationFolerOnlyThumbnailBackup(folder, userDetails(), base);
        addController(controller);
        controller->thumbnailBackup();
    }
}

void ThumbnailOperationManager::queueUpload(std::function<void(bool run)> upload)
{
    std::shared_ptr<ThumbnailOperationManager> self = shared_from_this();
    // The upload is called even after a cancel, with false, so that the job can finish its
    // bookkeeping instead of vanishing silently.
    mUploadQueue->addOperation([self, upload = std::move(upload)](bool run) { upload(run && !self->mCancelled); });
}

void ThumbnailOperationManager::cancelAllOperations()
{
    QList<std::shared_ptr<ThumbnailController>> controllers;
    QList<std::shared_ptr<ThumbnailOperation>> operations;
    {
        std::lock_guard lock(mILock);
        mCancelled = true;
        imageFiles.clear();
        mImageOrder.clear();
        controllers = mThumbCCollection;
        operations = mOperations;
    }
    // Works on copies with the lock released, since a controller that reports its end calls
    // removeController, which takes mILock.
    for (const auto &operation : operations)
        operation->cancel();
    for (const auto &controller : controllers)
        controller->cancel();
    mQueue->cancelAllOperations();
    mUploadQueue->cancelAllOperations();
    thumbnailUploadFinished();
}

void ThumbnailOperationManager::addController(const std::shared_ptr<ThumbnailController> &controller)
{
    // The controller reports to this queue and uploads on its upload queue.
    controller->setSelf(controller);
    controller->setDelegate(this);
    // The controller is held in mThumbCCollection, so a shared reference in its launcher would
    // form a cycle and keep both alive. Once the manager is gone the job is told at once that it
    // will not run.
    std::weak_ptr<ThumbnailOperationManager> weak = weak_from_this();
    controller->setUploadLauncher([weak](std::function<void(bool)> job) {
        if (auto manager = weak.lock())
            manager->queueUpload(std::move(job));
        else
            job(false);
    });
    std::lock_guard lock(mILock);
    mThumbCCollection << controller;
    // Catches a controller registered after cancelAllOperations copied the collection, which that
    // loop would miss.
    if (mCancelled)
        controller->cancel();
}

void ThumbnailOperationManager::removeController(ThumbnailController *controller)
{
    // Declared before the lock so that it is destroyed after it: if this was the last reference,
    // the controller's destructor runs with mILock already released.
    std::shared_ptr<ThumbnailController> removed;
    std::lock_guard lock(mILock);
    for (qsizetype i = 0; i < mThumbCCollection.size(); ++i) {
        if (mThumbCCollection.at(i).get() == controller) {
            removed = mThumbCCollection.takeAt(i);
            break;
        }
    }
}

int ThumbnailOperationManager::ctrlCount() const
{
    std::lock_guard lock(mILock);
    return int(mThumbCCollection.size());
}

void ThumbnailOperationManager::didThumbnailOperationFinished(ThumbnailController *controller)
{
    removeController(controller);
}

void ThumbnailOperationManager::thumbnailUploadFinished()
{
    bool expected = false;
    // Both a cancel and the final upload job arrive here, possibly from different threads; the
    // atomic exchange lets only the first one report.
    if (!mFinishedReported.compare_exchange_strong(expected, true))
        return;
    UserDS::userDsObject()->thumbnailJobFinishedForUser(mUserData.userName());
}

QList<int> ThumbnailOperationManager::queuedBatches() const
{
    std::lock_guard lock(mILock);
    return mQueuedBatches;
}

// Waits on a copy without holding mILock, because an end being delivered may need that lock to
// remove its controller. The copied references keep the controllers alive meanwhile.
void ThumbnailOperationManager::waitForGenerationEnds()
{
    QList<std::shared_ptr<ThumbnailController>> controllers;
    {
        std::lock_guard lock(mILock);
        controllers = mThumbCCollection;
    }
    for (const auto &controller : controllers)
        controller->waitForGeneratorEnd();
}

// Follows the flow of the work: operations start generators, the generators' ends queue uploads,
// so the upload queue is waited for last. In another order an upload could still be added after
// its wait.
void ThumbnailOperationManager::waitUntilIdle()
{
    mQueue->waitUntilAllOperationsAreFinished();
    waitForGenerationEnds();
    mUploadQueue->waitUntilAllOperationsAreFinished();
}

/*
 * Carries one batch from image paths to uploaded thumbnails, standing between the generator and
 * the upload manager as the delegate of both. The generator's end report leads to thumbnailBackup,
 * which goes through the launcher when one is set, and the manager's end report decides whether
 * the work folder is removed. The ends meet in finish(), which tells the delegate once. cancel()
 * may come from outside between two steps, so mCancelled is looked at again before the upload
 * begins.
 */
#include "thumbnails/ThumbnailController.h"

#include "platform/AtomicFile.h"
#include "platform/SafeFs.h"
#include "logging/HVBackupProgressLogger.h"

#include <QDir>

// The keys must match those in fromMap. imageReader is not put in the map, so details that went
// through it have no reader and can serve an upload, but their images cannot be read.
QVariantMap ThumbnailUserDetails::toMap() const
{
    return {{QStringLiteral("username"), username},   {QStringLiteral("password"), password},
            {QStringLiteral("server"), server},       {QStringLiteral("port"), port},
            {QStringLiteral("isVornUser"), isVornUser}, {QStringLiteral("isDefaultKey"), isDefaultKey},
            {QStringLiteral("privateKeyPath"), privateKeyPath}, {QStringLiteral("ExePath"), ExePath},
            {QStringLiteral("destination"), destination}, {QStringLiteral("SyncFolderPath"), SyncFolderPath},
            {QStringLiteral("serverIP"), serverIP},   {QStringLiteral("device_id"), deviceID},
            {QStringLiteral("proxy"), proxyArgument}, {QStringLiteral("encodedKeyFile"), encodedKeyFile}};
}

ThumbnailUserDetails ThumbnailUserDetails::fromMap(const QVariantMap &map)
{
    ThumbnailUserDetails d;
    d.username = map.value(QStringLiteral("username")).toString();
    d.password = map.value(QStringLiteral("password")).toString();
    d.server = map.value(QStringLiteral("server")).toString();
    d.port = map.value(QStringLiteral("port")).toString();
    // A missing key gives the same default as the struct: true for the two flags, "/" for
    // SyncFolderPath, and empty text for the other strings.
    d.isVornUser = map.value(QStringLiteral("isVornUser"), true).toBool();
    d.isDefaultKey = map.value(QStringLiteral("isDefaultKey"), true).toBool();
    d.privateKeyPath = map.value(QStringLiteral("privateKeyPath")).toString();
    d.ExePath = map.value(QStringLiteral("ExePath")).toString();
    d.destination = map.value(QStringLiteral("destination")).toString();
    d.SyncFolderPath = map.value(QStringLiteral("SyncFolderPath"), QStringLiteral("/")).toString();
    d.serverIP = map.value(QStringLiteral("serverIP")).toString();
    d.deviceID = map.value(QStringLiteral("device_id")).toString();
    d.proxyArgument = map.value(QStringLiteral("proxy")).toString();
    d.encodedKeyFile = map.value(QStringLiteral("encodedKeyFile")).toString();
    return d;
}

ThumbnailController::ThumbnailController(const QString &folder, const ThumbnailUserDetails &details,
                                         const QString &trustedBase)
    : mUserDetails(details), mDestinationFolder(QDir::cleanPath(folder)), mTrustedBase(trustedBase)
{
    // The manager and the generator are members, so the plain pointer to this that they hold as
    // delegate stays good for as long as they exist.
    ThumbnailBackupManager &up = mThumbnailBackupManager;
    up.setBackupSuccessStatus(false);
    up.setBackupDelegate(this);
    up.SetUserName(details.username);
    up.SetPassword(details.password);
    up.SetServerIP(details.server);
    up.setNewServerIP(details.serverIP);
    up.SetPortStr(details.port);
    up.SetVornUser(details.isVornUser);
    up.SetDefaultKeyFlag(details.isDefaultKey);
    up.SetPrivateKeyPath(details.privateKeyPath);
    up.SetExecutorPath(details.ExePath);
    up.setSyncFolderPath(details.SyncFolderPath);
    up.setDeviceID(details.deviceID);
    up.setProxyArgument(details.proxyArgument);
    up.setEncodedKeyFile(details.encodedKeyFile);
    up.setTrustedBase(trustedBase);
    // The first size is a box the whole picture is fitted into; the other two are squares cut from
    // its middle.
    mThumbnailGenerator.setInternediateSize1(QSize(1280, 960));
    mThumbnailGenerator.setIntermediateSize2(QSize(135, 135));
    mThumbnailGenerator.setIntermediateSize3(QSize(40, 40));
    mThumbnailGenerator.setDelegate(this);
    mThumbnailGenerator.setDestinationFolder(mDestinationFolder);
    mThumbnailGenerator.setTrustedBase(trustedBase);
    mThumbnailGenerator.setImageReader(details.imageReader);
}

std::shared_ptr<ThumbnailController> ThumbnailController::initWithDestinationFolerOnlyThumbnailBackup(
    const QString &folder, const ThumbnailUserDetails &details, const QString &trustedBase)
{
    auto controller = std::make_shared<ThumbnailController>(folder, details, trustedBase);
    controller->mOnlyBackup = true;
    // Without a delegate no generator report can start or end anything; the caller begins the
    // upload itself with thumbnailBackup.
    controller->mThumbnailGenerator.setDelegate(nullptr);
    return controller;
}

void ThumbnailController::startThumbnailGenerationAndUploadForFiles(const QStringList &images, bool last)
{
    for (const QString &image : images)
        checkAndConstructSourceFiles(image);
    // Full lists are written while the images are collected; the last call writes what is left
    // over.
    if (last)
        mThumbnailGenerator.writeSourceFilesList();
    mThumbnailGenerator.generateThumbnailsSync();
}

void ThumbnailController::didThumbnailGeneratorFinished(ThumbnailGenerator *)
{
    thumbnailBackup();
}

// Comes for an unreadable source list or a cancelled run. Single images that failed do not lead
// here.
void ThumbnailController::didThumbnailGenerationFailed(ThumbnailGenerator *)
{
    removeThumbnailFolder();
    finish();
}

void ThumbnailController::thumbnailBackup()
{
    if (mCancelled) {
        removeThumbnailFolder();
        finish();
        return;
    }
    // With no launcher the upload runs at once and blocks the calling thread.
    if (!mLauncher) {
        startThumbnailBackup();
        return;
    }
    // The job holds this pointer, so the controller lives until the queue has run or dropped it.
    // It is null when setSelf was not called, and then the owner must keep the controller alive.
    std::shared_ptr<ThumbnailController> self = mSelf.lock();
    mLauncher([this, self](bool run) {
        // Asked again, since a cancel may come while the job waits in the queue.
        if (run && !mCancelled) {
            startThumbnailBackup();
        } else {
            removeThumbnailFolder();
            finish();
        }
    });
}

void ThumbnailController::startThumbnailBackup()
{
    // "Mac1/Photos" becomes "/Mac1/Photos"; an empty destination becomes "/", so the manager does
    // not refuse it as empty.
    mThumbnailBackupManager.backupFolder(mDestinationFolder, QStringLiteral("/") + mUserDetails.destination);
}

// The marker is an empty file whose name says it all. The callers here go on even when it cannot
// be written.
bool ThumbnailController::writeMarker(const char *name)
{
    AtomicFile::Options options;
    options.mode = 0600;
    options.trustedBase = mTrustedBase;
    return AtomicFile::write(mDestinationFolder + QLatin1Char('/') + QLatin1String(name), QByteArray(), options);
}

void ThumbnailController::didThumbnailBackupStarted(ThumbnailBackupManager *)
{
    writeMarker(kProgressMarker);
}

void ThumbnailController::didThumbnailBackupFinished(ThumbnailBackupManager *manager)
{
    // An empty upload list also counts as success, with the folder already removed by the manager;
    // hence the test that it exists before it is marked.
    if (manager->isBackupSuccess()) {
        // Confirmed: marked first, so a folder that cannot be removed now
        // is known as done by the next run.
        if (QDir(mDestinationFolder).exists())
            writeMarker(kSuccessMarker);
        removeThumbnailFolder();
    } else {
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
            QStringLiteral("[Thumbnails] The thumbnails of %1 were not uploaded").arg(mDestinationFolder), false);
        // A failed upload-only run does not keep its folder for another try.
        if (mCancelled || mOnlyBackup)
            removeThumbnailFolder();
    }
    finish();
}

void ThumbnailController::removeThumbnailFolder()
{
    QString error;
    if (QDir(mDestinationFolder).exists() && !SafeFs::removeTree(mTrustedBase, mDestinationFolder, &error))
        HVBackupProgressLogger::progressLogger()->logInteractiveTrace(
            QStringLiteral("[Thumbnails] Work folder not removed: %1").arg(error), false);
}

void ThumbnailController::cancel()
{
    // Set before the two calls, so a step that ends because of them already sees the cancel.
    // finish() is left to that step.
    mCancelled = true;
    mThumbnailGenerator.cancel();
    mThumbnailBackupManager.stop();
}

void ThumbnailController::finish()
{
    bool expected = false;
    // Just the first caller turns false into true; a second end, such as one after a cancel,
    // returns without telling the delegate again.
    if (!mFinished.compare_exchange_strong(expected, true))
        return;
    if (mDelegate)
        mDelegate->didThumbnailOperationFinished(this);
}

#pragma once
// The thumbnail work of a user's online backups.
//
// ThumbnailOperationManager is the per-user queue (UserDS keeps it by
// account user name): the backup hands it every image it sent; each 25th
// distinct image queues a ThumbnailOperation over the 25, and the end of
// the backup queues one over the rest. Operations run one at a time: each
// makes a work folder "Thumbs_<stamp>_<n>" below the account's folder
// ("RootUserFolder"; root's, 0700), has a ThumbnailController make the
// thumbnails there and upload the folder to the backup's destination. The
// uploads run one at a time on a queue of their own, so the next batch is
// made while the last one goes up.
//
// Every operation ends in didThumbnailOperationFinished, whether its
// thumbnails went up, could not be made or could not be uploaded; after
// the residual batch the queue tells the registry that its job is done, so
// the next backup gets a fresh queue. A work folder goes as soon as its
// upload is confirmed ("thumbnail_success" is written first, so a folder
// that could not be removed is known as done). A work folder left by a run
// that did not end (a killed daemon) is found when the next queue is made:
// one whose upload was confirmed is removed; the others are uploaded once
// more ("thumbnail_retried" marks them) and removed when that fails too.
//
// A stop of the backup (cancelAllOperations) drops the queued operations
// and uploads, stops the one being made before its next image and kills
// the utility of the upload in progress; their work folders are removed.
#include "thumbnails/ThumbnailController.h"

#include "filestate/OneWideQueue.h"
#include "model/SolvaneUserData.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

class ThumbnailOperationManager;

// One batch of images.
class ThumbnailOperation {
public:
    ThumbnailOperation(const QStringList &images, std::shared_ptr<ThumbnailOperationManager> controller);
    void main();
    void createAndUploadThumbnails();
    void cancel() { mCancelled = true; }
    const QStringList &imgFiles() const { return mImgFiles; }

private:
    QStringList mImgFiles;
    std::shared_ptr<ThumbnailOperationManager> mController;
    std::atomic<bool> mCancelled{false};
};

class ThumbnailOperationManager : public ThumbnailControllerHandler,
                                  public std::enable_shared_from_this<ThumbnailOperationManager> {
public:
    static constexpr int kBatchSize = 25;
    // A work folder untouched this long belongs to no live queue: younger
    // ones may be another backup's, still waiting for or in their upload.
    static constexpr qint64 kStaleFolderAgeSeconds = 14400;

    ThumbnailOperationManager(const SolvaneUserData &user, const QString &profile);
    ~ThumbnailOperationManager() override;

    const SolvaneUserData &mUser() const { return mUserData; }
    QString profile() const { return mProfile; }
    void setMDestinationPath(const QString &path);
    QString mDestinationPath() const;
    bool mLastUpload() const { return mLastUploadFlag.load(); }

    void addToCraeteThumbnail(const QString &path);
    void creatAndUploadResidualThumbnail();
    // A stop of the backup.
    void cancelAllOperations();
    bool isCancelled() const { return mCancelled.load(); }

    // ---- For the operations and controllers -------------------------------
    void addController(const std::shared_ptr<ThumbnailController> &controller);
    void removeController(ThumbnailController *controller);
    int ctrlCount() const;
    void didThumbnailOperationFinished(ThumbnailController *controller) override;
    void thumbnailUploadFinished();
    // Runs an upload on the upload queue (dropped: told with false).
    void queueUpload(std::function<void(bool run)> upload);
    // The account folder the work folders go into, and the user's home.
    QString workFolderParent() const;
    QString trustedBase() const;
    ThumbnailUserDetails userDetails() const;

    // ---- For tests -----------------------------------------------------------
    // The batch sizes queued so far, in order.
    QList<int> queuedBatches() const;
    // Waits until every operation and upload queued so far has ended.
    void waitUntilIdle();

private:
    // Blocks until the generators of the controllers still held have told
    // every end queued so far.
    void waitForGenerationEnds();
    void queueOperation(const QStringList &images);
    void takeOverStaleFolders();

    SolvaneUserData mUserData;
    QString mProfile;
    mutable std::mutex mILock;
    QSet<QString> imageFiles;
    QStringList mImageOrder;
    QString mDestination;
    std::atomic<bool> mLastUploadFlag{false};
    std::atomic<bool> mCancelled{false};
    std::atomic<bool> mFinishedReported{false};
    bool mStaleChecked = false;
    QList<int> mQueuedBatches;
    QList<std::shared_ptr<ThumbnailController>> mThumbCCollection;
    QList<std::shared_ptr<ThumbnailOperation>> mOperations;
    std::unique_ptr<OneWideQueue> mQueue;
    std::unique_ptr<OneWideQueue> mUploadQueue;
};

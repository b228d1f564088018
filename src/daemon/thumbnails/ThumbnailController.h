#pragma once
// ThumbnailController: one batch's thumbnails, from the generator to the
// upload. It has the generator make the thumbnails of its images in its
// work folder, then has the upload queue send the folder up with a
// ThumbnailBackupManager, writes "thumbnail_progress" when the upload
// starts and "thumbnail_success" when it is confirmed, removes the folder
// after a confirmed upload (a failed one keeps it for the next run), and
// tells its delegate didThumbnailOperationFinished at every end.
#include "thumbnails/ThumbnailBackupManager.h"
#include "thumbnails/ThumbnailGenerator.h"
#include "platform/Processes.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class ThumbnailController;

class ThumbnailControllerHandler {
public:
    virtual ~ThumbnailControllerHandler() = default;
    virtual void didThumbnailOperationFinished(ThumbnailController *controller) = 0;
};

// The account details the upload is configured with.
struct ThumbnailUserDetails {
    QString username;
    QString password;       // the account's encoded password
    QString server;         // the storage server's name
    QString port;
    bool isVornUser = true;
    bool isDefaultKey = true;
    QString privateKeyPath; // the account's encoded private key
    QString ExePath;
    QString destination;
    QString SyncFolderPath = QStringLiteral("/");
    QString serverIP;
    QString deviceID;
    // The profile's proxy as the utility takes it ("--proxy=..."); empty
    // for none.
    QString proxyArgument;
    // The account's stored key file in its encoded form ("...ENCL").
    QString encodedKeyFile;
    // The profile's local user, as whom the images are read and decoded
    // (root for root's own profile); none when the profile is no local
    // user, whose images then get no thumbnails.
    std::optional<Processes::Identity> imageReader;

    QVariantMap toMap() const;
    static ThumbnailUserDetails fromMap(const QVariantMap &map);
};

class ThumbnailController : public Thumbnailhandler, public ThumbnailBackupHandler {
public:
    static constexpr const char *kProgressMarker = "thumbnail_progress";
    static constexpr const char *kSuccessMarker = "thumbnail_success";
    static constexpr const char *kRetriedMarker = "thumbnail_retried";

    // Runs the upload later, on the caller's upload queue; the job is told
    // false when it is dropped.
    using UploadLauncher = std::function<void(std::function<void(bool run)> job)>;

    ThumbnailController(const QString &folder, const ThumbnailUserDetails &details, const QString &trustedBase);
    // The upload-only form: a folder of thumbnails already made.
    static std::shared_ptr<ThumbnailController> initWithDestinationFolerOnlyThumbnailBackup(
        const QString &folder, const ThumbnailUserDetails &details, const QString &trustedBase);

    void setDelegate(ThumbnailControllerHandler *delegate) { mDelegate = delegate; }
    void setUploadLauncher(UploadLauncher launcher) { mLauncher = std::move(launcher); }
    void setSelf(std::weak_ptr<ThumbnailController> self) { mSelf = std::move(self); }
    QString destinationFolder() const { return mDestinationFolder; }
    bool isOnlyBackup() const { return mOnlyBackup; }
    ThumbnailGenerator &generator() { return mThumbnailGenerator; }
    ThumbnailBackupManager &thumbnailBackupManager() { return mThumbnailBackupManager; }

    // Collects the images, writes the list and makes the thumbnails on the
    // calling thread; the upload follows on the upload queue.
    void startThumbnailGenerationAndUploadForFiles(const QStringList &images, bool last);
    void checkAndConstructSourceFiles(const QString &image) { mThumbnailGenerator.saveSourceFilesList(image); }
    void thumbnailBackup();
    void startThumbnailBackup();
    void removeThumbnailFolder();
    // A stop: no further image, the upload in progress ends, the folder goes.
    void cancel();
    // Blocks until the generator has told every end queued so far.
    void waitForGeneratorEnd() { mThumbnailGenerator.waitForEndReports(); }

    void didThumbnailGeneratorFinished(ThumbnailGenerator *generator) override;
    void didThumbnailGenerationFailed(ThumbnailGenerator *generator) override;
    void didThumbnailBackupStarted(ThumbnailBackupManager *manager) override;
    void didThumbnailBackupFinished(ThumbnailBackupManager *manager) override;

private:
    void finish();
    bool writeMarker(const char *name);

    ThumbnailBackupManager mThumbnailBackupManager;
    ThumbnailUserDetails mUserDetails;
    QString mDestinationFolder;
    QString mTrustedBase;
    ThumbnailControllerHandler *mDelegate = nullptr;
    UploadLauncher mLauncher;
    std::weak_ptr<ThumbnailController> mSelf;
    bool mOnlyBackup = false;
    std::atomic<bool> mCancelled{false};
    std::atomic<bool> mFinished{false};
    // Last, so that it goes first: an end report still being told finishes
    // while everything it reaches is there.
    ThumbnailGenerator mThumbnailGenerator;
};

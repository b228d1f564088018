#pragma once
// ThumbnailBackupManager: uploads a folder of finished thumbnails with the
// storage-service utility's upload (Backup, with the thumbnail option), so
// that each lands beside its image in the account's backup folder.
//
// backupFolder(F, D) lists every file below F (a "vorn_temp" folder is not
// entered; "chk" and ".rtf" files, the markers and the lists of the work
// folder are left out) as "/<path below F>", writes the list to
// F/source.txt and uploads it: up to 5 attempts, 5 s apart, each writing an
// empty F/error.rtf first. Deduplicating accounts (types 1 and 2) upload
// to "/" with the destination's last component as the device's nick name,
// the others to D. A folder with nothing to upload is deleted (and counts
// as done). The handler
// hears didThumbnailBackupFinished at the end of every call, also when the
// arguments are unusable or the upload was stopped; isBackupSuccess says
// how it went.
//
// Threads: backupFolder blocks its caller for the uploads and the waits;
// stop() may be called from any thread and ends the run in progress and
// the waits at once.
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class Backup;
class ThumbnailBackupManager;

class ThumbnailBackupHandler {
public:
    virtual ~ThumbnailBackupHandler() = default;
    virtual void didThumbnailBackupStarted(ThumbnailBackupManager *manager) = 0;
    virtual void didThumbnailBackupFinished(ThumbnailBackupManager *manager) = 0;
};

class ThumbnailBackupManager {
public:
    static constexpr int kAttempts = 5;
    static constexpr qint64 kAttemptPauseMs = 5000;

    ThumbnailBackupManager();
    ~ThumbnailBackupManager();

    void SetUserName(const QString &v) { mUserName = v; }
    void SetPassword(const QString &v) { mPassword = v; }
    void SetServerIP(const QString &v) { mServerIP = v; }
    void setSyncFolderPath(const QString &v) { mSyncFolderPath = v; }
    void SetVornUser(bool v) { mIsVornuser = v; }
    void SetDefaultKeyFlag(bool v) { mIsDefaultKey = v; }
    void SetPrivateKeyPath(const QString &v) { mPrivateKeyPath = v; }
    void SetPortStr(const QString &v) { mPortStr = v; }
    void SetExecutorPath(const QString &v) { mExecutorPath = v; }
    void setBackupDelegate(ThumbnailBackupHandler *delegate) { thumbnailBackupDelegate = delegate; }
    void setNewServerIP(const QString &v) { serverIP = v; }
    void setDeviceID(const QString &v) { deviceID = v; }
    void setProxyArgument(const QString &v) { mProxyArgument = v; }
    void setEncodedKeyFile(const QString &v) { mEncodedKeyFile = v; }
    // The trusted folder above the thumbnail folders (the user's home).
    void setTrustedBase(const QString &v) { mTrustedBase = v; }
    void setBackupSuccessStatus(bool v) { mBackupStatus = v; }

    QString UserName() const { return mUserName; }
    QString ServerIP() const { return mServerIP; }
    QString syncFolderPath() const { return mSyncFolderPath; }
    bool isVornUser() const { return mIsVornuser; }
    bool isDefaultKey() const { return mIsDefaultKey; }
    QString portString() const { return mPortStr; }
    QString exePath() const { return mExecutorPath; }
    bool isBackupSuccess() const { return mBackupStatus.load(); }
    QString newServerIP() const { return serverIP; }
    int attempts() const { return mAttempts.load(); }

    void backupFolder(const QString &folder, const QString &destination);
    // details: "BACKUP_SOURCE_FILE", "DESTINATION_PATH", "RELATIVE_PATH".
    void backupImageList(const QVariantMap &details);
    static bool isDirectory(const QString &path);
    // The files of the folder that go up, as "/<path below folder>"; each
    // gets the current time as its modification date.
    QStringList uploadListOf(const QString &folder) const;

    void stop();
    bool isStopped() const { return mStopped.load(); }

private:
    QString mUserName;
    QString mPassword;
    QString mServerIP;
    QString mSyncFolderPath = QStringLiteral("/");
    bool mIsVornuser = true;
    bool mIsDefaultKey = true;
    QString mPrivateKeyPath;
    QString mPortStr;
    QString mExecutorPath;
    ThumbnailBackupHandler *thumbnailBackupDelegate = nullptr;
    std::atomic<bool> mBackupStatus{false};
    QString deviceID;
    QString serverIP;
    QString mTrustedBase;
    QString mProxyArgument;
    QString mEncodedKeyFile;
    std::atomic<int> mAttempts{0};

    std::mutex mStopLock;
    std::condition_variable mStopWake;
    std::atomic<bool> mStopped{false};
    Backup *mRun = nullptr;
};

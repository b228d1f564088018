#pragma once
// Backup: a single-run uploader of the storage-service utility. It uploads
// the files a list names (one path a line, relative to the base folder; a
// leading "/" still means "below the base folder") into a server folder of
// the account, by one synchronous run of the utility through
// SVCommandExcecuter.
//
// The password and the private key reach the utility only through 0600
// files ("--password-file=", "--pvt-key="), deleted after the run. The
// utility copies its error lines into the error file the runner was made
// with ("--errlog-from="); the run counts as good when that file is empty
// afterwards. The log flag ("--backup-log") marks an upload of session
// logs, the thumbnail flag ("--thumbnail") one of thumbnails to be kept
// beside their images; a device's nick name and id name the device folder
// an upload lands in.
//
// Two forms of the line, by the program that makes the runner. The
// daemon's: "--encode" only when the account's stored key is in its
// encoded form (the key file the caller names exists), errors through
// "--errlog-from=". The application's: "--attrib-ornt2", "--add-progress"
// and "--timeout=120", always "--encode", and the utility's output and
// error lines in files of their own beside the error file ("outFile_" and
// "errorFile_" with the run's time), read and removed after the run; the
// image-metadata flag keeps "--attrib-ornt2" and drops the base folder,
// "--relative" and "--add-progress" (its list then names whole paths).
//
// A classic account (isVornUser false) has no storage service: its files
// go by rsync into the account's module ("<login>@<server>::havrel<path>",
// on the server's plain rsync port, setting "RsyncDirectPort"), with the
// password in the child's environment (RSYNC_PASSWORD), never in a file or
// an argument; userName is then the account's rsync login.
//
// Identity (setChildIdentity): the utility runs as that local user, with
// the environment a user's program gets (Processes::userEnvironment), and
// reads and writes only what the user may; the run's secret files are
// handed to the user. Root then reads nothing for the run through a path
// the user could have changed: the list and the error file are read as
// that user's own files (OwnFileReader::readAt), and a private key named
// by a path is read as the user (UserFileOpen). Without an identity the
// utility runs as this process does.
#include "platform/Processes.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>

class SVCommandExcecuter;
class SecretFiles;

// What the runner tells its delegate ("StateUpdater").
class BackupStateUpdater {
public:
    virtual ~BackupStateUpdater() = default;
    // 1 when the utility's error file was empty when it exited, else 0.
    virtual void OperationState(int state) = 0;
    // The utility's error text, before OperationState.
    virtual void errorOccuredDuringOperation(const QString &error) = 0;
};

// A local-destination upload (backupType 1) stores its files on the drive
// and must enter each in the destination's catalogue, or nothing restores
// them: the recorder gets the utility's output and the origin path (the
// destination path below the account's folder on the drive, with the
// computer's folder in it). The daemon installs it
// (parseServerOutputAndUpdateDB); false when the files were not recorded.
using BackupLocalCatalogueRecorder = std::function<bool(const QString &output, const QString &originPath)>;

class Backup {
public:
    // port is the whole port argument ("--port=443"); backupType 0 is an
    // online upload, 1 an upload to a local destination (serverPath then
    // names the destination folder on the drive, which lies below a folder
    // named like the account).
    Backup(const QString &executerPath, const QString &userName, const QString &password, const QString &port,
           const QString &serverIP, const QString &errorFile, const QString &backupSetPath,
           const QString &serverPath, bool isSSL, bool isVornUser, bool isDefaultKey,
           const QString &privateKeyPath, int backupType);

    void SetDelegate(BackupStateUpdater *delegate) { mDelegate = delegate; }
    void setUploadLogFlag(bool on) { mUploadLog = on; }
    void setThumbnailUploadFlag(bool on) { mUploadThumbnails = on; }
    void setNewServerIP(const QString &address) { mNewServerIP = address; }
    // The utility's proxy option ("--proxy=user:password@host:port", as the
    // proxy settings give it; empty for none). The password goes to a
    // secret file of the run, never on the command line.
    void setProxyArgument(const QString &argument) { mProxyArgument = argument; }
    void setNickName(const QString &name) { mNickName = name; }
    // The account's stored key file in its encoded form ("...ENCL").
    void setEncodedKeyFile(const QString &path) { mEncodedKeyFile = path; }
    // An upload of image metadata (the application's form only).
    void setshouldUpdateIMD(bool on) { mUpdateImageMetadata = on; }
    bool shouldUpdateIMD() const { return mUpdateImageMetadata; }
    void setDeviceID(const QString &id) { mDeviceID = id; }
    // Without a recorder a local upload is refused (an error, no run).
    void setLocalCatalogueRecorder(BackupLocalCatalogueRecorder recorder) { mLocalRecorder = std::move(recorder); }
    // The local user the utility runs as (see above); none: as this process.
    void setChildIdentity(const std::optional<Processes::Identity> &identity) { mChildIdentity = identity; }

    // The local destination's forms: the piece of the destination between
    // the first occurrence of the account name and the next (or the end),
    // and the machine folder the utility stores into (the destination cut
    // back to the nearest folder named exactly like the account, plus the
    // one component below it; a destination that is that folder itself
    // gets the account's name once more; empty when there is no such
    // folder).
    static QString originPathFor(const QString &destination, const QString &userName);
    static QString portableDestinationFor(const QString &destination, const QString &userName);

    bool uploadLogFlag() const { return mUploadLog; }
    bool thumbnailUploadFlag() const { return mUploadThumbnails; }

    // Uploads the list's files into serverPath. -1 when a run of this runner
    // is already in progress or the utility reported an error (after
    // errorOccuredDuringOperation), 0 otherwise. OperationState follows in
    // both cases of a run.
    int BackupData(const QString &listFile, const QString &serverPath);
    // From another thread: ends the run in progress (its utility is killed;
    // the run reports an error) and refuses runs that start later.
    void stopRun();

private:
    // What a run's line is made of, besides the runner's fields.
    struct Line {
        // errorCopy: the file of "--errlog-from=".
        QString list, target, portable, passwordFile, keyArgument, outFile, errorFile, errorCopy;
        QStringList proxy;
    };
    QStringList daemonLine(const Line &line) const;
    QStringList applicationLine(const Line &line) const;
    QStringList classicLine(const Line &line, bool application) const;
    void writeAccountSecrets(Line &line, SecretFiles &secrets) const;
    QString applicationFormErrors(const Line &line) const;
    QString copiedErrors(const Line &line) const;

    QString mExecuterPath;
    QString mUserName;
    QString mPassword;
    QString mPort;
    QString mServerIP;
    QString mErrorFile;
    QString mBackupSetPath;
    QString mServerPath;
    bool mIsSSL;
    bool mIsVornUser;
    bool mIsDefaultKey;
    QString mPrivateKeyPath;
    int mBackupType;
    bool mApplicationForm;
    bool mUpdateImageMetadata = false;
    QString mEncodedKeyFile;
    bool mUploadLog = true;
    bool mUploadThumbnails = false;
    QString mNewServerIP;
    QString mProxyArgument;
    QString mNickName;
    QString mDeviceID;
    BackupLocalCatalogueRecorder mLocalRecorder;
    std::optional<Processes::Identity> mChildIdentity;
    BackupStateUpdater *mDelegate = nullptr;
    std::atomic<bool> mRunning{false};
    std::mutex mRunLock;
    SVCommandExcecuter *mActiveRun = nullptr;
    bool mStopped = false;
};

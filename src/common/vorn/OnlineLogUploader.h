#pragma once
// OnlineLogUploader: the session-log keeper of one operation, the same for
// the daemon's operation controllers and the application's own server
// operations. It writes the operation's plain-text session
// log (CR LF line ends), keeps the day's session records in an upload
// folder, and uploads the records, the session log and every earlier upload
// that did not go through into the account's log folder on the server, by
// one run of the transfer utility (Backup). It also posts the backup
// summary to the dashboard server.
//
// Nothing is dropped before the server has it: an upload that fails, for
// whatever reason, keeps its session logs in "FailedUploads" of the upload
// folder, and the next upload of that folder carries them; so does a day's
// record file that would otherwise be pruned while failed uploads wait.
//
// Upload folder P (callers: "<RootUserFolder>/SessionUpload/<computer>/"):
//   "<D>_<stamp>.xml"     the day's records (record elements, no root)
//   "<E>_cdplogs.txt"     the day's continuous-protection log
//   "BackupTime.txt", "FileCountInfo.plist"  the callers' files, kept
//   "BAckup_01.txt"       the list of the current upload
//   "FailedUploads/"      logs of uploads that did not go through
//   "TEMP<stamp>/"        the tree of the current upload
//   ".upload.lock"        the folder's lock (see below)
// D is "MM-dd-yyyy", E "MMddyyyy", the stamp "MMddyyyyHHmmss", local time.
//
// One upload at a time per instance; it runs on a thread of its own and
// reads a copy of the account fields taken when it starts.
//
// The daemon and the application both keep records in the same upload
// folder, and the same "SessionUpload/Int" session logs. Every step on the
// upload folder, from the day's pruning and the record's append to the end
// of the upload (its list, its tree and FailedUploads), is taken under an
// exclusive flock on ".upload.lock" of that folder, held by whichever
// instance, thread or process, uploads; a second one waits for it, on its
// upload thread when the holder is another program's upload. The lock is a
// FileLock like every other: opened from "/" down without following a
// link, the folder owner's (0600), and root waits only a bounded time for
// a lock the user holds (then goes on unlocked, and says so). Session logs are named by the second they start
// ("<D>_<stamp>.txt", then "_2", ... within that second): the count of the
// second is kept in ".session-names" of the session-log folder, under that
// folder's ".upload.lock", and the name is claimed by creating the file, so
// two programs never give two logs one name, here or on the server.
#include "platform/FileLock.h"
#include "platform/SafeFs.h"
#include "processes/Backup.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class OnlineLogUploader : public BackupStateUpdater {
public:
    OnlineLogUploader() = default;
    ~OnlineLogUploader() override;
    OnlineLogUploader(const OnlineLogUploader &) = delete;
    OnlineLogUploader &operator=(const OnlineLogUploader &) = delete;

    void SetUserName(const QString &v) { mUserName = v; }
    QString UserName() const { return mUserName; }
    void SetPassword(const QString &v) { mPassword = v; }
    QString Password() const { return mPassword; }
    void SetServerIP(const QString &v) { mServerIP = v; }
    QString ServerIP() const { return mServerIP; }
    void setNewServerIP(const QString &v) { serverIP = v; }
    QString newServerIP() const { return serverIP; }
    void SetPort(const QString &v) { mPort = v; }
    QString Port() const { return mPort; }
    void SetExecuterPath(const QString &v) { mExecuterPath = v; }
    QString executerPath() const { return mExecuterPath; }
    void SetVornUser(bool v) { mIsVornuser = v; }
    bool isVornUser() const { return mIsVornuser; }
    void SetDefaultKeyFlag(bool v) { mIsDefaultKey = v; }
    bool isDefaultKey() const { return mIsDefaultKey; }
    void SetPrivateKeyPath(const QString &v)
    {
        if (v != mPrivateKeyPath)
            mPrivateKeyPath = v;
    }
    QString privateKeyPath() const { return mPrivateKeyPath; }
    void SetSessionPath(const QString &v) { mSessionPath = v; }
    QString SessionPath() const { return mSessionPath; }
    void setOperationStartTime(const QString &v) { mOperationStartTime = v; }
    QString operationStartTime() const { return mOperationStartTime; }
    void setOperationStatus(const QString &v) { mOperationStatus = v; }
    QString operationStatus() const { return mOperationStatus; }
    void setSingleSessionFilePerDay(bool v) { mSingleSessionLog = v; }
    bool isSingleSessionFilePerDay() const { return mSingleSessionLog; }
    void SetTempSessionFilelocation(const QString &v) { mTempSessionFilelocation = v; }
    QString TempSessionFilelocation() const;
    void SetBackupFileLocation(const QString &v) { mBackupFileLocation = v; }
    QString BackupFileLocation() const
    {
        std::lock_guard lock(mMutex);
        return mBackupFileLocation;
    }
    void SetServerPath(const QString &v) { mServerPath = v; }
    QString ServerPath() const
    {
        std::lock_guard lock(mMutex);
        return mServerPath;
    }
    void SetOperationSessionFile(const QString &v) { mOperationSessionFile = v; }
    QString OperationSessionFile() const { return mOperationSessionFile; }
    void setProfileName(const QString &v) { profileName = v; }
    QString getProfileName() const { return profileName; }
    void setIsCDP(bool v) { isCDP = v; }
    bool getIsCDP() const { return isCDP; }
    void setCdpcompllog(const QString &v) { cdpcompllog = v; }
    QString getCdpcompllog() const { return cdpcompllog; }
    void setMpcName(const QString &v) { mpcName = v; }
    // The utility's proxy option for the uploads (empty: no proxy).
    void setProxyArgument(const QString &v) { mProxyArgument = v; }
    // A local destination: nothing is uploaded, the logs stay here.
    void setMIsLocalBackup(bool v) { mIsLocalBackup = v; }
    bool MIsLocalBackup() const { return mIsLocalBackup; }
    QString getMpcName() const { return mpcName; }
    // The owner of what this writer makes in a user's folders (unset: the
    // daemon keeps it). Paths in the profile's home are walked from the home
    // without following links. An owner other than this process's user is
    // also the user the uploads run as: the utility reads the upload's tree
    // (which lies in that user's folder) with that user's rights alone, so
    // nothing the user links or plants there reaches the account that the
    // user could not read. An owner who is no local user uploads nothing.
    void setFileOwner(std::optional<uid_t> owner) { mFileOwner = owner; }

    // One line of the session log; always 0.
    int AppendOperationMessage(const QString &message);
    // Drops the session-log lines of files that went through ("File: <path>").
    void removeSuccessFileEntries(const QStringList &paths);
    // Whether a log line is the line of one of these files: "File: " and
    // the whole path, which ends the line or is followed by a blank (so
    // "/a/b" does not name "/a/b2").
    static bool namesFile(QStringView line, const QStringList &paths);
    // Prunes the upload folder and names the day's record file.
    QString SessionFile(const QString &folder);
    // Stores the record and starts the upload; always 0.
    int AppendMessageSessionUpload(const QString &record, const QString &folder, const QString &serverFolder);
    // Waits for the upload started last (tests, and the owner before it goes).
    void waitForUpload();
    // The process is ending: every upload of this process running now is
    // cut short (its utility ended) and any later one is refused, so that
    // no owner waits on the network for its upload. The logs of a cut
    // upload wait among the failed uploads for the next one.
    static void cutShortEveryUpload();
    // An upload asked for and not yet done with its files: its records
    // still queued on a writer, or its utility at work, or its logs on
    // their way into the failed uploads. The process's end waits until
    // none is left (the cut above bounds the wait), so that an exit never
    // drops a session log between the upload tree and the failed uploads.
    // Copies share one hold; the hold ends with the last copy.
    class InFlight {
    public:
        InFlight();

    private:
        std::shared_ptr<void> mHold;
    };
    static int uploadsInFlight();
    // Lets an owner go without waiting on the caller's thread: its upload
    // (if one runs) is waited for on a thread of its own, so a slow
    // network never holds the daemon's thread.
    template <class Owner>
    static void releaseAway(Owner owner)
    {
        if (owner)
            std::thread([held = std::move(owner)]() mutable { held.reset(); }).detach();
    }

    // Backup's callbacks.
    void OperationState(int state) override;
    void errorOccuredDuringOperation(const QString &error) override;

    // A password mismatch, a network failure, a time-out or maintenance.
    bool shouldConsiderFailedUpload() const;
    int state() const;
    int counter() const;
    QString lastError() const;

    static int getOperationType(const QString &operationName);

    // The dashboard summary, posted off the caller's path: the call returns
    // at once and done (when given) hears, on the HTTP worker's thread,
    // whether the dashboard server answered 200. A server that never
    // answers ends the post after kDashboardPostTimeoutMs without a byte
    // moved; nothing waits for it, neither the operation nor the daemon's
    // exit. Every form value is percent-encoded.
    static constexpr qint64 kDashboardPostTimeoutMs = 30000;
    // What the daemon trace gets when the proxy check refuses the post:
    // the application and the daemon each write their own line.
    static inline const QString kApplicationDashboardProxyRefusal =
        QStringLiteral("Proxy Failure:Send dashboard info for user failed");
    static inline const QString kDaemonDashboardProxyRefusal = QStringLiteral("Proxy Failure:Send dashboard response failed");
    static void postDashboardInfoforUser(const QString &user, const QString &password, long deviceType,
                                         const QString &status, const QString &backupType, const QString &quota,
                                         const QString &date, const QString &deviceName, qint64 fileCount,
                                         qint64 successCount, qint64 failureCount, qint64 existingCount,
                                         std::function<void(bool posted)> done = {}, int backupTypeNumber = 2,
                                         const QString &proxyRefusalTrace = kApplicationDashboardProxyRefusal);
    // The same post, waited for: true when the server answered 200.
    bool sendDashboardInfoforUser(const QString &user, const QString &password, long deviceType,
                                  const QString &status, const QString &backupType, const QString &quota,
                                  const QString &date, const QString &deviceName, qint64 fileCount,
                                  qint64 successCount, qint64 failureCount, qint64 existingCount);
    // Its form body ("BackupSummaryPost"). backup_type is the number given
    // (the daemon's summaries all carry 2, whatever the operation's name;
    // the application sends the number of its operation's name).
    static QByteArray BackupSummaryPost(const QString &user, const QString &password, long deviceType,
                                        const QString &status, const QString &backupType, const QString &quota,
                                        const QString &date, const QString &deviceName, qint64 fileCount,
                                        qint64 successCount, qint64 failureCount, qint64 existingCount,
                                        int backupTypeNumber = 2);

    // The utility's port argument from a port set either bare ("443") or
    // in the account record's own form ("--port=443"), which most callers
    // hand over: prefixing the latter again made "--port=--port=443".
    static QString portArgument(const QString &port);

protected:
    // The utility's port for the uploads ("443" when none was set).
    virtual QString uploadPort() const { return mPort.isEmpty() ? QStringLiteral("443") : mPort; }
    // The account's stored key file in its encoded form, whose presence
    // puts "--encode" on the daemon's upload line (none here).
    virtual QString encodedKeyFile() const { return QString(); }
    // A classic account's rsync login, the name its uploads sign in with.
    virtual QString classicLogin() const { return mUserName; }

private:
    // File steps below the report's folders (see the source).
    struct Files {
        QString profile;
        std::optional<uid_t> owner;
        QString baseFor(const QString &path) const;
        bool makeFolder(const QString &path) const;
        // onlyNew: false, with errno EEXIST, when the file is there already.
        bool write(const QString &path, const QByteArray &bytes, bool onlyNew = false) const;
        // The folder's lock, held until it is destroyed; null when the lock
        // file cannot be opened, when root's bounded wait ran out, or,
        // without wait, when another holds the lock (*busy then true).
        std::unique_ptr<FileLock> lock(const QString &folder, bool wait, bool *busy) const;
        SafeFs::Fd open(const QString &path, int flags) const;
        QByteArray read(const QString &path) const;
        bool append(const QString &path, const QByteArray &bytes) const;
        char kind(const QString &path) const;
        QStringList entries(const QString &folder, char wanted) const;
        QString freshName(const QString &folder, const QString &name) const;
        bool remove(const QString &path) const;
        bool removeTree(const QString &path) const;
        bool move(const QString &from, const QString &to) const;
        QStringList moveTree(const QString &from, const QString &to) const;
        // The name of a folder's lock file, which a day's pruning keeps.
        static QString lockFileName();
    };
    Files files() const { return Files{profileName, mFileOwner}; }

    struct Upload {
        QString listFile;
        QString serverPath;
        QString relativePath;   // the temporary tree, ending with "/"
        QString logFolderName;  // L: the folder of the upload inside it
        QString uploadFolder;   // P
        // The account fields, copied when the upload starts.
        QString executerPath, userName, password, port, server, newServer, privateKey, proxy, encodedKeyFile;
        bool vornUser = false, defaultKey = false, localBackup = false;
        // The user the utility runs as (none: as this process), or why the
        // upload cannot run.
        std::optional<Processes::Identity> runAs;
        QString runAsProblem;
        Files files;
        bool sessionLogMoved = false;   // the operation's log is in the tree
    };
    // What an upload starts from, taken when it is asked for.
    struct Pending {
        QString record, folder, serverFolder, sessionFile, cdpLog;
        bool cdp = false;
        Upload upload;   // the account fields and the file steps
    };
    // Under the folder's lock: the day's pruning, the record, the upload
    // tree and its list; nothing when there is no record file to send.
    std::optional<Upload> prepareUpload(const Pending &pending);
    static void traceUnlocked(const QString &folder);
    void backupSessionFile(const Upload &upload);

    QString mUserName, mPassword, mServerIP, serverIP, mPort, mExecuterPath;
    bool mIsVornuser = false;
    bool mIsDefaultKey = false;
    QString mPrivateKeyPath, mSessionPath, mOperationSessionFile, mBackupFileLocation, mServerPath;
    QString mOperationStartTime, mOperationStatus;
    bool mSingleSessionLog = false;
    QString profileName;
    bool isCDP = false;
    QString cdpcompllog;
    QString mpcName;
    bool mIsLocalBackup = false;
    QString mProxyArgument;
    std::optional<uid_t> mFileOwner;

    mutable std::mutex mMutex;   // guards what the upload thread writes
    QString mTempSessionFilelocation;
    int mCounter = 0;
    int mState = 1;
    QString errorString;
    std::thread mUploadThread;
};

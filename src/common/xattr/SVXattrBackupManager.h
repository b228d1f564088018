#pragma once
// Saving, uploading and reapplying the extended attributes of the items of a
// folder (and of each item's direct children).
//
// Saving writes one attribute list per item, "<lists>/.__<item>.idxlist": an
// XML property list whose root maps the item's name and each direct child's
// name to that item's attributes (name -> bytes, names in the list form of
// SVXattrWrapper). Reapplying reads the lists that came back beside the
// items, writes the attributes and deletes the lists. Links are not
// followed. The upload sends the lists ("source.txt" names them) into a
// server folder with the single-run uploader, on a thread of its own, up to
// five attempts.
//
// SVXattrBackupManager is the process-wide manager; ClientSVXattrBackupManager
// is a twin owned by its holder that also sends the device identifier and,
// for deduplicating accounts, the device's nickname.
#include "processes/Backup.h"

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

class XattrBackupManagerBase : public BackupStateUpdater {
public:
    ~XattrBackupManagerBase() override;

    void SetUserName(const QString &v) { mUserName = v; }
    QString UserName() const { return mUserName; }
    void SetPassword(const QString &v) { mPassword = v; }
    QString Password() const { return mPassword; }
    void SetServerIP(const QString &v) { mServerIP = v; }
    QString ServerIP() const { return mServerIP; }
    void setNewServerIP(const QString &v) { mNewServerIP = v; }
    QString newServerIP() const { return mNewServerIP; }
    void SetVornUser(bool v) { mIsVornUser = v; }
    bool isVornUser() const { return mIsVornUser; }
    void SetDefaultKeyFlag(bool v) { mIsDefaultKey = v; }
    bool isDefaultKey() const { return mIsDefaultKey; }
    void SetPrivateKeyPath(const QString &v) { mPrivateKeyPath = v; }
    QString privateKeyPath() const { return mPrivateKeyPath; }
    // The account's stored key file in its encoded form ("...ENCL").
    void setEncodedKeyFile(const QString &v) { mEncodedKeyFile = v; }
    void SetPortStr(const QString &v) { mPortString = v; }
    QString portString() const { return mPortString; }
    void SetExecutorPath(const QString &v) { mExePath = v; }
    QString exePath() const { return mExePath; }
    void setMMainController(void *v) { mMainController = v; }
    void *mainController() const { return mMainController; }
    void setMIsLocalBackup(bool v) { mIsLocalBackup = v; }
    bool isLocalBackup() const { return mIsLocalBackup; }
    // A local backup's uploads record the lists they stored in the
    // destination's catalogue through this (see Backup.h).
    void setLocalCatalogueRecorder(BackupLocalCatalogueRecorder recorder);
    // The local user the upload runs as (the owner of the files the lists
    // describe), and the folder of that user's where the utility writes its
    // error lines; without them the upload runs as this process and writes
    // them beside the lists.
    void setChildIdentity(const std::optional<Processes::Identity> &identity);
    void setErrorFolder(const QString &folder);

    // The name of an item's attribute list in a folder.
    static QString listPath(const QString &folder, const QString &itemName);

    void storeXattributesForTimeMachine(const QString &folder, const QString &listsFolder);
    void resetXattributesForTimeMachine(const QString &folder);
    // Writes "source.txt" and starts the upload on a thread of its own.
    void backupFile(const QString &listsFolder, const QString &serverFolder);
    // The upload itself ("BACKUP_SOURCE_FILE", "DESTINATION_PATH",
    // "RELATIVE_PATH"); answers whether an attempt went through.
    bool backupXattributeList(const QVariantMap &details);
    void waitForUpload();
    int attempts() const { return mAttempts.load(); }
    // Whether the last upload went through; its last error when not.
    bool lastUploadSucceeded() const { return mLastUploadOk.load(); }

    void OperationState(int state) override { mLastState = state; }
    void errorOccuredDuringOperation(const QString &error) override;
    QString lastError() const;

    static constexpr int kMaxAttempts = 5;

protected:
    virtual void prepare(Backup &runner, const QString &serverFolder) { (void)runner, (void)serverFolder; }

private:
    QString mUserName, mPassword, mServerIP, mNewServerIP, mPrivateKeyPath, mPortString, mExePath, mEncodedKeyFile;
    bool mIsVornUser = false;
    bool mIsDefaultKey = true;
    bool mIsLocalBackup = false;
    BackupLocalCatalogueRecorder mLocalRecorder;
    void *mMainController = nullptr;
    std::atomic<int> mAttempts{0};
    std::atomic<int> mLastState{0};
    std::atomic<bool> mLastUploadOk{false};
    std::optional<Processes::Identity> mChildIdentity;
    QString mErrorFolder;
    mutable std::mutex mMutex;
    QString mLastError;
    std::thread mThread;
};

class SVXattrBackupManager : public XattrBackupManagerBase {
public:
    static SVXattrBackupManager *SharedSVXattrBackupManager();
    SVXattrBackupManager(const SVXattrBackupManager &) = delete;
    SVXattrBackupManager &operator=(const SVXattrBackupManager &) = delete;

private:
    SVXattrBackupManager() = default;
};

class ClientSVXattrBackupManager : public XattrBackupManagerBase {
public:
    void setDeviceID(const QString &v) { mDeviceID = v; }
    QString deviceID() const { return mDeviceID; }
    // Set by the owner from the account kind (deduplicating accounts send
    // the device's nickname: the second "/"-separated part of the server
    // folder).
    void setIsDedupAccount(bool v) { mIsDedup = v; }
    bool isDedupAccount() const { return mIsDedup; }

protected:
    void prepare(Backup &runner, const QString &serverFolder) override;

private:
    QString mDeviceID;
    bool mIsDedup = false;
};

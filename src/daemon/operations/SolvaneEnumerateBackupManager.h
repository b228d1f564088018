#pragma once
// SolvaneEnumerateBackupManager: the backups whose input lists come from a
// live walk of the backup set (joblists/EnumerationBackupProcessesFilesCreator.h):
// backups to a local drive (operation type 1, detailed type 8), backups of
// the network-drive set (detailed type 1) and online backups that must
// enumerate. Engines start on each list as it is written; the operation
// completes when the lists and the engines are both done.
//
// A local backup writes to "<LocalFolderForDestinationDrive><computer>" on
// the drive (the folder local restores read) and records every stored
// file in the drive's index (filestate/LocalSolvaneDBManager.h), written
// in batches while the backup runs and completed before the backup
// reports its end. The drive must be a mounted volume when the backup
// starts; a drive pulled during the run fails the backup (the eject text)
// and nothing more is written, neither files nor index. Deduplicating
// accounts also get the drive's list of the backup sets it keeps
// ("dbpaths.xml" beside the catalogue folders: the one list the
// application records the account in when the drive is chosen and the
// restore side reads; a folder made for it is 0700).
//
// A backup to a Wi-Fi storage device (detailed type 9) is a local backup
// to the device's share, whose small files ("Wifi_File" lists) the
// utility writes into a temporary folder instead; the transfer manager
// (WifiWebDavTransferManager.h) sends each of them to the device and only
// then reports it backed up. Such a backup completes when its engines and
// the transfers have both ended; a cancel or an ejected share stops the
// transfers too.
#include "operations/SolvaneCoreOperationManager.h"

#include <QMutex>

#include <atomic>
#include <memory>

class LocalSolvaneDBManager;
class SolvaneWifiWebDavTransferManager;
class SolvaneEnumerationBackupProcessesFilesCreator;

class SolvaneEnumerateBackupManager : public SolvaneCoreOperationManager {
public:
    static QString wifiTransferNotPreparedText();
    static QString localDriveEjectedText();

    SolvaneEnumerateBackupManager();
    ~SolvaneEnumerateBackupManager() override;

    void startOperationExecutionWithDetails(const CoreOperationRequest &details) override;
    void cancelOperation() override;
    void localBackupDestinationEjectedDuringBackup() override;
    // A backup's manager: the controller hands these to restores only.
    void localBackupDestinationEjectedDuringRestore() override {}
    void restoreDestinationEjectedDuringRestore() override {}

    // Classic accounts prepare their connection here (RsyncBackupManager.h).
    virtual bool initializeBackupOperation();
    // The destination folder and, for deduplicating accounts, the drive's
    // backup-set list.
    bool initializeLocalBackup();
    bool initializeLocalBackupForDedupUser(const QString &drive);
    // The folder the drive's index lives in.
    QString localIndexFolder() const;
    LocalSolvaneDBManager *localIndex() const { return mLocalIndex.get(); }
    // The transfer manager of a Wi-Fi device backup, made afresh.
    bool initializeWifiLocalBackup();
    // The transfers have ended (all sent or failed, or stopped).
    void webDavTransferCompleted();
    SolvaneEngineOperationManagerProtocol *webdavTransferManager() override;

    // ---- Engine pool ------------------------------------------------------
    void enginesControllerDidCompleteAllEnginesProcessing() override;
    bool shouldCompleteEngineProcessing() override;
    bool shouldContinueEngineProcessing() override;

    // ---- List creator -----------------------------------------------------
    void didCreateFileWithIndex(quint64 index, const std::optional<FileListStatistics> &statistics,
                                const QString &name) override;
    void didCompleteFileListCreationWithDetails(const QVariantMap &details) override;

protected:
    // The walk's creator counts a line-break path as considered when it
    // meets it.
    bool considersLineBreakPaths() const override { return true; }
    // Runs once every engine has ended (the line written, the state
    // raised), before the operation completes.
    virtual void didEndAllEngines() {}
    void addBackedupFileToDBManager(const OperationProgressDetails &details) override;
    QString wifiTransferFolder() const override;

private:
    void startEngineFilesCreation(const CoreOperationRequest &details);
    void completeOperation();
    void stopWifiTransfer();
    // A continuous run of a storage-service account: the files it stored
    // join the cleanup table (in batches of kContinuousBatch, the rest at
    // the end), as a full backup's do through the index.
    static constexpr qsizetype kContinuousBatch = 2000;
    bool remembersContinuousFiles() const;
    void handContinuousFilesToCleanupTable(bool all);

    QMutex mCreatorLock;
    std::shared_ptr<SolvaneEnumerationBackupProcessesFilesCreator> mCreator;
    std::unique_ptr<LocalSolvaneDBManager> mLocalIndex;
    // Made before any engine starts and kept to the manager's end, so the
    // engines' and the transfers' threads read it without a lock.
    std::unique_ptr<SolvaneWifiWebDavTransferManager> mWifiTransfer;
    std::atomic<bool> mCompleted{false};
    std::atomic<bool> mLocalDriveEjected{false};
    std::atomic<bool> mRemembersContinuousFiles{false};
    QMutex mContinuousLock;
    QStringList mContinuousStored;
};

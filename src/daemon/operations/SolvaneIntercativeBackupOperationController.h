#pragma once
// SolvaneIntercativeBackupOperationController: the main controller of every
// core backup (online, network drive, local drive and continuous-protection
// runs). It picks the backup manager, starts it on a thread of its own,
// turns the manager's reports into progress messages (file progress at
// most every 0.25 s) and log lines, and at completion hands the figures to
// the operation's logs, which send the completion message; then it frees
// the "Backup" slot.
//
// Managers come from a factory, by kind. An online backup of a
// storage-service or deduplicating account from the file-state index is
// served by SolvaneDBFetchBackupManager (DBFetchBackupManager.h); walked
// sets (local drive, network drive, online runs that enumerate) by
// SolvaneEnumerateBackupManager (EnumerateBackupManager.h). Until the rsync
// manager is part of the daemon, classic accounts are served by
// SolvaneBackupSetListManager: it backs up the files of the user's backup
// set as they are, confined to the profile's home folder.
#include "operations/SolvaneCoreOperationMainController.h"

#include <functional>
#include <memory>

enum class BackupManagerKind {
    Enumerate, // network drive, local drive, online backups that re-enumerate
    DBFetch,   // online backups from the file-state database
    Rsync,     // online backups of classic rsync accounts
};

class SolvaneIntercativeBackupOperationController : public SolvaneCoreOperationMainController {
public:
    using ManagerFactory = std::function<std::shared_ptr<SolvaneCoreOperationManager>(
        BackupManagerKind kind, const SolvaneIntercativeBackupOperationController &controller)>;
    // Replaces the managers of every later backup (nullptr: the default).
    static void setManagerFactory(ManagerFactory factory);

    using SolvaneCoreOperationMainController::SolvaneCoreOperationMainController;
    ~SolvaneIntercativeBackupOperationController() override;

    void beginOperationWithDetails(const CoreOperationRequest &details) override;
    void initializeWithDetails(const CoreOperationRequest &details);
    // False when no manager serves the request.
    bool initializeBackupManager();
    void checkDedupStatusForOnlineBackupFromPlist();
    // The manager kind for this request; none for detailed types other
    // than 0, 1 and 8.
    std::optional<BackupManagerKind> managerKind() const;

    void operationDidReceiveSuccessFileData(const OperationProgressDetails &details) override;
    void operationDidReceiveErrorFileData(const SolvaneOperationErrorDataModel &error) override;
    void operationDidCompleteWithStatus(int status, const SolvaneCoreOperationStatsModel &statsModel,
                                        const std::optional<SolvaneOperationErrorDataModel> &errorModel) override;
};

// The interim backup manager: the backup set's files (folders walked
// without following links; items outside the profile's home and mounted
// volumes (ProfileScope) skipped and reported as skipped) are
// dealt in turn into lists of at most 1,000 lines, at least one list per
// engine, written by a list creator (so a path with a line break is
// reported as skipped and a list that cannot be written counts its files
// as failed); the engines start once every list is written.
class SolvaneBackupSetListManager : public SolvaneCoreOperationManager {
public:
    SolvaneBackupSetListManager();
    ~SolvaneBackupSetListManager() override;
    // The files to back up; by default the walk of the backup set.
    using FileListProvider = std::function<QStringList(const SolvaneBackupSetListManager &manager)>;
    void setFileListProvider(FileListProvider provider) { mProvider = std::move(provider); }
    QStringList backupSetFiles() const;

    void startOperationExecutionWithDetails(const CoreOperationRequest &details) override;
    void cancelOperation() override;
    // A backup's manager: the controller hands these to restores only.
    void localBackupDestinationEjectedDuringRestore() override {}
    void restoreDestinationEjectedDuringRestore() override {}

    void enginesControllerDidCompleteAllEnginesProcessing() override;
    bool shouldCompleteEngineProcessing() override;
    bool shouldContinueEngineProcessing() override;
    void didCreateFileWithIndex(quint64 index, const std::optional<FileListStatistics> &statistics,
                                const QString &name) override;
    // An account of the rsync kind records every stored file in its
    // listing catalogue.
    void addBackedupFileToDBManager(const OperationProgressDetails &details) override;

private:
    void finish();
    void startCatalogueUpdates();
    FileListProvider mProvider;
    QList<qint64> mWrittenLists;
    std::unique_ptr<class SolvaneDBManager> mDbManager;
};

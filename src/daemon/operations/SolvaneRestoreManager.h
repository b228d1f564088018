#pragma once
// SolvaneRestoreManager: one restore of the core-operation framework. It
// builds the two restore argument sets (the normal one and the TLS-off
// copy), configures the engine pool, has the restore lists written
// (joblists/RestoreProcessesFilesCreator.h) and hands each list to the pool
// the moment it is written, and completes the restore once both the lists
// and the engines are done, whichever comes last.
//
// The destination is the client's: it is confined to the profile's home or
// a mounted volume of the profile before anything else happens
// (RestoreDestination.h). The utility runs as the profile's local user
// (RestoreAsUser.h), so a destination swapped for a link later leads only
// where that user may write; a profile that is no local user cannot
// restore. What root created on the way (missing destination folders) is
// handed to the user at the end, stored permission bits kept.
//
// Threads: the start runs on the controller's thread for the manager; the
// list completion always runs on the application's main thread; the
// creator and the pool call the other delegate operations from their own
// threads.
#include "joblists/SolvaneRestoreProcessesFilesCreator.h"
#include "operations/SolvaneCoreOperationManager.h"

#include "platform/Processes.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

class SolvaneRestoreManager : public SolvaneCoreOperationManager, public SolvaneRestoreFilesCreatorDelegate {
public:
    // engineFileCreationState once every list is written.
    static constexpr int kAllListsWritten = SolvaneEnginePoolOperationData::kAllInputListsWritten;

    SolvaneRestoreManager();
    ~SolvaneRestoreManager() override;

    // The version restore of the request (the controller fills it).
    void setVersionModel(const SolvaneVersionRestoreModel &model) { mVersionModel = model; }
    const SolvaneVersionRestoreModel &versionModel() const { return mVersionModel; }
    // The proxy argument of the operation (ProxySettings::utilityArgument);
    // unset: built from the profile's proxy settings when the run starts.
    void setProxyArgument(const QString &argument) { mProxyArgument = argument; }

    void startOperationExecutionWithDetails(const CoreOperationRequest &details) override;
    void cancelOperation() override;
    void localBackupDestinationEjectedDuringRestore() override;
    void restoreDestinationEjectedDuringRestore() override;

    // ---- Steps -------------------------------------------------------------
    bool initializeRestoreOperation();
    void setRestoreArguments();
    void setArgumentsWhenSSlIsDisabled();
    // Classic accounts (RestoreManagerTunnel.cpp): the tunnel or the direct
    // port for this restore, the tunnel's stop, and the switch to direct
    // that the pool asks for when the tunnel keeps failing.
    // False when the tunnel was chosen and is not usable: the restore has
    // failed with the reason.
    bool checkForSSL();
    // The classic restore's folder "<destination>/<computer>", made and
    // handed to the profile's user before the engines start.
    void makeClassicRestoreFolder();
    void cleanExecutables();
    void disableSSLAndKillSSLExe() override;
    // Engines' starts through the restore tunnel.
    bool tunnelHoldsItsPort() override;
    void startEngineFilesCreationWithDeatil(const CoreOperationRequest &details);
    void completeOperation();
    QString getUserAtServerArgument() const;

    EngineArgumentSet opEngineArguments() const;
    EngineArgumentSet disableSSLArguments() const;
    bool waitingForSearchToComplete() const { return mWaitingForSearchToComplete.load(); }
    void setWaitingForSearchToComplete(bool on) { mWaitingForSearchToComplete = on; }
    SolvaneRestoreProcessesFilesCreator *engineInputFilesCreator() const { return mCreator.get(); }

    // ---- Files creator --------------------------------------------------------
    void didStartEngineFileCreation() override;
    void didCreateFileWithIndex(qint64 index, quint64 totalFilesConsidered, quint64 totalFileSizeConsidered,
                                const QString &fileName) override;
    void didEncounterFileErrorFileListCreationWithDetails(const SolvaneOperationErrorDataModel &error) override;
    void didFindItemNotRestorable(const SolvaneOperationErrorDataModel &error) override;
    void didCompleteFileListCreationWithDetails(const RestoreListCompletion &details) override;

    // ---- Engine pool -------------------------------------------------------------
    void enginesControllerDidCompleteAllEnginesProcessing() override;
    bool shouldCompleteEngineProcessing() override;
    bool shouldContinueEngineProcessing() override;
    bool shouldStartEngineWithEngineNumber(qint64 engineNumber);

    // A drive restore's file whose stored copy is gone did not come back:
    // it fails (the utility reports it as a missing path, which a backup
    // skips), so that the run does not end as a success.
    void engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &error,
                                          const SolvaneEngineDetails &details) override;

protected:
    // A drive's stored name as the file's own (the creator keeps the map).
    QString shownFileName(const QString &reported) const override;

private:
    void listCompletionOnMainThread(const RestoreListCompletion &details);
    void fail(const QString &description);
    void reconcileCounts();
    void countUnrestoredFilesAsFailed();
    QString proxyArgument();

    SolvaneVersionRestoreModel mVersionModel;
    QString mProxyArgument;
    mutable QMutex mArgumentsLock;
    EngineArgumentSet mOpEngineArguments;
    EngineArgumentSet mDisableSSLArguments;
    std::shared_ptr<EngineArgumentArray> mArgumentArray;
    std::shared_ptr<SolvaneRestoreProcessesFilesCreator> mCreator;
    std::atomic<bool> mWaitingForSearchToComplete{false};
    // Asked-for items no list holds: considered (and failed) beside the
    // files the lists hold.
    std::atomic<quint64> mItemsNotRestorable{0};
    std::atomic<bool> mCompleted{false};
    // Cleared when the manager goes; main-thread steps check it.
    std::shared_ptr<std::atomic<bool>> mAlive = std::make_shared<std::atomic<bool>>(true);
    QString mDestination;
    // When the restore began, on the clock of the file systems' times.
    std::int64_t mStartedNs = 0;
    // The root-only folder the search of what to restore ran in; removed
    // with the run's own folder at the end.
    QString mSearchRunFolder;
    // The user the engines run as; none for root's own profile.
    std::optional<Processes::Identity> mChildIdentity;
};

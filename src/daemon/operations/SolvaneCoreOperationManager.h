#pragma once
// SolvaneCoreOperationManager: the base of every per-operation manager of
// the core-operation framework. One instance exists per running backup or
// restore; its controller (OperationMainController.h) creates it, hands it
// the account record, the profile and the shared operation data, and runs
// startOperationExecutionWithDetails on a thread of its own.
//
// The base owns what every operation needs: the support folder with its
// throttle file ("HVThrottle": percent, "-1" while paused) and cancel file
// ("intCancel": "1" from set-up, "3" once a stop is asked), the engine
// count, the utility's argument set, the engine pool, the progress manager,
// the statistics and the error record, the handling of every engine
// callback and the one final report to the controller. Subclasses write
// the input lists and decide when the engines start and when the
// operation is complete.
//
// Threads: engine callbacks arrive on the engines' threads and run under
// one recursive lock on the manager (mManagerLock), and so do the
// controller calls they make. Pause, resume and stop only write the state
// and the two files, which the utility reads while it runs (restores
// too: their engines get the throttle file, which reads "100" for them
// unless paused). Classic rsync engines read neither: while paused their
// lists wait unstarted, and the resume starts them.
//
// Files: a backup's support folder is a run folder under the daemon's own
// state (CoreRunFolder.h), its engines run as the profile's local user and
// write only into the run's "engine" folder of that user's; a profile that
// is no local user cannot back up. A restore's support folder lies in the
// user's folder, made 0700 and handed to the profile's user (its engines
// run as that user too, see SolvaneRestoreManager). Nothing here is ever
// made writable by others.
#include "foundation/BackupSetEntries.h"
#include "joblists/SolvaneOperationProcessesFilesCreator.h"
#include "operations/CoreOperationsContext.h"
#include "operations/CoreRunFolder.h"
#include "operations/SolvaneCoreOperationEnginesController.h"
#include "operations/SolvaneCoreOperationProgressManager.h"
#include "protocol/CoreOperationRequest.h"
#include "records/EngineArgumentArray.h"
#include "records/EngineArgumentTable.h"
#include "records/SolvaneOperationErrorDataModel.h"
#include "protocol/OperationProgressMessage.h"
#include "records/SolvaneCoreOperationProgressModel.h"
#include "records/SolvaneOperationDataModel.h"

#include "foundation/DaemonSupportFileManager.h"
#include "model/SolvaneUserData.h"

#include <QMutex>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace ClassicTunnel {
enum class Kind;
}

// What a manager calls on its controller.
class DataBaseController;
class ThumbnailOperationManager;
class ClientSVXattrBackupManager;

class MirrorEngineCommits;

class SolvaneCoreOperationManagerProtocols {
public:
    virtual ~SolvaneCoreOperationManagerProtocols() = default;
    virtual void operationDidStart() = 0;
    virtual void operationDidReceiveSuccessFileData(const OperationProgressDetails &details) = 0;
    virtual void operationDidReceiveErrorFileData(const SolvaneOperationErrorDataModel &error) = 0;
    virtual void operationDidStartRetry() = 0;
    virtual void operationDidCompleteEngineFileGeneration() = 0;
    // status 0 completed, 2 failed, 3 stopped; statusData holds "statsData"
    // (statsModel) and, for 2, "errorData" (errorModel).
    virtual void operationDidCompleteWithStatus(int status, const SolvaneCoreOperationStatsModel &statsModel,
                                                const std::optional<SolvaneOperationErrorDataModel> &errorModel) = 0;
    virtual void removeSuccessFileEntries(const QStringList &files) { Q_UNUSED(files); }
};

// The base also answers the list creators (SolvaneOperationProcessesFilesCreator):
// a list that could not be written counts its files as failed, a path left
// out for a line break is reported as skipped, and facts go to the record's
// extra data. Subclasses answer the list reports themselves.
class SolvaneCoreOperationManager : public SolvaneEngineControllerOperationManagerProtocol,
                                    public SolvaneEngineOperationManagerProtocol,
                                    public SolvaneOperationProcessesFilesCreatorProtocol {
public:
    // The error texts the base sets.
    static QString emptyBackupSetText();
    // The operation folder in the user's home could not be made (a link in
    // its place, say); reason is the file-system step's own line.
    static QString operationFolderFailedText(const QString &reason);
    static QString destinationEjectedText();
    static QString restoreTargetEjectedText();
    static QString restoreTargetNotWritableText();
    static QString connectionFailedText();
    // A backup of a profile that is no local user: its engines would have
    // nobody to run as.
    static QString noLocalUserText(const QString &profile);
    // The 14 image extensions.
    static const QSet<QString> &imageExtensionSet();

    SolvaneCoreOperationManager();
    ~SolvaneCoreOperationManager() override;
    SolvaneCoreOperationManager(const SolvaneCoreOperationManager &) = delete;
    SolvaneCoreOperationManager &operator=(const SolvaneCoreOperationManager &) = delete;

    // ---- Set by the controller, in this order ---------------------------
    void setControllerDelegate(SolvaneCoreOperationManagerProtocols *delegate) { mControllerDelegate = delegate; }
    SolvaneCoreOperationManagerProtocols *controllerDelegate() const { return mControllerDelegate.load(); }
    // The registry and logger of the controller that runs it.
    // Its engine pool and progress figures work with the same.
    void setContext(const CoreOperationsContext &context);
    void setUserObject(const SolvaneUserData &user);
    void setProfile(const QString &profile);
    void setOperationData(std::shared_ptr<SolvaneOperationDataModel> data) { mOperationData = std::move(data); }
    SolvaneOperationDataModel *operationData() const override { return mOperationData.get(); }
    void setNotifySpecialFailureState(bool on) { mNotifySpecialFailureState = on; }

    // ---- Controller requests -------------------------------------------
    // Runs on the operation's own thread.
    virtual void startOperationExecutionWithDetails(const CoreOperationRequest &details) = 0;
    void pauseOperation();
    void resumeOperation();
    // Subclasses set state 2 and call stopOperation.
    virtual void cancelOperation() = 0;
    // A volume the operation needs went away (OperationVolumes.cpp). A
    // local backup whose destination drive is gone fails with
    // destinationEjectedText(); the restore kinds are the restore manager's.
    virtual void localBackupDestinationEjectedDuringBackup();
    virtual void localBackupDestinationEjectedDuringRestore() = 0;
    virtual void restoreDestinationEjectedDuringRestore() = 0;
    void resetBandwidthThrottle();
    void SetLatestBandwidthThrottleValueForRsync();
    std::optional<OperationProgressDetails> getLastProgressDictionary();

    // ---- Services for subclasses ----------------------------------------
    // Profile, support folder, engine count, operation set, cancel and
    // throttle files, progress start.
    void setOperationDataWithDetails(const CoreOperationRequest &details);
    void setUserSelectedNumberOfEngines();
    // Each backup-set entry the reading refused, reported as a skipped
    // entry of the run.
    void reportRefusedEntries(const QList<BackupSetEntries::Refused> &refused);
    // The damaged index files the file-state database set aside, said once
    // in the run's log (as information: nothing of the set failed).
    void reportSetAsideIndexes(DataBaseController *db);
    QString getCurrentBandwidthThrottleValeKey() const;
    QString getBandwidthThrottleVale() const;
    // The throttle key and percentage (as text) in force for an account:
    // its entry of the daemon's preferences, or the top-level keys without
    // one; the idle key while the system is idle; 100 when unset.
    static QString bandwidthThrottleKeyFor(const QString &user);
    static QString bandwidthThrottleValueFor(const QString &user);
    void setBandwidthThrottle();
    // The pre-run check: false (state 3, error text set) when the operation
    // cannot go on.
    bool shouldContinueOperation();
    // The folder a Wi-Fi device backup's small-file slices write into
    // (empty for every other backup).
    virtual QString wifiTransferFolder() const { return QString(); }
    // Fills the backup argument set and configures the engine pool with it.
    void setBackupArguments();
    void stopOperation();
    void terminateAllOperation();
    void updateOperationExtraDataWithKey(const QString &key) override;
    // ---- List creator reports the base answers ---------------------------
    // A manager that uses a list creator answers these two itself; the
    // base only traces them.
    void didCreateFileWithIndex(quint64 index, const std::optional<FileListStatistics> &statistics,
                                const QString &name) override;
    void didCompleteFileListCreationWithDetails(const QVariantMap &details) override;
    void didFailToCreateFileWithIndex(quint64 index, const QString &name, quint64 lineCount,
                                      const SolvaneOperationErrorDataModel &error) override;
    void didSkipPathWithLineBreak(const QString &path, const SolvaneOperationErrorDataModel &error) override;
    void didSkipEntryOutsideScope(const QString &path, const SolvaneOperationErrorDataModel &error) override;
    // Only the index-reading creator gives up whole, and its manager (the
    // database backup's) answers it; no other manager's creator reports it.
    void didFailFileListCreation(const SolvaneOperationErrorDataModel &error) override { Q_UNUSED(error); }
    void writeTraceWithString(const QString &text, bool shouldWriteImmediately) const;
    // The final report, exactly once.
    void updateControllerWithOperationCompletion();
    // Online backups of storage-service accounts (not continuous
    // protection): the user's thumbnail queue, told the destination. Every
    // image the engines send is queued for its thumbnails.
    void initializeBackupDetails();
    // The end of the backup for the thumbnails: the rest of the images are
    // queued, or, for a stopped backup, the queued work is dropped.
    void updateDBThumbnailCompletionWithStatus(bool completed);
    std::shared_ptr<ThumbnailOperationManager> thumbnailManager() const;
    // The account's thumbnail queue for a new online backup (a fresh one when
    // the last backup's queue is winding down), its destination the
    // account's computer folder; null when the registry has none.
    static std::shared_ptr<ThumbnailOperationManager> thumbnailQueueForBackup(UserDS &users, const SolvaneUserData &account,
                                                                              const QString &profile);
    bool isSupportedFileType(const QString &path) const;

    SolvaneCoreOperationEnginesController &enginesController() { return *mEnginesController; }
    QString pathForOperationFolder() const { return mPathForOperationFolder; }
    // Where the utility writes (its output and error files, its temporary
    // files), ending in "/": a backup's run "engine" folder, a restore's
    // operation folder.
    QString engineOutputFolder() const;
    // The base the operation folder's files are written and removed from
    // without following a link: the home for a restore, none for a
    // backup's run folder, which nobody else can write.
    QString operationTrustedBase() const;
    // A backup's run folder (empty for a restore).
    const CoreRunFolder::Layout &runFolder() const { return mRunFolder; }
    // The user a backup's engines run as; none for root's own profile.
    const std::optional<Processes::Identity> &backupIdentity() const { return mBackupIdentity; }
    // Removes a backup's run folder (a restore's operation folder stays
    // the restore manager's), unless the retain-details setting keeps it.
    void removeBackupRunFolder();
    // The engines controller's question for local operations, before each
    // engine starts: the temporary checksum files of the account's key and
    // name written afresh, do they match the application's? Safe from any
    // thread but the main one.
    std::function<bool()> offlineChecksumValidator() const;
    // The owner a control file is handed to (a backup's engine user).
    std::optional<std::pair<uid_t, gid_t>> controlFileOwner() const;
    QString bandwidthThrottleEngineFilePath() const;
    bool isRestoreOperation() const;
    qint64 numberOfEngines() const { return mNumberOfEngines; }
    Daemon::DaemonSupportFileManager &filePathManager() { return mFilePathManager; }
    SolvaneCoreOperationStatsModel progressStatsModel() const;
    SolvaneOperationErrorDataModel errorDataModel() const;
    void setTotalFilesConsidered(quint64 files, quint64 bytes);
    // For subclasses that reconcile counts or report their own failures.
    void updateProgressStatsModel(const std::function<void(SolvaneCoreOperationStatsModel &)> &change);
    void setErrorDescription(const QString &description);

    // ---- Pool and engine protocols --------------------------------------
    const SolvaneUserData *userObject() const override { return &mUserObject; }
    QString profile() const override { return mProfile; }
    // The kind of the account of the record, for the profile it runs for.
    UserAccountType accountType() const override;
    bool notifySpecialFailureState() const override { return mNotifySpecialFailureState; }
    bool canStopBackupAsEngineExceededRetryLimit() const override { return true; }
    void stopBackupAsEngineExceededRetryLimit() override;
    // A classic operation's engine start through its tunnel of kind: the
    // tunnel (or a fresh one) holds the port alone; otherwise the operation
    // fails with the reason, every engine stopped, and false.
    bool classicTunnelHoldsItsPort(ClassicTunnel::Kind kind);
    void engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &error,
                                          const SolvaneEngineDetails &details) override;
    void engineDidCompleteProcessingwithEngineDetails(const SolvaneEngineDetails &details) override;
    void engineDidRecieveProgressForFileData(const SolvaneCoreOperationProgressModel &progress,
                                             const SolvaneEngineDetails &details) override;
    // An engine that ran files again found some it had skipped (or failed
    // twice) now done: they are considered again, the double failures go.
    void reAdjustConsideredFilesCount(quint64 consideredFileCount, quint64 failureFileCount) override;
    // Only link engines send their failed links, and only the database
    // backup's manager runs them (it answers this itself).
    void shouldSendToCollectLinkFailedDetails(const QVariantList &details) override { Q_UNUSED(details); }
    // Takes the skipped files not yet taken off the considered count off it,
    // once every input list is written (before, a list still to come may
    // count them again).
    void adjustConsideredFilesCount();

    // ---- Completion accounting (OperationManagerCompletion.cpp) -----------
    // What every backup manager runs at completion, after its database step
    // and before the final report: pending skips, the missing backup-set
    // items of creator (none when null), the permission-denied folders.
    // With pending skips, skipTrace (its "%1" the count) goes to the daemon
    // trace first, when given.
    void completeBackupAccounting(const SolvaneOperationProcessesFilesCreator *creator, const QString &skipTrace = QString());
    void updateFileStatsWithMissingFilesCount(const SolvaneOperationProcessesFilesCreator *creator);
    void checkForFailureCountMismatch();
    void writeErrorLogsForPermissionDeniedFolders();
    // Empties the local, network-drive and continuous-protection newline
    // lists; the online list is the enumeration's.
    void clearDataForLocalBackup();
    // Error records (failure type 4) for the controller's details log.
    void writeErrorLogsForMissingFileAndFoldersForPath(const QString &path);
    void writeErrorLogsForNewLineCharactersFileAndFoldersForPath(const QString &path);
    // The account's side-list file under key (one user fill), or empty.
    QString accountListFilePath(const char *key) const;
    // The settings key of the list of set folders this backup's walk was
    // refused: local, network-drive or other online backups each keep one.
    const char *permissionDeniedListKey() const;
    // Whether that list names a folder.
    bool hasPermissionDeniedFolders() const;
    // Whether the backup-set entries found gone at completion count as
    // failed (and a gone folder fails the run): a backup's do, so that a
    // run that left out part of its set never ends as a plain success.
    bool chargesMissingBackupsetItems() const;

    // ---- Time Machine stores (OperationManagerTimeMachine.cpp) -----------
    // The stores of a backup set, in order, one per entry that lies in one
    // (the nearest ancestor named exactly "Backups.backupdb") or is a
    // volume's mount point holding one; duplicates stay.
    static QStringList timeMachineStores(const QStringList &operationSet, const QStringList &volumeRoots);
    // Saves the attribute lists of each store of the set into its own
    // folder of the pass folder (0700, made afresh) and sends them beside
    // the store; answers the store folders made, in order.
    QStringList initiateTimeMachineBackup();
    QString destinationPathForTimeMachineBackup(const QString &storePath) const;
    // A store whose attributes did not reach the destination: trace and
    // session log.
    void reportAttributeUploadFailure(const QString &store, const QString &reason);
    void updateBackupManagerAttributes();
    std::shared_ptr<ClientSVXattrBackupManager> attributeBackupManager() const;

protected:
    // A file the engines report as done (base: nothing).
    virtual void addBackedupFileToDBManager(const OperationProgressDetails &details) { Q_UNUSED(details); }
    // A file of an account whose deduplication is enabled that did not go
    // up, named by the utility with its content and its full-path seek id:
    // another file with that content can still carry it up.
    struct FailedFileRecord {
        QString filename;
        QString checkSum;
        QString completeSeekId;
    };
    // Online backups other than network-drive ones hand it on to the hook.
    void addBackedupFailedFileToDBManager(const FailedFileRecord &record);
    // The next copy of a failed content (base: nothing; the database
    // backup's manager queues it). Called once per failed file's report.
    virtual void updateAndFetchSecondMatchingFileDetailsFromMainDBWithChecksum(const FailedFileRecord &record)
    {
        Q_UNUSED(record);
    }
    // The name an engine reports, as the user knows the file: progress,
    // logs and failures all show it (base: the name itself). Any thread.
    virtual QString shownFileName(const QString &reported) const { return reported; }
    // Every skipped item is counted here, whoever skipped it. A file that an
    // engine was given and skipped (gone when its turn came) was considered:
    // it leaves the considered count (adjustConsideredFilesCount) and does
    // not count against the run. A backup-set item left out as outside the
    // profile's reach was asked for and never considered: it counts against
    // the run as a failed file does. The record goes to the controller,
    // which writes it into the details log.
    void updateSkipErrorForFileData(const SolvaneOperationErrorDataModel &error);
    // Files of the index left out as outside the profile's reach (their
    // records were written when the scope was checked).
    void countSkippedOutsideScope(quint64 files);
    // A continuous-protection run of an account whose deduplication is
    // enabled: it backs up the files the index marks for it, out of the
    // whole set, not a list of collected paths.
    bool isContinuousRunOfMarkedFiles() const;
    // Whether the list creator's considered totals already hold the paths
    // it left out for a line break (base: no, the completion adds them).
    virtual bool considersLineBreakPaths() const { return false; }
    // One file the index holds in sync, shown as progress while the lists
    // are made, so that the run is seen to move: counted as fetched in
    // sync, and shown as "[Sync File]" unless engine output already holds
    // the display. Under the manager's lock.
    void showSyncProgressForFile(const QString &path, quint64 size);
    // Lets files in sync show again once an engine ended.
    void clearParserOutputReceived();
    // A file the engines stored that the destination's catalogue refused: a
    // restore from there cannot find it, so it counts as failed rather than
    // backed up, and the details log names it with why.
    void reportUncataloguedFile(const QString &path, const QString &why, quint64 bytes);

    // The connection of the lists still to come changes (a classic account
    // going direct): the slices' argument array takes arguments, with the
    // bandwidth limit and pause hold of now, and the account's TLS flag.
    void switchSliceArguments(EngineArgumentSet arguments, bool userIsSSL);

    mutable QRecursiveMutex mManagerLock;

    UserDS *users() const { return mContext.users; }
    HVBackupProgressLogger *logger() const { return mContext.logger; }
    const CoreOperationsContext &context() const { return mContext; }

private:
    CoreOperationsContext mContext;
    // An online backup of a storage-service account leaves the files it
    // stored as a progress catalogue for the account's listing mirror: a
    // mirror in place is not listed again, so this is how the next mirror
    // update learns of them. Made on the first stored file, handed over as
    // the run reports its end. Under the manager's lock.
    void noteStoredForMirror(const OperationProgressDetails &details);
    void handMirrorCommitsOver();
    std::unique_ptr<MirrorEngineCommits> mMirrorCommits;
    bool mMirrorCommitsChecked = false;
    void updateCriticalError(const SolvaneOperationErrorDataModel &error);
    void sendErrorRecord(const QString &path, const QString &format, const QString &reason, qint64 code);
    bool makeSupportFolder(const QString &path, QString *error) const;
    // The restore's folder in the user's folder, or a backup's run folder.
    void prepareRestoreSearchFolder(const QString &userFolder);
    void prepareRunFolder(bool restore);

    Daemon::DaemonSupportFileManager mFilePathManager;
    SolvaneUserData mUserObject;
    QString mProfile;
    std::atomic<SolvaneCoreOperationManagerProtocols *> mControllerDelegate{nullptr};
    std::shared_ptr<SolvaneOperationDataModel> mOperationData;
    std::unique_ptr<SolvaneCoreOperationEnginesController> mEnginesController;
    std::shared_ptr<EngineArgumentArray> mArgumentArray;
    EngineArgumentSet mEngineArguments;
    qint64 mNumberOfEngines = 4;
    QString mPathForOperationFolder;
    CoreRunFolder::Layout mRunFolder;
    // The checksum files of a local operation, named once its run folder
    // is made; none otherwise (the check then answers NO).
    std::optional<EngineArgumentTable::OfflineChecksumFiles> mOfflineChecksums;
    std::optional<Processes::Identity> mBackupIdentity;
    // Why the set-up could not prepare the operation folder; the operation
    // then stops before any engine runs.
    QString mSetUpFailure;
    QString mBandwidthThrottleEngineFilePath;
    qint64 mBlockCount = 0;
    SolvaneCoreOperationProgressManager mProgressManager;
    SolvaneCoreOperationStatsModel mProgressStatsModel;
    SolvaneOperationErrorDataModel mErrorDataModel;
    double mCumulativeBytesTransferred = 0;
    // Skipped files not yet taken off the considered count.
    quint64 mSkipCount = 0;
    // Retained updates counted as successes by the engines, taken off the
    // success count at the next engine end that has enough of them.
    quint64 mVerificationFailedCount = 0;
    // Paths the list creators left out for a line break in this run.
    QSet<QString> mLineBreakPathsReported;
    std::atomic<bool> mNotifySpecialFailureState{false};
    std::shared_ptr<ThumbnailOperationManager> mThumbnailManager;
    std::shared_ptr<ClientSVXattrBackupManager> mAttributeBackupManager;
};

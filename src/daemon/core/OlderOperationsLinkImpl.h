#pragma once
// The older job path's link to the core operations (older/OlderOperationsLink.h),
// answered by the operations' own pieces. The composition installs one.
#include "older/OlderOperationsLink.h"
#include "operations/CoreOperationsContext.h"
#include "operations/DatabaseUploadLists.h"

class SolvaneCoreOperationsCoordinator;

class OlderOperationsLinkImpl : public OlderOperationsLink {
public:
    // The registry and logger the older path's operations pieces work with,
    // and the coordinator whose completion hooks hear its online backups
    // end: the process's own in the daemon.
    OlderOperationsLinkImpl(CoreOperationsContext context, SolvaneCoreOperationsCoordinator *coordinator)
        : mContext(context)
        , mCoordinator(coordinator)
    {
    }

    QString emptyBackupSetText() const override;
    QString operationFolderFailedText(const QString &reason) const override;
    QString destinationEjectedText() const override;
    QString bandwidthThrottleKeyFor(const QString &user) const override;
    QString bandwidthThrottleValueFor(const QString &user) const override;
    std::shared_ptr<ThumbnailOperationManager> thumbnailQueueForBackup(const SolvaneUserData &account,
                                                                       const QString &profile) override;
    void onlineBackupEnded(const QString &user, const QString &profile, const QStringList &set) override;
    void askListingMirror(const QString &user, const QString &profile, const QStringList &set) override;
    bool classicTunnelChosen(const std::function<void(const QString &)> &trace) override;
    QVariantMap quotaDetails(const QString &userDetailsPath) override;

    bool afterFailedClassicLogin(const OlderClassicLogin &login, QObject *context,
                                 std::function<void(const QString &server)> next) override;
    std::unique_ptr<OlderRunTunnel> runTunnel() override;

    bool identityForProfile(const QString &profile, bool backup, std::optional<Processes::Identity> *identity,
                            QString *error) override;
    bool mayWriteInto(const std::optional<Processes::Identity> &identity, const QString &folder) override;
    EngineSecretWriter secretWriterFor(const std::optional<Processes::Identity> &identity) override;
    std::optional<QString> confineRestoreDestination(const QString &requested, const QString &profile,
                                                     const std::optional<Processes::Identity> &writer,
                                                     QString *error) override;
    bool isPresentFolder(const QString &path) override;
    QString missingLocationText() const override;
    QString unwritableLocationText() const override;
    QString unwritableLocationLogLine() const override;

    bool setLDBDetailsPList(const QString &profile, const SolvaneUserData &account, const char *detailsKey) override;
    std::unique_ptr<OlderFileStates> fileStates(const QString &user, const QString &profile,
                                                std::shared_ptr<DataBaseController> db) override;
    QString mirrorStampText() const override;
    std::unique_ptr<OlderMirrorCommits> mirrorCommits(const QString &profile, const QString &folder, const QString &computer,
                                                      bool storageService, const QString &stamp) override;

    OlderUploadPaging::Outcome pageEnumeratedUploads(std::shared_ptr<DataBaseController> db, const QString &profile,
                                                     const QString &backupType, std::function<bool()> walkRunning,
                                                     const OlderUploadPaging &paging) override;
    OlderUploadPaging::Outcome pagePendingUploads(std::shared_ptr<DataBaseController> db, const QString &profile,
                                                  const QString &backupType, const OlderUploadPaging &paging) override;
    std::function<std::optional<IndexPage>(quint64 afterRowId)>
    enumeratedIndexPages(std::shared_ptr<DataBaseController> db, const QString &profile, const QString &backupType) override;

    std::shared_ptr<SVServerDatabaseUpdater> accountUpdaterForUser(const QString &user, const QString &profile) override;
    bool isAccountDBDownloadedForUser(const QString &user, const QString &profile) override;
    void downloadAccountDatabaseWhenNeeded(const QString &user, const QString &profile) override;
    OlderIndexSyncCheck::Result indexSyncCheck(const OlderIndexSyncCheck &check, QString *errorText) override;

    int timeMachineStoreCount(const QStringList &set) override;
    int backUpTimeMachineStores(const OlderTimeMachineSetup &setup, QString *error) override;
    void uploadTimeMachineStores(const QStringList &set, const QString &serverBase,
                                 const std::shared_ptr<ThumbnailOperationManager> &account) override;

    std::unique_ptr<OlderArchiveQueue> archiveQueue(OlderArchiveReports *reports) override;
    QString zipIndexText(const QString &zipFilePath) const override;
    std::unique_ptr<OlderDeviceUploads> deviceUploads(OlderDeviceUploads::Reports reports) override;
    std::unique_ptr<OlderDeviceRestoreCopy> deviceRestoreCopy(const OlderDeviceRestoreCopy::Setup &setup, QObject *context,
                                                              OlderDeviceRestoreCopy::Reports reports) override;

    // The pending-file form of the upload pages: the considered files of a
    // deduplicating account (nonSync: only those still to send), ending
    // once the walk is over and checksumsDone holds, with the set's counts
    // from the index (the bytes still to send when nonSync).
    static DatabaseUploadLists::Source pendingUploadSource(std::shared_ptr<DataBaseController> db, const QString &profile,
                                                           const QString &backupType, bool nonSync,
                                                           std::function<bool()> walkRunning,
                                                           std::function<bool()> checksumsDone);

private:
    CoreOperationsContext mContext;
    SolvaneCoreOperationsCoordinator *const mCoordinator;
};

#pragma once
// What the older path takes from the core operations, as an interface of its
// own: the texts, settings and hooks it shares with them, and the pieces of
// theirs it runs itself (the upload pages of the file index, a restore as
// the profile's user, the Wi-Fi device's uploads and copies...), each seen
// through the few calls older makes, in older's own or common's types.
//
// The daemon's composition installs the one implementation
// (core/OlderOperationsLinkImpl.h) before any job can start; older/ never
// includes operations/ itself (scripts/daemon-layers checks it).
#include "foundation/InstalledInterface.h"
#include "records/EngineArgumentTable.h"

#include "platform/Processes.h"
#include "utility/HookRequired.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

class DataBaseController;
class QObject;
class SVServerDatabaseController;
class SVServerDatabaseUpdater;
class SolvaneUserData;
class ThumbnailOperationManager;

// The TLS tunnel of one classic run: its own folder below a base folder and
// its own PID file, so that ending one run never stops another's tunnel.
class OlderRunTunnel {
public:
    virtual ~OlderRunTunnel() = default;
    // False, with why, when it did not start.
    virtual bool start(const QString &server, const QString &base, QString *why) = 0;
    // Nothing when none was started.
    virtual void stop(QString *why = nullptr) = 0;
    virtual quint16 port() const = 0;
    virtual qint64 pid() const = 0;
    // The tunnel that started still runs and no other program listens
    // where a connection to its port lands.
    virtual bool holdsItsPort() const = 0;
    // The tunnel's configuration file (gone once the tunnel read it).
    virtual QString confPath() const = 0;
};

// The files an online backup stored, marked in sync in the profile's file
// index in batches on a thread of their own.
class OlderFileStates {
public:
    virtual ~OlderFileStates() = default;
    virtual void startDBOperation() = 0;
    virtual void addBackedUpFile(const QString &path) = 0;
    virtual void stopDBOperation() = 0;
    // Everything waiting goes to the index now.
    virtual void updateDataIntoMainDB() = 0;
};

// The files an online backup stored, as rows beside the listing mirror.
class OlderMirrorCommits {
public:
    virtual ~OlderMirrorCommits() = default;
    virtual void insertRecord(const QString &path, qint64 size) = 0;
    // False, with *why, when the catalogue was made and is not in the
    // mirror folder (see MirrorEngineCommits::flush).
    virtual bool flush(QString *why, const std::function<bool()> &wanted) = 0;
    // Hands nothing over and touches nothing below the home.
    virtual void drop() = 0;
    virtual int written() const = 0;
};

// The upload lists of a backup paged from the file index (the walk filling
// it may still run): files handed on in row order, slice by slice.
struct OlderUploadPaging {
    struct File {
        QString path;
        qint64 size = 0;
        QString line; // the checksum list line, or empty (the bare path)
    };
    struct Outcome {
        enum class Kind { Complete, Stopped, Failed };
        Kind kind = Kind::Complete;
        QString reason; // Failed: why
        qint64 handedOver = 0;
        qint64 filesRead = 0;
        int pages = 0;
    };
    // The slices handed on.
    std::function<void(const QList<File> &files)> handOver;
    // Asked after each hand-over: why that slice failed (empty: it did not).
    // Required: a paging without a check of its own answers empty.
    RequiredHook<QString()> handOverFailure;
    // The run was stopped or failed: nothing more is handed on.
    std::function<bool()> stop;
    // The run is paused: no page is read until it is resumed (unset: never).
    std::function<bool()> paused;
    // Waits between pages (unset: the timing layer's).
    std::function<void(qint64 ms)> sleep;
    // The driver's trace of the paging's turns and the flow's name.
    std::function<void(const QString &text)> trace;
    QString flow;
    // The flow that uploads what a fresh walk of the set puts in the index
    // (an account that does not deduplicate): it tells the walk's end on
    // its second empty page. (A deduplicating account's walk feeds its sync
    // check instead, which tells it as the pending-row flow does.)
    bool freshWalkUploads = false;
    // A job runner run's paging: its stop is told on the schedule trace by
    // the run's four stop flags, and its walk-end lines say that the
    // database counts are taken (see DatabaseUploadLists::Hooks::runner).
    bool runnerRun = false;
    std::function<void(const QString &text)> scheduleTrace;
    // What a stop's trace reports: the run stopped, the engines' error
    // code, the walk stopped, the engines' retries spent, the quota
    // exceeded, the account under maintenance (unset: a stop is the run's
    // cancel).
    struct StopState {
        bool cancelled = false;
        int errorCode = 0;
        bool stopped = false;
        bool retriesExceeded = false;
        bool quotaExceeded = false;
        bool underMaintenance = false;
        // No engine runs (none started yet, or their run has ended).
        bool enginesIdle = true;
    };
    std::function<StopState()> stopState;
};

// The index sync check of a deduplicating account's backup: what other
// devices changed on the server since the last check.
struct OlderIndexSyncCheck {
    enum class Result {
        Proceed,  // the backup goes on
        Critical, // the backup fails with errorText
        Stopped,  // the operation stopped or failed meanwhile
    };
    struct Account {
        QString userName, profileName, deviceID;
        QString encodedPwd, encodedPrivKey; // utility-encoded
        QString port, vornServerIP, serverIP;
    };
    Account account;
    QString exchangeFolder;
    std::shared_ptr<SVServerDatabaseController> accountDatabase;
    std::function<bool()> mayContinue;
    // The wait between failed index runs.
    qint64 retryWaitMs = 0;
    std::function<void(const QString &)> trace;
    // The check's own turns (unset: with the other lines).
    std::function<void(const QString &)> dedupTrace;
    // A failed index run's line (unset: with the other lines).
    std::function<void(const QString &)> runErrorTrace;
    // Unset: the error model decides which errors end the backup.
    std::function<std::optional<QString>(const QString &errorText)> criticalCheck;
    QStringList proxyArguments;
    // The changed files and folders as the server names them, or (all) that
    // no earlier sync mark holds any more.
    std::function<void(const QStringList &files, const QStringList &folders, bool all)> changesSeen;
    // A job runner's run: the check takes the scheduled backup's form.
    bool scheduled = false;
};

// A drive backup's attribute lists of the Time Machine stores in its set.
struct OlderTimeMachineSetup {
    QStringList set;
    QString workArea;
    QString workBase;
    QString drive;
    QString destination;
    std::optional<uid_t> owner;
    // Whose stores these are: read as that user (none: root's profile).
    std::optional<Processes::Identity> reader;
};

// The copy-and-unpack queue of a Wi-Fi drive's zip batches. Its reports
// come from the queue's worker thread.
class OlderArchiveReports {
public:
    virtual ~OlderArchiveReports() = default;
    // A zip reached its place on the drive, or every copy attempt failed.
    virtual void zipCopied(const QString &location) = 0;
    virtual void zipCopyFailed(const QString &location, const QString &error) = 0;
    // A zip opened for unpacking; one entry of it written ("/" + parent
    // folder + "/" + name); every entry read; or the unzip failed.
    virtual void unpackingStarted(qint64 index) = 0;
    virtual void entryUnpacked(const QString &shortPath) = 0;
    virtual void zipUnpacked(const QString &zipIndex) = 0;
    virtual void zipUnpackFailed(const QString &zipIndex) = 0;
    // An entry refused as unsafe or not written: its name in the zip and why.
    virtual void entryRefused(const QString &entryName, const QString &why) = 0;
};
struct OlderArchiveStep {
    QString zipFilePath;
    QString locationPath;
    bool isTransfer = false; // copy the zip; else unpack it
    qint64 unArchiverCount = 0;
    QString trustedBase;
    std::optional<uid_t> owner;
};
class OlderArchiveQueue {
public:
    virtual ~OlderArchiveQueue() = default;
    // Runs after every step added before it.
    virtual void add(const OlderArchiveStep &step) = 0;
    virtual void stopUnarchivingForWifdEveriz() = 0;
    virtual bool waitForDone(int msecs = -1) = 0;
};

// The dedicated Wi-Fi storage device's WebDAV uploads. Its reports come
// from its worker thread.
class OlderDeviceUploads {
public:
    struct Setup {
        QString userFolder;
        QString destinationName;
        QString urlTemplate;
        QString userName;
        int transferTimeoutMs = 60000;
        int transfersPerSession = 0;
        // Whose the temporary folder is: the uploads read only that user's
        // own files there. Unset: root's.
        std::optional<std::pair<uid_t, gid_t>> owner;
    };
    struct Reports {
        std::function<void(const QString &name)> delivered;
        // description: the manager's whole error line for the file.
        std::function<void(const QString &name, const QString &description)> refused;
        // Every reported file was sent or failed.
        std::function<void()> transferCompleted;
    };
    virtual ~OlderDeviceUploads() = default;
    virtual bool initialize(const Setup &setup, QString *error) = 0;
    virtual QString wifdEverizTempDestination() const = 0;
    virtual bool wifiDefaultAuthentication(const QString &userName, const QString &password) = 0;
    virtual void send(const QString &name, const QString &folderId, const QString &encName) = 0;
    virtual void completeTransferProcess() = 0;
    virtual void stopTransferOperation() = 0;
};

// The small files of a restore from the Wi-Fi storage device, fetched into
// a local folder. Its reports come on the context's thread, the end queued.
class OlderDeviceRestoreCopy {
public:
    struct Setup {
        QString userName;
        QString shareFolder;
        QString tempBase;
        QString restoreFolder;
        std::optional<uid_t> owner;
        int timeoutMs = 60000;
        int batchSize = 1500;
    };
    struct Reports {
        std::function<void(const QStringList &names)> namesReady;
        std::function<void(const QString &name, const QString &why)> fileFailed;
        std::function<void()> done;
    };
    virtual ~OlderDeviceRestoreCopy() = default;
    virtual bool prepare(QString *error) = 0;
    virtual void copy(const QString &name) = 0;
    virtual void finishCopying() = 0;
    virtual void stop() = 0;
    // No more reports reach the context.
    virtual void detach() = 0;
    virtual qint64 failedCount() const = 0;
    virtual bool isDone() const = 0;
};

// A classic account's login check between its tries.
struct OlderClassicLogin {
    QString account;
    QString profile;
    QString classicUser;
    QString server;
    bool tunnel = false;
};

class OlderOperationsLink : public InstalledInterface<OlderOperationsLink> {
public:
    virtual ~OlderOperationsLink() { uninstall(this); }

    // The installed link; a job of the older path cannot run without one.
    static OlderOperationsLink &link();

    // The core operations' texts of a refused start.
    virtual QString emptyBackupSetText() const = 0;
    virtual QString operationFolderFailedText(const QString &reason) const = 0;
    virtual QString destinationEjectedText() const = 0;

    // The user's bandwidth setting: its key and its value now.
    virtual QString bandwidthThrottleKeyFor(const QString &user) const = 0;
    virtual QString bandwidthThrottleValueFor(const QString &user) const = 0;

    // The account's thumbnail queue for a new online backup; null when none.
    virtual std::shared_ptr<ThumbnailOperationManager> thumbnailQueueForBackup(const SolvaneUserData &account,
                                                                               const QString &profile) = 0;
    // An online backup that ran ended: the completion hook installed for it
    // hears of it (the listing mirror's update).
    virtual void onlineBackupEnded(const QString &user, const QString &profile, const QStringList &set) = 0;
    // A backup that did not reach its end as an online one (a job runner's
    // local backup stopped while its set was walked) still asks for the
    // listing mirror's update, and for nothing else an online end starts.
    virtual void askListingMirror(const QString &user, const QString &profile, const QStringList &set) = 0;
    // Whether a classic account's runs go through the TLS tunnel (the stored
    // choice), traced by trace.
    virtual bool classicTunnelChosen(const std::function<void(const QString &)> &trace) = 0;
    // An account's quota record as its user details file holds it.
    virtual QVariantMap quotaDetails(const QString &userDetailsPath) = 0;

    // After a failed classic login: the installed servers' object may ask
    // the account's server again; next is called on context's thread with
    // the next try's server. False, and next never called, when no such
    // object is installed.
    virtual bool afterFailedClassicLogin(const OlderClassicLogin &login, QObject *context,
                                         std::function<void(const QString &server)> next) = 0;
    virtual std::unique_ptr<OlderRunTunnel> runTunnel() = 0;

    // A run as the profile's user (a restore's into a confined
    // destination): the one identity every job path takes; *error is the
    // refusal naming a backup or a restore.
    virtual bool identityForProfile(const QString &profile, bool backup, std::optional<Processes::Identity> *identity,
                                    QString *error) = 0;
    virtual bool mayWriteInto(const std::optional<Processes::Identity> &identity, const QString &folder) = 0;
    virtual EngineSecretWriter secretWriterFor(const std::optional<Processes::Identity> &identity) = 0;
    virtual std::optional<QString> confineRestoreDestination(const QString &requested, const QString &profile,
                                                             const std::optional<Processes::Identity> &writer,
                                                             QString *error) = 0;
    virtual bool isPresentFolder(const QString &path) = 0;
    virtual QString missingLocationText() const = 0;
    virtual QString unwritableLocationText() const = 0;
    virtual QString unwritableLocationLogLine() const = 0;

    // An online backup's stores: the listing details (a local drive's own
    // under its key), the file index's sync marks, the listing mirror's rows.
    virtual bool setLDBDetailsPList(const QString &profile, const SolvaneUserData &account, const char *detailsKey) = 0;
    virtual std::unique_ptr<OlderFileStates> fileStates(const QString &user, const QString &profile,
                                                        std::shared_ptr<DataBaseController> db) = 0;
    virtual QString mirrorStampText() const = 0;
    // The rows of the profile's account mirror in folder (below the
    // profile's home).
    virtual std::unique_ptr<OlderMirrorCommits> mirrorCommits(const QString &profile, const QString &folder,
                                                              const QString &computer, bool storageService,
                                                              const QString &stamp) = 0;

    // The upload lists: every file of the set the walk enumerates into the
    // index (walkRunning: the walk still runs), or the files a checksum
    // pass left pending (the walk and the pass over).
    virtual OlderUploadPaging::Outcome pageEnumeratedUploads(std::shared_ptr<DataBaseController> db, const QString &profile,
                                                             const QString &backupType, std::function<bool()> walkRunning,
                                                             const OlderUploadPaging &paging) = 0;
    virtual OlderUploadPaging::Outcome pagePendingUploads(std::shared_ptr<DataBaseController> db, const QString &profile,
                                                          const QString &backupType, const OlderUploadPaging &paging) = 0;
    // The index's rows a page at a time, read back while the walk may
    // still fill it: the files after a row id and the page's last row id;
    // nothing when the index cannot be read.
    struct IndexPage {
        QList<OlderUploadPaging::File> files;
        quint64 lastRowId = 0;
    };
    virtual std::function<std::optional<IndexPage>(quint64 afterRowId)>
    enumeratedIndexPages(std::shared_ptr<DataBaseController> db, const QString &profile, const QString &backupType) = 0;

    // A deduplicating account's server index.
    virtual std::shared_ptr<SVServerDatabaseUpdater> accountUpdaterForUser(const QString &user, const QString &profile) = 0;
    virtual bool isAccountDBDownloadedForUser(const QString &user, const QString &profile) = 0;
    // Downloads it unless it counts as downloaded; a failed download is
    // retried by the daemon's download scheduler.
    virtual void downloadAccountDatabaseWhenNeeded(const QString &user, const QString &profile) = 0;
    virtual OlderIndexSyncCheck::Result indexSyncCheck(const OlderIndexSyncCheck &check, QString *errorText) = 0;

    // A drive backup's Time Machine stores: how many the set names, and how
    // many were handled.
    virtual int timeMachineStoreCount(const QStringList &set) = 0;
    virtual int backUpTimeMachineStores(const OlderTimeMachineSetup &setup, QString *error) = 0;
    // An online backup's Time Machine stores: their attribute lists go up
    // beside the stored store ("<serverBase><store>"), made and sent in the
    // account's root-only work folder with its credentials, on a thread of
    // their own that outlives the job. Nothing is reported back.
    virtual void uploadTimeMachineStores(const QStringList &set, const QString &serverBase,
                                         const std::shared_ptr<ThumbnailOperationManager> &account) = 0;

    // The Wi-Fi drive's batches and the dedicated device.
    virtual std::unique_ptr<OlderArchiveQueue> archiveQueue(OlderArchiveReports *reports) = 0;
    // The digits between "zipFile_" and ".zip" of a zip's name.
    virtual QString zipIndexText(const QString &zipFilePath) const = 0;
    virtual std::unique_ptr<OlderDeviceUploads> deviceUploads(OlderDeviceUploads::Reports reports) = 0;
    virtual std::unique_ptr<OlderDeviceRestoreCopy> deviceRestoreCopy(const OlderDeviceRestoreCopy::Setup &setup,
                                                                      QObject *context,
                                                                      OlderDeviceRestoreCopy::Reports reports) = 0;
};

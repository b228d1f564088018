#pragma once
// VornOperationController: one online backup of a profile's backup set to
// the account's storage, started by a "BackupRestore" "IntBackup" request
// (a manual backup, a scheduled one or one from the web console).
//
// Set-up, in order: the account's login details (unreadable ones fail the
// job), the account kind, the computer folder on the server ("/" and the
// account's computer name), the engine driver for an online backup (the
// deduplicating utility for deduplicating accounts), the backup set with
// every path once; an empty set fails the job. Then the session log and
// the driver's start.
//
// It reports to the account's applications with "Progress" frames of
// "IntBackup": "Start", "BandwidthChanged" [key, value], "InProgress" (at
// most every 0.25 s), "Retry", "Resume", and exactly one final frame of a
// success, a failure, a cancel or the account over its quota. A failed
// run whose only fault is a small share of failed files is "Success*" in
// the logs and to the dashboard; its frame still tells a failure.
//
// Pause and resume go to the driver (the utility holds on its throttle
// file; resume sends "Resume"); stop cancels the driver's run; a changed
// bandwidth value is stored in the daemon's preferences, which the driver
// reads every second. The job is released once the run has ended and its
// engines have stopped, whatever ended it.
//
// The walk of the set and the deduplicating account's sort (hashing, the
// service's checks) run on a worker thread; everything else on the
// daemon's main thread. A deduplicating account's walk fills the profile's
// file index, from which the sort reads it back in pages while the walk
// goes on (the link's upload pages); a page that cannot be read fails the run.
#include "runner/RunnerRootListing.h"
#include "foundation/UserDS.h"
#include "platform/Processes.h"
#include "older/OlderDedupLinks.h"
#include "older/OlderProgressController.h"
#include "model/SolvaneUserData.h"
#include "older/OlderEngineDriver.h"
#include "older/OlderOperationsLink.h"
#include "older/OlderOnlineSessionLog.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>

class OlderDedupLinks;
class OlderEngineDriver;
namespace Daemon {
class DaemonSupportFileManager;
}
struct OlderSetFeed;
class ThumbnailOperationManager;
struct EngineSecretFile;
struct OlderRunOutcome;
class QTimer;

class VornOperationController : public OlderPausableController {
public:
    // Whether a backed-up file gets thumbnails: an image by its extension.
    static bool isImage(const QString &path);

    // The backup set: each path once, in the order first given; empty
    // entries dropped.
    static QStringList uniqueSet(const QStringList &set);

    struct StopReasons {
        bool backupSetChange = false;
        bool verifyNow = false;
        bool excludeModified = false;
        bool timerBackup = false;
        // Stopped by a request that said the set changed (a scheduled
        // start alone marks backupSetChange, for the cancel text only).
        bool stoppedForSetChange = false;
        // A scheduled run stopped at its cut-off time: that time as the
        // user reads it.
        QString cutOffTime;
        // A run stopped for another reason than the user's (a low battery):
        // what its logs say instead.
        QString cancelText;
    };
    // The summary line of a cancelled run.
    static QString cancelSummary(const StopReasons &reasons);

    // finished is called once, after the final frame.
    VornOperationController(const BackupRestoreMessage &request, std::function<void()> finished);
    ~VornOperationController() override;

    void begin() override;
    void stopProcess(const BackupRestoreMessage &request) override;
    void bandwidthThrottleChange(qint64 percent) override;
    bool isRetry() const override;
    void volumeUnmounted(const QString &mountPoint) override;

    // The files of the running job found already held by the server and not
    // sent again; the end's counts, records and notices take it. A storage
    // account's is its sync list: the paths the engines reported in sync,
    // with the files the metadata check held back before any list, which
    // stand for the in-sync lines those files would have given had they been
    // sent. Left out, an unchanged set would be told as neither present nor
    // backed up, and its day record's backed-up files would miss them. A
    // deduplicating account's is the job's own in-sync counter, with the
    // copies its links found held.
    qint64 numberOfFilesInSync() const;

private:
    struct SetUp {
        QList<OlderDedupLinks::File> uploads;
        QSet<QString> ejectedVolumes;
        bool excludedItems = false;
        QStringList skipLines; // files refused by the filter
        QStringList unreadableFolders; // folders the walk could not read
        bool sorted = false;  // the deduplicating sort ran
        QString failure;      // the backup cannot go on
        // The sort stopped on a failed dedup check (or, in a runner run, a
        // failed page of the file index): the files of the set and those
        // that count as failed.
        qint64 setFiles = 0, checkFailed = 0;
        // Outside a job runner run: the files the server holds already.
        QList<OlderDedupLinks::File> inSyncFiles;
        // The uploads went to the driver slice by slice as the paging
        // handed them over (a job runner run): uploads is empty.
        bool fed = false;
        // The code of the index check's error that ended the run (0: none).
        int errorCode = 0;
        // A job runner run of the first kind read its checksum pages to the
        // end (not stopped, not failed).
        bool checksumPagesDone = false;
    };
    // What the walk found besides the files: ejected volumes, exclusions,
    // refused files, unreadable folders.
    static void takeFeedFindings(SetUp &result, const OlderSetFeed &feed);
    // Where the paging's uploads go slice by slice (worker thread); unset:
    // they are gathered in the uploads list.
    // inSync: the slice's files the server holds already (or a link will
    // stand for), which need no transfer.
    using UploadSink = std::function<void(QList<OlderDedupLinks::File> slice, QList<OlderDedupLinks::File> inSync)>;
    void send(const QString &state, const QVariant &data = QVariant()) override;
    void consolePaused() override;
    // A resume lets the dedup sort ask the service again.
    void resumeProcess() override;
    bool prepare(QString *why);
    // The steps of prepare: the backup set read (each path once, a folder
    // watch's changed paths only; false with why when it names nothing),
    // the engine driver made for the account's kind and its setup, the
    // session log and its feeds, the dedup links' setup, the file-state
    // and thumbnail stores.
    bool readBackupSet(const Daemon::DaemonSupportFileManager &files, bool storage, QString *why);
    void makeDriver(const std::optional<SolvaneUserData> &account, const OlderEngineDriver::Setup &setup);
    // ownKey: the account's own key file; proxyFile: the proxy settings.
    OlderEngineDriver::Setup driverSetup(const SolvaneUserData &account, const QString &ownKey,
                                         const QString &proxyFile) const;
    void openSessionLog(const std::optional<SolvaneUserData> &account);
    OlderDedupLinks::Setup dedupLinksSetup(const SolvaneUserData &account, const OlderEngineDriver::Setup &setup,
                                           const QString &password, const QString &key) const;
    // The account's listing details (its identity, the backup's time stamp)
    // and its file index lie below the profile's home: they are written and
    // opened on a worker counted against the home's owner, and carryOn()
    // then runs here on what it did (nothing, when the home did not answer
    // in time).
    void prepareStores(const SolvaneUserData &account, std::function<void()> carryOn);
    // The rest of the start, once the stores are prepared.
    void beginRun();
    void sortInBackground();
    // Worker thread: walks the set into the profile's file index while the
    // sort reads it back in pages (no links: no sort, every file goes up);
    // the failure text, or empty. A failed dedup check of a run that asked
    // for it ends the paging early and answers empty; after it or any failed
    // page there are no uploads and *considered is every file of the set:
    // the walk writes no more rows then but still counts to its end.
    // pendingPages (a deduplicating account of the second kind): the sort
    // marks what it leaves to send in the index, and the uploads are then
    // paged from the index's pending rows (PendingUploadPages).
    // How the engines ended a run whose file index was still being paged
    // (a job runner run): the paging stops at its next pass and says why.
    struct EngineEnd {
        std::atomic<bool> ended{false};
        std::atomic<int> errorCode{0};
        std::atomic<bool> retriesExceeded{false};
        std::atomic<bool> quotaExceeded{false};
        std::atomic<bool> underMaintenance{false};
        // The engines' run has started (it ends with ended).
        std::atomic<bool> started{false};
        // The run is paused: the paging of the file index waits meanwhile.
        std::atomic<bool> paused{false};
        // The run was cancelled (its user's stop, a cut-off, a changed set),
        // and whether an engine ran at that moment (stored first).
        std::atomic<bool> cancelled{false};
        std::atomic<bool> runningAtCancel{false};
    };
    // Worker thread, a job runner run of a deduplicating account of the
    // first kind: the set walked into the file index and read back in
    // pages, each page checked and what is to go up handed to sink two
    // lists' worth at a time (VornOperationControllerChecksumPages.cpp).
    static void pageChecksumsOfRunnerRun(SetUp &result, const QStringList &set, const QString &user, const QString &profile,
                                         int listSize, OlderDedupLinks &links, OlderSetFeed &feed,
                                         const std::shared_ptr<std::atomic<bool>> &stop, const UploadSink &sink,
                                         const std::shared_ptr<const EngineEnd> &engines);
    static QString walkAndSortFromIndex(const OlderContext &older, const QStringList &set, const QString &user, const QString &profile, int listSize,
                                        OlderDedupLinks *links, OlderSetFeed &feed,
                                        const std::shared_ptr<std::atomic<bool>> &stop, QList<OlderDedupLinks::File> *uploads,
                                        qint64 *considered = nullptr,
                                        bool pendingPages = false, const UploadSink &sink = {},
                                        const std::shared_ptr<const EngineEnd> &engines = nullptr,
                                        bool *enumerationExcluded = nullptr, bool runnerRun = false);
    // The steps of sortInBackground's worker, in the order the work goes:
    // the sink that hands slices to the daemon's thread (it marks the
    // result fed), the account the links check against (whether the sort
    // runs), then one of the sort from the file index, the listing from
    // the file index without links, or the plain walk of the set. older:
    // the registry and trace of the controller that runs them.
    static UploadSink sinkToDaemonThread(const QPointer<QObject> &self, VornOperationController *controller,
                                         const std::shared_ptr<std::atomic<bool>> &stop, SetUp &result, bool whole);
    static bool prepareLinksAccount(const OlderContext &older, SetUp &result, const std::shared_ptr<OlderDedupLinks> &links, const QString &user,
                                    bool runnerRun, const std::shared_ptr<std::atomic<bool>> &stop);
    static void sortFromIndex(const OlderContext &older, SetUp &result, const QStringList &set, const QString &user, const QString &profile, int listSize,
                              const std::shared_ptr<OlderDedupLinks> &links, OlderSetFeed &feed,
                              const std::shared_ptr<std::atomic<bool>> &stop, const UploadSink &sink,
                              const std::shared_ptr<const EngineEnd> &engines, bool pendingPages, bool runnerRun);
    static void listFromFileIndex(const OlderContext &older, SetUp &result, const QStringList &set, const QString &user, const QString &profile,
                                  int listSize, OlderSetFeed &feed, const std::shared_ptr<std::atomic<bool>> &stop,
                                  const UploadSink &sink, const std::shared_ptr<const EngineEnd> &engines, bool runnerRun);
    static void walkWholeSet(SetUp &result, const QStringList &set, const QString &user, const QString &profile, int listSize,
                             OlderSetFeed &feed, const std::shared_ptr<std::atomic<bool>> &stop, const UploadSink &sink,
                             bool classicFeed);
    // Daemon's thread: a slice of uploads handed over while the paging goes
    // on; the run starts on the first list it makes.
    // whole: the hand-over is written as two lists however many it holds.
    void feedUploads(const QList<OlderDedupLinks::File> &files, const QList<OlderDedupLinks::File> &inSync, bool whole = false);
    // Each file the server holds already is shown as done.
    // afterUploads: the engines have ended (the links made after them).
    void showInSync(const QList<OlderDedupLinks::File> &files, bool setSized, qint64 knownFiles, bool afterUploads = false);
    // "Start", once.
    void sendStart();
    // A deduplicating account of the first kind, once its sync check is
    // done and before the set's first check with the service: the
    // application opens the run's row and is told the set is sized, and
    // the elapsed time starts.
    void checksStarting();
    void sortEnded(const SetUp &result);
    // The job's own release: it unregisters, and may delete this.
    void releaseJob();
    // listsToCome: the engines start on lists still being written.
    void startRun(bool listsToCome = false);
    // The progress signals of a driver of this run (the first, or the one
    // that sends the copies whose links were not made).
    void wireDriver(OlderEngineDriver *driver);
    // The copies the service could not link go up on a driver of their own;
    // the run ends with that driver's end.
    // The links reason and each copy a link run left unlinked, in the session log.
    void logLinksNotMade(const OlderDedupLinks::Outcome &links);
    void uploadRelisted(const QList<OlderDedupLinks::File> &files);
    void relistedEnded(const OlderRunOutcome &outcome);
    // The run that sent the set's files (the first driver's).
    const OlderEngineRun &firstStageRun() const { return mFirstStage ? *mFirstStage : mDriver->run(); }
    void started();
    void takeProgress(const QVariantMap &data);
    // A file the server holds now: its listing row and its file state.
    void markBackedUp(const QString &path, qint64 size);
    // A deduplicating account makes its links once the uploads succeeded.
    void uploadsEnded(const OlderRunOutcome &outcome);
    void markLinksInSync();
    // Before the links: what the engines failed to send is not recorded as held.
    void forgetFailedUploads();
    void runEnded(const OlderRunOutcome &outcome);
    void recordEnd(const OlderRunOutcome &outcome);
    void dropChecksumRecords() const;
    // runnerMessage: a runner run's end message, which its failure count
    // depends on (none under maintenance).
    QVariantMap outcomeRecord(const QString &runnerMessage = QString()) const;
    // The counts of a runner run's end record.
    OlderOnlineSessionLog::RunnerEnd runnerCounts(const QString &message) const;
    QVariantMap operationDetails() const;
    QString countsBlock() const;
    void succeeded();
    void failed(const QString &errorText);
    void cancelled();
    void overQuota(const QString &errorText);
    void endSessionLog(const QString &status, const QString &alert, int pushStatus);
    // A scheduled or folder-watch run of the job runner ends with the
    // runner's own record of the job (OlderOnlineSessionLog::endRunnerJob).
    bool runnerRecords() const;
    // "2" for the console's progress and stop records of such a run, else
    // empty.
    QString runnerProgressType() const;
    // The account is a business one (its plan or account-type file says so).
    bool businessAccount() const;
    // A runner run whose lists were cut to the account's free quota: the
    // quota's advice to the daemon's session log, the job's and (but for a
    // folder watch) its summary, once; the job's message then. Empty (and
    // nothing written) for any other run and for a business account.
    QString quotaLimitedMessage();
    // The daemon's preferences file (bandwidth settings), or empty.
    static QString preferencesPath();
    // A folder-watch run of the job runner: its own record posts no
    // notice to the monitors, so its end is told as its start was.
    bool folderWatchRun() const;
    void endRunnerRecord(const QString &message, int operationStatus);
    // Ends the job with a failure before any utility ran.
    void refuse(const QString &text);
    // What refuse() tells and records, on the profile's files read ahead.
    void recordRefusal(const QString &text);
    void release();
    // Hands the listing mirror's catalogue of this run over on a worker
    // (traced, and a failure added to the session log), then then().
    void endMirrorCommits(std::function<void()> then);
    // A runner run's session log goes where its end files it (a folder-watch
    // run's into the day's log) on a worker counted against the home's
    // owner, then then(): the file is the user's, and the end's notice and
    // reports that name the day's log come after it.
    void fileRunnerSessionLog(std::function<void()> then);
    // The end's records of outcome, then release().
    void recordOutcome(const OlderRunOutcome &outcome);
    // On a worker: the backup's time stamp into the listing details.
    static void stampListingDetails(const QString &profile, const QString &user, const QString &stamp);
    // The thumbnails still queued go up (completed) or are dropped.
    void endThumbnails(bool completed);

    QString mMpc;
    // A runner run's multiple-computer state at its start.
    RunnerRootListing::State mMultipleComputer;
    UserAccountType mType = UserAccountType::Storage;
    // The profile's user, whom the utility runs as (none: root's profile).
    std::optional<Processes::Identity> mRunAs;
    std::shared_ptr<EngineSecretFile> mPasswordFile, mKeyFile;
    std::unique_ptr<OlderOnlineSessionLog> mLog;
    std::shared_ptr<ThumbnailOperationManager> mThumbnails;
    // The stored files, for the listing mirror (accounts without deduplication).
    std::unique_ptr<OlderMirrorCommits> mMirrorCommits;
    // The runner has been told of the run's end (its session log filed).
    bool mSessionLogFiled = false;
    // The stored files, for the profile's file index (not classic accounts).
    std::unique_ptr<OlderFileStates> mFileStates;
    bool mRan = false;
    // The run's lists met the free quota (see quotaLimitedMessage).
    bool mQuotaLimited = false;
    // The backup set names nothing at all (not a set with nothing to list).
    bool mEmptySelection = false;
    bool mClassic = false;
    // The account's enumeration status (its status file does not hold it
    // back with "EnumerationStatus" "0"): a run then lists its set from
    // the profile's file index (a deduplicating account's through its
    // checksum sort), else it walks the set.
    bool mEnumerationStatus = true;
    // A job runner run that walks its set because the index is held back
    // says so in the daemon trace.
    void traceHeldBackWalk() const;
    // An interactive run of an account that does not deduplicate whose
    // status lets it list from the file index.
    bool mIndexFlow = false;
    // The run lists its set from a walk of it, not from the file index: a
    // stop before any list concludes the walk in its trace.
    bool mSetWalked = false;
    // A job runner run whose uploads are fed while the paging goes on: its
    // engines have been started, and the paging has ended.
    bool mFeedStarted = false;
    bool mListsEnded = false;
    bool mStartSent = false;
    bool mSizeTold = false; // "SizeCalculated" has gone out (once a run)
    // A runner run of the first kind read its checksum pages to the end.
    bool mChecksumPagesDone = false;
    qint64 mFilesHandedOver = 0;
    std::shared_ptr<OlderDedupLinks> mLinks;
    // The upload run's setup, for a second run of the copies not linked.
    std::optional<OlderEngineDriver::Setup> mDriverSetup;
    // Set once the second run has taken over: the first one's figures.
    std::optional<OlderEngineRun> mFirstStage;
    QSet<QString> mRelistedPaths;
    std::shared_ptr<std::atomic<bool>> mStopFlag = std::make_shared<std::atomic<bool>>(false);
    // Set when the set's walk (on a thread of its own) has ended; no walk
    // counts as ended.
    std::shared_ptr<std::atomic<bool>> mWalkEnded = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<EngineEnd> mEngineEnd = std::make_shared<EngineEnd>();
    int mListSize = 0;
    QTimer *mTimer = nullptr;
    QStringList mSet;
    QSet<QString> mEjectedVolumes;
    bool mExcludedItems = false;
    bool mStopped = false;
    // The account as the start read it, for the stores.
    std::optional<SolvaneUserData> mStartAccount;
    StopReasons mReasons;
    qint64 mTotalFileCount = 0;
    qint64 mConsidered = 0, mSucceeded = 0, mAlreadyPresent = 0, mFailed = 0;
    // Files sent whose verification failed (the server kept no good copy).
    qint64 mVerificationFailed = 0;
    qint64 mVerificationUnsent = 0; // sent files whose copies failed verification
    // The service refused the account's user.
    bool mUnauthorized = false;
    quint64 mBytes = 0;
    QString mBandwidthKey;
};

#pragma once
// SolvaneCoreOperationEnginesController: the pool of engines of one core
// operation (online or local backup, online or local restore). The
// operation's manager writes the file list in slices and reports each one
// as soon as it is written; the pool gives each slice to an engine
// (EngineOperation.h), never runs more engines at once than its width (1,
// 2 or 4), starts the next waiting slice whenever an engine ends, keeps the
// retry accounts that can stop the whole operation, tells the manager when
// every engine has finished, and cancels or kills the engines on request.
//
// Exchange files. The operation folder (given by the manager, ending in
// "/") holds, per slice n: the input list (base name "File", small-file
// slices of a Wi-Fi device backup "Wifi_File"), the output, error and (for
// restores) argument files; per operation the throttle and cancel files
// the utility reads while it runs. The names are settings ("Engine...",
// "Operation...FilePath").
//
// Steps. Every start and every completion decision runs on one serial
// worker of the pool, in order; the idle test runs there too (the caller
// waits). Engines report from their own threads; the pool only writes a
// trace there and moves the work onto the serial worker, except the retry
// accounting, which is exact under the pool's own lock on the reporting
// engine's thread.
//
// Completion. The pool tells the manager that all engines are done
// (enginesControllerDidCompleteAllEnginesProcessing) at most once per
// initialize(), from the serial worker: at the end of the last engine, at a
// cancel with nothing running, or at a kill once nothing runs.
//
// Engine numbers follow the usual rule (a new slice gets the number of
// queued engines plus one, an engine started when another ends takes over
// its number), so they stay between 1 and the width but can repeat; every
// engine also gets an identifier that is unique in the pool.
//
// The argument list of a slice comes from the operation's engine argument
// array (EngineArgumentArray.h), which also names the slice's files. A
// restore engine is started with exactly two arguments: the utility and
// "--utf8-cmd=" naming its slice's argument file, which holds the other
// arguments one a line. While the pool's argument set holds engine starts
// back (a paused classic rsync account) waiting slices stay waiting until
// startWaitingEngines(), which the manager calls at the resume.
#include "operations/CoreOperationsContext.h"
#include "operations/SolvaneCoreOperationEngineOperation.h"
#include "records/EngineArgumentArray.h"
#include "records/SolvaneEnginePoolOperationData.h"

#include <QMutex>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class SolvaneUserData;
enum class UserAccountType : int;

// What the pool asks of the operation's manager. The manager is also the
// engines' manager: it derives from SolvaneEngineOperationManagerProtocol
// as well. Calls come from the pool's serial worker and from the engines'
// threads; the manager serialises them itself.
class SolvaneEngineControllerOperationManagerProtocol {
public:
    virtual ~SolvaneEngineControllerOperationManagerProtocol() = default;
    virtual void enginesControllerDidCompleteAllEnginesProcessing() = 0;
    // YES once no further slice will come (all lists written, or the
    // operation stopped or failed).
    virtual bool shouldCompleteEngineProcessing() = 0;
    // NO once the operation was stopped or failed: no further slice starts.
    virtual bool shouldContinueEngineProcessing() = 0;
    // The stop after the retry limits; a manager that offers it answers
    // YES to the first.
    virtual bool canStopBackupAsEngineExceededRetryLimit() const = 0;
    virtual void stopBackupAsEngineExceededRetryLimit() = 0;
    virtual void resetParserOutputReceived() {}
    // Classic accounts: after the pool switched the account to a direct
    // connection, the manager stops its tunnel for the rest of the operation.
    virtual void disableSSLAndKillSSLExe() {}
    virtual const SolvaneUserData *userObject() const = 0;
    virtual QString profile() const = 0;
    // The account's kind. A storage-service account without deduplication
    // names the computer folder as its engines' root. Every manager answers
    // it: a guess here would give a storage account's engines the wrong root.
    virtual UserAccountType accountType() const = 0;
    virtual bool notifySpecialFailureState() const = 0;
    virtual bool shouldSlowDownProgress() const { return false; }
    // The Wi-Fi device transfer manager, the engines' manager for
    // small-file slices; none outside Wi-Fi device backups.
    virtual SolvaneEngineOperationManagerProtocol *webdavTransferManager() { return nullptr; }

    // The link flow (a deduplicating account's online backup) asks these at
    // the end of the last engine, in this order; each YES is followed by
    // its operation, which reports new slices or ends the pool's wait.
    // Files whose link failed, to be uploaded after all.
    virtual bool hasPendingLinkFailedFilesOperation() { return false; }
    virtual void completePendingLinkFailedFilesBackupOperation() {}
    // Their uploads are still going: the end waits for them.
    virtual bool linkFailedUploadsUnderWay() const { return false; }
    // Files whose upload failed, to be run again.
    virtual bool hasPendingFailedFilesOperation() { return false; }
    virtual void completePendingFailedFilesBackupOperations() {}
    // Link-list generation, asked for once per operation.
    virtual bool shouldStartLinkFileGeneration() { return false; }
    virtual void startLinkFileGeneration() {}
    // The account-database records queued so far go to the database now.
    virtual void completePendingBackupRecordsUpdates() {}
};

class SolvaneLinkOperationHandler;

class SolvaneCoreOperationEnginesController : public SolvaneEngineControllerProtocol {
public:
    // Above this many retries in all the operation is stopped.
    static constexpr qint64 kCumulativeRetryLimit = 300;
    // The retry limit of an online restore's engines.
    static constexpr qint64 kOnlineRestoreRetryCount = 15;

    SolvaneCoreOperationEnginesController();
    // Forgets the manager, stops every engine, and waits for their threads.
    ~SolvaneCoreOperationEnginesController() override;
    SolvaneCoreOperationEnginesController(const SolvaneCoreOperationEnginesController &) = delete;
    SolvaneCoreOperationEnginesController &operator=(const SolvaneCoreOperationEnginesController &) = delete;

    // ---- Set-up, in this order, before any slice is reported -------------
    // The registry and logger of the manager that runs the pool; its
    // engines are made with the same.
    void setContext(const CoreOperationsContext &context) { mContext = context; }
    const CoreOperationsContext &context() const { return mContext; }
    void setOperationData(SolvaneEnginePoolOperationData *operationData) { mOperationData = operationData; }
    SolvaneEnginePoolOperationData *operationData() const { return mOperationData; }
    void setDelegate(SolvaneEngineControllerOperationManagerProtocol *delegate) { mDelegate = delegate; }
    SolvaneEngineControllerOperationManagerProtocol *delegate() const { return mDelegate.load(); }
    void setNumberOfEngines(qint64 count) { mNumberOfEngines = count; }
    qint64 numberOfEngines() const { return mNumberOfEngines.load(); }
    // Processing state 0, the retry limit, the pool width; a new pool.
    void initialize();
    void setPathForOperationFolder(const QString &folder) { mPathForOperationFolder = folder; }
    QString pathForOperationFolder() const { return mPathForOperationFolder; }
    // The folder the utility writes its output and error files into
    // (unset: the operation folder).
    void setEngineOutputFolder(const QString &folder) { mEngineOutputFolder = folder; }
    // The base name of regular slices ("File").
    void setEngineInputFileName(const QString &name) { mEngineInputFileName = name; }
    // The base name of the slice being built: the small-file name while a
    // small-file slice is built, else the regular one.
    QString engineInputFileName() const;
    // The array that builds each slice's argument list. Engines created
    // after a change of the argument set take the new set; running ones
    // keep theirs.
    void setEngineArgumentArray(const std::shared_ptr<EngineArgumentArray> &array);
    std::shared_ptr<EngineArgumentArray> engineArgumentArray() const;
    // Without an array, a builder of whole lists (element 0 the utility).
    using ArgumentArrayBuilder = std::function<QStringList(SolvaneCoreOperationEnginesController &pool, qint64 index)>;
    void setArgumentArrayBuilder(ArgumentArrayBuilder builder);
    // The argument set, handed on to the array.
    void setEngineArguments(const EngineArgumentSet &arguments);
    EngineArgumentSet engineArguments() const;
    void setEngineArgumentsForRsyncAccountWithDisabledSSl(const EngineArgumentSet &arguments);
    EngineArgumentSet engineArgumentsForRsyncAccountWithDisabledSSl() const;
    // The user that new engines run the utility as, and whose their
    // argument files are; none: the daemon's own (see EngineProcessRunner.h).
    void setChildIdentity(const std::optional<Processes::Identity> &identity);
    std::optional<Processes::Identity> childIdentity() const;
    // The output parser of new engines (default: the basic one).
    void setOutputParserFactory(SolvaneEngineOutputParserFactory factory) { mOutputParserFactory = std::move(factory); }
    // A parser for one engine: the installed factory's (with its manager's
    // slow-down check), else a plain one. Link engines take theirs here too.
    std::unique_ptr<SolvaneEngineOutputParsing> makeOutputParser() const;

    // ---- Slices --------------------------------------------------------------
    // The manager raises totalEnginefileIndex (small-file lists:
    // totalEnginefileLessThan3mbIndex) by one for each list written, then
    // calls this. The index itself is not used: the pool works from its
    // own counters. Returns at once.
    void startEngineForInputFileIndex(qint64 index);
    QStringList argumentsWithInputFileIndex(qint64 index);
    // Creates and queues one engine (on the serial worker).
    void createEngineOperationWithArguments(const QStringList &arguments, qint64 engineNumber, qint64 index);
    QString inputFilePath(qint64 index) const;
    QString outputFilePath(qint64 index) const;
    QString errorFilePath(qint64 index) const;
    QString inputArgFilePath(qint64 index) const;
    // The environment of classic rsync engines: the daemon's own with SHELL
    // set and the account's rsync password as RSYNC_PASSWORD (the rsync
    // protocol's own way; the command line never holds it).
    QProcessEnvironment getEnvironment() const;
    bool shouldEngineRetry() const;
    qint64 perEngineRetryCount() const;
    // Starts the next small-file slice with the given engine number.
    void proceedForWifiWebdavBackupEnginesProcessWithEngineNumer(qint64 engineNumber);
    // Fills every free place with a waiting slice, and lets the engines'
    // held retries go on (after engine starts were held back).
    void startWaitingEngines();

    // ---- The per-operation files ------------------------------------------
    static QString throttleFilePath(const QString &operationFolder);
    static QString cancelFilePath(const QString &operationFolder);
    // The cancel value that asks a running utility to stop.
    static QString cancelRequestValue() { return QStringLiteral("3"); }
    // Writes a throttle or cancel value: created empty when missing, then
    // replaced atomically with the UTF-8 text (mode 0644). The operation
    // folder lies in the profile's home: given as trustedBase, the file is
    // written from there down without following a link. With an owner
    // (a backup's engine user) the file is that user's, 0600. A failed
    // write is traced to logger.
    static bool writeOperationFile(HVBackupProgressLogger &logger, const QString &path, const QString &value,
                                   const QString &trustedBase = QString(),
                                   const std::optional<std::pair<uid_t, gid_t>> &owner = std::nullopt);

    // ---- Engine reports (SolvaneEngineControllerProtocol) -------------------
    void didCompleteEngineTaskWithEngineNumber(const EngineTaskReport &report) override;
    void engineDidReceiveRetryWithEngineNumber(const EngineTaskReport &report) override;
    void totalOutputFileFromEngine(quint64 count) override;
    // The link engines' reports, handed on by the link handler: their
    // retries count into the same cumulative count as this pool's own, and
    // the same limits stop the operation. True from the end's check when a
    // limit was passed (the handler starts nothing more then).
    void linkEngineDidReceiveRetryWithEngineNumber(const EngineTaskReport &report);
    bool linkEngineEndPassedRetryLimits(const EngineTaskReport &report);
    // A TLS engine keeps failing: every engine on the queue is stopped (each
    // ends without a report and keeps its list), the manager switches the
    // account to a direct connection and stops its tunnel, and after a
    // pause the same slices run again with the direct-connection argument
    // set, each keeping its first run's module and folder. While engine
    // starts are held (a paused operation) the slices wait, and start
    // before any other once starts are free. Once per
    // operation: NO when the account is direct already or the relaunch ran.
    // Runs on the serial worker, in order with the completion steps.
    bool relaunchEnginesAndDisableSSl() override;
    // The pool's argument set holds starts (a paused classic account):
    // new slices, relaunched ones and the engines' retries wait.
    // startWaitingEngines() releases the held retries.
    bool engineStartsHeld() const override;
    // The pool's set's limit, the one new slices take.
    QString engineBandwidthLimitArgument() const override;
    // The pause before the relaunched engines start.
    static constexpr qint64 kRelaunchPauseMs = 3000;

    // ---- The link engines (a deduplicating account's online backup) ---------
    // The link pool of a link-flow operation, set up by the manager before
    // any slice is reported: its link engines start here, report their
    // ends and retries here, and a cancel or kill stops them too. None:
    // not a link-flow operation.
    void initializeLinkOperation(SolvaneLinkOperationHandler *handler);
    SolvaneLinkOperationHandler *linkOperationHandler() const { return mLinkOpHandler.load(); }
    bool isLinkFlowOperation() const { return mLinkOpHandler.load() != nullptr; }
    // No link engine runs or waits for a place.
    bool linkEnginesIdle() const { return linkPoolIdle(); }
    // The manager raises totalEngineLinkFileCreationIndex by one for each
    // link list written, then calls this. Returns at once.
    void startLinkEngineForInputFileIndex(qint64 index);
    void didCompleteLinkEngineTaskWithEngineNumber(const EngineTaskReport &report);
    qint64 currentLinkEngineIndex() const { return mCurrentLinkEngineIndex.load(); }
    qint64 totalEngineLinkFileCreationIndex() const { return mTotalEngineLinkFileCreationIndex.load(); }
    void setTotalEngineLinkFileCreationIndex(qint64 count) { mTotalEngineLinkFileCreationIndex = count; }
    // YES when no engine of either pool runs or waits and every backup and
    // link slice was given out (whatever the processing state).
    bool didAllLinkBackupEnginesCompletedProcessingAndWaiting();
    // The manager's list creation ended with no engine left: the link
    // flow's end is decided as at a backup engine's end (queued; nothing
    // when an engine of either pool still runs). fromListCreation: the
    // steps it takes are traced as the lists' end found them.
    void decideLinkFlowEnd(bool fromListCreation = false);
    // The manager's link-list generation (or the upload of link-failed
    // files it was asked for) has ended: when no engine of either pool is
    // left, the end that waited for it is decided now, as the engine's own
    // end would have (a link engine's when one waited for the lists).
    // Queued; nothing when no end waited or an engine still runs.
    void completeLinkFlowAfterLinkFileGeneration();
    static constexpr qint64 kNumberOfLinkEngines = 2;

    // ---- The manager's questions and requests ---------------------------------
    // YES when every engine launched has ended, no slice waits, nothing is
    // queued and the manager has not completed (a link-flow operation: the
    // same for its link engines); the caller waits for the serial worker.
    bool didAllEnginesCompletedProcessingAndWaiting();
    // Queues the cancel step: kills the engines, or completes the pool at
    // once when nothing runs.
    void cancelEngineOperations();
    // Stops every engine now; the pool completes once nothing runs.
    void killEngineOperations();
    // The manager is forgotten: questions read NO, reports go nowhere.
    void clearDelegateReferenceOnComplteOperation() { mDelegate = nullptr; }
    // "[<operation>] <text> " to the interactive trace.
    void writeTraceWithString(const QString &text, bool shouldWriteImmediately) const;

    // ---- Counters --------------------------------------------------------------
    qint64 numberOfEnginesLaunched() const { return mNumberOfEnginesLaunched.load(); }
    qint64 numberOfEnginesCompletedProcessing() const { return mNumberOfEnginesCompletedProcessing.load(); }
    qint64 totalRetryCountofEngines() const;
    qint64 totalPerEngineRetryCount() const { return mTotalPerEngineRetryCount.load(); }
    qint64 totalEnginefileIndex() const { return mTotalEnginefileIndex.load(); }
    void setTotalEnginefileIndex(qint64 index) { mTotalEnginefileIndex = index; }
    qint64 totalEnginefileLessThan3mbIndex() const { return mTotalEnginefileLessThan3mbIndex.load(); }
    void setTotalEnginefileLessThan3mbIndex(qint64 index) { mTotalEnginefileLessThan3mbIndex = index; }
    qint64 currentEnginefileIndex() const { return mCurrentEnginefileIndex.load(); }
    qint64 currentEnginefileLessThan3mbIndex() const { return mCurrentEnginefileLessThan3mbIndex.load(); }
    bool isLessThan3MBEngineFilesStartedProcessing() const { return mIsLessThan3MBEngineFilesStartedProcessing.load(); }
    // YES while the argument list of a small-file slice is built.
    bool isBuildingSmallFileSlice() const { return mBuildingSmallFileSlice.load(); }
    quint64 totalFilesOutputFromEngine() const { return mTotalFilesOutputFromEngine.load(); }
    // Engines on the pool's queue (running or waiting for a place).
    qint64 operationCount() const;

private:
    // One retry report of this pool's engines or of the link engines.
    void countRetry(const EngineTaskReport &report, bool link);
    CoreOperationsContext mContext;
    struct Queues;

    void startStep();
    void completionStep(const EngineTaskReport &report);
    void cancelStep();
    void smallFileStep(qint64 engineNumber);
    struct RelaunchEntry {
        qint64 engineNumber = 0;
        qint64 index = 0;
        QString oldTarget;
    };
    bool relaunchStep();
    void relaunchEngines(const QList<RelaunchEntry> &entries);
    // Starts the engine of one relaunched slice.
    void relaunchEngine(const RelaunchEntry &entry);
    // A held relaunched slice takes the place (serial worker): true when
    // one was waiting, started or still held.
    bool startHeldRelaunch(qint64 queued);
    void completePool(const QString &traceText);
    void linkStartStep();
    void startNextLinkSlice();
    // At an engine's end: the next link slice when one waits and the
    // manager continues (started, or skipped for a full link queue); false
    // when none waits. origin prefixes the trace with the end's kind.
    bool linkSliceAtEngineEnd(const QString &origin);
    // The manager does not want completion yet: the step waits for the
    // next list (prefix: "Link " at a link engine's end).
    void enterWaitCondition(const QString &prefix, qint64 engineNumber);
    // Traces the link pool's counts and stops its engines.
    void killLinkEngines(SolvaneLinkOperationHandler *links);
    void linkCompletionStep(const EngineTaskReport &report);
    // What ends a link-flow operation once the last engine of either pool
    // has ended: atLinkEnd tells which pool's engine it was.
    void linkFlowEndSequence(bool atLinkEnd, qint64 engineNumber, bool fromListCreation = false);
    bool linkPoolIdle() const;
    bool bothPoolsIdle() const;
    QString linkCountsLine(qint64 engineNumber) const;
    // The wait at the end of the last engine of one pool for the other's.
    QString pendingOperationLine(const QString &ended, const QString &flagName, bool continues) const;
    QString sliceFilePath(const char *key, qint64 index) const;
    QString engineOutputFilePath(const char *key, qint64 index) const;
    QString operationName() const;
    bool managerContinues() const;

    SolvaneEnginePoolOperationData *mOperationData = nullptr;
    std::atomic<SolvaneEngineControllerOperationManagerProtocol *> mDelegate{nullptr};
    std::atomic<qint64> mNumberOfEngines{0};
    mutable QMutex mChildIdentityLock;
    std::optional<Processes::Identity> mChildIdentity;
    std::atomic<qint64> mNumberOfEnginesLaunched{0};
    std::atomic<qint64> mNumberOfEnginesCompletedProcessing{0};
    qint64 mTotalRetryCountofEngines = 0;
    std::atomic<qint64> mTotalPerEngineRetryCount{SolvaneCoreOperationEngineOperation::ENGINE_RETRY_COUNT};
    std::atomic<qint64> mTotalEnginefileIndex{-1};
    std::atomic<qint64> mTotalEnginefileLessThan3mbIndex{-1};
    std::atomic<qint64> mCurrentEnginefileIndex{-1};
    std::atomic<qint64> mCurrentEnginefileLessThan3mbIndex{-1};
    QString mPathForOperationFolder = QStringLiteral("");
    QString mEngineOutputFolder;
    QString mEngineInputFileName = QStringLiteral("");
    std::atomic<bool> mIsLessThan3MBEngineFilesStartedProcessing{false};
    std::atomic<bool> mBuildingSmallFileSlice{false};
    std::atomic<quint64> mTotalFilesOutputFromEngine{0};
    // Engines created so far, for their identifiers.
    qint64 mEngineSerial = 0;
    // The pool has told the manager that it is complete.
    bool mPoolCompleted = false;
    // The relaunch without TLS has run (serial worker only).
    bool mRelaunchedWithoutTLS = false;
    // Relaunched slices whose start waits while engine starts are held (a
    // pause): they go first once starts are free again (serial worker
    // only; the count for the idle tests).
    QList<RelaunchEntry> mHeldRelaunch;
    std::atomic<qint64> mHeldRelaunchCount{0};
    std::atomic<SolvaneLinkOperationHandler *> mLinkOpHandler{nullptr};
    std::atomic<qint64> mCurrentLinkEngineIndex{0};
    std::atomic<qint64> mTotalEngineLinkFileCreationIndex{0};
    // Serial worker only: the number of the backup engine that ended last.
    qint64 mLastEndedEngineNumber = 0;
    // An end of the link flow was handed to the manager's work (list
    // generation, uploads) or waits for its lists: that work's end decides,
    // in the form of the engine whose end it was (a link engine's or not).
    bool mLinkFlowEndOwed = false;
    bool mOwedEndAtLinkEnd = false;

    SolvaneEngineOutputParserFactory mOutputParserFactory;

    // The retry accounting and the argument tables.
    mutable QMutex mLock;
    std::shared_ptr<EngineArgumentArray> mEngineArgumentArray;
    ArgumentArrayBuilder mArgumentArrayBuilder;
    EngineArgumentSet mEngineArguments;
    EngineArgumentSet mEngineArgumentsForRsyncAccountWithDisabledSSl;

    std::unique_ptr<Queues> d;
};

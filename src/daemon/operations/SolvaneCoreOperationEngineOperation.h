#pragma once
// SolvaneCoreOperationEngineOperation: one engine of a core operation's
// pool, that is the storage-service utility run over one slice of the
// operation's file list, again after network trouble, until the slice is
// done or the engine gives up.
//
// The engine is a unit of work of the pool's queue (EnginesController.h):
// main() runs on a worker thread of its own and returns when the engine is
// finished. Everything of one engine happens on that thread: the runs of
// the utility (EngineProcessRunner.h), the parsing of what it writes, the
// calls to the manager and to the controller, and the wait between a failed
// run and the next. stopEngine() may come from any thread.
//
// What the engine does with the utility's text:
//   - output lines go to the output parser, which reports each file back
//     (parserDidReceiveProgressForFileData); a file with a "syncFile"
//     answer is counted as backed up or as in sync and forwarded to the
//     manager; any output sets the engine's retry count back to 0;
//   - error lines go to the error parser, which hands back classified
//     errors (errorParserDidReceiveErrorForFileData): critical errors and
//     each new description reach the manager once, retry errors every
//     time, and a retry error marks the run for a retry.
//
// Retries (online operations only): after a run with a retry error the
// engine waits ENGINE_RETRY_TIME seconds (through the timing layer; a stop
// ends the wait early), talks to port 4437 from then on and, after a failed
// name lookup, names the server by its address; it gives up once its count
// of consecutive failed runs passes its limit (100, online restores 15).
// Every retry is reported to the controller, which stops the whole
// operation after more than 300 in all. While the controller holds the
// utility's starts (a paused classic account) the retry waits past its
// time until the resume releases it; a stop then ends the engine with
// nothing run. A retried backup run takes the run's bandwidth limit of
// the moment it starts again, as a new slice would.
//
// At its end the engine deletes its slice's list (and argument file)
// unless the keep-files setting is on, reports its figures to the manager
// and, once the unit of work has finished, reports its end to the
// controller. A cancelled or stopped engine reports only to the controller,
// and only while the coordinator still holds its operation.
//
// Error text is classified by the engine error parser
// (records/EngineErrorParser.h); output by a parser set through
// SolvaneEngineOutputParsing (joblists/EngineOutputParsing.h).
#include "joblists/SolvaneEngineOutputParsing.h"
#include "operations/CoreOperationsContext.h"
#include "operations/EngineTaskReport.h"
#include "operations/SolvaneCoreOperationProcessLib.h"
#include "records/SolvaneCoreOperationErrorParserController.h"
#include "records/SolvaneOperationErrorDataModel.h"
#include "records/SolvaneCoreOperationProgressModel.h"

#include "platform/Processes.h"

#include <QHash>
#include <QMutex>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QEventLoop;
class SolvaneUserData;
class SolvaneCoreOperationEngineOperation;

// The details that go with every report to the manager.
struct SolvaneEngineDetails {
    // The engine's own figures so far.
    SolvaneCoreOperationStatsModel engineDetails;
    qint64 engineNumber = 0;
    // Unique within the pool (engine numbers are reused and can repeat):
    // byte counts kept per engine are keyed by it.
    qint64 engineIdentifier = 0;
    std::optional<bool> syncFile;
    // A file the utility finished before the engine was stopped: counted,
    // nothing more (no progress is shown for a stopped run).
    bool afterStop = false;
    // At the end only, when files were left as they were on the server
    // ("update retained"): their names and the bytes recorded for them.
    QStringList engineUpdateRetainFailureList;
    quint64 backedupSize = 0;
};

// What the engine tells the operation's manager. Callbacks come on the
// engines' threads; the manager serialises them itself.
class SolvaneEngineOperationManagerProtocol {
public:
    virtual ~SolvaneEngineOperationManagerProtocol() = default;
    virtual bool shouldStartEngineWithEngineNumber(qint64 engineNumber) { return true; }
    virtual void engineDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &error,
                                                  const SolvaneEngineDetails &details) = 0;
    virtual void engineDidCompleteProcessingwithEngineDetails(const SolvaneEngineDetails &details) = 0;
    virtual void engineDidRecieveProgressForFileData(const SolvaneCoreOperationProgressModel &progress,
                                                     const SolvaneEngineDetails &details) = 0;
    virtual void reAdjustConsideredFilesCount(quint64 consideredFileCount, quint64 failureFileCount) {}
    // The link entries the engine could not create (deduplicated backups
    // with links only send them).
    virtual void shouldSendToCollectLinkFailedDetails(const QVariantList &details) = 0;
    // The account record; the engine reads the server's name and address
    // from it when it mends its arguments for a retry.
    virtual const SolvaneUserData *userObject() const = 0;
    // Asked before each start of the utility through the manager's local
    // tunnel, whose port every try reuses: whether the tunnel still holds
    // it alone, or a fresh one does. False: the operation is failing with
    // the reason, and the start must not run (whoever holds the port now
    // would receive the login exchange).
    virtual bool tunnelHoldsItsPort() { return true; }
};

// What the engine tells whichever pool created it.
class SolvaneEngineControllerProtocol {
public:
    virtual ~SolvaneEngineControllerProtocol() = default;
    // A completion (the engine's number, identifier and retry count), once
    // the engine's unit of work has finished.
    virtual void didCompleteEngineTaskWithEngineNumber(const EngineTaskReport &report) = 0;
    // A retry error (retry set), on the engine's thread, for each one.
    virtual void engineDidReceiveRetryWithEngineNumber(const EngineTaskReport &report) = 0;
    // The files the engine accounted for, at its end.
    virtual void totalOutputFileFromEngine(quint64 count) {}
    // Asked when a TLS engine keeps failing; YES when the pool takes over
    // (it restarts without TLS) and this engine ends without a report.
    virtual bool relaunchEnginesAndDisableSSl() { return false; }
    // YES while the run holds every start of the utility (a classic
    // account's paused bandwidth: its utility reads no pause). A retry
    // then waits until the controller releases it (releaseHeldRetry) or
    // the engine is stopped.
    virtual bool engineStartsHeld() const = 0;
    // The bandwidth limit argument a start of the utility takes now
    // ("--bwlimit=N"); empty when the run has none.
    virtual QString engineBandwidthLimitArgument() const = 0;
};

// An output parser with the few rules an engine needs until the full one
// is plugged in: a record line (more than 75 characters, the utility's
// <item .../> form) gives the file's progress, with "syncFile" once the
// file is at 100 % (YES for "FILE IN SYNC"); a "skipping non-regular file"
// line is kept for the engine's end.
std::unique_ptr<SolvaneEngineOutputParsing> makeBasicEngineOutputParser();

class SolvaneCoreOperationEngineOperation : public SolvaneCoreOperationProcessLibProtocol,
                                            public SolvaneCoreOperationErrorParserDelegate,
                                            public SolvaneEngineOutputParserDelegate {
public:
    // Seconds between a failed run and the next one.
    static constexpr qint64 ENGINE_RETRY_TIME = 120;
    // The usual limit of an engine's consecutive failed runs.
    static constexpr qint64 ENGINE_RETRY_COUNT = 100;
    // A TLS engine past this many failed runs asks for plain connections.
    static constexpr qint64 kTlsFallbackRetryCount = 3;

    // The context's logger takes the engine's trace.
    SolvaneCoreOperationEngineOperation(qint64 engineNumber, const QStringList &arguments,
                                        const CoreOperationsContext &context);
    ~SolvaneCoreOperationEngineOperation() override;
    SolvaneCoreOperationEngineOperation(const SolvaneCoreOperationEngineOperation &) = delete;
    SolvaneCoreOperationEngineOperation &operator=(const SolvaneCoreOperationEngineOperation &) = delete;

    // ---- Set-up, before the engine is queued -----------------------------
    qint64 engineNumber() const override { return mEngineNumber; }
    qint64 engineIdentifier() const { return mEngineIdentifier; }
    void setEngineIdentifier(qint64 identifier) { mEngineIdentifier = identifier; }
    QStringList engineArguments() const { return mEngineArguments; }
    void setEngineArguments(const QStringList &arguments) { mEngineArguments = arguments; }
    void setEngineControllerDelegate(SolvaneEngineControllerProtocol *delegate) { mEngineControllerDelegate = delegate; }
    SolvaneEngineControllerProtocol *engineControllerDelegate() const { return mEngineControllerDelegate; }
    void setManagerDelegate(SolvaneEngineOperationManagerProtocol *delegate) { mManagerDelegate = delegate; }
    SolvaneEngineOperationManagerProtocol *managerDelegate() const { return mManagerDelegate; }
    void setEngineOperationType(CoreOperationType type) { mEngineOperationType = type; }
    CoreOperationType engineOperationType() const override { return mEngineOperationType; }
    void setEngineOperationDetailedType(CoreOperationDetailedType type) { mEngineOperationDetailedType = type; }
    CoreOperationDetailedType engineOperationDetailedType() const override { return mEngineOperationDetailedType; }
    void setUserName(const QString &name) { mUserName = name; }
    QString userName() const override { return mUserName; }
    void setProfileName(const QString &name) { mProfileName = name; }
    QString profileName() const override { return mProfileName; }
    void setShouldSlowDownProgress(bool on) { mShouldSlowDownProgress = on; }
    bool shouldSlowDownProgress() const override { return mShouldSlowDownProgress && !isCancelled(); }
    void setShouldEngineRetry(bool on) { mShouldEngineRetry = on; }
    bool shouldEngineRetry() const { return mShouldEngineRetry; }
    void setInputFilePath(const QString &path) { mInputFilePath = path; }
    QString inputFilePath() const { return mInputFilePath; }
    void setErrorFilePath(const QString &path) { mErrorFilePath = path; }
    QString errorFilePath() const { return mErrorFilePath; }
    void setOutputFilePath(const QString &path) { mOutputFilePath = path; }
    QString outputFilePath() const { return mOutputFilePath; }
    void setTotalPerEngineRetryCount(qint32 count) { mTotalPerEngineRetryCount = count; }
    qint32 totalPerEngineRetryCount() const { return mTotalPerEngineRetryCount; }
    void setEnvironment(const std::optional<QProcessEnvironment> &environment) { mEnvironment = environment; }
    std::optional<QProcessEnvironment> environment() const { return mEnvironment; }
    // The user the utility runs as (restores); none: as the daemon. The
    // argument file rewritten for a retry stays that user's.
    void setChildIdentity(const std::optional<Processes::Identity> &identity) { mChildIdentity = identity; }
    const std::optional<Processes::Identity> &childIdentity() const { return mChildIdentity; }
    // Restores: the utility reads its arguments from this file.
    void setArgumentsFilePath(const QString &path) { mArgumentsFilePath = path; }
    QString argumentsFilePath() const { return mArgumentsFilePath; }
    void setIsSSL(bool on) { mIsSSL = on; }
    bool isSSL() const { return mIsSSL; }
    void setServerRoot(const QString &root) { mServerRoot = root; }
    QString serverRoot() const override { return mServerRoot; }
    void setNotifySpecialFailureState(bool on) { mNotifySpecialFailureState = on; }
    bool notifySpecialFailureState() const override { return mNotifySpecialFailureState; }
    // Which output the engine's parser reads: a file engine's or a link
    // engine's.
    enum class ParserType : qint32 { Files = 0, Links = 1 };
    void setParserType(ParserType type) { mParserType = type; }
    ParserType parserType() const { return mParserType; }
    // The output parser defaults to the basic one.
    void setOutputParser(std::unique_ptr<SolvaneEngineOutputParsing> parser);

    // ---- The unit of work ------------------------------------------------
    // Runs the engine to its end on the calling (worker) thread.
    void main();
    // Any thread: stops a running utility, ends a retry wait, or ends an
    // engine that has not started.
    void stopEngine();
    // Any thread: a retry held while the run's starts were held looks
    // again (the controller calls it once they are free).
    void releaseHeldRetry();
    // The number of the engine's slice (its list's suffix).
    qint64 sliceIndex() const;
    // The queue's cancellation (any thread).
    void cancel() { mCancelled = true; }
    // The pool runs this engine's slice again in a new engine (the
    // relaunch without TLS): once stopped, this one ends without a report
    // and leaves its list and argument file to the new engine.
    void setReplaced() { mReplaced = true; }
    bool isReplaced() const { return mReplaced.load(); }
    bool isCancelled() const { return mCancelled.load(); }
    bool isExecuting() const { return mExecuting.load(); }
    bool isFinished() const { return mFinished.load(); }
    // The completion action the engine installed for the time its unit of
    // work has finished (empty when it reports nothing); taken once.
    std::function<void()> takeCompletionBlock();

    // The coordinator's check that an operation is still held (a terminated
    // engine reports only then). Process-wide; unset, every operation is.
    using OperationExistsCheck = std::function<bool(const QString &user, qint32 operationType, const QString &profile)>;
    static void setOperationExistsCheck(OperationExistsCheck check);
    static bool hasOperationExistsCheck();
    static OperationExistsCheck operationExistsCheck();

    // ---- Runner callbacks ------------------------------------------------
    void taskDidReceiveData(const QString &lines, SolvaneCoreOperationProcessLib *runner) override;
    void taskDidReceiveError(const QString &text, SolvaneCoreOperationProcessLib *runner) override;
    void taskDidRefuseOutput(const QString &reason, SolvaneCoreOperationProcessLib *runner) override;
    void taskDidFinishedForEngine(SolvaneCoreOperationProcessLib *runner) override;
    bool taskCancelledDuringExecution() override { return mEngineStopped.load(); }

    // ---- Parser callbacks (on the engine's thread) -------------------------
    void parserDidReceiveProgressForFileData(const SolvaneCoreOperationProgressModel &progress,
                                             std::optional<bool> syncFile) override;
    void errorParserDidReceiveErrorForFileData(const SolvaneOperationErrorDataModel &error) override;
    void willSendToCollectLinkFailedDetails(const QVariantList &details) override;
    bool containsFileInBackupList(const QString &path) const override { return mEngineBackupFileList.contains(path); }
    bool containsFileInSyncList(const QString &path) const override { return mEngineSyncBackupFileList.contains(path); }
    bool containsFileInSkippedList(const QString &key) const { return mEngineSkippedFileList.contains(key); }
    bool containsFileInFailureList(const QString &key) const { return mEngineFailureFileList.contains(key); }
    bool containsFileInErrorLogsList(const QString &text) const { return mEngineErrorLogsFileList.contains(text); }
    qint64 filePermissionError() const override { return mFilePermissionError; }
    void setFilePermissionError(qint64 count) override { mFilePermissionError = count; }
    // A raw "skipping non-regular file" line of the output.
    void addSkippingNonRegularFile(const QString &line) override { mSkippingNonRegularFileList.append(line); }

    // ---- State, for the controller and for tests ---------------------------
    qint64 engineRetryCount() const { return mEngineRetryCount; }
    bool isEngineRetrying() const { return mIsEngineRetrying; }
    SolvaneCoreOperationStatsModel engineStatsModel() const { return mEngineStatsModel; }
    QString operationName() const override;

private:
    enum class Next { Run, End };

    void trace(const QString &message) const;
    void rawTrace(const QString &message) const;
    SolvaneEngineDetails details() const;
    void handListToEngineUser();
    // Before each start: a start through the local tunnel goes only where
    // the manager's tunnel still holds the port (or a fresh one does).
    bool tunnelStillOurs();
    void startRun();
    void handleRetryError(const SolvaneOperationErrorDataModel &error);
    void rewriteArgumentsForRetry();
    void waitForRetry(qint64 seconds);
    // After the retry's wait: waits while the controller holds starts,
    // until it releases the engine or the engine is stopped.
    void waitWhileStartsHeld();
    // A retried backup run takes the bandwidth limit of now.
    void takeBandwidthLimitOfNow();
    void retryAfterWait();
    void completeEngine();
    void terminateEngineProcessing();
    void reportNonRegularFiles();
    void readjustCounts();
    void installCompletionReport();

    const CoreOperationsContext mContext;
    const qint64 mEngineNumber;
    qint64 mEngineIdentifier = 0;
    QStringList mEngineArguments;
    SolvaneEngineOperationManagerProtocol *mManagerDelegate = nullptr;
    SolvaneEngineControllerProtocol *mEngineControllerDelegate = nullptr;
    bool mShouldEngineRetry = false;
    bool mIsEngineRetrying = false;
    qint64 mEngineRetryCount = 0;
    qint64 mEngineRetryTime = ENGINE_RETRY_TIME;
    qint32 mTotalPerEngineRetryCount = qint32(ENGINE_RETRY_COUNT);
    bool mShouldSlowDownProgress = false;
    std::unique_ptr<SolvaneEngineOutputParsing> mParserController;
    SolvaneCoreOperationErrorParserController mErrorParserController;
    CoreOperationType mEngineOperationType = CoreOperationType::OnlineBackup;
    CoreOperationDetailedType mEngineOperationDetailedType = CoreOperationDetailedType::OnlineBackupOp;
    SolvaneCoreOperationStatsModel mEngineStatsModel;
    QHash<QString, quint64> mEngineBackupFileList;
    QHash<QString, quint64> mEngineSyncBackupFileList;
    std::optional<QProcessEnvironment> mEnvironment;
    std::optional<Processes::Identity> mChildIdentity;
    QStringList mEngineSkippedFileList;
    QStringList mEngineFailureFileList;
    QStringList mEngineErrorLogsFileList;
    QStringList mUpdateRetainFailureFileList;
    QString mErrorFilePath;
    QString mOutputFilePath;
    QString mInputFilePath;
    QString mArgumentsFilePath;
    QString mUserName;
    QString mProfileName;
    bool mIsSSL = false;
    bool mNotifySpecialFailureState = false;
    qint64 mFilePermissionError = 0;
    QStringList mSkippingNonRegularFileList;
    ParserType mParserType = ParserType::Files;
    QString mServerRoot;
    bool mIsEngineRetryingForServiceNotKnow = false;
    Next mNext = Next::End;

    std::atomic<bool> mEngineStopped{false};
    std::atomic<bool> mCancelled{false};
    std::atomic<bool> mReplaced{false};
    std::atomic<bool> mExecuting{false};
    std::atomic<bool> mFinished{false};

    // Guards the runner pointer, the retry wait and the completion action
    // against stopEngine() and the queue on other threads.
    mutable QMutex mCondition;
    SolvaneCoreOperationProcessLib *mTaskEngineOperation = nullptr;
    QEventLoop *mRetryWait = nullptr;
    // The wait is the hold of a paused run (released by releaseHeldRetry).
    bool mRetryHeld = false;
    std::function<void()> mCompletionBlock;
};

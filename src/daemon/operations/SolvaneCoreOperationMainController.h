#pragma once
// SolvaneCoreOperationMainController: the base of the per-operation
// controllers. One exists for each running core operation, made and owned
// by the coordinator (OperationsCoordinator.h). It turns the request into
// the operation's records (the account record from the login details, the
// shared operation data and the progress base), holds the operation's
// manager, relays pause, resume, cancel and bandwidth changes to it, sends
// the operation's progress messages and reports completion back to the
// coordinator.
//
// The manager runs on a thread of the controller's own
// (startManagerThread); the controller waits for that thread when it goes,
// and the coordinator lets the last reference go on its own thread, never
// on the manager's.
#include "operations/SolvaneCoreOperationManager.h"
#include "protocol/CoreOperationRequest.h"
#include "records/OperationProgressSender.h"
#include "protocol/OperationProgressMessage.h"
#include "protocol/RunOutcome.h"

#include "model/SolvaneUserData.h"
#include "scheduler/SolvaneOperationLogsController.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <optional>

class QThread;
class SolvaneCoreOperationsCoordinator;

class SolvaneCoreOperationMainController : public SolvaneCoreOperationManagerProtocols {
public:
    explicit SolvaneCoreOperationMainController(SolvaneCoreOperationsCoordinator *coordinator);
    ~SolvaneCoreOperationMainController() override;
    SolvaneCoreOperationMainController(const SolvaneCoreOperationMainController &) = delete;
    SolvaneCoreOperationMainController &operator=(const SolvaneCoreOperationMainController &) = delete;

    // The subclasses start the operation.
    virtual void beginOperationWithDetails(const CoreOperationRequest &details) = 0;

    // ---- Set-up -------------------------------------------------------------
    void initializeOperationWithDetails(const CoreOperationRequest &details);
    // The account record from the profile's login-details file; it stays
    // empty when the file cannot be read.
    void setUserDataWithUserName(const QString &userName);
    // The account record of a profile's login-details file, completed with
    // the computer name and the device record; none when unreadable.
    static std::optional<SolvaneUserData> accountRecordFromLoginDetails(const QString &profile, const QString &userName,
                                                                        QString *why = nullptr);
    // Without an account record (the login details unreadable) the
    // operation ends at once as a failure that says so, before anything is
    // written; true when it did.
    bool refuseWithoutAccountRecord();
    void setOperationDataObjectWithDict(const CoreOperationRequest &details);
    void initializeOpProgressDict();

    // ---- Requests from the coordinator -------------------------------------
    // Only while running or paused: keeps the cancel type and asks the
    // manager to cancel. A second stop finds it stopping and is ignored.
    void cancelOperationWithDetails(const CoreOperationRequest &details);
    // The same stop, asked by the daemon's end.
    void cancelForDaemonEnd();
    void pauseResumeOperationWithPauseState(bool pause, const CoreOperationRequest &details);
    void bandwidthThrottleChanged();
    // A client registered while the run goes on: the progress base with
    // the manager's last file record (type 1), or none yet (type 0), and
    // the run's "enumCompleted" and "pauseState", to every client of the
    // account. A run whose completion went out is not replayed.
    void resendLastProgress();
    // A volume was unmounted (OperationVolumes.cpp): a backup of items on
    // it notes the ejected drive, a local backup or restore whose drive it
    // was and a restore into it fail through the manager.
    void volumeUnmountNotificationForVolumeName(const QString &volumePath);

    // ---- Messages -----------------------------------------------------------
    void sendStartTCPToClientForOperation();
    void pushPauseResumeState();
    void sendTCPMessageWithData(const OperationProgressMessage &message);
    // "1" (paused) or "0" to the pause file the monitor reads.
    void writePauseStateInFile(bool paused);
    void writeTraceWithString(const QString &text, bool shouldWriteImmediately) const;
    bool isAutomaticPowerOffOnScheduleJobCompletionSetingEnbaled() const;
    // ---- Logs ---------------------------------------------------------------
    // The start of the operation's logs.
    void startWritingForAllLogFiles();
    // A done file (not one already in sync) becomes a line of the details
    // log; an error its description. Skips (a file or folder that does not
    // exist, a path the server does not know, anything classed as a skip)
    // are collected and written together at the end, as information.
    void updateLogsinfoWithMsg(const OperationProgressDetails *details, const SolvaneOperationErrorDataModel *error);
    // The end: the logs decide the final status, write the details log,
    // summary and day-log record, and send the completion message (the
    // last message of the operation). Without figures the run's own stay.
    void taskCompleteStatusUpadateInAllLogFiles(int status, const OperationProgressMessage &message,
                                                const std::optional<SolvaneCoreOperationStatsModel> &stats,
                                                const std::optional<SolvaneOperationErrorDataModel> &error);
    void taskCompleteStatusUpadateInAllLogFiles(int status, const OperationProgressMessage &message)
    {
        taskCompleteStatusUpadateInAllLogFiles(status, message, std::nullopt, std::nullopt);
    }
    SolvaneOperationLogsController &logsManager() { return *mLogsManager; }
    // Files the utility reported sent and then failed on its check: their
    // success lines go from the details log (in tens, and at the end).
    void removeSuccessFileEntries(const QStringList &files) override { mLogsManager->removeSuccessFileEntries(files); }
    // Frees the slot in the coordinator.
    void processOperationCompletion();
    // The run's outcome as its completion told the clients (none before
    // one was sent), its failure kind from the error the run stopped on
    // when it had a known one.
    std::optional<RunOutcome> outcome() const;
    // Adds the bytes (as megabytes) to the account's stored used quota.
    // A stored total is kept as it is; a missing one stays missing (it is
    // never invented). Returns whether the file was written.
    bool updateQuotaDetails(double bytes);

    // ---- Fields -------------------------------------------------------------
    QString profileName() const { return mProfileName; }
    // The request's account user name (the key of every per-user table).
    QString userName() const { return mUserName; }
    const SolvaneUserData &userObject() const { return mUserObject; }
    bool hasAccountRecord() const { return mHasAccountRecord; }
    int OperationType() const { return int(mOperationType); }
    // The request's detailed type (the operation data may hold another).
    int OperationDetailedType() const { return int(mOperationDetailedType); }
    int operationStartType() const { return int(mOperationStartType); }
    CoreOperationType type() const { return mOperationType; }
    CoreOperationDetailedType detailedType() const { return mOperationDetailedType; }
    CoreOperationStartType startType() const { return mOperationStartType; }
    SolvaneOperationDataModel &opModelData() const { return *mOpModelData; }
    std::shared_ptr<SolvaneOperationDataModel> opModelDataPointer() const { return mOpModelData; }
    OperationProgressMessage opProgressDict() const;
    SolvaneCoreOperationManager *operationManager() const { return mOperationManager.get(); }
    void setOperationManager(std::shared_ptr<SolvaneCoreOperationManager> manager);
    SolvaneCoreOperationsCoordinator *coordinator() const { return mCoordinator; }

    // File progress is sent at most this often.
    static constexpr qint64 kProgressIntervalMs = 250;
    // The manager has started: the file-progress interval starts.
    void operationDidStart() override;
    // A retry has started; every engine list is written: the clients are
    // told (and the trace).
    void operationDidStartRetry() override;
    void operationDidCompleteEngineFileGeneration() override;
    // File progress goes to the clients, throttled.
    void operationDidReceiveSuccessFileData(const OperationProgressDetails &details) override
    {
        sendThrottledFileProgress(details);
    }

protected:
    // The registry and logger of the coordinator that made this controller.
    UserDS *users() const { return mContext.users; }
    HVBackupProgressLogger *logger() const { return mContext.logger; }
    const CoreOperationsContext &context() const { return mContext; }
    // Runs the manager's start on a new thread and returns.
    void startManagerThread(const CoreOperationRequest &details);
    // Keeps a new manager and hands it this operation's user, profile and
    // operation data, this controller as its delegate, no special failure
    // state.
    void adoptOperationManager(const std::shared_ptr<SolvaneCoreOperationManager> &manager);
    // A backup's walk was refused folders of its set: the operation notes
    // it, and the completion names them and fails the run.
    void checkForPermissionDeniedFiles();
    // A file-progress message with details, unless one went out less than
    // the interval ago (then the details reach only the replay).
    void sendThrottledFileProgress(const OperationProgressDetails &details);
    // "enumCompleted" once every engine list is written, "pauseState"
    // while paused: the run's state as file progress and replays tell it.
    void setRunState(OperationProgressMessage &message) const;
    // Monotonic time of the last file-progress message.
    std::atomic<qint64> mProgressMsgTime{0};
    // The last message sent: once it is the completion, the run is not
    // replayed.
    mutable QMutex mMessageLock;
    std::optional<OperationProgressMessage> mLastMessage;
    // The manager's last file record: it hands every record it builds to
    // sendThrottledFileProgress, throttled or not. Kept here so that a
    // replay on the main thread never waits on the manager's lock, which
    // an engine's report holds while it writes the user's logs.
    std::optional<OperationProgressDetails> mLastRecord;
    // Held from recording a message to handing it to the clients (and over
    // a replay), so that the clients hear the messages in the order they
    // were recorded: the engines' threads and the main thread send.
    QMutex mSendOrderLock;

private:
    SolvaneCoreOperationsCoordinator *mCoordinator;
    CoreOperationsContext mContext;
    QString mProfileName;
    QString mUserName;
    SolvaneUserData mUserObject;
    bool mHasAccountRecord = false;
    // Why the login details could not be read (the file and the reason).
    QString mAccountRecordWhy;
    CoreOperationType mOperationType = CoreOperationType::OnlineBackup;
    CoreOperationDetailedType mOperationDetailedType = CoreOperationDetailedType::OnlineBackupOp;
    CoreOperationStartType mOperationStartType = CoreOperationStartType::InteractiveStartType;
    int mVersionRestoreType = 0;
    // When the request was taken.
    QDateTime mStartedAt;
    std::shared_ptr<SolvaneOperationDataModel> mOpModelData;
    OperationProgressMessage mOpProgressDict;
    std::shared_ptr<SolvaneCoreOperationManager> mOperationManager;
    std::unique_ptr<SolvaneOperationLogsController> mLogsManager;
    QThread *mManagerThread = nullptr;
    std::atomic<bool> mCompletionProcessed{false};
    // The skip records, each after a line break, until the end.
    QMutex mSkipErrorLock;
    QString mSkipErrorStr;
};

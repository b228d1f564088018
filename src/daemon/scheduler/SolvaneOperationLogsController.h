#pragma once
// SolvaneOperationLogsController: the logs of one core operation. The
// operation's main controller makes one, hands it the account record, the
// profile and the operation's description at the start, every per-file
// line and error during the run, and the completion code with the final
// figures at the end. It writes:
//   - the details log under "SessionLogsNew/<Backup|Restore>/" (a file per
//     operation named by its start time; continuous protection keeps one
//     file a day, " MM-dd-YYYY-00-00-00", newest run first), with the error
//     file "<log>_info" and the summary "<log>.summary" beside it;
//   - the operation's record in the day's XML log (utility/LogNode.h, shared with the programs);
//   - the completion message ("operationProgress", progress type 6) to the
//     user's applications, and for scheduled jobs to the monitors;
//   - the in-progress note ("InProgressLog") to the profile's monitor;
//   - the failure-day record of scheduled backups;
// and hands scheduled jobs to the schedule logs controller for the desktop
// notice and the e-mail.
//
// The logs are the user's: folders 0700 and files 0600, owned by the
// profile's user (the daemon runs as root). Nothing here ever fails the
// operation: a file that cannot be written is traced and skipped.
//
// Threads: every call may come from the manager's or an engine's thread;
// the calls run one at a time under the controller's own lock. The details
// log and its error file lie below the profile's home, which may hang (a
// user's FUSE mount, a stalled share): they are read and rewritten by one
// serial writer per controller, on a thread counted against the profile's
// user, in the order the calls made them (header, progress lines, footer),
// and never on the thread that serves every user.
#include "scheduler/SolvaneLogsDataModel.h"
#include "scheduler/SolvaneScheduleLogsController.h"

#include "foundation/ClientOnlineLogController.h"
#include "model/SolvaneUserData.h"
#include "records/SolvaneOperationErrorDataModel.h"
#include "records/OperationProgressSender.h"
#include "records/SolvaneCoreOperationProgressModel.h"
#include "protocol/OperationProgressMessage.h"
#include "records/RemoteDashboardLink.h"
#include "records/SolvaneOperationDataModel.h"

#include <QDateTime>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// What the main controller hands over at the end.
struct OperationCompletionData {
    OperationProgressMessage message;
    std::optional<SolvaneCoreOperationStatsModel> statsData;
    std::optional<SolvaneOperationErrorDataModel> errorData;
};

class SolvaneOperationLogsController {
public:
    // Message types of the sends (the tags of the channel).
    static constexpr int kDesktopNotificationMessage = 1, kInProgressMessage = 10, kCompletionMessage = 37;

    SolvaneOperationLogsController();
    ~SolvaneOperationLogsController();
    SolvaneOperationLogsController(const SolvaneOperationLogsController &) = delete;
    SolvaneOperationLogsController &operator=(const SolvaneOperationLogsController &) = delete;

    // ---- Set-up -----------------------------------------------------------
    // restoreSet: the restore set handed in with the operation, if any.
    void initializeLogsInfoWithUserData(const SolvaneUserData &user, const QString &profile,
                                        std::shared_ptr<SolvaneOperationDataModel> opData,
                                        const QStringList &restoreSet = QStringList());
    // The header of the details log and the in-progress note.
    void updateTaskStartStatusInLogFiles();
    // A per-file line (or none) and an error (or none); flush writes the
    // buffers out.
    void updateProgressInLogsFileWithMsg(const QString &line,
                                         const std::optional<SolvaneOperationErrorDataModel> &error, bool flush);
    // Files first reported done and later failed: their success lines
    // leave the details log (in groups of 10, or at the end).
    void removeSuccessFileEntries(const QStringList &paths);
    // A file the run failed or skipped, with its reason: the first few are
    // named in the summary, the completion, the log record and the notice.
    void noteFileProblem(const SolvaneOperationErrorDataModel &error);
    static constexpr int kNamedProblemFiles = 5;
    // "path (Reason)" of an error record; the reason as the user reads it.
    static QString problemLine(const SolvaneOperationErrorDataModel &error);
    // The first sentence of a summary whose run failed or skipped files
    // ("1 file could not be backed up and 2 were skipped."); empty when none.
    QString problemSentence() const;
    // The files a run that ended early (failed or stopped) never reached:
    // considered, but neither found present, sent nor failed. 0 for a run
    // that went to its end.
    quint64 notAttemptedCount() const;

    // ---- End (completion code 0 done, 2 failed, 3 stopped) ----------------
    // The whole end sequence; returns the completion message as sent.
    OperationProgressMessage updateCompleteStatusInInLogFiles(int completionCode, const OperationCompletionData &data);

    // The steps, also used alone by tests and by the scheduler's skip logs.
    void setOperationStatusAfterFinish(int completionCode);
    void setFileCountInfoStrForAllLogs();
    void createSummaryFileForLogs();
    void createViewLogsXmlFile();
    void updateTaskCompleteStatusInDetailsLogsFile();
    OperationProgressMessage updateClientWithCompleteStatus(const OperationCompletionData &data);
    // The failure-day record ("BackupFailCountFilePath").
    void updateOnlineBackupSuccessTimeForFailedDaysDesktopNotification();
    // The same for any online backup that succeeded: "BackupSuccessTime"
    // of the account's record becomes now, when the record exists.
    static void recordOnlineBackupSuccessTime(const QString &profile, const QString &user, std::optional<uid_t> owner);
    // status 0 success, other values failure; scheduleTime: the time of
    // the schedule that ran, when known.
    void updateScheduleBackupStatusAndTimeForFailedDaysDesktopNotificationWithStatus(
        int status, const QString &failureMessage, const std::optional<QDateTime> &scheduleTime);
    // A failed job's error text as the record keeps it: one line.
    static QString failureDayText(QString errorText);
    void setDataAndShowSchLogs(const QString &message, bool withDetails, bool shouldDisplayEmailNotification);

    // ---- Desktop backup report (online backups and restores) -----------------
    // The operation's session-log writer, set up from the account record;
    // at the end its session text log and record go to the account's log
    // folder on the server, the last operation's time and counts are kept
    // for the system-information upload, and backups post their summary
    // to the dashboard.
    void initializeDesktopBackupReport();
    void updateTaskCompleteStatusInDesktopBackupReport();
    ClientOnlineLogController *desktopReportWriter() const { return mDesktopReport.get(); }
    // The name of the run's session text log (as the server keeps it,
    // never this computer's path to it), or "NO File" without one.
    QString sessionTextLogName() const;
    // The record's content text, as the day log and the uploaded session
    // record both carry it.
    QString recordContent() const;
    // The account's upload folder "<RootUserFolder>/SessionUpload/<computer>/".
    QString desktopReportUploadFolder() const;
    // "S" success, "F" failure, "C" anything else (also "Success*").
    static QString dashboardStatusLetter(const QString &status);

    // ---- The web console ------------------------------------------------------
    // A progress report of the running operation for the console browsers
    // (throttled there); enumCompleted as the progress message says.
    void sendRemoteOperationProgressWithData(const OperationProgressDetails &progress, bool enumCompleted);

    // ---- Scheduled jobs that did not run ------------------------------------
    // Logs of a schedule the scheduler skipped (the update type is set on
    // logsDataModel() first). With shouldAddViewLogs: a details log,
    // summary and day record of a failed operation, and no completion
    // message; without: only the notice with the error text.
    void displayScheduleLogs(const SolvaneScheduleItem &item, const QString &error, bool shouldAddViewLogs);
    // The operation a schedule would have run (start type 1).
    std::shared_ptr<SolvaneOperationDataModel> setOperationForSch(ScheduleType scheduleType, ScheduleBackupType backupType,
                                                                  const QString &profile, const QString &user) const;

    // The day file of the operation (its folder is made).
    QString logXmlFilePath();
    // "by the user", "due to low battery", ... (empty for unknown types).
    QString setReasonForCancel() const;

    // ---- Fields -----------------------------------------------------------
    SolvaneLogsDataModel &logsDataModel() { return mLogs; }
    const SolvaneLogsDataModel &logsDataModel() const { return mLogs; }
    const SolvaneUserData &userObject() const { return mUser; }
    SolvaneCoreOperationStatsModel &operationStatsModel() { return mStats; }
    const std::optional<SolvaneOperationErrorDataModel> &errorDataModel() const { return mError; }
    SolvaneOperationDataModel *opDataModel() const { return mOpData.get(); }
    SolvaneScheduleLogsController &schLogsController() { return mSchLogs; }
    void setNotifySpecialFailureState(bool on) { mNotifySpecialFailureState = on; }
    // The time of the schedule that started this job (scheduled jobs).
    void setCurrentConsideredScheduleTime(const std::optional<QDateTime> &when) { mScheduleTime = when; }
    // Where a scheduled job's logs take that time when they start: the
    // daemon's scheduler (getCurrentConsideredScheduleTime), installed at
    // its start-up; an invalid time counts as none.
    using ScheduleTimeSource = std::function<QDateTime()>;
    static void setScheduleTimeSource(ScheduleTimeSource source);
    static ScheduleTimeSource scheduleTimeSource();
    // Who gets the channel frames; by default the registry's sockets.
    using MessageSender = std::function<void(const OperationProgressMessage &message)>;
    void setCompletionMessageSender(MessageSender sender) { mSender = std::move(sender); }
    // The throttle percentage the run used, for the end of the details log.
    void setBandwidthThrottleValue(const QString &value) { mBandwidthThrottle = value; }
    // The settings: failure percentage allowed for "Success*" and for
    // missing-file failures ("NotifyFaiulreValue", "NotifySpecialFailureValue").
    double notifyFailureValue() const;
    double notifySpecialFailureValue() const;
    QString detailsLogPath() const { return mLogs.pathForDetailsLogFile; }
    QString errorLogPath() const { return mLogs.pathForDetailsLogFile + QStringLiteral("_info"); }
    QString summaryPath() const { return mLogs.pathForDetailsLogFile + QStringLiteral(".summary"); }
    // Waits up to ms for the details log writes made so far to be on disk;
    // false when they are not (a home that does not answer).
    bool waitForDetailsWrites(qint64 ms) const;

private:
    void describeOperation(const QStringList &restoreSet);
    void writeDetailsLogHeader();
    void showProgressInViewLogs();
    void setOperationStatus(int code, const QString &status, const QString &finalStatus);
    void successStarRule();
    // The completion frame's status, from the final status decided above
    // (the one decision for the frame and every log).
    OperationCompletionStatus completionStatusForLogs() const;
    // "Reason: 73 of 141 files could not be restored."
    QString failedFilesSentence() const;
    void writeDetails(const QString &text, bool errorFile);
    struct DetailsWriter;
    void flushDetails();
    void removeRetainedSuccessLines();
    // Appends the held progress lines to the session text log.
    void flushSessionLines();
    QVariantMap userDefaults() const;
    void trace(const QString &text, bool flush = false) const;
    bool isBackup() const;
    bool isRestore() const;
    CoreOperationStartType startType() const;
    CoreOperationCancelType cancelType() const;
    QVariantMap extraData() const;

    mutable QRecursiveMutex mLock;
    SolvaneUserData mUser;
    std::shared_ptr<SolvaneOperationDataModel> mOpData;
    SolvaneCoreOperationStatsModel mStats;
    std::optional<SolvaneOperationErrorDataModel> mError;
    SolvaneLogsDataModel mLogs;
    SolvaneScheduleLogsController mSchLogs;
    MessageSender mSender;
    QString mDetailsBuffer;
    QString mErrorBuffer;
    // Progress lines bound for the session text log, written where the
    // details buffer is (one append per buffer, not per file).
    QString mSessionLines;
    // Outlives the controller until its last write ends.
    std::shared_ptr<DetailsWriter> mWriter;
    QString mVerb;
    QString mLocationKind;
    QString mVersionLine;
    QString mReleaseLine;
    QString mComputerNameLine;
    bool mSkipLogs = false;
    bool mNotifySpecialFailureState = false;
    QStringList mUpdateRetainEntries;
    QStringList mProblemFiles;   // the first kNamedProblemFiles
    quint64 mProblemFileCount = 0;
    std::optional<QDateTime> mScheduleTime;
    std::optional<uid_t> mOwner;
    QString mBandwidthThrottle = QStringLiteral("100");
    std::unique_ptr<ClientOnlineLogController> mDesktopReport;
    // The console's side of the logs, from the start to the end.
    std::unique_ptr<RemoteOperationLogs> mRemote;
};

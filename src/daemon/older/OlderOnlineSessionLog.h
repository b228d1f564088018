#pragma once
// OlderOnlineSessionLog: the logs and reports of one online job of the
// older "BackupRestore" path (an online backup or restore), for the
// account's user at one profile.
//
// - The session log "<SessionLogsNewFolderPath>/<kind>/<MM-dd-yyyy-HH-mm-ss>",
//   its summary (".summary") and its errors file ("_info"): 0700 folders
//   and 0600 files, the profile's own, written whole at the end.
// - The record of the day log "<SessionLogsNewFolderPath>/LOGXML/<day>.xml"
//   (escaped, appended under the day file's lock).
// - "InProgressLog" to the monitors of every profile the account is signed
//   in at.
// - The session upload: the upload record and the session lines go to the
//   account's log folder on the server ("/backup_restore_logs_do_not_delete/
//   <computer>") by one run of the utility on a thread of its own; for a
//   backup with files the dashboard summary follows it.
// - The in-process status notification ("logOperationStatus").
// - The dashboard status of a backup through the profile's console session
//   (in progress at the start, the final status at the end).
//
// Everything runs on the daemon's main thread; an upload still running
// when the object goes is finished on a thread of its own.
#include "foundation/UserDS.h"
#include "model/SolvaneUserData.h"
#include "older/OlderContext.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class ClientOnlineLogController;
class RemoteOperationLogs;
class UserWriteQueue;

class OlderOnlineSessionLog {
public:
    struct Setup {
        QString operation;  // "Backup" or "Restore": the log's kind and the records' name
        QString user, profile;
        QString computer;   // the computer's folder name on the server, without "/"
        std::optional<SolvaneUserData> account;
        UserAccountType type = UserAccountType::Storage;
        // The operation type the upload record names ("" for operation).
        QString uploadType;
        // The day-log record's operation code ("" for the operation's own).
        QString dayLogOptype;
        // A folder-watch (continuous) run of the job runner: its day log is
        // "<day>_cdp.xml", rewritten by each run.
        bool continuous = false;
        // A backup to a local drive: its records name no session file and
        // go to no upload.
        bool local = false;
        // The folder below "<RootUserFolder>/SessionUpload" that keeps the
        // upload messages' session file.
        QString uploadMessagesFolder = QStringLiteral("Int");
        // The run's session messages and its end's records are written on
        // a worker of the profile's uid, in the order they come (each waits
        // on a lock file in the user's folder that the user can hold).
        bool orderedWrites = false;
        // A scheduled run of the job runner: its session log is named as
        // the runner names a scheduled record's (by the daemon's clock).
        bool scheduledRun = false;
        // The console's progress and stop records' progress type when not
        // the backup's own ("2" for a run of the job runner).
        QString runnerProgressType;
        // The registry and trace the log works with: its maker's (the
        // process's when the maker hands none).
        OlderContext context = OlderContext::process();
    };

    explicit OlderOnlineSessionLog(Setup setup);
    ~OlderOnlineSessionLog();
    OlderOnlineSessionLog(const OlderOnlineSessionLog &) = delete;
    OlderOnlineSessionLog &operator=(const OlderOnlineSessionLog &) = delete;

    // Names the session log from the start time and stamps the start; the
    // folder "<SessionLogsNewFolderPath>/<operation>" is made. False when
    // the profile has no session-log folder.
    bool open();
    bool isOpen() const { return !mSession.isEmpty(); }
    QString sessionPath() const { return mSession; }
    // The profile's session-log folder (empty when it has none), its home
    // and the owner its files are handed to.
    QString sessionLogsFolder() const { return mRoot; }
    QString homeFolder() const { return mHome; }
    std::optional<uid_t> fileOwner() const { return mOwner; }
    QString summaryPath() const { return mSession.isEmpty() ? QString() : mSession + QStringLiteral(".summary"); }
    QString errorsPath() const { return mSession.isEmpty() ? QString() : mSession + QStringLiteral("_info"); }
    // The start in the session-log time format.
    QString startTime() const { return mStartTime; }
    // The session file the last upload sent the operation's messages up in
    // ("No File" when it had none); empty before any upload.
    QString uploadSessionFile() const { return mOnlineLogSessionFile; }
    // For a job whose own log names the session (a restore): only the
    // start stamp the upload carries. Before the first upload message.
    void setStartTime(const QString &text) { mStartTime = text; }
    // For a job that names and writes its own session log: the path the
    // day-log record names.
    void setSessionPath(const QString &path) { mSession = path; }
    // For a job that wrote its own session log and summary (at the path
    // set): what they hold, so that its end adds to them and writes them
    // again.
    void takeWrittenLogs(const QString &session, const QString &summary);

    void addLine(const QString &text) { mLines << text; }
    // A file whose success line is to leave the session log and the
    // uploaded session text (sent, then failed): taken out when they are
    // written, since its success line may come after its failure.
    void dropSentLineOf(const QString &path)
    {
        if (!path.isEmpty())
            mDroppedSentFiles << path;
    }
    void addErrorLine(const QString &text) { mErrors << text; }
    void addSummary(const QString &text) { mSummary += text; }
    // A line of the session file that the upload carries.
    void addUploadMessage(const QString &text);
    // Writes the session log, the summary and (when it has lines) the
    // errors file. A folder-watch run keeps no summary of its own: what it
    // would say ends its session log.
    void write() const;

    // "InProgressLog" with the status, the job's file count and the end
    // (the session-log time format; empty while running).
    // opType: the job's name in the notice (the operation's when empty);
    // startShown: its start as the notice gives it (the session log's start
    // when empty).
    // An end's notice goes out once the writes handed over before it are
    // made (the day record among them).
    void postLogNotification(const QString &status, qint64 totalFiles, const QString &endTime,
                             const QString &opType = QString(), const QString &startShown = QString()) const;
    // job runs on the daemon's thread after every write handed over so far
    // (at once when the log writes in place).
    void afterWrites(std::function<void()> job) const;

    struct DayRecord {
        QString status;
        std::optional<qint64> total, inSync;
        QString duration;
        QString size;
        QString alert;
        std::optional<qint64> backedUp;
    };
    void appendDayRecord(const DayRecord &record) const;

    // The upload record with the operation details ("opType", "FileCount",
    // "SuccessCount", "SuccessSize", "AlreadyPresent", "FailureCount",
    // "totalSize"), the upload of the session files and the side files;
    // the dashboard summary for a backup that had files.
    void uploadSessionLogs(const QVariantMap &details, const QString &status);
    // Uploads a record the caller built, with the session lines, and
    // nothing beside it: no run time or file counts in the staging folder
    // (they are a backup's, and the machine summary reads them), no
    // dashboard summary. For runs whose record is their own.
    void uploadOwnRecord(const QString &record, const QString &status);
    // The session file the upload messages so far went to (empty when
    // none was written).
    QString pendingSessionFile() const;
    // Waits for the upload started last (for callers on a thread of their
    // own that finish with it).
    void waitForUpload();

    // The end of a job of the job runner (a scheduled backup, restore or
    // local backup, a folder-watch backup): one record, classified from
    // the job's message, in the day log (the runner's form) and, but for a
    // local backup, in the account's upload (its upload form, with
    // "BackupTime.txt" beside it); "FileCountInfo.plist" in the upload's
    // staging folder, the dashboard summary of an online backup, the
    // end-status push, the job's in-process notice and, but for a
    // folder-watch run, "InProgressLog" naming the job ("Schedule Backup",
    // "Schedule Restore", "Schedule Local Backup"). Only the first call
    // for a job does anything; it returns the final status word
    // ("Success", "Success*", "Failure", "Cancelled" or empty).
    struct RunnerEnd {
        // The job's message; "Completed Successfully" for a plain success.
        QString message;
        // 0 succeeded, 1 succeeded with failed files within the tolerance,
        // 2 failed.
        int operationStatus = 0;
        qint64 total = 0, inSync = 0, success = 0, failure = 0;
        // Files the server kept no good copy of after a failed
        // verification: sent, so counted in success, yet not stored.
        qint64 verificationFailed = 0;
        quint64 bytes = 0;
        bool cancelled = false;
        bool cutOff = false;
        // Stopped because its backup set changed.
        bool backupSetChanged = false;
        bool unauthorized = false;
        // It gave up once both engines spent their retries: its summary
        // says why only once its day's record is on its way.
        bool summaryAfterUpload = false;
        // The time of the schedule record that started the run; invalid
        // for any other start.
        QDateTime scheduleStart;
        // Drives that went away while the run read its set.
        bool volumesEjected = false;
        // The run's lists were cut to the account's free quota.
        bool quotaLimited = false;
        // The run's rules left files of the set out.
        bool excluded = false;
        // A backup's bandwidth settings (the user's entry of the daemon's
        // preferences) and the throttle value it ended with: its session
        // log closes with them.
        QVariantMap bandwidth;
        QString currentThrottle;
    };
    QString endRunnerJob(const RunnerEnd &end);
    // The job's counts as every one of its records and frames tells them:
    // a failed verification's files are not backed up now, and a run with
    // failures failed every file it neither sent nor found already there
    // (a stopped run's files it never reached among them).
    static RunnerEnd settledCounts(RunnerEnd end);
    // A job stopped at its cut-off time, or one that gave up on its
    // connection, closes its session log with its end time after its
    // counts (and the latter its summary with its reason after them):
    // its end writes both, the job's own log neither. Every other job's
    // end time comes before its counts, from the job itself.
    static bool endTimeAfterCounts(const QString &message, bool cutOff);
    // Those, and a backup stopped for its account's maintenance or refused
    // its user, whose end time follows the line that says so, before its
    // counts: the end
    // writes the end time (and the note on drives that went away just
    // before it), the job's own log neither.
    static bool endWritesEndTime(const QString &message, bool cutOff, bool restore);
    static bool connectionLost(const QString &message);
    // The status word of a job message (first match of the message texts,
    // then the operation status).
    static QString runnerStatusWord(const QString &message, int operationStatus, bool unauthorized);
    // What the record's status element holds: the word, "--" when nothing
    // was considered and no listed failure explains it, "Cancelled" for a
    // skip on low battery.
    // local: the job is a local backup, whose account-cancelled refusal
    // shows its word though nothing was considered.
    static QString runnerStatusElement(const QString &message, qint64 total, const QString &word, bool local = false);
    // The final status word: "Cancelled" for a skip on low battery, empty
    // when nothing was considered and no listed failure explains it.
    static QString runnerFinalWord(const QString &message, qint64 total, const QString &word);

    // "logOperationStatus" of a backup: "0_0" success, "2_0" a success
    // with one of the cancel texts, "1_0" a failure with its text.
    void postBackupStatus(const QString &text, bool success) const;
    static QString backupStatusCode(const QString &text, bool success);

    // The dashboard status of a backup through the console session: in
    // progress, then 0 success, 1 failure, 2 cancelled.
    void dashboardStarted();
    // A progress dictionary of the run for the console's browsers (at most
    // every 5 s; the first ends the "preparing" records).
    void dashboardProgress(const QVariantMap &progress);
    void dashboardEnded(int status);
    void dashboardPaused();
    // The storage refused the run: the dashboard is told at once.
    void dashboardStorageFull();

    // The text of the session-log time format, upper case, as the logs show it.
    static QString now();

    // A record of the session-log upload, its elements run on up to the
    // line of eight blanks after "<lpath>" and then "</record>".
    static QString uploadRecord(const QDateTime &time, const QString &user, const QString &status, const QString &content,
                                const QString &optype, const QString &lpath);

private:
    // The uploader set up for the account; the computer folder (without a
    // trailing "_MAC") and the staging folder, or false when the account
    // cannot upload. With configure, the account's settings are handed
    // back to be applied where the uploader is used, not applied here.
    bool prepareUploader(QString *computer, QString *folder,
                         std::function<void(ClientOnlineLogController &)> *configure = nullptr);
    QString runnerContent(const RunnerEnd &end, const QString &start, const QString &endShown) const;
    // The job's throttle and transfer counts in the daemon's session log,
    // and, when this log wrote the job's session log, there and in its
    // summary (a folder-watch run's summary is its session log, which
    // joins the day's continuous-protection log).
    // scheduledCancel: the job was a scheduled one, cancelled (not at its
    // cut-off); both logs say so after the counts.
    // held: the daemon's session lines after the run's reason are added
    // there, not written; a successful backup's end line leads them.
    // afterExit (with held): the cancel or the stop for the account, which
    // follow the run's sign-off and its clean-up's closing line.
    void logTransferCounts(const RunnerEnd &end, bool scheduledCancel, QStringList *held = nullptr, QStringList *afterExit = nullptr);
    // The steps of endRunnerJob, in the order they run: the end's facts,
    // its day-log record, the records' writes queued (after the desktop
    // notice for a run that gave up on its connection), the end handed to
    // the run's reports, the counts and sign-off, the status notices.
    struct RunnerJobEnd;
    struct LateSummary;
    RunnerJobEnd runnerJobEnd(const RunnerEnd &told);
    void runnerDayRecord(RunnerJobEnd &end) const;
    std::function<void()> runnerRecordWrites(RunnerJobEnd &end);
    void queueRunnerRecords(const RunnerEnd &told, RunnerJobEnd &end);
    // Returns whether the job was a scheduled one the user cancelled.
    bool handOnRunnerEnd(const RunnerJobEnd &end);
    void closeRunnerLogs(const RunnerJobEnd &end, bool scheduledCancel);
    // Whether the job's end is reported before its counts and sign-off.
    bool reportsBeforeCounts(const RunnerJobEnd &end) const;
    void postRunnerStatus(const RunnerJobEnd &end) const;
    QString optypeCode() const;
    bool isRestore() const { return mSetup.operation == QLatin1String("Restore"); }
    // "<RootUserFolder>/SessionUpload/<computer>/" (computer without a
    // trailing "_MAC"), or empty when the profile has no such folder.
    QString stagingFolder(QString *computer) const;
    QString refLine(const QString &status, const QString &endShown) const;

    Setup mSetup;
    std::optional<uid_t> mOwner;
    QString mHome, mRoot, mSession, mStartTime;
    QStringList mLines, mErrors;
    QStringList mDroppedSentFiles;
    // The uploader's session text without the lines of mDroppedSentFiles.
    void dropSentLinesFromUpload();
    QString mSummary;
    std::shared_ptr<ClientOnlineLogController> mUploader;
    // With orderedWrites: where mUploader is used once a message was
    // handed over (never again on the caller's thread).
    std::shared_ptr<UserWriteQueue> mWrites;
    // Set by an upload, which hands the uploader's session file on (the
    // uploader forgets it then): the day record names the file from here.
    QString mOnlineLogSessionFile;
    std::unique_ptr<RemoteOperationLogs> mDashboard;
    bool mRunnerEnded = false;
    // The job's session log was written by this log (write()).
    mutable bool mWritten = false;
    // The first of the session lines its end logged after its reports
    // (the throttle, the dashes, how it ended); -1 before the end.
    qsizetype mTailFrom = -1;
};

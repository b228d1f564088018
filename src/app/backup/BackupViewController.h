#pragma once
// The online backup pane without its widgets: Backup Now with its start
// checks, pause, resume and stop, the requests to the daemon, and the
// daemon's progress shown in the progress panel, the circular progress and
// the tab list's mini progress until the summary. A backup started
// elsewhere (monitor, schedule, another client) takes the pane over the
// same way: the shell marks the pane before its first message.
//
// Everything the pane asks of the rest of the application goes through
// BackupPaneHooks (defaults read the account and the files), questions go
// through the AlertAsker, requests through the shell's sender.
#include "protocol/ClientRecordFrames.h"
#include "BackupEnumeration.h"
#include "BackupLogNotice.h"
#include "AppViews.h"
#include "interface/ProgressViewController.h"
#include "protocol/CoreOperationRequest.h"
#include "protocol/OperationProgressSwitch.h"
#include "protocol/OlderProgressRecord.h"
#include "protocol/RunOutcome.h"

#include <QJsonObject>
#include <QObject>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class AlertAsker;
class ArchiveCleanupFlow;
class AppTransferRun;

class BackupPaneHooks {
public:
    virtual ~BackupPaneHooks() = default;
    // The account.
    virtual bool isVornUser() const;
    virtual QString userName() const;
    virtual QString planType() const;
    virtual QVariantMap quotaDetails() const;   // "USEDQUOTASIZE", "TOTALQUOTASIZE"
    virtual bool isDedupServer() const;
    virtual bool isDedupMode() const;
    virtual bool isDisconnected() const;        // the account's disconnect marker holds "1"
    static bool disconnectMarkerSet(const QString &userName);
    virtual QString loggedInProfileName() const;
    virtual QString consoleUserName() const;
    // Other views and the shell.
    virtual bool isLocalBackupRunning() const { return false; }
    virtual bool isScheduledBackupRunning(const QString &user) const;
    virtual void openUrl(const QUrl &url);
    virtual void upgrade() {}
    virtual void displaySchedulerView() {}
    // The scheduler tab with the network-drive backup type chosen.
    virtual void displayNetworkDriveSchedule() { displaySchedulerView(); }
    // The scheduler tab with the online backup type chosen and its start
    // at once turned off (a schedule asked for while a drive backup runs).
    virtual void displayOnlineSchedule() { displaySchedulerView(); }
    // The scheduler tab with its back button to this tab (the pane's own
    // Schedule: the user came from here).
    virtual void displaySchedulerViewWithBackButton() { displaySchedulerView(); }
    // The session's account kind (2 for an account on a deduplicating server).
    virtual int dedupUserKind() const;
    // The settings tab, and the summary's "View Log" (the monitor shows
    // the session logs).
    virtual void displaySettingView() {}
    virtual void viewLogs() {}
    // The exclusion and the bandwidth settings, and the error-report form.
    virtual void openExcludeSettings() {}
    virtual void openBandwidthSettings() {}
    virtual void sendErrorReport() = 0;
    virtual void doNotAllowBackup();
    virtual bool addDefaultBackupset() { return false; }
    virtual void updateDetailsServer(const QString &what) { Q_UNUSED(what); }
    virtual void setBackupOrDeleteInProgress(bool on) { Q_UNUSED(on); }
    // The Settings tab's computer name is held while a backup runs (the
    // daemon's run writes into the folder of that name); released at its end.
    virtual void setComputerNameEnabled(bool on) = 0;
    // The shell's mark "a backup or restore is active" (the Restore tab
    // offers no re-index while it is set): on while the pane follows a
    // backup, off when the backup ends, stops or fails.
    virtual void setBackupOrRestoreOperationIsActive(bool on) { Q_UNUSED(on); }
    virtual void setDisplayRefreshGuide(bool on) { Q_UNUSED(on); }
    virtual void updateUserInfoWithAccountStatus(const QString &status) { Q_UNUSED(status); }
    virtual void showEncryptionVerificationFailed() = 0;
    virtual void checkForDevicesAndShowAdoptWindow(bool atLogin) { Q_UNUSED(atLogin); }
    virtual void refreshRestoreOnlineView() {}
    virtual void removeJob(const QString &name) { Q_UNUSED(name); }
    virtual int selectedSidebarRow() const { return 0; }
};

class BackupViewController : public QObject, public BackupFlowView, public BackupProgressViewDelegate, private OperationProgressSwitch {
    Q_OBJECT
public:
    explicit BackupViewController(QObject *parent = nullptr);

    void setHooks(BackupPaneHooks *hooks) { mHooks = hooks ? hooks : &mDefaultHooks; }
    BackupPaneHooks *hooks() const { return mHooks; }
    void setAsker(AlertAsker *asker) { mAsker = asker; }
    // The shell's request sender (CoreOperationRouter::sendCoreOperationRequest),
    // handed the tab's part of the request; false when not sent.
    using RequestSender = std::function<bool(const CoreOperationRequest &)>;
    void setSender(RequestSender send) { mSend = std::move(send); }
    bool hasSender() const { return bool(mSend); }
    void setBackupSetFilePath(const QString &path) { mBackupSetFilePath = path; }
    // The administrator's lock of the online set; the page follows it.
    void setChangeButtonLocked(bool on)
    {
        if (on == isChangeButtonLocked)
            return;
        isChangeButtonLocked = on;
        emit changed();
    }
    ProgressViewController *progress() { return &mProgress; }
    // The application's own run of the last Backup Now, when it ran one.
    const AppTransferRun *applicationRun() const { return mAppRun; }

    // ---- Start, pause, stop ----
    void backupNow();
    // The network-drive pane's Backup Now (list 21, detailed type 1) and
    // Schedule.
    void backupMappedDriveNow();
    void scheduleMappedDriveOnlineBackup() { mHooks->displayNetworkDriveSchedule(); }
    void startBackupProcess();
    // Sends the click's action to the daemon as the tab's request; false
    // when it did not leave.
    bool sendAction(CoreOperationActionType action);
    void sendScheduleStopForUser(const QString &account, const ScheduledJobRequest::StopSession &session) override;
    // The tab's part of an online backup's request: its type, detailed type
    // (a network drive's or not), action and operation data; the shell
    // completes the rest.
    CoreOperationRequest operationRequest(CoreOperationActionType action) const;
    bool isAnyBackupRinning() const;
    // Continuous protection of the account runs (the daemon's current-jobs
    // file): with deduplication on, or on a deduplicating-server account.
    bool isCDPOfDedup() const;
    bool isCDPOfNonDedup() const;
    void pauseProcess() override;
    void resumeProcess() override;
    void stopProcess() override;
    // A schedule's stop from the Scheduler tab: the run this pane follows.
    void stopScheduledRun() override
    {
        if (backupRunning())
            stopProcess();
    }
    void removeProgressUI();

    // ---- The daemon's "operationProgress" messages ----
    void didReceiveOperationProgress(const OperationProgressMessage &message) override;
    static int calculateTotalLinesFromText(const QString &text);
    // A core completion's summary, from its end record.
    void displaySummaryWithStatistics(const RunOutcome &outcome);
    void showQuotaExceedFailureForBackup();

    // ---- The older job-progress records ----
    void operationDidStart(const QVariantMap &record);
    void backupsetSizeCalculationDidFinishSuccessfully();
    void operationDidReceiveData(const OlderFileProgress &progress);
    void operationStartedRetrying(const QVariantMap &record);
    // The one handling of a run's end, whichever path ran it (a core
    // completion, an older job, the application's own run): its record is
    // decoded once where it arrives, and the summary reads its figures.
    void runEnded(const RunOutcome &outcome);
    // An older job's (or the application's own run's) summary, with the
    // reason's lines after the counts.
    void displayBackupSummary(const RunOutcome &outcome, const QString &reason);
    void setIsBackupSetChange(bool on) { isBackupSetChange = on; }

    // ---- Shell marks (BackupFlowView) ----
    void setMInteractiveOperation(bool on) override { mInteractiveOperation = on; }
    void setMOtherClient(bool on) override { mOtherClient = on; }
    void setIsNetworkDriveBackup(bool on) override { isNetworkDriveBackup = on; }
    void setIsNetworkDriveBackupRunning(bool on) override { isNetworkDriveBackupRunning = on; }
    void setMBackupRunning(bool on) override { setBackupRunning(on); }
    bool backupRunning() const override { return mBackupRunning; }
    bool interactiveOperation() const override { return mInteractiveOperation; }
    bool isCustomButtonTapped() const override { return isCustomBtnTap; }
    void showFullProgress() override
    {
        isCustomBtnTap = true;
        toggleProgressView(false);
    }
    // Idle again, with no summary: the run it followed is gone.
    void resetView() override;
    // The pane follows a run the daemon still has, as one started elsewhere.
    void takeOverRunningOperation(const QString &name) override;
    // ---- The older job path's "Progress" messages and the bandwidth ----
    // [data, state word] of an online or network-drive backup.
    void didreceiveProgressMessage(const OlderProgressRecord &progress) override;
    void setProgressValueWithJobType(const QString &jobType) override { mJobType = jobType; }
    QString jobType() const { return mJobType; }
    // The progress panel's bandwidth control moved: the running job takes it.
    void sendBandwidthchaged(int value) override;
    // A channel message to the daemon, as its record.
    std::function<void(const ChannelRecord &record)> sendMessage;

    // The walk's requests and lines, and the delayed backup's countdown.
    BackupEnumeration *enumeration() { return &mEnumeration; }
    void updateTimerDetails(const QVariant &details) override { mEnumeration.updateTimerDetails(details); }
    void showEnumerationProgress(const QVariant &details, int state) override
    {
        mEnumeration.showEnumerationProgress(details, state != 0);
    }
    void setEnumerationRunning(bool on) override { mEnumeration.setEnumerationRunning(on); }
    void showDatabaseInitialising() override { mEnumeration.setInitializingDBStatus(); }
    // The daemon's answers to an archive cleanup's check go to its flow.
    void setArchiveCleanup(ArchiveCleanupFlow *flow) { mArchiveCleanup = flow; }
    void archiveCleanupStatus(const QString &state) override;
    // The daemon's word on the online set, for the tree and the list the
    // tab holds beside this pane (backupSetReread, fileCountUpdated,
    // backupSetWindowClosing): the set changed on disk ("refreshView", a
    // console change), its counts, and a delete the daemon walks again.
    void refreshTree() override;
    void backupSetPropagated(const QStringList &paths) override { emit propagatedSetSized(paths); }
    void updateFileCount(const UpdateFileCountMessage &counts, const QString &lineFormat) override;
    void closeBackupSetWindow() override;

    // The log notification on the notification bus: the notice completed
    // with this pane's session log and file count (the archive cleanup's
    // own when no backup ran since the sign-in).
    void postLogNotification(BackupLogNotice notice) const;

    // ---- Progress panel delegate ----
    void toggleProgressView(bool hidden) override;
    void setIsCustomBtnTap(bool on) override { isCustomBtnTap = on; }

    // ---- State the widgets draw ----
    bool mBackupRunning = false;
    bool isNetworkDriveBackup = false;
    bool isNetworkDriveBackupRunning = false;
    bool isStopLocalBackup = false;
    bool trackNetworkDriveBackup = false;
    bool isPaused = false;
    bool isChangeButtonLocked = false;
    bool mInteractiveOperation = true;
    bool mOtherClient = false;
    bool shouldDisplayBackupPercentage = false;
    bool isProgressAnimating = false;
    bool isBackupRunningChkForRefreshGuide = false;
    bool isCustomBtnTap = false;
    bool isBackupSetChange = false;
    CoreOperationStartType operationStartType = CoreOperationStartType::InteractiveStartType;
    qint64 mTotalFileCount = 0;
    QString mBackupSessionFilePath;
    QString mBackupSessionErrorsFilePath;

    bool progressShown() const { return mProgressShown; }
    bool circularProgressVisible() const { return mCircularVisible; }
    int circularProgress() const { return mCircularPercent; }
    QString miniPercentage() const override { return mMiniText; }
    bool miniProgressHidden() const { return mMiniHidden; }
    bool backupNowEnabled() const { return mBackupNowEnabled; }
    bool summaryVisible() const { return mSummaryVisible; }
    QString summaryText() const { return mSummaryText; }
    int summaryHeight() const { return mSummaryHeight; }
    int summaryPanelHeight() const { return 270 + mSummaryHeight; }
    void closeSummary();
    // The summary's "View Log": the monitor shows the logs; the summary closes.
    void viewLogClicked();
    // The pane's navigation buttons: the scheduler tab (from the tab's own
    // Schedule with a back button to it), the settings tab.
    void scheduleNow() { mHooks->displaySchedulerView(); }
    void scheduleOnlineBackupNow() { mHooks->displaySchedulerViewWithBackButton(); }
    void backupSetting() { mHooks->displaySettingView(); }
    // The exclusion and bandwidth settings (nothing on a deduplicating
    // server, whose exclusions and bandwidth are the daemon's walk's), and
    // the error-report form.
    void openExcludeSettings()
    {
        if (!mHooks->isDedupServer())
            mHooks->openExcludeSettings();
    }
    void openBandwidthTrottle()
    {
        if (!mHooks->isDedupServer())
            mHooks->openBandwidthSettings();
    }
    void sendErrorReport() { mHooks->sendErrorReport(); }
    // How many times the pane was readied for a run (resetViewPreBackup).
    int preparedCount() const { return mPreparedCount; }

signals:
    void changed();
    void summaryShown();
    void backupSetReread();
    // The set the administrator propagated, for the tree's size table.
    void propagatedSetSized(const QStringList &paths);
    void fileCountUpdated(const UpdateFileCountMessage &counts, const QString &lineFormat);
    void backupSetWindowClosing();
    // A scheduled run takes the pane: the scheduler's next-run line is
    // drawn again (the run under way is no longer the next one).
    void scheduledRunShown();

private:
    // mBackupRunning changed through here: the shell hears when the pane
    // starts and stops following a backup.
    void setBackupRunning(bool on);
    // "Paused" or "Backup progress" in the progress status line.
    void showRunningStatus();
    void resetViewPreBackup();
    void resetViewPostBackup();
    // A request the daemon could not take: the pane returns to idle unless
    // a run is being followed, and the user is told.
    void requestNotTaken(const QString &what);
    // Each kind of progress (OperationProgressSwitch).
    void operationStarted(const OperationProgressMessage &message) override;
    void operationReceivedProgress(const OperationProgressMessage &message) override;
    void operationEnumCompleted(const OperationProgressMessage &message) override;
    void operationRetryStarted(const OperationProgressMessage &message) override;
    void operationPauseChanged(bool paused) override;
    void operationCompleted(const OperationProgressMessage &message) override;
    void operationReceivedProgressDataWithData(const OperationProgressMessage &data);
    void coreRunEnded(const RunOutcome &outcome);
    // The one answer to a failed backup, whichever path ran it: what the
    // failure's kind asks of the window (the device window, the key prompt,
    // the quota offer), or else showSummary. answered: whether the run is
    // this window's to answer (a cancelled account is noted either way).
    void runFailed(const RunOutcome &outcome, bool answered, const std::function<void()> &showSummary);
    void olderRunSucceeded(const RunOutcome &outcome);
    void olderRunFailed(const RunOutcome &outcome);
    void olderRunCancelled(const RunOutcome &outcome);
    void olderRunOverQuota(const RunOutcome &outcome);
    void applyProgressDetails(const OperationProgressDetails &p);
    void prepareForOtherClient(bool showPercentage);
    void endOfBackup(bool prepare);
    void returnToIdleLayout();
    void showSummary(const QString &text, int height);
    // Asks through the asker; answered runs only while the pane still exists.
    void ask(const QString &message, const QString &title, const QString &defaultButton, const QString &alternate,
             std::function<void(int)> answered = {});
    // The plan allows backups from mobiles only: the upgrade offer; true.
    bool refusedForMobilePlan();
    // Starts the online (network false) or the network-drive backup.
    void startNow(bool network);
    // Backup Now run by the application's own driver ("ApplicationTransferDrivers").
    void startApplicationRun(const QStringList &selection);
    QString appName() const;
    // The account's deduplication setting ("deduplicationEnabled" 1).
    bool deduplicationOn() const;

    ArchiveCleanupFlow *mArchiveCleanup = nullptr;
    BackupEnumeration mEnumeration;
    QString mJobType = QStringLiteral("IntBackup");
    // Until setHooks: the program installs its hooks when it wires the
    // tab (its hook census checks that), so only a pane driven alone
    // reaches these.
    struct UnsetHooks : BackupPaneHooks {
        void sendErrorReport() override {}
        void showEncryptionVerificationFailed() override {}
        void setComputerNameEnabled(bool) override {}
    };
    UnsetHooks mDefaultHooks;
    BackupPaneHooks *mHooks = &mDefaultHooks;
    AlertAsker *mAsker = nullptr;
    RequestSender mSend;
    ProgressViewController mProgress;
    QString mBackupSetFilePath;
    bool mProgressShown = false;
    bool mCircularVisible = false;
    int mCircularPercent = 0;
    QString mMiniText;
    bool mMiniHidden = true;
    bool mBackupNowEnabled = true;
    bool mSummaryVisible = false;
    QString mSummaryText;
    int mSummaryHeight = 0;
    int mPreparedCount = 0;
    AppTransferRun *mAppRun = nullptr;
};

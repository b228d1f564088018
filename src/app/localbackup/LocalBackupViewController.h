#pragma once
// The local backup pane without its widgets: Backup Now with its start
// checks, pause, resume and stop, the requests to the daemon, and the
// daemon's progress of a local backup up to its summary. A run started
// elsewhere (monitor, schedule) is followed the same way; only runs
// started here end with a summary.
#include "AppViews.h"
#include "protocol/CoreOperationRequest.h"
#include "protocol/OperationProgressSwitch.h"
#include "protocol/RunOutcome.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

class AlertAsker;
class DestinationVolumes;
class LocalPaneHooks;
struct LocalSetFiles;

class WifiNetworkEntries;

class LocalBackupViewController : public QObject, public LocalBackupFlowView, private OperationProgressSwitch {
    Q_OBJECT
public:
    LocalBackupViewController(DestinationVolumes *volumes, const LocalSetFiles &files, LocalPaneHooks *hooks,
                              QObject *parent = nullptr);
    ~LocalBackupViewController() override;

    void setAsker(AlertAsker *asker) { mAsker = asker; }
    AlertAsker *asker() const { return mAsker; }
    // The shell's request sender (CoreOperationRouter); false when not sent.
    using RequestSender = std::function<bool(const CoreOperationRequest &)>;
    void setSender(RequestSender send) { mSend = std::move(send); }
    bool hasSender() const { return bool(mSend); }

    static QString ejectedSentence();

    // Backup Now: true when the start request was sent now; a run that
    // waits for the user's Yes to a question starts from its answer.
    bool backupNow();
    void pause();
    void resume();
    void stop();
    // The stop of a run the application has to end itself (its drive went
    // away): the box goes at once, not when the daemon's cancel comes.
    // caller names who ended it, for the trace.
    void stopLocalBackup(const QString &caller);
    // The circular progress control was clicked: the progress box shows.
    void customProgressBtnAction();
    void stopScheduledRun() override
    {
        if (backupRunning())
            stop();
    }

    // ---- The daemon's "operationProgress" messages of local backups ----
    void didReceiveOperationProgress(const OperationProgressMessage &message) override;
    // The older job path's "Progress" of "IntLocalBackup"/"SchLocalBackup":
    // the message's data and its state ("Start", "SizeCalculated", ...).
    void didreceiveProgressMessage(const QVariantList &dataAndState) override;
    void setMInteractiveOperation(bool on) override { mInteractive = on; }
    void setMOtherClient(bool on) override { mOtherClient = on; }
    void setMBackupRunning(bool on) override { setRunning(on); }
    void setProgressValueWithJobType(const QString &jobType) override { mJobType = jobType; }
    void localDriveUsedSpaceAnswered(const LocalDriveUsedSpaceMessage &answer) override { emit usedSpaceAnswered(answer); }
    // The local set changed on disk (a console change): the tab's list
    // reads it again (setReloaded).
    void reloadBackupSet(const QStringList &paths) override;
    bool backupRunning() const override { return mRunning; }
    bool interactiveOperation() const override { return mInteractive; }
    // Idle again, with no summary: the run it followed is gone.
    void resetView() override;
    // The pane follows a local backup the daemon still has.
    void takeOverRunningOperation(const QString &name) override;
    // The Wi-Fi network changed: its entries in the destination menu.
    void setWifiNetworks(WifiNetworkEntries *networks) { mWifiNetworks = networks; }
    void removeWifiDeviceFromList(const QString &name) override;
    void addWifiDeviceToList(const QString &name) override;

    // ---- State the widgets draw ----
    bool isRunning() const { return mRunning; }
    bool isPaused() const { return mPaused; }
    bool progressShown() const { return mProgressShown; }
    bool percentageShown() const { return mShowPercentage; }
    bool spinnerShown() const { return mSpinner; }
    int level() const { return mLevel; }
    // The circular progress control: shown from a run's first percentage
    // above 0 until the run ends, with the last such percentage.
    bool circularShown() const { return mRunning && mCircularValue > 0; }
    int circularValue() const { return mCircularValue; }
    bool isCustomBtnTap() const { return mCustomBtnTap; }
    QString statusText() const { return mStatus; }
    QString percentText() const { return mPercentText; }
    QString miniText() const { return mMiniText; }
    QString miniPercentage() const override { return mMiniText; }
    QString fileLine() const { return mFileLine; }
    QString speedText() const { return mSpeed; }
    QString elapsedText() const { return mElapsed; }
    QString estimatedText() const { return mEstimated; }
    // Off while a run goes on, and while the account is blocked from the
    // web console (as last read by resetView).
    bool backupNowEnabled() const { return !mRunning && !mDisconnected; }
    QString pauseToolTip() const { return mPaused ? QStringLiteral("Resume") : QStringLiteral("Pause"); }

    // ---- The tab's own buttons ----
    void scheduleNow();
    void restoreNow();
    void localBackupSetting();
    void sendErrorReport();
    void onlineHelp();
    // The folder after "Path: " in the link's text, in the file manager.
    void openLocalBkpDirectory(const QString &linkText);
    void viewExclude();
    static QUrl onlineHelpPage();
    bool summaryVisible() const { return mSummaryVisible; }
    QString summaryText() const { return mSummaryText; }
    void closeSummary();
    // The summary's "View Log": the monitor is asked for the logs.
    void viewLogClicked();

signals:
    void changed();
    // A summary to show (the widget runs it modally).
    void summaryReady(const QString &text);
    // A run reported by the newer kind of progress ended (whatever its
    // outcome).
    void runEnded();
    // The drive is due to be measured again: a run that wrote to it ended.
    void usedSpaceDue();
    void usedSpaceAnswered(const LocalDriveUsedSpaceMessage &answer);
    void setReloaded();

private:
    WifiNetworkEntries *mWifiNetworks = nullptr;
    bool refuse(const QString &text);
    bool startRun(const QString &drive);
    bool sendAction(int action);
    void sendScheduleStopForUser(const QString &account, const ScheduledJobRequest::StopSession &session) override;
    void prepareForRun();
    void makeSessionLogsFolder();
    // Each kind of progress (OperationProgressSwitch).
    void operationStarted(const OperationProgressMessage &message) override;
    void operationReceivedProgress(const OperationProgressMessage &message) override;
    void operationEnumCompleted(const OperationProgressMessage &message) override;
    void operationRetryStarted(const OperationProgressMessage &message) override;
    void operationPauseChanged(bool paused) override;
    void operationCompleted(const OperationProgressMessage &message) override;
    void applyProgress(const OperationProgressMessage &data);
    void complete(const OperationProgressMessage &message);
    // The summary of a core completion; reason is the text it ends with
    // (none when null).
    QString summaryFor(const RunOutcome &outcome, const QString &reason) const;
    // The older kind's steps.
    void olderSizeCalculated();
    void olderProgress(const QVariantMap &data);
    void olderEnded(const RunOutcome &outcome, const QVariant &data);
    // The one answer to a failed local backup, whichever path ran it: true
    // when the failure's kind takes the summary's place; *reason is the
    // reason line the summary shows. ejected: the pane saw the drive go.
    bool runFailed(const RunOutcome &outcome, bool ejected, QString *reason);
    // How long after a run's end the Restore tab lists the drive again; a
    // deduplicating account's list sooner.
    static constexpr qint64 kEndRefreshMs = 40000;
    static constexpr qint64 kDedupRestoreRefreshMs = 20000;
    // The drive's figure now and the list later, for the run that just
    // ended (dedupRestore: the list's sooner refresh, with an empty search
    // text).
    void scheduleEndRefreshes(bool dedupRestore);
    void olderOverQuota();
    QString olderSummary(const RunOutcome &outcome, const QString &endText) const;

    DestinationVolumes *mVolumes;
    std::unique_ptr<LocalSetFiles> mFiles;
    LocalPaneHooks *mHooks;
    AlertAsker *mAsker = nullptr;
    RequestSender mSend;

    QString mDestination;        // the mount point of the run's drive
    QString mJobType;
    bool mRunning = false;
    // The one place the running state changes: the shell holds the
    // computer name while it is set.
    void setRunning(bool on);
    bool mPaused = false;
    bool mInteractive = true;
    bool mOtherClient = false;
    bool mShowPercentage = false;
    bool mSpinner = false;
    bool mProgressShown = false;
    bool mDiskEjected = false;
    bool mDisconnected = false;
    bool mBackupSetChange = false;
    int mLevel = 0;
    int mCircularValue = 0;
    bool mCustomBtnTap = false;
    qint64 mTotalFileCount = 0;
    QString mStatus, mPercentText, mMiniText, mFileLine, mSpeed, mElapsed, mEstimated;
    bool mSummaryVisible = false;
    QString mSummaryText;
};

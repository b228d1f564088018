#pragma once
// SolvaneMonitorController: the tray monitor's central object. It builds
// the menu and icon model, registers with the daemon over its channel once
// a user is signed in, hands the daemon's frames to their actions, follows
// the running scheduled job (progress window, pause, resume, stop, backup
// now) and shows job results as desktop notifications.
//
// Steps of start-up that belong to features built elsewhere (quota watch,
// desktop notes, updates, session logs, sync, web management, tray help)
// are named hooks: empty functions a later feature fills in.
#include "monitor/account/MonitorAccountHost.h"
#include "monitor/tray/MonitorMenuHost.h"
#include "monitor/notices/MessageCatalogue.h"
#include "monitor/schedules/SolvaneSchedulerController.h"
#include "monitor/notices/NotificationContent.h"
#include "monitor/schedules/ScheduleProgressHost.h"
#include "protocol/MonitorNoticeMessages.h"
#include "protocol/OperationProgressSwitch.h"
#include "protocol/RemoteManageMessage.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <map>

struct UnmatchedControl;

namespace Timing {
class Timer;
}

class AlertAsker;
class DaemonChannel;

class QFileSystemWatcher;

namespace monitor {

class DesktopNotifier;

class SolvaneMonitorController : public QObject,
                                 public MonitorSchedulerHost,
                                 public MonitorMenuHost,
                                 public ScheduleProgressHost,
                                 public MonitorAccountHost,
                                 private OperationProgressSwitch {
    Q_OBJECT
public:
    // channel, asker and notifier are not owned; notifier may be null (no
    // desktop notifications).
    SolvaneMonitorController(DaemonChannel *channel, AlertAsker *asker, DesktopNotifier *notifier,
                             QObject *parent = nullptr);
    ~SolvaneMonitorController() override;

    // Start-up, in order; the hooks run at their places.
    void awakeFromNib();
    // The login switch.
    void enablePreferences();
    void reloadPreferences();
    void disablePreferences();
    bool isLoggedIn() const { return !mUserDetails.isEmpty(); }

    // The login item (~/.config/autostart/SolvaneMonitor.desktop): written
    // hidden when the account's "launchOnStartup" is 0, so that it also masks
    // the system-wide entry, and shown otherwise.
    void manageLaunchOnStartup();
    // Restarts this program from its own executable (language change).
    void restartMonitor();

    // ---- Channel ---------------------------------------------------------------
    bool sendData(const QJsonObject &frame) override;
    bool sendDataToDaemonForCoreOperation(int actionType) override;
    // A frame from the daemon's channel.
    void didReceiveDaemonFrame(const QJsonObject &frame);
    // A message from the sync helper's channel (text and numeric type).
    void didReceiveSyncHelperMessage(const QString &text, int type);
    // A progress record, decoded where its frame entered (didReceiveDaemonFrame).
    void didReceiveIPCMessageOperationForProgress(const OperationProgressMessage &message);
    // The frame that registers the monitor with the daemon.
    QJsonObject pingFrame() const;

    // ---- Status item -------------------------------------------------------------
    void setStatusMenuIconForState(int state);
    // What the icon's look depends on: the account's monochrome choice,
    // the desktop's darkness, a paused schedule and sync being on.
    IconInputs iconInputs() const override;
    bool isQuotaExceeded() const override { return mQuotaExceeded; }
    // The user opens the menu: a blinking used-up icon turns steady, and
    // the items are adjusted.
    void menuWillOpen() override;
    // The items adjusted from the current files, as a change of them
    // calls for; not the user's opening.
    void adjustMenu();
    // The menu the status item shows: the main one once the login details
    // exist; before, a thin client's sign-in menu and the main one for
    // others.
    void updateMonitorMenu();
    // The tool tip from the running job, the scheduler's state and the
    // next run; on the 10-second tick, at start and when a job ends. A
    // used-up quota's text (the quota watch's, "" for none) comes first:
    // the user learns why backups stop before when the next one starts.
    void refreshStatusToolTip();
    void setQuotaToolTip(const QString &text) { mQuotaToolTip = text; }
    // The action of a menu item: every item's handler sits in one table,
    // the controller's own filled here, the other rooms' by the composition.
    void triggerMenuItem(MenuTag tag) override;
    void setMenuAction(MenuTag tag, std::function<void()> action);
    bool hasMenuAction(MenuTag tag) const { return mMenuActions.count(tag) != 0; }

    // ---- Scheduled job -------------------------------------------------------------
    void pauseResume();                 // the menu item
    void SCpauseresume(int senderTag) override;  // 1 pause, any other resume
    void SCstop() override;
    // "Backup Now": the daemon starts the account's online backup at once,
    // as the window's Backup Now has it start; the schedules stay as the
    // user made them.
    void backupNow();
    // The account a tray Backup Now was asked for, until the daemon's
    // answer (its start, or its refusal) came; "" otherwise.
    QString trayBackupAccount() const { return mTrayBackupAccount; }
    bool trayBackupRunning() const { return mTrayBackupRunning; }
    // "Manage Scheduled Jobs…": the scheduler window opens (the window
    // reloads the schedules and applies the administrator's locks).
    void manageSchedules();
    // Shows the session logs (sessionLogsRequested): the application's
    // "ViewLogs" notification, or its marker found at start.
    void viewSessionLog();
    // A second after start: the markers the application leaves when it
    // asks a monitor that was not running for the logs or the scheduler
    // window; each is removed and acted on once.
    void shouldShowLogView();
    void showOngoingProgress();
    // The user closed the progress window.
    void progressWindowClosed() override;
    void reSetSchedulerProgressWindow() override;
    void resumeToPause() override;
    void pauseToResume();
    bool isSchedulePaused() const override { return mIsSchedulePaused; }
    bool isOperationInProgress() const { return mIsOperationInProgress; }
    bool isThinClient() const override { return mIsThinClient; }
    bool scheduleBackupRunning() const override { return mScheduleBackupRunning; }
    // The pause file of the running schedule ("pause.txt" beside its
    // throttle file); "" while no schedule account is known.
    QString pauseFilePath() const;
    // The running schedule's bandwidth setting in force, as the daemon's
    // transfers read it: the percent as text ("100" when unset) and its key.
    QString getBandwidthThrottleVale() const;
    QString getCurrentBandwidthThrottleValeKey() const;
    // The progress window's bandwidth control moved to percent: the daemon
    // stores it as the setting in force, and the running backup follows.
    void scbandwidthThrottleVaclueChange(int percent) override;
    void setBandwidthTrottle(int percent, const QString &key);

    // ---- Notifications ---------------------------------------------------------------
    void displayDesktopNotification(const QVariantMap &details, bool statusRequest) override;
    // The daemon's job notice (the monitor's own notices build the map).
    void displayDesktopNotification(const ShowDesktopNotificationMessage &notice)
    {
        displayDesktopNotification(notice.toData().toMap(), false);
    }
    // "Don't Show Again": "desktopNotfnState" 0 in the account's
    // notification settings, then the scheduler announcement.
    void saveDisableNotificationSettings(const QString &user);
    void notificationActionInvoked(uint id, const QString &actionKey);
    // A result no notification service showed: its session log ("" for
    // none), for the window that shows it instead; asked once per result.
    QString takeUnshownSessionLog(quint64 cookie);
    // "View Log" of a job result: that job's own session log, in the
    // user's program for it.
    void openSessionLog(const QString &path);

    MenuModel &menu() override { return mMenu; }
    const MenuModel &menu() const { return mMenu; }
    const ScheduleProgressModel &progress() const override { return mProgress; }
    void followProgress(QObject *context, std::function<void()> changed) override;
    QString runningScheduledBackupUser() override;
    SolvaneSchedulerController &scheduler() override { return mScheduler; }
    const SolvaneSchedulerController &scheduler() const { return mScheduler; }
    const QVariantMap &profileUser() const { return mProfileUser; }
    QString accountName() const override;
    // Whether a backup is in progress as the application status file tells:
    // it names this account's interactive backup under "Interactive", or
    // under "Schedule" the account of a schedule in the schedules archive
    // (the daemon's job runner names its run there). A file that is missing
    // or cannot be read counts as empty.
    bool isBackupInProgress() const;
    // The account of the job that runs now: the running schedule's, else
    // the job runner's run named in the status file, else the signed-in one.
    QString runningJobAccount() const;

    // Opens an address or file; replaceable in tests.
    std::function<bool(const QUrl &)> openUrl;
    // Whether the windowed application runs; replaceable in tests.
    std::function<bool()> applicationRunning;
    // Starts this program anew (its own executable, no shell); replaceable in tests.
    std::function<bool()> relaunch;

    // A system-wide notification the monitor observes (the application's
    // login, logout, saved settings, progress request, language change).
    void notificationReceived(const QString &name);
    // The application's "changeLanguage" notice ("userName", "language"):
    // for this monitor's account the language order is written and, while
    // the application runs, the monitor restarts; another account's notice
    // changes nothing.
    void changeLanguage(const QVariantMap &info);

    // ---- Hooks of features built elsewhere ------------------------------------------------
    struct Hooks {
        std::function<void()> checkWebmanagementState, checkForTotalQuota, showTrayHelp,
            automaticUpdate, checkForBackupFailedDays, notificationMessageDisplay, enableSolvaneSync, initLogView;
        // At start: the log viewer made and showing the last week, the
        // period every start begins with.
        std::function<void()> startLogView;
        // The user opens the status menu; the menu's items are adjusted
        // (on every opening and every change of what they show);
        // preferences go on or off (the quota warning starts over).
        std::function<void()> menuOpened, menuAdjusted, quotaReset;
        // The daemon's running-log notice, as its record.
        std::function<void(const InProgressLogMessage &)> receiveLogNotification;
        // The daemon's remote-management notice, as its record.
        std::function<void(const RemoteManageMessage &)> remoteManage;
        // Operations the log viewer showed running when the link dropped.
        std::function<QStringList()> logViewInProgress;
        // The application asks for a window of the monitor (the
        // notification's object: empty for the proxy settings,
        // "sendErrorReport" for the error-report form).
        std::function<void(const QString &object)> openPreferences;
        // The sync line a notification carries while cloud sync is on
        // (empty otherwise).
        std::function<QString()> syncStatusLine;
        // Another account signed in: the desktop note's upgrade button
        // gets its own look back.
        std::function<void()> resetUpgradeButton;
        // The network pane (the proxy settings form) reads its settings
        // again.
        std::function<void()> loadNetworkPane;
        // Sync stops without asking (the daemon deleted this computer).
        std::function<void()> disableSync;
    } hooks;

signals:
    void progressChanged();
    void progressWindowRequested(bool show);
    void quitRequested();
    void applicationLaunchRequested();
    void schedulerWindowRequested();
    void sessionLogsRequested();

private:
    // The login details read again (kept when the file is gone or empty).
    bool rereadUserDetails();
    // The signed-in account, read again from the login details while the
    // details held so far do not name it.
    QString solvaneUserName() const;
    void onConnected();
    void onDisconnected();
    void runHook(const std::function<void()> &hook) const
    {
        if (hook)
            hook();
    }
    void dispatch(int number, const QString &typeName, const QJsonValue &data);
    // Opens the schedule progress window: asked by the application's
    // notification or by the daemon for a run of this monitor's profile.
    void showSchedulerProgress();
    // The daemon's account status ("RemoteManage" with "StartStop"): the
    // web-access entry and the profile's keep-alive file follow it, so the
    // daemon's next on/off decision sees the state the console set.
    void webAccessStateChanged(const QVariantMap &data);
    void openFromDaemonText(const QString &text, bool webAddress);
    void postNotification(const QString &key) const;

    // Each kind of progress (OperationProgressSwitch).
    void operationStarted(const OperationProgressMessage &m) override;
    void operationReceivedProgress(const OperationProgressMessage &m) override;
    void operationEnumCompleted(const OperationProgressMessage &m) override;
    void operationRetryStarted(const OperationProgressMessage &m) override;
    void operationPauseChanged(bool paused) override;
    void operationCompleted(const OperationProgressMessage &m) override;
    void setUIForScheduleProgressWithData(const OperationProgressMessage &m);
    void receivedPauseForScheduleOperationWithData();
    void resetViewAfterPauseForScheduleOperationWithData();
    // Paused (4) or running again (5): window, menu, icon, pause and status files.
    void showPausedState(bool paused);
    void resetSchedulerProgress();
    void setStatusTextByType(const OperationProgressMessage &m);
    // Shows (online backups) or hides the bandwidth control, with the
    // value in force.
    void displayBandWidthThrottle(bool shown);
    void setPauseState(bool paused);
    void changed() { emit progressChanged(); }
    bool isAnyOperationRunningForUser(const QString &name) const;
    // The daemon's answer to the tray's Backup Now; true when m was one.
    bool trayBackupProgress(const OperationProgressMessage &m);
    // The daemon refused the tray's start request: the user hears why.
    void trayBackupRefused(const QString &reason);
    void runEndedBeforeControl(const UnmatchedControl &control);
    // The daemon's log notice of a backup: the tray's asked-for run
    // started or ended.
    void trayBackupLogNotice(const InProgressLogMessage &notice);
    void trayBackupStarted();
    void trayBackupEnded();

    DaemonChannel *mChannel;
    AlertAsker *mAsker;
    DesktopNotifier *mNotifier;
    MenuModel mMenu;
    std::map<MenuTag, std::function<void()>> mMenuActions;
    void setOwnMenuActions();
    SolvaneSchedulerController mScheduler;
    MessageCatalogue mCatalogue;
    ScheduleProgressModel mProgress;

    QVariantMap mUserDetails;
    QVariantMap mProfileUser;
    QString mLoggedInProfile;
    QString mSessionLogScheduledBackup;
    QStringList mInProgressAtDrop;
    bool mMonitorLaunched = true;
    bool mProgressStarted = false;
    bool mScheduleBackupRunning = false;
    bool mIsSchedulePaused = false;
    bool mIsProgressAnimating = false;
    bool mIsOperationInProgress = false;
    bool mRestore = false;
    bool mQuotaExceeded = false;
    QString mQuotaToolTip;
    // The daemon's own tool tip for the job it announced ("SetToolTip"),
    // kept from its "Start" to its "Terminate".
    QString mDaemonToolTip;
    bool mIsThinClient = false;
    // The account's sub-account text ("AccountTypeFilePath"); null when
    // the file is missing.
    QString subAccountText() const;
    bool mStarted = false;
    QString mTrayBackupAccount;
    bool mTrayBackupRunning = false;
    quint64 mTrayBackupRequest = 0;
    // How long a Backup Now waits for the daemon to report its start.
    static constexpr qint64 kTrayBackupAnswerMs = 120000;
    QObject *mBusListener = nullptr;
    // Until the daemon has made the bus folder, listening is tried again
    // this often.
    static constexpr qint64 kBusRetryMs = 5000;
    Timing::Timer *mBusRetry = nullptr;
    void listenOnNotificationBus();
    // Follows the schedules archive: the tool tip and the menu change as
    // soon as another program changes a schedule.
    void watchScheduleArchive();
    QFileSystemWatcher *mArchiveWatch = nullptr;
    quint64 mNextNotification = 1;
    QHash<quint64, NotificationContent> mPendingNotifications;
    QHash<uint, NotificationContent> mShownNotifications;
};

// The type number of a daemon message name (unknown names 0).
int messageEnum(const QString &typeName);

} // namespace monitor

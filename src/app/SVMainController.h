#pragma once
// The application's central controller: start-up, the first screen, the
// main window, the sign-in's post-login start, and the objects it connects:
// the daemon channel client, the request sender and progress router, and
// the message dispatcher. Views of later work plug in through ShellViews
// before awakeFromNib(); until then placeholders stand in.
//
// Left out on this platform, each on purpose: the preferences-daemon kill
// after a language switch (settings are read from our own files, no cache
// daemon holds them); the file-manager plug-in commands (there is no such
// plug-in here); the appearance observer (the windows keep the light look).
// The session, power-off and volume observers call hooks: no receiver of
// them exists yet, and the platform layer reports sleep and wake only.
#include "AppViews.h"
#include "LoginPage.h"
#include "QuotaCallbacks.h"
#include "SessionJobs.h"
#include "protocol/ClientRecordFrames.h"
#include "platform/Timing.h"

#include <QJsonObject>
#include <QObject>

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class CoreOperationRouter;
class VornQuotaController;
class VornQuotaCalculation;
class ClassicQuotaCall;
class DaemonChannel;
class DaemonChannelClient;
class DaemonMessageDispatcher;
class PostLoginStart;
class SVMainWindow;
class SVTabViewController;
class WindowCloseRules;
class WifiNetworkWatcher;

class SVMainController : public QObject {
    Q_OBJECT
public:
    explicit SVMainController(LoginPageFactory loginPageFactory = makeSignInPage, QObject *parent = nullptr);
    ~SVMainController() override;

    // Run as root the application does nothing: one trace line and true
    // (the caller exits 0 before any window exists).
    static bool refuseRoot();
    // Makes the folder of the application's traces (0700) when it is missing.
    static void prepareTraceFolder();

    // Views of later work; unset ones keep their placeholders.
    void setViews(const ShellViews &views);
    const ShellViews &views() const { return mViews; }

    // The start-up: builds the main window, the tab bar and the channel
    // objects, chooses the first screen and, on the login view, signs a
    // remembered user in.
    void awakeFromNib();
    // The log viewer alone when the marker file exists, else the login view.
    void setLoginWindow();
    // The signed-in account leaves: disconnect marker "1", its interactive
    // jobs stopped, "Logout" sent to the daemon.
    void leaveAccount(const QString &account);
    void sendPendingLogout();
    // The record's frame on the daemon channel; false when there is none.
    bool sendToDaemon(const ChannelRecord &record);
    // Asks the daemon to stop these jobs of the account and tells the
    // views that follow them.
    void stopJobs(const QList<SessionJobs::Job> &jobs, const QString &account, const QStringList &olderJobs = {});
    // The interactive jobs this profile started for the account (the
    // current-jobs file's, scheduled and continuous protection ones go
    // on): asked when the sign-in switches to another account.
    void stopIntractiveProcess(const QString &account);

    // ---- Settings reload and console updates ------------------------------
    // After a sign-in or a settings change: the locks and the panes are
    // read again, and 10 s later the daemon hears the five change kinds
    // (each call its own timer).
    void reloadPreferences();
    // The five "RemoteManage" kinds, in order.
    void sendval();
    // One "RemoteManage" of the kind ("Scheduler" carries "BackupType").
    bool updateDetailsServer(const QString &channelType);
    // The console's defaults file replaces the application's.
    void reloadRemoteDetailsClient();
    // The machine powers off: the console user's jobs stop.
    void profileLogout();
    // The close rules of the main window (WindowCloseRules).
    void windowShouldClose(std::function<void(bool)> decided);
    // The help button of the tab list asks the selected row's view first;
    // true when that view showed its own help (else the row's help page).
    std::function<bool(const QString &rowTitle)> viewHelp;
    // Closes the Restore tab's note that a new device was created, when it
    // shows (the quota-exceeded question comes in its place).
    std::function<void()> closeDeviceCreatedNote;
    bool isLogViewerMode() const { return mLogViewerMode; }

    void raiseMainWindow();
    // The main views on or off (setEnableViews:): the sidebar's controls.
    void setEnableViews(bool enabled);

    // The preferred-language list for a language code ("fr", "de", "es";
    // any other gives English first), and its switch: the list is written
    // to the file at "LanguagePreferencesFile" under "AppleLanguages".
    static QStringList languageListFor(const QString &code);
    static bool changeSystemLanguage(const QString &code);

    // ---- The post-login start -------------------------------------------
    // Run by the login view's hand-over after a sign-in; it drives the
    // channel client below.
    PostLoginStart *postLoginStart() const { return mPostLoginStart.get(); }
    // The application's sign-out: the sign-in's attempt and follow-ups end,
    // the channel stops registering the account, and the login view shows.
    // notSignedIn: a remembered account that never signed in in this run
    // but leaves all the same (its computer was replaced).
    void signOut(const QString &notSignedIn = QString());
    // {"shouldRunRUZCommand": 0} at "RunRUZCommand" when there is no file.
    static void writeRUZCommandFile();
    // The web console blocked this profile: signed out here with the
    // disconnect marker written, while what runs goes on and the daemon,
    // which carried the block, is not sent a logout.
    void blockProfileFromWeb();
    // The session-log upload of a server operation the application ran
    // ({"opType", counts}), with the dashboard summary of a backup
    // (SVMainControllerSessionLogs.cpp).
    void sessionLogsUploadWithOperationsDetails(const QVariantMap &details);
    // ShowAlertForEncryptionVerification: the utility refused the private
    // key. One alert at a time; after "OK" the login view knows that the
    // key was refused.
    void showAlertForEncryptionVerification();
    // The application quits: the daemon stops the sizes it calculates for
    // the window ("StopSizeCalculation"), the frame written out first.
    void applicationWillTerminate();
    // Registers with "PingMessage" for the shared account and connects
    // (reconnecting whenever the link drops); the post-login start does the
    // same for the account that signed in.
    void connectToDaemon();
    QJsonObject pingMessage() const;
    DaemonChannelClient *channelClient() const { return mChannelClient.get(); }
    DaemonChannel *channel() const;
    // Tests route through another channel.
    void setChannel(DaemonChannel *channel);
    CoreOperationRouter *router() const { return mRouter.get(); }
    DaemonMessageDispatcher *dispatcher() const { return mDispatcher.get(); }
    SVTabViewController *tabViewController() const { return mTabViewController.get(); }
    SVMainWindow *mainWindow() const { return mMainWindow.get(); }
    LoginPage *loginPage() const { return mLoginPage.get(); }
    // Follows the Wi-Fi network for the local pane's destination menu
    // (started by awakeFromNib).
    WifiNetworkWatcher *wifiWatcher() const { return mWifiWatcher.get(); }

    QString loggedInProfileName() const { return mLoggedInProfileName; }
    bool isLoginCompleted() const { return mIsLoginCompleted; }
    void setLoginCompleted(bool done) { mIsLoginCompleted = done; }
    bool daemonRestarted() const { return mDaemonRestarted; }
    void setDaemonRestarted(bool on) { mDaemonRestarted = on; }

    // ---- The account line ----------------------------------------------
    // The sign-in's quota: the record stored, the line and the buttons set.
    void applySignInQuota(const QVariantMap &userDetails);
    // The stored record on the quota line.
    void showStoredQuota();
    // A classic account's quota line, every 30 s while it is signed in:
    // busy while the daemon's listing for a recalculation has not finished
    // (the listing details' flags), else the stored record, which the
    // daemon updates after its backups (updateQuotaOfRsyncAcc:).
    void updateQuotaOfRsyncAcc();
    // A click on the quota line: the storage utility asked for its stored
    // figures ("FromFile") first and 5 minutes after that, live for a click
    // within those minutes; the private cloud over its web interface.
    void quotaClicked();
    // The storage account's figures asked for (fromFile: the utility's
    // stored ones, else live); false when a question is already out.
    bool askStorageQuota(bool fromFile);
    // A storage account's live figures from the server (the utility's
    // quota run, or the private cloud's web interface).
    void calQuota();
    // A classic account's recalculation: the line busy, showing the text,
    // until the account script's quota call answers (recalculateQuota:).
    void recalculateQuota(const QString &text = QuotaCallbacks::kCalculating);
    // At a sign-out: the account's quota call and its hourly retry end and
    // the busy flag is cleared, so nothing is asked for the account that
    // left and the next account's line is not held by it.
    void stopQuotaWork();
    // A requester's answer on the quota line: texts, level bar, record and
    // the over-quota notice.
    void applyQuotaAnswer(const QuotaCallbacks::Answer &answer);
    QuotaCallbacks::Account quotaAccount() const;
    const QuotaCallbacks::Figures &quotaFigures() const { return mQuotaFigures; }
    ClassicQuotaCall *classicQuotaCall();
    void viewLogs();
    // The sidebar's backup box follows the Backup tab's run while another
    // tab is shown.
    void updateMiniBoxes();
    // The Backup tab's chosen type: a run of the other type is out of sight
    // there, so the sidebar's box tells of it.
    void setBackupTypeShown(bool local);
    // The free account's storage is used up: "Quota Exceeded" once between
    // two settings of the flag; never for personal or business plans.
    // On a thin client the monitor's notice ("QuotaExceededForUser" on the
    // notification bus) 6 s later stands in for the question.
    static constexpr qint64 kThinClientQuotaNoticeMs = 6000;
    // A classic account's quota line is read again this often.
    static constexpr qint64 kRsyncQuotaReloadMs = 30000;
    void displayQuotaExceedMessage();
    void setShouldDisplayQuotaMessageOnce(bool on) { mShouldDisplayQuotaMessageOnce = on; }
    bool shouldDisplayQuotaMessageOnce() const { return mShouldDisplayQuotaMessageOnce; }
    // While set, the quota line is not refreshed (isJobInProgress). Cleared
    // when a backup or a delete ended: the line reads the figures again,
    // which that run changed.
    void setBackupOrDeleteInProgress(bool on);
    // A local drive's catalogue is being re-indexed (its marker file exists).
    static bool isReIndexInProgress();
    // The computer name may change only while neither an online nor a
    // local backup runs: the field is enabled when no run holds it.
    enum class ComputerNameHolder { OnlineBackup = 1, LocalBackup = 2 };
    void holdComputerName(ComputerNameHolder holder, bool held);
    bool isJobInProgress() const { return mIsJobInProgress; }
    // A backup or restore (or a local drive's re-index) is active: the
    // Restore tab's re-index waits for its end.
    void setBackupOrRestoreOperationIsActive(bool on) { mBackupOrRestoreOperationIsActive = on; }
    bool backupOrRestoreOperationIsActive() const { return mBackupOrRestoreOperationIsActive; }

    // ---- The log-viewer-only mode -----------------------------------------
    // The mode's page in the login container, the viewer opened, the marker
    // recorded as shown (loadViewLog:).
    void loadViewLog();
    // "Login to your account": the login view in place of the mode's page.
    void loginToYourAccount();
    // The log-viewer page's login button while the remembered account signs
    // in on its own.
    void showAutomaticSignIn(bool running);
    static QString logViewerMarkerPath();
    static QString logViewerShownForPath();

    // A frame from the daemon: progress to the router, the rest to the
    // dispatcher as its message array.
    Q_INVOKABLE void frameReceived(const QJsonObject &frame);

signals:
    // The account signed out and the login view is back.
    void signedOut();

private:
    void channelLost();
    // The main window's line about the daemon: shown while the channel is
    // down, cleared once it is up.
    void showDaemonStatus();
    // The interface after a drop: the running views back to idle, the
    // timer line and the enumeration line cleared.
    void resetViewsAfterDrop();
    // The views that follow a run back to idle (the others are left
    // alone); answers which were reset, for the trace.
    QString resetRunningViews();
    void buildChannelObjects();
    // The post-login start's steps that belong to the shell.
    void postLoginStep(const QString &name);
    void wireAccountLine();
    class QuotaReceiver;
    QWidget *logViewerPage();

    LoginPageFactory mLoginPageFactory;
    ShellViews mViews;
    // Placeholders for the views not set.
    BackupFlowView mBackupPlaceholder;
    RestoreFlowView mRestorePlaceholder;
    LocalBackupFlowView mLocalBackupPlaceholder;
    SettingsFlowView mSettingsPlaceholder;
    SchedulerFlowView mSchedulerPlaceholder;
    LoginFlowView mLoginPlaceholder;
    bool mEncryptionAlertOpen = false;
    ShellHooks mHooksPlaceholder;

    std::unique_ptr<DaemonChannelClient> mChannelClient;
    DaemonChannel *mChannel = nullptr;
    std::unique_ptr<PostLoginStart> mPostLoginStart;
    std::unique_ptr<CoreOperationRouter> mRouter;
    std::unique_ptr<DaemonMessageDispatcher> mDispatcher;
    std::unique_ptr<SVTabViewController> mTabViewController;
    std::unique_ptr<SVMainWindow> mMainWindow;
    std::unique_ptr<WindowCloseRules> mCloseRules;
    std::unique_ptr<LoginPage> mLoginPage;
    std::unique_ptr<WifiNetworkWatcher> mWifiWatcher;
    QString mLoggedInProfileName;
    bool mIsLoginCompleted = false;
    bool mBlockingProfile = false;
    // The account whose "Logout" waits for the link to the daemon.
    QString mPendingLogout;
    bool mDaemonRestarted = false;
    bool mResetUICalledOnce = false;
    bool mLogViewerMode = false;
    QList<QMetaObject::Connection> mChannelConnections;
    bool mIsJobInProgress = false;
    bool mBackupOrRestoreOperationIsActive = false;
    int mComputerNameHolders = 0;   // ComputerNameHolder bits
    bool mShouldDisplayQuotaMessageOnce = true;
    // The Backup tab shows its local pane.
    bool mLocalTypeShown = false;
    QPointer<QWidget> mLogViewerPage;
    std::optional<QDateTime> mQuotaCallDate;
    std::shared_ptr<QuotaReceiver> mQuotaReceiver;
    std::unique_ptr<VornQuotaController> mQuotaController;
    std::shared_ptr<ClassicQuotaCall> mClassicQuota;
    std::optional<QDateTime> mLastClassicRecalc;
    Timing::Timer *mRsyncQuotaTimer = nullptr;
    std::unique_ptr<VornQuotaCalculation> mPrivateCloudQuota;
    QuotaCallbacks::Figures mQuotaFigures;
};

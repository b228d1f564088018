#include "monitor/MonitorComposition.h"

#include "channel/DaemonChannelClient.h"
#include "interface/AlertPaneWindowController.h"
#include "interface/SingleInstance.h"
#include "monitor/account/AccountActions.h"
#include "monitor/account/AccountStartupChecks.h"
#include "monitor/account/AccountStatus.h"
#include "monitor/notices/ClassicResultWindow.h"
#include "monitor/tray/ContinuousProtection.h"
#include "monitor/account/DesktopNoteFetcher.h"
#include "monitor/account/DesktopNoteWindow.h"
#include "protocol/MonitorRequestMessages.h"
#include "monitor/notices/DesktopNotifier.h"
#include "monitor/logview/LogViewHost.h"
#include "monitor/updates/ManualUpdateCheck.h"
#include "monitor/account/MonitorErrorReport.h"
#include "logging/HVLogger.h"
#include "monitor/MonitorFileRegistry.h"
#include "monitor/MonitorHookCensus.h"
#include "monitor/sync/MonitorSyncController.h"
#include "monitor/tray/MonitorTray.h"
#include "monitor/account/ProxyController.h"
#include "monitor/account/ProxyWindow.h"
#include "monitor/notices/PushNoteWindow.h"
#include "monitor/account/QuotaQueries.h"
#include "monitor/account/QuotaWatch.h"
#include "monitor/schedules/ScheduleProgressWindow.h"
#include "monitor/schedules/SchedulerWindow.h"
#include "monitor/updates/SoftwareUpdater.h"
#include "monitor/SolvaneMonitorController.h"
#include "monitor/tray/TrayPopOver.h"
#include "monitor/updates/UpdateNotice.h"
#include "monitor/updates/UpdateWindows.h"
#include "monitor/tray/WebManagementSwitch.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"

#include <QApplication>
#include <QProcess>

namespace monitor {

namespace {

// The monitor's own way into the error-report form (menu, notice, start-up
// command), bracketed in its trace.
void showErrorReport(MonitorErrorReportForm &form)
{
    HVLogger::logMonitorTrace(QStringLiteral("Start of showErrorReport: In MonitorController"));
    form.showErrorReportWindow();
    HVLogger::logMonitorTrace(QStringLiteral("Exit of showErrorReport: In MonitorController"));
}

} // namespace

MonitorComposition::MonitorComposition(QApplication &app, SingleInstance &instance) : mApp(app), mInstance(instance)
{
    // In this order: each area takes what the ones before it made.
    wireAlerts();
    wireProgress();
    wireScheduler();
    wireLogs();
    wireUpdates();
    wireNotesAndQuota();
    wireProtectionAndWebAccess();
    wireSync();
    wireAccountSide();
    wireMenu();
    wireTray();
}

MonitorComposition::~MonitorComposition() = default;

// The questions of the menu's actions go through the shared panel.
void MonitorComposition::wireAlerts()
{
    // The program's windows, its alert panels among them, show the
    // application's icon, never the platform's generic one.
    QApplication::setWindowIcon(iconForKey(QStringLiteral("ApplicationIcon")));
    mAlertPanel = std::make_unique<AlertPaneWindowController>();
    AlertAsker::install(mAlertPanel.get());
}

// The channel, the controller and its scheduled job's progress window; the
// quit, the restart and the application's start.
void MonitorComposition::wireProgress()
{
    // Trusted port file, root's listener, frame cap, reconnection with back-off.
    mChannel = std::make_unique<DaemonChannelClient>();
    mNotifier = std::make_unique<DesktopNotifier>();
    mController = std::make_unique<SolvaneMonitorController>(mChannel.get(), AlertAsker::installed(), mNotifier.get());
    mProgress = std::make_unique<ScheduleProgressWindow>(mController.get());
    ScheduleProgressWindow *progress = mProgress.get();
    QObject::connect(mController.get(), &SolvaneMonitorController::progressWindowRequested, progress,
                     [progress](bool show) {
                         if (!show) {
                             progress->hide();
                             return;
                         }
                         progress->refresh();
                         progress->show();
                         progress->raise();
                         progress->activateWindow();
                     });
    QObject::connect(mController.get(), &SolvaneMonitorController::quitRequested, &mApp, &QApplication::quit);
    // A restart gives the lock up first, or the new monitor would find this
    // one and end.
    SingleInstance *instance = &mInstance;
    mController->relaunch = [instance] {
        instance->release();
        return QProcess::startDetached(QCoreApplication::applicationFilePath(), QStringList());
    };
    QObject::connect(&mInstance, &SingleInstance::raiseRequested, mController.get(),
                     &SolvaneMonitorController::shouldShowLogView);
    QObject::connect(mController.get(), &SolvaneMonitorController::applicationLaunchRequested, &mApp, [] {
        const QStringList candidates = MonitorFileRegistry::applicationStartCandidates();
        for (const QString &program : candidates)
            if (QProcess::startDetached(program, QStringList()))
                return;
        HVLogger::logMonitorTrace(QStringLiteral("The application %1 could not be started").arg(candidates.join(QStringLiteral(" or "))));
    });
}

// "Manage Scheduled Jobs…" opens the scheduler window; the window starts
// the application by its path when an account needs it. The menu hides
// the progress item and defers to the application's own views while it
// runs for this user.
void MonitorComposition::wireScheduler()
{
    mController->applicationRunning = [] { return applicationRunsForThisUser(); };
    mSchedulerWindow = std::make_unique<SchedulerWindow>(&mController->scheduler());
    mSheets = std::make_unique<SchedulerSheetAsker>(mSchedulerWindow.get());
    mController->scheduler().setWindowAsker(mSheets.get());
    QObject::connect(mController.get(), &SolvaneMonitorController::schedulerWindowRequested, mSchedulerWindow.get(),
                     &SchedulerWindow::showSchedulerMainWindow);
    QObject::connect(&mController->scheduler(), &SolvaneSchedulerController::applicationLaunchRequested,
                     mController.get(), &SolvaneMonitorController::applicationLaunchRequested);
}

// The log viewer: "View Log", the daemon's running operations and the web
// console's deletions (the host installs its hooks itself).
void MonitorComposition::wireLogs()
{
    mLogs = std::make_unique<LogViewHost>(mController.get(), AlertAsker::installed(), mChannel.get());
}

// Software updates: the daily check and the web console's request; an
// offer that needs the user, and the download it then shows; the menu's
// check for a newer version.
void MonitorComposition::wireUpdates()
{
    mUpdater = std::make_unique<SoftwareUpdater>();
    mUpdater->removeLeftOverDownloads();
    SoftwareUpdater *updater = mUpdater.get();
    mController->hooks.automaticUpdate = [updater] { updater->automaticUpdate(); };
    mUpdateWindows = std::make_unique<UpdateWindows>(updater, AlertAsker::installed());
    mUpdateCheck = std::make_unique<ManualUpdateCheck>(updater, AlertAsker::installed());
}

// The day's desktop note, short sentences from the tray and the account's
// live quota.
void MonitorComposition::wireNotesAndQuota()
{
    // The day's desktop note, first asked for 30 s after sign-in.
    mNotes = std::make_unique<DesktopNoteFetcher>(mNotifier.get());
    // Short sentences from the tray (the application's sign-in notice).
    mPopOver = std::make_unique<TrayPopOver>(mNotifier.get());
    // The account's live quota behind the status window and after a
    // sign-in.
    mQuotaQueries = std::make_unique<QuotaQueries>();
    QuotaQueries *queries = mQuotaQueries.get();
    mPopOver->refreshQuota = [queries](const QString &user, std::function<void()> done) {
        queries->fetchQuota(user, std::move(done));
    };
    mPopOver->listen();
    // An install the daemon began before this start has ended.
    announceFinishedUpdate(*mPopOver);
    DesktopNoteFetcher *notes = mNotes.get();
    mController->hooks.notificationMessageDisplay = [notes] { notes->fetchDecision(); };
    // The note shows in its own window; its buttons open the note's link.
    mNoteWindow = std::make_unique<DesktopNoteWindow>();
    DesktopNoteWindow *noteWindow = mNoteWindow.get();
    notes->displayNote = [noteWindow](const QVariantMap &note) { noteWindow->displayNote(note); };
    notes->resetUpgradeButton = [noteWindow] { noteWindow->resetUpgradeButton(); };
    mController->hooks.resetUpgradeButton = [noteWindow] { noteWindow->resetUpgradeButton(); };
    QObject::connect(noteWindow, &DesktopNoteWindow::linkRequested, notes, [notes](const QUrl &link) {
        if (notes->openUrl)
            notes->openUrl(link);
    });
    // The used-up quota's blinking icon on the 10-second tick.
    SolvaneMonitorController *controller = mController.get();
    mQuota = std::make_unique<QuotaWatch>([controller](int state) { controller->setStatusMenuIconForState(state); });
}

// Continuous protection's menu item and the scheduled backup's cut-off;
// the web-access switch; the web console's requests and the 10-second tick
// that they all follow.
void MonitorComposition::wireProtectionAndWebAccess()
{
    SolvaneMonitorController *controller = mController.get();
    mCdp = std::make_unique<ContinuousProtection>(controller, AlertAsker::installed());
    // The web-access switch: set up at start, followed on every tick.
    mWebAccess = std::make_unique<WebManagementSwitch>(controller, AlertAsker::installed());
    WebManagementSwitch *webAccess = mWebAccess.get();
    controller->hooks.checkWebmanagementState = [webAccess] {
        webAccess->setWebManagementState();
        webAccess->checkWebmanagementState();
    };
    // The log viewer's console deletions come first, then the update and
    // web-access requests.
    SoftwareUpdater *updater = mUpdater.get();
    TrayPopOver *popOver = mPopOver.get();
    controller->hooks.remoteManage = [updater, webAccess, popOver, logsRemote = controller->hooks.remoteManage](
                                         const RemoteManageMessage &notice) {
        if (logsRemote)
            logsRemote(notice);
        const QString channelType = notice.channelType();
        if (channelType == QLatin1String("remoteInstall"))
            updater->remoteInstall();
        else if (channelType == QLatin1String("updateprogress"))
            showUpdateInProgress(*popOver);
        else if (channelType == QLatin1String("updaterefused"))
            showUpdateRefused(*popOver, notice.extra.value(QStringLiteral("reason")).toString());
        // The console's switch: the state file follows the item and marker.
        else if (channelType == QLatin1String("StartStop") && !webAccess->previousUser().isEmpty())
            webAccess->writeWebManagementState(!notice.extra.value(QStringLiteral("disable")).toBool(), webAccess->previousUser());
    };
    QuotaWatch *quota = mQuota.get();
    ContinuousProtection *cdp = mCdp.get();
    controller->hooks.checkForTotalQuota = [quota, cdp, webAccess, controller] {
        quota->tick();
        // The tick's tooltip, set right after this, tells of a used-up quota.
        controller->setQuotaToolTip(quota->toolTip());
        webAccess->tick();
        cdp->tick();
        const QString user = lastSignedInUser();
        if (takeViewScheduleDetails(user))
            controller->manageSchedules();
        if (controller->isLoggedIn())
            controller->menu().setEnabled(MenuTag::ScheduledJobs, !adoptPending(user));
    };
    controller->hooks.menuOpened = [quota] { quota->menuOpened(); };
    controller->hooks.menuAdjusted = [cdp] { cdp->refreshItem(); };
    controller->hooks.quotaReset = [quota, controller] {
        quota->reset();
        controller->setQuotaToolTip(QString());
    };
}

// Cloud sync: the channel to the sync helper while sync is enabled.
void MonitorComposition::wireSync()
{
    mSync = std::make_unique<MonitorSyncController>(AlertAsker::installed(), mNotifier.get());
    MonitorSyncController *sync = mSync.get();
    mController->hooks.enableSolvaneSync = [sync] { sync->reload(); };
    mController->hooks.syncStatusLine = [sync] { return sync->notificationLine(); };
    mController->hooks.disableSync = [sync] { sync->disableSync(false); };
    SolvaneMonitorController *controller = mController.get();
    QObject::connect(sync, &MonitorSyncController::pauseResumeChosen, controller, [controller] {
        controller->sendData(SyncPauseChangedMessage().toFrame());
    });
}

// The account side: the error report, the proxy preferences, the
// failed-backup alert, the first-run tray help, the classic result
// windows, sign-out and the account's web pages.
void MonitorComposition::wireAccountSide()
{
    SolvaneMonitorController *controller = mController.get();
    mReportForm = std::make_unique<MonitorErrorReportForm>();
    mProxyForm = std::make_unique<ProxyController>(AlertAsker::installed());
    mProxyWindow = std::make_unique<ProxyWindow>(mProxyForm.get());
    ProxyController *proxy = mProxyForm.get();
    controller->hooks.loadNetworkPane = [proxy] { proxy->loadProxySettings(); };
    // Closing the preferences applies the launch-at-login choice again.
    QObject::connect(mProxyWindow.get(), &ProxyWindow::closed, controller,
                     [controller] { controller->manageLaunchOnStartup(); });
    DesktopNotifier *notifier = mNotifier.get();
    controller->hooks.showTrayHelp = [notifier] {
        const QString help = takeTrayHelp();
        if (!help.isEmpty())
            notifier->notify(HVLocalizedString(QStringLiteral("ApplicationFullName")), help, {}, 0, {},
                             kTrayHelpSeconds * 1000);
    };
    controller->hooks.checkForBackupFailedDays = [controller] { checkForBackupFailedDays(*controller); };
    // The application's login view opens these two windows of the monitor.
    MonitorErrorReportForm *reportForm = mReportForm.get();
    ProxyWindow *proxyWindow = mProxyWindow.get();
    controller->hooks.openPreferences = [reportForm, proxyWindow](const QString &object) {
        if (object == QLatin1String("ViewExclude"))
            proxyWindow->bringToFront();
        else if (object == QLatin1String("sendErrorReport"))
            showErrorReport(*reportForm);
        else
            proxyWindow->showProxyWindow(!object.isEmpty());
    };
    // Without a notification service the results show in the classic window.
    mResultWindow = std::make_unique<ClassicResultWindow>();
    mPushNoteWindow = std::make_unique<PushNoteWindow>();
    ClassicResultWindow *resultWindow = mResultWindow.get();
    PushNoteWindow *pushNoteWindow = mPushNoteWindow.get();
    QObject::connect(notifier, &DesktopNotifier::notShown, resultWindow,
                     [resultWindow, pushNoteWindow, controller](quint64 cookie, const QString &summary,
                                                                const QString &body) {
                         if (cookie == MonitorSyncController::kPushNoteCookie)
                             pushNoteWindow->showNote(body);
                         else
                             resultWindow->showResult(summary, body, controller->takeUnshownSessionLog(cookie));
                     });
    MonitorSyncController *sync = mSync.get();
    QObject::connect(pushNoteWindow, &PushNoteWindow::revealRequested, sync, [sync] { sync->revealNoteFolder(); });
    QObject::connect(pushNoteWindow, &PushNoteWindow::hidden, sync, &MonitorSyncController::noteHidden);
    // Its "Upgrade Now" is the notification's.
    QObject::connect(pushNoteWindow, &PushNoteWindow::upgradeRequested, sync,
                     &MonitorSyncController::upgradeRequested);
    // Its "View Log" is the notification's: the job's own session log.
    QObject::connect(resultWindow, &ClassicResultWindow::viewLogRequested, controller,
                     &SolvaneMonitorController::openSessionLog);
    // Sign-out, the account's web pages and help.
    mAccount = std::make_unique<AccountActions>(AlertAsker::installed());
    AccountActions *account = mAccount.get();
    QObject::connect(account, &AccountActions::applicationLaunchRequested, controller,
                     &SolvaneMonitorController::applicationLaunchRequested);
    QObject::connect(account, &AccountActions::signedOut, controller, &SolvaneMonitorController::disablePreferences);
    // The desktop note window's own "Upgrade Now" as well.
    QObject::connect(mNoteWindow.get(), &DesktopNoteWindow::upgradeRequested, account,
                     [account](const QString &user) { account->openWebPage(AccountActions::WebPage::Upgrade, user); });
    // The sync quota note's "Upgrade Now": the same page as the menu's.
    QObject::connect(sync, &MonitorSyncController::upgradeRequested, account,
                     [account] { account->openWebPage(AccountActions::WebPage::Upgrade); });
}

// The menu items whose actions are other rooms', in the controller's one
// action table.
void MonitorComposition::wireMenu()
{
    SolvaneMonitorController *controller = mController.get();
    const std::pair<MenuTag, std::function<void()>> actions[] = {
        {MenuTag::ContinuousProtection, [this] { mCdp->selected(); }},
        {MenuTag::WebAccess, [this] { mWebAccess->selected(); }},
        {MenuTag::SendErrorReport, [this] { showErrorReport(*mReportForm); }},
        {MenuTag::Preferences, [this] { mProxyWindow->showProxyWindow(); }},
        {MenuTag::Help, [this] { mAccount->help(); }},
        {MenuTag::CheckForUpdates, [this] { mUpdateCheck->updateSoftware(); }},
        {MenuTag::Upgrade, [this] { mAccount->openWebPage(AccountActions::WebPage::Upgrade); }},
        {MenuTag::Refer, [this] { mAccount->openWebPage(AccountActions::WebPage::Refer); }},
        {MenuTag::ChangePassword, [this] { mAccount->openWebPage(AccountActions::WebPage::ChangePassword); }},
        {MenuTag::WebAccount, [this] { mAccount->openWebPage(AccountActions::WebPage::WebAccess); }},
        {MenuTag::SignOut, [this] { mAccount->onLogout(true); }},
        // The live quota first; the window shows what is known then.
        {MenuTag::AccountStatus,
         [this, controller] {
             mQuotaQueries->fetchQuota(lastSignedInUser(),
                                       [controller] { showStatusWindow(*controller, AlertAsker::installed()); });
         }},
    };
    for (const auto &[tag, action] : actions)
        controller->setMenuAction(tag, action);
}

// The tray item, under the application, where a test's driver finds the
// status item.
void MonitorComposition::wireTray()
{
    mTray = std::make_unique<MonitorTray>(mController.get(), &mApp);
    mTray->setSyncController(mSync.get());
}

void MonitorComposition::start()
{
    // A console install request made while no monitor was connected, taken
    // before the start's own update check, which would otherwise hold the
    // run and ask the user where the console asked for none.
    if (takeRemoteInstallMarker())
        mUpdater->remoteInstall();
    mController->awakeFromNib();
    // The one-shot command another program left for this start.
    if (const std::optional<QString> command = takeLaunchCommand()) {
        if (*command == QLatin1String("sendErrorReport")) {
            showErrorReport(*mReportForm);
        } else {
            if (*command == QLatin1String("DisablePreferencesNotification"))
                mController->disablePreferences();
            mProxyWindow->showProxyWindow();
        }
    }
    // Every hook the monitor needs, checked once it has started.
    MonitorHookCensus::trace({mController.get(), mPopOver.get(), mTray.get()});
}

QStringList MonitorComposition::missingHooks() const
{
    return MonitorHookCensus::missing({mController.get(), mPopOver.get(), mTray.get()});
}

} // namespace monitor

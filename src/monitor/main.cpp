// SolvaneMonitor: the tray monitor of a signed-in user.
#include "channel/DaemonChannelClient.h"
#include "interface/SolvaneStyle.h"
#include "interface/AlertPaneWindowController.h"
#include "interface/SingleInstance.h"
#include "monitor/AccountActions.h"
#include "monitor/AccountStartupChecks.h"
#include "monitor/AccountStatus.h"
#include "monitor/TrayPopOver.h"
#include "monitor/ClassicResultWindow.h"
#include "monitor/PushNoteWindow.h"
#include "monitor/ContinuousProtection.h"
#include "monitor/DesktopNoteFetcher.h"
#include "monitor/DesktopNotifier.h"
#include "monitor/MonitorErrorReport.h"
#include "monitor/MonitorFileRegistry.h"
#include "monitor/ProxyController.h"
#include "monitor/ProxyWindow.h"
#include "monitor/MonitorTray.h"
#include "monitor/ScheduleProgressWindow.h"
#include "monitor/SchedulerWindow.h"
#include "monitor/LogViewHost.h"
#include "monitor/SolvaneMonitorController.h"
#include "monitor/QuotaQueries.h"
#include "monitor/QuotaWatch.h"
#include "monitor/SoftwareUpdater.h"
#include "monitor/ManualUpdateCheck.h"
#include "monitor/UpdateNotice.h"
#include "monitor/UpdateWindows.h"
#include "monitor/WebManagementSwitch.h"
#include "monitor/MonitorSyncController.h"
#include "utility/AlertAsker.h"
#include "utility/HVLocalizedString.h"
#include "utility/Program.h"

#include <QApplication>
#include <QLocale>
#include <QProcess>

#include <memory>
#include <unistd.h>

int main(int argc, char **argv)
{
    // The monitor belongs to a user's session; root has none to show it in.
    if (::geteuid() == 0)
        return 0;
    Program::setKind(ProgramKind::Monitor);
    QLocale::setDefault(QLocale::c());
    QApplication app(argc, argv);
    // Our style over the platform's: it draws only what asks for it, so
    // every other widget keeps the platform's look.
    QApplication::setStyle(new SolvaneStyle);
    app.setApplicationName(QStringLiteral("SolvaneMonitor"));
    app.setQuitOnLastWindowClosed(false);

    // One monitor per user: a later start (the login item, a window asking
    // for the logs or the schedules) hands its request to the running one,
    // which takes the request's marker, and ends.
    SingleInstance instance(SingleInstance::monitor());
    if (instance.claim() == SingleInstance::Claim::AlreadyRunning)
        return 0;

    // The questions of the menu's actions go through the shared panel.
    AlertPaneWindowController alertPanel;
    AlertAsker::install(&alertPanel);

    // Trusted port file, root's listener, frame cap, reconnection with back-off.
    auto channel = std::make_unique<DaemonChannelClient>();
    monitor::DesktopNotifier notifier;
    monitor::SolvaneMonitorController controller(channel.get(), AlertAsker::installed(), &notifier);
    monitor::ScheduleProgressWindow progress(&controller);
    QObject::connect(&controller, &monitor::SolvaneMonitorController::progressWindowRequested, &progress,
                     [&progress](bool show) {
                         if (!show) {
                             progress.hide();
                             return;
                         }
                         progress.refresh();
                         progress.show();
                         progress.raise();
                         progress.activateWindow();
                     });
    QObject::connect(&controller, &monitor::SolvaneMonitorController::quitRequested, &app, &QApplication::quit);
    // A restart gives the lock up first, or the new monitor would find this
    // one and end.
    controller.relaunch = [&instance] {
        instance.release();
        return QProcess::startDetached(QCoreApplication::applicationFilePath(), QStringList());
    };
    QObject::connect(&instance, &SingleInstance::raiseRequested, &controller,
                     &monitor::SolvaneMonitorController::shouldShowLogView);
    QObject::connect(&controller, &monitor::SolvaneMonitorController::applicationLaunchRequested, &app, [] {
        QProcess::startDetached(monitor::MonitorFileRegistry::pathForApplicationFile(
                                    monitor::MonitorFileCode::ApplicationExecPath),
                                QStringList());
    });
    // "Manage Scheduled Jobs…" opens the scheduler window; the window
    // starts the application by its path when an account needs it.
    // The menu hides the progress item and defers to the application's own
    // views while it runs for this user.
    controller.applicationRunning = [] { return monitor::applicationRunsForThisUser(); };
    monitor::SchedulerWindow schedulerWindow(&controller.scheduler());
    monitor::SchedulerSheetAsker sheets(&schedulerWindow);
    controller.scheduler().setWindowAsker(&sheets);
    QObject::connect(&controller, &monitor::SolvaneMonitorController::schedulerWindowRequested, &schedulerWindow,
                     &monitor::SchedulerWindow::showSchedulerMainWindow);
    QObject::connect(&controller.scheduler(), &monitor::SolvaneSchedulerController::applicationLaunchRequested,
                     &controller, &monitor::SolvaneMonitorController::applicationLaunchRequested);
    // The log viewer: "View Log", the daemon's running operations and the
    // web console's deletions.
    monitor::LogViewHost logs(&controller, AlertAsker::installed(), channel.get());
    // Software updates: the daily check and the web console's request.
    monitor::SoftwareUpdater updater;
    controller.hooks.automaticUpdate = [&updater] { updater.automaticUpdate(); };
    // An offer that needs the user, and the download it then shows.
    monitor::UpdateWindows updateWindows(&updater, AlertAsker::installed());
    // The menu's check for a newer version.
    monitor::ManualUpdateCheck updateCheck(&updater, AlertAsker::installed());

    // The day's desktop note, first asked for 30 s after sign-in.
    monitor::DesktopNoteFetcher notes(&notifier);
    // Short sentences from the tray (the application's sign-in notice).
    monitor::TrayPopOver popOver(&notifier);
    // The account's live quota behind the status window and after a
    // sign-in.
    monitor::QuotaQueries quotaQueries;
    popOver.refreshQuota = [&quotaQueries](const QString &user, std::function<void()> done) {
        quotaQueries.fetchQuota(user, std::move(done));
    };
    popOver.listen();
    // An install the daemon began before this start has ended.
    monitor::announceFinishedUpdate(popOver);
    controller.hooks.notificationMessageDisplay = [&notes] { notes.fetchDecision(); };
    // The used-up quota's blinking icon on the 10-second tick.
    monitor::QuotaWatch quota([&controller](int state) { controller.setStatusMenuIconForState(state); });
    // Continuous protection's menu item and the scheduled backup's cut-off.
    monitor::ContinuousProtection cdp(&controller, AlertAsker::installed());
    // The web-access switch: set up at start, followed on every tick.
    monitor::WebManagementSwitch webAccess(&controller, AlertAsker::installed());
    controller.hooks.checkWebmanagementState = [&webAccess] {
        webAccess.setWebManagementState();
        webAccess.checkWebmanagementState();
    };
    // The log viewer's console deletions come first, then the update and
    // web-access requests.
    controller.hooks.remoteManage = [&updater, &webAccess, &popOver, logsRemote = controller.hooks.remoteManage](
                                        const QVariantMap &data) {
        if (logsRemote)
            logsRemote(data);
        const QString channelType = data.value(QStringLiteral("ChannelType")).toString();
        if (channelType == QLatin1String("remoteInstall"))
            updater.remoteInstall();
        else if (channelType == QLatin1String("updateprogress"))
            monitor::showUpdateInProgress(popOver);
        else if (channelType == QLatin1String("updaterefused"))
            monitor::showUpdateRefused(popOver, data.value(QStringLiteral("reason")).toString());
        // The console's switch: the state file follows the item and marker.
        else if (channelType == QLatin1String("StartStop") && !webAccess.previousUser().isEmpty())
            webAccess.writeWebManagementState(!data.value(QStringLiteral("disable")).toBool(), webAccess.previousUser());
    };
    controller.hooks.checkForTotalQuota = [&quota, &cdp, &webAccess, &controller] {
        quota.tick();
        // The tick's tooltip, set right after this, tells of a used-up quota.
        controller.setQuotaToolTip(quota.toolTip());
        webAccess.tick();
        cdp.tick();
        const QString user = monitor::lastSignedInUser();
        if (monitor::takeViewScheduleDetails(user))
            controller.manageSchedules();
        if (controller.isLoggedIn())
            controller.menu().setEnabled(monitor::MenuTag::ScheduledJobs, !monitor::adoptPending(user));
    };
    controller.hooks.menuOpened = [&quota, &cdp] {
        quota.menuOpened();
        cdp.refreshItem();
    };

    controller.hooks.quotaReset = [&quota, &controller] {
        quota.reset();
        controller.setQuotaToolTip(QString());
    };
    // Cloud sync: the channel to the sync helper while sync is enabled.
    monitor::MonitorSyncController sync(AlertAsker::installed(), &notifier);
    controller.hooks.enableSolvaneSync = [&sync] { sync.reload(); };
    // The account side: the error report, the proxy preferences, the
    // failed-backup alert and the first-run tray help.
    monitor::MonitorErrorReportForm reportForm;
    monitor::ProxyController proxyForm(AlertAsker::installed());
    monitor::ProxyWindow proxyWindow(&proxyForm);
    controller.hooks.showTrayHelp = [&notifier] {
        const QString help = monitor::takeTrayHelp();
        if (!help.isEmpty())
            notifier.notify(HVLocalizedString(QStringLiteral("ApplicationFullName")), help, {}, 0, {},
                            monitor::kTrayHelpSeconds * 1000);
    };
    controller.hooks.checkForBackupFailedDays = [&controller] { monitor::checkForBackupFailedDays(controller); };
    // Without a notification service the results show in the classic window.
    // The application's login view opens these two windows of the monitor.
    controller.hooks.openPreferences = [&reportForm, &proxyWindow](const QString &object) {
        if (object == QLatin1String("sendErrorReport"))
            reportForm.showErrorReportWindow();
        else if (object.isEmpty())
            proxyWindow.showProxyWindow();
    };
    monitor::ClassicResultWindow resultWindow;
    monitor::PushNoteWindow pushNoteWindow;
    QObject::connect(&notifier, &monitor::DesktopNotifier::notShown, &resultWindow,
                     [&resultWindow, &pushNoteWindow](quint64 cookie, const QString &summary, const QString &body) {
                         if (cookie == monitor::MonitorSyncController::kPushNoteCookie)
                             pushNoteWindow.showNote(body);
                         else
                             resultWindow.showResult(summary, body, cookie != 0);
                     });
    QObject::connect(&pushNoteWindow, &monitor::PushNoteWindow::revealRequested, &sync,
                     [&sync] { sync.revealNoteFolder(); });
    // Its "Upgrade Now" is the notification's.
    QObject::connect(&pushNoteWindow, &monitor::PushNoteWindow::upgradeRequested, &sync,
                     &monitor::MonitorSyncController::upgradeRequested);
    QObject::connect(&resultWindow, &monitor::ClassicResultWindow::viewLogRequested, &controller,
                     &monitor::SolvaneMonitorController::viewSessionLog);
    // Sign-out, the account's web pages and help.
    monitor::AccountActions account(AlertAsker::installed());
    QObject::connect(&account, &monitor::AccountActions::applicationLaunchRequested, &controller,
                     &monitor::SolvaneMonitorController::applicationLaunchRequested);
    QObject::connect(&account, &monitor::AccountActions::signedOut, &controller,
                     &monitor::SolvaneMonitorController::disablePreferences);
    // The sync quota note's "Upgrade Now": the same page as the menu's.
    QObject::connect(&sync, &monitor::MonitorSyncController::upgradeRequested, &account,
                     [&account] { account.openWebPage(monitor::AccountActions::WebPage::Upgrade); });

    controller.hooks.menuItemSelected = [&](int tag) {
        using monitor::AccountActions;
        namespace Tag = monitor::MenuTag;
        switch (tag) {
        case Tag::ContinuousProtection: cdp.selected(); break;
        case Tag::WebAccess: webAccess.selected(); break;
        case Tag::SendErrorReport: reportForm.showErrorReportWindow(); break;
        case Tag::Preferences: proxyWindow.showProxyWindow(); break;
        case Tag::Help: account.help(); break;
        case Tag::CheckForUpdates: updateCheck.updateSoftware(); break;
        case Tag::Upgrade: account.openWebPage(AccountActions::WebPage::Upgrade); break;
        case Tag::Refer: account.openWebPage(AccountActions::WebPage::Refer); break;
        case Tag::ChangePassword: account.openWebPage(AccountActions::WebPage::ChangePassword); break;
        case Tag::WebAccount: account.openWebPage(AccountActions::WebPage::WebAccess); break;
        case Tag::SignOut: account.onLogout(true); break;
        case Tag::AccountStatus:
            // The live quota first; the window shows what is known then.
            quotaQueries.fetchQuota(monitor::lastSignedInUser(), [&controller] {
                monitor::showStatusWindow(controller, AlertAsker::installed());
            });
            break;
        default: break;
        }
    };
    // Under the application, where a test's driver finds the status item.
    monitor::MonitorTray tray(&controller, &app);
    tray.setSyncController(&sync);
    // A console install request made while no monitor was connected, taken
    // before the start's own update check, which would otherwise hold the
    // run and ask the user where the console asked for none.
    if (monitor::takeRemoteInstallMarker())
        updater.remoteInstall();
    controller.awakeFromNib();
    // The one-shot command another program left for this start.
    if (const std::optional<QString> command = monitor::takeLaunchCommand()) {
        if (*command == QLatin1String("sendErrorReport")) {
            reportForm.showErrorReportWindow();
        } else {
            if (*command == QLatin1String("DisablePreferencesNotification"))
                controller.disablePreferences();
            proxyWindow.showProxyWindow();
        }
    }
    const int status = app.exec();
    AlertAsker::install(nullptr);
    return status;
}

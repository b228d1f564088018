#pragma once
// MonitorComposition: the monitor's objects and every hook they answer, in
// one place. Each area (progress, scheduler, logs, updates, notes and quota,
// web access and continuous protection, sync, the account side, the menu,
// the tray) has its own wiring function; they run in one order, the order
// in which the areas depend on one another, and start() then runs the
// controller's start-up and the one-shot requests left for this start.
#include <QStringList>

#include <memory>

class AlertPaneWindowController;
class DaemonChannelClient;
class QApplication;
class SingleInstance;

namespace monitor {

class AccountActions;
class ClassicResultWindow;
class ContinuousProtection;
class DesktopNoteFetcher;
class DesktopNoteWindow;
class DesktopNotifier;
class LogViewHost;
class ManualUpdateCheck;
class MonitorErrorReportForm;
class MonitorSyncController;
class MonitorTray;
class ProxyController;
class ProxyWindow;
class PushNoteWindow;
class QuotaQueries;
class QuotaWatch;
class ScheduleProgressWindow;
class SchedulerSheetAsker;
class SchedulerWindow;
class SoftwareUpdater;
class SolvaneMonitorController;
class TrayPopOver;
class UpdateWindows;
class WebManagementSwitch;

class MonitorComposition {
public:
    // Composes the monitor of app; instance is this user's single-instance
    // claim (a restart gives it up first). Neither is owned.
    MonitorComposition(QApplication &app, SingleInstance &instance);
    ~MonitorComposition();
    MonitorComposition(const MonitorComposition &) = delete;
    MonitorComposition &operator=(const MonitorComposition &) = delete;

    // The controller's start-up, the request the console left while no
    // monitor ran, and the one-shot command another program left; then the
    // hook census in the monitor's trace.
    void start();

    SolvaneMonitorController &controller() const { return *mController; }

    // The hooks left unanswered now ("name (installed by wiring)"); empty
    // when every one is.
    QStringList missingHooks() const;

private:
    void wireAlerts();
    void wireProgress();
    void wireScheduler();
    void wireLogs();
    void wireUpdates();
    void wireNotesAndQuota();
    void wireProtectionAndWebAccess();
    void wireSync();
    void wireAccountSide();
    void wireMenu();
    void wireTray();

    QApplication &mApp;
    SingleInstance &mInstance;
    // In the order they are made; they go in the reverse order.
    std::unique_ptr<AlertPaneWindowController> mAlertPanel;
    std::unique_ptr<DaemonChannelClient> mChannel;
    std::unique_ptr<DesktopNotifier> mNotifier;
    std::unique_ptr<SolvaneMonitorController> mController;
    std::unique_ptr<ScheduleProgressWindow> mProgress;
    std::unique_ptr<SchedulerWindow> mSchedulerWindow;
    std::unique_ptr<SchedulerSheetAsker> mSheets;
    std::unique_ptr<LogViewHost> mLogs;
    std::unique_ptr<SoftwareUpdater> mUpdater;
    std::unique_ptr<UpdateWindows> mUpdateWindows;
    std::unique_ptr<ManualUpdateCheck> mUpdateCheck;
    std::unique_ptr<DesktopNoteFetcher> mNotes;
    std::unique_ptr<DesktopNoteWindow> mNoteWindow;
    std::unique_ptr<TrayPopOver> mPopOver;
    std::unique_ptr<QuotaQueries> mQuotaQueries;
    std::unique_ptr<QuotaWatch> mQuota;
    std::unique_ptr<ContinuousProtection> mCdp;
    std::unique_ptr<WebManagementSwitch> mWebAccess;
    std::unique_ptr<MonitorSyncController> mSync;
    std::unique_ptr<MonitorErrorReportForm> mReportForm;
    std::unique_ptr<ProxyController> mProxyForm;
    std::unique_ptr<ProxyWindow> mProxyWindow;
    std::unique_ptr<ClassicResultWindow> mResultWindow;
    std::unique_ptr<PushNoteWindow> mPushNoteWindow;
    std::unique_ptr<AccountActions> mAccount;
    std::unique_ptr<MonitorTray> mTray;
};

} // namespace monitor

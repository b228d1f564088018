#include "monitor/MonitorHookCensus.h"

#include "monitor/tray/MonitorTray.h"
#include "monitor/SolvaneMonitorController.h"
#include "monitor/tray/TrayPopOver.h"
#include "utility/AlertAsker.h"
#include "logging/HVLogger.h"

namespace monitor {

QList<MonitorHookCensus::Hook> MonitorHookCensus::survey(const Parts &parts)
{
    QList<Hook> hooks;
    auto add = [&](const char *name, const char *installer, bool installed) {
        hooks << Hook{QString::fromLatin1(name), QString::fromLatin1(installer), installed};
    };
    const SolvaneMonitorController *c = parts.controller;

    add("AlertAsker::install", "MonitorComposition::wireAlerts", AlertAsker::installed() != nullptr);

    // The controller's own replaceable functions.
    const char *const progress = "MonitorComposition::wireProgress";
    add("SolvaneMonitorController::relaunch", progress, c && bool(c->relaunch));
    add("SolvaneMonitorController::openUrl", "SolvaneMonitorController::SolvaneMonitorController",
        c && bool(c->openUrl));
    const char *const scheduler = "MonitorComposition::wireScheduler";
    add("SolvaneMonitorController::applicationRunning", scheduler, c && bool(c->applicationRunning));
    add("SolvaneSchedulerController::setWindowAsker", scheduler,
        c && c->scheduler().hasWindowAsker());

    // The controller's hooks, by the area that answers them.
    const char *const logs = "MonitorComposition::wireLogs (LogViewHost)";
    add("hooks.initLogView", logs, c && bool(c->hooks.initLogView));
    add("hooks.startLogView", logs, c && bool(c->hooks.startLogView));
    add("hooks.receiveLogNotification", logs, c && bool(c->hooks.receiveLogNotification));
    add("hooks.logViewInProgress", logs, c && bool(c->hooks.logViewInProgress));
    const char *const updates = "MonitorComposition::wireUpdates";
    add("hooks.automaticUpdate", updates, c && bool(c->hooks.automaticUpdate));
    const char *const notes = "MonitorComposition::wireNotesAndQuota";
    add("hooks.notificationMessageDisplay", notes, c && bool(c->hooks.notificationMessageDisplay));
    add("TrayPopOver::refreshQuota", notes, parts.popOver && bool(parts.popOver->refreshQuota));
    add("hooks.quotaReset", notes, c && bool(c->hooks.quotaReset));
    add("hooks.resetUpgradeButton", notes, c && bool(c->hooks.resetUpgradeButton));
    const char *const web = "MonitorComposition::wireProtectionAndWebAccess";
    add("hooks.checkWebmanagementState", web, c && bool(c->hooks.checkWebmanagementState));
    add("hooks.remoteManage", web, c && bool(c->hooks.remoteManage));
    add("hooks.checkForTotalQuota", web, c && bool(c->hooks.checkForTotalQuota));
    add("hooks.menuOpened", web, c && bool(c->hooks.menuOpened));
    add("hooks.menuAdjusted", web, c && bool(c->hooks.menuAdjusted));
    add("hooks.enableSolvaneSync", "MonitorComposition::wireSync", c && bool(c->hooks.enableSolvaneSync));
    add("hooks.syncStatusLine", "MonitorComposition::wireSync", c && bool(c->hooks.syncStatusLine));
    add("hooks.disableSync", "MonitorComposition::wireSync", c && bool(c->hooks.disableSync));
    const char *const account = "MonitorComposition::wireAccountSide";
    add("hooks.showTrayHelp", account, c && bool(c->hooks.showTrayHelp));
    add("hooks.checkForBackupFailedDays", account, c && bool(c->hooks.checkForBackupFailedDays));
    add("hooks.openPreferences", account, c && bool(c->hooks.openPreferences));
    add("hooks.loadNetworkPane", account, c && bool(c->hooks.loadNetworkPane));
    // Every item of the status menu has its action (the scheduler's item
    // only opens its submenu, a thin client's current-user line is a
    // disabled label).
    if (c)
        for (const MenuItem &item : c->menu().items())
            if (item.tag != MenuTag::ScheduledJobs && item.tag != MenuTag::CurrentUser)
                hooks << Hook{QStringLiteral("menu action %1 (%2)").arg(int(item.tag)).arg(item.title),
                              QStringLiteral("MonitorComposition::wireMenu"), c->hasMenuAction(item.tag)};
    add("MonitorTray::setSyncController", "MonitorComposition::wireTray",
        parts.tray && parts.tray->hasSyncController());
    return hooks;
}

QStringList MonitorHookCensus::missing(const Parts &parts)
{
    QStringList out;
    for (const Hook &hook : survey(parts))
        if (!hook.installed)
            out << hook.name;
    return out;
}

void MonitorHookCensus::trace(const Parts &parts)
{
    const QList<Hook> hooks = survey(parts);
    int missingCount = 0;
    for (const Hook &hook : hooks) {
        if (hook.installed)
            continue;
        ++missingCount;
        HVLogger::logMonitorTrace(QStringLiteral("Hook not installed: %1 (installed by %2)").arg(hook.name, hook.installer));
    }
    if (missingCount == 0)
        HVLogger::logMonitorTrace(QStringLiteral("All monitor hooks are installed (%1)").arg(hooks.size()));
    HVLogger::logMonitorTrace(
        QStringLiteral("Hook census: %1 of %2 installed").arg(hooks.size() - missingCount).arg(hooks.size()));
}

} // namespace monitor

#pragma once
// What the shell asks of the views (backup, restore, local backup,
// settings, scheduler, login, sync and the tab bar). Each is a small
// interface whose calls do nothing by default: the shell holds placeholder
// pages until a view replaces its interface. Every default reports itself
// through note(), so a test records the calls of a view by overriding that
// one function; in the program the default traces the call that no view
// answered and keeps its name (hooksAnsweredByNoView), so that a run shows
// a message that reached nothing.
#include "protocol/DaemonNoticeMessages.h"
#include "protocol/OlderProgressRecord.h"
#include "protocol/OperationProgressMessage.h"
#include "protocol/SizeCalculationMessages.h"
#include "logging/HVBackupProgressLogger.h"
#include "model/SolvaneScheduleItem.h"
#include "channel/ScheduledJobRequest.h"

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// What the user is told when a request cannot reach the daemon, and what
// the main window says while the program reconnects to it.
inline QString daemonNotRunningText()
{
    return QStringLiteral("The Solvane service is not running.");
}

// The names of the calls that reached a default, each once, in order.
inline QStringList hooksAnsweredByNoView(const QString &add = QString())
{
    static QMutex lock;
    static QStringList names;
    QMutexLocker held(&lock);
    if (!add.isEmpty() && !names.contains(add))
        names << add;
    return names;
}

class ShellViewBase {
public:
    virtual ~ShellViewBase() = default;

protected:
    // Called by every default implementation with the call's name and its
    // argument (an invalid QVariant when it takes none).
    virtual void note(const char *call, const QVariant &argument = QVariant()) const
    {
        Q_UNUSED(argument);
        const QString name = QString::fromLatin1(call);
        if (hooksAnsweredByNoView().contains(name))
            return;
        hooksAnsweredByNoView(name);
        HVBackupProgressLogger::progressLogger()->logAppInterfaceTrace(
            QStringLiteral("Shell hook answered by no view: %1").arg(name), true);
    }
};

// The online backup view.
class BackupFlowView : public ShellViewBase {
public:
    virtual void setProgressValueWithJobType(const QString &jobType) { note("setProgressValueWithJobType", jobType); }
    virtual void setMInteractiveOperation(bool on) { note("setMInteractiveOperation", on); }
    virtual void setMOtherClient(bool on) { note("setMOtherClient", on); }
    virtual void setIsNetworkDriveBackup(bool on) { note("setIsNetworkDriveBackup", on); }
    virtual void setIsNetworkDriveBackupRunning(bool on) { note("setIsNetworkDriveBackupRunning", on); }
    virtual void setMBackupRunning(bool on) { note("setMBackupRunning", on); }
    virtual void didReceiveOperationProgress(const OperationProgressMessage &message) { note("didReceiveOperationProgress", message.toMap()); }
    virtual void didreceiveProgressMessage(const OlderProgressRecord &progress) { note("didreceiveProgressMessage", progress.dataAndState()); }
    virtual void updateTimerDetails(const QVariant &details) { note("updateTimerDetails", details); }
    virtual void showEnumerationProgress(const QVariant &details, int state) { note("showEnumerationProgress", QVariantList{details, state}); }
    virtual void setEnumerationRunning(bool on) { note("setEnumerationRunning", on); }
    virtual void showDatabaseInitialising() { note("showDatabaseInitialising"); }
    virtual void refreshTree() { note("refreshTree"); }
    // An administrator's propagated online set (of an account that does not
    // deduplicate): the tree's size table is made for it.
    virtual void backupSetPropagated(const QStringList &paths) { note("backupSetPropagated", paths); }
    virtual void closeBackupSetWindow() { note("closeBackupSetWindow"); }
    // The set's totals from the daemon's counts; lineFormat, when given, is
    // the totals line's own form (two %-arguments: count, size).
    virtual void updateFileCount(const UpdateFileCountMessage &counts, const QString &lineFormat)
    {
        Q_UNUSED(lineFormat);
        note("updateFileCount", counts.toData());
    }
    virtual void archiveCleanupStatus(const QString &state) { note("archiveCleanupStatus", state); }
    // Whether the pane follows a backup (its mBackupRunning).
    virtual bool backupRunning() const { return false; }
    // Whether the run it follows was started here by hand (NO while it
    // follows a scheduled job).
    virtual bool interactiveOperation() const { return true; }
    // The percentage text of the sidebar's mini box ("42 %").
    virtual QString miniPercentage() const { return QString(); }
    // Whether the user keeps the full progress in view (isCustomBtnTap):
    // cleared when the progress panel is put aside, set by a click on the
    // mini box.
    virtual bool isCustomButtonTapped() const { return true; }
    // The mini box's click: the full progress in view again.
    virtual void showFullProgress() { note("showFullProgress"); }
    // Back to idle after its backup vanished (the daemon's link dropped).
    virtual void resetView() { note("resetView"); }
    // The Scheduler tab stops a schedule's running job of this view's kind:
    // first the view stops the run it follows (its panel says so), then it
    // sends the schedule's stop itself.
    virtual void stopScheduledRun() { note("stopScheduledRun"); }
    virtual void sendScheduleStopForUser(const QString &account, const ScheduledJobRequest::StopSession &session)
    {
        Q_UNUSED(session);
        note("sendScheduleStopForUser", account);
    }
    // A run the daemon names as still running after a reconnection ("Backup",
    // "Schedule Backup"): the pane follows it again.
    virtual void takeOverRunningOperation(const QString &name) { note("takeOverRunningOperation", name); }
};

// The restore browser.
class RestoreFlowView : public ShellViewBase {
public:
    virtual void setIsTrashTreeViewRestoreRunning(bool on) { note("setIsTrashTreeViewRestoreRunning", on); }
    virtual void setMOtherClient(bool on) { note("setMOtherClient", on); }
    virtual void setMIsLocalDiskRestore(bool on) { note("setMIsLocalDiskRestore", on); }
    virtual void setIsOnlineRestoreRunning(bool on) { note("setIsOnlineRestoreRunning", on); }
    virtual void setIsInteractive(bool on) { note("setIsInteractive", on); }
    virtual void setIsRestoreRunning(bool on) { note("setIsRestoreRunning", on); }
    virtual void updateRestoreSet() { note("updateRestoreSet"); }
    virtual void didReceiveOperationProgress(const OperationProgressMessage &message) { note("didReceiveOperationProgress", message.toMap()); }
    virtual void didReceiveOperationProgressForVersion(const OperationProgressMessage &message) { note("didReceiveOperationProgressForVersion", message.toMap()); }
    virtual void didreceiveProgressMessage(const QVariantList &dataAndState) { note("didreceiveProgressMessage", dataAndState); }
    virtual void versionRestoreEvent(const QString &event, const VersionRestoreMessage &notice) { note("versionRestoreEvent", QVariantList{event, notice.toMessage()}); }
    virtual void checkForDevicesAndShowAdoptWindow(bool atLogin) { note("checkForDevicesAndShowAdoptWindow", atLogin); }
    virtual void setRestoreDestination(const QString &path) { note("setRestoreDestination", path); }
    virtual void refresh() { note("refresh"); }
    // Whether the tab follows a restore (its isRestoreRunning).
    virtual bool restoreRunning() const { return false; }
    // The trusted-device code window is open (the main window stays).
    virtual bool codeWindowShown() const { return false; }
    // Whether that restore was started here by hand.
    virtual bool interactiveRestore() const { return true; }
    // The sidebar's restore box: its percentage text ("42 %").
    virtual QString miniPercentage() const { return QString(); }
    // Where the running restore was started (the box leads back there).
    enum class Origin { Restore, Search, TrashSearch, TrashTree };
    virtual Origin restoreOrigin() const { return Origin::Restore; }
    // The search and trash-search origins cleared (a scheduled restore).
    virtual void clearSearchOrigins() { note("clearSearchOrigins"); }
    // The restore's progress in place of the browser.
    virtual void showProgressView() { note("showProgressView"); }
    virtual void resetView() { note("resetView"); }
    // The daemon refused a core-operation frame of this window unread: a
    // start still waiting for its answer ends.
    virtual void coreOperationRefused() { note("coreOperationRefused"); }
    // The Scheduler tab stops a schedule's running job of this view's kind:
    // first the view stops the run it follows (its panel says so), then it
    // sends the schedule's stop itself.
    virtual void stopScheduledRun() { note("stopScheduledRun"); }
    virtual void sendScheduleStopForUser(const QString &account, const ScheduledJobRequest::StopSession &session)
    {
        Q_UNUSED(session);
        note("sendScheduleStopForUser", account);
    }
    // "Restore", "Schedule Restore" or "Local Restore" still running.
    virtual void takeOverRunningOperation(const QString &name) { note("takeOverRunningOperation", name); }
};

// The local backup view.
class LocalBackupFlowView : public ShellViewBase {
public:
    virtual void setProgressValueWithJobType(const QString &jobType) { note("setProgressValueWithJobType", jobType); }
    virtual void setMInteractiveOperation(bool on) { note("setMInteractiveOperation", on); }
    virtual void setMOtherClient(bool on) { note("setMOtherClient", on); }
    virtual void setMBackupRunning(bool on) { note("setMBackupRunning", on); }
    virtual void didReceiveOperationProgress(const OperationProgressMessage &message) { note("didReceiveOperationProgress", message.toMap()); }
    virtual void didreceiveProgressMessage(const QVariantList &dataAndState) { note("didreceiveProgressMessage", dataAndState); }
    virtual void reloadBackupSet(const QStringList &paths) { note("reloadBackupSet", paths); }
    // The daemon's answer to a "LocalDriveUsedSpace" request.
    virtual void localDriveUsedSpaceAnswered(const LocalDriveUsedSpaceMessage &answer)
    {
        note("localDriveUsedSpaceAnswered", answer.toData());
    }
    virtual bool backupRunning() const { return false; }
    // The sidebar box's percentage while a local backup runs.
    virtual QString miniPercentage() const { return QString(); }
    virtual bool interactiveOperation() const { return true; }
    virtual void resetView() { note("resetView"); }
    // The Scheduler tab stops a schedule's running job of this view's kind:
    // first the view stops the run it follows (its panel says so), then it
    // sends the schedule's stop itself.
    virtual void stopScheduledRun() { note("stopScheduledRun"); }
    virtual void sendScheduleStopForUser(const QString &account, const ScheduledJobRequest::StopSession &session)
    {
        Q_UNUSED(session);
        note("sendScheduleStopForUser", account);
    }
    // "Local Backup" still running.
    virtual void takeOverRunningOperation(const QString &name) { note("takeOverRunningOperation", name); }
    // The Wi-Fi network changed: the previous network's destination entry
    // goes and the new one's comes.
    virtual void removeWifiDeviceFromList(const QString &name) { note("removeWifiDeviceFromList", name); }
    virtual void addWifiDeviceToList(const QString &name) { note("addWifiDeviceToList", name); }
};

// The settings view (with its exclude and network panes).
class SettingsFlowView : public ShellViewBase {
public:
    virtual bool isDirtyWindow() const { return false; }
    virtual bool isArchiveCleanupNowDone() const { return true; }
    virtual void savePreferences() { note("savePreferences"); }
    // Rereads the stored settings into the panes and clears the unsaved state.
    virtual void settleChanges() { note("settleChanges"); }
    virtual void loadPreferences() { note("loadPreferences"); }
    // The computer-name field, locked while an operation runs.
    virtual void setComputerNameEnabled(bool on) { note("setComputerNameEnabled", on); }
    virtual void setIsDirtyWindow(bool on) { note("setIsDirtyWindow", on); }
    // After a save through the leave-the-tab question: a deduplicating
    // account's computer name goes to the server (stored once it accepts).
    virtual void updateMPCName() { note("updateMPCName"); }
};

// The scheduler view.
class SchedulerFlowView : public ShellViewBase {
public:
    virtual bool isDirtyWindow() const { return false; }
    virtual void saveChanges() { note("saveChanges"); }
    // The notification details of the account's schedules written again
    // (whatever the window's close was decided to be).
    virtual void writeNotificationDetails() { note("writeNotificationDetails"); }
    virtual void setStartImmediateJobButtonchanged(bool on) { note("setStartImmediateJobButtonchanged", on); }
    virtual void setIsDirtyWindow(bool on) { note("setIsDirtyWindow", on); }
    virtual ScheduleBackupType selectedBackupTypeTag() const { return ScheduleBackupType::Online; }
    virtual void reloadSchedule() { note("reloadSchedule"); }
    // Another account signed in on this computer: the scheduled jobs of
    // the one signed in before go.
    virtual void deleteScheduledJobsForUser(const QString &account) { note("deleteScheduledJobsForUser", account); }
    // The tab's guide over its schedule fields (shown once).
    virtual void displaySchedulerGuide(bool show) { note("displaySchedulerGuide", show); }
};

// The login view, as the shell's messages need it.
class LoginFlowView : public ShellViewBase {
public:
    virtual bool isDisconnected() const { return false; }
    virtual void disconnectAccount() { note("disconnectAccount"); }
    virtual void resetLoginWindowIfComputerIsAdopted(const QString &text) { note("resetLoginWindowIfComputerIsAdopted", text); }
    virtual void setIsMachineDeletedFromWeb(bool on) { note("setIsMachineDeletedFromWeb", on); }
    virtual void setEncryptionFailedFromRUZ(bool on) { note("setEncryptionFailedFromRUZ", on); }
    // The web console blocked this computer's profile.
    virtual void blockProfile() { note("blockProfile"); }
};

// Hooks of the shell whose receivers later work builds.
class ShellHooks : public ShellViewBase {
public:
    virtual void launchMonitor() { note("launchMonitor"); }
    virtual void setTrashTreeViewRestoreProgress(bool on) { note("setTrashTreeViewRestoreProgress", on); }
    virtual void showEncryptionVerificationFailed() { note("showEncryptionVerificationFailed"); }
    virtual void showBackupUnderway() { note("showBackupUnderway"); }
    // The daemon would not take a frame this program sent (its type, and
    // the daemon's reason).
    virtual void showDaemonRefusal(const QString &type, const QString &reason) { note("showDaemonRefusal", QVariantList{type, reason}); }
    virtual void archiveCleanupDBRecreationComplete(bool success) { note("archiveCleanupDBRecreationComplete", success); }
    virtual void checkDaemonFullDiskAccess(const FullDiskAccessCheckMessage &answer) { note("checkDaemonFullDiskAccess", answer.toData()); }
    virtual void setSyncStatusOff() { note("setSyncStatusOff"); }
    virtual void applyBackupSetLocks() { note("applyBackupSetLocks"); }
    virtual void consoleChange(const QString &channelType, const QVariantMap &data) { note("consoleChange", QVariantList{channelType, data}); }
    virtual void openLogViewer() { note("openLogViewer"); }
    virtual void upgrade() { note("upgrade"); }
    // Session and power notices (the profile switch, the login window, the
    // power-off sign-out) and a volume mounted.
    virtual void sessionDidBecomeActive() { note("sessionDidBecomeActive"); }
    virtual void sessionDidResignActive() { note("sessionDidResignActive"); }
    virtual void willPowerOff() { note("willPowerOff"); }
    virtual void volumeDidMount(const QString &mountPoint) { note("volumeDidMount", mountPoint); }
};

// The set of views the shell routes to; the shell owns placeholders for
// any that is not set.
struct ShellViews {
    BackupFlowView *backup = nullptr;
    RestoreFlowView *restore = nullptr;
    LocalBackupFlowView *localBackup = nullptr;
    SettingsFlowView *settings = nullptr;
    SchedulerFlowView *scheduler = nullptr;
    LoginFlowView *login = nullptr;
    ShellHooks *hooks = nullptr;
};

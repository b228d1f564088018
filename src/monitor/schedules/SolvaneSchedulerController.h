#pragma once
// The monitor's scheduler window controller and its side of the schedules
// archive: the queries about the running and the next schedule, the
// changes the monitor makes, and the stop and backup-now actions of the
// status menu. It shares its name with the daemon's scheduler
// (src/daemon/scheduler/), which watches the archive and starts the jobs;
// the namespace keeps the two apart.
//
// Every change is a read-modify-write of the archive under its lock, so a
// status the daemon wrote in between (a job it started, one it finished)
// is never undone by the monitor's write. After each change the other
// programs' scheduler views hear "updateSchedularUI" on the notification
// bus and the daemon gets the two "RemoteManage" frames.
//
// It also drives the scheduler window: the working list the window's table
// shows, the settings pane beside it (SchedulerPaneState, drawn by
// SchedulerWindow), the change marks, saving, and running or stopping a
// schedule from the window.
#include "model/SolvaneScheduleItem.h"
#include "monitor/schedules/MonitorSchedulerHost.h"
#include "monitor/schedules/SchedulerPaneState.h"
#include "monitor/schedules/SchedulerSettingsFiles.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class AlertAsker;
namespace Timing {
class Timer;
}

namespace monitor {

// The scheduler window's own numbering of the files it names; it is not
// the monitor's, the application's or the daemon's numbering.
enum class SchedulerFileCode : int {
    LastUserLoginDetailsFilePath = 4,
    SchedulerState = 7,
    BackupsetPath = 18,
    MonitorTraceFilePath = 23,
    SchedulerSettingsFile = 37,
};

class SolvaneSchedulerController : public QObject {
    Q_OBJECT
public:
    explicit SolvaneSchedulerController(MonitorSchedulerHost *host, AlertAsker *asker, QObject *parent = nullptr);

    // The path behind a file code of the window's own numbering; "" for a
    // code without a file. Code 18 keeps one "%@" for the account user.
    static QString pathForApplicationFile(int code);
    static QString pathForApplicationFile(SchedulerFileCode code) { return pathForApplicationFile(int(code)); }
    // The product's full name (settings key "ApplicationFullName").
    static QString applicationName();
    static bool isSolvaneApplication() { return true; }

    // The archive of the running user (file code 37); its records are the
    // console user's.
    QString archivePath() const;

    // ---- Queries ------------------------------------------------------------
    QList<SolvaneScheduleItem> solvaneSchedulerDetailsForAllUsers() const;
    // Records whose username is exactly the text.
    QList<SolvaneScheduleItem> solvaneSchedulerDetailsForUser(const QString &username) const;
    // The schedules on this computer of the selected record's account;
    // none without a selection or for a record without a username.
    QList<SolvaneScheduleItem> solvaneSchedulerDetailsForCurrentUser() const;
    std::optional<SolvaneScheduleItem> getRunningSchedule() const;
    // True when the first running record is a restore.
    bool scheduleOperationType() const;
    // True when a record runs; records its account and type. An empty
    // archive clears the account; no running record leaves it.
    bool isScheduleBackupInProgress();
    bool isScheduleBackupInProgressForUser(const QString &username) const;
    // The earliest of the account's records on this computer (the last of
    // equal times).
    std::optional<SolvaneScheduleItem> getNextScheduleForUser(const QString &accountUser) const;
    // The account's waiting record that runs first from now on, its time
    // the start of that run. A one-shot record whose time has passed is
    // never next; a repeating one is next at its following run.
    std::optional<SolvaneScheduleItem> nextRunForUser(const QString &accountUser, const QDateTime &now) const;
    // The archive's record nearest to now by whole minutes, one already
    // past preferred to any future one (immediate records are not
    // measured); nothing for an empty archive.
    std::optional<SolvaneScheduleItem> nextScheduledItem(const QDateTime &now) const;
    // True when the record is no longer waiting in the archive.
    bool isItemCompleted(const SolvaneScheduleItem &item) const;

    QString currentscheduleuser() const { return mCurrentScheduleUser; }
    ScheduleType currentScheduleType() const { return mCurrentScheduleType; }
    void setCurrentScheduleUser(const QString &user = QString()) { mCurrentScheduleUser = user; }

    // ---- Changes ------------------------------------------------------------
    bool solvaneaddSchedulerDetails(const SolvaneScheduleItem &item);
    // Removes the record equal in every field to item.
    bool solvaneDeleteSchedulerDeatils(const SolvaneScheduleItem &item);
    // Removes the records at those rows of the table's display order, all
    // at once, from the archive as it is now. False when no row was one of
    // the table's or the archive was not written.
    bool solvaneDeleteSchedulerDeatilsAtIndices(const QList<int> &displayRows);
    // Replaces the record equal in every field to selected by edited; a
    // selected record no longer in the archive replaces nothing.
    bool solvaneUpdateSchedule(const SolvaneScheduleItem &edited, const SolvaneScheduleItem &selected);
    // Removes the account's first restore, or its first backup of
    // backupType. Announces even when nothing was removed.
    bool removeSchduleJobsForUser(const QString &username, ScheduleType type, ScheduleBackupType backupType);
    // The two "RemoteManage" frames (online, then local) and the bus notice.
    // The notification settings' announcement ("Don't Show Again") names
    // the channel in its online frame only.
    enum class LocalFrame { Scheduler, WithoutChannelType };
    void updateScheduler(LocalFrame local = LocalFrame::Scheduler);
    // A read-modify-write of the archive under its lock, then (when
    // announce) the notices of updateScheduler; false when nothing was
    // written.
    bool change(const std::function<void(QList<SolvaneScheduleItem> &)> &edit, bool announce = true);

    // ---- Status-menu actions ---------------------------------------------------
    // Asks before stopping; only "Yes" stops.
    void stopSchedulerSubmenu();
    void stopRunningScheduleJob();
    // Adds an immediate backup 45 s ahead from the last-login details and
    // the account's backup set; no value when either is missing or empty.
    std::optional<SolvaneScheduleItem> backupNow();

    // ---- The window's working list and selection ------------------------------
    // The archive's records as last reloaded, in the archive's order. A
    // refused or unreadable archive lists nothing (and is left as it is).
    const QList<SolvaneScheduleItem> &configuredSchedules() const { return mConfigured; }
    bool archiveUsable() const { return mArchiveUsable; }
    void ReloadSchedules();
    void solvaneInitializeSchedulerSettings();
    // The window's sort: the working-list index shown at a display row
    // (the identity until the window installs its sort).
    std::function<int(int)> sourceRowOfDisplayRow;
    int rowCount() const { return int(mConfigured.size()); }
    // The record at a display row.
    std::optional<SolvaneScheduleItem> scheduleAtDisplayRow(int row) const;
    // The selected display row, -1 for none.
    int selectedRow() const { return mSelected; }
    std::optional<SolvaneScheduleItem> selectedSchedule() const { return scheduleAtDisplayRow(mSelected); }
    // The table's selection moved to row (-1: emptied).
    void tableViewSelectionChanged(int row);
    // Before the selection moves: offers to save unsaved changes.
    // Offers to save the pane's edits before another row is selected; then
    // runs once that is settled.
    void tableViewShouldSelectRow(int row, std::function<void()> then = {});
    // The user chose a row: the two above, the choice kept on its
    // schedule even when saving the row left behind moved the rows.
    void userSelectedRow(int row);

    // ---- The settings pane ---------------------------------------------------
    const SchedulerPaneState &pane() const { return mPane; }
    // The window writes the user's edits here before calling an action.
    SchedulerPaneState &editablePane() { return mPane; }
    bool isScheduleChanged() const { return mIsScheduleChanged; }
    bool isEmailChanged() const { return mIsEmailChanged; }
    bool isCutoffChanged() const { return mIsCutoffChanged; }

    // Mark-and-save: a control changed ("DailySchedule", "day",
    // "startImmediate", "scheduleTime", "enableCuttoff", "cutoffTime",
    // "desktopNotification", "startMissed").
    void scheduleSettingsChanged(const QString &identifier);
    // The e-mail section changed (address field, check box, notify choice).
    void emailSettingsChanged();
    void saveChanges();
    // Apply-at-once actions of the time picker, the day boxes, the daily
    // box and the immediate box.
    void editScheduleTime();
    void getSelectedDays();
    void setDailyJob();
    void ImmidiatelyRunSchedule();
    void deleteSchedule();

    // Fills the pane from the selection (or the signed-in account's
    // settings without one).
    void updateUIForSelectedItem();
    // Applies the administrator's locks of the selected schedule; true when
    // its account has a lock file, whatever the file says.
    bool lockSchedulerDetails();
    // The window's menu items: the stop item only while the selected
    // schedule runs, the others while the day boxes can be used.
    bool validateMenuItem(bool isStopItem) const;

    // ---- Running and stopping from the window -----------------------------
    // Stops the first running schedule in display order (else the selected
    // one) after asking.
    void stopRunningSchedule();
    void stopScheduleFromMenu();
    // The end of the stop question: "Stop transfer" with 1 stops.
    void sheetDidEnd(int returnCode, const QString &context);
    // Backup now from outside the window; tells the user what is missing
    // and starts the application.
    void scheduleImmeadiateBackup();
    // Gives each waiting record the destination its multiple-computer
    // setting asks for.
    void updateMultipleMacStateOfScheduledItem();

    // ---- Window life ---------------------------------------------------------
    // The window is about to show (wasVisible: it already showed).
    void showSchedulerMainWindow(bool wasVisible);
    // Offers to save the pane's edits; closed runs once that is settled.
    void windowWillClose(std::function<void()> closed = {});
    bool hasUnsavedSchedule() const { return mIsScheduleChanged; }
    void startRefreshTimer();
    void stopRefreshTimer();
    bool isRefreshTimerActive() const;
    bool isWindowVisible() const { return mWindowVisible; }
    // Where the window's own questions go (sheets on the window); the
    // status menu's questions keep the program's panel. Not owned.
    void setWindowAsker(AlertAsker *asker) { mWindowAsker = asker; }
    bool hasWindowAsker() const { return mWindowAsker != nullptr; }

signals:
    // The in-progress note after an immediate backup was stored.
    void noteShown(const QString &text);
    // The working list was reloaded; the pane changed.
    void schedulesReloaded();
    void paneChanged();
    // The window is asked to select a display row.
    void selectRowRequested(int row);
    // The application is to be started (it knows the account's files).
    void applicationLaunchRequested();

private:
    // Pane helpers.
    void resetSchedulerUI();
    void setSchedulerUI(const QList<SolvaneScheduleItem> &records);
    void setUIForSelectedItem(const SolvaneScheduleItem &item);
    void setDaysUI(const SolvaneScheduleItem &item);
    // The days the pane ticks for a record (see setDaysUI).
    static QList<int> paneDaysOf(const SolvaneScheduleItem &item);
    static bool keepsItsRepeat(const SolvaneScheduleItem &v, const QList<int> &paneDays, bool immediate);
    void setDailyJobTitle(int count);
    void resetAllDays(bool on);
    QList<int> getDaysFromUI() const;
    void enableAllItems(bool on);
    void disableEmailSectionForOtherUsers();
    void setNotifyMeToolTit();
    void getEmailDetailsFromFile();
    void getCutOffStateFromFile();
    void getEmailDetailsOfItemFromFile(const SolvaneScheduleItem &item);
    void getCutOffDetailsOfItemFromFile(const SolvaneScheduleItem &item);
    bool shouldValidEmail();
    void writeNotificationDetails();
    // Confirms a cut-off time (when it changed), stores it, then runs then.
    void saveCutOffDetails(std::function<void()> then = {});
    void storeCutOffDetails();
    bool isLocked() { return lockSchedulerDetails(); }
    // Record building and storing.
    SolvaneScheduleItem createNewScheduleFromUIBeforeDelete(const SolvaneScheduleItem &old) const;
    void createNewScheduleFromUI();
    // Stores the pane into the selected record (or target), or creates one.
    bool updateSchedulerDetails(const std::optional<SolvaneScheduleItem> &target = std::nullopt);
    bool removeSchedule(const SolvaneScheduleItem &item);
    std::optional<SolvaneScheduleItem> firstRunningInDisplayOrder() const;
    // Replaces a running record by one built from changed and stops the job.
    void restart(const SolvaneScheduleItem &changed, bool reload);
    // "3" in the state file and the stop request for the running record.
    void postScheduleUiNotice();
    void rememberStopped(const SolvaneScheduleItem &running);
    void requestStop(const SolvaneScheduleItem &running);
    // The plan check of the frequency controls: false (after saying so)
    // when the account's plan backs up mobiles only.
    bool planAllowsComputerBackup();
    // Questions in the window; answered runs once the user has answered
    // (never after the controller is gone). The refresh waits meanwhile.
    void askInWindow(const QString &message, const QString &title, const QString &defaultButton,
                     const QString &alternateButton, std::function<void(int)> answered = [](int) {});
    void ask(const QString &message, const QString &defaultButton, const QString &alternateButton,
             std::function<void(int)> answered);
    // Asks about the record asked; go runs on the expected answer while the
    // same job is still selected, otherwise the pane shows the selected
    // record again (when showRecordOnRefusal).
    void confirmFor(const SolvaneScheduleItem &asked, const QString &question, const QString &defaultButton,
                    const QString &alternateButton, int expected, std::function<void()> go,
                    bool showRecordOnRefusal = true);
    void restartWithPane(const SolvaneScheduleItem &running);
    void saveScheduleChange();
    // Asks whether to save the pane's schedule edits (when there are any),
    // clears the edit marks, then runs then.
    void offerToSave(std::function<void()> then);
    void saveNotificationChange();
    void storeDailyBox(const std::optional<SolvaneScheduleItem> &sel, const SolvaneScheduleItem &target);
    void removeAndReload();
    void say(const QString &message);
    void writeSchedulerState(const QString &value);
    QVariantMap loginDetails() const;
    void paneEdited() { emit paneChanged(); }

    QList<SolvaneScheduleItem> mConfigured;
    bool mArchiveUsable = true;
    int mSelected = -1;
    int mShownRow = 0;
    SchedulerPaneState mPane;
    bool mIsScheduleChanged = false, mIsEmailChanged = false, mIsCutoffChanged = false;
    bool mWindowVisible = false;
    Timing::Timer *mRefreshTimer = nullptr;
    AlertAsker *mWindowAsker = nullptr;
    AlertAsker *windowAsker() const { return mWindowAsker ? mWindowAsker : mAsker; }

    MonitorSchedulerHost *mHost;
    AlertAsker *mAsker;
    QString mCurrentScheduleUser;
    ScheduleType mCurrentScheduleType = ScheduleType::Backup;
};

// The console user this monitor serves (the profile of its records).
QString monitorProfileName();

// Whether two records are the same schedule: same username, same kind and,
// for backups, the same backup type (a user has one of each). A record the
// window shows is found this way in a fresh copy of the archive.
bool isSameSchedule(const SolvaneScheduleItem &a, const SolvaneScheduleItem &b);

} // namespace monitor

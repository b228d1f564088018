#pragma once
// SchedulerController: the Scheduler tab without its widgets. It holds the
// state of the tab's controls, shows the signed-in account's schedule of
// the kind being edited, turns the user's edits into changes of the
// schedules archive, asks before an edit interrupts a running scheduled
// job, and saves the archive together with the notification and cut-off
// settings.
//
// The archive belongs to the user and is also rewritten by the daemon and
// the monitor. The tab never keeps a copy of it: every look reads it
// fresh, and each edit is kept as a change that is applied again to the
// archive as it is at the moment of saving, inside one hold of its lock.
// So a job the daemon marked running, or a schedule the monitor added in
// between, is never overwritten by the tab's save.
//
// Owners: a record's "username" is the account name, ": " and the console
// user; a record with the bare account name belongs to every console user
// of that account.
#include "model/SolvaneScheduleItem.h"
#include "scheduler/SchedulerSettingsStore.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <array>
#include <functional>
#include <optional>

class AlertAsker;
namespace Timing {
class Timer;
}

// The frame that stops the account's running scheduled job of that
// backup type, for the console user.
QJsonObject scheduleStopFrame(ScheduleBackupType type, const QString &account);

// What the tab needs of the rest of the program. (The monitor's scheduler
// window has a host of its own, monitor::MonitorSchedulerHost.)
class SchedulerHost {
public:
    virtual ~SchedulerHost() = default;
    // A frame to the daemon over the program's channel.
    virtual bool sendData(const QJsonObject &frame) { Q_UNUSED(frame); return false; }
    // Stops a running scheduled job of the account: sends the daemon the
    // stop of the scheduled operation of that kind (a backup of type 0 or
    // 2, a local backup, otherwise a restore) through sendData(). The
    // views that show the job reset when the daemon reports it cancelled.
    virtual void sendScheduleStopForUser(ScheduleBackupType type, const QString &account)
    {
        sendData(scheduleStopFrame(type, account));
    }
    virtual void launchMonitor() {}
    // The tab's back button: the main window shows the Backup tab.
    virtual void displayBackupView() {}
    virtual bool isSuperAccount() const { return false; }
    // A backup the user did not start himself runs in the backup views.
    virtual bool isNonInteractiveBackupRunning() const { return false; }
    virtual bool isNonInteractiveRestoreRunning() const { return false; }
    // The scheduler line of the sidebar.
    virtual void setSchedulerLine(const QString &heading, const QString &next, bool headerButton)
    {
        Q_UNUSED(heading);
        Q_UNUSED(next);
        Q_UNUSED(headerButton);
    }
};

// The state of the tab's controls, as the widgets show it.
struct SchedulerControls {
    ScheduleBackupType backupTypeTag = ScheduleBackupType::Online;
    // Chooses the keys of the settings files.
    QString backupTypeTitle = QStringLiteral("Online Backup");
    bool isRestoreTab = false;
    // The back button to the Backup tab (shown when a backup pane's
    // Schedule opened the tab), the title beside it.
    bool backButtonShown = false;

    QString heading = QStringLiteral("Schedule backup");
    QString startTimeLabel = QStringLiteral("Backup Start Time");
    QDateTime timeField;
    bool daily = false;
    QString dailyTitle = QStringLiteral("Daily schedule");
    std::array<bool, 7> days{};  // 0 Sunday ... 6 Saturday
    bool runNow = false;
    QString runNowTitle = QStringLiteral("Start the backup immediately");

    bool cutoffVisible = true;
    bool cutoffOn = false;
    QDateTime cutoffTime;
    bool emailOn = false;
    QString emailIds;
    int notifyTag = 0;   // 0 always, 1 on failure
    bool desktop = false;
    bool missed = false;

    bool timeEnabled = true;
    bool frequencyEnabled = true;
    bool cutoffEnabled = true;
    bool cutoffPickerEnabled = false;
    bool emailCheckEnabled = true;
    bool emailFieldEnabled = false;
    bool desktopEnabled = true;
    bool missedEnabled = true;
    bool saveEnabled = true;
    bool savedBoxShown = false;

    // The notify choice's tooltip (empty without a failure threshold).
    QString notifyToolTip;

    // Lock images: start time, frequency, cut-off, e-mail, desktop, missed.
    std::array<bool, 6> locks{};

    // The guide notes shown beside the start time, the days, the cut-off
    // and the e-mail options (the restore layout uses the first two).
    std::array<bool, 4> guides{};

    int dayCount() const;
};

class SchedulerController : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kDisplayIntervalMs = 5000;
    static constexpr qint64 kSavedBoxMs = 1000;

    explicit SchedulerController(SchedulerHost *host = nullptr, QObject *parent = nullptr);
    ~SchedulerController() override;

    // Null uses the program's installed asker.
    void setAsker(AlertAsker *asker) { mAsker = asker; }

    const SchedulerControls &controls() const { return mControls; }

    // ---- Who and where --------------------------------------------------------
    static QString archivePath();
    // At set-up: the monitor starts from the program's preferences until it
    // has a preference file of its own; one it has stays untouched.
    static void seedMonitorPreferences();
    QString accountName() const;
    // The profile of this program's schedules: the user it runs as.
    static QString ownUser();
    // accountName(), ": " and ownUser().
    QString ownerString() const;
    // The settings kind of the remembered pop-up title (the restore keys on
    // the restore tab).
    SchedulerSettings::Kind settingsKind() const;

    // ---- Reading (the archive as it is, with the unsaved edits) ---------------
    QList<ScheduleArchiveEntry> allEntries() const;
    QList<SolvaneScheduleItem> solvaneSchedulerDetailsForAllUsers() const;
    // The schedules of the argument's account for the present console user.
    QList<SolvaneScheduleItem> solvaneSchedulerDetailsForUser(const QString &ownerOrAccount) const;
    QList<SolvaneScheduleItem> solvaneSchedulerDetailsForCurrentUser() const;
    std::optional<SolvaneScheduleItem> getRunningSchedule() const;
    std::optional<SolvaneScheduleItem> getRunningScheduleOfCurrentUser() const;
    bool isScheduleBackupInProgress() const;
    // The owner's schedule that comes next (the last of equal times).
    std::optional<SolvaneScheduleItem> getNextScheduleForUser(const QString &ownerOrAccount) const;
    bool hasUnsavedEdits() const { return !mPending.isEmpty(); }

    // ---- Life cycle -----------------------------------------------------------
    // After a sign-in: shows the schedules, starts the display timer and
    // listens for the monitor's notice that it changed the schedules.
    void onLoginSuccessForUser();
    // The monitor changed the schedules: the controls show them again.
    void UpdateSchedulerTab();
    // At an account's first sign-in: the evening online schedule unless the
    // owner has a schedule of any kind or the plan is for mobiles only.
    void createDefaultSchedule();
    void startSchduleJobDisplayTimer();
    void stopSchduleJobDisplayTimer();
    bool isDisplayTimerActive() const;

    // ---- Showing ----------------------------------------------------------------
    void setSchedulerUI(const QList<SolvaneScheduleItem> &schedules);
    void setSchedulerUIOnSelectionChange();
    // The tab opened by a backup pane's Schedule: the back button shows.
    void showBackupButton();
    // The tab opened from the tab list: no back button, and the online
    // backup type with its schedules (the restore layout keeps its own).
    void hideBackButton();
    // The back button: it hides and the Backup tab shows.
    void backToLocalBackupTab();
    void setRestoreScheduleerUI();
    void setIsRestoreTab(bool on);
    // The edited kind from the pop-up; asks to save unsaved edits first.
    void backupSetSelection(ScheduleBackupType tag, const QString &title);
    void displayNextSchedule();
    // True when the lock file exists; applies its locks to the controls.
    bool lockSchedulerDetails();
    void viewManageScheduleJobs();

    // ---- Guides -----------------------------------------------------------------
    static constexpr qint64 kGuideMs = 10000;
    // Shows the guide notes of the layout once (not again until the mark
    // is cleared) and hides them after ten seconds; with false, or once
    // shown, hides them.
    void displaySchedulerGuide(bool show);
    // The scheduler's help page on the product's web site.
    static QUrl onlineHelpUrl();
    void hideSchedulerGuide();
    bool schedulerGuideCalledOnce() const { return mSchedulerGuideCalledOnce; }
    // The shell clears the mark at a first sign-in and before the visual
    // help asks for the guide again.
    void setSchedulerGuideCalledOnce(bool on) { mSchedulerGuideCalledOnce = on; }

    // ---- Edits ------------------------------------------------------------------
    void getSelectedDays(int day, bool on);
    void setDailyJob(bool on);
    void immidiatelyRunSchedule(bool on);
    void editSchedule(const QDateTime &time);
    void enableCutoffTime(bool on);
    void editCutOffTime(const QDateTime &time);
    void sendEmailNotificationButtonStateToggle(bool on);
    void emailTextDidBeginEditing();
    void emailTextDidChange(const QString &text);
    void notifyMe(int tag);
    void editNotifyMeOnDesktop(bool on);
    void editStartMissedScheduleJob(bool on);

    // ---- Saving -------------------------------------------------------------------
    bool isDirtyWindow() const { return mIsDirtyWindow; }
    void setIsDirtyWindow(bool on) { mIsDirtyWindow = on; }
    bool startImmediateJobButtonchanged() const { return mStartImmediateJobButtonchanged; }
    void setStartImmediateJobButtonchanged(bool on) { mStartImmediateJobButtonchanged = on; }
    // The "start immediately" button's state as another view sets it (not
    // the user's edit: nothing to save).
    void setStartImmediately(bool on)
    {
        mControls.runNow = on;
        emit controlsChanged();
    }
    // Save Changes: false when the address list was refused or the archive
    // could not be written (the user is told; the edits stay).
    bool saveChanges();
    // The signed-in account's notification details as the tab shows them.
    bool writeNotificationDetails();
    // Both settings files, then the archive; false when the archive could
    // not be written (the edits stay for the next save).
    bool saveSchedulerDetails();
    // The account's jobs were deleted: its schedules of the present console
    // user (and those under its bare name) go, running ones are stopped,
    // and the archive is written.
    bool removeAllScheduleJobsOfUser(const QString &account);
    // This computer was adopted by another: the account's schedules of
    // every console user go, and the archive is written.
    bool removeAllSchJobFromAllProfileForAUserFromPlist(const QString &account);

    // After an over-installation gave network drives a backup set of their
    // own: unless the owner has a network-drive schedule, each of the
    // owner's online schedules gets a network-drive copy (same days, the
    // network-drive backup set) and the online notification and cut-off
    // settings are copied to the network drive's. Written under the
    // archive's lock; unsaved edits of the tab are left for its save.
    bool setNetworkDriveScheduleDuringOverInstallation();

    // The "RegisterAlerts" message Save Changes sends, or none.
    std::optional<QJsonObject> registerAlertsMessage() const;

signals:
    void controlsChanged();
    // A save reached the archive; the saved note ends a second later.
    void saved();
    void savedNoteEnded();

private:
    using Edit = std::function<void(QList<ScheduleArchiveEntry> &)>;
    struct Snapshot;
    Snapshot snapshot() const;

    // Applies an edit to the shown list now and keeps it for the save.
    void change(const Edit &edit);
    // Applies the unsaved edits to the archive under its lock.
    bool writeArchive();
    void updateSchedulerDetails();
    void removeSchduleJobsForUserOfType(const QString &owner, ScheduleType type);
    void removeSchduleJobsForUser(const QString &owner);
    void interrupt(const SolvaneScheduleItem &running, bool refillsList);
    void stopScheduleOperation(const SolvaneScheduleItem &record);
    bool runningMatches(const std::optional<SolvaneScheduleItem> &running) const;
    void revert();
    // Asks a Yes/No prompt; anything but "Yes" shows the schedules again.
    // Asks; a Yes runs confirmed, any other answer reverts the edit.
    void confirmOrRevert(const QString &prompt, std::function<void()> confirmed);
    void showBackupType(ScheduleBackupType tag, const QString &titleText);
    void applyDailyJob(bool on, const std::optional<SolvaneScheduleItem> &running);
    void applyImmediateRun(bool on, bool interrupted);
    void setDaysUI(const SolvaneScheduleItem &record);
    void setDailyJobTitle(int count);
    void resetSchedulerUI();
    void resetAllDays(bool on);
    void enableTimeUnlessLocked();
    void setCutOffUI();
    // A legacy account whose preferences of an older version hold an entry
    // not yet taken over.
    bool hasOlderSettingsPending() const;
    void updateEmailOfExistingSchedule();
    void setNotifyMeToolTit();
    SchedulerSettings::Options options() const;
    // answered runs only while the controller still exists.
    void ask(const QString &text, const QString &first, const QString &second, std::function<void(int)> answered);
    void notify() { emit controlsChanged(); }

    SchedulerHost *mHost;
    SchedulerHost mNoHost;
    AlertAsker *mAsker = nullptr;
    // Counts the questions asked, so an answer to one a newer question
    // displaced changes nothing.
    int mQuestionSerial = 0;
    SchedulerControls mControls;
    QList<Edit> mPending;
    Timing::Timer *mDisplayTimer = nullptr;
    Timing::Timer *mSavedBoxTimer = nullptr;
    QObject *mBusListener = nullptr;
    bool mSchedulerGuideCalledOnce = false;
    Timing::Timer *mGuideTimer = nullptr;
    bool mIsDirtyWindow = false;
    bool mStartImmediateJobButtonchanged = false;
    bool mNotifyMeChanged = false;
    bool mStartMissedJobChanged = false;
    QString mUserEmailStr;
};

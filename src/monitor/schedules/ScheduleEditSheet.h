#pragma once
// The scheduler window's edit sheet: one schedule edited in full (how
// often it runs, its days or day of the month, its start time, e-mail,
// desktop, missed-job and cut-off choices) and stored in one step.
//
// ScheduleEditSheet is the sheet without widgets. It opens on the
// window's selected schedule, keeps a copy of it as the record under
// edit, reacts to the frequency rows and the day picker, checks the
// e-mail addresses and stores the result through the window's
// controller; ScheduleEditSheetWindow only draws its state and hands the
// user's clicks back.
//
// The frequency rows act as one choice that may also be empty: row 0 is
// "Daily Schedule" (every day) or "Week-Day(s)" (the picked days), row 1
// hourly, row 2 immediate, row 3 monthly. Storing with no row chosen
// deletes the schedule. Cut-off, desktop and missed-job choices go to the
// account's notification file, which the daemon's scheduler reads.
#include "interface/DayControl.h"
#include "model/SolvaneScheduleItem.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <array>
#include <optional>

class AlertAsker;

namespace monitor {

class SolvaneSchedulerController;

struct ScheduleSheetState {
    enum Row { DailyOrDays = 0, Hourly = 1, Immediate = 2, Monthly = 3 };
    // The frequency rows; at most one is on.
    std::array<bool, 4> rows{};
    QString row0Title = QStringLiteral("Daily Schedule");
    bool rowsEnabled = true;

    DaySelection days;
    bool daysEnabled = true;
    // Day of the month, 1-31.
    int monthDay = 1;
    bool monthDayEnabled = false;

    // The record's time: the picker edits its clock time.
    QDateTime scheduleTime;
    bool scheduleTimeEnabled = true;

    bool email = false;
    bool emailEnabled = true;
    QString emailText;
    bool emailFieldEnabled = true;
    // Log extract, notify on failure and notify always: usable only with
    // e-mail on. The two notify boxes exclude each other.
    bool logExtract = false, notifyOnFailure = false, notifyAlways = false;
    bool emailOptionsEnabled = false;

    bool desktop = false, desktopEnabled = true;
    bool missed = false, missedEnabled = true;

    bool cutoff = false, cutoffEnabled = true;
    QDateTime cutoffTime;
    bool cutoffTimeEnabled = false;
    // Restore schedules have no cut-off.
    bool cutoffVisible = true;

    bool anyRowOn() const { return rows[0] || rows[1] || rows[2] || rows[3]; }
};

class ScheduleEditSheet : public QObject {
    Q_OBJECT
public:
    // summaryAsker shows messages on the scheduler window (before the sheet
    // opens), sheetAsker on the sheet. Neither is owned.
    ScheduleEditSheet(SolvaneSchedulerController *controller, AlertAsker *summaryAsker, AlertAsker *sheetAsker,
                      QObject *parent = nullptr);

    void setSheetAsker(AlertAsker *asker) { mSheetAsker = asker; }

    // The toolbar's "Edit": opens the sheet on the selected schedule, or
    // says why not (no selection, the job runs).
    void editSchedule();
    // A frequency row was clicked; on is the row's new state.
    void updateScheduleTimeSettings(int row, bool on);
    // The day picker changed to these days.
    void daysChosen(const QList<int> &days);
    void setEmail(bool on);
    void setNotifyOnFailure(bool on);
    void setNotifyAlways(bool on);
    void setCutoff(bool on);
    // Stores the sheet; a message leaves it open. True when it closed.
    bool updateSchedulerEditWindow();
    void cancelSchedulerEditWindow();
    // The window may close: true when the sheet is not open; otherwise the
    // user is told and the sheet is cancelled.
    bool canCloseAllWindows();

    bool isOpen() const { return mOpen; }
    const ScheduleSheetState &state() const { return mState; }
    // The window writes plain edits (texts, times, boxes without rules) here.
    ScheduleSheetState &editableState() { return mState; }
    // The record as it will be stored (before the frequency rules).
    const SolvaneScheduleItem &recordUnderEdit() const { return mRecord; }

    // Whole rules of storing, exposed for tests.
    // The next run of a week-day schedule at the picker's clock time: today
    // while less than a minute has passed since that time, else the next
    // listed day (none listed: a week from today).
    static QDateTime nextWeekDayRun(const QTime &at, const QList<int> &days, const QDateTime &now);
    // Today at the clock time, tomorrow when a minute past it has come.
    static QDateTime nextDailyRun(const QTime &at, const QDateTime &now);
    // This month's chosen day (clamped to the month's end) at the clock
    // time, a month later when that is earlier than now.
    static QDateTime nextMonthlyRun(int day, const QTime &at, const QDateTime &now);

signals:
    void opened();
    void closed();
    void stateChanged();

private:
    void setScheduledJobFields();
    void applyLocks();
    void enableByRows();
    void close();
    void say(AlertAsker *asker, const QString &message);
    bool storeRecord(const SolvaneScheduleItem &r);
    void writeNotificationFile(const SolvaneScheduleItem &r);
    void deleteExistingJobOnEditingOnce(const QString &account);
    void checkExistanceOfOnceForSameUser(const SolvaneScheduleItem &r);

    SolvaneSchedulerController *mController;
    AlertAsker *mSummaryAsker;
    AlertAsker *mSheetAsker;
    ScheduleSheetState mState;
    SolvaneScheduleItem mRecord;
    SolvaneScheduleItem mSelectedAtStart;
    QList<int> mSelectedDays;
    bool mOpen = false;
    bool mShouldEditOnceJob = false;
    bool mDailyFlag = false;
    bool mLocked = false;
    bool mScheduleHourlyBackup = false;
};

} // namespace monitor

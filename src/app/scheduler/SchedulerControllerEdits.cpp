// The Scheduler tab's controller: the user's edits of the pane (days, daily,
// run now, time, cut-off, e-mail and notice choices), asking first while a
// scheduled job runs.
#include "scheduler/SchedulerController.h"
#include "scheduler/SchedulerControllerSupport.h"

#include "platform/Timing.h"
#include "utility/AlertAsker.h"
#include "utility/HVUtility.h"
#include "user/User.h"

using namespace schedulercontroller;

// ---- Edits ----------------------------------------------------------------------------------

void SchedulerController::getSelectedDays(int day, bool on)
{
    // The value indexes mControls.days, so anything outside 0 to 6 is dropped before a flag or
    // control changes.
    if (day < 0 || day > 6)
        return;
    mIsDirtyWindow = true;
    mControls.days[size_t(day)] = on;
    // The count is taken after the box has changed: with days 1 and 3 ticked, unticking 3 gives n
    // = 1, and unticking 1 after that gives n = 0, the case in which no schedule may remain.
    const int n = mControls.dayCount();
    const std::optional<SolvaneScheduleItem> running = getRunningScheduleOfCurrentUser();
    const auto common = [&] {
        setDailyJobTitle(n);
        if (mControls.daily)
            mControls.runNow = false;
        enableTimeUnlessLocked();
    };
    // A matching job that runs with another frequency, hourly for instance, is not asked about and
    // takes the direct path below.
    if (runningMatches(running)
        && (running->frequency() == ScheduleFrequency::Immediate || running->frequency() == ScheduleFrequency::Daily
            || running->frequency() == ScheduleFrequency::SelectedDays)) {
        // n and running are captured by value, so the lambda holds its own copies and does not
        // depend on the locals of this call. The ticked day itself is already in mControls.days
        // when the question is put.
        confirmOrRevert(kP1, [this, n, running] {
            // With no day left, the day-count rule above has dropped it already.
            setDailyJobTitle(n);
            if (mControls.daily)
                mControls.runNow = false;
            enableTimeUnlessLocked();
            if (n != 0)
                updateSchedulerDetails();
            // The second argument is true where a schedule stays on in changed form and false
            // where none is left. The other edits in this file pass it in the same way.
            interrupt(*running, n != 0);
            displayNextSchedule();
            notify();
        });
        return;
    }
    // The day-count rule removes the edited kind's schedule when no day is
    // left; otherwise the schedule takes the days.
    common();
    if (n != 0) {
        updateSchedulerDetails();
    } else if (running) {
        // The day-count rule stops at a running schedule of the owner that
        // comes first (another kind's job): the edited kind's goes all the
        // same.
        removeSchduleJobsForUserOfType(running->username(), running->scheduleType());
    } else {
        removeSchduleJobsForUser(ownerString());
    }
    notify();
}

void SchedulerController::setDailyJob(bool on)
{
    // With a matching job running, both directions ask first, each with its own question. Without
    // one, the edit goes straight to applyDailyJob.
    mIsDirtyWindow = true;
    mControls.daily = on;
    const std::optional<SolvaneScheduleItem> running = getRunningScheduleOfCurrentUser();
    if (on && runningMatches(running)) {
        confirmOrRevert(kP1, [this, running] {
            mControls.dailyTitle = QStringLiteral("Daily schedule");
            // Daily stands for all seven days, so the day boxes follow the daily box in both
            // directions.
            resetAllDays(true);
            enableTimeUnlessLocked();
            mControls.runNow = false;
            updateSchedulerDetails();
            interrupt(*running, true);
            displayNextSchedule();
            notify();
        });
        return;
    }
    if (!on && runningMatches(running)) {
        confirmOrRevert(kP2, [this, running] {
            mControls.dailyTitle = QStringLiteral("Daily schedule");
            resetAllDays(false);
            enableTimeUnlessLocked();
            // Daily is off here. If run now is off as well, no schedule remains and the job is
            // interrupted for good; if run now is still ticked, applyDailyJob finds it set and
            // updates the schedule instead of removing it.
            if (!mControls.runNow) {
                interrupt(*running, false);
                notify();
                return;
            }
            applyDailyJob(false, running);
        });
        return;
    }
    applyDailyJob(on, running);
}

void SchedulerController::applyDailyJob(bool on, const std::optional<SolvaneScheduleItem> &running)
{
    // Expects mControls.daily to be set by the caller already, because the choice between updating
    // and removing below reads it.
    mControls.dailyTitle = QStringLiteral("Daily schedule");
    resetAllDays(on);
    enableTimeUnlessLocked();
    // Daily and run now exclude each other, and the box ticked last wins.
    if (on)
        mControls.runNow = false;
    if (mControls.runNow || mControls.daily) {
        updateSchedulerDetails();
    } else if (running) {
        // A running job names the owner and type to remove; without one the removal goes by
        // ownerString().
        removeSchduleJobsForUserOfType(running->username(), running->scheduleType());
    } else {
        removeSchduleJobsForUser(ownerString());
    }
    notify();
}

void SchedulerController::immidiatelyRunSchedule(bool on)
{
    mIsDirtyWindow = true;
    // While this flag is set, displayNextSchedule does not reset the run-now box from the next
    // stored schedule. A save clears it, and so does declining to save when the backup type
    // changes.
    mStartImmediateJobButtonchanged = true;
    mControls.runNow = on;
    const std::optional<SolvaneScheduleItem> mine = getRunningScheduleOfCurrentUser();
    if (on && runningMatches(mine)) {
        confirmOrRevert(kP3, [this, mine, on] {
            // The running job is interrupted before the new immediate schedule is made. Passing
            // true as the second argument has applyImmediateRun refresh the next-run line at its
            // end.
            interrupt(*mine, true);
            applyImmediateRun(on, true);
        });
        return;
    }
    // Unticking asks only if the running job is itself immediate; a running daily job leaves the
    // untick to the direct path.
    if (!on && runningMatches(mine) && mine->frequency() == ScheduleFrequency::Immediate) {
        confirmOrRevert(kP2, [this, mine] {
            mControls.daily = false;
            resetAllDays(false);
            if (!lockSchedulerDetails()) {
                mControls.cutoffPickerEnabled = mControls.cutoffOn;
                mControls.timeEnabled = true;
            }
            interrupt(*mine, false);
            displayNextSchedule();
            // Cleared after displayNextSchedule, which therefore still sees a dirty window and
            // does not reload the pane in the middle of the edit. From here on, a change of backup
            // type asks nothing about saving.
            mIsDirtyWindow = false;
            notify();
        });
        return;
    }
    if (on) {
        const std::optional<SolvaneScheduleItem> any = getRunningSchedule();
        if (any && any->username() == User::sharedUser()->UserName() + kSeparator + ownUser()
            && any->backupType() == mControls.backupTypeTag) {
            AlertAsker *asker = mAsker ? mAsker : AlertAsker::installed();
            if (asker)
                asker->ask(kP4, title(), QStringLiteral("OK"));
            // Reloads the pane from the stored schedules, which takes back the tick set at the
            // top.
            setSchedulerUIOnSelectionChange();
            return;
        }
    }
    applyImmediateRun(on, false);
}

void SchedulerController::applyImmediateRun(bool on, bool interrupted)
{
    mControls.daily = false;
    resetAllDays(false);
    // True means that a lock file was read and lockSchedulerDetails has set the enabled states
    // itself, so the code below must not overwrite them.
    const bool locked = lockSchedulerDetails();
    if (!locked) {
        mControls.cutoffPickerEnabled = mControls.cutoffOn;
        mControls.timeEnabled = isScheduleBackupInProgress();
    }
    if (!on) {
        if (!locked)
            mControls.timeEnabled = true;
        removeSchduleJobsForUser(ownerString());
    } else {
        // An immediate schedule is due now.
        mControls.timeField = Timing::now();
        if (!locked)
            mControls.timeEnabled = false;
        updateSchedulerDetails();
    }
    if (interrupted)
        displayNextSchedule();
    notify();
}

void SchedulerController::editSchedule(const QDateTime &time)
{
    mIsDirtyWindow = true;
    const std::optional<SolvaneScheduleItem> mine = getRunningScheduleOfCurrentUser();
    if (runningMatches(mine)
        && (mine->frequency() == ScheduleFrequency::Daily || mine->frequency() == ScheduleFrequency::SelectedDays)) {
        // timeField is written inside the lambda and not before the question, so until then the
        // pane's state keeps the former time.
        confirmOrRevert(kP1, [this, mine, time] {
            mControls.timeField = time;
            updateSchedulerDetails();
            interrupt(*mine, true);
            displayNextSchedule();
            notify();
        });
        return;
    }
    const std::optional<SolvaneScheduleItem> any = getRunningSchedule();
    if (any && any->backupType() == mControls.backupTypeTag && any->frequency() == ScheduleFrequency::Immediate) {
        // The time of an immediate schedule cannot change while it runs.
        revert();
        return;
    }
    mControls.timeField = time;
    updateSchedulerDetails();
    notify();
}

void SchedulerController::enableCutoffTime(bool on)
{
    mIsDirtyWindow = true;
    mControls.cutoffOn = on;
    // The box is ticked and the picker opened before the question is put, and an answer other than
    // 1 takes both back. Switching off asks nothing.
    if (on) {
        mControls.cutoffPickerEnabled = true;
        // The time is shown in local time: half past five in the afternoon reads 17:30:00 or
        // 05:30:00 PM.
        const QString time = HVUtility::is24HourTimeFormatEnabled()
                                 ? QLocale::c().toString(mControls.cutoffTime.toLocalTime().time(), QStringLiteral("HH:mm:ss"))
                                 : QLocale::c().toString(mControls.cutoffTime.toLocalTime().time(), QStringLiteral("hh:mm:ss AP"));
        // Each new question raises the serial, which backupSetSelection shares. If this one gets 4
        // and another then gets 5, a late answer to 4 is ignored and cannot overwrite newer state.
        const int serial = ++mQuestionSerial;
        ask(QStringLiteral("You have set '%1' as the cut-off time for the scheduled backup "
                           "operation. This may terminate the scheduled job before it completes.\n\n")
                .arg(time),
            QStringLiteral("OK"), QStringLiteral("Cancel"), [this, serial](int answer) {
                if (serial != mQuestionSerial)
                    return;
                mControls.cutoffOn = answer == 1;
                mControls.cutoffPickerEnabled = answer == 1;
                notify();
            });
    } else {
        mControls.cutoffPickerEnabled = false;
    }
    notify();
}

void SchedulerController::editCutOffTime(const QDateTime &time)
{
    mControls.cutoffTime = time;
    // With the cut-off unticked the new time is kept in the controls, but it does not count as an
    // unsaved edit.
    if (mControls.cutoffOn)
        mIsDirtyWindow = true;
    notify();
}

void SchedulerController::sendEmailNotificationButtonStateToggle(bool on)
{
    mIsDirtyWindow = true;
    mControls.emailOn = on;
    mControls.emailFieldEnabled = on;
    // Must follow the change of emailOn, since the tooltip is filled only while e-mail is on.
    setNotifyMeToolTit();
    notify();
}

void SchedulerController::emailTextDidBeginEditing()
{
    // Remembers the text at the start of editing, for emailTextDidChange to compare with.
    mUserEmailStr = mControls.emailIds;
}

void SchedulerController::emailTextDidChange(const QString &text)
{
    // Stopping and starting again restarts the display timer with each change of the text.
    stopSchduleJobDisplayTimer();
    startSchduleJobDisplayTimer();
    mControls.emailIds = text;
    // Typing the old text back does not clear the flag, as an earlier edit may have set it.
    if (text != mUserEmailStr)
        mIsDirtyWindow = true;
}

void SchedulerController::notifyMe(int tag)
{
    mIsDirtyWindow = true;
    // setSchedulerUI uses 1 for a schedule that notifies on failure and 0 for one that does not.
    mControls.notifyTag = tag;
    notify();
}

void SchedulerController::editNotifyMeOnDesktop(bool on)
{
    mIsDirtyWindow = true;
    // registerAlertsMessage reports the desktop option only when this flag is set.
    mNotifyMeChanged = true;
    mControls.desktop = on;
    notify();
}

void SchedulerController::editStartMissedScheduleJob(bool on)
{
    mIsDirtyWindow = true;
    // Plays the same part for the missed-job option in registerAlertsMessage.
    mStartMissedJobChanged = true;
    mControls.missed = on;
    notify();
}

// The scheduler window's actions: marking and saving the pane, the
// controls that store at once, and deleting a schedule.
#include "monitor/schedules/SolvaneSchedulerController.h"
#include "monitor/schedules/SolvaneSchedulerControllerPrivate.h"

#include "monitor/MonitorFileRegistry.h"
#include "user/User.h"
#include "platform/PropertyList.h"
#include "platform/Timing.h"
#include "utility/AlertAsker.h"
#include "settingskeys/HVLocalizedString.h"

#include <QFileInfo>
#include <QPointer>

namespace monitor {

using namespace SchedulerSettings;
using namespace SchedulerControllerPrivate;

namespace {

// Asked before a running job is replaced by an edited one. Callers differ in button order: some
// offer "Yes" as default and expect answer 1, others offer "No" as default and expect 0, so the
// buttons and the expected number must be changed together.
const QString kRestartQuestion = QStringLiteral(
    "Scheduled job is in progress. Modifying the Scheduler parameters will interrupt the job and it will restart only "
    "at the modified time.\n\nWould you like to proceed?");
const QString kStopAndDeleteQuestion =
    QStringLiteral("Scheduled job is in progress. Would you like to stop it and delete the job?");

// Maps a count of ticked days to a frequency: 7 gives Daily, 3 gives SelectedDays, and 0 gives
// Immediate, because an immediate schedule has no days. The count alone cannot tell "immediate"
// from "nothing chosen", so callers must settle the second case first.
ScheduleFrequency frequencyForDays(int count)
{
    return count == 7 ? ScheduleFrequency::Daily : count == 0 ? ScheduleFrequency::Immediate : ScheduleFrequency::SelectedDays;
}

} // namespace

// An hourly, weekly or monthly record whose days the user left as the pane
// showed them keeps its repeat: the pane can only express daily and
// selected-day schedules, and turning a monthly job into a weekly one on a
// save that changed, say, the desktop box is not what the user asked for.
bool SolvaneSchedulerController::keepsItsRepeat(const SolvaneScheduleItem &v, const QList<int> &paneDays, bool immediate)
{
    // Choosing an immediate run replaces the old repeat, whatever the day boxes show.
    if (immediate)
        return false;
    // Daily, selected-day and immediate records answer false here because the pane can express
    // them fully, so they are rebuilt from it.
    const ScheduleFrequency f = v.frequency();
    if (f != ScheduleFrequency::Hourly && f != ScheduleFrequency::Weekdays && f != ScheduleFrequency::Monthly)
        return false;
    // The comparison is with the days the pane ticks for this record, not with its stored days.
    // One box more or less counts as the user's own choice and ends the old repeat.
    return paneDays == paneDaysOf(v);
}

// Time, days, frequency and status are left out on purpose: a record must still be found after the
// daemon changed its status or the user its time. Use it to find a record again, not to detect
// changes.
bool isSameSchedule(const SolvaneScheduleItem &a, const SolvaneScheduleItem &b)
{
    if (a.username() != b.username() || a.scheduleType() != b.scheduleType())
        return false;
    return a.scheduleType() == ScheduleType::Restore || a.backupType() == b.backupType();
}

// ---- Small helpers -----------------------------------------------------------------------

void SolvaneSchedulerController::askInWindow(const QString &message, const QString &title, const QString &defaultButton,
                                             const QString &alternateButton, std::function<void(int)> answered)
{
    // Without an asker the callback still runs, at once and with NoAnswer, so work that waits for
    // the answer is not lost. Callers must therefore cope with being called back before this
    // method returns.
    AlertAsker *asker = windowAsker();
    if (!asker) {
        answered(AlertAsker::NoAnswer);
        return;
    }
    // No refresh while the user reads: it would put the stored record back
    // into the pane whose edits the question is about.
    const bool refreshing = isRefreshTimerActive();
    stopRefreshTimer();
    // The callbacks passed in capture a plain this, so the guarded pointer is checked before they
    // run. If the controller was deleted while the question was open, the answer is dropped.
    QPointer<SolvaneSchedulerController> self(this);
    asker->ask(message, title, defaultButton, alternateButton, QString(),
               [self, refreshing, answered = std::move(answered)](int answer) {
                   if (!self)
                       return;
                   // The timer is restarted before the callback, not after. A callback may ask a
                   // second question, as deleteSchedule does; that question must find the timer
                   // running so that it stops it and later restarts it. In the other order the
                   // refresh would start while the second question is still open.
                   if (refreshing)
                       self->startRefreshTimer();
                   answered(answer);
               });
}

void SolvaneSchedulerController::ask(const QString &message, const QString &defaultButton, const QString &alternateButton,
                                     std::function<void(int)> answered)
{
    askInWindow(message, HVLocalizedString(QStringLiteral("ApplicationFullName")), defaultButton, alternateButton,
                std::move(answered));
}

void SolvaneSchedulerController::confirmFor(const SolvaneScheduleItem &asked, const QString &question,
                                            const QString &defaultButton, const QString &alternateButton, int expected,
                                            std::function<void()> go, bool showRecordOnRefusal)
{
    // The record is captured by value, since the answer can come after the caller has returned and
    // its own copy is gone. The expected number is 1 for the default button and 0 for the
    // alternate one.
    ask(question, defaultButton, alternateButton,
        [this, asked, expected, showRecordOnRefusal, go = std::move(go)](int answer) {
            // The selection may have moved to another job while the
            // question was open: then the answer is about nothing shown.
            const std::optional<SolvaneScheduleItem> now = selectedSchedule();
            // Compared by isSameSchedule and not field by field, so a status change during the
            // question does not void the answer. A NoAnswer counts as a refusal like any other
            // unexpected number.
            if (answer != expected || !now || !isSameSchedule(*now, asked)) {
                // Refilling the pane throws away the edit that led to the question. Callers that
                // edited nothing pass false, which leaves other unsaved edits in place.
                if (showRecordOnRefusal)
                    updateUIForSelectedItem();
                return;
            }
            go();
        });
}

void SolvaneSchedulerController::say(const QString &message)
{
    askInWindow(message, HVLocalizedString(QStringLiteral("ApplicationFullName")), QStringLiteral("OK"), QString());
}

void SolvaneSchedulerController::writeSchedulerState(const QString &value)
{
    // A failed write is not fatal: the stop request below still reaches the daemon.
    files::writeText(pathForApplicationFile(SchedulerFileCode::SchedulerState), value);
}

QVariantMap SolvaneSchedulerController::loginDetails() const
{
    return files::readDictionary(pathForApplicationFile(SchedulerFileCode::LastUserLoginDetailsFilePath));
}

// Reads the plan of the signed-in account, not that of the selected record. Only the exact text
// "MobileOnly" refuses; a dictionary without the key yields an empty text and allows the backup.
bool SolvaneSchedulerController::planAllowsComputerBackup()
{
    const QString account = signedInAccount();
    const QVariantMap info =
        files::readDictionary(MonitorFileRegistry::pathForApplicationFile(MonitorFileCode::UserInfoPath, account));
    if (info.value(QStringLiteral("plan_type")).toString() != QLatin1String("MobileOnly"))
        return true;
    say(QStringLiteral("Your current plan allows data backup only from mobiles. Upgrade your account to backup "
                       "unlimited computers and devices."));
    return false;
}

void SolvaneSchedulerController::rememberStopped(const SolvaneScheduleItem &running)
{
    // The account is taken from the record passed in and not looked up in the archive, so this
    // also works for a record that has just been removed.
    mCurrentScheduleUser = User::sharedUser()->isVornUser() ? accountPartOf(running.username()) : running.solvaneUserName();
    mCurrentScheduleType = running.scheduleType();
}

// The state file is written before the daemon is told, so it already holds "3" when the request
// goes out. Without a host only the file is written.
void SolvaneSchedulerController::requestStop(const SolvaneScheduleItem &running)
{
    rememberStopped(running);
    writeSchedulerState(QStringLiteral("3"));
    if (mHost)
        mHost->sendDataToDaemonForCoreOperation(3);
}

// Finds the record with isSameSchedule in the fresh list that change() reads under the lock,
// because rows of the working list may be out of date. It reports a failed write itself, so
// callers need not; they use the result to decide whether a running job may be stopped.
bool SolvaneSchedulerController::removeSchedule(const SolvaneScheduleItem &item)
{
    // A record without a username names no schedule; that counts as success with nothing written.
    if (item.username().isEmpty())
        return true;
    const bool ok = change([&](QList<SolvaneScheduleItem> &list) {
        for (qsizetype i = 0; i < list.size(); ++i)
            if (isSameSchedule(list.at(i), item)) {
                // Returning at once matters: the removal shifts the following records, and a user
                // has just one schedule of each kind.
                list.removeAt(i);
                return;
            }
    });
    if (!ok)
        say(kNotStored);
    return ok;
}

// ---- Mark and save -------------------------------------------------------------------------

void SolvaneSchedulerController::scheduleSettingsChanged(const QString &id)
{
    // These branches only change the pane and set marks; the archive stays untouched until
    // saveChanges.
    if (id == QLatin1String("DailySchedule")) {
        mIsScheduleChanged = true;
        if (mPane.daily) {
            mPane.startImmediate = false;
            setDailyJobTitle(7);
            resetAllDays(true);
        } else {
            resetAllDays(false);
            setDailyJobTitle(0);
        }
        // isLocked() is more than a query: it applies the administrator's locks to the pane. A
        // control is enabled only when the account has no lock file, otherwise this line would
        // undo a lock.
        if (!isLocked())
            mPane.scheduleTimeEnabled = true;
    } else if (id == QLatin1String("day")) {
        mIsScheduleChanged = true;
        setDailyJobTitle(mPane.dayCount());
        if (!isLocked())
            mPane.scheduleTimeEnabled = true;
        mPane.startImmediate = false;
    } else if (id == QLatin1String("startImmediate")) {
        mIsScheduleChanged = true;
        // Runs for switching on and off alike. Switching off leaves neither daily nor immediate
        // set, which saveScheduleChange takes as a request to remove the selected schedule.
        mPane.daily = false;
        resetAllDays(false);
        if (!isLocked()) {
            mPane.scheduleTimeEnabled = false;
            mPane.cutoffTimeEnabled = true;
        }
        // The time picker is disabled for an immediate run, so the current time is filled in for
        // the user.
        if (mPane.startImmediate)
            mPane.scheduleTime = Timing::now();
    } else if (id == QLatin1String("scheduleTime") || id == QLatin1String("desktopNotification")
               || id == QLatin1String("startMissed")) {
        mIsScheduleChanged = true;
    } else if (id == QLatin1String("cutoffTime")) {
        // Both marks are needed: the schedule mark leads saveChanges into its full branch, the
        // cut-off mark tells it that the cut-off time itself changed.
        mIsScheduleChanged = true;
        mIsCutoffChanged = true;
    } else if (id == QLatin1String("enableCuttoff")) {
        mIsScheduleChanged = true;
        mIsCutoffChanged = true;
        if (!isLocked()) {
            if (mPane.cutoff)
                mPane.cutoffTimeEnabled = true;
            else
                mPane.cutoffTime = Timing::now();
        }
    } else {
        // An unknown identifier sets no mark and sends no paneChanged.
        return;
    }
    paneEdited();
}

void SolvaneSchedulerController::emailSettingsChanged()
{
    mIsEmailChanged = true;
    // The notify choice, its tooltip and the address field are usable only while the e-mail box is
    // ticked.
    mPane.notifyMeEnabled = mPane.notifyToolTipEnabled = mPane.emailFieldEnabled = mPane.email;
    setNotifyMeToolTit();
    paneEdited();
}

void SolvaneSchedulerController::restartWithPane(const SolvaneScheduleItem &running)
{
    SolvaneScheduleItem changed = running;
    // Must be tested before the days are overwritten, since it compares the pane with the record
    // as stored. When the repeat is kept, days and frequency stay and only the time and the
    // notification choices follow the pane. Otherwise four ticked days, for instance, make it a
    // SelectedDays schedule.
    if (!keepsItsRepeat(changed, getDaysFromUI(), mPane.startImmediate)) {
        changed.setSelectedDaysForSchedule(getDaysFromUI());
        changed.setFrequency(frequencyForDays(mPane.dayCount()));
    }
    changed.setScheduleTime(mPane.scheduleTime);
    // The pane's notification choices go into the new record too.
    changed.setSendEmailNotification(mPane.email);
    changed.setEmailids(mPane.emailText);
    changed.setNotifyMe(mPane.notifyMe);
    changed.setNotifyOnFailure(mPane.desktop);
    changed.setShouldStartMissedScheduleBackup(mPane.missed);
    restart(changed, true);
}

void SolvaneSchedulerController::saveChanges()
{
    // A schedule change includes the e-mail and cut-off parts, so it is tested first and covers
    // all three marks. The e-mail details are written here directly, which is why that mark can be
    // cleared as well.
    if (mIsScheduleChanged) {
        mIsScheduleChanged = false;
        mIsEmailChanged = false;
        if (!shouldValidEmail())
            return;
        writeNotificationDetails();
        // Saving the cut-off may ask the user first, so the rest of the save sits in the callback.
        // Code placed after this call could run before the answer.
        saveCutOffDetails([this] {
            mIsCutoffChanged = false;
            saveScheduleChange();
        });
    } else if (mIsEmailChanged || mIsCutoffChanged) {
        // Only the e-mail part changed, so the cut-off step and its question are skipped. The
        // e-mail mark stays set, because saveNotificationChange reads it to choose its work.
        if (!mIsCutoffChanged) {
            saveNotificationChange();
            return;
        }
        saveCutOffDetails([this] {
            mIsCutoffChanged = false;
            saveNotificationChange();
        });
    } else {
        ReloadSchedules();
        paneEdited();
        // Nothing was rewritten, so no rewrite told the other windows; the
        // notice still follows every save.
        postScheduleUiNotice();
    }
}

void SolvaneSchedulerController::saveScheduleChange()
{
    const std::optional<SolvaneScheduleItem> sel = selectedSchedule();
    // Neither box set means the user wants no schedule: on a save, the selected one is then
    // removed rather than updated.
    const bool boxesOff = !mPane.daily && !mPane.startImmediate;
    // A running job the user has not edited elsewhere is changed only
    // after a Yes.
    const auto confirmUnlessEdited = [this, &sel](const QString &question, std::function<void()> go) {
        // The helper borrows sel by reference, which holds because it is called before this method
        // returns. The actions handed to it may run later and therefore carry their own copy in
        // target.
        if (sel->modified() == 0)
            confirmFor(*sel, question, QStringLiteral("Yes"), QStringLiteral("No"), 1, std::move(go));
        else
            go();
    };
    if (sel && isRunning(*sel) && boxesOff) {
        confirmUnlessEdited(kStopAndDeleteQuestion, [this, target = *sel] {
            if (!isLocked())
                mPane.scheduleTimeEnabled = false;
            // Removal comes first and the stop depends on it. If the archive could not be written,
            // the job keeps running and its schedule stays.
            if (removeSchedule(target))
                requestStop(target);
            ReloadSchedules();
            paneEdited();
        });
        // The callback does the reload. Going on from here would store the pane before the user
        // has answered.
        return;
    }
    if (sel && isRunning(*sel)) {
        confirmUnlessEdited(kRestartQuestion, [this, target = *sel] {
            restartWithPane(target);
            paneEdited();
        });
        return;
    }
    // From here on no job is running, so nothing is asked.
    if (sel && boxesOff) {
        if (!isLocked())
            mPane.scheduleTimeEnabled = false;
        removeSchedule(*sel);
    } else {
        updateSchedulerDetails();
    }
    ReloadSchedules();
    paneEdited();
}

void SolvaneSchedulerController::saveNotificationChange()
{
    // Only the cut-off changed, and that is already stored. No record needs rewriting, so the
    // notices are sent on their own.
    if (!mIsEmailChanged) {
        updateScheduler();
    } else {
        mIsEmailChanged = false;
        if (!shouldValidEmail())
            return;
        writeNotificationDetails();
        // A record carries its own notification choices, so a selected one is rewritten, which
        // also announces the change. Without a selection there are only the account's settings,
        // and just the notices go out.
        if (selectedSchedule())
            updateSchedulerDetails();
        else
            updateScheduler();
    }
    ReloadSchedules();
    paneEdited();
}

// ---- Controls that store at once -------------------------------------------------------------

void SolvaneSchedulerController::editScheduleTime()
{
    // Without a selection the picked time simply stays in the pane until a save.
    const std::optional<SolvaneScheduleItem> sel = selectedSchedule();
    if (!sel)
        return;
    if (isRunning(*sel) && sel->modified() == 0 && sel->frequency() != ScheduleFrequency::Immediate) {
        // Default "No", alternate "Yes".
        confirmFor(*sel, kRestartQuestion, QStringLiteral("No"), QStringLiteral("Yes"), 0, [this, changed = *sel]() mutable {
            // The time is read when the answer comes. The refresh is paused during the question,
            // so the pane still holds the user's choice.
            changed.setScheduleTime(mPane.scheduleTime);
            restart(changed, true);
        });
        return;
    }
    updateSchedulerDetails();
    ReloadSchedules();
}

void SolvaneSchedulerController::getSelectedDays()
{
    const std::optional<SolvaneScheduleItem> sel = selectedSchedule();
    if (!planAllowsComputerBackup()) {
        // The refused tick is taken back by showing the stored days again, or empty boxes without
        // a selection, and the mark goes so that no save is offered for it.
        mIsScheduleChanged = false;
        if (sel)
            setUIForSelectedItem(*sel);
        else {
            resetAllDays(false);
            setDailyJobTitle(0);
        }
        paneEdited();
        return;
    }
    const int n = mPane.dayCount();
    // Kept as a function so that for a running job the title and the controls follow the boxes
    // only after a "Yes".
    auto followDays = [this, n] {
        setDailyJobTitle(n);
        if (mPane.daily)
            mPane.startImmediate = false;
        if (!isLocked())
            mPane.scheduleTimeEnabled = true;
    };
    if (sel && isRunning(*sel) && sel->modified() == 0) {
        confirmFor(*sel, kRestartQuestion, QStringLiteral("Yes"), QStringLiteral("No"), 1, [this, n, followDays, changed = *sel]() mutable {
            followDays();
            changed.setSelectedDaysForSchedule(getDaysFromUI());
            if (n == 0) {
                // The job is left to finish; only its schedule goes.
                removeSchedule(changed);
                ReloadSchedules();
                return;
            }
            changed.setFrequency(n == 7 ? ScheduleFrequency::Daily : ScheduleFrequency::SelectedDays);
            restart(changed, true);
        });
        return;
    }
    followDays();
    // For a job that is not running, unticking the last day removes its schedule; with one to
    // seven days it is stored. With no day and no selection just the reload remains.
    if (n > 0) {
        updateSchedulerDetails();
    } else if (sel) {
        removeSchedule(*sel);
    }
    ReloadSchedules();
}

void SolvaneSchedulerController::setDailyJob()
{
    const bool on = mPane.daily;
    std::optional<SolvaneScheduleItem> sel = selectedSchedule();
    // The plan is checked only when a new schedule would be created; an existing one can still be
    // changed or switched off.
    if (!sel && !planAllowsComputerBackup()) {
        mPane.daily = false;
        paneEdited();
        return;
    }
    // The empty record merely fills the variable when nothing is selected; running is false then,
    // so no question is asked about it.
    const SolvaneScheduleItem target = sel ? *sel : SolvaneScheduleItem();
    const bool running = sel && isRunning(target) && target.modified() == 0;
    // Sets or clears all seven days along with the box. It is postponed until the answer for a
    // running job, so a refusal leaves the pane to be refilled from the record.
    auto applyBox = [this, on] {
        mPane.dailyTitle = QStringLiteral("Daily schedule");
        resetAllDays(on);
        if (!isLocked())
            mPane.scheduleTimeEnabled = true;
        if (mPane.daily)
            mPane.startImmediate = false;
    };
    if (running && !on
        && (target.frequency() == ScheduleFrequency::Daily || target.frequency() == ScheduleFrequency::SelectedDays)) {
        confirmFor(target, kStopAndDeleteQuestion, QStringLiteral("Yes"), QStringLiteral("No"), 1, [this, applyBox, target, sel] {
            applyBox();
            // applyBox clears the immediate box only when daily is on. If immediate is still set
            // after daily was switched off, the schedule is kept and stored as the pane shows it.
            if (!mPane.startImmediate && !mPane.daily) {
                if (!isLocked())
                    mPane.scheduleTimeEnabled = false;
                if (removeSchedule(target))
                    requestStop(target);
                ReloadSchedules();
                return;
            }
            storeDailyBox(sel, target);
        });
        return;
    }
    // Switching daily on turns a running immediate job into a daily one: all seven days, at the
    // time in the pane.
    if (running && on && target.frequency() == ScheduleFrequency::Immediate) {
        confirmFor(target, kRestartQuestion, QStringLiteral("Yes"), QStringLiteral("No"), 1, [this, applyBox, target] {
            applyBox();
            SolvaneScheduleItem changed = target;
            changed.setFrequency(ScheduleFrequency::Daily);
            changed.setSelectedDaysForSchedule(getDaysFromUI());
            changed.setScheduleTime(mPane.scheduleTime);
            restart(changed, true);
        });
        return;
    }
    // Reached without a question when no job runs, when the running record is already marked as
    // modified, or when the change matches neither case above, such as daily ticked on a job that
    // is not immediate.
    applyBox();
    storeDailyBox(sel, target);
}

void SolvaneSchedulerController::storeDailyBox(const std::optional<SolvaneScheduleItem> &sel, const SolvaneScheduleItem &target)
{
    if (mPane.startImmediate || mPane.daily) {
        updateSchedulerDetails(sel);
    } else {
        if (!isLocked())
            mPane.scheduleTimeEnabled = false;
        // removeSchedule announces through change(), so updateScheduler is called only when there
        // is no record to remove.
        if (sel)
            removeSchedule(target);
        else
            updateScheduler();
    }
    ReloadSchedules();
}

void SolvaneSchedulerController::ImmidiatelyRunSchedule()
{
    const bool on = mPane.startImmediate;
    // Only switching on needs the plan; the box can be cleared under any plan.
    if (on && !planAllowsComputerBackup()) {
        mPane.startImmediate = false;
        paneEdited();
        return;
    }
    const std::optional<SolvaneScheduleItem> r = selectedSchedule();
    auto clearFrequency = [this] {
        mPane.daily = false;
        resetAllDays(false);
        if (!isLocked()) {
            mPane.scheduleTimeEnabled = false;
            mPane.cutoffTimeEnabled = true;
        }
    };
    const bool running = r && isRunning(*r);
    // Clearing the box of a running immediate job leaves it without any schedule, so the job is
    // stopped and deleted together after a "Yes".
    if (running && r->frequency() == ScheduleFrequency::Immediate && !on && r->modified() == 0) {
        confirmFor(*r, kStopAndDeleteQuestion, QStringLiteral("No"), QStringLiteral("Yes"), 0, [this, clearFrequency, target = *r] {
            clearFrequency();
            if (removeSchedule(target))
                requestStop(target);
            ReloadSchedules();
        });
        return;
    }
    if (running && on && r->frequency() != ScheduleFrequency::Immediate && r->modified() == 0) {
        confirmFor(*r, QStringLiteral("Scheduled job is in progress. Would you like to stop it and start an immediate backup?"),
                   QStringLiteral("No"), QStringLiteral("Yes"), 0, [this, clearFrequency, changed = *r]() mutable {
                       clearFrequency();
                       // The time is taken after the answer, so a question left open for ten
                       // minutes does not give the new job a start time ten minutes in the past.
                       mPane.scheduleTime = Timing::now();
                       changed.setFrequency(ScheduleFrequency::Immediate);
                       changed.setScheduleTime(mPane.scheduleTime);
                       changed.setSelectedDaysForSchedule({});
                       restart(changed, true);
                   });
        return;
    }
    if (!running) {
        clearFrequency();
        if (on) {
            mPane.scheduleTime = Timing::now();
            updateSchedulerDetails();
        } else if (r) {
            removeSchedule(*r);
        }
        ReloadSchedules();
        return;
    }
    // What remains is a running job whose box already agrees with its frequency, or one already
    // marked as modified. The box is set back to what the record says and nothing is stored.
    mPane.startImmediate = r->frequency() == ScheduleFrequency::Immediate;
    paneEdited();
    say(QStringLiteral("You already have a scheduled job that has been marked for immediate backup."));
}

void SolvaneSchedulerController::deleteSchedule()
{
    const std::optional<SolvaneScheduleItem> sel = selectedSchedule();
    if (!sel) {
        // With an empty table there is nothing to select, so the hint would be pointless.
        if (rowCount() > 0)
            say(QStringLiteral("Select a scheduled job that you wish to delete."));
        return;
    }
    // A running job needs two answers, first to the deletion and then to the stop. "No" is the
    // default both times, and a refusal leaves the pane as it is.
    confirmFor(*sel, QStringLiteral("Are you sure you wish to delete the Scheduled job?"), QStringLiteral("No"),
               QStringLiteral("Yes"), 0,
               [this, target = *sel] {
                   if (!isRunning(target)) {
                       removeAndReload();
                       return;
                   }
                   confirmFor(target, kStopAndDeleteQuestion, QStringLiteral("No"), QStringLiteral("Yes"), 0,
                              [this, target] {
                                  // The full stop: the status file and the
                                  // progress window must not keep showing a
                                  // job that is gone.
                                  rememberStopped(target);
                                  // The stop comes before the removal here, the reverse of the
                                  // other deleting paths, so the job is stopped even when the
                                  // archive then cannot be written.
                                  stopRunningScheduleJob();
                                  removeAndReload();
                              },
                              false);
               },
               false);
}

void SolvaneSchedulerController::removeAndReload()
{
    // The question was about the selected row (an answer given after the
    // selection moved is dropped before this).
    if (!solvaneDeleteSchedulerDeatilsAtIndices({selectedRow()})) {
        say(kNotStored);
        return;
    }
    // Written only after the removal succeeded; on a failure the state file and the working list
    // stay as they were.
    writeSchedulerState(QStringLiteral("0"));
    ReloadSchedules();
}

} // namespace monitor

#pragma once
// The scheduler's time rules: when a schedule is due, where its time moves
// after a run or after its window passed unrun, and how older archives are
// brought up to date. Pure functions of a record and "now", so that every
// rule is tested without a clock.
//
// Hourly and monthly schedules move on like the others: by whole hours, or
// by whole calendar months from their stored day (clamped to a shorter
// month's end), until their time lies after now. Left where they were,
// they would be due at every tick of their window and, with start-missed
// on, at every tick for ever.
#include "model/SolvaneScheduleItem.h"

#include <QDateTime>
#include <QList>

namespace ScheduleTimes {

// Week day of a time as the day lists number it: 0 Sunday ... 6 Saturday.
int weekDayNumber(const QDateTime &when);

// From the schedule time up to 60 minutes 59 seconds after it.
bool isInWindow(const QDateTime &scheduleTime, const QDateTime &now);

// Status 0 and (the restart flag, or in the window, or start-missed on and
// the time before now).
bool isDue(const SolvaneScheduleItem &item, const QDateTime &now, bool startMissed);

// The next selected day of a frequency-5 schedule (seven days on when its
// day list matches none).
QDateTime nextScheduleDateForSelectedDays(const SolvaneScheduleItem &item, const QDateTime &now);

// The time of a schedule whose time passed without a run; no value when
// the schedule is to be removed (frequency 0).
std::optional<QDateTime> timeAfterMissedWindow(const SolvaneScheduleItem &item, const QDateTime &now);

// The time of a schedule after its run.
QDateTime setScheduleTimeForItem(const SolvaneScheduleItem &item, const QDateTime &now);
// 3 (completed) for one-shot schedules (frequencies 0 and 6), else 0.
ScheduleStatus statusAfterRun(const SolvaneScheduleItem &item);
bool isOneShot(const SolvaneScheduleItem &item);

// The start-up upgrade of one record: frequency 3 becomes 5 with the week
// day of its time; frequency 5 without days gets Monday to Friday. True
// when the record changed.
bool upgradeOldSchedule(SolvaneScheduleItem &item);

// The first time of day cut after start: that time on the start's date,
// or on the next day when it is not after the start.
QDateTime firstCutoffAfter(const QDateTime &start, const QTime &cutoff);

} // namespace ScheduleTimes
